// test-label: ui mapwindow
// The input script that tests and mapshot replay: what it accepts, what it refuses (with
// the line), and the messages a replay delivers.
#include "platform/input_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::EventKind;
using platform::InputEvent;
using platform::MouseButton;
using platform::parse_input_script;
using platform::WindowEvent;
using platform::WindowId;
using platform::WindowSystem;

// Turns each input message into one short line of text, so a whole replay can be compared as a
// list. The coordinates are those the window receives, not those in the script.
struct Recorder : platform::WindowHandler {
  std::vector<std::string> trace;
  bool on_event(WindowSystem&, WindowId, WindowEvent& e) override {
    const std::string at = " " + std::to_string(e.point.x) + "," + std::to_string(e.point.y);
    switch (e.kind) {
      case EventKind::kMouseMove: trace.push_back("move" + at + " keys " + std::to_string(e.keys)); break;
      case EventKind::kButtonDown: trace.push_back("down" + at + " b" + std::to_string(int(e.button))); break;
      case EventKind::kDoubleClick: trace.push_back("dbl" + at); break;
      case EventKind::kButtonUp: trace.push_back("up" + at + " b" + std::to_string(int(e.button))); break;
      case EventKind::kWheel: trace.push_back("wheel" + at + " " + std::to_string(e.wheel_delta)); break;
      case EventKind::kCancel: trace.push_back("cancel"); break;
      case EventKind::kKeyDown: trace.push_back("keydown " + std::to_string(e.key)); break;
      case EventKind::kKeyUp: trace.push_back("keyup " + std::to_string(e.key)); break;
      // Other kinds of message, such as those a window may get without any input, are left out of
      // the trace so that it holds only the replayed input.
      default: break;
    }
    return false;
  }
};

TEST(InputScript, ParsesEveryEventAndSkipsCommentsAndBlankLines) {
  const auto s = parse_input_script(
      "# a drag\n\nmove 10 20\npress 10 20 right  # zoom box\nmove 30 40\nrelease 30 40 right\r\n"
      "click 1 2\ndblclick 3 4\nwheel 5 6 -2\nescape\nwait 250");
  ASSERT_TRUE(s.ok()) << s.error;
  ASSERT_EQ(s.events.size(), 9u);
  EXPECT_EQ(s.events[1].kind, InputEvent::Kind::kPress);
  EXPECT_EQ(s.events[1].button, MouseButton::kRight);
  EXPECT_EQ(s.events[1].line, 4);
  EXPECT_EQ(s.events[6].amount, -2);
  EXPECT_EQ(s.events[8].amount, 250);
}

// One bad line refuses the script: the error names the line, counted from 1 with blank lines
// included, and no events are returned. Several rows test the ranges: key codes 0 and 256, 101
// wheel notches, and a wait one millisecond longer than a day are all refused.
TEST(InputScript, RefusesMalformedLinesNamingThem) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"move 1", "line 1: move takes X Y"},
      {"move 1 2 3", "line 1: move takes X Y"},
      {"\nmove 1 x", "line 2: move takes X Y"},
      {"press 1 2 thumb", "line 1: unknown button thumb"},
      {"wheel 1 2 101", "line 1: wheel takes X Y NOTCHES"},
      {"wait -5", "line 1: wait takes MS"},
      {"wait 86400001", "line 1: wait takes MS"},
      {"move 100001 0", "line 1: move takes X Y"},
      {"jump 1 2", "line 1: unknown event jump"},
      {"escape now", "line 1: escape takes nothing"},
      {"key", "line 1: key takes VK"},
      {"keydown 256", "line 1: keydown takes VK"},
      {"keyup 0", "line 1: keyup takes VK"},
  };
  for (const auto& c : cases) {
    const auto s = parse_input_script(c.text);
    EXPECT_EQ(s.error, c.error) << c.text;
    EXPECT_TRUE(s.events.empty());
  }
}

TEST(InputScript, ReplayDeliversTheMessagesWithHeldButtonsAndDoubleClicks) {
  platform::HeadlessWindowSystem sys;
  Recorder r;
  platform::WindowOptions o;
  o.rect = {100, 50, 420, 290};
  // The window has to ask for double clicks; the replayed dblclick is then delivered as down, up,
  // double click, up.
  o.flags = platform::kWindowDoubleClicks;
  const WindowId w = sys.create_window(o, &r);
  sys.show(w, true);
  sys.set_focus(w);
  // Messages from showing and focusing are handled before the replay, and the clock is read only
  // after that, so the difference below belongs to the script alone.
  sys.pump();
  const uint32_t before = sys.clock().now();
  platform::replay_input_script(
      sys, parse_input_script("press 110 60\nmove 130 80\nrelease 130 80\ndblclick 200 100\nwheel 200 100 1\n"
                              "escape\nkey 46\nkeydown 27\nkeyup 27\nwait 40"));
  // Script positions are on the screen and the window starts at 100,50, so 110 60 arrives as
  // 10,10. The move carries keys 1 because the left button is held, and one wheel notch arrives as
  // 120. The escape event arrives as a cancel, while keydown 27 stays a plain key message.
  const std::vector<std::string> expected = {
      "down 10,10 b1", "move 30,30 keys 1", "up 30,30 b1",    "down 100,50 b1", "up 100,50 b1",
      "dbl 100,50",    "up 100,50 b1",      "wheel 100,50 120", "cancel",       "keydown 46",
      "keyup 46",      "keydown 27",        "keyup 27"};
  EXPECT_EQ(r.trace, expected);
  // Only the wait moves the clock: the other events together add nothing to its 40.
  EXPECT_EQ(sys.clock().now() - before, 40u);
}

}  // namespace

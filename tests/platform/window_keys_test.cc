// test-label: ui app
// Keys and typed text in the window layer: routed to the focus window with the modifier
// keys and the auto-repeat flag, typed UTF-8 arriving as UTF-16 without control
// characters, and input outside a modal dialog dropped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/headless_window.h"

namespace {

using platform::EventKind;
using platform::WindowEvent;
using platform::WindowId;
using platform::WindowSystem;

// Keeps a copy of each key, text and cancel event its window gets, in order of arrival, so a test
// can check both what arrived and what did not.
struct KeyRecorder : platform::WindowHandler {
  std::vector<WindowEvent> events;
  bool handle_keys = false;
  bool on_event(WindowSystem&, WindowId, WindowEvent& e) override {
    // Other kinds, such as paint or focus events, are left out, so the exact counts in the tests
    // depend on input alone.
    if (e.kind == EventKind::kKeyDown || e.kind == EventKind::kKeyUp || e.kind == EventKind::kText ||
        e.kind == EventKind::kCancel)
      events.push_back(e);
    return handle_keys && (e.kind == EventKind::kKeyDown || e.kind == EventKind::kKeyUp);
  }
  std::vector<EventKind> kinds() const {
    std::vector<EventKind> out;
    for (const auto& e : events) out.push_back(e.kind);
    return out;
  }
};

// Builds a 100 by 100 window from its top-left corner: at(200, 0) covers 200 to 300 across, clear
// of one at (0, 0).
platform::WindowOptions at(int32_t left, int32_t top, uint32_t flags = 0, WindowId owner = 0) {
  platform::WindowOptions o;
  o.flags = flags;
  o.owner = owner;
  o.rect = {left, top, left + 100, top + 100};
  return o;
}

TEST(WindowKeys, KeysAndTextGoToTheFocusWindow) {
  platform::HeadlessWindowSystem sys;
  KeyRecorder a, b;
  const WindowId wa = sys.create_window(at(0, 0), &a);
  const WindowId wb = sys.create_window(at(200, 0), &b);
  sys.show(wa, true);
  sys.show(wb, true);
  sys.set_focus(wb);
  sys.key_down('A', platform::kKeyShift);
  // The third argument marks this press as an auto-repeat.
  sys.key_down('A', platform::kKeyShift, true);
  sys.key_up('A');
  // The literal is split after \x9f because a hex escape takes in every hex digit that follows,
  // and the "e" of the word would be one.
  sys.type_text("Gr\xc3\xbc\xc3\x9f" "e \xe6\x9d\xb1\xe4\xba\xac\x01\r\n\x7f\xf0\x9f\x98\x80");
  sys.type_text("\n\t");  // nothing left after the control characters: no event
  EXPECT_TRUE(a.events.empty());
  // Two downs, one up and one text event; the indexing below needs all four.
  ASSERT_EQ(b.events.size(), 4u);
  EXPECT_EQ(b.events[0].kind, EventKind::kKeyDown);
  EXPECT_EQ(b.events[0].key, 'A');
  EXPECT_EQ(b.events[0].keys, platform::kKeyShift);
  EXPECT_FALSE(b.events[0].repeat);
  EXPECT_TRUE(b.events[1].repeat);
  EXPECT_EQ(b.events[2].kind, EventKind::kKeyUp);
  EXPECT_EQ(b.events[3].kind, EventKind::kText);
  // The last character lies outside the 16-bit range, so it takes a surrogate pair and the text is
  // ten UTF-16 units long.
  EXPECT_EQ(b.events[3].text, u"Grüße 東京\U0001F600");
}

TEST(WindowKeys, ModifiersAndRepeatsTravelWithTheKey) {
  platform::HeadlessWindowSystem sys;
  KeyRecorder a;
  const WindowId wa = sys.create_window(at(0, 0), &a);
  sys.show(wa, true);
  sys.set_focus(wa);
  sys.key_down(platform::kVkLeft, platform::kKeyShift | platform::kKeyControl, true);
  sys.key(platform::kVkLeft, false);
  ASSERT_EQ(a.events.size(), 2u);
  EXPECT_EQ(a.events[0].keys, platform::kKeyShift | platform::kKeyControl);
  EXPECT_TRUE(a.events[0].repeat);
  EXPECT_EQ(a.events[1].kind, EventKind::kKeyUp);
  EXPECT_FALSE(a.events[1].repeat);
}

TEST(WindowKeys, InputOutsideAModalDialogIsDropped) {
  platform::HeadlessWindowSystem sys;
  KeyRecorder owner, dialog;
  const WindowId wo = sys.create_window(at(0, 0), &owner);
  sys.show(wo, true);
  const WindowId wd = sys.create_window(at(10, 10, platform::kWindowDialog, wo), &dialog);
  // Only queued here: the steps run inside the loop that run_modal starts, so they must be set up
  // before that call.
  sys.script([&] {
    // The owner is given the focus on purpose, so what drops B and x is the running dialog.
    sys.set_focus(wo);
    sys.press_key('B');
    sys.type_text("x");
    sys.set_focus(wd);
    sys.press_key('C');
    sys.type_text("y");
    // Ends the loop, and its argument becomes the result of run_modal.
    sys.end_modal(0);
  });
  EXPECT_EQ(sys.run_modal(wd, wo), 0);
  EXPECT_TRUE(owner.events.empty());
  // Down and up for C, then the text, which is why "y" is at index 2.
  ASSERT_EQ(dialog.events.size(), 3u);
  EXPECT_EQ(dialog.events[0].key, 'C');
  EXPECT_EQ(dialog.events[2].text, u"y");
}

}  // namespace

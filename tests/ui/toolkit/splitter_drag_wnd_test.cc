// test-label: ui
// The splitter drag bar in a headless window: it is translucent (opacity 127, white
// transparent), follows the pointer horizontally between its bounds, and reports the base
// position plus how far it moved when a button is released or the focus is lost; a late
// finish does nothing; Escape ends the drag without moving the splitter and gives the focus
// back.
#include <gtest/gtest.h>

#include <vector>

#include "platform/headless_window.h"
#include "ui/toolkit/splitter_drag_wnd.h"

namespace {

using Pexlor::UI::SplitterDragWnd;

struct Owner final : Pexlor::UI::SplitterOwner {
  void SetSplitterPosition(int32_t position) override { positions.push_back(position); }
  std::vector<int32_t> positions;
};

class SplitterDragWndTest : public ::testing::Test {
 protected:
  // A drag from x 302 over a bar at 300..304, 100..500; the left edge may go from 150 to 600;
  // the owner's position at the start is 200.
  void start() {
    bar_.opacity = 50;
    bar_.start_x = 302;
    bar_.min_left = 150;
    bar_.max_left = 600;
    bar_.base_position = 200;
    bar_.owner = &owner_;
    ASSERT_TRUE(bar_.Create(system_, 0, {300, 100, 304, 500}));
  }
  platform::HeadlessWindowSystem system_;
  Owner owner_;
  SplitterDragWnd bar_;
};

TEST_F(SplitterDragWndTest, ClampsAndReportsTheMove) {
  start();
  const platform::WindowId w = bar_.window();
  EXPECT_EQ(system_.opacity(w), 127);
  struct Step {
    int32_t pointer_x;
    int32_t left;
  };
  const Step steps[] = {{700, 600}, {100, 150}, {352, 350}, {303, 301}};
  for (const Step& s : steps) {
    system_.move_mouse({s.pointer_x, 50}, platform::kKeyLeftButton);  // y never matters
    const platform::DcRect r = system_.window_rect(w);
    EXPECT_EQ(r.left, s.left) << s.pointer_x;
    EXPECT_EQ(r.top, 100);
    EXPECT_EQ(r.right - r.left, 4);
    EXPECT_EQ(r.bottom - r.top, 400);
  }
  system_.pump();
  const platform::MemorySurface* picture = system_.back_store(w);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->display_row(10)[0], 0);  // black

  system_.move_mouse({352, 300}, platform::kKeyLeftButton);
  system_.release({352, 300});
  EXPECT_EQ(owner_.positions, (std::vector<int32_t>{250}));
  EXPECT_FALSE(system_.is_window(w));
  EXPECT_EQ(system_.captured(), 0u);

  // A finish after the window went does nothing.
  bar_.Finish();
  EXPECT_EQ(owner_.positions.size(), 1u);
}

TEST_F(SplitterDragWndTest, FocusLossEndsTheDragAndReports) {
  start();
  system_.move_mouse({252, 300}, platform::kKeyLeftButton);
  system_.focus_elsewhere();
  EXPECT_EQ(owner_.positions, (std::vector<int32_t>{150}));
  EXPECT_FALSE(system_.is_window(bar_.window()));

  // The object serves the next drag.
  start();
  system_.move_mouse({1000, 300}, platform::kKeyLeftButton);
  system_.press({1000, 300});
  EXPECT_EQ(owner_.positions, (std::vector<int32_t>{150, 500}));
}

TEST_F(SplitterDragWndTest, EscapeEndsTheDragWithoutMovingAndGivesTheFocusBack) {
  struct Quiet final : platform::WindowHandler {
    bool on_event(platform::WindowSystem&, platform::WindowId, platform::WindowEvent&) override { return false; }
  } panel_handler;
  platform::WindowOptions o;
  o.rect = {0, 0, 800, 600};
  const platform::WindowId panel = system_.create_window(o, &panel_handler);
  system_.show(panel, true);
  system_.set_focus(panel);
  start();
  const platform::WindowId w = bar_.window();
  ASSERT_EQ(system_.focus(), w);
  system_.move_mouse({352, 300}, platform::kKeyLeftButton);
  system_.key_down(platform::kVkEscape);  // as the back ends deliver Escape: the key, the cancel
  system_.press_escape();
  system_.key_up(platform::kVkEscape);
  EXPECT_TRUE(owner_.positions.empty());
  EXPECT_FALSE(system_.is_window(w));
  EXPECT_EQ(system_.captured(), 0u);
  EXPECT_EQ(system_.focus(), panel);
  // The release that follows reaches no bar; the next drag reports as usual.
  system_.release({352, 300});
  EXPECT_TRUE(owner_.positions.empty());
  start();
  system_.move_mouse({312, 300}, platform::kKeyLeftButton);
  system_.release({312, 300});
  EXPECT_EQ(owner_.positions, (std::vector<int32_t>{210}));
  EXPECT_EQ(system_.focus(), panel);
  system_.destroy_window(panel);
}

}  // namespace

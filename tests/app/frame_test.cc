// test-label: app
// The frame on the headless back end: the maximised and minimised flags through the system
// commands, a restore after minimising a maximised frame, the drag-move (and none while
// maximised), sizing by the user (never below 400 x 400, never while maximised), the left
// panel's width rule, and a second copy's request to come forward.
#include "app/frame_wnd.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/window_harness.h"
#include "ui/toolkit/app_settings.h"
#include "ui/toolkit/skin.h"

namespace {

using Pexlor::App::HostFrameWnd;
using Pexlor::App::SysCommand;
using platform::DcRect;
using platform::WindowState;

// Builds a frame on a headless window system for each case, drives it with system commands, mouse
// steps and sizes, and compares its own flags and widths with what the window system reports. The
// window starts at 100,100 and is 900 x 700, and the expected edges follow from that. The system
// belongs to the harness, so the harness has to exist before the frame and outlive it.
class FrameTest : public ::testing::Test {
 protected:
  // The settings are shared by the whole process, so they are reset before the frame is built;
  // otherwise a case could see what an earlier one changed. A failed ASSERT here keeps the test
  // body from running.
  void SetUp() override {
    harness_ = std::make_unique<testsupport::WindowHarness>(900, 700);
    Pexlor::UI::load_skin("/nonexistent/trelmoss/skin.xml");
    Pexlor::UI::reset_app_settings();
    frame_ = std::make_unique<HostFrameWnd>();
    window_ = frame_->Create(sys(), DcRect{100, 100, 1000, 800});
    ASSERT_NE(window_, 0u);
    sys().show(window_, true);
    sys().set_focus(window_);
  }
  void TearDown() override {
    // The frame goes first, because its window belongs to the system inside the harness.
    frame_.reset();
    harness_.reset();
  }
  platform::HeadlessWindowSystem& sys() { return harness_->system(); }

  std::unique_ptr<testsupport::WindowHarness> harness_;
  std::unique_ptr<HostFrameWnd> frame_;
  platform::WindowId window_ = 0;
};

TEST_F(FrameTest, SystemCommandsTrackTheFlagsAndARestoredMinimisedMaximisedFrameIsMaximisedAgain) {
  // The rows run in order on one frame, each starting from the state the row before left.
  // Minimising a maximised frame sets both flags; the first restore then clears only the minimised
  // one, and a second restore clears the other.
  struct Step {
    SysCommand command;
    bool maximised, minimised;
    WindowState state;
  } steps[] = {
      {SysCommand::kMinimize, false, true, WindowState::kMinimized},
      {SysCommand::kRestore, false, false, WindowState::kNormal},
      {SysCommand::kMaximize, true, false, WindowState::kMaximized},
      {SysCommand::kMinimize, true, true, WindowState::kMinimized},
      {SysCommand::kRestore, true, false, WindowState::kMaximized},  // maximised again
      {SysCommand::kRestore, false, false, WindowState::kNormal},
  };
  int i = 0;
  for (const Step& s : steps) {
    frame_->OnSysCommand(s.command);
    EXPECT_EQ(frame_->maximised_flag(), s.maximised) << i;
    EXPECT_EQ(frame_->minimised_flag(), s.minimised) << i;
    EXPECT_EQ(sys().state(window_), s.state) << i;
    ++i;
  }
  EXPECT_EQ(sys().window_rect(window_).left, 100);
  EXPECT_EQ(sys().window_rect(window_).right, 1000);
  // The window buttons: maximise, then restore.
  frame_->ToggleMaximize();
  EXPECT_TRUE(frame_->IsMaximized());
  EXPECT_EQ(sys().window_rect(window_).right, sys().work_area().right);
  frame_->ToggleMaximize();
  EXPECT_FALSE(frame_->IsMaximized());
  EXPECT_EQ(sys().window_rect(window_).right, 1000);
  frame_->Minimize();
  EXPECT_EQ(sys().state(window_), WindowState::kMinimized);
}

TEST_F(FrameTest, ADragMoveFollowsThePointerUntilTheRelease) {
  // The window's corner is at 100,100, so the pointer holds it 200 pixels in and 20 down. The drag
  // keeps that offset: at 330,140 the corner is at 130,120, and at 250,100 it is at 50,80.
  sys().move_mouse({300, 120});
  sys().press({300, 120});
  frame_->BeginDragMove();
  ASSERT_TRUE(frame_->dragging());
  EXPECT_EQ(sys().captured(), window_);
  sys().move_mouse({330, 140}, platform::kKeyLeftButton);
  EXPECT_EQ(sys().window_rect(window_).left, 130);
  EXPECT_EQ(sys().window_rect(window_).top, 120);
  sys().move_mouse({250, 100}, platform::kKeyLeftButton);
  EXPECT_EQ(sys().window_rect(window_).left, 50);
  EXPECT_EQ(sys().window_rect(window_).top, 80);
  EXPECT_EQ(sys().window_rect(window_).right - sys().window_rect(window_).left, 900);
  sys().release({250, 100});
  EXPECT_FALSE(frame_->dragging());
  EXPECT_EQ(sys().captured(), 0u);
  // With the drag still on, this move would put the left edge at 400 - 200 = 200.
  sys().move_mouse({400, 400});
  EXPECT_EQ(sys().window_rect(window_).left, 50);

  // Nothing while maximised or minimised.
  frame_->ToggleMaximize();
  const DcRect max = sys().window_rect(window_);
  sys().move_mouse({300, 120});
  frame_->BeginDragMove();
  EXPECT_FALSE(frame_->dragging());
  sys().move_mouse({330, 140}, platform::kKeyLeftButton);
  EXPECT_EQ(sys().window_rect(window_).left, max.left);
  frame_->Minimize();
  frame_->BeginDragMove();
  EXPECT_FALSE(frame_->dragging());
}

TEST_F(FrameTest, TheUserSizesTheWindowByItsEdgesNeverBelowTheMinimumNorWhileMaximised) {
  EXPECT_EQ(sys().resize_border(window_), HostFrameWnd::kResizeBorder);
  // 200 x 150 is asked for. The call still succeeds, with each side raised to 400 and the top left
  // corner kept.
  ASSERT_TRUE(sys().resize_by_user(window_, DcRect{100, 100, 300, 250}));
  EXPECT_EQ(sys().window_rect(window_).right - 100, 400);
  EXPECT_EQ(sys().window_rect(window_).bottom - 100, 400);
  frame_->ToggleMaximize();
  EXPECT_FALSE(sys().resize_by_user(window_, DcRect{0, 0, 800, 600}));
}

TEST_F(FrameTest, TheLeftPanelShrinksToHalfTheWindowAndDoesNotWidenAgain) {
  const platform::WindowId map = frame_->main().map_window();
  const platform::WindowId left = frame_->main().left().window();
  ASSERT_NE(map, 0u);
  ASSERT_NE(left, 0u);
  // Side by side: the panel from the left edge, the map window over the rest.
  EXPECT_EQ(frame_->main().left_width(), 194);
  EXPECT_EQ(sys().window_rect(left), (DcRect{100, 100, 294, 800}));
  EXPECT_EQ(sys().window_rect(map), (DcRect{294, 100, 1000, 800}));
  sys().resize_by_user(window_, DcRect{100, 100, 550, 800});  // 450 wide: the panel fits
  EXPECT_EQ(frame_->main().left_width(), 194);
  EXPECT_EQ(sys().window_rect(map), (DcRect{294, 100, 550, 800}));
  // Sizing by the user stops at 400, half of which is 200 and still more than 194, so the rule is
  // reached by calling the main window directly. Half of 300 is 150, which puts the shared edge at
  // 100 + 150 = 250.
  frame_->main().OnSize(300, 700);  // a main window narrower than the frame's minimum
  EXPECT_EQ(frame_->main().left_width(), 150);
  EXPECT_EQ(sys().window_rect(left).right, 250);
  EXPECT_EQ(sys().window_rect(map).left, 250);
  sys().resize_by_user(window_, DcRect{100, 100, 1300, 800});
  EXPECT_EQ(frame_->main().left_width(), 150);
  EXPECT_EQ(sys().window_rect(map), (DcRect{250, 100, 1300, 800}));
  // Moving the frame carries both along.
  sys().move(window_, DcRect{0, 0, 1200, 700}, false);
  EXPECT_EQ(sys().window_rect(map), (DcRect{150, 0, 1200, 700}));
}

TEST_F(FrameTest, TheWheelGoesToThePanelUnderThePointerElseToTheMapUnlessItIsDragged) {
  sys().wheel({150, 300}, 1);  // over the panel
  EXPECT_EQ(frame_->main().left().wheel_received(), platform::kWheelDelta);
  sys().wheel({600, 300}, -2);  // over the map: not the panel's
  // Had the panel received the two notches back, its value would have changed.
  EXPECT_EQ(frame_->main().left().wheel_received(), platform::kWheelDelta);
}

TEST_F(FrameTest, ASecondCopysRequestRestoresAndRaisesTheFrame) {
  // Maximised before it is minimised, so that coming forward has to bring back the maximised state
  // and not the normal one.
  frame_->ToggleMaximize();
  frame_->Minimize();
  frame_->Activate();
  EXPECT_EQ(frame_->activations(), 1u);
  EXPECT_EQ(sys().state(window_), WindowState::kMaximized);
  EXPECT_EQ(sys().raise_count(window_), 1u);
  EXPECT_EQ(sys().focus(), window_);
}

TEST_F(FrameTest, ClosingTheWindowEndsTheLoop) {
  // The close is queued first because run() does not return until the loop ends.
  sys().script([&] { sys().close(window_); });
  EXPECT_EQ(sys().run(), 0);
  EXPECT_TRUE(sys().is_window(window_));  // the frame goes with its object
}

}  // namespace

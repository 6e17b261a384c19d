// test-label: mapwindow threads app
// The program's run on the headless back end: the start-up step runs once, at the turn after
// the window was first painted, without waiting for the start-up timer; a document without a password opens with no prompt and titles the
// window; a document that does not open ends with a message box and status 1; closing the
// window stores the extent.
#include "app/viewer.h"

#include <gtest/gtest.h>

#include "tests/app/app_fixture.h"

namespace {

using namespace app_test;
using Pexlor::App::run_app;

TEST_F(ViewerTest, ADocumentThatDoesNotOpenIsToldInAMessageBoxAndEndsWithStatusOne) {
  options_.document = mapwindow_test::nc_folder() + "/program";
  auto& sys = harness_->system();
  bool box_shown = false;
  sys.script([&] { sys.advance(50); });
  sys.script([&] {
    box_shown = sys.modal_depth() == 1;
    sys.press_escape();
  });
  EXPECT_EQ(run_app(sys, options_), 1);
  EXPECT_TRUE(box_shown);
  EXPECT_EQ(prompts_, 0);
  EXPECT_FALSE(harness_->settings().HasKey(kMapKey));
  EXPECT_EQ(Pexlor::App::open_failure_text(MapLoadOutcome::NoDatabase),
            u"This program carries no map document, or the document is damaged.");
}

TEST_F(ViewerTest, TheStartUpStepRunsOnceAtTheTurnAfterTheWindowWasFirstShown) {
  options_.document = guid_document(false);
  auto& sys = harness_->system();
  std::u16string title_before;
  bool opened_early = true;
  uint32_t presents_before = 0;
  sys.script([&] {
    // The first turn put the empty windows on the screen and opened nothing.
    title_before = sys.title(frame_->window());
    presents_before = sys.present_count(frame_->window());
    opened_early = frame_->main().map().GetMap() != nullptr;
    EXPECT_TRUE(frame_->main().startup_timer().running());
    sys.pump();  // the next turn, with no time gone by
  });
  sys.script([&] {
    EXPECT_NE(frame_->main().map().GetMap(), nullptr);
    EXPECT_FALSE(frame_->main().startup_timer().running());
    const std::u16string name(frame_->main().map().GetMap()->GetName().view());
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(sys.title(frame_->window()), name);
    sys.advance(500);  // the timer does not come back
    sys.close(frame_->window());
  });
  EXPECT_EQ(run_app(sys, options_), 0);
  EXPECT_TRUE(title_before.empty());
  EXPECT_GT(presents_before, 0u);
  EXPECT_FALSE(opened_early);
  EXPECT_EQ(prompts_, 0);
  // The normal end stored the extent under the map's own key, and the common values.
  EXPECT_EQ(harness_->settings().ReadBytes(kMapKey, u"LastExtent", 68)->size(), 68u);
  EXPECT_EQ(harness_->settings().ReadNumber(Pexlor::UI::settings_common_key(), u"FirstRun"), 1u);
}

TEST_F(ViewerTest, ClosingTheWindowEndsWithStatusZeroAndKeepsTheExtent) {
  options_.document = guid_document(false);
  auto& sys = harness_->system();
  sys.script([&] {
    sys.advance(50);
    sys.wait_for_post(200);  // some tiles arrive
    sys.close(sys.focus());
  });
  EXPECT_EQ(run_app(sys, options_), 0);
  const auto bytes = harness_->settings().ReadBytes(kMapKey, u"LastExtent", 68);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), 68u);
}

}  // namespace

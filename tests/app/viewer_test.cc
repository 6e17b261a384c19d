// test-label: mapwindow threads
// The viewer's run on the headless back end: a document that does not open ends with a
// message box and status 1; one that opens is shown until the window is closed (here while
// its tiles may still be rendering), and its extent is stored for the next start.
#include "app/viewer.h"

#include <gtest/gtest.h>

#include "tests/ui/mapwindow/map_window_fixture.h"
#include "ui/mapwindow/map_settings.h"

namespace {

using Pexlor::App::run_viewer;
using Pexlor::App::ViewerOptions;

class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_ = std::make_unique<testsupport::WindowHarness>(320, 240);
    Pexlor::UI::load_skin("/nonexistent/trelmoss/skin.xml");
    Pexlor::UI::reset_app_settings();
    options_.rect = {0, 0, 320, 240};
  }
  std::unique_ptr<testsupport::WindowHarness> harness_;
  ViewerOptions options_;
};

TEST_F(ViewerTest, ADocumentThatDoesNotOpenIsToldInAMessageBoxAndEndsWithStatusOne) {
  options_.document = mapwindow_test::nc_folder() + "/program";
  auto& sys = harness_->system();
  bool box_shown = false;
  sys.script([&] {
    box_shown = sys.modal_depth() == 1;
    sys.press_escape();
  });
  EXPECT_EQ(run_viewer(sys, options_), 1);
  EXPECT_TRUE(box_shown);
  EXPECT_FALSE(harness_->settings().HasKey(Pexlor::UI::map_settings_key(nullptr).view()));
  EXPECT_EQ(Pexlor::App::open_failure_text(MapLoadOutcome::KeyRefused),
            u"The map document is protected by a password, which this version cannot ask for yet.");
}

TEST_F(ViewerTest, ClosingTheWindowEndsWithStatusZeroAndKeepsTheExtent) {
  options_.document = mapwindow_test::nc_document();
  auto& sys = harness_->system();
  sys.script([&] {
    sys.wait_for_post(200);  // some tiles arrive
    sys.close(sys.focus());
  });
  EXPECT_EQ(run_viewer(sys, options_), 0);
  const auto bytes = harness_->settings().ReadBytes(Pexlor::UI::map_settings_key(nullptr).view(), u"LastExtent", 68);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), 68u);
}

}  // namespace

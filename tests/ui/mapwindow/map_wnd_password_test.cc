// test-label: mapwindow threads
// The map window over a document whose pages are enciphered: a wrong or missing password
// fails and marks the window as opened with a password; the right one opens and draws it.
// (A program of its own: it opens another document than the other window tests.)
#include "ui/mapwindow/map_wnd.h"

#include <gtest/gtest.h>

#include "tests/support/golden_picture.h"
#include "tests/ui/mapwindow/map_window_fixture.h"

namespace {

using namespace Pexlor::UI;
using mapwindow_test::MapWindowTest;

TEST_F(MapWindowTest, AWrongPasswordFailsAndTheRightOneOpens) {
  EXPECT_FALSE(Open(mapwindow_test::protected_document(), u"wrong"));
  EXPECT_TRUE(wnd_->opened_with_password());
  EXPECT_EQ(wnd_->last_outcome(), MapLoadOutcome::KeyRefused);
  EXPECT_EQ(wnd_->GetMap(), nullptr);
  EXPECT_FALSE(Open(mapwindow_test::protected_document(), u""));
  EXPECT_TRUE(wnd_->opened_with_password());  // stays set after a failure
  ASSERT_TRUE(Open(mapwindow_test::protected_document(), u"moss"));
  ASSERT_TRUE(WaitRendered());
  const GoldenResult g =
      check_window_golden(*harness_->Screen(), std::string(TRELMOSS_SOURCE_DIR) + "/tests/ui/mapwindow/golden/map_window_nc.png");
  EXPECT_TRUE(g.ok) << g.message;
}

}  // namespace

// test-label: mapwindow pushpins
// A map without a "MapGUID" (the protected test document) has no pushpin table: nothing is
// written, pushpin clicks and edits do nothing, the context menu's item stays greyed. (A
// program of its own: it opens a second document.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "pushpins/bookmark_wnd.h"
#include "tests/ui/mapwindow/map_window_fixture.h"

namespace {

using Pexlor::Pushpins::BookmarkWnd;

// The protected test document has no "MapGUID": no table, and pushpin clicks do nothing.
class NoGuidPushpinTest : public mapwindow_test::MapWindowTest {};

TEST_F(NoGuidPushpinTest, AMapWithoutGuidHasNoPushpins) {
  storage_test::temp_dir_t data;
  setenv("XDG_DATA_HOME", data.file("data").c_str(), 1);
  ASSERT_TRUE(Open(mapwindow_test::protected_document(), u"moss"));
  ASSERT_TRUE(WaitRendered());
  EXPECT_EQ(wnd_->pushpin_store(), nullptr);
  EXPECT_EQ(wnd_->pushpin_layer(), nullptr);
  EXPECT_EQ(wnd_->GetPushpinStoreWorkspace(), nullptr);
  EXPECT_FALSE(wnd_->context_menu().Items()[0].enabled());
  int dialogs = 0;
  wnd_->run_pushpin_dialog = [&](BookmarkWnd&) {
    ++dialogs;
    return 0;
  };
  wnd_->TogglePushpinMode();
  ASSERT_EQ(harness_->Replay("click 160 120"), "");
  EXPECT_EQ(dialogs, 0);
  EXPECT_FALSE(wnd_->EditPushpin(0));
  EXPECT_FALSE(std::filesystem::exists(data.file("data")));
}

}  // namespace

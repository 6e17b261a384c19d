// test-label: mapwindow
// The window harness itself: a fixed-size window driven by a script, its screen compared
// with a golden picture under the window rule (a difference picture beside a failure),
// settings kept in memory, and the North Carolina document made by the real tools.
#include "tests/support/window_harness.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "map/map_document.h"
#include "platform/text_convert.h"
#include "tests/support/golden_picture.h"

namespace {

using platform::EventKind;
using platform::WindowEvent;
using platform::WindowId;
using platform::WindowSystem;
using testsupport::surface_pixel;
using testsupport::WindowHarness;

// Paints grey, with a 10 x 10 black square wherever the last left press was.
struct Painter : platform::WindowHandler {
  platform::DcPoint last{-100, -100};
  bool on_event(WindowSystem& system, WindowId window, WindowEvent& e) override {
    if (e.kind == EventKind::kButtonDown) {
      last = e.point;
      system.invalidate(window);
    }
    if (e.kind != EventKind::kPaint) return false;
    for (int32_t y = e.dirty.top; y < e.dirty.bottom; ++y)
      for (int32_t x = e.dirty.left; x < e.dirty.right; ++x) {
        const bool in = x >= last.x && x < last.x + 10 && y >= last.y && y < last.y + 10;
        const uint32_t v = in ? 0xFF000000u : 0xFFC0C0C0u;
        std::memcpy(e.surface->display_row(y) + 4 * x, &v, 4);
      }
    return true;
  }
};

TEST(WindowHarness, ScriptedInputReachesTheWindowAndTheScreenShowsIt) {
  WindowHarness h(64, 48);
  Painter p;
  ASSERT_NE(h.Open(p), 0u);
  EXPECT_EQ(platform::screen_dpi(), 96);
  EXPECT_EQ(h.Replay("move 20 20\npress 20 20\nrelease 20 20"), "");
  ASSERT_NE(h.Screen(), nullptr);
  EXPECT_EQ(surface_pixel(*h.Screen(), 25, 25) & 0xFFFFFF, 0u);
  EXPECT_EQ(surface_pixel(*h.Screen(), 5, 5) & 0xFFFFFF, 0xC0C0C0u);
  EXPECT_EQ(h.Replay("press 1"), "line 1: press takes X Y [BUTTON]");
}

TEST(WindowHarness, WaitUntilSeesWhatAnotherThreadPosts) {
  WindowHarness h(32, 32);
  Painter p;
  h.Open(p);
  bool done = false;
  std::thread worker([&] { h.system().post([&] { done = true; }); });
  EXPECT_TRUE(h.WaitUntil([&] { return done; }, 10000));
  worker.join();
}

TEST(WindowHarness, GoldenRuleAllowsTwoLevelsOnOnePixelInAThousandAndLeavesADiffPicture) {
  storage_test::temp_dir_t dir;
  // The pictures of a failed comparison go to the temporary folder, named with the process id,
  // never into the working folder that test programs share.
  const char* old_tmp = std::getenv("TMPDIR");
  const std::string saved = old_tmp ? old_tmp : "";
  setenv("TMPDIR", dir.file("").c_str(), 1);
  const std::string pid = std::to_string(::getpid());
  const std::string actual = dir.file("ref." + pid + ".actual.png"), diff = dir.file("ref." + pid + ".diff.png");
  platform::MemorySurface s(100, 20, platform::PixelLayout::Rgb32());  // 2000 pixels: 2 may be off
  ASSERT_TRUE(write_surface_png(s, dir.file("ref.png")));
  s.display_row(0)[0] = 2;  // within the tolerance
  s.display_row(1)[0] = 3;
  s.display_row(2)[0] = 3;  // two beyond it
  EXPECT_TRUE(check_window_golden(s, dir.file("ref.png")).ok);
  EXPECT_FALSE(std::filesystem::exists(diff));
  EXPECT_FALSE(std::filesystem::exists(actual));
  s.display_row(3)[0] = 3;  // three
  const GoldenResult r = check_window_golden(s, dir.file("ref.png"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.off_pixels, 3);
  EXPECT_TRUE(std::filesystem::exists(diff)) << r.message;
  EXPECT_TRUE(std::filesystem::exists(actual)) << r.message;
  EXPECT_NE(r.message.find(diff), std::string::npos) << r.message;
  EXPECT_NE(r.message.find(actual), std::string::npos) << r.message;
  if (old_tmp) setenv("TMPDIR", saved.c_str(), 1);
  else unsetenv("TMPDIR");
}

TEST(WindowHarness, SettingsStayInMemory) {
  WindowHarness h;
  platform::user_settings().WriteNumber(u"K", u"V", 7);
  EXPECT_EQ(h.settings().ReadNumber(u"K", u"V"), 7u);
  EXPECT_FALSE(h.settings().Save());
}

TEST(WindowHarness, TheNorthCarolinaDocumentOpensWithSixMaps) {
  storage_test::temp_dir_t dir;
  std::string why;
  const std::string doc = testsupport::make_nc_document(dir, MKDB_PATH, MKMAP_PATH, &why);
  ASSERT_FALSE(doc.empty()) << why;
  std::vector<std::unique_ptr<MapObject>> maps;
  EXPECT_EQ(load_map_project(maps, sunvex::str_t(platform::utf8_to_utf16(doc)), nullptr, 6, nullptr, 0),
            MapLoadOutcome::Opened);
  EXPECT_EQ(maps.size(), 6u);
}

}  // namespace

// test-label: mapwindow threads
// The map window on the SDL2 back end under SDL's offscreen video driver (no display
// needed): the window surface shows the North Carolina document as the headless back end
// does, against the same golden picture.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/sdl/sdl_window_system.h"
#include "tests/support/golden_picture.h"
#include "tests/ui/mapwindow/map_window_fixture.h"
#include "ui/mapwindow/map_wnd.h"

namespace {

// Drives the real event loop until the map settles, then copies the window's pixels into a
// MemorySurface so that the golden check can read them.
TEST(MapWindowSdl, TheWindowSurfaceShowsTheDocument) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  // Static, so the object outlives the test body; the environment variables keep naming its paths
  // after the test returns.
  static storage_test::temp_dir_t config;
  setenv("XDG_CONFIG_HOME", config.file("").c_str(), 1);
  setenv("XDG_DATA_HOME", config.file("data").c_str(), 1);  // the pushpin tables
  const std::string& doc = mapwindow_test::nc_document();
  platform::SettingsStore settings;
  platform::set_user_settings(&settings);
  platform::set_screen_dpi_query([] { return 96; });
  {
    platform::SdlWindowSystem sys;
    platform::set_screen_dpi_query([] { return 96; });  // the offscreen driver may tell another
    Pexlor::UI::load_skin("/nonexistent/trelmoss/skin.xml");
    Pexlor::UI::reset_app_settings();
    // Declared after sys and therefore destroyed before it; both are gone before the settings
    // pointer is cleared below.
    Pexlor::UI::MapWnd wnd;
    platform::WindowOptions o;
    o.flags = platform::kWindowDoubleClicks;
    o.rect = {0, 0, 320, 240};
    const platform::WindowId w = sys.create_window(o, &wnd);
    ASSERT_NE(w, 0u);
    sys.show(w, true);
    wnd.SetDocumentPath(sunvex::str_t(platform::utf8_to_utf16(doc)));
    ASSERT_TRUE(wnd.OpenDocument(sunvex::str_t(u"")));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Counts idle polls in a row: idle, idle, busy gives 1, 2, 0, so a short lull between redraws
    // does not end the wait.
    int quiet = 0;
    while (quiet < 5 && std::chrono::steady_clock::now() < end) {
      sys.pump_events(50);
      // Before the first finished rendering a view that is not busy proves nothing, hence the
      // count check.
      const bool idle = wnd.render_finished_count() > 0 && !wnd.view().busy() &&
                        !wnd.view().scheduler().redraw_pending();
      quiet = idle ? quiet + 1 : 0;
    }
    // The loop also ends at the 60-second deadline; only a count of 5 means the map settled.
    ASSERT_EQ(quiet, 5) << "the rendering did not finish";
    // SDL owns this surface, so it is not freed here, unlike the converted copy.
    SDL_Surface* surface = SDL_GetWindowSurface(sys.sdl_window(w));
    ASSERT_NE(surface, nullptr);
    // The copy below reads 240 rows of 320 pixels, so the size must match exactly.
    ASSERT_EQ(surface->w, 320);
    ASSERT_EQ(surface->h, 240);
    platform::MemorySurface shown(320, 240, platform::PixelLayout::Rgb32());
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_ARGB8888, 0);
    ASSERT_NE(argb, nullptr);
    // Row by row, because the pitch may exceed the 1280 bytes of pixels in a row.
    for (int y = 0; y < 240; ++y)
      std::memcpy(shown.display_row(y), static_cast<uint8_t*>(argb->pixels) + y * argb->pitch, 320 * 4);
    SDL_FreeSurface(argb);
    const GoldenResult g = check_window_golden(
        shown, std::string(TRELMOSS_SOURCE_DIR) + "/tests/ui/mapwindow/golden/map_window_nc.png");
    // Not fatal, so the window is still destroyed and the globals reset after a mismatch.
    EXPECT_TRUE(g.ok) << g.message;
    sys.destroy_window(w);
  }
  platform::set_screen_dpi_query(nullptr);
  // The store is a local of this test, so the global pointer must be cleared before it goes.
  platform::set_user_settings(nullptr);
}

}  // namespace

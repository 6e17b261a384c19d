// The program on the SDL2 back end under SDL's offscreen video driver: the environment
// (no display, a private settings folder, settings in memory, 96 DPI) and a pump that runs
// the loop until the map has opened and drawn everything.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "app/frame_wnd.h"
#include "platform/sdl/sdl_window_system.h"
#include "tests/app/app_fixture.h"

namespace app_test {

class AppSdlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    static storage_test::temp_dir_t config;
    setenv("XDG_CONFIG_HOME", config.file("").c_str(), 1);
    setenv("XDG_DATA_HOME", config.file("data").c_str(), 1);  // the pushpin tables
    platform::set_user_settings(&settings_);
    platform::set_screen_dpi_query([] { return 96; });
  }
  void TearDown() override {
    platform::set_screen_dpi_query(nullptr);
    platform::set_user_settings(nullptr);
  }
  // Pumps the loop until the map has opened and drawn everything (false after a minute).
  static bool pump_until_drawn(platform::SdlWindowSystem& sys, Pexlor::App::HostFrameWnd& frame) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int quiet = 0;
    Pexlor::UI::MapWnd& wnd = frame.main().map();
    while (quiet < 5 && std::chrono::steady_clock::now() < end) {
      sys.pump_events(50);
      const bool idle = wnd.GetMap() != nullptr && wnd.render_finished_count() > 0 && !wnd.view().busy() &&
                        !wnd.view().scheduler().redraw_pending();
      quiet = idle ? quiet + 1 : 0;
    }
    return quiet == 5;
  }
  platform::SettingsStore settings_;
};

}  // namespace app_test

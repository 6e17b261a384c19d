// The harness of the window tests that drive whole windows without a person:
//
// - the headless window system with its manual clock (time moves only when a test says so),
//   one top-level window of a fixed size at the screen's origin, and 96 DPI;
// - an in-memory settings store standing in for the user's settings (its file is never
//   written);
// - input injected as the operating system would deliver it, from the text script that
//   mapshot replays too (platform/input_script.h);
// - `Screen`: what was last presented of the window, as a surface to probe or to compare
//   with a golden picture (tests/support/golden_picture.h);
// - `WaitUntil`: turns the loop at each post or invalidation of another thread (render
//   threads) until a condition holds;
// - `make_nc_document`: a map document of the North Carolina counties (nc.shp and the
//   example project doc/examples/nc_counties.xml, or another) made by the real mkdb and
//   mkmap.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/headless_window.h"
#include "platform/input_script.h"
#include "platform/settings_store.h"
#include "platform/surface.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/support/tool_run.h"

namespace testsupport {

class WindowHarness {
 public:
  static constexpr int32_t kDpi = 96;

  explicit WindowHarness(int32_t width = 320, int32_t height = 240) : width_(width), height_(height) {
    platform::set_screen_dpi_query([] { return kDpi; });
    platform::set_user_settings(&settings_);
  }
  // Gives back the user's store only when this harness's store is still the current one
  // (a harness made before this one was destroyed leaves a later one's in place).
  ~WindowHarness() {
    if (&platform::user_settings() == &settings_) platform::set_user_settings(nullptr);
    platform::set_screen_dpi_query(nullptr);
  }
  WindowHarness(const WindowHarness&) = delete;
  WindowHarness& operator=(const WindowHarness&) = delete;

  platform::HeadlessWindowSystem& system() { return system_; }
  platform::SettingsStore& settings() { return settings_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

  // Creates the top-level window over the whole size with double clicks, shows it, gives
  // it the focus and paints it once.
  platform::WindowId Open(platform::WindowHandler& handler, const std::u16string& title = u"test") {
    platform::WindowOptions o;
    o.flags = platform::kWindowDoubleClicks;
    o.rect = {0, 0, width_, height_};
    o.title = title;
    window_ = system_.create_window(o, &handler);
    if (window_) {
      system_.show(window_, true);
      system_.set_focus(window_);
      system_.pump();
    }
    return window_;
  }
  platform::WindowId window() const { return window_; }

  // Replays an input script; the parse error, or empty.
  std::string Replay(std::string_view script) {
    const platform::InputScript s = platform::parse_input_script(script);
    if (!s.ok()) return s.error;
    platform::replay_input_script(system_, s);
    return {};
  }

  // Turns the loop until `done` holds. Between turns it sleeps until another thread posts
  // or invalidates (the program's notices: whatever `done` looks at must change before a
  // notice that follows it), and asks `done` again after each. False only when no notice
  // came for `quiet_ms` of real time while `done` did not hold: nothing would ever change it,
  // and the test fails instead of hanging.
  bool WaitUntil(const std::function<bool()>& done, uint32_t quiet_ms = 30000) {
    system_.pump();
    while (!done()) {
      if (!system_.wait_for_post(quiet_ms) && !done()) return false;
    }
    system_.pump();
    return true;
  }

  // What reached the screen of the window (null before its first paint).
  const platform::MemorySurface* Screen() const { return system_.screen_picture(window_); }

 private:
  platform::HeadlessWindowSystem system_;
  platform::SettingsStore settings_;  // in memory only
  int32_t width_;
  int32_t height_;
  platform::WindowId window_ = 0;
};

// The pixel at (x, y) of a 32-bit surface as 0xAARRGGBB.
inline uint32_t surface_pixel(const platform::MemorySurface& s, int32_t x, int32_t y) {
  const uint8_t* p = s.display_row(y) + 4 * x;
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The counties of North Carolina as a map document in `dir`, made by the
// tools at `mkdb` and `mkmap` with a project (default: the example project); the
// document's path, or empty (with the tools' messages in `why`) when they failed.
// `name` names the files ("<name>.db", "<name>.map"); `db_options` and `map_options` are
// added to the tools' command lines (already quoted), such as a page key and a key block.
inline std::string make_nc_document(const storage_test::temp_dir_t& dir, const std::string& mkdb,
                                    const std::string& mkmap, std::string* why = nullptr,
                                    std::string project = {}, const std::string& name = "nc",
                                    const std::string& db_options = {}, const std::string& map_options = {}) {
  const std::string shp = std::string(TRELMOSS_DATA_DIR) + "/nc.shp";
  if (project.empty()) project = std::string(TRELMOSS_SOURCE_DIR) + "/doc/examples/nc_counties.xml";
  const tool_run_t db = run_tool(shell_quoted(mkdb) + " " + shell_quoted(dir.file(name + ".db")) + " " +
                                     shell_quoted(shp) + " --project Map=" + shell_quoted(project) + " " + db_options,
                                 dir.file("mkdb.err"));
  if (db.status != 0) {
    if (why) *why = "mkdb: " + db.err;
    return {};
  }
  storage_test::write_bytes(dir.file("program"), storage_test::random_bytes(4096, 11));
  const tool_run_t doc = run_tool(shell_quoted(mkmap) + " " + shell_quoted(dir.file(name + ".map")) + " " +
                                      shell_quoted(dir.file("program")) + " " + shell_quoted(dir.file(name + ".db")) +
                                      " " + map_options,
                                  dir.file("mkmap.err"));
  if (doc.status != 0) {
    if (why) *why = "mkmap: " + doc.err;
    return {};
  }
  return dir.file(name + ".map");
}

}  // namespace testsupport

// A driver of the whole program for tests: the real frame (`HostFrameWnd`, as `run_app`
// starts it) over a map document on the headless back end, driven only as a user drives it.
//
// - Input goes in through the window system's event entry, in screen pixels, exactly as the
//   SDL back end delivers the display's events: the pointer (moves, presses, clicks, double
//   clicks, the wheel), keys going down and up (Escape also asks for a cancel, as the SDL
//   back end does), and typed text, which reaches the window that holds the keyboard focus.
//   The driver never calls a control, never sets the focus and never runs a command.
// - Waiting is on the program's own notices: `Settle` turns the loop (blocking on the render
//   threads' posts) until the map window's view has had its "finished" notice for the view
//   it shows now and nothing is queued; time moves only by `Advance` (the manual clock).
//   A generous real-time limit only keeps a broken program from hanging the test.
// - Modal windows (the go-to and pushpin windows, message boxes) run loops of their own: what
//   the user does in them is queued beforehand with `InModal`, one step per turn of the
//   modal loop, and the input that opens the window is given as usual.
// - `Screen` is the frame's composed picture as last presented; `flashes` lists the frames
//   drawn straight to the screen (the feature flash) with the number of "finished" notices
//   the map window had seen when each was drawn.
// - Locating what to click reads the program's own layout (element rectangles, the view's
//   transformation); it never changes it.
//
// `make_demo_document` makes the demo-like map document (the Natural Earth countries and
// cities, the North Carolina counties, earth.jpg, the project resources/demo/demo.xml) with
// the real mkdb and mkmap; `shared_demo_document` makes it once per test program.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/frame_wnd.h"
#include "draw/display_transform.h"
#include "geodata/shape_workspace.h"
#include "platform/text_convert.h"
#include "tests/support/window_harness.h"
#include "ui/mapwindow/elements/identify_callout.h"
#include "ui/mapwindow/map_wnd.h"
#include "ui/toolkit/app_settings.h"
#include "ui/toolkit/skin.h"
#include "ui/toolkit/text_painters.h"

namespace testsupport {

// The demo-like document in `dir` ("demo.map"), or empty with the tools' messages in `why`.
inline std::string make_demo_document(const storage_test::temp_dir_t& dir, const std::string& mkdb,
                                      const std::string& mkmap, std::string* why = nullptr) {
  const std::string data = TRELMOSS_DATA_DIR;
  const std::string db = dir.file("demo.db");
  const tool_run_t made = run_tool(
      shell_quoted(mkdb) + " " + shell_quoted(db) + " " + shell_quoted(data + "/naturalearth_lowres.shp") + " " +
          shell_quoted(data + "/naturalearth_cities.shp") + " " + shell_quoted(data + "/nc.shp") + " --raster earth=" +
          shell_quoted(data + "/earth.jpg") +
          " --extent -180,-90,180,90 --tiers 2 --proj4 '+proj=longlat +datum=WGS84 +no_defs' --project Demo=" +
          shell_quoted(std::string(TRELMOSS_SOURCE_DIR) + "/resources/demo/demo.xml"),
      dir.file("mkdb.err"));
  if (made.status != 0) {
    if (why) *why = "mkdb: " + made.err;
    return {};
  }
  storage_test::write_bytes(dir.file("program"), storage_test::random_bytes(4096, 17));
  const tool_run_t doc = run_tool(shell_quoted(mkmap) + " " + shell_quoted(dir.file("demo.map")) + " " +
                                      shell_quoted(dir.file("program")) + " " + shell_quoted(db) +
                                      " --text 'MapGUID={6A1F3C52-9D4B-4E8A-B7C0-2F5D8E91A4B3}'",
                                  dir.file("mkmap.err"));
  if (doc.status != 0) {
    if (why) *why = "mkmap: " + doc.err;
    return {};
  }
  return dir.file("demo.map");
}

// The demo-like document of this test program, made once with the given tools and kept to
// the program's end, when its folder is removed; empty (with a test failure saying why) when
// it could not be made.
inline const std::string& shared_demo_document(const std::string& mkdb, const std::string& mkmap) {
  static const storage_test::temp_dir_t dir;
  static const std::string path = [&] {
    std::string why;
    std::string p = make_demo_document(dir, mkdb, mkmap, &why);
    if (p.empty()) ADD_FAILURE() << why;
    return p;
  }();
  return path;
}

// A copy of a picture (a window's store changes as the program goes on); null for null.
inline std::shared_ptr<platform::MemorySurface> copy_picture(const platform::MemorySurface* s) {
  if (s == nullptr) return nullptr;
  auto copy = std::make_shared<platform::MemorySurface>(s->width(), s->height(), platform::PixelLayout::Rgb32());
  platform::blit_surface(*copy, 0, 0, s->width(), s->height(), *s, 0, 0);
  return copy;
}

class AppDriver {
 public:
  // A frame drawn straight to the screen outside painting (the flash).
  struct DirectFrame {
    platform::WindowId window = 0;
    platform::DcRect rect;
    uint32_t finished_seen = 0;  // the map window's "finished" notices when it was drawn
    std::shared_ptr<platform::MemorySurface> picture;  // the window's store at that moment
  };

  // The frame's client area covers (0, 0)-(width, height) of the screen, so screen and frame
  // coordinates are the same. Settings live in memory; the pushpin tables and any settings
  // file go to a folder of this driver's own, so that every run starts with no pushpins
  // whatever ran before it.
  AppDriver(std::string document, int32_t width = 1000, int32_t height = 700)
      : document_(std::move(document)), harness_(std::make_unique<WindowHarness>(width, height)) {
    setenv("XDG_CONFIG_HOME", user_folders_.file("").c_str(), 1);
    setenv("XDG_DATA_HOME", user_folders_.file("data").c_str(), 1);
    Pexlor::UI::load_skin("/nonexistent/trelmoss/skin.xml");
    Pexlor::UI::reset_app_settings();
  }
  ~AppDriver() {
    if (frame_ && sys().is_window(frame_->window())) sys().destroy_window(frame_->window());
    frame_.reset();
    harness_.reset();
  }
  AppDriver(const AppDriver&) = delete;
  AppDriver& operator=(const AppDriver&) = delete;

  // Starts the program as `run_app` does and waits for the document to open and its first
  // view to be drawn. False (with a test failure saying why) when that does not happen.
  bool Start() {
    Pexlor::UI::install_text_painters(sys());
    frame_ = std::make_unique<Pexlor::App::HostFrameWnd>();
    frame_->main().exit_process = [this](int32_t code) { sys().quit(code); };
    frame_->main().map().SetDocumentPath(sunvex::str_t(platform::utf8_to_utf16(document_)));
    const platform::WindowId window = frame_->Create(sys(), platform::DcRect{0, 0, harness_->width(), harness_->height()});
    if (window == 0) {
      ADD_FAILURE() << "no frame window";
      return false;
    }
    sys().show(window, true);
    sys().set_focus(window);  // the system activates the program's new window
    sys().set_direct_draw_hook([this](platform::WindowId w, const platform::MemorySurface& s, const platform::DcRect& r) {
      auto copy = std::make_shared<platform::MemorySurface>(s.width(), s.height(), platform::PixelLayout::Rgb32());
      platform::blit_surface(*copy, 0, 0, s.width(), s.height(), s, 0, 0);
      flashes_.push_back(DirectFrame{w, r, map().render_finished_count(), std::move(copy)});
    });
    sys().pump();  // the first paint posts the start-up step
    sys().pump();
    if (frame_->main().startup_result() != 0) {
      ADD_FAILURE() << "the document did not open: " << frame_->main().startup_result();
      return false;
    }
    return Settle();
  }

  // Ends the program as a run ends: its windows go and the pushpin table is closed; the
  // user folders and the settings stay for the next `Start`.
  void Stop() {
    const sunvex::str_t pushpins = Pexlor::UI::app_settings().pushpin_folder;
    if (frame_ && sys().is_window(frame_->window())) sys().destroy_window(frame_->window());
    frame_.reset();
    if (!pushpins.empty()) Pexlor::GeoDatabaseShape::GetWorkspaceForFolder(pushpins)->Close();
    flashes_.clear();
    held_ = 0;
  }
  // `Stop`, then `Start` over the same document.
  bool Restart() {
    Stop();
    return Start();
  }

  // --- input, screen pixels ---
  void Move(platform::DcPoint p, uint32_t keys = 0) {
    sys().move_mouse(p, keys);
    sys().pump();
  }
  void Press(platform::DcPoint p, platform::MouseButton b = platform::MouseButton::kLeft) {
    sys().move_mouse(p, held_);
    held_ |= bit(b);
    sys().press(p, b, 1, held_);
    sys().pump();
  }
  void Release(platform::DcPoint p, platform::MouseButton b = platform::MouseButton::kLeft) {
    held_ &= ~bit(b);
    sys().release(p, b, held_);
    sys().pump();
  }
  void Click(platform::DcPoint p, platform::MouseButton b = platform::MouseButton::kLeft) {
    Press(p, b);
    Release(p, b);
  }
  // Press, release, the second press (arriving as a double click), release.
  void DoubleClick(platform::DcPoint p) {
    Click(p);
    sys().press(p, platform::MouseButton::kLeft, 2, platform::kKeyLeftButton);
    sys().pump();
    sys().release(p, platform::MouseButton::kLeft, 0);
    sys().pump();
  }
  void Wheel(platform::DcPoint p, int32_t notches) {
    sys().move_mouse(p, held_);
    sys().wheel(p, notches, held_);
    sys().pump();
  }
  // A key going down and up, to the window with the focus, with the modifier keys
  // (kKeyShift, kKeyControl) held. Escape also asks for a cancel.
  void Key(int32_t vk, uint32_t modifiers = 0) {
    sys().key_down(vk, modifiers);
    if (vk == platform::kVkEscape) sys().press_escape();
    sys().key_up(vk, modifiers);
    sys().pump();
  }
  // Characters typed, one text event each, as an input method gives them.
  void Type(const std::string& utf8) {
    for (size_t i = 0; i < utf8.size();) {
      size_t n = 1;
      const unsigned char c = static_cast<unsigned char>(utf8[i]);
      if (c >= 0xF0) n = 4;
      else if (c >= 0xE0) n = 3;
      else if (c >= 0xC0) n = 2;
      sys().type_text(utf8.substr(i, n));
      i += n;
    }
    sys().pump();
  }
  // The manual clock moves on (timers fire, the loop turns once).
  void Advance(uint32_t ms) { sys().advance(ms); }

  // Queues `step` to run at a turn of the next modal loop (one step per turn, in order).
  void InModal(std::function<void()> step) { sys().script(std::move(step)); }
  size_t modal_steps_left() const { return harness_->system().script_left(); }

  // The search page, a click in its field, `text` typed and Enter, then a double click on
  // the first result row; waits until the map is settled again. False (with a test failure
  // saying why) when nothing was found or the map did not settle.
  bool SearchAndOpen(const std::string& text) {
    Click(LeftElementCentre(u"tab button 1"));
    Click(SearchFieldCentre());
    Type(text);
    Key(platform::kVkReturn);
    if (left().results().Count() < 1) {
      ADD_FAILURE() << "no result for " << text;
      return false;
    }
    const RectF area = left().results_area();
    DoubleClick(sys().to_screen(left().window(), platform::DcPoint{static_cast<int32_t>(area.x0) + 30,
                                                                   static_cast<int32_t>(area.y0) + 14}));
    return Settle();
  }

  // --- waiting ---
  // Turns the loop until the map's current view has been drawn (its "finished" notice came),
  // the render threads are idle and nothing is queued, then paints. False when the program
  // does not get there.
  bool Settle() {
    const bool done = harness_->WaitUntil(
        [&] {
          Pexlor::UI::MapView& view = map().view();
          return map().render_finished_count() > 0 && view.finished_generation() == view.generation() &&
                 !view.busy() && !view.scheduler().redraw_pending();
        },
        120000);
    sys().pump();
    sys().pump();
    if (!done) ADD_FAILURE() << "the map's view was not drawn";
    return done;
  }

  // --- what the user sees ---
  const platform::MemorySurface& Screen() const { return *harness_->system().screen_picture(frame_->window()); }
  uint32_t ScreenPixel(platform::DcPoint p) const { return surface_pixel(Screen(), p.x, p.y) & 0xFFFFFFu; }
  const std::vector<DirectFrame>& flashes() const { return flashes_; }
  void ClearFlashes() { flashes_.clear(); }

  // --- locating (reads the layout, changes nothing) ---
  // The centre of the left panel's element `name` on the screen.
  platform::DcPoint LeftElementCentre(const char16_t* name) {
    const Pexlor::UI::SkinElement* e = left().FindElement(sunvex::str_t(name));
    if (e == nullptr) {
      ADD_FAILURE() << "no element in the left panel";
      return {};
    }
    return sys().to_screen(left().window(), platform::DcPoint{static_cast<int32_t>((e->rect.x0 + e->rect.x1) / 2),
                                                              static_cast<int32_t>((e->rect.y0 + e->rect.y1) / 2)});
  }
  // The centre of the left panel's search field on the screen.
  platform::DcPoint SearchFieldCentre() {
    const RectF& f = left().search_field().rect();
    return sys().to_screen(left().window(),
                           platform::DcPoint{static_cast<int32_t>((f.x0 + f.x1) / 2), static_cast<int32_t>((f.y0 + f.y1) / 2)});
  }
  // Where the map point (the view's reference) lies on the screen.
  platform::DcPoint MapToScreen(double x, double y) {
    const double xy[2] = {x, y};
    PointF d{};
    map().GetDisplayTransform()->MapToDevice(xy, 1, &d);
    return sys().to_screen(frame_->main().map_window(),
                           platform::DcPoint{static_cast<int32_t>(std::lround(d.x)), static_cast<int32_t>(std::lround(d.y))});
  }
  // The map's first identify callout, or null.
  const Pexlor::UI::IdentifyCallout* Callout() {
    if (map().CountCallouts() < 1) return nullptr;
    return dynamic_cast<const Pexlor::UI::IdentifyCallout*>(map().GetCallout(0));
  }
  // The screen rectangle of the map window.
  platform::DcRect MapRect() const { return harness_->system().window_rect(frame_->main().map_window()); }

  Pexlor::App::HostFrameWnd& frame() { return *frame_; }
  Pexlor::UI::MapWnd& map() { return frame_->main().map(); }
  Pexlor::App::LeftWnd& left() { return frame_->main().left(); }
  platform::HeadlessWindowSystem& sys() { return harness_->system(); }
  WindowHarness& harness() { return *harness_; }

 private:
  static uint32_t bit(platform::MouseButton b) {
    return b == platform::MouseButton::kLeft    ? platform::kKeyLeftButton
           : b == platform::MouseButton::kRight ? platform::kKeyRightButton
                                                : platform::kKeyMiddleButton;
  }

  storage_test::temp_dir_t user_folders_;  // removed after the program's windows are gone
  std::string document_;
  std::unique_ptr<WindowHarness> harness_;
  std::unique_ptr<Pexlor::App::HostFrameWnd> frame_;
  std::vector<DirectFrame> flashes_;
  uint32_t held_ = 0;
};

}  // namespace testsupport

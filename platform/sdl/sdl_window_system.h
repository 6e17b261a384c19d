// The SDL2 back end of the window layer: real windows on X11 or Wayland (or under SDL's
// offscreen driver, for a smoke test without a display).
//
// - A window is an SDL window with a window surface; presenting copies the back store's
//   rows into that surface (turned top-down) and updates the rectangle.
// - Pop-ups are borderless SDL windows kept off the task bar; tooltips carry the tooltip
//   flag, other pop-ups the pop-up-menu flag. Opacity goes through SDL_SetWindowOpacity and
//   is ignored where the driver cannot show it; mouse capture is routed by the layer among
//   our own windows and SDL_CaptureMouse is only a hint (its errors are ignored).
// - Pointer shapes are SDL's system cursors, pictures become colour cursors; pop-up menus
//   are the layer's own-drawn pop-ups.
// - Double clicks come from SDL's click count, a wheel notch is +-120; keys become virtual
//   keys (an unhandled Escape is the cancel command), typed text comes from SDL's text-input
//   events; leave and focus loss come from the window events.
// - SDL's video and event calls stay on the thread that created the system (the loop's);
//   other threads only invalidate and post, which push a wake-up event (SDL_PushEvent is
//   safe from any thread).
// - A borderless top-level window is sized by its edges through SDL's hit test (never while
//   maximised); maximise, minimise and restore are SDL's, and their window events keep the
//   layer's state.
// - SDL2 itself is opened at run time by the constructor (sdl_library.h), not linked: its
//   forty-odd libraries load beside the work a program starts before its window.
// - The screen's DPI comes from SDL_GetDisplayDPI, 96 when SDL cannot tell; construction
//   installs it and the 32-bit screen pixel layout as the process's screen queries.
#pragma once

#include <cstdint>
#include <map>

#include "platform/window.h"

struct SDL_Window;
struct SDL_Cursor;
union SDL_Event;

namespace platform {

class SdlWindowSystem final : public WindowSystem {
 public:
  // Opens SDL2 (sdl_library.h) and starts its video subsystem; throws std::runtime_error
  // ("SDL2 could not be loaded: ..." with the loader's reason) when the library cannot be
  // opened, and with SDL's message when there is no usable video driver.
  SdlWindowSystem();
  ~SdlWindowSystem() override;

  void sleep_ms(uint32_t ms) override;
  int32_t screen_dpi() override;
  // The first display's usable area (without panels and docks), as SDL reports it.
  DcRect work_area() const override;
  DcRect screen_area(DcPoint at) const override;

  // Runs one turn of the loop and waits at most `timeout_ms` for input (tests and tools
  // that drive the loop themselves).
  void pump_events(uint32_t timeout_ms);
  // The SDL window behind `window` (null when there is none).
  SDL_Window* sdl_window(WindowId window) const;
  // The layer's window for an SDL window id (0: none of ours).
  WindowId window_for_sdl_id(uint32_t sdl_id) const;

 protected:
  bool native_create(WindowId window, const WindowOptions& options) override;
  void native_destroy(WindowId window) override;
  void native_show(WindowId window, bool visible) override;
  void native_move(WindowId window, const DcRect& rect) override;
  void native_present(WindowId window, const std::vector<PresentPiece>& pieces) override;
  void native_capture(bool on) override;
  void native_focus(WindowId window) override;
  void native_opacity(WindowId window, uint8_t alpha) override;
  void native_cursor(const Cursor& cursor) override;
  void native_title(WindowId window, const std::u16string& title) override;
  bool native_state(WindowId window, WindowState state) override;
  void native_min_size(WindowId window, int32_t width, int32_t height) override;
  void native_resize_border(WindowId window, int32_t pixels) override;
  void native_raise(WindowId window) override;
  bool native_pump(uint32_t timeout_ms) override;
  void native_wake() override;

 private:
  void handle(const SDL_Event& event);
  DcPoint screen_point(WindowId window, int32_t x, int32_t y) const;

  std::map<WindowId, SDL_Window*> native_;
  std::map<uint32_t, WindowId> by_sdl_id_;
  std::map<WindowId, int32_t> resize_borders_;  // read by SDL's hit-test callback
  uint32_t wake_event_ = 0;
  SDL_Cursor* shown_cursor_ = nullptr;  // the cursor made for the shape shown now
};

}  // namespace platform

// The headless back end of the window layer: windows with no display, for tests.
//
// Input is injected in screen coordinates and routed as a display would route it (to the
// topmost visible window under the pointer, or to the capture). Time is a manual clock:
// `advance` moves it, fires the timers that came due in order (through a
// `ManualTimerService`, installed for the system's life) and runs one turn of the loop.
// Each window's back store is readable (`back_store`), and what was last presented of it is
// kept as its screen picture (`screen_picture`). A modal loop has no input of its own: each
// of its turns runs the next step of a script (`script`), and a loop whose script runs out
// ends with kModalAborted instead of waiting for ever. A pop-up menu shows nothing: the call
// is recorded (`last_menu`) and answers the choice a test set with `choose_from_next_menu`
// (once; 0, no choice, after that). With `own_drawn_menus(true)` the menu is the layer's
// own pop-up instead, driven by the script like a modal loop.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/tick.h"
#include "platform/timer_service.h"
#include "platform/window.h"

namespace platform {

class HeadlessWindowSystem final : public WindowSystem {
 public:
  explicit HeadlessWindowSystem(uint32_t start_tick = 1000);
  ~HeadlessWindowSystem() override;

  ManualTickSource& clock() { return clock_; }
  ManualTimerService& timers() { return timers_; }

  // --- input (screen coordinates) ---
  void move_mouse(DcPoint screen, uint32_t keys = 0);
  // A press; `clicks` 2 is the second press of a double click.
  void press(DcPoint screen, MouseButton button = MouseButton::kLeft, int32_t clicks = 1, uint32_t keys = 0);
  void release(DcPoint screen, MouseButton button = MouseButton::kLeft, uint32_t keys = 0);
  void click(DcPoint screen) {
    press(screen);
    release(screen);
  }
  void wheel(DcPoint screen, int32_t notches, uint32_t keys = 0);
  // The pointer leaves every window of ours.
  void mouse_out();
  // The Escape key, to the window with the focus.
  void press_escape();
  // A key (virtual key code) going down or up, to the window with the focus.
  void key(int32_t vk, bool down);
  // The same with the modifier keys held (kKeyShift, kKeyControl) and the auto-repeat flag;
  // `press_key` is a key going down and up.
  void key_down(int32_t vk, uint32_t keys = 0, bool repeat = false) { deliver_key(focus(), vk, true, keys, repeat); }
  void key_up(int32_t vk, uint32_t keys = 0) { deliver_key(focus(), vk, false, keys, false); }
  void press_key(int32_t vk, uint32_t keys = 0) {
    key_down(vk, keys);
    key_up(vk, keys);
  }
  // Characters as an input method gives them (UTF-8), to the window with the focus.
  void type_text(std::string_view utf8) { deliver_text(focus(), utf8); }
  // The user asks to close `window` (its frame's close button).
  void close(WindowId window);
  // Another application takes the keyboard focus.
  void focus_elsewhere();
  // The user drags an edge of `window` to make its client area `rect`, as the system's
  // sizing does: only with a resize border, never while maximised or minimised, and never
  // below the minimum size. False when refused.
  bool resize_by_user(WindowId window, const DcRect& rect);

  // --- the screen ---
  // The screen's size and place (default 1920 x 1080 at the origin); a maximised window
  // covers it all, and tooltips open within it.
  void set_screen_area(const DcRect& area) { screen_ = area; }
  DcRect screen_area(DcPoint) const override { return screen_; }
  // The part of the screen left to windows (a task bar takes the rest); the whole screen
  // unless a test sets it.
  void set_work_area(const DcRect& area) { work_ = area; }
  DcRect work_area() const override { return work_.value_or(screen_); }

  // --- time and the loop ---
  // Moves the clock by `ms`, fires due timers, then runs one turn.
  void advance(uint32_t ms);
  // One turn: posted work, tooltips, painting.
  void pump() { turn(); }
  // Waits up to `real_ms` of real time for another thread to post or invalidate, then runs
  // one turn. False when nothing came.
  bool wait_for_post(uint32_t real_ms);
  void sleep_ms(uint32_t ms) override { advance(ms); }

  // --- modal scripts ---
  void script(std::function<void()> step) { script_.push_back(std::move(step)); }
  size_t script_left() const { return script_.size(); }
  // Drops the steps no loop ran (a test that found its loop ended before them).
  void clear_script() { script_.clear(); }

  // --- pop-up menus ---
  void choose_from_next_menu(int32_t id) { next_menu_choice_ = id; }
  void own_drawn_menus(bool on) { own_drawn_menus_ = on; }
  uint32_t menus_tracked() const { return menus_tracked_; }

  // --- what reached the "screen" ---
  const MemorySurface* screen_picture(WindowId window) const;
  uint32_t present_count(WindowId window) const;
  // How many pixels the presents of a top-level window copied to its screen, in all.
  uint64_t presented_pixels(WindowId window) const;
  uint32_t capture_hints() const { return capture_hints_; }
  // Called after every present with the window's screen picture as it stands then, so that
  // a test can look at each frame shown (null: none).
  void set_present_hook(std::function<void(WindowId, const MemorySurface&)> hook) { present_hook_ = std::move(hook); }

 protected:
  bool native_create(WindowId window, const WindowOptions& options) override;
  void native_destroy(WindowId window) override;
  void native_show(WindowId, bool) override {}
  void native_move(WindowId, const DcRect&) override {}
  void native_present(WindowId window, const std::vector<PresentPiece>& pieces) override;
  void native_capture(bool on) override {
    if (on) ++capture_hints_;
  }
  bool native_pump(uint32_t timeout_ms) override;
  void native_wake() override;
  int32_t native_track_menu(const std::vector<MenuItem>& items, const DcRect& rect, WindowId owner) override;

 private:
  struct Screen {
    std::unique_ptr<MemorySurface> picture;
    uint32_t presents = 0;
    uint64_t pixels = 0;
  };
  ManualTickSource clock_;
  ManualTimerService timers_;
  std::deque<std::function<void()>> script_;
  std::map<WindowId, Screen> screens_;
  DcRect screen_{0, 0, 1920, 1080};
  std::optional<DcRect> work_;
  uint32_t capture_hints_ = 0;
  std::function<void(WindowId, const MemorySurface&)> present_hook_;
  int32_t next_menu_choice_ = 0;
  uint32_t menus_tracked_ = 0;
  bool own_drawn_menus_ = false;

  std::mutex wake_lock_;
  std::condition_variable wake_;
  bool woken_ = false;
};

}  // namespace platform

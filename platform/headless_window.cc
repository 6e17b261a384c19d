/*
 * Stands in for a windowing system without a display. Input calls find the window under a screen
 * point, or the focused one, and pass the event to the deliver methods; presented pieces are
 * copied into a picture held in memory for each window. Timers move only by the amount given to
 * advance, whereas wait_for_post waits in real time for a wake from native_wake. Queued script
 * steps run one at a time from the pump.
 */
#include "platform/headless_window.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace platform {

HeadlessWindowSystem::HeadlessWindowSystem(uint32_t start_tick) : clock_(start_tick), timers_(clock_) {}

HeadlessWindowSystem::~HeadlessWindowSystem() = default;

void HeadlessWindowSystem::move_mouse(DcPoint screen, uint32_t keys) { deliver_motion(window_at(screen), screen, keys); }

void HeadlessWindowSystem::press(DcPoint screen, MouseButton button, int32_t clicks, uint32_t keys) {
  deliver_button(window_at(screen), screen, button, true, clicks, keys);
}

void HeadlessWindowSystem::release(DcPoint screen, MouseButton button, uint32_t keys) {
  deliver_button(window_at(screen), screen, button, false, 1, keys);
}

void HeadlessWindowSystem::wheel(DcPoint screen, int32_t notches, uint32_t keys) {
  deliver_wheel(window_at(screen), screen, notches * kWheelDelta, keys);
}

void HeadlessWindowSystem::mouse_out() {
  if (WindowId over = window_at(cursor_pos())) deliver_pointer_left(over);
}

void HeadlessWindowSystem::press_escape() { deliver_cancel(focus()); }

void HeadlessWindowSystem::key(int32_t vk, bool down) { deliver_key(focus(), vk, down); }

void HeadlessWindowSystem::close(WindowId window) { deliver_close(window); }

void HeadlessWindowSystem::focus_elsewhere() {
  if (focus()) deliver_focus(focus(), false);
}

bool HeadlessWindowSystem::resize_by_user(WindowId window, const DcRect& rect) {
  if (!is_window(window) || resize_border(window) == 0 || state(window) != WindowState::kNormal) return false;
  const DcPoint least = min_size(window);
  DcRect r = rect;
  // The left and top edges stay put and the others give way: with a least size of 100 x 80, (10,
  // 10, 50, 200) becomes (10, 10, 110, 200).
  r.right = std::max(r.right, r.left + least.x);
  r.bottom = std::max(r.bottom, r.top + least.y);
  deliver_geometry(window, r);
  return true;
}

void HeadlessWindowSystem::advance(uint32_t ms) {
  timers_.advance(ms);
  turn();
}

bool HeadlessWindowSystem::wait_for_post(uint32_t real_ms) {
  bool came;
  {
    std::unique_lock<std::mutex> lock(wake_lock_);
    // The flag is tested before sleeping, so a wake that came before this call still counts, and
    // several wakes merge into one.
    came = wake_.wait_for(lock, std::chrono::milliseconds(real_ms), [this] { return woken_; });
    woken_ = false;
  }
  // The lock is released by now, so code run by the turn can call native_wake, which takes the
  // same lock. The turn runs after a time-out too.
  turn();
  return came;
}

bool HeadlessWindowSystem::native_create(WindowId window, const WindowOptions&) {
  screens_[window] = Screen{};
  return true;
}

// The picture goes with the record, so a pointer got from screen_picture ends here.
void HeadlessWindowSystem::native_destroy(WindowId window) { screens_.erase(window); }

void HeadlessWindowSystem::native_present(WindowId window, const std::vector<PresentPiece>& pieces) {
  Screen& s = screens_[window];
  const DcRect client = client_rect(window);
  const int32_t w = client.right - client.left, h = client.bottom - client.top;
  // A changed client size replaces the picture, which drops the earlier pixels and ends pointers
  // to the old one.
  if (!s.picture || s.picture->width() != w || s.picture->height() != h)
    s.picture = std::make_unique<MemorySurface>(w, h, PixelLayout::Rgb32());
  for (const PresentPiece& piece : pieces) {
    if (piece.store == nullptr) continue;
    const int32_t pw = piece.rect.right - piece.rect.left, ph = piece.rect.bottom - piece.rect.top;
    blit_surface(*s.picture, piece.rect.left, piece.rect.top, pw, ph, *piece.store, piece.from.x, piece.from.y);
    // Widening before multiplying keeps a large area from overflowing 32 bits; a 10 x 4 piece adds
    // 40.
    if (pw > 0 && ph > 0) s.pixels += static_cast<uint64_t>(pw) * static_cast<uint64_t>(ph);
  }
  ++s.presents;
  // The hook comes last, so it finds the finished picture and counters that include this present.
  if (present_hook_) present_hook_(window, *s.picture);
}

bool HeadlessWindowSystem::native_pump(uint32_t) {
  if (script_.empty()) return false;
  auto step = std::move(script_.front());
  // The step leaves the queue before it runs, so it can queue more steps or pump again without
  // being run twice.
  script_.pop_front();
  step();
  return true;
}

void HeadlessWindowSystem::native_wake() {
  std::lock_guard<std::mutex> guard(wake_lock_);
  woken_ = true;
  wake_.notify_all();
}

// Null for an unknown window and for one that has not been presented yet.
const MemorySurface* HeadlessWindowSystem::screen_picture(WindowId window) const {
  auto it = screens_.find(window);
  return it != screens_.end() ? it->second.picture.get() : nullptr;
}

uint32_t HeadlessWindowSystem::present_count(WindowId window) const {
  auto it = screens_.find(window);
  return it != screens_.end() ? it->second.presents : 0;
}

uint64_t HeadlessWindowSystem::presented_pixels(WindowId window) const {
  auto it = screens_.find(window);
  return it != screens_.end() ? it->second.pixels : 0;
}

int32_t HeadlessWindowSystem::native_track_menu(const std::vector<MenuItem>& items, const DcRect& rect, WindowId owner) {
  ++menus_tracked_;
  // This path leaves the prepared choice in place for a later menu.
  if (own_drawn_menus_) return WindowSystem::native_track_menu(items, rect, owner);
  const int32_t choice = next_menu_choice_;
  // A choice serves one menu, even if no item there matches it. A disabled match answers 0, the
  // same as no choice.
  next_menu_choice_ = 0;
  for (const MenuItem& item : items)
    if (item.id == choice && choice != 0) return item.enabled() ? choice : 0;
  return 0;
}

}  // namespace platform

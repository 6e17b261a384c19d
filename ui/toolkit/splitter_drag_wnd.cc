/*
 * Turns window events into one splitter drag at a time. Create resets the state left by the
 * previous drag and makes the window; the creation event then records the starting rectangle, from
 * which Move and End measure how far the bar has gone. Finish and Cancel both end in End, which
 * reads the final position before it destroys the window. The opacity is read during creation, so
 * it must be set before Create.
 */
#include "ui/toolkit/splitter_drag_wnd.h"

#include <algorithm>
#include <cstring>

namespace Pexlor::UI {

SplitterDragWnd::~SplitterDragWnd() {
  if (system_ != nullptr && system_->is_window(window_)) {
    platform::WindowSystem* system = system_;
    // Clearing system_ first makes End return at once if destroying the window sends a focus loss,
    // so the owner gets no call from a dying object.
    system_ = nullptr;
    system->destroy_window(window_);
  }
}

bool SplitterDragWnd::Create(platform::WindowSystem& system, platform::WindowId owner_window,
                             const platform::DcRect& rect) {
  if (system_ != nullptr && system_->is_window(window_)) return false;
  system_ = &system;
  window_ = 0;
  finishing_ = false;
  platform::WindowOptions options;
  options.flags = platform::kWindowPopup | platform::kWindowTopmost | platform::kWindowLayered;
  options.owner = owner_window;
  options.rect = rect;
  const platform::WindowId id = system.create_window(options, this);
  if (id == 0) return false;
  window_ = id;
  system.show(id, true);
  system.invalidate(id);
  // Read before set_focus below, or it would name the bar itself and End could not give the focus
  // back.
  previous_focus_ = system.focus();
  system.set_focus(id);
  system.capture(id);
  return true;
}

void SplitterDragWnd::Move(platform::DcPoint client) {
  // Client coordinates shift with the bar, so the pointer is taken in screen pixels and compared
  // with the start of the drag. With created_.left 200, start_x 203 and the pointer at 253, left
  // becomes 250.
  const platform::DcPoint screen = system_->to_screen(window_, client);
  int32_t left = created_.left + (screen.x - start_x);
  left = std::max(left, min_left);
  left = std::min(left, max_left);
  const int32_t w = created_.right - created_.left, h = created_.bottom - created_.top;
  system_->move(window_, platform::DcRect{left, created_.top, left + w, created_.top + h}, true);
}

void SplitterDragWnd::End(bool report) {
  if (finishing_ || system_ == nullptr || window_ == 0 || !system_->is_window(window_)) return;
  // Moving the focus below can send this window a focus loss; without the flag that would call
  // Finish, reporting twice or turning a Cancel into a report.
  finishing_ = true;
  const platform::DcRect now = system_->window_rect(window_);
  // A base of 240 and a bar moved from 300 to 340 report 280. The owner must not delete this
  // object during the call, since the lines below still use its members.
  if (report && owner != nullptr) owner->SetSplitterPosition(base_position + (now.left - created_.left));
  const platform::WindowId id = window_;
  if (system_->captured() == id) system_->release_capture();
  // The keys go back where they were (a focus lost to another application stays lost).
  if (system_->focus() == id && system_->is_window(previous_focus_)) system_->set_focus(previous_focus_);
  window_ = 0;
  system_->destroy_window(id);
}

bool SplitterDragWnd::on_event(platform::WindowSystem& system, platform::WindowId window, platform::WindowEvent& e) {
  using platform::EventKind;
  switch (e.kind) {
    case EventKind::kCreate: {
      system_ = &system;
      window_ = window;
      // The default 50 percent gives 12750 / 100 = 127 in integer division.
      const int32_t alpha = std::clamp(opacity, 0, 100) * 255 / 100;
      system.set_opacity(window, static_cast<uint8_t>(alpha));
      system.set_color_key(window, 0xFFFFFFu);
      created_ = system.window_rect(window);
      return true;
    }
    case EventKind::kPaint:
      if (e.surface != nullptr) {
        // Black in either pixel layout: every byte 0.
        std::memset(e.surface->bits(), 0, e.surface->stride() * static_cast<size_t>(e.surface->height()));
      }
      return true;
    case EventKind::kSize:
    case EventKind::kEraseBackground:
      return true;
    case EventKind::kMouseMove:
      if (window == window_) Move(e.point);
      return true;
    case EventKind::kButtonDown:
    case EventKind::kDoubleClick:
    case EventKind::kButtonUp:
    case EventKind::kKillFocus:
      if (window == window_) Finish();
      return true;
    case EventKind::kCancel:
      if (window == window_) Cancel();
      return true;
    case EventKind::kDestroy:
      if (window == window_) window_ = 0;
      return true;
    default:
      return false;
  }
}

}  // namespace Pexlor::UI

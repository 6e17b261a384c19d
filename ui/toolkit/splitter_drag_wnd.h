// `SplitterDragWnd`: the feedback window that follows the mouse while the user drags the
// splitter between the left panel and the map: a thin translucent black bar that moves only
// horizontally, between a minimum and a maximum left edge, and reports the final position
// to its owner when the drag ends.
//
// The owner (the left panel) keeps one instance, sets the opacity (it uses 50 %), the
// pointer's screen x at the start of the drag, the bounds of the left edge and the base
// position (its own position value for the bar's starting place), and calls `Create` at the
// splitter when a drag starts. The bar takes the mouse capture and the keyboard focus; a
// button press or release, or the loss of focus (another application), ends the drag: the
// owner receives base position + how far the bar moved, and the window is destroyed.
// Escape (its cancel) ends the drag without moving the splitter. When the drag ends while
// the bar holds the focus, the focus goes back to the window that held it before. The
// object is reused for the next drag.
#pragma once

#include <cstdint>

#include "platform/window.h"

namespace Pexlor::UI {

// What receives the splitter's new position when a drag ends.
class SplitterOwner {
 public:
  virtual ~SplitterOwner() = default;
  virtual void SetSplitterPosition(int32_t position) = 0;
};

class SplitterDragWnd final : public platform::WindowHandler {
 public:
  SplitterDragWnd() = default;
  ~SplitterDragWnd() override;
  SplitterDragWnd(const SplitterDragWnd&) = delete;
  SplitterDragWnd& operator=(const SplitterDragWnd&) = delete;

  // Creates the bar at `rect` (screen pixels), shows it, gives it the focus and the mouse
  // capture. False when the window cannot be made (or a drag is still running).
  bool Create(platform::WindowSystem& system, platform::WindowId owner_window, const platform::DcRect& rect);
  // Reports the position and destroys the window; nothing when it is already gone.
  void Finish() { End(true); }
  // Destroys the window without reporting a position; nothing when it is already gone.
  void Cancel() { End(false); }

  bool on_event(platform::WindowSystem& system, platform::WindowId window, platform::WindowEvent& event) override;

  platform::WindowId window() const { return window_; }

  int32_t opacity = 50;     // percent
  int32_t start_x = 0;      // the pointer's screen x at the start of the drag
  int32_t min_left = 0;     // screen
  int32_t max_left = 0;     // screen
  int32_t base_position = 0;
  SplitterOwner* owner = nullptr;

 private:
  void Move(platform::DcPoint client);
  void End(bool report);

  platform::WindowSystem* system_ = nullptr;
  platform::WindowId window_ = 0;
  platform::DcRect created_;  // the window rectangle at creation
  bool finishing_ = false;
  platform::WindowId previous_focus_ = 0;  // the focus before the drag
};

}  // namespace Pexlor::UI

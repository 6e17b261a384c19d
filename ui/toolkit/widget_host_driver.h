// `WidgetHostDriver`: what a window of the window layer (platform/window.h) does to show a
// widget host and feed it input, for the windows that hold one host filling their client
// area (the drop-down list, the list hosts of the left panel and dialogs):
//
// - the host's `invalidate_requested` invalidates the whole window, with erase;
// - `capture_requested` captures the mouse for the window (keeping the window that held it
//   before), `capture_released` gives it back to that window;
// - kSize puts the host at the client area's origin, sized to the client area plus one;
// - kPaint draws the host onto the window's back store through a GDI canvas
//   (`SetCanvas`, `Redraw`);
// - mouse events go to the host as `PointF` client coordinates while the host is visible
//   and the point lies inside its rectangle (edges included), or while a widget holds the
//   capture: a left press or double click becomes `OnMouseDown`(p, 1), a left release
//   `OnMouseUp`(p, 1), a move `OnMouseMove` with the held buttons (and asks for a leave
//   notification), the wheel `OnMouseWheel`; when the host takes one the window repaints.
//
// The window's handler creates the driver after the window exists and passes its events to
// `HandleEvent`. The driver must not outlive the host or the window system.
#pragma once

#include "platform/window.h"
#include "ui/toolkit/widget_host.h"

namespace Pexlor::UI {

class WidgetHostDriver {
 public:
  WidgetHostDriver(platform::WindowSystem& system, platform::WindowId window, WidgetHost& host);
  ~WidgetHostDriver();
  WidgetHostDriver(const WidgetHostDriver&) = delete;
  WidgetHostDriver& operator=(const WidgetHostDriver&) = delete;

  // True when the event was one the host needed (size, paint, mouse).
  bool HandleEvent(platform::WindowEvent& event);
  bool holds_capture() const { return holder_ != nullptr; }

 private:
  void OnInvalidate(RectF rect, uint8_t erase);
  void OnCapture(Widget* w);
  void OnRelease();
  bool Mouse(platform::WindowEvent& event);

  platform::WindowSystem& system_;
  platform::WindowId window_;
  WidgetHost& host_;
  Widget* holder_ = nullptr;
  platform::WindowId previous_capture_ = 0;
};

}  // namespace Pexlor::UI

/*
 * Connects a window's event stream to a widget host, in both directions. Window events enter
 * through `HandleEvent`, which resizes the host, has it paint onto a canvas made for that one
 * paint, or hands mouse input to `Mouse`. Requests from the host come back through the three
 * subscribed handlers and become calls on the window system. `holder_` and `previous_capture_`
 * carry the mouse capture from the request to its release, or to the destructor if no release
 * came.
 */
#include "ui/toolkit/widget_host_driver.h"

#include "draw/gdi_canvas.h"
#include "draw/soft_device_context.h"

namespace Pexlor::UI {

WidgetHostDriver::WidgetHostDriver(platform::WindowSystem& system, platform::WindowId window, WidgetHost& host)
    : system_(system), window_(window), host_(host) {
  // Subscribed before the sizing below, so an invalidation raised by it already reaches the
  // window.
  event_subscribe(host_.invalidate_requested, make_member_delegate(this, &WidgetHostDriver::OnInvalidate));
  event_subscribe(host_.capture_requested, make_member_delegate(this, &WidgetHostDriver::OnCapture));
  event_subscribe(host_.capture_released, make_member_delegate(this, &WidgetHostDriver::OnRelease));
  const platform::DcRect client = system_.client_rect(window_);
  host_.set_position({0, 0});
  host_.SetSize({static_cast<float>(client.right - client.left + 1), static_cast<float>(client.bottom - client.top + 1)});
}

WidgetHostDriver::~WidgetHostDriver() {
  event_unsubscribe(host_.invalidate_requested, make_member_delegate(this, &WidgetHostDriver::OnInvalidate));
  event_unsubscribe(host_.capture_requested, make_member_delegate(this, &WidgetHostDriver::OnCapture));
  event_unsubscribe(host_.capture_released, make_member_delegate(this, &WidgetHostDriver::OnRelease));
  // The handlers are unsubscribed by now, so a capture still held is given back here.
  if (holder_ != nullptr) system_.release_capture(previous_capture_);
}

// The rectangle can be ignored because `Redraw` paints the host's whole rectangle anyway.
void WidgetHostDriver::OnInvalidate(RectF, uint8_t) { system_.invalidate(window_, nullptr, true); }

void WidgetHostDriver::OnCapture(Widget* w) {
  // Only the first holder stores the previous window; when the capture passes from one widget to
  // another, the stored value must survive for the release.
  if (holder_ == nullptr) previous_capture_ = system_.capture(window_);
  holder_ = w;
}

void WidgetHostDriver::OnRelease() {
  if (holder_ == nullptr) return;
  holder_ = nullptr;
  system_.release_capture(previous_capture_);
  previous_capture_ = 0;
}

bool WidgetHostDriver::HandleEvent(platform::WindowEvent& e) {
  using platform::EventKind;
  switch (e.kind) {
    case EventKind::kSize:
      host_.set_position({0, 0});
      host_.SetSize({static_cast<float>(e.width + 1), static_cast<float>(e.height + 1)});
      return true;
    case EventKind::kPaint: {
      if (e.surface == nullptr) return false;
      SoftDeviceContext dc(*e.surface);
      GdiCanvas canvas(dc);
      canvas.BeginDraw();
      host_.SetCanvas(&canvas);
      host_.Redraw();
      // The host keeps a bare pointer, and `canvas` dies at the end of this case.
      host_.SetCanvas(nullptr);
      canvas.EndDraw();
      return true;
    }
    case EventKind::kMouseMove:
    case EventKind::kButtonDown:
    case EventKind::kDoubleClick:
    case EventKind::kButtonUp:
    case EventKind::kWheel:
      return Mouse(e);
    default:
      return false;
  }
}

bool WidgetHostDriver::Mouse(platform::WindowEvent& e) {
  using platform::EventKind;
  const PointF p{static_cast<float>(e.point.x), static_cast<float>(e.point.y)};
  const RectF r = host_.HostToWindowRect(host_.GetHostRect());
  // With a client width of 200 the host is 201 wide, so x from 0 to 201 counts as inside.
  const bool inside = p.x >= r.x0 && p.x <= r.x1 && p.y >= r.y0 && p.y <= r.y1;
  if (!(host_.IsVisible() && inside) && !host_.IsMouseCaptured()) return false;
  const uint8_t control = (e.keys & platform::kKeyControl) ? 1 : 0;
  const uint8_t shift = (e.keys & platform::kKeyShift) ? 1 : 0;
  bool taken = false;
  switch (e.kind) {
    case EventKind::kButtonDown:
    case EventKind::kDoubleClick:
      if (e.button != platform::MouseButton::kLeft) return false;
      taken = host_.OnMouseDown(p, kMouseLeft);
      break;
    case EventKind::kButtonUp:
      if (e.button != platform::MouseButton::kLeft) return false;
      taken = host_.OnMouseUp(p, kMouseLeft);
      break;
    case EventKind::kMouseMove: {
      int32_t buttons = 0;
      if (e.keys & platform::kKeyLeftButton) buttons |= kMouseLeft;
      if (e.keys & platform::kKeyRightButton) buttons |= kMouseRight;
      if (e.keys & platform::kKeyMiddleButton) buttons |= kMouseMiddle;
      taken = host_.OnMouseMove(p, buttons, control, shift);
      system_.track_leave(window_);
      break;
    }
    case EventKind::kWheel:
      taken = host_.OnMouseWheel(p, e.wheel_delta, 0, 0, 0);
      break;
    default:
      return false;
  }
  // `taken` decides only the repaint; the event counts as handled even when no widget took it.
  if (taken) system_.invalidate(window_, nullptr, true);
  return true;
}

}  // namespace Pexlor::UI

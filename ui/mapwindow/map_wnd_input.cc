// The pointer side of the map window: routing of mouse input to the overlay elements and
// the map, panning, zoom boxes, the context menu, wheel and hold zoom with their stretched
// previews, and the north arrow's rotation drag.
//
// Snapshot and preview: the snapshot canvas holds the last complete map image; a zoom
// stretches part of it onto the preview canvas, paints the elements over it and copies it
// to the window at once (outside painting), then lets the view render the new view from
// that picture. The snapshot is stale once the view finished a pass after it was taken.
#include <algorithm>
#include <cmath>
#include <utility>

#include "draw/agg_canvas.h"
#include "draw/gdi_canvas.h"
#include "draw/soft_device_context.h"
#include "ui/mapwindow/hold_zoom_rate_source.h"
#include "ui/mapwindow/map_settings.h"
#include "ui/mapwindow/map_wnd.h"
#include "ui/mapwindow/stretch_view_image.h"

namespace Pexlor::UI {

namespace input_detail {

// Scale limits: never closer than 1:100 when the map's units are known, never farther out
// than this many times the full-map scale.
constexpr double kMinimumScale = kMinimumViewScale;
constexpr double kFarthestOutFactor = Pexlor::UI::kFarthestOutFactor;
// One wheel notch forward multiplies the scale by this, backward by the other.
constexpr double kWheelInFactor = 0.8;
constexpr double kWheelOutFactor = 1.2;
constexpr uint32_t kHoldZoomTickMs = 25;
constexpr uint32_t kOpaqueWhite = 0xFFFFFFFFu;
constexpr int32_t kEscapeKey = 27;
// Message key flags.
constexpr uint32_t kMkLButton = 1, kMkRButton = 2, kMkShift = 4, kMkControl = 8, kMkMButton = 16;
// Element button bits.
constexpr uint32_t kLeft = 1, kRight = 2, kMiddle = 4;

float width_of(const RectF& r) { return r.x1 - r.x0; }
float height_of(const RectF& r) { return r.y1 - r.y0; }

// The scale a box zoom to scale `g` is held at, or 0 when none applies: 7 x the full-map
// scale `m` above, 1:100 below when the units are known (tested second, so it wins).
double box_zoom_limit(double g, double m, int32_t units) {
  double limit = 0;
  if (m > 0 && g > kFarthestOutFactor * m) limit = kFarthestOutFactor * m;
  if (units != 0 && g < kMinimumScale) limit = kMinimumScale;
  return limit;
}

// Moves both corners about their midpoint by the factor `f`.
void scale_corners(PointF& a, PointF& b, double f) {
  const double cx = (static_cast<double>(a.x) + b.x) / 2, cy = (static_cast<double>(a.y) + b.y) / 2;
  a = PointF{static_cast<float>(cx + (a.x - cx) * f), static_cast<float>(cy + (a.y - cy) * f)};
  b = PointF{static_cast<float>(cx + (b.x - cx) * f), static_cast<float>(cy + (b.y - cy) * f)};
}

// Keeps `canvas` exactly `w` x `h`: reused when it is, else made anew (with the old
// canvas's picture copied over when `keep`). True when it was made anew.
bool fit_canvas(std::unique_ptr<Canvas>& canvas, int32_t w, int32_t h, bool keep) {
  const Bitmap* b = canvas ? canvas->GetBitmap() : nullptr;
  if (b && b->width == w && b->height == h) return false;
  std::unique_ptr<Canvas> fresh(create_canvas(false, static_cast<float>(std::max(1, w)),
                                              static_cast<float>(std::max(1, h)), false));
  if (keep && canvas) fresh->DrawCanvas(canvas.get(), PointF{0, 0}, RectF{0, 0, static_cast<float>(w),
                                                                         static_cast<float>(h)}, false);
  canvas = std::move(fresh);
  return true;
}

int32_t device_width(const DisplayTransform& t) { return static_cast<int32_t>(width_of(t.device_rect)); }
int32_t device_height(const DisplayTransform& t) { return static_cast<int32_t>(height_of(t.device_rect)); }

// Draws the snapshot turned by `angle` degrees about the centre of `d`.
void draw_turned(Canvas* to, Canvas* snapshot, const RectF& d, double angle) {
  const Bitmap* b = snapshot ? snapshot->GetBitmap() : nullptr;
  if (!to || !b) return;
  to->DrawBitmapTransformed(b, PointF{(d.x0 + d.x1) / 2, (d.y0 + d.y1) / 2}, angle, false, 255, 1.0, 1.0, true,
                            false);
}

platform::DcRect dc_rect_of(const RectF& r) {
  return platform::DcRect{static_cast<int32_t>(r.x0), static_cast<int32_t>(r.y0), static_cast<int32_t>(r.x1),
                          static_cast<int32_t>(r.y1)};
}

}  // namespace input_detail

// --- helpers ---

RectF MapWnd::ElementArea() const {
  const DisplayTransform* t = view_.view_transform();
  return document_open_ && t ? t->device_rect : ui_transform_.device_rect;
}

void MapWnd::PresentPreview(const RectF& rect) {
  platform::WindowSystem* system = system_.load();
  const platform::WindowId w = window_.load();
  Canvas* preview = preview_canvas_.get();
  if (!system || !w || !preview) return;
  system->direct_draw(w, input_detail::dc_rect_of(rect), [&](platform::MemorySurface& surface) {
    SoftDeviceContext dc(surface);
    GdiCanvas window_canvas(dc);
    window_canvas.BeginDraw();
    window_canvas.DrawCanvas(preview, PointF{rect.x0, rect.y0}, rect, false);
    window_canvas.EndDraw();
  });
}

double MapWnd::FullMapScale() const {
  DisplayTransform* t = view_.view_transform();
  MapObject* map = view_.GetMap();
  if (!t || !map) return 0;
  t->UpdateVisibleExtent();
  const sunvex::bbox_t& e = t->visible_extent;
  const sunvex::bbox_t f = map->GetFullExtent();
  const double ew = e.xmax - e.xmin, eh = e.ymax - e.ymin;
  if (!(ew > 0 && eh > 0)) return 0;
  return t->scale * std::max((f.xmax - f.xmin) / ew, (f.ymax - f.ymin) / eh);
}

double MapWnd::CurrentHoldZoomRate() const {
  MapElement* e = FindElement(sunvex::str_t(u"SLIDEBAR"));
  if (!e || !e->QueryType(element_ids::kSlideBarElement)) return 0;
  const auto* source = dynamic_cast<const HoldZoomRateSource*>(e);
  return source ? source->HoldZoomRate() : 0;
}

// --- left button ---

void MapWnd::OnLButtonDown(PointF p) {
  press_point_ = p;
  if (capturing_element_) {
    capturing_element_->OnMouseDown(&p, input_detail::kLeft);
    press_taken_by_element_ = true;
    return;
  }
  MapElement* taker = nullptr;
  // By index: an element may change the list while it answers.
  for (size_t i = 0; i < elements_.size(); ++i) {
    if (elements_[i]->OnMouseDown(&p, input_detail::kLeft)) {
      taker = elements_[i].get();
      break;
    }
  }
  if (!taker) {
    current_point_ = press_point_;
    return;
  }
  press_taken_by_element_ = true;
  if (taker->z_class > 1) BringForward(taker);
}

void MapWnd::BringForward(MapElement* element) {
  auto at = std::find_if(elements_.begin(), elements_.end(), [element](const auto& e) { return e.get() == element; });
  if (at == elements_.end()) return;
  std::unique_ptr<MapElement> held = std::move(*at);
  elements_.erase(at);
  std::stable_sort(elements_.begin(), elements_.end(),
                   [](const auto& a, const auto& b) { return a->z_class < b->z_class; });
  auto place = std::find_if(elements_.begin(), elements_.end(), [](const auto& e) { return e->z_class > 1; });
  elements_.insert(place, std::move(held));
  RedrawElements(BackBuffer(), true, ElementArea(), true);
}

void MapWnd::OnLButtonUp(PointF p) {
  if (swallow_next_release_) {
    swallow_next_release_ = false;
    return;
  }
  platform::WindowSystem* system = system_.load();
  if (panning_) {
    if (system) system->release_capture(saved_capture_);
    // The view's pan ends here whatever the release point; one on the press point then
    // counts as a click.
    view_.EndPan();
    if (p.x != press_point_.x || p.y != press_point_.y) {
      panning_ = false;
      return;
    }
  }
  if (boxing_) {
    panning_ = false;
    return;
  }
  if (MapElement* captured = capturing_element_) {
    captured->OnMouseUp(&p, input_detail::kLeft);
    FinishCapturedRelease(captured);
  } else {
    // Every element hears the release, whatever the others answer.
    bool taken = false;
    for (size_t i = 0; i < elements_.size(); ++i) taken = elements_[i]->OnMouseUp(&p, input_detail::kLeft) || taken;
    if (!taken && !press_taken_by_element_ && document_open_ && GetMap()) ClickOnMap(p);
  }
  panning_ = false;
}

void MapWnd::ClickOnMap(PointF p) {
  DisplayTransform* t = view_.view_transform();
  if (!t) return;
  ++map_clicks_;
  double xy[2] = {0, 0};
  t->DeviceToMap(1, xy, &p);
  if (tools_.OnMapClick(p)) {
    // A measure point.
  } else if (!tools_.pushpin_mode()) {
    IdentifyAt(xy[0], xy[1]);
  } else {
    PlacePushpinAt(xy[0], xy[1]);
  }
}

void MapWnd::OnLButtonDblClk(PointF p) {
  MapElement* taker = nullptr;
  for (size_t i = 0; i < elements_.size(); ++i) {
    if (elements_[i]->OnDoubleClick(&p, input_detail::kLeft)) {
      taker = elements_[i].get();
      break;
    }
  }
  // In measure mode a double click the info panel did not take ends measuring; the
  // release that follows it is swallowed.
  if (tools_.OnDoubleClick(taker)) swallow_next_release_ = true;
  panning_ = false;
}

// --- moves and leaving ---

void MapWnd::OnMouseMove(PointF p, uint32_t flags) {
  current_point_ = p;
  // The left button held since a press elsewhere (another window, a drag that ended there)
  // is no drag of the map's: the move is a plain one.
  if (!(flags & input_detail::kMkLButton)) left_pressed_ = false;
  if (!left_pressed_) flags &= ~input_detail::kMkLButton;
  platform::WindowSystem* system = system_.load();
  const platform::WindowId w = window_.load();
  if (!boxing_ && !panning_ && (flags & input_detail::kMkLButton) && !capturing_element_ && !press_taken_by_element_ &&
      document_open_ && GetMap()) {
    panning_ = true;
    saved_capture_ = system ? system->capture(w) : 0;
    view_.BeginPan(press_point_);
  }
  if (boxing_) {
    zoom_in_ = !(p.x < press_point_.x && p.y < press_point_.y);
    if (box_canvas_) {
      box_canvas_->Clear(kTransparentWhite, nullptr);
      const RectF box{std::min(press_point_.x, p.x), std::min(press_point_.y, p.y), std::max(press_point_.x, p.x),
                      std::max(press_point_.y, p.y)};
      box_canvas_->DrawRect(zoom_in_ ? &zoom_in_pen_ : &zoom_out_pen_, zoom_in_ ? &zoom_in_fill_ : &zoom_out_fill_,
                            box);
    }
    if (system && w) system->invalidate(w, nullptr, true);
  } else if (panning_) {
    snapshot_stale_ = true;
    snapshot_blank_ = false;
    if (GetMap()) view_.PanMove(p);
  } else {
    using input_detail::kLeft, input_detail::kRight, input_detail::kMiddle;
    const uint32_t buttons = ((flags & input_detail::kMkLButton) ? kLeft : 0) |
                             ((flags & input_detail::kMkRButton) ? kRight : 0) |
                             ((flags & input_detail::kMkMButton) ? kMiddle : 0);
    const bool ctrl = (flags & input_detail::kMkControl) != 0, shift = (flags & input_detail::kMkShift) != 0;
    if (capturing_element_) {
      capturing_element_->OnMouseMove(&p, buttons, ctrl, shift);
    } else {
      for (size_t i = 0; i < elements_.size(); ++i) {
        MapElement* e = elements_[i].get();
        // The measure line follows the pointer only while measuring.
        if (!tools_.measure_mode() && as_measure_element(e)) continue;
        e->OnMouseMove(&p, buttons, ctrl, shift);
      }
      if (tools_.measure_mode()) UpdateCursor();
    }
  }
  if (system && w) system->track_leave(w);
}

void MapWnd::OnMouseLeave() {
  for (size_t i = 0; i < elements_.size(); ++i) elements_[i]->OnMouseLeave();
}

// --- right button: zoom boxes and the context menu ---

void MapWnd::OnRButtonDown(PointF p) {
  MakeInteractionCanvases();
  boxing_ = true;
  zoom_in_ = true;
  press_point_ = current_point_ = p;
  platform::WindowSystem* system = system_.load();
  saved_capture_ = system ? system->capture(window_.load()) : 0;
}

void MapWnd::OnRButtonUp(PointF p) {
  const bool was_boxing = boxing_;
  boxing_ = false;
  if (box_canvas_) box_canvas_->Clear(kTransparentWhite, nullptr);
  platform::WindowSystem* system = system_.load();
  const platform::WindowId w = window_.load();
  DisplayTransform* t = view_.view_transform();
  const bool map = document_open_ && t && GetMap();
  const bool zooms = was_boxing && p.x != press_point_.x && p.y != press_point_.y;
  if (map) {
    if (snapshot_stale_) {
      snapshot_stale_ = false;
      ResizeCanvases(input_detail::device_width(*t), input_detail::device_height(*t));
      view_.Paint(snapshot_canvas_.get(), nullptr, &t->device_rect);
    } else if (snapshot_canvas_) {
      snapshot_canvas_->Clear(input_detail::kOpaqueWhite, nullptr);
    }
    if (zooms) {
      if (zoom_in_) {
        const RectF box = ZoomInToBox(press_point_, p);
        PreviewZoom(t->device_rect, box);
      } else {
        const RectF box = ZoomOutFromBox(press_point_, p);
        PreviewZoom(box, t->device_rect);
      }
    }
  }
  if (!zooms && !panning_ && system && w) {
    const platform::DcPoint at = system->to_screen(
        w, platform::DcPoint{static_cast<int32_t>(press_point_.x), static_cast<int32_t>(press_point_.y)});
    const int32_t chosen = system->track_popup_menu(context_menu_, at, w);
    // The choice arrives as a command message once the menu has gone.
    if (chosen != 0) {
      std::shared_ptr<std::atomic<bool>> alive = alive_;
      system->post([this, alive, chosen] {
        intptr_t result = 0;
        if (alive->load()) ProcessWindowMessage(kWmCommand, static_cast<uintptr_t>(chosen), 0, result);
      });
    }
  }
  if (was_boxing && system) system->release_capture(saved_capture_);
}

RectF MapWnd::FitBoxToView(PointF a, PointF b, const RectF& view) {
  double x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x), y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
  const double w = x1 - x0, h = y1 - y0;
  const double vw = input_detail::width_of(view), vh = input_detail::height_of(view);
  if (h < w) {
    y0 = (y0 + y1) / 2 - w * vh / vw / 2;
    y1 = y0 + w * vh / vw;
  } else {
    x0 = (x0 + x1) / 2 - h * vw / vh / 2;
    x1 = x0 + h * vw / vh;
  }
  return RectF{static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1), static_cast<float>(y1)};
}

RectF MapWnd::FitBoxToViewScaled(PointF a, PointF b, const RectF& view, double* k) {
  const RectF box = FitBoxToView(a, b, view);
  if (k) *k = std::max(std::fabs(static_cast<double>(input_detail::width_of(view)) / input_detail::width_of(box)),
                       std::fabs(static_cast<double>(input_detail::height_of(view)) / input_detail::height_of(box)));
  return box;
}

RectF MapWnd::ZoomInToBox(PointF a, PointF b) {
  DisplayTransform* t = view_.view_transform();
  if (!t || !GetMap()) return RectF::EmptyValue();
  const RectF v = t->device_rect;
  // A box or a view without area gives no zoom.
  if (!(input_detail::width_of(v) > 0 && input_detail::height_of(v) > 0) || a.x == b.x || a.y == b.y)
    return RectF::EmptyValue();
  const double s = t->scale, m = FullMapScale();
  RectF box = FitBoxToView(a, b, v);
  const double r = s / input_detail::width_of(v);
  double g = r * input_detail::width_of(box);
  const double limit = input_detail::box_zoom_limit(g, m, t->units);
  if (limit > 0) {
    input_detail::scale_corners(a, b, limit / g);
    box = FitBoxToView(a, b, v);
    g = r * input_detail::width_of(box);
  }
  // The new centre: the middle of the map rectangle the box covers.
  const PointF corners[4] = {{box.x0, box.y0}, {box.x1, box.y0}, {box.x1, box.y1}, {box.x0, box.y1}};
  double xy[8];
  t->DeviceToMap(4, xy, corners);
  double xmin = xy[0], xmax = xy[0], ymin = xy[1], ymax = xy[1];
  for (int i = 1; i < 4; ++i) {
    xmin = std::min(xmin, xy[2 * i]);
    xmax = std::max(xmax, xy[2 * i]);
    ymin = std::min(ymin, xy[2 * i + 1]);
    ymax = std::max(ymax, xy[2 * i + 1]);
  }
  t->SetCentreAndScale((xmin + xmax) / 2, (ymin + ymax) / 2, g);
  return box;
}

RectF MapWnd::ZoomOutFromBox(PointF a, PointF b) {
  DisplayTransform* t = view_.view_transform();
  if (!t || !GetMap()) return RectF::EmptyValue();
  const RectF v = t->device_rect;
  // A box or a view without area gives no zoom.
  if (!(input_detail::width_of(v) > 0 && input_detail::height_of(v) > 0) || a.x == b.x || a.y == b.y)
    return RectF::EmptyValue();
  const double s = t->scale, m = FullMapScale();
  double k = 1;
  RectF box = FitBoxToViewScaled(a, b, v, &k);
  double g = s * k;
  const double limit = input_detail::box_zoom_limit(g, m, t->units);
  if (limit > 0) {
    input_detail::scale_corners(a, b, g / limit);
    box = FitBoxToViewScaled(a, b, v, &k);
    g = s * k;
  }
  // The device point whose map point becomes the centre: the current centre then lies at
  // the box's centre.
  const double dcx = (static_cast<double>(v.x0) + v.x1) / 2, dcy = (static_cast<double>(v.y0) + v.y1) / 2;
  const double bcx = (static_cast<double>(box.x0) + box.x1) / 2, bcy = (static_cast<double>(box.y0) + box.y1) / 2;
  const PointF q{static_cast<float>(dcx + k * (dcx - bcx)), static_cast<float>(dcy + k * (dcy - bcy))};
  double xy[2];
  t->DeviceToMap(1, xy, &q);
  t->SetCentreAndScale(xy[0], xy[1], g);
  return box;
}

void MapWnd::PreviewZoom(const RectF& dest, const RectF& source) {
  DisplayTransform* t = view_.view_transform();
  MakeInteractionCanvases();
  if (!t || !preview_canvas_ || !snapshot_canvas_) return;
  preview_canvas_->Clear(kTransparentWhite, nullptr);
  stretch_view_image(false, dest, source, snapshot_canvas_.get(), preview_canvas_.get());
  view_.Refresh(preview_canvas_.get(), false);
  RedrawElements(preview_canvas_.get(), true, t->device_rect, false);
  PresentPreview(t->device_rect);
}

// --- the wheel ---

void MapWnd::OnMouseWheel(uintptr_t wparam) {
  DisplayTransform* t = view_.view_transform();
  if (panning_ || capturing_element_ || !document_open_ || !t || !GetMap()) return;
  platform::WindowSystem* system = system_.load();
  const platform::WindowId w = window_.load();
  if (!system || !w) return;
  const int32_t delta = static_cast<int16_t>((wparam >> 16) & 0xFFFF);
  const platform::DcPoint cursor = system->to_client(w, system->cursor_pos());
  const PointF c{static_cast<float>(cursor.x), static_cast<float>(cursor.y)};
  // Button panels under the pointer take the wheel instead of the map.
  for (size_t i = 0; i < elements_.size(); ++i) {
    MapElement* e = elements_[i].get();
    if (!e->QueryType(element_ids::kButtonPanelElement)) continue;
    const RectF r = e->GetRect();
    if (c.x >= r.x0 && c.x < r.x1 && c.y >= r.y0 && c.y < r.y1) {
      e->OnMouseWheel(&c, delta, input_detail::kMiddle, false, false);
      return;
    }
  }
  const RectF d = t->device_rect;
  const int32_t dw = input_detail::device_width(*t), dh = input_detail::device_height(*t);
  if (snapshot_stale_) {
    snapshot_stale_ = false;
    snapshot_owner_ = 2;
    wheel_rect_ = d;
    wheel_centre_[0] = t->centre[0];
    wheel_centre_[1] = t->centre[1];
    wheel_scale_ = t->scale;
    input_detail::fit_canvas(snapshot_canvas_, dw, dh, false);
    view_.Paint(snapshot_canvas_.get(), nullptr, &d);
  } else if (snapshot_owner_ != 2) {
    wheel_rect_ = d;
    input_detail::fit_canvas(snapshot_canvas_, dw, dh, false);
    snapshot_canvas_->Clear(kTransparentWhite, nullptr);
  }
  if (!(c.x >= d.x0 && c.x < d.x1 && c.y >= d.y0 && c.y < d.y1)) return;
  double p[2];
  t->DeviceToMap(1, p, &c);
  const double s = t->scale, m = FullMapScale();
  double n = s * (delta > 0 ? input_detail::kWheelInFactor : input_detail::kWheelOutFactor);
  if (t->units != 0 && n < input_detail::kMinimumScale) n = input_detail::kMinimumScale;
  if (m > 0 && n > input_detail::kFarthestOutFactor * m) n = input_detail::kFarthestOutFactor * m;
  // Already at a limit and staying there: nothing to do (the far limit is recomputed from
  // the view, so it is compared to within rounding).
  const auto same = [](double x, double y) { return std::fabs(x - y) <= 1e-9 * std::max(std::fabs(x), 1.0); };
  if ((same(s, input_detail::kMinimumScale) && same(n, input_detail::kMinimumScale)) ||
      (same(s, input_detail::kFarthestOutFactor * m) && same(n, input_detail::kFarthestOutFactor * m)))
    return;
  const double cx = p[0] + n / s * (t->centre[0] - p[0]), cy = p[1] + n / s * (t->centre[1] - p[1]);
  t->SetCentreAndScale(cx, cy, n);
  // The preview from the wheel's snapshot, placed through the view the snapshot showed.
  DisplayTransform then(d, t->units, t->dpi, wheel_scale_ > 0 ? wheel_scale_ : s);
  then.SetCentreAndScale(wheel_centre_[0], wheel_centre_[1], wheel_scale_ > 0 ? wheel_scale_ : s);
  then.UpdateVisibleExtent();
  if (wheel_scale_ > n) {
    t->UpdateVisibleExtent();
    PreviewZoom(d, then.MapRectToDevice(t->visible_extent));
  } else {
    PreviewZoom(t->MapRectToDevice(then.visible_extent), d);
  }
}

// --- hold zoom ---

void MapWnd::BeginHoldZoom() {
  DisplayTransform* t = view_.view_transform();
  if (!document_open_ || !t || !GetMap()) return;
  if (hold_zoom_timer_.interval_ms == 0) {
    hold_zoom_timer_.interval_ms = input_detail::kHoldZoomTickMs;
    event_subscribe(hold_zoom_timer_.tick, make_member_delegate(this, &MapWnd::OnHoldZoomTimer));
  }
  if (!hold_zoom_timer_.running()) hold_zoom_timer_.Start();
  view_.StopRendering();
  const int32_t dw = input_detail::device_width(*t), dh = input_detail::device_height(*t);
  input_detail::fit_canvas(snapshot_canvas_, dw, dh, false);
  if (snapshot_stale_)
    view_.Paint(snapshot_canvas_.get(), nullptr, &t->device_rect);
  else
    snapshot_canvas_->Clear(kTransparentWhite, nullptr);
  snapshot_stale_ = false;
  input_detail::fit_canvas(preview_canvas_, dw, dh, false);
  hold_width_ = input_detail::width_of(t->device_rect);
  hold_height_ = input_detail::height_of(t->device_rect);
  hold_scale_ = t->scale;
  painting_enabled_ = false;
  OnHoldZoomTimer(&hold_zoom_timer_);
}

void MapWnd::OnHoldZoomTimer(TimerObject*) {
  DisplayTransform* t = view_.view_transform();
  if (!t || !GetMap() || !preview_canvas_ || !snapshot_canvas_) return;
  const double f = CurrentHoldZoomRate() / 10 + 1;
  hold_width_ *= f;
  hold_height_ *= f;
  const double vw = input_detail::width_of(t->device_rect), vh = input_detail::height_of(t->device_rect);
  double n = hold_width_ / vw * hold_scale_;
  const double m = FullMapScale();
  if (t->units != 0) {
    const double farthest = m > 0 ? input_detail::kFarthestOutFactor * m : n;
    n = std::clamp(n, input_detail::kMinimumScale, std::max(input_detail::kMinimumScale, farthest));
  } else if (m > 0 && n > m) {
    return;
  }
  t->SetCentreAndScale(t->centre[0], t->centre[1], n);
  const double w = std::max(hold_width_, 2.0), h = std::max(hold_height_, 2.0);
  const double sx = (vw - w) / 2, sy = (vh - h) / 2;
  hold_source_ = RectF{static_cast<float>(sx), static_cast<float>(sy), static_cast<float>(sx + w + 1),
                       static_cast<float>(sy + h + 1)};
  const RectF& d = t->device_rect;
  hold_dest_ = RectF{d.x0, d.y0, static_cast<float>(d.x1 + vw / w), static_cast<float>(d.y1 + vh / h)};
  preview_canvas_->Clear(input_detail::kOpaqueWhite, nullptr);
  stretch_view_image(false, hold_dest_, hold_source_, snapshot_canvas_.get(), preview_canvas_.get());
  RedrawElements(preview_canvas_.get(), true, d, false);
  PresentPreview(d);
}

void MapWnd::EndHoldZoom() {
  hold_zoom_timer_.Stop();
  painting_enabled_ = true;
  DisplayTransform* t = view_.view_transform();
  if (!document_open_ || !t || !GetMap() || !preview_canvas_ || !snapshot_canvas_) return;
  const double n = hold_width_ / input_detail::width_of(t->device_rect) * hold_scale_;
  const double m = FullMapScale();
  const bool within = t->units != 0
                          ? (n >= input_detail::kMinimumScale && (m <= 0 || n <= input_detail::kFarthestOutFactor * m))
                          : (m <= 0 || n <= m);
  if (within) t->SetCentreAndScale(t->centre[0], t->centre[1], n);
  preview_canvas_->Clear(kTransparentWhite, nullptr);
  stretch_view_image(false, hold_dest_, hold_source_, snapshot_canvas_.get(), preview_canvas_.get());
  view_.Refresh(preview_canvas_.get(), false);
}

// --- the north arrow's rotation ---

void MapWnd::ShowRotationPicture() {
  rotation_shown_ = true;
  platform::WindowSystem* system = system_.load();
  if (system && window_.load()) system->invalidate(window_.load(), nullptr, true);
}

void MapWnd::OnNorthArrowPress() {
  MakeInteractionCanvases();
  painting_enabled_ = false;
  rotation_shown_ = false;
  DisplayTransform* t = view_.view_transform();
  if (!t) return;
  const int32_t w = input_detail::device_width(*t), h = input_detail::device_height(*t);
  // A snapshot that still shows the view keeps its picture (copied over when the canvas is
  // made anew); a stale one is painted again.
  input_detail::fit_canvas(snapshot_canvas_, w, h, !snapshot_stale_);
  if (snapshot_stale_) {
    snapshot_canvas_->Clear(kTransparentWhite, nullptr);
    view_.Paint(snapshot_canvas_.get(), nullptr, &t->device_rect);
    snapshot_stale_ = false;
  }
  input_detail::fit_canvas(preview_canvas_, w, h, false);
  view_.StopRendering();
  if (rotation_canvas_) rotation_canvas_->EndDraw();
  rotation_canvas_ = preview_canvas_.get();
  rotation_canvas_->BeginDraw();
  press_rotation_ = t->rotation;
}

void MapWnd::OnNorthArrowRotate(double angle) {
  DisplayTransform* t = view_.view_transform();
  if (!t || !preview_canvas_) return;
  t->SetRotation(angle);  // raises rotation-changed even when the angle is the same
  const RectF d = t->device_rect;
  preview_canvas_->Clear(kTransparentWhite, nullptr);
  input_detail::draw_turned(preview_canvas_.get(), snapshot_canvas_.get(), d, press_rotation_ - angle);
  RedrawElements(preview_canvas_.get(), true, d, false);
  if (rotation_picture_ && rotation_picture_->pixels) {
    const float pw = static_cast<float>(rotation_picture_->width), ph = static_cast<float>(rotation_picture_->height);
    const float x0 = d.x0 + (input_detail::width_of(d) - pw) / 2, y0 = d.y0 + (input_detail::height_of(d) - ph) / 2;
    preview_canvas_->DrawBitmap(rotation_picture_.get(), RectF{x0, y0, x0 + pw, y0 + ph}, false, 255);
  }
  PresentPreview(d);
}

void MapWnd::OnNorthArrowRelease(double angle) {
  painting_enabled_ = true;
  DisplayTransform* t = view_.view_transform();
  if (!t || !preview_canvas_) return;
  const RectF d = t->device_rect;
  preview_canvas_->Clear(kTransparentWhite, nullptr);
  input_detail::draw_turned(preview_canvas_.get(), snapshot_canvas_.get(), d, press_rotation_ - angle);
  if (rotation_canvas_) rotation_canvas_->EndDraw();
  rotation_canvas_ = nullptr;
  t->SetRotation(angle);
  view_.Refresh(preview_canvas_.get(), false);
}

// --- keys and commands ---

intptr_t MapWnd::OnKey(int32_t key, uint32_t message) {
  if (message != kWmKeyDown && message != kWmKeyUp) return 0;
  if (key == input_detail::kEscapeKey) {
    if (!boxing_) return 0;
    boxing_ = false;
    if (box_canvas_) box_canvas_->Clear(kTransparentWhite, nullptr);
    platform::WindowSystem* system = system_.load();
    if (system) {
      system->release_capture(saved_capture_);
      if (window_.load()) system->invalidate(window_.load(), nullptr, true);
    }
  } else {
    // Backspace and Delete drop the last measure point on the key-down only.
    tools_.OnKey(static_cast<uint32_t>(key), message);
  }
  return 0;
}

intptr_t MapWnd::OnCommand(uintptr_t command) {
  if (command == static_cast<uintptr_t>(kAddPushpinCommand)) AddPushpinFromMenu();
  return 0;
}

}  // namespace Pexlor::UI

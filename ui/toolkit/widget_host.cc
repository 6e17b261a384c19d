#include "ui/toolkit/widget_host.h"

#include <algorithm>
#include <cmath>

#include "draw/agg_canvas.h"

namespace Pexlor::UI {

WidgetHost::WidgetHost(PointF position, PointF size, BufferFactory factory)
    : Widget(RectF{0, 0, size.x, size.y}), position_(position), factory_(std::move(factory)) {
  if (!factory_) factory_ = [](float w, float h) { return create_canvas(false, w, h, false); };
  EnsureBackBuffer();
}

WidgetHost::~WidgetHost() {
  captured_ = nullptr;
  buffer_.reset();
  canvas_ = nullptr;
}

void* WidgetHost::QueryType(int32_t id) {
  return id == widget_ids::kWidgetHost || id == widget_ids::kWidget ? this : nullptr;
}
int32_t WidgetHost::TypeId() const { return widget_ids::kWidgetHost; }

void WidgetHost::MoveTo(PointF p) {
  position_.x += p.x;
  position_.y += p.y;
}

void WidgetHost::SetSize(PointF s) {
  Widget::SetSize(s);
  EnsureBackBuffer();
}

void WidgetHost::SetCanvas(Canvas* c) { target_canvas_ = c; }

void WidgetHost::Redraw() { Paint(HostToWindowRect(GetHostRect())); }

void WidgetHost::Paint(RectF window_area) {
  RectF a = WindowToHostRect(window_area);
  RectF::Intersect(a, GetHostRect());
  if (a.IsEmpty()) return;
  RenderDirty(a);
  if (target_canvas_ != nullptr && buffer_ != nullptr)
    target_canvas_->DrawCanvas(buffer_.get(), PointF{a.x0, a.y0}, HostToWindowRect(a), true);
}

void WidgetHost::InvalidateRect(RectF host_rect, uint8_t erase) {
  event_raise(invalidate_requested, HostToWindowRect(host_rect), erase);
}

bool WidgetHost::OnMouseDown(PointF p, int32_t button) {
  const PointF q = ToHost(p);
  return captured_ ? captured_->OnMouseDown(q, button) : Widget::OnMouseDown(q, button);
}
bool WidgetHost::OnMouseUp(PointF p, int32_t button) {
  const PointF q = ToHost(p);
  return captured_ ? captured_->OnMouseUp(q, button) : Widget::OnMouseUp(q, button);
}
bool WidgetHost::OnDoubleClick(PointF p, int32_t button) {
  const PointF q = ToHost(p);
  return captured_ ? captured_->OnDoubleClick(q, button) : Widget::OnDoubleClick(q, button);
}
bool WidgetHost::OnMouseMove(PointF p, int32_t buttons, uint8_t control, uint8_t shift) {
  const PointF q = ToHost(p);
  return captured_ ? captured_->OnMouseMove(q, buttons, control, shift)
                   : Widget::OnMouseMove(q, buttons, control, shift);
}
bool WidgetHost::OnMouseWheel(PointF p, int32_t delta, int32_t buttons, uint8_t control, uint8_t shift) {
  const PointF q = ToHost(p);
  return captured_ ? captured_->OnMouseWheel(q, delta, buttons, control, shift)
                   : Widget::OnMouseWheel(q, delta, buttons, control, shift);
}

void WidgetHost::CaptureMouse(Widget* w) {
  if (w == nullptr) return;
  captured_ = w;
  event_raise(capture_requested, w);
}

void WidgetHost::ReleaseMouse() {
  if (captured_ == nullptr) return;
  captured_ = nullptr;
  event_raise(capture_released);
}

bool WidgetHost::HasCapture(Widget* w) { return w == nullptr ? captured_ != nullptr : captured_ == w; }
bool WidgetHost::IsMouseCaptured() { return captured_ != nullptr; }

void WidgetHost::RenderDirty(RectF host_area) {
  if (IsDirty(1)) LayoutChildren();
  if (!IntersectsDirty(host_area, 1)) return;
  const bool own = IntersectsDirty(host_area, 0);
  if (own && buffer_ != nullptr) {
    // What an opaque child paints over need not be cleared: only the strips around it are.
    const RectF c = OpaqueChildArea(host_area);
    if (c.IsEmpty()) {
      buffer_->Clear(0, &host_area);
    } else {
      const RectF& a = host_area;
      const RectF strips[4] = {{a.x0, a.y0, a.x1, c.y0}, {a.x0, c.y1, a.x1, a.y1}, {a.x0, c.y0, c.x0, c.y1},
                               {c.x1, c.y0, a.x1, c.y1}};
      for (const RectF& strip : strips)
        if (strip.x0 < strip.x1 && strip.y0 < strip.y1) buffer_->Clear(0, &strip);
    }
  }
  PaintChildren(host_area, own ? 1 : 0);
  ClearDirtyRect();
}

RectF WidgetHost::OpaqueChildArea(RectF host_area) {
  const auto whole = [](const RectF& r) {
    return std::floor(r.x0) == r.x0 && std::floor(r.y0) == r.y0 && std::floor(r.x1) == r.x1 && std::floor(r.y1) == r.y1;
  };
  if (!whole(host_area)) return RectF::EmptyValue();
  RectF inside = LocalToHostRect(GetContentRect());
  RectF::Intersect(inside, host_area);
  for (const ChildEntry& e : children_) {
    if (!e.child->IsVisible() || !e.child->paints_opaque()) continue;
    RectF c = e.child->GetHostRect();
    RectF::Intersect(c, inside);
    if (whole(c) && c.x0 < c.x1 && c.y0 < c.y1) return c;
  }
  return RectF::EmptyValue();
}

bool WidgetHost::HasPendingAnimation() { return false; }
void WidgetHost::StartAnimation() {}
bool WidgetHost::PaintAnimationFrame(Canvas*) { return false; }

Canvas* WidgetHost::EnsureBackBuffer() {
  const PointF size = GetSize();
  if (buffer_ != nullptr && (size.x > buffer_size_.x || size.y > buffer_size_.y)) {
    buffer_.reset();
    canvas_ = nullptr;
  }
  if (buffer_ == nullptr) {
    const float w = std::max(1.0f, size.x), h = std::max(1.0f, size.y);
    // Whole pixels, truncated towards zero (sizes are capped far beyond any screen so that
    // the conversion stays defined).
    const auto grown = [](float v) { return static_cast<float>(static_cast<int64_t>(std::min(v * 1.2, 1e9))); };
    buffer_size_ = {grown(w), grown(h)};
    buffer_.reset(factory_(buffer_size_.x, buffer_size_.y));
    if (buffer_ != nullptr) buffer_->Clear(0, nullptr);
    canvas_ = buffer_.get();
    for (ChildEntry& e : children_) e.child->SetCanvas(canvas_);
  }
  return buffer_.get();
}

void WidgetHost::CopyRegion(RectF src, RectF dst) {
  if (buffer_ != nullptr) buffer_->DrawCanvas(buffer_.get(), PointF{src.x0, src.y0}, dst, true);
  RectF both = src;
  RectF::Union(both, dst);
  event_raise(invalidate_requested, HostToWindowRect(both), uint8_t{0});
}

}  // namespace Pexlor::UI

#include "ui/toolkit/widget_host.h"

#include <algorithm>
#include <cmath>

#include "core/picture_helpers.h"
#include "draw/agg_canvas.h"
#include "draw/gdi_canvas.h"

namespace Pexlor::UI {

WidgetHost::WidgetHost(PointF position, PointF size, BufferFactory factory)
    : Widget(RectF{0, 0, size.x, size.y}), position_(position), factory_(std::move(factory)) {
  // The buffer is cleared as it is made: the default one's pages are filled by that clear.
  if (!factory_) factory_ = [](float w, float h) { return create_canvas(false, w, h, false, false); };
  // The smallest buffer, which the widgets measure text with until the first paint grows it.
  MakeBuffer(1, 1);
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

void WidgetHost::SetVisible(uint8_t on) {
  Widget::SetVisible(on);
  // A hidden host gives its pixels back: the next paint that shows it repaints it whole.
  if (on == 0 && !HasPendingAnimation() && (buffer_size_.x > 1 || buffer_size_.y > 1)) {
    MakeBuffer(1, 1);
    stale_ = RectF::EmptyValue();
    AddDirtyRect(GetRect());
  }
}

void WidgetHost::SetCanvas(Canvas* c) { target_canvas_ = c; }

void WidgetHost::Redraw() { Paint(HostToWindowRect(GetHostRect())); }

void WidgetHost::Paint(RectF window_area) {
  // A hidden host shows nothing; what is dirty stays so for the paint that shows it.
  if (!IsVisible()) return;
  RectF a = WindowToHostRect(window_area);
  RectF::Intersect(a, GetHostRect());
  if (a.IsEmpty()) return;
  EnsureBuffer();
  SettleCopy(a);
  const bool copied = copied_since_paint_;
  copied_since_paint_ = false;
  flushed_since_paint_ = false;
  if (PaintDirect(a, copied)) return;
  RenderDirty(a);
  if (target_canvas_ != nullptr && buffer_ != nullptr)
    target_canvas_->DrawCanvas(buffer_.get(), PointF{a.x0, a.y0}, HostToWindowRect(a), true);
}

bool WidgetHost::PaintDirect(RectF a, bool after_copy) {
  if (!paints_direct_ || target_canvas_ == nullptr || buffer_ == nullptr) return false;
  // The buffer's canvas puts its origin at the host's: the area must start there.
  if (a.x0 != 0 || a.y0 != 0) return false;
  auto* window = query_type<GdiCanvas>(target_canvas_, type_ids::kGdiCanvas);
  auto* buffer = dynamic_cast<Dib32Canvas*>(buffer_.get());
  if (window == nullptr || buffer == nullptr) return false;
  if (IsDirty(1)) LayoutChildren();
  if (!IntersectsDirty(a, 1)) return false;  // nothing to paint: the copy alone
  platform::DcPoint corner;
  platform::DcRect written;
  platform::MemorySurface* surface = window->CopyDestination(HostToWindowRect(a), &corner, &written);
  // What the copy would write must start at the area's corner (the canvas has no pixels
  // left of or above its origin).
  if (surface == nullptr || written.left != corner.x || written.top != corner.y || written.right <= written.left ||
      written.bottom <= written.top)
    return false;
  const int32_t w = written.right - written.left, h = written.bottom - written.top;
  // After a scroll's move only a child that repaints the whole shown part itself counts: the
  // host's own dirt there may be the move's target, which a scroll of a strip leaves.
  if (!RepaintsWhole(a, RectF{0, 0, static_cast<float>(w), static_cast<float>(h)}, !after_copy)) return false;
  if (!buffer->DrawIntoSurface(*surface, corner.x, corner.y, w, h)) return false;
  struct Back {
    Dib32Canvas* canvas;
    ~Back() { canvas->DrawOwnSurface(); }
  } back{buffer};
  // The buffer misses this paint from now on, also where the window showed none of it.
  RectF::Union(stale_, a);
  Render(a);
  return true;
}

bool WidgetHost::RepaintsWhole(RectF a, RectF shown, bool own_counts) {
  // The host's own region dirty: the area is cleared and every child under it repaints.
  if (own_counts && IntersectsDirty(a, 0)) return true;
  const auto whole = [](const RectF& r) {
    return std::floor(r.x0) == r.x0 && std::floor(r.y0) == r.y0 && std::floor(r.x1) == r.x1 && std::floor(r.y1) == r.y1;
  };
  const RectF content = LocalToHostRect(GetContentRect());
  for (const ChildEntry& e : children_) {
    Widget* child = e.child;
    if (!child->IsVisible() || !child->paints_opaque() || !child->IntersectsDirty(a, 0)) continue;
    // What the child repaints, as `PaintChildren` asks it to, within its own rectangle.
    RectF c = a;
    RectF::Intersect(c, child->LocalToHostRect(child->GetDirtyRect(1)));
    RectF::Intersect(c, child->GetHostRect());
    RectF::Intersect(c, content);
    if (!c.IsEmpty() && whole(c) && c.x0 <= shown.x0 && c.y0 <= shown.y0 && c.x1 >= shown.x1 && c.y1 >= shown.y1)
      return true;
  }
  return false;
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
  EnsureBackBuffer();
  if (sunvex::rects_overlap(stale_, host_area)) {
    // The buffer lost the picture there: the host's own region under the area is dirtied,
    // so that the area is cleared and everything under it repaints.
    RectF lost = stale_;
    RectF::Intersect(lost, host_area);
    AddDirtyRect(lost);
    if (host_area.x0 <= stale_.x0 && host_area.y0 <= stale_.y0 && host_area.x1 >= stale_.x1 &&
        host_area.y1 >= stale_.y1)
      stale_ = RectF::EmptyValue();
  }
  Render(host_area);
}

void WidgetHost::Render(RectF host_area) {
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
  EnsureBuffer();
  FlushCopy();
  return buffer_.get();
}

void WidgetHost::EnsureBuffer() {
  const PointF size = GetSize();
  if (buffer_ == nullptr || size.x > buffer_size_.x || size.y > buffer_size_.y) {
    // Whole pixels, truncated towards zero (sizes are capped far beyond any screen so that
    // the conversion stays defined).
    const auto grown = [](float v) {
      return static_cast<float>(static_cast<int64_t>(std::min(std::max(1.0f, v) * 1.2, 1e9)));
    };
    MakeBuffer(grown(size.x), grown(size.y));
  }
}

void WidgetHost::MakeBuffer(float width, float height) {
  // A move still pending would have moved pixels of the buffer that goes now.
  if (pending_copy_) flushed_since_paint_ = true;
  pending_copy_.reset();
  buffer_.reset();
  canvas_ = nullptr;
  buffer_size_ = {width, height};
  buffer_.reset(factory_(width, height));
  if (buffer_ != nullptr) buffer_->Clear(0, nullptr);
  canvas_ = buffer_.get();
  for (ChildEntry& e : children_) e.child->SetCanvas(canvas_);
}

void WidgetHost::CopyRegion(RectF src, RectF dst) {
  copied_since_paint_ = true;
  EnsureBuffer();
  FlushCopy();  // moves in the order they came
  if (sunvex::rects_overlap(stale_, src)) {
    // The buffer does not hold those pixels: the target repaints instead.
    AddDirtyRect(dst);
    flushed_since_paint_ = true;
  } else if (buffer_ != nullptr) {
    // Moved when the pixels are next needed: a paint that repaints the whole target does
    // without the move.
    pending_copy_ = PendingCopy{src, dst};
  }
  RectF both = src;
  RectF::Union(both, dst);
  event_raise(invalidate_requested, HostToWindowRect(both), uint8_t{0});
}

void WidgetHost::FlushCopy() {
  if (!pending_copy_) return;
  const PendingCopy c = *pending_copy_;
  pending_copy_.reset();
  flushed_since_paint_ = true;
  if (buffer_ != nullptr) buffer_->DrawCanvas(buffer_.get(), PointF{c.src.x0, c.src.y0}, c.dst, true);
}

void WidgetHost::SettleCopy(RectF host_area) {
  if (!pending_copy_) return;
  const PendingCopy c = *pending_copy_;
  // The move is dropped only when this paint covers everything the move asked the window to
  // show again and stores every pixel of its target: the buffer then ends as the move and
  // the repaint would have left it.
  const auto inside = [&](const RectF& r) {
    return r.x0 >= host_area.x0 && r.y0 >= host_area.y0 && r.x1 <= host_area.x1 && r.y1 <= host_area.y1;
  };
  if (IsDirty(1)) LayoutChildren();
  if (inside(c.src) && inside(c.dst) && RepaintsWhole(host_area, c.dst)) {
    pending_copy_.reset();
    // When this move was the only one since the last paint, nothing leaves the window
    // behind the buffer: the paint may go straight onto the window.
    if (!flushed_since_paint_) copied_since_paint_ = false;
  } else {
    FlushCopy();
  }
}

}  // namespace Pexlor::UI

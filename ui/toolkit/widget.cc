/*
 * Keeps a tree of owned rectangles laid out, partly repainted and fed with mouse input.
 * `Invalidate` only records state: a layout flag and a dirty rectangle in the parent's content
 * coordinates. `LayoutChildren` later places the children and clears the flag; `PaintChildren`
 * redraws children that the dirty rectangles touch and clears those. Painting and input convert
 * between local and host coordinates by walking the parent chain, which also carries capture and
 * repaint requests up to the root.
 */
#include "ui/toolkit/widget.h"

#include <algorithm>

#include "core/picture_helpers.h"
#include "draw/clip_scope.h"

namespace Pexlor::UI {

namespace {

float width_of(const RectF& r) { return r.x1 - r.x0; }
float height_of(const RectF& r) { return r.y1 - r.y0; }

RectF shifted(const RectF& r, float dx, float dy) { return {r.x0 + dx, r.y0 + dy, r.x1 + dx, r.y1 + dy}; }

}  // namespace

Widget::Widget(const RectF& rect) : rect_(rect) {}

Widget::~Widget() {
  // A widget that goes while it holds the mouse capture gives it back, so that the host
  // never routes input to a deleted widget.
  if (parent_ != nullptr && HasCapture(this)) ReleaseMouse();
  DeleteChildren();
}

// Each child empties itself through the virtual `RemoveAllChildren` while it is still a whole
// object, so a subclass's override runs. The entry is nulled first, so the list holds no pointer
// to a deleted widget before it is cleared.
void Widget::DeleteChildren() {
  for (ChildEntry& e : children_) {
    Widget* child = e.child;
    e.child = nullptr;
    child->RemoveAllChildren();
    delete child;
  }
  children_.clear();
}

void* Widget::QueryType(int32_t id) { return id == widget_ids::kWidget ? this : nullptr; }
int32_t Widget::TypeId() const { return widget_ids::kWidget; }

Widget* Widget::GetParent() { return parent_; }
bool Widget::IsVisible() { return visible_ != 0; }

void Widget::SetVisible(uint8_t on) {
  if (on == visible_) return;
  visible_ = on;
  AddDirtyRect(GetRect());
  InvalidateRect(LocalToHostRect(GetRect()), 0);
}

int32_t Widget::ChildCount() { return static_cast<int32_t>(children_.size()); }
Widget* Widget::ChildAt(int32_t i) { return children_[static_cast<size_t>(i)].child; }
RectF Widget::GetRect() { return rect_; }
RectF Widget::GetContentRect() { return rect_; }
RectF Widget::GetHostRect() { return LocalToHostRect(rect_); }

// Each child is fitted into an empty rectangle, so its extent comes from its preferred size or its
// insets alone; then the margins to its anchored edges are added. A right inset counts inwards as
// negative, hence the subtraction: a child preferring 40 with left inset 5 and right inset -5
// needs 50. The largest need wins, hidden children included.
PointF Widget::GetPreferredSize() {
  if (!auto_width_ && !auto_height_) return {0, 0};
  float w = 0, h = 0;
  for (const ChildEntry& e : children_) {
    const RectF r = FitChildRect(RectF::EmptyValue(), e);
    float cw = width_of(r), ch = height_of(r);
    if (e.corner1 & kAnchorLeft) cw += e.insets.x0;
    if (e.corner2 & kAnchorRight) cw -= e.insets.x1;
    if (e.corner1 & kAnchorTop) ch += e.insets.y0;
    if (e.corner2 & kAnchorBottom) ch -= e.insets.y1;
    w = std::max(w, cw);
    h = std::max(h, ch);
  }
  return {auto_width_ ? w : 0.0f, auto_height_ ? h : 0.0f};
}

PointF Widget::GetMinimumSize() { return GetPreferredSize(); }
PointF Widget::GetSize() { return {width_of(rect_), height_of(rect_)}; }

// The canvas reaches the child's whole subtree here, but its rectangle is only set by the next
// `LayoutChildren`.
void Widget::AddChild(Widget* child, RectF insets, uint32_t corner1, uint32_t corner2) {
  children_.push_back(ChildEntry{child, corner1, corner2, insets});
  child->parent_ = this;
  child->SetCanvas(canvas_);
  Invalidate();
}

void Widget::RemoveAllChildren() {
  DeleteChildren();
  Invalidate();
}

RectF Widget::GetChildLayout(int32_t i, uint32_t* corner1, uint32_t* corner2) {
  const ChildEntry& e = children_[static_cast<size_t>(i)];
  if (corner1) *corner1 = e.corner1;
  if (corner2) *corner2 = e.corner2;
  return e.insets;
}

void Widget::SetChildLayout(int32_t i, RectF insets, uint32_t corner1, uint32_t corner2) {
  ChildEntry& e = children_[static_cast<size_t>(i)];
  e.insets = insets;
  e.corner1 = corner1;
  e.corner2 = corner2;
}

int32_t Widget::IndexOfChild(Widget* child) {
  for (size_t i = 0; i < children_.size(); ++i)
    if (children_[i].child == child) return static_cast<int32_t>(i);
  return -1;
}

void Widget::MoveTo(PointF p) { rect_ = shifted(rect_, p.x - rect_.x0, p.y - rect_.y0); }

void Widget::SetSize(PointF s) {
  if (PointsEqual(GetSize(), s)) return;
  rect_.x1 = rect_.x0 + s.x;
  rect_.y1 = rect_.y0 + s.y;
  Invalidate();
}

// The move comes first, and `SetSize` then keeps the new top-left corner. A pure move does not ask
// for layout, as child rectangles are relative to this widget's content.
void Widget::SetRect(RectF r) {
  const RectF cur = GetRect();
  if (!PointsEqual({cur.x0, cur.y0}, {r.x0, r.y0})) MoveTo({r.x0, r.y0});
  const PointF size{width_of(r), height_of(r)};
  if (!PointsEqual(GetSize(), size)) SetSize(size);
}

void Widget::SetCanvas(Canvas* c) {
  canvas_ = c;
  for (ChildEntry& e : children_) e.child->SetCanvas(c);
}

void Widget::Redraw() { Paint(rect_); }
void Widget::Paint(RectF) {}

void Widget::PaintChildren(RectF area, uint8_t force) {
  if (children_.empty()) return;
  ClipScope clip(canvas_, LocalToHostRect(GetContentRect()));
  if (clip.empty()) return;
  for (size_t i = 0; i < children_.size(); ++i) {
    Widget* child = children_[i].child;
    uint8_t child_force = force;
    if (!child->IsVisible() || !sunvex::rects_overlap(child->GetHostRect(), area)) continue;
    // Only the child's own dirty rectangle counts here; a dirty descendant is reached by the
    // recursion below without repainting this child.
    if (force || child->IntersectsDirty(area, 0)) {
      RectF paint = area;
      if (!force) RectF::Intersect(paint, child->LocalToHostRect(child->GetDirtyRect(1)));
      child->Paint(paint);
      child->ClearDirtyRect();
      // The child has just drawn over its descendants' pixels, so they must be repainted even
      // where they are not dirty themselves.
      child_force = 1;
    }
    child->PaintChildren(area, child_force);
  }
}

void Widget::InvalidateRect(RectF host_rect, uint8_t erase) {
  if (parent_ != nullptr) parent_->InvalidateRect(host_rect, erase);
}

// `dirty_` concerns layout; pending paint is tracked apart in `dirty_rect_`. Hidden children do
// not count.
bool Widget::IsDirty(uint8_t with_children) {
  if (dirty_) return true;
  if (!with_children) return false;
  for (const ChildEntry& e : children_)
    if (e.child->IsVisible() && e.child->IsDirty(1)) return true;
  return false;
}

void Widget::Invalidate() {
  dirty_ = 1;
  AddDirtyRect(GetRect());
}

// Child rectangles are relative to the content, so it is taken at the origin and united with each
// child's rectangle. Where the union exceeds the content on an auto-sized axis, the widget grows
// by the excess and another pass anchors the children to the moved edges: content 100 wide with a
// child reaching to 130 adds 30.
void Widget::LayoutChildren() {
  for (int pass = 0; pass < kMaxLayoutPasses; ++pass) {
    RectF c = GetContentRect();
    c = {0, 0, width_of(c), height_of(c)};
    RectF u = c;
    for (size_t i = 0; i < children_.size(); ++i) {
      // The entry is read afresh each time: a child's layout may add entries to this widget.
      const ChildEntry entry = children_[i];
      entry.child->SetRect(FitChildRect(AnchorCorners(c, entry), entry));
      entry.child->LayoutChildren();
      RectF::Union(u, entry.child->GetRect());
    }
    const RectF c2 = GetContentRect();
    const bool grow_w = auto_width_ && width_of(c2) < width_of(u);
    const bool grow_h = auto_height_ && height_of(c2) < height_of(u);
    if (!grow_w && !grow_h) break;
    rect_.x1 += std::max(0.0f, width_of(u) - width_of(c2));
    rect_.y1 += std::max(0.0f, height_of(u) - height_of(c2));
  }
  dirty_ = 0;
}

bool Widget::IntersectsDirty(RectF host_rect, uint8_t with_children) {
  if (sunvex::rects_overlap(HostToLocalRect(host_rect), dirty_rect_)) return true;
  if (!with_children) return false;
  for (const ChildEntry& e : children_)
    if (e.child->IsVisible() && e.child->IntersectsDirty(host_rect, 1)) return true;
  return false;
}

RectF Widget::GetDirtyRect(uint8_t with_children) {
  RectF r = dirty_rect_;
  if (!with_children) return r;
  for (const ChildEntry& e : children_) {
    const RectF d = e.child->GetDirtyRect(1);
    if (!d.IsEmpty()) RectF::Union(r, shifted(d, rect_.x0, rect_.y0));
  }
  return r;
}

void Widget::AddDirtyRect(RectF r) { RectF::Union(dirty_rect_, r); }
void Widget::ClearDirtyRect() { dirty_rect_ = RectF::EmptyValue(); }

// `r` is already relative to the parent's content, so the walk starts at the parent and adds each
// ancestor's content origin: x = 10 under origins 20 and 100 gives 130. `HostToLocalRect`
// subtracts the same origins.
RectF Widget::LocalToHostRect(RectF r) {
  for (Widget* p = parent_; p != nullptr; p = p->parent_) {
    const RectF c = p->GetContentRect();
    r = shifted(r, c.x0, c.y0);
  }
  return r;
}

PointF Widget::LocalToHostPoint(PointF p) {
  const RectF r = LocalToHostRect({p.x, p.y, p.x, p.y});
  return {r.x0, r.y0};
}

RectF Widget::HostToLocalRect(RectF r) {
  for (Widget* p = parent_; p != nullptr; p = p->parent_) {
    const RectF c = p->GetContentRect();
    r = shifted(r, -c.x0, -c.y0);
  }
  return r;
}

// Counting down asks the child painted last first. Clipping to the content keeps the parts of a
// child that stick out, which are not painted either, from taking input. No entry reference is
// held across the call, since a handler may change the list.
template <class Call>
bool Widget::DispatchToChildren(PointF p, Call call) {
  if (children_.empty()) return false;
  const RectF content = LocalToHostRect(GetContentRect());
  for (size_t i = children_.size(); i-- > 0;) {
    if (i >= children_.size()) continue;  // a handler removed children meanwhile
    Widget* child = children_[i].child;
    if (!child->IsVisible()) continue;
    RectF hit = child->GetHostRect();
    RectF::Intersect(hit, content);
    if (hit.IsEmpty() || !rect_hits(hit, p)) continue;
    if (call(child)) return true;
  }
  return false;
}

bool Widget::OnMouseDown(PointF p, int32_t button) {
  return DispatchToChildren(p, [&](Widget* w) { return w->OnMouseDown(p, button); });
}
bool Widget::OnMouseUp(PointF p, int32_t button) {
  return DispatchToChildren(p, [&](Widget* w) { return w->OnMouseUp(p, button); });
}
bool Widget::OnDoubleClick(PointF p, int32_t button) {
  return DispatchToChildren(p, [&](Widget* w) { return w->OnDoubleClick(p, button); });
}
bool Widget::OnMouseMove(PointF p, int32_t buttons, uint8_t control, uint8_t shift) {
  return DispatchToChildren(p, [&](Widget* w) { return w->OnMouseMove(p, buttons, control, shift); });
}
bool Widget::OnMouseWheel(PointF p, int32_t delta, int32_t buttons, uint8_t control, uint8_t shift) {
  return DispatchToChildren(p, [&](Widget* w) { return w->OnMouseWheel(p, delta, buttons, control, shift); });
}

void Widget::CaptureMouse(Widget* w) {
  // A null `w` is replaced at the first widget asked; the ancestors then receive a real pointer
  // and pass it on unchanged.
  if (parent_ != nullptr) parent_->CaptureMouse(w != nullptr ? w : this);
}
void Widget::ReleaseMouse() {
  if (parent_ != nullptr) parent_->ReleaseMouse();
}
bool Widget::HasCapture(Widget* w) { return parent_ != nullptr && parent_->HasCapture(w != nullptr ? w : this); }
bool Widget::IsMouseCaptured() { return parent_ != nullptr && parent_->IsMouseCaptured(); }

sunvex::str_t Widget::FitTextWithEllipsis(const sunvex::str_t& text, const Font& font, float max_width) {
  DrawContext dc;
  dc.canvas = canvas_;
  return sunvex::fit_text_ellipsis(dc, &font, text, max_width);
}

// The text is compared as well as the key, so a key reused for another row is refitted. The
// returned reference points into the cache: it holds until the same key is refitted or the cache
// is emptied, by `Clear` or by a new key arriving at the limit.
const sunvex::str_t& FittedTextCache::Fit(Canvas* canvas, const void* key, const sunvex::str_t& text,
                                          const Font& font, float max_width) {
  auto found = entries_.find(key);
  if (found != entries_.end()) {
    const Entry& e = found->second;
    if (e.canvas == canvas && e.width == max_width && e.style == font.style && e.size == font.size &&
        e.face == font.face && e.text == text)
      return e.fitted;
  } else if (entries_.size() >= kMaxEntries) {
    entries_.clear();
  }
  Entry& e = entries_[key];
  DrawContext dc;
  dc.canvas = canvas;
  e.fitted = sunvex::fit_text_ellipsis(dc, &font, text, max_width);
  e.canvas = canvas;
  e.text = text;
  e.face = font.face;
  e.style = font.style;
  e.size = font.size;
  e.width = max_width;
  return e.fitted;
}

// Each corner is anchored on its own. In a parent 200 by 100, a child with both corners right and
// top and insets (-50, 10, -10, 30) spans x from 150 to 190 and y from 10 to 30.
RectF Widget::AnchorCorners(const RectF& p, const ChildEntry& e) {
  const auto from_left = [](uint32_t c) { return (c & kAnchorLeft) || !(c & kAnchorRight); };
  const auto from_top = [](uint32_t c) { return (c & kAnchorTop) || !(c & kAnchorBottom); };
  return {e.insets.x0 + (from_left(e.corner1) ? p.x0 : p.x1), e.insets.y0 + (from_top(e.corner1) ? p.y0 : p.y1),
          e.insets.x1 + (from_left(e.corner2) ? p.x0 : p.x1), e.insets.y1 + (from_top(e.corner2) ? p.y0 : p.y1)};
}

// When both corners hang on the same edge, the insets alone fix the extent, so it serves as a
// minimum even when `r` is empty, as in `GetPreferredSize`.
RectF Widget::FitChildRect(RectF r, const ChildEntry& e) {
  PointF pref = e.child->GetPreferredSize();
  const uint32_t both = e.corner1 & e.corner2;
  if (both & (kAnchorLeft | kAnchorRight)) pref.x = std::max(pref.x, e.insets.x1 - e.insets.x0);
  if (both & (kAnchorTop | kAnchorBottom)) pref.y = std::max(pref.y, e.insets.y1 - e.insets.y0);
  // A child with both corners anchored only to the right keeps its right edge: one spanning 150 to
  // 190 that prefers 60 becomes 130 to 190. One stretched from left to right shares no edge in
  // `both` and grows to the right.
  if (pref.x > width_of(r)) {
    if ((both & kAnchorRight) && !(both & kAnchorLeft))
      r.x0 = r.x1 - pref.x;
    else
      r.x1 = r.x0 + pref.x;
  }
  if (pref.y > height_of(r)) {
    if ((both & kAnchorBottom) && !(both & kAnchorTop))
      r.y0 = r.y1 - pref.y;
    else
      r.y1 = r.y0 + pref.y;
  }
  return r;
}

}  // namespace Pexlor::UI

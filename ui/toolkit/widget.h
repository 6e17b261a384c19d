// `Widget`: the base of the retained-mode widget toolkit (lists, trees, scroll views, the
// legend, the result and pushpin lists). A widget is not a window: it is a float rectangle
// with owned child widgets, laid out by anchoring each child's two corners to edges of its
// parent's content rectangle, painted lazily from dirty regions onto one shared canvas (the
// back buffer of the `WidgetHost` at the root, ui/toolkit/widget_host.h), and fed with mouse
// input offered to the top-most child under the pointer first. The base draws nothing;
// subclasses draw in `Paint` and react to input in overrides of the mouse operations, which
// call the base first so that children take precedence.
//
// Coordinates. `rect` is in the parent's content coordinates: (0, 0) is the top-left corner
// of the parent's `GetContentRect`. A root's rectangle is in its host's coordinates. Mouse
// points and paint areas are host coordinates at every level of the tree.
//
// Child placement. Each child entry holds two corners' flags (1 left, 2 right, 4 top,
// 8 bottom) and insets (x0, y0: offset of the first corner; x1, y1: of the second). A
// corner coordinate is its inset added to the left (top) edge when flag 1 (4) is set or
// flag 2 (8) is not, else to the right (bottom) edge: left wins over right, and an axis with
// neither flag counts from the left or top. Flags 5 and 10 with insets (0, 0, -1, -1) fill
// the parent less one pixel at the right and bottom. A child whose preferred size exceeds
// its anchored rectangle grows to the right and down (to the left or up when both corners
// are anchored only to the right or bottom edge); placement never shrinks a child.
//
// Auto size. With `auto_width` / `auto_height` set a widget grows until its children fit
// (`LayoutChildren`), and its preferred size on that axis comes from its children. The
// growth loop runs at most `kMaxLayoutPasses` passes: a child anchored outward (to the right
// or bottom edge with a positive inset) would otherwise make its parent grow for ever; a
// layout still growing after that is left as it is.
//
// The virtual operations keep this order in every subclass, which appends its own after
// them. User-interface thread only.
#pragma once

#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/buffer_allocator.h"
#include "core/canvas.h"
#include "core/point_rect.h"
#include "core/str.h"
#include "core/typed_object.h"
#include "draw/draw_records.h"
#include "ui/toolkit/widget_type_ids.h"

namespace Pexlor::UI {

// Corner flags of a child entry.
inline constexpr uint32_t kAnchorLeft = 1;
inline constexpr uint32_t kAnchorRight = 2;
inline constexpr uint32_t kAnchorTop = 4;
inline constexpr uint32_t kAnchorBottom = 8;
// The corners of a child that fills its parent: the first at the left and top, the second
// at the right and bottom.
inline constexpr uint32_t kAnchorTopLeft = kAnchorLeft | kAnchorTop;
inline constexpr uint32_t kAnchorBottomRight = kAnchorRight | kAnchorBottom;

// Mouse buttons: `button` of a press or release is 1 for the left button; `buttons` of a
// move or wheel holds 1 left, 2 right, 4 middle.
inline constexpr int32_t kMouseLeft = 1;
inline constexpr int32_t kMouseRight = 2;
inline constexpr int32_t kMouseMiddle = 4;

class Widget;

struct ChildEntry {
  Widget* child = nullptr;  // owned through the parent
  uint32_t corner1 = 0;     // flags of the first (top-left) corner
  uint32_t corner2 = 0;     // flags of the second (bottom-right) corner
  RectF insets;             // (x0, y0) first corner's offset, (x1, y1) the second's
};

// Fitted texts kept per row (any key the owner chooses) with the text, font, width and
// canvas they were fitted for, so that painting the same rows again measures nothing. At
// most kMaxEntries rows are kept; past that the cache starts over.
class FittedTextCache {
 public:
  static constexpr size_t kMaxEntries = 4096;

  const sunvex::str_t& Fit(Canvas* canvas, const void* key, const sunvex::str_t& text, const Font& font,
                           float max_width);
  void Clear() { entries_.clear(); }
  size_t Size() const { return entries_.size(); }

 private:
  struct Entry {
    Canvas* canvas = nullptr;
    sunvex::str_t text;
    sunvex::str_t face;
    uint32_t style = 0;
    float size = 0;
    float width = 0;
    sunvex::str_t fitted;
  };
  std::unordered_map<const void*, Entry> entries_;
};

class Widget : public TypedObject {
 public:
  static constexpr int kMaxLayoutPasses = 64;

  explicit Widget(const RectF& rect);
  Widget(const Widget&) = delete;
  Widget& operator=(const Widget&) = delete;

  void* QueryType(int32_t id) override;
  int32_t TypeId() const override;
  // Deletes the children, depth first.
  ~Widget() override;

  virtual Widget* GetParent();
  virtual bool IsVisible();
  // Nothing when unchanged; else stores it, dirties the widget's rectangle and asks the
  // host to repaint it.
  virtual void SetVisible(uint8_t on);
  virtual int32_t ChildCount();
  virtual Widget* ChildAt(int32_t i);  // 0 <= i < ChildCount()
  virtual RectF GetRect();
  // The rectangle whose top-left corner is the children's origin; `rect` here.
  virtual RectF GetContentRect();
  virtual RectF GetHostRect();
  // The size the children need (see the .cc); (0, 0) without auto size.
  virtual PointF GetPreferredSize();
  virtual PointF GetMinimumSize();
  virtual PointF GetSize();
  // Takes ownership of `child`, appends it (top of the painting order), gives it this
  // widget's canvas and marks this widget for layout.
  virtual void AddChild(Widget* child, RectF insets, uint32_t corner1, uint32_t corner2);
  // Deletes every child (each empties itself first) and marks this widget for layout.
  virtual void RemoveAllChildren();
  // Entry i's insets; its corner flags where the pointers are not null.
  virtual RectF GetChildLayout(int32_t i, uint32_t* corner1, uint32_t* corner2);
  // Replaces entry i's insets and flags (no layout, no invalidation).
  virtual void SetChildLayout(int32_t i, RectF insets, uint32_t corner1, uint32_t corner2);
  virtual int32_t IndexOfChild(Widget* child);
  // Moves the rectangle's top-left corner to p, keeping its size.
  virtual void MoveTo(PointF p);
  // Nothing when the size is equal within 0.001 (`PointsEqual`); else resizes and marks
  // the widget for layout.
  virtual void SetSize(PointF s);
  virtual void SetRect(RectF r);
  // Stores the canvas and hands it to every child.
  virtual void SetCanvas(Canvas* c);
  virtual void Redraw();
  // Draws on `canvas`, in host coordinates, within `area`. The base draws nothing.
  virtual void Paint(RectF area);
  // Paints the visible children under `area` (host coordinates), each clipped to this
  // widget's content: the dirty ones (or all with `force`), and below a child that
  // repainted itself every descendant under the area.
  virtual void PaintChildren(RectF area, uint8_t force);
  // Passes a repaint request (host coordinates) up to the host; nothing without one.
  virtual void InvalidateRect(RectF host_rect, uint8_t erase);
  virtual bool IsDirty(uint8_t with_children);
  // Marks the widget for layout and dirties its rectangle.
  virtual void Invalidate();
  virtual void LayoutChildren();
  virtual bool IntersectsDirty(RectF host_rect, uint8_t with_children);
  // The dirty region (coordinates of `rect`); with children, united with theirs.
  virtual RectF GetDirtyRect(uint8_t with_children);
  virtual void AddDirtyRect(RectF r);
  virtual void ClearDirtyRect();
  virtual RectF LocalToHostRect(RectF r);
  virtual PointF LocalToHostPoint(PointF p);
  virtual RectF HostToLocalRect(RectF r);
  // Mouse input (host coordinates). The base offers it to the visible children from the
  // last to the first, each hit within its rectangle clipped to this widget's content;
  // true when one took it.
  virtual bool OnMouseDown(PointF p, int32_t button);
  virtual bool OnMouseUp(PointF p, int32_t button);
  virtual bool OnDoubleClick(PointF p, int32_t button);
  virtual bool OnMouseMove(PointF p, int32_t buttons, uint8_t control, uint8_t shift);
  virtual bool OnMouseWheel(PointF p, int32_t delta, int32_t buttons, uint8_t control, uint8_t shift);
  // The capture operations travel up to the host, which keeps the captured widget; in a
  // tree without a host they do nothing or answer false. A null `w` means this widget.
  virtual void CaptureMouse(Widget* w);
  virtual void ReleaseMouse();
  virtual bool HasCapture(Widget* w);
  virtual bool IsMouseCaptured();

  // The text unchanged when it is at most `max_width` wide on the widget's canvas in `font`;
  // else its longest prefix that fits with a trailing U+2026 (see `fit_text_ellipsis`).
  sunvex::str_t FitTextWithEllipsis(const sunvex::str_t& text, const Font& font, float max_width);
  // The rectangle the entry's corners give in the parent content `parent` (at the origin).
  static RectF AnchorCorners(const RectF& parent, const ChildEntry& entry);
  // `r` grown to the child's preferred size (and, for a corner pair anchored to one edge,
  // to the insets' extent); never shrunk.
  static RectF FitChildRect(RectF r, const ChildEntry& entry);

  Canvas* canvas() const { return canvas_; }
  // Whether `Paint` stores every pixel of the widget's rectangle within the area it is given,
  // whatever lay there (its host then need not clear that area first).
  bool paints_opaque() const { return paints_opaque_ != 0; }
  uint8_t auto_width() const { return auto_width_; }
  uint8_t auto_height() const { return auto_height_; }
  void set_auto_size(uint8_t width, uint8_t height) {
    auto_width_ = width;
    auto_height_ = height;
  }

 protected:
  // The default dispatch behind the five mouse operations: `call` is offered to each
  // visible child hit by p, from the last to the first, until one returns true.
  template <class Call>
  bool DispatchToChildren(PointF p, Call call);

  Widget* parent_ = nullptr;
  uint8_t visible_ = 1;
  std::vector<ChildEntry, core_allocator<ChildEntry>> children_;
  RectF rect_;
  Canvas* canvas_ = nullptr;  // not owned; the host's back buffer
  uint8_t dirty_ = 1;
  RectF dirty_rect_ = RectF::EmptyValue();
  uint8_t auto_width_ = 1;
  uint8_t auto_height_ = 1;
  uint8_t paints_opaque_ = 0;

 private:
  void DeleteChildren();
};

// Whether `p` lies in `r`, its right and bottom edges excluded (the mouse hit rule:
// x0 <= x < x1 and y0 <= y < y1).
inline bool rect_hits(const RectF& r, PointF p) { return r.x0 <= p.x && p.x < r.x1 && r.y0 <= p.y && p.y < r.y1; }

// A floating result as a whole number, truncated towards zero and kept inside the i32
// range (an infinity or a not-a-number gives the nearer end, or 0).
inline int32_t clamp_to_int(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The whole pixels a pen's border takes: its width, 0 when it draws nothing.
inline int32_t pen_border(const Pen& pen) { return pen.style == kPenNone ? 0 : clamp_to_int(pen.width); }

}  // namespace Pexlor::UI

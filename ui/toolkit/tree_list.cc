/*
 * Displays a tree of legend nodes as a scrolling list of rows, with expand triangles, check boxes,
 * icons and captions. Painting, hit testing and row lookup share one walk that works out the row
 * rectangles afresh from the node sizes and the scroll position, so no row positions are stored.
 * Clicks are resolved to a part of a row and then flip the node's state, raise events and mark
 * areas for repainting. The total height is the one cached layout value, and a change of expansion
 * must mark it stale.
 */
#include "ui/toolkit/tree_list.h"

#include <algorithm>
#include <cmath>

#include "core/picture_helpers.h"
#include "draw/clip_scope.h"

namespace Pexlor::UI {

namespace {

// A copy of `picture` recoloured: black becomes the pen colour, white the brush colour.
Bitmap tinted(const Bitmap& picture, const Pen& pen, const Brush& brush) {
  // Works on a copy because the constructor tints the same source picture more than once, in
  // different colours.
  Bitmap copy = picture;
  sunvex::tint_image(&copy, pen.colour, brush.colour);
  return copy;
}

PointF picture_size(const Bitmap& b) {
  // Negative dimensions count as 0, so they cannot shrink a row or move the parts to the right of
  // the picture backwards.
  return {static_cast<float>(std::max(b.width, 0)), static_cast<float>(std::max(b.height, 0))};
}

// The rectangle of a w x h picture whose left edge is x, centred on the line cy, on whole
// pixels.
RectF centred_box(int32_t x, int32_t cy, PointF size) {
  const int32_t w = clamp_to_int(size.x), h = clamp_to_int(size.y);
  // The half height is a whole-number division: a picture 15 high centred on 100 runs from 93 to
  // 108.
  const float top = static_cast<float>(cy - h / 2);
  return {static_cast<float>(x), top, static_cast<float>(x + w), top + static_cast<float>(h)};
}

}  // namespace

TreeListLook TreeListLook::FromSheet(const StyleSheet& s) {
  TreeListLook look;
  look.base_pen = s.GetPen(u"PenBase");
  look.base_brush = s.GetBrush(u"BrushBase");
  look.text_font = s.GetFont(u"FontText");
  look.expanded_pen = s.GetPen(u"PenExpanded");
  look.expanded_brush = s.GetBrush(u"BrushExpanded");
  look.collapsed_pen = s.GetPen(u"PenCollapsed");
  look.collapsed_brush = s.GetBrush(u"BrushCollapsed");
  look.checked_enabled_pen = s.GetPen(u"PenCheckedEnabled");
  look.checked_enabled_brush = s.GetBrush(u"BrushCheckedEnabled");
  look.checked_disabled_pen = s.GetPen(u"PenCheckedDisabled");
  look.checked_disabled_brush = s.GetBrush(u"BrushCheckedDisabled");
  look.unchecked_enabled_pen = s.GetPen(u"PenUncheckedEnabled");
  look.unchecked_enabled_brush = s.GetBrush(u"BrushUncheckedEnabled");
  look.unchecked_disabled_pen = s.GetPen(u"PenUncheckedDisabled");
  look.unchecked_disabled_brush = s.GetBrush(u"BrushUncheckedDisabled");
  look.sel_pen = s.GetPen(u"PenSel");
  look.sel_brush = s.GetBrush(u"BrushSel");
  look.checkbox = s.GetPicture(u"toc_checkbox");
  look.checkbox_empty = s.GetPicture(u"toc_checkbox_empty");
  look.base_size = s.GetSize(u"BaseSize");
  look.bar_width = s.GetSize(u"ScrollBarSize");
  return look;
}

TreeList::TreeList(const TreeListLook& look, const RectF& rect)
    : ScrollView(look.sel_pen, rect, look.base_pen, look.base_brush, look.sel_brush, look.base_size, look.bar_width),
      look_(look),
      root_(true, sunvex::str_t()),
      checked_enabled_(tinted(look.checkbox, look.checked_enabled_pen, look.checked_enabled_brush)),
      checked_disabled_(tinted(look.checkbox, look.checked_disabled_pen, look.checked_disabled_brush)),
      unchecked_enabled_(tinted(look.checkbox_empty, look.checked_enabled_pen, look.checked_enabled_brush)),
      unchecked_disabled_(tinted(look.checkbox_empty, look.checked_disabled_pen, look.checked_disabled_brush)) {
  // `PaintNode` hands the canvas the left edge of the caption and the middle line of the row, so
  // the font must align left and to the middle whatever the style sheet says.
  look_.text_font.v_align = 1;
  look_.text_font.h_align = 0;
  // Copied after the alignments are set, so that disabled captions sit exactly where enabled ones
  // do.
  disabled_font_ = look_.text_font;
  disabled_font_.colour = look_.checked_disabled_pen.colour;
}

TreeList::~TreeList() { root_.ClearChildren(); }

void* TreeList::QueryType(int32_t id) {
  return id == widget_ids::kTreeList || id == widget_ids::kScrollView || id == widget_ids::kWidget ? this : nullptr;
}
int32_t TreeList::TypeId() const { return widget_ids::kTreeList; }

PointF TreeList::MeasureCaption(const LegendNode* node) {
  // Without a canvas a caption counts as having no size, so row heights then come from the check
  // box picture.
  if (node->caption.empty() || canvas_ == nullptr) return {0, 0};
  float w = 0, h = 0;
  canvas_->MeasureText(look_.text_font, node->caption.c_str(), static_cast<int32_t>(node->caption.length()), &w, &h,
                       nullptr);
  return {w, h};
}

int32_t TreeList::GetIndent(int32_t depth) {
  // Each level moves in by two fifths of the expand box width: with a box 15 wide, depth 2 starts
  // at 2 * 15 * 2 / 5 = 12.
  return clamp_to_int(static_cast<double>(depth) * GetExpandBoxSize().x * 2 / 5);
}

// The triangle has no picture of its own and takes the room of a check box, so both columns are
// equally wide.
PointF TreeList::GetExpandBoxSize() { return picture_size(checked_enabled_); }
PointF TreeList::GetCheckBoxSize() { return picture_size(checked_enabled_); }

PointF TreeList::MeasureNode(LegendNode* node, int32_t depth) {
  const PointF caption = MeasureCaption(node);
  float w = static_cast<float>(GetIndent(depth)) + GetExpandBoxSize().x;
  if (node->has_check_box) w += GetCheckBoxSize().x;
  w += static_cast<float>(IconColumn(node));
  w += caption.x;
  // A row is twice the caption height plus half a pixel, or the check box picture plus 2 if that
  // is more: a caption 14 high and a picture 15 high give max(28.5, 17) = 28.5.
  const float h = std::max(2 * caption.y + 0.5f, picture_size(checked_enabled_).y + 2);
  return {w, h};
}

PointF TreeList::GetRowSize(LegendNode* node, int32_t depth) {
  const PointF size = MeasureNode(node, depth);
  // The row spans the full width of the list whatever its content needs; `MeasureNode` supplies
  // the height.
  return {rect_.x1 - rect_.x0, size.y};
}

// Calls `visit` with each row's node, depth and rectangle in host coordinates, from top to bottom,
// until it returns false. Rows scrolled out of sight are visited too, so callers do their own
// clipping. With the list at y 100, a border of 1 and a scroll position of 30, the first row
// starts at 71. Heights may be fractional and are added up unrounded.
template <class Visit>
void TreeList::ForEachRow(Visit visit) {
  const RectF r = GetHostRect();
  const float left = r.x0 + static_cast<float>(border_);
  const float width = rect_.x1 - rect_.x0;
  float top = r.y0 + static_cast<float>(border_) - static_cast<float>(scroll_pos_);
  for (LegendTreeIterator it(&root_, false); it.current() != nullptr; it.Next()) {
    const float h = GetRowSize(it.current(), it.depth()).y;
    const RectF row{left, top, left + width, top + h};
    if (!visit(it.current(), it.depth(), row)) return;
    top += h;
  }
}

int32_t TreeList::IconColumn(const LegendNode* node) {
  const LegendNode* parent = node != nullptr ? node->GetParent() : nullptr;
  if (parent == nullptr) {
    const Bitmap* icon = node != nullptr ? node->GetIcon() : nullptr;
    return icon != nullptr ? clamp_to_int(picture_size(*icon).x) : 0;
  }
  // Siblings share the width of their widest icon so that their captions line up: icons 16 and 24
  // wide give both rows a column of 24, and so does a sibling without an icon. A node without a
  // parent uses its own icon's width.
  int32_t widest = 0;
  for (int32_t i = 0; i < parent->ChildCount(); ++i)
    if (const Bitmap* icon = parent->ChildAt(i)->GetIcon()) widest = std::max(widest, clamp_to_int(picture_size(*icon).x));
  return widest;
}

int32_t TreeList::GetContentHeight() {
  // Measured again only when marked stale. The walk uses the same iterator setting as
  // `ForEachRow`, so the height covers the rows that are laid out.
  if (height_stale_) {
    double sum = 0;
    for (LegendTreeIterator it(&root_, false); it.current() != nullptr; it.Next())
      sum += GetRowSize(it.current(), it.depth()).y;
    content_height_ = clamp_to_int(sum + 0.5);
    height_stale_ = 0;
  }
  return content_height_;
}

PointF TreeList::GetMinimumSize() {
  PointF size{0, 0};
  // The result is the widest and the tallest single row, not the height of the whole list. The
  // iterator's flag differs here from the one the layout walks use.
  for (LegendTreeIterator it(&root_, true); it.current() != nullptr; it.Next()) {
    const PointF s = MeasureNode(it.current(), it.depth());
    size.x = std::max(size.x, s.x);
    size.y = std::max(size.y, s.y);
  }
  return size;
}

void TreeList::Paint(RectF area) {
  if (canvas_ == nullptr) return;
  // The area is taken one pixel higher unless it starts at the top.
  if (area.y0 != 0) {
    area.y0 -= 1;
    area.y1 -= 1;
  }
  const RectF r = GetHostRect();
  const float b = static_cast<float>(border_);
  const float s = static_cast<float>(scroll_pos_);
  {
    RectF back = r;
    RectF::Intersect(back, area);
    ClipScope clip(canvas_, back);
    if (!clip.empty()) {
      // The gradient spans the whole content, so it scrolls with the rows.
      const float span = std::max(r.y1 - r.y0, static_cast<float>(GetContentHeight()));
      const PointF from{r.x0, r.y0 - s}, to{r.x1, r.y0 - s + span};
      canvas_->DrawGradientRect(&look_.base_pen, &look_.base_brush, r, &from, &to);
    }
  }
  {
    RectF inner{r.x0 + b, r.y0 + b, r.x1 - b, r.y1 - b};
    RectF::Intersect(inner, area);
    ClipScope clip(canvas_, inner);
    if (clip.empty()) return;
    ForEachRow([&](LegendNode* node, int32_t depth, const RectF& row) {
      // Rows come in order from top to bottom, so the first one starting at or below the area's
      // bottom ends the walk. Rows wholly above the area are passed over without painting.
      if (row.y0 >= area.y1) return false;
      if (row.y1 > area.y0) {
        PaintNode(node, depth, row, area);
        painted_since_scroll_ = 1;
      }
      return true;
    });
  }
  // Drawn last and outside the block that clips the rows, so the bar lies over them and is not
  // held to the area inside the border.
  DrawScrollBar();
}

void TreeList::PaintNode(LegendNode* node, int32_t depth, RectF row, RectF) {
  // `x` moves right by whole pixels, one column at a time. `HitTest` repeats the same steps for
  // the expand and check boxes, so a change to the order or widths here must be made there too, or
  // clicks will miss what is drawn.
  int32_t x = clamp_to_int(static_cast<double>(GetIndent(depth)) + row.x0);
  const int32_t cy = clamp_to_int((static_cast<double>(row.y0) + row.y1) / 2);
  const PointF box = GetExpandBoxSize();
  if (node->ChildCount() > 0) DrawExpandBox(node->expanded, centred_box(x, cy, box));
  // Advances even when the node has no children and no triangle was drawn, so leaves line up with
  // siblings that can be expanded.
  x += clamp_to_int(box.x);
  if (node->has_check_box) {
    const PointF check = GetCheckBoxSize();
    DrawCheckPicture(node->checked, node->enabled, centred_box(x, cy, check));
    x += clamp_to_int(check.x);
  }
  if (const Bitmap* icon = node->GetIcon()) {
    const PointF size = picture_size(*icon);
    // The icon is drawn at its own width at the left of the column, while the next step advances
    // by the shared column width.
    canvas_->DrawBitmap(icon, centred_box(x, cy, size), true, 255);
  }
  x += IconColumn(node);
  if (node->caption.empty()) return;
  x += step_;
  // Nothing is drawn when the columns before the caption have used up the row.
  if (!(row.x1 > static_cast<float>(x))) return;
  float room = row.x1 - static_cast<float>(x);
  // Keeps the end of the caption back from the right edge when the scroll bar takes room there.
  if (HasScrollBar()) room -= static_cast<float>(step_);
  const Font& font = node->enabled ? look_.text_font : disabled_font_;
  const sunvex::str_t& text = fitted_.Fit(canvas_, node, node->caption, font, room);
  canvas_->DrawText(font, text.c_str(), static_cast<int32_t>(text.length()),
                    PointF{static_cast<float>(x), static_cast<float>(cy)}, 3);
}

void TreeList::DrawExpandBox(uint8_t expanded, RectF rect) {
  if (canvas_ == nullptr) return;
  const int32_t d = clamp_to_int((rect.x1 - rect.x0) / 2);
  const float cx = (rect.x0 + rect.x1) / 2, cy = (rect.y0 + rect.y1) / 2;
  if (expanded) {
    // A right triangle with its right angle at the bottom right.
    const float l = static_cast<float>(d / 2);
    // For a box 16 wide, `d` is 8 and `l` is 4, so both legs are 8 long. The fourth point repeats
    // the first to close the outline.
    const PointF pts[4] = {{cx - l, cy + l}, {cx + l, cy - l}, {cx + l, cy + l}, {cx - l, cy + l}};
    canvas_->DrawPolygon(&look_.expanded_pen, &look_.expanded_brush, pts, 4);
  } else {
    // A triangle pointing right.
    constexpr double kSqrt2 = 1.41421356;
    // This is the expanded triangle turned by 45 degrees: its upright side is d * sqrt(2) long and
    // its tip lies d / sqrt(2) to the right, which again makes a right angle with legs of length
    // d. For d = 8 that is about 11.3 high and 5.7 wide before rounding. `d / 4` is a whole-number
    // division, so a `d` of 10 shifts by 2.
    const double dd = d;
    const float left = static_cast<float>(clamp_to_int(cx + d / 4 - dd * kSqrt2 / 4));
    const float top = static_cast<float>(clamp_to_int(cy - dd / kSqrt2));
    const float bottom = static_cast<float>(clamp_to_int(cy + dd / kSqrt2));
    const float tip = static_cast<float>(clamp_to_int(left + dd * kSqrt2 / 2));
    const PointF pts[4] = {{left, top}, {tip, cy}, {left, bottom}, {left, top}};
    canvas_->DrawPolygon(&look_.collapsed_pen, &look_.collapsed_brush, pts, 4);
  }
}

void TreeList::DrawCheckBox(uint8_t checked, uint8_t enabled, RectF rect) {
  if (canvas_ == nullptr) return;
  // The square takes four fifths of the rectangle, and the mark is a smaller square inside it. A
  // rectangle 20 wide gives e = 16 and an outer half side of 8; the inset is 16 / 3 = 5, leaving a
  // mark with a half side of 3.
  const int32_t e = clamp_to_int((rect.x1 - rect.x0) * 4 / 5);
  const float h = static_cast<float>(e / 2);
  const float cx = (rect.x0 + rect.x1) / 2, cy = (rect.y0 + rect.y1) / 2;
  const auto square = [&](float inset, const Pen& pen, const Brush& brush) {
    const float k = h - inset;
    const PointF pts[5] = {{cx - k, cy - k}, {cx + k, cy - k}, {cx + k, cy + k}, {cx - k, cy + k}, {cx - k, cy - k}};
    canvas_->DrawPolygon(&pen, &brush, pts, 5);
  };
  if (enabled)
    square(0, look_.unchecked_enabled_pen, look_.unchecked_enabled_brush);
  else
    square(0, look_.unchecked_disabled_pen, look_.unchecked_disabled_brush);
  if (!checked) return;
  const float in = static_cast<float>(e / 3);
  if (enabled)
    square(in, look_.checked_enabled_pen, look_.checked_enabled_brush);
  else
    square(in, look_.checked_disabled_pen, look_.checked_disabled_brush);
}

void TreeList::DrawCheckPicture(uint8_t checked, uint8_t enabled, RectF rect) {
  if (canvas_ == nullptr) return;
  // The four pictures were tinted in the constructor, so painting a row just picks one by the two
  // flags.
  const Bitmap* picture = checked ? (enabled ? &checked_enabled_ : &checked_disabled_)
                                  : (enabled ? &unchecked_enabled_ : &unchecked_disabled_);
  canvas_->DrawBitmap(picture, rect, false, 255);
}

RectF TreeList::GetNodeRect(LegendNode* node) {
  // Stays empty when the walk does not reach the node. The rectangle found is in host coordinates
  // and may lie outside the visible part of the list.
  RectF found = RectF::EmptyValue();
  ForEachRow([&](LegendNode* n, int32_t, const RectF& row) {
    if (n != node) return true;
    found = row;
    return false;
  });
  return found;
}

TreeList::Hit TreeList::HitTest(PointF p) {
  Hit hit;
  ForEachRow([&](LegendNode* node, int32_t depth, const RectF& row) {
    // Later rows start lower still, so once a row begins below the point no other can contain it.
    if (row.y0 > p.y) return false;
    if (!rect_hits(row, p)) return true;
    hit.node = node;
    hit.depth = depth;
    hit.row = row;
    hit.part = HitPart::kRow;
    return false;
  });
  // A miss is reported by a null node, which callers must not dereference; both click handlers
  // test `part` before using the node.
  if (hit.node == nullptr) return hit;
  int32_t x = clamp_to_int(static_cast<double>(GetIndent(hit.depth)) + hit.row.x0);
  const int32_t cy = clamp_to_int((static_cast<double>(hit.row.y0) + hit.row.y1) / 2);
  const PointF box = GetExpandBoxSize();
  // A leaf has no triangle, so a point in that empty space stays a hit on the row itself.
  if (hit.node->ChildCount() > 0 && rect_hits(centred_box(x, cy, box), p)) {
    hit.part = HitPart::kExpandBox;
    return hit;
  }
  x += clamp_to_int(box.x);
  if (hit.node->has_check_box && rect_hits(centred_box(x, cy, GetCheckBoxSize()), p)) hit.part = HitPart::kCheckBox;
  return hit;
}

void TreeList::ToggleExpansion(LegendNode* node) {
  // Makes the next `GetContentHeight` measure the rows again, since flipping the node changes
  // which of them are laid out.
  height_stale_ = 1;
  // Handlers of this event still see the old `expanded` value; those of `expand_toggled` see the
  // new one, after the scroll position has been applied again.
  event_raise(expand_toggling, node);
  node->expanded = node->expanded ? 0 : 1;
  AddDirtyRect(GetRect());
  // The position is set to its own value because the content height it was chosen for has changed.
  SetScrollPos(GetScrollPos());
  InvalidateRect(GetHostRect(), 0);
  event_raise(expand_toggled, node);
}

bool TreeList::OnClick(PointF p, int32_t) {
  const Hit hit = HitTest(p);
  if (hit.part == HitPart::kExpandBox) {
    ToggleExpansion(hit.node);
    InvalidateRect(GetHostRect(), 0);
  } else if (hit.part == HitPart::kCheckBox) {
    hit.node->checked = hit.node->checked ? 0 : 1;
    event_raise(check_toggled, hit.node);
    // The layout is unchanged by a check mark, so one row is enough to repaint. `GetNodeRect`
    // answers in host coordinates and has to be converted to local ones first.
    AddDirtyRect(HostToLocalRect(GetNodeRect(hit.node)));
  }
  return true;
}

bool TreeList::OnItemDoubleClick(PointF p, int32_t) {
  const Hit hit = HitTest(p);
  // Double clicks on the expand or check box do nothing here, which leaves those parts to
  // `OnClick`. The event counts as used even when no row was hit.
  if (hit.part == HitPart::kRow) {
    ToggleExpansion(hit.node);
    InvalidateRect(GetHostRect(), 0);
  }
  return true;
}

}  // namespace Pexlor::UI

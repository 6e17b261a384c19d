/*
 * Shows captioned pictures as a scrolling grid of equal cells, and wraps that grid in a host
 * widget that it fills. Adding an item fits its caption and lays out the whole grid in coordinates
 * relative to the list's corner. Painting and hit testing then apply the scroll offset and the
 * list's position to those stored rectangles, in opposite directions. The canvas should be set
 * before items are added, since captions are measured only at that moment. A click becomes a cell
 * index, which turns into the selection and then goes out through an event.
 */
#include "ui/toolkit/pin_list.h"

#include <algorithm>
#include <cmath>

#include "core/picture_helpers.h"
#include "core/wide_format.h"
#include "draw/clip_scope.h"
#include "ui/toolkit/skin.h"

namespace Pexlor::UI {

namespace {


RectF moved_up(const RectF& r, float dy) { return {r.x0, r.y0 - dy, r.x1, r.y1 - dy}; }
RectF moved(const RectF& r, float dx, float dy) { return {r.x0 + dx, r.y0 + dy, r.x1 + dx, r.y1 + dy}; }
// All four edges count as inside, so a point on a border shared by two rectangles is held by both.
bool holds(const RectF& r, float x, float y) { return r.x0 <= x && x <= r.x1 && r.y0 <= y && y <= r.y1; }

Font caption_font_from_skin() {
  Font f;
  f.face = sunvex::str_t(u"Arial");
  f.style = 0;
  f.back_colour = 0xFFFFFFFF;
  f.halo = 0;
  f.colour = parse_skin_color(skin_value(sunvex::str_t(u"OddFont")), 255);
  f.size = static_cast<float>(skin_size(u"LeftWindowFontSize") * 0.75);
  return f;
}

}  // namespace

PinList::PinList(const StyleSheet& sheet)
    : ItemList(sheet.GetPen(u"ListSelectionBorder"), sheet.GetPen(u"PenInfo2"), sheet.GetPen(u"PenInfo1"),
               sheet.GetFont(u"FontInfo1"), sheet.GetBrush(u"BrushInfo1"), sheet.GetFont(u"FontInfo2"),
               sheet.GetBrush(u"BrushInfo2"), sheet.GetFont(u"FontSel"), sheet.GetBrush(u"ListSelectionBkg"),
               sheet.GetPen(u"PenNav"), sheet.GetBrush(u"BrushNav"), sheet.GetSize(u"BaseSize"),
               sheet.GetSize(u"ScrollBarSize"), RectF::EmptyValue()),
      background_brush_(sheet.GetBrush(u"PinWidgetBkg")),
      frame_pen_(sheet.GetPen(u"PinWidgetDataBorder")),
      cell_brush_(sheet.GetBrush(u"PinWidgetDataBkg")),
      outer_brush_(sheet.GetBrush(u"PinWidgetFrameBkg")),
      caption_font_(caption_font_from_skin()) {
  // The grid paints its cells its own way, not as the item list's rows.
  paints_opaque_ = 0;
  frame_pen_.width = 1.0f;
  // Solid, 1 wide, round cap and join: the pen defaults.
  selected_frame_pen_.colour = sheet.GetPen(u"PinWidgetSelectedDataBorder").colour;
  border_ = 1;
  // The first cell is drawn with the selected frame before anything has been clicked.
  selected_ = 0;
}

PinList::~PinList() = default;

void PinList::SetCanvas(Canvas* c) {
  if (c != nullptr) c->BeginDraw();
  Widget::SetCanvas(c);
}

// The caption is shortened and measured once, here; `Relayout` reuses the stored size, so a later
// canvas or font change does not refit it. Without a canvas the caption size is left unmeasured.
// Only the picture's pointer is kept, so the bitmap must outlive the cell.
void PinList::AddItem(const sunvex::str_t& caption, const Bitmap* picture) {
  PinItem item;
  DrawContext dc;
  dc.canvas = canvas_;
  item.caption = sunvex::fit_text_ellipsis(dc, &caption_font_, caption, kCellWidth);
  if (canvas_ != nullptr)
    canvas_->MeasureText(caption_font_, item.caption.c_str(), item.caption.length(), &item.caption_width,
                              &item.caption_height, nullptr);
  item.picture = picture;
  cells_.push_back(std::move(item));
  Relayout();
  Repaint();
}

void PinList::Relayout() {
  layout_stale_ = false;
  const RectF r = GetHostRect();
  const float w = r.x1 - r.x0;
  // `Paint` compares this width with the current one to notice a resize; height needs no such
  // check because the columns depend on width alone.
  laid_out_width_ = w;
  // At least one column: a list narrower than one cell and its two gaps (or not laid out
  // yet, with a negative width) would otherwise divide by a column count of zero.
  const double fit = std::trunc((static_cast<double>(w) - kOuterGap) / (kOuterGap + kCellWidth));
  // The cap keeps the conversion to a 32-bit integer in range for an absurdly wide list.
  columns_ = fit >= 1 ? static_cast<int32_t>(std::min(fit, 1e6)) : 1;
  const float n = static_cast<float>(columns_);
  // Leftover width is shared evenly by the gaps, including both outer ones: three columns have
  // four gaps. In a list narrower than one cell the gap is negative, and the single cell overhangs
  // both sides equally.
  const float g = (w - n * kCellWidth) / (n + 1);
  float t = kOuterGap;
  int64_t height = static_cast<int64_t>(kOuterGap);
  const float row_step = std::trunc(kCellHeight + kRowGap);
  for (size_t i = 0; i < cells_.size(); ++i) {
    PinItem& cell = cells_[i];
    const int32_t c = static_cast<int32_t>(i % static_cast<size_t>(columns_));
    const float x = std::trunc(g + (kCellWidth + g) * static_cast<float>(c));
    // A new row starts at column 0. The first row already has its top, so only later rows move
    // `t`, while every row adds to the height: seven cells in three columns move `t` twice and add
    // three row steps.
    if (c == 0) {
      if (i != 0) t += row_step;
      height += static_cast<int64_t>(row_step);
    }
    cell.cell = {x, t, x + kCellWidth, t + kCellHeight};
    cell.frame_rect = {x, t, x + kCellWidth, t + kCellHeight - kCaptionBand};
    const float pw = cell.picture != nullptr ? static_cast<float>(cell.picture->width) : 0.0f;
    const float ph = cell.picture != nullptr ? static_cast<float>(cell.picture->height) : 0.0f;
    const float pl = x + (kCellWidth - pw) / 2, pt = t + (kCellHeight - kCaptionBand - ph) / 2;
    cell.picture_rect = {pl, pt, pl + pw, pt + ph};
    const float cl = x + (kCellWidth - cell.caption_width) / 2;
    const float ct = t + (kCellHeight - kCaptionBand) + (kCaptionBand - cell.caption_height) / 2;
    cell.caption_rect = {cl, ct, cl + cell.caption_width, ct + cell.caption_height};
  }
  content_height_ = static_cast<int32_t>(std::min<int64_t>(height, INT32_MAX));
}

int32_t PinList::GetContentHeight() { return content_height_; }

// Marking the layout stale makes the next `Paint` lay out again even at an unchanged width. The
// scroll returns to 0 so that new items start at the top.
void PinList::Clear() {
  layout_stale_ = true;
  cells_.clear();
  content_height_ = 0;
  AddDirtyRect(GetRect());
  InvalidateRect(GetHostRect(), 0);
  ItemList::Clear();
  scroll_pos_ = 0;
}

void PinList::Paint(RectF) {
  if (canvas_ == nullptr) return;
  const RectF r = GetHostRect();
  const float b = static_cast<float>(border_);
  const float s = static_cast<float>(scroll_pos_);
  canvas_->Clear(outer_brush_.colour, &r);
  {
    const RectF inner{r.x0 + b, r.y0 + b, r.x1 - b, r.y1 - b};
    ClipScope clip(canvas_, inner);
    if (clip.empty()) return;
    canvas_->Clear(background_brush_.colour, &inner);
    if (layout_stale_ || r.x1 - r.x0 != laid_out_width_) Relayout();
    for (size_t i = 0; i < cells_.size(); ++i) {
      const PinItem& cell = cells_[i];
      // Skips cells wholly above or below the view: at scroll 100 a cell ending at 90 is left out,
      // one ending at 110 is drawn in part.
      if (cell.cell.y1 < s || cell.cell.y0 - s > inner.y1 - r.y0) continue;
      // Cell rectangles are relative to the list's corner; moved there and up by the scroll.
      const auto place = [&](const RectF& c) { return moved(moved_up(c, s), r.x0, r.y0); };
      const Pen& pen = static_cast<int32_t>(i) == selected_ ? selected_frame_pen_ : frame_pen_;
      canvas_->DrawRect(&pen, &cell_brush_, place(cell.frame_rect));
      if (cell.picture != nullptr) canvas_->DrawBitmap(cell.picture, place(cell.picture_rect), false, 255);
      const RectF caption = place(cell.caption_rect);
      canvas_->DrawText(caption_font_, cell.caption.c_str(), cell.caption.length(), PointF{caption.x0, caption.y0}, 3);
    }
  }
  // Cells scrolled partly under the border are covered again.
  canvas_->DrawRect(nullptr, &outer_brush_, RectF{r.x0, r.y0 - 1, r.x1, r.y0 + b});
  canvas_->DrawRect(nullptr, &outer_brush_, RectF{r.x0, r.y1 + 1 - b, r.x1, r.y1 + 1});
  // Tested after any relayout above, so the height is current, and drawn last so that the bar lies
  // over the cells and border strips.
  if (r.y1 - r.y0 < static_cast<float>(content_height_)) DrawScrollBar();
  painted_since_scroll_ = 1;
}

// Undoes the placement done in `Paint`: with the list at (10, 20) and scroll 30, the point (15,
// 40) becomes (5, 50) in cell coordinates. The caption band counts as part of the cell; gaps and
// points outside the list give -1.
int32_t PinList::HitTest(PointF p) {
  const RectF r = GetHostRect();
  if (!(r.x0 <= p.x && p.x < r.x1 && r.y0 <= p.y && p.y < r.y1)) return -1;
  const float x = p.x - r.x0;
  const float y = std::trunc(p.y - r.y0 + static_cast<float>(scroll_pos_));
  for (size_t i = 0; i < cells_.size(); ++i)
    if (holds(cells_[i].cell, x, y)) return static_cast<int32_t>(i);
  return -1;
}

bool PinList::OnClick(PointF p, int32_t) {
  const int32_t i = HitTest(p);
  if (i == -1) return true;
  SetSelected(i);
  // Raised after the selection has changed. The repaint request follows, so a handler must not
  // destroy the list.
  event_raise(item_clicked, i);
  AddDirtyRect(GetRect());
  InvalidateRect(GetHostRect(), 0);
  return true;
}

bool PinList::OnItemDoubleClick(PointF p, int32_t) {
  const int32_t i = HitTest(p);
  if (i == -1) return true;
  SetSelected(i);
  event_raise(item_double_clicked, i);
  AddDirtyRect(GetRect());
  InvalidateRect(GetHostRect(), 0);
  return true;
}

// Only the top-left corner of `position` is used; the extent comes from `size`.
PinListHost::PinListHost(const RectF& position, const StyleSheet& sheet, PointF size, BufferFactory factory)
    : WidgetHost(PointF{position.x0, position.y0}, size, std::move(factory)),
      sheet_(sheet),
      base_size_(sheet.GetSize(u"BaseSize")),
      list_(new PinList(sheet)) {
  event_subscribe(list_->copy_region_requested,
                  make_member_delegate(static_cast<WidgetHost*>(this), &WidgetHost::CopyRegion));
  AddChild(list_, {0, 0, -1, -1}, kAnchorTopLeft, kAnchorBottomRight);
}

PinListHost::~PinListHost() = default;

}  // namespace Pexlor::UI

// `PinList`: pictures with short captions in a grid of equal cells that wraps to as many
// columns as the list's width allows and scrolls vertically; a click selects a cell, a
// double click activates it. The pushpin symbol chooser shows its pictures in one.
//
// It is an `ItemList` that keeps its cells in its own members (the inherited rows stay
// empty) and replaces the painting, hit testing, the two click handlers, the content height
// and clearing; selection and the three events are the item list's. The selection starts at
// 0, so the first cell is framed as selected as soon as it exists.
//
// Grid, in pixels, relative to the list's top-left corner (W: the list's width):
//   columns n = trunc((W - 14) / 68), at least 1 (a list narrower than 82 pixels, or not
//   laid out yet, has one column); gap g = (W - 54 n) / (n + 1);
//   cell i: column c = i mod n, x = trunc(g + (54 + g) c), top t = 14 + 84 row;
//   cell (x, t, x + 54, t + 70): a framed area (x, t, x + 54, t + 52) with the picture
//   centred in it, and a caption band of 18 below with the caption centred in it;
//   content height = 14 + 84 rows.
// The grid is laid out by each `AddItem`, and again by the next paint after a `Clear` or
// when the list's width changed since the last layout. Clicks in the gaps hit nothing.
//
// Style-sheet entries: "PinWidgetFrameBkg" (brush: the 1-pixel border), "PinWidgetBkg"
// (brush: the area inside), "PinWidgetDataBorder" (pen of the cell frames, drawn 1 wide),
// "PinWidgetSelectedDataBorder" (its colour frames the selected cell), "PinWidgetDataBkg"
// (brush: the framed areas), "BaseSize" and "ScrollBarSize" (scroll step and bar), "PenNav"
// and "BrushNav" (the thumb), and the item list's row styles. Captions are drawn in "Arial"
// in the skin colour "OddFont" at 0.75 of the skin size "LeftWindowFontSize".
//
// The pictures belong to the owner and must outlive the cells. The list must have its canvas
// (the host gives it when it adds the list) before cells are added: captions are measured
// on it.
//
// `PinListHost` is a widget host whose only child is one pin list.
#pragma once

#include <cstdint>
#include <vector>

#include "core/bitmap.h"
#include "core/str.h"
#include "draw/draw_records.h"
#include "ui/toolkit/item_list.h"
#include "ui/toolkit/style_sheet.h"
#include "ui/toolkit/widget_host.h"

namespace Pexlor::UI {

struct PinItem {
  sunvex::str_t caption;  // already shortened to the cell width
  const Bitmap* picture = nullptr;  // not owned
  float caption_width = 0;
  float caption_height = 0;
  RectF cell = RectF::EmptyValue();  // content coordinates
  RectF picture_rect = RectF::EmptyValue();
  RectF frame_rect = RectF::EmptyValue();  // the cell without its caption band
  RectF caption_rect = RectF::EmptyValue();
};

class PinList : public ItemList {
 public:
  static constexpr float kOuterGap = 14;
  static constexpr float kRowGap = 14;
  static constexpr float kCellWidth = 54;
  static constexpr float kCellHeight = 70;
  static constexpr float kCaptionBand = 18;

  explicit PinList(const StyleSheet& sheet);
  ~PinList() override;

  // Keeps the canvas and begins drawing on it.
  void SetCanvas(Canvas* c) override;
  void Paint(RectF area) override;
  // Selects the cell under p and raises `item_clicked`; a gap does nothing. Always true.
  bool OnClick(PointF p, int32_t button) override;
  // Selects the cell under p and raises `item_double_clicked`. Always true.
  bool OnItemDoubleClick(PointF p, int32_t button) override;
  int32_t GetContentHeight() override;
  // Empties the cells, the selection (-1) and the scroll position (without `scrolled`).
  void Clear() override;

  // Appends a cell with the caption shortened to the cell width, and lays the grid out.
  void AddItem(const sunvex::str_t& caption, const Bitmap* picture);
  using ItemList::AddItem;

  // The cell under p (host coordinates), or -1.
  int32_t HitTest(PointF p);
  // Lays the cells out for the list's current width.
  void Relayout();

  const std::vector<PinItem>& cells() const { return cells_; }
  int32_t columns() const { return columns_; }
  const Font& caption_font() const { return caption_font_; }

 private:
  Brush background_brush_;
  Pen frame_pen_;
  Pen selected_frame_pen_;
  Brush cell_brush_;
  Brush outer_brush_;
  Font caption_font_;
  std::vector<PinItem> cells_;
  bool layout_stale_ = true;
  float laid_out_width_ = 0;  // the width of the last layout
  int32_t columns_ = 1;
  int32_t content_height_ = 0;
};

class PinListHost : public WidgetHost {
 public:
  PinListHost(const RectF& position, const StyleSheet& sheet, PointF size, BufferFactory factory = {});
  ~PinListHost() override;

  PinList* list() { return list_; }
  int32_t base_size() const { return base_size_; }
  const StyleSheet& sheet() const { return sheet_; }

 private:
  const StyleSheet& sheet_;
  int32_t base_size_;
  PinList* list_;  // owned as the only child
};

}  // namespace Pexlor::UI

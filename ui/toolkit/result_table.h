// `ResultTable`: the flat counterpart of the result list (ui/toolkit/result_list.h). Every
// result is one row showing the result text and, under it and indented by 3S, the name of
// the layer it came from in a smaller bold grey font; rows are separated by thin lines. A
// click selects a row and reports its index (`selection_changed`, `item_clicked`).
//
// A row is value height + name height + 3S high (S = the style sheet's "BaseSize"). The
// table measures with the canvas it was given, so it must be added to its host before rows
// are added. Hit rectangles are built by the first paint after a `Clear` and again when the
// width changes or rows were added; the selected row's highlight is drawn from the row's
// painted place, so a row selected right after a refill shows selected at once.
//
// `ResultTableHost` is a widget host whose only child is one result table; it paints a whole
// repaint straight onto its window where it can (`WidgetHost::set_paints_direct`).
#pragma once

#include <cstdint>
#include <vector>

#include "ui/toolkit/result_list.h"

namespace Pexlor::UI {

// One text of a row: the value or the layer name.
struct ResultCell {
  sunvex::str_t text;
  sunvex::str_t fitted;      // shortened to the last painted width; empty until painted
  int32_t fitted_width = 0;  // the width `fitted` was made for
  float width = 0;           // measured, rounded to whole pixels
  float height = 0;
};

struct ResultRowHit {
  int32_t row = 0;
  RectF rect;  // x in canvas coordinates, y in content coordinates
};

class ResultTable : public ItemList {
 public:
  ResultTable(DisplayTransform* transform, const StyleSheet& sheet);
  ~ResultTable() override;

  void SetCanvas(Canvas* c) override;
  void Paint(RectF area) override;
  // Selects the row under p and reports its index; always true.
  bool OnClick(PointF p, int32_t button) override;
  // The rows' total height, plus 2 b - 1 when they do not fit the inner height.
  int32_t GetContentHeight() override;
  // Empties the table, the selection and the scroll position (without raising `scrolled`).
  void Clear() override;

  // Appends a row: the layer's name and the result text.
  void AddRow(const sunvex::str_t& name, const sunvex::str_t& value);
  // The row under p (host coordinates), or -1.
  int32_t HitTest(PointF p);

  int32_t row_count() const { return row_count_; }
  int32_t total_height() const { return total_height_; }
  const std::vector<ResultCell>& values() const { return values_; }
  const std::vector<ResultCell>& names() const { return names_; }
  const std::vector<ResultRowHit>& hit_rects() const { return hit_rects_; }

 private:
  float RowHeight(size_t i) const;
  void PaintRow(size_t i, float x, float y, float right);
  // A row's whole rectangle across the host rectangle, from its top y and its height h: its
  // hit rectangle (y in content coordinates) and, at its painted place, its highlight.
  RectF RowRect(const RectF& host_rect, double y, double h) const;
  void RebuildHitRects();
  // Stores the end pixel at (x, y) of a separator drawn from `from` to `to` as the line's cap
  // leaves it over the pixel there (a 32-bit raster canvas without a viewport origin), from
  // a line drawn once over that ground on a small canvas; false (nothing stored) otherwise.
  bool StoreLineEnd(float x, float y, bool last);

  // The ends of a separator over the last grounds met (`StoreLineEnd`).
  struct LineEnds {
    Colour ground = 0;
    Colour first = 0, last = 0;
  };
  static constexpr size_t kKeptLineEnds = 4;

  std::vector<LineEnds> line_ends_;
  std::vector<ResultCell> values_;
  std::vector<ResultCell> names_;
  std::vector<ResultRowHit> hit_rects_;
  int32_t row_count_ = 0;
  int32_t total_height_ = 0;
  Brush band_brush_;
  Pen line_pen_;
  Brush widget_brush_;
  Brush grey_brush_;
  TextSymbol name_symbol_;
  TextSymbol value_symbol_;
  DrawContext context_;
  int32_t width_cache_ = 0;
  uint8_t hits_stale_ = 1;  // rows came or went since the rectangles were built
};

class ResultTableHost : public WidgetHost {
 public:
  ResultTableHost(PointF position, const StyleSheet& sheet, DisplayTransform* transform, PointF size,
                  BufferFactory factory = {});
  ~ResultTableHost() override;

  ResultTable* table() { return table_; }
  int32_t base_size() const { return base_size_; }
  const StyleSheet& sheet() const { return sheet_; }

 private:
  const StyleSheet& sheet_;
  int32_t base_size_;
  ResultTable* table_;  // owned as the only child
};

}  // namespace Pexlor::UI

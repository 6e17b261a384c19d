// `ResultList`: search and identify results grouped under their layers. Each group is a
// header band with the layer's name in bold, followed by a framed white box in which the
// group's result texts stand one below the other, separated by thin lines. A click selects
// a result (`selection_changed` with its position in display order over all groups) and
// reports its number (`item_clicked`): the order in which `AddItem` received it.
//
// It is an `ItemList` that keeps its texts in its own members (the inherited row vector
// stays empty, so it never raises `item_double_clicked`) and replaces the painting, hit
// testing, content height and clearing. Sizes come from the style sheet's "BaseSize" (S,
// the scroll view's `step`): a header is S + the name's height high, a group's box area
// 3S plus 2S + the text's height per item. The list measures with the canvas it was given,
// so it must be added to its host before it is filled. Hit rectangles are built by the
// first paint after a `Clear` and again when the width changes; clicks before that hit
// nothing. The selected item's highlight is drawn from the item's painted place, so an item
// selected right after a refill shows selected at once. Names and texts too wide for the
// list are shortened with an ellipsis.
//
// `ResultListHost` is a widget host whose only child is one result list; it paints a whole
// repaint straight onto its window where it can (`WidgetHost::set_paints_direct`).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/canvas.h"
#include "core/str.h"
#include "draw/text_symbol.h"
#include "ui/toolkit/item_list.h"
#include "ui/toolkit/style_sheet.h"
#include "ui/toolkit/widget_host.h"

class DisplayTransform;

namespace Pexlor::UI {

struct ResultGroup {
  sunvex::str_t name;
  sunvex::str_t fitted_name;  // shortened to the last painted header width; empty until painted
  int32_t header_height = 0;
  int32_t items_height = 0;
  int32_t fitted_width = 0;  // the header width the fitted name was made for
};

struct ResultItem {
  sunvex::str_t text;
  sunvex::str_t fitted_text;  // shortened to the last painted text width; empty until painted
  int32_t hit_index = -1;     // its hit rectangle, -1 until the rectangles are built
  int32_t width = 0;
  int32_t height = 0;
  int32_t number = 0;        // what a click on it reports
  int32_t fitted_width = 0;  // the width the fitted text was made for
};

struct ResultHitRect {
  int32_t group = 0;
  int32_t item = 0;
  RectF rect;  // x in canvas coordinates, y in content coordinates
};

class ResultList : public ItemList {
 public:
  ResultList(DisplayTransform* transform, const StyleSheet& sheet);
  ~ResultList() override;

  void SetCanvas(Canvas* c) override;
  void Paint(RectF area) override;
  // Selects the result under p and reports its number; always true.
  bool OnClick(PointF p, int32_t button) override;
  int32_t GetContentHeight() override;
  // Empties the list, the selection and the scroll position (without raising `scrolled`).
  void Clear() override;

  // Adds a group unless one of that name (case-sensitive) exists.
  void AddGroup(const sunvex::str_t& name);
  // Appends a result under a group name and gives it the next number. A result whose group
  // was never added is numbered but never shown.
  void AddItem(const sunvex::str_t& group, const sunvex::str_t& text);
  using ItemList::AddItem;

  // The hit rectangle under p (host coordinates), or -1.
  int32_t HitTest(PointF p);

  const std::vector<ResultGroup>& groups() const { return groups_; }
  const std::vector<ResultHitRect>& hit_rects() const { return hit_rects_; }
  // The items under a group name; null when there are none.
  const std::vector<ResultItem>* items_of(const sunvex::str_t& group) const;
  int32_t next_number() const { return next_number_; }

 private:
  void PaintGroupHeader(ResultGroup& group, const RectF& a);
  void PaintItem(float x, float y, int32_t width, ResultItem& item);
  // An item's rectangle between x0 and x1 from the top of its text row (`item_top`): its hit
  // rectangle (y in content coordinates) and, at its painted place, its highlight.
  RectF ItemRect(float x0, float x1, double item_top, const ResultItem& item, bool first, bool last) const;
  void RebuildHitRects();
  // Stores the first and last rows of the data box `box` (whole pixels) as its frame and
  // fill leave them over the band colour on a 32-bit raster canvas, from rows drawn once on
  // a small canvas; false (nothing stored) where they cannot be had so.
  bool StoreBoxEdgeRows(const RectF& box);

  // A data box's first and last rows (`StoreBoxEdgeRows`): `kBoxEnd` pixels at either end
  // of each, where the frame's round joins blend, and one colour between them.
  static constexpr int32_t kBoxEnd = 6;
  static constexpr int32_t kBoxSample = 24;  // the sample box's size; smaller boxes are drawn
  struct BoxEdgeRows {
    uint8_t state = 0;  // 0 not made yet, 1 made, 2 not to be had
    Colour ends[2][2 * kBoxEnd] = {};  // first and last row: the left ends, then the right
    Colour middle[2] = {};
  };

  // A group that reaches into the rows being painted, and its header rectangle.
  struct VisibleGroup {
    ResultGroup* group;
    double f;  // its top in content coordinates, less the border
    RectF header;
    int32_t first;  // its first item's place in display order
  };

  std::vector<ResultGroup> groups_;
  std::vector<VisibleGroup> visible_;  // kept between paints for its storage
  Brush header_brush_;
  Pen data_pen_;
  Brush data_brush_;
  Brush widget_brush_;
  TextSymbol header_symbol_;
  TextSymbol item_symbol_;
  std::map<sunvex::str_t, std::vector<ResultItem>> items_by_group_;
  std::vector<ResultHitRect> hit_rects_;
  int32_t next_number_ = 0;
  DrawContext context_;
  int32_t header_width_cache_ = 0;
  int32_t text_width_cache_ = 0;
  uint8_t hits_stale_ = 1;  // groups or items came or went since the rectangles were built
  BoxEdgeRows box_rows_;
};

class ResultListHost : public WidgetHost {
 public:
  ResultListHost(PointF position, const StyleSheet& sheet, DisplayTransform* transform, PointF size,
                 BufferFactory factory = {});
  ~ResultListHost() override;

  ResultList* list() { return list_; }
  int32_t base_size() const { return base_size_; }
  const StyleSheet& sheet() const { return sheet_; }

 private:
  const StyleSheet& sheet_;
  int32_t base_size_;
  ResultList* list_;  // owned as the only child
};

// Shared by the result list and the result table.
namespace result_style {
// The no-outline pen that outlines every background rectangle.
const Pen& no_outline();
// A text symbol in "Arial" of `size_mm` and the font style, not scale-dependent, no halo,
// on white, marked for preparation.
void setup_symbol(TextSymbol& symbol, double size_mm, uint32_t style, Colour colour);
// The symbol's text measured with its prepared font on the context's canvas.
void measure(DrawContext& ctx, TextSymbol& symbol, const sunvex::str_t& text, float* w, float* h);
// Draws `text` with the symbol at one point.
void draw_text(DrawContext& ctx, TextSymbol& symbol, const sunvex::str_t& text, PointF at);
// Binds both symbols to the canvas (after `BeginDraw`) for drawing and measuring.
void bind_canvas(DrawContext& ctx, Canvas* c, TextSymbol& a, TextSymbol& b);
// The content y of a point in `host_rect` (left and top inclusive, right and bottom
// exclusive) scrolled by `scroll`, truncated; false outside.
bool content_y(const RectF& host_rect, int32_t scroll, PointF p, float* y);
// Whether (x, y) lies in `r`, edges included.
inline bool holds(const RectF& r, float x, float y) { return r.x0 <= x && x <= r.x1 && r.y0 <= y && y <= r.y1; }
// A floating size as a whole number, truncated and kept to a range no layout needs more of.
int32_t trunc_size(double v);
// The skin's "ScrollBarWidth" as a whole number.
int32_t skin_bar_width();
// Whether every edge of `r` lies on a whole pixel.
bool whole_rect(const RectF& r);
// Whether filling with the brush stores one opaque colour wherever it covers a pixel whole.
bool opaque_solid(const Brush& brush);
// Whether a line of the pen along a row, on whole coordinates, stores its colour over every
// pixel it covers whole: solid, opaque, one pixel wide, undashed and not offset.
bool stored_line_pen(const Pen& pen);
// Stores `colour` over the part of `outer` outside `inner`.
void clear_frame(Canvas* canvas, Colour colour, const RectF& outer, const RectF& inner);
}  // namespace result_style

}  // namespace Pexlor::UI

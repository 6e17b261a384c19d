/*
 * Keeps the results in two parallel cell vectors and draws them as a scrolled, clipped column.
 * `AddRow` measures both texts once and adds to a running height; `Paint` walks the rows from the
 * top, passes over those above the view, stops below it, and lets `PaintRow` shorten texts only
 * when the width has changed. Hit rectangles do not contain the scroll position, so scrolling
 * leaves them valid and `HitTest` converts the point instead. Code that adds or removes rows must
 * set `hits_stale_`, because the rectangles are rebuilt only at the end of a paint.
 */
#include "ui/toolkit/result_table.h"

#include <algorithm>
#include <cmath>

#include "core/picture_helpers.h"
#include "draw/agg_canvas.h"
#include "draw/clip_scope.h"
#include "ui/toolkit/skin.h"

namespace Pexlor::UI {

namespace {

using result_style::no_outline;
using result_style::trunc_size;

// Halves go up, also below zero: 2.5 gives 3 and -2.5 gives -2.
float rounded(float v) { return std::floor(v + 0.5f); }

}  // namespace

ResultTable::ResultTable(DisplayTransform* transform, const StyleSheet& sheet)
    : ItemList(sheet.GetPen(u"ListSelectionBorder"), sheet.GetPen(u"PenInfo2"), sheet.GetPen(u"PenInfo1"),
               sheet.GetFont(u"FontInfo1"), sheet.GetBrush(u"BrushInfo1"), sheet.GetFont(u"FontInfo2"),
               sheet.GetBrush(u"BrushInfo2"), sheet.GetFont(u"FontSel"), sheet.GetBrush(u"ListSelectionBkg"),
               sheet.GetPen(u"PenNav"), sheet.GetBrush(u"BrushNav"), sheet.GetSize(u"BaseSize"),
               result_style::skin_bar_width(), RectF{0, 0, -1, -1}),
      band_brush_(sheet.GetBrush(u"ResultWidgetBkg")),
      line_pen_(sheet.GetPen(u"ResultWidgetDataBorder")),
      widget_brush_(sheet.GetBrush(u"WidgetBkg")),
      grey_brush_(sheet.GetBrush(u"ResultWhidgetGrayText")) {
  // Both text sizes follow the step: with a step of 20 the name symbol is set up with 12 and the
  // value symbol with 14.
  const double s = static_cast<double>(step_);
  result_style::setup_symbol(name_symbol_, s * 0.6, kFontBold, grey_brush_.colour);
  result_style::setup_symbol(value_symbol_, s * 0.7, 0,
                             parse_skin_color(skin_value(sunvex::str_t(u"OddFont")), 255));
  border_ = 1;
  context_.transformation = transform;
  // `Paint` stores the border and fills the inside before drawing anything.
  paints_opaque_ = 1;
}

ResultTable::~ResultTable() = default;

void ResultTable::SetCanvas(Canvas* c) {
  // Measuring and fitting go through `context_` and the two symbols, not through `canvas_`, so
  // they have to follow every change of canvas. Rows already added keep the sizes measured before.
  result_style::bind_canvas(context_, c, name_symbol_, value_symbol_);
  Widget::SetCanvas(c);
}

void ResultTable::AddRow(const sunvex::str_t& name, const sunvex::str_t& value) {
  ResultCell v, n;
  v.text = value;
  n.text = name;
  result_style::measure(context_, value_symbol_, value, &v.width, &v.height);
  result_style::measure(context_, name_symbol_, name, &n.width, &n.height);
  // Whole text heights plus whole steps make every row height whole, so rows and separators fall
  // on pixel rows when the origin does.
  for (ResultCell* cell : {&v, &n}) {
    cell->width = rounded(cell->width);
    cell->height = rounded(cell->height);
  }
  // The same sum as `RowHeight`, so that the total stays equal to the sum of the rows. With a step
  // of 10, a value 14 high and a name 12 high, the table grows by 56.
  const int64_t grow = trunc_size(static_cast<double>(n.height) + v.height + 3.0 * step_);
  values_.push_back(std::move(v));
  names_.push_back(std::move(n));
  // Added in 64 bits and capped, so a huge table stays at the largest `int32_t` instead of turning
  // negative.
  total_height_ = static_cast<int32_t>(std::min<int64_t>(total_height_ + grow, INT32_MAX));
  ++row_count_;
  hits_stale_ = 1;
  Repaint();
}

float ResultTable::RowHeight(size_t i) const {
  return values_[i].height + names_[i].height + 3.0f * static_cast<float>(step_);
}

int32_t ResultTable::GetContentHeight() {
  const double h = static_cast<double>(rect_.y1) - rect_.y0;
  // For a table 100 high with a border of 1 the limit is 97: a total of 96 is returned as it is,
  // while 97 gives 98 and 100 gives 101.
  if (h - 2.0 * border_ - 1 <= total_height_)
    return static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(total_height_) + 2 * border_ - 1, INT32_MAX));
  return total_height_;
}

// `line_ends_` is kept, since its pixels depend on the pen and the ground and not on any row.
void ResultTable::Clear() {
  width_cache_ = 0;
  values_.clear();
  names_.clear();
  hit_rects_.clear();
  row_count_ = 0;
  total_height_ = 0;
  hits_stale_ = 1;
  Repaint();
  ItemList::Clear();
  // Written directly and not through `SetScrollPos`, which would ask for a copy of pixels that
  // belonged to the removed rows.
  scroll_pos_ = 0;
}

void ResultTable::PaintRow(size_t i, float x, float y, float right) {
  const float s = static_cast<float>(step_);
  ResultCell& v = values_[i];
  ResultCell& n = names_[i];
  const int32_t w = trunc_size(static_cast<double>(right) - x);
  // The value cell's width stands for both cells, as they are always fitted together. The test for
  // an empty text is needed for a first paint at width 0, which equals the initial `fitted_width`.
  if (w != v.fitted_width || v.fitted.empty()) {
    v.fitted = fit_text_ellipsis_in(TextHolder{context_.canvas, &value_symbol_.TextFont}, v.text, right - x);
    n.fitted = fit_text_ellipsis_in(TextHolder{context_.canvas, &name_symbol_.TextFont}, n.text, right - (x + 3 * s));
    v.fitted_width = w;
  }
  result_style::draw_text(context_, value_symbol_, v.fitted, {x + 0.1f, y});
  result_style::draw_text(context_, name_symbol_, n.fitted, {x + 3 * s + 0.1f, y + s + v.height});
}

void ResultTable::Paint(RectF area) {
  if (canvas_ == nullptr) return;
  const RectF r = GetHostRect();
  RectF ru = r;
  RectF::Intersect(ru, area);
  // Leaving here, or at the empty clip below, does not set `painted_since_scroll_`, so
  // `SetScrollPos` still counts the strip it uncovered as unpainted.
  if (ru.IsEmpty()) return;
  const float b = static_cast<float>(border_), s = static_cast<float>(step_);
  const RectF inner{r.x0 + b, r.y0 + b, r.x1 - b, r.y1 - b};
  // When the band colour is opaque and solid and its fill over `area` covers every inside
  // pixel whole (it runs from half a pixel inside `area`'s edges), nothing under it shows:
  // only the border is cleared, and the band is not filled again over the rows.
  const bool solid_ground = result_style::opaque_solid(band_brush_) && result_style::whole_rect(inner) &&
                            result_style::whole_rect(ru) && area.x0 + 0.5f <= inner.x0 &&
                            area.y0 + 0.5f <= inner.y0 && area.x1 - 0.5f >= inner.x1 && area.y1 - 0.5f >= inner.y1 &&
                            inner.x0 < inner.x1 && inner.y0 < inner.y1;
  if (solid_ground)
    result_style::clear_frame(canvas_, widget_brush_.colour, ru, inner);
  else
    canvas_->Clear(widget_brush_.colour, &ru);
  ClipScope clip(canvas_, inner);
  if (clip.empty()) return;
  const bool bar = HasScrollBar();
  const double pos = scroll_pos_;
  // Where content y 0 lands on the canvas, moved in by the border: a host top of 0, a border of 1
  // and a scroll position of 30 give -29.
  const double top = r.y0 + b - pos;
  const float right = bar ? r.x1 - s : r.x1;
  canvas_->DrawRect(&no_outline(), &band_brush_, area);
  if (!solid_ground)
    canvas_->DrawRect(&no_outline(), &band_brush_,
                      RectF{r.x0, static_cast<float>(top), right, static_cast<float>(top + total_height_ + s)});
  const bool stored_lines = result_style::stored_line_pen(line_pen_) && result_style::whole_rect(r) &&
                            std::floor(right) == right;
  double c = 0;
  int32_t last_width = 0;
  bool painted = false;
  for (size_t i = 0; i < values_.size(); ++i) {
    const double h = RowHeight(i);
    // A row is passed over only once its bottom is more than a step above the view: with a step of
    // 10 and a height of 56, when its top is above -66 for a view starting at 0.
    if (top + c + s + h < r.y0) {  // above the view
      c += h;
      continue;
    }
    if (inner.y1 < top + c + s) break;
    painted = true;
    const float x = r.x0 + s;
    const float end = right - static_cast<float>(step_ / 2);
    // With a step of 10, a value 14 high and a name 12 high, the value is drawn 15 below the row's
    // top and the name at 39, in a row of 56.
    const float y = static_cast<float>(top + c + 1.5 * s);
    // The same whole width that `PaintRow` compares with `fitted_width`; it later decides whether
    // the hit rectangles are rebuilt.
    last_width = trunc_size(static_cast<double>(end) - x);
    if (static_cast<int32_t>(i) == GetSelected()) {
      // The highlight stands where the row is painted, so a row selected right after the
      // rows were made anew (before any hit rectangle exists) is drawn selected too.
      RectF hr = RowRect(r, top + c, h);
      if (bar) hr.x1 -= s;
      canvas_->DrawRect(&selected_pen_, &selected_brush_, hr);
    }
    PaintRow(i, x, y, end);
    if (!(bar && i + 1 == values_.size())) {
      // The last pixel row of this row: a row starting at 1 and 56 high has its line at 56, and
      // the next row starts at 57.
      const float ly = std::trunc(static_cast<float>(top + c + h - 1));
      const PointF line[2] = {{r.x0, ly}, {right, ly}};
      if (stored_lines && r.x0 + 1 < right) {
        // The pen covers its row whole between its two end pixels (where its round caps
        // blend): the row is stored there, and each end drawn alone.
        const RectF body{r.x0 + 1, ly, right, ly + 1};
        canvas_->Clear(line_pen_.colour, &body);
        for (const float end : {r.x0, right}) {
          // With a border of 1 the left end lies on the border and is passed over; the right end
          // counts only when the scroll bar has moved it inside.
          if (!(end >= inner.x0 && end + 1 <= inner.x1 && ly >= inner.y0 && ly + 1 <= inner.y1)) continue;
          if (StoreLineEnd(end, ly, end == right)) continue;
          ClipScope cap(canvas_, RectF{end, ly, end + 1, ly + 1});
          if (!cap.empty()) canvas_->DrawPolyline(&line_pen_, line, 2);
        }
      } else {
        canvas_->DrawPolyline(&line_pen_, line, 2);
      }
    }
    // Row heights are whole, so this advances by the same amount as the branch for rows above the
    // view.
    c += trunc_size(h);
  }
  if (bar && painted) {
    // The edge between the rows and the scroll bar, as long as the rows.
    const float lx = right - s - b;
    const PointF line[2] = {{lx, static_cast<float>(top)}, {lx, static_cast<float>(top + total_height_)}};
    canvas_->DrawPolyline(&line_pen_, line, 2);
  }
  if (last_width != width_cache_ || hits_stale_) RebuildHitRects();
  // A paint that met no row has a width of 0, which must not replace the width of the last painted
  // rows.
  if (last_width != 0) width_cache_ = last_width;
  DrawScrollBar();
  // Tells `SetScrollPos` that the strips uncovered so far have been filled, so the next one need
  // not reach over them.
  painted_since_scroll_ = 1;
}

bool ResultTable::StoreLineEnd(float x, float y, bool last) {
  if (canvas_->QueryType(type_ids::kDib32Canvas) == nullptr && canvas_->QueryType(type_ids::kBitmapCanvas) == nullptr)
    return false;
  const PointF origin = canvas_->GetViewportOrg();
  if (origin.x != 0 || origin.y != 0) return false;
  // Read before the end is stored: the cap blends with what is there now, so this colour is the
  // key of the kept pixels.
  const Colour ground = canvas_->GetPixel(x, y);
  auto kept = std::find_if(line_ends_.begin(), line_ends_.end(), [&](const LineEnds& e) { return e.ground == ground; });
  if (kept == line_ends_.end()) {
    // A separator long enough that its ends are drawn apart, over that ground alone.
    constexpr int32_t kLength = 16;
    BitmapCanvas sample(static_cast<float>(kLength), 3.0f, false);
    sample.Clear(ground, nullptr);
    const PointF line[2] = {{0, 1}, {static_cast<float>(kLength - 1), 1}};
    sample.DrawPolyline(&line_pen_, line, 2);
    // The oldest ground makes room, so a fifth one drops the first. Erasing and adding both
    // invalidate iterators, which is why `kept` is set anew afterwards.
    if (line_ends_.size() == kKeptLineEnds) line_ends_.erase(line_ends_.begin());
    line_ends_.push_back({ground, sample.GetPixel(0, 1), sample.GetPixel(static_cast<float>(kLength - 1), 1)});
    kept = line_ends_.end() - 1;
  }
  const RectF pixel{x, y, x + 1, y + 1};
  canvas_->Clear(last ? kept->last : kept->first, &pixel);
  return true;
}

RectF ResultTable::RowRect(const RectF& r, double y, double h) const {
  const float b = static_cast<float>(border_);
  return RectF{r.x0 + b, static_cast<float>(y), r.x1 - b, static_cast<float>(y + h)};
}

void ResultTable::RebuildHitRects() {
  hits_stale_ = 0;
  hit_rects_.clear();
  const RectF r = GetHostRect();
  const float b = static_cast<float>(border_);
  // Starts at the border, as `Paint` starts its rows: two rows of 56 with a border of 1 cover 1 to
  // 57 and 57 to 113.
  double e = b;
  for (size_t i = 0; i < values_.size(); ++i) {
    const double h = RowHeight(i);
    hit_rects_.push_back({static_cast<int32_t>(i), RowRect(r, e, h)});
    e += h;
  }
}

// Rows added since the last paint have no rectangle yet and are not found; after `Clear` the
// answer is -1 until the next paint.
int32_t ResultTable::HitTest(PointF p) {
  float y = 0;
  if (!result_style::content_y(GetHostRect(), scroll_pos_, p, &y)) return -1;
  for (const ResultRowHit& hit : hit_rects_)
    if (result_style::holds(hit.rect, p.x, y)) return hit.row;
  return -1;
}

bool ResultTable::OnClick(PointF p, int32_t) {
  const int32_t i = HitTest(p);
  if (i < 0) return true;
  // The selection is set before `item_clicked` is raised, so handlers run with the clicked row
  // already selected. A click that hits no row leaves the selection alone.
  SetSelected(i);
  event_raise(item_clicked, i);
  Repaint();
  return true;
}

ResultTableHost::ResultTableHost(PointF position, const StyleSheet& sheet, DisplayTransform* transform, PointF size,
                                 BufferFactory factory)
    : WidgetHost(position, size, std::move(factory)),
      sheet_(sheet),
      base_size_(sheet.GetSize(u"BaseSize")),
      table_(new ResultTable(transform, sheet)) {
  // `SetScrollPos` adds only the uncovered strip to the dirty area and relies on this copy to move
  // the other pixels.
  event_subscribe(table_->copy_region_requested,
                  make_member_delegate(static_cast<WidgetHost*>(this), &WidgetHost::CopyRegion));
  AddChild(table_, {0, 0, -1, -1}, kAnchorLeft | kAnchorTop, kAnchorRight | kAnchorBottom);
  // The table paints every pixel it covers: a whole repaint goes straight onto the window.
  set_paints_direct(true);
}

ResultTableHost::~ResultTableHost() = default;

}  // namespace Pexlor::UI

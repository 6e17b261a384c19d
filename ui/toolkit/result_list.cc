#include "ui/toolkit/result_list.h"

#include <algorithm>
#include <cmath>

#include "core/picture_helpers.h"
#include "draw/agg_canvas.h"
#include "draw/clip_scope.h"
#include "ui/toolkit/skin.h"

namespace Pexlor::UI {

namespace result_style {

const Pen& no_outline() {
  static const Pen pen(true);
  return pen;
}

void setup_symbol(TextSymbol& symbol, double size_mm, uint32_t style, Colour colour) {
  symbol.TextFont.face = sunvex::str_t(u"Arial");
  symbol.TextFont.colour = colour;
  symbol.TextFont.back_colour = 0xffffffff;
  symbol.TextFont.style = style;
  symbol.Size = size_mm;
  symbol.HaloSize = 0;
  symbol.ScaleDependent = false;
  symbol.SetDirty();
}

void measure(DrawContext& ctx, TextSymbol& symbol, const sunvex::str_t& text, float* w, float* h) {
  *w = 0;
  *h = 0;
  if (ctx.canvas == nullptr) return;
  symbol.SetText(text);
  ctx.canvas->MeasureText(symbol.TextFont, symbol.Text().c_str(), symbol.Text().length(), w, h, nullptr);
}

void draw_text(DrawContext& ctx, TextSymbol& symbol, const sunvex::str_t& text, PointF at) {
  if (ctx.canvas == nullptr) return;
  // A text without line breaks is what the symbol would keep of it, and a symbol without a
  // background, drawn at a point outside any shape's drawing, draws it there as it is: no
  // copy into the symbol.
  const char16_t* units = text.c_str();
  const int32_t length = text.length();
  if (symbol.Background() == nullptr &&
      std::none_of(units, units + length, [](char16_t u) { return u == u'\n' || u == u'\r'; })) {
    if (length > 0) ctx.canvas->DrawText(symbol.TextFont, units, length, at, symbol.DrawFlags);
    return;
  }
  symbol.SetText(text);
  const int32_t one = 1;
  symbol.DrawDevice(ctx, &at, &one, 1);
}

void bind_canvas(DrawContext& ctx, Canvas* c, TextSymbol& a, TextSymbol& b) {
  ctx.canvas = c;
  if (c == nullptr) return;
  c->BeginDraw();
  a.SetupDraw(ctx);
  b.SetupDraw(ctx);
}

bool content_y(const RectF& r, int32_t scroll, PointF p, float* y) {
  if (!(p.x >= r.x0 && p.x < r.x1 && p.y >= r.y0 && p.y < r.y1)) return false;
  *y = std::trunc(p.y - r.y0 + static_cast<float>(scroll));
  return true;
}

int32_t trunc_size(double v) {
  if (!(v > 0)) return v < 0 && v > -1e6 ? static_cast<int32_t>(v) : 0;
  return static_cast<int32_t>(std::min(v, 1e6));
}

int32_t skin_bar_width() { return static_cast<int32_t>(skin_size(u"ScrollBarWidth")); }

bool whole_rect(const RectF& r) {
  return std::floor(r.x0) == r.x0 && std::floor(r.y0) == r.y0 && std::floor(r.x1) == r.x1 && std::floor(r.y1) == r.y1;
}

bool opaque_solid(const Brush& brush) {
  return brush.style == kBrushSolid && colour_alpha(brush.colour) == 255 &&
         (brush.pattern == nullptr || brush.pattern->format == kBitmap32);
}

bool stored_line_pen(const Pen& pen) {
  return pen.style == kPenSolid && pen.width == 1.0f && pen.dashes.empty() && pen.pattern == nullptr &&
         pen.offset == 0 && colour_alpha(pen.colour) == 255;
}

void clear_frame(Canvas* canvas, Colour colour, const RectF& outer, const RectF& inner) {
  const RectF strips[4] = {{outer.x0, outer.y0, outer.x1, inner.y0},
                           {outer.x0, inner.y1, outer.x1, outer.y1},
                           {outer.x0, inner.y0, inner.x0, inner.y1},
                           {inner.x1, inner.y0, outer.x1, inner.y1}};
  for (const RectF& strip : strips)
    if (strip.x0 < strip.x1 && strip.y0 < strip.y1) canvas->Clear(colour, &strip);
}

}  // namespace result_style

namespace {

using result_style::no_outline;
using result_style::opaque_solid;
using result_style::trunc_size;
using result_style::whole_rect;

int32_t clamp_i32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }


}  // namespace

ResultList::ResultList(DisplayTransform* transform, const StyleSheet& sheet)
    : ItemList(sheet.GetPen(u"ListSelectionBorder"), sheet.GetPen(u"PenInfo2"), sheet.GetPen(u"PenInfo1"),
               sheet.GetFont(u"FontInfo1"), sheet.GetBrush(u"BrushInfo1"), sheet.GetFont(u"FontInfo2"),
               sheet.GetBrush(u"BrushInfo2"), sheet.GetFont(u"FontSel"), sheet.GetBrush(u"ListSelectionBkg"),
               sheet.GetPen(u"PenNav"), sheet.GetBrush(u"BrushNav"), sheet.GetSize(u"BaseSize"), result_style::skin_bar_width(),
               RectF{0, 0, -1, -1}),
      header_brush_(sheet.GetBrush(u"ResultWidgetBkg")),
      data_pen_(sheet.GetPen(u"ResultWidgetDataBorder")),
      data_brush_(sheet.GetBrush(u"ResultWidgetDataBkg")),
      widget_brush_(sheet.GetBrush(u"WidgetBkg")) {
  const Colour text_colour = parse_skin_color(skin_value(sunvex::str_t(u"OddFont")), 255);
  const double size = static_cast<double>(step_) * 0.7;
  result_style::setup_symbol(header_symbol_, size, kFontBold, text_colour);
  result_style::setup_symbol(item_symbol_, size, 0, text_colour);
  // An absent or broken skin value reads as 0: a border of 1.
  border_ = static_cast<int32_t>(skin_size(u"GenericBorderSize")) + 1;
  context_.transformation = transform;
  // `Paint` clears its rectangle's border and fills the inside before drawing anything.
  paints_opaque_ = 1;
}

ResultList::~ResultList() = default;

void ResultList::SetCanvas(Canvas* c) {
  result_style::bind_canvas(context_, c, header_symbol_, item_symbol_);
  Widget::SetCanvas(c);
}

void ResultList::AddGroup(const sunvex::str_t& name) {
  for (const ResultGroup& g : groups_)
    if (g.name == name) return;
  float w = 0, h = 0;
  result_style::measure(context_, header_symbol_, name, &w, &h);
  ResultGroup g;
  g.name = name;
  g.header_height = trunc_size(static_cast<double>(step_) + h);
  g.items_height = trunc_size(3.0 * step_);
  groups_.push_back(std::move(g));
  hits_stale_ = 1;
  Repaint();
}

void ResultList::AddItem(const sunvex::str_t& group, const sunvex::str_t& text) {
  float w = 0, h = 0;
  result_style::measure(context_, item_symbol_, text, &w, &h);
  ResultItem item;
  item.text = text;
  item.width = trunc_size(w);
  item.height = trunc_size(h);
  // Each item keeps its own number: two results of equal text in one group stay apart.
  item.number = next_number_++;
  items_by_group_[group].push_back(std::move(item));
  const int32_t grow = trunc_size(2.0 * step_ + h);
  for (ResultGroup& g : groups_)
    if (g.name == group) g.items_height = clamp_i32(static_cast<int64_t>(g.items_height) + grow);
  hits_stale_ = 1;
  Repaint();
}

const std::vector<ResultItem>* ResultList::items_of(const sunvex::str_t& group) const {
  auto it = items_by_group_.find(group);
  return it == items_by_group_.end() ? nullptr : &it->second;
}

int32_t ResultList::GetContentHeight() {
  int64_t h = 2 * static_cast<int64_t>(border_);
  for (const ResultGroup& g : groups_) h += static_cast<int64_t>(g.header_height) + g.items_height;
  return clamp_i32(h);
}

void ResultList::Clear() {
  header_width_cache_ = 0;
  text_width_cache_ = 0;
  groups_.clear();
  items_by_group_.clear();
  hit_rects_.clear();
  next_number_ = 0;
  hits_stale_ = 1;
  Repaint();
  ItemList::Clear();
  scroll_pos_ = 0;
}

void ResultList::PaintGroupHeader(ResultGroup& group, const RectF& a) {
  const float s = static_cast<float>(step_);
  const int32_t width = trunc_size(static_cast<double>(a.x1) - a.x0);
  if (width != group.fitted_width || group.fitted_name.empty()) {
    const TextHolder holder{context_.canvas, &header_symbol_.TextFont};
    group.fitted_name = fit_text_ellipsis_in(holder, group.name, a.x1 - a.x0 - 2 * s);
    group.fitted_width = width;
  }
  result_style::draw_text(context_, header_symbol_, group.fitted_name, {a.x0 + s, a.y0 + s});
}

void ResultList::PaintItem(float x, float y, int32_t width, ResultItem& item) {
  if (width != item.fitted_width || item.fitted_text.empty()) {
    const TextHolder holder{context_.canvas, &item_symbol_.TextFont};
    item.fitted_text = fit_text_ellipsis_in(holder, item.text, static_cast<float>(width));
    item.fitted_width = width;
  }
  result_style::draw_text(context_, item_symbol_, item.fitted_text, {x + 0.1f, y});
}

void ResultList::Paint(RectF area) {
  if (canvas_ == nullptr) return;
  const RectF r = GetHostRect();
  RectF ru = r;
  RectF::Intersect(ru, area);
  if (ru.IsEmpty()) return;
  const float b = static_cast<float>(border_), s = static_cast<float>(step_);
  const RectF inner{r.x0 + b, r.y0 + b, r.x1 - b, r.y1 - b};
  // The band colour is filled over the whole inside. When it is opaque and solid and that
  // fill covers every inside pixel whole (the rectangle filled runs from half a pixel inside
  // `area`'s edges), it leaves nothing of what lay under it, and the groups' own bands
  // repaint pixels already of that colour: only the border is cleared, and the bands are not
  // drawn again.
  const bool solid_ground = opaque_solid(header_brush_) && whole_rect(inner) && whole_rect(ru) &&
                            area.x0 + 0.5f <= inner.x0 && area.y0 + 0.5f <= inner.y0 && area.x1 - 0.5f >= inner.x1 &&
                            area.y1 - 0.5f >= inner.y1 && inner.x0 < inner.x1 && inner.y0 < inner.y1;
  if (solid_ground) {
    result_style::clear_frame(canvas_, widget_brush_.colour, ru, inner);
  } else {
    canvas_->Clear(widget_brush_.colour, &ru);
  }
  ClipScope clip(canvas_, inner);
  if (clip.empty()) return;
  const double pos = scroll_pos_;
  const double u = std::trunc(pos + ru.y0 - r.y0);
  const bool bar = HasScrollBar();
  // The groups that reach into the painted rows, with their header rectangles.
  visible_.clear();
  double f = 0;        // the group's top in content coordinates, less the border
  int32_t listed = 0;  // the items of the groups before it, in display order
  for (ResultGroup& g : groups_) {
    const double group_h = static_cast<double>(g.header_height) + g.items_height;
    const double top = r.y0 + b + f - pos;
    if (top > inner.y1) break;
    if (u <= b + f + group_h) {
      RectF a{r.x0 + b, static_cast<float>(top), r.x1 - b, static_cast<float>(top + g.header_height)};
      if (bar) a.x1 -= s;
      visible_.push_back({&g, f, a, listed});
    }
    if (const std::vector<ResultItem>* items = items_of(g.name))
      listed = clamp_i32(static_cast<int64_t>(listed) + static_cast<int64_t>(items->size()));
    f += group_h;
  }
  const auto box_of = [s](const VisibleGroup& v) {
    return RectF{v.header.x0 + s, v.header.y1 + s, v.header.x1 - s,
                 v.header.y1 + static_cast<float>(v.group->items_height) - s};
  };
  const bool stored_box = opaque_solid(data_brush_);
  if (solid_ground && stored_box) {
    // A box's fill stores its colour over every pixel inside its frame: the band colour is
    // filled everywhere else only (the frames included, which blend over it).
    const auto band = [&](float x0, float y0, float x1, float y1) {
      RectF q{std::max(x0, inner.x0), std::max(y0, inner.y0), std::min(x1, inner.x1), std::min(y1, inner.y1)};
      if (q.x0 < q.x1 && q.y0 < q.y1) canvas_->Clear(header_brush_.colour, &q);
    };
    float y = inner.y0;
    for (const VisibleGroup& v : visible_) {
      const RectF box = box_of(v);
      const float x0 = std::ceil(box.x0 + 0.5f), x1 = std::floor(box.x1 - 0.5f);
      const float y0 = std::max(std::ceil(box.y0 + 0.5f), y), y1 = std::floor(box.y1 - 0.5f);
      if (!(x0 < x1 && y0 < y1)) continue;
      band(inner.x0, y, inner.x1, y0);
      band(inner.x0, y0, x0, y1);
      band(x1, y0, inner.x1, y1);
      y = y1;
    }
    band(inner.x0, y, inner.x1, inner.y1);
  } else {
    canvas_->DrawRect(&no_outline(), &header_brush_, area);
  }
  // A separator of a solid opaque pen one pixel wide covers its row whole between the
  // frame's sides (its ends blend the pen's colour over the frame's own): that row is stored.
  const bool stored_lines = result_style::stored_line_pen(data_pen_);
  int32_t last_header_width = 0, last_text_width = 0;
  for (const VisibleGroup& v : visible_) {
    ResultGroup& g = *v.group;
    const RectF& a = v.header;
    last_header_width = trunc_size(static_cast<double>(a.x1) - a.x0);
    if (u <= b + v.f + g.header_height) {
      if (!solid_ground) canvas_->DrawRect(&no_outline(), &header_brush_, RectF{a.x0, a.y0, a.x1, a.y1 + s});
      PaintGroupHeader(g, a);
    }
    const RectF items_area{a.x0, a.y1, a.x1, a.y1 + static_cast<float>(g.items_height)};
    const RectF items_band{items_area.x0, items_area.y0, items_area.x1, items_area.y1 + s};
    if (!solid_ground) {
      canvas_->DrawRect(&no_outline(), &header_brush_, items_band);
    } else {
      // Of what the band would cover only the header text can differ from the band colour
      // (where its glyphs reach below the header): the band is drawn there alone, within
      // whole rows that hold another text height of the header.
      const float reach = std::floor(items_area.y0) + static_cast<float>(g.header_height) + 2;
      ClipScope below(canvas_, RectF{inner.x0, std::floor(items_area.y0), inner.x1, std::min(reach, inner.y1)});
      if (!below.empty()) canvas_->DrawRect(&no_outline(), &header_brush_, items_band);
    }
    const RectF box = box_of(v);
    if (stored_lines && stored_box && whole_rect(box) && box.x1 - box.x0 >= 3 && box.y1 - box.y0 >= 3) {
      // The frame covers its sides whole but for the four corner pixels (its joins are
      // round), and the fill stores its colour inside the frame: the inside and the sides are
      // stored, and the first and last rows drawn as the whole box would draw them.
      const RectF inside{box.x0 + 1, box.y0 + 1, box.x1 - 1, box.y1 - 1};
      const RectF sides[2] = {{box.x0, inside.y0, inside.x0, inside.y1}, {inside.x1, inside.y0, box.x1, inside.y1}};
      canvas_->Clear(data_brush_.colour, &inside);
      for (const RectF& side : sides) canvas_->Clear(data_pen_.colour, &side);
      if (!StoreBoxEdgeRows(box)) {
        for (const float row : {box.y0, box.y1 - 1}) {
          ClipScope edge(canvas_, RectF{box.x0, row, box.x1, row + 1});
          if (!edge.empty()) canvas_->DrawRect(&data_pen_, &data_brush_, box);
        }
      }
    } else {
      canvas_->DrawRect(&data_pen_, &data_brush_, box);
    }
    auto found = items_by_group_.find(g.name);
    if (found != items_by_group_.end()) {
      std::vector<ResultItem>& items = found->second;
      double row = 0;
      for (size_t j = 0; j < items.size(); ++j) {
        ResultItem& item = items[j];
        if (box.y0 + row + s > inner.y1) break;
        const float x = box.x0 + s;
        const float y = static_cast<float>(box.y0 + row + 1.5 * s);
        const float right = box.x1 - static_cast<float>(step_ / 2);
        const int32_t t = trunc_size(static_cast<double>(right) - x);
        last_text_width = t;
        if (selected_ >= 0 && static_cast<int64_t>(v.first) + static_cast<int64_t>(j) == selected_) {
          // The highlight stands where the item is painted (one pixel below its hit
          // rectangle), so an item selected right after the list was made anew, before any
          // hit rectangle exists, is drawn selected too.
          const RectF hr = ItemRect(box.x0 + 1, box.x1 - 1, box.y0 + row + 2, item, j == 0, j + 1 == items.size());
          canvas_->DrawRect(&selected_pen_, &selected_brush_, hr);
        }
        PaintItem(x, y, t, item);
        if (j + 1 < items.size()) {
          const float ly = std::trunc(static_cast<float>(box.y0 + row + 2.5 * s + item.height));
          if (stored_lines && ly > box.y0 && ly + 1 < box.y1 && box.x0 + 2 < box.x1) {
            const RectF line{box.x0 + 1, ly, box.x1 - 1, ly + 1};
            canvas_->Clear(data_pen_.colour, &line);
          } else {
            const PointF line[2] = {{box.x0, ly}, {box.x1 - 1, ly}};
            canvas_->DrawPolyline(&data_pen_, line, 2);
          }
        }
        row += trunc_size(2.0 * step_ + item.height);
      }
    }
  }
  if (last_header_width != header_width_cache_ || hits_stale_) RebuildHitRects();
  if (last_header_width != 0) header_width_cache_ = last_header_width;
  if (last_text_width != 0) text_width_cache_ = last_text_width;
  DrawScrollBar();
  painted_since_scroll_ = 1;
}

bool ResultList::StoreBoxEdgeRows(const RectF& box) {
  if (box_rows_.state == 2 || box.x1 - box.x0 < kBoxSample || box.y1 - box.y0 < kBoxSample) return false;
  if (canvas_->QueryType(type_ids::kDib32Canvas) == nullptr && canvas_->QueryType(type_ids::kBitmapCanvas) == nullptr)
    return false;
  if (box_rows_.state == 0) {
    // The sample box on the band colour, drawn as `Paint` draws a box: its rows lie at the
    // same places inside their pixels, and between the ends, where the frame's joins reach,
    // its first and last rows are of one colour.
    box_rows_.state = 2;
    BitmapCanvas sample(static_cast<float>(kBoxSample), static_cast<float>(kBoxSample), false);
    sample.Clear(header_brush_.colour, nullptr);
    const float size = static_cast<float>(kBoxSample);
    sample.DrawRect(&data_pen_, &data_brush_, RectF{0, 0, size, size});
    for (int k = 0; k < 2; ++k) {
      const float y = k == 0 ? 0.0f : size - 1;
      box_rows_.middle[k] = sample.GetPixel(static_cast<float>(kBoxEnd), y);
      for (int32_t x = kBoxEnd; x < kBoxSample - kBoxEnd; ++x)
        if (sample.GetPixel(static_cast<float>(x), y) != box_rows_.middle[k]) return false;
      for (int32_t i = 0; i < kBoxEnd; ++i) {
        box_rows_.ends[k][i] = sample.GetPixel(static_cast<float>(i), y);
        box_rows_.ends[k][kBoxEnd + i] = sample.GetPixel(static_cast<float>(kBoxSample - kBoxEnd + i), y);
      }
    }
    box_rows_.state = 1;
  }
  // Each row as runs of one colour.
  for (int k = 0; k < 2; ++k) {
    const float y = k == 0 ? box.y0 : box.y1 - 1;
    const auto run = [&](float x0, float x1, Colour c) {
      const RectF r{x0, y, x1, y + 1};
      canvas_->Clear(c, &r);
    };
    const auto ends = [&](float left, const Colour* colours) {
      int32_t from = 0;
      for (int32_t i = 1; i <= kBoxEnd; ++i)
        if (i == kBoxEnd || colours[i] != colours[from]) {
          run(left + static_cast<float>(from), left + static_cast<float>(i), colours[from]);
          from = i;
        }
    };
    const float end = static_cast<float>(kBoxEnd);
    ends(box.x0, box_rows_.ends[k]);
    run(box.x0 + end, box.x1 - end, box_rows_.middle[k]);
    ends(box.x1 - end, box_rows_.ends[k] + kBoxEnd);
  }
  return true;
}

RectF ResultList::ItemRect(float x0, float x1, double item_top, const ResultItem& item, bool first, bool last) const {
  const double s = static_cast<double>(step_);
  const double y0 = first ? item_top - 1 : item_top + 1;
  double y1 = item_top + item.height + 2.0 * s;
  if (last) y1 += 2;
  return RectF{x0, static_cast<float>(y0), x1, static_cast<float>(y1)};
}

void ResultList::RebuildHitRects() {
  hits_stale_ = 0;
  hit_rects_.clear();
  for (auto& [name, items] : items_by_group_)
    for (ResultItem& item : items) item.hit_index = -1;
  const RectF r = GetHostRect();
  const float b = static_cast<float>(border_), s = static_cast<float>(step_);
  double e = b;
  for (size_t k = 0; k < groups_.size(); ++k) {
    const ResultGroup& g = groups_[k];
    auto found = items_by_group_.find(g.name);
    if (found != items_by_group_.end()) {
      std::vector<ResultItem>& items = found->second;
      double item_top = e + g.header_height + s + 1;
      for (size_t j = 0; j < items.size(); ++j) {
        ResultItem& item = items[j];
        item.hit_index = static_cast<int32_t>(hit_rects_.size());
        ResultHitRect hit;
        hit.group = static_cast<int32_t>(k);
        hit.item = static_cast<int32_t>(j);
        hit.rect = ItemRect(r.x0 + b + s + 1, r.x1 - b - s - 1, item_top, item, j == 0, j + 1 == items.size());
        hit_rects_.push_back(hit);
        item_top += item.height + 2.0 * s;
      }
    }
    e += static_cast<double>(g.header_height) + g.items_height;
  }
}

int32_t ResultList::HitTest(PointF p) {
  float y = 0;
  if (!result_style::content_y(GetHostRect(), scroll_pos_, p, &y)) return -1;
  for (size_t i = 0; i < hit_rects_.size(); ++i)
    if (result_style::holds(hit_rects_[i].rect, p.x, y)) return static_cast<int32_t>(i);
  return -1;
}

bool ResultList::OnClick(PointF p, int32_t) {
  const int32_t i = HitTest(p);
  if (i < 0) return true;
  const ResultHitRect& hit = hit_rects_[static_cast<size_t>(i)];
  const std::vector<ResultItem>* items = items_of(groups_[static_cast<size_t>(hit.group)].name);
  if (items == nullptr || static_cast<size_t>(hit.item) >= items->size()) return true;
  const int32_t number = (*items)[static_cast<size_t>(hit.item)].number;
  SetSelected(i);
  event_raise(item_clicked, number);
  Repaint();
  return true;
}

ResultListHost::ResultListHost(PointF position, const StyleSheet& sheet, DisplayTransform* transform, PointF size,
                               BufferFactory factory)
    : WidgetHost(position, size, std::move(factory)),
      sheet_(sheet),
      base_size_(sheet.GetSize(u"BaseSize")),
      list_(new ResultList(transform, sheet)) {
  event_subscribe(list_->copy_region_requested, make_member_delegate(static_cast<WidgetHost*>(this), &WidgetHost::CopyRegion));
  AddChild(list_, {0, 0, -1, -1}, kAnchorLeft | kAnchorTop, kAnchorRight | kAnchorBottom);
  // The list paints every pixel it covers: a whole repaint goes straight onto the window.
  set_paints_direct(true);
}

ResultListHost::~ResultListHost() = default;

}  // namespace Pexlor::UI

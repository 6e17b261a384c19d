// The legend list: every layer starts unmarked; then, repeated until a pass marks nothing
// new, the layer tree is walked: a feature layer is marked when it is visible and visible
// at the scale, a group when it is visible, visible at the scale and has a marked child.
// The tree is then walked depth first, each list from its last layer to its first (the
// layer drawn on top first). Each level counts its layers from 1, listed or not, so a
// hidden layer keeps its number; a group or feature layer is listed when it is marked or
// every layer is asked for, with the numbers of its levels joined by "." and its layer
// (none for a group). Every group is entered, listed or not; other layers (imagery) are
// never listed.
//
// The legend's page plan: the column width is 1.5 x the mean row width; for every column
// count up to what the page's width holds and every column length (up to the first that
// reaches the page's bottom), a pass over the remaining rows places them; the page takes
// the trial that places the most rows, then the one that wastes the least area below its
// columns. A trial of one column of one row always succeeds, so every page places a row.
// A layer's rows (its own row and the rows of its classes) stay together in one column
// whenever they fit a column of the page: a column that has no room left for them ends
// before them, and one that starts with them takes them all, longer than the trial's
// length if need be. Only a layer with more classes than a column holds is split.
#include "app/print_job.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>

#include "core/gis_exception.h"
#include "core/picture_helpers.h"
#include "core/variant.h"
#include "draw/agg_canvas.h"
#include "draw/display_transform.h"
#include "draw/multi_layer_symbol.h"
#include "geodata/spatial_reference.h"
#include "map/feature_layer.h"
#include "map/group_layer.h"
#include "map/layer_collection.h"
#include "map/legend_classes.h"
#include "map/map_layer.h"
#include "map/map_object.h"
#include "map/renderer.h"
#include "map/symbol_assigner.h"
#include "platform/tick.h"
#include "ui/mapwindow/elements/map_element.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/legend_panel.h"

namespace Pexlor::App {

using sunvex::str_t;

namespace {

constexpr double kInchPerMm = 0.03937;

bool is_feature_layer(MapLayer* layer) { return layer->QueryType(map_type_ids::kFeatureLayer) != nullptr; }
GroupLayer* as_group(MapLayer* layer) {
  return static_cast<GroupLayer*>(layer->QueryType(map_type_ids::kGroupLayer));
}

// Marks feature layers and groups as the file comment says; true when anything new was
// marked.
bool mark_visible(LayerCollection& list, double scale, std::set<MapLayer*>& marked) {
  bool changed = false;
  for (int32_t i = 0; i < list.Count(); ++i) {
    MapLayer* layer = list.At(i);
    if (layer == nullptr) continue;
    if (GroupLayer* group = as_group(layer)) {
      changed |= mark_visible(group->GetLayers(), scale, marked);
      if (marked.count(layer) != 0 || !layer->GetVisible() || !layer->IsVisibleAtScale(scale)) continue;
      bool child = false;
      LayerCollection& children = group->GetLayers();
      for (int32_t j = 0; j < children.Count() && !child; ++j) child = marked.count(children.At(j)) != 0;
      if (child) changed |= marked.insert(layer).second;
    } else if (is_feature_layer(layer) && layer->GetVisible() && layer->IsVisibleAtScale(scale)) {
      changed |= marked.insert(layer).second;
    }
  }
  return changed;
}

// The rows' draw: a text as point text at its top-left corner.
void draw_text(TextSymbol& symbol, DrawContext& dc, const str_t& text, double x, double y) {
  if (text.length() == 0) return;
  symbol.SetText(text);
  symbol.DrawAtShape(dc, PointF{static_cast<float>(x), static_cast<float>(y)}, TextSymbol::kPointText, 3);
}

void measure(DrawContext& dc, TextSymbol& symbol, const str_t& text, float* w, float* h) {
  *w = 0;
  *h = 0;
  if (dc.canvas == nullptr || text.length() == 0) return;
  dc.canvas->MeasureText(symbol.TextFont, text.c_str(), text.length(), w, h, nullptr);
}

}  // namespace

std::unique_ptr<Bitmap> draw_legend_swatch(Symbol* symbol, const DrawContext& page, int32_t w, int32_t h) {
  const UI::SampleKind kind = UI::sample_kind(symbol);
  if (kind == UI::SampleKind::kNone || w <= 0 || h <= 0 || static_cast<int64_t>(w) * h > (1 << 22)) return nullptr;
  PointF points[5];
  int32_t count = 0;
  const auto f = [](int32_t v) { return static_cast<float>(v); };
  switch (kind) {
    case UI::SampleKind::kMarker:
      points[0] = {f(w / 2), f(h / 2)};
      count = 1;
      break;
    case UI::SampleKind::kLine:
      points[0] = {f(w / 25), f(h / 2)};
      points[1] = {f(24 * w / 25), f(h / 2)};
      count = 2;
      break;
    case UI::SampleKind::kFill:
      points[0] = {f(w / 25), f(h / 16)};
      points[1] = {f(24 * w / 25), f(h / 16)};
      points[2] = {f(24 * w / 25), f(15 * h / 16)};
      points[3] = {f(w / 25), f(15 * h / 16)};
      points[4] = points[0];
      count = 5;
      break;
    case UI::SampleKind::kNone:
      return nullptr;
  }
  BitmapCanvas canvas(f(w), f(h), false);
  canvas.Clear(kTransparentWhite, nullptr);
  const int32_t units = page.transformation != nullptr ? page.transformation->units : 0;
  const double dpi = page.transformation != nullptr ? page.transformation->dpi : 96;
  DisplayTransform transform(RectF{0, 0, f(w), f(h)}, units, dpi, 1.0);
  transform.FitExtent(sunvex::finite_bbox(0, 0, w, h));
  DrawContext ctx{&canvas, &transform};
  canvas.BeginDraw();
  symbol->SetupDraw(ctx);
  symbol->DrawDevice(ctx, points, &count, 1);
  canvas.EndDraw();
  // Prepared for this swatch's transform: the map's next drawing prepares it again.
  symbol->SetDirty();
  return std::make_unique<Bitmap>(*canvas.GetBitmap());
}

namespace {

// The marker's swatch grown until the whole marker shows: drawn first in a square four times
// the side, the ink's reach from the centre gives the side it needs (at least `side`, at
// most the trial's). Other kinds fill the side they are given.
std::unique_ptr<Bitmap> whole_swatch(Symbol* symbol, const DrawContext& dc, int32_t side) {
  if (UI::sample_kind(symbol) != UI::SampleKind::kMarker || side <= 0) return draw_legend_swatch(symbol, dc, side, side);
  const int32_t big = 4 * side;
  std::unique_ptr<Bitmap> trial = draw_legend_swatch(symbol, dc, big, big);
  if (trial == nullptr || trial->pixels == nullptr || trial->format != kBitmap32)
    return draw_legend_swatch(symbol, dc, side, side);
  int32_t reach = 0;
  for (int32_t y = 0; y < trial->height; ++y) {
    const uint8_t* row = trial->pixels + trial->Stride() * static_cast<size_t>(y);
    for (int32_t x = 0; x < trial->width; ++x)
      if (row[4 * x + 3] != 0) reach = std::max({reach, std::abs(x - big / 2) + 1, std::abs(y - big / 2) + 1});
  }
  return draw_legend_swatch(symbol, dc, std::clamp(2 * reach + 2, side, big), std::clamp(2 * reach + 2, side, big));
}

}  // namespace

// --- PrintLegend ---

PrintLegend::PrintLegend(PrintJob* job) : job_(job) {
  for (TextSymbol* s : {&number_symbol_, &name_symbol_}) {
    s->Size = 3;
    s->HaloSize = 0;
  }
}

PrintLegend::~PrintLegend() = default;

void PrintLegend::BuildList(MapObject* map, bool all_layers, double scale) {
  list_numbers_.clear();
  list_names_.clear();
  list_layers_.clear();
  if (map == nullptr) return;
  platform::CriticalSectionLock hold(map->Lock());
  std::set<MapLayer*> marked;
  // Each pass marks at least one more layer, so the passes are bounded by the layers.
  while (mark_visible(map->GetLayers(), scale, marked)) {
  }
  std::function<void(LayerCollection&, const std::u16string&)> walk = [&](LayerCollection& list,
                                                                          const std::u16string& prefix) {
    int32_t position = 0;
    for (int32_t i = list.Count() - 1; i >= 0; --i) {
      MapLayer* layer = list.At(i);
      ++position;
      if (layer == nullptr) continue;
      GroupLayer* group = as_group(layer);
      if (group == nullptr && !is_feature_layer(layer)) continue;
      std::u16string number = prefix;
      for (const char c : std::to_string(position)) number.push_back(static_cast<char16_t>(c));
      if (all_layers || marked.count(layer) != 0) {
        list_numbers_.push_back(str_t(number.c_str()));
        list_names_.push_back(layer->GetName());
        list_layers_.push_back(group != nullptr ? nullptr : layer);
      }
      if (group != nullptr) walk(group->GetLayers(), number + u".");
    }
  };
  walk(map->GetLayers(), std::u16string());
}

void PrintLegend::PrepareFonts(DrawContext& dc) {
  for (TextSymbol* s : {&number_symbol_, &name_symbol_}) {
    s->Size = font_mm_;
    s->SetDirty();
    s->SetupDraw(dc);
  }
}

void PrintLegend::AddLayerRows(MapLayer* layer, int32_t side, DrawContext& dc) {
  Row& layer_row = rows_.back();
  auto* feature = static_cast<FeatureLayer*>(layer->QueryType(map_type_ids::kFeatureLayer));
  LegendClasses* classes = nullptr;
  for (int32_t i = 0; feature != nullptr && i < feature->RendererCount() && classes == nullptr; ++i) {
    Renderer* r = feature->RendererAt(i);
    if (r == nullptr || r->QueryType(map_type_ids::kShapeRenderer) == nullptr) continue;
    SymbolAssigner* assigner = r->GetAssigner();
    if (assigner == nullptr) break;
    classes = static_cast<LegendClasses*>(assigner->QueryType(map_type_ids::kLegendClasses));
    break;
  }
  if (classes == nullptr) return;
  const bool pushpins = UI::is_pushpin_layer(layer);
  const int32_t count = classes->ClassCount();
  if (pushpins || count == 1) {
    layer_row.swatch = whole_swatch(classes->ClassSymbol(pushpins ? 8 : 0), dc, side);
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    Row row;
    row.name = classes->ClassLabel(i);
    row.swatch = whole_swatch(classes->ClassSymbol(i), dc, side);
    rows_.push_back(std::move(row));
  }
}

void PrintLegend::LayoutLegend(DrawContext& dc) {
  rows_.clear();
  for (size_t i = 0; i < list_names_.size(); ++i) {
    Row row;
    row.number = list_numbers_[i];
    row.name = list_names_[i];
    rows_.push_back(std::move(row));
    MapLayer* layer = list_layers_[i];
    if (layer == nullptr) continue;
    // The swatch is a square as high as the name.
    const str_t& name = rows_.back().name;
    float w = 0, h = 0;
    measure(dc, name_symbol_, name.length() != 0 ? name : str_t(u" "), &w, &h);
    AddLayerRows(layer, static_cast<int32_t>(h), dc);
  }
}

void PrintLegend::MeasureRows(DrawContext& dc) {
  total_height_ = 0;
  // The room between the number, the swatch and the name: 1.5 mm, at least a pixel.
  const double gap = std::max(1.0, std::floor(job_ != nullptr ? job_->Mm(1.5, 1) : 1.0));
  for (Row& row : rows_) {
    double height = 0;
    float w = 0, h = 0;
    if (row.number.length() != 0) {
      measure(dc, number_symbol_, row.number, &w, &h);
      row.number_width = w + gap;
      height = h;
    } else {
      row.number_width = 3;
    }
    row.text_height = height;
    row.swatch_width = 0;
    if (row.swatch != nullptr) {
      row.swatch_width = row.swatch->width + gap;
      height = std::max(height, static_cast<double>(row.swatch->height));
    }
    measure(dc, name_symbol_, row.name, &w, &h);
    row.text_height = std::max(row.text_height, static_cast<double>(h));
    height = std::max(height, static_cast<double>(h));
    row.width = static_cast<int32_t>(row.number_width) + static_cast<int32_t>(row.swatch_width) + static_cast<int32_t>(w);
    row.height = height;
    total_height_ += static_cast<int32_t>(height);
  }
}

void PrintLegend::PlanPages(int32_t start_offset, const RectF& first) {
  plan_.clear();
  column_width_ = 0;
  const size_t n = rows_.size();
  // No rows: no plan (the mean row width would be 0 / 0).
  if (n == 0) return;
  double sum = 0;
  for (const Row& row : rows_) sum += row.width;
  column_width_ = 1.5 * (sum / static_cast<double>(n));
  const double cw = std::max(column_width_, 1.0);
  // A layer's block: its numbered row and the class rows (no number) that follow it.
  std::vector<size_t> block_end(n);
  std::vector<double> block_height(n);
  for (size_t r = 0; r < n; ++r) {
    size_t e = r;
    double h = rows_[r].height;
    if (rows_[r].number.length() != 0)
      while (e + 1 < n && rows_[e + 1].number.length() == 0) h += rows_[++e].height;
    block_end[r] = e;
    block_height[r] = h;
  }
  RectF rect = first;
  const int32_t max_columns = std::max(1, static_cast<int32_t>(std::min((rect.x1 - rect.x0) / cw, 1e6)));
  const double w = static_cast<int32_t>(cw);
  size_t start = 0;
  for (int32_t page = 1; start < n; ++page) {
    const double H = rect.y1 - rect.y0, W = rect.x1 - rect.x0;
    const double top = page == 1 ? start_offset : 0;
    bool have = false;
    PagePlan best;
    size_t best_placed = 0;
    int64_t best_waste = 0;
    const size_t remaining = n - start;
    for (int32_t c = 1; c <= max_columns; ++c) {
      double heights = 0;
      for (size_t k = 1; k <= remaining; ++k) {
        heights += rows_[start + k - 1].height;
        if (k > 1 && top + heights >= H) break;
        double x = 0, y = top;
        int32_t columns = 0, in_column = 0, tallest = 0;
        size_t placed = 0;
        int64_t area = 0;
        bool failed = false;
        std::vector<int32_t> column_rows;
        const auto close_column = [&] {
          area += static_cast<int64_t>(w * y);
          tallest = std::max(tallest, static_cast<int32_t>(y));
          column_rows.push_back(in_column);
          ++columns;
          x += w;
          y = top;
          in_column = 0;
        };
        for (size_t r = start; r < n;) {
          if (columns == c) break;
          if (c > 1 && w > W - x) {
            failed = true;
            break;
          }
          // A layer's block that fits a column is placed whole.
          size_t take = 1;
          double h = rows_[r].height;
          if (block_end[r] > r && top + block_height[r] <= H) {
            take = block_end[r] - r + 1;
            h = block_height[r];
          }
          if (take > 1 && in_column > 0 && (static_cast<size_t>(in_column) + take > k || y + h > H)) {
            close_column();
            continue;
          }
          y += h;
          placed += take;
          in_column += static_cast<int32_t>(take);
          r += take;
          if (take == 1 && y > H && k > 1 && static_cast<size_t>(in_column) < k) {
            failed = true;
            break;
          }
          if (static_cast<size_t>(in_column) >= k || r == n) close_column();
        }
        if (failed) break;  // the next column count
        const int64_t waste = static_cast<int64_t>(H * tallest - static_cast<double>(area));
        if (!have || placed > best_placed || (placed == best_placed && waste < best_waste)) {
          have = true;
          best = PagePlan{c, static_cast<int32_t>(k), static_cast<int32_t>(x), std::move(column_rows)};
          best_placed = placed;
          best_waste = waste;
        }
      }
    }
    plan_.push_back(best);
    start += std::max<size_t>(best_placed, 1);
    if (job_ != nullptr) rect = job_->GetPrintableRect();
  }
}

void PrintLegend::DrawRow(DrawContext& dc, const Row& row, double X, double Y) {
  const double w = static_cast<int32_t>(column_width_);
  TextHolder numbers{dc.canvas, &number_symbol_.TextFont};
  const double number_width = std::min(w, row.number_width);
  // The texts are centred on a row that a tall swatch makes higher than they are.
  const double text_y = Y + std::floor(std::max(0.0, row.height - row.text_height) / 2);
  if (row.number.length() != 0) {
    draw_text(number_symbol_, dc, fit_text_ellipsis_in(numbers, row.number, static_cast<float>(number_width)), X,
              text_y);
  }
  double offset = static_cast<int32_t>(number_width);
  if (row.swatch != nullptr && row.swatch->width + offset <= w) {
    const RectF target{static_cast<float>(X + offset), static_cast<float>(Y),
                       static_cast<float>(X + offset + row.swatch->width),
                       static_cast<float>(Y + row.swatch->height)};
    dc.canvas->DrawBitmap(row.swatch.get(), target, true, 255);
    offset += row.swatch_width;
  }
  TextHolder names{dc.canvas, &name_symbol_.TextFont};
  draw_text(name_symbol_, dc, fit_text_ellipsis_in(names, row.name, static_cast<float>(w - offset)), X + offset,
            text_y);
}

void PrintLegend::PrintLegendPages(PrinterDevice& printer, DrawContext& dc, int32_t start_offset, const RectF& rect) {
  // The largest text that lets the whole legend fit its first page, down to 3 mm (a legend
  // longer than a page at 3 mm goes on over further pages).
  for (const double mm : kFontSizesMm) {
    font_mm_ = mm;
    PrepareFonts(dc);
    LayoutLegend(dc);
    MeasureRows(dc);
    PlanPages(start_offset, rect);
    if (plan_.size() <= 1) break;
  }
  RectF page_rect = rect;
  size_t r = 0;
  for (size_t p = 0; p < plan_.size(); ++p) {
    const PagePlan& plan = plan_[p];
    double x_offset = 0;
    const double page_top = p == 0 ? start_offset : 0;
    double y_offset = page_top;
    const double W = page_rect.x1 - page_rect.x0;
    const double w = static_cast<int32_t>(column_width_);
    for (int32_t c = 0; c < plan.columns; ++c) {
      x_offset += static_cast<int32_t>((W - plan.used_width) / (plan.columns + 1));
      const int32_t rows_here = static_cast<size_t>(c) < plan.column_rows.size() ? plan.column_rows[static_cast<size_t>(c)]
                                                                                  : plan.rows_per_column;
      for (int32_t k = 0; k < rows_here && r < rows_.size(); ++k, ++r) {
        DrawRow(dc, rows_[r], page_rect.x0 + x_offset, page_rect.y0 + y_offset);
        y_offset += rows_[r].height;
      }
      y_offset = page_top;
      x_offset += w;
    }
    if (r < rows_.size()) {
      printer.EndPage();
      if (job_ != nullptr) {
        job_->StartPage();
        page_rect = job_->GetFrameRect();
      }
    }
  }
}

// --- PrintJob ---

PrintJob::PrintJob() : legend_(this) {}

PrintJob::~PrintJob() = default;

void PrintJob::CreatePrinter(UI::MapHost* host) {
  host_ = host;
  printer_.reset();
  const platform::WindowId owner = host != nullptr ? host->GetWindow() : 0;
  const UI::ModuleHandle module = host != nullptr ? host->GetModule() : UI::kProgramModule;
  printer_ = std::make_unique<PrinterDevice>(str_t(u"@"), owner, module, choose_target);
}

double PrintJob::Mm(double mm, double bracket) const {
  if (printer_ == nullptr || printer_->transform() == nullptr) return bracket;
  return mm * printer_->transform()->dpi * kInchPerMm;
}

RectF PrintJob::GetPrintableRect() {
  const double offset = printer_ != nullptr ? std::max(printer_->offset_x(), printer_->offset_y()) : 0;
  const float m = static_cast<float>(offset + Mm(2.5, 3));
  return RectF{page_rect_.x0 + m, page_rect_.y0 + m, page_rect_.x1 - m, page_rect_.y1 - m};
}

RectF PrintJob::GetFrameRect() {
  const RectF p = GetPrintableRect();
  const float m = static_cast<float>(Mm(1, 1));
  return RectF{p.x0 + m, p.y0 + m, p.x1 - m, p.y1 - m};
}

RectF PrintJob::DrawHeader(const str_t* title, bool draw, bool legend_on_page) {
  RectF frame = GetPrintableRect();
  DrawContext* dc = draw_context_;
  const bool can_draw = draw && dc != nullptr && dc->canvas != nullptr;
  if (can_draw && title != nullptr && title->length() != 0) {
    TextSymbol symbol;
    symbol.TextFont.face = str_t(u"Arial");
    symbol.TextFont.colour = 0xFF000000u;
    symbol.Size = 12;
    symbol.HaloSize = 0;
    symbol.SetText(*title);
    symbol.SetupDraw(*dc);
    float w = 0, h = 0;
    dc->canvas->MeasureText(symbol.TextFont, title->c_str(), title->length(), &w, &h, nullptr);
    const float x = std::max(0.0f, (frame.x0 + frame.x1) / 2 - w / 2);
    symbol.DrawAtShape(*dc, PointF{x, frame.y0}, TextSymbol::kPointText, 2);
    frame.y0 += h;
  }
  if (can_draw) {
    Pen pen;
    pen.colour = 0xFF000000u;
    pen.width = static_cast<float>(Mm(0.5, 1));
    pen.cap = kCapSquare;
    pen.join = kJoinMiter;
    RectF border = frame;
    if (legend_on_page) border.y1 = (frame.y0 + frame.y1) / 2;
    dc->canvas->DrawRect(&pen, nullptr, border);
  }
  const float m = static_cast<float>(Mm(1, 1));
  return RectF{frame.x0 + m, frame.y0 + m, frame.x1 - m, frame.y1 - m};
}

void PrintJob::PrintElements(const RectF& area) {
  if (host_ == nullptr || draw_context_ == nullptr) return;
  for (const char16_t* name : {u"SCALEBAR", u"NORTHARROW"}) {
    UI::MapElement* element = host_->FindElement(str_t(name));
    UI::PrintableElement* printable = UI::as_printable_element(element);
    if (printable == nullptr) continue;
    const RectF saved = element->GetRect();
    int32_t w = 0, h = 0;
    printable->GetSizeFor(draw_context_, &w, &h);
    RectF at;
    if (name[0] == u'S') {
      const float x0 = static_cast<float>(area.x0 + Mm(5, 5)), y1 = static_cast<float>(area.y1 - Mm(2, 2));
      at = RectF{x0, y1 - static_cast<float>(h), x0 + static_cast<float>(w), y1};
    } else {
      at = RectF{area.x1 - static_cast<float>(w), area.y0, area.x1, area.y0 + static_cast<float>(h)};
    }
    printable->SetRect(&at);
    element->Paint(draw_context_, 0);
    printable->SetRect(&saved);
  }
}

void PrintJob::StartPage() {
  if (printer_ == nullptr || printer_->StartPage() <= 0) {
    if (printer_ != nullptr) printer_->SetFailed();
    throw UserMessageException(printer_ != nullptr ? printer_->FailureText("Can not StartPage")
                                                   : str_t(u"Can not StartPage"));
  }
}

void PrintJob::RenderPage(const sunvex::bbox_t& view_extent, bool legend, bool legend_on_page, bool all_layers) {
  MapObject* map = host_ != nullptr ? host_->GetMap() : nullptr;
  DisplayTransform* view = host_ != nullptr ? host_->GetDisplayTransform() : nullptr;
  if (map == nullptr || view == nullptr) throw UserMessageException(u"No map is open");
  int32_t units = 0;
  str_t title;
  {
    platform::CriticalSectionLock hold(map->Lock());
    units = map->GetMapUnits();
    title = map->GetName();
  }
  draw_context_ = printer_->CreateDrawContext(page_rect_, units, view_extent, view->spatial_reference);
  Canvas* canvas = draw_context_ != nullptr ? printer_->CreatePageCanvas() : nullptr;
  if (draw_context_ == nullptr || canvas == nullptr) throw UserMessageException(u"Can not create the page canvas");

  DisplayTransform* t = draw_context_->transformation;
  const float page_w = page_rect_.x1 - page_rect_.x0, page_h = page_rect_.y1 - page_rect_.y0;
  t->SetDeviceRect(RectF{0, 0, page_w, page_h}, 1);
  t->SetCentreAndScale(view->centre[0], view->centre[1], view->scale);
  t->SetRotation(view->rotation);

  canvas->BeginDraw();
  draw_context_->canvas = canvas;
  struct EndDraw {
    DrawContext* dc;
    Canvas* canvas;
    ~EndDraw() {
      canvas->EndDraw();
      dc->canvas = nullptr;
    }
  } end_draw{draw_context_, canvas};

  const RectF inner = DrawHeader(&title, true, legend_on_page);
  RectF map_area = inner;
  if (legend_on_page) map_area.y1 = static_cast<float>((inner.y0 + inner.y1) / 2 - Mm(2, 2));
  t->SetDeviceRect(map_area, 1);
  canvas->SetClipRect(map_area);
  DrawProgress progress;
  progress.keep_going = 1;
  progress.last_tick = platform::tick_count();
  map->DrawAll(*draw_context_, &progress);
  PrintElements(map_area);
  canvas->ResetClip();

  legend_.BuildList(map, all_layers, view->scale);
  if (!legend) return;
  RectF legend_rect = inner;
  int32_t start_offset = 0;
  if (legend_on_page) {
    start_offset = static_cast<int32_t>((inner.y1 - inner.y0) / 2 + Mm(1, 1));
  } else {
    printer_->EndPage();
    StartPage();
    legend_rect = GetPrintableRect();
  }
  legend_.PrintLegendPages(*printer_, *draw_context_, start_offset, legend_rect);
}

PrintJob::Outcome PrintJob::Print(bool legend, bool legend_on_page, bool all_layers) {
  last_error_ = str_t();
  if (printer_ == nullptr) CreatePrinter(host_);
  try {
    if (!printer_->BeginDocument()) return Outcome::kCancelled;
    if (!legend) legend_on_page = false;
    page_rect_ = RectF{0, 0, static_cast<float>(printer_->page_width()), static_cast<float>(printer_->page_height())};
    StartPage();
    DisplayTransform* view = host_ != nullptr ? host_->GetDisplayTransform() : nullptr;
    const sunvex::bbox_t extent = view != nullptr ? view->visible_extent : sunvex::bbox_t{};
    RenderPage(extent, legend, legend_on_page, all_layers);
    printer_->EndPage();
    if (!printer_->Close()) {
      // Writing stopped by the user leaves nothing, as a cancelled dialog does.
      if (printer_->LastErrorNumber() == ECANCELED) return Outcome::kCancelled;
      throw UserMessageException(printer_->FailureText("Can not end the document"));
    }
    return Outcome::kPrinted;
  } catch (const UserMessageException& e) {
    last_error_ = e.message;
  } catch (const GisException& e) {
    last_error_ = e.message;
  } catch (const std::bad_alloc&) {
    last_error_ = UI::translate(u"print_error_memory");
  } catch (...) {
    // Whatever else a layer raised while the map was drawn ends the print, never the
    // program.
    last_error_ = UI::translate(u"print_error_failed");
  }
  // A print that failed leaves no document behind: when the device goes, the document is
  // aborted, not ended with the pages it got so far.
  if (printer_ != nullptr) printer_->SetFailed();
  return Outcome::kFailed;
}

}  // namespace Pexlor::App

// test-label: print
// The print job over small maps of the test's own and fake page targets: the legend's
// numbering, rows and page plan, the map page with and without the legend, the elements,
// and the device's life (the dialog, the default target, failed pages, the page handed over
// and cleared). A page here is 600 x 800 pixels at 100 DPI, so 1 mm is 3.937 pixels.
#include "app/print_job.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "core/gis_exception.h"
#include "platform/text_convert.h"
#include "draw/agg_canvas.h"
#include "map/legend_classes.h"
#include "tests/app/print_fixture.h"
#include "tests/support/golden_picture.h"
#include "tests/support/recording_canvas.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using Pexlor::App::draw_legend_swatch;
using Pexlor::App::PrinterDevice;
using Pexlor::App::PrintJob;
using Pexlor::App::PrintLegend;
using namespace print_test;

constexpr double kMm = 100 * 0.03937;  // pixels per millimetre on the test pages

std::string listed(const PrintLegend& legend) {
  std::string out;
  for (size_t i = 0; i < legend.list_numbers().size(); ++i)
    out += std::string(i ? "|" : "") + legend.list_numbers()[i].narrow() + " " + legend.list_names()[i].narrow();
  return out;
}

// Raster "Imagery" at the bottom, the group "G" (the three-class "Zones", the pushpins and
// the group "S" of X, Y and Z), and "A" on top.
void add_tree(MapObject& map) {
  map.GetLayers().Add(raster_layer(u"Imagery"));
  map.GetLayers().Add(group_layer(
      u"G", layers(feature_layer(u"Zones", classes(3, false)), pushpin_layer(u"Pins", 9),
                   group_layer(u"S", layers(feature_layer(u"X", nullptr), feature_layer(u"Y", nullptr),
                                            feature_layer(u"Z", nullptr))))));
  map.GetLayers().Add(feature_layer(u"A", one_class(fill_symbol(0xff00c000u))));
}

TEST(PrintLegendList, LayersAreNumberedLikeTheTree) {
  struct Case {
    const char* what;
    void (*build)(MapObject&);
    bool all_layers;
    const char* expected;
  };
  const Case cases[] = {
      {"tree", add_tree, false, "1 A|2 G|2.1 S|2.1.1 Z|2.1.2 Y|2.1.3 X|2.2 Pins|2.3 Zones"},
      {"layer 2 hidden",
       [](MapObject& map) {
         map.GetLayers().Add(group_layer(u"G", layers(feature_layer(u"P", nullptr), feature_layer(u"Q", nullptr, false))));
         map.GetLayers().Add(feature_layer(u"H", nullptr, false));
         map.GetLayers().Add(feature_layer(u"A", nullptr));
       },
       false, "1 A|3 G|3.2 P"},
      {"no marked child, hidden group, scale range",
       [](MapObject& map) {
         map.GetLayers().Add(group_layer(u"Empty", layers(feature_layer(u"Off", nullptr, false))));
         map.GetLayers().Add(group_layer(u"Closed", layers(feature_layer(u"On", nullptr)), false));
         auto far = feature_layer(u"Far", nullptr);
         far->SetMinimumScale(1e4);  // shown only at 1:10,000 and closer
         map.GetLayers().Add(std::move(far));
         map.GetLayers().Add(group_layer(u"Outer", layers(group_layer(u"Inner", layers(feature_layer(u"Deep", nullptr))))));
         map.GetLayers().Add(raster_layer(u"Imagery"));
       },
       // A visible layer is listed even in a hidden group (the group is not).
       false, "2 Outer|2.1 Inner|2.1.1 Deep|4.1 On"},
      {"all layers", add_tree, true, "1 A|2 G|2.1 S|2.1.1 Z|2.1.2 Y|2.1.3 X|2.2 Pins|2.3 Zones"},
      {"all layers with hidden ones",
       [](MapObject& map) {
         map.GetLayers().Add(group_layer(u"Empty", layers(feature_layer(u"Off", nullptr, false))));
         map.GetLayers().Add(group_layer(u"Closed", layers(feature_layer(u"On", nullptr)), false));
         map.GetLayers().Add(raster_layer(u"Imagery"));
       },
       true, "2 Closed|2.1 On|3 Empty|3.1 Off"},
  };
  for (const Case& c : cases) {
    MapObject map;
    c.build(map);
    PrintJob job;
    job.legend().BuildList(&map, c.all_layers, 1e5);
    EXPECT_EQ(listed(job.legend()), c.expected) << c.what;
    // Groups are listed without a layer, feature layers with theirs.
    for (size_t i = 0; i < job.legend().list_layers().size(); ++i) {
      MapLayer* layer = job.legend().list_layers()[i];
      if (layer != nullptr) EXPECT_EQ(layer->GetName().narrow(), job.legend().list_names()[i].narrow()) << c.what;
    }
  }
}

// A recording canvas that also keeps the drawn texts as they are.
class TextCanvas final : public RecordingCanvas {
 public:
  TextCanvas() : RecordingCanvas(2000, 2000) {}
  void DrawText(const Font& font, const char16_t* text, int32_t count, const PointF& anchor, uint32_t flags) override {
    texts.emplace_back(text, static_cast<size_t>(count));
    RecordingCanvas::DrawText(font, text, count, anchor, flags);
  }
  std::vector<std::u16string> texts;
};

// A context that measures text 6 pixels a unit and 12 high, on a 300 DPI transformation.
struct RecordingPage {
  TextCanvas canvas;
  DisplayTransform transform{RectF{0, 0, 2000, 2000}, 9, 300, 1.0};
  DrawContext dc{&canvas, &transform};
};

bool same_pixels(const Bitmap& a, const Bitmap& b) {
  return a.width == b.width && a.height == b.height &&
         std::equal(a.pixels, a.pixels + a.Stride() * static_cast<size_t>(a.height), b.pixels);
}

LegendClasses* classes_of(MapLayer* layer) {
  auto* feature = static_cast<FeatureLayer*>(layer);
  return static_cast<LegendClasses*>(
      feature->RendererAt(0)->GetAssigner()->QueryType(map_type_ids::kLegendClasses));
}

TEST(PrintLegendRows, PushpinsOneRowClassesIndentedAndSwatchesAtThePageResolution) {
  MapObject map;
  map.GetLayers().Add(feature_layer(u"Bare", nullptr));
  map.GetLayers().Add(feature_layer(u"Parcels", one_class(fill_symbol(0xff00c000u))));
  map.GetLayers().Add(feature_layer(u"Zones", classes(3, false)));
  map.GetLayers().Add(pushpin_layer(u"Pins", 9));
  PrintJob job;
  PrintLegend& legend = job.legend();
  legend.BuildList(&map, false, 1e5);
  RecordingPage page;
  legend.PrepareFonts(page.dc);
  EXPECT_NEAR(legend.name_symbol().TextFont.size, 3 * 300 * 0.03937, 0.01);
  legend.LayoutLegend(page.dc);
  legend.MeasureRows(page.dc);
  auto& rows = legend.rows();
  ASSERT_EQ(rows.size(), 7u);
  struct Expected {
    const char* number;
    const char* name;
    bool swatch;
    double number_width, width;
    int32_t side;  // the swatch's: as high as the name, a marker's as large as the marker
  } expected[] = {
      {"1", "Pins", true, 7, 7 + 27 + 24, 26},       {"2", "Zones", false, 7, 7 + 30, 12},
      {"", "class 0", true, 3, 3 + 13 + 42, 12},     {"", "class 1", true, 3, 3 + 13 + 42, 12},
      {"", "class 2", true, 3, 3 + 13 + 42, 12},     {"3", "Parcels", true, 7, 7 + 13 + 42, 12},
      {"4", "Bare", false, 7, 7 + 24, 12},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const Expected& e = expected[i];
    EXPECT_EQ(rows[i].number.narrow(), std::string(e.number)) << i;
    EXPECT_EQ(rows[i].name.narrow(), std::string(e.name)) << i;
    EXPECT_EQ(rows[i].swatch != nullptr, e.swatch) << i;
    EXPECT_EQ(rows[i].number_width, e.number_width) << i;
    EXPECT_EQ(rows[i].width, e.width) << i;
    EXPECT_EQ(rows[i].height, e.side) << i;
    if (rows[i].swatch) EXPECT_EQ(rows[i].swatch->width, e.side) << i;
    if (rows[i].swatch) EXPECT_EQ(rows[i].swatch->height, e.side) << i;
  }
  EXPECT_EQ(legend.total_height(), 6 * 12 + 26);
  // The pushpin row shows class 8's symbol, whole: nothing of it on the swatch's edge.
  auto pin = draw_legend_swatch(classes_of(map.GetLayers().At(3))->ClassSymbol(8), page.dc, 26, 26);
  ASSERT_NE(pin, nullptr);
  EXPECT_TRUE(same_pixels(*rows[0].swatch, *pin));
  const Bitmap& p = *rows[0].swatch;
  int edge_ink = 0, ink = 0;
  for (int32_t y = 0; y < p.height; ++y)
    for (int32_t x = 0; x < p.width; ++x) {
      const bool inked = p.pixels[p.Stride() * static_cast<size_t>(y) + 4 * static_cast<size_t>(x) + 3] != 0;
      ink += inked ? 1 : 0;
      if (x == 0 || y == 0 || x == p.width - 1 || y == p.height - 1) edge_ink += inked ? 1 : 0;
    }
  EXPECT_GT(ink, 50);
  EXPECT_EQ(edge_ink, 0);
  // Drawn as large as the name, the same marker is cut by the edges.
  auto cut = draw_legend_swatch(classes_of(map.GetLayers().At(3))->ClassSymbol(8), page.dc, 12, 12);
  ASSERT_NE(cut, nullptr);
  int cut_edge = 0;
  for (int32_t x = 0; x < cut->width; ++x) cut_edge += cut->pixels[4 * static_cast<size_t>(x) + 3] != 0 ? 1 : 0;
  EXPECT_GT(cut_edge, 0);
  auto second = draw_legend_swatch(classes_of(map.GetLayers().At(2))->ClassSymbol(1), page.dc, 12, 12);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(same_pixels(*rows[3].swatch, *second));
  EXPECT_FALSE(same_pixels(*rows[2].swatch, *rows[3].swatch));
}

TEST(PrintLegendRows, SwatchesShowTheSymbolKindInTheirBox) {
  RecordingPage page;
  auto line = std::make_unique<SimpleLineSymbol>();
  line->Color = 0xff0000ffu;
  line->Width = 1;  // 12 pixels at 300 DPI
  struct Case {
    Symbol* symbol;
    int32_t x, y;  // a pixel the sample covers
    int32_t ox, oy;  // one it leaves
  };
  SymbolPtr fill = fill_symbol(0xff00ff00u), marker = marker_symbol(0xffff0000u);
  const Case cases[] = {{fill.get(), 5, 5, 0, 0}, {line.get(), 4, 25, 25, 3}, {marker.get(), 25, 25, 2, 2}};
  for (const Case& c : cases) {
    auto b = draw_legend_swatch(c.symbol, page.dc, 50, 50);
    ASSERT_NE(b, nullptr);
    const uint8_t* at = b->pixels + b->Stride() * c.y + 4 * c.x;
    const uint8_t* off = b->pixels + b->Stride() * c.oy + 4 * c.ox;
    EXPECT_EQ(at[3], 255) << c.x;
    EXPECT_EQ(off[3], 0) << c.x;
  }
  EXPECT_EQ(draw_legend_swatch(nullptr, page.dc, 10, 10), nullptr);
  EXPECT_EQ(draw_legend_swatch(fill.get(), page.dc, 0, 10), nullptr);
}

// A job whose further pages have a fixed rectangle.
class FixedJob final : public PrintJob {
 public:
  RectF next{0, 0, 100, 45};
  RectF GetPrintableRect() override { return next; }
  RectF GetFrameRect() override { return next; }
};

void set_rows(PrintLegend& legend, const std::vector<double>& heights, double width) {
  legend.rows().clear();
  for (const double h : heights) {
    PrintLegend::Row row;
    row.height = h;
    row.width = width;
    legend.rows().push_back(std::move(row));
  }
}

TEST(PrintLegendPlan, ColumnsAndPagesAsTheRowsNeed) {
  struct Case {
    const char* what;
    std::vector<double> heights;
    double row_width;  // column width 1.5 x this
    RectF first;
    int32_t start_offset;
    std::vector<std::vector<int32_t>> plan;  // columns, rows per column, used width
  };
  const std::vector<double> four(4, 10), ten(10, 10);
  const Case cases[] = {
      {"a single row", {10}, 20, RectF{0, 0, 100, 100}, 0, {{1, 1, 30}}},
      {"two columns waste less", four, 20, RectF{0, 0, 100, 100}, 0, {{2, 2, 60}}},
      {"one column fits the width", four, 20, RectF{0, 0, 50, 100}, 0, {{1, 4, 30}}},
      {"continuation pages", ten, 20, RectF{0, 0, 50, 45}, 0, {{1, 4, 30}, {1, 4, 30}, {1, 2, 30}}},
      {"from an offset", ten, 20, RectF{0, 0, 50, 45}, 20, {{1, 2, 30}, {1, 4, 30}, {1, 4, 30}}},
  };
  for (const Case& c : cases) {
    FixedJob job;
    set_rows(job.legend(), c.heights, c.row_width);
    job.legend().PlanPages(c.start_offset, c.first);
    std::vector<std::vector<int32_t>> plan;
    for (const auto& p : job.legend().plan()) plan.push_back({p.columns, p.rows_per_column, p.used_width});
    EXPECT_EQ(plan, c.plan) << c.what;
  }
}

TEST(PrintLegendPlan, NoPageHoldsOnlyRowsThatFittedBefore) {
  // Rows of mixed heights: every page but the last is full, so the next row would not fit.
  std::vector<double> heights;
  for (int i = 0; i < 40; ++i) heights.push_back(8 + (i * 7) % 11);
  FixedJob job;
  job.next = RectF{0, 0, 40, 60};
  set_rows(job.legend(), heights, 20);
  job.legend().PlanPages(0, job.next);
  size_t start = 0;
  const auto& plan = job.legend().plan();
  ASSERT_GT(plan.size(), 2u);
  for (size_t p = 0; p < plan.size(); ++p) {
    EXPECT_EQ(plan[p].columns, 1);
    const size_t placed = std::min<size_t>(plan[p].rows_per_column, heights.size() - start);
    const double used = std::accumulate(heights.begin() + start, heights.begin() + start + placed, 0.0);
    EXPECT_LE(used, 60) << p;
    if (p + 1 < plan.size()) EXPECT_GE(used + heights[start + placed], 60) << p;
    start += placed;
  }
  EXPECT_EQ(start, heights.size());
}

// Which column (page, column) each row of the legend's plan lands in.
std::vector<std::pair<size_t, size_t>> columns_of_rows(const PrintLegend& legend, size_t rows) {
  std::vector<std::pair<size_t, size_t>> where;
  for (size_t p = 0; p < legend.plan().size(); ++p) {
    const auto& plan = legend.plan()[p];
    for (int32_t c = 0; c < plan.columns && where.size() < rows; ++c) {
      const int32_t here = static_cast<size_t>(c) < plan.column_rows.size() ? plan.column_rows[c] : plan.rows_per_column;
      for (int32_t k = 0; k < here && where.size() < rows; ++k) where.emplace_back(p, static_cast<size_t>(c));
    }
  }
  return where;
}

// A layer's rows (its own and its classes') stay in one column whenever they fit one: the
// column before them ends early, or the page ends early; a layer taller than a column is
// split. Rows are 10 high and 20 wide (columns 30 wide); "L" marks a layer row, "c" a class.
TEST(PrintLegendPlan, ALayersClassesStayInOneColumnWheneverTheyFitOne) {
  struct Case {
    const char* what;
    const char* rows;
    RectF first;
    int32_t start_offset;
    std::vector<std::vector<int32_t>> columns;  // rows of each column, page by page
  };
  const Case cases[] = {
      // Three columns of three would put the last two classes in the third column.
      {"four classes between layers", "LLLccccL", RectF{0, 0, 100, 100}, 0, {{2, 5, 1}}},
      {"the layer first", "LccccLLL", RectF{0, 0, 100, 100}, 0, {{5, 3}}},
      // One column of five rows a page: after two rows the layer's five go on the next page.
      {"at the end of a page", "LLLccccL", RectF{0, 0, 40, 50}, 0, {{2}, {5}, {1}}},
      // Below the map the first page holds 50: the single row, then no room for the layer.
      {"below an offset", "LLccccL", RectF{0, 0, 40, 80}, 30, {{1}, {6}}},
      // Seven rows do not fit a column of five: the layer is split as any rows would be.
      {"taller than a column", "Lcccccc", RectF{0, 0, 40, 50}, 0, {{4}, {3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FixedJob job;
    job.next = c.first;
    PrintLegend& legend = job.legend();
    legend.rows().clear();
    const std::string rows = c.rows;
    for (size_t i = 0; i < rows.size(); ++i) {
      PrintLegend::Row row;
      row.height = 10;
      row.width = 20;
      if (rows[i] == 'L') row.number = sunvex::str_t(platform::utf8_to_utf16(std::to_string(i + 1)));
      legend.rows().push_back(std::move(row));
    }
    legend.PlanPages(c.start_offset, c.first);
    std::vector<std::vector<int32_t>> got;
    for (const auto& p : legend.plan()) {
      std::vector<int32_t> columns;
      for (int32_t k = 0; k < p.columns && static_cast<size_t>(k) < p.column_rows.size(); ++k)
        columns.push_back(p.column_rows[k]);
      got.push_back(columns);
    }
    EXPECT_EQ(got, c.columns);
    // Every row is placed once, and each layer that fits a column shares one.
    const auto where = columns_of_rows(legend, rows.size());
    ASSERT_EQ(where.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i] != 'L') continue;
      size_t e = i;
      while (e + 1 < rows.size() && rows[e + 1] == 'c') ++e;
      const double top = where[i].first == 0 ? c.start_offset : 0;
      if (top + 10.0 * static_cast<double>(e - i + 1) > c.first.y1 - c.first.y0) continue;
      for (size_t j = i; j <= e; ++j) EXPECT_EQ(where[j], where[i]) << "row " << j;
    }
  }
}

TEST(PrintLegendPlan, NoRowsPlanNothing) {
  FixedJob job;
  job.legend().PlanPages(0, RectF{0, 0, 100, 100});
  EXPECT_TRUE(job.legend().plan().empty());
  EXPECT_EQ(job.legend().column_width(), 0);
}

TEST(PrintLegendDraw, LongNamesEndInAnEllipsisAndASwatchTooWideIsLeftOut) {
  // "A" has a swatch; nine groups with no name make the mean row narrow, so the column
  // (1.5 x the mean) has no room for the swatch beside "1". A long name is cut to the column.
  struct Case {
    const char* what;
    void (*build)(MapObject&);
    const char* drawn;  // what the first row's name is drawn as ('?' for U+2026)
    bool swatch;
    bool cut;  // the name ends in U+2026
  };
  const Case cases[] = {
      {"narrow column",
       [](MapObject& map) {
         for (int i = 0; i < 9; ++i) map.GetLayers().Add(group_layer(u"", layers()));
         map.GetLayers().Add(feature_layer(u"A", one_class(fill_symbol(0xff00c000u))));
       },
       "\"A\"", false, false},
      {"long name",
       [](MapObject& map) {
         map.GetLayers().Add(feature_layer(u"B", nullptr));
         map.GetLayers().Add(feature_layer(u"C", nullptr));
         map.GetLayers().Add(feature_layer(u"A very long name that no column of this legend can hold",
                                           one_class(fill_symbol(0xff00c000u))));
       },
       "\"A very long name that no co?\"", true, true},
  };
  for (const Case& c : cases) {
    MapObject map;
    c.build(map);
    FixedJob job;
    job.next = RectF{0, 0, 1000, 1000};
    job.legend().BuildList(&map, true, 1e5);
    TargetLog log;
    PrinterDevice printer(str_t(u"@"), 0, Pexlor::UI::kProgramModule, fake_chooser(&log));
    RecordingPage page;
    job.legend().PrintLegendPages(printer, page.dc, 0, job.next);
    std::string first_name;
    bool bitmap = false;
    for (const std::string& call : page.canvas.calls) {
      if (call.rfind("DrawBitmap", 0) == 0) bitmap = true;
      if (call.rfind("DrawText", 0) == 0 && call.find("(0,0)") == std::string::npos && first_name.empty() &&
          call.find("\"1\"") == std::string::npos)
        first_name = call.substr(9, call.find("\" (") - 8);
    }
    EXPECT_EQ(first_name, c.drawn) << c.what;
    // The names are drawn after their numbers; a shortened one ends in U+2026.
    ASSERT_GE(page.canvas.texts.size(), 2u) << c.what;
    EXPECT_EQ(page.canvas.texts[1].back() == u'\u2026', c.cut) << c.what;
    EXPECT_EQ(bitmap, c.swatch) << c.what;
    EXPECT_TRUE(log.calls.empty()) << c.what;  // one page: nothing ended
  }
}

// --- the map page ---

struct PageFixture {
  PageFixture() : view(RectF{0, 0, 400, 300}, 9, 96, 1e5), host(&map, &view) {
    view.FitExtent(sunvex::finite_bbox(0, 0, 4000, 3000));
    job.choose_target = fake_chooser(&log);
    job.CreatePrinter(&host);
  }
  PrintJob::Outcome Print(bool legend, bool on_page, bool all = true) { return job.Print(legend, on_page, all); }
  // The page's pixel (0xAARRGGBB as stored: blue in the low byte).
  uint32_t pixel(size_t page, int32_t x, int32_t y) const {
    const Bitmap& b = log.pages.at(page);
    const uint8_t* p = b.pixels + b.Stride() * static_cast<size_t>(y) + 4 * static_cast<size_t>(x);
    return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
  }
  bool dark(size_t page, int32_t x, int32_t y) const { return (pixel(page, x, y) & 0xff) < 128; }
  // The first row from `from` down in which any pixel between x0 and x1 is not white.
  int32_t first_ink_row(size_t page, int32_t from, int32_t x0, int32_t x1) const {
    for (int32_t y = from; y < log.pages.at(page).height; ++y)
      for (int32_t x = x0; x < x1; ++x)
        if ((pixel(page, x, y) & 0xffffff) != 0xffffff) return y;
    return -1;
  }

  MapObject map;
  DisplayTransform view;
  FakeHost host;
  TargetLog log;
  PrintJob job;
};

TEST(PrintPage, WithoutLegendTheMapFillsTheInnerArea) {
  PageFixture f;
  add_tree(f.map);
  ASSERT_EQ(f.Print(false, true), PrintJob::Outcome::kPrinted);
  EXPECT_EQ(f.log.joined(), "StartDoc(@) StartPage DrawPage EndPage EndDoc ~target");
  ASSERT_EQ(f.log.pages.size(), 1u);
  const double printable = 2.5 * kMm, inner = printable + kMm;
  const RectF map_area = f.job.printer()->transform()->device_rect;
  EXPECT_NEAR(map_area.x0, inner, 0.01);
  EXPECT_NEAR(map_area.y0, inner, 0.01);
  EXPECT_NEAR(map_area.x1, 600 - inner, 0.01);
  EXPECT_NEAR(map_area.y1, 800 - inner, 0.01);
  // The frame's border runs the whole height at the printable rectangle's edge.
  EXPECT_TRUE(f.dark(0, 10, 700));
  EXPECT_TRUE(f.dark(0, 300, 10));
  EXPECT_TRUE(f.dark(0, 300, 790));
  EXPECT_FALSE(f.dark(0, 300, 400));
  EXPECT_EQ(f.pixel(0, 3, 3), 0xffffffffu);  // the margin stays paper
  // The page's scale follows the view's shown extent, at the page's resolution.
  EXPECT_EQ(f.job.printer()->transform()->dpi, 100);
}

TEST(PrintPage, LegendOnTheMapPageTakesTheLowerHalf) {
  PageFixture f;
  add_tree(f.map);
  ASSERT_EQ(f.Print(true, true), PrintJob::Outcome::kPrinted);
  ASSERT_EQ(f.log.pages.size(), 1u);
  const double inner0 = 3.5 * kMm, inner1 = 800 - 3.5 * kMm;
  const RectF map_area = f.job.printer()->transform()->device_rect;
  EXPECT_NEAR(map_area.y1, (inner0 + inner1) / 2 - 2 * kMm, 0.01);
  // The border frames the upper half only.
  EXPECT_TRUE(f.dark(0, 10, 300));
  EXPECT_FALSE(f.dark(0, 10, 600));
  EXPECT_TRUE(f.dark(0, 300, 399));  // the bottom edge along the middle
  // The legend's first row starts 1 mm below the middle of the inner area.
  const int32_t start = static_cast<int32_t>(inner0 + static_cast<int32_t>((inner1 - inner0) / 2 + kMm));
  const int32_t ink = f.first_ink_row(0, 403, 20, 580);
  EXPECT_GE(ink, start);
  EXPECT_LT(ink, start + 12);
}

TEST(PrintPage, SeparateLegendPagesAndTheEmptyLegendPage) {
  struct Case {
    const char* what;
    int groups;  // groups listed
    bool all;    // the all-layers flag
    size_t pages;  // at least
  } cases[] = {{"no listable layer", 0, false, 2}, {"one page of legend", 3, true, 2}, {"a long legend", 1000, true, 3}};
  for (const Case& c : cases) {
    PageFixture f;
    for (int i = 0; i < c.groups; ++i) f.map.GetLayers().Add(group_layer(u"Group", layers()));
    f.map.GetLayers().Add(raster_layer(u"Imagery"));
    ASSERT_EQ(f.Print(true, false, c.all), PrintJob::Outcome::kPrinted) << c.what;
    EXPECT_GE(f.log.pages.size(), c.pages) << c.what;
    if (c.groups < 1000) EXPECT_EQ(f.log.pages.size(), c.pages) << c.what;
    EXPECT_EQ(f.log.start_pages, static_cast<int>(f.log.pages.size())) << c.what;
    EXPECT_EQ(f.log.end_pages, static_cast<int>(f.log.pages.size())) << c.what;
    EXPECT_EQ(std::max<size_t>(f.job.legend().plan().size(), 1) + 1, f.log.pages.size()) << c.what;
    if (c.groups == 0) EXPECT_EQ(f.first_ink_row(1, 0, 0, 600), -1) << c.what;  // blank
  }
}

// A legend page of seven layers, one of them of four classes: the page as printed keeps
// that layer's five rows in one column (reference picture).
TEST(PrintPage, TheLegendPageKeepsALayersFourClassesInOneColumn) {
  PageFixture f;
  const Colour fills[] = {0xff2060c0u, 0xff20a040u, 0xffc08020u, 0xff8040a0u, 0xff4090a0u, 0xff606060u};
  const char16_t* names[] = {u"Roads", u"Rivers", u"Lakes", u"Towns", u"Parks", u"Borders"};
  for (int i = 0; i < 6; ++i) {
    f.map.GetLayers().Add(feature_layer(names[i], one_class(fill_symbol(fills[i]))));
    if (i == 2) f.map.GetLayers().Add(feature_layer(u"Zones", classes(4, false)));
  }
  ASSERT_EQ(f.Print(true, false), PrintJob::Outcome::kPrinted);
  ASSERT_EQ(f.log.pages.size(), 2u);
  const PrintLegend& legend = f.job.legend();
  ASSERT_EQ(legend.list_names().size(), 7u);
  const auto where = columns_of_rows(legend, f.job.legend().rows().size());
  ASSERT_EQ(where.size(), 11u);
  // Zones is the fourth layer from the top: rows 3 to 7.
  EXPECT_EQ(f.job.legend().rows()[3].name, str_t(u"Zones"));
  for (size_t r = 4; r <= 7; ++r) EXPECT_EQ(where[r], where[3]) << r;
  EXPECT_GT(legend.plan()[0].columns, 1);
  const Bitmap& page = f.log.pages[1];
  const std::unique_ptr<platform::MemorySurface> surface =
      page_picture(page.width, page.height, [&](int32_t x, int32_t y) { return f.pixel(1, x, y); });
  const GoldenResult g =
      check_golden(*surface, std::string(TRELMOSS_SOURCE_DIR) + "/tests/app/golden/legend_page_four_classes.png");
  EXPECT_TRUE(g.ok) << g.message;
}

TEST(PrintPage, ElementsAtTheirPlacesAndSizesOnlyWhenPrintable) {
  PageFixture f;
  FakeElement bar(u"SCALEBAR", 40, 10, 0xff0000ffu), arrow(u"NORTHARROW", 20, 20, 0xffff0000u);
  f.host.elements[u"SCALEBAR"] = &bar;
  f.host.elements[u"NORTHARROW"] = &arrow;
  ASSERT_EQ(f.Print(false, true), PrintJob::Outcome::kPrinted);
  const RectF a = f.job.printer()->transform()->device_rect;
  ASSERT_EQ(bar.painted.size(), 1u);
  const float x0 = static_cast<float>(a.x0 + 5 * kMm), y1 = static_cast<float>(a.y1 - 2 * kMm);
  const RectF expected_bar{x0, y1 - 10, x0 + 41, y1};  // 40 x 10 at 96 DPI is 41 x 10 at 100
  EXPECT_FLOAT_EQ(bar.painted[0].x0, expected_bar.x0);
  EXPECT_FLOAT_EQ(bar.painted[0].y0, expected_bar.y0);
  EXPECT_FLOAT_EQ(bar.painted[0].x1, expected_bar.x1);
  EXPECT_FLOAT_EQ(bar.painted[0].y1, expected_bar.y1);
  ASSERT_EQ(arrow.painted.size(), 1u);
  EXPECT_FLOAT_EQ(arrow.painted[0].x0, a.x1 - 20);
  EXPECT_FLOAT_EQ(arrow.painted[0].y0, a.y0);
  EXPECT_FLOAT_EQ(arrow.painted[0].x1, a.x1);
  EXPECT_FLOAT_EQ(arrow.painted[0].y1, a.y0 + 20);
  // Both are back on the screen where they were, and were drawn on the page.
  EXPECT_FLOAT_EQ(bar.GetRect().x0, 10);
  EXPECT_FLOAT_EQ(arrow.GetRect().y1, 20);
  EXPECT_EQ(f.pixel(0, static_cast<int32_t>(x0) + 5, static_cast<int32_t>(y1) - 5), 0xffff0000u);  // red (A R G B)
  EXPECT_EQ(f.pixel(0, static_cast<int32_t>(a.x1) - 5, static_cast<int32_t>(a.y0) + 5), 0xff0000ffu);

  // An element without the printable interface, or none of that name: nothing printed.
  PageFixture g;
  PlainElement plain;
  g.host.elements[u"NORTHARROW"] = &plain;
  ASSERT_EQ(g.Print(false, true), PrintJob::Outcome::kPrinted);
  EXPECT_EQ(plain.paints, 0);
}

// --- the device ---

TEST(PrinterDeviceLife, DialogDefaultTargetAndPageSize) {
  {
    TargetLog log;
    PrinterDevice device(str_t(u"@"), 7, Pexlor::UI::kProgramModule, fake_chooser(&log));
    EXPECT_EQ(device.page_width(), 2100);  // before any target
    EXPECT_EQ(device.page_height(), 2970);
    EXPECT_TRUE(log.dialogs.empty());
    // A page canvas first: the default target without a dialog, then none at BeginDocument.
    device.CreateDrawContext(RectF{0, 0, 600, 800}, 9, sunvex::finite_bbox(0, 0, 10, 10), nullptr);
    ASSERT_NE(device.CreatePageCanvas(), nullptr);
    EXPECT_EQ(log.dialogs, std::vector<bool>{false});
    EXPECT_EQ(device.page_width(), 600);
    EXPECT_EQ(device.dpi(), 100);
    EXPECT_TRUE(device.BeginDocument());
    EXPECT_EQ(log.dialogs, std::vector<bool>{false});
    EXPECT_EQ(log.joined(), "StartDoc(@)");
  }
  {
    // A cancelled dialog: nothing printed, no failure.
    PageFixture f;
    f.log.cancel = true;
    EXPECT_EQ(f.Print(true, true), PrintJob::Outcome::kCancelled);
    EXPECT_EQ(f.log.dialogs, std::vector<bool>{true});
    EXPECT_TRUE(f.log.calls.empty());
    EXPECT_TRUE(f.job.last_error().empty());
  }
}

TEST(PrinterDeviceLife, EndPageHandsThePageOverThenClearsIt) {
  TargetLog log;
  PrinterDevice device(str_t(u"@"), 7, Pexlor::UI::kProgramModule, fake_chooser(&log));
  ASSERT_TRUE(device.BeginDocument());
  device.CreateDrawContext(RectF{0, 0, 600, 800}, 9, sunvex::finite_bbox(0, 0, 10, 10), nullptr);
  Canvas* canvas = device.CreatePageCanvas();
  ASSERT_NE(canvas, nullptr);
  EXPECT_EQ(canvas->GetPixel(5, 5), 0xffffffffu);  // white paper at first
  ASSERT_GT(device.StartPage(), 0);
  Brush red;
  red.colour = 0xff0000ffu;
  canvas->DrawRect(nullptr, &red, RectF{0, 0, 100, 100});
  device.EndPage();
  ASSERT_EQ(log.pages.size(), 1u);
  const uint8_t* at = log.pages[0].pixels + log.pages[0].Stride() * 10 + 4 * 10;
  EXPECT_EQ(at[2], 255);  // red as it was drawn
  EXPECT_EQ(at[0], 0);
  EXPECT_EQ(canvas->GetPixel(10, 10), 0xffffffffu);  // then cleared
  EXPECT_EQ(log.joined(), "StartDoc(@) StartPage DrawPage EndPage");
  log.fail_end_page = 2;
  ASSERT_GT(device.StartPage(), 0);
  try {
    device.EndPage();
    ADD_FAILURE() << "no error";
  } catch (const Pexlor::UserMessageException& e) {
    EXPECT_EQ(std::string(e.message.narrow()), "Can not EndPage");
  }
  EXPECT_TRUE(device.failed());
  EXPECT_TRUE(device.Close());
  EXPECT_EQ(log.calls.back(), "~target");
  EXPECT_EQ(log.calls[log.calls.size() - 2], "AbortDoc");
}

TEST(PrinterDeviceLife, FailuresAreToldAndAFailedDocumentIsAbortedAtTheEnd) {
  storage_test::temp_dir_t dir;
  struct Case {
    const char* what;
    void (*arrange)(TargetLog&);
    const char* message;
    bool started;  // the document began, so its device stays open until destroyed
  } cases[] = {
      {"StartPage", [](TargetLog& l) { l.fail_start_page = 1; }, "Can not StartPage", true},
      {"legend page", [](TargetLog& l) { l.fail_start_page = 2; }, "Can not StartPage", true},
      {"EndPage", [](TargetLog& l) { l.fail_end_page = 1; }, "Can not EndPage", true},
      {"StartDoc", [](TargetLog& l) { l.fail_start_doc = true; }, "out.pdf: Permission denied", false},
      {"no page canvas", [](TargetLog& l) { l.caps = PageCaps{0, 0, 100, 0, 0}; }, "Can not create the page canvas", true},
      {"page too large", [](TargetLog& l) { l.caps = PageCaps{100000, 100000, 600, 0, 0}; },
       "Can not create the page canvas", true},
  };
  for (const Case& c : cases) {
    const std::string pdf = dir.file("out.pdf");
    {
      PageFixture f;
      add_tree(f.map);
      f.log.pdf = pdf;
      c.arrange(f.log);
      EXPECT_EQ(f.Print(true, false), PrintJob::Outcome::kFailed) << c.what;
      EXPECT_EQ(std::string(f.job.last_error().narrow()), c.message) << c.what;
      EXPECT_EQ(f.job.printer()->started(), c.started) << c.what;
      EXPECT_EQ(f.log.joined().find("EndDoc"), std::string::npos) << c.what;
      // A new device for the next opening closes this one: the document is aborted.
      f.job.CreatePrinter(&f.host);
      EXPECT_EQ(f.log.calls.back(), "~target") << c.what;
      if (c.started) EXPECT_NE(f.log.joined().find("AbortDoc"), std::string::npos) << c.what;
      EXPECT_FALSE(std::filesystem::exists(pdf)) << c.what;
    }
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.file(""))) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 0u) << c.what;
  }
}

}  // namespace

namespace {

TEST(PrintSettingsDefaults, PaperSizesAndTheOfferedFileName) {
  struct Paper {
    Pexlor::App::Paper paper;
    int32_t dpi, w, h;
  } papers[] = {{Pexlor::App::Paper::kA4, 300, 2480, 3508},
                {Pexlor::App::Paper::kA4, 600, 4961, 7016},
                {Pexlor::App::Paper::kLetter, 300, 2550, 3300},
                {Pexlor::App::Paper::kLetter, 150, 1275, 1650}};
  for (const Paper& p : papers) {
    int32_t w = 0, h = 0;
    Pexlor::App::paper_pixels(p.paper, p.dpi, &w, &h);
    EXPECT_EQ(w, p.w) << p.dpi;
    EXPECT_EQ(h, p.h) << p.dpi;
  }
  // A map's name never takes the file out of the home folder.
  struct Name {
    const char16_t* map;
    const char* file;
  } names[] = {{u"North Carolina", "North Carolina.pdf"}, {u"../../etc/passwd", "_.._etc_passwd.pdf"},
               {u"..", "map.pdf"},  {u"", "map.pdf"}, {u"a\\b\nc", "a_b_c.pdf"},
               {u"\u041a\u0430\u0440\u0442\u0430", "\xd0\x9a\xd0\xb0\xd1\x80\xd1\x82\xd0\xb0.pdf"}};
  for (const Name& n : names) EXPECT_EQ(Pexlor::App::print_file_name(sunvex::str_t(n.map)), n.file) << n.file;
  const std::u16string long_name(300, u'x');
  EXPECT_EQ(Pexlor::App::print_file_name(sunvex::str_t(long_name.c_str())).size(), 124u);
  setenv("HOME", "/home/someone", 1);
  const Pexlor::App::PrintSettings s = Pexlor::App::default_print_settings(sunvex::str_t(u"World"));
  EXPECT_EQ(s.path, "/home/someone/World.pdf");
  EXPECT_EQ(s.paper, Pexlor::App::Paper::kA4);
  EXPECT_EQ(s.dpi, 300);
  // A resolution the dialog does not offer is taken as the default.
  Pexlor::App::PrintSettings odd = s;
  odd.dpi = 5000;
  EXPECT_EQ(Pexlor::App::PdfPageTarget(odd).Caps().dpi, 300);
}

}  // namespace

// test-label: map
// Labels of real data drawn by the engine on a raster canvas with real fonts: the North
// Carolina counties, the world's countries with their cities, and storm tracks with text
// following the lines. No two placed labels may overlap and none may reach past the view.
// The pictures are written to the folder that TRELMOSS_DRAW_PNG names, for a look.
#include <gtest/gtest.h>
#include <shapefil.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "draw/agg_canvas.h"
#include "draw/display_transform.h"
#include "draw/draw_records.h"
#include "draw/surface_png.h"
#include "draw/text_symbol.h"
#include "map/label_engine.h"
#include "map/labeling_options.h"
#include "platform/text_convert.h"
#include "tests/support/shapefile_shapes.h"

namespace {

std::string data_path(const std::string& name) { return std::string(TRELMOSS_DATA_DIR) + "/" + name; }

// Entry i of both vectors comes from record i. AddLabels looks names up by shape index, so the two
// must be equally long.
struct Layer {
  std::vector<sunvex::shp_t> shapes;
  std::vector<std::string> names;
};

// When `field` is null or the table has no such column, records are named by number from 1: "1",
// "2" and so on. If the .dbf does not open, the test is marked failed and the layer comes back
// with shapes but no names.
Layer read_layer(const std::string& base, const char* field) {
  Layer layer;
  layer.shapes = shape_test::read_shapefile(data_path(base + ".shp"));
  DBFHandle dbf = DBFOpen(data_path(base + ".dbf").c_str(), "rb");
  EXPECT_NE(dbf, nullptr) << base;
  if (dbf == nullptr) return layer;
  const int index = field != nullptr ? DBFGetFieldIndex(dbf, field) : -1;
  for (int i = 0; i < DBFGetRecordCount(dbf); ++i) {
    // DBFReadStringAttribute returns a buffer that later reads reuse, so the text is copied into a
    // string at once.
    layer.names.emplace_back(index >= 0 ? DBFReadStringAttribute(dbf, i, index) : std::to_string(i + 1));
  }
  DBFClose(dbf);
  EXPECT_EQ(layer.names.size(), layer.shapes.size()) << base;
  return layer;
}

// The four corners of a glyph box.
std::vector<PointF> corners(const GlyphBox& b) {
  // (x, y) is the corner where the text starts, at its bottom; u runs along the text and v up from
  // it, while device y grows downwards. A 40 x 12 box at (100, 100) has corners (100, 100), (140,
  // 100), (140, 88), (100, 88) at angle 0, and (100, 100), (100, 140), (112, 140), (112, 100) at
  // angle 90.
  const double a = b.angle * 3.141592653589793 / 180, c = std::cos(a), s = std::sin(a);
  auto at = [&](double u, double v) {
    return PointF{static_cast<float>(b.x + u * c + v * s), static_cast<float>(b.y + u * s - v * c)};
  };
  // The corners go round the box in order; overlap takes each successive pair as an edge.
  return {at(0, 0), at(b.width, 0), at(b.width, b.height), at(0, b.height)};
}

// Separating axes: the two convex quadrilaterals overlap by more than `slack` units.
bool overlap(const std::vector<PointF>& p, const std::vector<PointF>& q, double slack) {
  for (const auto* poly : {&p, &q}) {
    for (size_t i = 0; i < 4; ++i) {
      const PointF a = (*poly)[i], b = (*poly)[(i + 1) % 4];
      const double nx = -(b.y - a.y), ny = b.x - a.x, len = std::hypot(nx, ny);
      // A box without width or height has edges of length 0, which give no axis and would divide
      // by zero below.
      if (len == 0) continue;
      double pmin = 1e300, pmax = -1e300, qmin = 1e300, qmax = -1e300;
      for (const PointF& v : p) {
        const double d = (v.x * nx + v.y * ny) / len;
        pmin = std::min(pmin, d);
        pmax = std::max(pmax, d);
      }
      for (const PointF& v : q) {
        const double d = (v.x * nx + v.y * ny) / len;
        qmin = std::min(qmin, d);
        qmax = std::max(qmax, d);
      }
      // One axis with a gap proves the shapes apart. With slack 0.5, spans 0..10 and 9.6..20 count
      // as apart (9.5 <= 9.6), while 0..10 and 9.4..20 do not.
      if (pmax - slack <= qmin || qmax - slack <= pmin) return false;
    }
  }
  return true;
}

// The context points at this object's own canvas and transform, and the engine is given the
// context's address, so a Picture must stay where it was built.
struct Picture {
  Picture(int width, int height, const sunvex::bbox_t& extent)
      : canvas(static_cast<float>(width), static_cast<float>(height), false),
        transform({0, 0, static_cast<float>(width), static_cast<float>(height)}, 11, 96, 1) {
    transform.FitExtent(extent);
    ctx.canvas = &canvas;
    ctx.transformation = &transform;
    canvas.Clear(0xFFF4EFE8, nullptr);
    engine.SetDrawContext(&ctx);
  }

  void DrawShapes(const Layer& layer, Colour fill, Colour outline, float width) {
    Pen pen;
    pen.colour = outline;
    pen.width = width;
    Brush brush;
    brush.colour = fill;
    brush.style = fill == 0 ? kBrushHollow : kBrushSolid;
    for (const sunvex::shp_t& shape : layer.shapes) {
      PointF* points = nullptr;
      int32_t* counts = nullptr;
      int32_t parts = 0;
      // The points and counts are used only until ReleaseShapeBuffers at the end of the pass,
      // which all three branches reach.
      transform.ShapeToDevice(shape, &points, &counts, &parts);
      const int32_t type = shape.general_type();
      if (type == sunvex::kShapePolygon) {
        canvas.DrawPolyPolygon(&pen, &brush, points, counts, parts);
      } else if (type == sunvex::kShapePolyline) {
        // Parts lie end to end in `points`. `at` must advance before `i`, so that it skips the
        // part just drawn: counts 3 and 2 start at 0 and 3.
        for (int32_t i = 0, at = 0; i < parts; at += counts[i], ++i) canvas.DrawPolyline(&pen, points + at, counts[i]);
      } else {
        for (int32_t i = 0; i < counts[0]; ++i) {
          canvas.DrawEllipse(&pen, &brush, points[i].x - 2.5f, points[i].y - 2.5f, points[i].x + 2.5f, points[i].y + 2.5f);
        }
      }
      transform.ReleaseShapeBuffers();
    }
  }

  // The engine receives the symbol and options by address; each test keeps both alive until Finish
  // has drawn.
  void AddLabels(const Layer& layer, TextSymbol& symbol, int32_t layer_index, const LabelingOptions& options) {
    symbol.SetupDraw(ctx);
    for (size_t i = 0; i < layer.shapes.size(); ++i) {
      engine.AddFeatureLabel(sunvex::str_t(platform::utf8_or_latin1_to_utf16(layer.names[i]).c_str()), layer.shapes[i], &symbol,
                             layer_index, &options);
    }
  }

  // Draws the labels, checks them, and writes the picture when asked. The number placed.
  size_t Finish(const std::string& name) {
    // Placement happens in this call, so `placed` and `candidate` can be read only afterwards.
    engine.DrawLabels(&ctx, nullptr);
    std::vector<std::vector<std::vector<PointF>>> placed;
    for (const auto& label : engine.Labels()) {
      if (!label->placed) continue;
      std::vector<std::vector<PointF>> boxes;
      for (const GlyphBox& b : label->candidate->boxes) {
        boxes.push_back(corners(b));
        for (const PointF& p : boxes.back()) {
          EXPECT_TRUE(p.x >= -0.5f && p.y >= -0.5f && p.x <= transform.device_rect.x1 + 0.5f &&
                      p.y <= transform.device_rect.y1 + 0.5f)
              << name << ": a box of a label reaches past the view";
        }
      }
      // A label joins `placed` only after this comparison, so its own boxes, one per glyph when
      // the text follows a line, are never tested against each other.
      for (const auto& other : placed) {
        for (const auto& a : boxes) {
          for (const auto& b : other) EXPECT_FALSE(overlap(a, b, 0.5)) << name << ": two labels overlap";
        }
      }
      placed.push_back(std::move(boxes));
    }
    // The expectations above do not stop the test, so the picture is written even when labels
    // overlap.
    if (const char* dir = std::getenv("TRELMOSS_DRAW_PNG")) write_canvas_png(canvas, std::string(dir) + "/" + name + ".png");
    return placed.size();
  }

  BitmapCanvas canvas;
  DisplayTransform transform;
  DrawContext ctx;
  LabelEngine engine;
};

// Sizes are in millimetres: at 96 DPI, 2.6 mm is about 9.8 pixels.
void make_symbol(TextSymbol& s, double size_mm, Colour colour, double halo_mm) {
  s.Size = size_mm;
  s.HaloSize = halo_mm;
  s.TextFont.colour = colour;
  s.TextFont.back_colour = 0xFFFFFFFF;
}

// All 100 counties must be accepted as labels, but only 85 need a position, since crowded ones may
// find none free.
TEST(LabelDrawing, NorthCarolinaCounties) {
  const Layer counties = read_layer("nc", "NAME");
  ASSERT_EQ(counties.shapes.size(), 100u);
  Picture picture(1600, 700, sunvex::finite_bbox(-84.4, 33.8, -75.4, 36.6));
  picture.DrawShapes(counties, 0xFFD8E8D0, 0xFF707070, 1);
  TextSymbol symbol;
  make_symbol(symbol, 2.6, 0xFF202020, 0.4);
  LabelingOptions options;
  picture.AddLabels(counties, symbol, 0, options);
  EXPECT_EQ(picture.engine.Labels().size(), 100u);
  EXPECT_GE(picture.Finish("labels_nc"), 85u);
}

// Lower priority numbers are placed first, so cities (1) take their positions before countries
// (2), although countries are added first. A country's name may not move outside its polygon and
// is dropped if it finds no room.
TEST(LabelDrawing, CountriesAlongTheirAxesAndCities) {
  const Layer countries = read_layer("naturalearth_lowres", "name");
  const Layer cities = read_layer("naturalearth_cities", "name");
  Picture picture(1920, 1080, sunvex::finite_bbox(-180, -90, 180, 90));
  picture.DrawShapes(countries, 0xFFE0D8C8, 0xFF909090, 1);
  picture.DrawShapes(cities, 0xFF2020C0, 0xFF2020C0, 1);
  TextSymbol country;
  make_symbol(country, 3.0, 0xFF604020, 0.4);
  TextSymbol city;
  make_symbol(city, 2.3, 0xFF000000, 0.4);
  LabelingOptions axis, points;
  axis.PolygonAlongAxis = 1;
  axis.PolygonAllowLabelOutside = 0;
  axis.LabelPriority = 2;
  points.PointLabelLocation[2] = 1;  // above right first
  points.LabelPriority = 1;
  picture.AddLabels(countries, country, 0, axis);
  picture.AddLabels(cities, city, 1, points);
  EXPECT_GE(picture.Finish("labels_world"), 150u);
}

TEST(LabelDrawing, StormTracksFollowTheirLines) {
  const Layer storms = read_layer("storms_xyzm", nullptr);
  ASSERT_FALSE(storms.shapes.empty());
  sunvex::bbox_t extent;
  // The view is the union of all track extents; the check above ensures there is at least one to
  // grow the box.
  for (sunvex::shp_t s : storms.shapes) extent.expand(s.extent());
  Picture picture(1200, 800, extent);
  picture.DrawShapes(storms, 0, 0xFF3060A0, 1.5f);
  TextSymbol symbol;
  make_symbol(symbol, 2.8, 0xFF102040, 0.4);
  LabelingOptions follow;
  // With this option the text follows the line and each glyph is drawn at its own angle.
  follow.LineLabelOrientation = 1;
  Layer named = storms;
  // No field was given, so the names are record numbers and the labels read "Storm 1", "Storm 2"
  // and so on.
  for (std::string& n : named.names) n = "Storm " + n;
  picture.AddLabels(named, symbol, 0, follow);
  EXPECT_GE(picture.Finish("labels_storms"), 1u);
}

}  // namespace

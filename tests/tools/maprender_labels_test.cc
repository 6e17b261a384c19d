// test-label: map
// Labels end to end: the North Carolina counties, and the world's countries with their
// cities, made into map documents (mkdb, a binary project with label renderers written
// here, mkmap), drawn by maprender, and opened the same way in this process to check the
// placed labels: many of them, none on top of another, none reaching past the view.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "draw/agg_canvas.h"
#include "draw/display_transform.h"
#include "draw/marker_symbols.h"
#include "draw/text_symbol.h"
#include "geodata/db_workspace.h"
#include "map/map_document.h"
#include "map/renderer.h"
#include "tests/support/feature_project.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/support/tool_run.h"

namespace {

using namespace Pexlor::GeoDatabase;
using sunvex::str_t;
using testsupport::shell_quoted;

// Each test describes its layers as LayerSpec values and hands them to DrawDocument, which returns
// how many labels were placed for the test to hold against a floor. The shapefiles go through mkdb
// twice: the first database only gives label_project real feature classes to build and serialise a
// map from, and the second carries those bytes as its project and becomes the document.
// maprender's picture is not inspected beyond the tool's exit status. The geometry checks use the
// label engine's own glyph boxes, which corners turns into quadrilaterals and overlap compares in
// pairs.
struct LayerSpec {
  const char16_t* table;
  const char16_t* label_field;
  LabelingOptions options;
  double text_mm;
  bool points = false;  // a small circle per feature instead of a fill
};

std::unique_ptr<TextSymbol> text_symbol(double mm) {
  auto s = std::make_unique<TextSymbol>();
  s->Size = mm;
  s->HaloSize = 0.4;
  s->TextFont.colour = testsupport::rgb(20, 20, 20);
  s->TextFont.back_colour = testsupport::rgb(255, 255, 255);
  return s;
}

// One map: per layer a fill (points: a small circle) and a label renderer.
std::vector<uint8_t> label_project(DbWorkspace* ws, const std::vector<LayerSpec>& layers) {
  // Remembered so that the static current workspace can be put back after the map is written. The
  // loop skips a bad layer with continue, not return, so the restore is still reached.
  DbWorkspace* previous = DbWorkspace::CurrentMap();
  DbWorkspace::SetCurrentMap(ws);
  MapObject map;
  map.SetName(str_t(u"Map"));
  for (const LayerSpec& spec : layers) {
    auto* fc = query_type<FeatureClass>(ws->OpenDataset(str_t(spec.table), 2), geo_type_ids::kFeatureClass);
    EXPECT_NE(fc, nullptr);
    if (fc == nullptr) continue;
    testsupport::FeatureStyle style;
    style.fill = testsupport::rgb(225, 232, 210);
    std::unique_ptr<FeatureLayer> layer = testsupport::styled_feature_layer(fc, style, str_t(spec.label_field));
    if (spec.points) {
      auto marker = std::make_unique<SimpleMarkerSymbol>();
      marker->Color = testsupport::rgb(190, 30, 30);
      marker->Size = 1.6;
      auto simple = std::make_unique<SimpleSymbolAssigner>();
      simple->SetSymbol(std::move(marker));
      auto points = std::make_unique<ShapeRenderer>();
      points->ShapeField = fc->ShapeFieldName();
      points->SetAssigner(std::move(simple));
      // The styled layer built above is discarded for points, so the name and the feature class
      // have to be set again on the new one.
      layer = std::make_unique<FeatureLayer>();
      layer->SetName(fc->Name());
      layer->SetFeatureClass(fc);
      layer->AddRenderer(std::move(points));
    }
    // The renderer is given a raw pointer to the layer, so it must be made after the points branch
    // has replaced that layer. Moving the unique_ptr into the map later leaves the object's
    // address unchanged.
    auto label = std::make_unique<LabelRenderer>(layer.get());
    label->ShapeField = fc->ShapeFieldName();
    label->LabelField = str_t(spec.label_field);
    label->Options = spec.options;
    auto simple = std::make_unique<SimpleSymbolAssigner>();
    simple->SetSymbol(text_symbol(spec.text_mm));
    label->SetAssigner(std::move(simple));
    layer->AddRenderer(std::move(label));
    map.GetLayers().Add(std::move(layer));
  }
  MemoryArchive archive;
  map.Write(archive);
  DbWorkspace::SetCurrentMap(previous);
  return {archive.bytes().begin(), archive.bytes().end()};
}

std::vector<PointF> corners(const GlyphBox& b) {
  const double a = b.angle * 3.141592653589793 / 180, c = std::cos(a), s = std::sin(a);
  // u runs along the text and v across it, against y. With x = 10, y = 50, width 30 and height 8,
  // angle 0 gives (10,50), (40,50), (40,42), (10,42); angle 90 gives (10,50), (10,80), (18,80),
  // (18,50). The corners follow the outline in order, which overlap needs to take neighbours as
  // edges.
  auto at = [&](double u, double v) {
    return PointF{static_cast<float>(b.x + u * c + v * s), static_cast<float>(b.y + u * s - v * c)};
  };
  return {at(0, 0), at(b.width, 0), at(b.width, b.height), at(0, b.height)};
}

// The convex quadrilaterals overlap by more than half a unit (separating axes).
bool overlap(const std::vector<PointF>& p, const std::vector<PointF>& q) {
  for (const auto* poly : {&p, &q}) {
    for (size_t i = 0; i < 4; ++i) {
      const PointF a = (*poly)[i], b = (*poly)[(i + 1) % 4];
      // Dividing the projections by the normal's length keeps them in device units, so the 0.5
      // below means the same for short and long edges.
      const double nx = -(b.y - a.y), ny = b.x - a.x, len = std::hypot(nx, ny);
      // A box without width or height has edges of length zero; they give no axis and would divide
      // by zero.
      if (len == 0) continue;
      double pmin = 1e300, pmax = -1e300, qmin = 1e300, qmax = -1e300;
      for (const PointF& v : p) {
        pmin = std::min(pmin, (v.x * nx + v.y * ny) / len);
        pmax = std::max(pmax, (v.x * nx + v.y * ny) / len);
      }
      for (const PointF& v : q) {
        qmin = std::min(qmin, (v.x * nx + v.y * ny) / len);
        qmax = std::max(qmax, (v.x * nx + v.y * ny) / len);
      }
      // One separating axis settles it. If p ends at 40 and q starts at 39.6, then 39.5 <= 39.6
      // and they count as apart; if q starts at 39.4, this axis does not separate them.
      if (pmax - 0.5 <= qmin || qmax - 0.5 <= pmin) return false;
    }
  }
  return true;
}

class MaprenderLabelsTest : public testing::Test {
 protected:
  // Only the tool's path is quoted here; args goes to the shell as it stands, so callers quote
  // each path with q or data.
  testsupport::tool_run_t run(const std::string& tool, const std::string& args) {
    return testsupport::run_tool(shell_quoted(tool) + " " + args, dir_.file("err.txt"));
  }
  std::string q(const std::string& name) { return shell_quoted(dir_.file(name)); }
  static std::string data(const char* name) { return shell_quoted(std::string(TRELMOSS_DATA_DIR) + "/" + name); }

  // Makes the document `name` from the shapefiles and the layers, draws it with maprender
  // at w x h, and returns the labels placed when the same document draws in this process
  // (checked for overlaps and the view's edges).
  size_t DrawDocument(const std::string& name, const std::string& shapefiles, const std::vector<LayerSpec>& layers,
                      int w, int h) {
    // For "nc" the files are nc.db, nc.bin, nc.doc.db, the document nc itself and nc.png.
    const std::string db = name + ".db";
    EXPECT_EQ(run(MKDB_PATH, q(db) + " " + shapefiles).status, 0);
    DbWorkspace* ws = DbWorkspace::Open(str_t(dir_.wfile(db).c_str()), nullptr, 0);
    EXPECT_NE(ws, nullptr);
    if (ws == nullptr) return 0;
    const std::vector<uint8_t> project = label_project(ws, layers);
    // label_project's map, whose layers refer to this workspace's feature classes, is already gone
    // by now, and the project bytes are a copy of their own.
    ws->Close();
    storage_test::write_bytes(dir_.file(name + ".bin"), project);
    EXPECT_EQ(run(MKDB_PATH, q(name + ".doc.db") + " " + shapefiles + " --project BinaryProject=" + q(name + ".bin")).status, 0);
    storage_test::write_bytes(dir_.file("program"), storage_test::random_bytes(1000, 7));
    EXPECT_EQ(run(MKMAP_PATH, q(name) + " " + q("program") + " " + q(name + ".doc.db")).status, 0);
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const auto drawn = run(MAPRENDER_PATH, q(name) + " --size " + size + " --out " + q(name + ".png"));
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    // Unset and empty both mean that no copy is kept, and a failed copy does not fail the test.
    if (const char* keep = std::getenv("TRELMOSS_DRAW_PNG"); keep != nullptr && *keep != 0) {
      std::error_code ignored;
      std::filesystem::copy_file(dir_.file(name + ".png"), std::string(keep) + "/maprender_" + name + ".png",
                                 std::filesystem::copy_options::overwrite_existing, ignored);
    }

    // The same drawing here, the label pass run by hand to see the placed labels.
    Workspace* doc_ws = nullptr;
    std::vector<std::unique_ptr<MapObject>> maps;
    // The maps go before their workspace is closed.
    struct Closer {
      // References, because load_map_project fills both variables after closer is made; the
      // cleanup then also covers the early return.
      Workspace*& ws;
      std::vector<std::unique_ptr<MapObject>>& maps;
      ~Closer() {
        maps.clear();
        if (ws != nullptr) ws->Close();
      }
    } closer{doc_ws, maps};
    EXPECT_EQ(load_map_project(maps, str_t(dir_.wfile(name).c_str()), &doc_ws, 1, nullptr, 0), MapLoadOutcome::Opened);
    if (maps.empty()) return 0;
    MapObject& map = *maps.front();
    const RectF device{0, 0, static_cast<float>(w), static_cast<float>(h)};
    DisplayTransform t(device, map.GetMapUnits(), 96.0, 1.0);
    t.spatial_reference = map.GetSpatialReference();
    t.FitExtent(map.GetFullExtent());
    BitmapCanvas canvas(static_cast<float>(w), static_cast<float>(h), false);
    DrawContext ctx{&canvas, &t};
    // This pass has to come first: in it the layers hand their labels to the engine, which
    // DrawLabels then places.
    map.Draw(kDrawAll & ~kDrawLabels, ctx, nullptr);
    LabelEngine& engine = map.Labels().Engine();
    engine.DrawLabels(&ctx, nullptr);
    EXPECT_GT(engine.Labels().size(), 0u);
    std::vector<std::vector<std::vector<PointF>>> placed;
    for (const auto& label : engine.Labels()) {
      // A label's candidate is read only once it is known to be placed.
      if (!label->placed) continue;
      std::vector<std::vector<PointF>> boxes;
      for (const GlyphBox& b : label->candidate->boxes) {
        boxes.push_back(corners(b));
        for (const PointF& p : boxes.back()) {
          // Half a unit of slack on each side: at w = 1600, x may run from -0.5 to 1600.5.
          EXPECT_TRUE(p.x >= -0.5f && p.y >= -0.5f && p.x <= w + 0.5f && p.y <= h + 0.5f) << name;
        }
      }
      // Labels are compared only with those stored earlier, so each pair is tested once and the
      // boxes within one label may touch.
      for (const auto& other : placed) {
        for (const auto& a : boxes) {
          for (const auto& b : other) EXPECT_FALSE(overlap(a, b)) << name << ": two labels overlap";
        }
      }
      placed.push_back(std::move(boxes));
    }
    // ctx, t and canvas are destroyed before closer clears the maps, so the label context is
    // emptied while they still exist.
    map.Labels().Reset();
    return placed.size();
  }

  storage_test::temp_dir_t dir_;
};

TEST_F(MaprenderLabelsTest, CountiesOfNorthCarolina) {
  // The table is named after its shapefile, without the extension.
  LayerSpec counties{u"nc", u"NAME", {}, 2.6};
  EXPECT_GE(DrawDocument("nc", data("nc.shp"), {counties}, 1600, 700), 85u);
}

TEST_F(MaprenderLabelsTest, CountriesAndTheirCities) {
  LayerSpec countries{u"naturalearth_lowres", u"name", {}, 3.0};
  countries.options.PolygonAlongAxis = 1;
  countries.options.PolygonAllowLabelOutside = 0;
  countries.options.LabelPriority = 2;
  LayerSpec cities{u"naturalearth_cities", u"name", {}, 2.3};
  cities.options.PointLabelLocation[2] = 1;
  cities.options.LabelPriority = 1;
  cities.points = true;
  // Both shapefiles go into one database, since label_project opens every layer's table from a
  // single workspace. The floor of 150 counts country and city labels together.
  EXPECT_GE(DrawDocument("world", data("naturalearth_lowres.shp") + " " + data("naturalearth_cities.shp"),
                         {countries, cities}, 1920, 1080),
            150u);
}

}  // namespace

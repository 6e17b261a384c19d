// Drawing a whole map at 1920 x 1080, as maprender draws it: the counties of nc.shp and the
// countries of naturalearth_lowres.shp, a fill and a 1-pixel outline per feature (and, for
// the countries, a unique-value fill by continent), through the map model (map object,
// feature layer, shape renderer, symbol assigner, symbols) into a 32-bit bitmap canvas.
// The features come from a map database made from the shapefile (as the viewer reads them)
// and from the shapefile itself through the shapefile store.
//
// Where Mapnik is found (`scripts/install-deps --bench`), Mapnik's AGG renderer draws the
// same shapefiles with the same style into an image of the same size in the same run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "bench/bench_databases.h"
#include "bench/bench_setup.h"
#include "draw/agg_canvas.h"
#include "draw/display_transform.h"
#include "draw/surface_png.h"
#include "geodata/db_workspace.h"
#include "geodata/shape_workspace.h"
#include "map/map_object.h"
#include "tests/support/feature_project.h"
#include "tools/mapbuild/shapefile_database.h"

#ifdef TRELMOSS_WITH_MAPNIK
#include "bench/peers/mapnik_render.h"
#endif

namespace {

using sunvex::str_t;
namespace geo = Pexlor::GeoDatabase;

constexpr int kWidth = 1920, kHeight = 1080;
// One device pixel at 96 DPI, in millimetres.
constexpr double kOnePixelMm = 1.0 / (96 * 0.03937);

struct Continent {
  const char16_t* name;
  const char* mapnik_name;
  uint8_t r, g, b;
};
constexpr Continent kContinents[] = {
    {u"Africa", "Africa", 230, 180, 120},          {u"Asia", "Asia", 240, 210, 140},
    {u"Europe", "Europe", 170, 200, 230},          {u"North America", "North America", 200, 170, 220},
    {u"South America", "South America", 160, 220, 170}, {u"Oceania", "Oceania", 240, 170, 170},
    {u"Antarctica", "Antarctica", 235, 235, 245},
};
constexpr uint8_t kFill[3] = {225, 215, 180};
constexpr uint8_t kLine[3] = {70, 70, 70};

testsupport::FeatureStyle style_of(bool by_continent) {
  testsupport::FeatureStyle style;
  style.fill = testsupport::rgb(kFill[0], kFill[1], kFill[2]);
  style.outline = testsupport::rgb(kLine[0], kLine[1], kLine[2]);
  style.outline_mm = kOnePixelMm;
  if (by_continent) {
    style.field = str_t(u"continent");
    for (const Continent& c : kContinents) style.values.emplace_back(str_t(c.name), testsupport::rgb(c.r, c.g, c.b));
  }
  return style;
}

// The feature class, and in `*ws` the database workspace to close after the benchmark.
geo::FeatureClass* feature_class(const std::string& base, bool from_database, geo::DbWorkspace** ws_out) {
  geo::Dataset* dataset = nullptr;
  if (from_database) {
    geo::DbWorkspace* ws = geo::DbWorkspace::Open(str_t(bench_database_of(base).c_str()), nullptr, 0);
    *ws_out = ws;
    if (ws != nullptr) dataset = ws->OpenDataset(str_t(base.c_str()), 2);
  } else {
    dataset = Pexlor::GeoDatabaseShape::GetWorkspaceForFolder(str_t(bench_data_dir().c_str()))
                  ->OpenDataset(str_t(base.c_str()), 2);
  }
  return query_type<geo::FeatureClass>(dataset, geo::geo_type_ids::kFeatureClass);
}

void BM_Trelmoss(benchmark::State& state, const std::string& base, bool from_database, bool by_continent) {
  // Both ways need the database: the shapefile's view takes its extent from it.
  if (bench_setup(state, [&]() -> const std::string& { return bench_database_of(base); }) == nullptr) return;
  geo::DbWorkspace* ws = nullptr;
  geo::FeatureClass* fc = feature_class(base, from_database, &ws);
  if (fc == nullptr) {
    state.SkipWithError("cannot open the data");
    if (ws != nullptr) ws->Close();
    return;
  }
  MapObject map;
  map.GetLayers().Add(testsupport::styled_feature_layer(fc, style_of(by_continent), str_t()));
  DisplayTransform t({0, 0, kWidth, kHeight}, map.GetMapUnits(), 96, 1);
  t.spatial_reference = map.GetSpatialReference();
  // The shapefile store keeps no extent of its own: both views show the data's extent as
  // the database holds it (the extent of the shapefile's header).
  sunvex::bbox_t extent = map.GetFullExtent();
  if (!from_database) {
    geo::DbWorkspace* db = nullptr;
    if (geo::FeatureClass* same = feature_class(base, true, &db)) extent = same->Extent();
    if (db != nullptr) db->Close();
  }
  t.FitExtent(extent);
  BitmapCanvas canvas(kWidth, kHeight, false);
  DrawContext ctx;
  ctx.canvas = &canvas;
  ctx.transformation = &t;
  for (auto _ : state) {
    DrawProgress progress;
    map.Draw(kDrawAll, ctx, &progress);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  if (const char* dir = std::getenv("TRELMOSS_DRAW_PNG"); dir != nullptr && *dir != 0)
    write_canvas_png(canvas, std::string(dir) + "/render_" + base + (by_continent ? "_continents" : "") +
                                 (from_database ? "_db" : "_shp") + ".png");
  map.GetLayers().Clear();
  if (ws != nullptr) ws->Close();
}

BENCHMARK_CAPTURE(BM_Trelmoss, nc_database, std::string("nc"), true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Trelmoss, nc_shapefile, std::string("nc"), false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Trelmoss, countries_database, std::string("naturalearth_lowres"), true, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Trelmoss, countries_shapefile, std::string("naturalearth_lowres"), false, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Trelmoss, continents_database, std::string("naturalearth_lowres"), true, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Trelmoss, continents_shapefile, std::string("naturalearth_lowres"), false, true)
    ->Unit(benchmark::kMillisecond);

#ifdef TRELMOSS_WITH_MAPNIK

void BM_Mapnik(benchmark::State& state, const std::string& base, bool by_continent) {
  std::vector<mapnik_peer::FillClass> classes;
  if (by_continent) {
    for (const Continent& c : kContinents) classes.push_back({c.mapnik_name, c.r, c.g, c.b});
  }
  const auto shapefile = bench_setup(state, [&] { return bench_shapefile(base); });
  if (shapefile == nullptr) return;
  mapnik_peer::MapnikRender render(*shapefile, kWidth, kHeight, "continent", classes,
                                   {"", kFill[0], kFill[1], kFill[2]}, {"", kLine[0], kLine[1], kLine[2]}, 1.0);
  for (auto _ : state) {
    render.Render();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  if (const char* dir = std::getenv("TRELMOSS_DRAW_PNG"); dir != nullptr && *dir != 0)
    render.SavePng(std::string(dir) + "/mapnik_" + base + (by_continent ? "_continents" : "") + ".png");
}

BENCHMARK_CAPTURE(BM_Mapnik, nc, std::string("nc"), false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mapnik, countries, std::string("naturalearth_lowres"), false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mapnik, continents, std::string("naturalearth_lowres"), true)->Unit(benchmark::kMillisecond);

#endif

}  // namespace

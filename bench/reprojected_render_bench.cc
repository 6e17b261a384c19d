// Drawing the counties of nc.shp (stored in NAD27 degrees) into a 1600 x 900 view in North
// Carolina's Lambert projection, beside the same view in the data's own degrees (the
// overhead of reprojecting: the view's area into the data's reference, every shape out of
// it), both through the map model from a map database as the viewer reads it; and beside
// Mapnik drawing the same shapefile into the same projection where it is found
// (`scripts/install-deps --bench`), in the same run. A fill and a 1-pixel outline per county.
// The imagery (earth.jpg in two tiers) into a 1600 x 900 Mercator view of the world is
// measured beside the same imagery in its own degrees: the reprojected draw samples every
// view pixel through the inverse transformation.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/bench_data.h"
#include "bench/bench_databases.h"
#include "bench/bench_setup.h"
#include "draw/agg_canvas.h"
#include "draw/display_transform.h"
#include "draw/surface_png.h"
#include "geodata/db_raster_dataset.h"
#include "geodata/db_workspace.h"
#include "geodata/spatial_reference.h"
#include "map/map_object.h"
#include "map/raster_layer.h"
#include "tests/support/feature_project.h"
#include "tools/mkdb/raster_tiles.h"

#ifdef TRELMOSS_WITH_MAPNIK
#include "bench/peers/mapnik_render.h"
#endif

namespace {

using sunvex::str_t;
namespace geo = Pexlor::GeoDatabase;

constexpr int kWidth = 1600, kHeight = 900;
constexpr double kOnePixelMm = 1.0 / (96 * 0.03937);
constexpr char kLambert[] =
    "+proj=lcc +lat_1=34.33333333333334 +lat_2=36.16666666666666 +lat_0=33.75 +lon_0=-79 +x_0=609601.22 +y_0=0 "
    "+datum=NAD83 +units=m +no_defs";
constexpr char16_t kLambert16[] =
    u"+proj=lcc +lat_1=34.33333333333334 +lat_2=36.16666666666666 +lat_0=33.75 +lon_0=-79 +x_0=609601.22 +y_0=0 "
    u"+datum=NAD83 +units=m +no_defs";
constexpr char16_t kMercator16[] = u"+proj=merc +datum=WGS84 +units=m +no_defs";
constexpr uint8_t kFill[3] = {225, 215, 180};
constexpr uint8_t kLine[3] = {70, 70, 70};

// Draws `map` over `extent` (its full extent when empty) into a kWidth x kHeight canvas per
// iteration; writes the last picture to $TRELMOSS_DRAW_PNG/<name>.png when set.
void draw_map(benchmark::State& state, MapObject& map, const std::string& name, sunvex::bbox_t extent = {}) {
  DisplayTransform t({0, 0, kWidth, kHeight}, map.GetMapUnits(), 96, 1);
  t.spatial_reference = map.GetSpatialReference();
  t.FitExtent(extent.kind == sunvex::kBoxFinite ? extent : map.GetFullExtent());
  BitmapCanvas canvas(kWidth, kHeight, false);
  DrawContext ctx;
  ctx.canvas = &canvas;
  ctx.transformation = &t;
  for (auto _ : state) {
    DrawProgress progress;
    map.Draw(kDrawAll, ctx, &progress);
    benchmark::ClobberMemory();
  }
  if (!map.TakeErrors().empty()) state.SkipWithError("a layer failed");
  state.SetItemsProcessed(state.iterations());
  if (const char* dir = std::getenv("TRELMOSS_DRAW_PNG"); dir != nullptr && *dir != 0)
    write_canvas_png(canvas, std::string(dir) + "/" + name + ".png");
}

void BM_Counties(benchmark::State& state, bool lambert) {
  const std::string* nc = bench_setup(state, []() -> const std::string& { return bench_database_of("nc"); });
  if (nc == nullptr) return;
  geo::DbWorkspace* ws = geo::DbWorkspace::Open(str_t(nc->c_str()), nullptr, 0);
  auto* fc = ws == nullptr ? nullptr
                           : query_type<geo::FeatureClass>(ws->OpenDataset(str_t(u"nc"), 2), geo::geo_type_ids::kFeatureClass);
  if (fc == nullptr) {
    state.SkipWithError("cannot open the data");
    if (ws != nullptr) ws->Close();
    return;
  }
  testsupport::FeatureStyle style;
  style.fill = testsupport::rgb(kFill[0], kFill[1], kFill[2]);
  style.outline = testsupport::rgb(kLine[0], kLine[1], kLine[2]);
  style.outline_mm = kOnePixelMm;
  MapObject map;
  map.GetLayers().Add(testsupport::styled_feature_layer(fc, style, str_t()));
  if (lambert) {
    map.SetSpatialReference(geo::SpatialReferenceCache::Instance().Get(str_t(kLambert16)));
    map.SetMapUnits(9);
  }
  draw_map(state, map, lambert ? "reprojected_nc_lambert" : "reprojected_nc_degrees");
  map.GetLayers().Clear();
  ws->Close();
}

BENCHMARK_CAPTURE(BM_Counties, degrees, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Counties, lambert, true)->Unit(benchmark::kMillisecond);

// The database of earth.jpg in two tiers over the world in WGS84 degrees (made on first use).
const std::string& earth_database() {
  static const std::string path = [] {
    const std::string db = bench_database_of("nc");  // makes the bench folder
    const std::string out = db.substr(0, db.rfind('/')) + "/earth.db";
    mkdb::raster_source_t source;
    source.name = "earth";
    source.image = bench_data_file("earth.jpg");
    source.extent[0] = -180, source.extent[1] = -90, source.extent[2] = 180, source.extent[3] = 90;
    source.tiers = 2;
    source.proj4 = "+proj=longlat +datum=WGS84 +no_defs";
    const mkdb::rgb_image_t image = mkdb::load_jpeg(source.image);
    mapbuild::shapefile_database_options_t options;
    options.overwrite = true;
    options.page_size = mkdb::kRasterPageSize;
    options.extend = [&](mapbuild::database_spec_t& spec) { mkdb::add_raster_tiers(spec, source, image); };
    mapbuild::build_shapefile_database(out, {}, options);
    return out;
  }();
  return path;
}

void BM_Imagery(benchmark::State& state, bool mercator) {
  const std::string* earth = bench_setup(state, earth_database);
  if (earth == nullptr) return;
  geo::DbWorkspace* ws = geo::DbWorkspace::Open(str_t(earth->c_str()), nullptr, 0);
  auto* tier0 = ws == nullptr ? nullptr : query_type<geo::RasterDataset>(ws->OpenDataset(str_t(u"earth"), 8),
                                                                          geo::geo_type_ids::kRasterDataset);
  auto* tier1 = ws == nullptr ? nullptr : query_type<geo::RasterDataset>(ws->OpenDataset(str_t(u"earth_1"), 8),
                                                                          geo::geo_type_ids::kRasterDataset);
  if (tier0 == nullptr || tier1 == nullptr) {
    state.SkipWithError("cannot open the imagery");
    if (ws != nullptr) ws->Close();
    return;
  }
  auto layer = std::make_unique<RasterLayer>();
  layer->AddTier(tier0);
  layer->AddTier(tier1);
  layer->SetRenderer(std::make_unique<RasterRGBRenderer>());
  MapObject map;
  map.GetLayers().Add(std::move(layer));
  if (mercator) {
    map.SetSpatialReference(geo::SpatialReferenceCache::Instance().Get(str_t(kMercator16)));
    map.SetMapUnits(9);
  }
  // The whole width of the world; Mercator to about 72 degrees north and south.
  draw_map(state, map, mercator ? "reprojected_earth_mercator" : "reprojected_earth_degrees",
           mercator ? sunvex::finite_bbox(-20037508, -11271098, 20037508, 11271098)
                    : sunvex::finite_bbox(-180, -90, 180, 90));
  map.GetLayers().Clear();
  ws->Close();
}

BENCHMARK_CAPTURE(BM_Imagery, degrees, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Imagery, mercator, true)->Unit(benchmark::kMillisecond);

#ifdef TRELMOSS_WITH_MAPNIK

void BM_MapnikCounties(benchmark::State& state, bool lambert) {
  const auto shapefile = bench_setup(state, [] { return bench_shapefile("nc"); });
  if (shapefile == nullptr) return;
  mapnik_peer::MapnikRender render(*shapefile, kWidth, kHeight, "", {},
                                   {"", kFill[0], kFill[1], kFill[2]}, {"", kLine[0], kLine[1], kLine[2]}, 1.0);
  if (lambert) render.Reproject("+proj=longlat +datum=NAD27 +no_defs", kLambert);
  for (auto _ : state) {
    render.Render();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  if (const char* dir = std::getenv("TRELMOSS_DRAW_PNG"); dir != nullptr && *dir != 0)
    render.SavePng(std::string(dir) + (lambert ? "/mapnik_nc_lambert.png" : "/mapnik_nc_degrees.png"));
}

BENCHMARK_CAPTURE(BM_MapnikCounties, degrees, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MapnikCounties, lambert, true)->Unit(benchmark::kMillisecond);

#endif

}  // namespace

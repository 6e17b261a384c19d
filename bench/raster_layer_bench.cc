// Drawing a 1920 x 1080 view of imagery through the raster layer: earth.jpg cut by mkdb into
// a pyramid of two tiers, drawn at full resolution (the full tier, about one tile pixel a
// device pixel) and at reduced resolution (the whole world from the halved tier), into a
// 32-bit bitmap canvas. Beside it GDAL's gdalwarp resamples the same image to the same size
// (bilinear, into an uncompressed GeoTIFF); its start-up is timed apart with a 1 x 1 output,
// so the difference of the two is its resampling.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "bench/bench_setup.h"
#include "draw/agg_canvas.h"
#include "draw/display_transform.h"
#include "geodata/db_workspace.h"
#include "map/raster_layer.h"
#include "platform/text_convert.h"

namespace {

using namespace Pexlor::GeoDatabase;
using sunvex::str_t;

struct Earth {
  BenchFolder folder{"raster_layer_bench_"};  // first: removed also when the constructor throws
  Earth() : dir(folder.path()), jpg(bench_data_file("earth.jpg")) {
    const std::string made = std::string(MKDB_PATH) + " '" + dir + "/earth.db' --raster 'earth=" + jpg +
                             "' --extent -180,-90,180,90 --tiers 2 >/dev/null";
    if (std::system(made.c_str()) != 0) throw std::runtime_error("mkdb failed");
    ws = DbWorkspace::Open(str_t(platform::utf8_to_utf16(dir + "/earth.db").c_str()), nullptr, 0);
    if (ws == nullptr) throw std::runtime_error("the database does not open");
    for (const char16_t* name : {u"earth", u"earth_1"}) {
      auto* tier = query_type<RasterDataset>(ws->OpenDataset(str_t(name), 8), geo_type_ids::kRasterDataset);
      if (tier == nullptr) throw std::runtime_error("a tier does not open");
      layer.AddTier(tier);
    }
    layer.SetRenderer(std::make_unique<RasterRGBRenderer>());
  }
  static Earth& get() {
    static Earth e;
    return e;
  }
  std::string dir, jpg;
  DbWorkspace* ws = nullptr;
  RasterLayer layer;
};

void draw_view(benchmark::State& state, double resolution) {
  Earth* earth_setup = bench_setup(state, Earth::get);
  if (earth_setup == nullptr) return;
  Earth& earth = *earth_setup;
  BitmapCanvas canvas(1920, 1080, true);
  DisplayTransform t({0, 0, 1920, 1080}, 0, 96, 1);
  t.resolution = resolution;
  t.centre[0] = 0;
  t.centre[1] = 0;
  t.UpdateMatrices();
  DrawContext ctx{&canvas, &t};
  for (auto _ : state) {
    earth.layer.DrawContent(kDrawPassShapes, ctx, nullptr);
    benchmark::DoNotOptimize(canvas.GetBitmap()->pixels);
  }
  state.SetLabel(resolution < 0.3 ? "tier earth" : "tier earth_1");
}

// 0.18 degrees a pixel: the full tier (0.176) is the finest below it.
void BM_RasterLayerFullResolution(benchmark::State& state) { draw_view(state, 0.18); }
// 0.4 degrees a pixel: the halved tier (0.35), the whole world.
void BM_RasterLayerReduced(benchmark::State& state) { draw_view(state, 0.4); }

void gdalwarp(benchmark::State& state, const char* size) {
  Earth* earth_setup = bench_setup(state, Earth::get);
  if (earth_setup == nullptr) return;
  Earth& earth = *earth_setup;
  const std::string command = "gdalwarp -q -overwrite -to SRC_METHOD=NO_GEOTRANSFORM -to DST_METHOD=NO_GEOTRANSFORM "
                              "-r bilinear -ts " + std::string(size) + " '" + earth.jpg + "' '" + earth.dir +
                              "/warped.tif' >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("gdalwarp failed (gdal-bin installed?)");
      return;
    }
  }
}
void BM_GdalwarpSameSize(benchmark::State& state) { gdalwarp(state, "1920 1080"); }
void BM_GdalwarpStartUp(benchmark::State& state) { gdalwarp(state, "1 1"); }

BENCHMARK(BM_RasterLayerFullResolution)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RasterLayerReduced)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GdalwarpSameSize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GdalwarpStartUp)->Unit(benchmark::kMillisecond);

}  // namespace

// The map view's drawing as the window will draw it, at 1920 x 1080: the tile grid over the
// view (tiles of 640 x 360) drawn by the render scheduler's pool threads, nearest the centre
// first. Two times per configuration: until the first (centre) tile is reported, and until
// the whole pass is; with 4 pool threads (six map copies, as the viewer loads them) and with
// 1 (three copies). The data: the countries of naturalearth_lowres.shp and the counties of
// nc.shp from map databases made from the shapefiles, a fill and a 1-pixel outline per
// feature (as bench_feature_render_bench draws them). The whole view drawn at once on this
// thread is the baseline the tiles are measured against.
//
// Where Mapnik is found (`scripts/install-deps --bench`), Mapnik's AGG renderer draws the
// same shapefiles with the same style in the same run: the whole view into one 1920 x 1080
// image, and the centre tile's map box into a 640 x 360 image.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "bench/bench_databases.h"
#include "bench/bench_setup.h"
#include "draw/agg_canvas.h"
#include "draw/display_transform.h"
#include "draw/surface_png.h"
#include "geodata/db_workspace.h"
#include "map/map_object.h"
#include "map/render_owner.h"
#include "map/render_scheduler.h"
#include "map/tile_grid.h"
#include "tests/support/feature_project.h"
#include "tools/mapbuild/shapefile_database.h"

#ifdef TRELMOSS_WITH_MAPNIK
#include "bench/peers/mapnik_render.h"
#endif

namespace {

using sunvex::str_t;
namespace geo = Pexlor::GeoDatabase;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr double kOnePixelMm = 1.0 / (96 * 0.03937);
constexpr uint8_t kFill[3] = {225, 215, 180};
constexpr uint8_t kLine[3] = {70, 70, 70};

// Notes when the first tile and the pass are reported.
class TimingOwner final : public RenderOwner {
 public:
  void OnTileDone(MapTile*) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!first_seen_) {
      first_ = Clock::now();
      first_seen_ = true;
    }
  }
  void OnRenderPass() override {
    std::lock_guard<std::mutex> hold(mutex_);
    pass_ = Clock::now();
    pass_seen_ = true;
    changed_.notify_all();
  }
  void OnBackgroundDone() override {}
  void Reset() {
    std::lock_guard<std::mutex> hold(mutex_);
    first_seen_ = pass_seen_ = false;
  }
  // Waits for the pass; the seconds from `start` to the first tile and to the pass.
  void Wait(Clock::time_point start, double* first, double* pass) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [this] { return pass_seen_; });
    *first = std::chrono::duration<double>(first_ - start).count();
    *pass = std::chrono::duration<double>(pass_ - start).count();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Clock::time_point first_, pass_;
  bool first_seen_ = false, pass_seen_ = false;
};

// `copies` maps of one styled layer over the database's feature class, the view over its
// extent, the grid and the scheduler.
struct TileScene {
  TileScene(const std::string& base, size_t copies) {
    ws = geo::DbWorkspace::Open(str_t(bench_database_of(base).c_str()), nullptr, 0);
    geo::Dataset* dataset = ws != nullptr ? ws->OpenDataset(str_t(base.c_str()), 2) : nullptr;
    fc = query_type<geo::FeatureClass>(dataset, geo::geo_type_ids::kFeatureClass);
    if (fc == nullptr) return;
    testsupport::FeatureStyle style;
    style.fill = testsupport::rgb(kFill[0], kFill[1], kFill[2]);
    style.outline = testsupport::rgb(kLine[0], kLine[1], kLine[2]);
    style.outline_mm = kOnePixelMm;
    for (size_t i = 0; i < copies; ++i) {
      maps.push_back(std::make_unique<MapObject>());
      maps.back()->GetLayers().Add(testsupport::styled_feature_layer(fc, style, str_t()));
    }
    view = std::make_unique<DisplayTransform>(RectF{0, 0, kWidth, kHeight}, maps[0]->GetMapUnits(), 96, 1);
    view->spatial_reference = maps[0]->GetSpatialReference();
    view->FitExtent(fc->Extent());
    grid = std::make_unique<TileGrid>(&owner, maps[0].get());
    scheduler = std::make_unique<RenderScheduler>(&owner);
    std::vector<MapObject*> pointers;
    for (const auto& m : maps) pointers.push_back(m.get());
    scheduler->SetMaps(pointers);
    grid->SetRenderWorker(&scheduler->Worker());
  }
  ~TileScene() {
    scheduler.reset();
    grid.reset();
    for (auto& m : maps) m->GetLayers().Clear();
    if (ws != nullptr) ws->Close();
  }
  bool ok() const { return fc != nullptr; }
  // One pass over freshly laid out tiles; the seconds to the first tile and to the pass.
  void Pass(double* first, double* pass) {
    grid->Layout(view.get(), kWidth, kHeight, true);
    owner.Reset();
    const Clock::time_point start = Clock::now();
    scheduler->StartRender(*grid, nullptr, PointF{kWidth * 0.5f, kHeight * 0.5f});
    scheduler->Worker().PostCommand(RenderWorker::kResume);
    owner.Wait(start, first, pass);
  }

  geo::DbWorkspace* ws = nullptr;
  geo::FeatureClass* fc = nullptr;
  std::vector<std::unique_ptr<MapObject>> maps;
  std::unique_ptr<DisplayTransform> view;
  TimingOwner owner;
  std::unique_ptr<TileGrid> grid;
  std::unique_ptr<RenderScheduler> scheduler;
};

// threads: pool threads (copies = threads + 2); first: time the first tile, else the pass.
void BM_Tiles(benchmark::State& state, const std::string& base, size_t threads, bool first) {
  if (bench_setup(state, [&]() -> const std::string& { return bench_database_of(base); }) == nullptr) return;
  TileScene scene(base, threads + 2);
  if (!scene.ok()) {
    state.SkipWithError("cannot open the data");
    return;
  }
  for (auto _ : state) {
    double to_first = 0, to_pass = 0;
    scene.Pass(&to_first, &to_pass);
    state.SetIterationTime(first ? to_first : to_pass);
  }
  state.counters["tiles"] = static_cast<double>(scene.grid->ActiveTiles().size());
  if (const char* dir = std::getenv("TRELMOSS_DRAW_PNG"); dir != nullptr && *dir != 0 && !first) {
    BitmapCanvas canvas(kWidth, kHeight, false);
    canvas.Clear(0xFFFFFFFF, nullptr);
    scene.grid->Paint(canvas, false);
    write_canvas_png(canvas, std::string(dir) + "/tiles_" + base + "_" + std::to_string(threads) + ".png");
  }
}

// The whole view drawn at once on this thread, as maprender draws it without --threads.
void BM_WholeView(benchmark::State& state, const std::string& base) {
  if (bench_setup(state, [&]() -> const std::string& { return bench_database_of(base); }) == nullptr) return;
  TileScene scene(base, 3);
  if (!scene.ok()) {
    state.SkipWithError("cannot open the data");
    return;
  }
  BitmapCanvas canvas(kWidth, kHeight, false);
  DrawContext ctx{&canvas, scene.view.get()};
  for (auto _ : state) {
    DrawProgress progress;
    scene.maps.back()->Draw(kGridTileFlags, ctx, &progress);
    benchmark::ClobberMemory();
  }
}

#define TILE_BENCHES(name, base)                                                                      \
  BENCHMARK_CAPTURE(BM_Tiles, name##_first_tile_4_threads, std::string(base), 4, true)                \
      ->UseManualTime()->Unit(benchmark::kMillisecond);                                               \
  BENCHMARK_CAPTURE(BM_Tiles, name##_first_tile_1_thread, std::string(base), 1, true)                 \
      ->UseManualTime()->Unit(benchmark::kMillisecond);                                               \
  BENCHMARK_CAPTURE(BM_Tiles, name##_full_view_4_threads, std::string(base), 4, false)                \
      ->UseManualTime()->Unit(benchmark::kMillisecond);                                               \
  BENCHMARK_CAPTURE(BM_Tiles, name##_full_view_1_thread, std::string(base), 1, false)                 \
      ->UseManualTime()->Unit(benchmark::kMillisecond);                                               \
  BENCHMARK_CAPTURE(BM_WholeView, name##_whole_view_at_once, std::string(base))->Unit(benchmark::kMillisecond)

TILE_BENCHES(countries, "naturalearth_lowres");
TILE_BENCHES(nc, "nc");

#ifdef TRELMOSS_WITH_MAPNIK

// The whole view, or (tile) the map box of the view's centre tile at 640 x 360.
void BM_Mapnik(benchmark::State& state, const std::string& base, bool tile) {
  if (bench_setup(state, [&]() -> const std::string& { return bench_database_of(base); }) == nullptr) return;
  const int w = tile ? kWidth / 3 : kWidth, h = tile ? kHeight / 3 : kHeight;
  mapnik_peer::MapnikRender render(bench_shapefile(base), w, h, "", {},
                                   {"", kFill[0], kFill[1], kFill[2]}, {"", kLine[0], kLine[1], kLine[2]}, 1.0);
  if (tile) {
    TileScene scene(base, 3);
    if (!scene.ok()) {
      state.SkipWithError("cannot open the data");
      return;
    }
    // The centre of the view, a tile's size around it: what the first tile shows.
    const DisplayTransform& v = *scene.view;
    const double cw = v.resolution * w / 2, ch = v.resolution * h / 2;
    render.ZoomTo(v.centre[0] - cw, v.centre[1] - ch, v.centre[0] + cw, v.centre[1] + ch);
  }
  for (auto _ : state) {
    render.Render();
    benchmark::ClobberMemory();
  }
  if (const char* dir = std::getenv("TRELMOSS_DRAW_PNG"); dir != nullptr && *dir != 0)
    render.SavePng(std::string(dir) + "/mapnik_tiles_" + base + (tile ? "_tile" : "") + ".png");
}

BENCHMARK_CAPTURE(BM_Mapnik, countries_centre_tile, std::string("naturalearth_lowres"), true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mapnik, countries_full_view, std::string("naturalearth_lowres"), false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mapnik, nc_centre_tile, std::string("nc"), true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mapnik, nc_full_view, std::string("nc"), false)->Unit(benchmark::kMillisecond);

#endif

}  // namespace

// Reading real shapefiles (nc.shp, storms_xyzm.shp, naturalearth_lowres.shp) through a shape
// dataset's cursor beside shapelib's own SHPReadObject / DBFRead* loop over the same records
// and fields; and a spatial search through the ".shp.index" point index beside a linear scan
// of the same points held in memory; a window over the countries found by each record's own
// bounding box beside shapelib's quadtree (SHPTree) over the same file.
#include <benchmark/benchmark.h>
#include <shapefil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_setup.h"
#include "geodata/query_filter.h"
#include "geodata/shape_dataset.h"
#include "geodata/shape_workspace.h"
#include "geodata/spatial_index_file.h"

namespace {

namespace fs = std::filesystem;
using namespace Pexlor::GeoDatabaseShape;
using sunvex::str_t;

// A private folder holding copies of the real shapefiles (the dataset writes its index file
// beside the shapefile).
const std::string& folder() {
  static const std::string& dir = *new std::string([] {
    auto made = std::make_unique<BenchFolder>("shape_bench_");
    for (const char* stem : {"nc", "storms_xyzm", "naturalearth_lowres"}) {
      const std::string shp = bench_shapefile(stem);
      for (const char* ext : {".shp", ".shx", ".dbf"})
        fs::copy_file(shp.substr(0, shp.size() - 4) + ext, *made / (stem + std::string(ext)));
    }
    // Kept to the end, as the workspaces' exit-time teardown may still write beside the
    // shapefiles; the folder goes at exit.
    return made.release()->path() + "/";
  }());
  return dir;
}

void BM_ShapeCursor(benchmark::State& state, const char* stem) {
  if (bench_setup(state, folder) == nullptr) return;
  ShapeWorkspace* ws = GetWorkspaceForFolder(str_t(folder().c_str()));
  auto* d = static_cast<ShapeDataset*>(ws->OpenDataset(str_t(stem), 2));
  if (d == nullptr) return state.SkipWithError("the shapefile does not open as a dataset");
  Pexlor::GeoDatabase::SpatialFilter all(str_t(u"Shape"), sunvex::bbox_t{}, nullptr, str_t(), 0, 0);
  for (int32_t i = 0; i < d->FieldCount(); ++i) all.SubFields.insert(d->Field(i)->Name);
  int64_t rows = 0;
  for (auto _ : state) {
    Pexlor::GeoDatabase::CursorRef c(d, d->OpenCursor(&all));
    while (c->MoveNext()) {
      benchmark::DoNotOptimize(c->ValueCell(1));
      ++rows;
    }
  }
  state.SetItemsProcessed(rows);
}

void BM_Shapelib(benchmark::State& state, const char* stem) {
  if (bench_setup(state, folder) == nullptr) return;
  const std::string base = folder() + stem;
  SHPHandle shp = SHPOpen((base + ".shp").c_str(), "rb");
  DBFHandle dbf = DBFOpen((base + ".dbf").c_str(), "rb");
  int count = 0;
  SHPGetInfo(shp, &count, nullptr, nullptr, nullptr);
  const int fields = DBFGetFieldCount(dbf);
  std::vector<char> letters;
  for (int f = 0; f < fields; ++f) letters.push_back(DBFGetNativeFieldType(dbf, f));
  int64_t rows = 0;
  for (auto _ : state) {
    for (int r = 0; r < count; ++r) {
      SHPObject* o = SHPReadObject(shp, r);
      benchmark::DoNotOptimize(o->padfX);
      SHPDestroyObject(o);
      for (int f = 0; f < fields; ++f) {
        if (letters[f] == 'N' || letters[f] == 'F') {
          benchmark::DoNotOptimize(DBFReadDoubleAttribute(dbf, r, f));
        } else {
          std::string copy = DBFReadStringAttribute(dbf, r, f);
          benchmark::DoNotOptimize(copy);
        }
      }
      ++rows;
    }
  }
  state.SetItemsProcessed(rows);
  SHPClose(shp);
  DBFClose(dbf);
}

BENCHMARK_CAPTURE(BM_ShapeCursor, nc, "nc")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Shapelib, nc, "nc")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ShapeCursor, storms_xyzm, "storms_xyzm")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Shapelib, storms_xyzm, "storms_xyzm")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ShapeCursor, naturalearth_lowres, "naturalearth_lowres")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Shapelib, naturalearth_lowres, "naturalearth_lowres")->Unit(benchmark::kMicrosecond);

// 50,000 points spread over 1000 x 1000 (the index holds at most 1024 blocks of 128), searched with 10 x 10 boxes.
struct Points {
  std::vector<double> x, y;
  std::vector<std::array<double, 2>> boxes;
};
const Points& points() {
  static const Points p = [] {
    Points out;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> where(0, 1000);
    for (int i = 0; i < 50000; ++i) out.x.push_back(where(random)), out.y.push_back(where(random));
    for (int i = 0; i < 1000; ++i) out.boxes.push_back({where(random), where(random)});
    return out;
  }();
  return p;
}

void BM_IndexSearch(benchmark::State& state) {
  if (bench_setup(state, folder) == nullptr) return;
  SpatialIndexFile index;
  index.Create(str_t((folder() + "points.shp.index").c_str()), 0, 0, 1000, 1000);
  const Points& p = points();
  for (size_t i = 0; i < p.x.size(); ++i) index.Insert(static_cast<int32_t>(i), p.x[i], p.y[i]);
  index.Flush();
  std::vector<int32_t> ids;
  int64_t found = 0;
  for (auto _ : state) {
    for (const auto& b : p.boxes) {
      index.Search(ids, b[0], b[1], b[0] + 10, b[1] + 10);
      found += static_cast<int64_t>(ids.size());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(p.boxes.size()));
  state.counters["hits"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

void BM_LinearScan(benchmark::State& state) {
  const Points& p = points();
  std::vector<int32_t> ids;
  int64_t found = 0;
  for (auto _ : state) {
    for (const auto& b : p.boxes) {
      ids.clear();
      for (size_t i = 0; i < p.x.size(); ++i) {
        if (p.x[i] >= b[0] && p.x[i] <= b[0] + 10 && p.y[i] >= b[1] && p.y[i] <= b[1] + 10) {
          ids.push_back(static_cast<int32_t>(i));
        }
      }
      found += static_cast<int64_t>(ids.size());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(p.boxes.size()));
  state.counters["hits"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_IndexSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinearScan)->Unit(benchmark::kMillisecond);

// The countries whose outlines' boxes meet a 30-degree window over Europe: through a shape
// dataset's cursor (each record's box read from the file once, then held by the dataset) and
// through shapelib's quadtree, built once, whose candidates are the records it holds in the
// tree nodes the window meets (a few more than meet the window).
const sunvex::bbox_t kEurope{sunvex::kBoxFinite, 0, 30, 40, 70};

void BM_WindowByRecordBoxes(benchmark::State& state) {
  if (bench_setup(state, folder) == nullptr) return;
  ShapeWorkspace* ws = GetWorkspaceForFolder(str_t(folder().c_str()));
  auto* d = static_cast<ShapeDataset*>(ws->OpenDataset(str_t(u"naturalearth_lowres"), 2));
  if (d == nullptr) return state.SkipWithError("the shapefile does not open as a dataset");
  Pexlor::GeoDatabase::SpatialFilter window(str_t(u"Shape"), kEurope, nullptr, str_t(), 0, 0);
  window.SubFields.insert(str_t(u"OID"));
  int64_t rows = 0;
  for (auto _ : state) {
    Pexlor::GeoDatabase::CursorRef c(d, d->OpenCursor(&window));
    while (c->MoveNext()) ++rows;
  }
  state.SetItemsProcessed(rows);
}
BENCHMARK(BM_WindowByRecordBoxes)->Unit(benchmark::kMicrosecond);

void BM_WindowByShapelibTree(benchmark::State& state) {
  if (bench_setup(state, folder) == nullptr) return;
  SHPHandle shp = SHPOpen((folder() + "naturalearth_lowres.shp").c_str(), "rb");
  SHPTree* tree = SHPCreateTree(shp, 2, 0, nullptr, nullptr);
  double lo[4] = {kEurope.xmin, kEurope.ymin, 0, 0}, hi[4] = {kEurope.xmax, kEurope.ymax, 0, 0};
  int64_t rows = 0;
  for (auto _ : state) {
    int count = 0;
    int* ids = SHPTreeFindLikelyShapes(tree, lo, hi, &count);
    rows += count;
    std::free(ids);
  }
  state.SetItemsProcessed(rows);
  SHPDestroyTree(tree);
  SHPClose(shp);
}
BENCHMARK(BM_WindowByShapelibTree)->Unit(benchmark::kMicrosecond);

}  // namespace

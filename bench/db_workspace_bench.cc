// The features of 1,000 tile windows through a database workspace cursor, beside the same
// windows through shapelib with a linear bounding-box test.
//
// Data: the country polygons of naturalearth_lowres.shp and the county polygons of nc.shp,
// made into one database by the map builder (tools/mapbuild) (a table per shapefile with
// its attributes and shapes, a grid index over each table's extent). The windows are a 40 x 25
// grid of tiles over the data's extent, the way a map view asks for the tiles it draws.
//
// Per window:
//   workspace   a spatial filter on the table (the draw query: text, prepare, the grid
//               index, decoded shapes, 64-row batches), with or without clipping to the
//               window at half a pixel of a 256-pixel tile
//   shapelib    every record read with SHPReadObject and kept when its box meets the
//               window (no clipping: the peer's cheapest honest answer)
// Each benchmark makes one untimed pass over the windows first, so that the figures are warm.
// Both count the features and their points; the workspace's overlap test is exact (a
// shape whose box meets the window but whose outline does not is dropped), so its counts
// are a little lower.
#include <benchmark/benchmark.h>
#include <shapefil.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_setup.h"
#include "geodata/db_table.h"
#include "geodata/db_workspace.h"
#include "geodata/query_filter.h"
#include "tests/geodata/shape_maker.h"
#include "tests/support/shapefile_database.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using namespace Pexlor::GeoDatabase;
using sunvex::str_t;

constexpr int kColumns = 40;
constexpr int kRows = 25;

struct dataset_t {
  std::string shapefile;
  sunvex::bbox_t extent;
  std::vector<sunvex::bbox_t> windows;
  DbTable* table = nullptr;
};

std::string data_file(const std::string& name) { return bench_shapefile(name); }

// The database of both shapefiles, written once into a temporary folder and opened as a
// workspace.
struct database_t {
  BenchFolder dir{"trelmoss-db-workspace-"};  // removed when the program ends
  DbWorkspace* workspace = nullptr;
  std::vector<testsupport::shapefile_table_info_t> tables;

  database_t() {
    const std::string path = dir.file("maps.db");
    tables = testsupport::build_shapefile_database(path, {data_file("naturalearth_lowres"), data_file("nc")}).tables;
    workspace = DbWorkspace::Open(str_t(std::u16string(path.begin(), path.end())), nullptr, 0);
    if (workspace == nullptr) throw std::runtime_error("the database does not open: " + path);
  }
};

dataset_t make_dataset(database_t& db, size_t which, const std::string& name) {
  dataset_t d;
  d.shapefile = data_file(name);
  const testsupport::shapefile_table_info_t& info = db.tables.at(which);
  d.extent = info.extent;
  d.table = static_cast<DbTable*>(db.workspace->OpenDataset(str_t(info.name), 2));
  if (d.table == nullptr) throw std::runtime_error("no table " + name);
  const sunvex::bbox_t& e = d.extent;
  const double w = (e.xmax - e.xmin) / kColumns, h = (e.ymax - e.ymin) / kRows;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      d.windows.push_back(geo_test::box(e.xmin + c * w, e.ymin + r * h, e.xmin + (c + 1) * w, e.ymin + (r + 1) * h));
    }
  }
  return d;
}

dataset_t& dataset(int which) {
  static database_t db;
  static dataset_t countries = make_dataset(db, 0, "naturalearth_lowres");
  static dataset_t counties = make_dataset(db, 1, "nc");
  return which == 0 ? countries : counties;
}

void BM_WorkspaceCursor(benchmark::State& state) {
  dataset_t* set = bench_setup(state, [&]() -> dataset_t& { return dataset(static_cast<int>(state.range(0))); });
  if (set == nullptr) return;
  dataset_t& d = *set;
  const bool clip = state.range(1) != 0;
  int64_t features = 0, points = 0;
  auto pass = [&] {
    features = points = 0;
    for (const sunvex::bbox_t& w : d.windows) {
      SpatialFilter filter(str_t(u"Shape"), w, nullptr, str_t(), (w.xmax - w.xmin) / 512, clip ? 1 : 0);
      filter.SubFields = {str_t(u"Shape")};
      CursorRef cursor(d.table, d.table->OpenCursor(&filter));
      for (cursor->Reset(); cursor->MoveNext();) {
        const qzd::qzd_variant_t* v = cursor->ValueCell(0);
        ++features;
        if (v != nullptr && v->type() == qzd::variant_type::kShape) points += v->Get<sunvex::shp_t>().num_points();
      }
    }
  };
  pass();  // untimed: every page decoded and cached, as while a map is browsed
  for (auto _ : state) {
    pass();
    benchmark::DoNotOptimize(points);
  }
  state.counters["features"] = static_cast<double>(features);
  state.counters["points"] = static_cast<double>(points);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(d.windows.size()));
}

void BM_ShapelibBoxes(benchmark::State& state) {
  dataset_t* set = bench_setup(state, [&]() -> dataset_t& { return dataset(static_cast<int>(state.range(0))); });
  if (set == nullptr) return;
  dataset_t& d = *set;
  SHPHandle h = SHPOpen(d.shapefile.c_str(), "rb");
  if (h == nullptr) {
    state.SkipWithError("the shapefile does not open");
    return;
  }
  int count = 0;
  SHPGetInfo(h, &count, nullptr, nullptr, nullptr);
  int64_t features = 0, points = 0;
  auto pass = [&] {
    features = points = 0;
    for (const sunvex::bbox_t& w : d.windows) {
      for (int i = 0; i < count; ++i) {
        SHPObject* o = SHPReadObject(h, i);
        if (o == nullptr) continue;
        if (o->dfXMax >= w.xmin && o->dfXMin <= w.xmax && o->dfYMax >= w.ymin && o->dfYMin <= w.ymax) {
          ++features;
          points += o->nVertices;
        }
        SHPDestroyObject(o);
      }
    }
  };
  pass();  // untimed, as for the workspace (the file in the system's cache)
  for (auto _ : state) {
    pass();
    benchmark::DoNotOptimize(points);
  }
  SHPClose(h);
  state.counters["features"] = static_cast<double>(features);
  state.counters["points"] = static_cast<double>(points);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(d.windows.size()));
}

// Argument 0: 0 countries, 1 counties; argument 1: clipping on.
BENCHMARK(BM_WorkspaceCursor)->ArgNames({"counties", "clip"})->Args({0, 1})->Args({0, 0})->Args({1, 1})->Args({1, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShapelibBoxes)->ArgNames({"counties"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The features of 1,000 tile windows through a database workspace cursor, beside the same
// windows through shapelib with a linear bounding-box test.
//
// Data: the country polygons of naturalearth_lowres.shp and the county polygons of nc.shp,
// each written by the test-side table writer into a database file as one table with a
// shape column under a grid index sized from the data's extent. The windows are a 40 x 25
// grid of tiles over the data's extent, the way a map view asks for the tiles it draws.
//
// Per window:
//   workspace   a spatial filter on the table (the draw query: text, prepare, the grid
//               index, decoded shapes, 64-row batches), with or without clipping to the
//               window at half a pixel of a 256-pixel tile
//   shapelib    every record read with SHPReadObject and kept when its box meets the
//               window (no clipping: the peer's cheapest honest answer)
// Both count the features and their points; the workspace's overlap test is exact (a
// shape whose box meets the window but whose outline does not is dropped), so its counts
// are a little lower.
#include <benchmark/benchmark.h>
#include <shapefil.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "geodata/db_table.h"
#include "geodata/db_workspace.h"
#include "geodata/query_filter.h"
#include "tests/support/catalog_writer.h"
#include "tests/support/shapefile_shapes.h"

namespace {

using namespace Pexlor::GeoDatabase;
using sunvex::str_t;

constexpr int kColumns = 40;
constexpr int kRows = 25;

struct dataset_t {
  std::string shapefile;
  std::string db_path;
  sunvex::bbox_t extent;
  std::vector<sunvex::bbox_t> windows;
  DbWorkspace* workspace = nullptr;
  DbTable* table = nullptr;
};

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::u16string number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return wide(buf);
}

dataset_t make_dataset(const std::string& name) {
  dataset_t d;
  d.shapefile = std::string(TRELMOSS_DATA_DIR) + "/" + name + ".shp";
  const auto shapes = shape_test::read_shapefile(d.shapefile);
  if (shapes.empty()) throw std::runtime_error("missing test data file: " + d.shapefile);
  for (auto shape : shapes) d.extent.expand(shape.extent());

  testsupport::database_spec_t spec;
  testsupport::table_spec_t table{u"Features", u"", {{u"Shape", 8, u""}}, {}};
  for (const auto& s : shapes) table.rows.push_back({s});
  spec.tables = {table};
  const sunvex::bbox_t& e = d.extent;
  spec.indexes.push_back({u"Features$$Shape", 261, 3,
                          u"xmin=" + number(e.xmin) + u";ymin=" + number(e.ymin) + u";xmax=" + number(e.xmax) +
                              u";ymax=" + number(e.ymax) + u";ncells=1000000;",
                          {8},
                          {{u"Features", u"", {u"Shape"}}}});
  char dir[] = "/tmp/trelmoss-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) throw std::runtime_error("no temporary folder");
  d.db_path = std::string(dir) + "/" + name + ".db";
  const auto bytes = testsupport::build_database(spec);
  std::ofstream(d.db_path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
  d.workspace = DbWorkspace::Open(str_t(wide(d.db_path)), nullptr, 0);
  if (d.workspace == nullptr) throw std::runtime_error("the database does not open: " + d.db_path);
  d.table = static_cast<DbTable*>(d.workspace->OpenDataset(str_t(u"Features"), 2));

  const double w = (e.xmax - e.xmin) / kColumns, h = (e.ymax - e.ymin) / kRows;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      sunvex::bbox_t b;
      b.kind = sunvex::kBoxFinite;
      b.xmin = e.xmin + c * w;
      b.ymin = e.ymin + r * h;
      b.xmax = b.xmin + w;
      b.ymax = b.ymin + h;
      d.windows.push_back(b);
    }
  }
  return d;
}

dataset_t& dataset(int which) {
  static dataset_t countries = make_dataset("naturalearth_lowres");
  static dataset_t counties = make_dataset("nc");
  return which == 0 ? countries : counties;
}

void BM_WorkspaceCursor(benchmark::State& state) {
  dataset_t& d = dataset(static_cast<int>(state.range(0)));
  const bool clip = state.range(1) != 0;
  int64_t features = 0, points = 0;
  for (auto _ : state) {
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
    benchmark::DoNotOptimize(points);
  }
  state.counters["features"] = static_cast<double>(features);
  state.counters["points"] = static_cast<double>(points);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(d.windows.size()));
}

void BM_ShapelibBoxes(benchmark::State& state) {
  dataset_t& d = dataset(static_cast<int>(state.range(0)));
  SHPHandle h = SHPOpen(d.shapefile.c_str(), "rb");
  if (h == nullptr) {
    state.SkipWithError("the shapefile does not open");
    return;
  }
  int count = 0;
  SHPGetInfo(h, &count, nullptr, nullptr, nullptr);
  int64_t features = 0, points = 0;
  for (auto _ : state) {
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

// Window queries on the grid spatial index beside an SQLite R*Tree over the same
// rectangles: 1,000,000 random rectangles, and the country polygons of
// naturalearth_lowres.shp repeated in a grid of shrunken copies until they are 1,000,000
// boxes. Each iteration runs the same 10,000 tile-sized windows (1.4 degrees, a tile of
// zoom level 8) and counts the ids found. The grid index answers on grid cells, so it
// finds a few more ids than the R*Tree's exact test (rectangles within a cell of a window).
//
// The grid index is written by the test-side writer (production rectangles and the
// number-length rect coder) into a plain page file and read through the page cache; the
// R*Tree lives in an in-memory SQLite database. The warm runs start after one untimed pass
// (every page decoded and cached, as while a map is browsed); the cold runs empty the page
// cache before each pass, so that every page is read and decoded again.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_setup.h"
#include "bench/sqlite_bench_file.h"
#include "db/codecs/coder_factory.h"
#include "db/file/storage.h"
#include "db/index/grid_index.h"
#include "db/tree/page_cache.h"
#include "tests/support/container_writer.h"
#include "tests/support/index_writer.h"

namespace {

using namespace qzd;

constexpr int kRows = 1000000;
constexpr int kWindows = 10000;
constexpr double kTile = 360.0 / 256;
const grid_extent_t kWorld{-180, -90, 180, 90};

// Bounding boxes of the polygon records of a shapefile (record header 8 bytes, then the
// shape type and the box xmin, ymin, xmax, ymax, little-endian).
std::vector<grid_extent_t> shapefile_boxes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 100) throw std::runtime_error("not a shapefile: " + path);
  std::vector<grid_extent_t> out;
  for (size_t at = 100; at + 8 + 36 <= b.size();) {
    const uint32_t words = uint32_t{b[at + 4]} << 24 | uint32_t{b[at + 5]} << 16 | uint32_t{b[at + 6]} << 8 | b[at + 7];
    double box[4];
    std::memcpy(box, &b[at + 12], sizeof box);
    out.push_back({box[0], box[1], box[2], box[3]});
    at += 8 + size_t{words} * 2;
  }
  return out;
}

std::vector<testsupport::grid_index_row_t> random_rows() {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> x(-180, 180), y(-90, 90);
  std::exponential_distribution<double> size(1 / 0.05);
  std::vector<testsupport::grid_index_row_t> rows;
  rows.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    const double x0 = x(rng), y0 = y(rng);
    const double scale = i % 100 == 0 ? 40 : 1;  // a few large ones
    rows.push_back({{x0, y0, std::min(180.0, x0 + size(rng) * scale), std::min(90.0, y0 + size(rng) * scale)},
                    static_cast<int64_t>(i)});
  }
  return rows;
}

std::vector<testsupport::grid_index_row_t> country_rows() {
  const auto countries = shapefile_boxes(bench_shapefile("naturalearth_lowres"));
  const int copies = (kRows + static_cast<int>(countries.size()) - 1) / static_cast<int>(countries.size());
  int side = 1;
  while (side * side < copies) ++side;
  std::vector<testsupport::grid_index_row_t> rows;
  rows.reserve(kRows);
  for (int c = 0; c < copies && static_cast<int>(rows.size()) < kRows; ++c) {
    const double cx = -180 + 360.0 * (c % side) / side, cy = -90 + 180.0 * (c / side) / side;
    for (const auto& e : countries) {
      if (static_cast<int>(rows.size()) >= kRows) break;
      auto mx = [&](double v) { return cx + (v + 180) / side; };
      auto my = [&](double v) { return cy + (v + 90) / side; };
      rows.push_back({{mx(e.xmin), my(e.ymin), mx(e.xmax), my(e.ymax)}, static_cast<int64_t>(rows.size())});
    }
  }
  return rows;
}

std::vector<grid_extent_t> windows() {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> x(-180, 180 - kTile), y(-90, 90 - kTile);
  std::vector<grid_extent_t> out;
  for (int i = 0; i < kWindows; ++i) {
    const double x0 = x(rng), y0 = y(rng);
    out.push_back({x0, y0, x0 + kTile, y0 + kTile});
  }
  return out;
}

struct dataset_t {
  std::unique_ptr<BenchFolder> folder;  // first: goes last, with the file in it
  std::string path;
  std::unique_ptr<storage> store;
  std::unique_ptr<BTree2dRectSpatial> index;
  sqlite3* db = nullptr;
  std::vector<grid_extent_t> windows;

  ~dataset_t() {
    index.reset();
    store.reset();
    if (db) sqlite3_close(db);
  }
};

std::unique_ptr<dataset_t> make_dataset(const std::vector<testsupport::grid_index_row_t>& rows, const char* name) {
  install_column_coders();
  auto d = std::make_unique<dataset_t>();
  testsupport::grid_index_spec_t spec;
  spec.full = kWorld;
  testsupport::ContainerWriter w;
  testsupport::write_grid_index(w, spec, rows);
  w.finish();
  const auto file = w.plain_file();
  d->folder = std::make_unique<BenchFolder>(std::string("trelmoss-grid-bench-") + name + "-");
  d->path = *d->folder / "grid.db";
  std::ofstream(d->path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  storage_params_t params;
  const std::string& p = d->path;
  params.path = sunvex::str_t(std::u16string(p.begin(), p.end()).c_str());
  params.buffer_count = static_cast<int32_t>(file.size() / 8192 + 64);
  d->store = std::make_unique<storage>(nullptr, params);
  d->index = std::make_unique<BTree2dRectSpatial>(nullptr, d->store.get(), u"spx", 360.0 / spec.cells, 180.0 / spec.cells,
                                                  kWorld, spec.cells);

  sqlite3_open(":memory:", &d->db);
  bench_support::fill_rtree(d->db, "rt", rows, [](const testsupport::grid_index_row_t& r, int64_t* id, double* b) {
    *id = r.id;
    b[0] = r.extent.xmin, b[1] = r.extent.xmax, b[2] = r.extent.ymin, b[3] = r.extent.ymax;
  });
  d->windows = windows();
  return d;
}

dataset_t& dataset(int which) {
  static std::map<int, std::unique_ptr<dataset_t>> sets;
  auto& d = sets[which];
  if (!d) d = which == 0 ? make_dataset(random_rows(), "random") : make_dataset(country_rows(), "countries");
  return *d;
}

int64_t grid_pass(dataset_t& d) {
  int64_t found = 0;
  for (const auto& q : d.windows) {
    spatial_search_t s(d.index.get(), q, 0, nullptr);
    for (bool more = d.index->first(s); more; more = d.index->next(s)) ++found;
  }
  return found;
}

void BM_GridIndexWindows(benchmark::State& state) {
  dataset_t* d_setup = bench_setup(state, [&]() -> dataset_t& { return dataset(static_cast<int>(state.range(0))); });
  if (d_setup == nullptr) return;
  dataset_t& d = *d_setup;
  int64_t found = grid_pass(d);
  for (auto _ : state) {
    found = grid_pass(d);
    benchmark::DoNotOptimize(found);
  }
  state.counters["ids"] = static_cast<double>(found);
  state.SetItemsProcessed(state.iterations() * kWindows);
  state.SetLabel(state.range(0) == 0 ? "random" : "countries");
}

void BM_GridIndexWindowsCold(benchmark::State& state) {
  dataset_t* d_setup = bench_setup(state, [&]() -> dataset_t& { return dataset(static_cast<int>(state.range(0))); });
  if (d_setup == nullptr) return;
  dataset_t& d = *d_setup;
  int64_t found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    page_buffers(*d.store).drop_buffers();
    state.ResumeTiming();
    found = grid_pass(d);
    benchmark::DoNotOptimize(found);
  }
  state.counters["ids"] = static_cast<double>(found);
  state.SetItemsProcessed(state.iterations() * kWindows);
  state.SetLabel(state.range(0) == 0 ? "random, cold" : "countries, cold");
}

void BM_SqliteRtreeWindows(benchmark::State& state) {
  dataset_t* d_setup = bench_setup(state, [&]() -> dataset_t& { return dataset(static_cast<int>(state.range(0))); });
  if (d_setup == nullptr) return;
  dataset_t& d = *d_setup;
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(d.db, "SELECT id FROM rt WHERE minx <= ?2 AND maxx >= ?1 AND miny <= ?4 AND maxy >= ?3", -1, &q,
                     nullptr);
  auto pass = [&] {
    int64_t found = 0;
    for (const auto& w : d.windows) {
      sqlite3_bind_double(q, 1, w.xmin);
      sqlite3_bind_double(q, 2, w.xmax);
      sqlite3_bind_double(q, 3, w.ymin);
      sqlite3_bind_double(q, 4, w.ymax);
      while (sqlite3_step(q) == SQLITE_ROW) ++found;
      sqlite3_reset(q);
    }
    return found;
  };
  int64_t found = pass();
  for (auto _ : state) {
    found = pass();
    benchmark::DoNotOptimize(found);
  }
  sqlite3_finalize(q);
  state.counters["ids"] = static_cast<double>(found);
  state.SetItemsProcessed(state.iterations() * kWindows);
  state.SetLabel(state.range(0) == 0 ? "random" : "countries");
}

BENCHMARK(BM_GridIndexWindows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridIndexWindowsCold)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteRtreeWindows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

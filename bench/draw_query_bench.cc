// The draw query of a map tile, end to end through the engine, beside SQLite's R*Tree
// plus GEOS clipping doing the same work.
//
// Data: the countries of naturalearth_lowres.shp and the counties of nc.shp, made into one
// database by the map builder (tools/mapbuild) (a grid index over each table's shapes).
// Windows: 1,000 tiles per table, a 40 x 25 grid over the table's extent.
//
// Engine: per tile the draw query's text, e.g.
//   select "countries"  where sp_overlap("Shape",x1,y1,x2,y2)chew { "name":="name",
//     "Shape":=clip_shape("Shape",x1,y1,x2,y2,0) };
// (numbers formatted "%15.10g" into the text, so every tile prepares its own statement),
// prepared and run through a `Connection`, every row's name and clipped shape read.
//
// SQLite: the same features as rows (id, name, geometry as WKB) and an R*Tree of their
// boxes; per tile the SELECT joining the R*Tree's window to the rows, each geometry read
// from WKB and clipped with GEOSClipByRect, empty results dropped (the engine's window
// condition tests shapes, the R*Tree only boxes). "SqliteRtreeGeosText" formats the
// numbers into the text and prepares it per tile as the engine must; "SqliteRtreeGeos"
// prepares once and binds them.
//
// Each benchmark makes one untimed pass over the tiles first, so that the figures are warm
// (pages decoded and cached on both sides, as while a map is browsed).
//
// Counters: tiles per second, features delivered (non-empty clipped shapes) and their
// vertices; for the engine also the rows its window condition let through. The feature
// counts agree; the vertex counts differ with the clippers (clip_shape keeps the points it
// adds along the tile's edges and corners, GEOS merges them).
#include <benchmark/benchmark.h>
#include <geos_c.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_setup.h"
#include "bench/sqlite_bench_file.h"
#include "core/engine_error.h"
#include "core/shape.h"
#include "db/catalog/connection.h"
#include "db/catalog/db_handle.h"
#include "db/query/catalog_schema.h"
#include "platform/text_convert.h"
#include "tests/support/geos_shapes.h"
#include "tests/support/shapefile_database.h"
#include "tests/support/shapefile_shapes.h"

namespace {

struct layer_t {
  const char* file;   // shapefile stem, also the table's name
  const char* label;  // name column
};
constexpr layer_t kLayers[] = {{"naturalearth_lowres", "name"}, {"nc", "NAME"}};


struct window_t {
  double xmin, ymin, xmax, ymax;
};

// A 40 x 25 grid of tiles over the extent.
std::vector<window_t> tiles(const sunvex::bbox_t& e) {
  std::vector<window_t> out;
  const double w = (e.xmax - e.xmin) / 40, h = (e.ymax - e.ymin) / 25;
  for (int row = 0; row < 25; ++row)
    for (int col = 0; col < 40; ++col)
      out.push_back({e.xmin + col * w, e.ymin + row * h, e.xmin + (col + 1) * w, e.ymin + (row + 1) * h});
  return out;
}

// The database of both layers, built once for every benchmark.
struct database_t {
  BenchFolder dir{"draw_query_bench-"};
  std::string path = dir / "map.db";
  testsupport::shapefile_database_t built;
  database_t() {
    std::vector<std::string> files;
    for (const layer_t& l : kLayers) files.push_back(bench_shapefile(l.file));
    built = testsupport::build_shapefile_database(path, files);
  }
  const sunvex::bbox_t& extent(size_t layer) const { return built.tables.at(layer).extent; }
};

database_t& database() {
  static database_t db;
  return db;
}

void BM_EngineDrawQuery(benchmark::State& state) {
  const size_t layer = static_cast<size_t>(state.range(0));
  const layer_t& l = kLayers[layer];
  database_t* db_setup = bench_setup(state, database);
  if (db_setup == nullptr) return;
  database_t& db = *db_setup;
  const std::vector<window_t> windows = tiles(db.extent(layer));
  qzd::install_query_language();
  const std::u16string path = platform::utf8_to_utf16(db.path);
  qzd::db_handle_t handle;
  handle.open(path.c_str(), nullptr, 0, 0, 0, 256);
  qzd::ref_holder<qzd::Connection> connection;
  qzd::new_connection(connection.out());
  connection->connect(path.c_str());
  int64_t features = 0, vertices = 0, rows_seen = 0;
  char text[1024];
  bool failed = false;
  auto pass = [&] {
    features = vertices = rows_seen = 0;
    for (const window_t& w : windows) {
      std::snprintf(text, sizeof text,
                    "select \"%s\"  where sp_overlap(\"Shape\",%15.10g,%15.10g,%15.10g,%15.10g)chew { "
                    "\"%s\":=\"%s\",\"Shape\":=clip_shape(\"Shape\",%15.10g,%15.10g,%15.10g,%15.10g,%g) }; ",
                    l.file, w.xmin, w.ymin, w.xmax, w.ymax, l.label, l.label, w.xmin, w.ymin, w.xmax, w.ymax, 0.0);
      try {
        qzd::ref_holder<qzd::IHQuery> query;
        connection->prepare_utf8(query.out(), text, false);
        qzd::ref_holder<qzd::IRecordSet> rows(query->execute(nullptr));
        for (bool more = rows->execute(false); more; more = rows->next()) {
          const qzd::qzd_variant_t* shape = rows->value_cell(1);
          ++rows_seen;
          if (shape->type() != qzd::variant_type::kShape) continue;
          const int32_t n = shape->Get<sunvex::shp_t>().num_points();
          if (n == 0) continue;
          ++features;
          vertices += n;
          benchmark::DoNotOptimize(rows->value_cell(0));
        }
      } catch (const char* message) {
        state.SkipWithError(message);
        failed = true;
        return;
      }
    }
  };
  pass();  // untimed: every page decoded and cached, as while a map is browsed
  for (auto _ : state) {
    if (failed) break;
    pass();
  }
  state.counters["tiles/s"] =
      benchmark::Counter(static_cast<double>(windows.size()), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["features"] = static_cast<double>(features);
  state.counters["vertices"] = static_cast<double>(vertices);
  state.counters["rows"] = static_cast<double>(rows_seen);
  connection->disconnect();
  connection.reset();
  handle.close();
}

void quiet(const char*, ...) {}

// The SQLite peer: features with WKB geometries and their R*Tree.
struct sqlite_layer_t {
  struct feature_t {
    int64_t id;
    std::string name;
    std::vector<unsigned char> wkb;
    sunvex::bbox_t box;
  };
  GEOSContextHandle_t ctx = GEOS_init_r();
  std::vector<feature_t> features;
  std::unique_ptr<bench_support::sqlite_bench_file_t> file;

  explicit sqlite_layer_t(const layer_t& l) {
    GEOSContext_setNoticeHandler_r(ctx, quiet);
    GEOSContext_setErrorHandler_r(ctx, quiet);
    const std::vector<sunvex::shp_t> shapes = shape_test::read_shapefile(bench_shapefile(l.file));
    // The names come from the builder's own reading of the .dbf.
    const testsupport::table_spec_t table = testsupport::shapefile_table(bench_shapefile(l.file));
    size_t name_column = 0;
    for (size_t c = 0; c < table.columns.size(); ++c)
      if (table.columns[c].name == platform::utf8_to_utf16(l.label)) name_column = c;
    GEOSWKBWriter* writer = GEOSWKBWriter_create_r(ctx);
    for (size_t r = 0; r < shapes.size(); ++r) {
      if (shapes[r].size() == 0) continue;
      sunvex::shp_t s = shapes[r];
      feature_t f;
      f.id = static_cast<int64_t>(r + 1);
      if (const auto* name = std::get_if<std::u16string>(&table.rows[r][name_column]))
        f.name = platform::utf16_to_utf8(*name);
      f.box = s.extent();
      GEOSGeometry* g = testsupport::geos_parts(ctx, s, GEOS_MULTIPOLYGON);
      size_t size = 0;
      unsigned char* bytes = GEOSWKBWriter_write_r(ctx, writer, g, &size);
      f.wkb.assign(bytes, bytes + size);
      GEOSFree_r(ctx, bytes);
      GEOSGeom_destroy_r(ctx, g);
      features.push_back(std::move(f));
    }
    GEOSWKBWriter_destroy_r(ctx, writer);
    file = std::make_unique<bench_support::sqlite_bench_file_t>(
        std::string(l.file) + ".sqlite", "CREATE TABLE features(id INTEGER PRIMARY KEY, name TEXT, geom BLOB)",
        "INSERT INTO features VALUES (?, ?, ?)", features, [](sqlite3_stmt* stmt, const feature_t& f) {
          sqlite3_bind_int64(stmt, 1, f.id);
          sqlite3_bind_text(stmt, 2, f.name.c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_blob(stmt, 3, f.wkb.data(), static_cast<int>(f.wkb.size()), SQLITE_TRANSIENT);
        });
    bench_support::fill_rtree(file->db(), "boxes", features, [](const feature_t& f, int64_t* id, double* b) {
      *id = f.id;
      b[0] = f.box.xmin, b[1] = f.box.xmax, b[2] = f.box.ymin, b[3] = f.box.ymax;
    });
  }
  ~sqlite_layer_t() {
    file.reset();
    GEOS_finish_r(ctx);
  }
};

constexpr const char* kWindowSql =
    "SELECT f.name, f.geom FROM boxes b JOIN features f ON f.id = b.id "
    "WHERE b.maxx >= %s AND b.minx <= %s AND b.maxy >= %s AND b.miny <= %s";

void sqlite_run(benchmark::State& state, bool text_per_tile) {
  const size_t layer = static_cast<size_t>(state.range(0));
  database_t* db_setup = bench_setup(state, database);
  if (db_setup == nullptr) return;
  std::unique_ptr<sqlite_layer_t> peer_setup;
  const auto make_peer = [&]() -> sqlite_layer_t& {
    peer_setup = std::make_unique<sqlite_layer_t>(kLayers[layer]);
    return *peer_setup;
  };
  if (bench_setup(state, make_peer) == nullptr) return;
  sqlite_layer_t& peer = *peer_setup;
  const std::vector<window_t> windows = tiles(db_setup->extent(layer));
  GEOSContextHandle_t ctx = peer.ctx;
  GEOSWKBReader* reader = GEOSWKBReader_create_r(ctx);
  sqlite3* db = peer.file->db();
  sqlite3_stmt* bound = nullptr;
  char sql[512];
  std::snprintf(sql, sizeof sql, kWindowSql, "?1", "?3", "?2", "?4");
  sqlite3_prepare_v2(db, sql, -1, &bound, nullptr);
  int64_t features = 0, vertices = 0;
  auto pass = [&] {
    features = vertices = 0;
    for (const window_t& w : windows) {
      sqlite3_stmt* stmt = bound;
      if (text_per_tile) {
        char n[4][32];
        std::snprintf(n[0], sizeof n[0], "%15.10g", w.xmin);
        std::snprintf(n[1], sizeof n[1], "%15.10g", w.ymin);
        std::snprintf(n[2], sizeof n[2], "%15.10g", w.xmax);
        std::snprintf(n[3], sizeof n[3], "%15.10g", w.ymax);
        std::snprintf(sql, sizeof sql, kWindowSql, n[0], n[2], n[1], n[3]);
        sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
      } else {
        sqlite3_reset(stmt);
        sqlite3_bind_double(stmt, 1, w.xmin);
        sqlite3_bind_double(stmt, 2, w.ymin);
        sqlite3_bind_double(stmt, 3, w.xmax);
        sqlite3_bind_double(stmt, 4, w.ymax);
      }
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_text(stmt, 0));
        const auto* wkb = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 1));
        const auto size = static_cast<size_t>(sqlite3_column_bytes(stmt, 1));
        GEOSGeometry* g = GEOSWKBReader_read_r(ctx, reader, wkb, size);
        if (!g) continue;
        GEOSGeometry* clipped = GEOSClipByRect_r(ctx, g, w.xmin, w.ymin, w.xmax, w.ymax);
        if (clipped) {
          const int n = GEOSGetNumCoordinates_r(ctx, clipped);
          if (n > 0) ++features, vertices += n;
          GEOSGeom_destroy_r(ctx, clipped);
        }
        GEOSGeom_destroy_r(ctx, g);
      }
      if (text_per_tile) sqlite3_finalize(stmt);
    }
  };
  pass();  // untimed, as for the engine
  for (auto _ : state) pass();
  state.counters["tiles/s"] =
      benchmark::Counter(static_cast<double>(windows.size()), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["features"] = static_cast<double>(features);
  state.counters["vertices"] = static_cast<double>(vertices);
  sqlite3_finalize(bound);
  GEOSWKBReader_destroy_r(ctx, reader);
}

void BM_SqliteRtreeGeos(benchmark::State& state) { sqlite_run(state, false); }
void BM_SqliteRtreeGeosText(benchmark::State& state) { sqlite_run(state, true); }

// Argument: 0 the countries, 1 the counties.
BENCHMARK(BM_EngineDrawQuery)->Arg(0)->Arg(1)->ArgName("layer")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteRtreeGeosText)->Arg(0)->Arg(1)->ArgName("layer")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteRtreeGeos)->Arg(0)->Arg(1)->ArgName("layer")->Unit(benchmark::kMillisecond);

}  // namespace

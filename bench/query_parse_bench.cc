// Scanning and parsing a draw query (the text a feature layer prepares for every tile),
// and translating its layer filter, beside SQLite's sqlite3_prepare_v2 of the equivalent
// SELECT on the same kind of table.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "db/query/sqlwhere_driver.h"
#include "db/query/ttm_driver.h"

namespace {

// The box is written xmin, ymin, xmax, ymax and appears twice, in the filter and in clip_shape;
// the SELECT below repeats its numbers, so change them together.
const char* const kDrawQuery =
    "select \"Roads\"  where sp_overlap(\"Shape\",    -12.5000000,  40.25000000,   -3.000000000,  "
    "45.5000000) and ( ( \"POP\">=1000) AND (\"TYPE\"<>2 ) ) chew { \"NAME\":=\"NAME\",\"Shape\":=clip_shape("
    "\"Shape\",    -12.5000000,  40.25000000,   -3.000000000,  45.5000000,0.001) }; ";

void BM_TtmParseDrawQuery(benchmark::State& state) {
  for (auto _ : state) {
    // Made anew each round, so its construction and destruction are timed along with the parse.
    qzd::ttm_driver d;
    d.set_text_utf8(kDrawQuery);
    benchmark::DoNotOptimize(d.parse());
  }
}
BENCHMARK(BM_TtmParseDrawQuery);

void BM_SqlWhereTranslate(benchmark::State& state) {
  std::u16string out;
  for (auto _ : state) {
    qzd::SQLWhereDriver w;
    w.set_input(u"POP >= 1000 AND TYPE <> 2 AND NAME LIKE 'M%'");
    benchmark::DoNotOptimize(w.translate(out));
  }
}
BENCHMARK(BM_SqlWhereTranslate);

void BM_SqlitePrepareDrawQuery(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  // The table stays empty: preparing only needs its names to resolve.
  sqlite3_exec(db,
               "CREATE TABLE Roads(NAME TEXT, POP INTEGER, TYPE INTEGER, Shape BLOB, xmin REAL, ymin REAL, "
               "xmax REAL, ymax REAL)",
               nullptr, nullptr, nullptr);
  // Boxes overlap when each reaches the other's near edge: a road with x from -14 to -12 passes,
  // as -12 >= -12.5 and -14 <= -3.
  const std::string sql =
      "SELECT NAME, Shape FROM Roads WHERE xmax >= -12.5000000 AND xmin <= -3.000000000 AND ymax >= "
      "40.25000000 AND ymin <= 45.5000000 AND ((POP >= 1000) AND (TYPE <> 2))";
  for (auto _ : state) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    // Never stepped, so only compilation is timed; an unfinalized statement would make
    // sqlite3_close return SQLITE_BUSY.
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
}
BENCHMARK(BM_SqlitePrepareDrawQuery);

}  // namespace

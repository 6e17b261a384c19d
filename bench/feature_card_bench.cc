// The card of a feature with 30 fields (10 texts, 10 integers, 10 reals) of a map database
// written by the table-level test writer, beside SQLite fetching that row's 30 fields from
// a table of the same data:
//   BM_FeatureCard_Prepare  script_prepare_env: the display texts in blocks of five fields
//   BM_FeatureCard_Run      script_eval of the default template (preparation included)
//   BM_FeatureCard_Layout   the HTML panel loading and laying out the card's text (320 px)
//   BM_FeatureCard_Build    build_feature_card into a panel: all of the above
//   BM_Sqlite_FetchRow      SELECT of the 30 columns by rowid, every column read
// Items are cards (rows). The aim is under 50 ms a card.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_setup.h"
#include "bench/sqlite_bench_file.h"
#include "cards/feature_card.h"
#include "cards/html_panel.h"
#include "cards/script_host.h"
#include "db/codecs/coder_factory.h"
#include "geodata/db_workspace.h"
#include "map/feature_layer.h"
#include "map/map_object.h"
#include "map/renderer.h"
#include "tests/support/catalog_writer.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using namespace Pexlor::GeoDatabase;
using sunvex::str_t;

constexpr int kRows = 1000;
// Must lie between 1 and `kRows`: it is both the card's feature and the rowid fetched from SQLite.
constexpr int kId = 500;

// Three groups of ten share the digits 0 to 9: column 3 is TEXT3, 14 is COUNT4 and 29 is VALUE9.
std::u16string column_name(int c) {
  std::u16string name = c < 10 ? u"TEXT" : c < 20 ? u"COUNT" : u"VALUE";
  name += static_cast<char16_t>(u'0' + c % 10);
  return name;
}

// The text is plain ASCII, which lets the caller widen it to UTF-16 one char at a time.
std::string text_of(int row, int c) { return "Place " + std::to_string(row) + " street " + std::to_string(c); }

// `dir` is declared before `map`, so the folder is destroyed after the map and its layers. `layer`
// is a plain pointer into a layer that `map` owns.
struct CardSetup {
  CardSetup() {
    qzd::install_column_coders();
    testsupport::database_spec_t spec;
    testsupport::table_spec_t table{u"places", u"", {}, {}};
    // The type code follows the same column ranges as the cells below: 7 for strings, 2 for
    // integers and 6 for doubles. Changing a range here means changing it there, and in the SQLite
    // benchmark.
    for (int c = 0; c < 30; ++c) table.columns.push_back({column_name(c), c < 10 ? 7 : c < 20 ? 2 : 6, u""});
    table.columns.push_back({u"Shape", 8, u""});
    for (int r = 1; r <= kRows; ++r) {
      std::vector<testsupport::cell_value_t> row;
      for (int c = 0; c < 30; ++c) {
        if (c < 10) {
          const std::string t = text_of(r, c);
          row.emplace_back(std::u16string(t.begin(), t.end()));
        } else if (c < 20) {
          // Row 500, column 14 gives 50014. The SQLite rows use the same formula.
          row.emplace_back(int64_t{r * 100 + c});
        } else {
          row.emplace_back(r * 1.25 + c);
        }
      }
      // The shape goes last because the Shape column was added last. The line of row 1000 runs
      // from (10, 0) to (11, 1), inside the 0 to 20 extent given to the index.
      row.emplace_back(testsupport::polyline_shape({r * 0.01, 0, r * 0.01 + 1, 1}));
      table.rows.push_back(std::move(row));
    }
    spec.tables = {table};
    spec.indexes.push_back({u"places$$Shape", 261, 3, u"xmin=0;ymin=0;xmax=20;ymax=20;ncells=400;", {8},
                            {{u"places", u"", {u"Shape"}}}});
    // The file must be complete on disk before the workspace opens it on the next line.
    storage_test::write_bytes(dir.file("places.db"), testsupport::build_database(spec));
    ws = DbWorkspace::Open(str_t(dir.wfile("places.db")), nullptr, 0);
    DbWorkspace::SetCurrentMap(ws);
    auto* fc = query_type<FeatureClass>(ws->OpenDataset(str_t(u"places"), 2), geo_type_ids::kFeatureClass);
    auto owned = std::make_unique<FeatureLayer>();
    owned->SetName(str_t(u"Places"));
    owned->SetFeatureClass(fc);
    owned->SetDisplayField(str_t(u"TEXT0"));
    auto renderer = std::make_unique<ShapeRenderer>();
    renderer->ShapeField = str_t(u"Shape");
    owned->AddRenderer(std::move(renderer));
    // The pointer is taken before the move below, which leaves `owned` empty.
    layer = owned.get();
    map.GetLayers().Add(std::move(owned));
  }

  BenchFolder dir{"trelmoss-feature-card-"};
  DbWorkspace* ws = nullptr;
  MapObject map;
  FeatureLayer* layer = nullptr;
};

// One set-up for every case, removed with its folder when the program ends.
CardSetup& setup() {
  // Built on the first call, which each card benchmark makes before its timed loop, so creating
  // the database is not measured.
  static CardSetup s;
  return s;
}

void BM_FeatureCard_Prepare(benchmark::State& state) {
  CardSetup& s = setup();
  Pexlor::Cards::ScriptContext context{&s.map, s.layer, kId, nullptr};
  for (auto _ : state) {
    // A new environment for each pass, so that no values prepared in an earlier pass are reused.
    Pexlor::Cards::ScriptEnv env;
    Pexlor::Cards::script_prepare_env(context, env, str_t(u"en"), str_t(u"en-US"));
    benchmark::DoNotOptimize(env.values.size());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FeatureCard_Prepare)->Unit(benchmark::kMillisecond);

void BM_FeatureCard_Run(benchmark::State& state) {
  CardSetup& s = setup();
  Pexlor::Cards::ScriptContext context{&s.map, s.layer, kId, nullptr};
  for (auto _ : state) {
    str_t out;
    if (!Pexlor::Cards::script_eval(Pexlor::Cards::default_card_template(), context, 1, out)) state.SkipWithError("card failed");
    benchmark::DoNotOptimize(out.length());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FeatureCard_Run)->Unit(benchmark::kMillisecond);

void BM_FeatureCard_Layout(benchmark::State& state) {
  CardSetup& s = setup();
  Pexlor::Cards::ScriptContext context{&s.map, s.layer, kId, nullptr};
  str_t out;
  // The card text is made once, outside the loop, which leaves only the panel's work to be timed.
  Pexlor::Cards::script_eval(Pexlor::Cards::default_card_template(), context, 1, out);
  HtmlPanel panel;
  panel.Resize(320, 400);
  for (auto _ : state) {
    panel.LoadText(out);
    benchmark::DoNotOptimize(panel.view().document_height());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FeatureCard_Layout)->Unit(benchmark::kMillisecond);

void BM_FeatureCard_Build(benchmark::State& state) {
  CardSetup& s = setup();
  // One panel serves all iterations, so its construction and resizing stay out of the timing.
  HtmlPanel panel;
  panel.Resize(320, 400);
  for (auto _ : state) {
    if (!Pexlor::Cards::build_feature_card(s.layer, &panel, &s.map, kId)) state.SkipWithError("card failed");
    benchmark::DoNotOptimize(panel.view().document_height());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FeatureCard_Build)->Unit(benchmark::kMillisecond);

// Only the row number is stored; the thirty values are worked out from it when the row is bound.
struct SqliteRow {
  int id;
};

void BM_Sqlite_FetchRow(benchmark::State& state) {
  std::string create = "CREATE TABLE places(";
  std::string insert = "INSERT INTO places VALUES(";
  for (int c = 0; c < 30; ++c) {
    const std::u16string name = column_name(c);
    create += std::string(name.begin(), name.end()) + (c < 10 ? " TEXT" : c < 20 ? " INTEGER" : " REAL");
    // Column 29 is the last one, so it closes the list instead of adding a comma.
    create += c < 29 ? ", " : ")";
    insert += c < 29 ? "?, " : "?)";
  }
  std::vector<SqliteRow> rows;
  for (int r = 1; r <= kRows; ++r) rows.push_back({r});
  bench_support::sqlite_bench_file_t file("places.sqlite", create.c_str(), insert.c_str(), rows,
                                          [](sqlite3_stmt* stmt, const SqliteRow& row) {
                                            for (int c = 0; c < 30; ++c) {
                                              if (c < 10) {
                                                const std::string t = text_of(row.id, c);
                                                // SQLite has to copy the text, because `t` is gone
                                                // before the statement is stepped. Bind positions
                                                // start at 1, hence `c + 1`.
                                                sqlite3_bind_text(stmt, c + 1, t.c_str(), static_cast<int>(t.size()),
                                                                  SQLITE_TRANSIENT);
                                              } else if (c < 20) {
                                                sqlite3_bind_int(stmt, c + 1, row.id * 100 + c);
                                              } else {
                                                sqlite3_bind_double(stmt, c + 1, row.id * 1.25 + c);
                                              }
                                            }
                                          });
  sqlite3_stmt* select = nullptr;
  // Prepared once, so an iteration covers binding, stepping, reading and resetting, but not
  // parsing the SQL.
  sqlite3_prepare_v2(file.db(), "SELECT * FROM places WHERE rowid = ?", -1, &select, nullptr);
  for (auto _ : state) {
    sqlite3_bind_int(select, 1, kId);
    int64_t sum = 0;
    // A rowid matches at most one row, so the second step ends the loop.
    while (sqlite3_step(select) == SQLITE_ROW) {
      for (int c = 0; c < 30; ++c) {
        // Column positions start at 0 here, unlike bind positions. Adding every value to `sum`
        // makes each of the 30 columns a real read.
        if (c < 10) sum += sqlite3_column_bytes(select, c) + (sqlite3_column_text(select, c) != nullptr);
        else if (c < 20) sum += sqlite3_column_int(select, c);
        else sum += static_cast<int64_t>(sqlite3_column_double(select, c));
      }
    }
    // Without the reset, binding the id in the next iteration would be refused, as the statement
    // has already been stepped.
    sqlite3_reset(select);
    benchmark::DoNotOptimize(sum);
  }
  // The statement is finalized while `file`, whose connection it uses, still exists.
  sqlite3_finalize(select);
  state.SetItemsProcessed(state.iterations());
}
// Reported in microseconds, while the card benchmarks use milliseconds: 50 here is 0.05 there.
BENCHMARK(BM_Sqlite_FetchRow)->Unit(benchmark::kMicrosecond);

}  // namespace

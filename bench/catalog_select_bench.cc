// Selecting a whole table through the engine's public objects beside SQLite's SELECT * on
// the same rows: a million rows of (string NAME, short CLASS, double LEN), written by the
// table-level test writer into a database file and into a SQLite table.
//   BM_Catalog_SelectAll  a connection's table, new_select, execute and next over every
//                         row (one request per row), every cell read
//   BM_Sqlite_SelectAll   SELECT * FROM roads, every column read
//   BM_Catalog_SelectIds  10,000 random ids through a select by ids
//   BM_Sqlite_SelectIds   the same ids through SELECT * ... WHERE rowid = ?
// Items are rows.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/sqlite_bench_file.h"
#include "db/catalog/connection.h"
#include "db/catalog/db_handle.h"
#include "tests/support/catalog_writer.h"

namespace {

constexpr int64_t kRows = 1000000;
constexpr int kLookups = 10000;

const char* const kWords[] = {"Main Street", "Station Road", "Church Lane", "High Street", "Mill Road",
                              "Park Avenue", "Rua das Flores", "Ulitsa Lenina", "Bahnhofstrasse"};

struct row_data_t {
  std::string name;
  int32_t cls;
  double len;
};

const std::vector<row_data_t>& shared_rows() {
  static const std::vector<row_data_t> rows = [] {
    std::mt19937_64 rng(42);
    std::vector<row_data_t> out;
    out.reserve(kRows);
    for (int64_t i = 0; i < kRows; ++i) {
      std::string text = kWords[rng() % std::size(kWords)];  // the words drawn before the number
      text += " " + std::to_string(rng() % 300);
      out.push_back({std::move(text), static_cast<int32_t>(rng() % 7), static_cast<double>(rng() % 1000000) / 100.0});
    }
    return out;
  }();
  return rows;
}

const std::vector<int64_t>& lookup_ids() {
  static const std::vector<int64_t> ids = [] {
    std::mt19937_64 rng(7);
    std::vector<int64_t> out(kLookups);
    for (int64_t& id : out) id = 1 + static_cast<int64_t>(rng() % kRows);
    return out;
  }();
  return ids;
}

// The rows as a database, open through the engine handle and one connection.
class catalog_file_t {
 public:
  catalog_file_t() : dir_("catalog_bench-") {
    testsupport::database_spec_t spec;
    testsupport::table_spec_t roads{u"ROADS", u"", {{u"NAME", 7, u""}, {u"CLASS", 1, u""}, {u"LEN", 6, u""}}, {}};
    roads.rows.reserve(kRows);
    for (const row_data_t& r : shared_rows())
      roads.rows.push_back({std::u16string(r.name.begin(), r.name.end()), int64_t{r.cls}, r.len});
    spec.tables.push_back(std::move(roads));
    spec.max_entries = 2048;
    const testsupport::Bytes bytes = testsupport::build_database(spec);
    const std::string path = dir_ / "roads.db";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    size_ = static_cast<int64_t>(bytes.size());
    const std::u16string wpath(path.begin(), path.end());
    db_.open(wpath.c_str(), nullptr, 0, 0, 0, 4096);
    qzd::new_connection(&connection_);
    connection_->connect(wpath.c_str());
    connection_->open_table(table_.out(), u"ROADS");
  }
  ~catalog_file_t() {
    table_.reset();
    connection_->disconnect();
    connection_->release();
    db_.close();
  }
  qzd::ITable* table() { return table_.get(); }
  int64_t size() const { return size_; }

 private:
  BenchFolder dir_;
  int64_t size_ = 0;
  qzd::db_handle_t db_;
  qzd::Connection* connection_ = nullptr;
  qzd::table_ref_t table_;
};

catalog_file_t& catalog_file() {
  static catalog_file_t file;
  return file;
}

// Reads every row of the record set; answers the rows.
int64_t drain(qzd::IRecordSet& set) {
  int64_t rows = 0;
  double sum = 0;
  size_t text = 0;
  for (bool more = set.execute(false); more; more = set.next()) {
    text += set.value_cell(1)->Get<sunvex::str_t>().view().size();
    sum += set.value_cell(2)->Get<int16_t>() + set.value_cell(3)->Get<double>();
    benchmark::DoNotOptimize(set.value_cell(0)->Get<int64_t>());
    ++rows;
  }
  benchmark::DoNotOptimize(sum);
  benchmark::DoNotOptimize(text);
  return rows;
}

void BM_Catalog_SelectAll(benchmark::State& state) {
  catalog_file_t& file = catalog_file();
  if (!file.table()) {
    state.SkipWithError("the table did not open");
    return;
  }
  int64_t rows = 0;
  const auto pass = [&] {
    qzd::query_ref_t query;
    file.table()->new_select(query.out());
    qzd::recordset_ref_t set(query->execute(nullptr));
    rows += drain(*set.get());
  };
  // An untimed first pass: the figure is the warm one (pages decoded and cached, as while a
  // map is browsed), never a cold pass averaged in.
  pass();
  rows = 0;
  for (auto _ : state) pass();
  if (rows != static_cast<int64_t>(state.iterations()) * kRows) state.SkipWithError("rows missing");
  state.SetItemsProcessed(rows);
  state.counters["file_bytes"] = static_cast<double>(file.size());
}
BENCHMARK(BM_Catalog_SelectAll)->Unit(benchmark::kMillisecond);

void BM_Catalog_SelectIds(benchmark::State& state) {
  catalog_file_t& file = catalog_file();
  if (!file.table()) {
    state.SkipWithError("the table did not open");
    return;
  }
  int64_t rows = 0;
  const auto pass = [&] {
    qzd::query_ref_t query;
    file.table()->new_select_by_ids(query.out(), lookup_ids().data(), kLookups);
    qzd::recordset_ref_t set(query->execute(nullptr));
    rows += drain(*set.get());
  };
  // An untimed first pass: the figure is the warm one (pages decoded and cached, as while a
  // map is browsed), never a cold pass averaged in.
  pass();
  rows = 0;
  for (auto _ : state) pass();
  state.SetItemsProcessed(rows);
}
BENCHMARK(BM_Catalog_SelectIds)->Unit(benchmark::kMillisecond);

using sqlite_file_t = bench_support::sqlite_bench_file_t;

sqlite_file_t& sqlite_file() {
  static sqlite_file_t file("roads.sqlite", "CREATE TABLE roads(NAME TEXT, CLASS INTEGER, LEN REAL)",
                            "INSERT INTO roads VALUES(?, ?, ?)", shared_rows(), [](sqlite3_stmt* insert, const row_data_t& r) {
                              sqlite3_bind_text(insert, 1, r.name.c_str(), static_cast<int>(r.name.size()), SQLITE_STATIC);
                              sqlite3_bind_int(insert, 2, r.cls);
                              sqlite3_bind_double(insert, 3, r.len);
                            });
  return file;
}

int64_t drain(sqlite3_stmt* s) {
  int64_t rows = 0;
  double sum = 0;
  size_t text = 0;
  while (sqlite3_step(s) == SQLITE_ROW) {
    benchmark::DoNotOptimize(sqlite3_column_int64(s, 0));
    text += static_cast<size_t>(sqlite3_column_bytes16(s, 1));
    benchmark::DoNotOptimize(sqlite3_column_text16(s, 1));
    sum += sqlite3_column_int(s, 2) + sqlite3_column_double(s, 3);
    ++rows;
  }
  benchmark::DoNotOptimize(sum);
  benchmark::DoNotOptimize(text);
  return rows;
}

// Names are read as UTF-16, as the engine hands them out.
void BM_Sqlite_SelectAll(benchmark::State& state) {
  sqlite_file_t& file = sqlite_file();
  sqlite3_stmt* scan = nullptr;
  sqlite3_prepare_v2(file.db(), "SELECT rowid, * FROM roads", -1, &scan, nullptr);
  int64_t rows = 0;
  const auto pass = [&] {
    rows += drain(scan);
    sqlite3_reset(scan);
  };
  pass();  // untimed, as for the catalogue
  rows = 0;
  for (auto _ : state) pass();
  sqlite3_finalize(scan);
  state.SetItemsProcessed(rows);
  state.counters["file_bytes"] = static_cast<double>(file.size());
}
BENCHMARK(BM_Sqlite_SelectAll)->Unit(benchmark::kMillisecond);

void BM_Sqlite_SelectIds(benchmark::State& state) {
  sqlite_file_t& file = sqlite_file();
  sqlite3_stmt* lookup = nullptr;
  sqlite3_prepare_v2(file.db(), "SELECT rowid, * FROM roads WHERE rowid = ?", -1, &lookup, nullptr);
  int64_t rows = 0;
  const auto pass = [&] {
    sqlite3_exec(file.db(), "BEGIN", nullptr, nullptr, nullptr);
    for (const int64_t id : lookup_ids()) {
      sqlite3_bind_int64(lookup, 1, id);
      rows += drain(lookup);
      sqlite3_reset(lookup);
    }
    sqlite3_exec(file.db(), "COMMIT", nullptr, nullptr, nullptr);
  };
  pass();  // untimed, as for the catalogue
  rows = 0;
  for (auto _ : state) pass();
  sqlite3_finalize(lookup);
  state.SetItemsProcessed(rows);
}
BENCHMARK(BM_Sqlite_SelectIds)->Unit(benchmark::kMillisecond);

}  // namespace

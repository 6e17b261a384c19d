// Natural joins of the query language beside SQLite's join on the same rows: A {K, X} and
// B {K, Y} of 100,000 rows each, every key on two rows of each side, so the join gives
// 200,000 rows. The engine's tables are the in-memory test tables (the join and the
// machine are measured, not the storage); SQLite's are in one file with a warm cache and
// no index on K (it builds its own automatic index for the join).
//   BM_Join_Merge   select (A join B) {K, X, Y}: both operands seek, sorted key lists merged
//   BM_Join_Lookup  the left operand through CHEW (it cannot seek): B's keys looked up
//   BM_Join_Copy    both operands through CHEW: B copied into memory, then looked up
//   BM_Sqlite_Join  SELECT a.k, a.x, b.y FROM a JOIN b ON a.k = b.k
// Items are result rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/sqlite_bench_file.h"
#include "db/query/ttm_compiler.h"
#include "db/query/ttm_driver.h"
#include "tests/support/memory_table.h"

namespace {

constexpr int64_t kRows = 100000;
constexpr int64_t kKeys = kRows / 2;

int64_t key_of(int64_t i) { return (i * 7919) % kKeys; }

test_support::memory_schema_t& schema() {
  static test_support::memory_schema_t s = [] {
    test_support::memory_schema_t out;
    auto& a = out.add(std::make_unique<test_support::memory_table_t>(
        u"A", std::vector<test_support::memory_column_t>{{u"K", 2}, {u"X", 2}}));
    auto& b = out.add(std::make_unique<test_support::memory_table_t>(
        u"B", std::vector<test_support::memory_column_t>{{u"K", 2}, {u"Y", 2}}));
    for (int64_t i = 0; i < kRows; ++i) {
      a.add(i + 1, {key_of(i), i});
      b.add(i + 1, {key_of(kRows - 1 - i), 2 * i});
    }
    return out;
  }();
  return s;
}

void run_join(benchmark::State& state, const char* text) {
  qzd::ttm_driver driver;
  driver.set_text_utf8(text);
  if (driver.parse() != 0) {
    state.SkipWithError("parse");
    return;
  }
  qzd::ttm_compiler_t compiler(schema());
  const qzd::code_word_t* code = compiler.compile_program(driver.program());
  qzd::vm_t vm;
  int64_t rows = 0;
  int64_t sum = 0;
  const auto pass = [&] {
    for (int s = vm.run(code); s == qzd::vm_t::kInterrupted; s = vm.run(vm.ip())) {
      sum += vm.row.cells[2].i32();
      vm.row.clear();
      ++rows;
    }
  };
  // An untimed first pass: the figure is the warm one (first-touch allocations and caches
  // filled), never a cold pass averaged in.
  pass();
  rows = 0;
  for (auto _ : state) pass();
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(rows);
  state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}

void BM_Join_Merge(benchmark::State& state) { run_join(state, "select (A join B) {K, X, Y};"); }
void BM_Join_Lookup(benchmark::State& state) { run_join(state, "select ((A chew {K, X}) join B) {K, X, Y};"); }
void BM_Join_Copy(benchmark::State& state) {
  run_join(state, "select ((A chew {K, X}) join (B chew {K, Y})) {K, X, Y};");
}

struct ab_row_t {
  int64_t k, v;
};

void BM_Sqlite_Join(benchmark::State& state) {
  std::vector<ab_row_t> a, b;
  for (int64_t i = 0; i < kRows; ++i) {
    a.push_back({key_of(i), i});
    b.push_back({key_of(kRows - 1 - i), 2 * i});
  }
  const auto bind = [](sqlite3_stmt* s, const ab_row_t& r) {
    sqlite3_bind_int64(s, 1, r.k);
    sqlite3_bind_int64(s, 2, r.v);
  };
  bench_support::sqlite_bench_file_t file("join.db", "CREATE TABLE a (k INTEGER, x INTEGER)",
                                          "INSERT INTO a VALUES (?, ?)", a, bind);
  file.add_table("CREATE TABLE b (k INTEGER, y INTEGER)", "INSERT INTO b VALUES (?, ?)", b, bind);
  sqlite3* db = file.db();
  sqlite3_stmt* join = nullptr;
  sqlite3_prepare_v2(db, "SELECT a.k, a.x, b.y FROM a JOIN b ON a.k = b.k", -1, &join, nullptr);
  int64_t rows = 0;
  int64_t sum = 0;
  const auto pass = [&] {
    while (sqlite3_step(join) == SQLITE_ROW) {
      sum += sqlite3_column_int64(join, 0) + sqlite3_column_int64(join, 1) + sqlite3_column_int64(join, 2);
      ++rows;
    }
    sqlite3_reset(join);
  };
  pass();  // untimed, as for the engine
  rows = 0;
  for (auto _ : state) pass();
  sqlite3_finalize(join);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(rows);
  state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(BM_Join_Merge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Join_Lookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Join_Copy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_Join)->Unit(benchmark::kMillisecond);

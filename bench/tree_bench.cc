// The engine beside SQLite on one table: a million rows of (64-bit id, double, short string),
// built through the tree loader into a plain page file of 8192-byte pages and into a SQLite
// table keyed by id, both from the same generated rows.
//   BM_Tree_Scan/cold:0   every row in order, every column read, pages already decoded
//   BM_Tree_Scan/cold:1   the same after dropping the page cache, so every page is read
//                         from the file and decoded again
//   BM_Sqlite_Scan        SELECT id, x, s FROM t ORDER BY id, every column read
//   BM_Tree_Lookup        10,000 random ids looked up, each found row's columns read
//   BM_Sqlite_Lookup      the same ids through SELECT ... WHERE id = ?
// Items are rows (scans) or lookups; the counter file_bytes is each file's size and
// bytes_per_row its size over the row count.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/sqlite_bench_file.h"
#include "db/codecs/coder_factory.h"
#include "db/tree/btree.h"
#include "db/tree/page_cache.h"
#include "db/file/storage.h"
#include "tests/support/container_writer.h"
#include "tests/support/page_composer.h"
#include "tests/support/tree_loader.h"

namespace {

const int32_t kCodes[] = {4, 6, 7};

const char* const kWords[] = {"Main Street", "Station Road", "Church Lane", "High Street", "Mill Road",
                              "Park Avenue", "Rua das Flores", "Ulitsa Lenina", "Bahnhofstrasse"};

struct row_data_t {
  int64_t id;
  double value;
  std::string text;
};

std::vector<row_data_t> make_rows(int64_t count) {
  std::mt19937_64 rng(42);
  std::vector<row_data_t> rows;
  rows.reserve(static_cast<size_t>(count));
  int64_t id = -1000000;
  for (int64_t i = 0; i < count; ++i) {
    id += 1 + static_cast<int64_t>(rng() % 50);
    // Drawn in order: the value, the words, the number.
    const double value = static_cast<double>(rng() % 1000000) / 100.0;
    std::string text = kWords[rng() % std::size(kWords)];
    text += " " + std::to_string(rng() % 300);
    rows.push_back({id, value, std::move(text)});
  }
  return rows;
}

constexpr int64_t kRows = 1000000;
constexpr int kLookups = 10000;

const std::vector<row_data_t>& shared_rows() {
  static const std::vector<row_data_t> rows = make_rows(kRows);
  return rows;
}

// The ids to look up: existing ids in random order, the same for both engines.
const std::vector<int64_t>& lookup_ids() {
  static const std::vector<int64_t> ids = [] {
    std::mt19937_64 rng(7);
    const auto& rows = shared_rows();
    std::vector<int64_t> out(kLookups);
    for (int64_t& id : out) id = rows[rng() % rows.size()].id;
    return out;
  }();
  return ids;
}

// The rows as a tree in a plain page file, opened read-only.
class tree_file_t {
 public:
  tree_file_t() : dir_("tree_bench-") {
    qzd::install_column_coders();
    qzd::aggr_t layout(3, kCodes);
    page_test::row_set_t set(layout);
    for (const row_data_t& r : shared_rows()) {
      qzd::page_row_t& row = set.add();
      layout.set_int(row, 0, r.id);
      layout.set_double(row, 1, r.value);
      layout.set_text(row, 2, r.text.c_str(), &set.arena());
    }
    testsupport::ContainerWriter writer(8192);
    root_ = testsupport::load_tree(writer, layout, set.rows()).root;
    writer.finish();
    const testsupport::Bytes bytes = writer.plain_file();
    const std::string path = dir_ / "tree.db";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    size_ = static_cast<int64_t>(bytes.size());
    qzd::storage_params_t params;
    params.path = sunvex::str_t(std::u16string(path.begin(), path.end()));
    params.buffer_count = 4096;
    store_ = std::make_unique<qzd::storage>(nullptr, params);
    desc_.committed_root = root_;
    tree_ = qzd::open_tree(*store_, nullptr, &desc_, 3, kCodes, 0);
  }
  ~tree_file_t() { store_.reset(); }

  qzd::ABTreeEntry& tree() { return *tree_; }
  qzd::storage& store() { return *store_; }
  int64_t size() const { return size_; }

 private:
  BenchFolder dir_;
  int64_t size_ = 0;
  uint32_t root_ = 0;
  qzd::root_desc_t desc_;
  std::unique_ptr<qzd::storage> store_;
  qzd::ABTreeEntry* tree_ = nullptr;
};

tree_file_t& tree_file() {
  static tree_file_t file;
  return file;
}

void BM_Tree_Scan(benchmark::State& state) {
  tree_file_t& file = tree_file();
  const bool cold = state.range(0) != 0;
  qzd::ABTreeEntry& tree = file.tree();
  const qzd::aggr_t& layout = tree.layout();
  int64_t rows = 0;
  const auto pass = [&] {
    if (cold) qzd::page_buffers(file.store()).drop_buffers();
    const qzd::row_t* entry = nullptr;
    qzd::tree_path_t* path = nullptr;
    int64_t sum = 0;
    size_t text_bytes = 0;
    for (bool more = tree.first(nullptr, &entry, &path); more; more = tree.next(nullptr, &entry, &path, false)) {
      void* slot = nullptr;
      layout.value_ptr(*entry, 0, &slot);
      sum += *static_cast<int64_t*>(slot);
      layout.value_ptr(*entry, 1, &slot);
      benchmark::DoNotOptimize(static_cast<qzd::double_value_t*>(slot)->value);
      layout.value_ptr(*entry, 2, &slot);
      text_bytes += static_cast<size_t>(static_cast<qzd::bytes_value_t*>(slot)->length);
      ++rows;
    }
    tree.release_path(nullptr, &path);
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(text_bytes);
  };
  // An untimed first pass: the figure is the warm one (pages decoded and cached, as while a
  // map is browsed), never a cold pass averaged in.
  if (!cold) pass();
  rows = 0;
  for (auto _ : state) pass();
  state.SetItemsProcessed(rows);
  state.counters["file_bytes"] = static_cast<double>(file.size());
  state.counters["bytes_per_row"] = static_cast<double>(file.size()) / kRows;
}
BENCHMARK(BM_Tree_Scan)->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Tree_Lookup(benchmark::State& state) {
  tree_file_t& file = tree_file();
  qzd::ABTreeEntry& tree = file.tree();
  const qzd::aggr_t& layout = tree.layout();
  qzd::row_t key(layout, nullptr);
  key.set_count(1);  // a prefix: the id alone
  int64_t found = 0;
  const auto pass = [&] {
    qzd::tree_path_t* path = nullptr;
    for (const int64_t id : lookup_ids()) {
      layout.set_int(key, 0, id);
      const qzd::row_t* entry = &key;
      if (!tree.next(nullptr, &entry, &path, true)) continue;
      void* slot = nullptr;
      layout.value_ptr(*entry, 0, &slot);
      if (*static_cast<int64_t*>(slot) != id) continue;
      layout.value_ptr(*entry, 1, &slot);
      benchmark::DoNotOptimize(static_cast<qzd::double_value_t*>(slot)->value);
      layout.value_ptr(*entry, 2, &slot);
      benchmark::DoNotOptimize(static_cast<qzd::bytes_value_t*>(slot)->data);
      ++found;
    }
    tree.release_path(nullptr, &path);
  };
  // An untimed first pass: the figure is the warm one (pages decoded and cached, as while a
  // map is browsed), never a cold pass averaged in.
  pass();
  found = 0;
  for (auto _ : state) pass();
  layout.clear_row(key);
  if (found != static_cast<int64_t>(state.iterations()) * kLookups) state.SkipWithError("a looked-up id was not found");
  state.SetItemsProcessed(found);
}
BENCHMARK(BM_Tree_Lookup)->Unit(benchmark::kMillisecond);

// The same rows in SQLite.
using sqlite_file_t = bench_support::sqlite_bench_file_t;

sqlite_file_t& sqlite_file() {
  static sqlite_file_t file("rows.sqlite", "CREATE TABLE t(id INTEGER PRIMARY KEY, x REAL, s TEXT)",
                            "INSERT INTO t VALUES(?, ?, ?)", shared_rows(), [](sqlite3_stmt* insert, const row_data_t& r) {
                              sqlite3_bind_int64(insert, 1, r.id);
                              sqlite3_bind_double(insert, 2, r.value);
                              sqlite3_bind_text(insert, 3, r.text.c_str(), static_cast<int>(r.text.size()), SQLITE_STATIC);
                            });
  return file;
}

void BM_Sqlite_Scan(benchmark::State& state) {
  sqlite_file_t& file = sqlite_file();
  sqlite3_stmt* scan = nullptr;
  sqlite3_prepare_v2(file.db(), "SELECT id, x, s FROM t ORDER BY id", -1, &scan, nullptr);
  int64_t rows = 0;
  const auto pass = [&] {
    int64_t sum = 0;
    size_t text_bytes = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
      sum += sqlite3_column_int64(scan, 0);
      benchmark::DoNotOptimize(sqlite3_column_double(scan, 1));
      text_bytes += static_cast<size_t>(sqlite3_column_bytes(scan, 2));
      benchmark::DoNotOptimize(sqlite3_column_text(scan, 2));
      ++rows;
    }
    sqlite3_reset(scan);
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(text_bytes);
  };
  pass();  // untimed, as for the tree
  rows = 0;
  for (auto _ : state) pass();
  sqlite3_finalize(scan);
  state.SetItemsProcessed(rows);
  state.counters["file_bytes"] = static_cast<double>(file.size());
  state.counters["bytes_per_row"] = static_cast<double>(file.size()) / kRows;
}
BENCHMARK(BM_Sqlite_Scan)->Unit(benchmark::kMillisecond);

void BM_Sqlite_Lookup(benchmark::State& state) {
  sqlite_file_t& file = sqlite_file();
  sqlite3_stmt* lookup = nullptr;
  sqlite3_prepare_v2(file.db(), "SELECT id, x, s FROM t WHERE id = ?", -1, &lookup, nullptr);
  int64_t found = 0;
  const auto pass = [&] {
    // One read transaction for the batch, so SQLite does not check the file for changes
    // before every lookup.
    sqlite3_exec(file.db(), "BEGIN", nullptr, nullptr, nullptr);
    for (const int64_t id : lookup_ids()) {
      sqlite3_bind_int64(lookup, 1, id);
      if (sqlite3_step(lookup) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_double(lookup, 1));
        benchmark::DoNotOptimize(sqlite3_column_text(lookup, 2));
        ++found;
      }
      sqlite3_reset(lookup);
    }
    sqlite3_exec(file.db(), "COMMIT", nullptr, nullptr, nullptr);
  };
  pass();  // untimed, as for the tree
  found = 0;
  for (auto _ : state) pass();
  sqlite3_finalize(lookup);
  if (found != static_cast<int64_t>(state.iterations()) * kLookups) state.SkipWithError("a looked-up id was not found");
  state.SetItemsProcessed(found);
}
BENCHMARK(BM_Sqlite_Lookup)->Unit(benchmark::kMillisecond);

}  // namespace

// Tree walks and seeks over a file the tree loader wrote, beside SQLite on the same rows.
//
// Rows: (64-bit id, double, string) with distinct ids, 8192-byte pages, a plain page file.
//   BM_Tree_Walk/N/cold   every row in order; cold drops the cache before each walk, so
//                         that every page is read and decoded again
//   BM_Tree_Seek/N        the first row not below a random id (next from a null path)
//   BM_Sqlite_Scan/N      the same rows from a table keyed by id, every column read
//   BM_Sqlite_Seek/N      SELECT ... WHERE id >= ? ORDER BY id LIMIT 1
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db/codecs/coder_factory.h"
#include "db/storage/btree.h"
#include "db/storage/page_cache.h"
#include "db/storage/storage.h"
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
    rows.push_back({id, static_cast<double>(rng() % 1000000) / 100.0,
                    std::string(kWords[rng() % std::size(kWords)]) + " " + std::to_string(rng() % 300)});
  }
  return rows;
}

std::string temp_dir() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tree_bench-XXXXXX";
  return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// The rows as a tree in a plain page file, opened read-only.
class tree_file_t {
 public:
  explicit tree_file_t(int64_t count) : rows_(make_rows(count)), dir_(temp_dir()) {
    qzd::install_column_coders();
    qzd::aggr_t layout(3, kCodes);
    page_test::row_set_t set(layout);
    for (const row_data_t& r : rows_) {
      qzd::page_row_t& row = set.add();
      layout.set_int(row, 0, r.id);
      layout.set_double(row, 1, r.value);
      layout.set_text(row, 2, r.text.c_str(), &set.arena());
    }
    testsupport::ContainerWriter writer(8192);
    root_ = testsupport::load_tree(writer, layout, set.rows()).root;
    writer.finish();
    const testsupport::Bytes bytes = writer.plain_file();
    const std::string path = dir_ + "/tree.db";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    qzd::storage_params_t params;
    params.path = sunvex::str_t(std::u16string(path.begin(), path.end()));
    params.buffer_count = 4096;
    store_ = std::make_unique<qzd::storage>(nullptr, params);
    desc_.committed_root = root_;
    tree_ = qzd::open_tree(*store_, nullptr, &desc_, 3, kCodes, 0);
  }
  ~tree_file_t() {
    store_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  qzd::ABTreeEntry& tree() { return *tree_; }
  qzd::storage& store() { return *store_; }
  const std::vector<row_data_t>& rows() const { return rows_; }

 private:
  std::vector<row_data_t> rows_;
  std::string dir_;
  uint32_t root_ = 0;
  qzd::root_desc_t desc_;
  std::unique_ptr<qzd::storage> store_;
  qzd::ABTreeEntry* tree_ = nullptr;
};

tree_file_t& tree_file(int64_t count) {
  static std::map<int64_t, std::unique_ptr<tree_file_t>> files;
  auto& file = files[count];
  if (!file) file = std::make_unique<tree_file_t>(count);
  return *file;
}

void BM_Tree_Walk(benchmark::State& state) {
  tree_file_t& file = tree_file(state.range(0));
  const bool cold = state.range(1) != 0;
  qzd::ABTreeEntry& tree = file.tree();
  const qzd::aggr_t& layout = tree.layout();
  for (auto _ : state) {
    if (cold) qzd::page_buffers(file.store()).drop_buffers();
    const qzd::row_t* entry = nullptr;
    qzd::tree_path_t* path = nullptr;
    int64_t sum = 0;
    for (bool more = tree.first(nullptr, &entry, &path); more; more = tree.next(nullptr, &entry, &path, false)) {
      void* slot = nullptr;
      layout.value_ptr(*entry, 0, &slot);
      sum += *static_cast<int64_t*>(slot);
    }
    tree.release_path(nullptr, &path);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Tree_Walk)->ArgNames({"rows", "cold"})->Args({100000, 0})->Args({100000, 1});

void BM_Tree_Seek(benchmark::State& state) {
  tree_file_t& file = tree_file(state.range(0));
  qzd::ABTreeEntry& tree = file.tree();
  const qzd::aggr_t& layout = tree.layout();
  qzd::row_t key(layout, nullptr);
  key.set_count(1);
  std::mt19937_64 rng(7);
  const auto& rows = file.rows();
  for (auto _ : state) {
    layout.set_int(key, 0, rows[rng() % rows.size()].id + 1);
    const qzd::row_t* entry = &key;
    qzd::tree_path_t* path = nullptr;
    benchmark::DoNotOptimize(tree.next(nullptr, &entry, &path, false));
    tree.release_path(nullptr, &path);
  }
  layout.clear_row(key);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Tree_Seek)->ArgName("rows")->Arg(100000);

// The same rows in SQLite.
class sqlite_file_t {
 public:
  explicit sqlite_file_t(int64_t count) : rows_(make_rows(count)), dir_(temp_dir()) {
    const std::string path = dir_ + "/rows.sqlite";
    sqlite3_open(path.c_str(), &db_);
    sqlite3_exec(db_, "CREATE TABLE t(id INTEGER PRIMARY KEY, x REAL, s TEXT); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr);
    for (const row_data_t& r : rows_) {
      sqlite3_bind_int64(insert, 1, r.id);
      sqlite3_bind_double(insert, 2, r.value);
      sqlite3_bind_text(insert, 3, r.text.c_str(), static_cast<int>(r.text.size()), SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  }
  ~sqlite_file_t() {
    sqlite3_close(db_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  sqlite3* db() { return db_; }
  const std::vector<row_data_t>& rows() const { return rows_; }

 private:
  std::vector<row_data_t> rows_;
  std::string dir_;
  sqlite3* db_ = nullptr;
};

sqlite_file_t& sqlite_file(int64_t count) {
  static std::map<int64_t, std::unique_ptr<sqlite_file_t>> files;
  auto& file = files[count];
  if (!file) file = std::make_unique<sqlite_file_t>(count);
  return *file;
}

void BM_Sqlite_Scan(benchmark::State& state) {
  sqlite_file_t& file = sqlite_file(state.range(0));
  sqlite3_stmt* scan = nullptr;
  sqlite3_prepare_v2(file.db(), "SELECT id, x, s FROM t ORDER BY id", -1, &scan, nullptr);
  for (auto _ : state) {
    int64_t sum = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
      sum += sqlite3_column_int64(scan, 0);
      benchmark::DoNotOptimize(sqlite3_column_double(scan, 1));
      benchmark::DoNotOptimize(sqlite3_column_text(scan, 2));
    }
    sqlite3_reset(scan);
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(scan);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sqlite_Scan)->ArgName("rows")->Arg(100000);

void BM_Sqlite_Seek(benchmark::State& state) {
  sqlite_file_t& file = sqlite_file(state.range(0));
  sqlite3_stmt* seek = nullptr;
  sqlite3_prepare_v2(file.db(), "SELECT id, x, s FROM t WHERE id >= ? ORDER BY id LIMIT 1", -1, &seek, nullptr);
  std::mt19937_64 rng(7);
  const auto& rows = file.rows();
  for (auto _ : state) {
    sqlite3_bind_int64(seek, 1, rows[rng() % rows.size()].id + 1);
    benchmark::DoNotOptimize(sqlite3_step(seek));
    sqlite3_reset(seek);
  }
  sqlite3_finalize(seek);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Sqlite_Seek)->ArgName("rows")->Arg(100000);

}  // namespace

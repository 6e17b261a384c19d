// A SQLite database of one table in a fresh temporary folder (a BenchFolder), the peer of the
// engine's table benchmarks: filled in one transaction with 8192-byte pages, then given a
// cache that holds the whole table (as the engine's does) so both sides run warm. The folder
// goes when the object does; one that cannot be made throws with its reason.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "bench/bench_setup.h"

namespace bench_support {

class sqlite_bench_file_t {
 public:
  // `create` makes the table, `insert` is the statement each row is bound to; `bind(stmt,
  // row)` binds one row of `rows`.
  template <class Rows, class Bind>
  sqlite_bench_file_t(const std::string& file_name, const char* create, const char* insert_sql, const Rows& rows,
                      Bind bind)
      : dir_("sqlite_bench-") {
    const std::string path = dir_ / file_name;
    sqlite3_open(path.c_str(), &db_);
    sqlite3_exec(db_, "PRAGMA page_size=8192", nullptr, nullptr, nullptr);
    add_table(create, insert_sql, rows, bind);
    sqlite3_exec(db_, "PRAGMA cache_size=-262144", nullptr, nullptr, nullptr);
    std::error_code ignored;
    size_ = static_cast<int64_t>(std::filesystem::file_size(path, ignored));
  }
  ~sqlite_bench_file_t() { sqlite3_close(db_); }
  sqlite_bench_file_t(const sqlite_bench_file_t&) = delete;
  sqlite_bench_file_t& operator=(const sqlite_bench_file_t&) = delete;

  sqlite3* db() { return db_; }
  int64_t size() const { return size_; }

  // Makes a further table and fills it in one transaction, as the constructor does.
  template <class Rows, class Bind>
  void add_table(const char* create, const char* insert_sql, const Rows& rows, Bind bind) {
    sqlite3_exec(db_, create, nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db_, insert_sql, -1, &insert, nullptr);
    for (const auto& row : rows) {
      bind(insert, row);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  }

 private:
  BenchFolder dir_;
  sqlite3* db_ = nullptr;
  int64_t size_ = 0;
};

// Creates the R*Tree `table`(id, minx, maxx, miny, maxy) in `db` and fills it in one
// transaction: `box(item, &id, bounds)` gives each item's row id and its bounds as
// {xmin, xmax, ymin, ymax}.
template <class Items, class Box>
void fill_rtree(sqlite3* db, const std::string& table, const Items& items, Box box) {
  sqlite3_exec(db, ("CREATE VIRTUAL TABLE " + table + " USING rtree(id, minx, maxx, miny, maxy)").c_str(), nullptr,
               nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, ("INSERT INTO " + table + " VALUES (?, ?, ?, ?, ?)").c_str(), -1, &insert, nullptr);
  for (const auto& item : items) {
    int64_t id = 0;
    double bounds[4] = {0, 0, 0, 0};
    box(item, &id, bounds);
    sqlite3_bind_int64(insert, 1, id);
    for (int i = 0; i < 4; ++i) sqlite3_bind_double(insert, i + 2, bounds[i]);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

}  // namespace bench_support

// In-memory stored tables for the query tests: every column holds one entry per row, in
// row-id order, read through the same cursor interface the streams use on stored tables.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/str.h"
#include "db/query/cstream.h"

namespace test_support {

using qzd::column_cursor_t;
using qzd::vm_cell_t;
using sunvex::str_t;
using value_t = std::variant<std::monostate, int64_t, double, std::u16string>;

struct memory_column_t {
  std::u16string name;
  int type;
};

// A stored table held in memory: every column has one entry per row.
class memory_table_t final : public qzd::query_table_t {
 public:
  memory_table_t(std::u16string name, std::vector<memory_column_t> columns)
      : name_(std::move(name)), columns_(std::move(columns)) {}

  // Rows are added in ascending row-id order.
  // Rows are added in ascending row-id order.
  void add(int64_t row_id, std::vector<value_t> values) { rows_.push_back({row_id, std::move(values)}); }

  std::u16string_view name() const override { return name_; }
  int column_count() const override { return static_cast<int>(columns_.size()); }
  int column_type(int c) const override { return columns_[static_cast<size_t>(c)].type; }
  std::u16string_view column_name(int c) const override { return columns_[static_cast<size_t>(c)].name; }
  int index_ordinal(int) const override { return -1; }
  int index_kind(int c) const override {
    return static_cast<size_t>(c) < index_kinds.size() ? index_kinds[static_cast<size_t>(c)] : 0;
  }
  std::unique_ptr<column_cursor_t> open_column(int column, void*) override {
    opened.push_back(column);
    if (rows_.empty()) return nullptr;
    return std::make_unique<cursor_t>(*this, column);
  }

  std::vector<int> opened;  // columns whose trees were opened, in order
  std::vector<int> index_kinds;  // index kind per data column (missing: none)

 private:
  struct row_t {
    int64_t id;
    std::vector<value_t> values;
  };
  class cursor_t final : public column_cursor_t {
   public:
    cursor_t(memory_table_t& table, int column) : table_(table), column_(static_cast<size_t>(column)) {}
    bool next() override {
      if (position_ + 1 >= static_cast<int64_t>(table_.rows_.size())) return false;
      ++position_;
      return true;
    }
    bool seek(int64_t row_id) override {
      // Tables numbered 1, 2, 3, ... hold row n at n - 1: the first row whose id is not
      // below the one sought, found without a search (the join benchmarks measure the
      // join, not this stand-in for the stored tables).
      const auto& rows = table_.rows_;
      if (row_id >= 1 && static_cast<uint64_t>(row_id) <= rows.size()) {
        const size_t k = static_cast<size_t>(row_id - 1);
        if (rows[k].id == row_id && (k == 0 || rows[k - 1].id < row_id)) {
          position_ = static_cast<int64_t>(k);
          return true;
        }
      }
      // Rows are kept in row-id order.
      const auto at = std::lower_bound(table_.rows_.begin(), table_.rows_.end(), row_id,
                                       [](const row_t& row, int64_t id) { return row.id < id; });
      if (at == table_.rows_.end()) return false;
      position_ = at - table_.rows_.begin();
      return true;
    }
    int64_t row_id() const override { return table_.rows_[static_cast<size_t>(position_)].id; }
    void fetch(vm_cell_t& out) override {
      const value_t& v = table_.rows_[static_cast<size_t>(position_)].values[column_];
      const int type = table_.columns_[column_].type;
      out = vm_cell_t{};
      if (std::holds_alternative<std::monostate>(v)) {
        out.null = 1;
      } else if (type == 1 || type == 2) {
        out.set_i32(static_cast<int32_t>(std::get<int64_t>(v)));
      } else if (type == 3 || type == 4) {
        out.set_i64(std::get<int64_t>(v));
      } else if (type == 5 || type == 6) {
        out.set_real(std::get<double>(v));
      } else if (type == 7) {
        out.set_ptr(new str_t(std::u16string_view(std::get<std::u16string>(v))));
      } else {
        out.null = 1;
      }
    }

   private:
    memory_table_t& table_;
    size_t column_;
    int64_t position_ = -1;
  };

  std::u16string name_;
  std::vector<memory_column_t> columns_;
  std::vector<row_t> rows_;
};

class memory_schema_t final : public qzd::query_schema_t {
 public:
  memory_table_t& add(std::unique_ptr<memory_table_t> table) {
    memory_table_t& t = *table;
    tables_[std::u16string(t.name())] = std::move(table);
    return t;
  }
  qzd::query_table_t* find_table(std::u16string_view name) override {
    auto it = tables_.find(std::u16string(name));
    return it == tables_.end() ? nullptr : it->second.get();
  }
  bool has_object(std::u16string_view) override { return false; }

 private:
  std::map<std::u16string, std::unique_ptr<memory_table_t>> tables_;
};

}  // namespace test_support

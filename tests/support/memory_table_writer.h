// Test-only writable back end of the table writer (db/catalog/table_writer.h): it holds
// every table's rows in memory, starting from the rows of a database description (ids
// 1..n in row order, as the table-level writer stores them), and applies the inserts,
// updates and deletes the catalogue hands it. `apply` writes the rows back into the
// description, so that a test can build the database anew from them and read the written
// rows through the real trees (ids are renumbered 1..n there).
//
// Constructing it installs it as the process's table writer; destroying it uninstalls it.
// `fail_with` makes every later write raise that engine error (a storage that refuses).
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/engine_error.h"
#include "core/variant.h"
#include "db/catalog/schema_objects.h"
#include "db/catalog/table_writer.h"
#include "tests/support/catalog_writer.h"

namespace testsupport {

class memory_table_writer_t final : public qzd::table_writer_t {
 public:
  struct row_t {
    int64_t id = 0;
    std::vector<qzd::qzd_variant_t> values;
  };
  struct write_t {
    char what = 0;  // 'i', 'u', 'd'; 'c' a table made, 'x' an index made
    std::u16string table;
    int64_t id = 0;
    uint32_t transaction = 0;
  };

  explicit memory_table_writer_t(const database_spec_t* spec = nullptr) {
    if (spec)
      for (const table_spec_t& t : spec->tables) {
        std::vector<row_t>& rows = tables[t.name];
        for (size_t i = 0; i < t.rows.size(); ++i) {
          row_t row{static_cast<int64_t>(i + 1), {}};
          for (size_t c = 0; c < t.columns.size(); ++c)
            row.values.push_back(c < t.rows[i].size() ? to_variant(t.columns[c].type, t.rows[i][c]) : qzd::qzd_variant_t());
          rows.push_back(std::move(row));
        }
      }
    qzd::set_table_writer(this);
  }
  ~memory_table_writer_t() override { qzd::set_table_writer(nullptr); }
  memory_table_writer_t(const memory_table_writer_t&) = delete;
  memory_table_writer_t& operator=(const memory_table_writer_t&) = delete;

  void insert_row(qzd::Schema&, uint32_t transaction, const qzd::TableDef& table, int64_t row_id,
                  std::span<const qzd::qzd_variant_t> values) override {
    refuse_when_asked();
    log.push_back({'i', table.name(), row_id, transaction});
    tables[table.name()].push_back({row_id, {values.begin(), values.end()}});
  }
  bool update_row(qzd::Schema&, uint32_t transaction, const qzd::TableDef& table, int64_t row_id,
                  std::span<const qzd::qzd_variant_t> values) override {
    refuse_when_asked();
    row_t* row = find(table.name(), row_id);
    if (!row) return false;
    log.push_back({'u', table.name(), row_id, transaction});
    row->values.assign(values.begin(), values.end());
    return true;
  }
  bool delete_row(qzd::Schema&, uint32_t transaction, const qzd::TableDef& table, int64_t row_id) override {
    refuse_when_asked();
    std::vector<row_t>& rows = tables[table.name()];
    auto it = std::find_if(rows.begin(), rows.end(), [&](const row_t& r) { return r.id == row_id; });
    if (it == rows.end()) return false;
    log.push_back({'d', table.name(), row_id, transaction});
    rows.erase(it);
    return true;
  }

  void create_table(qzd::Schema&, uint32_t transaction, std::u16string_view name,
                    std::span<const std::pair<std::u16string, int>> columns,
                    std::span<const std::vector<std::u16string>> keys) override {
    refuse_when_asked();
    log.push_back({'c', std::u16string(name), 0, transaction});
    created.push_back({std::u16string(name), {columns.begin(), columns.end()}, {keys.begin(), keys.end()}});
  }

  void create_index(qzd::Schema&, uint32_t transaction, std::u16string_view name, std::u16string_view options,
                    std::span<const qzd::index_table_t> tables) override {
    refuse_when_asked();
    log.push_back({'x', std::u16string(name), 0, transaction});
    indexes.push_back({std::u16string(name), std::u16string(options), {tables.begin(), tables.end()}, {}});
  }
  void index_row(qzd::Schema&, uint32_t, std::u16string_view, const qzd::index_row_t& row) override {
    refuse_when_asked();
    if (!indexes.empty()) indexes.back().rows.push_back(row);
  }

  row_t* find(const std::u16string& table, int64_t id) {
    for (row_t& r : tables[table])
      if (r.id == id) return &r;
    return nullptr;
  }

  // Replaces the rows of every table of the description this writer holds rows for.
  void apply(database_spec_t& spec) const {
    for (table_spec_t& t : spec.tables) {
      auto it = tables.find(t.name);
      if (it == tables.end()) continue;
      t.rows.clear();
      for (const row_t& r : it->second) {
        std::vector<cell_value_t> row;
        for (const qzd::qzd_variant_t& v : r.values) row.push_back(from_variant(v));
        t.rows.push_back(std::move(row));
      }
    }
  }

  static qzd::qzd_variant_t to_variant(int32_t type, const cell_value_t& value) {
    qzd::qzd_variant_t v;
    if (const auto* i = std::get_if<int64_t>(&value)) {
      if (type == 1) v.set_int16(static_cast<int16_t>(*i));
      else if (type == 2) v.set_int32(static_cast<int32_t>(*i));
      else v.set_int64(*i);
    } else if (const auto* d = std::get_if<double>(&value)) {
      if (type == 5) v.set_float(static_cast<float>(*d));
      else v.set_double(*d);
    } else if (const auto* s = std::get_if<std::u16string>(&value)) {
      v.set_string(sunvex::str_t(std::u16string_view(*s)));
    } else if (const auto* shape = std::get_if<sunvex::shp_t>(&value)) {
      v.set_shape(*shape);
    } else if (const auto* b = std::get_if<blob_value_t>(&value)) {
      v.set_blob(sunvex::blob_t(b->bytes.data(), b->bytes.size()));
    }
    return v;
  }

  static cell_value_t from_variant(const qzd::qzd_variant_t& v) {
    using qzd::variant_type;
    switch (v.type()) {
      case variant_type::kInt16: return int64_t{v.Get<int16_t>()};
      case variant_type::kInt32: return int64_t{v.Get<int32_t>()};
      case variant_type::kInt64: return v.Get<int64_t>();
      case variant_type::kFloat: return double{v.Get<float>()};
      case variant_type::kDouble: return v.Get<double>();
      case variant_type::kString: return std::u16string(v.Get<sunvex::str_t>().view());
      case variant_type::kShape: return v.Get<sunvex::shp_t>();
      case variant_type::kBytes: {
        const sunvex::blob_t& b = v.Get<sunvex::blob_t>();
        return blob_value_t{Bytes(b.data(), b.data() + b.size())};
      }
      default: return std::monostate{};
    }
  }

  std::map<std::u16string, std::vector<row_t>> tables;
  std::vector<write_t> log;
  struct created_t {
    std::u16string name;
    std::vector<std::pair<std::u16string, int>> columns;
    std::vector<std::vector<std::u16string>> keys;
  };
  std::vector<created_t> created;
  struct index_made_t {
    std::u16string name;
    std::u16string options;
    std::vector<qzd::index_table_t> tables;
    std::vector<qzd::index_row_t> rows;
  };
  std::vector<index_made_t> indexes;
  const char* fail_with = nullptr;

 private:
  void refuse_when_asked() const {
    if (fail_with) qzd::raise_error(fail_with);
  }
};

}  // namespace testsupport

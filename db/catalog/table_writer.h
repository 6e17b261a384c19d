// Where the rows of table writes go.
//
// The write cursors of the server (db/catalog/write_cursor.h) and the write instructions of
// the query language hand every row they insert, change or delete to the table writer. A
// database the viewer opens is never written, so without an installed writer each write is
// refused with "this file is read only" before anything is counted or stored; a write
// never reports a row id for a row that was not stored.
//
// A writer also makes tables (with their key indexes) and indexes (from the rows handed to
// it). A writer stores the row in every column tree of the table and keeps the table's indexes
// (key entries for key indexes, grid entries for spatial indexes). It is installed process
// wide; nothing in the viewer installs one (tests install a writable back end).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/variant.h"

namespace qzd {

class Schema;
class TableDef;

// A table of an index definition: its name and indexed columns.
struct index_table_t {
  std::u16string table;
  std::vector<std::u16string> columns;
};

// One row for an index being made: the table (its position in the definition), the row's
// id, the indexed columns' values in order, and for routing indexes the class, length and
// direction the row hook gave (0, 0 and 3 when it set none).
struct index_row_t {
  int32_t table = 0;
  int64_t row_id = 0;
  std::vector<qzd_variant_t> values;
  int32_t route_class = 0;
  double length = 0;
  int32_t direction = 3;
};

class table_writer_t {
 public:
  virtual ~table_writer_t() = default;
  // Stores a new row under `row_id`: one value per table column in column order (an empty
  // cell for null). Raises the engine error of the storage when it cannot.
  virtual void insert_row(Schema& schema, uint32_t transaction, const TableDef& table, int64_t row_id,
                          std::span<const qzd_variant_t> values) = 0;
  // Replaces the values of the stored row `row_id` (every column, an empty cell for null);
  // false when the table holds no such row.
  virtual bool update_row(Schema& schema, uint32_t transaction, const TableDef& table, int64_t row_id,
                          std::span<const qzd_variant_t> values) = 0;
  // Removes the row from every column tree and index; false when it holds no such row.
  virtual bool delete_row(Schema& schema, uint32_t transaction, const TableDef& table, int64_t row_id) = 0;
  // Makes a table of the columns (name, type code) with a key index per key (its columns'
  // names, each a column of the table).
  virtual void create_table(Schema& schema, uint32_t transaction, std::u16string_view name,
                            std::span<const std::pair<std::u16string, int>> columns,
                            std::span<const std::vector<std::u16string>> keys) = 0;
  // Makes an index from its name (may be empty), its options ("name=value;" pairs such as
  // "type=routing;") and its tables with their indexed columns, then takes its entries one
  // stored row at a time.
  virtual void create_index(Schema& schema, uint32_t transaction, std::u16string_view name,
                            std::u16string_view options, std::span<const index_table_t> tables) = 0;
  virtual void index_row(Schema& schema, uint32_t transaction, std::u16string_view name,
                         const index_row_t& row) = 0;
};

// The installed writer (null: none). The caller keeps the writer alive while installed.
void set_table_writer(table_writer_t* writer);
table_writer_t* installed_table_writer();
// The installed writer; raises "this file is read only" when none is installed.
table_writer_t& table_writer_or_refuse();

}  // namespace qzd

// The map builder's writer of whole databases at the table level, written from the file format
// alone and kept apart from the catalogue's readers.
//
// From a description (tables with typed columns and rows, index definitions, extra raw
// registry entries) it writes a plain page file:
//   - per column a value tree {object id (type 4), value} with one entry per row: its
//     object id (1..n in row order) and its value, a null value as the id alone; blob
//     values beyond the page's inline limit go to a chain of data pages; registered as the
//     section "TAB$$" + table (cut to 32) + "$$" + column (cut to 32), kind 258;
//   - per table the registry entry "TAB$$" + name, kind 257, whose body is the table
//     record: name, section name, next object id (n + 1), meta parameter list, column
//     count, per column name, storage name, registry word 0, type code, flags byte,
//     column meta parameter list;
//   - per index the entry named by the index, kind 261 (name, parameters, kind, key
//     count, key types, table count, per table name, second text, column count, column
//     names) or kind 260 (name, table name, parameters, key count, per key column name,
//     empty text, 0, key type, 0).
//   A key index (kind 1) over one column of one table also gets its key tree {key, row id
//   (3)} as the entry's root: one row per non-null value, in key order.
//   A spatial index (kind 3) over one table's shape column also gets its grid tree
//   {rect (11), row id (3)} as the entry's root: one row per non-null shape, the grid
//   rectangle of the shape's extent on the grid of the index parameters "xmin", "ymin",
//   "xmax", "ymax" and "ncells" (default 1000000).
// Numbers are vluint7, texts vluint7 byte length + UTF-8, a parameter list its pair count
// then name and value texts.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/shape.h"
#include "core/variant.h"
#include "tools/mapbuild/container_writer.h"

namespace qzd {
class aggr_t;
struct page_row_t;
}  // namespace qzd

namespace mapbuild {

// A blob value (columns of type 9 and 12).
struct blob_value_t {
  Bytes bytes;
};
// A raster value (columns of type 10): the coded record as the raster column stores it,
// kept inline in the column's page (small tiles only).
struct raster_value_t {
  qzd::raster_record_t record;
};
using cell_value_t =
    std::variant<std::monostate, int64_t, double, std::u16string, sunvex::shp_t, blob_value_t, raster_value_t>;

// A polyline of one part through the points (x0, y0, x1, y1, ...).
sunvex::shp_t polyline_shape(const std::vector<double>& xy);

// Column 1 of a row of an (id, value) layout set to the value: null leaves the row at one
// column; blob bytes are shared with the value, not copied. Throws on a value of another
// type than the column's.
void set_column_value(const qzd::aggr_t& layout, qzd::page_row_t& row, const cell_value_t& v);

struct column_spec_t {
  std::u16string name;
  int32_t type = 2;
  std::u16string meta;  // "name=value;" pairs
};

struct table_spec_t {
  std::u16string name;
  std::u16string meta;
  std::vector<column_spec_t> columns;
  std::vector<std::vector<cell_value_t>> rows;  // one value per column (missing = null)
};

struct index_table_t {
  std::u16string name;
  std::u16string text;
  std::vector<std::u16string> columns;
};

struct index_spec_t {
  std::u16string name;
  int32_t form = 261;  // or 260 (one table)
  int32_t kind = 1;
  std::u16string params;
  std::vector<int32_t> key_types;
  std::vector<index_table_t> tables;
  bool no_tree = false;  // a key index without its tree (the index maker's tests build it)
};

struct database_spec_t {
  std::vector<table_spec_t> tables;
  std::vector<index_spec_t> indexes;
  std::vector<RegistryEntrySpec> extra;
  uint32_t page_size = 8192;
  int32_t max_entries = 0;  // per tree page; 0: as many as fit (slow to find for big tables)
  // With key bytes every page but the main page is enciphered; `key_fold` is the storage's
  // key check (see ContainerWriter::set_key).
  Bytes key;
  KeyCheckFold key_fold;
  // Writes further trees and sections (index sub-tables) before the file is finished.
  std::function<void(ContainerWriter&)> more;

  // Damaged tables, for the tests of the readers' checks, by table name.
  struct table_damage_t {
    std::vector<int64_t> ids;                      // the rows' object ids (empty: 1..n)
    std::optional<uint64_t> next_id;               // the record's next object id (unset: n + 1)
    std::map<std::u16string, size_t> keep_rows;    // column -> the first rows its tree keeps
    std::set<std::u16string> no_section;           // columns whose tree has no section
    std::set<std::u16string> root_zero;            // columns whose section's root is 0
  };
  std::map<std::u16string, table_damage_t> damage;
};

// Thrown by `build_database` when a row of a table does not fit a page of the database's
// page size: the table, the column and the row's object id (its record).
class row_does_not_fit_error : public std::runtime_error {
 public:
  row_does_not_fit_error(std::u16string table_name, std::u16string column_name, int32_t column_type, int64_t row_id,
                         const std::string& what)
      : std::runtime_error(what), table(std::move(table_name)), column(std::move(column_name)), type(column_type),
        id(row_id) {}
  std::u16string table, column;
  int32_t type;
  int64_t id;
};

// The parameter-list bytes of a "name=value;" text.
Bytes param_list_bytes(std::u16string_view text);
// The record of a table; `next_id` replaces its next object id (n + 1).
Bytes table_record(const table_spec_t& table, std::optional<uint64_t> next_id = std::nullopt);
Bytes index_record(const index_spec_t& index);
// The file's bytes.
Bytes build_database(const database_spec_t& spec);
// The same bytes handed to `write` a page at a time (see ContainerWriter::write_plain_file).
void build_database(const database_spec_t& spec, const std::function<void(std::span<const uint8_t>)>& write);

}  // namespace mapbuild

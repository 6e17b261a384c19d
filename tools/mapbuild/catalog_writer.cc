/*
 * Builds a whole database file from a `database_spec_t`. Each column of each table becomes a tree
 * of {row id, value} rows with a section of its own, and a section holding the table's record
 * follows them. Index sections come next, with a tree for spatial indexes and for key indexes over
 * one column, then the extra sections and the `more` hook. Everything is gathered in one
 * `ContainerWriter`, and the caller's callback gets its first bytes only after `finish()`. A row's
 * id is its position counted from 1, which ties column trees and index trees together unless the
 * spec's damage replaces ids in the column trees.
 */
#include "tools/mapbuild/catalog_writer.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "db/codecs/coder_factory.h"
#include "db/index/grid_index.h"
#include "db/tree/value_handle.h"
#include "tools/mapbuild/index_writer.h"
#include "db/tree/record_layout.h"
#include "tools/mapbuild/page_composer.h"
#include "tools/mapbuild/tree_loader.h"
#include "tools/mapbuild/value_chains.h"

namespace mapbuild {

namespace {

// Both the column's section and its entry in the table record take their name from here, so the
// two always agree. The prefix counts towards the first 32 characters, leaving 27 for the table
// name; the column name has its own 32, so the result is at most 66 long.
std::u16string storage_name(const std::u16string& table, const std::u16string& column) {
  return (u"TAB$$" + table).substr(0, 32) + u"$$" + column.substr(0, 32);
}

// The value of a "name=value;" key in a parameter text, or `fallback`.
double param_value(std::u16string_view text, std::u16string_view key, double fallback) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(u';', at);
    // The last pair needs no closing semicolon: in "a=1;b=2" it runs to the end of the text, and
    // `at` then passes the size and ends the loop.
    if (end == std::u16string_view::npos) end = text.size();
    const std::u16string_view pair = text.substr(at, end - at);
    const size_t eq = pair.find(u'=');
    if (eq != std::u16string_view::npos && pair.substr(0, eq) == key) {
      std::string narrow;
      // The fallback is for a missing key only. A key with an empty or non-numeric value makes
      // `std::stod` throw. The first pair with the name wins.
      for (char16_t c : pair.substr(eq + 1)) narrow += static_cast<char>(c);
      return std::stod(narrow);
    }
    at = end + 1;
  }
  return fallback;
}

// The table and column position of an index over one column of one table.
std::pair<const table_spec_t*, size_t> indexed_column(const index_spec_t& index, const std::vector<table_spec_t>& tables,
                                                      const std::string& what) {
  // Only the first table and its first column are looked at; `at(0)` throws `std::out_of_range`
  // when the spec lists none.
  const index_table_t& on = index.tables.at(0);
  for (const table_spec_t& t : tables) {
    if (t.name != on.name) continue;
    for (size_t c = 0; c < t.columns.size(); ++c)
      if (t.columns[c].name == on.columns.at(0)) return {&t, c};
    throw std::runtime_error(what + " over an unknown column");
  }
  throw std::runtime_error(what + " over an unknown table");
}

// The grid tree of a spatial index over one table's shape column; its root page.
uint32_t write_spatial_index(ContainerWriter& writer, const index_spec_t& index, const std::vector<table_spec_t>& tables,
                             int32_t max_entries) {
  const auto [table, column] = indexed_column(index, tables, "spatial index");
  grid_index_spec_t grid;
  grid.full = {param_value(index.params, u"xmin", 0), param_value(index.params, u"ymin", 0),
               param_value(index.params, u"xmax", 0), param_value(index.params, u"ymax", 0)};
  // A count no int holds (a test's damaged parameters) gives no cell.
  const double cells = param_value(index.params, u"ncells", 1000000);
  // The range is tested before the cast because converting a double that no int holds is
  // undefined. NaN fails both comparisons and gives 0 as well.
  grid.cells = cells >= 1 && cells <= std::numeric_limits<int32_t>::max() ? static_cast<int32_t>(cells) : 0;
  std::vector<grid_index_row_t> rows;
  for (size_t r = 0; r < table->rows.size(); ++r) {
    // A row may be shorter than the column list; its absent cells count as null and get no index
    // entry.
    if (column >= table->rows[r].size()) continue;
    const auto* shape = std::get_if<sunvex::shp_t>(&table->rows[r][column]);
    if (!shape || shape->size() == 0) continue;
    sunvex::shp_t copy = *shape;
    const sunvex::bbox_t box = copy.extent();
    // The id comes from the table position, not from the number of entries so far: with no shape
    // in row 2, rows 1 and 3 are still indexed as 1 and 3.
    rows.push_back({{box.xmin, box.ymin, box.xmax, box.ymax}, static_cast<int64_t>(r + 1)});
  }
  const std::vector<qzd::grid_rect_t> rects = grid_index_rects(grid, rows);
  qzd::aggr_t layout(2, qzd::kGridIndexCodes);
  row_set_t set(layout);
  // `rects[i]` belongs to `rows[i]`, so both lists must keep the same order up to here.
  for (size_t i = 0; i < rows.size(); ++i) {
    qzd::page_row_t& row = set.add();
    layout.set_rect(row, 0, rects[i]);
    layout.set_int(row, 1, rows[i].id);
  }
  tree_load_spec_t load;
  load.kinds = {grid.rect_kind, 0, 0};
  load.max_entries = max_entries;
  load.keep_payloads = false;
  return load_tree(writer, layout, set.rows(), load).root;
}

// The key tree {key, row id} of a key index over one column of one table (kind 1); its
// root page. Rows with a null key are left out. Other key indexes get no tree.
uint32_t write_key_index(ContainerWriter& writer, const index_spec_t& index, const std::vector<table_spec_t>& tables,
                         int32_t max_entries) {
  // A root of 0 stands for no tree; the index still gets its section and record.
  if (index.tables.size() != 1 || index.tables[0].columns.size() != 1 || index.key_types.size() != 1) return 0;
  const auto [table, column] = indexed_column(index, tables, "key index");
  const int32_t codes[2] = {index.key_types[0], 3};
  qzd::aggr_t layout(2, codes);
  row_set_t set(layout);
  for (size_t r = 0; r < table->rows.size(); ++r) {
    if (column >= table->rows[r].size()) continue;
    const cell_value_t& v = table->rows[r][column];
    // Skipping the row leaves a gap in the ids, since the id below is taken from `r` and not from
    // the size of the set.
    if (std::holds_alternative<std::monostate>(v)) continue;
    qzd::page_row_t& row = set.add();
    if (const auto* i = std::get_if<int64_t>(&v)) layout.set_int(row, 0, *i);
    else if (const auto* d = std::get_if<double>(&v)) layout.set_double(row, 0, *d);
    else if (const auto* t = std::get_if<std::u16string>(&v)) layout.set_wstr(row, 0, t->c_str());
    else throw std::runtime_error("key index over a column of shapes or blobs");
    layout.set_int(row, 1, static_cast<int64_t>(r + 1));
  }
  tree_load_spec_t load;
  load.max_entries = max_entries;
  load.keep_payloads = false;
  return load_tree(writer, layout, set.rows(), load).root;
}

// `no_tree` holds back the tree of a key index only; a spatial index is built regardless of it.
uint32_t write_index_tree(ContainerWriter& writer, const index_spec_t& index, const database_spec_t& spec) {
  if (index.kind == 3) return write_spatial_index(writer, index, spec.tables, spec.max_entries);
  if (index.kind == 1 && !index.no_tree) return write_key_index(writer, index, spec.tables, spec.max_entries);
  return 0;
}

}  // namespace

// `xy` holds x and y in turn, so {0, 0, 3, 4, 6, 0} makes three points; an odd last number is not
// counted. `set_points` receives no length, so `create` must fix the point count first, and the
// extent is updated once the points are in.
sunvex::shp_t polyline_shape(const std::vector<double>& xy) {
  sunvex::shp_t shape;
  const auto n = static_cast<int32_t>(xy.size() / 2);
  shape.create(3, n, 1, 0);
  shape.set_points(xy.data());
  shape.update_extent();
  return shape;
}

// The pairs are collected first because their count is written ahead of them. Empty pieces are
// dropped and a piece without "=" gets an empty value: "a=1;;b" gives a count of 2, then a, 1, b
// and an empty text. Only the first "=" splits, so a value may contain others. Repeated names are
// all kept.
Bytes param_list_bytes(std::u16string_view text) {
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(u';', at);
    if (end == std::u16string_view::npos) end = text.size();
    const std::u16string_view pair = text.substr(at, end - at);
    const size_t eq = pair.find(u'=');
    if (!pair.empty()) {
      if (eq == std::u16string_view::npos) pairs.emplace_back(pair, u"");
      else pairs.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    }
    at = end + 1;
  }
  Bytes out;
  put_vluint7(out, pairs.size());
  for (const auto& [name, value] : pairs) {
    put_engine_text(out, name);
    put_engine_text(out, value);
  }
  return out;
}

Bytes table_record(const table_spec_t& table, std::optional<uint64_t> next_id) {
  Bytes out;
  // Unlike a column's storage name this one is not shortened; it must equal the name
  // `build_database` gives the table's section.
  const std::u16string section = u"TAB$$" + table.name;
  put_engine_text(out, table.name);
  put_engine_text(out, section);
  // Without an explicit value the next id follows the last row: three rows have ids 1 to 3, so 4
  // is written.
  put_vluint7(out, next_id ? *next_id : table.rows.size() + 1);
  const Bytes meta = param_list_bytes(table.meta);
  out.insert(out.end(), meta.begin(), meta.end());
  put_vluint7(out, table.columns.size());
  for (const column_spec_t& c : table.columns) {
    put_engine_text(out, c.name);
    put_engine_text(out, storage_name(table.name, c.name));
    put_vluint7(out, 0);
    put_vluint7(out, static_cast<uint64_t>(c.type));
    out.push_back(0);
    const Bytes column_meta = param_list_bytes(c.meta);
    out.insert(out.end(), column_meta.begin(), column_meta.end());
  }
  return out;
}

// The form picks one of two layouts, and it is also the type of the section that carries the
// record. Form 260 puts the table name before the parameters and describes one table's columns;
// the other layout puts the parameters right after the index name and can list several tables.
Bytes index_record(const index_spec_t& index) {
  Bytes out;
  put_engine_text(out, index.name);
  const Bytes params = param_list_bytes(index.params);
  if (index.form == 260) {
    put_engine_text(out, index.tables.at(0).name);
    out.insert(out.end(), params.begin(), params.end());
    // The number of key types decides how many columns are written. Fewer column names than key
    // types makes `at(i)` throw; surplus names are left out.
    put_vluint7(out, index.key_types.size());
    for (size_t i = 0; i < index.key_types.size(); ++i) {
      put_engine_text(out, index.tables.at(0).columns.at(i));
      put_engine_text(out, u"");
      put_vluint7(out, 0);
      put_vluint7(out, static_cast<uint64_t>(index.key_types[i]));
      put_vluint7(out, 0);
    }
    return out;
  }
  out.insert(out.end(), params.begin(), params.end());
  put_vluint7(out, static_cast<uint64_t>(index.kind));
  put_vluint7(out, index.key_types.size());
  for (int32_t t : index.key_types) put_vluint7(out, static_cast<uint64_t>(t));
  put_vluint7(out, index.tables.size());
  for (const index_table_t& t : index.tables) {
    put_engine_text(out, t.name);
    put_engine_text(out, t.text);
    put_vluint7(out, t.columns.size());
    for (const std::u16string& c : t.columns) put_engine_text(out, c);
  }
  return out;
}

// Fills field 1 of a {row id, value} row; the caller sets field 0. Shapes, blobs and rasters go
// through a handle that the layout hands out only if the column's type matches, otherwise this
// throws.
void set_column_value(const qzd::aggr_t& layout, qzd::page_row_t& row, const cell_value_t& v) {
  if (std::holds_alternative<std::monostate>(v)) {
    // A null stays in the tree as a row cut down to its id, unlike in a key index, where the row
    // is left out.
    row.set_count(1);
  } else if (const auto* i = std::get_if<int64_t>(&v)) {
    layout.set_int(row, 1, *i);
  } else if (const auto* d = std::get_if<double>(&v)) {
    layout.set_double(row, 1, *d);
  } else if (const auto* shape = std::get_if<sunvex::shp_t>(&v)) {
    qzd::shape_handle_t* handle = nullptr;
    if (!layout.value_ptr_shape(row, 1, &handle)) throw std::runtime_error("a shape in a column of another type");
    handle->assign_shape(*shape);
  } else if (const auto* blob = std::get_if<blob_value_t>(&v)) {
    qzd::blob_handle_t* handle = nullptr;
    if (!layout.value_ptr_blob(row, 1, &handle)) throw std::runtime_error("a blob in a column of another type");
    // The bytes are not the row's own, so the blob in the spec must outlive the loading of the
    // tree.
    handle->assign_bytes(blob->bytes.data(), static_cast<int32_t>(blob->bytes.size()), nullptr, false);
  } else if (const auto* raster = std::get_if<raster_value_t>(&v)) {
    qzd::raster_handle_t* handle = nullptr;
    if (!layout.value_ptr_raster(row, 1, &handle)) throw std::runtime_error("a raster in a column of another type");
    handle->set_from_record(raster->record);
  } else {
    // Only a pointer is passed, without a length, so the text ends at its first null character.
    layout.set_wstr(row, 1, std::get<std::u16string>(v).c_str());
  }
}

// Holds the whole file in memory; the overload with a callback avoids that for large output.
Bytes build_database(const database_spec_t& spec) {
  Bytes file;
  build_database(spec, [&file](std::span<const uint8_t> page) { file.insert(file.end(), page.begin(), page.end()); });
  return file;
}

// `write` is first called after all trees and sections are built, so an error while building them
// reaches the caller before any output.
void build_database(const database_spec_t& spec, const std::function<void(std::span<const uint8_t>)>& write) {
  qzd::install_column_coders();
  ContainerWriter writer(spec.page_size);
  for (const table_spec_t& table : spec.tables) {
    static const database_spec_t::table_damage_t kWhole;
    const auto found = spec.damage.find(table.name);
    const database_spec_t::table_damage_t& damage = found != spec.damage.end() ? found->second : kWhole;
    for (size_t c = 0; c < table.columns.size(); ++c) {
      const int32_t codes[2] = {4, table.columns[c].type};
      qzd::aggr_t layout(2, codes);
      row_set_t rows(layout);
      const std::u16string& column = table.columns[c].name;
      const auto keep = damage.keep_rows.find(column);
      // The limit is per column, so columns of one table can end up with different row counts. A
      // limit above the table's size changes nothing: 5 for a table of 3 rows keeps 3.
      const size_t kept = keep != damage.keep_rows.end() ? std::min(keep->second, table.rows.size()) : table.rows.size();
      for (size_t r = 0; r < kept; ++r) {
        // Blob bytes are shared with the row, so the value must be the table's own.
        static const cell_value_t kNull;
        const cell_value_t& v = c < table.rows[r].size() ? table.rows[r][c] : kNull;
        qzd::page_row_t& row = rows.add();
        // Replacement ids cover the first rows only: {7, 8} over three rows gives 7, 8 and 3.
        // Index trees do not use them and keep the positions.
        layout.set_int(row, 0, r < damage.ids.size() ? damage.ids[r] : static_cast<int64_t>(r + 1));
        set_column_value(layout, row, v);
      }
      ValueChainWriter chains(writer);
      tree_load_spec_t load;
      load.max_entries = spec.max_entries;
      load.keep_payloads = false;
      const int32_t type = table.columns[c].type;
      // The hook refers to `chains`, which therefore has to live until `load_tree` returns.
      if (type == 9 || type == 12) load.large_values = blob_chain_hook(chains);
      loaded_tree_t tree;
      try {
        tree = load_tree(writer, layout, rows.rows(), load);
      } catch (const row_too_large_error& e) {
        const auto all = rows.rows();
        // The error carries the row itself, so its position is searched for and turned into an id
        // by the same rule as when the row was filled.
        const auto at = static_cast<size_t>(std::find(all.begin(), all.end(), e.row) - all.begin());
        const int64_t id = at < damage.ids.size() ? damage.ids[at] : static_cast<int64_t>(at + 1);
        throw row_does_not_fit_error(table.name, column, type, id,
                                     std::string(e.what()) + " (column type " + std::to_string(type) + ")");
      } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string(e.what()) + " (column type " + std::to_string(type) + ")");
      }
      // Loading the tree can still add chains through the hook, so they are finished only after
      // it.
      chains.finish();
      // Two different kinds of damage: `no_section` leaves the section out although the tree was
      // already loaded, while `root_zero` keeps the section but gives it root 0.
      if (!damage.no_section.count(column))
        writer.add_section({storage_name(table.name, column), 258, damage.root_zero.count(column) ? 0 : tree.root, 0, {}});
    }
    writer.add_section({u"TAB$$" + table.name, 257, 0, 0, table_record(table, damage.next_id)});
  }
  for (const index_spec_t& index : spec.indexes)
    writer.add_section({index.name, static_cast<uint32_t>(index.form),
                        write_index_tree(writer, index, spec), 0,
                        index_record(index)});
  for (const RegistryEntrySpec& extra : spec.extra) writer.add_section(extra);
  // The hook gets the writer before the key is set and before `finish()`, so it can still add
  // sections.
  if (spec.more) spec.more(writer);
  if (!spec.key.empty()) writer.set_key(spec.key, spec.key_fold);
  writer.finish();
  // A file of fewer pages is filled with zeros up to 8 KiB.
  size_t written = 0;
  writer.write_plain_file([&](std::span<const uint8_t> page) {
    write(page);
    written += page.size();
  });
  // The fill comes as one more call, whose length need not be a page: after 6,144 bytes it passes
  // 2,048 zeros. A file of 8,192 bytes or more gets no such call.
  if (written < 8192) write(Bytes(8192 - written, 0));
}

}  // namespace mapbuild

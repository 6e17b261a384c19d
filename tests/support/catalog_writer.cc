/*
 * Turns a description of tables and indexes into the bytes of a database file. Each column is
 * stored apart from its table, as a tree of row number and value loaded through the container
 * writer; the table itself is a record that names those trees. Both sides take a tree's name from
 * the same helper, so record and section agree. Index records, extra sections and the caller's
 * hook follow the tables, and only then is the container finished and its bytes taken.
 */
#include "tests/support/catalog_writer.h"

#include <stdexcept>
#include <string>

#include "db/codecs/coder_factory.h"
#include "db/tree/record_layout.h"
#include "tests/support/page_composer.h"
#include "tests/support/tree_loader.h"

namespace testsupport {

namespace {

// The 32-character cut counts the "TAB$$" prefix, which leaves 27 characters of the table's name;
// the column's name has 32 of its own. Names that differ only beyond those lengths yield the same
// section name.
std::u16string storage_name(const std::u16string& table, const std::u16string& column) {
  return (u"TAB$$" + table).substr(0, 32) + u"$$" + column.substr(0, 32);
}

}  // namespace

// Parses "name=value;" text into a count followed by name and value pairs. "a=1;;b" gives two
// pairs, a with "1" and b with an empty value, as empty pieces are skipped. Only the first "="
// splits, so a value may contain another.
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

Bytes table_record(const table_spec_t& table) {
  Bytes out;
  const std::u16string section = u"TAB$$" + table.name;
  put_engine_text(out, table.name);
  put_engine_text(out, section);
  // One past the last row number, since the column trees number rows from 1: three rows give 4.
  put_vluint7(out, table.rows.size() + 1);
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

Bytes index_record(const index_spec_t& index) {
  Bytes out;
  put_engine_text(out, index.name);
  const Bytes params = param_list_bytes(index.params);
  // This form describes a single table, with its parameters after the table's name. Each key type
  // is paired with the column at the same position, so a missing table or too few columns throws
  // from at().
  if (index.form == 260) {
    put_engine_text(out, index.tables.at(0).name);
    out.insert(out.end(), params.begin(), params.end());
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

Bytes build_database(const database_spec_t& spec) {
  qzd::install_column_coders();
  ContainerWriter writer(spec.page_size);
  for (const table_spec_t& table : spec.tables) {
    for (size_t c = 0; c < table.columns.size(); ++c) {
      const int32_t codes[2] = {4, table.columns[c].type};
      qzd::aggr_t layout(2, codes);
      page_test::row_set_t rows(layout);
      for (size_t r = 0; r < table.rows.size(); ++r) {
        // A row shorter than the column list reads as null in the columns it lacks.
        const cell_value_t& v = c < table.rows[r].size() ? table.rows[r][c] : cell_value_t{};
        // Shape values are not written yet: a shape column gets an empty tree.
        if (table.columns[c].type == 8) {
          if (!std::holds_alternative<std::monostate>(v)) throw std::runtime_error("shape values are not written");
          continue;
        }
        qzd::page_row_t& row = rows.add();
        layout.set_int(row, 0, static_cast<int64_t>(r + 1));
        // A null keeps its row number but no value: the entry is cut to its first field.
        if (std::holds_alternative<std::monostate>(v)) row.set_count(1);
        else if (const auto* i = std::get_if<int64_t>(&v)) layout.set_int(row, 1, *i);
        else if (const auto* d = std::get_if<double>(&v)) layout.set_double(row, 1, *d);
        else layout.set_wstr(row, 1, std::get<std::u16string>(v).c_str());
      }
      loaded_tree_t tree;
      try {
        tree = load_tree(writer, layout, rows.rows());
      } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string(e.what()) + " (column type " + std::to_string(table.columns[c].type) + ")");
      }
      writer.add_section({storage_name(table.name, table.columns[c].name), 258, tree.root, 0, {}});
    }
    writer.add_section({u"TAB$$" + table.name, 257, 0, 0, table_record(table)});
  }
  for (const index_spec_t& index : spec.indexes)
    writer.add_section({index.name, static_cast<uint32_t>(index.form), 0, 0, index_record(index)});
  for (const RegistryEntrySpec& extra : spec.extra) writer.add_section(extra);
  // Runs before finish, so the hook can still add sections.
  if (spec.more) spec.more(writer);
  writer.finish();
  Bytes file = writer.plain_file();
  // Pads a short file with zeros to 8192 bytes; a longer one keeps its size.
  if (file.size() < 8192) file.resize(8192, 0);
  return file;
}

}  // namespace testsupport

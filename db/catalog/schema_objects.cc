#include "db/catalog/schema_objects.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "core/engine_error.h"
#include "core/field_types.h"
#include "core/shape.h"
#include "db/base/arena.h"
#include "db/base/engine_heap.h"
#include "db/base/engine_text.h"
#include "db/base/memory_stream.h"
#include "db/catalog/request.h"
#include "db/index/fulltext_index.h"
#include "db/index/grid_index.h"
#include "db/index/routing_index.h"
#include "db/tree/btree.h"
#include "db/tree/record_layout.h"
#include "db/tree/value_handle.h"
#include "platform/text_convert.h"

namespace qzd {

namespace {

// A stream over the first `length` bytes of another: reads past them answer nothing, and
// `left` tells what a count may still claim.
class body_reader_t final : public sess_t {
 public:
  body_reader_t(sess_t& source, uint32_t length) : source_(source), left_(length) {}
  void reset() override {}
  size_t write(const void*, size_t) override { return 0; }
  size_t read(void* buffer, size_t count) override {
    const size_t n = source_.read(buffer, std::min<size_t>(count, left_));
    left_ -= n;
    return n;
  }
  size_t left() const { return left_; }
  // Reads the rest so that the source stays aligned on the next body.
  void skip_rest() {
    uint8_t scratch[256];
    while (left_ > 0 && read(scratch, sizeof scratch) > 0) {
    }
  }

 private:
  sess_t& source_;
  size_t left_;
};

struct text_deleter {
  void operator()(char16_t* p) const { engine_free(p); }
};

std::u16string read_text(sess_t& s) {
  std::unique_ptr<char16_t, text_deleter> text(read_vl_wstr(s));
  if (!text) raise_error("read_vl_wstr: corrupted string");
  return text.get();
}

void write_text(sess_t& s, const std::u16string& text) { write_vl_wstr(s, text.c_str()); }

// A count that every item of which takes at least one byte of what is left.
uint32_t read_count(body_reader_t& s, const char* error) {
  const uint64_t n = readVluint7(s);
  if (n > s.left()) raise_error(error);
  return static_cast<uint32_t>(n);
}

std::u16string owned_text(char16_t* text) {
  std::unique_ptr<char16_t, text_deleter> holder(text);
  return holder ? std::u16string(holder.get()) : std::u16string();
}

double text_double(const char16_t* v) {
  if (!v) return 0;
  std::string ascii;
  for (; *v && ascii.size() < 64; ++v) ascii += *v < 0x80 ? static_cast<char>(*v) : '?';
  return std::strtod(ascii.c_str(), nullptr);
}

double param_double(const param_list_t& list, const char16_t* key) { return text_double(list.get(key)); }

// One number of an index definition's parameters (0 when missing).
double index_param(const MultiIndexDef& index, const char16_t* key, bool* found = nullptr) {
  const std::u16string v = index.get_param(key, found);
  return text_double(v.c_str());
}

}  // namespace

namespace {

// The first 32 characters of a name, never half of a surrogate pair: a pair that the
// 32nd unit would split is left out whole.
std::u16string_view cut_32(std::u16string_view name) {
  if (name.size() <= 32) return name;
  const bool splits = name[31] >= 0xD800 && name[31] <= 0xDBFF && name[32] >= 0xDC00 && name[32] <= 0xDFFF;
  return name.substr(0, splits ? 31 : 32);
}

}  // namespace

std::u16string column_storage_name(std::u16string_view section, std::u16string_view column) {
  std::u16string out(cut_32(section));
  out += u"$$";
  out += cut_32(column);
  return out;
}

void parse_column_extent(const char16_t* meta, double extent[4]) {
  param_list_t list(meta && *meta ? meta : nullptr);
  for (int i = 0; i < 4; ++i) extent[i] = 0;
  if (!list.get(u"xmin")) return;
  extent[0] = param_double(list, u"xmin");
  extent[1] = param_double(list, u"xmax");
  extent[2] = param_double(list, u"ymin");
  extent[3] = param_double(list, u"ymax");
}

// ---- TableDef ----

std::unique_ptr<TableDef> TableDef::read_record(sess_t& source, uint32_t length) {
  constexpr const char* kError = "Can't load table record";
  body_reader_t body(source, length);
  std::unique_ptr<TableDef> table(new TableDef);
  try {
    table->name_ = read_text(body);
    table->section_name_ = read_text(body);
    table->next_oid_ = static_cast<int64_t>(readVluint7(body));
    table->meta_.read(body);
    const uint32_t count = read_count(body, kError);
    for (uint32_t i = 0; i < count; ++i) {
      column_def_t c;
      c.name = read_text(body);
      c.storage_name = read_text(body);
      c.registry_word = static_cast<uint32_t>(readVluint7(body));
      c.type = static_cast<int32_t>(readVluint7(body));
      if (body.read(&c.flags, 1) != 1) raise_error(kError);
      param_list_t meta;
      meta.read(body);
      c.meta = owned_text(meta.to_text());
      if (c.type == 8) parse_column_extent(c.meta.c_str(), c.extent);
      table->columns_.push_back(std::move(c));
    }
  } catch (const char*) {
    body.skip_rest();
    raise_error(kError);
  }
  body.skip_rest();
  table->rebuild();
  return table;
}

void TableDef::write_body(sess_t& out) const {
  write_text(out, name_);
  write_text(out, section_name_);
  write_vluint7_64(static_cast<uint64_t>(next_oid_), out);
  meta_.write(out);
  write_vluint7(static_cast<uint32_t>(columns_.size()), out);
  for (const column_def_t& c : columns_) {
    write_text(out, c.name);
    write_text(out, c.storage_name);
    write_vluint7(c.registry_word, out);
    write_vluint7(static_cast<uint32_t>(c.type), out);
    out.write(&c.flags, 1);
    param_list_t meta(c.meta.empty() ? nullptr : c.meta.c_str());
    meta.write(out);
  }
}

const column_def_t* TableDef::column(int32_t i) const {
  return i >= 0 && i < column_count() ? &columns_[static_cast<size_t>(i)] : nullptr;
}

const column_def_t* TableDef::column_by_name(std::u16string_view name, int32_t* position) const {
  // A name two columns carry names neither: a select would write one column's values
  // where the reader, going by the table's columns, expects the other's.
  const column_def_t* found = nullptr;
  for (const column_def_t& c : columns_) {
    if (c.name != name) continue;
    if (found != nullptr) raise_damaged("column named twice");
    found = &c;
  }
  if (found != nullptr && position) *position = found->position;
  return found;
}

bool TableDef::column_desc(int32_t i, field_desc_t& out) const {
  const column_def_t* c = column(i);
  if (!c) return false;
  out.name = str_t(c->name.c_str());
  out.flags = c->flags ? 1 : 0;
  out.type = c->type;
  out.meta = str_t(c->meta.c_str());
  return true;
}

bool TableDef::index_desc(int32_t i, index_desc_t& out) const {
  if (i < 0 || i >= index_count()) return false;
  const MultiIndexDef& index = *indexes_[static_cast<size_t>(i)];
  for (const MultiIndexDef::table_t& t : index.tables()) {
    if (t.name != name_) continue;
    out.kind = index.index_kind();
    out.number = i;
    out.name = str_t(index.name().c_str());
    out.table = str_t(name_.c_str());
    out.first_column = str_t(t.columns.empty() ? u"" : t.columns.front().c_str());
    int32_t key = 0;
    index.key_type(0, &key);
    out.key_type = key;
    out.params = str_t(index.param_text().c_str());
    return true;
  }
  return false;
}

void TableDef::extent(double out[4]) const {
  bool any = false;
  double e[4] = {0, 0, 0, 0};  // xmin, ymin, xmax, ymax
  for (const column_def_t& c : columns_) {
    if (c.type != 8) continue;
    const double x0 = c.extent[0], x1 = c.extent[1], y0 = c.extent[2], y1 = c.extent[3];
    if (!any) {
      e[0] = x0, e[1] = y0, e[2] = x1, e[3] = y1;
      any = true;
    } else {
      e[0] = std::min(e[0], x0), e[1] = std::min(e[1], y0);
      e[2] = std::max(e[2], x1), e[3] = std::max(e[3], y1);
    }
  }
  std::copy(e, e + 4, out);
}

void TableDef::add_index(MultiIndexDef* index) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  indexes_.push_back(index);
  rebuild();
}

void TableDef::remove_index(const MultiIndexDef* index) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  std::erase(indexes_, index);
  rebuild();
}

namespace {

// Column type codes a table may carry (db/catalog/engine_interfaces.h).
constexpr int32_t kFirstColumnType = 1;
constexpr int32_t kLastColumnType = 12;

// UTF-8 of a name for a message, cut at a character boundary to at most `room` bytes.
std::string message_name(std::u16string_view name, size_t room) {
  std::string out = platform::utf16_to_utf8(name);
  if (out.size() > room) {
    size_t cut = room;
    while (cut > 0 && (static_cast<uint8_t>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

}  // namespace

std::unique_ptr<TableDef> TableDef::from_descriptions(std::u16string_view name, int32_t count,
                                                      const field_desc_t* fields, std::u16string_view meta) {
  // What a select would later refuse as damage is refused here, before anything is made:
  // a table without columns, a column without a name or of a type no reader knows, a name
  // that is not stored as it was given (a lone surrogate has no UTF-8 form: the stored
  // name would be another one), and a name that two columns carry once stored.
  if (!platform::utf16_to_utf8_exact(name)) raise_error("the table name has a lone surrogate: it cannot be stored as given");
  if (count < 1 || fields == nullptr) raise_error("a table needs at least one column");
  std::set<std::string> names;
  for (int32_t i = 0; i < count; ++i) {
    const std::u16string_view column = fields[i].name.view();
    if (column.empty()) raise_error("empty column name");
    // A select names the row ids by this name: a column of it would be read as the ids,
    // or the ids as its values.
    if (column == std::u16string_view(objectid_column_name())) {
      const std::string text = "column " + message_name(column, 64) + " takes the name of the row ids";
      raise_error(text.c_str());
    }
    std::optional<std::string> stored = platform::utf16_to_utf8_exact(column);
    if (!stored) raise_error("a column name has a lone surrogate: it cannot be stored as given");
    if (!names.insert(std::move(*stored)).second) {
      const std::string text = "column " + message_name(column, 64) + " named twice";
      raise_error(text.c_str());
    }
    if (fields[i].type < kFirstColumnType || fields[i].type > kLastColumnType) {
      const std::string text = "column " + message_name(column, 64) + " has the unknown type " +
                               std::to_string(fields[i].type);
      raise_error(text.c_str());
    }
  }
  std::unique_ptr<TableDef> table(new TableDef);
  table->name_ = name;
  table->section_name_ = u"TAB$$" + std::u16string(name);
  const std::u16string meta_text(meta);
  if (!meta_text.empty()) table->meta_.parse(meta_text.c_str());
  for (int32_t i = 0; fields != nullptr && i < count; ++i) {
    const field_desc_t& f = fields[i];
    column_def_t c;
    c.name = f.name.view();
    c.flags = f.flags;
    c.type = f.type;
    if (!f.meta.view().empty()) c.meta = f.meta.view();
    if (c.type == 8) parse_column_extent(c.meta.c_str(), c.extent);
    table->columns_.push_back(std::move(c));
  }
  table->rebuild();
  return table;
}

void TableDef::attach(storage& store) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  registry_entry_t* entry = store.add_section(this);
  if (entry == nullptr) raise_error("Can't attach section");
  entry_ = entry;
  store_ = &store;
  for (column_def_t& c : columns_) c.storage_name = column_storage_name(section_name_, c.name);
}

std::vector<std::u16string> TableDef::storage_section_names() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  std::vector<std::u16string> names{section_name_};
  // A loaded table's columns keep the storage names their record gives.
  for (const column_def_t& c : columns_)
    names.push_back(c.storage_name.empty() ? column_storage_name(section_name_, c.name) : c.storage_name);
  return names;
}

void TableDef::check_sections_free(const std::function<bool(std::u16string_view)>& taken) const {
  // Section names are the storage's keys: a name that meets another table's section (table
  // X with column "Y$$Z" and table "X$$Y" with column Z both give "TAB$$X$$Y$$Z"), or one of
  // its own (columns alike in their first 32 characters), would put two columns' values
  // into one tree.
  std::set<std::u16string> own;
  for (const std::u16string& name : storage_section_names()) {
    if (taken(name) || !own.insert(name).second) {
      const std::string text = "storage section " + message_name(name, 80) + " is already in use";
      raise_error(text.c_str());
    }
  }
}

void TableDef::make_column_trees(storage& store) {
  const size_t made_before = column_sections_.size();
  try {
    for (int32_t i = 0; i < column_count(); ++i) open_tree_of(store, nullptr, i);
  } catch (...) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    while (column_sections_.size() > made_before) {
      registry_entry_t* entry = store.find_section(column_sections_.back()->section_name());
      if (entry != nullptr) {
        root_desc_t& root = entry->root;
        ABTreeEntry* tree = root.tree;
        if (tree == nullptr && root.committed_root != 0) tree = store.find_tree(root.committed_root);
        if (tree != nullptr) {
          drop_tree(store, nullptr, tree);  // also removes the section
        } else {
          store.remove_section(entry);
        }
      }
      column_sections_.pop_back();
    }
    throw;
  }
}

bool TableDef::alter_meta(std::u16string_view text) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const std::u16string t(text);
  // A text that does not parse leaves the meta as it was.
  param_list_t parsed(t.empty() ? nullptr : t.c_str());
  meta_.parse(t.c_str());
  return true;
}

bool TableDef::alterFieldMeta(int32_t i, std::u16string_view text) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (column(i) == nullptr) raise_error("Incorrect col in alterFieldMeta");
  column_def_t& c = columns_[static_cast<size_t>(i)];
  const std::u16string t(text);
  double extent[4] = {c.extent[0], c.extent[1], c.extent[2], c.extent[3]};
  if (c.type == 8) parse_column_extent(t.c_str(), extent);
  c.meta = t;
  std::copy(extent, extent + 4, c.extent);
  return false;
}

bool TableDef::column_extent(int32_t i, column_rect_t& out) const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const column_def_t* c = column(i);
  if (c == nullptr) raise_error("Incorrect col in setroot");
  if (c->type != 8) return false;
  out.kind = 2;
  out.xmin = c->extent[0];
  out.xmax = c->extent[1];
  out.ymin = c->extent[2];
  out.ymax = c->extent[3];
  return true;
}

int32_t TableDef::getidx(std::u16string_view name) const {
  int32_t at = 0;
  if (column_by_name(name, &at) == nullptr) raise_error("Incorrect col in getidx");
  return at;
}

root_desc_t* TableDef::root_by_name(std::u16string_view name) const {
  int32_t at = 0;
  if (column_by_name(name, &at) == nullptr) raise_error("Incorrect col in getroot");
  return store_ != nullptr ? column_root(*store_, at) : nullptr;
}

void TableDef::rebuild() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  for (size_t i = 0; i < columns_.size(); ++i) {
    columns_[i].position = static_cast<int32_t>(i);
    columns_[i].index_position = 0;
    columns_[i].index_kind = 0;
  }
  for (size_t k = 0; k < indexes_.size(); ++k) {
    for (const MultiIndexDef::table_t& t : indexes_[k]->tables()) {
      if (t.name != name_) continue;
      for (const std::u16string& name : t.columns) {
        int32_t at = 0;
        if (!column_by_name(name, &at)) raise_error("Incorrect col in getidx");
        columns_[static_cast<size_t>(at)].index_position = static_cast<int32_t>(k);
        columns_[static_cast<size_t>(at)].index_kind = indexes_[k]->index_kind();
      }
    }
  }
}

column_index_t::column_index_t() = default;
column_index_t::~column_index_t() = default;
column_index_t::column_index_t(column_index_t&&) noexcept = default;
column_index_t& column_index_t::operator=(column_index_t&&) noexcept = default;

namespace {

// A key index's tree {keys, row id} (kind 1) or {keys, row id, table number} (kind 2), a
// shape key stored as its grid rectangle.
ABTreeEntry* open_key_tree(storage& store, server_trx* trx, const MultiIndexDef& index, registry_entry_t& entry,
                           int32_t kind) {
  std::vector<int32_t> codes;
  for (int32_t type : index.key_types()) codes.push_back(type == 8 ? 11 : type);
  const size_t keys = static_cast<size_t>(index.key_count());
  if (codes.size() > keys) codes.resize(keys);
  codes.push_back(3);
  if (kind == kMultiKeyIndex) codes.push_back(2);
  return open_tree(store, trx, &entry.root, static_cast<int32_t>(codes.size()), codes.data(), 0);
}

// The grid of a spatial index as its parameters give it: the extent "xmin", "ymin", "xmax",
// "ymax" (without "xmin" an extent no grid covers) and "ncells" cells per axis (a missing
// count, or one outside 1 ... 2^31 - 1, is no count and gives no cell).
struct index_grid_t {
  grid_spec_t spec;
  bool has_extent = false;
  bool cells_valid = true;
};

index_grid_t grid_of_index(const MultiIndexDef& index) {
  index_grid_t grid;
  grid.spec.full = {1e60, 0, -1e60, -1e60};
  const double xmin = index_param(index, u"xmin", &grid.has_extent);
  if (grid.has_extent) {
    grid.spec.full = {xmin, index_param(index, u"ymin"), index_param(index, u"xmax"), index_param(index, u"ymax")};
  }
  // Every writer states the count: without it the grid's cells are not known (no default
  // is the writer's), and a search over a guessed count finds the wrong rows.
  bool has_cells = false;
  const double ncells = index_param(index, u"ncells", &has_cells);
  grid.cells_valid = has_cells && ncells >= 1 && ncells <= std::numeric_limits<int32_t>::max();
  grid.spec.cells = grid.cells_valid ? static_cast<int32_t>(ncells) : 0;
  const int32_t cells = grid.spec.cells;
  grid.spec.cell_x = cells > 0 ? (grid.spec.full.xmax - grid.spec.full.xmin) / cells : 0;
  grid.spec.cell_y = cells > 0 ? (grid.spec.full.ymax - grid.spec.full.ymin) / cells : 0;
  return grid;
}

}  // namespace

bool TableDef::grid_index_agrees(const MultiIndexDef& index) const {
  if (index.index_kind() != kSpatialIndex) return true;
  const index_grid_t grid = grid_of_index(index);
  // Without an extent the index is no grid (its opening says so); there is nothing to
  // compare.
  if (!grid.has_extent) return true;
  if (!grid.cells_valid || grid.spec.fault() != nullptr) return false;
  // The union of the extents of the shape columns the index names on this table (one, as
  // every writer makes it), from those that carry one.
  bool any = false;
  grid_extent_t columns;
  for (const MultiIndexDef::table_t& t : index.tables()) {
    if (t.name != name_) continue;
    for (const std::u16string& name : t.columns) {
      const column_def_t* c = column_by_name(name);
      if (c == nullptr || c->type != 8) continue;
      if (!param_list_t(c->meta.empty() ? nullptr : c->meta.c_str()).get(u"xmin")) continue;
      const grid_extent_t e{c->extent[0], c->extent[2], c->extent[1], c->extent[3]};
      columns = any ? grid_extent_t{std::min(columns.xmin, e.xmin), std::min(columns.ymin, e.ymin),
                                    std::max(columns.xmax, e.xmax), std::max(columns.ymax, e.ymax)}
                    : e;
      any = true;
    }
  }
  if (!any) return true;
  // The map builders write one text in both, read here by one parser: a value that differs
  // at all was changed. The catalogue's own index build writes the column's extent in "%g"
  // form (six significant digits): that rounding is the only difference allowed.
  const auto agree = [](double column, double index) {
    if (column == index) return true;
    char text[64];
    return format_double(text, sizeof text, "%g", column) != 0 && std::strtod(text, nullptr) == index;
  };
  const grid_extent_t& full = grid.spec.full;
  return agree(columns.xmin, full.xmin) && agree(columns.ymin, full.ymin) && agree(columns.xmax, full.xmax) &&
         agree(columns.ymax, full.ymax);
}

int32_t TableDef::first_index_of_kind(int32_t kind) const {
  for (size_t i = 0; i < indexes_.size(); ++i)
    if (indexes_[i]->index_kind() == kind) return static_cast<int32_t>(i);
  return -1;
}

column_index_t TableDef::open_column_index(storage& store, server_trx* trx, int32_t t, int32_t kind) const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  column_index_t out;
  if (t < 0 || static_cast<size_t>(t) >= indexes_.size()) return out;
  const MultiIndexDef* index = indexes_[static_cast<size_t>(t)];
  const int32_t effective = kind != 0 ? kind : index->index_kind();
  if (effective != kKeyIndex) {
    const int32_t other = first_index_of_kind(effective);
    if (other >= 0) index = indexes_[static_cast<size_t>(other)];
  }
  registry_entry_t* entry = store.find_section(index->name().c_str());
  if (!entry) return out;
  out.kind = effective;
  out.definition = index;
  switch (effective) {
    case kKeyIndex:
    case kMultiKeyIndex:
      out.tree = open_key_tree(store, trx, *index, *entry, effective);
      check_index_not_emptied(store, trx, *index, *out.tree);
      return out;
    case kSpatialIndex: {
      const index_grid_t grid = grid_of_index(*index);
      out.grid = std::make_unique<BTree2dRectSpatial>(trx, &store, index->name().c_str(), grid.spec.cell_x,
                                                      grid.spec.cell_y, grid.spec.full, grid.spec.cells);
      check_index_not_emptied(store, trx, *index, out.grid->tree());
      return out;
    }
    default:
      return column_index_t();
  }
}

const MultiIndexDef* TableDef::index_of_kind(int32_t t, int32_t kind) const {
  if (t == -1) t = first_index_of_kind(kind);
  if (t < 0 || static_cast<size_t>(t) >= indexes_.size()) return nullptr;
  const MultiIndexDef* index = indexes_[static_cast<size_t>(t)];
  return index->index_kind() == kind ? index : nullptr;
}

std::unique_ptr<fulltext_index_t> TableDef::open_fulltext_index(storage& store, server_trx* trx, int32_t t) const {
  const MultiIndexDef* index = index_of_kind(t, kFullTextIndex);
  if (index == nullptr) return nullptr;
  return std::make_unique<fulltext_index_t>(trx, store, index->name(), index->param_text().c_str());
}

namespace {

// A routing index definition over the catalogue: the index definition (one table, one
// shape column), the table's first grid index and the routed column's value tree.
class table_routing_def_t final : public routing_index_def_t {
 public:
  table_routing_def_t(const TableDef& table, const MultiIndexDef& index, storage& store)
      : table_(table), index_(index), store_(store) {}
  std::u16string index_name() const override { return index_.name(); }
  std::u16string param_text() const override { return index_.param_text(); }
  std::u16string section_param(std::u16string_view name) const override {
    return index_.get_param(name);
  }
  int32_t table_count() const override { return static_cast<int32_t>(index_.tables().size()); }
  int32_t column_count(int32_t table) const override {
    const auto& tables = index_.tables();
    return table >= 0 && static_cast<size_t>(table) < tables.size()
               ? static_cast<int32_t>(tables[static_cast<size_t>(table)].columns.size())
               : 0;
  }
  std::unique_ptr<BTree2dRectSpatial> open_grid_index(server_trx* trx) override {
    const int32_t grid = table_.first_index_of_kind(kSpatialIndex);
    if (grid < 0) return nullptr;
    return table_.open_column_index(store_, trx, grid, kSpatialIndex).grid;
  }
  // The column's value tree {object id, shape}, opened as the table's selects open it.
  ABTreeEntry* open_shape_tree(server_trx* trx) override {
    const auto& tables = index_.tables();
    if (tables.empty() || tables.front().columns.empty()) return nullptr;
    int32_t position = 0;
    const column_def_t* column = table_.column_by_name(tables.front().columns.front(), &position);
    if (column == nullptr) raise_error("Incorrect col in getroot");
    return table_.open_column_tree(store_, trx, position);
  }

 private:
  const TableDef& table_;
  const MultiIndexDef& index_;
  storage& store_;
};

}  // namespace

std::unique_ptr<routing_index_t> TableDef::open_routing_index(storage& store, storage* temp, server_trx* trx,
                                                              int32_t t) const {
  const MultiIndexDef* index = index_of_kind(t, kRoutingIndex);
  if (index == nullptr) return nullptr;
  // The index reads its definition only while it opens.
  table_routing_def_t definition(*this, *index, store);
  return std::make_unique<routing_index_t>(trx, &store, temp, definition);
}

ABTreeEntry* TableDef::open_index_tree(const std::u16string& index_name, server_trx* trx) {
  if (store_ == nullptr) return nullptr;
  for (size_t i = 0; i < indexes_.size(); ++i) {
    const MultiIndexDef& index = *indexes_[i];
    if (index.name() != index_name) continue;
    registry_entry_t* entry = store_->find_section(index.name().c_str());
    if (entry == nullptr) return nullptr;
    ABTreeEntry* tree = nullptr;
    switch (index.index_kind()) {
      case kKeyIndex:
      case kMultiKeyIndex:
        tree = open_key_tree(*store_, trx, index, *entry, index.index_kind());
        break;
      case kSpatialIndex:
        tree = open_tree(*store_, trx, &entry->root, 2, kGridIndexCodes, 2);
        break;
      default:
        return nullptr;
    }
    check_index_not_emptied(*store_, trx, index, *tree);
    return tree;
  }
  return nullptr;
}

root_desc_t* TableDef::column_root(storage& store, int32_t i) const {
  const column_def_t* c = column(i);
  if (!c) raise_error("Incorrect col in getroot");
  registry_entry_t* entry = store.find_section(c->storage_name.c_str());
  return entry ? &entry->root : nullptr;
}

void raise_table_damaged(std::u16string_view table, const char* what) {
  std::string name = platform::utf16_to_utf8(table);
  constexpr size_t kNameRoom = 48;
  if (name.size() > kNameRoom) {
    size_t cut = kNameRoom;
    while (cut > 0 && (static_cast<uint8_t>(name[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    name.resize(cut);
  }
  const std::string text = "table " + name + " is damaged (" + what + ")";
  raise_error(text.c_str());
}

void TableDef::raise_damaged(const char* what) const { raise_table_damaged(name_, what); }

int64_t TableDef::ids_given_out() const {
  if (next_oid_ < 1) raise_damaged("next id");
  return next_oid_ - 1;
}

ABTreeEntry* TableDef::open_tree_of(storage& store, server_trx* trx, int32_t i) const {
  root_desc_t* root = column_root(store, i);
  if (root == nullptr && !store.is_read_only()) {
    // A table made on a storage that may be written gets its column trees on first use.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    auto section = std::make_unique<simple_sect_info_t>(column(i)->storage_name, kColumnTreeSection);
    registry_entry_t* entry = store.add_section(section.get());
    if (entry != nullptr) {
      column_sections_.push_back(std::move(section));
      root = &entry->root;
    }
  }
  // A file opened for reading has a tree for every column; only a writable storage makes
  // a missing root anew.
  if (root == nullptr || (store.is_read_only() && storage::visible_root(*root, trx) == 0))
    raise_damaged("column tree missing");
  const int32_t codes[2] = {4, column(i)->type};
  return open_tree(store, trx, root, 2, codes, 2);
}

namespace {

// What a column tree's pages tell of its ends: whether it holds rows, its first and its
// last object id, each only when the pages it lies on read.
struct tree_ends_t {
  bool rows_known = false;
  bool empty = true;
  bool first_known = false;
  bool last_known = false;
  int64_t first = 0;
  int64_t last = 0;
};

int64_t id_of(const aggr_t& layout, const row_t* entry) {
  void* v = nullptr;
  if (entry == nullptr || !layout.value_ptr(*entry, 0, &v)) return 0;
  return *static_cast<const int64_t*>(v);
}

// Releases a tree walk's path when the walk's scope ends, however it ends.
struct path_release_t {
  ABTreeEntry& tree;
  server_trx* trx;
  tree_path_t*& path;
  ~path_release_t() { tree.release_path(trx, &path); }
};

// A page on the way to an end that cannot be read leaves that end unknown: the rows on the
// page raise the engine's error when they are read, and the rest of the table reads.
tree_ends_t tree_ends(ABTreeEntry& tree, server_trx* trx) {
  tree_ends_t ends;
  const aggr_t& layout = tree.layout();
  try {
    ends.empty = !tree.holds_rows(trx);
    ends.rows_known = true;
  } catch (const char*) {
    return ends;
  }
  if (ends.empty) return ends;
  try {
    const row_t* entry = nullptr;
    tree_path_t* path = nullptr;
    const path_release_t release{tree, trx, path};
    if (tree.first(trx, &entry, &path)) {
      ends.first = id_of(layout, entry);
      ends.first_known = true;
    }
  } catch (const char*) {
    ends.first_known = false;
  }
  try {
    // The last row: a seek past every id stands on it (or before rows of the largest id),
    // having read the pages down the tree's right edge alone.
    tree_path_t* path = nullptr;
    const path_release_t release{tree, trx, path};
    row_t key(layout, nullptr);
    layout.set_int(key, 0, std::numeric_limits<int64_t>::max());
    key.set_count(1);
    if (tree.seek_unique(trx, key, &path)) {
      const tree_path_t::level_t& leaf = path->levels[0];
      if (leaf.page != nullptr && leaf.position >= 0) {
        ends.last = id_of(layout, leaf.page->entry(leaf.position));
        ends.last_known = true;
      }
      const row_t* entry = nullptr;
      while (tree.next(trx, &entry, &path, false) && entry != nullptr) {
        ends.last = id_of(layout, entry);
        ends.last_known = true;
      }
    }
  } catch (const char*) {
    ends.last_known = false;
  }
  return ends;
}

}  // namespace

namespace {

// The first 32 units of a name, as a writer that cuts units alone makes a storage name.
std::u16string_view units_32(std::u16string_view name) { return name.substr(0, 32); }

// The extent of row `id`'s shape in a shape column's tree: false when the row holds no
// shape (an empty shape is not indexed either).
bool row_shape_extent(ABTreeEntry& tree, int64_t id, arena_t& scratch, grid_extent_t& out) {
  const aggr_t& layout = tree.layout();
  tree_path_t* path = nullptr;
  const path_release_t release{tree, nullptr, path};
  row_t key(layout, nullptr);
  layout.set_int(key, 0, id);
  key.set_count(1);
  const row_t* entry = nullptr;
  if (!tree.seek_unique(nullptr, key, &path) || !tree.next(nullptr, &entry, &path, false) || entry == nullptr ||
      id_of(layout, entry) != id || !entry->has_column(1))
    return false;
  shape_handle_t* handle = nullptr;
  sunvex::shp_t shape;
  if (!layout.value_ptr_shape(*entry, 1, &handle) || handle == nullptr || !handle->load_shape(shape, &scratch) ||
      shape.size() == 0)
    return false;
  const sunvex::bbox_t e = shape.extent();
  out = {e.xmin, e.ymin, e.xmax, e.ymax};
  return true;
}

// The cells `grid_rect_from_extent` gives an edge at v (the lower edge x0 or y0, the upper
// x1 or y1) on n cells over [fmin, fmax], for any v within `slack` of it: a stored cell
// outside them is not the edge's.
struct edge_cells_t {
  int64_t low = 0, high = -1;

  edge_cells_t(double v, double slack, double fmin, double fmax, int32_t n, bool upper) {
    if (!std::isfinite(v)) return;  // no writer indexes such an edge: nothing holds it
    low = cell(v - slack, fmin, fmax, n, upper);
    high = cell(v + slack, fmin, fmax, n, upper);
  }
  bool holds(uint32_t stored) const { return low <= stored && stored <= high; }

  // As `grid_rect_from_extent` takes one edge, where it gives a cell; beyond the grid the
  // nearest cell it can give (the order of v is kept).
  static int64_t cell(double v, double fmin, double fmax, int32_t n, bool upper) {
    const double span = fmax - fmin;
    const bool flat = !(std::fabs(span) >= 2.220446049250313e-16);
    double a = flat ? n * (v - fmin) + 0.5 : n * (v - fmin) / span + 0.5;
    if (!(a >= -1.0)) a = -1.0;
    if (!(a < n + 2.0)) a = n + 1.0;
    const int64_t i = static_cast<int64_t>(std::trunc(a));
    if (!upper) return std::max<int64_t>(i, 0);
    return i < n ? i + 1 : n;
  }
};

// A tree a check opens for itself, closed again when the check ends unless it was open
// before, and its row layout forgotten unless it was registered before: the checks leave the
// storage's open trees and layouts as they found them.
class check_tree_t {
 public:
  check_tree_t(storage& store, const root_desc_t& root)
      : store_(store),
        root_(root.committed_root),
        was_open_(root_ != 0 && store.find_tree(root_) != nullptr),
        had_layout_(root_ != 0 && store.find_aggr(root_) != nullptr) {}
  ~check_tree_t() {
    if (tree_ == nullptr || was_open_) return;
    const aggr_t* layout = &tree_->layout();
    close_tree(store_, tree_);
    if (!had_layout_ && store_.find_aggr(root_) == layout) unregister_layout(store_, root_, layout);
  }
  check_tree_t(const check_tree_t&) = delete;
  check_tree_t& operator=(const check_tree_t&) = delete;
  ABTreeEntry* operator=(ABTreeEntry* tree) { return tree_ = tree; }

 private:
  storage& store_;
  uint32_t root_;
  bool was_open_;
  bool had_layout_;
  ABTreeEntry* tree_ = nullptr;
};

// A stored rectangle and its row.
struct grid_entry_t {
  grid_rect_t rect;
  int64_t id = 0;
};

// The rows a path's pages hold: every entry of its leaf, and the separator rows of the
// pages above it (entry 0 of an internal page has none); each page as far as it names a
// rectangle and a row.
void path_entries(const ABTreeEntry& tree, const tree_path_t* path, std::vector<grid_entry_t>& out) {
  if (path == nullptr) return;
  const aggr_t& layout = tree.layout();
  for (int32_t level = 0; level < path->depth && level < kMaxTreeDepth; ++level) {
    const tree_page_t* page = path->levels[level].page;
    if (page == nullptr) continue;
    for (int32_t i = level > 0 ? 1 : 0; i < page->count(); ++i) {
      const row_t* entry = page->entry(i);
      grid_rect_t* rect = nullptr;
      void* id = nullptr;
      if (entry == nullptr || !entry->has_column(1) || !layout.value_ptr_rect(*entry, 0, &rect) || rect == nullptr ||
          !layout.value_ptr(*entry, 1, &id) || id == nullptr)
        continue;
      out.push_back({*rect, *static_cast<const int64_t*>(id)});
    }
  }
}

}  // namespace

bool TableDef::names_agree() const {
  if (section_name_ != u"TAB$$" + name_) return false;
  if (entry_ != nullptr && entry_->name != section_name_) return false;
  for (const column_def_t& c : columns_) {
    if (c.storage_name == column_storage_name(section_name_, c.name)) continue;
    std::u16string units(units_32(section_name_));
    units += u"$$";
    units += units_32(c.name);
    if (c.storage_name != units) return false;
  }
  return true;
}

bool TableDef::grid_tree_agrees(storage& store, const MultiIndexDef& index) const {
  if (index.index_kind() != kSpatialIndex) return true;
  const index_grid_t grid = grid_of_index(index);
  if (!grid.has_extent || !grid.cells_valid) return true;  // `grid_index_agrees` tells these
  // The shape column the index names on this table.
  int32_t position = -1;
  for (const MultiIndexDef::table_t& t : index.tables()) {
    if (t.name != name_) continue;
    for (const std::u16string& name : t.columns) {
      int32_t at = -1;
      const column_def_t* c = column_by_name(name, &at);
      if (c != nullptr && c->type == 8 && position < 0) position = at;
    }
  }
  if (position < 0) return true;
  registry_entry_t* section = store.find_section(index.name().c_str());
  // A tree not made yet (a table without rows in a file being written) holds nothing.
  if (section == nullptr || section->root.committed_root == 0) return true;

  // The pages down the tree's left and right edges, each as far as its pages read.
  std::vector<grid_entry_t> entries;
  check_tree_t opened(store, section->root);
  ABTreeEntry* tree = nullptr;
  try {
    tree = opened = open_section_tree(store, nullptr, index.name().c_str(), 2, kGridIndexCodes, 2);
  } catch (const char*) {
    return true;
  }
  try {
    const row_t* entry = nullptr;
    tree_path_t* path = nullptr;
    const path_release_t release{*tree, nullptr, path};
    if (tree->first(nullptr, &entry, &path)) path_entries(*tree, path, entries);
  } catch (const char*) {
  }
  const size_t first_path = entries.size();
  try {
    // A seek past every key stands on the last leaf, having read the tree's right edge.
    const aggr_t& layout = tree->layout();
    tree_path_t* path = nullptr;
    const path_release_t release{*tree, nullptr, path};
    row_t key(layout, nullptr);
    grid_rect_t last;
    last.set(0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0);
    layout.set_rect(key, 0, last);
    layout.set_int(key, 1, std::numeric_limits<int64_t>::max());
    key.set_count(2);
    if (tree->seek_unique(nullptr, key, &path)) path_entries(*tree, path, entries);
  } catch (const char*) {
  }

  // No cell beyond what the count gives: from_extent caps x1 and y1 at the count, and an
  // extent's lower edge lies at most half a cell beyond the grid's.
  const uint32_t n = static_cast<uint32_t>(grid.spec.cells);
  for (const grid_entry_t& e : entries) {
    const grid_rect_t& r = e.rect;
    if (r.x1 > n || r.y1 > n || r.x0 > n + 1 || r.y0 > n + 1) return false;
  }
  // The rows of each path and of both that reach furthest right and furthest up: their
  // upper cells change most with the count (a row that reaches the grid's edge is stored at
  // the count itself). The separators of the pages above the leaves are rows from all over
  // the tree.
  std::vector<int64_t> rows;
  const auto furthest = [&](size_t from, size_t to) {
    size_t right = from, up = from;
    for (size_t i = from; i < to; ++i) {
      if (entries[i].rect.x1 > entries[right].rect.x1) right = i;
      if (entries[i].rect.y1 > entries[up].rect.y1) up = i;
    }
    if (from < to) {
      rows.push_back(entries[right].id);
      rows.push_back(entries[up].id);
    }
  };
  furthest(0, first_path);
  furthest(first_path, entries.size());
  furthest(0, entries.size());
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  const root_desc_t* shape_root = column_root(store, position);
  if (shape_root == nullptr || shape_root->committed_root == 0) return true;
  check_tree_t shapes_opened(store, *shape_root);
  ABTreeEntry* shapes = nullptr;
  try {
    shapes = shapes_opened = open_tree_of(store, nullptr, position);
  } catch (const char*) {
    return true;
  }
  // Shape columns keep their coordinates on a grid of their page (db/codecs/shape_grid.h):
  // a coordinate read lies within a page cell (1e-7 where the page found no grid of its
  // own) of the one the writer indexed. The stored cells are those of the extent within
  // that much, which on a grid of cells that small is a few cells.
  const grid_extent_t& full = grid.spec.full;
  const double ex = 4e-7 + 1e-12 * std::max(std::fabs(full.xmin), std::fabs(full.xmax));
  const double ey = 4e-7 + 1e-12 * std::max(std::fabs(full.ymin), std::fabs(full.ymax));
  arena_t scratch;
  for (const int64_t id : rows) {
    grid_extent_t e;
    try {
      if (!row_shape_extent(*shapes, id, scratch, e)) continue;
    } catch (const char*) {
      continue;
    }
    scratch.clear();
    const int32_t n = grid.spec.cells;
    const edge_cells_t x0{e.xmin, ex, full.xmin, full.xmax, n, false}, x1{e.xmax, ex, full.xmin, full.xmax, n, true};
    const edge_cells_t y0{e.ymin, ey, full.ymin, full.ymax, n, false}, y1{e.ymax, ey, full.ymin, full.ymax, n, true};
    for (const grid_entry_t& g : entries) {
      if (g.id != id) continue;
      if (!x0.holds(g.rect.x0) || !x1.holds(g.rect.x1) || !y0.holds(g.rect.y0) || !y1.holds(g.rect.y1)) return false;
    }
  }
  return true;
}

bool TableDef::footprints_agree(storage& store) const {
  int32_t shape = -1;
  bool raster = false;
  for (const column_def_t& c : columns_) {
    if (c.type == 10) raster = true;
    if (c.type == 8 && shape < 0) shape = c.position;
  }
  if (!raster || shape < 0) return true;
  const column_def_t& column = columns_[static_cast<size_t>(shape)];
  const bool has_extent = param_list_t(column.meta.empty() ? nullptr : column.meta.c_str()).get(u"xmin") != nullptr;
  const double xmin = column.extent[0], xmax = column.extent[1], ymin = column.extent[2], ymax = column.extent[3];
  // The writers give the extent as the footprints' union in full precision. A footprint
  // read lies within about 1e-7 of the one written (shape columns keep coordinates on a grid
  // of their page, db/codecs/shape_grid.h).
  const auto slack = [](double lo, double hi) { return 4e-7 + 1e-12 * std::max(std::fabs(lo), std::fabs(hi)); };
  const double sx = slack(xmin, xmax), sy = slack(ymin, ymax);
  const root_desc_t* root = column_root(store, shape);
  if (root == nullptr || root->committed_root == 0) return true;

  // Each footprint's other twin: its rectangle in the tier's grid index, all of them (one
  // a tile, read once).
  std::unordered_map<int64_t, grid_rect_t> cells;
  index_grid_t grid;
  for (const MultiIndexDef* index : indexes_) {
    if (index->index_kind() != kSpatialIndex) continue;
    bool names_shape = false;
    for (const MultiIndexDef::table_t& t : index->tables())
      if (t.name == name_)
        for (const std::u16string& c : t.columns) names_shape = names_shape || c == column.name;
    if (!names_shape) continue;
    grid = grid_of_index(*index);
    const registry_entry_t* section = store.find_section(index->name().c_str());
    if (!grid.has_extent || !grid.cells_valid || section == nullptr || section->root.committed_root == 0) break;
    check_tree_t opened(store, section->root);
    try {
      ABTreeEntry* tree = opened = open_section_tree(store, nullptr, index->name().c_str(), 2, kGridIndexCodes, 2);
      const aggr_t& layout = tree->layout();
      const row_t* entry = nullptr;
      tree_path_t* path = nullptr;
      const path_release_t release{*tree, nullptr, path};
      for (bool more = tree->first(nullptr, &entry, &path); more && entry != nullptr;
           more = tree->next(nullptr, &entry, &path, false)) {
        grid_rect_t* rect = nullptr;
        void* id = nullptr;
        if (entry->has_column(1) && layout.value_ptr_rect(*entry, 0, &rect) && rect != nullptr &&
            layout.value_ptr(*entry, 1, &id) && id != nullptr)
          cells[*static_cast<const int64_t*>(id)] = *rect;
      }
    } catch (const char*) {
      cells.clear();  // a page that does not read: the tiles on it tell it when drawn
    }
    break;
  }
  const grid_extent_t& full = grid.spec.full;
  const double ex = 4e-7 + 1e-12 * std::max(std::fabs(full.xmin), std::fabs(full.xmax));
  const double ey = 4e-7 + 1e-12 * std::max(std::fabs(full.ymin), std::fabs(full.ymax));

  check_tree_t opened(store, *root);
  ABTreeEntry* tree = nullptr;
  try {
    tree = opened = open_tree_of(store, nullptr, shape);
  } catch (const char*) {
    return true;
  }
  const aggr_t& layout = tree->layout();
  arena_t scratch;
  const row_t* entry = nullptr;
  tree_path_t* path = nullptr;
  const path_release_t release{*tree, nullptr, path};
  try {
    for (bool more = tree->first(nullptr, &entry, &path); more && entry != nullptr;
         more = tree->next(nullptr, &entry, &path, false)) {
      shape_handle_t* handle = nullptr;
      sunvex::shp_t footprint;
      const auto stored = cells.find(id_of(layout, entry));
      if (!entry->has_column(1) || !layout.value_ptr_shape(*entry, 1, &handle) || handle == nullptr ||
          !handle->load_shape(footprint, &scratch) || footprint.size() == 0) {
        // A tile without a footprint is not indexed: one its grid index holds has lost it.
        if (stored != cells.end()) return false;
        continue;
      }
      const sunvex::bbox_t e = footprint.extent();
      scratch.clear();
      if (has_extent && !(e.xmin >= xmin - sx && e.xmax <= xmax + sx && e.ymin >= ymin - sy && e.ymax <= ymax + sy))
        return false;
      if (stored == cells.end()) continue;
      const int32_t n = grid.spec.cells;
      const grid_rect_t& r = stored->second;
      if (!edge_cells_t(e.xmin, ex, full.xmin, full.xmax, n, false).holds(r.x0) ||
          !edge_cells_t(e.xmax, ex, full.xmin, full.xmax, n, true).holds(r.x1) ||
          !edge_cells_t(e.ymin, ey, full.ymin, full.ymax, n, false).holds(r.y0) ||
          !edge_cells_t(e.ymax, ey, full.ymin, full.ymax, n, true).holds(r.y1))
        return false;
    }
  } catch (const char*) {
    // A page that does not read: its rows tell the damage when they are drawn.
  }
  return true;
}

bool TableDef::column_has_value(storage& store, server_trx* trx, int32_t i) const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (column_has_value_.size() != columns_.size()) column_has_value_.assign(columns_.size(), -1);
  if (column_has_value_[static_cast<size_t>(i)] < 0) {
    ABTreeEntry& tree = *open_column_tree(store, trx, i);
    const row_t* entry = nullptr;
    tree_path_t* path = nullptr;
    const path_release_t release{tree, trx, path};
    // A row's entry holds the object id alone when its value is null.
    bool found = false;
    for (bool more = tree.first(trx, &entry, &path); more && entry != nullptr;
         more = tree.next(trx, &entry, &path, false)) {
      found = entry->count >= 2;
      if (found) break;
    }
    column_has_value_[static_cast<size_t>(i)] = found ? 1 : 0;
  }
  return column_has_value_[static_cast<size_t>(i)] == 1;
}

void TableDef::check_index_not_emptied(storage& store, server_trx* trx, const MultiIndexDef& index,
                                       ABTreeEntry& tree) const {
  if (!store.is_read_only() || tree.holds_rows(trx)) return;
  for (const MultiIndexDef::table_t& t : index.tables()) {
    if (t.name != name_ || t.columns.empty()) continue;
    int32_t position = -1;
    if (column_by_name(t.columns.front(), &position) == nullptr) return;
    if (!column_has_value(store, trx, position)) return;
    const std::string what = "index " + message_name(index.name(), 48) + " is empty";
    raise_damaged(what.c_str());
  }
}

const char* TableDef::check_trees(storage& store, server_trx* trx) const {
  if (next_oid_ < 1) return "next id";
  // Two ends that were read and differ contradict each other; an end that does not read is
  // its own column's damage, told when its rows are read.
  tree_ends_t common;
  for (int32_t i = 0; i < column_count(); ++i) {
    const tree_ends_t ends = tree_ends(*open_tree_of(store, trx, i), trx);
    if (ends.last_known && ends.last >= next_oid_) return "ids beyond the next id";
    if (ends.rows_known) {
      if (common.rows_known && ends.empty != common.empty) return "column trees differ";
      common.rows_known = true;
      common.empty = ends.empty;
    }
    if (ends.first_known) {
      if (common.first_known && ends.first != common.first) return "column trees differ";
      common.first_known = true;
      common.first = ends.first;
    }
    if (ends.last_known) {
      if (common.last_known && ends.last != common.last) return "column trees differ";
      common.last_known = true;
      common.last = ends.last;
    }
  }
  return nullptr;
}

ABTreeEntry* TableDef::open_column_tree(storage& store, server_trx* trx, int32_t i) const {
  if (column(i) == nullptr) raise_error("Incorrect col in getroot");
  if (!trees_checked_.load(std::memory_order_acquire)) {
    // The check reads each column's end pages once; a table it finds damaged stays so.
    const char* what = trees_damage_.load(std::memory_order_acquire);
    if (what == nullptr) {
      what = check_trees(store, trx);
      if (what != nullptr) trees_damage_.store(what, std::memory_order_release);
      else trees_checked_.store(true, std::memory_order_release);
    }
    if (what != nullptr) raise_damaged(what);
  }
  return open_tree_of(store, trx, i);
}

void TableDef::describe(cli_request_t& reply) const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  reply.write_wstr(name_.c_str());
  reply.write_wstr(owned_text(meta_.to_text()).c_str());
  reply.write_int(column_count());
  for (const column_def_t& c : columns_) {
    reply.write_wstr(c.name.c_str());
    reply.write_int(c.type);
    reply.write_wstr(c.meta.c_str());
  }
  if (columns_.empty()) return;
  double e[4];
  extent(e);
  for (double v : e) reply.write_double(v);
  reply.write_int(index_count());
  for (int32_t i = 0; i < index_count(); ++i) {
    index_desc_t d;
    if (!index_desc(i, d)) continue;
    reply.write_int(d.kind);
    reply.write_int(d.key_type);
    reply.write_wstr(d.name.c_str());
    reply.write_wstr(d.table.c_str());
    reply.write_wstr(d.first_column.c_str());
    reply.write_wstr(d.params.c_str());
  }
}

// ---- MultiIndexDef ----

std::unique_ptr<MultiIndexDef> MultiIndexDef::read_record(int32_t form, sess_t& source, uint32_t length) {
  constexpr const char* kError = "Can't load index record";
  body_reader_t body(source, length);
  std::unique_ptr<MultiIndexDef> index(new MultiIndexDef);
  index->form_ = form;
  try {
    index->name_ = read_text(body);
    if (form == kIndexSectionOld) {
      table_t table;
      table.name = read_text(body);
      index->params_.read(body);
      const uint32_t keys = read_count(body, kError);
      for (uint32_t i = 0; i < keys; ++i) {
        table.columns.push_back(read_text(body));
        read_text(body);
        readVluint7(body);
        index->key_types_.push_back(static_cast<int32_t>(readVluint7(body)));
        readVluint7(body);
      }
      index->tables_.push_back(std::move(table));
      index->key_count_ = static_cast<int32_t>(keys);
      index->kind_ = !index->key_types_.empty() && index->key_types_[0] == 8 ? kSpatialIndex : kKeyIndex;
    } else {
      index->params_.read(body);
      index->kind_ = static_cast<int32_t>(readVluint7(body));
      const uint32_t keys = read_count(body, kError);
      for (uint32_t i = 0; i < keys; ++i) index->key_types_.push_back(static_cast<int32_t>(readVluint7(body)));
      const uint32_t tables = read_count(body, kError);
      for (uint32_t t = 0; t < tables; ++t) {
        table_t table;
        table.name = read_text(body);
        table.text = read_text(body);
        const uint32_t columns = read_count(body, kError);
        for (uint32_t c = 0; c < columns; ++c) table.columns.push_back(read_text(body));
        index->tables_.push_back(std::move(table));
      }
      const bool all_shapes = std::all_of(index->key_types_.begin(), index->key_types_.end(),
                                          [](int32_t t) { return t == 8; });
      index->key_count_ = static_cast<int32_t>(keys);
      if (keys == 0 || all_shapes) {
        index->key_count_ = 1;
        index->key_types_.resize(1, 8);
      }
    }
  } catch (const char*) {
    body.skip_rest();
    raise_error(kError);
  }
  body.skip_rest();
  index->key_types_.push_back(4);
  index->key_types_.push_back(2);
  index->set_params_text();
  return index;
}

void MultiIndexDef::set_params_text() { params_text_ = owned_text(params_.to_text()); }

std::u16string MultiIndexDef::param_text() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return params_text_;
}

std::u16string MultiIndexDef::get_param(std::u16string_view name, bool* found) const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const char16_t* v = params_.get(std::u16string(name).c_str());
  if (found != nullptr) *found = v != nullptr;
  return v != nullptr ? std::u16string(v) : std::u16string();
}

bool MultiIndexDef::set_param(std::u16string_view name, std::u16string_view value) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  params_.set(std::u16string(name).c_str(), std::u16string(value).c_str());
  set_params_text();
  return true;
}

std::unique_ptr<MultiIndexDef> MultiIndexDef::create(index_catalog_t& catalog, const description_t& d) {
  constexpr const char* kNoTable = "inexistent table in multiindex create";
  constexpr const char* kNoColumn = "inexistent column in multiindex create";
  std::unique_ptr<MultiIndexDef> index(new MultiIndexDef);
  std::lock_guard<std::recursive_mutex> hold(index->lock_);
  index->form_ = kIndexSection;
  index->params_text_ = d.params;
  if (!d.params.empty()) index->params_.parse(d.params.c_str());
  if (d.tables.empty()) raise_error(kNoTable);
  // Key types from the first table's columns; every table and column must exist.
  for (size_t t = 0; t < d.tables.size(); ++t) {
    const table_t& entry = d.tables[t];
    const TableDef* table = catalog.find_table(entry.name);
    if (table == nullptr) raise_error(kNoTable);
    for (const std::u16string& name : entry.columns) {
      const column_def_t* column = table->column_by_name(name);
      if (column == nullptr) raise_error(kNoColumn);
      if (t == 0) index->key_types_.push_back(column->type);
    }
    index->tables_.push_back(entry);
  }
  index->key_count_ = static_cast<int32_t>(index->key_types_.size());
  const bool shape_key = !index->key_types_.empty() && index->key_types_[0] == 8;
  index->key_types_.push_back(4);
  index->key_types_.push_back(2);

  if (!d.name.empty()) {
    if (catalog.name_taken(d.name)) raise_error("Such an index already exists");
    index->name_ = d.name;
  } else {
    std::u16string name;
    for (const table_t& t : index->tables_) name += t.name + u"$$";
    for (int32_t k = 0; k < index->key_count_; ++k) name += std::u16string(u"$$") + type_name(index->key_types_[static_cast<size_t>(k)]);
    while (catalog.name_taken(name)) name += u'_';
    index->name_ = std::move(name);
  }

  const char16_t* type = index->params_.get(u"type");
  const std::u16string_view kind_text = type != nullptr ? std::u16string_view(type) : std::u16string_view();
  if (kind_text == u"freetext") {
    index->kind_ = kFullTextIndex;
    if (!fulltext_index_define_tables(catalog, index->name_)) raise_error("can't define index sub-tables");
  } else if (kind_text == u"routing") {
    index->kind_ = kRoutingIndex;
    if (!routing_index_define_tables(catalog, index->name_)) raise_error("can't define index sub-tables");
  } else {
    index->kind_ = shape_key ? kSpatialIndex : index->tables_.size() > 1 ? kMultiKeyIndex : kKeyIndex;
  }
  return index;
}

void MultiIndexDef::attach(storage& store) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  registry_entry_t* entry = store.add_section(this);
  if (entry == nullptr) raise_error("Can't attach section");
  entry_ = entry;
}

bool MultiIndexDef::key_type(int32_t i, int32_t* out) const {
  if (i < 0 || i >= static_cast<int32_t>(key_types_.size())) return false;
  *out = key_types_[static_cast<size_t>(i)];
  return true;
}

void MultiIndexDef::write_body(sess_t& out) const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  write_text(out, name_);
  if (form_ == kIndexSectionOld && tables_.size() == 1) {
    const table_t& t = tables_.front();
    write_text(out, t.name);
    params_.write(out);
    write_vluint7(static_cast<uint32_t>(key_count_), out);
    for (int32_t i = 0; i < key_count_; ++i) {
      write_text(out, i < static_cast<int32_t>(t.columns.size()) ? t.columns[static_cast<size_t>(i)] : u"");
      write_text(out, u"");
      write_vluint7(0, out);
      write_vluint7(static_cast<uint32_t>(key_types_[static_cast<size_t>(i)]), out);
      write_vluint7(0, out);
    }
    return;
  }
  params_.write(out);
  write_vluint7(static_cast<uint32_t>(kind_), out);
  write_vluint7(static_cast<uint32_t>(key_count_), out);
  for (int32_t i = 0; i < key_count_; ++i) write_vluint7(static_cast<uint32_t>(key_types_[static_cast<size_t>(i)]), out);
  write_vluint7(static_cast<uint32_t>(tables_.size()), out);
  for (const table_t& t : tables_) {
    write_text(out, t.name);
    write_text(out, t.text);
    write_vluint7(static_cast<uint32_t>(t.columns.size()), out);
    for (const std::u16string& c : t.columns) write_text(out, c);
  }
}

void MultiIndexDef::describe(cli_request_t& reply) const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  reply.write_int(kind_);
  reply.write_wstr(name_.c_str());
  reply.write_wstr(params_text_.c_str());
  reply.write_int(key_count_);
  for (int32_t i = 0; i < key_count_; ++i) reply.write_int(key_types_[static_cast<size_t>(i)]);
  reply.write_int(static_cast<int32_t>(tables_.size()));
  for (const table_t& t : tables_) {
    reply.write_wstr(t.name.c_str());
    reply.write_wstr(t.text.c_str());
    reply.write_int(static_cast<int32_t>(t.columns.size()));
    for (const std::u16string& c : t.columns) reply.write_wstr(c.c_str());
  }
}

// ---- LonelyIndexDef ----

LonelyIndexDef::LonelyIndexDef(std::u16string_view name, int32_t key_count, const int32_t* key_types) {
  name_ = name;
  for (int32_t i = 0; key_types != nullptr && i < key_count; ++i) key_types_.push_back(key_types[i]);
}

void LonelyIndexDef::write_body(sess_t& out) const {
  write_text(out, name_);
  write_vluint7(static_cast<uint32_t>(key_types_.size()), out);
  for (int32_t type : key_types_) write_vluint7(static_cast<uint32_t>(type), out);
}

void LonelyIndexDef::attach(storage& store) {
  registry_entry_t* entry = store.add_section(this);
  if (entry == nullptr) raise_error("Can't attach section");
  entry_ = entry;
}

}  // namespace qzd

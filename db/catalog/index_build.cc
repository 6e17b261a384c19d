// Request 19: an index definition made over a table and filled from the table's rows.
//
// The key columns' value trees are walked in step (a row is taken while every column has
// an entry; the walk ends with the shortest tree). A shape key gives one entry per row: the
// grid rectangle of the union of the row's non-empty shapes on the index grid, and the row
// id. Other keys give the key columns' values in order (float and double as doubles,
// strings as text, other types as integers) and the row id; a shape after the first key
// is refused ("Shapes may not be subindexed").
//
// The entries go to an index maker, which hands them to the index tree. A definition must
// not claim entries its tree does not hold: when the maker reports any entry refused,
// request 19 fails with "index entries could not be stored" and the definition it made is
// removed again, with its section and its tree. Full-text and routing definitions are made
// by request 19 only over an empty table; over rows they are refused in words that say so.
//
// The maker's batch limit is the catalogue's (`Schema::set_index_batch_limit`, by default
// the maker's 4,000,000 rows): tests lower it to reach several run files with a few rows.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/engine_error.h"
#include "core/shape.h"
#include "db/base/engine_text.h"
#include "db/base/param_list.h"
#include "db/catalog/schema.h"
#include "db/index/grid_index.h"
#include "db/index/index_maker.h"
#include "db/tree/btree.h"
#include "db/tree/value_handle.h"

namespace qzd {

namespace {

// The scratch arena of a scan is cleared whenever it holds more than this.
constexpr size_t kScratchLimit = 1000000;

double number_of(const char16_t* text) {
  if (text == nullptr) return 0;
  std::string ascii;
  for (; *text && ascii.size() < 64; ++text) ascii += *text < 0x80 ? static_cast<char>(*text) : '?';
  return std::strtod(ascii.c_str(), nullptr);
}

// "%g" of the four numbers as "xmin=..;ymin=..;xmax=..;ymax=..;" (the C locale: the program
// never changes the numeric locale).
std::u16string extent_text(const grid_extent_t& e) {
  // Each number in "%g" form, URL-encoded as values of a "name=value;" list are ("1e+06"
  // keeps its "+", which a list would read as a space).
  const std::pair<const char16_t*, double> values[] = {{u"xmin=", e.xmin}, {u";ymin=", e.ymin}, {u";xmax=", e.xmax},
                                                       {u";ymax=", e.ymax}};
  std::u16string out;
  for (const auto& [name, value] : values) {
    out += name;
    out += url_encode_double(value).view();
  }
  return out + u";";
}

// One key column's value tree, walked in step with the others.
struct column_walk_t {
  ABTreeEntry* tree = nullptr;
  int32_t type = 0;
  const row_t* entry = nullptr;
  tree_path_t* path = nullptr;
};

struct walks_t {
  std::vector<column_walk_t> columns;
  server_trx* trx = nullptr;
  ~walks_t() {
    for (column_walk_t& c : columns)
      if (c.tree != nullptr) c.tree->release_path(trx, &c.path);
  }
  bool first() {
    for (column_walk_t& c : columns)
      if (!c.tree->first(trx, &c.entry, &c.path) || c.entry == nullptr) return false;
    return !columns.empty();
  }
  bool next() {
    for (column_walk_t& c : columns)
      if (!c.tree->next(trx, &c.entry, &c.path, false) || c.entry == nullptr) return false;
    return true;
  }
};

// The value slot of a column entry {object id, value}, or null for a null value.
void* value_of(const column_walk_t& c) {
  void* slot = nullptr;
  if (!c.entry->has_column(1) || !c.tree->layout().value_ptr(*c.entry, 1, &slot)) return nullptr;
  return slot;
}

int64_t row_id_of(const column_walk_t& c) {
  void* slot = nullptr;
  if (!c.tree->layout().value_ptr(*c.entry, 0, &slot)) return 0;
  return *static_cast<const int64_t*>(slot);
}

}  // namespace

bool Schema::build_index(uint32_t transaction, std::u16string_view table_name,
                         const std::vector<std::u16string>& columns, std::u16string_view param_text) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  TableDef* table = find_table(table_name);
  if (table == nullptr) raise_error("Attempt to create an index for unknown table");
  // A definition without a key would be reported built while it holds nothing of the rows.
  if (columns.empty()) raise_error("an index needs at least one column");
  catalog_trx_t* owner = this->transaction(transaction);
  server_trx* trx = owner != nullptr ? &owner->trx : nullptr;

  // The key columns, up to the first unknown name (the definition refuses that one).
  std::vector<int32_t> positions;
  for (const std::u16string& name : columns) {
    int32_t at = 0;
    if (table->column_by_name(name, &at) == nullptr) break;
    positions.push_back(at);
  }

  // A shape key: the index extent and cells, from the parameters or made from the shape
  // columns' extents.
  std::u16string params(param_text);
  const bool shape_key = !positions.empty() && table->column(positions.front())->type == 8;
  grid_spec_t grid;
  if (shape_key) {
    if (params.empty()) {
      bool any = false;
      for (int32_t at : positions) {
        const column_def_t& c = *table->column(at);
        if (c.type != 8) continue;
        const grid_extent_t e{c.extent[0], c.extent[2], c.extent[1], c.extent[3]};
        if (!any) {
          grid.full = e;
          any = true;
        } else {
          grid.full = {std::min(grid.full.xmin, e.xmin), std::min(grid.full.ymin, e.ymin),
                       std::max(grid.full.xmax, e.xmax), std::max(grid.full.ymax, e.ymax)};
        }
      }
      params = extent_text(grid.full);
    } else {
      param_list_t list(params.c_str());
      grid.full = {number_of(list.get(u"xmin")), number_of(list.get(u"ymin")), number_of(list.get(u"xmax")),
                   number_of(list.get(u"ymax"))};
      if (const char16_t* n = list.get(u"ncells")) {
        const double cells = number_of(n);
        // A count that is no count keeps the default.
        if (cells >= 1 && cells <= 1e9) grid.cells = static_cast<int32_t>(cells);
      }
    }
    // The stored parameters say the count the rows are indexed on: a reader takes a grid
    // without one for damage.
    if (param_list_t(params.c_str()).get(u"ncells") == nullptr) {
      if (!params.empty() && params.back() != u';') params += u';';
      for (const char c : "ncells=" + std::to_string(grid.cells) + ";") params += static_cast<char16_t>(c);
    }
  }

  const size_t mark = objects_.size();
  MultiIndexDef* index = create_index(transaction, table_name, columns, params);
  try {
    // A reader refuses a grid whose extent is not its shape column's, or whose cells cannot
    // cover it: such an index is not made either.
    if (!table->grid_index_agrees(*index)) raise_error("the index's grid does not agree with its shape column");
    // The new index's tree, opened once for the transaction: it is registered with the
    // main storage (made there when new); the handle is not kept.
    table->open_column_index(*main_, trx, table->index_count() - 1, 0);

    std::vector<int32_t> types;
    if (shape_key) {
      types = {8, 3};
      grid.cell_x = grid.cells > 0 ? (grid.full.xmax - grid.full.xmin) / grid.cells : 0;
      grid.cell_y = grid.cells > 0 ? (grid.full.ymax - grid.full.ymin) / grid.cells : 0;
    } else {
      for (int32_t at : positions) types.push_back(table->column(at)->type);
      types.push_back(4);
    }
    bool stored = true;
    {
      index_maker_t maker(main_, trx, table, index->name(), static_cast<int32_t>(types.size()), types.data(),
                          index->name(), false, false, index_batch_limit_);
      // Full-text and routing indexes keep their entries in sub-tables of their own, which
      // the maker does not fill: over a table with rows such a build is refused when the
      // first row is met (over an empty table the definition is all there is to make).
      const char* unfillable = nullptr;
      if (index->index_kind() == kFullTextIndex)
        unfillable = "a freetext index cannot be built over a table that holds rows";
      else if (index->index_kind() == kRoutingIndex)
        unfillable = "a routing index cannot be built over a table that holds rows";
      const aggr_t& layout = maker.layout();
      walks_t walks;
      walks.trx = trx;
      for (int32_t at : positions)
        walks.columns.push_back({table->open_column_tree(*main_, trx, at), table->column(at)->type});
      arena_t scratch;
      build_scratch_peak_ = 0;
      for (bool more = walks.first(); more; more = walks.next()) {
        if (unfillable != nullptr) raise_error(unfillable);
        const int64_t row_id = row_id_of(walks.columns.front());
        row_t row(layout, nullptr);
        if (shape_key) {
          bool any = false;
          sunvex::bbox_t box;
          for (const column_walk_t& c : walks.columns) {
            if (c.type != 8) continue;
            const auto* handle = static_cast<const shape_handle_t*>(value_of(c));
            sunvex::shp_t shape;
            if (handle == nullptr || !handle->load_shape(shape, &scratch)) continue;
            const sunvex::bbox_t e = shape.extent();
            if (!any) {
              box = e;
              any = true;
            } else {
              box.xmin = std::min(box.xmin, e.xmin), box.ymin = std::min(box.ymin, e.ymin);
              box.xmax = std::max(box.xmax, e.xmax), box.ymax = std::max(box.ymax, e.ymax);
            }
          }
          if (any) {
            layout.set_rect(row, 0, grid_rect_from_extent({box.xmin, box.ymin, box.xmax, box.ymax}, grid.full, grid.cells));
            layout.set_int(row, 1, row_id);
            maker.add(row);
          }
        } else {
          for (size_t k = 0; k < walks.columns.size(); ++k) {
            const column_walk_t& c = walks.columns[k];
            const int32_t i = static_cast<int32_t>(k);
            const void* slot = value_of(c);
            if (c.type == 8) raise_error("Shapes may not be subindexed");
            if (slot == nullptr) continue;
            if (c.type == 5 || c.type == 6) {
              layout.set_double(row, i, static_cast<const double_value_t*>(slot)->value);
            } else if (c.type == 7) {
              const auto* text = static_cast<const bytes_value_t*>(slot);
              const std::string utf8(reinterpret_cast<const char*>(text->data), static_cast<size_t>(text->length));
              layout.set_text(row, i, utf8.c_str(), &scratch);
            } else if (c.type >= 1 && c.type <= 4) {
              layout.set_int(row, i, *static_cast<const int64_t*>(slot));
            }
          }
          layout.set_int(row, static_cast<int32_t>(walks.columns.size()), row_id);
          maker.add(row);
        }
        layout.clear_row(row);
        build_scratch_peak_ = std::max(build_scratch_peak_, scratch.total());
        if (scratch.total() > kScratchLimit) scratch.clear();
      }
      stored = maker.finish() && maker.refused() == 0;
    }
    if (!stored) raise_error("index entries could not be stored");
  } catch (...) {
    forget_objects_since(mark, trx);
    throw;
  }
  return true;
}

}  // namespace qzd

#include "db/query/catalog_schema.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <utility>
#include <mutex>
#include <vector>

#include "core/blob.h"
#include "core/engine_error.h"
#include "core/shape.h"
#include "core/str.h"
#include "db/base/arena.h"
#include "db/base/engine_text.h"
#include "db/catalog/connection.h"
#include "db/catalog/fulltext_locator.h"
#include "db/catalog/request.h"
#include "db/catalog/schema.h"
#include "db/catalog/table_writer.h"
#include "db/query/served_page.h"
#include "db/query/shape_clip.h"
#include "db/query/ttm_record_set.h"
#include "db/query/ttm_session.h"
#include "db/query/value_ops.h"
#include "db/query/views.h"
#include "db/tree/btree.h"
#include "db/tree/record_layout.h"
#include "db/tree/value_handle.h"

namespace qzd {

using sunvex::blob_t;
using sunvex::str_t;

namespace {

// Decoded blobs and shapes are copied out of the arena at once; it is emptied when it grows
// past this.
constexpr size_t kArenaLimit = 1000000;

// The storage transaction of a catalogue transaction id, or none when the id is 0 or the
// transaction has ended.
server_trx* live_trx(Schema& schema, uint32_t id) {
  catalog_trx_t* t = id ? schema.transaction(id) : nullptr;
  return t ? &t->trx : nullptr;
}

// The parts of a full-text index definition: its tables and their columns.
std::vector<fulltext_part_t> fulltext_parts_of(const MultiIndexDef& index) {
  std::vector<fulltext_part_t> parts;
  for (const MultiIndexDef::table_t& t : index.tables()) parts.push_back({t.name, t.columns});
  return parts;
}

// A cursor over one column's value tree.
class tree_column_cursor_t final : public column_cursor_t {
 public:
  tree_column_cursor_t(Schema& schema, const TableDef& table, ABTreeEntry* tree, int type, uint32_t transaction)
      : schema_(schema), table_(table), tree_(tree), type_(type), transaction_(transaction) {}
  ~tree_column_cursor_t() override { release(); }

  bool next() override {
    server_trx* trx = current_trx();
    const bool walking = path_ != nullptr;
    const int64_t previous = walking ? row_id() : 0;
    const bool moved = walking ? tree_->next(trx, &entry_, &path_, false) : tree_->first(trx, &entry_, &path_);
    if (!moved || !entry_) {
      release();
      return false;
    }
    // A column holds each row once: its ids ascend.
    if (walking && row_id() <= previous) table_.raise_damaged("object id twice");
    return true;
  }

  bool seek(int64_t row_id) override {
    server_trx* trx = current_trx();
    // One key row, kept for every later seek (an integer id: nothing to clear).
    if (!key_) key_ = std::make_unique<row_t>(tree_->layout(), nullptr);
    row_t& key = *key_;
    tree_->layout().set_int(key, 0, row_id);
    key.set_count(1);
    // A column holds each row id once: the seek reads only the pages down to the id's leaf.
    if (!tree_->seek_unique(trx, key, &path_) || !tree_->next(trx, &entry_, &path_, false) || !entry_) {
      release();
      return false;
    }
    return true;
  }

  int64_t row_id() const override {
    void* v = nullptr;
    if (!entry_ || !tree_->layout().value_ptr(*entry_, 0, &v)) return 0;
    return *static_cast<const int64_t*>(v);
  }

  void fetch(vm_cell_t& out) override {
    out = vm_cell_t{};
    const aggr_t& layout = tree_->layout();
    void* slot = nullptr;
    if (!entry_ || !entry_->has_column(1) || !layout.value_ptr(*entry_, 1, &slot)) {
      out.null = 1;
      return;
    }
    if (arena_.total() > kArenaLimit) arena_.clear();
    switch (type_) {
      case 1:
      case 2:
        out.set_i32(static_cast<int32_t>(*static_cast<const int64_t*>(slot)));
        return;
      case 3:
      case 4:
        out.set_i64(*static_cast<const int64_t*>(slot));
        return;
      case 5:
      case 6:
        out.set_real(static_cast<const double_value_t*>(slot)->value);
        return;
      case 7: {
        const auto* text = static_cast<const bytes_value_t*>(slot);
        const std::u16string wide = stored_text_to_utf16(
            std::string_view(reinterpret_cast<const char*>(text->data), static_cast<size_t>(text->length)));
        out.set_ptr(new str_t(std::u16string_view(wide)));
        return;
      }
      case 8: {
        // A row's shape is often read twice (a window condition, then the clip): it is
        // decoded once and the second read copies the bytes.
        auto value = std::make_unique<shape_value_t>();
        const int64_t row = row_id();
        if (shape_row_ != row) {
          shape_row_ = -1;
          const auto* handle = static_cast<const shape_handle_t*>(slot);
          if (!handle->load_shape(value->shape, &arena_)) {
            // A value in data pages whose chain cannot be read is damage, not a null shape.
            if (handle->in_pages) raise_error("shape reading failed");
            out.null = 1;
            return;
          }
          shape_.assign_bytes(value->shape.data(), value->shape.size());
          shape_row_ = row;
        } else {
          value->shape.assign_bytes(shape_.data(), shape_.size());
        }
        out.set_ptr(static_cast<vm_object_t*>(value.release()));
        return;
      }
      case 10: {
        auto value = std::make_unique<raster_value_t>();
        if (!static_cast<const raster_handle_t*>(slot)->decompress(&schema_.main_storage(), &layout, value->record)) {
          out.null = 1;
          return;
        }
        out.set_ptr(static_cast<vm_object_t*>(value.release()));
        return;
      }
      case 9:
      case 12: {
        uint8_t* bytes = nullptr;
        int32_t count = 0;
        if (!static_cast<const blob_handle_t*>(slot)->read_all(&schema_.main_storage(), &layout, &bytes, &count,
                                                                &arena_)) {
          out.null = 1;
          return;
        }
        out.set_ptr(new blob_t(bytes, static_cast<size_t>(count)));
        return;
      }
      default:
        out.null = 1;
        return;
    }
  }

 private:
  // The storage transaction of the id, or none when it has ended.
  server_trx* current_trx() { return live_trx(schema_, transaction_); }
  void release() {
    if (path_) tree_->release_path(current_trx(), &path_);
    path_ = nullptr;
    entry_ = nullptr;
  }

  Schema& schema_;
  const TableDef& table_;
  ABTreeEntry* tree_;
  int type_;
  int64_t shape_row_ = -1;  // the row whose decoded shape `shape_` holds, -1 for none
  sunvex::shp_t shape_;
  uint32_t transaction_;
  const row_t* entry_ = nullptr;
  tree_path_t* path_ = nullptr;
  std::unique_ptr<row_t> key_;  // the seek key, made on the first seek
  arena_t arena_;
};

// A cell of a column type as the variant the table writer takes (empty for null).
qzd_variant_t cell_variant(int type, const vm_cell_t& cell) {
  qzd_variant_t v;
  if (cell.null) return v;
  switch (type) {
    case 1: v.set_int16(static_cast<int16_t>(cell.i32())); break;
    case 2: v.set_int32(cell.i32()); break;
    case 3:
    case 4: v.set_int64(cell.i64()); break;
    case 5: v.set_float(static_cast<float>(cell.real())); break;
    case 6: v.set_double(cell.real()); break;
    case 7:
      if (const str_t* s = cell.ptr<str_t>()) v.set_string(*s);
      break;
    case 8:
      if (const auto* s = dynamic_cast<const shape_value_t*>(cell.ptr<vm_object_t>())) v.set_shape(s->shape);
      break;
    case 9:
    case 12:
      if (const blob_t* b = cell.ptr<blob_t>()) v.set_blob(*b);
      break;
    default:
      break;  // rasters and rectangles are not written from statements
  }
  return v;
}

// The cursor over a column's value tree, or null when the storage has no tree for it.
std::unique_ptr<column_cursor_t> open_column_cursor(Schema& schema, const TableDef& table, int column,
                                                    uint32_t transaction) {
  std::lock_guard<std::recursive_mutex> guard(schema.lock());
  const column_def_t* def = table.column(column);
  if (!def) raise_error("illegal col index");
  storage& store = schema.main_storage();
  // Over a writable storage a column may have no tree yet; a file opened for reading has one.
  if (!store.is_read_only() && !table.column_root(store, column)) return nullptr;
  server_trx* trx = live_trx(schema, transaction);
  ABTreeEntry* tree = table.open_column_tree(store, trx, column);
  return std::make_unique<tree_column_cursor_t>(schema, table, tree, def->type, trx ? transaction : 0);
}

// A table of the catalogue as index cursors read it. Indexes are opened on first use and
// kept while the relation lives (one statement execution); the transaction is looked up at
// every use, so one that ended leaves the searches reading without it.
class catalog_relation_t final : public relation_t {
 public:
  catalog_relation_t(Schema& schema, const TableDef& table, uint32_t transaction)
      : schema_(schema), table_(table), transaction_(transaction) {}

  int32_t column_number(const std::u16string& name) const override {
    int32_t position = -1;
    return table_.column_by_name(name, &position) ? position : -1;
  }
  int32_t value_kind(int32_t column) const override {
    const column_def_t* def = table_.column(column);
    return def ? def->type : 0;
  }
  ABTreeEntry* key_tree(int32_t column) override {
    column_index_t* index = opened(column, 1);
    return index ? index->tree : nullptr;
  }
  BTree2dRectSpatial* spatial_index(int32_t column) override {
    column_index_t* index = opened(column, 3);
    return index ? index->grid.get() : nullptr;
  }
  server_trx* transaction() override { return live_trx(schema_, transaction_); }
  bool next_existing_id(int64_t from, int64_t* id) override {
    // Every column tree holds every row: the first one gives the row ids.
    if (!ids_) {
      if (table_.column_count() == 0) return false;
      ids_ = open_column_cursor(schema_, table_, 0, transaction_);
      if (!ids_) return false;
    }
    if (!ids_->seek(from)) return false;
    *id = ids_->row_id();
    return true;
  }
  std::unique_ptr<fulltext_index_t> open_fulltext_index(int32_t column) override {
    std::lock_guard<std::recursive_mutex> guard(schema_.lock());
    return table_.open_fulltext_index(schema_.main_storage(), transaction(), ordinal(column));
  }
  std::unique_ptr<routing_index_t> open_routing_index(int32_t column, const std::u16string&) override {
    std::lock_guard<std::recursive_mutex> guard(schema_.lock());
    return table_.open_routing_index(schema_.main_storage(), &schema_.temp_storage(), transaction(),
                                     ordinal(column));
  }
  bool fulltext_parts(int32_t column, std::vector<fulltext_part_t>& parts) override {
    const MultiIndexDef* index = table_.index_of_kind(ordinal(column), kFullTextIndex);
    if (!index) return false;
    parts = fulltext_parts_of(*index);
    return true;
  }

 private:
  // The index position covering the column; -1 (the table's first of the kind) for -1.
  int32_t ordinal(int32_t column) const {
    const column_def_t* def = column >= 0 ? table_.column(column) : nullptr;
    return def && def->index_kind != 0 ? def->index_position : -1;
  }
  column_index_t* opened(int32_t column, int32_t kind) {
    const int32_t t = ordinal(column);
    if (t < 0) return nullptr;
    auto it = indexes_.find({t, kind});
    if (it == indexes_.end()) {
      std::lock_guard<std::recursive_mutex> guard(schema_.lock());
      it = indexes_.emplace(std::pair{t, kind}, table_.open_column_index(schema_.main_storage(), transaction(), t, kind))
               .first;
    }
    return it->second ? &it->second : nullptr;
  }

  Schema& schema_;
  const TableDef& table_;
  uint32_t transaction_;
  std::map<std::pair<int32_t, int32_t>, column_index_t> indexes_;
  std::unique_ptr<column_cursor_t> ids_;
};

// A full-text locator of the catalogue as index cursors read it: its index through column
// -1. Routing locators of the catalogue are not searched by name.
class catalog_object_relation_t final : public relation_t {
 public:
  catalog_object_relation_t(Schema& schema, std::u16string name, uint32_t transaction)
      : schema_(schema), name_(std::move(name)), transaction_(transaction) {}

  int32_t column_number(const std::u16string&) const override { return -1; }
  int32_t value_kind(int32_t) const override { return 0; }
  ABTreeEntry* key_tree(int32_t) override { return nullptr; }
  BTree2dRectSpatial* spatial_index(int32_t) override { return nullptr; }
  server_trx* transaction() override { return live_trx(schema_, transaction_); }
  bool next_existing_id(int64_t, int64_t*) override { return false; }
  std::unique_ptr<fulltext_index_t> open_fulltext_index(int32_t) override {
    std::lock_guard<std::recursive_mutex> guard(schema_.lock());
    if (!find_fulltext_locator(schema_, name_)) return nullptr;
    return qzd::open_fulltext_index(schema_, transaction(), name_);
  }

 private:
  Schema& schema_;
  std::u16string name_;
  uint32_t transaction_;
};

class catalog_table_t final : public query_table_t {
 public:
  catalog_table_t(Schema& schema, TableDef& table) : schema_(schema), table_(table) {}

  int64_t insert_row(void* transaction, std::span<const vm_cell_t> values) override {
    std::lock_guard<std::recursive_mutex> guard(schema_.lock());
    table_writer_t& writer = table_writer_or_refuse();
    const std::vector<qzd_variant_t> row = variants(values);
    const int64_t id = table_.next_oid();
    writer.insert_row(schema_, transaction_id(transaction), table_, id, row);
    return id;
  }
  bool update_row(void* transaction, int64_t row_id, std::span<const vm_cell_t> values) override {
    std::lock_guard<std::recursive_mutex> guard(schema_.lock());
    table_writer_t& writer = table_writer_or_refuse();
    return writer.update_row(schema_, transaction_id(transaction), table_, row_id, variants(values));
  }
  bool delete_row(void* transaction, int64_t row_id) override {
    std::lock_guard<std::recursive_mutex> guard(schema_.lock());
    return table_writer_or_refuse().delete_row(schema_, transaction_id(transaction), table_, row_id);
  }

  std::u16string_view name() const override { return table_.name(); }
  int column_count() const override { return table_.column_count(); }
  int column_type(int c) const override { return table_.column(c)->type; }
  std::u16string_view column_name(int c) const override { return table_.column(c)->name; }
  int index_ordinal(int c) const override {
    const column_def_t* column = table_.column(c);
    return column && column->index_kind != 0 ? column->index_position : -1;
  }
  int index_kind(int c) const override {
    const column_def_t* column = table_.column(c);
    return column ? column->index_kind : 0;
  }
  std::unique_ptr<relation_t> open_relation(void* transaction) override {
    return std::make_unique<catalog_relation_t>(schema_, table_, transaction_id(transaction));
  }

  std::unique_ptr<column_cursor_t> open_column(int column, void* transaction) override {
    return open_column_cursor(schema_, table_, column, transaction_id(transaction));
  }

 private:
  std::vector<qzd_variant_t> variants(std::span<const vm_cell_t> values) const {
    std::vector<qzd_variant_t> row;
    for (int32_t c = 0; c < table_.column_count(); ++c)
      row.push_back(static_cast<size_t>(c) < values.size() ? cell_variant(table_.column(c)->type, values[static_cast<size_t>(c)])
                                                            : qzd_variant_t());
    return row;
  }

  Schema& schema_;
  TableDef& table_;
};

// A prepared statement as a server cursor of the catalogue. The schema view is declared
// first so that it outlives the statement compiled against it.
class statement_cursor_t final : public server_cursor_t {
 public:
  explicit statement_cursor_t(Schema& schema) : view(std::make_unique<catalog_query_schema_t>(schema)) {}

  bool execute(cli_request_t& request) override {
    uint32_t named = 0;
    const uint32_t session = session_of(request);
    {
      std::lock_guard<std::recursive_mutex> guard(view->schema().lock());
      named = named_transaction(request);
      // A run never starts without the transaction its record set named: one that ended
      // since the request was checked is refused, as the request would have been.
      if (request.transaction() != 0 && named == 0) raise_error(kRecordSetTransactionEnded);
      attach(named);
      run_ended_ = false;
      uint64_t steps = 0, bytes = 0;
      view->schema().statement_budget(session, &steps, &bytes);
      statement->set_limits(steps, bytes);
    }
    statement->vm().cursor = id;
    statement->execute(request, transaction_word(named), session);
    return true;
  }

  bool runs_user_code() const override { return true; }

  // The statement stays for its query to run again; the run in the ended transaction ends
  // at its next request (the request that runs it now, if any, holds `run_lock`).
  bool outlives_transaction() override {
    run_ended_ = true;
    return true;
  }

  bool fetch(cli_request_t& request) override {
    if (run_ended_.exchange(false)) statement->end_run();
    statement->next_batch(request, transaction_word(named_transaction(request)));
    return true;
  }

  std::unique_ptr<catalog_query_schema_t> view;
  std::unique_ptr<stmt_t> statement;
  uint32_t id = 0;

 private:
  std::atomic<bool> run_ended_{false};

  static uint32_t session_of(const cli_request_t& request) {
    const cell_word_t* message = request.message();
    return message && int_array_count(message) > 1 ? static_cast<uint32_t>(cell_int(message[1])) : 0;
  }
  // The transaction the request names when the catalogue knows it, else 0.
  uint32_t named_transaction(const cli_request_t& request) const {
    const uint32_t id = request.transaction();
    return id && view->schema().transaction(id) ? id : 0;
  }
  // The statement now belongs to the transaction it runs in (none: to no transaction).
  void attach(uint32_t transaction_id_value) {
    Schema& schema = view->schema();
    if (catalog_trx_t* old = schema.transaction(transaction)) std::erase(old->cursors, id);
    transaction = 0;
    if (catalog_trx_t* t = schema.transaction(transaction_id_value)) {
      t->cursors.push_back(id);
      transaction = transaction_id_value;
    }
  }
};

}  // namespace

// Request 22: the text compiled for the catalogue; the statement is kept as a cursor.
bool prepare_statement(Schema& schema, uint32_t session, uint32_t transaction, std::u16string_view text,
                       bool server_page, cli_request_t& reply) {
  auto cursor = std::make_unique<statement_cursor_t>(schema);
  cursor->session = session;
  ttm_session_t compiler(*cursor->view);
  compiler.set_text(text);
  auto keep = [&](std::unique_ptr<stmt_t> statement) -> uint32_t {
    cursor->statement = std::move(statement);
    statement_cursor_t* raw = cursor.get();
    raw->id = schema.register_cursor(std::move(cursor));
    return raw->id;
  };
  if (server_page) return compiler.prepare_page(reply, transaction_word(transaction), keep);
  return compiler.prepare(reply, transaction_word(transaction), keep);
}

// --- schema -------------------------------------------------------------------------------

catalog_query_schema_t::catalog_query_schema_t(Schema& schema) : schema_(schema) {}
catalog_query_schema_t::~catalog_query_schema_t() = default;

query_table_t* catalog_query_schema_t::find_table(std::u16string_view name) {
  auto it = tables_.find(name);
  if (it != tables_.end()) return it->second.get();
  std::lock_guard<std::recursive_mutex> guard(schema_.lock());
  TableDef* def = schema_.find_table(name);
  if (!def) return nullptr;
  auto table = std::make_unique<catalog_table_t>(schema_, *def);
  query_table_t* raw = table.get();
  tables_.emplace(std::u16string(name), std::move(table));
  return raw;
}

bool catalog_query_schema_t::has_object(std::u16string_view name) {
  std::lock_guard<std::recursive_mutex> guard(schema_.lock());
  return schema_.find_locator(name) != nullptr;
}

std::unique_ptr<relation_t> catalog_query_schema_t::open_object_relation(std::u16string_view name, void* transaction) {
  if (!has_object(name)) return nullptr;
  return std::make_unique<catalog_object_relation_t>(schema_, std::u16string(name), transaction_id(transaction));
}

bool catalog_query_schema_t::fulltext_parts(std::u16string_view name, std::vector<fulltext_part_t>& parts) {
  std::lock_guard<std::recursive_mutex> guard(schema_.lock());
  const MultiIndexDef* locator = find_fulltext_locator(schema_, name);
  if (!locator) return false;
  parts = fulltext_parts_of(*locator);
  return true;
}

uint32_t catalog_query_schema_t::begin_transaction(uint32_t session, uint32_t cursor) {
  std::lock_guard<std::recursive_mutex> guard(schema_.lock());
  const uint32_t id = schema_.begin_transaction(session);
  if (!id) return 0;
  if (server_cursor_t* c = schema_.cursor(cursor)) {
    if (catalog_trx_t* old = schema_.transaction(c->transaction)) std::erase(old->cursors, cursor);
    c->transaction = id;
    schema_.transaction(id)->cursors.push_back(cursor);
  }
  return id;
}

bool catalog_query_schema_t::end_transaction(uint32_t transaction, bool commit, uint32_t cursor) {
  std::lock_guard<std::recursive_mutex> guard(schema_.lock());
  catalog_trx_t* t = schema_.transaction(transaction);
  if (!t) return false;
  // Ending a transaction closes its cursors: the running statement leaves it first.
  if (server_cursor_t* c = schema_.cursor(cursor); c && c->transaction == transaction) {
    std::erase(t->cursors, cursor);
    c->transaction = 0;
  }
  // The session keeps how it ended, for the client's own commit or rollback of it.
  return schema_.end_in_statement(transaction, commit);
}

bool catalog_query_schema_t::checkpoint() { return schema_.checkpoint(); }

void catalog_query_schema_t::create_table(void* transaction, std::u16string_view name,
                                          const std::vector<std::pair<std::u16string, int>>& columns,
                                          const std::vector<std::vector<std::u16string>>& keys) {
  std::lock_guard<std::recursive_mutex> guard(schema_.lock());
  table_writer_or_refuse().create_table(schema_, transaction_id(transaction), name, columns, keys);
}

void catalog_query_schema_t::create_index(
    void* transaction, std::u16string_view name, std::u16string_view options,
    const std::vector<std::pair<std::u16string, std::vector<std::u16string>>>& tables) {
  std::lock_guard<std::recursive_mutex> guard(schema_.lock());
  std::vector<index_table_t> defs;
  for (const auto& [table, columns] : tables) defs.push_back({table, columns});
  table_writer_or_refuse().create_index(schema_, transaction_id(transaction), name, options, defs);
}

void catalog_query_schema_t::index_row(void* transaction, std::u16string_view name, int table, int64_t row_id,
                                       const std::vector<vm_cell_t>& cells, const std::vector<int>& types,
                                       int32_t route_class, double length, int32_t direction) {
  std::lock_guard<std::recursive_mutex> guard(schema_.lock());
  index_row_t row;
  row.table = table;
  row.row_id = row_id;
  for (size_t i = 0; i < cells.size() && i < types.size(); ++i) row.values.push_back(cell_variant(types[i], cells[i]));
  row.route_class = route_class;
  row.length = length;
  row.direction = direction;
  table_writer_or_refuse().index_row(schema_, transaction_id(transaction), name, row);
}

void install_query_language() {
  set_statement_preparer(prepare_statement);
  set_prepare_reply_reader(read_prepare_reply);
  set_http_page_compiler(compile_served_page);
  install_views();
}

}  // namespace qzd

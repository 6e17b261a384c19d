/*
 * Drives a server write cursor from the client. The constructor lays out one parameter cell per
 * value and opens the cursor; the caller fills the cells, and execute streams them in order and
 * keeps the row id of the reply, which get hands out. Closing happens in the destructor. Without a
 * connection or a request object, execute sends nothing yet still answers true.
 */
#include "db/catalog/write_recordset.h"

#include "core/engine_error.h"
#include "db/base/arena.h"
#include "db/catalog/request.h"
#include "db/catalog/table_def.h"
#include "db/catalog/table_query.h"
#include "db/catalog/value_cells.h"

namespace qzd {

namespace {

constexpr int32_t kRowIdType = 4;      // the type parameters of row ids report
constexpr int32_t kRowIdWireType = 3;  // the type they travel as

// A kind that is neither insert nor update opens a delete cursor.
request_kind open_kind(int32_t kind) {
  return kind == IQuery::kInsert   ? request_kind::open_insert
         : kind == IQuery::kUpdate ? request_kind::open_update
                                   : request_kind::open_delete;
}

}  // namespace

// Both references are held until destruction: the destructor still needs the transaction's handle,
// and the connection pointer relies on the query.
ExtWriteRecordSet::ExtWriteRecordSet(Trx* transaction, ExtWriteQuery* query) : kind_(query->kind()) {
  transaction->add_ref();
  transaction_.reset(transaction);
  query->add_ref();
  query_.reset(query);
  // The query hands out a referenced connection; the record set keeps the pointer only.
  IConnection* itf = query->connection();
  // A connection of another class gives null here; no cursor is then opened.
  connection_ = dynamic_cast<Connection*>(itf);
  if (itf) itf->release();

  // Parameter order is wire order. For a table of 3 columns an insert has 3 cells, an update 4
  // with the row id last, and a delete just the row id.
  if (kind_ != IQuery::kDelete)
    for (int32_t i = 0; i < query->column_count(); ++i) types_.push_back(query->param_type(i));
  if (kind_ != IQuery::kInsert) types_.push_back(kRowIdType);
  cells_.resize(types_.size());

  if (!connection_) return;
  arena_t arena;
  request_holder_t request =
      connection_->send(arena, open_kind(kind_), transaction->handle(),
                        {reinterpret_cast<cell_word_t>(arena.copy_wstr(query->table().name().c_str()))});
  uint32_t handle = 0;
  // A handle of 0 stands for no cursor, and the destructor then sends no close request.
  if (request && request->read_word(handle)) cursor_ = handle;
}

// Members are released after this body has run, so the transaction and the query are still held
// while the close request is sent. The catch keeps a server error from leaving the destructor,
// which would end the program.
ExtWriteRecordSet::~ExtWriteRecordSet() {
  if (!connection_ || cursor_ == 0) return;
  try {
    arena_t arena;
    request_holder_t request = connection_->send(arena, request_kind::close_cursor, transaction_->handle(),
                                                 {arena.box_int(static_cast<int32_t>(cursor_))});
  } catch (const char*) {
    // The server forgets the cursor with its transaction or session at the latest.
  }
}

bool ExtWriteRecordSet::column_desc(int32_t i, field_desc_t& out) {
  if (i != 0) return false;
  out = field_desc_t();
  out.name = str_t(kObjectIdColumn);
  out.type = kRowIdWireType;
  return true;
}

bool ExtWriteRecordSet::column_by_name(const char16_t* name, field_desc_t& out) {
  // The null test must come first, before a string is built from the name.
  if (!name || str_t(name) != str_t(kObjectIdColumn)) return false;
  return column_desc(0, out);
}

int32_t ExtWriteRecordSet::param_type(int32_t i) {
  if (i < 0 || static_cast<size_t>(i) >= types_.size()) raise_error("Unknown parameter");
  return types_[static_cast<size_t>(i)];
}

qzd_variant_t* ExtWriteRecordSet::param_cell(int32_t i) {
  if (i < 0 || static_cast<size_t>(i) >= cells_.size()) return nullptr;
  return &cells_[static_cast<size_t>(i)];
}

bool ExtWriteRecordSet::execute(bool) {
  if (!connection_) return true;
  // The shared pointer keeps the implementation alive for the whole exchange.
  std::shared_ptr<conn_impl_t> impl = connection_->implementation();
  if (!impl) return true;
  arena_t arena;
  // The fifth word states the number of cells, which the server cursor compares with its own count
  // before it reads any value.
  cell_word_t* message = make_int_array_cell(
      arena, {kind_word(request_kind::execute_cursor), arena.box_int(static_cast<int32_t>(connection_->session_id())),
              arena.box_int(static_cast<int32_t>(transaction_->handle())), arena.box_int(static_cast<int32_t>(cursor_)),
              arena.box_int(static_cast<int32_t>(cells_.size())), 0});
  cli_request_t* raw = nullptr;
  if (!message || !impl->new_request(message, &raw) || !raw) return true;
  request_holder_t request(impl, raw);
  for (size_t i = 0; i < cells_.size(); ++i) {
    // Table columns of type 4 become 3 here as well; both travel as int64, so the server reads the
    // same value.
    const int32_t type = types_[i] == kRowIdType ? kRowIdWireType : types_[i];
    // Empty cells must be caught here, because write_param_cell raises when the cell's variant
    // type is not the column's.
    if (cells_[i].empty()) raw->write_null();
    else write_param_cell(*raw, type, cells_[i]);
  }
  raw->rewind();
  impl->perform(raw);
  int64_t id = 0;
  // A reply without a readable id counts as 0, the same as a row not found. If writing or the
  // exchange raises, the former id stays.
  row_id_ = raw->read_int64(id) ? id : 0;
  return true;
}

bool ExtWriteRecordSet::get(int32_t i, qzd_variant_t& out) {
  if (i != 0) raise_error("incorrect resultset column");
  out.clear();
  out.set_int64(row_id_);
  return false;
}

}  // namespace qzd

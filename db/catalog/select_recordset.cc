#include "db/catalog/select_recordset.h"

#include <bit>

#include "core/engine_error.h"
#include "db/catalog/request.h"
#include "db/catalog/table_def.h"
#include "db/catalog/table_query.h"
#include "db/catalog/value_cells.h"

namespace qzd {

namespace {

// Word positions of the open request.
constexpr size_t kWordKind = 0;
constexpr size_t kWordIndexName = 6;
constexpr size_t kWordExtent = 7;
constexpr size_t kWordIdCount = 8;
constexpr size_t kWordIds = 9;

cell_word_t address_word(const void* cell) { return reinterpret_cast<cell_word_t>(cell); }

// The ids as a request carries them: one {low, high} pair cell each, in an array cell
// (0 for none).
cell_word_t id_pairs_word(arena_t& arena, const int64_t* ids, size_t count) {
  if (count == 0) return 0;
  std::vector<cell_word_t> pairs;
  pairs.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const auto bits = static_cast<uint64_t>(ids[i]);
    pairs.push_back(address_word(
        arena.make_int_pair(static_cast<int32_t>(bits & 0xFFFFFFFFu), static_cast<int32_t>(bits >> 32))));
  }
  return address_word(make_int_array_cell(arena, pairs));
}

}  // namespace

ExtSelectRecordSet::ExtSelectRecordSet(Trx* transaction, ExtSelectQuery* query) {
  if (transaction) transaction->add_ref();
  transaction_.reset(transaction);
  query->add_ref();
  query_.reset(query);
  connection_.reset(query->connection());
  client_ = dynamic_cast<Connection*>(connection_.get());

  // Result columns: the listed ones, or the query's own ("$OBJECTID$" and the table's).
  if (!query->listed_columns().empty()) {
    if (!query->listed_known()) raise_error("incorrect field name in select");
    columns_ = query->listed_descriptions();
  } else {
    const int32_t n = query->column_count();
    for (int32_t i = 0; i < n; ++i) {
      field_desc_t d;
      query->column_desc(i, d);
      columns_.push_back(std::move(d));
    }
  }
  cells_.resize(columns_.size());
  for (const field_desc_t& d : columns_) {
    types_.push_back(d.type);
    if (d.type == 9 || d.type == 10 || d.type == 12) asks_ahead_ = false;
  }

  std::vector<cell_word_t> names;
  names.reserve(columns_.size());
  for (const field_desc_t& d : columns_) names.push_back(address_word(arena_.copy_wstr(d.name.c_str())));
  cell_word_t* name_array = names.empty() ? nullptr : make_int_array_cell(arena_, names);
  const uint32_t session = client_ ? client_->session_id() : 0;
  request_ = make_int_array_cell(
      arena_, {kind_word(request_kind::open_select), arena_.box_int(static_cast<int32_t>(session)),
               arena_.box_int(static_cast<int32_t>(transaction_handle())),
               address_word(arena_.copy_wstr(query->table().name().c_str())),
               arena_.box_int(static_cast<int32_t>(columns_.size())), address_word(name_array), 0, 0, 0, 0});
}

ExtSelectRecordSet::~ExtSelectRecordSet() {
  drop_ahead();
  if (opened_ && client_) {
    try {
      arena_t arena;
      request_holder_t request = client_->send(arena, request_kind::close_cursor, opened_trx_,
                                               {arena.box_int(static_cast<int32_t>(cursor_))});
    } catch (const char*) {
      // The server forgets the cursor with its transaction or session at the latest.
    }
  }
}

uint32_t ExtSelectRecordSet::transaction_handle() const { return transaction_ ? transaction_->handle() : 0; }

bool ExtSelectRecordSet::column_desc(int32_t i, field_desc_t& out) {
  if (i < 0 || static_cast<size_t>(i) >= columns_.size()) return false;
  out = columns_[static_cast<size_t>(i)];
  return true;
}

bool ExtSelectRecordSet::column_by_name(const char16_t* name, field_desc_t& out) {
  return query_->column_by_name(name, out);
}

int32_t ExtSelectRecordSet::param_type(int32_t i) { return query_->param_type(i); }

int ExtSelectRecordSet::open_server_cursor() {
  if (!client_ || !request_) return -1;
  opened_trx_ = transaction_handle();
  opened_epoch_ = client_->implementation_epoch();
  // A select is never opened in a transaction that has ended or is ending: the `Trx` is
  // finished, or its commit or rollback is on its way (the server may have ended it
  // already). A request that gets past this while the end is sent is refused by the server
  // with the same words; it never opens a cursor without the transaction.
  if (transaction_ && (opened_trx_ == 0 || transaction_->ending(opened_trx_))) raise_error(kRecordSetTransactionEnded);
  // The request names the session and the transaction as they are now.
  request_[1] = arena_.box_int(static_cast<int32_t>(client_->session_id()));
  request_[2] = arena_.box_int(static_cast<int32_t>(opened_trx_));
  request_holder_t request = client_->send_message(request_);
  if (!request) return -1;
  uint32_t handle = 0;
  if (request->read_word(handle)) {
    cursor_ = handle;
    opened_ = handle != 0;
  }
  return 0;
}

void ExtSelectRecordSet::drop_ahead() {
  if (has_ahead_) ahead_->reset();
  has_ahead_ = false;
  reselected_ = false;
}

bool ExtSelectRecordSet::cursor_transaction_named() const {
  return opened_trx_ == 0 || (transaction_ && transaction_->names(opened_trx_));
}

int ExtSelectRecordSet::take_ahead() {
  if (!has_ahead_) return -1;
  // The rows read ahead are the server cursor's next rows, whatever the `Trx` names now (a
  // statement may have moved it on to a transaction of its own); they are dropped only
  // when the connection's session or the cursor's transaction has ended, and the server
  // then says why.
  if (client_->implementation_epoch() != ahead_epoch_ || !cursor_transaction_named()) {
    drop_ahead();
    return -1;
  }
  int32_t flag = 0;
  if (!ahead_->read_int(flag)) {
    drop_ahead();
    return -1;
  }
  if (flag <= 0) {
    drop_ahead();
    return 0;
  }
  read_row_cells(*ahead_, types_.data(), types_.size(), cells_.data());
  return 1;
}

bool ExtSelectRecordSet::step(request_kind kind) {
  if (!client_) return false;
  const bool next = kind == request_kind::next_batch;
  if (next) {
    const int taken = take_ahead();
    if (taken >= 0) return taken > 0;
  } else {
    drop_ahead();
  }
  if (next && arena_.total() > arena_t::kCursorLimit) {
    arena_.clear();
    request_ = nullptr;
  }
  constexpr int32_t kAheadRows = 64;
  const uint32_t epoch = client_->implementation_epoch();
  // The cursor is asked in the transaction it was opened in.
  const uint32_t trx = opened_trx_;
  if (!opened_) raise_cut();
  bool performed = false;
  request_holder_t request = client_->send(
      arena_, kind, trx,
      {arena_.box_int(static_cast<int32_t>(cursor_)), next && asks_ahead_ ? arena_.box_int(kAheadRows) : 0, 0},
      &performed);
  if (!request || !performed) raise_cut();
  int32_t flag = 0;
  // A reply without rows' flag: the cursor closed while the request ran (with its
  // transaction, when a commit or rollback of it is on its way).
  if (!request->read_int(flag)) raise_cut();
  if (flag <= 0) return false;
  for (size_t i = 0; i < columns_.size(); ++i) read_row_cell(*request.get(), columns_[i].type, cells_[i]);
  if (next && asks_ahead_) {
    // The rows read ahead stay for the next calls; the request goes back at once.
    if (!ahead_) ahead_ = std::make_unique<inproc_request_t>();
    ahead_->stream().swap(request->stream());
    has_ahead_ = true;
    ahead_epoch_ = epoch;
  }
  return true;
}

void ExtSelectRecordSet::raise_cut() {
  drop_ahead();
  if (!client_->implementation() || client_->implementation_epoch() != opened_epoch_)
    raise_error(kRecordSetConnectionClosed);
  // The cursor closed with its transaction: the `Trx` has moved on from it, or a commit or
  // rollback of it is on its way (the server ended it before the `Trx` heard back).
  if (opened_ && opened_trx_ != 0 && transaction_ &&
      (transaction_handle() != opened_trx_ || transaction_->ending(opened_trx_)))
    raise_error(kRecordSetTransactionEnded);
  raise_error(kRecordSetCursorClosed);
}

bool ExtSelectRecordSet::execute(bool) {
  if (reselected_) {
    // The first rows of the ids just given came with request 18.
    reselected_ = false;
    const int taken = take_ahead();
    if (taken >= 0) return taken > 0;
  }
  return step(request_kind::execute_cursor);
}

bool ExtSelectRecordSet::reselect_ids(const int64_t* ids, int32_t count) {
  if (!client_ || !opened_ || opened_trx_ != 0 || !asks_ahead_ || count < 0 || (count > 0 && ids == nullptr))
    return false;
  const uint32_t epoch = client_->implementation_epoch();
  if (epoch != opened_epoch_) return false;
  drop_ahead();
  // The open request was sent long ago: the arena holds only past requests.
  if (arena_.total() > arena_t::kCursorLimit) {
    arena_.clear();
    request_ = nullptr;
  }
  const cell_word_t id_pairs = id_pairs_word(arena_, ids, static_cast<size_t>(count));
  constexpr int32_t kAheadRows = 64;
  bool performed = false;
  request_holder_t request;
  try {
    request = client_->send(arena_, request_kind::execute_ids, 0,
                            {arena_.box_int(static_cast<int32_t>(cursor_)), arena_.box_int(kAheadRows),
                             arena_.box_int(count), id_pairs},
                            &performed);
  } catch (const char*) {
    // The caller selects the ids afresh (and meets the error again if it is the data's).
    return false;
  }
  if (!request || !performed) return false;
  if (!ahead_) ahead_ = std::make_unique<inproc_request_t>();
  ahead_->stream().swap(request->stream());
  has_ahead_ = true;
  ahead_epoch_ = epoch;
  reselected_ = true;
  return true;
}

bool ExtSelectRecordSet::next() { return step(request_kind::next_batch); }

qzd_variant_t* ExtSelectRecordSet::value_cell(int32_t i) {
  if (i < 0 || static_cast<size_t>(i) >= cells_.size()) raise_error("incorrect resultset column");
  return &cells_[static_cast<size_t>(i)];
}

bool ExtSelectRecordSet::get(int32_t i, qzd_variant_t& out) {
  out = *value_cell(i);
  return false;
}

// --- variants ----------------------------------------------------------------------------

ExtSelectRecordSetSpatial::ExtSelectRecordSetSpatial(Trx* transaction, ExtSelectQuery* query,
                                                     const double extent[4])
    : ExtSelectRecordSet(transaction, query) {
  for (int i = 0; i < 4; ++i) extent_[i] = extent[i];
  ExtTableDef& table = query->table();
  index_desc_t spatial;
  for (int32_t i = 0; i < table.index_count(); ++i) {
    index_desc_t d;
    if (table.index_desc(i, d) && d.key_type == 8) {
      spatial = d;
      extent_valid_ = true;
      break;
    }
  }
  cell_word_t* words = open_request();
  std::vector<cell_word_t> bounds;
  for (double v : extent_) bounds.push_back(address_word(arena().make_int64(std::bit_cast<int64_t>(v))));
  words[kWordKind] = kind_word(request_kind::open_select_extent);
  words[kWordIndexName] = extent_valid_ ? address_word(arena().copy_wstr(spatial.name.c_str())) : 0;
  words[kWordExtent] = address_word(make_int_array_cell(arena(), bounds));
}

ExtSelectRecordSetByIDs::ExtSelectRecordSetByIDs(Trx* transaction, ExtSelectQuery* query,
                                                 const std::vector<int64_t>& ids)
    : ExtSelectRecordSet(transaction, query) {
  cell_word_t* words = open_request();
  words[kWordKind] = kind_word(request_kind::open_select_ids);
  words[kWordIdCount] = arena().box_int(static_cast<int32_t>(ids.size()));
  words[kWordIds] = id_pairs_word(arena(), ids.data(), ids.size());
}

}  // namespace qzd

#include "db/query/ttm_record_set.h"

#include <string>

#include "core/engine_error.h"
#include "core/str.h"
#include "db/catalog/request.h"
#include "db/catalog/value_cells.h"

namespace qzd {

namespace {

constexpr size_t kErrorUnits = 256;

// A descriptor list of the prepare reply: int count, then per entry name and type. The
// count is checked against what the reply still holds (each entry takes at least 10 bytes).
std::vector<field_desc_t> read_descriptors(cli_request_t& reply) {
  int32_t count = 0;
  if (!reply.read_int(count) || count < 0) raise_error("incorrect prepare reply");
  const size_t left = reply.stream().size();
  if (static_cast<size_t>(count) > left / 10 + 1) raise_error("incorrect prepare reply");
  std::vector<field_desc_t> out(static_cast<size_t>(count));
  for (field_desc_t& d : out) {
    char16_t name[kDescriptorNameUnits] = {};
    int32_t type = 0;
    if (!reply.read_wstr_bounded(name, kDescriptorNameUnits) || !reply.read_int(type)) raise_error("incorrect prepare reply");
    d.name = str_t(name);
    d.type = type;
  }
  return out;
}

}  // namespace

// --- query --------------------------------------------------------------------------------

ExtTTMQuery::ExtTTMQuery(Connection& connection, cli_request_t& reply) : connection_(&connection) {
  int32_t error = 0;
  if (!reply.read_int(error)) raise_error("incorrect prepare reply");
  if (error != 0) {
    char16_t text[kErrorUnits] = {};
    reply.read_wstr_bounded(text, kErrorUnits);
    const std::string narrow = str_t(text).narrow();
    raise_error(narrow.c_str());
  }
  if (!reply.read_word(statement_)) raise_error("incorrect prepare reply");
  params_ = read_descriptors(reply);
  columns_ = read_descriptors(reply);
  epoch_ = connection_->implementation_epoch();
  connection_->add_ref();
}

ExtTTMQuery::~ExtTTMQuery() {
  if (connection_->session_id() != 0) {
    try {
      arena_t arena;
      request_holder_t request = connection_->send(arena, request_kind::close_cursor, connection_->current_transaction(),
                                                   {arena.box_int(static_cast<int32_t>(statement_))});
    } catch (const char*) {
      // The server forgets the statement with its session at the latest.
    }
  }
  connection_->release();
}

bool ExtTTMQuery::column_desc(int32_t i, field_desc_t& out) {
  if (i < 0 || static_cast<size_t>(i) >= columns_.size()) return false;
  out = columns_[static_cast<size_t>(i)];
  return true;
}

int32_t ExtTTMQuery::param_type(int32_t i) {
  if (i < 0 || static_cast<size_t>(i) >= params_.size()) raise_error("Unknown parameter");
  return params_[static_cast<size_t>(i)].type;
}

str_t ExtTTMQuery::param_name(int32_t i) {
  if (i < 0 || static_cast<size_t>(i) >= params_.size()) raise_error("Unknown parameter");
  return params_[static_cast<size_t>(i)].name;
}

IRecordSet* ExtTTMQuery::execute(Trx* transaction) { return new ExtTTMRecordSet(transaction, this); }

IConnection* ExtTTMQuery::connection() {
  connection_->add_ref();
  return connection_;
}

IHQuery* read_prepare_reply(Connection& connection, cli_request_t& reply) {
  return new ExtTTMQuery(connection, reply);
}

// --- record set ---------------------------------------------------------------------------

ExtTTMRecordSet::ExtTTMRecordSet(Trx* transaction, ExtTTMQuery* query)
    : query_(query), columns_(query->columns()), params_(static_cast<size_t>(query->param_count())) {
  if (transaction) transaction->add_ref();
  transaction_.reset(transaction);
  query->add_ref();
  query_holder_.reset(query);
}

ExtTTMRecordSet::~ExtTTMRecordSet() = default;

bool ExtTTMRecordSet::column_desc(int32_t i, field_desc_t& out) {
  if (i < 0 || static_cast<size_t>(i) >= columns_.size()) return false;
  out = columns_[static_cast<size_t>(i)];
  return true;
}

bool ExtTTMRecordSet::column_by_name(const char16_t* name, field_desc_t& out) {
  return query_->column_by_name(name, out);
}

qzd_variant_t* ExtTTMRecordSet::param_cell(int32_t i) {
  if (i < 0 || static_cast<size_t>(i) >= params_.size()) return nullptr;
  return &params_[static_cast<size_t>(i)];
}

bool ExtTTMRecordSet::execute(bool) {
  // A fresh ring: the rows of an earlier run go.
  ring_.assign(static_cast<size_t>(kRingRows) * columns_.size(), qzd_variant_t());
  read_ = current_ = write_ = buffered_ = 0;
  ended_ = false;
  run_ = query_->begin_run();
  fetch(request_kind::execute_cursor);
  return take_row();
}

bool ExtTTMRecordSet::next() {
  if (buffered_ > 0) return take_row();
  if (ring_.empty()) return false;  // never executed
  if (query_->current_run() != run_) {
    // The statement now runs for another record set: a request would read its rows.
    if (ended_) return take_row();
    raise_error(kRecordSetRunAgain);
  }
  fetch(request_kind::next_batch);
  return take_row();
}

void ExtTTMRecordSet::fetch(request_kind kind) {
  arena_.clear();
  Connection& connection = query_->client();
  std::shared_ptr<conn_impl_t> impl = connection.implementation();
  if (!impl || connection.implementation_epoch() != query_->prepared_epoch()) raise_error(kRecordSetConnectionClosed);
  const uint32_t trx = transaction_ ? transaction_->handle() : 0;
  const bool execute = kind == request_kind::execute_cursor;
  // A run never starts in a transaction that has ended or is ending (the server refuses
  // one that has ended by the time it is asked).
  if (execute && transaction_ && (trx == 0 || transaction_->ending(trx))) raise_error(kRecordSetTransactionEnded);
  cell_word_t* message = make_int_array_cell(
      arena_, {kind_word(kind), arena_.box_int(static_cast<int32_t>(connection.session_id())),
               arena_.box_int(static_cast<int32_t>(trx)), arena_.box_int(static_cast<int32_t>(query_->statement_handle())),
               execute ? arena_.box_int(static_cast<int32_t>(params_.size())) : 0, 0});
  cli_request_t* raw = nullptr;
  if (!message || !impl->new_request(message, &raw) || !raw) raise_error(kRecordSetNoRequest);
  request_holder_t request(impl, raw);
  if (execute) {
    for (size_t i = 0; i < params_.size(); ++i) {
      if (params_[i].empty()) raw->write_null();
      else write_param_cell(*raw, query_->param_type(static_cast<int32_t>(i)), params_[i]);
    }
    raw->rewind();
  }
  ++requests_;
  // A refused request (a statement the server no longer knows) has no reply: its stream
  // still holds what was written into it, which is no row.
  if (!impl->perform(raw)) raise_error(kRecordSetCursorClosed);
  int rows = 0;
  for (;;) {
    int32_t flag = 0;
    if (!raw->read_int(flag)) break;
    if (flag <= 0) {
      ended_ = true;
      break;
    }
    if (flag == 3) {
      // No row: the statement ends in this transaction.
      uint32_t handle = 0;
      if (!raw->read_word(handle)) break;
      connection.set_transaction(handle);
      if (transaction_) transaction_->follow(handle);
      continue;
    }
    if (flag == 2) {
      uint32_t handle = 0;
      if (!raw->read_word(handle)) break;
      connection.set_transaction(handle);
      if (transaction_) transaction_->follow(handle);
    }
    ++rows;
    if (!read_row(*raw)) break;
  }
  // A reply without a row or the end is no end of the rows.
  if (rows == 0 && !ended_) raise_error(kRecordSetCursorClosed);
}

bool ExtTTMRecordSet::read_row(cli_request_t& reply) {
  for (size_t c = 0; c < columns_.size(); ++c)
    read_row_cell(reply, columns_[c].type, cell(write_, static_cast<int32_t>(c)));
  write_ = write_ == kRingRows - 1 ? 0 : write_ + 1;
  ++buffered_;
  return buffered_ < kRingRows;
}

bool ExtTTMRecordSet::take_row() {
  if (buffered_ == 0) {
    arena_.clear();
    return false;
  }
  current_ = read_;
  read_ = read_ == kRingRows - 1 ? 0 : read_ + 1;
  --buffered_;
  return true;
}

qzd_variant_t* ExtTTMRecordSet::value_cell(int32_t i) {
  if (i < 0 || static_cast<size_t>(i) >= columns_.size() || ring_.empty()) raise_error("incorrect resultset column");
  return &cell(current_, i);
}

bool ExtTTMRecordSet::get(int32_t i, qzd_variant_t& out) {
  out = *value_cell(i);
  return false;
}

}  // namespace qzd

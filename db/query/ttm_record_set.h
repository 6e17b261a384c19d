// Client side of query-language statements: the query object made from a prepare reply
// and the record set that runs it.
//
// Prepare reply (request 22): int error flag; when not 0 a wide error text (at most 255
// units are kept) and nothing else; otherwise word statement handle, int parameter count,
// per parameter wstr name (at most 63 units kept) and int type, int result-column count,
// per column wstr name and int type.
//
//   request     words                                                     stream
//   15 execute  15, session, trx, statement, parameter count, 0           one value per
//                                                                         parameter, then
//                                                                         the row entries
//   16 next     16, session, trx, statement, 0, 0                         row entries
//   17 close    17, session, trx, statement                               -
//
// Row entries: int 1 and one value per result column; or int 2, a raw word with the
// transaction the statement runs in now (which becomes the connection's transaction before
// the row is stored), and the row; or int 3 and such a raw word alone (the statement's run
// ends in that transaction, which it began: sent just before the end when the request
// named another); int 0 or less ends the statement's rows. The server
// writes at most 64 entries per request, so a batch always fits the record set's ring of
// 64 rows, and `next` sends a request only when the ring has run dry.
//
// The statement lives on the server until the query that prepared it is released (or its
// session closes): record sets share their query's statement (and hold a reference on the
// query), so releasing a record set never leaves its query naming a closed statement. The
// server checks every statement handle against the cursors it keeps.
//
// `execute` and `next` answer false only at the end flag. Rows that cannot all be had raise
// an engine error that says why: the connection is closed (kRecordSetConnectionClosed),
// the statement's run was cut by the end of its transaction (the server's
// kRecordSetTransactionEnded), the server no longer has the statement
// (kRecordSetCursorClosed), or another record set of the same query ran the statement again
// since this one started it (kRecordSetRunAgain: the statement has one run at a time). Rows
// already in the ring are handed out first. A row entry of flag 2 moves the connection's
// current transaction and the record set's `Trx` to the statement's new transaction.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "db/base/arena.h"
#include "db/catalog/connection.h"
#include "db/catalog/engine_interfaces.h"

namespace qzd {

// Room for one name of a descriptor list (a prepare reply's columns and parameters), in
// UTF-16 units with the terminator.
inline constexpr size_t kDescriptorNameUnits = 64;

class ExtTTMQuery final : public ref_counted<IHQuery> {
 public:
  // Reads the prepare reply; raises the server's error text when the reply carries one.
  // Takes a reference on the connection.
  ExtTTMQuery(Connection& connection, cli_request_t& reply);

  int32_t column_count() override { return static_cast<int32_t>(columns_.size()); }
  bool column_desc(int32_t i, field_desc_t& out) override;
  bool column_by_name(const char16_t*, field_desc_t&) override { return false; }
  bool set_columns(int32_t, const char16_t* const*) override { return false; }
  int32_t param_count() override { return static_cast<int32_t>(params_.size()); }
  void check_param(int32_t, int32_t) override {}
  // "Unknown parameter" for i out of range.
  int32_t param_type(int32_t i) override;
  str_t param_name(int32_t i) override;
  int32_t kind() override { return kScript; }
  // A new record set (no request is sent).
  IRecordSet* execute(Trx* transaction) override;
  IConnection* connection() override;
  uint32_t statement_handle() override { return statement_; }

  Connection& client() { return *connection_; }
  const std::vector<field_desc_t>& columns() const { return columns_; }
  // A new run of the statement (a record set's execute): its number.
  uint64_t begin_run() { return runs_.fetch_add(1, std::memory_order_acq_rel) + 1; }
  // The number of the statement's current run.
  uint64_t current_run() const { return runs_.load(std::memory_order_acquire); }
  // The connection's implementation when the statement was prepared.
  uint32_t prepared_epoch() const { return epoch_; }

 private:
  // Closes the statement on the server (request 17) while the connection has a session.
  ~ExtTTMQuery() override;

  Connection* connection_;  // one reference
  std::vector<field_desc_t> params_;
  std::vector<field_desc_t> columns_;
  uint32_t statement_ = 0;
  uint32_t epoch_ = 0;
  std::atomic<uint64_t> runs_{0};
};

class ExtTTMRecordSet final : public ref_counted<IRecordSet> {
 public:
  static constexpr int kRingRows = 64;

  // Takes references on the transaction (may be null) and the query.
  ExtTTMRecordSet(Trx* transaction, ExtTTMQuery* query);

  int32_t column_count() override { return static_cast<int32_t>(columns_.size()); }
  bool column_desc(int32_t i, field_desc_t& out) override;
  bool column_by_name(const char16_t* name, field_desc_t& out) override;
  // The parameters are counted by the query.
  int32_t param_count() override { return 0; }
  int32_t param_type(int32_t i) override { return query_->param_type(i); }
  qzd_variant_t* param_cell(int32_t i) override;
  // Request 15 with the parameter cells; true with the first row current.
  bool execute(bool use_client_arena) override;
  // The next buffered row, or request 16 when the ring is empty.
  bool next() override;
  // "incorrect resultset column" for i out of range.
  qzd_variant_t* value_cell(int32_t i) override;
  // Copies cell i; answers false (as every record set's `get` does).
  bool get(int32_t i, qzd_variant_t& out) override;
  int open_server_cursor() override { return -1; }

  // Requests sent so far (execute and next).
  int requests() const { return requests_; }

 private:
  ~ExtTTMRecordSet() override;
  // Sends the request (with the parameter values for execute) and reads its row entries
  // into the ring. Raises when the request cannot be sent or is refused.
  void fetch(request_kind kind);
  // Reads one row into the ring's write slot; true while the ring has room.
  bool read_row(cli_request_t& reply);
  // Makes the next buffered row current.
  bool take_row();
  qzd_variant_t& cell(int row, int32_t column) {
    return ring_[static_cast<size_t>(row) * columns_.size() + static_cast<size_t>(column)];
  }

  ref_holder<Trx> transaction_;
  ref_holder<IHQuery> query_holder_;
  ExtTTMQuery* query_;
  std::vector<field_desc_t> columns_;
  std::vector<qzd_variant_t> params_;
  std::vector<qzd_variant_t> ring_;
  int read_ = 0;
  int current_ = 0;
  int write_ = 0;
  int buffered_ = 0;
  int requests_ = 0;
  uint64_t run_ = 0;    // the statement's run this record set started (0: none)
  bool ended_ = false;  // the end flag of that run was read
  arena_t arena_;
};

// The query of a prepare reply (installed as the connection's prepare reply reader).
IHQuery* read_prepare_reply(Connection& connection, cli_request_t& reply);

}  // namespace qzd

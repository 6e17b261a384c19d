// Client record sets of table selects: all rows, the rows inside an extent, or the rows of
// given object ids. A record set talks to its server cursor (db/catalog/select_cursor.h)
// only through requests, one row per request:
//
//   request        words                                                   reply
//   12 select      12, session, trx, table, n, n column names, 0, 0, 0, 0  raw word: cursor
//   13 in extent   as 12, w6 spatial index name, w7 four 0x26 cells with   raw word: cursor
//                  the bit patterns of xmin, ymin, xmax, ymax
//   14 by ids      as 12, w8 id count, w9 one 0x24 {low, high} cell per id raw word: cursor
//   15 execute     15, session, trx, cursor, 0, 0                          int flag [row]
//   16 next        16, session, trx, cursor, rows wanted, 0                {int flag [row]}...
//   17 close       17, session, trx, cursor                                -
//   18 other ids   18, session, trx, cursor, rows wanted, n, n ids as 14   {int flag [row]}...
//
// A positive flag is followed by one value per result column (db/catalog/value_cells.h).
// Request 16 asks the server to read up to 64 rows ahead into its reply (none for a select
// of blob or raster columns); `next` takes the rows of that reply one by one and sends the
// next request when they are used up. They are served, in order, while the connection's
// implementation is the one the reply came through and the `Trx` still names the
// transaction the cursor was opened in (as its handle, or as one it named before a
// statement moved it on): after a disconnect, commit or rollback `next` asks the server,
// which refuses. Every request about the cursor names the transaction it was opened in.
// `execute` and `next` answer false only when the server says the rows have ended. A
// request the server refuses (its cursor was closed with the transaction or the session it
// belonged to) or one that cannot be sent raises an engine error that says why
// (kRecordSetTransactionEnded, kRecordSetConnectionClosed, kRecordSetCursorClosed), so a
// cut result is never taken for a whole one.
// The open request is built at construction (session and transaction as they are then);
// the query opens the server cursor at once. The last release closes the server cursor.
// A select by ids opened outside a transaction can be given other ids (`reselect`): one
// request 18 positions its cursor on them and reads ahead as request 16 does, and the next
// `execute` takes the first of those rows instead of asking again.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "db/base/arena.h"
#include "db/catalog/connection.h"
#include "db/catalog/engine_interfaces.h"

namespace qzd {

class ExtSelectQuery;
class inproc_request_t;

class ExtSelectRecordSet : public ref_counted<IRecordSet> {
 public:
  // Takes references on the transaction (may be null) and the query. Raises "incorrect
  // field name in select" for a listed column the table lacks.
  ExtSelectRecordSet(Trx* transaction, ExtSelectQuery* query);

  int32_t column_count() override { return static_cast<int32_t>(columns_.size()); }
  bool column_desc(int32_t i, field_desc_t& out) override;
  bool column_by_name(const char16_t* name, field_desc_t& out) override;
  int32_t param_count() override { return 0; }
  int32_t param_type(int32_t i) override;
  // Selects have no parameter cells.
  qzd_variant_t* param_cell(int32_t) override { return nullptr; }
  // Request 15 and the first row; false when the table has no rows.
  bool execute(bool use_client_arena) override;
  // Request 16 and the next row; false at the end of the rows.
  bool next() override;
  // "incorrect resultset column" for i out of range.
  qzd_variant_t* value_cell(int32_t i) override;
  // Copies cell i into `out`; answers false (as every record set's `get` does).
  bool get(int32_t i, qzd_variant_t& out) override;
  // Sends the open request: 0, or -1 when no request could be made.
  int open_server_cursor() override;

  uint32_t cursor_handle() const { return cursor_; }

 protected:
  // Request 18 (see above); false when the record set cannot take other ids.
  bool reselect_ids(const int64_t* ids, int32_t count);

 protected:
  ~ExtSelectRecordSet() override;
  // The prepared open request's words.
  cell_word_t* open_request() const { return request_; }
  arena_t& arena() { return arena_; }
  uint32_t transaction_handle() const;

 private:
  bool step(request_kind kind);
  // Raises the reason a request for rows was refused or could not be sent.
  [[noreturn]] void raise_cut();
  // A row from the rest of the last reply: 1 read into the cells, 0 the end, -1 none there.
  int take_ahead();
  void drop_ahead();
  // The transaction the cursor was opened in is none, or one the `Trx` still names.
  bool cursor_transaction_named() const;

  ref_holder<Trx> transaction_;
  ref_holder<IQuery> query_;
  ref_holder<IConnection> connection_;
  Connection* client_ = nullptr;  // the connection's request path, null for another kind
  uint32_t cursor_ = 0;
  bool opened_ = false;
  // The transaction handle and the connection's implementation the cursor was opened under.
  uint32_t opened_trx_ = 0;
  uint32_t opened_epoch_ = 0;
  std::vector<field_desc_t> columns_;
  std::vector<int32_t> types_;  // the columns' types side by side, as rows are read
  std::vector<qzd_variant_t> cells_;
  arena_t arena_;
  cell_word_t* request_ = nullptr;
  // The rest of the last reply of request 16 (rows read ahead), its stream only.
  std::unique_ptr<inproc_request_t> ahead_;
  bool has_ahead_ = false;
  bool reselected_ = false;  // the rows ahead are request 18's: the next execute starts there
  bool asks_ahead_ = true;  // no blob or raster column
  uint32_t ahead_epoch_ = 0;
};

class ExtSelectRecordSetSpatial final : public ExtSelectRecordSet {
 public:
  // `extent`: xmin, ymin, xmax, ymax. The first index of the table whose first key column
  // is a shape names the spatial index; without one the request goes without a name and
  // the server refuses it.
  ExtSelectRecordSetSpatial(Trx* transaction, ExtSelectQuery* query, const double extent[4]);
  bool extent_valid() const { return extent_valid_; }

 private:
  ~ExtSelectRecordSetSpatial() override = default;
  double extent_[4];
  bool extent_valid_ = false;
};

class ExtSelectRecordSetByIDs final : public ExtSelectRecordSet, public ids_reselectable_t {
 public:
  ExtSelectRecordSetByIDs(Trx* transaction, ExtSelectQuery* query, const std::vector<int64_t>& ids);
  bool reselect(const int64_t* ids, int32_t count) override { return reselect_ids(ids, count); }

 private:
  ~ExtSelectRecordSetByIDs() override = default;
};

}  // namespace qzd

// Client record sets of table writes: what executing an insert, update or delete query
// gives. Each talks to its server write cursor (db/catalog/write_cursor.h) by requests:
//
//   request                words                                            reply
//   9, 10, 11 open         kind, session, trx, table                       raw word: cursor
//   15 execute             15, session, trx, cursor, value count, 0        int64 row id
//   17 close               17, session, trx, cursor                        -
//
// Parameters are cells the caller fills before each execute: insert one per table column
// (the query's parameters); update the same followed by the id of the row to change
// (type 4); delete the id of the row to delete (type 4). Ids travel as type 3 values. The
// one result column is "$OBJECTID$" (type 3): the id of the row the last execute wrote
// (0 when an update or delete found no such row).
#pragma once

#include <cstdint>
#include <vector>

#include "core/variant.h"
#include "db/catalog/connection.h"
#include "db/catalog/engine_interfaces.h"

namespace qzd {

class ExtWriteQuery;

class ExtWriteRecordSet : public ref_counted<IRecordSet> {
 public:
  // References the transaction (never null: the query checks it) and the query, and opens
  // the server cursor; the server's errors pass on. Without a request object the cursor
  // handle stays 0.
  ExtWriteRecordSet(Trx* transaction, ExtWriteQuery* query);

  int32_t column_count() override { return 1; }
  bool column_desc(int32_t i, field_desc_t& out) override;
  bool column_by_name(const char16_t* name, field_desc_t& out) override;
  int32_t param_count() override { return static_cast<int32_t>(types_.size()); }
  // "Unknown parameter" out of range.
  int32_t param_type(int32_t i) override;
  // Null out of range.
  qzd_variant_t* param_cell(int32_t i) override;
  // Sends one row (request 15) and keeps the row id of the reply; true (also when no
  // request could be made, in which case nothing is sent). The server's errors and those
  // of writing the cells ("Parameter type of incompatible type", ...) pass on.
  bool execute(bool use_client_arena) override;
  bool next() override { return false; }
  qzd_variant_t* value_cell(int32_t) override { return nullptr; }
  // i = 0: the row id as a 64-bit integer; otherwise "incorrect resultset column". Answers
  // false, as every record set's `get` does.
  bool get(int32_t i, qzd_variant_t& out) override;
  int open_server_cursor() override { return 0; }

  uint32_t cursor_handle() const { return cursor_; }
  int64_t row_id() const { return row_id_; }

 private:
  ~ExtWriteRecordSet() override;

  ref_holder<Trx> transaction_;
  ref_holder<ExtWriteQuery> query_;
  Connection* connection_ = nullptr;  // the query's, not referenced here
  int32_t kind_ = 0;
  std::vector<int32_t> types_;        // parameter types
  std::vector<qzd_variant_t> cells_;  // parameter cells
  uint32_t cursor_ = 0;
  int64_t row_id_ = 0;
};

}  // namespace qzd

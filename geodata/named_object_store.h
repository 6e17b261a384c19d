// Format: doc/file-format.md, section 19 'The project entries'.
// The named objects of a map database: its non-tabular objects (the map project, the
// workspace's meta information and value domains, locator descriptions) kept as named rows
// of a system table, walked row by row.
// System tables by store kind: 1 "$$Projects$$", 2 "$$Locators$$", any other
// "$$UnknownObjects$$". Each holds the string columns "Name" and "Description", the blob
// column "Body" (names matched without regard to case) and the row id column (type 4);
// other columns are ignored.
//
// A walk: `First` opens the table, begins a transaction, runs a select over it and stands
// on the first row; each `Next` copies the current row into an entry and moves on; after
// the last row (or `Reset`) the walk is closed again and its transaction released without
// commit or rollback. A missing table gives an empty walk; a table without one of the four
// columns raises "Invalid table structure" (an engine error).
#pragma once

#include <cstdint>

#include "core/blob_io.h"
#include "core/str.h"
#include "db/catalog/connection.h"
#include "db/catalog/engine_interfaces.h"

namespace Pexlor::GeoDatabase {

// One row of a named-object table.
struct named_entry {
  int64_t OID = 0;
  sunvex::str_t Name;
  sunvex::str_t Description;
  qzd::blob_io_t Body;
};

// The system table of a store kind.
const char16_t* named_object_table(int32_t kind);

class named_object_store {
 public:
  // Holds a reference on the connection; with `disconnect_on_close` not 0, `Close`
  // disconnects it too.
  named_object_store(int32_t kind, qzd::IConnection* connection, int32_t disconnect_on_close);
  ~named_object_store() { Close(); }
  named_object_store(const named_object_store&) = delete;
  named_object_store& operator=(const named_object_store&) = delete;

  // Opens the walk on the first row (no walk when the table is missing or empty); raises
  // "Invalid table structure" for a table without the four columns, and lets the engine's
  // errors pass.
  void First();
  // Reads the current row into `entry` and advances; false when no walk is open. Name and
  // Description become empty first; a cell of another type (or null) leaves its field as
  // it was, and an engine error while reading leaves the rest of the fields as they were.
  bool Next(named_entry& entry);
  // Ends the walk.
  void Reset();
  // Ends the walk and lets go of the table and the connection.
  void Close();

  int32_t kind() const { return kind_; }
  bool walking() const { return static_cast<bool>(record_set_); }

 private:
  qzd::ref_holder<qzd::IConnection> connection_;
  int32_t disconnect_on_close_ = 0;
  qzd::ref_holder<qzd::ITable> table_;
  qzd::ref_holder<qzd::Trx> transaction_;
  qzd::ref_holder<qzd::IQuery> query_;
  qzd::ref_holder<qzd::IRecordSet> record_set_;
  int32_t name_column_ = -1;
  int32_t description_column_ = -1;
  int32_t body_column_ = -1;
  int32_t oid_column_ = -1;
  int32_t kind_ = 0;
};

}  // namespace Pexlor::GeoDatabase

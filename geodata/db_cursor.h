// The cursor of a database table: rows of the draw query's record set, or, for `ForEach`,
// the values the running statement hands to the row procedure one row at a time.
//
// An engine error while the rows are read (a damaged page, a refused fetch) ends the walk
// as the end of the rows does (`Reset` or `MoveNext` answers false), but the error's text
// stays as the cursor's `Error`, so that a damaged table is never taken for a short one.
//
// Field indexes: without a row callback they count from 0 over the requested fields (the
// record set's columns); with one they count from 1 (position 0 is the handle argument).
// In both modes `FieldIndex` gives the index `GetValue` and `ValueCell` expect.
//
// Row-callback handles: the statement names its cursor by a number from a process-wide
// table of live callback cursors, never by an address. The row procedure looks the number
// up on every call and acts only for a cursor that is registered and was registered by the
// calling thread; any other number (a forged one in some other query text, a cursor gone)
// does nothing.
//
// Coordinates: when the filter names a spatial reference that is not the table's (by
// `SpatialReference::IsSameAs`, decided once when the cursor is built), every shape value
// is reprojected into it as its row becomes current: in a copy kept beside the record set
// without a row callback, in `values` with one. A shape none of whose points can be
// reprojected is delivered as an empty value, never in the table's coordinates. The engine
// selects and clips in the table's reference (draw_query.h). Without a filter reference, or
// with the table's own, rows cost nothing more.
#pragma once

#include <cstdint>
#include <vector>

#include "core/delegate.h"
#include "core/variant.h"
#include "db/catalog/engine_interfaces.h"
#include "db/query/vm.h"
#include "geodata/geodatabase.h"

namespace Pexlor::GeoDatabase {

class DbTable;

class DbCursor final : public Cursor {
 public:
  DbCursor(QueryFilter* filter, DbTable* table, RowCallback* callback);
  ~DbCursor() override;

  bool Reset() override;
  bool MoveNext() override;
  void GetValue(int32_t index, qzd::qzd_variant_t& value) override;
  qzd::qzd_variant_t* ValueCell(int32_t index) override;
  int32_t FieldIndex(const sunvex::str_t& name) override;
  bool FieldName(int32_t index, sunvex::str_t& name) override;

  // What the draw query fills in.
  qzd::recordset_ref_t record_set;
  qzd::ref_holder<qzd::IConnection> connection;
  uint8_t has_row = 0;
  uint8_t row_pending = 1;
  RowCallback* callback = nullptr;                // not owned
  std::vector<sunvex::str_t> column_names;        // "cursor_ctx_pointer", then N1..Nk
  std::vector<int32_t> column_types;              // 3, then the engine column types
  std::vector<qzd::qzd_variant_t> values;         // the current row with a callback
  int64_t handle = 0;                             // the row-callback handle, 0 for none
  // The table whose kept select by ids this cursor read through: the record set goes back
  // to it at the end for the next cursor of these columns (null: it is released).
  DbTable* ids_select_table = nullptr;
  bool stopped = false;                           // the callback cleared its flag
  // The reference shapes are delivered in, when it differs from the table's; else null.
  GeoDatabase::SpatialReference* target_reference = nullptr;
  // Without a row callback, while reprojecting: the current row's shape values in
  // `target_reference`, one per column (empty for the other columns).
  std::vector<qzd::qzd_variant_t> projected;

  // Takes the filter's reference when shapes must be reprojected into it (called by the
  // draw query once the columns are known).
  void ChooseTargetReference();
  // Reprojects the shape values of the current row (`values` with a row callback, else the
  // record set's cells into `projected`).
  void ProjectRow();

  // Takes a handle for this cursor on the calling thread.
  void RegisterHandle();

  // Keeps the engine's text as the reason the walk ended (`Cursor::Error`): an error while
  // the draw query was built and run ends the walk before its first row.
  void KeepError(const char* text);

 private:
  // The value cell of column i (mode as above), or null outside the columns.
  qzd::qzd_variant_t* cell(int32_t index);
};

// The native procedure of the statement's "row" hook: args[0] the handle, then one
// argument per requested field. Answers an integer 0.
qzd::vm_cell_t* db_cursor_row_procedure(qzd::vm_cell_t* result, qzd::vm_t& vm, qzd::vm_cell_t* args);

// How many row-callback handles are live (for tests).
size_t live_row_handles();

}  // namespace Pexlor::GeoDatabase

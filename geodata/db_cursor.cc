#include "geodata/db_cursor.h"

#include <mutex>
#include <span>
#include <unordered_map>

#include "core/blob.h"
#include "db/query/shape_clip.h"
#include "geodata/db_table.h"
#include "geodata/query_filter.h"
#include "geodata/spatial_reference.h"
#include "platform/thread.h"

namespace Pexlor::GeoDatabase {

using sunvex::str_t;

namespace {

struct handle_entry_t {
  DbCursor* cursor;
  uint32_t thread;
};

struct handle_table_t {
  std::mutex lock;
  std::unordered_map<int64_t, handle_entry_t> entries;
  int64_t next = 1;  // never reused
};

handle_table_t& handles() {
  static handle_table_t table;
  return table;
}

// The cursor registered under the handle by the calling thread, or null.
DbCursor* find_cursor(int64_t handle) {
  handle_table_t& t = handles();
  std::lock_guard hold(t.lock);
  const auto found = t.entries.find(handle);
  if (found == t.entries.end() || found->second.thread != platform::current_thread_id()) return nullptr;
  return found->second.cursor;
}

// The value of one argument cell of the row procedure.
void set_from_cell(qzd::qzd_variant_t& out, const qzd::vm_cell_t& cell, int32_t type) {
  if (cell.null) {
    out.clear();
    return;
  }
  switch (type) {
    case 1: out.set_int16(static_cast<int16_t>(cell.i32())); break;
    case 2: out.set_int32(cell.i32()); break;
    case 3:
    case 4: out.set_int64(cell.i64()); break;
    case 5: out.set_float(static_cast<float>(cell.real())); break;
    case 6: out.set_double(cell.real()); break;
    case 7: {
      const auto* text = cell.ptr<str_t>();
      if (text != nullptr) out.set_string(*text);
      else out.clear();
      break;
    }
    case 8: {
      const auto* value = dynamic_cast<const qzd::shape_value_t*>(cell.ptr<qzd::vm_object_t>());
      if (value == nullptr) {
        out.clear();
      } else if (value->stored != nullptr) {
        sunvex::shp_t shape;
        if (value->stored->copy_shape_to(shape)) out.set_shape(shape);
        else out.clear();
      } else {
        out.set_shape(value->shape);
      }
      break;
    }
    case 9: {
      const auto* blob = cell.ptr<sunvex::blob_t>();
      if (blob != nullptr) out.set_blob(*blob);
      else out.clear();
      break;
    }
    default:
      // Rasters reach statements as null; other types have no value here.
      out.clear();
  }
}

// Reprojects a shape value in place; a shape that cannot be reprojected becomes an empty
// value (a shape left in the source's coordinates would be drawn in the wrong place).
void project_cell(qzd::qzd_variant_t& cell, const SpatialReference* target, const SpatialReference* source) {
  if (cell.type() != qzd::variant_type::kShape) return;
  sunvex::shp_t& shape = cell.Get<sunvex::shp_t>();
  if (!SpatialReference::TransformShape(target, source, shape)) cell.clear();
}

}  // namespace

DbCursor::DbCursor(QueryFilter* filter, DbTable* table, RowCallback* callback_in)
    : Cursor(filter, table), callback(callback_in) {}

DbCursor::~DbCursor() {
  if (handle != 0) {
    handle_table_t& t = handles();
    std::lock_guard hold(t.lock);
    t.entries.erase(handle);
  }
  // A walk that ended on an error leaves its record set out.
  if (ids_select_table != nullptr && record_set && Error().empty() && !column_names.empty())
    ids_select_table->KeepIdsRecordSet(connection.get(),
                                       std::span<const sunvex::str_t>(column_names).subspan(1), record_set);
  record_set.reset();
  connection.reset();
}

void DbCursor::RegisterHandle() {
  handle_table_t& t = handles();
  std::lock_guard hold(t.lock);
  handle = t.next++;
  t.entries.emplace(handle, handle_entry_t{this, platform::current_thread_id()});
}

void DbCursor::ChooseTargetReference() {
  target_reference = nullptr;
  projected.clear();
  QueryFilter* filter = Filter();
  // Without a reference of its own the table's coordinates are taken as they are.
  if (filter == nullptr || filter->SpatialReference == nullptr || SpatialReference() == nullptr) return;
  if (GeoDatabase::SpatialReference::IsSameAs(filter->SpatialReference, SpatialReference())) return;
  bool has_shapes = false;
  for (size_t i = 1; i < column_types.size(); ++i) has_shapes = has_shapes || column_types[i] == 8;
  if (!has_shapes) return;
  target_reference = filter->SpatialReference;
  if (callback == nullptr) projected.resize(column_types.size() > 0 ? column_types.size() - 1 : 0);
}

void DbCursor::ProjectRow() {
  if (target_reference == nullptr) return;
  if (callback != nullptr) {
    for (size_t i = 1; i < column_types.size() && i < values.size(); ++i) {
      if (column_types[i] == 8) project_cell(values[i], target_reference, SpatialReference());
    }
    return;
  }
  for (size_t i = 0; i < projected.size(); ++i) {
    if (column_types[i + 1] != 8) continue;
    qzd::qzd_variant_t& cell = projected[i];
    cell.clear();
    if (!record_set || has_row == 0) continue;
    if (const qzd::qzd_variant_t* from = record_set->value_cell(static_cast<int32_t>(i))) cell = *from;
    project_cell(cell, target_reference, SpatialReference());
  }
}

void DbCursor::KeepError(const char* text) { SetError(text != nullptr && *text != 0 ? text : "unknown engine error"); }

bool DbCursor::Reset() {
  stopped = false;
  if (!record_set) {
    // A query that failed while it was built keeps its error: there is nothing to restart.
    has_row = 0;
    return false;
  }
  SetError(std::string());
  try {
    has_row = record_set->execute(true) ? 1 : 0;
  } catch (const char* e) {
    // The error is the walk's end, never the end of the rows: the caller can ask why (a row
    // callback that asked to stop ends the statement; that is no error).
    has_row = 0;
    if (!stopped) KeepError(e);
    return false;
  }
  row_pending = 1;
  if (has_row != 0 && callback == nullptr) ProjectRow();
  return has_row != 0;
}

bool DbCursor::MoveNext() {
  if (has_row == 0 || stopped) return false;
  if (row_pending == 1) {
    row_pending = 0;
    return true;
  }
  try {
    has_row = record_set->next() ? 1 : 0;
  } catch (const char* e) {
    has_row = 0;
    // A row callback that asked to stop ends the statement; that is no error.
    if (!stopped) KeepError(e);
  }
  row_pending = 0;
  if (has_row != 0 && callback == nullptr) ProjectRow();
  return has_row != 0;
}

qzd::qzd_variant_t* DbCursor::cell(int32_t index) {
  if (callback != nullptr) {
    if (index < 0 || static_cast<size_t>(index) >= values.size()) return nullptr;
    return &values[static_cast<size_t>(index)];
  }
  if (!record_set || has_row == 0) return nullptr;
  if (target_reference != nullptr && index >= 0 && static_cast<size_t>(index) < projected.size() &&
      column_types[static_cast<size_t>(index) + 1] == 8)
    return &projected[static_cast<size_t>(index)];
  return record_set->value_cell(index);
}

void DbCursor::GetValue(int32_t index, qzd::qzd_variant_t& value) {
  if (callback != nullptr) {
    const qzd::qzd_variant_t* v = cell(index);
    if (v != nullptr) value = *v;
    else value.clear();
    return;
  }
  value.clear();
  if (target_reference != nullptr && index >= 0 && static_cast<size_t>(index) < projected.size() &&
      column_types[static_cast<size_t>(index) + 1] == 8) {
    if (has_row != 0) value = projected[static_cast<size_t>(index)];
    return;
  }
  // The engine's answer says nothing about the value: the cell is copied either way.
  if (record_set) record_set->get(index, value);
}

qzd::qzd_variant_t* DbCursor::ValueCell(int32_t index) { return cell(index); }

int32_t DbCursor::FieldIndex(const str_t& name) {
  for (size_t p = 1; p < column_names.size(); ++p) {
    if (column_names[p].compare(name, false) == 0)
      return static_cast<int32_t>(callback != nullptr ? p : p - 1);
  }
  return -1;
}

bool DbCursor::FieldName(int32_t index, str_t& name) {
  const int64_t position = callback != nullptr ? index : int64_t{index} + 1;
  if (position < 0 || position >= static_cast<int64_t>(column_names.size())) return false;
  name = column_names[static_cast<size_t>(position)];
  return true;
}

qzd::vm_cell_t* db_cursor_row_procedure(qzd::vm_cell_t* result, qzd::vm_t& vm, qzd::vm_cell_t* args) {
  result->set_i32(0);
  DbCursor* cursor = args[0].null ? nullptr : find_cursor(args[0].i64());
  if (cursor == nullptr || cursor->callback == nullptr) return result;
  if (cursor->stopped) {
    // The walk already ended; rows the engine still runs through are not delivered.
    vm.end_requested = true;
    vm.interrupt();
    return result;
  }
  for (size_t i = 1; i < cursor->column_names.size() && i < cursor->values.size(); ++i)
    set_from_cell(cursor->values[i], args[i], cursor->column_types[i]);
  cursor->ProjectRow();
  bool keep = true;
  cursor->callback->invoke(cursor, &keep);
  if (!keep) {
    // The statement ends after this row instead of running on through the rest.
    cursor->stopped = true;
    vm.end_requested = true;
    vm.interrupt();
  }
  return result;
}

size_t live_row_handles() {
  handle_table_t& t = handles();
  std::lock_guard hold(t.lock);
  return t.entries.size();
}

}  // namespace Pexlor::GeoDatabase

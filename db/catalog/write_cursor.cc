/*
 * Carries out table writes on the server, one row per execute. The constructor finds the table and
 * lists its column types; each execute then compares the stated value count with what the cursor
 * kind needs, reads the values in that column order, and passes them to the table writer. The
 * request object serves both ways: it is read to the end, reset, and then carries the int64 answer
 * back.
 */
#include "db/catalog/write_cursor.h"

#include <mutex>

#include "core/engine_error.h"
#include "db/base/arena.h"
#include "db/catalog/request.h"
#include "db/catalog/table_writer.h"
#include "db/catalog/value_cells.h"

namespace qzd {

namespace {

// A parameter slot as the variant of its column type (empty for a null slot).
qzd_variant_t slot_value(int32_t type, const param_slot_t& slot) {
  // v starts empty, so a null slot, an unlisted type and an absent owned value all give an empty
  // cell. Type 1 arrives as 32 bits and keeps the low 16: 70000 becomes 4464.
  qzd_variant_t v;
  if (slot.is_null) return v;
  switch (type) {
    case 1: v.set_int16(static_cast<int16_t>(slot.i32)); break;
    case 2: v.set_int32(slot.i32); break;
    case 3:
    case 4: v.set_int64(slot.i64); break;
    case 5: v.set_float(static_cast<float>(slot.d)); break;
    case 6: v.set_double(slot.d); break;
    case 7: if (slot.text) v.set_string(*slot.text); break;
    case 8: if (slot.shape) v.set_shape(*slot.shape); break;
    case 9:
    case 12: if (slot.blob) v.set_blob(*slot.blob); break;
    case 10: if (slot.raster) v.set_raster(*slot.raster); break;
    default: break;
  }
  return v;
}

// Word 4 of the request: the value count it states.
int32_t stated_values(const cli_request_t& request) {
  // Needs at least five words. The -1 of a shorter message equals no expected count, so it ends in
  // the count error of the cursor's kind.
  const cell_word_t* message = request.message();
  return message && int_array_count(message) > 4 ? cell_int(message[4]) : -1;
}

}  // namespace

write_cursor_t::write_cursor_t(Schema& schema, uint32_t transaction_id, std::u16string_view table, write_kind kind)
    : schema_(schema), table_(schema.find_table(table)), kind_(kind) {
  transaction = transaction_id;
  if (!table_) {
    raise_error(kind == write_kind::insert   ? "insert into unknown table"
                : kind == write_kind::update ? "update of unknown table"
                                             : "delete from unknown table");
  }
  // Called here only for its refusal; the writer itself is fetched anew by each execute.
  table_writer_or_refuse();
  // A delete reads a row id and no column values, so types_ stays empty.
  if (kind == write_kind::remove) return;
  for (int32_t i = 0; i < table_->column_count(); ++i) types_.push_back(table_->column(i)->type);
}

std::vector<qzd_variant_t> write_cursor_t::read_values(cli_request_t& request) {
  std::vector<qzd_variant_t> values;
  values.reserve(types_.size());
  for (int32_t type : types_) {
    // A fresh slot per value, so that no null flag or owned value carries over from the column
    // before.
    param_slot_t slot;
    read_param_slot(request, type, slot);
    values.push_back(slot_value(type, slot));
  }
  return values;
}

bool write_cursor_t::execute(cli_request_t& request) {
  // Held from the count check to the answer, so that taking an object id and storing its row stay
  // one step for other holders of this lock.
  std::lock_guard<std::recursive_mutex> guard(schema_.lock());
  table_writer_t& writer = table_writer_or_refuse();
  const int32_t stated = stated_values(request);
  const int32_t columns = static_cast<int32_t>(types_.size());
  int64_t answer = 0;
  switch (kind_) {
    case write_kind::insert: {
      if (stated != columns) raise_error("incorrect parameters number in insert");
      const std::vector<qzd_variant_t> values = read_values(request);
      // Taken after the values are read: a stream that fails to read uses up no id.
      const int64_t id = table_->next_oid();
      writer.insert_row(schema_, transaction, *table_, id, values);
      answer = id;
      break;
    }
    case write_kind::update: {
      // A table of 3 columns needs 4 values here; the id comes last in the stream and so is read
      // last.
      if (stated != columns + 1) raise_error("incorrect parameters number in update");
      const std::vector<qzd_variant_t> values = read_values(request);
      int64_t id = 0;
      if (!request.read_int64(id)) raise_error("qzd_variant_t::Get() Invalid variant type");
      answer = writer.update_row(schema_, transaction, *table_, id, values) ? id : 0;
      break;
    }
    case write_kind::remove: {
      if (stated != 1) raise_error("incorrect parameters number in delete");
      int64_t id = 0;
      if (!request.read_int64(id)) raise_error("qzd_variant_t::Get() Invalid variant type");
      answer = writer.delete_row(schema_, transaction, *table_, id) ? id : 0;
      break;
    }
  }
  request.reset();
  // Reached only when nothing above raised; a failed write leaves the id of the one before.
  current_id_ = answer;
  request.write_int64(answer);
  return true;
}

}  // namespace qzd

/*
 * Converts column values between variant cells and the value stream of a request or reply,
 * choosing the conversion by column type code. Outgoing parameters must match the type expected
 * for the column exactly, while incoming row values are stored in the variant that fits the code.
 * One template serves both reply classes, and parameters can be read either into cells or into a
 * `param_slot_t`. A value that cannot be read ends up empty or null instead of raising, so callers
 * have to look at the cell or slot.
 */
#include "db/catalog/value_cells.h"

#include "core/engine_error.h"
#include "db/base/engine_heap.h"
#include "db/base/engine_text.h"
#include "db/catalog/counted_array.h"
#include "db/catalog/request.h"

namespace qzd {

namespace {

// The variant type a parameter of the column type must have (a 16-bit integer for short
// columns, otherwise the type that carries the column's values); kEmpty for types that
// carry no parameter.
variant_type parameter_type_of(int32_t column_type) {
  return column_type == 1 ? variant_type::kInt16 : variant_type_of_field(column_type);
}

}  // namespace

qzd_variant_t* param_cells_new(int32_t count) { return counted_array<qzd_variant_t>::make(count); }

int32_t param_cells_count(const qzd_variant_t* cells) {
  return counted_array<qzd_variant_t>::count(cells);
}

// Takes an array made by `param_cells_new`; creation, count and destruction go through the same
// `counted_array` type and must stay paired.
void param_cells_delete(qzd_variant_t* cells) { counted_array<qzd_variant_t>::destroy(cells); }

void write_param_cell(cli_request_t& request, int32_t column_type, const qzd_variant_t& cell) {
  // Null is handled before the type checks, so an empty cell is accepted for any column type, even
  // one that carries no parameter.
  if (cell.empty()) {
    request.write_null();
    return;
  }
  const variant_type expected = parameter_type_of(column_type);
  if (expected == variant_type::kEmpty) raise_error("unsupported type");
  // No conversion is attempted: a 32-bit integer cell for a column of type 1 raises, even if its
  // value would fit 16 bits.
  if (cell.type() != expected) raise_error("Parameter type of incompatible type");
  switch (expected) {
    case variant_type::kInt16: request.write_int(cell.Get<int16_t>()); break;
    case variant_type::kInt32: request.write_int(cell.Get<int32_t>()); break;
    case variant_type::kInt64: request.write_int64(cell.Get<int64_t>()); break;
    // Floats travel as doubles; the widening is exact, and the reading side narrows them again for
    // type 5.
    case variant_type::kFloat: request.write_double(cell.Get<float>()); break;
    case variant_type::kDouble: request.write_double(cell.Get<double>()); break;
    case variant_type::kString: request.write_wstr(cell.Get<sunvex::str_t>().c_str()); break;
    case variant_type::kShape: request.write_shape(cell.Get<sunvex::shp_t>()); break;
    case variant_type::kBytes: request.write_blob(cell.Get<sunvex::blob_t>()); break;
    case variant_type::kRaster: request.write_raster(cell.Get<raster_record_t>()); break;
    default: raise_error("unsupported type");
  }
}

namespace {

template <class Reply>
void read_row_cell_from(Reply& reply, int32_t column_type, qzd_variant_t& cell) {
  // Stays false for a type code without a case below; such a cell takes nothing from the reply and
  // ends empty.
  bool ok = false;
  switch (column_type) {
    case 1: case 2: {
      int32_t v;
      ok = reply.read_int(v);
      // Short values arrive as 32-bit integers and keep their low 16 bits: 70000 would be stored
      // as 4464.
      if (ok && column_type == 1) cell.set_int16(static_cast<int16_t>(v));
      if (ok && column_type == 2) cell.set_int32(v);
      break;
    }
    case 3: case 4: {
      int64_t v;
      if ((ok = reply.read_int64(v))) cell.set_int64(v);
      break;
    }
    case 5: case 6: {
      double v;
      ok = reply.read_double(v);
      if (ok && column_type == 5) cell.set_float(static_cast<float>(v));
      if (ok && column_type == 6) cell.set_double(v);
      break;
    }
    case 7: {
      // A string cell is refilled in place (its record is reused when no one else holds it).
      if (cell.type() == variant_type::kString) {
        // Reads straight into the string the cell already holds. If the read fails, the clear at
        // the end removes whatever is left there.
        ok = reply.read_wstr(cell.Get<sunvex::str_t>());
        break;
      }
      sunvex::str_t v;
      if ((ok = reply.read_wstr(v))) cell.set_string(v);
      break;
    }
    case 8: {
      sunvex::shp_t v;
      if ((ok = reply.read_shape(v))) cell.set_shape(v);
      break;
    }
    case 9: case 12: {
      blob_io_t stream;
      if ((ok = reply.read_blob_ref(stream))) {
        // A stream over local bytes becomes a bytes cell; one naming a server blob stays a
        // stream that fetches its bytes when read.
        if (stream.source() && !dynamic_cast<const memory_blob_source_t*>(stream.source().get())) {
          cell.set_blob_stream(stream);
        } else {
          // Local bytes are copied out, so the cell does not depend on the stream. A stream
          // without a source takes this path too.
          std::vector<uint8_t> bytes(static_cast<size_t>(stream.size()));
          // An empty buffer skips the read. The blob is made from the `got` bytes actually
          // delivered, so a short read gives a shorter blob without a padded tail.
          const size_t got = bytes.empty() ? 0 : stream.read(bytes.data(), bytes.size());
          cell.set_blob(sunvex::blob_t(bytes.data(), got));
        }
      }
      break;
    }
    case 10: {
      raster_record_t v;
      if ((ok = reply.read_raster(v))) cell.set_raster(v);
      break;
    }
    default:
      break;
  }
  // Cells can be reused from row to row; without this, a failed read would leave the previous
  // row's value in place.
  if (!ok) cell.clear();
}

}  // namespace

void read_row_cell(cli_request_t& reply, int32_t column_type, qzd_variant_t& cell) {
  read_row_cell_from(reply, column_type, cell);
}

void read_row_cell(inproc_request_t& reply, int32_t column_type, qzd_variant_t& cell) {
  read_row_cell_from(reply, column_type, cell);
}

void read_row_cells(inproc_request_t& reply, const int32_t* types, size_t count, qzd_variant_t* cells) {
  // Values are taken from the reply in sequence, so `types` must list the columns in the order
  // they were sent, and both arrays need at least `count` entries.
  for (size_t i = 0; i < count; ++i) read_row_cell_from(reply, types[i], cells[i]);
}

bool read_value_cell(cli_request_t& request, int32_t column_type, qzd_variant_t& cell) {
  // Short columns are read as type 2, so the cell holds a 32-bit integer and the value is not cut
  // to 16 bits.
  read_row_cell(request, column_type == 1 ? 2 : column_type, cell);
  if (column_type == 9 || column_type == 12) {
    // The server reads parameter bytes as a plain buffer.
    if (!cell.empty() && cell.type() != variant_type::kBytes) cell.clear();
  }
  return true;
}

bool read_param_slot(cli_request_t& request, int32_t column_type, param_slot_t& slot) {
  // Resets the slot first, so a reused one does not keep the text, shape, blob or raster of an
  // earlier parameter.
  slot = param_slot_t();
  bool ok = false;
  switch (column_type) {
    case 1: case 2: ok = request.read_int(slot.i32); break;
    case 3: case 4: ok = request.read_int64(slot.i64); break;
    case 5: case 6: ok = request.read_double(slot.d); break;
    case 7: {
      auto v = std::make_unique<sunvex::str_t>();
      // The object moves into the slot after a successful read; on failure it is freed here and
      // the slot's pointer stays null. The shape, blob and raster cases work the same way.
      if ((ok = request.read_wstr(*v))) slot.text = std::move(v);
      break;
    }
    case 8: {
      auto v = std::make_unique<sunvex::shp_t>();
      if ((ok = request.read_shape(*v))) slot.shape = std::move(v);
      break;
    }
    case 9: case 12: {
      auto v = std::make_unique<sunvex::blob_t>();
      if ((ok = request.read_blob(*v))) slot.blob = std::move(v);
      break;
    }
    case 10: {
      auto v = std::make_unique<raster_record_t>();
      if ((ok = request.read_raster(*v))) slot.raster = std::move(v);
      break;
    }
    default:
      // Unlike the row cell reader, which empties the cell, an unknown type raises here.
      raise_error("unsupported type");
  }
  // The result is true even for a null, so callers must test `is_null` before using a value or
  // pointer of the slot.
  slot.is_null = !ok;
  return true;
}

void cell_utf8_to_wide(const char* bytes, size_t length, char16_t* buffer, size_t capacity) {
  if (!buffer || capacity == 0) return;
  // Terminated before the input is looked at, so null `bytes` gives an empty string.
  buffer[0] = 0;
  if (!bytes) return;
  const char* cursor = bytes;
  // The limit is in bytes and leaves room for the terminator: a capacity of 8 allows 14 bytes, or
  // 7 units.
  const int64_t written = utf8_to_utf16(buffer, &cursor, length, (capacity - 1) * sizeof(char16_t));
  if (written < 0) {
    // A failed conversion gives an empty string, not the part converted so far.
    buffer[0] = 0;
    return;
  }
  // `written` counts bytes, hence the halving: 14 bytes put the terminator at index 7, the last
  // element of a buffer of 8.
  buffer[written / 2] = 0;
}

}  // namespace qzd

// Value cells of record sets and their passage through request streams.
//
// A cell is one `qzd_variant_t`. Column type codes map to variant types and stream
// operations as follows:
//
//   column  cell (variant)                 written with      read with
//   1       1 i16                          write_int         read_int, low 16 bits kept
//   2       2 i32                          write_int         read_int
//   3, 4    3 i64                          write_int64       read_int64
//   5       4 float                        write_double      read_double, narrowed
//   6       5 double                       write_double      read_double
//   7       6 string                       write_wstr        read_wstr
//   8       7 shape                        write_shape       read_shape
//   9, 12   8 bytes; 12 blob stream for    write_blob        read_blob_ref (rows),
//           a row value left on the server                   read_blob (server side)
//   10      11 raster                      write_raster      read_raster
//   11      (no value: nothing is written or read, the cell reads empty)
//
// An empty cell travels as the null marker and arrives as an empty cell (or a slot with its
// null flag set), whatever the column type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/blob.h"
#include "core/shape.h"
#include "core/str.h"
#include "core/variant.h"

namespace qzd {

class cli_request_t;
class inproc_request_t;

// A counted array of `count` empty cells (the count is kept ahead of the first cell), or
// null for a negative count or when out of memory.
qzd_variant_t* param_cells_new(int32_t count);
// Destroys every cell's value and frees the array; null is ignored.
void param_cells_delete(qzd_variant_t* cells);
int32_t param_cells_count(const qzd_variant_t* cells);

// Client side: writes one parameter value. Raises "unsupported type" for a column type
// outside 1-10 and 12 and "Parameter type of incompatible type" for a cell whose variant
// type is not the column's (a blob-stream cell included), both before anything is written.
void write_param_cell(cli_request_t& request, int32_t column_type, const qzd_variant_t& cell);
// Client side: fills one cell of a result row (empty at the null marker; types 11 and
// unknown codes read nothing and empty the cell).
void read_row_cell(cli_request_t& reply, int32_t column_type, qzd_variant_t& cell);
// The same from an in-process reply (a select's rows read ahead), its reads called directly.
void read_row_cell(inproc_request_t& reply, int32_t column_type, qzd_variant_t& cell);
// A whole row: cell i as read_row_cell reads it for column type types[i].
void read_row_cells(inproc_request_t& reply, const int32_t* types, size_t count, qzd_variant_t* cells);

// Server side: a parameter value into a cell (types 1 and 2 both as i32, 5 as float,
// 9 and 12 as bytes); always true.
bool read_value_cell(cli_request_t& request, int32_t column_type, qzd_variant_t& cell);

// Server side parameter slot of inserts: a number, or an owned value, and a null flag (the
// owned value stays null for a null parameter).
struct param_slot_t {
  bool is_null = false;
  int32_t i32 = 0;
  int64_t i64 = 0;
  double d = 0;
  std::unique_ptr<sunvex::str_t> text;
  std::unique_ptr<sunvex::shp_t> shape;
  std::unique_ptr<sunvex::blob_t> blob;
  std::unique_ptr<raster_record_t> raster;
};
// Fills the slot by column type: 1, 2 i32; 3, 4 i64; 5, 6 double; 7 text; 8 shape; 9, 12
// bytes; 10 raster. Raises "unsupported type" for any other code. True.
bool read_param_slot(cli_request_t& request, int32_t column_type, param_slot_t& slot);

// A stored UTF-8 value (bytes and byte length) as zero-terminated wide text in `capacity`
// units; the empty text when it does not decode.
void cell_utf8_to_wide(const char* bytes, size_t length, char16_t* buffer, size_t capacity);

}  // namespace qzd

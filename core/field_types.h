// Column type codes of the database engine.
//
// Every table, index, row layout and column coder identifies the kind of a column by one
// of these 32-bit codes; they are stored in catalogues and pages, so the numbers are fixed.
//
//   code  name                 held in a row as        leaves the engine as variant type
//   ----  -------------------  ----------------------  ---------------------------------
//     1   "short"              64-bit integer          2  (i32)
//     2   "int"                64-bit integer          2  (i32)
//     3   "long"               64-bit integer          3  (i64)
//     4   "long"               64-bit integer          3  (i64)   the row id column
//     5   "float"              double                  4  (f32)
//     6   "double"             double                  5  (f64)
//     7   "string"             UTF-8 byte string       6  (str_t)
//     8   "shape"              shape handle            7  (shp_t)
//     9   "blob"               blob handle             8  (blob_t)
//    10   "raster"             raster handle           11 (raster record)
//    11   "rect"               grid rectangle key      none
//    12   "serialized_object"  blob handle             8  (blob_t)
//
// A null column value leaves the engine as an empty variant (type 0).
#pragma once

#include <cstdint>

namespace qzd {

enum class field_type : int32_t {
  kShort = 1,
  kInt = 2,
  kLong = 3,
  kObjectId = 4,  // 64-bit integer; the row-id pseudo column carries this code
  kFloat = 5,
  kDouble = 6,
  kString = 7,
  kShape = 8,
  kBlob = 9,
  kRaster = 10,
  kRect = 11,
  kSerializedObject = 12,
};

constexpr int32_t code_of(field_type t) { return static_cast<int32_t>(t); }

// Whether a stored code is one of the twelve codes above.
constexpr bool is_field_type(int32_t code) { return code >= 1 && code <= 12; }

// The name of a column type code: a static text, not owned by the caller; the empty text
// for a code that is not a column type.
const char16_t* type_name(int32_t code);
inline const char16_t* type_name(field_type t) { return type_name(code_of(t)); }

// "$OBJECTID$": the name of the row-id pseudo column.
const char16_t* objectid_column_name();

// "qzd_srv": the name under which the engine's server side registers itself.
const char16_t* server_itf_name();

}  // namespace qzd

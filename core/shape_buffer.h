// Shape buffers: every geometry travels as one contiguous byte buffer in the extended
// shape-record layout. The same bytes are stored in shape columns, handed to the
// renderer and the spatial index, and produced by the shapefile reader.
//
// Type code (i32, the first four bytes of every buffer)
//   Basic codes 0..32:
//     general kind    plain   M    Z    ZM
//     50 polyline       3    23   10   13
//     51 polygon        5    25   19   15
//     52 point          1    21    9   11
//     53 multipoint     8    28   20   18
//     54 multipatch    32 (no M), 31 (M); both have Z
//   0 is the null shape; the other basic codes are no shapes (general kind 0).
//   General codes (any code above 32, compared unsigned): the low byte is the general
//   kind (50..54), bit 31 Z, bit 30 M, bit 29 curves, bit 28 IDs. A general multipatch
//   always has Z. A general polyline or polygon none of whose bits 24..29 is set has
//   curves. Basic codes never have curves or IDs.
//
// Layouts (little-endian; n points, p parts, c curve segments; doubles are IEEE 754;
// the box is xmin, ymin, xmax, ymax; a range is min, max)
//   null         0 type                                                        4 bytes
//   point        0 type | 4 x | 12 y | z (Z) | m (M) | id i32 (IDs)
//                size 20 + 8 (Z + M) + 4 IDs
//   multipoint   0 type | 4 box | 36 n | 40 points (16 n)
//                | Z: range, n values | M: range, n values | IDs: 4 n
//                size 40 + 16 n + (Z + M)(16 + 8 n) + 4 n IDs
//   polyline,    0 type | 4 box | 36 p | 40 n | 44 part starts (4 p) | points (16 n)
//   polygon      | Z block | M block | curves: c, then c segments | IDs: 4 n
//                size 44 + 4 p + 16 n + (Z + M)(16 + 8 n) + (4 + 52 c curves) + 4 n IDs
//                (the curve section is reserved at 52 bytes a segment)
//   multipatch   0 type | 4 box | 36 p | 40 n | 44 part starts (4 p)
//                | part types (4 p) | points (16 n) | Z block (always)
//                | general code: M count (n with M, else 0) | M block
//                | general code: ID count (n with IDs, else 0) | IDs
//                size 60 + 8 p + 24 n + M (16 + 8 n) + 4 n IDs + 8 (general) + extra
//   Only polylines and polygons have a curve section, whatever the flags of other kinds.
//
// Curve segment: 0 i32 index of its start point (it runs to the next point),
//   4 i32 kind, 8 data:
//   kind 1 circular arc   x, y of a point on the arc, u32 flags       28 bytes
//   kind 4 cubic Bezier   control points x1, y1, x2, y2               40 bytes
//   kind 5 elliptic arc   centre x, y, rotation, semi-major axis,
//                         minor/major ratio, u32 flags                52 bytes
//   A walker steps 52 bytes over any other kind.
//
// A box or range that has not been computed holds the NaN 0x7FFF000000000000.
//
// Doubles in a buffer are not aligned (points start at 44 + 4 p): read and write them
// with the load/store helpers below. Buffers built by this system are trusted; bytes
// from outside must pass `shape_buffer_check` before the raw helpers here read them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/bbox.h"
#include "core/curve_extent.h"

namespace sunvex {

static_assert(std::endian::native == std::endian::little,
              "shape buffers are little-endian and read in place");

inline constexpr int32_t kShapeNull = 0;
inline constexpr int32_t kShapePolyline = 50;
inline constexpr int32_t kShapePolygon = 51;
inline constexpr int32_t kShapePoint = 52;
inline constexpr int32_t kShapeMultipoint = 53;
inline constexpr int32_t kShapeMultipatch = 54;

inline constexpr uint32_t kShapeFlagZ = 0x80000000u;
inline constexpr uint32_t kShapeFlagM = 0x40000000u;
inline constexpr uint32_t kShapeFlagCurves = 0x20000000u;
inline constexpr uint32_t kShapeFlagIds = 0x10000000u;

inline constexpr int32_t kCurveCircularArc = 1;
inline constexpr int32_t kCurveBezier = 4;
inline constexpr int32_t kCurveEllipticArc = 5;
inline constexpr size_t kCurveSegmentMaxSize = 52;

// Bytes a walker steps over a segment of that kind: 28, 40 or 52, and 52 for any other.
constexpr size_t curve_segment_size(int32_t kind) {
  return kind == kCurveCircularArc ? 28 : kind == kCurveBezier ? 40 : 52;
}

inline constexpr uint64_t kShapeEmptyBits = 0x7FFF000000000000ull;
inline constexpr double kShapeEmptyValue = std::bit_cast<double>(kShapeEmptyBits);

// Unaligned little-endian access to the fields of a buffer.
inline double load_le_f64(const uint8_t* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline int32_t load_le_i32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint32_t load_le_u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store_le_f64(uint8_t* p, double v) { std::memcpy(p, &v, sizeof v); }
inline void store_le_i32(uint8_t* p, int32_t v) { std::memcpy(p, &v, sizeof v); }
inline void store_le_u32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

struct shape_type_info_t {
  int32_t general_kind = 0;  // 50..54, or 0 when the code is not a shape
  bool has_z = false;
  bool has_m = false;
  bool has_curves = false;
  bool has_ids = false;
};

// General kind 50..54 of a code, or 0 for the null shape, a basic code that is no
// shape, or a general code whose low byte is not 50..54.
int32_t shape_general_type(int32_t code);
shape_type_info_t shape_type_decompose(int32_t code);
// `code` is a code or a general kind. 0 when it is not a shape. A general multipatch
// code gives 0x80000036 with the M, curve and ID bits as asked; otherwise curves or
// IDs give a general code with the bits as asked, and without them the basic code.
int32_t shape_type_compose(int32_t code, bool has_z, bool has_m, bool has_curves,
                           bool has_ids);

// Bytes of a buffer of that code and counts (the formulas above); 4 for a code that is
// not a shape. `extra` is added for multipatches only. -1 when a count the code uses,
// or `extra`, is negative. Computed in 64 bits: callers with counts from outside
// compare the result with their own limit before allocating.
int64_t shape_buffer_size(int32_t code, int32_t n, int32_t p, int32_t c, int32_t extra = 0);

// Writes the header of a fresh buffer of `shape_buffer_size(code, n, p, c)` bytes: the
// type; for a point only x (set to the empty marker); otherwise the box (empty markers),
// p (not for a multipoint) and n, the Z range (empty markers), a general multipatch's
// M count, the M range (empty markers), the curve count, a general multipatch's ID
// count. Part starts, part types, coordinates and values are left as they are.
void shape_buffer_init(uint8_t* buffer, int32_t code, int32_t n, int32_t p, int32_t c);

// 1 for a point, the stored n for the other shapes, 0 for a code that is no shape.
int32_t shape_buffer_num_points(const uint8_t* buffer);
// The first point (x then y, 16 bytes a point), or null for a code that is no shape.
const uint8_t* shape_buffer_points(const uint8_t* buffer);

// Where the sections of one buffer lie, from its code and counts. Offsets are from the
// start of the buffer; 0 for a section the shape does not have.
struct shape_layout_t {
  int32_t code = 0;
  shape_type_info_t info;
  bool curve_section = false;  // a polyline or polygon with curves
  int32_t num_points = 0;
  int32_t num_parts = 0;  // polylines, polygons and multipatches only
  uint64_t box = 0;
  uint64_t parts = 0;
  uint64_t part_types = 0;
  uint64_t points = 0;
  uint64_t z_range = 0;   // 0 for a point, which has a single value
  uint64_t z_values = 0;  // first value after the range; a point's single value
  uint64_t m_range = 0;
  uint64_t m_values = 0;
  uint64_t curves = 0;    // the curve count; the segments follow it
  // Bytes needed to read every fixed section: through the M block, and the curve count
  // when there is a curve section. IDs are not counted: nothing here reads them.
  uint64_t fixed_end = 4;
};

// The layout of a buffer of that code and counts (counts not negative).
shape_layout_t shape_layout_for(int32_t code, int32_t n, int32_t p);

// The NaN test of extents: true for every NaN, the empty marker included.
bool is_nan(double v);

// Reads the header of `size` bytes at `data`. False when the header is cut short, a
// count is negative, or the fixed sections it declares run past `size`.
bool shape_layout_read(const uint8_t* data, size_t size, shape_layout_t* out);

// The whole check of a buffer read from outside, beyond `shape_layout_read`: every
// part start lies in 0..n and none is below the one before it, the curve count is not
// negative, every curve segment (its header and its kind's data) lies within `size`,
// and every segment starts at a point that has a next point. IDs are not required.
bool shape_buffer_check(const uint8_t* data, size_t size);

// Offset of segment `i` of the curve section, walking from its start, or 0 when there
// is no such segment within `size` (the layout must have come from this buffer).
uint64_t shape_curve_offset(const uint8_t* data, size_t size, const shape_layout_t& layout,
                            int32_t i);

// Recomputes the header box and the Z and M ranges from the points and values, the box
// also from the curve segments. Nothing for the null shape, a point, a shape with no
// points, or a buffer whose header does not fit `size`. A NaN coordinate or value
// never widens a box; segments outside `size` or whose start point has no next point
// are skipped.
void shape_buffer_update_extent(uint8_t* data, size_t size);
// The same, with the box of the points already worked out by the caller: each coordinate
// widened in point order from DBL_MAX (minima) and -DBL_MAX (maxima), as `widen_min` and
// `widen_max` do. Saves a pass over the points for a caller that scans them anyway.
void shape_buffer_update_extent(uint8_t* data, size_t size, const xy_box_t& points_box);

// The extent from the header: kind 2 plus bit 31 with Z and bit 30 with M; a point
// gives its own coordinates. Empty (kind 0) for the null shape, a shape with no points
// or a header that does not fit. False when the box or a range the shape has holds a
// NaN: the caller recomputes it (`shape_buffer_update_extent`) and asks again.
bool shape_buffer_extent(const uint8_t* data, size_t size, bbox_t* out);

}  // namespace sunvex

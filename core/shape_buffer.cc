/*
 * Computes where the sections of a shape buffer lie and reads, checks and writes its header from
 * that. A type code is first split into a general kind and flags; kind, flags and counts then fix
 * the offsets. `shape_layout_read` bounds those offsets by the buffer's size, and the check and
 * extent functions build on it, walking the variable-length curve segments with their own bounds
 * tests. Writing goes the other way: `shape_buffer_size` gives the bytes needed,
 * `shape_buffer_init` writes a header with empty extents, and `shape_buffer_update_extent` fills
 * them once the points are in.
 */
#include "core/shape_buffer.h"

#include <cfloat>
#include <cmath>

#include "core/curve_extent.h"

namespace sunvex {

namespace {

struct basic_code_t {
  int32_t kind;
  bool z;
  bool m;
};

// General kind and Z/M of the basic codes 0..32.
constexpr basic_code_t basic_code(uint32_t code) {
  // Codes not listed, such as 0 or 2, get kind 0, which the rest of the code treats as a shape
  // with nothing to read.
  switch (code) {
    case 3: return {kShapePolyline, false, false};
    case 23: return {kShapePolyline, false, true};
    case 10: return {kShapePolyline, true, false};
    case 13: return {kShapePolyline, true, true};
    case 5: return {kShapePolygon, false, false};
    case 25: return {kShapePolygon, false, true};
    case 19: return {kShapePolygon, true, false};
    case 15: return {kShapePolygon, true, true};
    case 1: return {kShapePoint, false, false};
    case 21: return {kShapePoint, false, true};
    case 9: return {kShapePoint, true, false};
    case 11: return {kShapePoint, true, true};
    case 8: return {kShapeMultipoint, false, false};
    case 28: return {kShapeMultipoint, false, true};
    case 20: return {kShapeMultipoint, true, false};
    case 18: return {kShapeMultipoint, true, true};
    case 32: return {kShapeMultipatch, true, false};
    case 31: return {kShapeMultipatch, true, true};
    default: return {0, false, false};
  }
}

// The basic code of a general kind with the given Z and M.
int32_t basic_code_of(int32_t kind, bool z, bool m) {
  static constexpr int32_t kPolyline[] = {3, 23, 10, 13};  // plain, M, Z, ZM
  static constexpr int32_t kPolygon[] = {5, 25, 19, 15};
  static constexpr int32_t kPoint[] = {1, 21, 9, 11};
  static constexpr int32_t kMultipoint[] = {8, 28, 20, 18};
  // The index must match the order of the tables: a polygon with Z and M gives 2 + 1 = 3, hence
  // code 15.
  const int idx = (z ? 2 : 0) + (m ? 1 : 0);
  switch (kind) {
    case kShapePolyline: return kPolyline[idx];
    case kShapePolygon: return kPolygon[idx];
    case kShapePoint: return kPoint[idx];
    case kShapeMultipoint: return kMultipoint[idx];
    // Multipatches have no basic code without Z, so `z` is ignored here.
    case kShapeMultipatch: return m ? 31 : 32;
    default: return 0;
  }
}

// The cast puts negative codes, those with the top bit set, among the general ones: -1 becomes
// 4294967295, above 32.
bool is_general_code(int32_t code) { return static_cast<uint32_t>(code) > 32; }

bool is_poly(int32_t kind) { return kind == kShapePolyline || kind == kShapePolygon; }

// Bytes of a segment's data that a reader of its kind touches after the 8-byte header.
size_t curve_data_size(int32_t kind) {
  switch (kind) {
    case kCurveCircularArc: return 20;
    case kCurveBezier: return 32;
    case kCurveEllipticArc: return 44;
    default: return 0;
  }
}

xy_t load_xy(const uint8_t* p) { return {load_le_f64(p), load_le_f64(p + 8)}; }

// Extent of one curve segment beyond its end points; false when it adds nothing.
bool segment_extent(const uint8_t* seg, xy_t s, xy_t e, xy_box_t* out) {
  const uint8_t* d = seg + 8;
  switch (load_le_i32(seg + 4)) {
    case kCurveCircularArc:
      return circular_arc_extent(s, e, load_xy(d), load_le_u32(d + 16), out);
    case kCurveBezier:
      return bezier_extent(s, load_xy(d), load_xy(d + 16), e, out);
    case kCurveEllipticArc:
      return elliptic_arc_extent(s, e, load_xy(d), load_le_f64(d + 16), load_le_f64(d + 24),
                                 load_le_f64(d + 32), load_le_u32(d + 40), out);
    default:
      return false;
  }
}

}  // namespace

int32_t shape_general_type(int32_t code) {
  if (!is_general_code(code)) return basic_code(static_cast<uint32_t>(code)).kind;
  // The low byte holds the kind and the flags sit above it. A code such as 40 is above 32 but
  // names no kind, so it gives 0.
  const int32_t kind = code & 0xFF;
  return kind >= kShapePolyline && kind <= kShapeMultipatch ? kind : 0;
}

shape_type_info_t shape_type_decompose(int32_t code) {
  shape_type_info_t info;
  info.general_kind = shape_general_type(code);
  if (info.general_kind == 0) return info;
  if (!is_general_code(code)) {
    const basic_code_t b = basic_code(static_cast<uint32_t>(code));
    info.has_z = b.z;
    info.has_m = b.m;
    return info;
  }
  const uint32_t bits = static_cast<uint32_t>(code);
  // A multipatch has Z even without the flag, in step with `shape_layout_for`, which lays out its
  // Z block unconditionally.
  info.has_z = (bits & kShapeFlagZ) || info.general_kind == kShapeMultipatch;
  info.has_m = bits & kShapeFlagM;
  // A general polyline or polygon code with none of the masked bits set counts as curved without
  // the curve flag. The bare `kShapePolyline` code therefore has a curve count in its buffer,
  // while basic code 3 has none.
  info.has_curves = (bits & kShapeFlagCurves) ||
                    (is_poly(info.general_kind) && (bits & 0x3F000000u) == 0);
  info.has_ids = bits & kShapeFlagIds;
  return info;
}

// Kind 0 gives 0. A general multipatch stays general, because its buffer has two extra counts that
// the basic form lacks; other kinds turn to a basic code unless curves or ids need a flag.
int32_t shape_type_compose(int32_t code, bool has_z, bool has_m, bool has_curves,
                           bool has_ids) {
  const int32_t kind = shape_general_type(code);
  if (kind == 0) return 0;
  const uint32_t m_c_ids = (has_m ? kShapeFlagM : 0) | (has_curves ? kShapeFlagCurves : 0) |
                           (has_ids ? kShapeFlagIds : 0);
  if (kind == kShapeMultipatch && is_general_code(code))
    return static_cast<int32_t>(kShapeFlagZ | m_c_ids | kShapeMultipatch);
  if (has_curves || has_ids)
    return static_cast<int32_t>((has_z ? kShapeFlagZ : 0) | m_c_ids |
                                static_cast<uint32_t>(kind));
  // A plain polyline must end up here: as a bare general code, `shape_type_decompose` would read
  // it as curved.
  return basic_code_of(kind, has_z, has_m);
}

// Returns -1 for a negative count that the kind uses. The sum is done in 64 bits, as 32-bit counts
// times these factors would overflow 32 bits. Polygon code 15 with 5 points and 1 part takes 44 +
// 4 + 80 + 2 * (16 + 40) = 240 bytes.
int64_t shape_buffer_size(int32_t code, int32_t n, int32_t p, int32_t c, int32_t extra) {
  const shape_type_info_t t = shape_type_decompose(code);
  const int64_t zm = (t.has_z ? 1 : 0) + (t.has_m ? 1 : 0);
  const int64_t ids = t.has_ids ? 1 : 0;
  const int64_t N = n, P = p, C = c;
  switch (t.general_kind) {
    case kShapePoint:
      return 20 + 8 * zm + 4 * ids;
    case kShapeMultipoint:
      if (n < 0) return -1;
      return 40 + 16 * N + zm * (16 + 8 * N) + 4 * N * ids;
    case kShapePolyline:
    case kShapePolygon: {
      if (n < 0 || p < 0 || (t.has_curves && c < 0)) return -1;
      // A 4-byte count, then room for the longest read per segment: 8 bytes of header and 44 of
      // elliptic arc data. Shorter kinds leave bytes over.
      const int64_t curves = t.has_curves ? 4 + 52 * C : 0;
      return 44 + 4 * P + 16 * N + zm * (16 + 8 * N) + curves + 4 * N * ids;
    }
    case kShapeMultipatch:
      if (n < 0 || p < 0 || extra < 0) return -1;
      // The 60 is the 44-byte header and the 16-byte Z range; 24 a point is x, y and z. A general
      // code adds 8 bytes for its M and id counts.
      return 60 + 8 * P + 24 * N + (t.has_m ? 16 + 8 * N : 0) + 4 * N * ids +
             (is_general_code(code) ? 8 : 0) + extra;
    default:
      return 4;
  }
}

// The counts must not be negative: the unsigned casts would turn them into huge offsets. With
// valid counts the 64-bit sums cannot wrap, so a caller can compare `fixed_end` with a buffer size
// directly.
shape_layout_t shape_layout_for(int32_t code, int32_t n, int32_t p) {
  shape_layout_t l;
  l.code = code;
  l.info = shape_type_decompose(code);
  const int32_t kind = l.info.general_kind;
  const uint64_t N = static_cast<uint64_t>(n);
  const uint64_t P = static_cast<uint64_t>(p);
  uint64_t off = 4;

  // The Z and M blocks that follow the points of multipoints, polylines and polygons.
  const auto value_blocks = [&] {
    // Z comes before M, each a 16-byte range and then 8 bytes a point. For code 15 with 5 points
    // and 1 part, the points start at 48, the Z range at 128, the M range at 184, and the end is
    // 240.
    if (l.info.has_z) {
      l.z_range = off;
      l.z_values = off + 16;
      off += 16 + 8 * N;
    }
    if (l.info.has_m) {
      l.m_range = off;
      l.m_values = off + 16;
      off += 16 + 8 * N;
    }
  };

  switch (kind) {
    case kShapePoint:
      l.num_points = 1;
      l.points = 4;
      off = 20;
      // A single point has values but no ranges: with Z and M, z is at 20, m at 28 and the end is
      // 36.
      if (l.info.has_z) l.z_values = off, off += 8;
      if (l.info.has_m) l.m_values = off, off += 8;
      break;
    case kShapeMultipoint:
      l.box = 4;
      l.num_points = n;
      l.points = 40;
      off = 40 + 16 * N;
      value_blocks();
      break;
    case kShapePolyline:
    case kShapePolygon:
      l.box = 4;
      l.num_points = n;
      l.num_parts = p;
      l.parts = 44;
      l.points = 44 + 4 * P;
      off = l.points + 16 * N;
      value_blocks();
      if (l.info.has_curves) {
        l.curve_section = true;
        l.curves = off;
        // Only the count belongs to the fixed part; the segments vary in length by kind and have
        // to be walked.
        off += 4;
      }
      break;
    case kShapeMultipatch:
      l.box = 4;
      l.num_points = n;
      l.num_parts = p;
      l.parts = 44;
      l.part_types = 44 + 4 * P;
      l.points = 44 + 8 * P;
      off = l.points + 16 * N;
      l.z_range = off;
      l.z_values = off + 16;
      off += 16 + 8 * N;
      // The M count is there with or without M values, so it shifts the M block by 4. The id count
      // after that block is not included in `fixed_end`.
      if (is_general_code(code)) off += 4;  // M count
      if (l.info.has_m) {
        l.m_range = off;
        l.m_values = off + 16;
        off += 16 + 8 * N;
      }
      break;
    default:
      break;
  }
  l.fixed_end = off;
  return l;
}

bool shape_layout_read(const uint8_t* data, size_t size, shape_layout_t* out) {
  *out = shape_layout_t{};
  if (data == nullptr || size < 4) return false;
  const int32_t code = load_le_i32(data);
  // Stored before the checks that may fail, so a caller such as `shp_t::parse` can still report
  // the type of a truncated buffer.
  out->code = code;
  out->info = shape_type_decompose(code);
  int32_t n = 0, p = 0;
  switch (out->info.general_kind) {
    case kShapeMultipoint:
      // The multipoint count is at 36, so 40 bytes must be there to read it; kinds with parts have
      // a second count at 40 and need 44.
      if (size < 40) return false;
      n = load_le_i32(data + 36);
      break;
    case kShapePolyline:
    case kShapePolygon:
    case kShapeMultipatch:
      if (size < 44) return false;
      p = load_le_i32(data + 36);
      n = load_le_i32(data + 40);
      break;
    default:
      break;
  }
  if (n < 0 || p < 0) return false;
  const shape_layout_t l = shape_layout_for(code, n, p);
  // Refuses counts that the bytes cannot hold: a plain polyline claiming 100 points and 1 part
  // ends at 48 + 1600 = 1648, so a 200-byte buffer fails. Bytes past the end are allowed.
  if (l.fixed_end > size) return false;
  *out = l;
  return true;
}

bool shape_buffer_check(const uint8_t* data, size_t size) {
  shape_layout_t l;
  if (!shape_layout_read(data, size, &l)) return false;

  int32_t previous = 0;
  for (int32_t i = 0; i < l.num_parts; ++i) {
    const int32_t start = load_le_i32(data + l.parts + 4 * static_cast<uint64_t>(i));
    // Starts may repeat, so empty parts pass: 0, 3, 3 with 5 points is accepted, 0, 4, 2 is not. A
    // start equal to the point count also passes, which an empty shape with one part at 0 relies
    // on.
    if (start < previous || start > l.num_points) return false;
    previous = start;
  }

  if (l.curve_section) {
    const int32_t count = load_le_i32(data + l.curves);
    if (count < 0) return false;
    uint64_t off = l.curves + 4;
    for (int32_t i = 0; i < count; ++i) {
      // The segment header must fit before its kind can be read, and only the kind tells how much
      // data must follow.
      if (off + 8 > size) return false;
      const int32_t start = load_le_i32(data + off);
      const int32_t kind = load_le_i32(data + off + 4);
      if (off + 8 + curve_data_size(kind) > size) return false;
      // A segment joins point `start` to the next one, so the last point cannot begin one: with 5
      // points the highest start is 3.
      if (start < 0 || start >= l.num_points - 1) return false;
      off += curve_segment_size(kind);
    }
  }
  return true;
}

// Returns 0 for "none", which cannot be a real offset because the type code is there. Each step
// needs the previous segment's kind, so the cost grows with `i`; a segment running past the end
// stops the walk.
uint64_t shape_curve_offset(const uint8_t* data, size_t size, const shape_layout_t& layout,
                            int32_t i) {
  if (!layout.curve_section || i < 0 || layout.curves + 4 > size) return 0;
  if (i >= load_le_i32(data + layout.curves)) return 0;
  uint64_t off = layout.curves + 4;
  for (int32_t k = 0;; ++k) {
    if (off + 8 > size) return 0;
    const int32_t kind = load_le_i32(data + off + 4);
    if (k == i) return off + 8 + curve_data_size(kind) <= size ? off : 0;
    off += curve_segment_size(kind);
  }
}

// No size is passed, so the caller must know that the buffer holds its whole header;
// `shape_layout_read` is the form that checks.
int32_t shape_buffer_num_points(const uint8_t* buffer) {
  switch (shape_general_type(load_le_i32(buffer))) {
    case kShapePoint: return 1;
    case kShapeMultipoint: return load_le_i32(buffer + 36);
    case kShapePolyline:
    case kShapePolygon:
    case kShapeMultipatch: return load_le_i32(buffer + 40);
    default: return 0;
  }
}

const uint8_t* shape_buffer_points(const uint8_t* buffer) {
  switch (shape_general_type(load_le_i32(buffer))) {
    case kShapePoint: return buffer + 4;
    case kShapeMultipoint: return buffer + 40;
    case kShapePolyline:
    // Poly kinds store 4 bytes a part, the start; multipatches store 8, a start and a type. Two
    // parts put the points at 52 and at 60.
    case kShapePolygon: return buffer + 44 + 4 * static_cast<int64_t>(load_le_i32(buffer + 36));
    case kShapeMultipatch:
      return buffer + 44 + 8 * static_cast<int64_t>(load_le_i32(buffer + 36));
    default: return nullptr;
  }
}

// Writes the header, empty ranges and section counts only; part starts, points, values and
// segments are the caller's to fill. The buffer must have room for `shape_buffer_size` bytes with
// the same arguments.
void shape_buffer_init(uint8_t* buffer, int32_t code, int32_t n, int32_t p, int32_t c) {
  store_le_i32(buffer, code);
  const shape_layout_t l = shape_layout_for(code, n, p);
  const auto empty_pair = [&](uint64_t off) {
    store_le_f64(buffer + off, kShapeEmptyValue);
    store_le_f64(buffer + off + 8, kShapeEmptyValue);
  };
  switch (l.info.general_kind) {
    case 0:
      return;
    case kShapePoint:
      // A point has no header box, so the empty marker goes into x itself; y is left as it was.
      store_le_f64(buffer + 4, kShapeEmptyValue);
      return;
    case kShapeMultipoint:
      store_le_i32(buffer + 36, n);
      break;
    default:
      store_le_i32(buffer + 36, p);
      store_le_i32(buffer + 40, n);
      break;
  }
  empty_pair(4);
  empty_pair(20);
  const bool general_multipatch =
      l.info.general_kind == kShapeMultipatch && is_general_code(code);
  if (l.info.has_z) empty_pair(l.z_range);
  // The M count follows the last z value. With 3 points and 1 part the z values start at 116, so
  // it lands at 140, the 4 bytes that `shape_layout_for` skips. It is 0 without M.
  if (general_multipatch) store_le_i32(buffer + l.z_values + 8 * static_cast<uint64_t>(n),
                                       l.info.has_m ? n : 0);
  if (l.info.has_m) empty_pair(l.m_range);
  if (l.curve_section) store_le_i32(buffer + l.curves, c);
  // The id count sits right at `fixed_end`, in the last of the 8 bytes that `shape_buffer_size`
  // adds for a general code.
  if (general_multipatch) store_le_i32(buffer + l.fixed_end, l.info.has_ids ? n : 0);
}

bool is_nan(double v) { return std::isnan(v); }

namespace {

// The extent from the points' box on: curve segments, header box, Z and M ranges.
void shape_finish_extent(uint8_t* data, size_t size, const shape_layout_t& l, xy_box_t box);

}  // namespace

void shape_buffer_update_extent(uint8_t* data, size_t size) {
  shape_layout_t l;
  if (!shape_layout_read(data, size, &l)) return;
  const int32_t kind = l.info.general_kind;
  // Without points the header is left alone; otherwise the inverted starting box below would
  // overwrite the empty marker.
  if (kind == 0 || kind == kShapePoint || l.num_points == 0) return;
  const uint64_t n = static_cast<uint64_t>(l.num_points);

  xy_box_t box{DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX};
  for (uint64_t i = 0; i < n; ++i) {
    const xy_t pt = load_xy(data + l.points + 16 * i);
    widen_min(box.xmin, pt.x);
    widen_max(box.xmax, pt.x);
    widen_min(box.ymin, pt.y);
    widen_max(box.ymax, pt.y);
  }
  shape_finish_extent(data, size, l, box);
}

// For a caller that already has the box of the points. It must cover them all, since only curve
// segments widen it here; Z and M ranges are still computed from the buffer.
void shape_buffer_update_extent(uint8_t* data, size_t size, const xy_box_t& points_box) {
  shape_layout_t l;
  if (!shape_layout_read(data, size, &l)) return;
  const int32_t kind = l.info.general_kind;
  if (kind == 0 || kind == kShapePoint || l.num_points == 0) return;
  shape_finish_extent(data, size, l, points_box);
}

namespace {

// Expects a layout that was read from these bytes and has at least one point. The steps go in this
// order because the box must include the curves' bulge before it is stored.
void shape_finish_extent(uint8_t* data, size_t size, const shape_layout_t& l, xy_box_t box) {
  const uint64_t n = static_cast<uint64_t>(l.num_points);

  if (l.curve_section) {
    const int32_t count = load_le_i32(data + l.curves);
    uint64_t off = l.curves + 4;
    for (int32_t i = 0; i < count && off + 8 <= size; ++i) {
      const int32_t start = load_le_i32(data + off);
      const int32_t seg_kind = load_le_i32(data + off + 4);
      // A truncated segment ends the walk, yet the box gathered so far and the ranges are still
      // written.
      if (off + 8 + curve_data_size(seg_kind) > size) break;
      xy_box_t seg;
      // A segment with a start out of range adds nothing but is stepped over, so the ones after it
      // still count.
      if (start >= 0 && start < l.num_points - 1) {
        const uint64_t at = l.points + 16 * static_cast<uint64_t>(start);
        if (segment_extent(data + off, load_xy(data + at), load_xy(data + at + 16), &seg)) {
          widen_min(box.xmin, seg.xmin);
          widen_max(box.xmax, seg.xmax);
          widen_min(box.ymin, seg.ymin);
          widen_max(box.ymax, seg.ymax);
        }
      }
      off += curve_segment_size(seg_kind);
    }
  }
  store_le_f64(data + l.box, box.xmin);
  store_le_f64(data + l.box + 8, box.ymin);
  store_le_f64(data + l.box + 16, box.xmax);
  store_le_f64(data + l.box + 24, box.ymax);

  const auto range = [&](uint64_t range_off, uint64_t values_off) {
    double lo = DBL_MAX, hi = -DBL_MAX;
    for (uint64_t i = 0; i < n; ++i) {
      const double v = load_le_f64(data + values_off + 8 * i);
      widen_min(lo, v);
      widen_max(hi, v);
    }
    store_le_f64(data + range_off, lo);
    store_le_f64(data + range_off + 8, hi);
  };
  if (l.info.has_z) range(l.z_range, l.z_values);
  if (l.info.has_m) range(l.m_range, l.m_values);
}

}  // namespace

// False means that the header holds a NaN and the caller should recompute, as `shp_t::extent`
// does. Unreadable or empty shapes return true with the default box, since recomputing would give
// them nothing. On false, `out` also keeps the default box.
bool shape_buffer_extent(const uint8_t* data, size_t size, bbox_t* out) {
  *out = bbox_t{};
  shape_layout_t l;
  if (!shape_layout_read(data, size, &l)) return true;
  if (l.info.general_kind == 0 || l.num_points == 0) return true;

  bbox_t b;
  b.kind = kBoxFinite;
  if (l.info.general_kind == kShapePoint) {
    // The box is taken from the coordinates and has no width: point (3, 7) gives x from 3 to 3 and
    // y from 7 to 7. There is no NaN test, as there is no stored extent to recompute.
    b.xmin = b.xmax = load_le_f64(data + 4);
    b.ymin = b.ymax = load_le_f64(data + 12);
    if (l.info.has_z) {
      b.kind |= kBoxHasZ;
      b.zmin = b.zmax = load_le_f64(data + l.z_values);
    }
    if (l.info.has_m) {
      b.kind |= kBoxHasM;
      b.mmin = b.mmax = load_le_f64(data + l.m_values);
    }
    *out = b;
    return true;
  }

  b.xmin = load_le_f64(data + l.box);
  b.ymin = load_le_f64(data + l.box + 8);
  b.xmax = load_le_f64(data + l.box + 16);
  b.ymax = load_le_f64(data + l.box + 24);
  // One NaN in the box, or below in a Z or M range, rejects the whole extent, because the update
  // rewrites box and ranges together.
  if (is_nan(b.xmin) || is_nan(b.ymin) || is_nan(b.xmax) || is_nan(b.ymax)) return false;
  if (l.info.has_z) {
    b.kind |= kBoxHasZ;
    b.zmin = load_le_f64(data + l.z_range);
    b.zmax = load_le_f64(data + l.z_range + 8);
    if (is_nan(b.zmin) || is_nan(b.zmax)) return false;
  }
  if (l.info.has_m) {
    b.kind |= kBoxHasM;
    b.mmin = load_le_f64(data + l.m_range);
    b.mmax = load_le_f64(data + l.m_range + 8);
    if (is_nan(b.mmin) || is_nan(b.mmax)) return false;
  }
  *out = b;
  return true;
}

}  // namespace sunvex

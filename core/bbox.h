// Axis-aligned rectangles with optional Z and M ranges: shape extents, query filters and
// the rectangle column type.
//
// Note the field order (xmin, xmax, ymin, ymax, ...) differs from the box stored in a
// shape buffer (xmin, ymin, xmax, ymax).
#pragma once

#include <cstdint>

namespace sunvex {

// `bbox_t::kind`: the base kind in the low bits, plus flag bits for valid Z and M ranges.
inline constexpr int32_t kBoxEmpty = 0;
inline constexpr int32_t kBoxInvalid = -1;
inline constexpr int32_t kBoxUnbounded = 1;
inline constexpr int32_t kBoxFinite = 2;
inline constexpr int32_t kBoxHasZ = INT32_MIN;   // bit 31
inline constexpr int32_t kBoxHasM = 0x40000000;  // bit 30

// The kind without the Z and M bits (-1 stays -1).
constexpr int32_t bbox_base_kind(int32_t kind) {
  return kind == kBoxInvalid ? kBoxInvalid : (kind & ~(kBoxHasZ | kBoxHasM));
}

struct bbox_t {
  int32_t kind = kBoxEmpty;
  double xmin = 0;
  double xmax = 0;
  double ymin = 0;
  double ymax = 0;
  double zmin = 0;
  double zmax = 0;
  double mmin = 0;
  double mmax = 0;

  void clear() { kind = kBoxEmpty; }

  // Grows this box to cover `other`:
  //  - nothing happens when `other` is this box, empty or invalid, or this box is
  //    unbounded;
  //  - an unbounded `other` makes this box unbounded;
  //  - an empty or invalid box takes the other's kind and all eight values;
  //  - otherwise every minimum and maximum widens (x, y, z and m alike, whatever the
  //    Z and M bits say) and the kind is kept. A NaN in `other` never wins.
  void expand(const bbox_t& other);

  // False for an empty or invalid box, true for an unbounded one; otherwise whether
  // (x, y) lies strictly inside.
  bool contains(double x, double y) const;
};

// The finite box over the x and y ranges (Z and M ranges zero).
inline bbox_t finite_bbox(double xmin, double ymin, double xmax, double ymax) {
  bbox_t box;
  box.kind = kBoxFinite;
  box.xmin = xmin;
  box.ymin = ymin;
  box.xmax = xmax;
  box.ymax = ymax;
  return box;
}

// The overlap of two boxes: each minimum the larger and each maximum the smaller of the
// two. Its kind stays empty; the boxes overlap when xmax > xmin and ymax > ymin.
bbox_t bbox_intersect(const bbox_t& a, const bbox_t& b);

// Widen a lower or upper bound to take in `v` (a NaN leaves it as it is).
inline void widen_min(double& bound, double v) {
  if (v < bound) bound = v;
}
inline void widen_max(double& bound, double v) {
  if (v > bound) bound = v;
}

}  // namespace sunvex

/*
 * Merges extents, tests points against them and computes overlaps. `expand` and `contains` look at
 * the base kind first, because the bounds of an empty, invalid or unbounded box carry no meaning
 * there. `bbox_intersect` works on the eight bounds alone and leaves both kinds unread.
 */
#include "core/bbox.h"

namespace sunvex {

namespace {

// Comparisons with NaN are false, so a NaN in `v` never replaces `bound`.
double larger(double a, double b) { return b > a ? b : a; }
double smaller(double a, double b) { return b < a ? b : a; }

}  // namespace

void bbox_t::expand(const bbox_t& other) {
  const int32_t theirs = bbox_base_kind(other.kind);
  const int32_t mine = bbox_base_kind(kind);
  if (&other == this || theirs == kBoxEmpty || theirs == kBoxInvalid || mine == kBoxUnbounded)
    return;
  if (theirs == kBoxUnbounded) {
    kind = kBoxUnbounded;
    return;
  }
  // The zeros in a default box are not real bounds: widening them by an x range of 5..9 would give
  // 0..9, so the other box is taken whole.
  if (mine == kBoxEmpty || mine == kBoxInvalid) {
    *this = other;
    return;
  }
  widen_min(xmin, other.xmin);
  widen_max(xmax, other.xmax);
  widen_min(ymin, other.ymin);
  widen_max(ymax, other.ymax);
  widen_min(zmin, other.zmin);
  widen_max(zmax, other.zmax);
  widen_min(mmin, other.mmin);
  widen_max(mmax, other.mmax);
}

bool bbox_t::contains(double x, double y) const {
  switch (bbox_base_kind(kind)) {
    case kBoxEmpty:
    case kBoxInvalid:
      return false;
    case kBoxUnbounded:
      return true;
    default:
      return xmin < x && x < xmax && ymin < y && y < ymax;
  }
}

// Disjoint inputs come out inverted: x ranges 0..4 and 6..9 give xmin 6 and xmax 4, which fails
// the caller's overlap test.
bbox_t bbox_intersect(const bbox_t& a, const bbox_t& b) {
  bbox_t r;
  r.xmin = larger(a.xmin, b.xmin);
  r.ymin = larger(a.ymin, b.ymin);
  r.zmin = larger(a.zmin, b.zmin);
  r.mmin = larger(a.mmin, b.mmin);
  r.xmax = smaller(a.xmax, b.xmax);
  r.ymax = smaller(a.ymax, b.ymax);
  r.zmax = smaller(a.zmax, b.zmax);
  r.mmax = smaller(a.mmax, b.mmax);
  return r;
}

}  // namespace sunvex

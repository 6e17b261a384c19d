/*
 * Combines float rectangles in place and compares points and numbers within a tolerance. Growing
 * tests for emptiness first, because the empty value's 0 and -1 are ordinary numbers that min and
 * max would mix into the result.
 */
#include "core/point_rect.h"

#include <algorithm>
#include <cmath>

namespace sunvex {

void RectF::Union(RectF& target, const RectF& source) {
  if (source.IsEmpty()) return;
  if (target.IsEmpty()) {
    target = source;
    return;
  }
  target.x0 = std::min(target.x0, source.x0);
  target.y0 = std::min(target.y0, source.y0);
  target.x1 = std::max(target.x1, source.x1);
  target.y1 = std::max(target.y1, source.y1);
}

void RectF::Intersect(RectF& target, const RectF& other) {
  RectF r{std::max(target.x0, other.x0), std::max(target.y0, other.y0), std::min(target.x1, other.x1),
          std::min(target.y1, other.y1)};
  // Spans 0..10 and 20..30 give x0 = 20, x1 = 10, which is empty; 0..10 and 10..20 give 10..10,
  // which is kept with zero width.
  target = r.IsEmpty() ? EmptyValue() : r;
}

bool PointsEqual(PointF a, PointF b) { return std::fabs(a.x - b.x) < 0.001f && std::fabs(a.y - b.y) < 0.001f; }

void ExtendRectByPoint(RectF& rect, float x, float y) {
  if (rect.IsEmpty()) {
    // A rectangle with x0 == x1 is not empty, so the next point extends this one.
    rect = {x, y, x, y};
    return;
  }
  rect.x0 = std::min(rect.x0, x);
  rect.y0 = std::min(rect.y0, y);
  rect.x1 = std::max(rect.x1, x);
  rect.y1 = std::max(rect.y1, y);
}

bool near_equal_1e5(double a, double b) {
  constexpr double kTolerance = 0.00001f;
  const double d = a - b;
  return d < kTolerance && d > -kTolerance;
}

}  // namespace sunvex

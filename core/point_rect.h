// Float device points and rectangles, the coordinates of every canvas call: x grows to the
// right, y downwards, in pixels.
//
// A `RectF` with x0 > x1 or y0 > y1 is empty; (0, 0, -1, -1) is the empty value. A
// rectangle handed to a canvas covers x0 <= x < x1 and y0 <= y < y1.
#pragma once

namespace sunvex {

struct PointF {
  float x = 0;
  float y = 0;
  friend bool operator==(const PointF&, const PointF&) = default;
};

struct RectF {
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;

  static constexpr RectF EmptyValue() { return {0, 0, -1, -1}; }
  bool IsEmpty() const { return x0 > x1 || y0 > y1; }
  // True when the point lies in x0 <= x < x1 and y0 <= y < y1 (the right and bottom edges
  // are outside, as for the pixels a canvas fills).
  bool Contains(float x, float y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
  bool Contains(PointF p) const { return Contains(p.x, p.y); }

  // Grows `target` to include `source`: an empty source changes nothing, an empty target
  // takes the source.
  static void Union(RectF& target, const RectF& source);
  // Intersects `target` with `other` in place; an empty result becomes the empty value.
  static void Intersect(RectF& target, const RectF& other);

  friend bool operator==(const RectF&, const RectF&) = default;
};

// True when both coordinates differ by less than 0.001 (strict comparisons).
bool PointsEqual(PointF a, PointF b);

// Grows the rectangle to include the point; an empty rectangle becomes the point.
void ExtendRectByPoint(RectF& rect, float x, float y);

// True when a and b differ by less than 0.00001 taken in single precision
// (9.999999747e-06), strictly on both sides. Symbols compare cached resolutions with it.
bool near_equal_1e5(double a, double b);

}  // namespace sunvex

using sunvex::PointF;
using sunvex::ExtendRectByPoint;
using sunvex::near_equal_1e5;
using sunvex::PointsEqual;
using sunvex::RectF;

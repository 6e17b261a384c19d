#include "core/curve_extent.h"

#include <cmath>
#include <numbers>

namespace sunvex {

namespace {

bool finite_box(const xy_box_t& b) {
  return std::isfinite(b.xmin) && std::isfinite(b.ymin) && std::isfinite(b.xmax) &&
         std::isfinite(b.ymax);
}

// Direction of (dx, dy) from a centre: even codes are the axis directions (0 +x, 2 +y,
// 4 -x, 6 -y), odd codes the open quadrants between them.
int octant(double dx, double dy) {
  if (dy == 0) return dx > 0 ? 0 : 4;
  if (dx == 0) return dy > 0 ? 2 : 6;
  if (dx > 0) return dy > 0 ? 1 : 7;
  return dy > 0 ? 3 : 5;
}

// Box values the curve reaches, each either set or still to be filled from the start.
struct partial_box {
  xy_box_t box;
  bool xmin = false, ymin = false, xmax = false, ymax = false;

  bool any() const { return xmin || ymin || xmax || ymax; }
  void fill_from(xy_t s) {
    if (!xmin) box.xmin = s.x;
    if (!xmax) box.xmax = s.x;
    if (!ymin) box.ymin = s.y;
    if (!ymax) box.ymax = s.y;
  }
};

xy_box_t centred_box(double cx, double cy, double half_w, double half_h) {
  return {cx - half_w, cy - half_h, cx + half_w, cy + half_h};
}

}  // namespace

bool circular_arc_extent(xy_t s, xy_t e, xy_t p, uint32_t flags, xy_box_t* out) {
  if (flags & (kArcEmpty | kArcLine | kArcPoint)) return false;

  double cx, cy, r;
  bool full_circle;
  if (s.x == e.x && s.y == e.y) {
    // The stored point is diametrically opposite the start.
    cx = (s.x + p.x) / 2;
    cy = (s.y + p.y) / 2;
    const double dx = s.x - p.x, dy = s.y - p.y;
    r = std::sqrt(dx * dx + dy * dy) / 2;
    full_circle = true;
  } else {
    // Centre of the circle through s, e and p, solved relative to p.
    const double ux = (s.x - p.x) / 2, uy = (s.y - p.y) / 2;
    const double vx = (e.x - p.x) / 2, vy = (e.y - p.y) / 2;
    const double d = vy * ux - uy * vx;
    if (d == 0) return false;  // collinear: no circle, the segment is straight
    const double k1 = (ux * ux + uy * uy) / d;
    const double k2 = (vx * vx + vy * vy) / d;
    cx = p.x + k1 * vy - k2 * uy;
    cy = p.y + k2 * ux - k1 * vx;
    const double dx = s.x - cx, dy = s.y - cy;
    r = std::sqrt(dx * dx + dy * dy);
    full_circle = false;
  }
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(r)) return false;

  int from = 0, to = 0;
  if (!full_circle) {
    from = octant(s.x - cx, s.y - cy);
    to = octant(e.x - cx, e.y - cy);
    if (from == to) {
      if (flags & kArcMinor) return false;  // stays within its end points' box
      full_circle = true;
    }
  }
  if (full_circle) {
    *out = centred_box(cx, cy, r, r);
    return true;
  }

  // Walk the axis directions the arc crosses, from the start's to the end's.
  int step;
  if (flags & kArcCounterClockwise) {
    if (from & 1) from = (from + 1) & 7;
    if (to & 1) to = (to + 7) & 7;
    step = 2;
  } else {
    if (from & 1) from = (from + 7) & 7;
    if (to & 1) to = (to + 1) & 7;
    step = 6;  // -2 modulo 8
  }
  partial_box b;
  for (int code = from;; code = (code + step) & 7) {
    switch (code) {
      case 0: b.box.xmax = cx + r, b.xmax = true; break;
      case 2: b.box.ymax = cy + r, b.ymax = true; break;
      case 4: b.box.xmin = cx - r, b.xmin = true; break;
      case 6: b.box.ymin = cy - r, b.ymin = true; break;
    }
    if (code == to) break;
  }
  b.fill_from(s);
  if (!finite_box(b.box)) return false;
  *out = b.box;
  return true;
}

namespace {

double bezier_at(double s, double c1, double c2, double e, double t) {
  const double mt = 1 - t;
  return mt * mt * mt * s + 3 * mt * mt * t * c1 + 3 * mt * t * t * c2 + t * t * t * e;
}

// The range of one coordinate over the interior stationary points of the curve, if any.
bool bezier_axis(double s, double c1, double c2, double e, double* lo, double* hi) {
  // B'(t) / 3 = a t^2 + b t + c.
  const double d0 = c1 - s, d1 = c2 - c1, d2 = e - c2;
  const double a = d0 - 2 * d1 + d2;
  const double b = 2 * (d1 - d0);
  const double c = d0;
  double roots[2];
  int n = 0;
  if (a == 0) {
    if (b != 0) roots[n++] = -c / b;
  } else {
    const double disc = b * b - 4 * a * c;
    if (disc >= 0) {
      const double sq = std::sqrt(disc);
      roots[n++] = (-b + sq) / (2 * a);
      if (sq > 0) roots[n++] = (-b - sq) / (2 * a);
    }
  }
  bool found = false;
  for (int i = 0; i < n; ++i) {
    const double t = roots[i];
    if (!(t > 0 && t < 1)) continue;
    const double v = bezier_at(s, c1, c2, e, t);
    if (!found) {
      *lo = *hi = v;
      found = true;
    } else {
      if (v < *lo) *lo = v;
      if (v > *hi) *hi = v;
    }
  }
  return found;
}

}  // namespace

bool bezier_extent(xy_t s, xy_t c1, xy_t c2, xy_t e, xy_box_t* out) {
  xy_box_t b;
  const bool has_x = bezier_axis(s.x, c1.x, c2.x, e.x, &b.xmin, &b.xmax);
  const bool has_y = bezier_axis(s.y, c1.y, c2.y, e.y, &b.ymin, &b.ymax);
  if (!has_x && !has_y) return false;
  if (!has_x) b.xmin = b.xmax = s.x;
  if (!has_y) b.ymin = b.ymax = s.y;
  if (!finite_box(b)) return false;
  *out = b;
  return true;
}

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// An angle reduced to [0, 2 pi).
double turn(double a) {
  double r = std::fmod(a, kTwoPi);
  if (r < 0) r += kTwoPi;
  return r >= kTwoPi ? 0 : r;
}

}  // namespace

bool elliptic_arc_extent(xy_t s, xy_t e, xy_t centre, double rotation, double semi_major,
                         double minor_ratio, uint32_t flags, xy_box_t* out) {
  constexpr uint32_t kNoExtent = kEllipseEmpty | kEllipseLine | kEllipsePoint |
                                 kEllipseNoExtent1 | kEllipseNoExtent2;
  if (flags & kNoExtent) return false;
  const bool complete = flags & kEllipseComplete;
  if (s.x == e.x && s.y == e.y && !complete) return false;

  // The ellipse as A x^2 + B x y + C y^2 = 1 about its centre.
  const double p = 1 / (semi_major * semi_major);
  const double minor = semi_major * minor_ratio;
  const double q = 1 / (minor * minor);
  const double cos2 = std::cos(2 * rotation), sin2 = std::sin(2 * rotation);
  const double A = ((p + q) + (p - q) * cos2) / 2;
  const double C = ((p + q) - (p - q) * cos2) / 2;
  double B = (p - q) * sin2;
  if (std::fabs(B) < 1e-13) B = 0;

  // Half-extents of the whole ellipse along x and y.
  const double den = 4 * A * C - B * B;
  const double w = std::sqrt(4 * C / den);
  const double h = std::sqrt(4 * A / den);
  if (!std::isfinite(w) || !std::isfinite(h) || !std::isfinite(centre.x) ||
      !std::isfinite(centre.y))
    return false;
  const double cx = centre.x, cy = centre.y;

  if (complete) {
    *out = centred_box(cx, cy, w, h);
    return finite_box(*out);
  }

  // Sweep from the start's polar angle to the end's, in the arc's direction.
  const bool ccw = flags & kEllipseCounterClockwise;
  const double from = std::atan2(s.y - cy, s.x - cx);
  const double to = std::atan2(e.y - cy, e.x - cx);
  const double span = ccw ? turn(to - from) : turn(from - to);
  const auto on_arc = [&](double x, double y) {
    const double a = std::atan2(y - cy, x - cx);
    return (ccw ? turn(a - from) : turn(from - a)) <= span;
  };

  // The four points where the ellipse touches its axis-aligned box.
  const double dy_at_x = B * w / (2 * C);
  const double dx_at_y = B * h / (2 * A);
  partial_box b;
  if (on_arc(cx + w, cy - dy_at_x)) b.box.xmax = cx + w, b.xmax = true;
  if (on_arc(cx - w, cy + dy_at_x)) b.box.xmin = cx - w, b.xmin = true;
  if (on_arc(cx - dx_at_y, cy + h)) b.box.ymax = cy + h, b.ymax = true;
  if (on_arc(cx + dx_at_y, cy - h)) b.box.ymin = cy - h, b.ymin = true;
  if (!b.any()) return false;
  b.fill_from(s);
  if (!finite_box(b.box)) return false;
  *out = b.box;
  return true;
}

}  // namespace sunvex

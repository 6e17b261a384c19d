// test-label: core
#include "core/curve_extent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace {

using sunvex::xy_box_t;
using sunvex::xy_t;

// Checks the box that a circular arc, a cubic Bézier curve or an elliptic arc adds to the box of
// its own end points. Each kind is tested twice: against a table of hand-worked boxes, and against
// 400 random curves sampled at 10001 points. The returned box need not cover the curve by itself,
// so the random tests first merge it with the end points, as a caller would, and only then
// compare. Fixed seeds make every run use the same curves.
constexpr double kPi = std::numbers::pi;
constexpr double kHalf = std::numbers::sqrt2 / 2;  // sqrt(1/2)

struct BoxCase {
  const char* name;
  bool has_extent;
  xy_box_t box;  // xmin, ymin, xmax, ymax
};

// The box is read only when an extent was reported, so rows without one can leave theirs as {}.
// ASSERT_EQ leaves just this helper, and the caller's loop goes on to the next row.
void expect_box(bool got, const xy_box_t& b, const BoxCase& c, double tol) {
  ASSERT_EQ(got, c.has_extent) << c.name;
  if (!got) return;
  EXPECT_NEAR(b.xmin, c.box.xmin, tol) << c.name;
  EXPECT_NEAR(b.ymin, c.box.ymin, tol) << c.name;
  EXPECT_NEAR(b.xmax, c.box.xmax, tol) << c.name;
  EXPECT_NEAR(b.ymax, c.box.ymax, tol) << c.name;
}

// The box of points sampled along a curve, with its end points.
struct SampledBox {
  // The limits start inside out, so the first point added sets all four of them.
  xy_box_t b{INFINITY, INFINITY, -INFINITY, -INFINITY};
  void add(double x, double y) {
    b.xmin = std::min(b.xmin, x);
    b.xmax = std::max(b.xmax, x);
    b.ymin = std::min(b.ymin, y);
    b.ymax = std::max(b.ymax, y);
  }
};

// What a caller keeps: the end points' box, widened by the segment's extent if any.
xy_box_t merged(xy_t s, xy_t e, bool has, const xy_box_t& ext) {
  // Adding the two corners of the extent is enough, because each axis is widened on its own. A
  // side that merely repeats an end point's coordinate changes nothing.
  SampledBox r;
  r.add(s.x, s.y);
  r.add(e.x, e.y);
  if (has) {
    r.add(ext.xmin, ext.ymin);
    r.add(ext.xmax, ext.ymax);
  }
  return r.b;
}

void expect_near_box(const xy_box_t& got, const xy_box_t& want, double tol, int trial) {
  EXPECT_NEAR(got.xmin, want.xmin, tol) << "trial " << trial;
  EXPECT_NEAR(got.ymin, want.ymin, tol) << "trial " << trial;
  EXPECT_NEAR(got.xmax, want.xmax, tol) << "trial " << trial;
  EXPECT_NEAR(got.ymax, want.ymax, tol) << "trial " << trial;
}

TEST(CircularArcExtent, Cases) {
  using namespace sunvex;
  struct Case {
    // The third point lies on the arc and, with the two ends, fixes the circle. When both ends
    // coincide it is taken as the opposite point: (1, 0) and (-3, 0) give centre (-1, 0) and
    // radius 2, hence the box -3, -2, 1, 2.
    xy_t s, e, p;
    uint32_t flags;
    BoxCase want;
  };
  // A side the arc does not push outwards holds the start point's coordinate. Going clockwise from
  // (0.707, 0.707) to (0.707, -0.707) the arc crosses only +x, so xmax is 1 and the other three
  // sides stay at 0.707. The lower end at -0.707 is absent from ymin and comes in only through the
  // merge. The row from 20 to 60 degrees runs clockwise, a sweep of 320 degrees that crosses all
  // four axis directions.
  const Case cases[] = {
      {{1, 0}, {0, 1}, {kHalf, kHalf}, kArcCounterClockwise | kArcMinor,
       {"quarter arc counter-clockwise: nothing beyond its end points", true, {1, 0, 1, 1}}},
      {{1, 0}, {0, 1}, {-1, 0}, 0,
       {"three-quarter arc clockwise through (-1, 0)", true, {-1, -1, 1, 1}}},
      {{1, 0}, {1, 0}, {-3, 0}, kArcCounterClockwise,
       {"full circle: centre halfway to the opposite point", true, {-3, -2, 1, 2}}},
      {{std::cos(kPi / 9), std::sin(kPi / 9)}, {std::cos(kPi / 3), std::sin(kPi / 3)}, {-1, 0},
       0, {"same quadrant the long way round: the whole circle", true, {-1, -1, 1, 1}}},
      {{kHalf, kHalf}, {kHalf, -kHalf}, {1, 0}, 0,
       {"clockwise over +x from quadrant 1 to quadrant 4", true, {kHalf, kHalf, 1, kHalf}}},
      {{kHalf, kHalf}, {kHalf, -kHalf}, {-1, 0}, kArcCounterClockwise,
       {"counter-clockwise the long way round", true, {-1, -1, kHalf, 1}}},
      {{kHalf, kHalf}, {-kHalf, kHalf}, {0, 1}, kArcCounterClockwise | kArcMinor,
       {"over +y only", true, {kHalf, kHalf, kHalf, 1}}},
      {{1, 0}, {0, 1}, {kHalf, kHalf}, kArcEmpty, {"empty flag", false, {}}},
      {{1, 0}, {0, 1}, {kHalf, kHalf}, kArcLine, {"drawn as a line", false, {}}},
      {{1, 0}, {0, 1}, {kHalf, kHalf}, kArcPoint, {"degenerate to a point", false, {}}},
      {{2, 1}, {2.5, 1.5}, {2.2, 1.2}, kArcMinor,
       {"same octant, minor: nothing to add", false, {}}},
      {{0, 0}, {2, 2}, {1, 1}, kArcMinor, {"collinear points: no circle", false, {}}},
  };
  for (const auto& c : cases) {
    xy_box_t b;
    expect_box(circular_arc_extent(c.s, c.e, c.p, c.flags, &b), b, c.want, 1e-12);
  }
}

TEST(CircularArcExtent, QuarterArcGivesExactEndPointValues) {
  // The box values not reached by the arc are the start point's own coordinates.
  xy_box_t b;
  ASSERT_TRUE(sunvex::circular_arc_extent({1, 0}, {0, 1}, {kHalf, kHalf},
                                          sunvex::kArcCounterClockwise | sunvex::kArcMinor, &b));
  // Compared without a tolerance, since a value worked out again from centre and radius could
  // differ in its last digit.
  EXPECT_EQ(b.xmin, 1.0);
  EXPECT_EQ(b.ymin, 0.0);
}

TEST(CircularArcExtent, MatchesSampledArcs) {
  std::mt19937_64 rng(12345);
  // The sweep stays 0.05 away from zero and from a full turn, because coinciding ends would mean a
  // full circle.
  std::uniform_real_distribution<double> coord(-100, 100), radius(0.5, 50), angle(0, 2 * kPi),
      sweep(0.05, 2 * kPi - 0.05);
  for (int trial = 0; trial < 400; ++trial) {
    const double cx = coord(rng), cy = coord(rng), r = radius(rng);
    const double a0 = angle(rng), span = sweep(rng);
    const bool ccw = trial % 2 == 0;
    const double dir = ccw ? 1 : -1;
    const auto at = [&](double a) { return xy_t{cx + r * std::cos(a), cy + r * std::sin(a)}; };
    // Half the sweep puts the third point on the side actually travelled, for short and long arcs
    // alike.
    const xy_t s = at(a0), e = at(a0 + dir * span), p = at(a0 + dir * span / 2);
    uint32_t flags = ccw ? sunvex::kArcCounterClockwise : 0;
    // The minor flag has to agree with the geometry: it is set only for sweeps below half a turn.
    if (span < kPi) flags |= sunvex::kArcMinor;

    SampledBox sampled;
    // Neighbouring samples are at most about 6.3e-4 radians apart, so an extreme is missed by no
    // more than about 5e-8 of the radius, well inside the tolerance of 1e-6 times r.
    for (int i = 0; i <= 10000; ++i) {
      const xy_t q = at(a0 + dir * span * i / 10000);
      sampled.add(q.x, q.y);
    }
    xy_box_t ext;
    const bool has = sunvex::circular_arc_extent(s, e, p, flags, &ext);
    expect_near_box(merged(s, e, has, ext), sampled.b, 1e-6 * r, trial);
  }
}

TEST(BezierExtent, Cases) {
  const double r2 = std::numbers::sqrt2;
  struct Case {
    xy_t s, c1, c2, e;
    BoxCase want;
  };
  // Only extremes strictly inside the curve count. In the arch y is 3t(1 - t), which peaks at 0.75
  // for t = 1/2, so ymin and ymax are both 0.75 and the ends at 0 are left to the merge. An axis
  // without such an extreme holds the start coordinate. In the overshoot row the x derivative
  // vanishes where 8t^2 - 8t + 1 = 0, at t of about 0.146 and 0.854, giving x of about -0.207 and
  // 1.207.
  const Case cases[] = {
      {{0, 0}, {0, 1}, {1, 1}, {1, 0},
       {"arch: y peaks at t = 1/2, x has no interior extreme", true, {0, 0.75, 0, 0.75}}},
      {{0, 0}, {-1, 0}, {2, 0}, {1, 0},
       {"x overshoots both ends, y flat", true, {(1 - r2) / 2, 0, (1 + r2) / 2, 0}}},
      {{5, 7}, {5, 8}, {5, 8}, {5, 7},
       {"single interior root of a linear derivative", true, {5, 7.75, 5, 7.75}}},
      {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {"a straight line: no extent", false, {}}},
      {{0, 0}, {0, 0}, {1, 1}, {1, 1}, {"stationary only at its ends", false, {}}},
      {{0, 0}, {NAN, 0}, {1, 1}, {1, 1}, {"NaN control point", false, {}}},
  };
  for (const auto& c : cases) {
    xy_box_t b;
    // Very tight: the doubles next to 7.75 are 8.9e-16 away, so that result may be off by one step
    // at most.
    expect_box(sunvex::bezier_extent(c.s, c.c1, c.c2, c.e, &b), b, c.want, 1e-15);
  }
}

TEST(BezierExtent, MatchesSampledCurves) {
  std::mt19937_64 rng(777);
  std::uniform_real_distribution<double> coord(-10, 10);
  for (int trial = 0; trial < 400; ++trial) {
    const xy_t s{coord(rng), coord(rng)}, c1{coord(rng), coord(rng)},
        c2{coord(rng), coord(rng)}, e{coord(rng), coord(rng)};
    SampledBox sampled;
    for (int i = 0; i <= 10000; ++i) {
      const double t = i / 10000.0, m = 1 - t;
      sampled.add(m * m * m * s.x + 3 * m * m * t * c1.x + 3 * m * t * t * c2.x + t * t * t * e.x,
                  m * m * m * s.y + 3 * m * m * t * c1.y + 3 * m * t * t * c2.y + t * t * t * e.y);
    }
    xy_box_t ext;
    const bool has = sunvex::bezier_extent(s, c1, c2, e, &ext);
    // A fixed tolerance works because coordinates stay within 10. The second derivative is then at
    // most 240, and a sample lies within 5e-5 of any t, so the error is at most 3e-7.
    expect_near_box(merged(s, e, has, ext), sampled.b, 1e-6, trial);
  }
}

TEST(EllipticArcExtent, Cases) {
  using namespace sunvex;
  // From the semi-axes: sqrt(4 * 1/2 + 1 * 1/2), about 1.58.
  const double w45 = std::sqrt(2.5);  // half-extent of a 2 x 1 ellipse turned by 45 degrees
  struct Case {
    xy_t s, e, c;
    // The rotation is in radians, a is the first semi-axis, and the second is a times ratio: 2 and
    // 0.5 give 1.
    double rotation, a, ratio;
    uint32_t flags;
    BoxCase want;
  };
  // The 45-degree row puts both ends at the centre, so a complete ellipse must come from centre,
  // axes and rotation alone. Without the complete flag, equal ends give no extent. In the
  // lower-half row the arc passes (0, -1), so ymin is -1 while ymax stays at the start's 0.
  const Case cases[] = {
      {{12, 20}, {12, 20}, {10, 20}, 0, 2, 0.5, kEllipseComplete,
       {"complete ellipse", true, {8, 19, 12, 21}}},
      {{10, 22}, {10, 22}, {10, 20}, kPi / 2, 2, 0.5, kEllipseComplete,
       {"complete ellipse turned upright", true, {9, 18, 11, 22}}},
      {{0, 0}, {0, 0}, {0, 0}, kPi / 4, 2, 0.5, kEllipseComplete,
       {"complete ellipse at 45 degrees", true, {-w45, -w45, w45, w45}}},
      {{2, 0}, {0, 1}, {0, 0}, 0, 2, 0.5, kEllipseCounterClockwise,
       {"quarter counter-clockwise: its ends are the extremes", true, {2, 0, 2, 1}}},
      {{2, 0}, {0, 1}, {0, 0}, 0, 2, 0.5, 0,
       {"three quarters clockwise", true, {-2, -1, 2, 1}}},
      {{-2, 0}, {2, 0}, {0, 0}, 0, 2, 0.5, kEllipseCounterClockwise,
       {"lower half counter-clockwise", true, {-2, -1, 2, 0}}},
      {{2, 0}, {0, 1}, {0, 0}, 0, 2, 0.5, kEllipseEmpty, {"empty", false, {}}},
      {{2, 0}, {0, 1}, {0, 0}, 0, 2, 0.5, kEllipseLine, {"line", false, {}}},
      {{2, 0}, {0, 1}, {0, 0}, 0, 2, 0.5, kEllipsePoint, {"point", false, {}}},
      {{2, 0}, {0, 1}, {0, 0}, 0, 2, 0.5, kEllipseNoExtent1, {"flag 0x200", false, {}}},
      {{2, 0}, {0, 1}, {0, 0}, 0, 2, 0.5, kEllipseNoExtent2, {"flag 0x400", false, {}}},
      {{2, 0}, {2, 0}, {0, 0}, 0, 2, 0.5, kEllipseCounterClockwise,
       {"closed but not complete", false, {}}},
      {{1.9, 0.1}, {1.8, 0.2}, {0, 0}, 0, 2, 0.5, kEllipseCounterClockwise,
       {"short arc missing every extreme point", false, {}}},
      {{2, 0}, {0, 1}, {0, 0}, 0, 0, 0.5, kEllipseComplete, {"zero axis", false, {}}},
      {{2, 0}, {0, 1}, {0, 0}, 0, 2, 0, kEllipseComplete, {"zero ratio", false, {}}},
  };
  for (const auto& c : cases) {
    xy_box_t b;
    expect_box(elliptic_arc_extent(c.s, c.e, c.c, c.rotation, c.a, c.ratio, c.flags, &b), b,
               c.want, 1e-12);
  }
}

TEST(EllipticArcExtent, MatchesSampledArcs) {
  std::mt19937_64 rng(4242);
  std::uniform_real_distribution<double> coord(-50, 50), axis(0.5, 20), ratio(0.1, 1),
      angle(0, 2 * kPi), sweep(0.05, 2 * kPi - 0.05);
  for (int trial = 0; trial < 400; ++trial) {
    const double cx = coord(rng), cy = coord(rng), a = axis(rng), k = ratio(rng);
    const double rot = angle(rng), t0 = angle(rng), span = sweep(rng);
    const bool ccw = trial % 2 == 0;
    const double dir = ccw ? 1 : -1;
    // Points by the parametric angle; the polar angle about the centre turns the same way.
    const auto at = [&](double t) {
      // The point is formed on the unrotated axes first, then turned by rot and moved to the
      // centre.
      const double u = a * std::cos(t), v = a * k * std::sin(t);
      return xy_t{cx + u * std::cos(rot) - v * std::sin(rot),
                  cy + u * std::sin(rot) + v * std::cos(rot)};
    };
    const xy_t s = at(t0), e = at(t0 + dir * span);
    SampledBox sampled;
    for (int i = 0; i <= 10000; ++i) {
      const xy_t q = at(t0 + dir * span * i / 10000);
      sampled.add(q.x, q.y);
    }
    xy_box_t ext;
    const bool has = sunvex::elliptic_arc_extent(
        s, e, {cx, cy}, rot, a, k, ccw ? sunvex::kEllipseCounterClockwise : 0, &ext);
    // The tolerance scales with a, the longer semi-axis, as the ratio does not exceed 1.
    expect_near_box(merged(s, e, has, ext), sampled.b, 1e-6 * a, trial);
  }
}

}  // namespace

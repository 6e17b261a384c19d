// Exact x/y extents of the three curve segment kinds a shape buffer can carry:
// circular arcs, cubic Bezier curves and elliptic arcs.
//
// Each function answers the box the segment reaches beyond what its end points alone
// give, or false when there is nothing to add (a flagged or degenerate segment, or a
// curve that never leaves its end points' box). Box values the curve does not push
// outwards are filled with the start point's coordinates, so the result can be merged
// into a box that already holds the end points. A result is never NaN or infinite:
// segments whose geometry cannot be solved (collinear arc points, a zero axis) add
// nothing.
#pragma once

#include <cstdint>

namespace sunvex {

struct xy_t {
  double x = 0;
  double y = 0;
};

struct xy_box_t {
  double xmin = 0;
  double ymin = 0;
  double xmax = 0;
  double ymax = 0;
};

// Circular arc flags.
inline constexpr uint32_t kArcEmpty = 0x1;
inline constexpr uint32_t kArcCounterClockwise = 0x8;
inline constexpr uint32_t kArcMinor = 0x10;
inline constexpr uint32_t kArcLine = 0x20;
inline constexpr uint32_t kArcPoint = 0x40;

// Elliptic arc flags.
inline constexpr uint32_t kEllipseEmpty = 0x1;
inline constexpr uint32_t kEllipseLine = 0x40;
inline constexpr uint32_t kEllipsePoint = 0x80;
inline constexpr uint32_t kEllipseNoExtent1 = 0x200;  // no extent is computed for these
inline constexpr uint32_t kEllipseNoExtent2 = 0x400;
inline constexpr uint32_t kEllipseCounterClockwise = 0x800;
inline constexpr uint32_t kEllipseComplete = 0x2000;

// Arc from `s` to `e` through `on_arc`. When `s` equals `e` the arc is a full circle and
// `on_arc` is the point diametrically opposite the start.
bool circular_arc_extent(xy_t s, xy_t e, xy_t on_arc, uint32_t flags, xy_box_t* out);

// B(t) = (1-t)^3 s + 3(1-t)^2 t c1 + 3(1-t) t^2 c2 + t^3 e, 0 <= t <= 1.
bool bezier_extent(xy_t s, xy_t c1, xy_t c2, xy_t e, xy_box_t* out);

// Arc of the ellipse about `centre` whose major axis (half length `semi_major`) is
// rotated by `rotation` radians and whose minor axis is `minor_ratio` times the major,
// from `s` to `e`, counter-clockwise when kEllipseCounterClockwise is set.
bool elliptic_arc_extent(xy_t s, xy_t e, xy_t centre, double rotation, double semi_major,
                         double minor_ratio, uint32_t flags, xy_box_t* out);

}  // namespace sunvex

/*
 * Finds the point of a shape closest to a query point and its distance, and picks a representative
 * point on a shape. nearest_point_on_shape chooses a search by geometry type: vertices for
 * multipoints, segments for lines, and for polygons an inside test before the segments. Searches
 * compare squared distances and take one root at the end. Nothing is kept between calls.
 */
#include "geodata/shape_geometry.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/shape_buffer.h"

namespace Pexlor::GeoDatabase {

namespace {

using sunvex::shp_t;

constexpr double kVertexRaise = 4.440892e-14;
constexpr double kFlatSegment = 4.440892e-16;

double squared(double v) { return v * v; }
double squared_distance(xy_t a, xy_t b) { return squared(a.x - b.x) + squared(a.y - b.y); }

bool near_same_point(xy_t a, xy_t b) { return near_equal(a.x, b.x) && near_equal(a.y, b.y); }

// Calls f(a, b) for every segment of every part: from each point to the next within the
// part. Part bounds from the buffer are held to the point count.
template <class F>
void for_each_segment(const shp_t& shape, F&& f) {
  const int32_t n = shape.num_points();
  const int32_t parts = std::max(shape.num_parts(), 1);
  for (int32_t k = 0; k < parts; ++k) {
    // A shape without a part table is walked as one part. Starts that run backwards give an empty
    // part, and a ring's last point is not joined to its first, so polygon rings must repeat it.
    const int32_t from = shape.num_parts() == 0 ? 0 : std::clamp(shape.part_start(k), 0, n);
    const int32_t to = k + 1 < parts ? std::clamp(shape.part_start(k + 1), from, n) : n;
    for (int32_t t = from + 1; t < to; ++t) f(shape.point(t - 1), shape.point(t));
  }
}

}  // namespace

// The limits are exclusive: 1000 itself still gets the smallest tolerance.
double coordinate_tolerance(double v) {
  const double magnitude = std::fabs(v);
  if (magnitude > 1000000) return 1e-6;
  if (magnitude > 1000) return 1e-9;
  return 2.220446e-14;
}

// The tolerance comes from `a` alone, so order matters: (1000, 1000.0000000005) is unequal, the
// reverse equal.
bool near_equal(double a, double b) { return std::fabs(a - b) < coordinate_tolerance(a); }

// Returns the squared distance. The ends must differ, since the squared length is the divisor;
// callers here skip near-coincident ends.
double nearest_point_on_segment(xy_t a, xy_t p, xy_t b, xy_t* out) {
  const double dy = b.y - a.y;
  const double ex = a.x - b.x;
  // (dy, ex) is normal to the segment, and k of it leads from the foot to p. For a (0,0), b (4,0),
  // p (1,3): k = -12/16 = -0.75, foot (1,0), result 9.
  const double k = (dy * (p.x - a.x) + ex * (p.y - a.y)) / (dy * dy + ex * ex);
  const xy_t foot{p.x - dy * k, p.y - ex * k};
  const double min_x = std::min(a.x, b.x), max_x = std::max(a.x, b.x);
  const double min_y = std::min(a.y, b.y), max_y = std::max(a.y, b.y);
  const bool on_segment = (foot.x > min_x || near_equal(foot.x, min_x)) &&
                          (foot.x < max_x || near_equal(foot.x, max_x)) &&
                          (foot.y > min_y || near_equal(foot.y, min_y)) &&
                          (foot.y < max_y || near_equal(foot.y, max_y));
  if (on_segment) {
    *out = foot;
    return squared_distance(p, foot);
  }
  const double da = squared_distance(p, a);
  const double db = squared_distance(p, b);
  *out = da < db ? a : b;
  return std::min(da, db);
}

// Needs at least one point; on a tie the earlier vertex stays.
double nearest_vertex(const shp_t& shape, xy_t query, xy_t* out) {
  const int32_t n = shape.num_points();
  xy_t best_point = shape.point(0);
  double best = squared_distance(query, best_point);
  for (int32_t i = 1; i < n; ++i) {
    const xy_t p = shape.point(i);
    const double d = squared_distance(query, p);
    if (d < best) {
      best = d;
      best_point = p;
    }
  }
  *out = best_point;
  return std::sqrt(best);
}

double nearest_point_on_polyline(const shp_t& shape, xy_t query, xy_t* out) {
  double best = DBL_MAX;
  for_each_segment(shape, [&](xy_t a, xy_t b) {
    if (near_same_point(a, b)) return;
    xy_t foot;
    const double d = nearest_point_on_segment(a, query, b, &foot);
    if (d < best) {
      best = d;
      *out = foot;
    }
  });
  return std::sqrt(best);
}

// Even-odd count of crossings to the right of p over all parts together, so a point in a hole
// crosses twice and is outside.
bool point_in_polygon(xy_t p, const shp_t& shape) {
  int32_t crossings = 0;
  for_each_segment(shape, [&](xy_t a, xy_t b) {
    if (near_same_point(a, b)) return;
    if (p.x > a.x && p.x > b.x) return;
    // A vertex at the query's height is moved just above it before the segment is tested.
    const double ay = near_equal(p.y, a.y) ? a.y + kVertexRaise : a.y;
    // With p.y 0, edges y -1 to 0 and 0 to 1 count once: the raised shared vertex puts the second
    // wholly above.
    const double by = near_equal(p.y, b.y) ? b.y + kVertexRaise : b.y;
    if ((ay > p.y && by > p.y) || (ay < p.y && by < p.y)) return;
    const double w = by - ay;
    if (std::fabs(w) < kFlatSegment) return;
    const double crossing = a.x + (p.y - ay) * (b.x - a.x) / w;
    if (p.x <= crossing) ++crossings;
  });
  return (crossings & 1) != 0;
}

double nearest_point_on_shape(const shp_t& shape, xy_t query, xy_t* out) {
  if (shape.num_points() <= 0 || shape.points() == nullptr) return no_result();
  switch (shape.general_type()) {
    case sunvex::kShapePolyline:
      return nearest_point_on_polyline(shape, query, out);
    case sunvex::kShapePolygon:
      if (point_in_polygon(query, shape)) {
        *out = query;
        return 0;
      }
      return nearest_point_on_polyline(shape, query, out);
    case sunvex::kShapePoint:
      *out = shape.point(0);
      return std::sqrt(squared_distance(query, *out));
    case sunvex::kShapeMultipoint:
      return nearest_vertex(shape, query, out);
    default:
      return no_result();
  }
}

// The box centre is moved onto the shape: for the line (0,0), (4,0), (4,4), centre (2,2) gives
// (2,0), the first of two equal feet.
void shape_center_point(const shp_t& shape, xy_t* out) {
  shp_t copy = shape;
  const sunvex::bbox_t box = copy.extent();
  nearest_point_on_shape(shape, xy_t{(box.xmin + box.xmax) * 0.5, (box.ymin + box.ymax) * 0.5}, out);
}

}  // namespace Pexlor::GeoDatabase

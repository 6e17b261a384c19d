// The point of a shape nearest to a given point, and the centre point of a shape: the
// point of the shape nearest to the centre of its extent, so the centre of a line or of a
// ring-shaped area lies on the shape itself.
//
// Comparisons of coordinates use a tolerance that grows with the magnitude of the value
// (`coordinate_tolerance`).
#pragma once

#include <bit>
#include <cstdint>

#include "core/curve_extent.h"
#include "core/shape.h"

namespace Pexlor::GeoDatabase {

using sunvex::xy_t;

// 1e-6 above a million, 1e-9 above a thousand, else 2.220446e-14 (by |v|).
double coordinate_tolerance(double v);
// |a - b| below the tolerance of a.
bool near_equal(double a, double b);

// The distance when there is no result: the NaN whose bits are 0x7FF0000000000001.
inline constexpr uint64_t kNoResultBits = 0x7FF0000000000001ull;
inline double no_result() { return std::bit_cast<double>(kNoResultBits); }

// The distance from `query` to the nearest point of the shape, which is written to `out`.
// A query point inside a polygon is its own nearest point (distance 0). Shapes without
// points, multipatches and null shapes give `no_result()` and leave `out` unchanged.
double nearest_point_on_shape(const sunvex::shp_t& shape, xy_t query, xy_t* out);
// The point of the shape nearest to the centre of its extent.
void shape_center_point(const sunvex::shp_t& shape, xy_t* out);

// Over the segments of every part (polyline parts or polygon rings as stored). Segments
// whose ends are near-equal are skipped; when none is left `out` is unchanged and the
// result is the square root of the largest double.
double nearest_point_on_polyline(const sunvex::shp_t& shape, xy_t query, xy_t* out);
// The nearest point of the shape's points (the earlier one on a tie).
double nearest_vertex(const sunvex::shp_t& shape, xy_t query, xy_t* out);
// The point of segment a-b nearest to p in `out`; returns the squared distance.
double nearest_point_on_segment(xy_t a, xy_t p, xy_t b, xy_t* out);
// Whether p lies inside the rings (even-odd rule). A vertex at exactly p's height counts as
// lying just above it, so a ray through a vertex counts the ring consistently.
bool point_in_polygon(xy_t p, const sunvex::shp_t& shape);

}  // namespace Pexlor::GeoDatabase

// Shapes for the geodata tests, built through `shp_t` from point lists: a line or polygon
// from its parts, a multipoint, a point with or without z.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/bbox.h"
#include "core/shape.h"
#include "core/shape_buffer.h"

namespace geo_test {

using Points = std::vector<std::pair<double, double>>;

// A shape of `code` (3 polyline, 5 polygon, 8 multipoint, 13 polyline Z, ...) with the given
// parts (a multipoint takes its points from the first part only) and optional z values.
inline sunvex::shp_t make_shape(int32_t code, const std::vector<Points>& parts,
                                const std::vector<double>& z = {}) {
  std::vector<double> xy;
  std::vector<int32_t> starts;
  for (const Points& part : parts) {
    starts.push_back(static_cast<int32_t>(xy.size() / 2));
    for (const auto& [x, y] : part) {
      xy.push_back(x);
      xy.push_back(y);
    }
  }
  const int32_t n = static_cast<int32_t>(xy.size() / 2);
  const int32_t general = sunvex::shape_general_type(code);
  const bool has_parts = general == sunvex::kShapePolyline || general == sunvex::kShapePolygon;
  sunvex::shp_t shape;
  shape.create(code, n, has_parts ? static_cast<int32_t>(starts.size()) : 0, 0);
  if (has_parts) {
    const auto offset = shape.parts() - shape.data();
    uint8_t* bytes = shape.writable_data();
    for (size_t k = 0; k < starts.size(); ++k) sunvex::store_le_i32(bytes + offset + 4 * k, starts[k]);
    shape.refresh();
  }
  shape.set_points(xy.data());
  if (!z.empty()) shape.set_z_values(z.data());
  shape.refresh();
  shape.update_extent();
  return shape;
}

inline Points points_of(const sunvex::shp_t& shape) {
  Points out;
  for (int32_t i = 0; i < shape.num_points(); ++i) {
    const auto p = shape.point(i);
    out.emplace_back(p.x, p.y);
  }
  return out;
}

// The finite box (x0, y0)-(x1, y1).
inline sunvex::bbox_t box(double x0, double y0, double x1, double y1) { return sunvex::finite_bbox(x0, y0, x1, y1); }

}  // namespace geo_test

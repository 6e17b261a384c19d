/*
 * Moves a clicked map point onto a feature by measuring in screen pixels. snap_to_feature reads
 * the shape and chooses by its type: a point is reprojected directly, while lines and polygons go
 * through to_device, which reprojects the vertices and turns them into pixels. The click is
 * converted to pixels as well, so both sides of a distance or inside test share one space. The
 * nearest pixel position is finally turned back into map units.
 */
#include "ui/mapwindow/elements/snap_to_feature.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/point_rect.h"
#include "draw/display_transform.h"
#include "geodata/geodatabase.h"
#include "geodata/spatial_reference.h"
#include "map/feature_layer.h"

namespace Pexlor::UI {

namespace {

// The shape's points in device pixels of the view, after reprojection from the feature
// class's reference, with the start of each part; a shape without parts is one part.
struct DevicePart {
  int32_t start = 0;
  int32_t count = 0;
};

struct DeviceShape {
  std::vector<PointF> points;
  std::vector<DevicePart> parts;
};

DeviceShape to_device(GeoDatabase::FeatureClass* fc, const sunvex::shp_t& shape, const DisplayTransform& view) {
  DeviceShape out;
  const int32_t n = shape.num_points();
  const uint8_t* raw = shape.points();
  // An empty shape yields no parts, so the nearest-point search falls back to the click and the
  // polygon test answers false.
  if (n <= 0 || raw == nullptr) return out;
  std::vector<double> xy(static_cast<size_t>(n) * 2);
  // The points are raw bytes holding x, y pairs of doubles; copying them avoids relying on their
  // alignment and gives the reprojection a buffer it can overwrite.
  std::memcpy(xy.data(), raw, xy.size() * sizeof(double));
  if (fc != nullptr)
    GeoDatabase::SpatialReference::TransformPoints(view.spatial_reference, fc->Geo().spatial_reference, xy.data(),
                                                   static_cast<size_t>(n));
  out.points.resize(static_cast<size_t>(n));
  view.MapToDevice(xy.data(), n, out.points.data());
  const int32_t parts = shape.num_parts();
  if (parts <= 0) {
    out.parts.push_back({0, n});
    return out;
  }
  for (int32_t i = 0; i < parts; ++i) {
    const int32_t start = shape.part_start(i);
    // Comparing count with n - start avoids the overflow that start + count could cause. With 10
    // points, a part starting at 8 with 3 points is dropped, because 3 > 2.
    const int32_t count = shape.part_size(i);
    // Part tables come from stored bytes: keep only parts that lie within the points.
    if (start < 0 || count <= 0 || start > n || count > n - start) continue;
    out.parts.push_back({start, count});
  }
  return out;
}

PointF click_on_device(const DisplayTransform& view, MapPoint click) {
  const double xy[2] = {click.x, click.y};
  PointF p;
  view.MapToDevice(xy, 1, &p);
  return p;
}

MapPoint device_to_map(const DisplayTransform& view, PointF p) {
  double xy[2] = {0, 0};
  view.DeviceToMap(1, xy, &p);
  return {xy[0], xy[1]};
}

}  // namespace

MapPoint nearest_screen_point_on_shape(GeoDatabase::FeatureClass* fc, const sunvex::shp_t& shape,
                                       const DisplayTransform& view, MapPoint click) {
  const DeviceShape device = to_device(fc, shape, view);
  const PointF c = click_on_device(view, click);
  const double cx = c.x;
  const double cy = c.y;
  // A negative distance means that no candidate has been found yet.
  double best = -1;
  double bx = 0;
  double by = 0;
  for (const DevicePart& part : device.parts) {
    for (int32_t k = 0; k < part.count; ++k) {
      const PointF& d1 = device.points[static_cast<size_t>(part.start + k)];
      const bool last = k + 1 == part.count;
      const PointF& d2 = device.points[static_cast<size_t>(part.start + (last ? 0 : k + 1))];
      const double vertex = std::hypot(cx - d1.x, cy - d1.y);
      if (best < 0 || vertex < best) {
        best = vertex;
        bx = d1.x;
        by = d1.y;
      }
      if (last) break;
      const double ex = static_cast<double>(d2.x) - d1.x;
      const double ey = static_cast<double>(d2.y) - d1.y;
      const double length2 = ex * ex + ey * ey;
      // Two equal vertices would make the division below divide by zero; the vertex test has
      // already covered that position.
      if (length2 == 0) continue;
      // s is the position along the segment of the foot of the perpendicular from the click. From
      // (0,0) to (10,0) with the click at (4,3), s = 40 / 100 = 0.4, the foot is (4,0) and the
      // distance 3. Outside 0 to 1 the nearest spot is an end vertex, which the vertex test
      // handles.
      const double s = ((cx - d1.x) * ex + (cy - d1.y) * ey) / length2;
      if (s < 0 || s > 1) continue;
      const double fx = d1.x + s * ex;
      const double fy = d1.y + s * ey;
      const double foot = std::hypot(cx - fx, cy - fy);
      if (best < 0 || foot < best) {
        best = foot;
        bx = fx;
        by = fy;
      }
    }
  }
  // No point, or none that reached the screen (a point that could not be reprojected).
  if (best < 0 || !std::isfinite(best)) return click;
  // The result has passed through float pixels, so even a snapped vertex may differ slightly from
  // its stored coordinates.
  return device_to_map(view, PointF{static_cast<float>(bx), static_cast<float>(by)});
}

bool point_in_polygon_on_screen(GeoDatabase::FeatureClass* fc, const DisplayTransform& view,
                                const sunvex::shp_t& polygon, MapPoint click) {
  const DeviceShape device = to_device(fc, polygon, view);
  const PointF p = click_on_device(view, click);
  const double px = p.x;
  const double py = p.y;
  int32_t crossings = 0;
  for (const DevicePart& part : device.parts) {
    for (int32_t k = 0; k < part.count; ++k) {
      PointF a = device.points[static_cast<size_t>(part.start + k)];
      PointF b = device.points[static_cast<size_t>(part.start + (k + 1 == part.count ? 0 : k + 1))];
      if (b.y > a.y) std::swap(a, b);  // a: the end with the larger y
      const double ya = a.y;
      const double yb = b.y;
      // The lower end counts and the upper one does not, so a boundary passing through a shared
      // vertex is counted once. Horizontal edges fail the test, which also keeps ya - yb from
      // being zero below.
      if (!(yb <= py && py < ya)) continue;
      // Finds where the edge meets the click's row. For an edge from (0,0) to (10,10) and a click
      // at (7,5), x is 5, and since 7 >= 5 the edge counts as a crossing.
      const double x = b.x + (py - yb) * (static_cast<double>(a.x) - b.x) / (ya - yb);
      if (px >= x) ++crossings;
    }
  }
  // Crossings are summed over all parts, so a click in a hole crosses the outer ring and the
  // hole's ring, gives 2 and is outside, whichever way the rings run.
  return (crossings & 1) != 0;
}

MapPoint snap_to_feature(GeoDatabase::FeatureClass* fc, int64_t id, const DisplayTransform& view, MapPoint click,
                         std::string* error) {
  if (fc == nullptr) return click;
  sunvex::shp_t shape;
  if (!read_feature_shape(*fc, id, shape, error)) return click;
  switch (shape.general_type()) {
    // A point skips the pixel round trip and so keeps double precision.
    case 52: {  // point
      if (shape.num_points() < 1) return click;
      const sunvex::xy_t p = shape.point(0);
      double x = p.x;
      double y = p.y;
      // Without a transformation between the two references the point stays as stored.
      GeoDatabase::SpatialReference::TransformPoint(view.spatial_reference, fc->Geo().spatial_reference, &x, &y);
      return {x, y};
    }
    case 50:  // polyline
      return nearest_screen_point_on_shape(fc, shape, view, click);
    case 51:  // polygon
      // The inside test comes first, because the nearest-point search would pull a click inside
      // the polygon out to its boundary.
      if (point_in_polygon_on_screen(fc, view, shape, click)) return click;
      return nearest_screen_point_on_shape(fc, shape, view, click);
    default:
      return click;
  }
}

}  // namespace Pexlor::UI

// Shapes as GEOS geometries, for tests and benchmarks that judge or compare against GEOS
// (the program itself never uses GEOS; users link geos_c themselves).
#pragma once

#include <geos_c.h>

#include <vector>

#include "core/shape.h"

namespace testsupport {

// A collection of `type` (GEOS_MULTIPOLYGON, GEOS_GEOMETRYCOLLECTION, ...) with one member
// per part of the shape: a polygon of the part's ring for a polygon shape, else a line
// string. Every ring is a polygon of its own, as the parts are drawn (holes included).
inline GEOSGeometry* geos_parts(GEOSContextHandle_t ctx, const sunvex::shp_t& s, int type) {
  std::vector<GEOSGeometry*> parts;
  const bool polygon = s.general_type() == 51;
  for (int32_t p = 0; p < s.num_parts(); ++p) {
    const int32_t first = s.part_start(p), n = s.part_size(p);
    GEOSCoordSequence* seq = GEOSCoordSeq_create_r(ctx, static_cast<unsigned>(n), 2);
    for (int32_t i = 0; i < n; ++i) {
      const sunvex::xy_t xy = s.point(first + i);
      GEOSCoordSeq_setXY_r(ctx, seq, static_cast<unsigned>(i), xy.x, xy.y);
    }
    parts.push_back(polygon ? GEOSGeom_createPolygon_r(ctx, GEOSGeom_createLinearRing_r(ctx, seq), nullptr, 0)
                            : GEOSGeom_createLineString_r(ctx, seq));
  }
  return GEOSGeom_createCollection_r(ctx, type, parts.data(), static_cast<unsigned>(parts.size()));
}

// GEOS as an independent judge of shapes against a window.
class geos_judge_t {
 public:
  geos_judge_t() : ctx_(GEOS_init_r()) {}
  ~geos_judge_t() { GEOS_finish_r(ctx_); }
  geos_judge_t(const geos_judge_t&) = delete;
  geos_judge_t& operator=(const geos_judge_t&) = delete;

  // Whether the shape meets the window: a part's line crossing or inside the window, or the
  // window inside an odd number of a polygon's rings (inside the outer ring, not in a hole).
  bool meets(const sunvex::shp_t& s, double xmin, double ymin, double xmax, double ymax) const {
    GEOSGeometry* shape = geos_parts(ctx_, s, GEOS_GEOMETRYCOLLECTION);
    GEOSGeometry* box = GEOSGeom_createRectangle_r(ctx_, xmin, ymin, xmax, ymax);
    const bool polygon = s.general_type() == 51;
    bool out = false;
    int inside = 0;
    GEOSGeometry* centre = GEOSGeom_createPointFromXY_r(ctx_, (xmin + xmax) / 2, (ymin + ymax) / 2);
    for (int i = 0; i < GEOSGetNumGeometries_r(ctx_, shape) && !out; ++i) {
      const GEOSGeometry* part = GEOSGetGeometryN_r(ctx_, shape, i);
      out = GEOSIntersects_r(ctx_, polygon ? GEOSGetExteriorRing_r(ctx_, part) : part, box) == 1;
      if (polygon && GEOSContains_r(ctx_, part, centre) == 1) ++inside;
    }
    out = out || inside % 2 == 1;
    GEOSGeom_destroy_r(ctx_, centre);
    GEOSGeom_destroy_r(ctx_, shape);
    GEOSGeom_destroy_r(ctx_, box);
    return out;
  }

  // The area of a polygon shape's part inside the window, each ring counted with the sign of
  // its orientation (outer rings clockwise positive, holes negative), as a clipped shape's
  // signed area adds up.
  double clipped_area(const sunvex::shp_t& s, double xmin, double ymin, double xmax, double ymax) const {
    GEOSGeometry* shape = geos_parts(ctx_, s, GEOS_GEOMETRYCOLLECTION);
    GEOSGeometry* box = GEOSGeom_createRectangle_r(ctx_, xmin, ymin, xmax, ymax);
    double total = 0;
    for (int i = 0; i < GEOSGetNumGeometries_r(ctx_, shape); ++i) {
      const GEOSGeometry* part = GEOSGetGeometryN_r(ctx_, shape, i);
      GEOSGeometry* cut = GEOSIntersection_r(ctx_, part, box);
      double area = 0;
      if (cut) GEOSArea_r(ctx_, cut, &area);
      if (cut) GEOSGeom_destroy_r(ctx_, cut);
      total += ring_area(s, i) < 0 ? -area : area;
    }
    GEOSGeom_destroy_r(ctx_, shape);
    GEOSGeom_destroy_r(ctx_, box);
    return total;
  }

  // The signed area of part i (clockwise positive), closed from its last point back to its
  // first (clipped rings are left open).
  static double ring_area(const sunvex::shp_t& s, int32_t i) {
    const int32_t first = s.part_start(i), n = s.part_size(i);
    double twice = 0;
    for (int32_t k = 0; k < n; ++k) {
      const sunvex::xy_t a = s.point(first + k), b = s.point(first + (k + 1) % n);
      twice += a.x * b.y - b.x * a.y;
    }
    return -twice / 2;
  }

 private:
  GEOSContextHandle_t ctx_;
};

}  // namespace testsupport

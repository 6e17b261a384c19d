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

}  // namespace testsupport

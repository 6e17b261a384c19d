/*
 * Copies shapelib records into shape buffers: each record's points, part starts, Z and M values
 * are taken before its object is freed.
 */
#include "tools/mapbuild/shapefile_shapes.h"

#include <cstring>

namespace mapbuild {

sunvex::shp_t shape_of_object(const SHPObject& o) {
  sunvex::shp_t s;
  // Point and multipoint types get 0 parts whatever nParts says, so no part starts are copied for
  // them.
  const int parts = o.nSHPType == SHPT_POINT || o.nSHPType == SHPT_POINTZ || o.nSHPType == SHPT_POINTM ||
                            o.nSHPType == SHPT_MULTIPOINT || o.nSHPType == SHPT_MULTIPOINTZ ||
                            o.nSHPType == SHPT_MULTIPOINTM
                        ? 0
                        : o.nParts;
  if (o.nSHPType != SHPT_NULL && s.create(o.nSHPType, o.nVertices, parts, 0)) {
    std::vector<double> xy(2 * static_cast<size_t>(o.nVertices));
    // Shapelib keeps X and Y apart; here they alternate, so vertex 2 lands in xy[4] and xy[5].
    for (int k = 0; k < o.nVertices; ++k) xy[2 * k] = o.padfX[k], xy[2 * k + 1] = o.padfY[k];
    s.set_points(xy.data());
    // The offset of parts() from data() finds the same place in the writable bytes.
    if (s.parts() != nullptr)
      std::memcpy(s.writable_data() + (s.parts() - s.data()), o.panPartStart, 4 * static_cast<size_t>(parts));
    if (s.has_z()) s.set_z_values(o.padfZ);
    if (s.has_m() && s.m_values() != nullptr)
      std::memcpy(s.writable_data() + (s.m_values() - s.data()), o.padfM, 8 * static_cast<size_t>(o.nVertices));
    s.update_extent();
    // Written in place, the bytes would be copied by every copy of the shape (the table's
    // row, the spatial index): shared again from here.
    s.refresh();
  }
  return s;
}

std::vector<sunvex::shp_t> read_shapefile(const std::string& path) {
  std::vector<sunvex::shp_t> out;
  SHPHandle h = SHPOpen(path.c_str(), "rb");
  if (h == nullptr) return out;
  int count = 0, type = 0;
  SHPGetInfo(h, &count, &type, nullptr, nullptr);
  for (int i = 0; i < count; ++i) {
    SHPObject* o = SHPReadObject(h, i);
    // Skipping shifts later shapes, so a list position need not be the record number.
    if (o == nullptr) continue;
    out.push_back(shape_of_object(*o));
    SHPDestroyObject(o);
  }
  SHPClose(h);
  return out;
}

}  // namespace mapbuild

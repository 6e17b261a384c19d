// Points just inside the borders that areas of a shapefile share: for the tests of what a
// click names. The areas are read from the test data (TRELMOSS_DATA_DIR) with the name in
// one attribute (UTF-8, or Latin-1 as the older files have it); a point is checked against
// every area with the even-odd rule.
#pragma once

#include <gtest/gtest.h>
#include <shapefil.h>

#include <cmath>
#include <string>
#include <vector>

#include "geodata/shape_geometry.h"
#include "platform/text_convert.h"
#include "tests/support/shapefile_shapes.h"

namespace testsupport {

using sunvex::xy_t;

struct Areas {
  std::vector<sunvex::shp_t> shapes;
  std::vector<sunvex::bbox_t> boxes;
  std::vector<std::string> names;  // UTF-8
};

inline Areas read_areas(const std::string& base, const char* field) {
  const std::string path = std::string(TRELMOSS_DATA_DIR) + "/" + base;
  Areas areas;
  areas.shapes = shape_test::read_shapefile(path + ".shp");
  DBFHandle dbf = DBFOpen((path + ".dbf").c_str(), "rb");
  EXPECT_NE(dbf, nullptr) << base;
  if (dbf == nullptr) return areas;
  const int index = DBFGetFieldIndex(dbf, field);
  for (int i = 0; i < DBFGetRecordCount(dbf); ++i) {
    const std::u16string name = platform::utf8_or_latin1_to_utf16(DBFReadStringAttribute(dbf, i, index));
    areas.names.push_back(sunvex::to_utf8_std_string(sunvex::str_t(name.c_str())));
  }
  DBFClose(dbf);
  for (sunvex::shp_t& shape : areas.shapes) areas.boxes.push_back(shape.extent());
  EXPECT_EQ(areas.names.size(), areas.shapes.size()) << base;
  return areas;
}

// The areas holding the point.
inline std::vector<size_t> holders(const Areas& areas, xy_t p) {
  std::vector<size_t> out;
  for (size_t i = 0; i < areas.shapes.size(); ++i) {
    const sunvex::bbox_t& b = areas.boxes[i];
    if (p.x < b.xmin || p.x > b.xmax || p.y < b.ymin || p.y > b.ymax) continue;
    if (Pexlor::GeoDatabase::point_in_polygon(p, areas.shapes[i])) out.push_back(i);
  }
  return out;
}

struct Click {
  xy_t at;
  size_t area;
  size_t neighbour;
};

// For every area, a point `inset` map units in from the middle of its longest edge (at least
// 3 insets long) whose mirror as far out lies in another area, so that the only area holding
// the point is the one it was made for. `keep` may refuse a point (one off the view).
template <typename Keep>
std::vector<Click> clicks_inside_borders(const Areas& areas, double inset, Keep keep) {
  std::vector<Click> clicks;
  for (size_t i = 0; i < areas.shapes.size(); ++i) {
    const sunvex::shp_t& shape = areas.shapes[i];
    const int32_t parts = shape.num_parts();
    bool found = false;
    Click best{};
    double longest = 3 * inset;
    for (int32_t part = 0; part < parts; ++part) {
      const int32_t begin = shape.part_start(part);
      const int32_t end = part + 1 < parts ? shape.part_start(part + 1) : shape.num_points();
      for (int32_t k = begin; k + 1 < end; ++k) {
        const xy_t a = shape.point(k), b = shape.point(k + 1);
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        if (length <= longest) continue;
        const xy_t mid{(a.x + b.x) / 2, (a.y + b.y) / 2};
        const double nx = -(b.y - a.y) / length * inset, ny = (b.x - a.x) / length * inset;
        for (const double side : {1.0, -1.0}) {
          const xy_t in{mid.x + side * nx, mid.y + side * ny};
          const xy_t out{mid.x - side * nx, mid.y - side * ny};
          if (!keep(in)) continue;
          const std::vector<size_t> inside = holders(areas, in);
          const std::vector<size_t> across = holders(areas, out);
          if (inside.size() != 1 || inside[0] != i || across.size() != 1 || across[0] == i) continue;
          longest = length;
          best = {in, i, across[0]};
          found = true;
        }
      }
    }
    if (found) clicks.push_back(best);
  }
  return clicks;
}

inline std::vector<Click> clicks_inside_borders(const Areas& areas, double inset) {
  return clicks_inside_borders(areas, inset, [](xy_t) { return true; });
}

}  // namespace testsupport

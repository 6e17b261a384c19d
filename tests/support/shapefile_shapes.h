// Test-side reading of real shapefiles through shapelib: every record of a .shp file as
// a shape buffer of the same type code (Z and M values included, the box computed).
#pragma once

#include <string>
#include <vector>

#include "core/shape.h"

namespace shape_test {

// The shapes of `TRELMOSS_DATA_DIR/name`; an empty list and a test failure naming the
// file when it cannot be read.
std::vector<sunvex::shp_t> read_shapefile(const std::string& path);

}  // namespace shape_test

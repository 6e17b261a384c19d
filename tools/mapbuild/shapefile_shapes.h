// The map builder's reading of shapefiles through shapelib: every record of a .shp file as
// a shape buffer of the same type code (Z and M values included, the box computed).
#pragma once

#include <shapefil.h>

#include <string>
#include <vector>

#include "core/shape.h"

namespace mapbuild {

// The shape buffer of one record read by shapelib (a null record: an empty buffer).
sunvex::shp_t shape_of_object(const SHPObject& o);

// The shapes of the .shp file at `path`, for tests and benchmarks: a record shapelib cannot
// read is left out, a file it cannot open gives an empty list (the database builder reads
// its shapefiles strictly instead).
std::vector<sunvex::shp_t> read_shapefile(const std::string& path);

}  // namespace mapbuild

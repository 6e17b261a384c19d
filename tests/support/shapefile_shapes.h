// The tests reach the map builder's shapefile reading under shape_test.
#pragma once

#include "tools/mapbuild/shapefile_shapes.h"

namespace shape_test {
using namespace mapbuild;
}  // namespace shape_test

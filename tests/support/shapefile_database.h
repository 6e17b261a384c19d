// The tests reach the map builder's shapefile database under testsupport.
#pragma once

#include "tools/mapbuild/shapefile_database.h"

namespace testsupport {
using namespace mapbuild;
}  // namespace testsupport

// The tests reach the map builder's catalog writer under testsupport.
#pragma once

#include "tools/mapbuild/catalog_writer.h"

namespace testsupport {
using namespace mapbuild;
}  // namespace testsupport

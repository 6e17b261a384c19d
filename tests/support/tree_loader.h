// The tests reach the map builder's tree loader under testsupport.
#pragma once

#include "tools/mapbuild/tree_loader.h"

namespace testsupport {
using namespace mapbuild;
}  // namespace testsupport

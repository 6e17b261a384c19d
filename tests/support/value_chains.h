// The tests reach the map builder's value chains under testsupport.
#pragma once

#include "tools/mapbuild/value_chains.h"

namespace testsupport {
using namespace mapbuild;
}  // namespace testsupport

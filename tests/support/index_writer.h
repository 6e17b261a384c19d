// The tests reach the map builder's index writer under testsupport.
#pragma once

#include "tools/mapbuild/index_writer.h"

namespace testsupport {
using namespace mapbuild;
}  // namespace testsupport

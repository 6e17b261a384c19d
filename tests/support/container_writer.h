// The tests reach the map builder's container writer under testsupport.
#pragma once

#include "tools/mapbuild/container_writer.h"

namespace testsupport {
using namespace mapbuild;
}  // namespace testsupport

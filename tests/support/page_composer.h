// The tests reach the map builder's tree page composer under page_test.
#pragma once

#include "tools/mapbuild/page_composer.h"

namespace page_test {
using namespace mapbuild;
}  // namespace page_test

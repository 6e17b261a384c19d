// The tests reach the map builder's fulltext writer under testsupport.
#pragma once

#include "tools/mapbuild/fulltext_writer.h"

namespace testsupport {
using namespace mapbuild;
}  // namespace testsupport

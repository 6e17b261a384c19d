// The tests reach the map builder's document assembler under testsupport.
#pragma once

#include "tools/mapbuild/map_document_writer.h"

namespace testsupport {
using namespace mapbuild;
}  // namespace testsupport

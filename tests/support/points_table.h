// A small table of points for the tests of selects and record sets: FULL {N int, SHAPE
// shape}, N = 1..count in row order, row i a point at (i, i), with a grid index over the
// shapes (a box of 0..400 on both axes).
#pragma once

#include <cstdint>

#include "core/shape.h"
#include "tests/support/catalog_writer.h"

namespace testsupport {

inline database_spec_t points_table_spec(int count) {
  database_spec_t spec;
  table_spec_t full{u"FULL", u"", {{u"N", 2, u""}, {u"SHAPE", 8, u"xmin=0;xmax=400;ymin=0;ymax=400;"}}, {}};
  for (int i = 1; i <= count; ++i) full.rows.push_back({int64_t{i}, sunvex::make_point_shape(i, i)});
  spec.tables = {full};
  spec.indexes.push_back({u"FULL$$SHAPE", 261, 3, u"xmin=0;ymin=0;xmax=400;ymax=400;ncells=100;", {8},
                          {{u"FULL", u"", {u"SHAPE"}}}});
  return spec;
}

}  // namespace testsupport

// Test-side writer of a routing index: the road table's shape column tree, its grid index
// and the five sub-tables of the index, written through the tree bulk loader.
//
// The stored index gives no build rules for its graph; these are the writer's own, chosen
// to be consistent with what the reader expects, and make no claim to match other files:
//   - ends of edges with equal coordinates are one node; a node's id is 2 x edge id + k of
//     the lowest edge id that ends there (k 0 for its first point, 1 for its last);
//   - a node's cell comes from its grid position (the index's `to_grid`):
//     (gy >> shift) x ((gx of the extent's right edge >> shift) + 1) + (gx >> shift), with
//     the fixture's `cell_shift`;
//   - lengths are the polyline's length in metres (the unit table), rounded;
//   - "_CONJ" holds one row from the first end, and one from the second end when it lies in
//     another cell (its stored class then -class, so that it reads as travelling back);
//   - "_FRWD" and "_BACK" are empty;
//   - MAXID is the highest node id given out.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/shape.h"
#include "db/index/grid_index.h"
#include "tests/support/container_writer.h"

namespace testsupport {

struct routing_edge_t {
  int64_t id = 0;
  std::vector<sunvex::xy_t> points;
  int32_t edge_class = 1;     // 1..64
  int32_t direction_bits = 3;
};

struct routing_index_spec_t {
  std::u16string name = u"roads";               // the index; sub-tables add suffixes
  std::u16string shape_section = u"roads$$shape";  // rows: edge id (3), shape (8)
  std::u16string grid_section = u"roads$$spx";
  qzd::grid_extent_t full{0, 0, 10000, 10000};
  int32_t cells = 1000;                         // of the grid index
  int32_t unit = 10;                            // routing unit code (metres)
  int32_t cell_shift = 20;                      // 20: one cell for everything
  // Changes the sub-table rows before they are written (damaged indexes).
  using rows_t = std::vector<std::vector<int64_t>>;
  std::function<void(rows_t& conj, rows_t& apex, rows_t& cord)> tamper;
};

// What the writer made, for the test's expectations.
struct routing_index_written_t {
  int64_t max_id = 0;
  std::map<int64_t, std::pair<int64_t, int64_t>> ends;  // edge id -> node ids of its ends
  std::map<int64_t, int32_t> node_cells;                 // node id -> cell
  std::map<int64_t, int64_t> lengths;                    // edge id -> stored length
};

// A polyline shape of the points.
sunvex::shp_t routing_polyline(const std::vector<sunvex::xy_t>& points);

// Writes the shape tree, the grid index and the sub-tables as sections (kind 300).
routing_index_written_t write_routing_index(ContainerWriter& writer, const routing_index_spec_t& spec,
                                            const std::vector<routing_edge_t>& edges);

}  // namespace testsupport

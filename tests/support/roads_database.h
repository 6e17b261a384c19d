// A small road database with an index of every kind, for the catalogue and query tests.
//
// Three roads in metres: 1 "Harbour Road" from (0,0) east to (1000,0), class 10; 2 "Mill
// Lane" from there north to (1000,1000), class 20; 3 "Harbour Hill" from there east to
// (2000,1000), class 30. The table ROADS has NAME (7), CLASS (2) and SHAPE (8, extent
// 0..2000 x 0..1000); LAKES has one NAME. Indexes: "ROADS$$SHAPE" a grid index (10,000 m
// square, 1,000 cells), "ROADS$$CLASS" a key index over the classes, "NAMES" a full-text
// index over the road names, and "ROUTE" a routing index over the shapes when asked for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/catalog_writer.h"
#include "tests/support/routing_index_writer.h"

namespace testsupport {

const std::vector<routing_edge_t>& road_edges();
routing_index_spec_t road_route_spec();
// The highest node id the routing writer gives out for the roads.
int64_t road_routing_max_id();
// A routing definition that opens over the roads: metres, "MAXID" the highest node id.
std::u16string road_routing_params();

struct roads_options_t {
  // The routing definition's parameter text; empty for no routing index.
  std::u16string routing;
  // The key index over the classes without its tree.
  bool class_index_without_tree = false;
};

database_spec_t roads_database(const roads_options_t& options);

}  // namespace testsupport

/*
 * Builds the description of the road database from one list of edges, which feeds the table rows,
 * the shapes and the routing index alike. The table and index definitions are filled in at once,
 * while the full-text and routing sections are written later through the `more` callback. The
 * routing parameters come from a trial run of the routing writer, so they follow its node
 * numbering.
 */
#include "tests/support/roads_database.h"

#include "db/codecs/coder_factory.h"
#include "tests/support/fulltext_writer.h"

namespace testsupport {

// Each road starts exactly where the one before it ends, so the three roads give the routing
// writer four nodes, not six.
const std::vector<routing_edge_t>& road_edges() {
  static const std::vector<routing_edge_t> list = {
      {1, {{0, 0}, {1000, 0}}, 1, 3},
      {2, {{1000, 0}, {1000, 1000}}, 1, 3},
      {3, {{1000, 1000}, {2000, 1000}}, 1, 3},
  };
  return list;
}

routing_index_spec_t road_route_spec() {
  routing_index_spec_t spec;
  spec.name = u"ROUTE";
  // The writer's own shape and grid sections stay unused: the catalogue takes the table's.
  spec.shape_section = u"ROUTE$$shape_copy";
  spec.grid_section = u"ROUTE$$grid_copy";
  return spec;
}

// Writes the index into a container that is then thrown away, just to learn the number. For these
// roads the node ids are 2, 3, 5 and 7, so the result is 7.
int64_t road_routing_max_id() {
  qzd::install_column_coders();
  ContainerWriter scratch(8192);
  return write_routing_index(scratch, road_route_spec(), road_edges()).max_id;
}

std::u16string road_routing_params() {
  const std::string max_id = std::to_string(road_routing_max_id());
  return u"unit=meter;MAXID=" + std::u16string(max_id.begin(), max_id.end()) + u";";
}

database_spec_t roads_database(const roads_options_t& options) {
  database_spec_t spec;
  table_spec_t roads{
      u"ROADS", u"", {{u"NAME", 7, u""}, {u"CLASS", 2, u""}, {u"SHAPE", 8, u"xmin=0;xmax=2000;ymin=0;ymax=1000;"}}, {}};
  for (const auto& e : road_edges()) {
    std::vector<double> xy;
    for (const auto& p : e.points) xy.insert(xy.end(), {p.x, p.y});
    // Indexed by edge id. Ids start at 1, so slot 0 is only a filler, and a new road needs a name
    // here too.
    static const char16_t* const kNames[] = {u"", u"Harbour Road", u"Mill Lane", u"Harbour Hill"};
    roads.rows.push_back({std::u16string(kNames[e.id]), int64_t{e.id * 10}, polyline_shape(xy)});
  }
  table_spec_t lakes{u"LAKES", u"", {{u"NAME", 7, u""}}, {{std::u16string(u"Long Water")}}};
  spec.tables = {roads, lakes};
  spec.indexes.push_back({u"ROADS$$SHAPE", 261, 3, u"xmin=0;ymin=0;xmax=2000;ymax=1000;ncells=1000;", {8},
                          {{u"ROADS", u"", {u"SHAPE"}}}});
  index_spec_t classes{u"ROADS$$CLASS", 260, 1, u"", {2}, {{u"ROADS", u"", {u"CLASS"}}}};
  classes.no_tree = options.class_index_without_tree;
  spec.indexes.push_back(classes);
  spec.indexes.push_back({u"NAMES", 261, 4, u"MAXID=3;", {7}, {{u"ROADS", u"", {u"NAME"}}}});
  if (!options.routing.empty())
    spec.indexes.push_back({u"ROUTE", 261, 5, options.routing, {8}, {{u"ROADS", u"", {u"SHAPE"}}}});
  const bool with_routing = !options.routing.empty();
  // The flag is captured by value because the callback outlives this call, and `options` may be
  // gone when it runs.
  spec.more = [with_routing](ContainerWriter& w) {
    fulltext_index_spec_t ft;
    ft.name = u"NAMES";
    // These texts repeat the names in the table rows, with ids 1 to 3 in the same order; change
    // both together.
    write_fulltext_index(w, ft, {{0, 0, 1, u"Harbour Road"}, {0, 0, 2, u"Mill Lane"}, {0, 0, 3, u"Harbour Hill"}});
    if (with_routing) write_routing_index(w, road_route_spec(), road_edges());
  };
  return spec;
}

}  // namespace testsupport

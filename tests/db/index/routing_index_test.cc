// test-label: index threads
// Routing index: the unit table and its errors, travel costs, routes over a small road
// network written by the test-side writer (in one cell and split over several), a route
// on one edge, far and unreachable points, damaged sub-tables, and the search queue's
// AVL tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/codecs/coder_factory.h"
#include "db/file/storage.h"
#include "db/index/index_cursors.h"
#include "db/index/route_search.h"
#include "db/index/routing_index.h"
#include "db/tree/btree.h"
#include "tests/support/container_writer.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/routing_index_writer.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using namespace qzd;
using sunvex::xy_t;
using test_hex::engine_error_of;
using testsupport::routing_edge_t;
using testsupport::routing_index_spec_t;

// The catalogue's side, over the fixture's sections.
section_routing_def_t::spec_t def_spec(const routing_index_spec_t& spec, std::u16string params, std::u16string max_id) {
  section_routing_def_t::spec_t d;
  d.index_name = spec.name;
  d.params = std::move(params);
  d.max_id = std::move(max_id);
  d.shape_section = spec.shape_section;
  d.grid_section = spec.grid_section;
  d.full = spec.full;
  d.cells = spec.cells;
  return d;
}

struct route_out_t {
  int64_t oid;
  double from, to;
  int64_t revert;
  bool operator==(const route_out_t& o) const {
    return oid == o.oid && std::abs(from - o.from) < 0.01 && std::abs(to - o.to) < 0.01 && revert == o.revert;
  }
};

std::ostream& operator<<(std::ostream& os, const route_out_t& r) {
  return os << "{" << r.oid << ", " << r.from << ", " << r.to << ", " << r.revert << "}";
}

class RoutingIndexTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { install_column_coders(); }

  // Writes the network and opens its storage; `written` receives what the writer made.
  storage& open_network(const routing_index_spec_t& spec, const std::vector<routing_edge_t>& edges) {
    testsupport::ContainerWriter w(8192);
    written = testsupport::write_routing_index(w, spec, edges);
    w.finish();
    storage_test::bytes_t file = w.plain_file();
    if (file.size() < 8192) file.resize(8192, 0);
    const std::string path = dir_.file("roads" + std::to_string(files_++) + ".db");
    storage_test::write_bytes(path, file);
    storage_params_t params;
    params.path = sunvex::str_t(storage_test::wide(path).c_str());
    stores_.push_back(std::make_unique<storage>(nullptr, params));
    return *stores_.back();
  }

  std::unique_ptr<routing_index_t> open_index(storage& store, const routing_index_spec_t& spec,
                                              std::u16string params = u"unit=meter;", std::u16string max_id = {}) {
    if (max_id.empty()) max_id = std::u16string(u"") + to_u16(written.max_id);
    defs_.push_back(std::make_unique<section_routing_def_t>(&store, def_spec(spec, std::move(params), std::move(max_id))));
    return std::make_unique<routing_index_t>(nullptr, &store, nullptr, *defs_.back());
  }

  static std::u16string to_u16(int64_t v) {
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
  }

  // The junction grid over 6 km, in cells of 256 m.
  std::unique_ptr<routing_index_t> open_junction_grid();

  static std::vector<route_out_t> rows_of(routing_index_t& index, route_state_t& state) {
    std::vector<route_out_t> rows;
    const aggr_t& l = route_result_layout();
    for (bool more = index.find_route(state); more; more = index.next_route_row(state)) {
      const row_t& r = state.result;
      double_value_t *from = nullptr, *to = nullptr;
      l.value_ptr_double(r, 2, &from);
      l.value_ptr_double(r, 3, &to);
      EXPECT_EQ(*r.slot<int64_t>(l.slot_offset(0)), 0);  // TABID
      rows.push_back({*r.slot<int64_t>(l.slot_offset(1)), from->value, to->value, *r.slot<int64_t>(l.slot_offset(4))});
    }
    return rows;
  }

  static std::vector<route_out_t> route(routing_index_t& index, xy_t from, xy_t to) {
    route_state_t state(&index, nullptr);
    state.set_points(from, to);
    return rows_of(index, state);
  }

  testsupport::routing_index_written_t written;
  storage_test::temp_dir_t dir_;
  int files_ = 0;
  std::vector<std::unique_ptr<storage>> stores_;
  std::vector<std::unique_ptr<section_routing_def_t>> defs_;
};

// A town in metres:
//
//   D(1000,3000) --4-- E(3000,3000) --5-- F(5000,3000)
//   |                  |                  |
//   3 (class 5)        7 (class 1)        6 (drawn from F to C)
//   |                  |                  |
//   A(1000,1000) --1-- B(3000,1000) --2-- C(5000,1000)
//
// Every other edge is class 10 (50 km/h, 144 s for 2 km).
std::vector<routing_edge_t> town() {
  return {
      {1, {{1000, 1000}, {3000, 1000}}, 10},
      {2, {{3000, 1000}, {4000, 1000}, {5000, 1000}}, 10},
      {3, {{1000, 1000}, {1000, 3000}}, 5},
      {4, {{1000, 3000}, {3000, 3000}}, 10},
      {5, {{3000, 3000}, {5000, 3000}}, 10},
      {6, {{5000, 3000}, {5000, 1000}}, 10},
      {7, {{3000, 1000}, {3000, 3000}}, 1},
  };
}

TEST_F(RoutingIndexTest, UnitTable) {
  // The mile and the nautical mile keep the values stored indexes were built with.
  const struct {
    const char16_t* name;
    int32_t code;
    double meters;
  } units[] = {
      {u"degree", 1, 111100},        {u"inch", 2, 0.0254},      {u"point", 3, 0.00035278},
      {u"feet", 4, 0.3048},          {u"yard", 5, 0.9144},      {u"mile", 6, 1612.392},
      {u"nauticalmile", 7, 1853.2663}, {u"millimeter", 8, 0.001}, {u"centimeter", 9, 0.01},
      {u"meter", 10, 1.0},           {u"kilometer", 11, 1000.0}, {u"decimeter", 12, 0.1},
      {u"Meter", 0, 0},              {u"metre", 0, 0},          {u"", 0, 0},
  };
  for (const auto& u : units) {
    EXPECT_EQ(routing_unit_code(u.name), u.code);
    EXPECT_EQ(routing_unit_meters(u.code), u.meters);
  }
  EXPECT_EQ(route_result_column_name(2), std::u16string(u"PERCENT_FROM"));
  EXPECT_EQ(route_result_column_type(3), 6);
  EXPECT_EQ(route_result_column_name(5), nullptr);
  EXPECT_EQ(route_result_column_type(5), 0);
}

TEST_F(RoutingIndexTest, OpeningChecksTheDefinition) {
  routing_index_spec_t spec;
  storage& store = open_network(spec, town());
  struct case_t {
    const char16_t* params;
    int32_t tables, columns;
    bool grid;
    const char16_t* max_id;
    const char* error;
  } cases[] = {
      {u"unit=meter;", 1, 1, true, u"20", ""},
      {u"unit=mile;", 1, 1, true, u"0", ""},
      {u"type=routing;", 1, 1, true, u"20", "Undefined unit in routing index maker"},
      {u"unit=Meter;", 1, 1, true, u"20", "Unknown unit in routing index maker"},
      {u"unit=meter;", 2, 1, true, u"20", "Routing index may be built for one table only"},
      {u"unit=meter;", 1, 2, true, u"20", "Routing index may be built for one column only"},
      {u"unit=meter;", 1, 1, false, u"20", "Routing table must have a spatial index"},
      {u"unit=meter;", 1, 1, true, u"-3", "Routing index is damaged (MAXID)"},
      {u"unit=meter;", 1, 1, true, u"99999999999999999999999", "Routing index is damaged (MAXID)"},
      {u"unit=meter;", 1, 1, true, u"268435457", "Routing index is damaged (MAXID)"},
  };
  for (const auto& c : cases) {
    section_routing_def_t::spec_t d = def_spec(spec, c.params, c.max_id);
    d.tables = c.tables;
    d.columns = c.columns;
    if (!c.grid) d.grid_section.clear();
    section_routing_def_t def(&store, d);
    std::unique_ptr<routing_index_t> index;
    EXPECT_EQ(engine_error_of([&] { index = std::make_unique<routing_index_t>(nullptr, &store, nullptr, def); }),
              c.error)
        << std::string(c.params, c.params + std::char_traits<char16_t>::length(c.params));
    if (index && std::u16string(c.params) == u"unit=mile;") {
      EXPECT_DOUBLE_EQ(index->meters_y(2), 3224.784);
      EXPECT_FALSE(index->add_edge(nullptr, sunvex::shp_t(), 0, 1, 1, 3, 10));
    }
  }
}

TEST_F(RoutingIndexTest, TravelCostInIntegerSteps) {
  routing_index_spec_t spec;
  storage& store = open_network(spec, town());
  auto index = open_index(store, spec);
  const int32_t slow_weights[65] = {500, 2000};  // class 0 twice as dear, class 1 half as dear
  const struct {
    int64_t length;
    int32_t signed_class;
    const int32_t* weights;
    int64_t seconds;
  } cases[] = {
      {1000, 10, nullptr, 72},           // 1000 x 3600 / 50000 x 1000 / 1000
      {1000, -10, nullptr, 72},          // the sign only gives the direction
      {13, 10, nullptr, 0},              // shorter than speed / 3.6 metres: free
      {1000, 0, nullptr, 3600},          // class 0 travels at 1
      {1000, 64, nullptr, 3600},         // 64 and beyond count as class 0
      {1000, 64, slow_weights, 7200},    // ... for the weight too
      {1000, 1, slow_weights, 360},
      {1000000, 1, nullptr, 720000},     // 3.6e9 overflows 32 bits; 64-bit arithmetic does not
      {3000000, 64, nullptr, 10800000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(index->edge_time(c.length, c.signed_class, c.weights), c.seconds) << c.length << " " << c.signed_class;
  EXPECT_EQ(routing_index_t::class_speed(12), 60);
  EXPECT_EQ(routing_index_t::class_speed(-64), 1);
}

TEST_F(RoutingIndexTest, RouteRunsFromStartToTarget) {
  // The same town in one cell and split over cells of 4096 m (edges 2, 5 and 6 cross).
  for (int32_t shift : {20, 12}) {
    SCOPED_TRACE("cell shift " + std::to_string(shift));
    routing_index_spec_t spec;
    spec.cell_shift = shift;
    storage& store = open_network(spec, town());
    if (shift == 12) {
      EXPECT_NE(written.node_cells[written.ends[2].first], written.node_cells[written.ends[2].second]);
    }
    auto index = open_index(store, spec);
    // From the middle of edge 1 to the middle of edge 5: by B, C, F (432 s) rather than by
    // A, D, E (504 s) or the slow edge 7 (1584 s). Edge 6 runs from F to C, so it is
    // travelled in reverse, and the last part of edge 5 runs from F back to its middle.
    const std::vector<route_out_t> expected = {
        {1, 50, 100, 0}, {2, 0, 100, 0}, {6, 0, 100, 1}, {5, 50, 100, 1}};
    EXPECT_EQ(route(*index, {2000, 1010}, {4000, 2990}), expected);
    // The way back.
    const std::vector<route_out_t> back = {{5, 50, 100, 0}, {6, 0, 100, 0}, {2, 0, 100, 1}, {1, 50, 100, 1}};
    EXPECT_EQ(route(*index, {4000, 2990}, {2000, 1010}), back);
    // A start near node A: the start's part of edge 1 runs from 10% back to A, then edge 3.
    const std::vector<route_out_t> up = {{1, 0, 10, 1}, {3, 0, 100, 0}, {4, 0, 25, 0}};
    EXPECT_EQ(route(*index, {1200, 1000}, {1500, 3000}), up);
    // Searches leave every loaded cell idle.
    EXPECT_EQ(index->idle_cells(), index->loaded_cells());
    EXPECT_GT(index->loaded_cells(), 0u);
  }
}

TEST_F(RoutingIndexTest, StartAndTargetOnOneEdge) {
  routing_index_spec_t spec;
  storage& store = open_network(spec, town());
  auto index = open_index(store, spec);
  // Both near B's end of edge 1: one row with both positions measured from A, the smaller
  // first, in either order of start and target.
  const std::vector<route_out_t> forward = {{1, 70, 90, 0}};
  EXPECT_EQ(route(*index, {2400, 1003}, {2800, 997}), forward);
  const std::vector<route_out_t> backward = {{1, 70, 90, 1}};
  EXPECT_EQ(route(*index, {2800, 997}, {2400, 1003}), backward);
  // Near A's end.
  const std::vector<route_out_t> near_a = {{1, 10, 25, 0}};
  EXPECT_EQ(route(*index, {1200, 1000}, {1500, 1000}), near_a);
}

TEST_F(RoutingIndexTest, ExactRouteBetweenEdgePositions) {
  routing_index_spec_t spec;
  storage& store = open_network(spec, town());
  auto index = open_index(store, spec);
  route_state_t state(index.get(), nullptr);
  state.set_edges(4, 0.5, 2, 0.25);  // the middle of D-E to a quarter of B-C
  // Positions on edges snap in class 1 (720 s for the 1000 m to either end of edge 4): by
  // D, A and B 720 + 288 + 144 + 360 = 1512 s, against 2088 s by E, F, C and 2520 s by E
  // and the slow edge 7.
  const std::vector<route_out_t> expected = {{4, 0, 50, 1}, {3, 0, 100, 1}, {1, 0, 100, 0}, {2, 0, 25, 0}};
  EXPECT_EQ(rows_of(*index, state), expected);
}

// A relation that hands out a routing index for column 3 and for the locator "ROADS".
class rx_relation_t final : public relation_t {
 public:
  explicit rx_relation_t(std::function<std::unique_ptr<routing_index_t>()> open) : open_(std::move(open)) {}
  int32_t column_number(const std::u16string&) const override { return -1; }
  int32_t value_kind(int32_t) const override { return 8; }
  ABTreeEntry* key_tree(int32_t) override { return nullptr; }
  BTree2dRectSpatial* spatial_index(int32_t) override { return nullptr; }
  server_trx* transaction() override { return nullptr; }
  bool next_existing_id(int64_t, int64_t*) override { return false; }
  std::unique_ptr<routing_index_t> open_routing_index(int32_t column, const std::u16string& locator) override {
    if (column == 3 || (column == -1 && locator == u"ROADS")) return open_();
    return nullptr;
  }

 private:
  std::function<std::unique_ptr<routing_index_t>()> open_;
};

operand_code_t number(double v) {
  operand_cell_t cell;
  cell.kind = operand_cell_t::kind_t::kDouble;
  cell.d = v;
  return operand_constant(cell);
}

operand_code_t id_number(int64_t v) {
  operand_cell_t cell;
  cell.kind = operand_cell_t::kind_t::kInt;
  cell.i = v;
  return operand_constant(cell);
}

TEST_F(RoutingIndexTest, CursorYieldsTheRouteInOrder) {
  routing_index_spec_t spec;
  storage& store = open_network(spec, town());
  rx_relation_t relation([&] { return open_index(store, spec); });
  operand_machine_t vm;

  // By points, through the column: the edges of the route from start to target.
  rx_idx_cursor_t by_points({number(2000), number(1010), number(4000), number(2990)}, &relation, 3, u"", false);
  ASSERT_TRUE(by_points.open(vm));
  std::vector<int64_t> ids;
  for (int64_t id = 0; by_points.next(vm, &id);) ids.push_back(id);
  EXPECT_TRUE(by_points.close(vm));
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 6, 5}));

  // Between positions on edges, through the locator: the rows as the index gives them.
  rx_idx_cursor_t exact({id_number(4), number(0.5), id_number(2), number(0.25)}, &relation, -1, u"ROADS", true);
  ASSERT_TRUE(exact.open(vm));
  const aggr_t& l = route_result_layout();
  std::vector<route_out_t> rows;
  for (const row_t* r = nullptr; exact.next_row(vm, &r);) {
    double_value_t *from = nullptr, *to = nullptr;
    l.value_ptr_double(*r, 2, &from);
    l.value_ptr_double(*r, 3, &to);
    rows.push_back({*r->slot<int64_t>(l.slot_offset(1)), from->value, to->value, *r->slot<int64_t>(l.slot_offset(4))});
  }
  EXPECT_TRUE(exact.close(vm));
  const std::vector<route_out_t> expected = {{4, 0, 50, 1}, {3, 0, 100, 1}, {1, 0, 100, 0}, {2, 0, 25, 0}};
  EXPECT_EQ(rows, expected);

  // An edge operand that names no id, and points off the network: no rows, no error.
  rx_idx_cursor_t nowhere({number(1e300), number(0.5), id_number(2), number(0.25)}, &relation, 3, u"", true);
  ASSERT_TRUE(nowhere.open(vm));
  int64_t id = 0;
  EXPECT_FALSE(nowhere.next(vm, &id));
  EXPECT_TRUE(nowhere.close(vm));

  // No routing index for the column or the locator.
  for (auto [column, locator] : {std::pair{2, std::u16string()}, std::pair{-1, std::u16string(u"OTHER")}}) {
    rx_idx_cursor_t missing({number(0), number(0), number(0), number(0)}, &relation, column, locator, false);
    EXPECT_EQ(engine_error_of([&] { missing.open(vm); }), "table doesn't have any routing index");
  }
}

TEST_F(RoutingIndexTest, PointsAwayFromTheNetworkGiveNoRoute) {
  routing_index_spec_t spec;
  storage& store = open_network(spec, town());
  auto index = open_index(store, spec);
  EXPECT_TRUE(route(*index, {2000, 1300}, {4000, 3000}).empty());  // 300 m from every edge
  EXPECT_TRUE(route(*index, {2000, 1000}, {9000, 9000}).empty());
  EXPECT_FALSE(route(*index, {2000, 1100}, {4000, 3000}).empty());  // 100 m off: snapped
}

TEST_F(RoutingIndexTest, EndsTenThousandKilometresApartGiveNoRoute) {
  routing_index_spec_t spec;
  spec.full = {0, -1, 10600, 1};
  spec.unit = 11;  // kilometres
  const std::vector<routing_edge_t> edges = {
      {1, {{0, 0}, {1, 0}}, 20}, {2, {{1, 0}, {9500, 0}}, 20}, {3, {{9500, 0}, {10500, 0}}, 20}};
  storage& store = open_network(spec, edges);
  auto index = open_index(store, spec, u"unit=kilometer;");
  const std::vector<route_out_t> near = {{1, 50, 100, 0}, {2, 0, 100, 0}, {3, 0, 50, 0}};
  EXPECT_EQ(route(*index, {0.5, 0}, {10000, 0}), near);  // 9,999.5 km
  EXPECT_TRUE(route(*index, {0.5, 0}, {10400, 0}).empty());  // 10,399.5 km: the far search
}

// A grid of 20 x 20 junctions 300 m apart, every junction in a cell of its own (256 m).
std::vector<routing_edge_t> junction_grid() {
  std::vector<routing_edge_t> edges;
  int64_t id = 1;
  auto at = [](int x, int y) { return xy_t{100 + x * 300.0, 100 + y * 300.0}; };
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      if (x + 1 < 20) edges.push_back({id++, {at(x, y), at(x + 1, y)}, 10});
      if (y + 1 < 20) edges.push_back({id++, {at(x, y), at(x, y + 1)}, 10});
    }
  return edges;
}

std::unique_ptr<routing_index_t> RoutingIndexTest::open_junction_grid() {
  routing_index_spec_t spec;
  spec.full = {0, 0, 6000, 6000};
  spec.cells = 600;
  spec.cell_shift = 8;
  storage& store = open_network(spec, junction_grid());
  return open_index(store, spec);
}

TEST_F(RoutingIndexTest, IdleCellsStayBelowTheirLimit) {
  auto index = open_junction_grid();
  // Corner to corner: the search loads most of the 400 cells; once it ends, the oldest
  // idle cells beyond 256 are freed.
  const auto first = route(*index, {250, 100}, {5800, 5650});
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(index->idle_cells(), index->loaded_cells());
  EXPECT_LE(index->idle_cells(), static_cast<size_t>(kRoutingIdleCells));
  EXPECT_GE(index->idle_cells(), static_cast<size_t>(kRoutingIdleCells) - 1);
  // Freed cells load again: the same route comes back.
  EXPECT_EQ(route(*index, {250, 100}, {5800, 5650}), first);
  double sum = 0;
  for (const auto& r : first) sum += r.to - r.from;
  EXPECT_NEAR(sum, 3700, 1e-6);  // 37 edges of 300 m: 18.5 east and 18.5 north, in percent
}

TEST_F(RoutingIndexTest, SearchesShareOneIndexAcrossThreads) {
  auto index = open_junction_grid();
  const xy_t ends[4][2] = {{{250, 100}, {5800, 5650}}, {{5800, 250}, {100, 5650}},
                           {{1000, 1000}, {4000, 2500}}, {{2500, 5800}, {2800, 400}}};
  std::vector<route_out_t> expected[4];
  for (int i = 0; i < 4; ++i) expected[i] = route(*index, ends[i][0], ends[i][1]);
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 6; ++round) {
        const int i = (t + round) % 4;
        if (route(*index, ends[i][0], ends[i][1]) != expected[i]) ++mismatches[t];
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
  EXPECT_EQ(index->idle_cells(), index->loaded_cells());
}

// Routes over grids where many routes tie for the cheapest: the search breaks ties by the
// order labels arrive in, so a faster search must give the same rows, route for route.
// The same routes run twice on one index (what a search remembers in the cells it read
// and reuses between routes must not change the second pass), over junctions in cells of
// their own (every way leads into another cell; the 400 cells outrun the 256 idle ones,
// so cells are freed and read again) and over cells of 5 x 5 junctions, with one class
// everywhere and with classes drawn at random. The fingerprints are those of the rows
// this search has always given. Classes and route ends are drawn one at a time, each from
// the generator's next number (whose sequence the standard fixes, where a standard
// library's distributions may map it otherwise): every compiler and library builds the same
// grids and searches the same routes.
TEST_F(RoutingIndexTest, TiedRoutesComeOutTheSameRouteForRoute) {
  struct case_t {
    int side;
    double step;
    int cell_shift;
    bool mixed;
    uint64_t fingerprint;
  };
  const case_t cases[] = {
      {20, 300, 8, false, 1774444511890140834u},
      {20, 100, 9, false, 10425934473364798850u},
      {20, 100, 9, true, 2564600129507203594u},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE("side " + std::to_string(c.side) + " shift " + std::to_string(c.cell_shift));
    auto at = [&](int n) { return xy_t{100 + (n % c.side) * c.step, 100 + (n / c.side) * c.step}; };
    std::mt19937 rng(7);
    // A number from `lowest` to `highest`.
    auto draw = [&rng](int lowest, int highest) {
      return lowest + static_cast<int>(rng() % static_cast<uint32_t>(highest - lowest + 1));
    };
    std::vector<routing_edge_t> edges;
    int64_t id = 1;
    for (int n = 0; n < c.side * c.side; ++n) {
      if (n % c.side + 1 < c.side) edges.push_back({id++, {at(n), at(n + 1)}, c.mixed ? draw(2, 20) : 10});
      if (n + c.side < c.side * c.side) edges.push_back({id++, {at(n), at(n + c.side)}, c.mixed ? draw(2, 20) : 10});
    }
    routing_index_spec_t spec;
    spec.full = {0, 0, 6000, 6000};
    spec.cells = 600;
    spec.cell_shift = c.cell_shift;
    storage& store = open_network(spec, edges);
    auto index = open_index(store, spec);
    std::vector<std::pair<int, int>> ends;
    for (int i = 0; i < 24; ++i) {
      const int from = draw(0, c.side * c.side - 1);  // before the far end: arguments have no order
      ends.emplace_back(from, draw(0, c.side * c.side - 1));
    }
    uint64_t passes[2] = {0, 0};
    for (uint64_t& fingerprint : passes) {
      for (const auto& [from, to] : ends) {
        for (const route_out_t& r : route(*index, at(from), at(to)))
          fingerprint = fingerprint * 1000003 + static_cast<uint64_t>(r.oid * 4 + r.revert * 2) +
                        static_cast<uint64_t>(std::lround(r.from * 100)) * 7 +
                        static_cast<uint64_t>(std::lround(r.to * 100)) * 13;
        fingerprint = fingerprint * 31 + 1;
      }
    }
    EXPECT_EQ(passes[0], passes[1]);
    EXPECT_EQ(passes[0], c.fingerprint);
  }
}

// Routes between junctions of a grid whose edges take from 108 s to 2,160 s (some longer
// than the search queue has buckets, so labels of different costs share a bucket): each
// route costs what a plain Dijkstra search over the same edges and travel times finds.
TEST_F(RoutingIndexTest, RoutesCostWhatAPlainShortestPathSearchFinds) {
  constexpr int kSide = 8;
  constexpr double kStep = 3000;
  auto at = [](int n) { return xy_t{1000 + (n % kSide) * kStep, 1000 + (n / kSide) * kStep}; };
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> cls(1, 20);
  std::vector<routing_edge_t> edges;
  std::vector<std::vector<std::pair<int, int32_t>>> ways(kSide * kSide);  // far junction, class
  int64_t id = 1;
  for (int n = 0; n < kSide * kSide; ++n) {
    for (const int m : {n % kSide + 1 < kSide ? n + 1 : -1, n + kSide < kSide * kSide ? n + kSide : -1}) {
      if (m < 0) continue;
      const int32_t c = cls(rng) <= 4 ? 1 : cls(rng);
      edges.push_back({id++, {at(n), at(m)}, c});
      ways[n].emplace_back(m, c);
      ways[m].emplace_back(n, c);
    }
  }
  routing_index_spec_t spec;
  spec.full = {0, 0, 26000, 26000};
  spec.cells = 2600;
  spec.cell_shift = 12;
  storage& store = open_network(spec, edges);
  auto index = open_index(store, spec);
  ASSERT_GT(index->edge_time(static_cast<int64_t>(kStep), 1), route_scratch_t::kSlots);
  std::uniform_int_distribution<int> any(0, kSide * kSide - 1);
  for (int i = 0; i < 40; ++i) {
    const int from = any(rng), to = any(rng);
    if (from == to) continue;
    std::vector<int64_t> cost(kSide * kSide, INT64_MAX);
    std::set<std::pair<int64_t, int>> queue{{0, from}};
    cost[from] = 0;
    while (!queue.empty()) {
      const auto [c, n] = *queue.begin();
      queue.erase(queue.begin());
      for (const auto& [m, k] : ways[n]) {
        const int64_t d = c + index->edge_time(static_cast<int64_t>(kStep), k);
        if (d >= cost[m]) continue;
        queue.erase({cost[m], m});
        cost[m] = d;
        queue.insert({d, m});
      }
    }
    route_state_t state(index.get(), nullptr);
    state.set_points(at(from), at(to));
    ASSERT_TRUE(index->find_route(state)) << from << " to " << to;
    route_row_t last;
    ASSERT_TRUE(state.route.at(state.route.size() - 1, &last));
    EXPECT_EQ(last.cost, cost[to]) << from << " to " << to;
  }
}

TEST_F(RoutingIndexTest, DamagedSubTablesRaiseEngineErrors) {
  using rows_t = routing_index_spec_t::rows_t;
  const struct {
    const char* name;
    std::function<void(rows_t&, rows_t&, rows_t&)> tamper;
    const char* error;
  } cases[] = {
      {"apex cell beyond the table", [](rows_t&, rows_t& apex, rows_t&) { apex[0][1] = 70000; },
       "Routing index is damaged (cell)"},
      {"apex cell negative", [](rows_t&, rows_t& apex, rows_t&) { apex[0][2] = -5; },
       "Routing index is damaged (cell)"},
      {"conj other cell beyond the table", [](rows_t& conj, rows_t&, rows_t&) { conj[0][1] = 65535; },
       "Routing index is damaged (cell)"},
      {"conj node beyond MAXID + 10,000,000", [](rows_t& conj, rows_t&, rows_t&) { conj[0][4] = 20000000; },
       "Routing index is damaged (node)"},
      {"apex node negative", [](rows_t&, rows_t& apex, rows_t&) { apex[0][3] = -100; },
       "Routing index is damaged (node)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    routing_index_spec_t spec;
    spec.tamper = c.tamper;
    storage& store = open_network(spec, town());
    auto index = open_index(store, spec);
    EXPECT_EQ(engine_error_of([&] { route(*index, {1500, 1000}, {4000, 3000}); }), c.error);
  }
}

TEST_F(RoutingIndexTest, SubTablesAreDefinedInOrder) {
  struct recorder_t final : lonely_index_maker_t {
    bool create_lonely_index(const std::u16string& name, int32_t count, const int32_t* types) override {
      made.push_back({name, std::vector<int32_t>(types, types + count)});
      return made.size() < fail_after;
    }
    std::vector<std::pair<std::u16string, std::vector<int32_t>>> made;
    size_t fail_after = 100;
  } all, stopped;
  EXPECT_TRUE(routing_index_define_tables(all, u"net"));
  const std::vector<std::pair<std::u16string, std::vector<int32_t>>> expected = {
      {u"net_CONJ", {2, 2, 2, 2, 2, 2, 2, 2}}, {u"net_APEX", {2, 2, 2, 2, 2, 2}}, {u"net_CORD", {3, 2, 2}},
      {u"net_FRWD", {3, 2}}, {u"net_BACK", {3, 2}}};
  EXPECT_EQ(all.made, expected);
  stopped.fail_after = 2;
  EXPECT_FALSE(routing_index_define_tables(stopped, u"net"));
  EXPECT_EQ(stopped.made.size(), 2u);
}

TEST(BaseAvlTreeTest, KeepsOrderAndBalanceThroughInsertsAndRemovals) {
  AvlTree<DblAddrKey> tree;
  std::mt19937 random(7);
  std::vector<int> items(2000);
  std::set<std::pair<double, const void*>> model;
  for (size_t i = 0; i < items.size(); ++i) {
    const double key = static_cast<double>(random() % 50);  // many equal keys: ordered by address
    tree.insert(key, &items[i]);
    model.insert({key, &items[i]});
  }
  ASSERT_TRUE(tree.balanced());
  EXPECT_LE(tree.height(), 16);
  // Remove half at random, then the rest from the smallest up.
  std::vector<std::pair<double, const void*>> order(model.begin(), model.end());
  std::shuffle(order.begin(), order.end(), random);
  for (size_t i = 0; i < order.size() / 2; ++i) {
    ASSERT_TRUE(tree.remove(order[i].first, order[i].second));
    model.erase(order[i]);
    if (i % 97 == 0) ASSERT_TRUE(tree.balanced());
  }
  EXPECT_FALSE(tree.remove(order[0].first, order[0].second));
  ASSERT_TRUE(tree.balanced());
  EXPECT_EQ(tree.size(), model.size());
  for (const auto& m : model) {
    const BaseAvlTree::node_t* first = tree.first();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->key, m.first);
    EXPECT_EQ(first->element, m.second);
    ASSERT_TRUE(tree.remove(first->key, first->element));
  }
  EXPECT_EQ(tree.first(), nullptr);
  EXPECT_EQ(tree.size(), 0u);
}

}  // namespace

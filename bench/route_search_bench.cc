// Route search beside Boost.Graph's Dijkstra on the same road graph: a square grid of
// 100 x 100 junctions 100 m apart (19,800 edges, classes drawn from a fixed seed, speeds
// 5 km/h per class), written by the test-side routing writer in cells of 1024 m. Each
// iteration runs the same 200 routes between random junctions.
//
// - RoutingIndex: `routing_index_t::find_route` and its rows; both ends snapped through
//   the grid index, cells loaded on first use and kept (the index stays open, so after the
//   first iteration every cell is cached).
// - BoostDijkstra: `dijkstra_shortest_paths` over an adjacency list of the same edges with
//   the same integer travel times, from the start junction, stopping when the target
//   junction is settled.
#include <benchmark/benchmark.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_setup.h"
#include "db/codecs/coder_factory.h"
#include "db/file/storage.h"
#include "db/index/routing_index.h"
#include "db/tree/btree.h"
#include "tests/support/container_writer.h"
#include "tests/support/routing_index_writer.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using namespace qzd;

constexpr int kSide = 100;
constexpr double kStep = 100;
constexpr int kRoutes = 200;

struct network_t {
  std::vector<testsupport::routing_edge_t> edges;
  std::vector<std::pair<int, int>> routes;  // junction numbers
  BenchFolder dir{"trelmoss-route-search-"};
  std::unique_ptr<storage> store;
  std::unique_ptr<section_routing_def_t> def;
  std::unique_ptr<routing_index_t> index;
  testsupport::routing_index_spec_t spec;

  static sunvex::xy_t junction(int n) { return {100 + (n % kSide) * kStep, 100 + (n / kSide) * kStep}; }

  network_t() {
    install_column_coders();
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> cls(2, 20);
    int64_t id = 1;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        const int n = y * kSide + x;
        if (x + 1 < kSide) edges.push_back({id++, {junction(n), junction(n + 1)}, cls(rng)});
        if (y + 1 < kSide) edges.push_back({id++, {junction(n), junction(n + kSide)}, cls(rng)});
      }
    std::uniform_int_distribution<int> any(0, kSide * kSide - 1);
    for (int i = 0; i < kRoutes; ++i) {
      const int from = any(rng);  // before the far end: the order of a call's arguments is not fixed
      routes.emplace_back(from, any(rng));
    }
    spec.full = {0, 0, 10200, 10200};
    spec.cells = 1020;
    spec.cell_shift = 10;
    testsupport::ContainerWriter w(8192);
    const auto written = testsupport::write_routing_index(w, spec, edges);
    w.finish();
    const std::string path = dir.file("grid.db");
    storage_test::write_bytes(path, w.plain_file());
    storage_params_t params;
    params.path = sunvex::str_t(storage_test::wide(path).c_str());
    store = std::make_unique<storage>(nullptr, params);
    const std::string max_id = std::to_string(written.max_id);
    def = std::make_unique<section_routing_def_t>(
        store.get(), section_routing_def_t::spec_t{spec.name, u"unit=meter;", std::u16string(max_id.begin(), max_id.end()),
                                                   spec.shape_section, spec.grid_section, spec.full, spec.cells});
    index = std::make_unique<routing_index_t>(nullptr, store.get(), nullptr, *def);
  }
};

network_t& network() {
  static network_t n;
  return n;
}

void routing_index(benchmark::State& state) {
  network_t& n = network();
  int64_t rows = 0, found = 0;
  // A fingerprint of a pass's routes, their edges in order: the same routes give the same.
  uint64_t fingerprint = 0;
  const auto pass = [&] {
    fingerprint = 0;
    for (const auto& [from, to] : n.routes) {
      route_state_t route(n.index.get(), nullptr);
      route.set_points(network_t::junction(from), network_t::junction(to));
      bool any = false;
      for (bool more = n.index->find_route(route); more; more = n.index->next_route_row(route)) {
        ++rows;
        any = true;
        fingerprint = fingerprint * 1000003 + static_cast<uint64_t>(route.current_edge);
      }
      found += any;
    }
  };
  // An untimed first pass: the figure is the warm one (the cells loaded on demand already
  // in memory, as while a map is browsed), never a cold pass averaged in.
  pass();
  rows = found = 0;
  for (auto _ : state) pass();
  state.counters["routes/s"] = benchmark::Counter(static_cast<double>(n.routes.size()) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
  state.counters["found"] = static_cast<double>(found) / state.iterations();
  state.counters["rows"] = static_cast<double>(rows) / state.iterations();
  // Reduced to 32 bits, exact in a double.
  state.counters["fingerprint"] = static_cast<double>(fingerprint % 4294967291u);
}

struct reached_t {};

struct stop_at_target_t : boost::default_dijkstra_visitor {
  explicit stop_at_target_t(size_t target) : target(target) {}
  template <class Vertex, class Graph>
  void finish_vertex(Vertex v, const Graph&) {
    if (static_cast<size_t>(v) == target) throw reached_t{};
  }
  size_t target;
};

void boost_dijkstra(benchmark::State& state) {
  network_t& n = network();
  using graph_t = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                                        boost::property<boost::edge_weight_t, int64_t>>;
  graph_t g(kSide * kSide);
  for (const auto& e : n.edges) {
    const auto a = e.points.front(), b = e.points.back();
    const int u = static_cast<int>((a.y - 100) / kStep) * kSide + static_cast<int>((a.x - 100) / kStep);
    const int v = static_cast<int>((b.y - 100) / kStep) * kSide + static_cast<int>((b.x - 100) / kStep);
    boost::add_edge(u, v, n.index->edge_time(static_cast<int64_t>(kStep), e.edge_class), g);
  }
  std::vector<int64_t> distance(boost::num_vertices(g));
  std::vector<graph_t::vertex_descriptor> previous(boost::num_vertices(g));
  int64_t reached = 0;
  const auto pass = [&] {
    for (const auto& [from, to] : n.routes) {
      try {
        boost::dijkstra_shortest_paths(
            g, static_cast<graph_t::vertex_descriptor>(from),
            boost::predecessor_map(previous.data()).distance_map(distance.data()).visitor(stop_at_target_t(to)));
      } catch (const reached_t&) {
        ++reached;
      }
      benchmark::DoNotOptimize(distance[to]);
    }
  };
  pass();  // untimed, as for the routing index
  reached = 0;
  for (auto _ : state) pass();
  state.counters["routes/s"] = benchmark::Counter(static_cast<double>(n.routes.size()) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
  state.counters["found"] = static_cast<double>(reached) / state.iterations();
}

BENCHMARK(routing_index)->Unit(benchmark::kMillisecond);
BENCHMARK(boost_dijkstra)->Unit(benchmark::kMillisecond);

}  // namespace

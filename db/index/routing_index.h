// Format: doc/file-format.md, section 'Routing index sub-tables'.
// Routing index: a road network (a table of line shapes with a grid spatial index) kept as
// a graph in five sub-tables, searched for the cheapest route between two points.
//
// Sub-tables: named section trees of the main storage, named after the index with a
// suffix, opened with tree mode 1; all columns are integers (code 2) unless noted.
//
//   "_CONJ"  one row per edge and cell an end of it lies in (an edge whose two ends share a
//            cell has one row), ordered by cell:
//              0 cell number            1 cell of the other end
//              2 base id = 2 x edge id  3 offset of this end (node id = base id + offset)
//              4 offset of the other end
//              5 stored class v: class = v + 1 when v >= 0, else v; a negative class
//                travels against the edge's point order
//              6 length (metres)        7 direction bits (bit 0 forward, bit 1 reverse)
//   "_APEX"  one row per edge, ordered by edge id:
//              0 edge id   1 cell of the first end   2 second end's cell - first end's cell
//              3 node offset of the first end        4 node offset of the second end
//              5 class - 1
//   "_CORD"  node id (3), x (2), y (2): node positions on the index grid (`to_grid`)
//   "_FRWD", "_BACK"  (3, 2): opened with the index, never read
//
// The index's section parameter "MAXID" (decimal text, 0 when absent) is the highest
// node id given out: node ids stay below MAXID + 10,000,000.
//
// Damaged sub-tables raise engine errors instead of sizing or indexing anything by what
// they state: a "MAXID" beyond `kRoutingMaxIdLimit` or negative raises "Routing index is
// damaged (MAXID)"; a cell number outside the cell table "Routing index is damaged
// (cell)"; a node id outside [0, MAXID + 10,000,000) "Routing index is damaged (node)".
// Loaded cells hold only the rows the tree really has.
//
// Opening raises "Undefined unit in routing index maker", "Unknown unit in routing index
// maker", "Routing index may be built for one table only", "Routing index may be built for
// one column only" and "Routing table must have a spatial index"; tree errors pass through.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/shape.h"
#include "db/index/grid_index.h"
#include "db/index/index_objects.h"
#include "db/tree/record_layout.h"
#include "platform/sync.h"

namespace qzd {

class ABTreeEntry;
struct tree_path_t;
class operand_machine_t;
class server_trx;
class storage;

// ---- units ------------------------------------------------------------------------------

// The code of a "unit" parameter (compared exactly): 1 "degree" ... 12 "decimeter"; 0 for
// a name not in the table.
int32_t routing_unit_code(std::u16string_view name);
// Metres per unit of a code (along y for degrees: 111100); 0 for an unknown code. The mile
// and the nautical mile are 1612.392 and 1853.2663, as stored indexes were built with.
double routing_unit_meters(int32_t code);

inline constexpr double kDegreesToRadians = 0.017453292519943295;
inline constexpr int64_t kRoutingIdSlack = 10000000;
// The largest "MAXID" an index may state: its visit sets take (MAXID + 10,000,000) / 4 + 1
// bytes a search slot.
inline constexpr int64_t kRoutingMaxIdLimit = int64_t{1} << 28;
inline constexpr int32_t kRoutingCellCount = 65535;
inline constexpr int32_t kRoutingIdleCells = 256;
inline constexpr int32_t kRoutingSlots = 32;
inline constexpr int32_t kRoutingSpeedClasses = 64;
// Lengths measured on shapes count in whole metres, at most this many (costs of such
// lengths stay far inside 64 bits); not-a-number and negative lengths count as 0.
inline constexpr double kRoutingLongestMeters = 1e15;
int64_t whole_meters(double meters);

// ---- what the index needs of the catalogue ------------------------------------------------

// The index definition and the indexed table as the catalogue offers them.
class routing_index_def_t {
 public:
  virtual ~routing_index_def_t() = default;
  virtual std::u16string index_name() const = 0;
  // The definition's parameter text ("name=value;" pairs); "unit" is read from it.
  virtual std::u16string param_text() const = 0;
  // A parameter of the index's registry section, or empty when absent ("MAXID").
  virtual std::u16string section_param(std::u16string_view name) const = 0;
  virtual int32_t table_count() const = 0;
  virtual int32_t column_count(int32_t table) const = 0;
  // The first grid spatial index among the table's indexes, opened; null without one.
  virtual std::unique_ptr<BTree2dRectSpatial> open_grid_index(server_trx* trx) = 0;
  // The routed column's tree (row id 3, shape 8), owned by its storage.
  virtual ABTreeEntry* open_shape_tree(server_trx* trx) = 0;
};

// A definition whose table parts are named sections of one storage: the shape column tree
// and a grid index over a known grid (files read without their catalogue, tools, tests).
class section_routing_def_t final : public routing_index_def_t {
 public:
  struct spec_t {
    std::u16string index_name;
    std::u16string params;   // "unit=...;"
    std::u16string max_id;   // the section parameter "MAXID"
    std::u16string shape_section;
    std::u16string grid_section;  // empty: the table has no grid index
    grid_extent_t full;
    int32_t cells = 1000000;
    int32_t tables = 1;
    int32_t columns = 1;
  };
  section_routing_def_t(storage* store, spec_t spec) : store_(store), spec_(std::move(spec)) {}
  std::u16string index_name() const override { return spec_.index_name; }
  std::u16string param_text() const override { return spec_.params; }
  std::u16string section_param(std::u16string_view name) const override;
  int32_t table_count() const override { return spec_.tables; }
  int32_t column_count(int32_t) const override { return spec_.columns; }
  std::unique_ptr<BTree2dRectSpatial> open_grid_index(server_trx* trx) override;
  ABTreeEntry* open_shape_tree(server_trx* trx) override;

 private:
  storage* store_;
  spec_t spec_;
};

// Defines the five sub-tables of the index `name` in the order "_CONJ", "_APEX", "_CORD",
// "_FRWD", "_BACK", stopping at the first failure.
bool routing_index_define_tables(lonely_index_maker_t& schema, const std::u16string& name);
bool routing_define_sub_table(lonely_index_maker_t& schema, const std::u16string& name, const char16_t* suffix,
                              int32_t column_count, const int32_t* types);

struct routing_sub_table_t {
  const char16_t* suffix;
  int32_t column_count;
  int32_t types[8];
};
inline constexpr routing_sub_table_t kRoutingSubTables[5] = {
    {u"_CONJ", 8, {2, 2, 2, 2, 2, 2, 2, 2}},
    {u"_APEX", 6, {2, 2, 2, 2, 2, 2}},
    {u"_CORD", 3, {3, 2, 2}},
    {u"_FRWD", 2, {3, 2}},
    {u"_BACK", 2, {3, 2}},
};

// A walk over a tree from the first row whose first column is at least a key; the path is
// released with the walk. Missing columns read 0.
class route_walk_t {
 public:
  route_walk_t(ABTreeEntry& tree, server_trx* trx) : tree_(tree), trx_(trx) {}
  ~route_walk_t();
  route_walk_t(const route_walk_t&) = delete;
  route_walk_t& operator=(const route_walk_t&) = delete;
  bool seek(int64_t key);
  bool next();
  const row_t& row() const { return *row_; }
  int64_t at(int32_t column) const;

 private:
  ABTreeEntry& tree_;
  server_trx* trx_;
  tree_path_t* path_ = nullptr;
  const row_t* row_ = nullptr;
};

// ---- the graph in memory ----------------------------------------------------------------

struct route_node_t;

// One way out of a node.
struct route_adjacency_t {
  route_node_t* node = nullptr;  // the far end when it lies in the same cell
  int32_t cell = -1;             // else its cell and node id
  int32_t signed_class = 0;      // negative: against the edge's point order
  int64_t node_id = 0;
  int64_t length = 0;
  int64_t time = 0;              // travel time at the usual weights (`edge_time` without weights)
  int64_t edge = 0;              // the edge's row id
  int64_t to_id = -1;            // the id of `node` when it is set (read without reaching the node)
};

// What the search reads of a way, apart: four ways to a cache line.
//
// `far` names the far end. In the same cell: its id (low 32 bits) and its place in the
// cell's nodes counted from the node itself (high 32 bits, signed). In another cell: the
// low word is `kFarUnknown` until a search has looked it up there, `kFarAbsent` when that
// cell has no such node, else its id with `kFarOther` set, the high word that cell's
// number (high 16 bits) and the node's place in its nodes (low 16 bits; `kFarNoPlace`
// past 65,534: found by id instead). A cell loads the same nodes in the same order every
// time, so the answer stays true while cells come and go; searches in other slots may
// write it at the same time (the same value), hence relaxed atomics on `far`.
// `time` is `kTimeApart` when the travel time does not fit 32 bits (the way holds it).
struct route_way_t {
  uint64_t far = 0;
  int32_t length = 0;
  int32_t time = 0;
  static constexpr uint32_t kFarOther = 0x80000000u;
  static constexpr uint32_t kFarUnknown = 0xffffffffu;
  static constexpr uint32_t kFarAbsent = 0xfffffffeu;
  static constexpr uint32_t kFarNoPlace = 0xffffu;
  static constexpr int32_t kTimeApart = INT32_MIN;
};

struct route_node_t {
  int64_t id = 0;
  int32_t x = 0, y = 0;
  int32_t cell = 0;
  uint32_t place = 0;  // in its cell's nodes
  // Its ways out, in the order the cell's rows gave them: a range of the cell's `ways`,
  // and the same range of the cell's `hot` (what the search reads of each).
  const route_adjacency_t* ways_begin = nullptr;
  const route_adjacency_t* ways_end = nullptr;
  route_way_t* hot = nullptr;  // written only through `route_way_t::far`
  std::span<const route_adjacency_t> adjacency() const {
    return {ways_begin, static_cast<size_t>(ways_end - ways_begin)};
  }
};

class routing_index_t;

// One loaded cell. Its nodes and ways lie in two arrays, fixed once the cell is loaded;
// nodes are found by id (and by base-id alias) through an open-addressing table.
struct route_cell_t {
  route_cell_t* idle_previous = nullptr;  // idle list links
  route_cell_t* idle_next = nullptr;
  routing_index_t* index = nullptr;
  int32_t number = 0;
  std::vector<route_node_t> nodes;
  std::vector<route_adjacency_t> ways;
  std::vector<route_way_t> hot;  // beside `ways`, one for one
  struct slot_t {
    int64_t id = 0;
    int32_t node = -1;  // index into `nodes`; -1 for an empty slot
  };
  std::vector<slot_t> by_id;  // a power of two long, at most half full
  std::atomic<int32_t> references{0};
  bool idle = false;

  static size_t id_hash(int64_t id, size_t mask) {
    return static_cast<size_t>((static_cast<uint64_t>(id) * 0x9e3779b97f4a7c15ull) >> 32) & mask;
  }
  route_node_t* find(int64_t id) {
    if (by_id.empty()) return nullptr;
    const size_t mask = by_id.size() - 1;
    for (size_t i = id_hash(id, mask);; i = (i + 1) & mask) {
      const slot_t& s = by_id[i];
      if (s.node < 0) return nullptr;
      if (s.id == id) return &nodes[static_cast<size_t>(s.node)];
    }
  }
};

// One end of an edge near a snapped point.
struct route_record_t {
  int32_t caller = 0;       // the number of the endpoint it was snapped for
  int32_t direction = 0;    // 0 towards the edge's first end, 1 towards its second
  double length = 0;        // metres from the foot point to that end
  double distance = 0;      // metres from the point to the edge
  double edge_length = 0;   // metres
  int32_t edge_class = 0;
  int64_t edge = 0;
  int64_t node_id = 0;      // of that end
  int32_t cell = 0;
  sunvex::xy_t point{0, 0};
  sunvex::xy_t foot{0, 0};
};

// ---- route results ----------------------------------------------------------------------

struct route_row_t {
  bool revert = false;
  int64_t edge = 0;
  int64_t cost = 0;  // cumulative
  double percent_from = 0;
  double percent_to = 0;
};

// The rows of one route, newest first, under a lock of its own.
class route_list_t {
 public:
  void push_front(const route_row_t& row);
  void clear();
  size_t size() const;
  bool at(size_t i, route_row_t* out) const;

 private:
  mutable std::mutex lock_;
  std::deque<route_row_t> rows_;
};

// Columns of a route row: "TABID" (2), "OID" (3), "PERCENT_FROM" (6), "PERCENT_TO" (6),
// "REVERT" (2); null and 0 beyond column 4.
const char16_t* route_result_column_name(int32_t i);
int32_t route_result_column_type(int32_t i);
const aggr_t& route_result_layout();

// One route query of a cursor.
class route_state_t {
 public:
  route_state_t(routing_index_t* index, operand_machine_t* machine);
  ~route_state_t();
  route_state_t(const route_state_t&) = delete;
  route_state_t& operator=(const route_state_t&) = delete;

  // A route between points, or (exact) between positions on edges (fractions 0 to 1).
  void set_points(sunvex::xy_t start, sunvex::xy_t target);
  void set_edges(int64_t start_edge, double start_fraction, int64_t target_edge, double target_fraction);

  server_trx* trx = nullptr;
  routing_index_t* index;
  operand_machine_t* machine;
  int64_t current_edge = 0;
  bool exact = false;
  int64_t start_edge = 0, target_edge = 0;
  double start_fraction = 0, target_fraction = 0;
  sunvex::xy_t start{0, 0}, target{0, 0};
  std::vector<route_record_t> snapped_start, snapped_target;
  route_list_t route;
  size_t position = 0;
  row_t result;  // of `route_result_layout`
};

// ---- the index ----------------------------------------------------------------------------

class route_search_t;
struct route_scratch_t;

class routing_index_t {
 public:
  // Opens the index (see the header comment for the errors). The definition is read here
  // only: it need not outlive the index.
  routing_index_t(server_trx* trx, storage* store, storage* temp_store, routing_index_def_t& definition);
  ~routing_index_t();
  routing_index_t(const routing_index_t&) = delete;
  routing_index_t& operator=(const routing_index_t&) = delete;

  // Indexes are only read here: stores nothing.
  bool add_edge(server_trx* trx, const sunvex::shp_t& shape, int32_t table, int64_t row, int32_t edge_class,
                int32_t direction, int64_t length);

  // Computes the route and loads its first row; false when there is none.
  bool find_route(route_state_t& state);
  // The next row of the route.
  bool next_route_row(route_state_t& state);

  // Metres of coordinate differences.
  double meters_y(double dy) const;
  double meters_x(double dx, double latitude) const;
  // A point on the index grid (rounded half up).
  void to_grid(sunvex::xy_t p, int64_t* gx, int64_t* gy) const;

  // Travel time of a length in a class (64-bit: the same as the stored form wherever that
  // does not overflow); weights per class are 1000 unless given.
  int64_t edge_time(int64_t length, int32_t signed_class, const int32_t* weights = nullptr) const {
    int32_t k = signed_class < 0 ? -signed_class : signed_class;
    if (k >= kRoutingSpeedClasses) k = 0;
    const int64_t speed = speeds_[k];
    const int64_t weight = weights != nullptr && weights[k] > 0 ? weights[k] : 1000;
    const int64_t time = length * 3600 / (speed * 1000);
    // The usual weight of 1000 leaves the time as it is (one division less per edge).
    return weight == 1000 ? time : time * 1000 / weight;
  }
  static int32_t class_speed(int32_t signed_class);

  // Endpoint snapping (metres): the records of at most 5 edges near the point, each twice.
  std::vector<route_record_t> snap_point(sunvex::xy_t point, int32_t caller, double radius = 200.0);
  std::vector<route_record_t> snap_edge_fraction(int64_t edge, double fraction, int32_t caller);

  // Cells: the node of a cell, loading the cell and holding it for the search.
  route_node_t* get_cell_node(int32_t cell, int64_t node_id, route_search_t* search);
  route_node_t* edge_target(const route_adjacency_t& entry, route_search_t* search) {
    return entry.node != nullptr ? entry.node : get_cell_node(entry.cell, entry.node_id, search);
  }
  void release_cell(route_cell_t* cell);
  size_t loaded_cells() const;
  size_t idle_cells() const;

  // Search slots: a slot number (its visit set cleared) or -1 when all are taken.
  int32_t acquire_slot();
  void release_slot(int32_t slot);
  std::vector<uint8_t>& slot_bits(int32_t slot) { return slots_[slot]; }
  // The bytes of a slot's visit set a search may have set: cleared when the slot is next
  // taken, instead of the whole set.
  void mark_slot_bits(int32_t slot, size_t first, size_t last);
  // What the search in a slot reuses from the route before (owned by the slot).
  route_scratch_t& slot_scratch(int32_t slot);

  int64_t max_id() const { return max_id_; }
  int64_t id_limit() const { return max_id_ + kRoutingIdSlack; }
  int32_t unit() const { return unit_; }
  bool directed() const { return directed_; }
  void set_directed(bool directed) { directed_ = directed; }
  server_trx* transaction() const { return trx_; }
  ABTreeEntry& conj_tree() const { return *trees_[0]; }
  // Raises "Routing index is damaged (node)" for an id outside the visit sets.
  void check_node_id(int64_t id) const {
    if (id < 0 || id >= id_limit()) damaged_node();
  }

  struct apex_t {
    int64_t edge = 0;
    int32_t cell0 = 0, cell1 = 0;
    int64_t offset0 = 0, offset1 = 0;
    int32_t edge_class = 0;
  };
  bool read_apex(int64_t edge, apex_t* out);
  bool read_shape(int64_t edge, sunvex::shp_t* out);

 private:
  friend class route_search_t;
  route_cell_t* load_cell(int32_t number);
  struct cell_loader_t;
  void free_cell(route_cell_t* cell);
  void check_cell(int64_t number) const;
  [[noreturn]] static void damaged_node();
  int64_t straight_meters(sunvex::xy_t a, sunvex::xy_t b) const;
  void emit(route_state_t& state, route_search_t& search);
  bool load_row(route_state_t& state);

  mutable platform::CriticalSection lock_;
  int32_t unit_ = 0;
  std::unique_ptr<BTree2dRectSpatial> grid_;
  ABTreeEntry* shape_tree_ = nullptr;
  double origin_x_ = 0, origin_y_ = 0, scale_x_ = 1, scale_y_ = 1;
  server_trx* trx_;
  storage* store_;
  storage* temp_store_;
  std::u16string name_;
  std::u16string table_names_[5];
  int64_t max_id_ = 0;
  ABTreeEntry* trees_[5] = {};
  int32_t speeds_[kRoutingSpeedClasses + 1] = {};
  bool directed_ = false;
  uint32_t slot_mask_ = 0;
  std::vector<uint8_t> slots_[kRoutingSlots];
  struct slot_dirty_t {
    size_t first = 1, last = 0;  // empty
  };
  slot_dirty_t slot_dirty_[kRoutingSlots];
  std::unique_ptr<route_scratch_t> scratch_[kRoutingSlots];
  std::vector<route_cell_t*> cells_;  // kRoutingCellCount entries
  route_cell_t* idle_head_ = nullptr;
  route_cell_t* idle_tail_ = nullptr;
  int32_t idle_count_ = 0;
};

}  // namespace qzd

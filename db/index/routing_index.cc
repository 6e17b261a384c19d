/*
 * Opens a routing index over its stored sub-tables, loads parts of its graph on demand, snaps
 * points to edges and turns a finished search into result rows. A route takes a search slot, snaps
 * the target and then the start, and picks the near or far search by straight distance; the near
 * search's label chain becomes rows, which are then read one at a time through the route state.
 * The graph comes in cells that load on first use, carry a reference count and wait in an idle
 * list once unheld. While searches run, the cell table, that idle list, the slot mask and the
 * slots' dirty ranges change under `lock_`. A search must have given its dirty bytes to
 * `mark_slot_bits` before its slot is released, because the next owner clears just that range.
 */
#include "db/index/routing_index.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "core/engine_error.h"
#include "db/base/param_list.h"
#include "db/file/storage.h"
#include "db/index/index_cursors.h"
#include "db/index/route_search.h"
#include "db/tree/btree.h"

namespace qzd {

// ---- units ------------------------------------------------------------------------------

namespace {

// The name is compared exactly, case included, with the `unit` parameter of the definition.
struct unit_t {
  const char16_t* name;
  double meters;
};
// Indexed by code - 1. The mile and nautical-mile values differ from the international
// ones on purpose: stored lengths were computed with them.
constexpr unit_t kUnits[] = {
    {u"degree", 111100.0},     {u"inch", 0.0254},      {u"point", 0.00035278},   {u"feet", 0.3048},
    {u"yard", 0.9144},         {u"mile", 1612.392},    {u"nauticalmile", 1853.2663}, {u"millimeter", 0.001},
    {u"centimeter", 0.01},     {u"meter", 1.0},        {u"kilometer", 1000.0},   {u"decimeter", 0.1},
};
// Tied to the place of "degree" at the head of kUnits. Degrees are singled out because their
// length along x shrinks with latitude.
constexpr int32_t kDegree = 1;

// A row may hold fewer columns than its layout; a column it lacks reads as 0.
int64_t int_at(const aggr_t& layout, const row_t& row, int32_t i) {
  return row.has_column(i) ? *row.slot<int64_t>(layout.slot_offset(i)) : 0;
}

// Metres per unit along x and y at a latitude.
void unit_scale(int32_t unit, double latitude, double* mx, double* my) {
  // In degrees at latitude 60 the cosine is 0.5, so mx is 55,550 and my 111,100; for the other
  // units both are equal. A code outside the table gives 0 for both.
  const double m = routing_unit_meters(unit);
  *my = m;
  *mx = unit == kDegree ? m * std::cos(latitude * kDegreesToRadians) : m;
}

}  // namespace

// The code is the table place plus one, which leaves 0 free for an unknown name: "meter" at place
// 9 gives 10. The index constructor raises an error on 0.
int32_t routing_unit_code(std::u16string_view name) {
  for (size_t i = 0; i < std::size(kUnits); ++i)
    if (name == kUnits[i].name) return static_cast<int32_t>(i + 1);
  return 0;
}

double routing_unit_meters(int32_t code) {
  return code >= 1 && code <= static_cast<int32_t>(std::size(kUnits)) ? kUnits[code - 1].meters : 0;
}

// ---- a definition over named sections ---------------------------------------------------

std::u16string section_routing_def_t::section_param(std::u16string_view name) const {
  // An empty answer means that nothing is stored under the name; the index constructor then leaves
  // its maximum id as it was.
  return name == u"MAXID" ? spec_.max_id : std::u16string();
}

// Null without a grid section, which the index constructor turns into an error. A grid cell's size
// is the full extent divided by the number of cells on that axis.
std::unique_ptr<BTree2dRectSpatial> section_routing_def_t::open_grid_index(server_trx* trx) {
  if (spec_.grid_section.empty()) return nullptr;
  const grid_extent_t& f = spec_.full;
  return std::make_unique<BTree2dRectSpatial>(trx, store_, spec_.grid_section.c_str(), (f.xmax - f.xmin) / spec_.cells,
                                              (f.ymax - f.ymin) / spec_.cells, f, spec_.cells);
}

// The two columns are the ones `read_shape` relies on: column 0 is sought by edge number and
// column 1 yields the shape.
ABTreeEntry* section_routing_def_t::open_shape_tree(server_trx* trx) {
  const int32_t codes[2] = {3, 8};
  return open_section_tree(*store_, trx, spec_.shape_section.c_str(), 2, codes, 0);
}

// ---- sub-table definitions ----------------------------------------------------------------

bool routing_define_sub_table(lonely_index_maker_t& schema, const std::u16string& name, const char16_t* suffix,
                              int32_t column_count, const int32_t* types) {
  return schema.create_lonely_index(name + suffix, column_count, types);
}

// Stops at the first table that cannot be made; those made before it are not undone here. The
// constructor opens the tables by the same rule, index name plus suffix, so the two must change
// together.
bool routing_index_define_tables(lonely_index_maker_t& schema, const std::u16string& name) {
  for (const auto& t : kRoutingSubTables)
    if (!routing_define_sub_table(schema, name, t.suffix, t.column_count, t.types)) return false;
  return true;
}

// ---- route results ----------------------------------------------------------------------

void route_list_t::push_front(const route_row_t& row) {
  // `emit` walks from the target back to the start, so adding at the front leaves the rows in
  // travel order.
  std::lock_guard<std::mutex> hold(lock_);
  rows_.push_front(row);
}
void route_list_t::clear() {
  std::lock_guard<std::mutex> hold(lock_);
  rows_.clear();
}
size_t route_list_t::size() const {
  std::lock_guard<std::mutex> hold(lock_);
  return rows_.size();
}
// The row is copied out under the lock, so the caller keeps no reference into a list that `clear`
// or `push_front` may change.
bool route_list_t::at(size_t i, route_row_t* out) const {
  std::lock_guard<std::mutex> hold(lock_);
  if (i >= rows_.size()) return false;
  *out = rows_[i];
  return true;
}

const char16_t* route_result_column_name(int32_t i) { return rx_column_name(i); }
int32_t route_result_column_type(int32_t i) { return rx_column_type(i); }

// Built once, on the first call, and shared by all route states: result rows are created, filled
// and cleared through this one layout, so its address and column order must stay fixed.
const aggr_t& route_result_layout() {
  static const aggr_t layout = [] {
    int32_t codes[5];
    for (int32_t i = 0; i < 5; ++i) codes[i] = route_result_column_type(i);
    return aggr_t(5, codes);
  }();
  return layout;
}

route_state_t::route_state_t(routing_index_t* idx, operand_machine_t* vm)
    : index(idx), machine(vm), result(route_result_layout(), nullptr) {}

route_state_t::~route_state_t() { route_result_layout().clear_row(result); }

void route_state_t::set_points(sunvex::xy_t s, sunvex::xy_t t) {
  exact = false;
  start = s;
  target = t;
}

// Fractions run from 0 at the edge's first end to 1 at its last; values outside are clamped when
// the edge is snapped. `exact` makes `find_route` use these fields instead of the points.
void route_state_t::set_edges(int64_t se, double sf, int64_t te, double tf) {
  exact = true;
  start_edge = se;
  start_fraction = sf;
  target_edge = te;
  target_fraction = tf;
}

// ---- opening ------------------------------------------------------------------------------

routing_index_t::routing_index_t(server_trx* trx, storage* store, storage* temp_store,
                                 routing_index_def_t& definition)
    : trx_(trx), store_(store), temp_store_(temp_store) {
  const std::u16string params = definition.param_text();
  sunvex::str_t unit;
  if (!param_text_get(params.c_str(), u"unit", &unit)) raise_error("Undefined unit in routing index maker");
  unit_ = routing_unit_code(unit.view());
  if (unit_ == 0) raise_error("Unknown unit in routing index maker");
  if (definition.table_count() != 1) raise_error("Routing index may be built for one table only");
  if (definition.column_count(0) != 1) raise_error("Routing index may be built for one column only");
  grid_ = definition.open_grid_index(trx);
  if (!grid_) raise_error("Routing table must have a spatial index");
  shape_tree_ = definition.open_shape_tree(trx);

  // Grid scale: the full extent spans at most 1,048,576 grid units per axis.
  const grid_extent_t& f = grid_->full_extent();
  origin_x_ = f.xmin;
  origin_y_ = f.ymin;
  const double width = f.xmax - f.xmin, height = f.ymax - f.ymin;
  double mx = 0, my = 0;
  unit_scale(unit_, (f.ymin + f.ymax) / 2, &mx, &my);
  // At most one grid unit per metre, and fewer when the extent is too wide. An extent 2 degrees
  // high spans 222,200 metres and gets 111,100 units per degree; one 360 degrees wide at the
  // equator is capped and gets about 2,912.7. An extent without width takes 1, which avoids a
  // division by zero.
  scale_x_ = width > 0 ? std::min(width * mx, 1048576.0) / width : 1;
  scale_y_ = height > 0 ? std::min(height * my, 1048576.0) / height : 1;

  name_ = definition.index_name();
  const std::u16string max_text = definition.section_param(u"MAXID");
  if (!max_text.empty()) {
    int64_t v = 0;
    bool digits = true;
    for (char16_t c : max_text) {
      // The limit is tested before the next digit is multiplied in, so `v` stays within ten times
      // the limit and cannot overflow, however long the text is.
      if (c < u'0' || c > u'9' || v > kRoutingMaxIdLimit) {
        digits = false;
        break;
      }
      v = v * 10 + (c - u'0');
    }
    if (!digits || v > kRoutingMaxIdLimit) raise_error("Routing index is damaged (MAXID)");
    max_id_ = v;
  }
  // The places matter: `load_cell` reads tree 0 (graph rows by cell), `read_apex` tree 1 (the ends
  // of an edge) and the cell loader tree 2 (node coordinates).
  for (int32_t i = 0; i < 5; ++i) {
    const auto& t = kRoutingSubTables[i];
    table_names_[i] = name_ + t.suffix;
    trees_[i] = open_section_tree(*store, trx, table_names_[i].c_str(), t.column_count, t.types, 1);
  }
  speeds_[0] = 1;
  for (int32_t k = 1; k <= kRoutingSpeedClasses; ++k) speeds_[k] = 5 * k;
  cells_.assign(kRoutingCellCount, nullptr);
}

// Cells are deleted whatever their reference count, so searches on this index must have ended
// first.
routing_index_t::~routing_index_t() {
  for (route_cell_t*& c : cells_)
    if (c != nullptr) {
      delete c;
      c = nullptr;
    }
}

bool routing_index_t::add_edge(server_trx*, const sunvex::shp_t&, int32_t, int64_t, int32_t, int32_t, int64_t) {
  return false;
}

// ---- measures -----------------------------------------------------------------------------

double routing_index_t::meters_y(double dy) const { return dy * routing_unit_meters(unit_); }

double routing_index_t::meters_x(double dx, double latitude) const {
  double mx = 0, my = 0;
  unit_scale(unit_, latitude, &mx, &my);
  return dx * mx;
}

// The negated test sends negative lengths and not-a-number to 0. The cap keeps the conversion to
// an integer within range.
int64_t whole_meters(double meters) {
  if (!(meters >= 0)) return 0;
  return meters < kRoutingLongestMeters ? static_cast<int64_t>(meters) : static_cast<int64_t>(kRoutingLongestMeters);
}

void routing_index_t::to_grid(sunvex::xy_t p, int64_t* gx, int64_t* gy) const {
  // Converting a double outside the 64-bit range is undefined, so such values are pinned to the
  // nearest limit first, and not-a-number becomes 0. The 0.5 added below rounds to the nearest
  // unit for points at or past the origin: 12.6 becomes 13.1 and then 13.
  auto whole = [](double v) {
    if (!(v > -9e18)) return v != v ? int64_t{0} : std::numeric_limits<int64_t>::min();
    return v < 9e18 ? static_cast<int64_t>(v) : std::numeric_limits<int64_t>::max();
  };
  *gx = whole((p.x - origin_x_) * scale_x_ + 0.5);
  *gy = whole((p.y - origin_y_) * scale_y_ + 0.5);
}

// The sign tells the direction of travel and has no effect on speed: classes 3 and -3 both give
// 15. Class 0 and classes from kRoutingSpeedClasses up fall back to 1, so the result is at least
// 1.
int32_t routing_index_t::class_speed(int32_t signed_class) {
  const int32_t k = signed_class < 0 ? -signed_class : signed_class;
  return k == 0 || k >= kRoutingSpeedClasses ? 1 : 5 * k;
}

// Flat distance with the scale of the mean latitude. A not-a-number distance fails the comparison
// and becomes the largest integer, which `find_route` takes as a far route.
int64_t routing_index_t::straight_meters(sunvex::xy_t a, sunvex::xy_t b) const {
  double mx = 0, my = 0;
  unit_scale(unit_, (a.y + b.y) / 2, &mx, &my);
  const double d = std::hypot((a.x - b.x) * mx, (a.y - b.y) * my);
  return d < 9e18 ? static_cast<int64_t>(d) : std::numeric_limits<int64_t>::max();
}

// ---- sub-table reads ----------------------------------------------------------------------

void routing_index_t::check_cell(int64_t number) const {
  // Cell numbers from stored rows are used as indexes into `cells_`, so they are checked before
  // use.
  if (number < 0 || number >= kRoutingCellCount) raise_error("Routing index is damaged (cell)");
}

void routing_index_t::damaged_node() { raise_error("Routing index is damaged (node)"); }

// The walk owns its path into the tree and gives it back here, also when an error leaves the
// caller's loop early.
route_walk_t::~route_walk_t() {
  if (path_ != nullptr) tree_.release_path(trx_, &path_);
}

// Looks up by the first column alone. Success means that some row was found, not that it has this
// key, so callers compare column 0 themselves.
bool route_walk_t::seek(int64_t key) {
  const aggr_t& l = tree_.layout();
  row_t probe(l, nullptr);
  l.set_int(probe, 0, key);
  probe.set_count(1);
  // `row_` goes in as the search key and comes back as the row found.
  row_ = &probe;
  bool found = false;
  try {
    found = tree_.next(trx_, &row_, &path_, true) && row_ != nullptr;
  } catch (...) {
    l.clear_row(probe);
    throw;
  }
  l.clear_row(probe);
  // Without a row, `row_` could still point at `probe`, which ends with this call.
  if (!found) row_ = nullptr;
  return found;
}

// Once the rows run out `row_` is null, so further calls return false without going to the tree
// again.
bool route_walk_t::next() {
  if (row_ == nullptr) return false;
  if (!tree_.next(trx_, &row_, &path_, false) || row_ == nullptr) row_ = nullptr;
  return row_ != nullptr;
}

int64_t route_walk_t::at(int32_t column) const { return int_at(tree_.layout(), *row_, column); }

// The second cell is stored as a difference from the first, and the nodes as offsets from twice
// the edge number: edge 7 with offsets 0 and 1 has nodes 14 and 15. A missing edge returns false,
// while a cell or node out of range raises an error.
bool routing_index_t::read_apex(int64_t edge, apex_t* out) {
  route_walk_t w(*trees_[1], trx_);
  if (!w.seek(edge) || w.at(0) != edge) return false;
  out->edge = edge;
  const int64_t cell0 = w.at(1), cell1 = cell0 + w.at(2);
  check_cell(cell0);
  check_cell(cell1);
  out->cell0 = static_cast<int32_t>(cell0);
  out->cell1 = static_cast<int32_t>(cell1);
  out->offset0 = w.at(3);
  out->offset1 = w.at(4);
  out->edge_class = static_cast<int32_t>(w.at(5)) + 1;
  check_node_id(2 * edge + out->offset0);
  check_node_id(2 * edge + out->offset1);
  return true;
}

// True promises at least one point. Both snapping methods depend on that, since they read the
// first point or the nearest vertex without checking the count.
bool routing_index_t::read_shape(int64_t edge, sunvex::shp_t* out) {
  if (shape_tree_ == nullptr) return false;
  route_walk_t w(*shape_tree_, trx_);
  if (!w.seek(edge) || w.at(0) != edge) return false;
  shape_handle_t* h = nullptr;
  if (!w.row().has_column(1) || !shape_tree_->layout().value_ptr_shape(w.row(), 1, &h) || h == nullptr) return false;
  sunvex::shp_t shape;
  if (!h->load_shape(shape, nullptr)) return false;
  out->assign_bytes(shape.data(), shape.size());
  return out->num_points() > 0;
}

// ---- cells --------------------------------------------------------------------------------

// Node ids stay below the id limit, so a way keeps them in 31 bits (`route_way_t`), beside
// its marks for a far end in another cell.
static_assert(kRoutingMaxIdLimit + kRoutingIdSlack < route_way_t::kFarOther);
// A cell number fits the 16 bits a way keeps of it.
static_assert(kRoutingCellCount <= 65536);

// Builds a cell: nodes found by id while the rows come in (an end met again, or its edge's
// base id when it is not the edge's first end, finds the node made before), ways collected
// in row order and then laid out node by node in that order.
struct routing_index_t::cell_loader_t {
  routing_index_t& index;
  route_cell_t& cell;
  std::unordered_map<int64_t, int32_t> by_id;  // node ids (and base-id aliases)
  // Nodes are kept as positions in `cell.nodes` because that vector may move while it grows;
  // `finish` turns them into pointers once no more nodes are added.
  struct way_t {
    int32_t from;
    int32_t to;  // -1: in another cell
    route_adjacency_t way;
  };
  std::vector<way_t> ways;

  // Returns the node's position in the cell, making the node on first sight. A caller with no
  // alias to register passes the id itself as `alias_base`.
  int32_t node_in(int64_t id, int64_t alias_base) {
    index.check_node_id(id);
    int32_t node = -1;
    if (const auto it = by_id.find(id); it != by_id.end()) {
      node = it->second;
    } else {
      node = static_cast<int32_t>(cell.nodes.size());
      route_node_t& n = cell.nodes.emplace_back();
      n.id = id;
      n.cell = cell.number;
      by_id[id] = node;
      route_walk_t w(*index.trees_[2], index.trx_);
      if (w.seek(id)) {
        if (w.at(0) != id) {
          std::fputs("!", stdout);
        } else {
          n.x = static_cast<int32_t>(w.at(1));
          n.y = static_cast<int32_t>(w.at(2));
        }
      }
    }
    // `emplace` leaves an existing entry alone, so a base id that already has a node keeps it.
    // With base 14 and offset 1, node 15 is also found under 14 unless 14 came earlier.
    if (id != alias_base) by_id.emplace(alias_base, node);
    return node;
  }

  // Must run after the last row: it hands out pointers into `cell.nodes`, `cell.ways` and
  // `cell.hot`, which a later growth of those vectors would leave dangling.
  void finish() {
    // Ways node by node, each node's in the order they came (a stable counting sort).
    std::vector<size_t> first(cell.nodes.size() + 1, 0);
    // Counts go one place up, so that the running sum gives each node's first way. For three nodes
    // and ways from nodes 0, 2 and 0, the counts 0, 2, 0, 1 become 0, 2, 2, 3: node 0 has ways 0
    // and 1, node 1 none, node 2 way 2.
    for (const way_t& w : ways) ++first[static_cast<size_t>(w.from) + 1];
    for (size_t i = 1; i < first.size(); ++i) first[i] += first[i - 1];
    cell.ways.resize(ways.size());
    // A second copy moves on as ways are placed; `first` must stay as it is, for the ranges set
    // below.
    std::vector<size_t> next(first.begin(), first.end() - 1);
    for (const way_t& w : ways) {
      route_adjacency_t& out = cell.ways[next[static_cast<size_t>(w.from)]++];
      out = w.way;
      out.node = w.to >= 0 ? &cell.nodes[static_cast<size_t>(w.to)] : nullptr;
      out.to_id = out.node != nullptr ? out.node->id : -1;
    }
    // `hot` runs parallel to `ways`: entry k of one describes way k of the other, so both need the
    // same order and length.
    cell.hot.resize(ways.size());
    for (size_t i = 0; i < cell.nodes.size(); ++i) {
      route_node_t& n = cell.nodes[i];
      n.place = static_cast<uint32_t>(i);
      n.ways_begin = cell.ways.data() + first[i];
      n.ways_end = cell.ways.data() + first[i + 1];
      n.hot = cell.hot.data() + first[i];
      for (size_t k = first[i]; k < first[i + 1]; ++k) {
        const route_adjacency_t& a = cell.ways[k];
        route_way_t& h = cell.hot[k];
        // Lengths come from 32-bit columns; node ids were checked against the id limit.
        h.length = static_cast<int32_t>(a.length);
        // A time that does not fit 32 bits, or would be mistaken for the marker, is replaced by
        // the marker; the full value remains in the way.
        h.time = a.time > route_way_t::kTimeApart && a.time <= INT32_MAX ? static_cast<int32_t>(a.time)
                                                                         : route_way_t::kTimeApart;
        if (a.node != nullptr) {
          // The upper half holds the distance in nodes from this node to the far one, modulo 2^32:
          // from node 5 to node 3 it is -2, stored as 0xFFFFFFFE. A reader must take it back as
          // signed. The lower half is the far node's id.
          const auto near = static_cast<uint32_t>(static_cast<int32_t>(a.node - &n));
          h.far = uint64_t{near} << 32 | static_cast<uint64_t>(a.to_id);
        } else {
          h.far = route_way_t::kFarUnknown;
        }
      }
    }
    // The id table: a power of two at least twice the entries.
    size_t size = 16;
    while (size < 2 * by_id.size()) size *= 2;
    // At least half the slots stay free, so the probing below ends at an empty one. Nine entries
    // need 18 slots and get 32.
    cell.by_id.assign(size, route_cell_t::slot_t{});
    const size_t mask = size - 1;
    for (const auto& [id, node] : by_id) {
      size_t i = route_cell_t::id_hash(id, mask);
      while (cell.by_id[i].node >= 0) i = (i + 1) & mask;
      cell.by_id[i] = {id, node};
    }
  }
};

// The caller owns the cell returned; `get_cell_node` calls this with the index's lock held. If a
// damaged row raises an error on the way, the unique pointer frees the part built so far. A number
// without rows gives an empty cell.
route_cell_t* routing_index_t::load_cell(int32_t number) {
  auto cell = std::make_unique<route_cell_t>();
  cell->index = this;
  cell->number = number;
  cell_loader_t loader{*this, *cell, {}, {}};
  route_walk_t w(*trees_[0], trx_);
  int64_t previous[4] = {0, 0, 0, 0};
  bool have_previous = false;
  for (bool more = w.seek(number); more; more = w.next()) {
    int64_t v[8];
    for (int32_t i = 0; i < 8; ++i) v[i] = w.at(i);
    if (v[0] != number) break;
    check_cell(v[1]);
    const int64_t base = v[2];
    check_node_id(base);
    // Both ends are stored as offsets from the base id, which is twice the edge number: base 14
    // with offsets 0 and 1 gives nodes 14 and 15 of edge 7.
    const int64_t this_id = base + v[3], other_id = base + v[4];
    check_node_id(this_id);
    check_node_id(other_id);
    const int64_t key[4] = {this_id, other_id, v[6], v[7]};
    // Drops a row that repeats the one before it in ends, length and direction flags. Parallel
    // edges of another length between the same nodes remain separate ways.
    if (have_previous && std::equal(key, key + 4, previous)) continue;
    std::copy(key, key + 4, previous);
    have_previous = true;

    // Integer columns hold 32-bit values.
    const auto stored_class = static_cast<int32_t>(v[5]);
    // Stored classes from 0 up move up by one and negative ones stay: 0 becomes 1, 4 becomes 5, -1
    // stays -1. Class 0 thus does not occur, and the sign can tell the direction.
    const int32_t signed_class = stored_class >= 0 ? stored_class + 1 : stored_class;
    const int64_t length = static_cast<int32_t>(v[6]);
    // In a directed index bit 0 of the flags opens the way from this end to the other, and bit 1
    // the way back; a value of 2 gives the way back alone. An undirected index opens both.
    const bool forward = !directed_ || (v[7] & 1) != 0;
    const bool reverse = !directed_ || (v[7] & 2) != 0;
    const int32_t here = loader.node_in(this_id, v[3] != 0 ? base : this_id);
    route_adjacency_t out;
    out.length = length;
    out.signed_class = signed_class;
    out.time = edge_time(length, signed_class);
    out.edge = base / 2;
    int32_t to = -1;
    if (v[1] == number) {
      const int32_t there = loader.node_in(other_id, v[4] != 0 ? base : other_id);
      // The way back leaves from the other node, so it can be added just when that node lies in
      // this cell. It is a copy with the class negated and the time worked out again for that
      // sign.
      if (reverse) {
        route_adjacency_t back = out;
        back.cell = number;
        back.node_id = this_id;
        back.signed_class = -signed_class;
        back.time = edge_time(length, back.signed_class);
        loader.ways.push_back({there, here, back});
      }
      to = there;
      out.cell = number;
      out.node_id = other_id;
    } else {
      // `to` stays -1, so the way gets no node pointer and names its far end by cell number and
      // node id.
      out.cell = static_cast<int32_t>(v[1]);
      out.node_id = other_id;
    }
    if (forward) loader.ways.push_back({here, to, out});
  }
  loader.finish();
  return cell.release();
}

void routing_index_t::free_cell(route_cell_t* cell) { delete cell; }

// A cell is loaded under the lock, so two searches that want it at once share one copy.
// `hold_cell` enters the same lock again, so the lock must allow that within one thread. Without a
// search no reference is taken, and the node is valid just as long as its cell is not evicted.
route_node_t* routing_index_t::get_cell_node(int32_t number, int64_t node_id, route_search_t* search) {
  check_cell(number);
  if (search != nullptr) {
    // A cell the search holds stays loaded: no lock needed to reach it.
    if (route_cell_t* held = search->held_cell(number)) return held->find(node_id);
  }
  platform::CriticalSectionLock hold(lock_);
  route_cell_t* cell = cells_[number];
  if (cell == nullptr) {
    cell = load_cell(number);
    cells_[number] = cell;
  }
  // Held before the lock is left, so that no release elsewhere frees it meanwhile.
  if (search != nullptr) search->hold_cell(cell);
  return cell->find(node_id);
}

void route_search_t::hold_cell(route_cell_t* cell) {
  uint32_t& mark = scratch_.held_mark[static_cast<size_t>(cell->number)];
  // One reference per route: the mark equals the route's stamp once the cell is held, and a new
  // stamp makes old marks void without clearing them.
  if (mark == scratch_.stamp) return;
  platform::CriticalSectionLock hold(index_.lock_);
  // A count of 0 before the increase means that nobody held the cell. It may still be off the idle
  // list, when it has just been loaded, hence the second test.
  if (cell->references.fetch_add(1) == 0 && cell->idle) {
    // Leaves the idle list.
    if (cell->idle_previous != nullptr) cell->idle_previous->idle_next = cell->idle_next;
    else index_.idle_head_ = cell->idle_next;
    if (cell->idle_next != nullptr) cell->idle_next->idle_previous = cell->idle_previous;
    else index_.idle_tail_ = cell->idle_previous;
    cell->idle_previous = cell->idle_next = nullptr;
    cell->idle = false;
    --index_.idle_count_;
  }
  scratch_.held.push_back(cell);
  mark = scratch_.stamp;
  // Its nodes' places in the route's `reach`, none queued yet.
  scratch_.cell_base[static_cast<size_t>(cell->number)] = scratch_.reach.size();
  // With 120 places in use, a cell of 30 nodes gets places 120 to 149. The vector may move here,
  // so places must be kept as indexes and not as pointers.
  scratch_.reach.resize(scratch_.reach.size() + cell->nodes.size(), INT64_MAX);
}

// Gives back one reference; the last one puts the cell at the head of the idle list. Room is made
// first, from the tail, where the cells idle the longest wait. Cells on the list have no holder,
// because `hold_cell` unlinks a cell as it takes the first reference.
void routing_index_t::release_cell(route_cell_t* cell) {
  platform::CriticalSectionLock hold(lock_);
  if (cell->references.fetch_sub(1) != 1) return;
  while (idle_count_ >= kRoutingIdleCells && idle_tail_ != nullptr) {
    route_cell_t* oldest = idle_tail_;
    idle_tail_ = oldest->idle_previous;
    if (idle_tail_ != nullptr) idle_tail_->idle_next = nullptr;
    else idle_head_ = nullptr;
    --idle_count_;
    // The table entry goes before the cell does, so the next request for this number loads it
    // afresh.
    cells_[oldest->number] = nullptr;
    free_cell(oldest);
  }
  cell->idle = true;
  cell->idle_previous = nullptr;
  cell->idle_next = idle_head_;
  if (idle_head_ != nullptr) idle_head_->idle_previous = cell;
  else idle_tail_ = cell;
  idle_head_ = cell;
  ++idle_count_;
}

size_t routing_index_t::loaded_cells() const {
  platform::CriticalSectionLock hold(lock_);
  return static_cast<size_t>(std::count_if(cells_.begin(), cells_.end(), [](auto* c) { return c != nullptr; }));
}

size_t routing_index_t::idle_cells() const {
  platform::CriticalSectionLock hold(lock_);
  return static_cast<size_t>(idle_count_);
}

// ---- slots --------------------------------------------------------------------------------

int32_t routing_index_t::acquire_slot() {
  platform::CriticalSectionLock hold(lock_);
  // Takes the lowest free slot; with all of them taken the result is -1 and `find_route` reports
  // no route.
  for (int32_t i = 0; i < kRoutingSlots; ++i) {
    if ((slot_mask_ & (1u << i)) != 0) continue;
    slot_mask_ |= 1u << i;
    // One byte for four ids, plus one: a limit of 1,000 gives 251 bytes. The size follows the id
    // limit, and a change of it makes the slot start from a fresh, zeroed array.
    const size_t bytes = static_cast<size_t>(id_limit() / 4 + 1);
    slot_dirty_t& dirty = slot_dirty_[i];
    if (slots_[i].size() != bytes) {
      slots_[i].assign(bytes, 0);
    } else if (dirty.first <= dirty.last) {
      // Only the bytes the searches before set.
      std::fill(slots_[i].begin() + static_cast<ptrdiff_t>(dirty.first),
                slots_[i].begin() + static_cast<ptrdiff_t>(dirty.last + 1), 0);
    }
    // The range starts empty (first above last) for the new owner. Bits are cleared here and not
    // on release, so a range that was not reported would leave nodes looking visited to the next
    // search.
    dirty = slot_dirty_t{};
    if (!scratch_[i]) scratch_[i] = std::make_unique<route_scratch_t>();
    return i;
  }
  return -1;
}

// Widens the slot's range to cover both spans, gaps included: 10 to 20 joined with 50 to 60 gives
// 10 to 60.
void routing_index_t::mark_slot_bits(int32_t slot, size_t first, size_t last) {
  platform::CriticalSectionLock hold(lock_);
  slot_dirty_t& dirty = slot_dirty_[slot];
  if (dirty.first > dirty.last) {
    dirty.first = first;
    dirty.last = last;
  } else {
    dirty.first = std::min(dirty.first, first);
    dirty.last = std::max(dirty.last, last);
  }
}

route_scratch_t& routing_index_t::slot_scratch(int32_t slot) { return *scratch_[slot]; }

// Just frees the number; the visit bits and the scratch stay for the next owner of the slot.
void routing_index_t::release_slot(int32_t slot) {
  platform::CriticalSectionLock hold(lock_);
  slot_mask_ &= ~(1u << slot);
}

// ---- snapping -----------------------------------------------------------------------------

namespace {

// `to_first` does not exceed `total`, so the rest of the line, `total - to_first`, is not
// negative. `distance` stays 0 for a foot point given as a fraction of the edge.
struct foot_t {
  double distance = 0;  // metres
  double to_first = 0;  // metres along the line to its first point
  double total = 0;
  sunvex::xy_t foot{0, 0};
};

// Lengths in a local metric frame (mx, my metres per unit); not-a-number counts as
// infinitely far, so that sorting by length stays well ordered.
double seg_len(sunvex::xy_t a, sunvex::xy_t b, double mx, double my) {
  const double d = std::hypot((b.x - a.x) * mx, (b.y - a.y) * my);
  return d == d ? d : std::numeric_limits<double>::infinity();
}

// Whether point i is followed by point i + 1 inside one part.
bool joined(const sunvex::shp_t& s, int32_t i) {
  // A point that opens a new part has no segment leading to it: with parts starting at 0 and 4,
  // points 3 and 4 are not joined, and the gap adds no length.
  const int32_t parts = s.num_parts();
  for (int32_t p = 1; p < parts; ++p)
    if (s.part_start(p) == i + 1) return false;
  return i + 1 < s.num_points();
}

double polyline_length(const sunvex::shp_t& s, double mx, double my) {
  double total = 0;
  for (int32_t i = 0; i + 1 < s.num_points(); ++i)
    if (joined(s, i)) total += seg_len(s.point(i), s.point(i + 1), mx, my);
  return total;
}

// Nearest point of the polyline: the segment between the two nearest vertices when they
// are neighbours on the line, else the nearest vertex.
foot_t nearest_on_polyline(const sunvex::shp_t& s, sunvex::xy_t p, double mx, double my) {
  const int32_t n = s.num_points();
  std::vector<std::pair<double, int32_t>> by_distance;
  by_distance.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) by_distance.emplace_back(seg_len(s.point(i), p, mx, my), i);
  // Pairs sort by distance and then by index, so of two equally near vertices the earlier one
  // wins. The shape must have at least one point, since the first entry is read unchecked.
  std::sort(by_distance.begin(), by_distance.end());
  foot_t f;
  f.total = polyline_length(s, mx, my);
  const int32_t a = by_distance[0].second;
  int32_t from = a;
  f.foot = s.point(a);
  f.distance = by_distance[0].first;
  if (n > 1) {
    const int32_t b = by_distance[1].second;
    const int32_t lo = std::min(a, b);
    if (std::abs(a - b) == 1 && joined(s, lo)) {
      // point_segment_distance in the metric frame.
      const sunvex::xy_t u = s.point(lo), v = s.point(lo + 1);
      const double ux = (v.x - u.x) * mx, uy = (v.y - u.y) * my;
      const double wx = (p.x - u.x) * mx, wy = (p.y - u.y) * my;
      const double len2 = ux * ux + uy * uy;
      // Projects the point onto the segment. From (0, 0) to (10, 0) with the point at (3, 4), t is
      // 0.3, the foot lies at (3, 0) and the distance is 4. Coinciding vertices have no direction
      // and take t = 0.
      double t = len2 > 0 ? (wx * ux + wy * uy) / len2 : 0;
      t = std::clamp(t, 0.0, 1.0);
      f.foot = {u.x + (v.x - u.x) * t, u.y + (v.y - u.y) * t};
      f.distance = std::hypot(wx - ux * t, wy - uy * t);
      // The length is summed up to the segment's earlier vertex, which may be the farther of the
      // two, and the piece up to the foot is added after the loop.
      from = lo;
    }
  }
  double along = 0;
  for (int32_t i = 0; i < from; ++i)
    if (joined(s, i)) along += seg_len(s.point(i), s.point(i + 1), mx, my);
  // Rounding could push the sum just past the total, so it is capped there.
  f.to_first = std::min(along + seg_len(s.point(from), f.foot, mx, my), f.total);
  return f;
}

// The point at a fraction of the polyline's length.
sunvex::xy_t point_at_fraction(const sunvex::shp_t& s, double fraction, double mx, double my, double* total) {
  *total = polyline_length(s, mx, my);
  double want = std::clamp(fraction, 0.0, 1.0) * *total;
  for (int32_t i = 0; i + 1 < s.num_points(); ++i) {
    if (!joined(s, i)) continue;
    const double l = seg_len(s.point(i), s.point(i + 1), mx, my);
    // `want` is the length still to go. With segments of 30 and 70 and a fraction of 0.5 it starts
    // at 50, is 20 after the first segment and ends 20/70 into the second. Segments without length
    // are passed over, which avoids a division by zero.
    if (want <= l && l > 0) {
      const double t = want / l;
      const sunvex::xy_t a = s.point(i), b = s.point(i + 1);
      return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
    }
    want -= l;
  }
  // Reached when rounding leaves a remainder past the last segment, or when the line has no
  // length.
  return s.point(s.num_points() - 1);
}

// Adds one record for each end of the edge, with the length from the foot point to that end. A
// foot 30 metres into a 100-metre edge gives direction 0 with length 30 and direction 1 with
// length 70.
void add_both_ends(std::vector<route_record_t>& out, const routing_index_t::apex_t& apex, int32_t caller,
                   const foot_t& f, int32_t edge_class, sunvex::xy_t point) {
  for (int32_t direction = 0; direction < 2; ++direction) {
    route_record_t r;
    r.caller = caller;
    r.direction = direction;
    r.length = direction == 0 ? f.to_first : f.total - f.to_first;
    r.distance = f.distance;
    r.edge_length = f.total;
    r.edge_class = edge_class;
    r.edge = apex.edge;
    r.node_id = 2 * apex.edge + (direction == 0 ? apex.offset0 : apex.offset1);
    r.cell = direction == 0 ? apex.cell0 : apex.cell1;
    r.point = point;
    r.foot = f.foot;
    out.push_back(r);
  }
}

}  // namespace

// Finds edges near a point by a growing box and returns two records for each of the nearest five
// at most, nearest first. An empty result means nothing was near enough or the point was unusable.
std::vector<route_record_t> routing_index_t::snap_point(sunvex::xy_t point, int32_t caller, double radius) {
  std::vector<route_record_t> out;
  double mx = 0, my = 0;
  unit_scale(unit_, point.y, &mx, &my);
  // The scale can be zero for an unknown unit or negative for a latitude past 90 degrees; a box
  // could not be formed from either.
  if (!(mx > 0) || !(my > 0) || !std::isfinite(point.x) || !std::isfinite(point.y)) return out;
  // The box reaches one metre to each side in the first pass and doubles with each further one, to
  // 128 metres in the eighth.
  double hx = 1 / mx, hy = 1 / my;
  for (int32_t pass = 0; pass < 8; ++pass, hx *= 2, hy *= 2) {
    spatial_search_t search(grid_.get(), {point.x - hx, point.y - hy, point.x + hx, point.y + hy}, 0, trx_);
    std::vector<int64_t> hits;
    for (bool more = grid_->first(search); more; more = grid_->next(search)) hits.push_back(search.result);
    if (hits.empty()) continue;
    // An edge reported more than once is measured once. The order by id also settles ties, since
    // the sort by distance below is stable.
    std::sort(hits.begin(), hits.end());
    hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
    struct candidate_t {
      apex_t apex;
      foot_t foot;
    };
    std::vector<candidate_t> candidates;
    for (int64_t id : hits) {
      candidate_t c;
      sunvex::shp_t shape;
      if (!read_apex(id, &c.apex) || !read_shape(id, &shape)) continue;
      c.foot = nearest_on_polyline(shape, point, mx, my);
      if (c.foot.distance < radius) candidates.push_back(c);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const candidate_t& a, const candidate_t& b) { return a.foot.distance < b.foot.distance; });
    if (candidates.size() > 5) candidates.resize(5);
    for (const auto& c : candidates) add_both_ends(out, c.apex, caller, c.foot, c.apex.edge_class, point);
    // The first box with any hit ends the search, even when none of its edges passes the radius
    // test.
    break;
  }
  return out;
}

// The point lies on the edge itself, so its distance is 0 and the foot serves as the point too;
// `find_route` measures the straight distance between these points.
std::vector<route_record_t> routing_index_t::snap_edge_fraction(int64_t edge, double fraction, int32_t caller) {
  std::vector<route_record_t> out;
  apex_t apex;
  sunvex::shp_t shape;
  if (!read_apex(edge, &apex) || !read_shape(edge, &shape)) return out;
  double mx = 0, my = 0;
  unit_scale(unit_, shape.point(0).y, &mx, &my);
  foot_t f;
  f.foot = point_at_fraction(shape, fraction, mx, my, &f.total);
  f.to_first = std::clamp(fraction, 0.0, 1.0) * f.total;
  add_both_ends(out, apex, caller, f, 1, f.foot);
  return out;
}

// ---- route search -------------------------------------------------------------------------

namespace {

// Gives the slot back on each way out of `find_route`, errors included. It is declared before the
// search objects there, so these are destroyed first, while the slot is still theirs.
struct slot_guard_t {
  routing_index_t& index;
  int32_t slot;
  ~slot_guard_t() {
    if (slot >= 0) index.release_slot(slot);
  }
};

}  // namespace

// True means that a route was found and its first row is loaded. Without a free slot, an edge near
// both points or a label reaching the target, it returns false. Old rows are cleared first, so a
// failure does not leave an earlier route behind.
bool routing_index_t::find_route(route_state_t& state) {
  state.route.clear();
  state.position = 0;
  const int32_t slot = acquire_slot();
  if (slot < 0) return false;
  slot_guard_t guard{*this, slot};
  // The last argument numbers the target: 0 here is the 0 later asked of `search.best`.
  state.snapped_target = state.exact ? snap_edge_fraction(state.target_edge, state.target_fraction, 0)
                                     : snap_point(state.target, 0);
  state.snapped_start = state.exact ? snap_edge_fraction(state.start_edge, state.start_fraction, 0)
                                    : snap_point(state.start, 0);
  if (state.snapped_start.empty() || state.snapped_target.empty()) return false;
  const sunvex::xy_t a = state.exact ? state.snapped_start[0].point : state.start;
  const sunvex::xy_t b = state.exact ? state.snapped_target[0].point : state.target;
  if (straight_meters(a, b) >= 10000000) {
    far_search_t far(*this, slot);
    for (const auto& r : state.snapped_start) far.add_start(r);
    far.run();
    return false;
  }
  target_set_t targets;
  // The search keeps a reference to `targets`, so the set is declared before it and outlives it.
  for (const auto& r : state.snapped_target) targets.add(r);
  route_search_t search(*this, slot, targets);
  for (const auto& r : state.snapped_start) search.add_start(r);
  search.run();
  if (!search.best(0).found) return false;
  emit(state, search);
  return load_row(state);
}

// Builds the rows from the target backwards. Target 0 must have been found, since its label is
// followed without a null check.
void routing_index_t::emit(route_state_t& state, route_search_t& search) {
  const route_search_t::best_t& best = search.best(0);
  const route_record_t& t = best.target;
  const route_search_t::label_t* label = best.label;
  auto percent = [](double length, double total) { return total > 0 ? 100.0 * length / total : 0.0; };
  const route_record_t& s = *[&] {
    const route_search_t::label_t* l = label;
    while (l->previous != nullptr) l = l->previous;
    return l->start;
  }();

  // With direction 0 the length already counts from the first end; with direction 1 it is turned
  // round, so 30 percent becomes 70. A start at 70 and a target at 20 give one reversed row from
  // 20 to 70.
  if (label->previous == nullptr && s.edge == t.edge) {
    // Start and target on one edge: both positions measured from the edge's first end.
    const double ps = s.direction == 0 ? percent(s.length, s.edge_length) : 100 - percent(s.length, s.edge_length);
    const double pt = t.direction == 0 ? percent(t.length, t.edge_length) : 100 - percent(t.length, t.edge_length);
    state.route.push_front({ps > pt, t.edge, best.cost, std::min(ps, pt), std::max(ps, pt)});
    return;
  }
  // The target's part: from its end to the foot point.
  const double dt = percent(t.length, t.edge_length);
  // A target foot 25 percent away from the end reached is 0 to 25 forward when that is the first
  // end, and 75 to 100 in reverse when it is the second.
  if (t.direction == 0) state.route.push_front({false, t.edge, best.cost, 0, dt});
  else state.route.push_front({true, t.edge, best.cost, 100 - dt, 100});
  int64_t head_edge = t.edge;
  for (const route_search_t::label_t* l = label; l->previous != nullptr; l = l->previous) {
    const route_node_t* from = l->previous->node;
    const route_node_t* to = l->node;
    // The shortest entry of the later node back to the earlier one: it runs against the
    // route, so a forward class there means the route travels the edge in reverse.
    const route_adjacency_t* pick = nullptr;
    for (const auto& a : to->adjacency())
      if (a.node_id == from->id && (pick == nullptr || a.length < pick->length)) pick = &a;
    route_row_t row;
    // Without an entry back, as on a one-way edge, the way that the label came by is used. That
    // one runs with the route, so the test of the sign is the opposite.
    if (pick != nullptr) {
      row.edge = pick->edge;
      row.revert = pick->signed_class > 0;
    } else {
      row.edge = l->via->edge;
      row.revert = l->via->signed_class < 0;
    }
    // The cost is the running total from the start to the later node, not that of this edge alone.
    row.cost = search.rank_by_distance ? l->distance : l->time;
    row.percent_from = 0;
    row.percent_to = 100;
    state.route.push_front(row);
    head_edge = row.edge;
  }
  // Skipped when the route's first row is already on the start's edge, so that edge is not listed
  // twice. Otherwise a foot 40 percent away from the second end gives 60 to 100 forward, at cost
  // 0.
  if (s.edge != head_edge) {
    // The start's part: from the foot point to its end.
    const double ds = percent(s.length, s.edge_length);
    if (s.direction == 0) state.route.push_front({true, s.edge, 0, 0, ds});
    else state.route.push_front({false, s.edge, 0, 100 - ds, 100});
  }
}

// Copies the row at `position` into the result row, in the column order of `route_result_layout`.
// Past the last row it returns false and leaves the result as it was.
bool routing_index_t::load_row(route_state_t& state) {
  route_row_t row;
  if (!state.route.at(state.position, &row)) return false;
  const aggr_t& l = route_result_layout();
  l.set_int(state.result, 0, 0);
  l.set_int(state.result, 1, row.edge);
  l.set_double(state.result, 2, row.percent_from);
  l.set_double(state.result, 3, row.percent_to);
  l.set_int(state.result, 4, row.revert ? 1 : 0);
  state.current_edge = row.edge;
  return true;
}

bool routing_index_t::next_route_row(route_state_t& state) {
  // `position` stops at the row count: the step past the last row fails in `load_row`, and later
  // calls end here.
  if (state.position >= state.route.size()) return false;
  ++state.position;
  return load_row(state);
}

}  // namespace qzd

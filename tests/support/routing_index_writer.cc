/*
 * Builds a routing index for tests from a list of edges. The edges are sorted and walked once,
 * which hands out nodes and cells and collects the rows for the sub-tables, the shape tree and the
 * grid index. Only then are the trees loaded and their sections added to the container. The ids,
 * cells and lengths handed out on the way are returned, so that a test can compare them with what
 * the reader finds.
 */
#include "tests/support/routing_index_writer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "db/index/routing_index.h"
#include "tests/support/index_writer.h"
#include "tests/support/page_composer.h"
#include "tests/support/shape_builder.h"
#include "tests/support/tree_loader.h"

namespace testsupport {

// Needs at least one point, since the box starts from the first. Starting there and not from zero
// keeps the box right for coordinates that are all negative or all far from the origin.
sunvex::shp_t routing_polyline(const std::vector<sunvex::xy_t>& points) {
  shape_test::Shape s{.code = 3, .kind = 50};
  double box[4] = {points[0].x, points[0].y, points[0].x, points[0].y};
  for (const auto& p : points) {
    box[0] = std::min(box[0], p.x);
    box[1] = std::min(box[1], p.y);
    box[2] = std::max(box[2], p.x);
    box[3] = std::max(box[3], p.y);
    s.xy.push_back(p.x);
    s.xy.push_back(p.y);
  }
  std::copy(box, box + 4, s.box);
  s.parts = {0};
  const auto bytes = shape_test::build(s);
  sunvex::shp_t shape;
  shape.assign_bytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return shape;
}

namespace {

constexpr double kDegree = 0.017453292519943295;

// Unit 1 is treated as degrees: a step in x shrinks with the cosine of the mean latitude, so at
// latitude 60 it counts half as much as the same step in y. Other units use one factor for both
// axes.
double metres(int32_t unit, sunvex::xy_t a, sunvex::xy_t b) {
  const double m = qzd::routing_unit_meters(unit);
  const double mx = unit == 1 ? m * std::cos((a.y + b.y) / 2 * kDegree) : m;
  return std::hypot((b.x - a.x) * mx, (b.y - a.y) * m);
}

// Takes one code per column and integer rows in the same column order. The tree is loaded first
// because the section records its root.
loaded_tree_t write_int_tree(ContainerWriter& writer, const std::u16string& name, const std::vector<int32_t>& codes,
                             const std::vector<std::vector<int64_t>>& rows) {
  qzd::aggr_t layout(static_cast<int32_t>(codes.size()), codes.data());
  page_test::row_set_t set(layout);
  for (const auto& r : rows) {
    qzd::page_row_t& row = set.add();
    for (size_t i = 0; i < r.size(); ++i) layout.set_int(row, static_cast<int32_t>(i), r[i]);
  }
  loaded_tree_t tree = load_tree(writer, layout, set.rows());
  writer.add_section({name, 300, tree.root, 0, {}});
  return tree;
}

}  // namespace

routing_index_written_t write_routing_index(ContainerWriter& writer, const routing_index_spec_t& spec,
                                            const std::vector<routing_edge_t>& edges_in) {
  std::vector<routing_edge_t> edges = edges_in;
  // The order decides the node ids: a shared end keeps the id of the first edge that reaches it,
  // which must be the one with the lowest id whatever order the caller used.
  std::sort(edges.begin(), edges.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  routing_index_written_t out;

  // The index's grid.
  const qzd::grid_extent_t& f = spec.full;
  const double width = f.xmax - f.xmin, height = f.ymax - f.ymin;
  const double m = qzd::routing_unit_meters(spec.unit);
  const double mx = spec.unit == 1 ? m * std::cos((f.ymin + f.ymax) / 2 * kDegree) : m;
  // One grid step is one metre until the extent exceeds 1048576 metres; beyond that the axis is
  // squeezed to fit, so 2097152 metres gives half a step per metre. An extent without width takes
  // scale 1 to avoid dividing by zero.
  const double sx = width > 0 ? std::min(width * mx, 1048576.0) / width : 1;
  const double sy = height > 0 ? std::min(height * m, 1048576.0) / height : 1;
  auto grid = [&](sunvex::xy_t p) {
    return std::pair<int64_t, int64_t>{static_cast<int64_t>((p.x - f.xmin) * sx + 0.5),
                                       static_cast<int64_t>((p.y - f.ymin) * sy + 0.5)};
  };
  const int64_t columns_end = grid({f.xmax, f.ymin}).first;
  // Cells are numbered row by row. With the default extent in metres and a shift of 12, the right
  // edge at 10000 lies in column 2, so a row has three cells and (5000,9000) falls in column 1 of
  // row 2, which is cell 7.
  auto cell_of = [&](sunvex::xy_t p) {
    const auto [gx, gy] = grid(p);
    const int64_t c = (gy >> spec.cell_shift) * ((columns_end >> spec.cell_shift) + 1) + (gx >> spec.cell_shift);
    if (c < 0 || c >= qzd::kRoutingCellCount) throw std::runtime_error("routing writer: cell out of range");
    return c;
  };

  // Nodes: ends with equal coordinates share the id of the first end given out there.
  std::map<std::pair<double, double>, int64_t> node_at;
  std::map<int64_t, sunvex::xy_t> node_point;
  // Returns the id already given to these exact coordinates, or else the candidate, so unused
  // candidates leave gaps. If edge 1 ends where edge 2 starts, that node stays 3 and candidate 4
  // is never used.
  auto node_of = [&](sunvex::xy_t p, int64_t candidate) {
    const auto [it, fresh] = node_at.emplace(std::pair{p.x, p.y}, candidate);
    if (fresh) node_point[candidate] = p;
    out.max_id = std::max(out.max_id, it->second);
    return it->second;
  };

  std::vector<std::vector<int64_t>> conj, apex, cord;
  std::vector<grid_index_row_t> grid_rows;
  const int32_t shape_codes[2] = {3, 8};
  qzd::aggr_t shape_layout(2, shape_codes);
  page_test::row_set_t shapes(shape_layout);
  std::vector<sunvex::shp_t> keep;
  // With room for every edge up front, push_back never moves the shapes that earlier rows were
  // given.
  keep.reserve(edges.size());
  for (const auto& e : edges) {
    const sunvex::xy_t a = e.points.front(), b = e.points.back();
    const int64_t base = 2 * e.id;
    const int64_t n0 = node_of(a, base), n1 = node_of(b, base + 1);
    const int64_t c0 = cell_of(a), c1 = cell_of(b);
    double length = 0;
    for (size_t i = 0; i + 1 < e.points.size(); ++i) length += metres(spec.unit, e.points[i], e.points[i + 1]);
    const int64_t len = std::llround(length);
    out.ends[e.id] = {n0, n1};
    out.node_cells[n0] = static_cast<int32_t>(c0);
    out.node_cells[n1] = static_cast<int32_t>(c1);
    out.lengths[e.id] = len;
    // Nodes are stored relative to twice the edge id, and a shared node can make the difference
    // negative: edge 2 starting at node 3 stores 3 - 4 = -1. The class is stored less one, so
    // class 1 becomes 0.
    conj.push_back({c0, c1, base, n0 - base, n1 - base, e.edge_class - 1, len, e.direction_bits});
    // The ends swap places, and the class is stored as -class. Forward values start at 0 and
    // backward ones at -1, so the sign tells them apart even for class 1.
    if (c1 != c0) conj.push_back({c1, c0, base, n1 - base, n0 - base, -e.edge_class, len, e.direction_bits});
    apex.push_back({e.id, c0, c1 - c0, n0 - base, n1 - base, e.edge_class - 1});

    keep.push_back(routing_polyline(e.points));
    qzd::page_row_t& row = shapes.add();
    shape_layout.set_int(row, 0, e.id);
    row.slot<qzd::shape_handle_t>(shape_layout.slot_offset(1))->assign_shape(keep.back());
    const sunvex::shp_t& s = keep.back();
    qzd::grid_extent_t box{s.point(0).x, s.point(0).y, s.point(0).x, s.point(0).y};
    for (int32_t i = 0; i < s.num_points(); ++i) {
      box.xmin = std::min(box.xmin, s.point(i).x);
      box.ymin = std::min(box.ymin, s.point(i).y);
      box.xmax = std::max(box.xmax, s.point(i).x);
      box.ymax = std::max(box.ymax, s.point(i).y);
    }
    grid_rows.push_back({box, e.id});
  }
  // Gives one row for each distinct node, in ascending id order because the map is sorted.
  for (const auto& [id, p] : node_point) {
    const auto [gx, gy] = grid(p);
    cord.push_back({id, gx, gy});
  }
  // Runs after `out` is complete, so the returned values still describe the undamaged index. The
  // shape tree and the grid index are out of its reach.
  if (spec.tamper) spec.tamper(conj, apex, cord);

  const loaded_tree_t shape_tree = load_tree(writer, shape_layout, shapes.rows());
  writer.add_section({spec.shape_section, 300, shape_tree.root, 0, {}});
  grid_index_spec_t g;
  g.section = spec.grid_section;
  g.full = spec.full;
  g.cells = spec.cells;
  write_grid_index(writer, g, grid_rows);
  write_int_tree(writer, spec.name + u"_CONJ", {2, 2, 2, 2, 2, 2, 2, 2}, conj);
  write_int_tree(writer, spec.name + u"_APEX", {2, 2, 2, 2, 2, 2}, apex);
  write_int_tree(writer, spec.name + u"_CORD", {3, 2, 2}, cord);
  // Written without rows, so that both sections exist under their names.
  write_int_tree(writer, spec.name + u"_FRWD", {3, 2}, {});
  write_int_tree(writer, spec.name + u"_BACK", {3, 2}, {});
  return out;
}

}  // namespace testsupport

/*
 * Tests shapes against rectangles and runs compiled operands on a value stack. The shape test
 * tries the cheap check first, points inside the rectangle, then segments crossing it, and last
 * whether a polygon surrounds it. Operands run on a shared machine, whose stack height and
 * instruction pointer are put back after each run.
 */
#include "db/index/query_services.h"

#include "db/index/grid_index.h"

namespace qzd {

namespace {

bool inside(const sunvex::xy_t& p, const grid_extent_t& r) {
  return p.x >= r.xmin && p.x <= r.xmax && p.y >= r.ymin && p.y <= r.ymax;
}

}  // namespace

bool segment_meets_extent(const sunvex::xy_t& a, const sunvex::xy_t& b, const grid_extent_t& r) {
  double t0 = 0, t1 = 1;
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.x - r.xmin, r.xmax - a.x, a.y - r.ymin, r.ymax - a.y};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
    } else {
      const double t = q[i] / p[i];
      // A negative p means the segment is entering at this edge, a positive one leaving. From
      // (0,5) to (10,5) against x 2 to 4, y 0 to 10, t0 becomes 0.2 and t1 0.4, so they meet.
      if (p[i] < 0) {
        if (t > t1) return false;
        if (t > t0) t0 = t;
      } else {
        if (t < t0) return false;
        if (t < t1) t1 = t;
      }
    }
  }
  return true;
}

bool shape_meets_extent(const sunvex::shp_t& shape, const grid_extent_t& rect) {
  const int32_t kind = shape.general_type();
  const int32_t n = shape.num_points();
  if (kind == 0 || n <= 0) return false;
  for (int32_t i = 0; i < n; ++i)
    if (inside(shape.point(i), rect)) return true;
  if (kind != 50 && kind != 51) return false;
  const int32_t parts = shape.num_parts();
  bool odd = false;
  const sunvex::xy_t corner{rect.xmin, rect.ymin};
  for (int32_t part = 0; part < parts; ++part) {
    const int32_t start = shape.part_start(part), size = shape.part_size(part);
    // Comparing with n - size rather than adding start and size avoids integer overflow.
    if (start < 0 || size <= 0 || start > n - size) continue;
    for (int32_t i = start + 1; i < start + size; ++i) {
      const sunvex::xy_t a = shape.point(i - 1), b = shape.point(i);
      if (segment_meets_extent(a, b, rect)) return true;
      // Crossings of a ray from the rectangle's corner to the right.
      if ((a.y > corner.y) != (b.y > corner.y) &&
          corner.x < (b.x - a.x) * (corner.y - a.y) / (b.y - a.y) + a.x)
        odd = !odd;
    }
  }
  // No segment tested touched the rectangle, so one corner speaks for all of it. Parity runs over
  // all parts: a corner inside both an outer ring and its hole counts as outside.
  return kind == 51 && odd;
}

namespace {
shape_rect_test_t g_shape_rect_test = shape_meets_extent;
}

void set_shape_rect_test(shape_rect_test_t test) { g_shape_rect_test = test ? test : shape_meets_extent; }
shape_rect_test_t shape_rect_test() { return g_shape_rect_test; }

operand_cell_t operand_machine_t::pop() {
  if (stack_.empty()) return {};
  operand_cell_t cell = std::move(stack_.back());
  stack_.pop_back();
  return cell;
}

operand_cell_t operand_machine_t::run(const operand_code_t& code) {
  const int32_t saved_ip = ip;
  const size_t saved_height = stack_.size();
  if (code) code(*this);
  operand_cell_t cell = stack_.size() > saved_height ? pop() : operand_cell_t{};
  // Drops extra cells the code left, or refills with null cells if it popped below the starting
  // height.
  stack_.resize(saved_height);
  ip = saved_ip;
  return cell;
}

operand_code_t operand_constant(operand_cell_t cell) {
  return [cell](operand_machine_t& vm) { vm.push(cell); };
}

}  // namespace qzd

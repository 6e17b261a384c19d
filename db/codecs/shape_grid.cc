#include "db/codecs/shape_grid.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "db/codecs/float_compressors.h"

namespace qzd {

namespace {

constexpr double kTolerance = 1e-7;

// The key that orders a finite double as an unsigned number (as `sort_finite_values`
// orders them).
uint64_t order_key(double v) {
  const uint64_t b = std::bit_cast<uint64_t>(v);
  return (b >> 63) != 0 ? ~b : b | (uint64_t{1} << 63);
}

// Origin and cell size of one axis (values finite, at least kMinPoints of them). `sorted`
// holds the first `known` values in ascending order on entry (a search of a shorter
// sample that this one extends), and all of them on return.
void search_axis(const std::vector<double>& values, std::vector<double>& sorted, size_t known, double* origin,
                 double* cell) {
  *origin = *std::min_element(values.begin(), values.end());
  double o = 0;
  double step = 0;
  // The origin the grid search gives is not used, so the order of zeros of either sign
  // does not matter: the values are sorted the fast way, the new ones merged into those
  // already sorted in the order of a whole sort.
  sorted.resize(values.size());
  std::copy(values.begin() + static_cast<ptrdiff_t>(known), values.end(), sorted.begin() + static_cast<ptrdiff_t>(known));
  sort_finite_values(sorted.data() + known, values.size() - known);
  if (known > 0)
    std::inplace_merge(sorted.begin(), sorted.begin() + static_cast<ptrdiff_t>(known), sorted.end(),
                       [](double a, double b) { return order_key(a) < order_key(b); });
  if (find_grid_sorted(sorted.data(), sorted.size(), kTolerance, &o, &step) && std::isfinite(step) && step > 0) {
    while (step > 1) step /= 10;
    *cell = step;
  } else {
    *cell = kTolerance;
  }
}

}  // namespace

int64_t cell_of(double v, double cell) {
  const double q = std::floor(v / cell + 0.5);
  if (std::isnan(q)) return 0;
  if (q >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (q < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(q);
}

bool gridInfo::search(std::span<const shape_point_t> points, size_t min_points, size_t max_points) {
  has_grid = 0;
  const size_t n = std::min(points.size(), max_points);
  if (n < std::max<size_t>(min_points, 1)) return false;
  for (size_t i = 0; i < n; ++i) {
    if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) return false;
  }
  // A page writer measures a page many times over with the same leading shapes, so the
  // thread keeps its last search: the same sample, bit for bit, gives the same grid.
  // It also keeps the sample's coordinates sorted: a page grown from the same first shapes
  // has a sample that extends the last one, whose sorted coordinates are merged with the
  // new ones instead of sorting them all again.
  struct last_search_t {
    std::vector<shape_point_t> sample;
    std::vector<double> sorted_x, sorted_y;
    double x_origin = 0, x_cell = 0, y_origin = 0, y_cell = 0;
  };
  thread_local last_search_t last;
  const size_t bytes = n * sizeof(shape_point_t);
  if (last.sample.size() != n || std::memcmp(last.sample.data(), points.data(), bytes) != 0) {
    std::vector<double> xs(n), ys(n);
    for (size_t i = 0; i < n; ++i) {
      xs[i] = points[i].x;
      ys[i] = points[i].y;
    }
    const size_t known = last.sample.size();
    const bool extends = known > 0 && known < n && last.sorted_x.size() == known && last.sorted_y.size() == known &&
                         std::memcmp(last.sample.data(), points.data(), known * sizeof(shape_point_t)) == 0;
    last.sample.clear();
    search_axis(xs, last.sorted_x, extends ? known : 0, &last.x_origin, &last.x_cell);
    search_axis(ys, last.sorted_y, extends ? known : 0, &last.y_origin, &last.y_cell);
    last.sample.assign(points.begin(), points.begin() + static_cast<ptrdiff_t>(n));
  }
  x_origin = last.x_origin, x_cell = last.x_cell;
  y_origin = last.y_origin, y_cell = last.y_cell;
  shift_x = shift_y = 0;
  has_grid = 1;
  return true;
}

shape_cells_t gridInfo::first_cells(const shape_point_t& p) const {
  return {cell_of(p.x - x_origin, x_cell), cell_of(p.y - y_origin, y_cell)};
}

shape_cells_t gridInfo::snap(std::span<shape_point_t> points, shape_cells_t* deltas) const {
  if (points.empty()) return {};
  const shape_cells_t first = first_cells(points[0]);
  for (size_t i = 1; i < points.size(); ++i) {
    shape_cells_t& d = deltas[i - 1];
    d.x = cell_of(points[i].x - points[i - 1].x, x_cell);
    d.y = cell_of(points[i].y - points[i - 1].y, y_cell);
    points[i].x = static_cast<double>(d.x) * x_cell + points[i - 1].x;
    points[i].y = static_cast<double>(d.y) * y_cell + points[i - 1].y;
  }
  return first;
}

void gridInfo::snap_cells(std::span<const std::span<const shape_point_t>> shapes, shape_cells_t* const* deltas,
                          shape_cells_t* firsts) const {
  // A shape being snapped: its points, the next one, and the snapped point before it.
  struct lane_t {
    const shape_point_t* points = nullptr;
    size_t count = 0, next = 0;
    shape_cells_t* deltas = nullptr;
    double x = 0, y = 0;
  };
  constexpr size_t kLanes = 4;
  lane_t lanes[kLanes];
  size_t taken = 0;
  // Gives the lane the next shape with a point after its first; false when none is left.
  const auto start = [&](lane_t& lane) {
    while (taken < shapes.size()) {
      const size_t i = taken++;
      const std::span<const shape_point_t> points = shapes[i];
      firsts[i] = points.empty() ? shape_cells_t{} : first_cells(points[0]);
      if (points.size() < 2) continue;
      lane = {points.data(), points.size(), 1, deltas[i], points[0].x, points[0].y};
      return true;
    }
    return false;
  };
  size_t active = 0;
  for (lane_t& lane : lanes)
    if (start(lane)) ++active;
  // The lanes that hold a shape are the first `active` ones: a lane whose shapes ran out
  // takes the last active lane's shape.
  while (active > 0) {
    for (size_t l = 0; l < active;) {
      lane_t& lane = lanes[l];
      const shape_point_t& p = lane.points[lane.next];
      shape_cells_t& d = lane.deltas[lane.next - 1];
      d.x = cell_of(p.x - lane.x, x_cell);
      d.y = cell_of(p.y - lane.y, y_cell);
      lane.x = static_cast<double>(d.x) * x_cell + lane.x;
      lane.y = static_cast<double>(d.y) * y_cell + lane.y;
      if (++lane.next < lane.count || start(lane)) {
        ++l;
        continue;
      }
      lane = lanes[--active];
    }
  }
}

void gridInfo::rebuild(shape_cells_t first, const shape_cells_t* deltas, std::span<shape_point_t> out) const {
  if (out.empty()) return;
  out[0].x = static_cast<double>(first.x) * x_cell + x_origin;
  out[0].y = static_cast<double>(first.y) * y_cell + y_origin;
  for (size_t i = 1; i < out.size(); ++i) {
    out[i].x = out[i - 1].x + static_cast<double>(deltas[i - 1].x) * x_cell;
    out[i].y = out[i - 1].y + static_cast<double>(deltas[i - 1].y) * y_cell;
  }
}

}  // namespace qzd

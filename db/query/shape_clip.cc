#include "db/query/shape_clip.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/shape_buffer.h"
#include "db/codecs/bit_stream.h"
#include "db/index/grid_index.h"
#include "db/index/query_services.h"

namespace qzd {

using sunvex::shp_t;

static_assert(sizeof(clip_point_t) == 16, "points are read straight from the shape's x, y pairs");

namespace {

// Clipping moves each end onto a boundary; a handful of passes always settle a segment, and
// the bound keeps rounding from ever turning that into an endless loop.
constexpr int kMaxClipPasses = 16;

bool is_line(int32_t t) { return t == 3 || t == 10 || t == 13 || t == 23; }
bool is_area(int32_t t) { return t == 5 || t == 15 || t == 19 || t == 25; }
bool is_multipoint(int32_t t) { return t == 8 || t == 18 || t == 20 || t == 28; }

bool has_x_bit(int code) { return (code & 3) != 0; }
bool is_corner_code(int code) { return (code & 3) != 0 && (code & 12) != 0; }

}  // namespace

int line_outcode(const clip_rect_t& r, clip_point_t p) {
  int code = 0;
  if (p.x < r.xmin) code |= 1;
  if (p.x > r.xmax) code |= 2;
  if (p.y < r.ymin) code |= 8;
  if (p.y > r.ymax) code |= 4;
  return code;
}

int ring_outcode(const clip_rect_t& r, double x, double y) {
  int code = 0;
  if (x < r.xmin) code |= 1;
  else if (x >= r.xmax) code |= 2;
  if (y < r.ymin) code |= 4;
  else if (y >= r.ymax) code |= 8;
  return code;
}

int clip_segment(const clip_rect_t& r, clip_point_t& a, clip_point_t& b) {
  int c1 = line_outcode(r, a), c2 = line_outcode(r, b);
  // An inside end on the rectangle's edge needs no special case: the outside end is moved
  // onto the boundary like any other, so the piece ends at the edge point.
  int result = 0;
  for (int pass = 0; c1 | c2; ++pass) {
    if ((c1 & c2) || pass == kMaxClipPasses) return 4;
    const bool first = c1 != 0;
    clip_point_t& p = first ? a : b;
    const int code = first ? c1 : c2;
    if (code & 1) {
      p.y += (a.y - b.y) * (r.xmin - p.x) / (a.x - b.x);
      p.x = r.xmin;
    } else if (code & 2) {
      p.y += (a.y - b.y) * (r.xmax - p.x) / (a.x - b.x);
      p.x = r.xmax;
    }
    if (code & 8) {
      p.x += (a.x - b.x) * (r.ymin - p.y) / (a.y - b.y);
      p.y = r.ymin;
    } else if (code & 4) {
      p.x += (a.x - b.x) * (r.ymax - p.y) / (a.y - b.y);
      p.y = r.ymax;
    }
    result |= first ? 1 : 2;
    if (first) c1 = line_outcode(r, a);
    else c2 = line_outcode(r, b);
  }
  return result;
}

void clip_line_part(const clip_rect_t& r, const clip_point_t* points, size_t count, clipped_shape_t& out) {
  bool in_part = false;
  for (size_t i = 0; i + 1 < count; ++i) {
    clip_point_t a = points[i], b = points[i + 1];
    const int result = clip_segment(r, a, b);
    if (result == 4) continue;
    if (!in_part) {
      out.part_starts.push_back(static_cast<int32_t>(out.points.size()));
      in_part = true;
    }
    if (result & 2) in_part = false;
    out.points.push_back(a);
    if (!in_part || i + 2 == count) out.points.push_back(b);
  }
}

void ring_clipper_t::set_rect(const clip_rect_t& r) {
  orig_ = wide_ = r;
  dx_ = (r.xmax - r.xmin) * 0.0001;
  dy_ = (r.ymax - r.ymin) * 0.0001;
  wide_.xmin -= dx_;
  wide_.xmax += dx_;
  wide_.ymin -= dy_;
  wide_.ymax += dy_;
  begin_ring();
}

void ring_clipper_t::begin_ring() {
  ring_.clear();
  prev_code_ = 0;
}

void ring_clipper_t::add_point(double x, double y) {
  const size_t n = ring_.size();
  if (n == 0) {
    ring_.push_back({x, y});
    return;
  }
  clip_point_t& b = ring_[n - 1];
  if (b.x == x && b.y == y) return;
  if (n >= 2) {
    const clip_point_t& a = ring_[n - 2];
    const bool same_x = a.x == b.x && b.x == x && on_clipping_line_x(x);
    const bool same_y = a.y == b.y && b.y == y && on_clipping_line_y(y);
    if (same_x || same_y) {
      if (a.x == x && a.y == y) {
        ring_.pop_back();
      } else {
        b.x = x;
        b.y = y;
      }
      return;
    }
  }
  ring_.push_back({x, y});
}

void ring_clipper_t::add_corner(int code) { add_point(corner_x(code), corner_y(code)); }

int ring_clipper_t::corner_index(const clip_point_t& p) const {
  const double west = corner_x(1), east = corner_x(2), south = corner_y(4), north = corner_y(8);
  if (p.y == south) return p.x == west ? 0 : p.x == east ? 1 : -1;
  if (p.y == north) return p.x == east ? 2 : p.x == west ? 3 : -1;
  return -1;
}

bool ring_clipper_t::covers_nothing() const {
  if (ring_.empty()) return true;
  // Steps between neighbouring corners count +1 counterclockwise and -1 clockwise; their
  // sum over the closed ring is four times its winding around the rectangle. A diagonal
  // step (no side of the square) keeps the ring.
  const int first = corner_index(ring_.front());
  if (first < 0) return false;
  int last = first, steps = 0;
  auto step = [&steps](int from, int to) {
    const int d = (to - from + 4) % 4;
    if (d == 2) return false;
    steps += d == 1 ? 1 : d == 3 ? -1 : 0;
    return true;
  };
  for (size_t i = 1; i < ring_.size(); ++i) {
    const int at = corner_index(ring_[i]);
    if (at < 0 || !step(last, at)) return false;
    last = at;
  }
  return step(last, first) && steps == 0;
}

void ring_clipper_t::add_corners(int a, int b) {
  if (a == 0 || b == 0) return;
  if (is_corner_code(a)) {
    add_corner(a);
    const int rest = b & ~a;
    if (rest) add_corner(has_x_bit(rest) ? (a & 12) | rest : (a & 3) | rest);
  } else if (is_corner_code(b)) {
    if ((a & b) != a) add_corner(has_x_bit(a) ? (b & 12) | a : (b & 3) | a);
    add_corner(b);
  } else if (a != b) {
    add_corner(a | b);
  }
}

void ring_clipper_t::step_within_region(clip_point_t p, int code) {
  if (is_corner_code(code)) add_corner(code);
  prev_ = p;
}

void ring_clipper_t::add_vertex(clip_point_t p) {
  if (ring_.empty() && prev_code_ == 0) {
    prev_ = p;
    prev_code_ = ring_outcode(wide_, p.x, p.y);
    if (prev_code_ == 0) add_point(p);
    return;
  }
  if (too_close(p, prev_)) return;
  const int code = ring_outcode(wide_, p.x, p.y);
  if (prev_code_ == 0 && code == 0) {
    add_point(p);
    prev_ = p;
    prev_code_ = code;
    return;
  }
  if (code == prev_code_) return step_within_region(p, code);
  clip_point_t a = prev_, b = p;
  int c0 = prev_code_, c1 = code;
  const double west = wide_.xmin, east = wide_.xmax - dx_, south = wide_.ymin, north = wide_.ymax - dy_;
  for (int pass = 0; (c0 | c1) && !(c0 & c1); ++pass) {
    if (pass == kMaxClipPasses) {
      c0 = c1 = 15;  // did not settle: treat the segment as missing the rectangle
      break;
    }
    if (a.x == b.x) {
      for (auto [q, c] : {std::pair{&a, &c0}, std::pair{&b, &c1}}) {
        if (*c == 0) continue;
        q->y = std::fmin(std::fmax(q->y, south), north);
        *c = 0;
      }
      break;
    }
    if (a.y == b.y) {
      for (auto [q, c] : {std::pair{&a, &c0}, std::pair{&b, &c1}}) {
        if (*c == 0) continue;
        q->x = std::fmin(std::fmax(q->x, west), east);
        *c = 0;
      }
      break;
    }
    const bool first = c0 != 0;
    clip_point_t& q = first ? a : b;
    const int c = first ? c0 : c1;
    if (c & 1) {
      q.y += (a.y - b.y) * (west - q.x) / (a.x - b.x);
      q.x = west;
    } else if (c & 2) {
      q.y += (a.y - b.y) * (east - q.x) / (a.x - b.x);
      q.x = east;
    } else if (c & 4) {
      q.x += (a.x - b.x) * (south - q.y) / (a.y - b.y);
      q.y = south;
    } else {
      q.x += (a.x - b.x) * (north - q.y) / (a.y - b.y);
      q.y = north;
    }
    (first ? c0 : c1) = ring_outcode(wide_, q.x, q.y);
  }
  if (prev_code_ == 0) {
    add_point(b);
  } else {
    add_corners(prev_code_, c0 ? c0 : ring_outcode(orig_, a.x, a.y));
    if (c0 & c1) {
      add_corners(c0, c1);
    } else {
      add_point(a);
      add_point(b);
    }
  }
  if (code != 0) add_corners(c1 ? c1 : ring_outcode(orig_, b.x, b.y), code);
  prev_ = p;
  prev_code_ = code;
}

void ring_clipper_t::clip_ring(const uint8_t* xy, int32_t count, clipped_shape_t& out) {
  if (count <= 0) return;
  const auto n = static_cast<size_t>(count);
  auto vertex = [xy](size_t i) {
    clip_point_t p;
    std::memcpy(&p, xy + 16 * i, 16);
    return p;
  };
  clip_point_t lo = vertex(0), hi = lo;
  bool has_nan = false;
  for (size_t i = 1; i < n; ++i) {
    const clip_point_t p = vertex(i);
    has_nan |= p.x != p.x || p.y != p.y;
    lo.x = p.x < lo.x ? p.x : lo.x;
    hi.x = p.x > hi.x ? p.x : hi.x;
    lo.y = p.y < lo.y ? p.y : lo.y;
    hi.y = p.y > hi.y ? p.y : hi.y;
  }
  has_nan |= lo.x != lo.x || lo.y != lo.y;
  // The region codes are monotonic in x and in y, so equal codes at both ends of the
  // extent mean every vertex has that code.
  const int code = ring_outcode(wide_, lo.x, lo.y);
  if (!has_nan && code == ring_outcode(wide_, hi.x, hi.y)) {
    // Every segment stays in one outside region: an edge region adds nothing, a corner
    // region at most its corner, a ring that covers nothing and is left out.
    if (code != 0) return;
    // Wholly inside and off the clipping lines: every kept vertex is kept as it is.
    if (lo.x > wide_.xmin && hi.x < wide_.xmax - dx_ && lo.y > wide_.ymin && hi.y < wide_.ymax - dy_) {
      const size_t first_index = out.points.size();
      out.part_starts.push_back(static_cast<int32_t>(first_index));
      clip_point_t last = vertex(0);
      out.points.push_back(last);
      for (size_t i = 1; i < n; ++i) {
        const clip_point_t p = vertex(i);
        if (too_close(p, last)) continue;
        out.points.push_back(p);
        last = p;
      }
      for (size_t k = out.points.size() - first_index; k < 3; ++k) out.points.push_back(out.points[first_index]);
      return;
    }
  }
  begin_ring();
  // Whether the ring ends at the corner of the outside region at hand: within a run of
  // vertices in that region only the last point moves on.
  bool at_corner = false;
  for (size_t i = 0; i < n; ++i) {
    const clip_point_t p = vertex(i);
    if (prev_code_ != 0) {
      // Runs of vertices in the outside region of the one before, as `add_vertex` takes
      // them, without a call per vertex: the region's corner once, then only the last point.
      const int code = ring_outcode(wide_, p.x, p.y);
      if (code == prev_code_) {
        if (too_close(p, prev_)) continue;
        if (at_corner) {
          prev_ = p;
        } else {
          // The corner, once appended, stays the ring's last point (it lies on no clipping
          // line, so no later corner of this region replaces it).
          step_within_region(p, code);
          at_corner = true;
        }
        continue;
      }
    }
    at_corner = false;
    add_vertex(p);
  }
  finish_ring(out);
}

void ring_clipper_t::finish_ring(clipped_shape_t& out) const {
  if (covers_nothing()) return;
  out.part_starts.push_back(static_cast<int32_t>(out.points.size()));
  out.points.insert(out.points.end(), ring_.begin(), ring_.end());
  for (size_t n = ring_.size(); n < 3; ++n) out.points.push_back(ring_.front());
}

namespace {

shp_t make_shape(int32_t type, const clipped_shape_t& c, bool with_parts) {
  shp_t s;
  if (c.points.empty()) return s;
  const auto n = static_cast<int32_t>(c.points.size());
  const auto parts = with_parts ? static_cast<int32_t>(c.part_starts.size()) : 0;
  if (!s.create(type, n, parts, 0, 0)) return shp_t();
  // clip_point_t is exactly one x, y pair, so the points go into the buffer as they are.
  const size_t points_offset = static_cast<size_t>(s.points() - s.data());
  std::memcpy(s.writable_data() + points_offset, c.points.data(), 16 * c.points.size());
  if (parts) {
    const size_t offset = static_cast<size_t>(s.parts() - s.data());
    std::memcpy(s.writable_data() + offset, c.part_starts.data(), 4 * c.part_starts.size());
  }
  s.refresh();
  s.update_extent();
  return s;
}

std::vector<clip_point_t> part_points(const shp_t& shape, int32_t part) {
  std::vector<clip_point_t> pts;
  const int32_t start = shape.part_start(part);
  const int32_t size = shape.part_size(part);
  pts.reserve(static_cast<size_t>(size));
  for (int32_t i = 0; i < size; ++i) {
    const sunvex::xy_t p = shape.point(start + i);
    pts.push_back({p.x, p.y});
  }
  return pts;
}

}  // namespace

namespace {

// The points and part starts under construction, reused by the calls on one thread so that
// a clip allocates only its result; given back once a large shape has grown them.
class scratch_shape_t {
 public:
  scratch_shape_t() {
    shape_.points.clear();
    shape_.part_starts.clear();
  }
  ~scratch_shape_t() {
    constexpr size_t kKeptBytes = 1 << 20;
    if (shape_.points.capacity() * sizeof(clip_point_t) + shape_.part_starts.capacity() * 4 > kKeptBytes)
      shape_ = clipped_shape_t();
  }
  scratch_shape_t(const scratch_shape_t&) = delete;
  scratch_shape_t& operator=(const scratch_shape_t&) = delete;
  clipped_shape_t& get() { return shape_; }

 private:
  static thread_local clipped_shape_t shape_;
};

thread_local clipped_shape_t scratch_shape_t::shape_;

}  // namespace

shp_t clip_shape(const shp_t& shape, const clip_rect_t& r, double precision) {
  const int32_t type = shape.type();
  scratch_shape_t scratch;
  clipped_shape_t& out = scratch.get();
  if (is_line(type)) {
    for (int32_t part = 0; part < shape.num_parts(); ++part) {
      const std::vector<clip_point_t> pts = part_points(shape, part);
      clip_line_part(r, pts.data(), pts.size(), out);
    }
    return make_shape(type, out, true);
  }
  if (is_area(type)) {
    ring_clipper_t clipper(precision);
    clipper.set_rect(r);
    const uint8_t* xy = shape.points();
    // The header is read once: the part starts straight from the buffer, each part ending
    // where the next one starts (the last at the point count).
    const int32_t parts = shape.num_parts(), points = shape.num_points();
    const uint8_t* starts = parts > 0 ? shape.parts() : nullptr;
    for (int32_t part = 0; part < parts && starts != nullptr; ++part) {
      const int32_t start = sunvex::load_le_i32(starts + 4 * static_cast<size_t>(part));
      const int64_t next = part + 1 < parts ? sunvex::load_le_i32(starts + 4 * static_cast<size_t>(part + 1)) : points;
      const auto size = static_cast<int32_t>(next - start);
      clipper.clip_ring(xy + 16 * static_cast<size_t>(start), size, out);
    }
    return make_shape(type, out, true);
  }
  if (is_multipoint(type)) {
    for (int32_t i = 0; i < shape.num_points(); ++i) {
      const sunvex::xy_t p = shape.point(i);
      if (line_outcode(r, {p.x, p.y}) == 0) out.points.push_back({p.x, p.y});
    }
    return make_shape(type, out, false);
  }
  return shape;
}

namespace {

bool inside(clip_point_t p, const clip_rect_t& r) {
  return p.x >= r.xmin && p.x <= r.xmax && p.y >= r.ymin && p.y <= r.ymax;
}

// Whether the segment touches the rectangle, edges included. The segment's line is clipped
// to the rectangle, so a segment that cuts across a corner with both ends outside counts too
// (testing only the edge on the second end's side would miss it).
bool segment_touches_rect(clip_point_t p0, clip_point_t p1, const clip_rect_t& r) {
  return segment_meets_extent({p0.x, p0.y}, {p1.x, p1.y}, {r.xmin, r.ymin, r.xmax, r.ymax});
}

}  // namespace

shp_t clip_stored_shape(const shape_handle_t& stored, const clip_rect_t& r, double precision) {
  if (!(stored.is_compressed() && stored.shape_type == 5)) {
    shp_t shape;
    if (!stored.load_shape(shape, nullptr)) shape = shp_t();
    return clip_shape(shape, r, precision);
  }
  huff_shape_state_t state;
  if (!stored.open_reader(state)) return shp_t();
  constexpr int32_t kBatch = 16;
  clip_point_t batch[kBatch];
  ring_clipper_t clipper(precision);
  clipper.set_rect(r);
  scratch_shape_t scratch;
  clipped_shape_t& out = scratch.get();
  const int32_t parts = state.part_starts ? state.part_count : 1;
  bool exhausted = false;
  for (int32_t part = 0; part < parts && !exhausted; ++part) {
    // Each batch stays inside its part, so no ring takes points of the next one.
    int32_t size = state.point_count;
    if (state.part_starts) {
      int32_t start, next = state.point_count;
      std::memcpy(&start, state.part_starts + 4 * static_cast<size_t>(part), 4);
      if (part + 1 < parts) std::memcpy(&next, state.part_starts + 4 * static_cast<size_t>(part + 1), 4);
      size = next - start;
    }
    clipper.begin_ring();
    for (int32_t left = size; left > 0;) {
      const int32_t got = stored.read_points(state, batch, std::min(left, kBatch));
      if (got <= 0 || got > kBatch) {
        exhausted = true;
        break;
      }
      for (int32_t i = 0; i < got; ++i) clipper.add_vertex(batch[i]);
      left -= got;
    }
    clipper.finish_ring(out);
  }
  return make_shape(5, out, true);
}

bool shape_overlaps_rect(const shp_t& shape, const clip_rect_t& r) {
  // The header is read once; a point index outside the points reads as (0, 0), as
  // shp_t::point gives it.
  const uint8_t* xy = shape.points();
  const int64_t n = xy != nullptr ? shape.num_points() : 0;
  auto point = [xy, n](int64_t i) -> clip_point_t {
    if (i < 0 || i >= n) return {0, 0};
    return {sunvex::load_le_f64(xy + 16 * i), sunvex::load_le_f64(xy + 16 * i + 8)};
  };
  const int32_t general = shape.general_type();
  if (general == sunvex::kShapePoint || general == sunvex::kShapeMultipoint) {
    for (int64_t i = 0; i < n; ++i)
      if (inside(point(i), r)) return true;
    return false;
  }
  const int32_t parts = shape.num_parts();
  const uint8_t* starts = parts > 0 ? shape.parts() : nullptr;
  auto part_start = [starts](int32_t part) -> int64_t {
    return sunvex::load_le_i32(starts + 4 * static_cast<size_t>(part));
  };
  auto part_size = [&](int32_t part) -> int64_t {
    const int64_t next = part + 1 < parts ? part_start(part + 1) : shape.num_points();
    return static_cast<int32_t>(next - part_start(part));
  };
  for (int32_t part = 0; part < parts && starts != nullptr; ++part) {
    const int64_t start = part_start(part), size = part_size(part);
    for (int64_t k = 0; k + 1 < size; ++k)
      if (segment_touches_rect(point(start + k), point(start + k + 1), r)) return true;
  }
  if (general != sunvex::kShapePolygon && general != sunvex::kShapeMultipatch) return false;
  // The centre: inside when a ray to the left crosses the edges an odd number of times.
  const double cx = (r.xmin + r.xmax) * 0.5, cy = (r.ymin + r.ymax) * 0.5;
  int count = 0;
  for (int32_t part = 0; part < parts && starts != nullptr; ++part) {
    const int64_t start = part_start(part), size = part_size(part);
    for (int64_t k = 0; k + 1 < size; ++k) {
      const clip_point_t a = point(start + k), b = point(start + k + 1);
      if ((cy > a.y) == (cy > b.y)) continue;
      const double t = (cx - a.x) * (b.y - a.y), v = (b.x - a.x) * (cy - a.y);
      if (t == v) return true;
      if ((t > v && cy > a.y) || (t < v && cy <= a.y)) ++count;
    }
  }
  return (count & 1) != 0;
}

namespace {

int32_t quantise(double v, double scale) {
  const double q = v * scale;
  if (std::isnan(q)) return 0;
  if (q >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (q <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(q);
}

void pack_int_array(bit_writer_t& w, const std::vector<int32_t>& v) {
  if (v.empty()) return;
  if (v.size() == 1) {
    w.put_vluint7(static_cast<uint32_t>(v[0]));
    return;
  }
  int32_t lo = v[0], hi = v[0];
  for (int32_t x : v) {
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  const auto range = static_cast<uint32_t>(static_cast<int64_t>(hi) - lo);
  const int width = range == 0 ? 0 : 32 - std::countl_zero(range);
  w.put_vluint7(static_cast<uint32_t>(lo));
  w.put_vluint7(static_cast<uint32_t>(width));
  for (int32_t x : v) w.put(static_cast<uint32_t>(static_cast<int64_t>(x) - lo), width);
}

}  // namespace

std::vector<uint8_t> pack_shape(const shp_t& shape, double precision) {
  const double scale = 1 / (precision == 0 ? 1 : precision);
  const int32_t n = shape.num_points();
  const int32_t parts = shape.num_parts();
  std::vector<int32_t> xs, ys, firsts;
  int32_t dropped = 0;
  int32_t next_part = 0;
  for (int32_t i = 0; i < n; ++i) {
    bool starts_part = false;
    while (next_part < parts && shape.part_start(next_part) == i) {
      firsts.push_back(i - dropped);
      ++next_part;
      starts_part = true;
    }
    const sunvex::xy_t p = shape.point(i);
    const int32_t x = quantise(p.x, scale), y = quantise(p.y, scale);
    if (!starts_part && !xs.empty() && xs.back() == x && ys.back() == y) {
      ++dropped;
      continue;
    }
    xs.push_back(x);
    ys.push_back(y);
  }
  while (next_part < parts) {  // parts that start beyond the points
    firsts.push_back(static_cast<int32_t>(xs.size()));
    ++next_part;
  }
  std::vector<uint8_t> bytes(32 + 5 * firsts.size() + 2 * (10 + 4 * xs.size()));
  bit_writer_t w(bytes.data(), bytes.size());
  w.put_vluint7(static_cast<uint32_t>(shape.type()));
  w.put_vluint7(static_cast<uint32_t>(xs.size()));
  w.put_vluint7(static_cast<uint32_t>(parts));
  if (parts > 1)
    for (int32_t f : firsts) w.put_vluint7(static_cast<uint32_t>(f));
  pack_int_array(w, xs);
  pack_int_array(w, ys);
  bytes.resize(static_cast<size_t>(w.finish()));
  return bytes;
}

}  // namespace qzd

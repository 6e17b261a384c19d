#include "db/query/shape_clip.h"

#include <cmath>
#include <cstring>

namespace qzd {

using sunvex::shp_t;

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

void ring_clipper_t::add_point(clip_point_t p) {
  if (!ring_.empty() && ring_.back() == p) return;
  const size_t n = ring_.size();
  if (n >= 2) {
    const clip_point_t& a = ring_[n - 2];
    const clip_point_t& b = ring_[n - 1];
    const bool same_x = a.x == b.x && b.x == p.x && on_clipping_line_x(p.x);
    const bool same_y = a.y == b.y && b.y == p.y && on_clipping_line_y(p.y);
    if (same_x || same_y) {
      if (a == p) ring_.pop_back();
      else ring_.back() = p;
      return;
    }
  }
  ring_.push_back(p);
}

void ring_clipper_t::add_corner(int code) {
  const double x = (code & 1) ? wide_.xmin - dx_ : wide_.xmax + dx_;
  const double y = (code & 4) ? wide_.ymin - dy_ : wide_.ymax + dy_;
  add_point({x, y});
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

void ring_clipper_t::add_vertex(clip_point_t p) {
  if (ring_.empty() && prev_code_ == 0) {
    prev_ = p;
    prev_code_ = ring_outcode(wide_, p.x, p.y);
    if (prev_code_ == 0) add_point(p);
    return;
  }
  if (p == prev_ || (std::fabs(p.x - prev_.x) + std::fabs(p.y - prev_.y)) * 0.5 < precision_) return;
  const int code = ring_outcode(wide_, p.x, p.y);
  if (prev_code_ == 0 && code == 0) {
    add_point(p);
    prev_ = p;
    prev_code_ = code;
    return;
  }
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

void ring_clipper_t::finish_ring(clipped_shape_t& out) const {
  if (ring_.empty()) return;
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
  std::vector<double> xy;
  xy.reserve(2 * c.points.size());
  for (const clip_point_t& p : c.points) {
    xy.push_back(p.x);
    xy.push_back(p.y);
  }
  s.set_points(xy.data());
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

shp_t clip_shape(const shp_t& shape, const clip_rect_t& r, double precision) {
  const int32_t type = shape.type();
  clipped_shape_t out;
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
    for (int32_t part = 0; part < shape.num_parts(); ++part) {
      clipper.begin_ring();
      for (const clip_point_t& p : part_points(shape, part)) clipper.add_vertex(p);
      clipper.finish_ring(out);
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

}  // namespace qzd

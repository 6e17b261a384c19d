// Test-side writer of shape buffers: builds any layout (parts, part types, Z, M, IDs,
// curve segments) by appending fields in order, written straight from the layout
// tables rather than through the production code, so that a misreading shared by
// reader and writer is less likely. The curve section holds exactly the segments given
// (no reserve).
#pragma once

// Tests describe shapes with designated initializers naming only the fields they need;
// g++ warns about every field left to its default.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace shape_test {

inline constexpr uint64_t kEmptyBits = 0x7FFF000000000000ull;

inline double empty_marker() {
  double d;
  std::memcpy(&d, &kEmptyBits, 8);
  return d;
}

struct Segment {
  int32_t start = 0;
  int32_t kind = 0;
  std::vector<double> values;  // the kind's doubles
  bool has_flags = false;
  uint32_t flags = 0;
  int32_t padding = 0;  // bytes of data for a kind this writer does not know
};

inline Segment arc(int32_t start, double px, double py, uint32_t flags) {
  return {start, 1, {px, py}, true, flags, 0};
}
inline Segment bezier(int32_t start, double x1, double y1, double x2, double y2) {
  return {start, 4, {x1, y1, x2, y2}, false, 0, 0};
}
inline Segment ellipse(int32_t start, double cx, double cy, double rotation, double semi_major,
                       double ratio, uint32_t flags) {
  return {start, 5, {cx, cy, rotation, semi_major, ratio}, true, flags, 0};
}
inline Segment unknown_segment(int32_t start, int32_t kind, int32_t data_bytes) {
  return {start, kind, {}, false, 0, data_bytes};
}

// Everything a buffer may hold; the code decides which sections are written.
struct Shape {
  uint32_t code = 0;
  int kind = 0;            // 50..54 (0: null): the writer's own reading of the code
  bool z = false, m = false, ids = false, curves = false;
  bool general = false;    // a general code (multipatch count words)
  double box[4] = {empty_marker(), empty_marker(), empty_marker(), empty_marker()};
  double zrange[2] = {empty_marker(), empty_marker()};
  double mrange[2] = {empty_marker(), empty_marker()};
  std::vector<int32_t> parts;
  std::vector<int32_t> part_types;
  std::vector<double> xy;  // x0, y0, x1, y1, ...
  std::vector<double> zv, mv;
  std::vector<int32_t> idv;
  std::vector<Segment> segments;
  // Counts written instead of the real ones, to make corrupt headers.
  std::optional<int32_t> stored_n, stored_p, stored_c;
};

class Writer {
 public:
  void i32(int32_t v) { raw(&v, 4); }
  void u32(uint32_t v) { raw(&v, 4); }
  void f64(double v) { raw(&v, 8); }
  void raw(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
  std::vector<uint8_t> bytes;
};

inline std::vector<uint8_t> build(const Shape& s) {
  Writer w;
  w.u32(s.code);
  const int32_t n = s.stored_n.value_or(static_cast<int32_t>(s.xy.size() / 2));
  const int32_t p = s.stored_p.value_or(static_cast<int32_t>(s.parts.size()));
  if (s.kind == 0) return w.bytes;
  if (s.kind == 52) {
    w.f64(s.xy.size() > 0 ? s.xy[0] : 0);
    w.f64(s.xy.size() > 1 ? s.xy[1] : 0);
    if (s.z) w.f64(s.zv.empty() ? 0 : s.zv[0]);
    if (s.m) w.f64(s.mv.empty() ? 0 : s.mv[0]);
    if (s.ids) w.i32(s.idv.empty() ? 0 : s.idv[0]);
    return w.bytes;
  }
  for (double v : s.box) w.f64(v);
  if (s.kind == 53) {
    w.i32(n);
  } else {
    w.i32(p);
    w.i32(n);
    for (int32_t v : s.parts) w.i32(v);
    if (s.kind == 54)
      for (int32_t v : s.part_types) w.i32(v);
  }
  for (double v : s.xy) w.f64(v);
  if (s.z || s.kind == 54) {
    w.f64(s.zrange[0]);
    w.f64(s.zrange[1]);
    for (double v : s.zv) w.f64(v);
  }
  if (s.kind == 54 && s.general) w.i32(s.m ? n : 0);
  if (s.m) {
    w.f64(s.mrange[0]);
    w.f64(s.mrange[1]);
    for (double v : s.mv) w.f64(v);
  }
  if (s.curves && (s.kind == 50 || s.kind == 51)) {
    w.i32(s.stored_c.value_or(static_cast<int32_t>(s.segments.size())));
    for (const Segment& g : s.segments) {
      w.i32(g.start);
      w.i32(g.kind);
      for (double v : g.values) w.f64(v);
      if (g.has_flags) w.u32(g.flags);
      for (int32_t i = 0; i < g.padding; ++i) w.bytes.push_back(0);
    }
  }
  if (s.kind == 54 && s.general) w.i32(s.ids ? n : 0);
  if (s.ids)
    for (int32_t v : s.idv) w.i32(v);
  return w.bytes;
}

// Field readers for checking what the code under test wrote.
inline double f64_at(const uint8_t* b, size_t off) {
  double v;
  std::memcpy(&v, b + off, 8);
  return v;
}
inline uint64_t bits_at(const uint8_t* b, size_t off) {
  uint64_t v;
  std::memcpy(&v, b + off, 8);
  return v;
}
inline int32_t i32_at(const uint8_t* b, size_t off) {
  int32_t v;
  std::memcpy(&v, b + off, 4);
  return v;
}

}  // namespace shape_test

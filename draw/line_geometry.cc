/*
 * Does float geometry on device points, and two integer square roots. Tolerant comparisons decide
 * whether a computed crossing lies on its segment; they are false for NaN, so a NaN coordinate
 * from degenerate input is rejected there. The parallel polyline is worked out in double, part by
 * part, and written to a per-thread buffer. Text layout does all its work in the constructor:
 * Advance finds the next point of the line at a given distance, Place accepts or rejects the
 * character there, and Next only hands out the finished pieces.
 */
#include "draw/line_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/scratch_buffer.h"

bool le_tol(float a, float b) { return b > a || std::fabs(a - b) < 0.0001f; }

bool between_tol(float a, float b, float c) {
  const float lo = std::min(a, b), hi = std::max(a, b);
  return le_tol(lo, c) && le_tol(c, hi);
}

bool in_segment_box(PointF a, PointF p, PointF b) { return between_tol(a.x, b.x, p.x) && between_tol(a.y, b.y, p.y); }

bool segment_intersection(PointF a, PointF b, PointF c, PointF d, PointF* x) {
  const float s1 = (a.y - b.y) / (a.x - b.x);
  const float i1 = b.y - b.x * s1;
  const float s2 = (d.y - c.y) / (d.x - c.x);
  const float i2 = c.y - c.x * s2;
  // Vertical segments give infinite or undefined slopes; every test below then fails.
  if (!(std::fabs(s1 - s2) >= 0.001f)) return false;
  PointF p;
  p.x = (i2 - i1) / (s1 - s2);
  p.y = i1 + s1 * p.x;
  // Written before the range test, so *x may change even when the result is false.
  if (x) *x = p;
  return in_segment_box(b, p, a) && in_segment_box(c, p, d);
}

// Puts the line y = e*x + c into the circle's equation and solves the quadratic for x. Nearly
// vertical segments are solved for y instead, because their slope would be huge or infinite. Both
// roots are then tested against the segment's box; a line that just touches the circle can give
// the same point twice and count as 2.
int circle_segment_intersection(PointF o, PointF a, PointF b, float r, PointF* p1, PointF* p2) {
  PointF q1, q2;
  if (std::fabs((a.x - b.x) / (a.y - b.y)) < 0.0001f) {
    // When the line misses the circle this is the root of a negative number, and the NaN fails
    // both box tests, so the result is 0.
    const float s = std::sqrt(r * r - (a.x - o.x) * (a.x - o.x));
    q1 = {a.x, o.y + s};
    q2 = {a.x, o.y - s};
  } else {
    const float e = (b.y - a.y) / (b.x - a.x);
    const float c = a.y - a.x * e;
    const float f = c - o.y;
    const float h = 2 * (e * f - o.x);
    const float disc = h * h - 4 * (e * e + 1) * (f * f - r * r + o.x * o.x);
    if (disc < 0) return 0;
    const float q = std::sqrt(disc);
    q1.x = (q - h) / (2 * (e * e + 1));
    q2.x = (-q - h) / (2 * (e * e + 1));
    q1.y = e * q1.x + c;
    q2.y = e * q2.x + c;
  }
  const bool in1 = in_segment_box(a, q1, b), in2 = in_segment_box(a, q2, b);
  if (in1 && p1) *p1 = q1;
  if (in2 && p2) *p2 = q2;
  if (!in1 && in2 && p1) *p1 = q2;
  return int(in1) + int(in2);
}

namespace {

struct Vec {
  double x, y;
};

Vec to_vec(PointF p) { return {p.x, p.y}; }
PointF to_point(Vec v) { return {static_cast<float>(v.x), static_cast<float>(v.y)}; }
double dist(Vec a, Vec b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The unnormalised left normal of U -> V (left as seen on a y-down screen).
Vec raw_normal(Vec u, Vec v) { return {v.y - u.y, u.x - v.x}; }
// The offset of d along the normal of U -> V.
Vec offset_of(Vec u, Vec v, double d) {
  const Vec n = raw_normal(u, v);
  const double len = std::hypot(n.x, n.y);
  return {d * n.x / len, d * n.y / len};
}
Vec add(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
// The point at distance `len` from `from` on the way to `to`.
Vec towards(Vec from, Vec to, double len) {
  const double l = dist(from, to);
  return {from.x + (to.x - from.x) * len / l, from.y + (to.y - from.y) * len / l};
}

// Offsets one part of n >= 0 points into out; returns the number of points written.
int32_t offset_part(double d, const PointF* in, int32_t n, PointF* out) {
  // Distinct consecutive points only.
  std::vector<Vec> p;
  // Repeated points have to go, because offset_of divides by the length of the segment.
  p.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i)
    if (i == 0 || !(in[i] == in[i - 1])) p.push_back(to_vec(in[i]));
  if (n < 2 || p.size() < 2) return 0;
  int32_t k = 0;
  // The whole part of |d|, so 2.7 gives 2: how far a corner may reach beyond the length of its
  // segment.
  const double limit_extra = std::fabs(std::trunc(d));
  if (p.size() == 2) {
    const Vec o = offset_of(p[0], p[1], d);
    out[k++] = to_point(add(p[0], o));
    out[k++] = to_point(add(p[1], o));
    return k;
  }
  Vec last_mitre{};
  for (size_t i = 1; i + 1 < p.size(); ++i) {
    const Vec a = p[i - 1], b = p[i], c = p[i + 1];
    const Vec oab = offset_of(a, b, d), obc = offset_of(b, c, d);
    const Vec a1 = add(a, oab);
    if (i == 1) out[k++] = to_point(a1);
    const Vec n1 = raw_normal(a, b), n2 = raw_normal(b, c);
    const double cross = n1.x * n2.y - n1.y * n2.x;
    // Parallel neighbours have no single crossing, and `den` below would be about zero. The sign
    // of the normals' dot product then tells going straight on from turning back.
    if (std::fabs(cross) < 2.220446049250313e-15) {
      const Vec b1 = add(b, oab);
      if (n1.x * n2.x + n1.y * n2.y > 0) {
        out[k++] = to_point(b1);  // straight on
      } else {
        // For i == 1 the point A' has already been written above; the same holds for the cut mitre
        // below.
        if (i != 1) out[k++] = to_point(a1);  // turning back
        out[k++] = to_point(b1);
      }
      last_mitre = b1;
      continue;
    }
    // The crossing of the moved line through A' along AB and the moved line through B'' along BC.
    const Vec b2 = add(b, obc);
    const Vec dab{b.x - a.x, b.y - a.y}, dbc{c.x - b.x, c.y - b.y};
    const double den = dab.x * dbc.y - dab.y * dbc.x;
    // With d = 2 and the corner (0,0), (10,0), (10,10), a1 is (0,-2), b2 is (12,0) and den is 100,
    // so t = 1.2 and m = (12,-2). That is 12 away from a1, exactly the 10 + 2 allowed, so this
    // mitre is kept whole.
    const double t = ((b2.x - a1.x) * dbc.y - (b2.y - a1.y) * dbc.x) / den;
    Vec m{a1.x + t * dab.x, a1.y + t * dab.y};
    const double reach = dist(a, b) + limit_extra;
    if (dist(m, a1) > reach) {
      m = towards(a1, m, reach);
      if (i != 1) out[k++] = to_point(a1);
    }
    out[k++] = to_point(m);
    last_mitre = m;
  }
  const Vec b = p[p.size() - 2], c = p[p.size() - 1];
  const Vec c1 = add(c, offset_of(b, c, d));
  const double reach = dist(b, c) + limit_extra;
  // The last segment is limited in the same way, measured backwards from its far end.
  if (dist(c1, last_mitre) > reach) out[k++] = to_point(towards(c1, last_mitre, reach));
  out[k++] = to_point(c1);
  return k;
}

}  // namespace

void offset_polyline(float d, PointF*& points, int32_t* counts, int32_t parts) {
  if (parts < 1) return;
  size_t total = 0, capacity = 0;
  for (int32_t i = 0; i < parts; ++i) {
    const size_t n = counts[i] > 0 ? static_cast<size_t>(counts[i]) : 0;
    total += n;
    // offset_part writes at most two points for each input point, the ends included, so this is
    // enough room.
    capacity += 2 * n + 2;
  }
  // The input may itself live in the scratch buffer (an earlier offset): copy it first.
  std::vector<PointF> input(points, points + total);
  auto* out = static_cast<PointF*>(thread_scratch_buffer(static_cast<uint32_t>(capacity * sizeof(PointF)), 1000));
  size_t in_at = 0, out_at = 0;
  for (int32_t i = 0; i < parts; ++i) {
    const int32_t n = counts[i] > 0 ? counts[i] : 0;
    const int32_t written = offset_part(d, input.data() + in_at, n, out + out_at);
    in_at += static_cast<size_t>(n);
    out_at += static_cast<size_t>(written);
    counts[i] = written;
  }
  // The next offset on this thread asks for the same buffer, so the points have to be used or
  // copied before then.
  points = out;
}

// The points are read only while this constructor runs. Placement stops at the first unit that
// does not fit, so the pieces may cover just the beginning of the text.
AlongLineLayout::AlongLineLayout(const char16_t* text, int32_t count, const Measure& measure, const PointF* points,
                                 int32_t point_count)
    : points_(points), point_count_(points ? point_count : 0) {
  if (point_count_ < 1) return;
  chord_.push_back(points_[0]);
  for (int32_t i = 0, units = 1; i < count; i += units) {
    // A surrogate pair is one character: measured, placed and drawn as one piece.
    units = i + 1 < count && text[i] >= 0xD800 && text[i] <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF
                ? 2
                : 1;
    float w = 0, h = 0;
    measure(text + i, units, &w, &h);
    float length = w;
    // Each failed placement lengthens the chord; the advance fails once the line ends, and a
    // unit without width cannot grow its chord, so both bound the tries.
    for (int tries = 0;; ++tries) {
      int32_t moved = 0;
      if (!Advance(length, &moved)) return;
      if (Place(i, units, w, h)) break;
      // Back to the segment the search began on, since the longer chord may still end there. A
      // width of 10 is tried with chords of 10, 11, 12 and so on.
      segment_ -= moved;
      length += 0.1f * w;
      if (!(w > 0) || tries > 100000) return;
    }
  }
}

// Goes through the segments from segment_ on and takes the first where the circle of radius
// `length` about the last chord end gives a point further along the line. `moved` counts the
// segments passed, so that the constructor can go back. On failure position_ and segment_ stay as
// they were.
bool AlongLineLayout::Advance(float length, int32_t* moved) {
  const PointF centre = chord_.back();
  int32_t i = segment_;
  *moved = 0;
  for (; i < point_count_ - 1; ++i, ++*moved) {
    PointF p1, p2;
    const PointF end = points_[i + 1];
    const int n = circle_segment_intersection(centre, points_[i], end, length, &p1, &p2);
    auto d2 = [&](PointF p) { return (p.x - end.x) * (p.x - end.x) + (p.y - end.y) * (p.y - end.y); };
    bool found = false;
    if (n == 1) {
      // A single point may lie behind, so it counts only when it is nearer to the segment's end
      // than the last position. The first chord has no last position to compare with.
      found = chord_.size() == 1 || d2(p1) < d2(position_);
    } else if (n == 2) {
      if (d2(p2) < d2(p1)) p1 = p2;
      found = true;
    }
    if (found) {
      position_ = p1;
      segment_ = i;
      return true;
    }
  }
  return false;
}

bool AlongLineLayout::Place(int32_t unit, int32_t units, float width, float height) {
  const std::vector<PointF> old = chord_;
  if (chord_.size() == 1) {
    chord_.push_back(position_);
  } else {
    chord_ = {chord_.back(), position_};
  }
  const PointF s = chord_[0], e = chord_[1];
  const float g = std::atan2(e.y - s.y, e.x - s.x);
  // The unit is set back from the chord's end by its own width, so a lengthened chord leaves its
  // slack before the unit: 12 for a width of 10 leaves 2.
  const PointF anchor{e.x - width * std::cos(g), e.y - width * std::sin(g)};
  const float t = g - 1.5707964f;
  // A quarter turn from the chord's direction, towards the top of a screen whose y grows
  // downwards: g = 0 gives (0, -height).
  const PointF up{height * std::cos(t), height * std::sin(t)};
  const PointF anchor_top{anchor.x + up.x, anchor.y + up.y};
  PointF crossing;
  // Compares the closing edge of the unit before with the opening edge of this one. On a crossing
  // the old chord is restored, so the retry measures from the same point.
  if (placed_ && segment_intersection(prev_top_, prev_foot_, anchor, anchor_top, &crossing)) {
    chord_ = old;
    return false;
  }
  prev_foot_ = e;
  prev_top_ = {e.x + up.x, e.y + up.y};
  pieces_.push_back({anchor.x, anchor.y, static_cast<double>(g * 180 / 3.1415927f), unit, units});
  placed_ = true;
  return true;
}

bool AlongLineLayout::Next(AlongLinePiece* piece) {
  if (cursor_ >= pieces_.size()) return false;
  *piece = pieces_[cursor_++];
  return true;
}

bool along_line_next(AlongLineLayout& layout, float* x, float* y, double* angle, int32_t* first, int32_t* count) {
  AlongLinePiece p;
  if (!layout.Next(&p)) return false;
  *x = p.x;
  *y = p.y;
  *angle = p.angle;
  *first = p.first;
  *count = p.count;
  return true;
}

namespace {

// floor(sqrt(x)) by the bit-pair method, starting from bit `top` (even).
template <class T>
T bit_pair_sqrt(T x, T top) {
  // Finds one binary digit of the root per round, while x keeps the remainder. For x = 10 the bit
  // drops to 4: 6 remain and result is 4; then bit 1 takes 5 more, and result becomes 2 + 1 = 3.
  // For x = 0 the bit shifts out and the result is 0.
  T result = 0, bit = top;
  while (bit > x) bit >>= 2;
  while (bit) {
    if (x >= result + bit) {
      x -= result + bit;
      result = (result >> 1) + bit;
    } else {
      result >>= 1;
    }
    bit >>= 2;
  }
  return result;
}

}  // namespace

int32_t isqrt32(int32_t a) {
  if (a <= 0) return 0;
  return static_cast<int32_t>(bit_pair_sqrt<uint32_t>(static_cast<uint32_t>(a), 1u << 28));
}

uint64_t isqrt64(uint64_t a) {
  // The 32-bit routine is exact only below 2^30.
  if (a < (uint64_t(1) << 30)) return static_cast<uint64_t>(isqrt32(static_cast<int32_t>(a)));
  // Bit 62 is the highest even bit of a 64-bit value, so the whole range is covered.
  return bit_pair_sqrt<uint64_t>(a, uint64_t(1) << 62);
}

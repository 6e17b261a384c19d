/*
 * Measures label text and turns it into glyph boxes, either one box for the whole text or one box
 * per unit along a polyline. Measured sizes are cached for as long as the symbol's font stays the
 * same. For a line, the path is first cut at the start distance, then a layouter steps along it by
 * chords and turns each chord into a box. When the result would read from right to left, the same
 * steps run once more on the reversed line. The working state lives in the candidate, so one
 * candidate serves one layout at a time.
 */
#include "map/label_candidate.h"

#include <algorithm>
#include <cmath>

#include "draw/text_symbol.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
constexpr double kTolerance = 0.0001;

int32_t whole_units(float v) {
  if (!std::isfinite(v)) return 0;
  // The clamp keeps the cast within the range of int32_t; the cast drops the fraction toward zero,
  // so 7.9 gives 7 and -7.9 gives -7.
  return static_cast<int32_t>(std::clamp(v, -1.0e9f, 1.0e9f));
}

double sq(double v) { return v * v; }
double dist2(PointF a, PointF b) { return sq(double{a.x} - b.x) + sq(double{a.y} - b.y); }

}  // namespace

// Compares the symbol's current font with the remembered one; on a difference it adopts the new
// font and drops both caches. The caches are mutable so that this can run from the const Measure.
bool TextMeasurer::FontChanged() const {
  const Font& f = symbol_->TextFont;
  // A face sharing the remembered face's record holds the same text (a shared record is
  // copied before it is written): the units are compared only when the records differ.
  const sunvex::str_data_t* kept = face_.record();
  const bool same_face = (kept != nullptr && f.face.record() == kept && kept->shareable) || f.face == face_;
  if (f.size == size_ && f.style == style_ && same_face) return false;
  face_ = f.face;
  size_ = f.size;
  style_ = f.style;
  has_last_ = false;
  units_.clear();
  return true;
}

void TextMeasurer::Measure(const char16_t* text, int32_t count, int32_t* width, int32_t* height) const {
  *width = *height = 0;
  // Both outputs are already zero here, so an empty text or a missing canvas or symbol measures as
  // 0 x 0.
  if (canvas_ == nullptr || symbol_ == nullptr || count <= 0) return;
  // Must come before either cache is looked up, since it empties them when the font has changed.
  FontChanged();
  const size_t n = static_cast<size_t>(count);
  // Single units go to the map and longer texts to the one-entry cache, so measuring glyph by
  // glyph does not push out the size of a whole label.
  if (count == 1) {
    if (const auto it = units_.find(text[0]); it != units_.end()) {
      *width = it->second.width;
      *height = it->second.height;
      return;
    }
  } else if (has_last_ && last_text_.size() == n && std::char_traits<char16_t>::compare(last_text_.data(), text, n) == 0) {
    *width = last_size_.width;
    *height = last_size_.height;
    return;
  }
  float w = 0, h = 0;
  canvas_->MeasureText(symbol_->TextFont, text, count, &w, &h, nullptr);
  ++canvas_calls_;
  const Size size{whole_units(w), whole_units(h)};
  if (count == 1) {
    units_.emplace(text[0], size);
  } else {
    last_text_.assign(text, n);
    last_size_ = size;
    has_last_ = true;
  }
  *width = size.width;
  *height = size.height;
}

bool layout_straight_text(LabelCandidate& candidate, const sunvex::str_t& text, int32_t x, int32_t y, int32_t angle,
                          const TextMeasurer& measurer) {
  if (text.length() <= 0) return layout_measured_text(candidate, 0, x, y, 0, 0, angle);
  int32_t w = 0, h = 0;
  measurer.Measure(text, &w, &h);
  return layout_measured_text(candidate, text.length(), x, y, w, h, angle);
}

bool layout_measured_text(LabelCandidate& candidate, int32_t length, int32_t x, int32_t y, int32_t width,
                          int32_t height, int32_t angle) {
  candidate.boxes.clear();
  candidate.ranges.clear();
  // The candidate is already emptied at this point, so a refused text leaves no boxes from an
  // earlier proposal.
  if (length <= 0) return false;
  candidate.boxes.push_back({x, y, width, height, angle});
  candidate.ranges.push_back({0, length});
  candidate.ResetReadPositions();
  return true;
}

double OffsetSequence::Next() {
  const int64_t n = n_++;
  if (n == 0) return 0;
  // The integer division gives the multiples 0, 1, 1, 2, 2 for n = 0 to 4; odd n take the first
  // side and even n the other.
  const double magnitude = step_ * static_cast<double>((n + 1) / 2);
  return (n % 2 == 1 ? sign_ : -sign_) * magnitude;
}

void CandidateStrategy::Setup(const sunvex::str_t& text, const Ref<LabelGeometry>& geometry,
                              const Ref<TextMeasurer>& measurer) {
  text_ = text;
  geometry_ = geometry;
  measurer_ = measurer;
}

// Text along a line

namespace {

// The points of segment a-b at distance r from c: 0, 1 or 2 (the one with the larger x
// first), each within the segment's box (tolerance 0.0001).
int circle_and_segment(PointF c, double r, PointF a, PointF b, PointF out[2]) {
  const double dx = double{b.x} - a.x, dy = double{b.y} - a.y;
  if (dx == 0 && dy == 0) return 0;
  double xs[2], ys[2];
  // A nearly vertical segment has no usable slope, so x is held constant and only y is solved for.
  // Testing dy first avoids dividing by zero on a horizontal segment.
  if (dy != 0 && std::fabs(dx / dy) < kTolerance) {
    const double disc = r * r - sq(double{a.x} - c.x);
    if (disc < 0) return 0;
    const double root = std::sqrt(disc);
    xs[0] = xs[1] = a.x;
    ys[0] = c.y + root;
    ys[1] = c.y - root;
  } else {
    // Puts the line y = s * x + icept into the circle's equation and solves the quadratic in x.
    // For radius 5 around (0, 0) and the segment (0, 3)-(10, 3), qa = 1, qb = 0 and qc = -16, so
    // the roots are x = 4 and x = -4; the box test below keeps only 4.
    const double s = dy / dx;
    const double icept = a.y - s * a.x;
    const double qa = s * s + 1;
    const double qb = 2 * (s * (icept - c.y) - c.x);
    const double qc = sq(icept - c.y) - r * r + sq(double{c.x});
    const double disc = qb * qb - 4 * qa * qc;
    // Written as a negation so that a NaN discriminant also counts as no intersection.
    if (!(disc >= 0)) return 0;
    const double root = std::sqrt(disc);
    xs[0] = (-qb + root) / (2 * qa);
    xs[1] = (-qb - root) / (2 * qa);
    ys[0] = s * xs[0] + icept;
    ys[1] = s * xs[1] + icept;
  }
  const double lox = std::min<double>(a.x, b.x) - kTolerance, hix = std::max<double>(a.x, b.x) + kTolerance;
  const double loy = std::min<double>(a.y, b.y) - kTolerance, hiy = std::max<double>(a.y, b.y) + kTolerance;
  int n = 0;
  for (int i = 0; i < 2; ++i) {
    if (xs[i] >= lox && xs[i] <= hix && ys[i] >= loy && ys[i] <= hiy) {
      out[n++] = {static_cast<float>(xs[i]), static_cast<float>(ys[i])};
    }
  }
  return n;
}

// The closed segments p-q and r-s have a common point (tolerance 0.0001); parallel ones,
// collinear ones included, do not.
bool segments_cross(PointF p, PointF q, PointF r, PointF s) {
  const double ux = double{q.x} - p.x, uy = double{q.y} - p.y;
  const double vx = double{s.x} - r.x, vy = double{s.y} - r.y;
  const double cross = ux * vy - uy * vx;
  const double lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
  // Directions closer than about 0.06 degrees count as parallel: glyph edges on a straight
  // stretch differ only by rounding.
  if (lu == 0 || lv == 0 || std::fabs(cross) <= 0.001 * lu * lv) return false;
  const double wx = double{r.x} - p.x, wy = double{r.y} - p.y;
  // t locates the intersection of the two infinite lines along p-q. The parallel test above keeps
  // the divisor away from zero, and the box tests below decide whether the point lies on both
  // segments.
  const double t = (wx * vy - wy * vx) / cross;
  const double x = p.x + t * ux, y = p.y + t * uy;
  auto within = [](double v, double a, double b) {
    return v >= std::min(a, b) - kTolerance && v <= std::max(a, b) + kTolerance;
  };
  return within(x, p.x, q.x) && within(y, p.y, q.y) && within(x, r.x, s.x) && within(y, r.y, s.y);
}

// Walks the path one glyph at a time: Advance finds the next point at chord distance from the last
// one, and PlaceGlyph turns that chord into a box or refuses it. start_path must have filled path,
// first and count beforehand. Layout resets the rest, so it can run again after another
// start_path.
class LineLayouter {
 public:
  LineLayouter(LabelCandidate& candidate, const sunvex::str_t& text, const TextMeasurer& measurer)
      : c_(candidate), l_(candidate.layout), text_(text), measurer_(measurer) {}

  bool Layout() {
    c_.boxes.clear();
    c_.ranges.clear();
    l_.max_bend = 0.34906584;
    l_.visited[0] = l_.path[static_cast<size_t>(l_.first)];
    l_.visited_count = 1;
    l_.end = l_.visited[0];
    l_.segment = 0;
    const int32_t length = text_.length();
    for (int32_t j = 0; j < length; ++j) {
      int32_t w = 0, h = 0;
      measurer_.Measure(text_.c_str() + j, 1, &w, &h);
      // The chord is a tenth wider than the glyph, and each refusal lengthens it by a tenth of
      // that chord: a width of 10 tries 11, 12.1, 13.2, 14.3 and 15.4 before the layout fails.
      const double d = w * 1.1;
      const double step = d * 0.1;
      double a = d;
      bool placed = false;
      for (int attempt = 0; attempt < 5 && !placed; ++attempt) {
        const int32_t r = Advance(a);
        if (r < 0) return false;
        if (PlaceGlyph(a, h, d, j)) {
          placed = true;
        } else {
          // Takes back the segments Advance moved over, so the longer chord is searched from the
          // same segment as before.
          l_.segment -= r;
          a += step;
        }
      }
      if (!placed) return false;
    }
    return true;
  }

 private:
  PointF PathPoint(int32_t m) const { return l_.path[static_cast<size_t>(l_.first + m)]; }

  // Sets the end to the next path point at chord distance and returns how many segments it moved
  // on, or -1 with the state unchanged when the rest of the path has no such point.
  int32_t Advance(double chord) {
    const PointF centre = l_.visited[l_.visited_count - 1];
    for (int32_t m = l_.segment; m < l_.count - 1; ++m) {
      const PointF a = PathPoint(m), b = PathPoint(m + 1);
      PointF x[2];
      const int n = circle_and_segment(centre, chord, a, b, x);
      bool accepted = false;
      PointF hit;
      if (n == 1) {
        // A lone intersection can lie behind the text already placed, so after the first glyph it
        // counts only if it is nearer to the segment's far end than the current end is.
        if (l_.visited_count == 1 || dist2(x[0], b) < dist2(l_.end, b)) {
          hit = x[0];
          accepted = true;
        }
      } else if (n == 2) {
        // Of two intersections, the one nearer to the segment's far end leads forward along the
        // line.
        hit = dist2(x[0], b) <= dist2(x[1], b) ? x[0] : x[1];
        accepted = true;
      }
      if (accepted) {
        l_.end = hit;
        const int32_t moved = m - l_.segment;
        l_.segment = m;
        return moved;
      }
    }
    return -1;
  }

  bool PlaceGlyph(double a, int32_t h, double d, int32_t j) {
    const PointF saved[2] = {l_.visited[0], l_.visited[1]};
    const int32_t saved_count = l_.visited_count;
    bool previous = false;
    if (l_.visited_count == 2) {
      const PointF v0 = l_.visited[0], v1 = l_.visited[1], e = l_.end;
      double new_angle = std::atan2(double{e.y} - v1.y, double{e.x} - v1.x);
      const double old_angle = std::atan2(double{v1.y} - v0.y, double{v1.x} - v0.x);
      if (new_angle < 0 && old_angle >= 0) new_angle += kTwoPi;
      double turn = new_angle - old_angle;
      if (turn < 0) turn += kTwoPi;
      // turn now lies between 0 and two pi, so a value above pi is a turn in the negative
      // direction, toward the glyph tops, where neighbouring boxes lean into each other. From
      // direction 0.1 to -0.4, turn is about 5.78, which is -0.5 and beyond the limit. Returning
      // here needs no restoring, as visited is still untouched.
      if (turn > kPi && turn - kTwoPi < -l_.max_bend) return false;
      l_.visited[0] = v1;
      l_.visited[1] = e;
      previous = true;
    } else {
      l_.visited[1] = l_.end;
      l_.visited_count = 2;
    }
    const PointF v0 = l_.visited[0], v1 = l_.visited[1];
    const double phi = std::atan2(double{v1.y} - v0.y, double{v1.x} - v0.x);
    const double cs = std::cos(phi), sn = std::sin(phi);
    // The left edge lies d back from the new end, so a lengthened chord moves it away from the
    // previous glyph.
    const double sx = v1.x - d * cs, sy = v1.y - d * sn;
    // This unit vector points from baseline to glyph top; at phi = 0 it is (0, -1), toward smaller
    // y.
    const double ux = sn, uy = -cs;
    const PointF s{static_cast<float>(sx), static_cast<float>(sy)};
    const PointF s_top{static_cast<float>(sx + h * ux), static_cast<float>(sy + h * uy)};
    // The test needs a previous glyph in this layout: for the first one, bottom and top may still
    // hold an earlier layout's edge. On a refusal the chord points are restored, so the next
    // attempt starts from the same place.
    if (previous && segments_cross(l_.bottom, l_.top, s, s_top)) {
      l_.visited[0] = saved[0];
      l_.visited[1] = saved[1];
      l_.visited_count = saved_count;
      return false;
    }
    l_.bottom = v1;
    l_.top = {static_cast<float>(v1.x + h * ux), static_cast<float>(v1.y + h * uy)};
    c_.boxes.push_back({whole_units(static_cast<float>(sx)), whole_units(static_cast<float>(sy)),
                        whole_units(static_cast<float>(a)), h,
                        static_cast<int32_t>(std::trunc(phi * 180 / kPi))});
    c_.ranges.push_back({j, 1});
    return true;
  }

  LabelCandidate& c_;
  LabelCandidate::LineLayout& l_;
  const sunvex::str_t& text_;
  const TextMeasurer& measurer_;
};

}  // namespace

namespace {

// The working path for a layout from distance `start` along the points: their copy, with the
// point that begins the segment the start falls on moved forward onto the start. False
// when fewer than 2 points remain in use.
bool start_path(LabelCandidate::LineLayout& l, const std::vector<LabelXY>& points, double start) {
  l.path.clear();
  for (const LabelXY& p : points) l.path.push_back({static_cast<float>(p.x), static_cast<float>(p.y)});
  const int32_t n = static_cast<int32_t>(l.path.size());
  double acc = 0;
  // Stays in force when the start lies at or beyond the line's end; the count is then 1 and the
  // path is refused.
  l.first = n - 1;
  for (int32_t k = 0; k + 1 < n; ++k) {
    const PointF a = l.path[static_cast<size_t>(k)], b = l.path[static_cast<size_t>(k) + 1];
    const double seg = std::sqrt(dist2(a, b));
    // For points at x = 0, 10 and 20 and start 12, the second segment matches with acc = 10, so
    // the point at 10 moves to 12 and becomes the first in use. The strict test also passes over
    // segments of zero length.
    if (start < acc + seg) {
      const double dir = std::atan2(static_cast<double>(b.y) - a.y, static_cast<double>(b.x) - a.x);
      const double by = start - acc;
      l.path[static_cast<size_t>(k)] = {static_cast<float>(a.x + by * std::cos(dir)),
                                        static_cast<float>(a.y + by * std::sin(dir))};
      l.first = k;
      break;
    }
    acc += seg;
  }
  l.count = n - l.first;
  return n >= 2 && l.count >= 2;
}

}  // namespace

// A false result can leave boxes of glyphs placed before the failure, so the boxes are meaningful
// only after true.
bool place_text_on_line(LabelCandidate& candidate, const sunvex::str_t& text, const std::vector<LabelXY>& points,
                        double start, const TextMeasurer& measurer) {
  auto& l = candidate.layout;
  candidate.boxes.clear();
  candidate.ranges.clear();
  if (text.length() <= 0 || !start_path(l, points, start)) return false;
  LineLayouter layouter(candidate, text, measurer);
  if (!layouter.Layout()) return false;
  if (l.path[static_cast<size_t>(l.first)].x > l.end.x) {
    // The text would read from right to left: lay it out again from its end position
    // backwards along the line. The whole line is reversed, not only the stretch the text
    // covered, so a layout that needs a little more line goes on along the line itself.
    // Once only, so that every call ends.
    const size_t segment = static_cast<size_t>(l.first + l.segment);
    if (segment + 1 >= points.size()) return false;
    double along = 0;
    for (size_t i = 0; i < segment; ++i) {
      along += std::sqrt(sq(static_cast<double>(points[i + 1].x) - points[i].x) +
                         sq(static_cast<double>(points[i + 1].y) - points[i].y));
    }
    // Uses the original points, because start_path has moved one of the path's own points.
    along += std::sqrt(sq(static_cast<double>(l.end.x) - points[segment].x) +
                       sq(static_cast<double>(l.end.y) - points[segment].y));
    double total = 0;
    for (size_t i = 0; i + 1 < points.size(); ++i) {
      total += std::sqrt(sq(static_cast<double>(points[i + 1].x) - points[i].x) +
                         sq(static_cast<double>(points[i + 1].y) - points[i].y));
    }
    const std::vector<LabelXY> reversed(points.rbegin(), points.rend());
    // The text's end, measured from the other end of the line, is the new start: on a line of
    // length 100, a text ending at 30 restarts at 70. The lower bound of 0 absorbs rounding when
    // the text ends at the line's end.
    if (!start_path(l, reversed, std::max(0.0, total - along)) || !layouter.Layout()) return false;
  }
  candidate.ResetReadPositions();
  return true;
}

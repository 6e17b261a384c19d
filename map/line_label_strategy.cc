/*
 * Proposes label positions one at a time for lines and polygons. `Setup` measures the text and
 * rewinds the offsets, and `Next` then tries offsets until a layout succeeds or the range is used
 * up, after which it stays false until the next `Setup`. The strategies are stacked: the axis
 * strategy turns a copy of the ring and hands it to the scan strategy, which hands each scan line
 * to a horizontal line strategy, and the boxes are turned back on the way out.
 */
#include "map/line_label_strategy.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;

// Callers add and subtract in 64 bits first, so a sum past the int32 range ends at its limit
// instead of overflowing.
int32_t fit32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Truncation of a double into int32 range (not-a-number gives 0).
int32_t trunc32(double v) {
  if (!(v == v)) return 0;
  // The clamp comes before the cast, because converting a double outside the int32 range is
  // undefined.
  return static_cast<int32_t>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

const LabelLine* as_line(const Ref<LabelGeometry>& g) {
  return g && g->Kind() == kLabelLine ? static_cast<const LabelLine*>(g.get()) : nullptr;
}

const LabelPolygon* as_polygon(const Ref<LabelGeometry>& g) {
  return g && g->Kind() == kLabelPolygon ? static_cast<const LabelPolygon*>(g.get()) : nullptr;
}

// Cumulative lengths d0 = 0, dk = dk-1 + |pk - pk-1|.
std::vector<double> cumulative_lengths(const std::vector<LabelXY>& points) {
  std::vector<double> d;
  d.reserve(points.size());
  for (size_t k = 0; k < points.size(); ++k) {
    if (k == 0) {
      d.push_back(0);
    } else {
      const double dx = static_cast<double>(points[k].x) - points[k - 1].x, dy = static_cast<double>(points[k].y) - points[k - 1].y;
      d.push_back(d.back() + std::sqrt(dx * dx + dy * dy));
    }
  }
  return d;
}

}  // namespace

// Horizontal text on a line

void LineHorizontalStrategy::Setup(const sunvex::str_t& text, const Ref<LabelGeometry>& geometry,
                                   const Ref<TextMeasurer>& measurer) {
  CandidateStrategy::Setup(text, geometry, measurer);
  offsets_.Reset();
  const LabelLine* line = as_line(geometry_);
  // An empty text has no layout anywhere.
  exhausted_ = line == nullptr || line->points.empty() || text_.length() <= 0;
  lengths_.clear();
  if (exhausted_) return;
  lengths_ = cumulative_lengths(line->points);
  measurer_->Measure(text_, &width_, &height_);
}

bool LineHorizontalStrategy::Next(LabelCandidate& candidate) {
  const LabelLine* line = as_line(geometry_);
  while (!exhausted_ && line != nullptr) {
    const double s = offsets_.Next();
    const double total = lengths_.back();
    // Magnitudes grow, so the first offset past half the length ends the search. A length of 25
    // allows 0, -10 and +10 (distances 12.5, 2.5 and 22.5) and stops at -20.
    if (2 * std::fabs(s) > total) break;
    const double t = total / 2 + s;
    // The first k (1 .. n-1) with d[k-1] <= t <= d[k].
    const auto it = std::lower_bound(lengths_.begin() + 1, lengths_.end(), t);
    // A line of one point has no segment to search and ends here.
    if (it == lengths_.end()) break;
    const size_t k = static_cast<size_t>(it - lengths_.begin());
    const double span = lengths_[k] - lengths_[k - 1];
    // The span is 0 when the line starts with a repeated point and `t` is 0; the point itself is
    // then used.
    const double v = span > 0 ? (t - lengths_[k - 1]) / span : 0;
    const LabelXY a = line->points[k - 1], b = line->points[k];
    const int32_t px = trunc32(v * (static_cast<double>(b.x) - a.x) + a.x);
    const int32_t py = trunc32(v * (static_cast<double>(b.y) - a.y) + a.y);
    // Half the width and height are taken off so that the text is centred on the point: x 100 with
    // width 40 starts at 80. A refused layout moves on to the next offset.
    if (layout_straight_text(candidate, text_, fit32(int64_t{px} - width_ / 2), fit32(int64_t{py} + height_ / 2), 0,
                             *measurer_)) {
      return true;
    }
  }
  exhausted_ = true;
  return false;
}

// Text following a line

void LineFollowStrategy::Setup(const sunvex::str_t& text, const Ref<LabelGeometry>& geometry,
                               const Ref<TextMeasurer>& measurer) {
  CandidateStrategy::Setup(text, geometry, measurer);
  offsets_.Reset();
  const LabelLine* line = as_line(geometry_);
  exhausted_ = line == nullptr || line->points.empty() || text_.length() <= 0;
  length_ = 0;
  if (exhausted_) return;
  length_ = cumulative_lengths(line->points).back();
  measurer_->Measure(text_, &width_, &height_);
}

bool LineFollowStrategy::Next(LabelCandidate& candidate) {
  const LabelLine* line = as_line(geometry_);
  // Start positions that do not fit cost a layout each; as many as the engine tries
  // candidates per label, so that one call ends soon also on a very long winding line.
  for (int32_t failed = 0; !exhausted_ && line != nullptr && failed < kMaxFailedStarts; ++failed) {
    const double s = offsets_.Next();
    const double half_width = width_ / 2;
    // With length 100 and width 40 the starts run 30, 20, 40 and so on to 0 and 60, where the text
    // just touches an end of the line; offset -40 would need 60 of the 50 available.
    if (half_width + std::fabs(s) > length_ / 2) break;
    const double start = length_ / 2 + s - half_width;
    if (line->points.size() >= 2 && place_text_on_line(candidate, text_, line->points, start, *measurer_)) return true;
  }
  // Reaching the limit of failed starts also ends the strategy, so later calls do not resume the
  // search before a new `Setup`.
  exhausted_ = true;
  return false;
}

// Horizontal scan lines through a polygon

PolygonScanStrategy::PolygonScanStrategy(bool allow_outside, double step)
    : offsets_(step, +1),
      allow_outside_(allow_outside),
      inner_(new LineHorizontalStrategy(10.0)),
      line_(new LabelLine()) {}

void PolygonScanStrategy::Setup(const sunvex::str_t& text, const Ref<LabelGeometry>& geometry,
                                const Ref<TextMeasurer>& measurer) {
  CandidateStrategy::Setup(text, geometry, measurer);
  outside_ = false;
  offsets_.Reset();
  need_new_line_ = true;
  const LabelPolygon* polygon = as_polygon(geometry_);
  // Only the first ring is scanned. `has_ring_` is kept apart from `exhausted_` because the second
  // pass clears the latter, and `Scan` reads the first ring unchecked.
  has_ring_ = polygon != nullptr && !polygon->rings.empty() && !polygon->rings.front().empty() && text_.length() > 0;
  exhausted_ = !has_ring_;
  if (exhausted_) return;
  const auto& ring = polygon->rings.front();
  min_y_ = max_y_ = ring.front().y;
  for (const LabelXY& p : ring) {
    min_y_ = std::min(min_y_, p.y);
    max_y_ = std::max(max_y_, p.y);
  }
  middle_ = static_cast<int32_t>((int64_t{min_y_} + max_y_) / 2);
  measurer_->Measure(text_, &width_, &height_);
}

bool PolygonScanStrategy::Next(LabelCandidate& candidate) {
  if (Scan(candidate)) return true;
  // The wider pass starts once the first is used up, even if that one gave proposals. `outside_`
  // lets it start only once per `Setup`.
  if (allow_outside_ && !outside_ && has_ring_) {
    outside_ = true;
    offsets_.Reset();
    need_new_line_ = true;
    exhausted_ = false;
    return Scan(candidate);
  }
  return false;
}

bool PolygonScanStrategy::Scan(LabelCandidate& candidate) {
  const LabelPolygon* polygon = as_polygon(geometry_);
  if (exhausted_ || polygon == nullptr) return false;
  const auto& ring = polygon->rings.front();
  std::vector<int64_t> crossings;
  for (;;) {
    // The flag survives between calls, so a scan line that gave a proposal is asked for its next
    // one before another line is cut.
    if (need_new_line_) {
      const double s = offsets_.Next();
      // For a ring from y 0 to 100 and height 20 the limit is 90: with step 10, lines from 10 to
      // 90 are scanned, and the second pass adds 0 and 100.
      const int64_t limit = outside_ ? int64_t{max_y_} - min_y_ : int64_t{max_y_} - height_ / 2 - min_y_;
      if (2 * std::fabs(s) > static_cast<double>(limit)) {
        exhausted_ = true;
        return false;
      }
      const int64_t y = static_cast<int64_t>(std::trunc(middle_ + s));
      crossings.clear();
      for (size_t i = 0; i < ring.size(); ++i) {
        // The last point is joined to the first, so an open ring works too; in a closed one that
        // extra edge has no height and is skipped.
        const LabelXY a = ring[i], b = ring[(i + 1) % ring.size()];
        // A level edge would divide by zero below; its ends are still met by the sloping edges
        // beside it.
        if (a.y == b.y) continue;
        if (y < std::min(a.y, b.y) || y > std::max(a.y, b.y)) continue;
        crossings.push_back(a.x + (y - a.y) * (int64_t{b.x} - a.x) / (int64_t{b.y} - a.y));
      }
      std::sort(crossings.begin(), crossings.end());
      if (crossings.size() < 2) continue;
      int64_t left = crossings[0], right = crossings[1];
      // Of equal gaps the leftmost stays. Crossings 0, 10, 40 choose 10 to 40.
      for (size_t i = 1; i + 1 < crossings.size(); ++i) {
        if (crossings[i + 1] - crossings[i] > right - left) {
          left = crossings[i];
          right = crossings[i + 1];
        }
      }
      if (!outside_ && right - left < width_) continue;
      line_->points = {{fit32(left + width_ / 2), fit32(y)}, {fit32(right - width_ / 2), fit32(y)}};
      inner_->Setup(text_, Ref<LabelGeometry>(line_), measurer_);
      need_new_line_ = false;
    }
    if (inner_->Next(candidate)) return true;
    need_new_line_ = true;
  }
}

// Polygons along their main axis

PolygonAxisStrategy::PolygonAxisStrategy(bool allow_outside, double step)
    : inner_(new PolygonScanStrategy(allow_outside, step)) {}

namespace {

// Turns points by minus the axis angle, bringing the axis level: for an axis along +y (cosine 0,
// sine 1), (3,5) becomes (5,-3).
class TurnPoints final : public PointVisitor {
 public:
  TurnPoints(double c, double s) : c_(c), s_(s) {}
  void Visit(LabelXY& p) override {
    const double x = p.x, y = p.y;
    p = {trunc32(x * c_ + y * s_), trunc32(-x * s_ + y * c_)};
  }

 private:
  double c_, s_;
};

}  // namespace

void PolygonAxisStrategy::Setup(const sunvex::str_t& text, const Ref<LabelGeometry>& geometry,
                                const Ref<TextMeasurer>& measurer) {
  CandidateStrategy::Setup(text, geometry, measurer);
  exhausted_ = false;
  cos_ = 1;
  sin_ = 0;
  theta_ = 0;
  // The points are turned in place, so a copy of the first ring is used and the caller's geometry
  // stays as it is.
  copy_ = Ref<LabelPolygon>(new LabelPolygon());
  if (const LabelPolygon* polygon = as_polygon(geometry_); polygon != nullptr && !polygon->rings.empty()) {
    copy_->rings.push_back(polygon->rings.front());
  }
  // A closed triangle has four points; a ring with fewer is scanned unturned.
  if (!copy_->rings.empty() && copy_->rings.front().size() >= 4) {
    const auto& ring = copy_->rings.front();
    if (const auto axis = fit_line_least_squares(ring.data(), static_cast<int32_t>(ring.size()), 0.01)) {
      const double len = std::hypot(axis->dx, axis->dy);
      cos_ = axis->dx / len;
      sin_ = axis->dy / len;
      theta_ = std::atan2(axis->dy, axis->dx) * 57.29577951308232;
    }
  }
  if (sin_ != 0 && cos_ != 1) {
    TurnPoints turn(cos_, sin_);
    copy_->ForEachPoint(turn);
  }
  inner_->Setup(text_, Ref<LabelGeometry>(copy_), measurer_);
}

bool PolygonAxisStrategy::Next(LabelCandidate& candidate) {
  if (exhausted_) return false;
  if (!inner_->Next(candidate)) {
    exhausted_ = true;
    return false;
  }
  // This must stay the same test as in `Setup`, so that boxes are turned back only when the ring
  // was turned.
  if (sin_ != 0 && cos_ != 1) {
    for (GlyphBox& b : candidate.boxes) {
      const double x = b.x, y = b.y;
      b.x = trunc32(x * cos_ - y * sin_);
      b.y = trunc32(y * cos_ + x * sin_);
      b.angle = trunc32(b.angle + theta_);
    }
    // Past 90 degrees the text would be upside down. Its origin moves to the opposite corner and
    // the angle gains 180: at 135 degrees a 100 by 20 box shifts by (-56, 84) and ends at 315.
    if (candidate.boxes.size() == 1 && std::fabs(theta_) > 90) {
      GlyphBox& b = candidate.boxes.front();
      b.x = fit32(b.x + int64_t{trunc32(b.width * cos_ + b.height * sin_)});
      b.y = fit32(b.y + int64_t{trunc32(b.width * sin_ - b.height * cos_)});
      b.angle += 180;
    }
  }
  return true;
}

std::optional<AxisDirection> fit_line_least_squares(const LabelXY* points, int32_t n, double tolerance) {
  if (points == nullptr || n < 2) return std::nullopt;
  // Spreads about the mean. (Raw sums of squares divided by n - 1 and less the squared mean
  // go negative for points far from the origin, which is where device points lie.)
  // A closed ring's last point repeats its first and is counted once.
  const int32_t m = points[n - 1] == points[0] ? n - 1 : n;
  double mx = 0, my = 0;
  for (int32_t i = 0; i < m; ++i) {
    mx += points[i].x;
    my += points[i].y;
  }
  mx /= m;
  my /= m;
  double sxx = 0, syy = 0, sxy = 0;
  for (int32_t i = 0; i < m; ++i) {
    const double x = points[i].x - mx, y = points[i].y - my;
    sxx += x * x;
    syy += y * y;
    sxy += x * y;
  }
  sxx /= m;
  syy /= m;
  sxy /= m;
  const double t = sxx + syy;
  if (!(t >= kEpsilon)) return std::nullopt;
  // Nearly all the spread lies in one direction: with tolerance 0.01, spreads 1 and 400 give a
  // vertical axis.
  if (sxx / t < tolerance) return AxisDirection{0, 1};
  if (syy / t < tolerance) return AxisDirection{1, 0};
  double lmax = 0, lmin = 0;
  if (std::fabs(sxy) >= kEpsilon) {
    // Eigenvalues of the 2 by 2 covariance matrix: spreads 5 and 5 with `sxy` 3 give 8 and 2. The
    // `max` keeps rounding from putting a negative number under the root.
    const double r = std::sqrt(std::max(0.0, (t / 2) * (t / 2) - sxx * syy + sxy * sxy));
    lmax = t / 2 + r;
    lmin = t / 2 - r;
  } else {
    lmax = std::max(sxx, syy);
    lmin = std::min(sxx, syy);
  }
  if (!(lmax > 0) || lmin / lmax > 0.9) return std::nullopt;
  double ex = 0, ey = 0;
  // Both branches give an eigenvector of `lmax`; comparing the terms picks the form.
  if (std::fabs(sxy) <= std::fabs(sxx - lmax)) {
    ex = -sxy;
    ey = sxx - lmax;
  } else {
    ex = lmax - syy;
    ey = sxy;
  }
  // Halving the sum leaves the vector with length √2, not 1: (3,3) becomes (1,1). The edge test
  // below depends on that.
  const double norm = std::sqrt((ex * ex + ey * ey) / 2);
  if (!(norm > 0)) return std::nullopt;
  ex /= norm;
  ey /= norm;
  double rx = 0, ry = 0;
  for (int32_t i = 0; i + 1 < n; ++i) {
    const double dx = static_cast<double>(points[i].x) - points[i + 1].x, dy = static_cast<double>(points[i].y) - points[i + 1].y;
    const double along = dx * ex + dy * ey;
    // As the axis has length √2, this drops edges more than 45 degrees off it. Against (1,1), the
    // edge (10,0) gives 100 on both sides and is kept.
    if (dx * dx + dy * dy > along * along) continue;
    if (along > 0) {
      rx += dx;
      ry += dy;
    } else {
      // Edges running against the axis are flipped, or opposite sides of a ring would cancel out.
      // The sum is not of unit length; the caller divides by its length.
      rx -= dx;
      ry -= dy;
    }
  }
  if (rx == 0 && ry == 0) return std::nullopt;
  return AxisDirection{rx, ry};
}

// Strategies for line and polygon labels.
//
// Offsets: the first proposal sits at a middle position; later ones move outward, the
// magnitude growing by the step (10 units) every second proposal and the side alternating:
// 0, -10, +10, -20, ... along lines, 0, +10, -10, +20, ... across polygon scan lines.
//
// - `LineHorizontalStrategy`: horizontal text centred on points of the line at distances
//   L/2 + offset from its start, while 2 |offset| <= L.
// - `LineFollowStrategy`: the text follows the line glyph by glyph (`place_text_on_line`),
//   starting at L/2 + offset - W/2, while W/2 + |offset| <= L/2 (and at most 10000 start
//   positions that do not fit per proposal).
// - `PolygonScanStrategy`: horizontal scan lines through the ring from its vertical middle;
//   on each, the widest gap between consecutive crossings, shortened by half the text at
//   both ends, becomes a two-point line for an inner `LineHorizontalStrategy`. When nothing
//   fits and overhanging is allowed, the scan runs again accepting gaps narrower than the
//   text and scan lines up to the ring's full height.
// - `PolygonAxisStrategy`: the ring turned so that its main axis (least squares) lies
//   horizontal, scanned as above, and each proposal turned back (a single box turned a
//   further 180 degrees when the axis is steeper than 90 degrees, so the text stays upright).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "map/label_candidate.h"

class LineHorizontalStrategy final : public CandidateStrategy {
 public:
  explicit LineHorizontalStrategy(double step = 10.0) : offsets_(step, -1) {}
  void Setup(const sunvex::str_t& text, const Ref<LabelGeometry>& geometry, const Ref<TextMeasurer>& measurer) override;
  bool Next(LabelCandidate& candidate) override;

 private:
  OffsetSequence offsets_;
  bool exhausted_ = true;
  std::vector<double> lengths_;  // cumulative, from the first point
  int32_t width_ = 0;
  int32_t height_ = 0;
};

class LineFollowStrategy final : public CandidateStrategy {
 public:
  // One `Next` gives up after this many start positions where the text does not fit.
  static constexpr int32_t kMaxFailedStarts = 10000;

  explicit LineFollowStrategy(double step = 10.0) : offsets_(step, -1) {}
  void Setup(const sunvex::str_t& text, const Ref<LabelGeometry>& geometry, const Ref<TextMeasurer>& measurer) override;
  bool Next(LabelCandidate& candidate) override;

 private:
  OffsetSequence offsets_;
  bool exhausted_ = true;
  double length_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

class PolygonScanStrategy final : public CandidateStrategy {
 public:
  explicit PolygonScanStrategy(bool allow_outside, double step = 10.0);
  void Setup(const sunvex::str_t& text, const Ref<LabelGeometry>& geometry, const Ref<TextMeasurer>& measurer) override;
  bool Next(LabelCandidate& candidate) override;

 private:
  bool Scan(LabelCandidate& candidate);

  OffsetSequence offsets_;
  bool allow_outside_;
  bool outside_ = false;
  bool has_ring_ = false;
  bool exhausted_ = true;
  bool need_new_line_ = true;
  int32_t min_y_ = 0;
  int32_t max_y_ = 0;
  int32_t middle_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  Ref<LineHorizontalStrategy> inner_;
  Ref<LabelLine> line_;
};

class PolygonAxisStrategy final : public CandidateStrategy {
 public:
  explicit PolygonAxisStrategy(bool allow_outside, double step = 10.0);
  void Setup(const sunvex::str_t& text, const Ref<LabelGeometry>& geometry, const Ref<TextMeasurer>& measurer) override;
  bool Next(LabelCandidate& candidate) override;
  // The axis angle in degrees found by the last `Setup` (0 without a dominant axis).
  double AxisAngle() const { return theta_; }

 private:
  Ref<PolygonScanStrategy> inner_;
  Ref<LabelPolygon> copy_;
  double cos_ = 1;
  double sin_ = 0;
  double theta_ = 0;
  bool exhausted_ = true;
};

struct AxisDirection {
  double dx;
  double dy;
};

// The main axis of a point set by least squares, as the sum of the consecutive differences
// that run within 45 degrees of it (signed along it); none when the points have no spread
// or no dominant axis (the smaller eigenvalue above 0.9 of the larger).
std::optional<AxisDirection> fit_line_least_squares(const LabelXY* points, int32_t n, double tolerance);

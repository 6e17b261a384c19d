/*
 * Turns a text's measured size and a geometry's anchor into label candidates, handed out one per
 * call. Setup has to run before Next, because it rewinds the proposal state that Next uses up
 * until it returns false. One strategy walks positions sorted once at construction, so the same
 * object can serve label after label; the other makes a single attempt per Setup.
 */
#include "map/point_label_strategy.h"

#include <algorithm>

int32_t label_gap(const TextMeasurer& measurer) {
  int32_t w = 0, h = 0;
  measurer.Measure(u"A", 1, &w, &h);
  return w / 3;
}

PointLabelStrategy::PointLabelStrategy(const int32_t (&priorities)[9]) {
  for (int32_t i = 0; i < 9; ++i) {
    order_[i] = {priorities[i], i};
    if (priorities[i] != 0) ++proposals_;
  }
  // Stability keeps equal priorities in position order: the default priorities give 2, 3, 4, 0, 1,
  // 5, 6, 7, 8.
  std::stable_sort(std::begin(order_), std::end(order_),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

void PointLabelStrategy::Setup(const sunvex::str_t& text, const Ref<LabelGeometry>& geometry,
                               const Ref<TextMeasurer>& measurer) {
  CandidateStrategy::Setup(text, geometry, measurer);
  // Next advances before it reads, so the cursor rests one slot before the first nonzero priority;
  // with all nine at 0 it stays at 8, which Next takes as exhausted.
  cursor_ = 8;
  for (int32_t i = 0; i < 9; ++i) {
    if (order_[i].first != 0) {
      cursor_ = i - 1;
      break;
    }
  }
  measurer_->Measure(text_, &width_, &height_);
  gap_x_ = label_gap(*measurer_);
  gap_y_ = gap_x_ / 2;
  has_anchor_ = geometry_ && label_geometry_anchor(*geometry_, &anchor_);
}

LabelXY PointLabelStrategy::PositionAnchor(int32_t p) const {
  // 64-bit sums keep an anchor near the int32 limits from overflowing before the clamp. With
  // anchor (100, 100), a 40 x 10 text and gaps 3 and 1, position 4 gives (103, 111).
  const int64_t ax = anchor_.x, ay = anchor_.y, w = width_, h = height_, gx = gap_x_, gy = gap_y_;
  int64_t x = 0, y = 0;
  switch (p) {
    case 0: x = ax - gx - w; y = ay - gy; break;
    case 1: x = ax - w / 2; y = ay - gy; break;
    case 2: x = ax + gx; y = ay - gy; break;
    case 3: x = ax + gx; y = ay + h / 2; break;
    case 4: x = ax + gx; y = ay + gy + h; break;
    case 5: x = ax - w / 2; y = ay + gy + h; break;
    case 6: x = ax - gx - w; y = ay + gy + h; break;
    case 7: x = ax - gx - w; y = ay + h / 2; break;
    default: x = ax - w / 2; y = ay + h / 2; break;
  }
  auto fit = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  return {fit(x), fit(y)};
}

bool PointLabelStrategy::Next(LabelCandidate& candidate) {
  if (!has_anchor_) return false;
  while (cursor_ < 8) {
    ++cursor_;
    // Priority 0 never proposes, also after negative priorities sorted before it.
    if (order_[cursor_].first == 0) continue;
    const LabelXY at = PositionAnchor(order_[cursor_].second);
    // The text was measured by `Setup` in the same font.
    if (layout_measured_text(candidate, text_.length(), at.x, at.y, width_, height_, 0)) return true;
  }
  return false;
}

void SingleAnchorStrategy::Setup(const sunvex::str_t& text, const Ref<LabelGeometry>& geometry,
                                 const Ref<TextMeasurer>& measurer) {
  CandidateStrategy::Setup(text, geometry, measurer);
  pending_ = true;
}

bool SingleAnchorStrategy::Next(LabelCandidate& candidate) {
  if (!pending_) return false;
  // Cleared before the anchor lookup, so a geometry without an anchor is not tried again until the
  // next Setup.
  pending_ = false;
  LabelXY at;
  if (!geometry_ || !label_geometry_anchor(*geometry_, &at)) return false;
  if (geometry_->Kind() == kLabelPoint) {
    const int32_t g = label_gap(*measurer_);
    at = {at.x + g, at.y - g};
  }
  return layout_straight_text(candidate, text_, at.x, at.y, 0, *measurer_);
}

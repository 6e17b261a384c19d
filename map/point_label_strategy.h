// Strategies that place a horizontal text at a fixed anchor (every proposal is one glyph
// box at angle 0 whose anchor is the text's bottom-left corner):
// - `PointLabelStrategy`: up to nine positions around a point, tried in the order of their
//   priorities (0: position not used; smaller: tried earlier; equal: lower position first).
//   With W x H the text's size, gx a third of the width of "A" and gy half of gx:
//     p  place         x               y
//     0  above left    ax - gx - W     ay - gy
//     1  above         ax - W / 2      ay - gy
//     2  above right   ax + gx         ay - gy
//     3  right         ax + gx         ay + H / 2
//     4  below right   ax + gx         ay + gy + H
//     5  below         ax - W / 2      ay + gy + H
//     6  below left    ax - gx - W     ay + gy + H
//     7  left          ax - gx - W     ay + H / 2
//     8  on the point  ax - W / 2      ay + H / 2
// - `SingleAnchorStrategy`: one proposal at the geometry's anchor (for a point, up and to
//   the right by a third of the width of "A").
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "map/label_candidate.h"

class PointLabelStrategy final : public CandidateStrategy {
 public:
  // The default priorities when a label has no options.
  static constexpr int32_t kDefaultPriorities[9] = {3, 3, 1, 2, 2, 3, 3, 3, 3};

  explicit PointLabelStrategy(const int32_t (&priorities)[9]);
  void Setup(const sunvex::str_t& text, const Ref<LabelGeometry>& geometry, const Ref<TextMeasurer>& measurer) override;
  bool Next(LabelCandidate& candidate) override;

  // The anchor of position p (0 to 8) for the current text and point.
  LabelXY PositionAnchor(int32_t p) const;
  // What the candidates of the current text and point are made of: the anchor (valid or
  // not), the text's size and the gap. Two labels alike in these get the same candidates
  // from the same strategy, whatever their texts.
  std::array<int32_t, 6> Footprint() const {
    return {has_anchor_ ? 1 : 0, anchor_.x, anchor_.y, width_, height_, gap_x_};
  }
  // How many candidates `Next` proposes after a `Setup`: the positions of priority other
  // than 0, none without an anchor.
  int32_t ProposalCount() const { return has_anchor_ ? proposals_ : 0; }

 private:
  std::pair<int32_t, int32_t> order_[9];  // (priority, position), ascending
  int32_t cursor_ = 8;
  int32_t proposals_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t gap_x_ = 0;
  int32_t gap_y_ = 0;
  LabelXY anchor_;
  bool has_anchor_ = false;
};

class SingleAnchorStrategy final : public CandidateStrategy {
 public:
  void Setup(const sunvex::str_t& text, const Ref<LabelGeometry>& geometry, const Ref<TextMeasurer>& measurer) override;
  bool Next(LabelCandidate& candidate) override;

 private:
  bool pending_ = false;
};

// A third of the measured width of "A": the gap between a point and its label.
int32_t label_gap(const TextMeasurer& measurer);

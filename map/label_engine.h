// `LabelEngine`: places and draws the labels of one map drawing.
//
// During a drawing each layer's label renderer hands the engine one label per feature
// (`AddFeatureLabel`): the text, the shape, the text symbol and the renderer's options. The
// engine reduces the shape to a label geometry inside the view and gives the label a
// candidate strategy. In the label pass (`DrawLabels`) it orders the labels (smaller
// priority first; at equal priority the larger layer label index, i.e. later layers,
// first), walks them, tries each label's candidates (at most 10000) against the collision
// grid and the duplicate rules, and draws every label that found a free position. No label
// is drawn partly or twice; a label without a free position is left out of this drawing.
//
// Calling order per drawing: `Reset`, the layers' label binding, `SetDrawContext`; the
// layers' label passes call `AddFeatureLabel`; then `DrawLabels` and `Reset`.
//
// The engine has no lock: it belongs to one map copy, drawn by one thread at a time under
// the map's lock. The text symbols it draws are shared with the symbol assigners of the
// same map copy; their text, angle and alignments are restored after each label.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/canvas.h"
#include "core/draw_progress.h"
#include "core/shape.h"
#include "core/str.h"
#include "map/label_candidate.h"
#include "map/label_geometry.h"
#include "map/labeling_options.h"

class TextSymbol;

class LabelItem final : public RefCounted {
 public:
  sunvex::str_t text;
  Ref<LabelGeometry> geometry;
  Ref<TextMeasurer> measurer;
  int32_t priority = 0;
  int32_t layer_index = 0;
  bool placed = false;
  Ref<LabelCandidate> candidate;  // created on first use
  Ref<CandidateStrategy> strategy;
  int32_t duplicate_rule = 0;
};

// The hash of the placed-text map: h = 0xDEADBEEF plus the UTF-16 units at 0, step,
// 2 step, ... while index <= length - step, with step = length / 16 + 1 (32-bit wrap).
uint32_t text_hash(const char16_t* text, int32_t length);

// Centre and extent of a candidate: the bounding box of every glyph box's four corners
// (each truncated), its centre in integer halves and the larger of its sides. A box with x
// or y below 0 or above 10000 gives centre (0, 0) and extent 0.
struct CandidateExtent {
  int32_t x = 0;
  int32_t y = 0;
  int32_t extent = 0;
};
CandidateExtent candidate_extent(const LabelCandidate& candidate);

class LabelEngine {
 public:
  static constexpr int32_t kMaxCandidates = 10000;
  static constexpr double kDuplicateDistance = 150;
  // Obstacles are kept in buckets of this many device units a side.
  static constexpr int32_t kObstacleCell = 32;
  static constexpr size_t kMaxObstacleCells = size_t{1} << 22;

  LabelEngine() = default;
  LabelEngine(const LabelEngine&) = delete;
  LabelEngine& operator=(const LabelEngine&) = delete;

  // Forgets the measurers, the labels and the placed texts; the grid has no cells.
  void Reset();
  // `Reset`, then labels are made for this context; the grid covers its device rectangle.
  void SetDrawContext(DrawContext* ctx);
  DrawContext* GetDrawContext() const { return context_; }
  // One feature's label; nothing when the trimmed text is empty, nothing of the shape is in
  // the view, or a line label is too short for its line. A point label that follows as many
  // labels alike (see `PointGroup`) as its strategy has positions keeps only its text until
  // the walk reaches it.
  void AddFeatureLabel(const sunvex::str_t& text, const sunvex::shp_t& shape, TextSymbol* symbol,
                       int32_t layer_label_index, const LabelingOptions* options);
  // A drawn point symbol's device box (`box` as the symbol reports its bounds): no label
  // is placed over it, except the label of a point lying inside the box, which is the
  // symbol's own. Ignored before `SetDrawContext`, for empty or non-finite boxes and past
  // kMaxObstacleCells cell entries in one drawing.
  void AddObstacle(const RectF& box);
  // True when one of the boxes overlaps an obstacle's box that does not hold `own` (pass
  // null to count every obstacle).
  bool MeetsObstacle(const std::vector<GlyphBox>& boxes, const LabelXY* own) const;
  size_t ObstacleCount() const { return obstacles_.size(); }
  RectF ObstacleBox(size_t i) const {
    const Obstacle& o = obstacles_.at(i);
    return {static_cast<float>(o.x0), static_cast<float>(o.y0), static_cast<float>(o.x1), static_cast<float>(o.y1)};
  }

  // Places and draws every label; stops when the progress record's keep-going flag is
  // found cleared (checked at every tenth label).
  void DrawLabels(DrawContext* ctx, DrawProgress* progress);

  // The pieces of `DrawLabels`, for tests: order the labels and start the walk; then the
  // next label: false when every label has been visited, else true with `*placed` the
  // label when it was placed (null when it was not).
  void SortLabels();
  bool NextPlacedLabel(LabelItem** placed);

  // The label objects made (in walk order after `SortLabels`).
  const std::vector<Ref<LabelItem>>& Labels() const { return labels_; }
  // Every label gets its object when added (for tests: the same drawing).
  void SetKeepAllLabels(bool keep) { keep_all_ = keep; }
  const LabelCollisionGrid& Grid() const { return grid_; }
  // Candidates tried since the last `Reset`.
  int64_t CandidatesTried() const { return candidates_tried_; }

 private:
  struct PlacedText {
    int32_t x;
    int32_t y;
    int32_t extent;
  };
  struct TextKeyHash {
    size_t operator()(const std::u16string& s) const {
      return text_hash(s.data(), static_cast<int32_t>(s.size()));
    }
  };

  void DrawLabel(DrawContext& ctx, const LabelItem& label);

  struct Obstacle {
    double x0, y0, x1, y1;
  };

  std::vector<Ref<LabelItem>> labels_;
  size_t walk_ = 0;
  std::vector<Obstacle> obstacles_;
  std::vector<std::vector<int32_t>> obstacle_cells_;  // indexes into obstacles_ per bucket
  int32_t obstacle_columns_ = 0;
  int32_t obstacle_rows_ = 0;
  size_t obstacle_entries_ = 0;
  LabelCollisionGrid grid_;
  DrawContext* context_ = nullptr;
  std::unordered_multimap<std::u16string, PlacedText, TextKeyHash> placed_texts_;
  // Candidates the grid or an obstacle refused in this walk, with the point they belong to.
  // The grid only gains marks while labels are placed and the obstacles stay as they are,
  // so such a candidate is refused again: a label at the same place with text of the same
  // size (thousands of pins at one place) is not tested cell by cell again. At most
  // kMaxRefusedCandidates are kept.
  struct RefusedCandidate {
    std::vector<GlyphBox> boxes;
    bool has_own = false;
    int32_t own_x = 0, own_y = 0;
    friend bool operator==(const RefusedCandidate&, const RefusedCandidate&) = default;
  };
  struct RefusedCandidateHash {
    size_t operator()(const RefusedCandidate& c) const;
  };
  static constexpr size_t kMaxRefusedCandidates = 4096;
  std::unordered_set<RefusedCandidate, RefusedCandidateHash> refused_;
  // Point labels every candidate of which was refused in this walk, by strategy, point and
  // footprint (`PointLabelStrategy::Footprint`): a later label alike in these has the same
  // candidates, refused again, and is refused without trying them. Labels under the
  // near-duplicate rule, refused also for their texts, are left out. At most
  // kMaxRefusedCandidates are kept.
  struct RefusedPoint {
    const CandidateStrategy* strategy = nullptr;
    int32_t own_x = 0, own_y = 0;
    std::array<int32_t, 6> footprint{};
    friend bool operator==(const RefusedPoint&, const RefusedPoint&) = default;
  };
  struct RefusedPointHash {
    size_t operator()(const RefusedPoint& p) const;
  };
  std::unordered_set<RefusedPoint, RefusedPointHash> refused_points_;
  // Point labels under duplicate rule 0 alike in order key (priority, layer label index),
  // strategy, point and footprint form a group: they propose the same candidates. Each
  // member the walk visits either takes one of them (the grid then refuses those boxes) or
  // is refused whole, and so are the later members: past as many members as the strategy
  // has positions, none can be placed. So only that many members of a group get a label
  // object when added; the others keep their text, and the walk makes the object of such a
  // member only while its group can still place one. At most kMaxRefusedCandidates groups
  // are kept; a label of a group not kept is a label like any other.
  struct PointGroup {
    const CandidateStrategy* strategy = nullptr;
    const TextMeasurer* measurer = nullptr;  // the symbol drawn
    int32_t priority = 0, layer_index = 0;
    std::array<int32_t, 6> footprint{};
    friend bool operator==(const PointGroup&, const PointGroup&) = default;
  };
  struct PointGroupHash {
    size_t operator()(const PointGroup& g) const;
  };
  struct GroupState {
    Ref<LabelGeometry> geometry;
    Ref<TextMeasurer> measurer;
    Ref<CandidateStrategy> strategy;
    int32_t priority = 0, layer_index = 0;
    int32_t proposals = 0;  // the candidates of each member
    int32_t added = 0;      // members added
    int32_t visited = 0;    // members the walk reached
  };
  std::unordered_map<PointGroup, int32_t, PointGroupHash> point_groups_;  // index into groups_
  std::vector<GroupState> groups_;
  // The point label added last (rule 0), but for its text.
  struct LastPoint {
    const CandidateStrategy* strategy = nullptr;
    const TextMeasurer* measurer = nullptr;
    int32_t priority = 0, layer_index = 0, x = 0, y = 0;
    friend bool operator==(const LastPoint&, const LastPoint&) = default;
  };
  LastPoint last_point_;
  // The point shape added last (its coordinates' bits) and the geometry made from it.
  struct LastShapePoint {
    bool kept = false;
    std::array<uint64_t, 2> bits{};
    Ref<LabelGeometry> geometry;
  };
  LastShapePoint last_shape_point_;
  // A member of a group added without its label object: its text (deferred_text_ from
  // `first`, `length` units) and group. The texts share one buffer: thousands of members
  // hold no block each.
  struct DeferredLabel {
    size_t first = 0;
    int32_t length = 0;
    int32_t group = 0;
  };
  std::vector<DeferredLabel> deferred_;
  std::u16string deferred_text_;
  // Every label in the order added, then in walk order: its order keys, the label object
  // (index into labels_, or -1 - index into deferred_) and its group (-1: none).
  struct OrderEntry {
    int32_t priority = 0, layer_index = 0;
    int32_t label = 0;
    int32_t group = -1;
  };
  std::vector<OrderEntry> order_;
  bool keep_all_ = false;
  RefusedCandidate refused_key_;  // the candidate looked up, its boxes' room kept
  Ref<LabelCandidate> spare_candidate_;  // the last refused label's, for the next label
  std::vector<std::pair<std::array<int32_t, 9>, Ref<CandidateStrategy>>> point_strategies_;
  std::map<TextSymbol*, Ref<TextMeasurer>> measurers_;
  DrawContext* drawing_context_ = nullptr;
  int64_t candidates_tried_ = 0;
};

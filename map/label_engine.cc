/*
 * Collects the labels of one drawing, orders them, and places a label at the first of its
 * candidate positions that the duplicate rule, the collision grid and the obstacles let through.
 * Adding a label reduces its shape to a geometry, picks a candidate strategy and records an entry
 * in `order_`, which points to a label object or, as a negative number, to text kept aside. The
 * walk takes the entries in order; `grid_`, `placed_texts_` and the refused sets carry the outcome
 * of earlier labels to later ones. `SetDrawContext` must come before labels and obstacles, since
 * it clears both. Obstacles must be complete before the walk, because a refusal is remembered as
 * final.
 */
#include "map/label_engine.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "draw/display_transform.h"
#include "draw/text_symbol.h"
#include "map/line_label_strategy.h"
#include "map/point_label_strategy.h"

// Reads at most 15 units, however long the text. For length 40 the step is 3, so units 0, 3, ...
// 36 are summed; up to length 15 the step is 1 and the whole text counts. A sum ignores order, so
// "ab" and "ba" collide; that costs only time, as the map still compares the full keys.
uint32_t text_hash(const char16_t* text, int32_t length) {
  uint32_t h = 0xDEADBEEFu;
  if (length <= 0) return h;
  const int32_t step = length / 16 + 1;
  for (int32_t i = 0; i <= length - step; i += step) h += text[i];
  return h;
}

// A box at (100, 50) with angle 0, width 40 and height 10 has corners at x 100 and 140 and at y 50
// and 40, which gives centre (120, 45) and extent 40. A candidate without boxes gives zeros.
CandidateExtent candidate_extent(const LabelCandidate& candidate) {
  bool any = false;
  int64_t minx = 0, maxx = 0, miny = 0, maxy = 0;
  for (const GlyphBox& b : candidate.boxes) {
    // One origin out of range discards the whole candidate, including boxes already merged. Only
    // origins are tested; the other corners may lie outside the range.
    if (b.x < 0 || b.y < 0 || b.x > 10000 || b.y > 10000) return {};
    const double c = std::cos(b.angle * 3.141592653589793 / 180), s = std::sin(b.angle * 3.141592653589793 / 180);
    const double w = b.width, h = b.height;
    const double xs[4] = {0, w * c, h * s, w * c + h * s};
    const double ys[4] = {0, w * s, -h * c, w * s - h * c};
    for (int i = 0; i < 4; ++i) {
      // The clamp comes before the cast because converting a double outside the int64 range is
      // undefined. The limit of 4e18 also leaves room for the sums and differences below, which
      // reach 8e18 at most.
      const int64_t x = static_cast<int64_t>(std::trunc(std::clamp(b.x + xs[i], -4e18, 4e18)));
      const int64_t y = static_cast<int64_t>(std::trunc(std::clamp(b.y + ys[i], -4e18, 4e18)));
      if (!any) {
        minx = maxx = x;
        miny = maxy = y;
        any = true;
      }
      minx = std::min(minx, x);
      maxx = std::max(maxx, x);
      miny = std::min(miny, y);
      maxy = std::max(maxy, y);
    }
  }
  if (!any) return {};
  auto fit = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  return {fit((minx + maxx) / 2), fit((miny + maxy) / 2), fit(std::max(maxx - minx, maxy - miny))};
}

// Starting from a nonzero constant when there is an own point keeps a candidate owned by (0, 0)
// apart from one with no owner. Boxes are mixed in sequence, matching the equality, which compares
// them in order too. The final shift brings high bits down, since multiplying carries changes
// upward only.
size_t LabelEngine::RefusedCandidateHash::operator()(const RefusedCandidate& c) const {
  uint64_t h = c.has_own ? 0x9E3779B97F4A7C15ull ^ (uint64_t{static_cast<uint32_t>(c.own_x)} << 32 |
                                                     static_cast<uint32_t>(c.own_y))
                         : 0;
  const auto mix = [&h](int32_t v) { h = (h ^ static_cast<uint32_t>(v)) * 0x100000001B3ull; };
  for (const GlyphBox& b : c.boxes) {
    mix(b.x), mix(b.y), mix(b.width), mix(b.height), mix(b.angle);
  }
  return static_cast<size_t>(h ^ (h >> 29));
}

// The strategy counts by address: two strategy objects with equal position orders are different
// keys.
size_t LabelEngine::RefusedPointHash::operator()(const RefusedPoint& p) const {
  uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p.strategy));
  const auto mix = [&h](int32_t v) { h = (h ^ static_cast<uint32_t>(v)) * 0x100000001B3ull; };
  mix(p.own_x), mix(p.own_y);
  for (const int32_t v : p.footprint) mix(v);
  return static_cast<size_t>(h ^ (h >> 29));
}

// Unlike the key of a refused point, this one includes measurer, priority and layer, because a
// deferred member is rebuilt later from its group's values and must get exactly those it was added
// with.
size_t LabelEngine::PointGroupHash::operator()(const PointGroup& g) const {
  uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(g.strategy)) ^
               (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(g.measurer)) << 1);
  const auto mix = [&h](int32_t v) { h = (h ^ static_cast<uint32_t>(v)) * 0x100000001B3ull; };
  mix(g.priority), mix(g.layer_index);
  for (const int32_t v : g.footprint) mix(v);
  return static_cast<size_t>(h ^ (h >> 29));
}

// The measurers are keyed by symbol address and were made with this context's canvas, so they go
// with the drawing. `keep_all_` is a setting, not drawing state, and survives.
void LabelEngine::Reset() {
  measurers_.clear();
  grid_.Clear();
  obstacles_.clear();
  obstacle_cells_.clear();
  obstacle_columns_ = obstacle_rows_ = 0;
  obstacle_entries_ = 0;
  labels_.clear();
  walk_ = 0;
  placed_texts_.clear();
  refused_.clear();
  refused_points_.clear();
  point_groups_.clear();
  last_point_ = {};
  last_shape_point_ = {};
  groups_.clear();
  // The room of a drawing of thousands of labels is not kept for the next.
  const auto empty = [](auto& v) {
    v.clear();
    // `clear` alone keeps the capacity. Room for up to 4096 elements stays for reuse.
    if (v.capacity() > 4096) v.shrink_to_fit();
  };
  empty(deferred_);
  empty(deferred_text_);
  empty(order_);
  spare_candidate_.reset();
  point_strategies_.clear();
  context_ = nullptr;
  candidates_tried_ = 0;
}

// Anything added before this call is lost. With a null context labels are ignored; without a
// transformation there are no obstacle buckets, so obstacles are ignored.
void LabelEngine::SetDrawContext(DrawContext* ctx) {
  Reset();
  context_ = ctx;
  if (ctx != nullptr && ctx->transformation != nullptr) {
    const RectF& r = ctx->transformation->device_rect;
    // An inverted or non-finite rectangle yields 0, and the upper bound keeps the float within
    // int32 range for the cast.
    auto side = [](float v) {
      return std::isfinite(v) ? static_cast<int32_t>(std::clamp(v, 0.0f, 1.0e9f)) : 0;
    };
    grid_.Resize(side(r.x1 - r.x0), side(r.y1 - r.y0));
    // The extra bucket covers the remainder of the division: a width of 810 gives 25 + 1 = 26
    // columns, reaching to 832. It also leaves one bucket for a view of zero width.
    obstacle_columns_ = side(r.x1 - r.x0) / kObstacleCell + 1;
    obstacle_rows_ = side(r.y1 - r.y0) / kObstacleCell + 1;
    obstacle_cells_.assign(static_cast<size_t>(obstacle_columns_) * static_cast<size_t>(obstacle_rows_), {});
  }
}

namespace {

// The four corners of a glyph box (see label_geometry.h): origin, along the baseline, up,
// and both.
void glyph_corners(const GlyphBox& b, double (&x)[4], double (&y)[4]) {
  // Device y grows downward, so "up" subtracts from y at angle 0. With origin (100, 50), width 40,
  // height 10 and angle 90, the corners are (100, 50), (100, 90), (110, 50) and (110, 90).
  const double radians = b.angle * 3.141592653589793 / 180;
  const double c = std::cos(radians), s = std::sin(radians);
  const double w = b.width, h = b.height;
  x[0] = b.x, y[0] = b.y;
  x[1] = b.x + w * c, y[1] = b.y + w * s;
  x[2] = b.x + h * s, y[2] = b.y - h * c;
  x[3] = b.x + w * c + h * s, y[3] = b.y + w * s - h * c;
}

}  // namespace

void LabelEngine::AddObstacle(const RectF& box) {
  if (obstacle_cells_.empty()) return;
  const double x0 = box.x0, y0 = box.y0, x1 = box.x1, y1 = box.y1;
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1) || !(x0 < x1) ||
      !(y0 < y1))
    return;
  // A box reaching past the view is filed in the edge buckets: x from -5 to 70 gives columns -1 to
  // 2, clamped to 0 to 2. `MeetsObstacle` clamps in the same way, so both sides look in the same
  // buckets, and the two must change together.
  const int64_t c0 = std::clamp<int64_t>(static_cast<int64_t>(std::floor(x0 / kObstacleCell)), 0, obstacle_columns_ - 1);
  const int64_t c1 = std::clamp<int64_t>(static_cast<int64_t>(std::floor(x1 / kObstacleCell)), 0, obstacle_columns_ - 1);
  const int64_t r0 = std::clamp<int64_t>(static_cast<int64_t>(std::floor(y0 / kObstacleCell)), 0, obstacle_rows_ - 1);
  const int64_t r1 = std::clamp<int64_t>(static_cast<int64_t>(std::floor(y1 / kObstacleCell)), 0, obstacle_rows_ - 1);
  // This has to look at the coordinates, because clamping has already given even a box wholly
  // outside a place in the edge buckets.
  if (x1 < 0 || y1 < 0 || x0 > static_cast<double>(obstacle_columns_) * kObstacleCell ||
      y0 > static_cast<double>(obstacle_rows_) * kObstacleCell)
    return;  // outside the view
  // The same box again (pictures drawn at one place) adds nothing a test would meet.
  if (!obstacles_.empty()) {
    // Only the box added last is compared. An earlier equal box is stored again, which costs
    // entries but changes no test result.
    const Obstacle& last = obstacles_.back();
    if (last.x0 == x0 && last.y0 == y0 && last.x1 == x1 && last.y1 == y1) return;
  }
  // The budget counts bucket entries, not boxes: x 0 to 70 and y 0 to 40 takes 3 columns by 2
  // rows, so 6 entries. A box that would exceed it is dropped before anything is stored, while a
  // smaller one after it may still fit.
  const size_t entries = static_cast<size_t>((c1 - c0 + 1) * (r1 - r0 + 1));
  if (obstacle_entries_ + entries > kMaxObstacleCells) return;
  obstacle_entries_ += entries;
  const auto index = static_cast<int32_t>(obstacles_.size());
  obstacles_.push_back({x0, y0, x1, y1});
  for (int64_t r = r0; r <= r1; ++r)
    for (int64_t c = c0; c <= c1; ++c) obstacle_cells_[static_cast<size_t>(r * obstacle_columns_ + c)].push_back(index);
}

// The upright bounds of a glyph box choose the buckets, then the exact test runs on the turned
// box. An obstacle spread over several buckets may be tested more than once, which does not alter
// the answer.
bool LabelEngine::MeetsObstacle(const std::vector<GlyphBox>& boxes, const LabelXY* own) const {
  if (obstacles_.empty()) return false;
  for (const GlyphBox& b : boxes) {
    double x[4], y[4];
    glyph_corners(b, x, y);
    const double bx0 = std::min({x[0], x[1], x[2], x[3]}), bx1 = std::max({x[0], x[1], x[2], x[3]});
    const double by0 = std::min({y[0], y[1], y[2], y[3]}), by1 = std::max({y[0], y[1], y[2], y[3]});
    const int64_t c0 = std::clamp<int64_t>(static_cast<int64_t>(std::floor(bx0 / kObstacleCell)), 0, obstacle_columns_ - 1);
    const int64_t c1 = std::clamp<int64_t>(static_cast<int64_t>(std::floor(bx1 / kObstacleCell)), 0, obstacle_columns_ - 1);
    const int64_t r0 = std::clamp<int64_t>(static_cast<int64_t>(std::floor(by0 / kObstacleCell)), 0, obstacle_rows_ - 1);
    const int64_t r1 = std::clamp<int64_t>(static_cast<int64_t>(std::floor(by1 / kObstacleCell)), 0, obstacle_rows_ - 1);
    // The box's own axes: along the baseline (u) and up (v), with its extents on them.
    const double radians = b.angle * 3.141592653589793 / 180;
    // At angle 0, u is (1, 0) and v is (0, -1). Measured from its origin the glyph box then spans
    // 0 to width on u and 0 to height on v, whatever its angle.
    const double ux = std::cos(radians), uy = std::sin(radians), vx = uy, vy = -ux;
    for (int64_t r = r0; r <= r1; ++r) {
      for (int64_t c = c0; c <= c1; ++c) {
        for (const int32_t i : obstacle_cells_[static_cast<size_t>(r * obstacle_columns_ + c)]) {
          const Obstacle& o = obstacles_[static_cast<size_t>(i)];
          // Edges count as inside, and each obstacle holding the point is passed over, so a label
          // may cover several symbols stacked on its own point.
          if (own != nullptr && own->x >= o.x0 && own->x <= o.x1 && own->y >= o.y0 && own->y <= o.y1) continue;
          // Separating axes: the screen's two, then the box's two.
          if (bx1 <= o.x0 || bx0 >= o.x1 || by1 <= o.y0 || by0 >= o.y1) continue;
          // For a glyph box at (100, 50), 40 wide, 10 high and unturned, an obstacle from (120,
          // 45) to (130, 60) projects to u 20 to 30 and v -10 to 5. Both ranges overlap the box's,
          // so they meet.
          const double ox[4] = {o.x0 - b.x, o.x1 - b.x, o.x1 - b.x, o.x0 - b.x};
          const double oy[4] = {o.y0 - b.y, o.y0 - b.y, o.y1 - b.y, o.y1 - b.y};
          double u0 = 1e300, u1 = -1e300, v0 = 1e300, v1 = -1e300;
          for (int k = 0; k < 4; ++k) {
            const double u = ox[k] * ux + oy[k] * uy, v = ox[k] * vx + oy[k] * vy;
            u0 = std::min(u0, u), u1 = std::max(u1, u), v0 = std::min(v0, v), v1 = std::max(v1, v);
          }
          // The comparisons include equality, so boxes that merely touch do not meet.
          if (u1 <= 0 || u0 >= b.width || v1 <= 0 || v0 >= b.height) continue;
          return true;
        }
      }
    }
  }
  return false;
}

// A label ends here in one of three ways: dropped, stored as an object in `labels_`, or, for a
// crowded point, stored as text in `deferred_text_`. The symbol is used again when the label is
// drawn, so it must outlive the label pass.
void LabelEngine::AddFeatureLabel(const sunvex::str_t& text, const sunvex::shp_t& shape, TextSymbol* symbol,
                                  int32_t layer_label_index, const LabelingOptions* options) {
  sunvex::str_t trimmed = text;
  trimmed.trim();
  if (trimmed.length() <= 0 || context_ == nullptr || symbol == nullptr) return;
  Ref<LabelGeometry> geometry;
  if (shape.general_type() == sunvex::kShapePoint && shape.num_points() == 1) {
    // A point at the place of the point before (thousands of pins at one spot) has the
    // geometry made for that one: the same device point, shared as the group's is.
    const sunvex::xy_t p = shape.point(0);
    // Comparing bits makes the match exact, even for NaN, which is unequal to itself as a double.
    // The separate `kept` flag lets a null geometry be remembered too, so a run of points that
    // yield none is converted once.
    const std::array<uint64_t, 2> bits{std::bit_cast<uint64_t>(p.x), std::bit_cast<uint64_t>(p.y)};
    if (!last_shape_point_.kept || last_shape_point_.bits != bits) {
      last_shape_point_ = {true, bits, label_geometry_from_shape(*context_, shape)};
    }
    geometry = last_shape_point_.geometry;
  } else {
    geometry = label_geometry_from_shape(*context_, shape);
  }
  if (!geometry) return;
  // The measurer is shared per symbol. This also matters for grouping, where the measurer's
  // address stands for the symbol.
  Ref<TextMeasurer>& measurer = measurers_[symbol];
  if (!measurer) measurer = Ref<TextMeasurer>(new TextMeasurer(context_->canvas, symbol));

  Ref<CandidateStrategy> strategy;
  switch (geometry->Kind()) {
    case kLabelPoint: {
      // One strategy per order of positions serves every point label that has it: each
      // label sets it up again before its candidates are asked.
      const int32_t(&priorities)[9] = options != nullptr ? options->PointLabelLocation : PointLabelStrategy::kDefaultPriorities;
      // Sharing is more than a saving: the strategy's address is part of the group and
      // refused-point keys, so labels with separate strategy objects would not match each other.
      for (const auto& [order, shared] : point_strategies_) {
        if (std::equal(std::begin(order), std::end(order), std::begin(priorities))) {
          strategy = shared;
          break;
        }
      }
      if (!strategy) {
        strategy = Ref<CandidateStrategy>(new PointLabelStrategy(priorities));
        // The limit bounds the linear search above. A strategy past it serves its own label alone,
        // which is placed normally but finds no group.
        if (point_strategies_.size() < 16) {
          point_strategies_.emplace_back();
          std::copy(std::begin(priorities), std::end(priorities), point_strategies_.back().first.begin());
          point_strategies_.back().second = strategy;
        }
      }
      break;
    }
    case kLabelLine: {
      const int32_t orientation = options != nullptr ? options->LineLabelOrientation : 0;
      if (orientation == 0 || orientation == 3) {
        strategy = Ref<CandidateStrategy>(new LineHorizontalStrategy(10.0));
      } else if (orientation == 1 || orientation == 2) {
        strategy = Ref<CandidateStrategy>(new LineFollowStrategy(10.0));
      } else {
        strategy = Ref<CandidateStrategy>(new SingleAnchorStrategy());
      }
      break;
    }
    case kLabelPolygon: {
      // Without options a polygon label may go outside and does not follow the axis.
      const bool outside = options == nullptr || options->PolygonAllowLabelOutside != 0;
      // Only the low byte counts as the flag: 0x100 reads as off, 0x101 as on.
      const bool along_axis = options != nullptr && (options->PolygonAlongAxis & 0xFF) != 0;
      if (along_axis) {
        strategy = Ref<CandidateStrategy>(new PolygonAxisStrategy(outside, 10.0));
      } else {
        strategy = Ref<CandidateStrategy>(new PolygonScanStrategy(outside, 10.0));
      }
      break;
    }
    default: return;
  }

  const int32_t priority = options != nullptr ? options->LabelPriority : 0;
  const int32_t duplicate_rule = options != nullptr ? options->DuplicateStrategy : 0;
  int32_t group_index = -1;
  // Only a label at the place of the label added before it, alike in all but its text, is
  // measured here to find its group: a label at a place of its own is measured once, in the
  // walk. (A first label left out of its group only makes the group's count of visits low,
  // so that the group stops later than it could.)
  bool same_place = false;
  // Grouping rests on a visited member either taking a position or finding them all refused. Under
  // the other duplicate rules a label can also be refused for its text, which says nothing about
  // the positions.
  if (geometry->Kind() == kLabelPoint && duplicate_rule == 0 && !keep_all_) {
    const auto& at = static_cast<const LabelPoint&>(*geometry);
    const LastPoint here{strategy.get(), measurer.get(), priority, layer_label_index, at.x, at.y};
    // The comparison must precede the overwrite. A label of another kind or rule in between clears
    // the record, so the next label at the same spot starts a new run.
    same_place = here == last_point_;
    last_point_ = here;
  } else {
    last_point_ = {};
  }
  if (same_place) {
    // The footprint as the walk will see it: the symbol's font stays as the label renderer
    // set it up for this drawing.
    auto& point = static_cast<PointLabelStrategy&>(*strategy);
    // The strategy is shared and holds the state of whichever label was set up last, so `Setup`
    // must come before `Footprint` and `ProposalCount` are read.
    point.Setup(trimmed, geometry, measurer);
    const PointGroup key{strategy.get(), measurer.get(), priority, layer_label_index, point.Footprint()};
    if (const auto found = point_groups_.find(key); found != point_groups_.end()) {
      group_index = found->second;
    } else if (point_groups_.size() < kMaxRefusedCandidates) {
      group_index = static_cast<int32_t>(groups_.size());
      groups_.push_back({geometry, measurer, strategy, priority, layer_label_index, point.ProposalCount(), 0, 0});
      point_groups_.emplace(key, group_index);
    }
    // The count is compared before it is raised. With 8 proposals, the first label at a spot stays
    // outside the group, the next 8 join it and get objects, and the tenth is the first to be
    // deferred.
    if (group_index >= 0 && groups_[static_cast<size_t>(group_index)].added++ >= groups_[static_cast<size_t>(group_index)].proposals) {
      // The buffer's size is the start of the new text, so it must be read before the append.
      deferred_.push_back({deferred_text_.size(), trimmed.length(), group_index});
      deferred_text_.append(trimmed.c_str(), static_cast<size_t>(trimmed.length()));
      // The entry was just pushed, so minus the size equals -1 - index: the first deferred label,
      // index 0, is recorded as -1.
      order_.push_back({priority, layer_label_index, -static_cast<int32_t>(deferred_.size()), group_index});
      return;
    }
  }

  Ref<LabelItem> item(new LabelItem());
  item->text = trimmed;
  item->geometry = geometry;
  item->measurer = measurer;
  item->priority = priority;
  item->layer_index = layer_label_index;
  item->strategy = strategy;
  item->duplicate_rule = duplicate_rule;

  // Too short for its line: the line's box is one point, or its longer side is below
  // 10/14 of the text's width.
  if (geometry->Kind() == kLabelLine) {
    const auto& points = static_cast<const LabelLine&>(*geometry).points;
    int64_t minx = points.front().x, maxx = minx, miny = points.front().y, maxy = miny;
    for (const LabelXY& p : points) {
      minx = std::min<int64_t>(minx, p.x);
      maxx = std::max<int64_t>(maxx, p.x);
      miny = std::min<int64_t>(miny, p.y);
      maxy = std::max<int64_t>(maxy, p.y);
    }
    if (minx == maxx && miny == maxy) return;
    int32_t width = 0, height = 0;
    measurer->Measure(trimmed, &width, &height);
    // A text 140 wide needs a line box whose longer side is at least 100; 99 is dropped. Nothing
    // has been stored yet, so leaving here needs no undoing. Widening to 64 bits keeps the product
    // from overflowing.
    if (std::max(maxx - minx, maxy - miny) < int64_t{width} * 10 / 14) return;
  }
  labels_.push_back(std::move(item));
  order_.push_back({priority, layer_label_index, static_cast<int32_t>(labels_.size()) - 1, group_index});
}

void LabelEngine::SortLabels() {
  // `std::sort` promises no order between entries equal in both keys, so a deferred member may
  // come before group members that have objects. The walk therefore counts visits per group and
  // does not rely on the order of adding.
  std::sort(order_.begin(), order_.end(), [](const OrderEntry& a, const OrderEntry& b) {
    if (a.priority != b.priority) return a.priority < b.priority;
    return a.layer_index > b.layer_index;
  });
  // The label objects in walk order.
  std::vector<Ref<LabelItem>> sorted;
  sorted.reserve(labels_.size());
  // Moving the objects changes their indexes, so the entries are rewritten along the way. Sorted
  // entries 2, -1, 0 become 0, -1, 1; negative ones index `deferred_`, which is not reordered.
  for (OrderEntry& entry : order_) {
    if (entry.label < 0) continue;
    sorted.push_back(std::move(labels_[static_cast<size_t>(entry.label)]));
    entry.label = static_cast<int32_t>(sorted.size()) - 1;
  }
  labels_ = std::move(sorted);
  for (GroupState& group : groups_) group.visited = 0;
  walk_ = 0;
}

// Refusals run from cheap to costly: a used-up group, a text already placed, a point known to be
// full, a candidate known to be refused, and last the grid and obstacle tests. The return value
// tells whether an entry was visited, not whether it was placed.
bool LabelEngine::NextPlacedLabel(LabelItem** placed) {
  *placed = nullptr;
  if (walk_ >= order_.size()) return false;
  OrderEntry& entry = order_[walk_++];
  if (entry.group >= 0) {
    GroupState& group = groups_[static_cast<size_t>(entry.group)];
    // Leaving before the deferred text is turned into an object is what spares thousands of labels
    // at one spot their allocations.
    if (group.visited >= group.proposals) return true;  // every candidate is taken or refused by now
    ++group.visited;
    if (entry.label < 0) {
      // Reverses the encoding: -1 gives index 0. The new object keeps the default duplicate rule
      // 0, which is right because only labels under that rule are deferred.
      DeferredLabel& member = deferred_[static_cast<size_t>(-1 - entry.label)];
      Ref<LabelItem> item(new LabelItem());
      item->text = sunvex::str_t(std::u16string_view(deferred_text_).substr(member.first, static_cast<size_t>(member.length)));
      item->geometry = group.geometry;
      item->measurer = group.measurer;
      item->priority = group.priority;
      item->layer_index = group.layer_index;
      item->strategy = group.strategy;
      labels_.push_back(std::move(item));
      entry.label = static_cast<int32_t>(labels_.size()) - 1;
    }
  }
  LabelItem& label = *labels_[static_cast<size_t>(entry.label)];
  // The text as a key of the placed texts: made for the duplicate rules and for a placed
  // label only.
  const bool near_rule = label.duplicate_rule == 2;
  std::u16string key;
  if (label.duplicate_rule == 1 || near_rule) key.assign(label.text.c_str(), static_cast<size_t>(label.text.length()));
  // Rule 1 refuses a repeated text at any distance. Each placed label is recorded whatever its own
  // rule, so it also counts against those.
  if (label.duplicate_rule == 1 && placed_texts_.count(key) != 0) return true;
  // Only a placed label keeps its candidate (to be drawn): a refused point label hands its
  // candidate on to the next point label (a point's proposals keep no state in it).
  const bool point_label = label.geometry->Kind() == kLabelPoint;
  if (!label.candidate) {
    label.candidate = point_label && spare_candidate_ ? std::move(spare_candidate_)
                                                      : Ref<LabelCandidate>(new LabelCandidate());
  }
  LabelCandidate& candidate = *label.candidate;
  // A point's label may touch the symbol drawn at the point itself.
  LabelXY own_point{};
  const LabelXY* own = nullptr;
  if (label.geometry->Kind() == kLabelPoint) {
    const auto& point = static_cast<const LabelPoint&>(*label.geometry);
    own_point = {point.x, point.y};
    own = &own_point;
  }
  // A polygon of several parts is tried part by part, largest first, until one gives a free
  // position; the candidate budget counts over all of them.
  std::vector<Ref<LabelGeometry>> parts;
  const auto* polygon = label.geometry->Kind() == kLabelPolygon ? static_cast<const LabelPolygon*>(label.geometry.get())
                                                                  : nullptr;
  if (polygon != nullptr && polygon->rings.size() > 1) {
    for (const auto& ring : polygon->rings)
      parts.push_back(Ref<LabelGeometry>(new LabelPolygon(std::vector<std::vector<LabelXY>>{ring})));
  }
  const Ref<LabelGeometry>* figures = parts.empty() ? &label.geometry : parts.data();
  const size_t figure_count = parts.empty() ? 1 : parts.size();
  int32_t tried = 0;
  // A point label's strategy is a `PointLabelStrategy` (`AddFeatureLabel`).
  const bool footprint_kept = point_label && !near_rule;
  RefusedPoint alike;
  for (size_t f = 0; f < figure_count; ++f) {
    const Ref<LabelGeometry>& figure = figures[f];
    // Each part of a polygon sets the strategy up afresh, but `tried` carries on, so a large first
    // part can use up the budget of the others.
    label.strategy->Setup(label.text, figure, label.measurer);
    if (footprint_kept) {
      alike = {label.strategy.get(), own_point.x, own_point.y,
               static_cast<const PointLabelStrategy&>(*label.strategy).Footprint()};
      // A point label has a single figure, so this break ends its search. The insertion below then
      // finds the key already present and changes nothing.
      if (refused_points_.count(alike) != 0) break;
    }
    while (tried < kMaxCandidates && label.strategy->Next(candidate)) {
      ++tried;
      ++candidates_tried_;
      // (The extent is wanted only by the duplicate rule and once a place is found.)
      CandidateExtent here = near_rule ? candidate_extent(candidate) : CandidateExtent{};
      bool refused = false;
      if (near_rule) {
        const auto range = placed_texts_.equal_range(key);
        for (auto it = range.first; it != range.second && !refused; ++it) {
          const double distance =
              std::hypot(static_cast<double>(it->second.x) - here.x, static_cast<double>(it->second.y) - here.y);
          // Only the larger extent is taken off the distance between centres. At distance 200 an
          // extent of 80 leaves 120, below 150, so the candidate is refused; an extent of 40
          // leaves 160 and passes.
          if (distance - std::max(it->second.extent, here.extent) < kDuplicateDistance) refused = true;
        }
      }
      // A refusal for the text is not put in `refused_`, since another text could still take the
      // same boxes.
      if (refused) continue;
      RefusedCandidate& seen = refused_key_;
      seen.boxes.assign(candidate.boxes.begin(), candidate.boxes.end());
      // The own point belongs to the key because it decides which obstacles are passed over: the
      // same boxes may be refused for one point and free for another.
      seen.has_own = own != nullptr, seen.own_x = own_point.x, seen.own_y = own_point.y;
      if (!refused_.empty() && refused_.count(seen) != 0) continue;
      if (grid_.IsFree(candidate.boxes) && !MeetsObstacle(candidate.boxes, own)) {
        label.placed = true;
        // Marking waits until both tests have passed. A mark is not taken back during the walk,
        // and the remembered refusals depend on that.
        grid_.Mark(candidate.boxes);
        // Needed even without the near rule, because a later label under rule 2 is measured
        // against this one.
        if (!near_rule) here = candidate_extent(candidate);
        if (key.empty()) key.assign(label.text.c_str(), static_cast<size_t>(label.text.length()));
        placed_texts_.emplace(std::move(key), PlacedText{here.x, here.y, here.extent});
        *placed = &label;
        return true;
      }
      // When the set is full, further refused candidates are simply tested again, with the same
      // result.
      if (refused_.size() < kMaxRefusedCandidates) refused_.insert(seen);
    }
  }
  // Reached only when no position was found. Near-rule labels are kept out, as their refusals may
  // come from the text and not from the place.
  if (footprint_kept && refused_points_.size() < kMaxRefusedCandidates) refused_points_.insert(alike);
  if (point_label) spare_candidate_ = std::move(label.candidate);
  return true;
}

// Placing and drawing alternate, so stopping early leaves the labels drawn so far on the canvas.
// With a null context the walk still runs and places labels without drawing them.
void LabelEngine::DrawLabels(DrawContext* ctx, DrawProgress* progress) {
  drawing_context_ = ctx;
  SortLabels();
  int64_t visited = 0;
  LabelItem* placed = nullptr;
  while (NextPlacedLabel(&placed)) {
    ++visited;
    // Labels that found no place count as well. The check comes before drawing, so if the tenth
    // label stops the pass it stays undrawn even when it was placed.
    if (visited % 10 == 0 && progress != nullptr && !progress->Poll()) break;
    if (placed != nullptr && ctx != nullptr && ctx->canvas != nullptr) DrawLabel(*ctx, *placed);
  }
}

void LabelEngine::DrawLabel(DrawContext& ctx, const LabelItem& label) {
  TextSymbol* symbol = label.measurer->Symbol();
  const LabelCandidate* candidate = label.candidate.get();
  if (symbol == nullptr || candidate == nullptr) return;
  const sunvex::str_t saved_text = symbol->Text();
  const Font saved_font = symbol->TextFont;
  // Each piece is drawn at the origin of its own glyph box, so the symbol's alignments are
  // replaced for the whole label.
  symbol->TextFont.v_align = 3;
  symbol->TextFont.h_align = 0;
  ctx.canvas->Lock();
  try {
    // Boxes and ranges are paired by index, so surplus entries in either list are ignored.
    const size_t n = std::min(candidate->boxes.size(), candidate->ranges.size());
    for (size_t i = 0; i < n; ++i) {
      const GlyphBox& box = candidate->boxes[i];
      const TextRange& range = candidate->ranges[i];
      if (range.count == 0) continue;
      symbol->SetText(label.text.mid(range.first, range.count));
      if (box.angle != symbol->TextFont.angle) symbol->TextFont.angle = box.angle;
      DisplayTransform* t = ctx.transformation;
      const double reference = t != nullptr ? t->reference_scale : 0;
      if (t != nullptr && reference != 0) t->reference_scale = 0;
      const PointF at{static_cast<float>(box.x), static_cast<float>(box.y)};
      const int32_t one = 1;
      symbol->DrawDevice(ctx, &at, &one, 1);
      if (t != nullptr && reference != 0) t->reference_scale = reference;
    }
  } catch (...) {
    // The symbol is shared with the layers, so its text and font are put back and the canvas
    // unlocked before the exception travels on. The normal exit below repeats these steps; a
    // change to one belongs in both.
    ctx.canvas->Unlock();
    symbol->TextFont = saved_font;
    symbol->SetText(saved_text);
    throw;
  }
  ctx.canvas->Unlock();
  symbol->TextFont = saved_font;
  symbol->SetText(saved_text);
}

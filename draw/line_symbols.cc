/*
 * Draws lines as plain or dashed strokes, or by setting a tick or marker at the centres of the
 * dashes. Prepare turns stored sizes into device pixels in pen_ and, for stepped lines, into the
 * distances in steps_; drawing and bounds read these, so it has to run first. The stepped
 * DrawDevice passes unseen stretches with Skip and draws the others with Walk, which calls
 * DrawStep; both share remaining_ and next_step_, so the rhythm carries on round corners. Write
 * and Read nest the base class's chunk in their own and must agree on field order.
 */
#include "draw/line_symbols.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/archive.h"
#include "draw/display_transform.h"
#include "draw/line_geometry.h"
#include "draw/marker_symbols.h"
#include "draw/multi_layer_symbol.h"
#include "draw/symbol_archive.h"

namespace {

// The points of a pen's parallel offset polyline (in the thread's offset scratch buffer),
// with the new counts in `counts`; the points themselves when there is no offset.
const PointF* offset_points(float offset, const PointF* points, std::vector<int32_t>& counts) {
  if (offset == 0) return points;
  // offset_polyline only reads through this pointer and then sets it to its own buffer, so the
  // caller's points stay unchanged.
  auto* moved = const_cast<PointF*>(points);
  offset_polyline(offset, moved, counts.data(), static_cast<int32_t>(counts.size()));
  return moved;
}

void pen_bounds(const Pen& pen, const PointF* points, const int32_t* counts, int32_t parts, RectF& bounds) {
  extend_rect_by_points(bounds, points, counts, parts);
  // Without points there is nothing to widen, and moving the sides of an empty rectangle apart
  // might make it count as filled.
  if (bounds.IsEmpty()) return;
  const float h = pen.width / 2;
  bounds.x0 -= h;
  bounds.y0 -= h;
  bounds.x1 += h;
  bounds.y1 += h;
}

// One polyline per part; the parts follow one another in the points.
void stroke_parts(Canvas* canvas, const Pen& pen, const PointF* points, const int32_t* counts, int32_t parts) {
  const PointF* p = points;
  for (int32_t i = 0; i < parts; ++i) {
    canvas->DrawPolyline(&pen, p, counts[i]);
    p += counts[i];
  }
}

}  // namespace

// LineSymbol

LineSymbol::LineSymbol() : Color(random_line_colour()) {}

void* LineSymbol::QueryType(int32_t id) { return id == type_ids::kLineSymbol ? this : Symbol::QueryType(id); }

void LineSymbol::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  Symbol::Write(archive);
  archive_write_u32(archive, Color);
  archive_write_double(archive, Width);
  decorations_.Write(archive);
  end_chunk_write(chunk);
}

void LineSymbol::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  Symbol::Read(archive);
  Color = archive_read_u32(archive);
  Width = archive_read_finite(archive);
  decorations_.Read(archive);
  end_chunk_read(chunk);
}

// A fully transparent colour, a width that is zero, negative or NaN, or fewer than two points
// leave nothing to stroke.
bool LineSymbol::CanDraw(const sunvex::shp_t& shape) {
  return colour_alpha(Color) != 0 && Width > 0 && shape.num_points() >= 2;
}

// StrokeLineSymbol

void* StrokeLineSymbol::QueryType(int32_t id) {
  return id == type_ids::kStrokeLineSymbol ? this : LineSymbol::QueryType(id);
}

void StrokeLineSymbol::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  LineSymbol::Write(archive);
  // Cap and Join take one byte each, so only values from 0 to 255 come back unchanged.
  archive_write_u8(archive, static_cast<uint8_t>(Cap));
  archive_write_u8(archive, static_cast<uint8_t>(Join));
  end_chunk_write(chunk);
}

void StrokeLineSymbol::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  LineSymbol::Read(archive);
  Cap = archive_read_u8(archive);
  Join = archive_read_u8(archive);
  end_chunk_read(chunk);
}

// SimpleLineSymbol

void* SimpleLineSymbol::QueryType(int32_t id) {
  return id == type_ids::kSimpleLineSymbol ? this : StrokeLineSymbol::QueryType(id);
}

void SimpleLineSymbol::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  StrokeLineSymbol::Write(archive);
  archive_write_u8(archive, static_cast<uint8_t>(Type));
  end_chunk_write(chunk);
}

void SimpleLineSymbol::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  StrokeLineSymbol::Read(archive);
  Type = archive_read_u8(archive);
  end_chunk_read(chunk);
}

void SimpleLineSymbol::Prepare(DrawContext& ctx) {
  pen_.cap = Cap;
  pen_.colour = Color;
  pen_.join = Join;
  pen_.style = Type;
  pen_.width = symbol_size_to_device(ScaleDependent, Width, ctx.transformation);
}

void SimpleLineSymbol::DrawDevice(DrawContext& ctx, const PointF* points, const int32_t* counts, int32_t parts) {
  stroke_parts(ctx.canvas, pen_, points, counts, parts);
}

void SimpleLineSymbol::GetDeviceBounds(const PointF* points, const int32_t* counts, int32_t parts, DrawContext&,
                                       RectF& bounds) {
  pen_bounds(pen_, points, counts, parts, bounds);
}

// CartographicLineSymbol

void* CartographicLineSymbol::QueryType(int32_t id) {
  return id == type_ids::kCartographicLineSymbol ? this : StrokeLineSymbol::QueryType(id);
}

void CartographicLineSymbol::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  StrokeLineSymbol::Write(archive);
  // The number of pairs goes first, because Read sizes Pattern by it before it reads them.
  archive_write_vluint7(archive, static_cast<uint32_t>(Pattern.size()));
  for (const PatternPair& pair : Pattern) {
    archive_write_double(archive, pair.mark);
    archive_write_double(archive, pair.gap);
  }
  archive_write_double(archive, Offset);
  archive_write_double(archive, Interval);
  end_chunk_write(chunk);
}

void CartographicLineSymbol::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  StrokeLineSymbol::Read(archive);
  Pattern.resize(archive_read_count(archive, 16));
  for (PatternPair& pair : Pattern) {
    pair.mark = archive_read_finite(archive);
    pair.gap = archive_read_finite(archive);
  }
  Offset = archive_read_finite(archive);
  Interval = archive_read_finite(archive);
  end_chunk_read(chunk);
}

void CartographicLineSymbol::Prepare(DrawContext& ctx) {
  const DisplayTransform* t = ctx.transformation;
  pen_.cap = Cap;
  pen_.colour = Color;
  pen_.join = Join;
  pen_.style = kPenSolid;
  pen_.width = symbol_size_to_device(ScaleDependent, Width, t);
  pen_.dashes.clear();
  for (const PatternPair& pair : Pattern) {
    // Interval stretches marks and gaps alike: 4 and 2 pixels become 6 and 3 with an Interval of
    // 1.5.
    pen_.dashes.push_back({static_cast<float>(symbol_size_to_device(ScaleDependent, pair.mark, t) * Interval),
                           static_cast<float>(symbol_size_to_device(ScaleDependent, pair.gap, t) * Interval)});
  }
  // A pattern whose lengths are negative, not finite, or add up to less than a pixel would
  // have the dash generator emit dashes without end; such a line is stroked solid.
  float total = 0;
  bool usable = true;
  for (const DashGap& d : pen_.dashes) {
    if (!(d.dash >= 0) || !(d.gap >= 0) || !std::isfinite(d.dash) || !std::isfinite(d.gap)) usable = false;
    total += d.dash + d.gap;
  }
  // The test is made on device sizes, so one pattern may come out dashed at one scale and solid at
  // another. An empty Pattern has a total of 0 and stays solid.
  if (!usable || !(total >= 1)) pen_.dashes.clear();
  pen_.offset = symbol_size_to_device(ScaleDependent, Offset, t);
}

// The points are passed on unmoved and the offset travels in pen_. GetDeviceBounds moves them
// itself, because pen_bounds looks at nothing but the pen's width.
void CartographicLineSymbol::DrawDevice(DrawContext& ctx, const PointF* points, const int32_t* counts,
                                        int32_t parts) {
  stroke_parts(ctx.canvas, pen_, points, counts, parts);
}

void CartographicLineSymbol::GetDeviceBounds(const PointF* points, const int32_t* counts, int32_t parts,
                                             DrawContext&, RectF& bounds) {
  // A copy, since offsetting writes the new point count of each part over the old one.
  std::vector<int32_t> moved_counts(counts, counts + parts);
  const PointF* p = offset_points(pen_.offset, points, moved_counts);
  pen_bounds(pen_, p, moved_counts.data(), parts, bounds);
}

// SteppedLineSymbol

void SteppedLineSymbol::Prepare(DrawContext& ctx) {
  CartographicLineSymbol::Prepare(ctx);
  steps_.clear();
  no_steps_ = true;
  const auto& d = pen_.dashes;
  const size_t n = d.size();
  if (n == 0) return;
  if (d[0].dash > 0) steps_.push_back(d[0].dash / 2);
  for (size_t i = 0; i + 1 < n; ++i) steps_.push_back(d[i].dash / 2 + d[i].gap + d[i + 1].dash / 2);
  if (d[0].dash > 0) {
    steps_.push_back(d[n - 1].dash / 2 + d[n - 1].gap + d[0].dash / 2);
  } else if (n == 1) {
    // A lone pair without a dash has no dash centre to put a symbol on.
    return;
  } else {
    // The pattern opens with a bare gap, so the way round crosses both the last gap and the first.
    // The pairs (0, 4) and (6, 2) give a lead-in of 0 + 4 + 3 = 7 and a cycle of 3 + 2 + 4 + 3 =
    // 12: symbols at 7, 19, 31.
    steps_.push_back(d[n - 1].dash / 2 + d[n - 1].gap + d[0].gap + d[1].dash / 2);
  }
  // A step that does not move along the line would place steps forever at one spot.
  // Steps shorter than half a pixel would pile symbols onto one another at a cost of one
  // symbol each (stored patterns can ask for millions per line); such a line draws no steps.
  for (const float step : steps_) {
    // The lead-in is tested too, so a single distance that is too short stops the steps of the
    // whole line.
    if (!(step >= kMinStepPixels) || !std::isfinite(step)) return;
  }
  no_steps_ = false;
}

// Moves the walk on by `distance` without drawing. A step point exactly at the end counts as
// passed, just as Walk draws one there; if the two disagreed, a symbol could be lost or doubled
// where they meet.
void SteppedLineSymbol::Skip(float distance) {
  if (remaining_ > distance) {
    remaining_ -= distance;
    return;
  }
  distance -= remaining_;  // at a step point
  const int32_t step_count = static_cast<int32_t>(steps_.size());
  // Whole cycles of the repeating steps bring the walk back to the same step index.
  double cycle = 0;
  for (int32_t i = 1; i < step_count; ++i) cycle += steps_[static_cast<size_t>(i)];
  // Leaves one to two cycles for the loop, however long the stretch. With the single repeating
  // step 12, a distance of 100 loses 12 * (8 - 1) = 84; of the 16 left one step takes 12, and the
  // next symbol is then 12 - 4 = 8 away.
  if (cycle > 0 && distance > 2 * cycle) {
    distance -= static_cast<float>(cycle * (std::floor(distance / cycle) - 1));
  }
  for (;;) {
    // Entry 0 is the lead-in and serves once per part, so the cycle starts again at 1.
    if (next_step_ >= step_count) next_step_ = 1;
    const float next = steps_[static_cast<size_t>(next_step_)];
    ++next_step_;
    if (next > distance) {
      remaining_ = next - distance;
      return;
    }
    distance -= next;
  }
}

// Draws the symbols between c and b, where t is the direction from c to b in radians. c moves to
// each symbol drawn, and remaining_ is the distance from there to the next. With steps {5, 15} a
// segment of length 40 gets symbols at 5, 20 and 35 and hands 15 - 5 = 10 on to the next segment.
void SteppedLineSymbol::Walk(DrawContext& ctx, PointF c, PointF b, double t) {
  const int32_t step_count = static_cast<int32_t>(steps_.size());
  const float cos_t = static_cast<float>(std::cos(t)), sin_t = static_cast<float>(std::sin(t));
  while (remaining_ <= std::hypot(b.x - c.x, b.y - c.y)) {
    const PointF step{c.x + remaining_ * cos_t, c.y + remaining_ * sin_t};
    // Far from the origin a short step may not move a float point: leave the segment.
    if (step == c) break;
    // Each symbol is charged for the pixels it may cover, which bounds the work when symbols are
    // large or dense. All parts of one DrawDevice call draw on the same budget.
    if (step_budget_ <= 0) break;
    step_budget_ -= step_cost_;
    DrawStep(ctx, step, t);
    if (next_step_ >= step_count) next_step_ = 1;
    remaining_ = steps_[static_cast<size_t>(next_step_)];
    ++next_step_;
    c = step;
  }
  remaining_ -= std::hypot(b.x - c.x, b.y - c.y);
}

namespace {

// The part [u0, u1] (fractions of A -> B) inside the rectangle; false when none.
bool clip_segment(const RectF& r, PointF a, PointF b, double* u0, double* u1) {
  const double dx = double{b.x} - a.x, dy = double{b.y} - a.y;
  // One entry per side: left, right, top, bottom. Where p is negative the segment runs inwards
  // across that side and may raise u0; where positive it runs outwards and may lower u1. For x
  // going from 0 to 100 and a rectangle from 40 to 50 at that height, the result is 0.4 and 0.5.
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {double{a.x} - r.x0, double{r.x1} - a.x, double{a.y} - r.y0, double{r.y1} - a.y};
  *u0 = 0;
  *u1 = 1;
  for (int i = 0; i < 4; ++i) {
    // The segment is parallel to this side, so there is no crossing to divide for; it is either
    // wholly beyond the side or not limited by it.
    if (p[i] == 0) {
      if (q[i] < 0) return false;
    } else {
      const double u = q[i] / p[i];
      if (p[i] < 0) {
        *u0 = std::max(*u0, u);
      } else {
        *u1 = std::min(*u1, u);
      }
    }
  }
  return *u0 <= *u1;
}

}  // namespace

void SteppedLineSymbol::DrawDevice(DrawContext& ctx, const PointF* points, const int32_t* counts, int32_t parts) {
  if (no_steps_) return;
  std::vector<int32_t> moved_counts(counts, counts + parts);
  const PointF* p = offset_points(pen_.offset, points, moved_counts);
  // Only the stretches of a segment from which a step's drawing can reach the clip
  // rectangle are walked step by step; the rest is skipped by distance, so a line far larger
  // than the view costs no symbol per step of its whole length.
  RectF visible = ctx.canvas->GetClipRect();
  const double reach = StepReach(ctx) + 1;
  const double step_area = std::min((2 * reach) * (2 * reach), double(kMaxSymbolPixels) * kMaxSymbolPixels);
  if (!visible.IsEmpty()) {
    const double area = std::max((double{visible.x1} - visible.x0) * (double{visible.y1} - visible.y0), 1.0);
    // The cost is the square around the symbol's reach, kept between one pixel and the clip area:
    // a `reach` of 10 costs 20 * 20 = 400 in a view larger than that.
    step_cost_ = std::clamp(step_area, 1.0, area);
    step_budget_ = kMaxStepOverdraw * area;
    const float r = static_cast<float>(reach);
    // Grown by the reach, because a symbol centred outside the clip rectangle may still show
    // inside it.
    visible = {visible.x0 - r, visible.y0 - r, visible.x1 + r, visible.y1 + r};
  } else {
    // With no clip rectangle there is no area to scale the budget by, so a fixed one is used and
    // the segments are walked in full while it lasts.
    step_cost_ = std::max(step_area, 1.0);
    step_budget_ = kUnclippedStepBudget;
  }
  for (int32_t part = 0; part < parts; ++part) {
    const int32_t n = moved_counts[static_cast<size_t>(part)];
    // Each part begins its own rhythm with the lead-in.
    next_step_ = 1;
    remaining_ = steps_[0];
    for (int32_t i = 0; i + 1 < n; ++i) {
      const PointF a = p[i], b = p[i + 1];
      const double t = segment_direction(a.x, a.y, b.x, b.y);
      double u0 = 0, u1 = 1;
      if (step_budget_ <= 0) break;
      if (visible.IsEmpty()) {
        Walk(ctx, a, b, t);
        continue;
      }
      const float length = std::hypot(b.x - a.x, b.y - a.y);
      if (!clip_segment(visible, a, b, &u0, &u1)) {
        Skip(length);
        continue;
      }
      const PointF from{static_cast<float>(a.x + (double{b.x} - a.x) * u0), static_cast<float>(a.y + (double{b.y} - a.y) * u0)};
      const PointF to{static_cast<float>(a.x + (double{b.x} - a.x) * u1), static_cast<float>(a.y + (double{b.y} - a.y) * u1)};
      // Skip, Walk and Skip add up to the whole segment, so the symbols keep the places a full
      // walk would give them. For a length of 1000 with u0 = 0.4 and u1 = 0.5 they cover 400, 100
      // and 500.
      if (u0 > 0) Skip(static_cast<float>(length * u0));
      Walk(ctx, from, to, t);
      if (u1 < 1) Skip(static_cast<float>(length * (1 - u1)));
    }
    p += n;
  }
  // Comes after the steps, so that the decorations' markers are drawn over them.
  if (LineDecoration* decorations = GetDecorations()) decorations->DrawMarkers(ctx);
}

// TickLineSymbol

TickLineSymbol::TickLineSymbol() {
  // One shape serves all ticks; DrawStep only puts new coordinates into it.
  tick_shape_.create(3, 2, 1, 0);
}

void* TickLineSymbol::QueryType(int32_t id) {
  return id == type_ids::kTickLineSymbol ? this : CartographicLineSymbol::QueryType(id);
}

void TickLineSymbol::SetTick(SymbolPtr tick) {
  tick_ = std::move(tick);
  SetDirty();
}

void TickLineSymbol::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  // The inner chunk stands for the SteppedLineSymbol level, which stores no fields of its own.
  // Read opens and closes a matching one, so dropping it on one side would break the reading of
  // what follows.
  const ChunkMarker stepped = begin_chunk_write(1, archive);
  CartographicLineSymbol::Write(archive);
  end_chunk_write(stepped);
  write_symbol_ref(tick_.get(), archive);
  archive_write_double(archive, TickAngle);
  end_chunk_write(chunk);
}

void TickLineSymbol::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  const ChunkMarker stepped = begin_chunk_read(archive);
  CartographicLineSymbol::Read(archive);
  end_chunk_read(stepped);
  tick_ = read_symbol(archive);
  TickAngle = archive_read_finite(archive);
  end_chunk_read(chunk);
}

void TickLineSymbol::Prepare(DrawContext& ctx) {
  SteppedLineSymbol::Prepare(ctx);
  if (tick_ != nullptr) tick_->Prepare(ctx);
  // In radians and negated, so that a positive TickAngle turns the tick anticlockwise on a screen
  // whose y grows downwards.
  tick_radians_ = -TickAngle * 0.017453292519943295;
}

// Draws the tick as a short line centred on the step point and as long as the pen is wide. For a
// width of 10, a TickAngle of 90 and a horizontal segment, a is -90 degrees, and a step at (20,20)
// gives the ends (20,25) and (20,15).
void TickLineSymbol::DrawStep(DrawContext& ctx, const PointF& point, double angle_rad) {
  if (tick_ == nullptr || ctx.transformation == nullptr) return;
  const double h = pen_.width / 2.0;
  const double a = angle_rad + tick_radians_;
  const PointF ends[2] = {
      {static_cast<float>(point.x - h * std::cos(a)), static_cast<float>(point.y - h * std::sin(a))},
      {static_cast<float>(point.x + h * std::cos(a)), static_cast<float>(point.y + h * std::sin(a))}};
  double xy[4];
  // The tick is drawn as a shape in map coordinates, so its device ends are converted back first;
  // this is why a transformation is required.
  ctx.transformation->DeviceToMap(2, xy, ends);
  tick_shape_.set_points(xy);
  tick_->Draw(ctx, tick_shape_);
}

namespace {

// The largest distance from the origin of a bounds rectangle's corners.
float reach_of(const RectF& b) {
  if (b.IsEmpty()) return 0;
  // The radius of a circle about the origin that holds the whole box, so it still holds when a
  // step turns the symbol. A box from (-5,-1) to (5,1) gives hypot(5, 1), about 5.1.
  const float x = std::max(std::fabs(b.x0), std::fabs(b.x1)), y = std::max(std::fabs(b.y0), std::fabs(b.y1));
  return std::hypot(x, y);
}

}  // namespace

float TickLineSymbol::StepReach(DrawContext& ctx) {
  if (tick_ == nullptr) return 0;
  const float h = pen_.width / 2;
  // A flat tick about the origin, of the same length as those DrawStep makes; its direction does
  // not matter, as reach_of measures a radius.
  const PointF tick[2] = {{-h, 0}, {h, 0}};
  const int32_t two = 2;
  RectF b = RectF::EmptyValue();
  tick_->GetDeviceBounds(tick, &two, 1, ctx, b);
  return std::max(reach_of(b), h);
}

void TickLineSymbol::Flush(DrawContext& ctx, DrawProgress* progress) {
  Symbol::Flush(ctx, progress);
  // The tick is drawn as a symbol in its own right, so the flush is passed on to it after the
  // line's own.
  if (tick_ != nullptr) tick_->Flush(ctx, progress);
}

// MarkerStepLineSymbol

void* MarkerStepLineSymbol::QueryType(int32_t id) {
  return id == type_ids::kMarkerStepLineSymbol ? this : CartographicLineSymbol::QueryType(id);
}

void MarkerStepLineSymbol::SetMarker(SymbolPtr marker) {
  marker_ = std::move(marker);
  SetDirty();
}

void MarkerStepLineSymbol::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  const ChunkMarker stepped = begin_chunk_write(1, archive);
  CartographicLineSymbol::Write(archive);
  end_chunk_write(stepped);
  write_symbol_ref(marker_.get(), archive);
  end_chunk_write(chunk);
}

void MarkerStepLineSymbol::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  const ChunkMarker stepped = begin_chunk_read(archive);
  CartographicLineSymbol::Read(archive);
  end_chunk_read(stepped);
  marker_ = read_symbol(archive);
  end_chunk_read(chunk);
}

void MarkerStepLineSymbol::Prepare(DrawContext& ctx) {
  SteppedLineSymbol::Prepare(ctx);
  if (marker_ != nullptr) marker_->Prepare(ctx);
}

namespace {

// Turns a marker by the change of the applied direction: `Angle` := d + (`Angle` - last).
void turn_marker(Symbol* symbol, double d, double last, DrawContext& ctx) {
  // Keeps the marker's own angle on top of the line's direction; `last` has to be the direction
  // already contained in `Angle`. A marker at 10 with last 0 goes to 40 for d = 30, and then to 90
  // + (40 - 30) = 100 for d = 90. Symbols of another kind are left as they are.
  if (auto* marker = symbol_as<MarkerSymbol>(symbol, type_ids::kMarkerSymbol)) {
    marker->Angle = d + (marker->Angle - last);
    marker->SetDirty();
    // The new angle comes after the marker was prepared for this draw, so it is prepared again.
    marker->Prepare(ctx);
  }
}

}  // namespace

float MarkerStepLineSymbol::StepReach(DrawContext& ctx) {
  if (marker_ == nullptr) return 0;
  const PointF origin{0, 0};
  const int32_t one = 1;
  RectF b = RectF::EmptyValue();
  marker_->GetDeviceBounds(&origin, &one, 1, ctx, b);
  return reach_of(b);
}

void MarkerStepLineSymbol::DrawStep(DrawContext& ctx, const PointF& point, double angle_rad) {
  if (marker_ == nullptr) return;
  // The marker's angle is the negated direction as it is measured with y upwards (as line
  // decorations measure it in map coordinates); the device direction t has y downwards, so
  // its upward form is -t and the marker's angle is t in degrees. Negating the device
  // direction itself would mirror every marker on a segment that is not horizontal.
  const double d = angle_rad * 57.29577951308232;
  // Turning means preparing the marker again, so it is done only when the direction changes; the
  // steps along one straight segment share a single turn.
  if (!near_equal_1e5(d, last_angle_)) {
    if (symbol_as<MarkerSymbol>(marker_.get(), type_ids::kMarkerSymbol) != nullptr) {
      turn_marker(marker_.get(), d, last_angle_, ctx);
    } else if (auto* multi = symbol_as<MultiLayerSymbol>(marker_.get(), type_ids::kMultiLayerSymbol)) {
      // The layers are turned one by one, each keeping its own angle relative to the line.
      for (int32_t i = 0; i < multi->Count(); ++i) turn_marker(multi->Child(i), d, last_angle_, ctx);
    }
    last_angle_ = d;
  }
  const int32_t one = 1;
  // The marker takes the device point directly, so unlike the tick it needs no map coordinates.
  marker_->DrawDevice(ctx, &point, &one, 1);
}

// BitmapLineSymbol

void* BitmapLineSymbol::QueryType(int32_t id) {
  return id == type_ids::kBitmapLineSymbol ? this : CartographicLineSymbol::QueryType(id);
}

void BitmapLineSymbol::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  CartographicLineSymbol::Write(archive);
  source_.Write(archive);
  end_chunk_write(chunk);
}

void BitmapLineSymbol::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  CartographicLineSymbol::Read(archive);
  source_.Read(archive);
  end_chunk_read(chunk);
  // Has to come after both reads, since it uses the source and the colour that the base class has
  // just read.
  source_.Prepare(Color);
}

void BitmapLineSymbol::Prepare(DrawContext& ctx) {
  CartographicLineSymbol::Prepare(ctx);
  // Made again at each Prepare, because Color may have been changed since the symbol was read.
  pen_.pattern = source_.Prepare(Color);
}

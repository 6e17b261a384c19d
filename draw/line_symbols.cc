#include "draw/line_symbols.h"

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
  auto* moved = const_cast<PointF*>(points);
  offset_polyline(offset, moved, counts.data(), static_cast<int32_t>(counts.size()));
  return moved;
}

void pen_bounds(const Pen& pen, const PointF* points, const int32_t* counts, int32_t parts, RectF& bounds) {
  extend_rect_by_points(bounds, points, counts, parts);
  if (bounds.IsEmpty()) return;
  const float h = pen.width / 2;
  bounds.x0 -= h;
  bounds.y0 -= h;
  bounds.x1 += h;
  bounds.y1 += h;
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
  Width = archive_read_double(archive);
  decorations_.Read(archive);
  end_chunk_read(chunk);
}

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
  const PointF* p = points;
  for (int32_t i = 0; i < parts; ++i) {
    ctx.canvas->DrawPolyline(&pen_, p, counts[i]);
    p += counts[i];
  }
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
    pair.mark = archive_read_double(archive);
    pair.gap = archive_read_double(archive);
  }
  Offset = archive_read_double(archive);
  Interval = archive_read_double(archive);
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
    pen_.dashes.push_back({static_cast<float>(symbol_size_to_device(ScaleDependent, pair.mark, t) * Interval),
                           static_cast<float>(symbol_size_to_device(ScaleDependent, pair.gap, t) * Interval)});
  }
  pen_.offset = symbol_size_to_device(ScaleDependent, Offset, t);
}

void CartographicLineSymbol::DrawDevice(DrawContext& ctx, const PointF* points, const int32_t* counts,
                                        int32_t parts) {
  const PointF* p = points;
  for (int32_t i = 0; i < parts; ++i) {
    ctx.canvas->DrawPolyline(&pen_, p, counts[i]);
    p += counts[i];
  }
}

void CartographicLineSymbol::GetDeviceBounds(const PointF* points, const int32_t* counts, int32_t parts,
                                             DrawContext&, RectF& bounds) {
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
    return;
  } else {
    steps_.push_back(d[n - 1].dash / 2 + d[n - 1].gap + d[0].gap + d[1].dash / 2);
  }
  // A step that does not move along the line would place steps forever at one spot.
  for (const float step : steps_) {
    if (!(step > 0) || !std::isfinite(step)) return;
  }
  no_steps_ = false;
}

void SteppedLineSymbol::DrawDevice(DrawContext& ctx, const PointF* points, const int32_t* counts, int32_t parts) {
  if (no_steps_) return;
  std::vector<int32_t> moved_counts(counts, counts + parts);
  const PointF* p = offset_points(pen_.offset, points, moved_counts);
  const int32_t step_count = static_cast<int32_t>(steps_.size());
  for (int32_t part = 0; part < parts; ++part) {
    const int32_t n = moved_counts[static_cast<size_t>(part)];
    next_step_ = 1;
    remaining_ = steps_[0];
    for (int32_t i = 0; i + 1 < n; ++i) {
      const PointF a = p[i], b = p[i + 1];
      const double t = segment_direction(a.x, a.y, b.x, b.y);
      const float cos_t = static_cast<float>(std::cos(t)), sin_t = static_cast<float>(std::sin(t));
      PointF c = a;
      while (remaining_ <= std::hypot(b.x - c.x, b.y - c.y)) {
        const PointF step{c.x + remaining_ * cos_t, c.y + remaining_ * sin_t};
        DrawStep(ctx, step, t);
        if (next_step_ >= step_count) next_step_ = 1;
        remaining_ = steps_[static_cast<size_t>(next_step_)];
        ++next_step_;
        c = step;
      }
      remaining_ -= std::hypot(b.x - c.x, b.y - c.y);
    }
    p += n;
  }
  if (LineDecoration* decorations = GetDecorations()) decorations->DrawMarkers(ctx);
}

// TickLineSymbol

TickLineSymbol::TickLineSymbol() {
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
  TickAngle = archive_read_double(archive);
  end_chunk_read(chunk);
}

void TickLineSymbol::Prepare(DrawContext& ctx) {
  SteppedLineSymbol::Prepare(ctx);
  if (tick_ != nullptr) tick_->Prepare(ctx);
  tick_radians_ = -TickAngle * 0.017453292519943295;
}

void TickLineSymbol::DrawStep(DrawContext& ctx, const PointF& point, double angle_rad) {
  if (tick_ == nullptr || ctx.transformation == nullptr) return;
  const double h = pen_.width / 2.0;
  const double a = angle_rad + tick_radians_;
  const PointF ends[2] = {
      {static_cast<float>(point.x - h * std::cos(a)), static_cast<float>(point.y - h * std::sin(a))},
      {static_cast<float>(point.x + h * std::cos(a)), static_cast<float>(point.y + h * std::sin(a))}};
  double xy[4];
  ctx.transformation->DeviceToMap(2, xy, ends);
  tick_shape_.set_points(xy);
  tick_->Draw(ctx, tick_shape_);
}

void TickLineSymbol::Flush(DrawContext& ctx, DrawProgress* progress) {
  Symbol::Flush(ctx, progress);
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
  if (auto* marker = symbol_as<MarkerSymbol>(symbol, type_ids::kMarkerSymbol)) {
    marker->Angle = d + (marker->Angle - last);
    marker->SetDirty();
    marker->Prepare(ctx);
  }
}

}  // namespace

void MarkerStepLineSymbol::DrawStep(DrawContext& ctx, const PointF& point, double angle_rad) {
  if (marker_ == nullptr) return;
  const double d = angle_rad * -57.29577951308232;
  if (!near_equal_1e5(d, last_angle_)) {
    if (symbol_as<MarkerSymbol>(marker_.get(), type_ids::kMarkerSymbol) != nullptr) {
      turn_marker(marker_.get(), d, last_angle_, ctx);
    } else if (auto* multi = symbol_as<MultiLayerSymbol>(marker_.get(), type_ids::kMultiLayerSymbol)) {
      for (int32_t i = 0; i < multi->Count(); ++i) turn_marker(multi->Child(i), d, last_angle_, ctx);
    }
    last_angle_ = d;
  }
  const int32_t one = 1;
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
  source_.Prepare(Color);
}

void BitmapLineSymbol::Prepare(DrawContext& ctx) {
  CartographicLineSymbol::Prepare(ctx);
  pen_.pattern = source_.Prepare(Color);
}

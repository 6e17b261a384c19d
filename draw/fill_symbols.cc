/*
 * Paints polygon interiors with a brush, a tiled picture, parallel lines or repeated text, and
 * then lets an optional outline symbol draw over the result. `Prepare` has to run before
 * `DrawDevice`, because it turns the stored settings into what drawing reads: brush, hatch
 * picture, spacing in pixels and the state of nested symbols. The base class looks after the
 * outline, so derived classes call its `Prepare`, `Write` and `Read` first and `DrawOutline` last.
 * The line and text fills draw past the polygon edge and rely on a polygon clip, which they
 * replace with the caller's clip rectangle before returning. Both take their phase from the canvas
 * brush origin, so the pattern runs on across neighbouring polygons.
 */
#include "draw/fill_symbols.h"

#include <algorithm>
#include <cmath>

#include "core/archive.h"
#include "core/picture_helpers.h"
#include "draw/display_transform.h"
#include "draw/symbol_archive.h"
#include "draw/text_symbol.h"

// FillSymbol

FillSymbol::FillSymbol() : Color(random_fill_colour()) {}

// Each class answers for its own id and passes other ids to its base, so an object can be queried
// as any class along its chain.
void* FillSymbol::QueryType(int32_t id) { return id == type_ids::kFillSymbol ? this : Symbol::QueryType(id); }

void FillSymbol::SetOutline(SymbolPtr outline) {
  outline_ = std::move(outline);
  SetDirty();
}

void FillSymbol::Write(Archive& archive) {
  // The version given here comes back as `chunk.version` when reading. The base writes its own
  // complete chunk inside this one, and `Read` has to take the fields in exactly the same order.
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  Symbol::Write(archive);
  archive_write_u32(archive, Color);
  archive_write_bool(archive, outline_ != nullptr);
  if (outline_ != nullptr) write_symbol_ref(outline_.get(), archive);
  end_chunk_write(chunk);
}

void FillSymbol::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  Symbol::Read(archive);
  Color = archive_read_u32(archive);
  // Dropped before the flag is read, so that reading into a symbol already in use does not keep
  // its old outline when the archive has none.
  outline_.reset();
  if (archive_read_bool(archive)) outline_ = read_symbol(archive);
  end_chunk_read(chunk);
}

void FillSymbol::Prepare(DrawContext& ctx) {
  if (outline_ != nullptr) outline_->Prepare(ctx);
}

void FillSymbol::GetDeviceBounds(const PointF* points, const int32_t* counts, int32_t parts, DrawContext& ctx,
                                 RectF& bounds) {
  extend_rect_by_points(bounds, points, counts, parts);
  if (outline_ == nullptr) return;
  // On a horizontal line the height of the outline's bounds is its drawn width. Bounds from y = 97
  // to y = 103 give h = 3, and the box grows by 3 pixels on each side.
  const PointF line[2] = {{100, 100}, {150, 100}};
  const int32_t two = 2;
  RectF outline_bounds = RectF::EmptyValue();
  outline_->GetDeviceBounds(line, &two, 1, ctx, outline_bounds);
  // An empty rectangle is left as it is, since moving its sides apart could make it look like a
  // real one.
  if (outline_bounds.IsEmpty() || bounds.IsEmpty()) return;
  const float h = (outline_bounds.y1 - outline_bounds.y0) / 2;
  bounds.x0 -= h;
  bounds.y0 -= h;
  bounds.x1 += h;
  bounds.y1 += h;
}

void FillSymbol::DrawOutline(DrawContext& ctx, const PointF* points, const int32_t* counts, int32_t parts) {
  if (outline_ != nullptr) outline_->DrawDevice(ctx, points, counts, parts);
}

namespace {

// Polygon rings with a pen and a brush: one ring as a polygon, more as a poly-polygon.
void fill_rings(Canvas* canvas, const Pen* pen, const Brush* brush, const PointF* points, const int32_t* counts,
                int32_t parts) {
  if (parts == 1) {
    canvas->DrawPolygon(pen, brush, points, counts[0]);
  } else {
    canvas->DrawPolyPolygon(pen, brush, points, counts, parts);
  }
}

}  // namespace

// SimpleFillSymbol

SimpleFillSymbol::SimpleFillSymbol() {
  pen_.style = kPenNone;
  pen_.colour = 0xff000000;
  pen_.width = 1.0f;
  pen_.cap = kCapRound;
  pen_.join = kJoinRound;
}

void* SimpleFillSymbol::QueryType(int32_t id) {
  return id == type_ids::kSimpleFillSymbol ? this : FillSymbol::QueryType(id);
}

void SimpleFillSymbol::SetFillType(int32_t type) {
  if (type == type_) return;
  // `brush_.pattern` points into the picture owned by `hatch_`, so both go together. A hatched
  // type has no picture again until the next `Prepare`.
  hatch_.reset();
  brush_.pattern = nullptr;
  type_ = type;
  SetDirty();
}

void SimpleFillSymbol::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  FillSymbol::Write(archive);
  archive_write_u32(archive, ColorBack);
  archive_write_u8(archive, static_cast<uint8_t>(type_));
  end_chunk_write(chunk);
}

void SimpleFillSymbol::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  FillSymbol::Read(archive);
  ColorBack = archive_read_u32(archive);
  SetFillType(archive_read_u8(archive));
  end_chunk_read(chunk);
}

namespace {

// Whether hatch cell (row i, column j) has the fill colour.
bool hatch_cell(int32_t type, int i, int j) {
  // Row 0 is the top row and column 0 the left one. Cell (2, 5) is set for type 4 because 2 = 7 -
  // 5, but not for type 5.
  switch (type) {
    case 2: return i == 0;
    case 3: return j == 0;
    case 4: return i == 7 - j;
    case 5: return i == j;
    case 6: return i == 0 || j == 0;
    case 7: return i == 0 || i == 7 - j;
    default: return false;
  }
}

}  // namespace

void SimpleFillSymbol::Prepare(DrawContext& ctx) {
  FillSymbol::Prepare(ctx);
  brush_.colour = Color;
  brush_.colour2 = ColorBack;
  if (type_ == 0) {
    brush_.style = kBrushSolid;
  } else if (type_ == 1) {
    brush_.style = kBrushHollow;
  } else if (type_ >= 2 && type_ <= 7) {
    brush_.style = kBrushPattern;
  }
  // Solid and hollow brushes need no picture, so the work ends here for them.
  if (brush_.style != kBrushPattern) return;
  auto hatch = std::make_unique<Bitmap>();
  // If the allocation fails, `hatch_` and `brush_.pattern` keep their earlier values, which still
  // belong together.
  if (!sunvex::alloc_raster(hatch.get(), 8, 8, kBitmap32)) return;
  for (int i = 0; i < 8; ++i) {
    uint8_t* px = hatch->pixels + hatch->Stride() * static_cast<size_t>(i);
    for (int j = 0; j < 8; ++j, px += 4) {
      const Colour c = hatch_cell(type_, i, j) ? Color : ColorBack;
      px[0] = colour_blue(c);
      px[1] = colour_green(c);
      px[2] = colour_red(c);
      px[3] = colour_alpha(c);
    }
  }
  // The move frees the previous hatch, so the brush pointer has to be set again straight
  // afterwards.
  hatch_ = std::move(hatch);
  brush_.pattern = hatch_.get();
}

bool SimpleFillSymbol::CanDraw(const sunvex::shp_t& shape) {
  if (shape.num_points() < 3) return false;
  // The background colour counts only for hatches. A solid fill with a transparent `Color` and an
  // opaque `ColorBack` is drawn only if its outline can be.
  if (type_ != 1 && (colour_alpha(Color) != 0 || (type_ != 0 && colour_alpha(ColorBack) != 0))) return true;
  return Outline() != nullptr && Outline()->CanDraw(shape);
}

void SimpleFillSymbol::DrawDevice(DrawContext& ctx, const PointF* points, const int32_t* counts, int32_t parts) {
  // The pen has style none, so this call paints only the interior; the border comes from the
  // outline symbol on top.
  fill_rings(ctx.canvas, &pen_, &brush_, points, counts, parts);
  DrawOutline(ctx, points, counts, parts);
}

// PictureFillSymbol

PictureFillSymbol::PictureFillSymbol() { brush_.style = kBrushPattern; }

void* PictureFillSymbol::QueryType(int32_t id) {
  return id == type_ids::kPictureFillSymbol ? this : FillSymbol::QueryType(id);
}

void PictureFillSymbol::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(3, archive);
  FillSymbol::Write(archive);
  source_.Write(archive);
  end_chunk_write(chunk);
}

void PictureFillSymbol::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  FillSymbol::Read(archive);
  // The pointer stems from a `Prepare` made with the old source. While it is null `CanDraw`
  // answers false, so nothing is drawn until the new source is prepared.
  brush_.pattern = nullptr;
  // Older chunks hold the picture fields directly instead of a nested source chunk; the flag says
  // that the two scale values of version 2 follow.
  if (chunk.version >= 3) {
    source_.Read(archive);
  } else {
    source_.ReadFields(archive, chunk.version == 2);
  }
  end_chunk_read(chunk);
}

void PictureFillSymbol::Prepare(DrawContext& ctx) {
  FillSymbol::Prepare(ctx);
  brush_.style = kBrushPattern;
  brush_.pattern = source_.Prepare(Color);
}

bool PictureFillSymbol::CanDraw(const sunvex::shp_t& shape) {
  // Depends on an earlier `Prepare`, as the pattern is null before it.
  return brush_.pattern != nullptr && shape.num_points() >= 3;
}

void PictureFillSymbol::DrawDevice(DrawContext& ctx, const PointF* points, const int32_t* counts, int32_t parts) {
  fill_rings(ctx.canvas, nullptr, &brush_, points, counts, parts);
  DrawOutline(ctx, points, counts, parts);
}

// LineFillSymbol

void* LineFillSymbol::QueryType(int32_t id) {
  return id == type_ids::kLineFillSymbol ? this : FillSymbol::QueryType(id);
}

void LineFillSymbol::SetLine(SymbolPtr line) {
  line_ = std::move(line);
  SetDirty();
}

void LineFillSymbol::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  FillSymbol::Write(archive);
  archive_write_double(archive, Angle);
  archive_write_double(archive, Offset);
  archive_write_double(archive, Separation);
  archive_write_bool(archive, line_ != nullptr);
  if (line_ != nullptr) write_symbol_ref(line_.get(), archive);
  end_chunk_write(chunk);
}

void LineFillSymbol::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  FillSymbol::Read(archive);
  Angle = archive_read_finite(archive);
  Offset = archive_read_finite(archive);
  Separation = archive_read_finite(archive);
  line_.reset();
  if (archive_read_bool(archive)) line_ = read_symbol(archive);
  end_chunk_read(chunk);
}

void LineFillSymbol::Prepare(DrawContext& ctx) {
  FillSymbol::Prepare(ctx);
  if (line_ != nullptr) line_->Prepare(ctx);
  const DisplayTransform* t = ctx.transformation;
  // These two sizes ignore `ScaleDependent`: hatch spacing stays in true millimetres.
  offset_px_ = t != nullptr && Offset != 0 ? static_cast<float>(Offset * t->dpi * 0.03937)
                                           : static_cast<float>(std::floor(Offset + 0.5));
  // At 96 DPI a separation of 5 mm gives 18.9 and is rounded to 19 pixels. One of 0.1 mm gives
  // 0.38 and becomes 0, for which `DrawDevice` draws no hatch lines.
  const double s = t != nullptr && Separation != 0 ? Separation * t->dpi * 0.03937 : std::floor(Separation + 0.5);
  separation_px_ = static_cast<float>(std::clamp(std::floor(s + 0.5), -kMaxSymbolPixels, kMaxSymbolPixels));
  offset_px_ = std::clamp(offset_px_, -float(kMaxSymbolPixels), float(kMaxSymbolPixels));
}

bool LineFillSymbol::CanDraw(const sunvex::shp_t& shape) { return shape.num_points() >= 3; }

void LineFillSymbol::DrawDevice(DrawContext& ctx, const PointF* points, const int32_t* counts, int32_t parts) {
  Canvas* canvas = ctx.canvas;
  // Kept for two uses: it limits the rows to the visible ones, and it is put back at the end.
  const RectF saved = canvas->GetClipRect();
  canvas->SetClipPolygons(points, counts, parts);
  RectF box = RectF::EmptyValue();
  extend_rect_by_points(box, points, counts, parts);
  if (!box.IsEmpty() && box.x1 - box.x0 != 0 && box.y1 - box.y0 != 0) {
    const double cx = (double{box.x0} + box.x1) / 2, cy = (double{box.y0} + box.y1) / 2;
    // Half the diagonal: a square with this half side covers the box at any angle. A box of 30 x
    // 40 gives r = 25 and a square of side 50.
    const double r = std::hypot(double{box.x1} - box.x0, double{box.y1} - box.y0) / 2;
    // Negated because device y grows downwards, so a positive `Angle` turns the lines
    // anticlockwise on the device.
    const double a = -Angle * 0.017453292519943295;
    const double ca = std::cos(a), sa = std::sin(a);
    auto turn = [&](double x, double y, double* ox, double* oy) {
      *ox = cx + (x - cx) * ca - (y - cy) * sa;
      *oy = cy + (x - cx) * sa + (y - cy) * ca;
    };
    double p1x, p1y, p2x, p2y, p3x, p3y;
    // P1 to P2 is the direction of the hatch lines and P1 to P3 the direction in which they are
    // stacked. At angle 0 the lines are horizontal and are stacked downwards.
    turn(cx - r, cy - r, &p1x, &p1y);
    turn(cx + r, cy - r, &p2x, &p2y);
    turn(cx - r, cy + r, &p3x, &p3y);
    const double h = std::hypot(p3x - p1x, p3y - p1y);
    // Unit vector from P1 to P3. The division is sound because h equals 2r, and r is above 0 for a
    // box with width and height.
    const double dx = (p3x - p1x) / h, dy = (p3y - p1y) / h;
    const double s = separation_px_;
    if (line_ != nullptr && s > 0) {
      // X: where the perpendicular through the brush origin meets P1 P3, so hatch lines of
      // neighbouring tiles and features meet.
      const PointF o = canvas->GetBrushOrg();
      const double along = (o.x - p1x) * dx + (o.y - p1y) * dy;
      const double xx = p1x + along * dx, xy = p1y + along * dy;
      const double v = std::hypot(xx - p1x, xy - p1y);
      const double p3_x = std::hypot(xx - p3x, xy - p3y);
      // Distance from P1 to the first row. With s = 10 and X 23 pixels past P1 the phase is 3, so
      // rows at 3, 13 and 23 pass through X.
      double phase = v - s * std::trunc(v / s);
      // X lies before P1 when it is nearer to P1 than to P3 and not between them. The remainder
      // then counts from the other side: 23 pixels before P1 gives 10 - 3 = 7, and -23 + 30 = 7 is
      // on the lattice.
      if (p3_x > v && std::fabs(h - p3_x - v) > 0.00001) phase = s - phase;
      const double lines = std::trunc(h / s);
      // Only rows that cross the visible clip rectangle can show; a polygon far larger than
      // the view would otherwise cost a row per separation of its whole extent.
      double first = 0, last = lines;
      if (!saved.IsEmpty()) {
        double low = HUGE_VAL, high = -HUGE_VAL;
        for (const PointF corner : {PointF{saved.x0, saved.y0}, PointF{saved.x1, saved.y0}, PointF{saved.x0, saved.y1},
                                    PointF{saved.x1, saved.y1}}) {
          // Position of the corner along the stacking direction, measured from P1 like the rows
          // themselves.
          const double along_d = (corner.x - p1x) * dx + (corner.y - p1y) * dy;
          low = std::min(low, along_d);
          high = std::max(high, along_d);
        }
        // Row numbers for the visible span, with a spare row at either end. With s = 10, phase 3
        // and a span of 100 to 200, rows 8 to 21 remain, as far as the square has them.
        first = std::max(first, std::floor((low - phase) / s) - 1);
        last = std::min(last, std::ceil((high - phase) / s) + 1);
      }
      const int32_t two = 2;
      for (double j = first; j <= last; ++j) {
        const double t = j * s + phase;
        const PointF segment[2] = {{static_cast<float>(p1x + t * dx), static_cast<float>(p1y + t * dy)},
                                   {static_cast<float>(p2x + t * dx), static_cast<float>(p2y + t * dy)}};
        line_->DrawDevice(ctx, segment, &two, 1);
      }
    }
    DrawOutline(ctx, points, counts, parts);
  }
  // Stands outside the test above, so that the polygon clip is also removed when the box is flat
  // and nothing was drawn.
  canvas->ResetClip();
  canvas->SetClipRect(saved);
}

// TextPatternFillSymbol

TextPatternFillSymbol::TextPatternFillSymbol() = default;
// Defined here because the header only declares `TextSymbol`, and `std::unique_ptr` needs the
// complete type to delete it.
TextPatternFillSymbol::~TextPatternFillSymbol() = default;

void* TextPatternFillSymbol::QueryType(int32_t id) {
  return id == type_ids::kTextPatternFillSymbol ? this : FillSymbol::QueryType(id);
}

void TextPatternFillSymbol::SetPatternText(std::unique_ptr<TextSymbol> text) {
  text_ = std::move(text);
  SetDirty();
}

void TextPatternFillSymbol::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  FillSymbol::Write(archive);
  // No flag comes before this reference, unlike the outline's: a missing text is stored as a
  // reference too, so `Read` takes one unconditionally.
  write_symbol_ref(text_.get(), archive);
  end_chunk_write(chunk);
}

void TextPatternFillSymbol::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  FillSymbol::Read(archive);
  text_.reset();
  SymbolPtr symbol = read_symbol(archive);
  if (symbol_as<TextSymbol>(symbol.get(), type_ids::kTextSymbol) != nullptr) {
    // Ownership moves over only after the type test, which makes the cast valid. A symbol of
    // another type is destroyed with the local pointer.
    text_.reset(static_cast<TextSymbol*>(symbol.release()));
  }
  end_chunk_read(chunk);
}

void TextPatternFillSymbol::Prepare(DrawContext& ctx) {
  FillSymbol::Prepare(ctx);
  if (text_ != nullptr) text_->SetupDraw(ctx);
}

namespace {

// The first grid line at or before `low` of the lattice origin + k x step.
float grid_start(float origin, float low, float step) {
  // With step 10 and low 25, origin 0 moves up to 20 and origin 47 moves down to 17. The result
  // may lie a full step before `low`: origin 45 gives 15. The step must be above 0, which the
  // caller has checked.
  float x = origin;
  if (x < low - step) x += step * std::trunc((low - x) / step);
  if (low < x) x -= step * (std::trunc((x - low) / step) + 1);
  return x;
}

}  // namespace

void TextPatternFillSymbol::DrawDevice(DrawContext& ctx, const PointF* points, const int32_t* counts,
                                       int32_t parts) {
  if (text_ != nullptr) {
    Canvas* canvas = ctx.canvas;
    RectF b = RectF::EmptyValue();
    extend_rect_by_points(b, points, counts, parts);
    const RectF saved = canvas->GetClipRect();
    canvas->SetClipPolygons(points, counts, parts);
    if (b.IsEmpty() || saved.IsEmpty()) {
      // The polygon clip is already set at this point, so this early exit has to undo it as well.
      canvas->ResetClip();
      canvas->SetClipRect(saved);
      return;
    }
    // Only the visible part of the polygon needs cells, which keeps the count low for a polygon
    // much larger than the view.
    RectF::Intersect(b, saved);
    const PointF o = canvas->GetBrushOrg();
    RectF cell = RectF::EmptyValue();
    const PointF zero{0, 0};
    const int32_t one = 1;
    // Measured once at (0, 0); the size of the text's bounds serves as the grid step in both
    // directions.
    text_->GetDeviceBounds(&zero, &one, 1, ctx, cell);
    const float w = cell.x1 - cell.x0, h = cell.y1 - cell.y0;
    // A text cell without width or height would never move the grid on, and one below
    // `kMinPatternCellPixels` square pixels (or 2 pixels across) holds no text anyone can
    // read while it asks for a text drawing per few pixels of the fill.
    if (!b.IsEmpty() && w >= 2 && h >= 2 && double{w} * h >= kMinPatternCellPixels && std::isfinite(w) &&
        std::isfinite(h)) {
      const float x = grid_start(o.x, b.x0, w), y = grid_start(o.y, b.y0, h);
      // The extra cell makes the grid reach past the far edge: from x = 15 with w = 10 and an edge
      // at 60 there are 6 columns, the last starting at 65. Doubles keep the product below from
      // overflowing.
      const double columns = std::ceil((double{b.x1} + w - x) / w), rows = std::ceil((double{b.y1} + h - y) / h);
      // Beyond the limit the text is left out altogether rather than cut short: 256 x 256 cells
      // are still drawn, 257 x 256 are not.
      if (columns * rows <= kMaxPatternCells) {
        for (double i = 0; i < columns; ++i) {
          for (double j = 0; j < rows; ++j) {
            // One point; the second entry only keeps the array as long as a two-point line
            // (the text symbol's line branch reads two when it has two).
            const PointF at[2] = {{static_cast<float>(x + i * w), static_cast<float>(y + j * h)}, {0, 0}};
            text_->DrawDevice(ctx, at, &one, 1);
          }
        }
      }
    }
    // Put back before the outline is drawn, so that the polygon clip does not cut off the part of
    // the stroke outside the edge.
    canvas->ResetClip();
    canvas->SetClipRect(saved);
  }
  DrawOutline(ctx, points, counts, parts);
}

/*
 * Draws a text for a shape, measures the rectangle it covers and finds the label point of a
 * polygon. `Prepare` has to run before measuring or drawing, because it turns the stored sizes
 * into the pixel sizes in `TextFont` that the other methods read. `DrawDevice` chooses the
 * placement by the type of the current shape: points and polygons go through `DrawAt`, which fits
 * and draws the background first, while polylines go straight to the canvas without one.
 */
#include "draw/text_symbol.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/archive.h"
#include "draw/display_transform.h"
#include "draw/marker_symbols.h"
#include "draw/multi_layer_symbol.h"
#include "draw/symbol_archive.h"

// MarkerTextBackground

void MarkerTextBackground::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  archive_write_bool(archive, FitToScale);
  write_symbol_ref(symbol_.get(), archive);
  end_chunk_write(chunk);
}

void MarkerTextBackground::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  FitToScale = archive_read_bool(archive);
  symbol_ = read_symbol(archive);
  // Forgets the last fitted rectangle, since the symbol just read has not been grown to it.
  last_rect_ = RectF::EmptyValue();
  end_chunk_read(chunk);
}

namespace {

// Multiplies a marker's size by the factor plus a quarter as margin: size 4 with factor 2 becomes
// 10. `Prepare` runs at once because the caller has already set the symbol up and draws it next.
// Symbols that are not markers keep their size.
void grow_marker(Symbol* symbol, double factor, DrawContext& ctx) {
  if (auto* marker = symbol_as<MarkerSymbol>(symbol, type_ids::kMarkerSymbol)) {
    marker->Size = marker->Size * factor * 1.25;
    marker->SetDirty();
    marker->Prepare(ctx);
  }
}

}  // namespace

void MarkerTextBackground::Draw(DrawContext& ctx, const RectF& r) {
  if (symbol_ == nullptr) return;
  DisplayTransform* t = ctx.transformation;
  const double saved = t != nullptr ? t->rotation : 0;
  if (t != nullptr && saved != 0) t->SetRotation(0);
  symbol_->SetupDraw(ctx);
  // One point; the second entry only keeps the array as long as a two-point line, which a
  // text symbol's line branch would read.
  const PointF centre[2] = {{(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2}, {0, 0}};
  const int32_t one = 1;
  // Fitting is repeated only when a corner of the rectangle has changed. The factor is taken from
  // the symbol's present bounds, which include earlier growth, so the 1.25 margin does not pile up
  // from one fit to the next.
  if (FitToScale && (!PointsEqual({r.x0, r.y0}, {last_rect_.x0, last_rect_.y0}) ||
                     !PointsEqual({r.x1, r.y1}, {last_rect_.x1, last_rect_.y1}))) {
    RectF b = RectF::EmptyValue();
    symbol_->GetDeviceBounds(centre, &one, 1, ctx, b);
    const double bw = double{b.x1} - b.x0, bh = double{b.y1} - b.y0;
    // A background without extent cannot be fitted (the factor would be infinite).
    if (bw > 0 && bh > 0) {
      // The larger ratio makes the background cover the text both ways: a text of 100 x 20 over a
      // symbol of 50 x 40 gives max(2, 0.5) = 2.
      const double s = std::max((double{r.x1} - r.x0) / bw, (double{r.y1} - r.y0) / bh);
      if (auto* multi = symbol_as<MultiLayerSymbol>(symbol_.get(), type_ids::kMultiLayerSymbol)) {
        for (int32_t i = 0; i < multi->Count(); ++i) grow_marker(multi->Child(i), s, ctx);
      } else {
        grow_marker(symbol_.get(), s, ctx);
      }
    }
    last_rect_ = r;
  }
  symbol_->DrawDevice(ctx, centre, &one, 1);
  // Setting the rotation raises the rotation-changed event, also when it did not change.
  if (t != nullptr) t->SetRotation(saved);
}

// TextSymbol

TextSymbol::TextSymbol() {
  TextFont.size = 12.0f;
  TextFont.halo = 0;
}

TextSymbol::~TextSymbol() = default;

void* TextSymbol::QueryType(int32_t id) {
  if (id == type_ids::kTextSymbol || id == type_ids::kStreamSerialize) return this;
  return Symbol::QueryType(id);
}

void TextSymbol::SetBackground(std::unique_ptr<MarkerTextBackground> background) {
  // Takes ownership; a null pointer removes the background.
  background_ = std::move(background);
  SetDirty();
}

void TextSymbol::SetText(const sunvex::str_t& text) {
  std::u16string units(text.c_str(), static_cast<size_t>(text.length()));
  std::u16string crlf;
  for (const char16_t u : units) {
    // A text that already has CR LF becomes CR CR LF here, and the second pass folds the doubled
    // CR, so it comes out as it went in.
    if (u == u'\n') crlf += u'\r';
    crlf += u;
  }
  std::u16string out;
  for (size_t i = 0; i < crlf.size(); ++i) {
    if (crlf[i] == u'\r' && i + 1 < crlf.size() && crlf[i + 1] == u'\r') ++i;
    out += crlf[i];
  }
  text_ = sunvex::str_t(out.c_str(), static_cast<int>(out.size()));
  SetDirty();
}

void TextSymbol::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  Symbol::Write(archive);
  write_font_chunk(archive, TextFont);
  archive_write_string(archive, text_);
  archive_write_double(archive, Size);
  archive_write_double(archive, HaloSize);
  archive_write_u32(archive, DrawFlags);
  archive_write_bool(archive, background_ != nullptr);
  if (background_ != nullptr) background_->Write(archive);
  end_chunk_write(chunk);
}

void TextSymbol::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  Symbol::Read(archive);
  read_font_chunk(archive, TextFont);
  text_ = archive_read_string(archive);
  Size = archive_read_finite(archive);
  HaloSize = archive_read_finite(archive);
  DrawFlags = archive_read_u32(archive);
  // An object being reread may still own a background that the stored form lacks.
  background_.reset();
  if (archive_read_bool(archive)) {
    background_ = std::make_unique<MarkerTextBackground>();
    background_->Read(archive);
  }
  end_chunk_read(chunk);
}

void TextSymbol::Prepare(DrawContext& ctx) {
  // Glyph outlines cost in proportion to their size; no label needs more than
  // `kMaxTextPixels`, and a stored size may ask for any amount.
  TextFont.size = std::min(symbol_size_to_device(ScaleDependent, Size, ctx.transformation), kMaxTextPixels);
  TextFont.halo = std::min(symbol_size_to_device(ScaleDependent, HaloSize, ctx.transformation), kMaxTextPixels);
}

// The size tested is the one from the last `Prepare`, so a change to `Size` counts here only after
// the next one.
bool TextSymbol::CanDraw(const sunvex::shp_t&) { return colour_alpha(TextFont.colour) != 0 && TextFont.size != 0; }

RectF TextSymbol::TextRectangle(Canvas* canvas, const PointF& anchor) {
  float w = 0, h = 0, a = 0;
  canvas->MeasureText(TextFont, text_.c_str(), text_.length(), &w, &h, &a);
  // A text of several lines is as wide as its widest line and one pixel size taller per
  // line after the first, as the canvases draw it.
  const char16_t* units = text_.c_str();
  const int32_t count = text_.length();
  int32_t lines = 1;
  float widest = 0;
  const bool several = count > 0 && std::find(units, units + count, u'\n') != units + count;
  for (int32_t start = 0, i = 0; several && i <= count; ++i) {
    // CR and LF both close a run, but only LF adds a line; in a CR LF pair the LF closes an empty
    // run, which is not measured. The step at `i == count` closes the last line.
    if (i < count && units[i] != 10 && units[i] != 13) continue;
    if (i < count && units[i] == 10) ++lines;
    float line_w = 0, line_h = 0;
    if (i > start) canvas->MeasureText(TextFont, units + start, i - start, &line_w, &line_h, nullptr);
    widest = std::max(widest, line_w);
    start = i + 1;
  }
  if (lines > 1) w = widest;
  // Three lines at size 12 with a measured height of 14 give 24 extra and a block of 38.
  const float extra = static_cast<float>(lines - 1) * TextFont.size, block = h + extra;
  const float x = anchor.x, y = anchor.y;
  RectF r{x, y, x + w, y + block};
  switch (TextFont.v_align) {
    case 1: r.y0 = y - block / 2, r.y1 = y + block / 2; break;
    // Puts the anchor on the first line, `a` above that line's bottom edge: with y = 100, h = 14,
    // a = 3 and 24 extra, the rectangle runs from 89 to 127.
    case 2: r.y0 = y - (h - a), r.y1 = y + a + extra; break;
    case 3: r.y0 = y - block, r.y1 = y; break;
    default: break;
  }
  switch (TextFont.h_align) {
    case 1: r.x0 = x - w / 2, r.x1 = x + w / 2; break;
    case 2: r.x0 = x - w, r.x1 = x; break;
    default: break;
  }
  if (TextFont.angle != 0) {
    // The corners are saved before `r` is emptied; the result is the upright box around the turned
    // rectangle, not the turned rectangle itself.
    PointF corners[4] = {{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}};
    rotate_points_about(TextFont.angle, 4, corners, anchor);
    r = RectF::EmptyValue();
    for (const PointF& c : corners) ExtendRectByPoint(r, c.x, c.y);
  }
  return r;
}

void TextSymbol::DrawAt(DrawContext& ctx, const PointF& anchor, uint32_t flags) {
  // The background goes first so that the glyphs lie over it. Its rectangle follows the font's
  // current alignments and angle, so callers must set those beforehand.
  if (background_ != nullptr) background_->Draw(ctx, TextRectangle(ctx.canvas, anchor));
  ctx.canvas->DrawText(TextFont, text_.c_str(), text_.length(), anchor, flags);
}

void TextSymbol::DrawAtShape(DrawContext& ctx, const PointF& point, int32_t kind, uint32_t flags) {
  if (ctx.canvas == nullptr || kind != kPointText || text_.length() == 0) return;
  SetupDraw(ctx);
  DrawAt(ctx, point, flags);
}

void TextSymbol::DrawDevice(DrawContext& ctx, const PointF* points, const int32_t* counts, int32_t parts) {
  if (parts <= 0 || counts[0] <= 0) return;
  Canvas* canvas = ctx.canvas;
  const sunvex::shp_t* shape = CurrentShape();
  const int32_t type = shape != nullptr ? shape->general_type() : 0;
  if (type == sunvex::kShapePolyline) {
    const double saved_angle = TextFont.angle;
    if (parts == 1 && counts[0] == 1) {
      canvas->DrawText(TextFont, text_.c_str(), text_.length(), points[0], 3);
    } else if (parts == 1 && counts[0] == 2) {
      const PointF p0 = points[0], p1 = points[1];
      if (PointsEqual(p0, p1)) {
        canvas->DrawText(TextFont, text_.c_str(), text_.length(), p0, 3);
      } else {
        // A line of two points needs no bending, so the whole text is turned to its direction and
        // set at the start, middle or end by the horizontal alignment.
        TextFont.angle = std::atan2(double{p1.y} - p0.y, double{p1.x} - p0.x) * 57.29577951308232;
        switch (TextFont.h_align) {
          case 0: canvas->DrawText(TextFont, text_.c_str(), text_.length(), p0, 3); break;
          case 1:
            canvas->DrawText(TextFont, text_.c_str(), text_.length(), {(p0.x + p1.x) / 2, (p0.y + p1.y) / 2}, 3);
            break;
          case 2: canvas->DrawText(TextFont, text_.c_str(), text_.length(), p1, 3); break;
          default: break;
        }
      }
    } else {
      TextFont.angle = 0;
      // Only the first part of the line carries the text.
      canvas->DrawTextAlongLine(TextFont, text_.c_str(), text_.length(), points, counts[0]);
    }
    // `TextFont` outlives this call, so the line's angle must not leak into later draws.
    TextFont.angle = saved_angle;
    return;
  }
  if (type == sunvex::kShapePolygon && ctx.transformation != nullptr) {
    double xy[2];
    // The label point is found on the shape's own map coordinates and then converted; `points` is
    // not used here. Without a transformation the text falls through to the first device point.
    polygon_label_point(*shape, &xy[0], &xy[1]);
    PointF anchor;
    ctx.transformation->MapToDevice(xy, 1, &anchor);
    const int32_t v = TextFont.v_align, h = TextFont.h_align;
    TextFont.v_align = 1;
    TextFont.h_align = 1;
    DrawAt(ctx, anchor, DrawFlags);
    TextFont.v_align = v;
    TextFont.h_align = h;
    return;
  }
  DrawAt(ctx, points[0], DrawFlags);
}

void TextSymbol::GetDeviceBounds(const PointF* points, const int32_t* counts, int32_t parts, DrawContext& ctx,
                                 RectF& bounds) {
  if (parts < 2 && parts > 0 && counts[0] <= 1 && ctx.canvas != nullptr) bounds = TextRectangle(ctx.canvas, points[0]);
}

void polygon_label_point(const sunvex::shp_t& shape, double* x, double* y) {
  const int32_t n = shape.num_points();
  const uint8_t* raw = shape.points();
  *x = 0;
  *y = 0;
  if (n <= 0 || raw == nullptr) return;
  std::vector<double> xy(2 * static_cast<size_t>(n));
  std::memcpy(xy.data(), raw, xy.size() * sizeof(double));
  double ymin = xy[1], ymax = xy[1];
  for (int32_t i = 1; i < n; ++i) {
    ymin = std::min(ymin, xy[2 * i + 1]);
    ymax = std::max(ymax, xy[2 * i + 1]);
  }
  double best = 0;
  bool chosen = false;
  double best_x = 0, best_y = 0;
  std::vector<double> crossings;
  for (int k = 1; k <= 3; ++k) {
    const double line = ymin + (ymax - ymin) * 0.25 * k;
    crossings.clear();
    for (int32_t i = 0; i + 1 < n; ++i) {
      const double ax = xy[2 * i], ay = xy[2 * i + 1], bx = xy[2 * i + 2], by = xy[2 * i + 3];
      // Counting `<=` on one side only makes a vertex lying on the scan line count once where the
      // outline passes through it. A horizontal edge never qualifies, so `by - ay` cannot be zero.
      if ((ay <= line) != (by <= line)) crossings.push_back(ax + (bx - ax) * (line - ay) / (by - ay));
    }
    std::stable_sort(crossings.begin(), crossings.end());
    // Sorted crossings alternate between entering and leaving, so runs are taken in pairs: 0 to 1,
    // 2 to 3, and so on.
    for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
      const double w = crossings[i + 1] - crossings[i];
      bool take = false;
      if (w > best) {
        best = k == 2 ? w + w / 10 : w;
        // Lets the middle line win when slightly narrower: against a best of 100, a run of 95 is
        // taken because 5 < 9.5, and the third line must then exceed 109.5; a run of 90 is refused
        // because 10 is not below 9.
        take = true;
      } else if (k == 2 && best - w < w / 10) {
        best += w / 10;
        take = true;
      }
      if (take) {
        chosen = true;
        best_x = (crossings[i] + crossings[i + 1]) / 2;
        best_y = line;
      }
    }
  }
  // Nothing is chosen for a polygon of zero height, for example, as none of its edges crosses a
  // scan line.
  if (chosen) {
    *x = best_x;
    *y = best_y;
  } else {
    *x = xy[0];
    *y = xy[1];
  }
}

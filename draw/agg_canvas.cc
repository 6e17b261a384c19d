#include "draw/agg_canvas.h"

#include <agg_ellipse.h>
#include <agg_renderer_scanline.h>
#include <agg_rounded_rect.h>
#include <agg_span_allocator.h>
#include <agg_span_gradient.h>
#include <agg_span_interpolator_linear.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/picture_helpers.h"
#include "draw/line_geometry.h"

// ---- path sources ----------------------------------------------------------------------

void ShapePathSource::Set(const PointF* points, const int32_t* counts, int32_t rings, bool closed) {
  points_ = points;
  counts_ = counts;
  rings_ = points ? rings : 0;
  closed_ = closed;
}

void ShapePathSource::rewind(unsigned) {
  ring_ = 0;
  index_ = 0;
  base_ = 0;
  close_pending_ = false;
}

unsigned ShapePathSource::vertex(double* x, double* y) {
  while (ring_ < rings_) {
    const int32_t n = std::max(counts_[ring_], 0);
    if (index_ < n) {
      const PointF& p = points_[base_ + static_cast<size_t>(index_)];
      *x = p.x + 0.5 + origin_.x;
      *y = p.y + 0.5 + origin_.y;
      const unsigned cmd = index_ == 0 ? agg::path_cmd_move_to : agg::path_cmd_line_to;
      ++index_;
      close_pending_ = closed_;
      return cmd;
    }
    if (close_pending_) {
      close_pending_ = false;
      return unsigned(agg::path_cmd_end_poly) | unsigned(agg::path_flags_close);
    }
    base_ += static_cast<size_t>(n);
    ++ring_;
    index_ = 0;
  }
  return agg::path_cmd_stop;
}

void OffsetPathAdaptor::rewind(unsigned path_id) {
  source_->rewind(path_id);
  if (offset_ == 0) return;
  // Collect the sub-paths, then replace them by their parallels.
  points_.clear();
  counts_.clear();
  double x, y;
  unsigned cmd;
  while (!agg::is_stop(cmd = source_->vertex(&x, &y))) {
    if (agg::is_move_to(cmd)) counts_.push_back(0);
    if (agg::is_vertex(cmd) && !counts_.empty()) {
      points_.push_back({static_cast<float>(x), static_cast<float>(y)});
      ++counts_.back();
    }
  }
  PointF* out = points_.data();
  offset_polyline(offset_, out, counts_.data(), static_cast<int32_t>(counts_.size()));
  out_ = out;
  out_total_ = 0;
  for (int32_t c : counts_) out_total_ += static_cast<size_t>(c);
  at_ = 0;
  part_ = 0;
  in_part_ = 0;
}

unsigned OffsetPathAdaptor::vertex(double* x, double* y) {
  if (offset_ == 0) return source_->vertex(x, y);
  while (part_ < counts_.size() && in_part_ >= counts_[part_]) {
    ++part_;
    in_part_ = 0;
  }
  if (part_ >= counts_.size() || at_ >= out_total_) return agg::path_cmd_stop;
  *x = out_[at_].x;
  *y = out_[at_].y;
  ++at_;
  return in_part_++ == 0 ? agg::path_cmd_move_to : agg::path_cmd_line_to;
}

namespace {

// An AGG generator (ellipse, rounded rectangle) moved by the viewport origin.
template <class Generator>
class ShiftedPath final : public PathSource {
 public:
  ShiftedPath(Generator& generator, PointF origin) : generator_(generator), origin_(origin) {}
  void rewind(unsigned id) override { generator_.rewind(id); }
  unsigned vertex(double* x, double* y) override {
    const unsigned cmd = generator_.vertex(x, y);
    if (agg::is_vertex(cmd)) {
      *x += origin_.x;
      *y += origin_.y;
    }
    return cmd;
  }

 private:
  Generator& generator_;
  PointF origin_;
};

// Colours of a picture repeated without end in both directions, read bottom-up (the first
// stored row is the bottom of the picture), its origin at the brush origin in whole pixels.
class PatternSpan {
 public:
  PatternSpan(const Bitmap& picture, PointF origin)
      : picture_(picture), ox_(static_cast<int>(origin.x)), oy_(static_cast<int>(origin.y)) {}
  void prepare() {}
  void generate(agg::rgba8* span, int x, int y, unsigned len) {
    const int w = picture_.width, h = picture_.height;
    const size_t stride = picture_.Stride();
    const int py = ((y - oy_) % h + h) % h;
    const uint8_t* row = picture_.pixels + stride * static_cast<size_t>(h - 1 - py);
    int px = ((x - ox_) % w + w) % w;
    for (unsigned i = 0; i < len; ++i) {
      const uint8_t* p = row + 4 * px;
      span[i] = agg::rgba8(p[2], p[1], p[0], p[3]);
      if (++px == w) px = 0;
    }
  }

 private:
  const Bitmap& picture_;
  int ox_, oy_;
};

bool usable_pattern(const Bitmap* b) {
  return b && b->format == kBitmap32 && b->pixels && b->width > 0 && b->height > 0;
}

agg::rgba8 to_rgba8(Colour c) { return agg::rgba8(colour_red(c), colour_green(c), colour_blue(c), colour_alpha(c)); }

// 256 colours running linearly from one colour to another.
struct GradientColours {
  agg::rgba8 colours[256];
  GradientColours(Colour a, Colour b) {
    for (int i = 0; i < 256; ++i) {
      auto mix = [i](int u, int v) { return static_cast<agg::int8u>(u + (v - u) * i / 255); };
      colours[i] = agg::rgba8(mix(colour_red(a), colour_red(b)), mix(colour_green(a), colour_green(b)),
                              mix(colour_blue(a), colour_blue(b)), mix(colour_alpha(a), colour_alpha(b)));
    }
  }
  static unsigned size() { return 256; }
  const agg::rgba8& operator[](unsigned i) const { return colours[i]; }
};

template <class Renderer, class Rasterizer, class Scanline, class GradientFunction>
void render_gradient(Rasterizer& ras, Scanline& sl, Renderer& ren, const Brush& brush, double start, double end) {
  agg::trans_affine identity;
  agg::span_interpolator_linear<> interpolator(identity);
  GradientFunction function;
  GradientColours colours(brush.colour, brush.colour2);
  agg::span_gradient<agg::rgba8, agg::span_interpolator_linear<>, GradientFunction, GradientColours> span(
      interpolator, function, colours, start, end);
  agg::span_allocator<agg::rgba8> allocator;
  agg::render_scanlines_aa(ras, sl, ren, allocator, span);
}

int32_t trunc_size(float v) { return v > 0 ? static_cast<int32_t>(std::min(v, 1e9f)) : 0; }

}  // namespace

// ---- AggCanvas ---------------------------------------------------------------------------

template <class Writer>
template <class... WriterArgs>
AggCanvas<Writer>::AggCanvas(int32_t width, int32_t height, bool bottom_up, WriterArgs&... writer_args)
    : width_(width),
      height_(height),
      bottom_up_(bottom_up),
      writer_(rows_, writer_args...),
      renderer_(writer_),
      solid_stroke_(offset_),
      dash_(offset_),
      dash_stroke_(dash_),
      clip_rect_{0, 0, static_cast<float>(width), static_cast<float>(height)} {}

template <class Writer>
AggCanvas<Writer>::~AggCanvas() = default;

template <class Writer>
void AggCanvas<Writer>::Attach(uint8_t* block, size_t stride, bool flip) {
  const int s = static_cast<int>(stride);
  rows_.attach(block, static_cast<unsigned>(width_), static_cast<unsigned>(height_), flip ? -s : s);
  renderer_.reset_clipping(true);
  ResetClip();
}

template <class Writer>
void AggCanvas<Writer>::SetClipRect(const RectF& rect) {
  RectF r{rect.x0 + origin_.x, rect.y0 + origin_.y, rect.x1 + origin_.x, rect.y1 + origin_.y};
  clip_rect_ = r;
  RectF box = r;
  RectF::Intersect(box, RectF{0, 0, static_cast<float>(width_), static_cast<float>(height_)});
  if (box.IsEmpty()) {
    rasterizer_.clip_box(0, 0, 0, 0);
    renderer_.clip_box(1, 1, 0, 0);  // clips everything away
    return;
  }
  rasterizer_.clip_box(box.x0, box.y0, box.x1, box.y1);
  renderer_.clip_box(static_cast<int>(r.x0), static_cast<int>(r.y0), static_cast<int>(r.x1 - 1),
                     static_cast<int>(r.y1 - 1));
}

template <class Writer>
void AggCanvas<Writer>::SetClipPolygons(const PointF* points, const int32_t* counts, int32_t rings) {
  size_t total = 0;
  for (int32_t i = 0; i < rings; ++i) total += counts[i] > 0 ? static_cast<size_t>(counts[i]) : 0;
  std::vector<double> xy(2 * total);
  for (size_t i = 0; i < total; ++i) {
    xy[2 * i] = points[i].x;
    xy[2 * i + 1] = points[i].y;
  }
  clip_index_.Build(std::max(rings, 0), xy.data(), counts);
  clip_active_ = true;
  writer_.set_clip(&clip_index_);
}

template <class Writer>
void AggCanvas<Writer>::ResetClip() {
  rasterizer_.clip_box(0, 0, width_, height_);
  renderer_.reset_clipping(true);
  clip_rect_ = {0, 0, static_cast<float>(width_), static_cast<float>(height_)};
  clip_active_ = false;
  clip_index_.Clear();
  writer_.set_clip(nullptr);
}

template <class Writer>
void AggCanvas<Writer>::SetViewportOrg(const PointF& origin) {
  origin_ = origin;
  shape_source_.SetOrigin(origin);
}

template <class Writer>
void AggCanvas<Writer>::DrawLine(const Pen* pen, float x0, float y0, float x1, float y1) {
  const PointF points[2] = {{x0, y0}, {x1, y1}};
  DrawPolyline(pen, points, 2);
}

template <class Writer>
void AggCanvas<Writer>::DrawPolyline(const Pen* pen, const PointF* points, int32_t n) {
  if (!pen || pen->style == kPenNone) return;
  float offset = 0;
  if (pen->offset != 0) {
    if (n == 2 && points && PointsEqual(points[0], points[1])) return;
    offset = pen->offset;
  }
  if (!points || pen->width == 0 || n <= 0) return;
  shape_source_.Set(points, &n, 1, false);
  offset_.Arm(offset);
  StrokePath(shape_source_, *pen);
  offset_.Arm(0);
}

template <class Writer>
void AggCanvas<Writer>::DrawRoundRect(const Pen* pen, const Brush* brush, const RectF& r, float radius) {
  agg::rounded_rect shape(r.x0, r.y0, r.x1, r.y1, radius);
  shape.normalize_radius();
  ShiftedPath<agg::rounded_rect> path(shape, origin_);
  if (brush && brush->style != kBrushHollow) FillPath(path, *brush, nullptr, nullptr);
  if (pen && pen->style != kPenNone) StrokePath(path, *pen);
}

template <class Writer>
void AggCanvas<Writer>::DrawRect(const Pen* pen, const Brush* brush, const RectF& r) {
  const PointF points[5] = {{r.x0, r.y0}, {r.x0, r.y1 - 1}, {r.x1 - 1, r.y1 - 1}, {r.x1 - 1, r.y0}, {r.x0, r.y0}};
  DrawPolygon(pen, brush, points, 5);
}

template <class Writer>
void AggCanvas<Writer>::DrawGradientRect(const Pen* pen, const Brush* brush, const RectF& r, const PointF* from,
                                         const PointF* to) {
  const PointF points[5] = {{r.x0, r.y0}, {r.x0, r.y1 - 1}, {r.x1 - 1, r.y1 - 1}, {r.x1 - 1, r.y0}, {r.x0, r.y0}};
  DrawGradientPolygon(pen, brush, points, 5, from, to);
}

template <class Writer>
void AggCanvas<Writer>::DrawEllipse(const Pen* pen, const Brush* brush, float x0, float y0, float x1, float y1) {
  agg::ellipse shape((x0 + x1) / 2.0, (y0 + y1) / 2.0, (x1 - x0) / 2.0, (y1 - y0) / 2.0);
  ShiftedPath<agg::ellipse> path(shape, origin_);
  if (brush && brush->style != kBrushHollow) FillPath(path, *brush, nullptr, nullptr);
  if (pen && pen->style != kPenNone) StrokePath(path, *pen);
}

template <class Writer>
void AggCanvas<Writer>::DrawPolygon(const Pen* pen, const Brush* brush, const PointF* points, int32_t n) {
  DrawPolyPolygon(pen, brush, points, &n, 1);
}

template <class Writer>
void AggCanvas<Writer>::DrawPolyPolygon(const Pen* pen, const Brush* brush, const PointF* points,
                                        const int32_t* counts, int32_t rings) {
  if (rings <= 0 || !points || !counts) return;
  if (brush && brush->style != kBrushHollow) {
    shape_source_.Set(points, counts, rings, true);
    FillPath(shape_source_, *brush, nullptr, nullptr);
  }
  if (pen && pen->style != kPenNone) {
    size_t base = 0;
    for (int32_t i = 0; i < rings; ++i) {
      const int32_t n = std::max(counts[i], 0);
      DrawPolyline(pen, points + base, n);
      base += static_cast<size_t>(n);
    }
  }
}

template <class Writer>
void AggCanvas<Writer>::DrawGradientPolygon(const Pen* pen, const Brush* brush, const PointF* points, int32_t n,
                                            const PointF* from, const PointF* to) {
  DrawGradientPolyPolygon(pen, brush, points, &n, 1, from, to);
}

template <class Writer>
void AggCanvas<Writer>::DrawGradientPolyPolygon(const Pen* pen, const Brush* brush, const PointF* points,
                                                const int32_t* counts, int32_t rings, const PointF* from,
                                                const PointF* to) {
  if (rings <= 0 || !points || !counts) return;
  if (brush && (brush->style == kBrushGradientH || brush->style == kBrushGradientV)) {
    shape_source_.Set(points, counts, rings, true);
    FillPath(shape_source_, *brush, from, to);
  } else if (brush && brush->style != kBrushHollow) {
    DrawPolyPolygon(nullptr, brush, points, counts, rings);
  }
  DrawPolyPolygon(pen, nullptr, points, counts, rings);
}

template <class Writer>
void AggCanvas<Writer>::FillPath(PathSource& source, const Brush& brush, const PointF* from, const PointF* to) {
  if (brush.pattern && brush.pattern->format != kBitmap32) return;
  rasterizer_.reset();
  rasterizer_.add_path(source);
  if (brush.style == kBrushPattern && usable_pattern(brush.pattern)) {
    PatternSpan span(*brush.pattern, brush_origin_);
    agg::span_allocator<agg::rgba8> allocator;
    agg::render_scanlines_aa(rasterizer_, scanline_, renderer_, allocator, span);
    return;
  }
  if (brush.style == kBrushGradientH || brush.style == kBrushGradientV) {
    const bool horizontal = brush.style == kBrushGradientH;
    double start, end;
    if (from && to && !PointsEqual(*from, *to)) {
      start = horizontal ? from->x : from->y;
      end = horizontal ? to->x : to->y;
    } else {
      // The extent of the emitted vertices (the smallest from 1e9, the largest from 0).
      start = 1e9;
      end = 0;
      double x, y;
      unsigned cmd;
      source.rewind(0);
      while (!agg::is_stop(cmd = source.vertex(&x, &y))) {
        if (!agg::is_vertex(cmd)) continue;
        const double v = horizontal ? x : y;
        start = std::min(start, v);
        end = std::max(end, v);
      }
    }
    if (horizontal)
      render_gradient<agg::renderer_base<Writer>, decltype(rasterizer_), decltype(scanline_), agg::gradient_x>(
          rasterizer_, scanline_, renderer_, brush, start, end);
    else
      render_gradient<agg::renderer_base<Writer>, decltype(rasterizer_), decltype(scanline_), agg::gradient_y>(
          rasterizer_, scanline_, renderer_, brush, start, end);
    return;
  }
  agg::render_scanlines_aa_solid(rasterizer_, scanline_, renderer_, to_rgba8(brush.colour));
}

namespace {

template <class Stroker>
void apply_cap_join(Stroker& stroker, const Pen& pen) {
  static constexpr agg::line_cap_e kCaps[] = {agg::butt_cap, agg::round_cap, agg::square_cap};
  static constexpr agg::line_join_e kJoins[] = {agg::miter_join, agg::round_join, agg::bevel_join};
  // A value outside 0..2 leaves the previous setting in force.
  if (pen.cap >= 0 && pen.cap <= 2) stroker.line_cap(kCaps[pen.cap]);
  if (pen.join >= 0 && pen.join <= 2) stroker.line_join(kJoins[pen.join]);
  stroker.width(pen.width);
}

}  // namespace

template <class Writer>
void AggCanvas<Writer>::StrokePath(PathSource& source, const Pen& pen) {
  offset_.SetSource(&source);
  rasterizer_.reset();
  if (pen.style == kPenSolid && pen.dashes.empty()) {
    apply_cap_join(solid_stroke_, pen);
    rasterizer_.add_path(solid_stroke_);
  } else {
    dash_.remove_all_dashes();
    dash_.dash_start(0);
    const float w = pen.width;
    if (!pen.dashes.empty()) {
      // The dash generator holds 32 values: pairs beyond the sixteenth are ignored.
      for (size_t i = 0; i < pen.dashes.size() && i < 16; ++i) dash_.add_dash(pen.dashes[i].dash, pen.dashes[i].gap);
    } else {
      switch (pen.style) {
        case kPenDash:
          dash_.add_dash(3 * w, 2 * w);
          break;
        case kPenDot:
          dash_.add_dash(w, 2 * w);
          break;
        case kPenDashDot:
          dash_.add_dash(3 * w, 2 * w);
          dash_.add_dash(w, 2 * w);
          break;
        case kPenDashDotDot:
          dash_.add_dash(3 * w, 2 * w);
          dash_.add_dash(w, 2 * w);
          dash_.add_dash(w, 2 * w);
          break;
        default:
          return;  // no dashes: nothing is drawn
      }
    }
    apply_cap_join(dash_stroke_, pen);
    rasterizer_.add_path(dash_stroke_);
  }
  if (pen.pattern) {
    if (!usable_pattern(pen.pattern)) return;
    PatternSpan span(*pen.pattern, brush_origin_);
    agg::span_allocator<agg::rgba8> allocator;
    agg::render_scanlines_aa(rasterizer_, scanline_, renderer_, allocator, span);
    return;
  }
  agg::render_scanlines_aa_solid(rasterizer_, scanline_, renderer_, to_rgba8(pen.colour));
}

template <class Writer>
void AggCanvas<Writer>::MeasureText(const Font&, const char16_t*, int32_t, float* width, float* height,
                                    float* ascent) {
  if (width) *width = 0;
  if (height) *height = 0;
  if (ascent) *ascent = 0;
}

template <class Writer>
void AggCanvas<Writer>::GetFontMetrics(const Font&, float* height, float* ascent, float* size) {
  if (height) *height = 0;
  if (ascent) *ascent = 0;
  if (size) *size = 0;
}

template <class Writer>
Colour AggCanvas<Writer>::GetPixel(float x, float y) {
  const int32_t px = static_cast<int32_t>(x), py = static_cast<int32_t>(y);
  if (!(x > -1 && y > -1) || px < 0 || py < 0 || px >= width_ || py >= height_) return 0;
  return writer_.get(px, py);
}

template <class Writer>
void AggCanvas<Writer>::FillWhole(Colour colour) {
  if (height_ == 0) return;
  for (int32_t x = 0; x < width_; ++x) writer_.store(x, 0, colour);
  const size_t bytes = static_cast<size_t>(width_) * Writer::kBytes;
  for (int32_t y = 1; y < height_; ++y) std::memcpy(rows_.row_ptr(y), rows_.row_ptr(0), bytes);
}

template <class Writer>
void AggCanvas<Writer>::ClearRect(Colour colour, const RectF& rect) {
  const int32_t x0 = std::max(static_cast<int32_t>(rect.x0), renderer_.xmin());
  const int32_t y0 = std::max(static_cast<int32_t>(rect.y0), renderer_.ymin());
  const int32_t x1 = std::min(static_cast<int32_t>(rect.x1) - 1, renderer_.xmax());
  const int32_t y1 = std::min(static_cast<int32_t>(rect.y1) - 1, renderer_.ymax());
  for (int32_t y = y0; y <= y1; ++y)
    for (int32_t x = x0; x <= x1; ++x) writer_.store(x, y, colour);
}

template <class Writer>
template <class SourceWriter>
void AggCanvas<Writer>::CopyBlock(AggCanvas<SourceWriter>& source, int32_t sx, int32_t sy, int32_t x, int32_t y,
                                  int32_t w, int32_t h, bool blend) {
  // Clip the block to both canvases, moving both corners together.
  int64_t tx = x, ty = y, ux = sx, uy = sy, bw = w, bh = h;
  if (tx < 0) { bw += tx; ux -= tx; tx = 0; }
  if (ux < 0) { bw += ux; tx -= ux; ux = 0; }
  if (ty < 0) { bh += ty; uy -= ty; ty = 0; }
  if (uy < 0) { bh += uy; ty -= uy; uy = 0; }
  bw = std::min({bw, int64_t(width_) - tx, int64_t(source.width_) - ux});
  bh = std::min({bh, int64_t(height_) - ty, int64_t(source.height_) - uy});
  if (bw <= 0 || bh <= 0) return;
  const bool same = static_cast<const void*>(&source) == static_cast<const void*>(this);
  // Within one canvas, walk rows away from the overlap; each row moves with memmove.
  const bool backwards = same && ty > uy;
  for (int64_t i = 0; i < bh; ++i) {
    const int32_t r = static_cast<int32_t>(backwards ? bh - 1 - i : i);
    const int32_t trow = static_cast<int32_t>(ty) + r, srow = static_cast<int32_t>(uy) + r;
    if (!blend) {
      std::memmove(rows_.row_ptr(trow) + tx * Writer::kBytes, source.rows_.row_ptr(srow) + ux * Writer::kBytes,
                   static_cast<size_t>(bw) * Writer::kBytes);
      continue;
    }
    for (int64_t j = 0; j < bw; ++j) {
      const Colour c = source.writer_.get(static_cast<int32_t>(ux + j), srow);
      renderer_.blend_pixel(static_cast<int>(tx + j), trow, to_rgba8(c), agg::cover_full);
    }
  }
}

template <class Writer>
void AggCanvas<Writer>::PixelFallback(Canvas& source, int32_t sx, int32_t sy, int32_t x, int32_t y, int32_t w,
                                      int32_t h) {
  Bitmap* sb = source.GetBitmap();
  const int64_t sw = sb ? sb->width : 0, sh = sb ? sb->height : 0;
  for (int64_t j = 0; j < h; ++j) {
    const int64_t ty = y + j, uy = sy + j;
    if (ty < 0 || ty >= height_ || uy < 0 || uy >= sh) continue;
    for (int64_t i = 0; i < w; ++i) {
      const int64_t tx = x + i, ux = sx + i;
      if (tx < 0 || tx >= width_ || ux < 0 || ux >= sw) continue;
      const Colour c = source.GetPixel(static_cast<float>(ux), static_cast<float>(uy));
      const unsigned a = colour_alpha(c);
      // Alpha 0 skips the pixel, 255 stores it, any other alpha A blends with coverage A.
      renderer_.blend_pixel(static_cast<int>(tx), static_cast<int>(ty), to_rgba8(c), static_cast<agg::int8u>(a));
    }
  }
}

template class AggCanvas<PixelWriter32>;
template class AggCanvas<PixelWriter565>;
template class AggCanvas<PixelWriter565Alpha>;

// ---- the four canvases -------------------------------------------------------------------

namespace {

struct BlockArgs {
  int32_t sx, sy, x, y, w, h;
};

BlockArgs block_args(const PointF& origin, const PointF& src, const RectF& target) {
  return {static_cast<int32_t>(src.x + origin.x), static_cast<int32_t>(src.y + origin.y),
          static_cast<int32_t>(target.x0 + origin.x), static_cast<int32_t>(target.y0 + origin.y),
          static_cast<int32_t>(target.x1 - target.x0), static_cast<int32_t>(target.y1 - target.y0)};
}

}  // namespace

BitmapCanvas::BitmapCanvas(float width, float height, bool bottom_up)
    : AggCanvas(trunc_size(width), trunc_size(height), bottom_up) {
  if (!sunvex::alloc_raster(&surface_.bitmap, width_, height_, kBitmap32)) throw std::bad_alloc();
  Attach(surface_.bitmap.pixels, surface_.bitmap.Stride(), bottom_up);
  FillWhole(0x00ffffff);
}

BitmapCanvas::BitmapCanvas(Bitmap& bitmap)
    : AggCanvas(bitmap.format == kBitmap32 && bitmap.pixels ? std::max(bitmap.width, 0) : 0,
                bitmap.format == kBitmap32 && bitmap.pixels ? std::max(bitmap.height, 0) : 0, false) {
  surface_.bitmap.pixels = bitmap.pixels;
  surface_.bitmap.width = width_;
  surface_.bitmap.height = height_;
  surface_.bitmap.format = kBitmap32;
  surface_.bitmap.owns = 0;
  Attach(surface_.bitmap.pixels, surface_.bitmap.Stride(), false);
  FillWhole(0x00ffffff);
}

void* BitmapCanvas::QueryType(int32_t id) {
  if (id == type_ids::kCanvas) return static_cast<Canvas*>(this);
  if (id == type_ids::kBitmapCanvas || id == type_ids::kBitmapSurface) return &surface_;
  return nullptr;
}

void BitmapCanvas::Clear(const Colour& colour, const RectF* rect) {
  if (rect) return ClearRect(colour, *rect);
  if (colour == 0 && surface_.bitmap.pixels)
    std::memset(surface_.bitmap.pixels, 0, surface_.bitmap.Stride() * static_cast<size_t>(height_));
  else
    FillWhole(colour);
}

Canvas* BitmapCanvas::CreateCompatible(float width, float height) { return new BitmapCanvas(width, height, bottom_up_); }

void BitmapCanvas::DrawCanvas(Canvas* source, const PointF& src, const RectF& target, bool blend) {
  if (!source) return;
  const BlockArgs b = block_args(origin_, src, target);
  if (source == this) return CopyBlock(*this, b.sx, b.sy, b.x, b.y, b.w, b.h, false);
  if (source->QueryType(type_ids::kBitmapCanvas) || source->QueryType(type_ids::kDib32Canvas))
    return CopyBlock(*static_cast<AggCanvas<PixelWriter32>*>(source), b.sx, b.sy, b.x, b.y, b.w, b.h, true);
  PixelFallback(*source, b.sx, b.sy, b.x, b.y, b.w, b.h);
}

Dib32Canvas::Dib32Canvas(float width, float height, bool bottom_up)
    : AggCanvas(trunc_size(width), trunc_size(height), bottom_up),
      memory_(std::make_unique<platform::MemorySurface>(width_, height_, platform::PixelLayout::Rgb32())) {
  device_.surface = memory_.get();
  device_.bitmap.pixels = memory_->bits();
  device_.bitmap.width = width_;
  device_.bitmap.height = height_;
  device_.bitmap.format = kBitmap32;
  // The block is stored bottom-up: canvas row 0 is the top row unless bottom_up is set.
  Attach(memory_->bits(), memory_->stride(), !bottom_up);
  FillWhole(0x00ffffff);
}

void* Dib32Canvas::QueryType(int32_t id) {
  if (id == type_ids::kCanvas) return static_cast<Canvas*>(this);
  if (id == type_ids::kDib32Canvas || id == type_ids::kDeviceSurface) return &device_;
  return nullptr;
}

void Dib32Canvas::Clear(const Colour& colour, const RectF* rect) {
  if (rect) return ClearRect(colour, *rect);
  if (colour == 0)
    std::memset(memory_->bits(), 0, memory_->stride() * static_cast<size_t>(height_));
  else
    FillWhole(colour);
}

Canvas* Dib32Canvas::CreateCompatible(float width, float height) { return new Dib32Canvas(width, height, bottom_up_); }

void Dib32Canvas::DrawCanvas(Canvas* source, const PointF& src, const RectF& target, bool blend) {
  if (!source) return;
  const BlockArgs b = block_args(origin_, src, target);
  if (source == this) return CopyBlock(*this, b.sx, b.sy, b.x, b.y, b.w, b.h, false);
  if (source->QueryType(type_ids::kDib32Canvas))
    return CopyBlock(*static_cast<AggCanvas<PixelWriter32>*>(source), b.sx, b.sy, b.x, b.y, b.w, b.h, blend);
  if (source->QueryType(type_ids::kBitmapCanvas))
    return CopyBlock(*static_cast<AggCanvas<PixelWriter32>*>(source), b.sx, b.sy, b.x, b.y, b.w, b.h, true);
  PixelFallback(*source, b.sx, b.sy, b.x, b.y, b.w, b.h);
}

template <class Writer>
template <class... WriterArgs>
Dib565CanvasBase<Writer>::Dib565CanvasBase(float width, float height, bool bottom_up, WriterArgs&... writer_args)
    : AggCanvas<Writer>(trunc_size(width), trunc_size(height), bottom_up, writer_args...),
      memory_(std::make_unique<platform::MemorySurface>(this->width_, this->height_,
                                                        platform::PixelLayout::Rgb565())) {
  device_.surface = memory_.get();
  device_.bitmap.pixels = memory_->bits();
  device_.bitmap.width = this->width_;
  device_.bitmap.height = this->height_;
  device_.bitmap.format = kBitmap16d;
  this->Attach(memory_->bits(), memory_->stride(), !bottom_up);
}

template <class Writer>
void Dib565CanvasBase<Writer>::Clear(const Colour& colour, const RectF* rect) {
  if (rect) {
    const RectF moved{rect->x0 + this->origin_.x, rect->y0 + this->origin_.y, rect->x1 + this->origin_.x,
                      rect->y1 + this->origin_.y};
    this->ClearRect(colour, moved);
    ClearAlpha(colour_alpha(colour), &moved);
    return;
  }
  this->FillWhole(colour);
  ClearAlpha(colour_alpha(colour), nullptr);
}

template <class Writer>
void Dib565CanvasBase<Writer>::DrawCanvas(Canvas* source, const PointF& src, const RectF& target, bool blend) {
  if (!source) return;
  const BlockArgs b = block_args(this->origin_, src, target);
  if (source != this && source->QueryType(type_ids::kDib565AlphaCanvas)) {
    auto& from = *static_cast<AggCanvas<PixelWriter565Alpha>*>(static_cast<Dib565AlphaCanvas*>(source));
    return this->CopyBlock(from, b.sx, b.sy, b.x, b.y, b.w, b.h, true);
  }
  if (auto* device = query_type<DeviceSurface>(source, type_ids::kDeviceSurface); device && device->surface) {
    platform::blit_surface(*memory_, b.x, b.y, b.w, b.h, *device->surface, b.sx, b.sy);
    return;
  }
  this->PixelFallback(*source, b.sx, b.sy, b.x, b.y, b.w, b.h);
}

template class Dib565CanvasBase<PixelWriter565>;
template class Dib565CanvasBase<PixelWriter565Alpha>;

Dib565Canvas::Dib565Canvas(float width, float height, bool bottom_up) : Dib565CanvasBase(width, height, bottom_up) {
  FillWhole(0x00ffffff);
}

void* Dib565Canvas::QueryType(int32_t id) {
  if (id == type_ids::kCanvas) return static_cast<Canvas*>(this);
  if (id == type_ids::kDib565Canvas || id == type_ids::kDeviceSurface) return &device_;
  return nullptr;
}

Canvas* Dib565Canvas::CreateCompatible(float width, float height) {
  return new Dib565Canvas(width, height, bottom_up_);
}

Dib565AlphaCanvas::Dib565AlphaCanvas(float width, float height, bool bottom_up)
    : Dib565CanvasBase(width, height, bottom_up, alpha_rows_) {
  alpha_plane_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_), 0);
  // The alpha plane's rows run in the order of the colour rows.
  const int stride = width_;
  alpha_rows_.attach(alpha_plane_.data(), static_cast<unsigned>(width_), static_cast<unsigned>(height_),
                     bottom_up ? stride : -stride);
  FillWhole(0x00ffffff);
}

void* Dib565AlphaCanvas::QueryType(int32_t id) {
  if (id == type_ids::kCanvas) return static_cast<Canvas*>(this);
  if (id == type_ids::kDib565AlphaCanvas || id == type_ids::kDeviceSurface) return &device_;
  return nullptr;
}

Canvas* Dib565AlphaCanvas::CreateCompatible(float width, float height) {
  return new Dib565AlphaCanvas(width, height, bottom_up_);
}

void Dib565AlphaCanvas::ClearAlpha(uint8_t alpha, const RectF* rect) {
  int32_t x0 = 0, y0 = 0, x1 = width_ - 1, y1 = height_ - 1;
  if (rect) {
    x0 = std::max(static_cast<int32_t>(rect->x0), renderer_.xmin());
    y0 = std::max(static_cast<int32_t>(rect->y0), renderer_.ymin());
    x1 = std::min(static_cast<int32_t>(rect->x1) - 1, renderer_.xmax());
    y1 = std::min(static_cast<int32_t>(rect->y1) - 1, renderer_.ymax());
  }
  for (int32_t y = y0; y <= y1; ++y)
    for (int32_t x = x0; x <= x1; ++x)
      if (!clip_active_ || clip_index_.Contains(x, y)) alpha_rows_.row_ptr(y)[x] = alpha;
}

Canvas* create_canvas(bool bottom_up, float width, float height, bool with_alpha) {
  const platform::PixelLayout layout = platform::screen_pixel_layout();
  if (layout.bits_per_pixel != 16) return new Dib32Canvas(width, height, bottom_up);
  if (!layout.IsRgb565()) return nullptr;
  if (with_alpha) return new Dib565AlphaCanvas(width, height, bottom_up);
  return new Dib565Canvas(width, height, bottom_up);
}

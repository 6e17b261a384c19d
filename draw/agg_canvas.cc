#include "draw/agg_canvas.h"

#include <agg_conv_contour.h>
#include <agg_conv_curve.h>
#include <agg_conv_transform.h>
#include <agg_ellipse.h>
#include <agg_font_cache_manager.h>
#include <agg_font_freetype.h>
#include <agg_image_accessors.h>
#include <agg_pixfmt_rgba.h>
#include <agg_span_image_filter_rgba.h>
#include <agg_trans_affine.h>
#include <agg_renderer_scanline.h>
#include <agg_rounded_rect.h>
#include <agg_span_allocator.h>
#include <agg_span_gradient.h>
#include <agg_span_interpolator_linear.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "core/picture_helpers.h"
#include "draw/font_directory.h"
#include "draw/glyph_cache.h"
#include "draw/line_geometry.h"
#include "draw/mask_blend.h"
#include "draw/outline_font.h"
#include "draw/picture_spans.h"
#include "draw/text_layout.h"
#include "platform/text_convert.h"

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

// std::lround for a value from 0 up: halves go up. The fraction is exact (the whole part is
// taken from the value itself), so the results are std::lround's without its call.
inline long round_up_from_half(double v) {
  long whole = static_cast<long>(v);
  if (v - static_cast<double>(whole) >= 0.5) ++whole;
  return whole;
}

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
  if (offset == 0 && StrokeAlignedPath(points, n, *pen)) return;
  shape_source_.Set(points, &n, 1, false);
  if (offset == 0 && pen->style == kPenSolid && pen->dashes.empty() && !pen->pattern) {
    StrokeSolidPolyline(*pen);
    return;
  }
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
  // Solid and gradient fills need no rasterizer: the outline's corners as `ShapePathSource`
  // emits them.
  if (brush && FillAlignedRect(points[0].x + 0.5 + origin_.x, points[0].y + 0.5 + origin_.y,
                               points[2].x + 0.5 + origin_.x, points[2].y + 0.5 + origin_.y, *brush, nullptr, nullptr))
    brush = nullptr;
  DrawPolygon(pen, brush, points, 5);
}

template <class Writer>
void AggCanvas<Writer>::DrawGradientRect(const Pen* pen, const Brush* brush, const RectF& r, const PointF* from,
                                         const PointF* to) {
  const PointF points[5] = {{r.x0, r.y0}, {r.x0, r.y1 - 1}, {r.x1 - 1, r.y1 - 1}, {r.x1 - 1, r.y0}, {r.x0, r.y0}};
  if (brush && brush->style != kBrushHollow &&
      FillAlignedRect(points[0].x + 0.5 + origin_.x, points[0].y + 0.5 + origin_.y, points[2].x + 0.5 + origin_.x,
                      points[2].y + 0.5 + origin_.y, *brush, from, to))
    return DrawPolygon(pen, nullptr, points, 5);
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
  rasterizer_.render_solid(solid_scanline_, renderer_, to_rgba8(brush.colour));
}

template <class Writer>
bool AggCanvas<Writer>::FillAlignedRect(double x0, double y0, double x1, double y1, const Brush& brush,
                                        const PointF* from, const PointF* to) {
  const bool horizontal = brush.style == kBrushGradientH, vertical = brush.style == kBrushGradientV;
  if (brush.style != kBrushSolid && !horizontal && !vertical) return false;
  if (brush.pattern && brush.pattern->format != kBitmap32) return false;
  if (!(std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1))) return false;
  // A reversed outline winds the other way, and the rasterizer rounds its coverage the
  // other way too: only the orientation of `DrawRect`'s outline is filled here.
  if (!(x0 < x1 && y0 < y1)) return false;
  // The rasterizer's clip box (`SetClipRect`): the clip rectangle within the surface.
  RectF box = clip_rect_;
  RectF::Intersect(box, RectF{0, 0, static_cast<float>(width_), static_cast<float>(height_)});
  if (!(std::isfinite(box.x0) && std::isfinite(box.y0) && std::isfinite(box.x1) && std::isfinite(box.y1)))
    return false;
  if (box.IsEmpty()) return true;
  // Cut in double precision, then taken to 1/256 pixel as the rasterizer's clipper does.
  const double cx0 = std::max(x0, double{box.x0}), cx1 = std::min(x1, double{box.x1});
  const double cy0 = std::max(y0, double{box.y0}), cy1 = std::min(y1, double{box.y1});
  if (!(cx0 < cx1 && cy0 < cy1)) return true;
  constexpr int kOne = agg::poly_subpixel_scale;
  constexpr int kShift = agg::poly_subpixel_shift;
  const int sx0 = agg::iround(cx0 * kOne), sx1 = agg::iround(cx1 * kOne);
  const int sy0 = agg::iround(cy0 * kOne), sy1 = agg::iround(cy1 * kOne);
  if (sx0 >= sx1 || sy0 >= sy1) return true;

  const int left = sx0 >> kShift, right = (sx1 - 1) >> kShift;  // first and last pixel column
  const int cover_left = left == right ? sx1 - sx0 : (left + 1) * kOne - sx0;
  const int cover_right = sx1 - right * kOne;
  const int xmin = renderer_.xmin(), xmax = renderer_.xmax();
  const int ymin = std::max(renderer_.ymin(), sy0 >> kShift);
  const int ymax = std::min(renderer_.ymax(), (sy1 - 1) >> kShift);
  // The pixels between the first and the last column, inside the renderer's clip box.
  const int run_x0 = std::max(left + 1, xmin), run_x1 = std::min(right - 1, xmax);
  agg::rgba8 c = to_rgba8(brush.colour);
  // A horizontal gradient's colour depends on the column only, a vertical one's on the row:
  // each taken once from the gradient span `FillPath` would use, between `from` and `to`,
  // else over the outline's extent (the smallest coordinate from 1e9, the largest from 0).
  std::vector<agg::rgba8> columns, row_colours;
  if ((horizontal || vertical) && ymin <= ymax) {
    double start = 0, end = 0;
    if (from && to && !PointsEqual(*from, *to)) {
      start = horizontal ? from->x : from->y;
      end = horizontal ? to->x : to->y;
    } else {
      start = std::min(1e9, horizontal ? x0 : y0);
      end = std::max(0.0, horizontal ? x1 : y1);
    }
    agg::trans_affine identity;
    agg::span_interpolator_linear<> interpolator(identity);
    GradientColours colours(brush.colour, brush.colour2);
    if (horizontal) {
      agg::gradient_x along;
      agg::span_gradient<agg::rgba8, agg::span_interpolator_linear<>, agg::gradient_x, GradientColours> span(
          interpolator, along, colours, start, end);
      columns.resize(static_cast<size_t>(right - left + 1));
      span.generate(columns.data(), left, 0, static_cast<unsigned>(columns.size()));
    } else {
      agg::gradient_y along;
      agg::span_gradient<agg::rgba8, agg::span_interpolator_linear<>, agg::gradient_y, GradientColours> span(
          interpolator, along, colours, start, end);
      row_colours.resize(static_cast<size_t>(ymax - ymin + 1));
      for (int y = ymin; y <= ymax; ++y) span.generate(&row_colours[static_cast<size_t>(y - ymin)], left, y, 1);
    }
  }
  const auto alpha = [](int dy, int dx) { return static_cast<agg::int8u>(std::min(255, (dy * dx) >> kShift)); };
  // Runs of one colour straight into 32-bit pixels when there is no clip index (the written
  // area marked first), reusing the blend of the last ground of one colour.
  pixel_formula::LastRunBlend last_run;
  const auto blend_direct = [&](int x0, int y, unsigned len, agg::int8u a) {
    if constexpr (std::is_same_v<Writer, PixelWriter32>) {
      if (writer_.clip() != nullptr) return false;
      if (writer_.written()) writer_.written()->Mark(x0, x0 + static_cast<int>(len), y);
      const uint32_t word = uint32_t{c.b} | uint32_t{c.g} << 8 | uint32_t{c.r} << 16 | uint32_t{c.a} << 24;
      pixel_formula::blend_run_over_ground(rows_.row_ptr(y) + 4 * x0, len, word, a, last_run);
      return true;
    } else {
      (void)x0, (void)y, (void)len, (void)a;
      return false;
    }
  };
  // A row as up to three runs of one coverage (the first column, the columns between, the
  // last column); neighbours of equal coverage are joined, so that an edge column the
  // rectangle covers whole is written with the run beside it rather than pixel by pixel.
  struct Run {
    int x0, x1;
    agg::int8u a;
  };
  const auto runs_of = [&](int dy, Run* runs) {
    int count = 0;
    const auto add = [&](int x0, int x1, agg::int8u a) {
      if (a == 0 || x0 > x1) return;
      if (count > 0 && runs[count - 1].x1 + 1 == x0 && runs[count - 1].a == a)
        runs[count - 1].x1 = x1;
      else
        runs[count++] = {x0, x1, a};
    };
    if (left >= xmin && left <= xmax) add(left, left, alpha(dy, cover_left));
    add(run_x0, run_x1, alpha(dy, kOne));
    if (right != left && right >= xmin && right <= xmax) add(right, right, alpha(dy, cover_right));
    return count;
  };
  // The rows the rectangle covers whole share their runs.
  Run whole_rows[3];
  const int whole_count = runs_of(kOne, whole_rows);
  const int last_whole_row = (sy1 >> kShift) - 1;
  for (int y = ymin; y <= ymax; ++y) {
    const int dy = std::min(sy1, (y + 1) * kOne) - std::max(sy0, y * kOne);
    Run own[3];
    const Run* runs = whole_rows;
    int count = whole_count;
    if (dy != kOne) {
      runs = own;
      count = runs_of(dy, own);
    } else if (!horizontal && !vertical && count == 1 && runs[0].x0 == runs[0].x1) {
      // One column of one colour: down to the last whole row at once.
      const int end = std::min(ymax, last_whole_row);
      writer_.blend_vline(runs[0].x0, y, static_cast<unsigned>(end - y + 1), c, runs[0].a);
      y = end;
      continue;
    }
    if (vertical) c = row_colours[static_cast<size_t>(y - ymin)];
    for (int k = 0; k < count; ++k) {
      const Run& run = runs[k];
      const unsigned len = static_cast<unsigned>(run.x1 - run.x0 + 1);
      if (horizontal)
        writer_.blend_color_hspan(run.x0, y, len, columns.data() + (run.x0 - left), nullptr, run.a);
      else if (len == 1)
        writer_.blend_pixel(run.x0, y, c, run.a);
      else if (!blend_direct(run.x0, y, len, run.a))
        writer_.blend_hline(run.x0, y, len, c, run.a);
    }
  }
  return true;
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
bool AggCanvas<Writer>::StrokeAlignedPath(const PointF* points, int32_t n, const Pen& pen) {
  if (pen.style != kPenSolid || !pen.dashes.empty() || pen.pattern || pen.offset != 0) return false;
  if (!(pen.width > 0 && pen.width <= 64)) return false;
  if (n != 2 && n != 5) return false;
  // The vertices as `ShapePathSource` emits them.
  double vx[5], vy[5];
  for (int32_t i = 0; i < n; ++i) {
    vx[i] = points[i].x + 0.5 + origin_.x;
    vy[i] = points[i].y + 0.5 + origin_.y;
    if (!(std::isfinite(vx[i]) && std::isfinite(vy[i]) && std::fabs(vx[i]) < 1e6 && std::fabs(vy[i]) < 1e6))
      return false;
  }
  if (n == 5 && (vx[4] != vx[0] || vy[4] != vy[0])) return false;
  const int corners = n == 5 ? 4 : 2;
  const double half = pen.width * 0.5;
  const int reach = static_cast<int>(std::ceil(half)) + 2;
  // The whole-pixel square around vertex i: its caps and joins, arcs included, lie inside.
  // Squares that meet are merged into their bounding box (a zone): the ends of a short side
  // of a frame share one.
  struct Zone {
    int x0, y0, x1, y1;
  };
  Zone zones[4];
  int zone_of[5];
  for (int i = 0; i < corners; ++i) {
    const int cx = static_cast<int>(std::floor(vx[i])), cy = static_cast<int>(std::floor(vy[i]));
    zones[i] = {cx - reach, cy - reach, cx + reach + 1, cy + reach + 1};
    zone_of[i] = i;
  }
  zone_of[n - 1] = n == 5 ? 0 : 1;
  const auto meet = [](const Zone& a, const Zone& b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; };
  for (bool merged = true; merged;) {
    merged = false;
    for (int i = 0; i < corners && !merged; ++i)
      for (int j = i + 1; j < corners && !merged; ++j) {
        const int a = zone_of[i], b = zone_of[j];
        if (a == b || !meet(zones[a], zones[b])) continue;
        zones[a] = {std::min(zones[a].x0, zones[b].x0), std::min(zones[a].y0, zones[b].y0),
                    std::max(zones[a].x1, zones[b].x1), std::max(zones[a].y1, zones[b].y1)};
        for (int k = 0; k < n; ++k)
          if (zone_of[k] == b) zone_of[k] = a;
        merged = true;
      }
  }
  // Each segment along an axis, with a body between two zones; bodies of the ring's opposite
  // sides further apart than the pen is wide.
  const int segments = n - 1;
  bool body_of[4] = {false, false, false, false};
  for (int i = 0; i < segments; ++i) {
    const bool vertical = vx[i] == vx[i + 1], horizontal = vy[i] == vy[i + 1];
    if (vertical == horizontal) return false;
    body_of[i] = zone_of[i] != zone_of[i + 1];
  }
  if (n == 5) {
    if (body_of[0] && body_of[2] && !(std::fabs(vx[0] - vx[2]) >= pen.width + 2)) return false;
    if (body_of[1] && body_of[3] && !(std::fabs(vy[1] - vy[0]) >= pen.width + 2)) return false;
  }
  // The rasterizer's clip box (`SetClipRect`), put back afterwards.
  RectF box = clip_rect_;
  RectF::Intersect(box, RectF{0, 0, static_cast<float>(width_), static_cast<float>(height_)});
  if (!(std::isfinite(box.x0) && std::isfinite(box.y0) && std::isfinite(box.x1) && std::isfinite(box.y1)))
    return false;
  if (box.IsEmpty()) return true;
  Brush body;
  body.colour = pen.colour;
  for (int i = 0; i < segments; ++i) {
    if (!body_of[i]) continue;
    const Zone& a = zones[zone_of[i]];
    const Zone& b = zones[zone_of[i + 1]];
    // The body's sides as the stroker offsets them: half the width times the segment's
    // direction (its length divided by itself).
    const double d = vx[i] == vx[i + 1] ? vy[i + 1] - vy[i] : vx[i + 1] - vx[i];
    const double length = std::sqrt(d * d);
    const double side = half * length / length;
    if (vx[i] == vx[i + 1]) {
      const double top = d > 0 ? a.y1 : b.y1, bottom = d > 0 ? b.y0 : a.y0;
      if (top < bottom) FillAlignedRect(vx[i] - side, top, vx[i] + side, bottom, body, nullptr, nullptr);
    } else {
      const double left = d > 0 ? a.x1 : b.x1, right = d > 0 ? b.x0 : a.x0;
      if (left < right) FillAlignedRect(left, vy[i] - side, right, vy[i] + side, body, nullptr, nullptr);
    }
  }
  // The stroke's outline, made once and handed to the rasterizer once per square.
  shape_source_.Set(points, &n, 1, false);
  offset_.SetSource(&shape_source_);
  apply_cap_join(solid_stroke_, pen);
  stroke_outline_.clear();
  solid_stroke_.rewind(0);
  for (;;) {
    StoredVertex v;
    v.cmd = solid_stroke_.vertex(&v.x, &v.y);
    if (agg::is_stop(v.cmd)) break;
    stroke_outline_.push_back(v);
  }
  const agg::rgba8 colour = to_rgba8(pen.colour);
  for (int i = 0; i < corners; ++i) {
    if (zone_of[i] != i) continue;
    const Zone& q = zones[i];
    const double x0 = std::max<double>(q.x0, box.x0), y0 = std::max<double>(q.y0, box.y0);
    const double x1 = std::min<double>(q.x1, box.x1), y1 = std::min<double>(q.y1, box.y1);
    if (!(x0 < x1 && y0 < y1)) continue;
    rasterizer_.clip_box(x0, y0, x1, y1);
    rasterizer_.reset();
    for (const StoredVertex& v : stroke_outline_) rasterizer_.add_vertex(v.x, v.y, v.cmd);
    agg::render_scanlines_aa_solid(rasterizer_, scanline_, renderer_, colour);
  }
  rasterizer_.clip_box(box.x0, box.y0, box.x1, box.y1);
  return true;
}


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
    // A pattern shorter than a pixel shows as a solid line, and dashing it would cost a dash
    // per fraction of a pixel.
    double period = 0;
    if (!pen.dashes.empty()) {
      for (size_t i = 0; i < pen.dashes.size() && i < 16; ++i) period += double{pen.dashes[i].dash} + pen.dashes[i].gap;
    } else {
      const double units[] = {0, 5, 3, 8, 11};  // pattern lengths in pen widths, by style
      period = pen.style >= kPenDash && pen.style <= kPenDashDotDot ? units[pen.style] * w : 0;
    }
    if (!(period >= 1)) {
      apply_cap_join(solid_stroke_, pen);
      rasterizer_.add_path(solid_stroke_);
    } else {
      AddVisibleDashes(period, pen.width + period);
    }
  }
  if (pen.pattern) {
    if (!usable_pattern(pen.pattern)) return;
    PatternSpan span(*pen.pattern, brush_origin_);
    agg::span_allocator<agg::rgba8> allocator;
    agg::render_scanlines_aa(rasterizer_, scanline_, renderer_, allocator, span);
    return;
  }
  rasterizer_.render_solid(solid_scanline_, renderer_, to_rgba8(pen.colour));
}

template <class Writer>
void AggCanvas<Writer>::StrokeSolidPolyline(const Pen& pen) {
  rasterizer_.reset();
  apply_cap_join(solid_stroke_, pen);
  polyline_stroke_.Configure(solid_stroke_);
  polyline_stroke_.Stroke(shape_source_, rasterizer_);
  rasterizer_.render_solid(solid_scanline_, renderer_, to_rgba8(pen.colour));
}

namespace {

// The vertices of one path piece as a vertex source.
class PiecePath final : public PathSource {
 public:
  explicit PiecePath(const std::vector<double>& xy) : xy_(xy) {}
  void rewind(unsigned) override { i_ = 0; }
  unsigned vertex(double* x, double* y) override {
    if (2 * i_ + 1 >= xy_.size()) return agg::path_cmd_stop;
    *x = xy_[2 * i_];
    *y = xy_[2 * i_ + 1];
    return i_++ == 0 ? agg::path_cmd_move_to : agg::path_cmd_line_to;
  }

 private:
  const std::vector<double>& xy_;
  size_t i_ = 0;
};

// The part [u0, u1] of the segment A -> B inside the box; false when it misses the box.
bool clip_to_box(double x0, double y0, double x1, double y1, double ax, double ay, double bx, double by,
                 double* u0, double* u1) {
  const double dx = bx - ax, dy = by - ay;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {ax - x0, x1 - ax, ay - y0, y1 - ay};
  *u0 = 0;
  *u1 = 1;
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
    } else if (p[i] < 0) {
      *u0 = std::max(*u0, q[i] / p[i]);
    } else {
      *u1 = std::min(*u1, q[i] / p[i]);
    }
  }
  return *u0 <= *u1;
}

}  // namespace

template <class Writer>
void AggCanvas<Writer>::AddVisibleDashes(double period, double margin) {
  // The path's sub-paths (a closed one ends at its first point again) and its length.
  std::vector<std::vector<double>> paths;
  double length = 0;
  offset_.rewind(0);
  double x, y;
  for (unsigned cmd; !agg::is_stop(cmd = offset_.vertex(&x, &y));) {
    if (agg::is_move_to(cmd)) {
      paths.push_back({x, y});
    } else if (agg::is_vertex(cmd) && !paths.empty()) {
      std::vector<double>& p = paths.back();
      length += std::hypot(x - p[p.size() - 2], y - p[p.size() - 1]);
      p.push_back(x);
      p.push_back(y);
    } else if (agg::is_end_poly(cmd) && agg::is_closed(cmd) && !paths.empty() && paths.back().size() >= 4) {
      std::vector<double>& p = paths.back();
      length += std::hypot(p[0] - p[p.size() - 2], p[1] - p[p.size() - 1]);
      p.push_back(p[0]);
      p.push_back(p[1]);
    }
  }
  if (!(length / period > kMaxDashesPerPath)) {
    // Few enough dashes: the path whole, each sub-path from the pattern's start.
    rasterizer_.add_path(dash_stroke_);
    return;
  }
  PathSource* source = offset_.source();
  const float armed = offset_.armed();
  offset_.Arm(0);  // the collected vertices are already offset
  std::vector<double> piece;
  PiecePath piece_path(piece);
  offset_.SetSource(&piece_path);
  auto add_piece = [&](double start) {
    if (piece.size() >= 4) {
      dash_.dash_start(std::fmod(start, period));
      rasterizer_.add_path(dash_stroke_);
    }
    piece.clear();
  };
  {
    const double x0 = std::max(clip_rect_.x0, 0.0f) - margin, y0 = std::max(clip_rect_.y0, 0.0f) - margin;
    const double x1 = std::min(clip_rect_.x1, static_cast<float>(width_)) + margin;
    const double y1 = std::min(clip_rect_.y1, static_cast<float>(height_)) + margin;
    for (const std::vector<double>& p : paths) {
      double along = 0, piece_start = 0;
      for (size_t i = 2; i + 1 < p.size(); i += 2) {
        const double ax = p[i - 2], ay = p[i - 1], bx = p[i], by = p[i + 1];
        const double segment = std::hypot(bx - ax, by - ay);
        double u0, u1;
        if (clip_to_box(x0, y0, x1, y1, ax, ay, bx, by, &u0, &u1)) {
          if (piece.empty() || u0 > 0) {
            add_piece(piece_start);
            piece_start = along + u0 * segment;
            piece = {ax + u0 * (bx - ax), ay + u0 * (by - ay)};
          }
          piece.push_back(ax + u1 * (bx - ax));
          piece.push_back(ay + u1 * (by - ay));
          if (u1 < 1) add_piece(piece_start);
        } else {
          add_piece(piece_start);
        }
        along += segment;
      }
      add_piece(piece_start);
    }
  }
  dash_.dash_start(0);
  offset_.SetSource(source);
  offset_.Arm(armed);
}

template <class Writer>
Colour AggCanvas<Writer>::GetPixel(float x, float y) {
  const int32_t px = static_cast<int32_t>(x), py = static_cast<int32_t>(y);
  if (!(x > -1 && y > -1) || px < 0 || py < 0 || px >= width_ || py >= height_) return 0;
  return writer_.get(px, py);
}

template <class Writer>
void AggCanvas<Writer>::TrackWrittenArea() {
  if constexpr (std::is_same_v<Writer, PixelWriter32>) {
    if (written_) return;
    written_ = std::make_unique<WrittenArea>();
    written_->Reset(width_, height_);
    written_->MarkAll();
    writer_.set_written(written_.get());
  }
}

template <class Writer>
void AggCanvas<Writer>::MarkWritten(const RectF& rect) {
  if (!written_) return;
  const auto whole = [](float v) { return static_cast<int32_t>(std::clamp<double>(std::floor(v), -1e9, 1e9)); };
  const auto up = [](float v) { return static_cast<int32_t>(std::clamp<double>(std::ceil(v), -1e9, 1e9)); };
  written_->MarkRect(whole(rect.x0 + origin_.x), whole(rect.y0 + origin_.y), up(rect.x1 + origin_.x),
                     up(rect.y1 + origin_.y));
}

template <class Writer>
void AggCanvas<Writer>::FillWhole(Colour colour) {
  if (written_) colour_alpha(colour) == 0 ? written_->ClearAll() : written_->MarkAll();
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
  if (x0 > x1 || y0 > y1) return;
  if (written_)
    colour_alpha(colour) == 0 ? written_->ClearRect(x0, y0, x1 + 1, y1 + 1) : written_->MarkRect(x0, y0, x1 + 1, y1 + 1);
  // The first row pixel by pixel, the others copied from it.
  for (int32_t x = x0; x <= x1; ++x) writer_.store(x, y0, colour);
  const size_t offset = static_cast<size_t>(x0) * Writer::kBytes;
  const size_t bytes = static_cast<size_t>(x1 - x0 + 1) * Writer::kBytes;
  for (int32_t y = y0 + 1; y <= y1; ++y) std::memcpy(rows_.row_ptr(y) + offset, rows_.row_ptr(y0) + offset, bytes);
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
  if constexpr (std::is_same_v<Writer, PixelWriter32> && std::is_same_v<SourceWriter, PixelWriter32>) {
    if (blend && !same && !writer_.clip()) {
      // Blending one 32-bit canvas over another (the overlay over the map, each frame):
      // the renderer's clip box is applied once for the block, and the rows are walked
      // directly, four pixels at a time where all four are transparent or all opaque.
      // Every pixel ends as blending it through the renderer would leave it.
      const int64_t cx0 = std::max<int64_t>(tx, renderer_.xmin()), cy0 = std::max<int64_t>(ty, renderer_.ymin());
      const int64_t cx1 = std::min<int64_t>(tx + bw, int64_t(renderer_.xmax()) + 1);
      const int64_t cy1 = std::min<int64_t>(ty + bh, int64_t(renderer_.ymax()) + 1);
      if (cx1 <= cx0 || cy1 <= cy0) return;
      ux += cx0 - tx;
      uy += cy0 - ty;
      const int64_t n = cx1 - cx0;
      if (written_) written_->MarkRect(static_cast<int32_t>(cx0), static_cast<int32_t>(cy0), static_cast<int32_t>(cx1),
                                       static_cast<int32_t>(cy1));
      for (int64_t r = 0; r < cy1 - cy0; ++r) {
        uint8_t* d = rows_.row_ptr(static_cast<int32_t>(cy0 + r)) + cx0 * 4;
        const uint8_t* p = source.rows_.row_ptr(static_cast<int32_t>(uy + r)) + ux * 4;
        if (!source.written_) {
          pixel_formula::blend_row32(d, p, static_cast<size_t>(n));
          continue;
        }
        // Only where the source may hold anything: elsewhere it is clear, and blending a
        // clear pixel leaves the target as it is.
        source.written_->ForEachRun(static_cast<int32_t>(uy + r), static_cast<int32_t>(ux),
                                    static_cast<int32_t>(ux + n), [&](int32_t a, int32_t b) {
                                      pixel_formula::blend_row32(d + (a - ux) * 4, p + (a - ux) * 4,
                                                                 static_cast<size_t>(b - a));
                                    });
      }
      return;
    }
  }
  if (written_) written_->MarkRect(static_cast<int32_t>(tx), static_cast<int32_t>(ty), static_cast<int32_t>(tx + bw),
                                   static_cast<int32_t>(ty + bh));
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

namespace {

bool drawable_picture(const Bitmap* b) {
  return b && b->format == kBitmap32 && b->pixels && b->width > 0 && b->height > 0;
}

// The picture's rows as AGG reads them: row 0 is the first stored row when top_down is set.
void attach_picture(agg::rendering_buffer& rows, const Bitmap& b, bool top_down) {
  const int stride = static_cast<int>(b.Stride());
  rows.attach(b.pixels, static_cast<unsigned>(b.width), static_cast<unsigned>(b.height), top_down ? stride : -stride);
}

// Coverage of a picture drawn on whole pixels: the constant alpha where at least 0.4 of the
// pixel is covered, nothing elsewhere.
struct snap_coverage {
  double alpha;
  double operator()(double coverage) const { return coverage >= 0.4 ? alpha : 0.0; }
};

// Four corners as one closed path, emitted as given.
class QuadPath final : public PathSource {
 public:
  explicit QuadPath(const double (&xy)[8]) : xy_(xy) {}
  void rewind(unsigned) override { i_ = 0; }
  unsigned vertex(double* x, double* y) override {
    if (i_ < 4) {
      *x = xy_[2 * i_];
      *y = xy_[2 * i_ + 1];
      return i_++ == 0 ? agg::path_cmd_move_to : agg::path_cmd_line_to;
    }
    if (i_++ == 4) return unsigned(agg::path_cmd_end_poly) | unsigned(agg::path_flags_close);
    return agg::path_cmd_stop;
  }

 private:
  const double (&xy_)[8];
  int i_ = 0;
};

// Renders what the rasterizer holds from the picture sampled through `to_picture` (device
// point -> picture point, half-pixel offset), outside samples transparent or clamped.
template <class Rasterizer, class Renderer>
void render_picture(Rasterizer& ras, agg::scanline_u8& sl, Renderer& ren, const Bitmap& picture,
                    bool top_down, const agg::trans_affine& to_picture, bool transparent_outside) {
  agg::rendering_buffer rows;
  attach_picture(rows, picture, top_down);
  if constexpr (std::is_same_v<Renderer, agg::renderer_base<PixelWriter32>>) {
    // Onto 32-bit pixels without clip polygons: the same samples and blending, sampled
    // and stored several channels and pixels at a time.
    if (!ren.ren().clip())
      return picture_spans::render_bilinear(ras, sl, ren, rows, to_picture,
                                            transparent_outside ? picture_spans::Outside::kTransparent
                                                                : picture_spans::Outside::kClamped);
  }
  agg::pixfmt_bgra32 source(rows);
  agg::span_interpolator_linear<> interpolator(const_cast<agg::trans_affine&>(to_picture));
  agg::span_allocator<agg::rgba8> allocator;
  if (transparent_outside) {
    agg::span_image_filter_rgba_bilinear_clip<agg::pixfmt_bgra32, agg::span_interpolator_linear<>> span(
        source, agg::rgba8(0, 0, 0, 0), interpolator);
    agg::render_scanlines_aa(ras, sl, ren, allocator, span);
  } else {
    agg::image_accessor_clone<agg::pixfmt_bgra32> accessor(source);
    agg::span_image_filter_rgba_bilinear<agg::image_accessor_clone<agg::pixfmt_bgra32>, agg::span_interpolator_linear<>>
        span(accessor, interpolator);
    agg::render_scanlines_aa(ras, sl, ren, allocator, span);
  }
}

}  // namespace

template <class Writer>
void AggCanvas<Writer>::DrawBitmap(const Bitmap* bitmap, const RectF& target, bool top_down, uint8_t alpha) {
  if (!drawable_picture(bitmap) || alpha == 0) return;
  const double x0 = target.x0 + origin_.x, y0 = target.y0 + origin_.y;
  const double tw = target.x1 - target.x0, th = target.y1 - target.y0;
  const int bw = bitmap->width, bh = bitmap->height;
  agg::rendering_buffer rows;
  attach_picture(rows, *bitmap, top_down);
  if (tw == bw && th == bh) {
    // The same size: each pixel blended with its own alpha and coverage alpha; only the
    // rows and columns inside the clip box are visited.
    const double fx = std::clamp(x0, -1e9, 1e9), fy = std::clamp(y0, -1e9, 1e9);
    const int64_t tx = static_cast<int64_t>(fx), ty = static_cast<int64_t>(fy);
    const int64_t first_x = std::max<int64_t>(0, renderer_.xmin() - tx), last_x = std::min<int64_t>(bw, renderer_.xmax() + 1 - tx);
    const int64_t first_y = std::max<int64_t>(0, renderer_.ymin() - ty), last_y = std::min<int64_t>(bh, renderer_.ymax() + 1 - ty);
    for (int64_t y = first_y; y < last_y; ++y) {
      const uint8_t* p = rows.row_ptr(static_cast<int>(y)) + 4 * first_x;
      for (int64_t x = first_x; x < last_x; ++x, p += 4)
        renderer_.blend_pixel(static_cast<int>(tx + x), static_cast<int>(ty + y), agg::rgba8(p[2], p[1], p[0], p[3]), alpha);
    }
    return;
  }
  agg::trans_affine to_picture = agg::trans_affine_translation(-x0, -y0);
  if (tw != bw && th != bh) to_picture *= agg::trans_affine_scaling(bw / tw, bh / th);
  const double quad[8] = {x0, y0, x0 + tw, y0, x0 + tw, y0 + th, x0, y0 + th};
  QuadPath path(quad);
  rasterizer_.reset();
  rasterizer_.gamma(agg::gamma_multiply(alpha / 255.0));  // coverage times alpha
  rasterizer_.add_path(path);
  render_picture(rasterizer_, scanline_, renderer_, *bitmap, top_down, to_picture, true);
  rasterizer_.gamma(agg::gamma_none());
}

// A picture drawn again and again at the same place with the same settings (many pushpins at
// one spot): what one draw writes depends only on the pixels under the picture's quad and on
// these settings, so once a draw left those pixels as they were, every later draw onto the
// same pixels leaves them too and is skipped. Kept for 32-bit canvases without clip polygon
// or written-area bookkeeping, where a pixel's bytes are all the draw reads and writes.
template <class Writer>
struct AggCanvas<Writer>::RepeatedPicture {
  struct Key {
    const Bitmap* bitmap = nullptr;
    const uint8_t* pixels = nullptr;
    int32_t width = 0, height = 0;
    size_t stride = 0;
    double cx = 0, cy = 0, angle = 0, scale_x = 0, scale_y = 0;
    bool top_down = false, clip_edges = false, snap = false;
    uint8_t alpha = 0;
    int clip[4] = {0, 0, 0, 0};
    float clip_rect[4] = {0, 0, 0, 0};  // the rasterizer's clip box comes from it
    const uint8_t* target = nullptr;
    int box[4] = {0, 0, 0, 0};  // the pixels the draw may touch: x0, y0, x1, y1 (exclusive)

    bool operator==(const Key& o) const {
      return bitmap == o.bitmap && pixels == o.pixels && width == o.width && height == o.height &&
             stride == o.stride && cx == o.cx && cy == o.cy && angle == o.angle && scale_x == o.scale_x &&
             scale_y == o.scale_y && top_down == o.top_down && clip_edges == o.clip_edges && snap == o.snap &&
             alpha == o.alpha && std::equal(clip, clip + 4, o.clip) &&
             std::equal(clip_rect, clip_rect + 4, o.clip_rect) && target == o.target &&
             std::equal(box, box + 4, o.box);
    }
  };
  Key key;
  std::vector<uint8_t> picture;  // the picture's bytes at the last draw with `key`
  bool picture_kept = false;
  std::vector<uint8_t> under;    // the pixels in `key.box` before the last draw
  bool settled = false;          // the last draw left `under` as it was

  bool SamePicture(const Bitmap& b) const {
    return picture_kept && std::memcmp(picture.data(), b.pixels, picture.size()) == 0;
  }
  void KeepPicture(const Bitmap& b) {
    const auto* bytes = static_cast<const uint8_t*>(b.pixels);
    picture.assign(bytes, bytes + key.stride * static_cast<size_t>(key.height));
    picture_kept = true;
  }
  void Read(const agg::rendering_buffer& rows, std::vector<uint8_t>& out) const {
    const size_t row = 4 * static_cast<size_t>(key.box[2] - key.box[0]);
    out.resize(row * static_cast<size_t>(key.box[3] - key.box[1]));
    for (int y = key.box[1]; y < key.box[3]; ++y)
      std::memcpy(out.data() + row * static_cast<size_t>(y - key.box[1]), rows.row_ptr(y) + 4 * key.box[0], row);
  }
  bool Unchanged(const agg::rendering_buffer& rows) const {
    const size_t row = 4 * static_cast<size_t>(key.box[2] - key.box[0]);
    for (int y = key.box[1]; y < key.box[3]; ++y)
      if (std::memcmp(under.data() + row * static_cast<size_t>(y - key.box[1]), rows.row_ptr(y) + 4 * key.box[0],
                      row) != 0)
        return false;
    return true;
  }
};

template <class Writer>
void AggCanvas<Writer>::DrawBitmapTransformed(const Bitmap* bitmap, const PointF& centre, double angle,
                                              bool top_down, uint8_t alpha, double scale_x, double scale_y,
                                              bool clip_edges, bool snap) {
  if (!drawable_picture(bitmap) || alpha == 0 || scale_x == 0 || scale_y == 0) return;
  RepeatedPicture* repeat = nullptr;
  if constexpr (std::is_same_v<Writer, PixelWriter32>) {
    if (!clip_active_ && !renderer_.ren().clip() && !written_) {
      if (!repeated_) repeated_ = std::make_unique<RepeatedPicture>();
      repeat = repeated_.get();
    }
  }
  const double cx = centre.x + origin_.x, cy = centre.y + origin_.y;
  // Half the picture's sides, odd sides included: the quad covers every sample.
  const double w2 = bitmap->width / 2.0, h2 = bitmap->height / 2.0;
  const double radians = angle * agg::pi / 180;
  agg::trans_affine forward = agg::trans_affine_translation(-cx, -cy);
  forward *= agg::trans_affine_rotation(-radians);
  forward *= agg::trans_affine_scaling(scale_x, scale_y);
  forward *= agg::trans_affine_translation(cx, cy);
  double quad[8] = {cx - w2, cy - h2, cx + w2, cy - h2, cx + w2, cy + h2, cx - w2, cy + h2};
  for (int i = 0; i < 4; ++i) forward.transform(&quad[2 * i], &quad[2 * i + 1]);
  agg::trans_affine to_picture = agg::trans_affine_translation(-cx, -cy);
  to_picture *= agg::trans_affine_rotation(radians);
  to_picture *= agg::trans_affine_scaling(1 / scale_x, 1 / scale_y);
  to_picture *= agg::trans_affine_translation(w2, h2);
  if (repeat != nullptr) {
    typename RepeatedPicture::Key key;
    key.bitmap = bitmap;
    key.pixels = static_cast<const uint8_t*>(bitmap->pixels);
    key.width = bitmap->width;
    key.height = bitmap->height;
    key.stride = bitmap->Stride();
    key.cx = cx, key.cy = cy, key.angle = angle, key.scale_x = scale_x, key.scale_y = scale_y;
    key.top_down = top_down, key.clip_edges = clip_edges, key.snap = snap, key.alpha = alpha;
    key.clip[0] = renderer_.xmin(), key.clip[1] = renderer_.ymin();
    key.clip[2] = renderer_.xmax(), key.clip[3] = renderer_.ymax();
    key.clip_rect[0] = clip_rect_.x0, key.clip_rect[1] = clip_rect_.y0;
    key.clip_rect[2] = clip_rect_.x1, key.clip_rect[3] = clip_rect_.y1;
    key.target = rows_.buf();
    double lo_x = quad[0], hi_x = quad[0], lo_y = quad[1], hi_y = quad[1];
    for (int i = 1; i < 4; ++i) {
      lo_x = std::min(lo_x, quad[2 * i]), hi_x = std::max(hi_x, quad[2 * i]);
      lo_y = std::min(lo_y, quad[2 * i + 1]), hi_y = std::max(hi_y, quad[2 * i + 1]);
    }
    const double w = static_cast<double>(rows_.width()), h = static_cast<double>(rows_.height());
    // One pixel more on each side than the quad's cells; nothing outside the surface.
    key.box[0] = static_cast<int>(std::clamp(std::floor(lo_x) - 1, 0.0, w));
    key.box[1] = static_cast<int>(std::clamp(std::floor(lo_y) - 1, 0.0, h));
    key.box[2] = static_cast<int>(std::clamp(std::ceil(hi_x) + 2, 0.0, w));
    key.box[3] = static_cast<int>(std::clamp(std::ceil(hi_y) + 2, 0.0, h));
    // NaN corners or a quad larger than a few thousand pixels: drawn as it comes.
    const bool small = std::isfinite(lo_x) && std::isfinite(hi_x) && std::isfinite(lo_y) && std::isfinite(hi_y) &&
                       hi_x - lo_x < 4096 && hi_y - lo_y < 4096;
    if (!small || key.box[0] >= key.box[2] || key.box[1] >= key.box[3]) {
      repeat->key = {};
      repeat->picture_kept = false;
      repeat->settled = false;
      repeat = nullptr;
    } else if (!(repeat->key == key)) {
      // Another picture or place: drawn, remembered for the next call.
      repeat->key = key;
      repeat->picture_kept = false;
      repeat->settled = false;
      repeat = nullptr;
    } else if (!repeat->SamePicture(*bitmap)) {
      repeat->KeepPicture(*bitmap);
      repeat->settled = false;
    } else if (repeat->settled && repeat->Unchanged(rows_)) {
      return;  // the same draw onto the same pixels that it left unchanged before
    }
    if (repeat != nullptr) repeat->Read(rows_, repeat->under);
  }
  QuadPath path(quad);
  rasterizer_.reset();
  if (snap) {
    // Whole pixels only: a pixel belongs to the picture when at least 0.4 of it is covered.
    // Two pictures that share an edge (computed by each from its own corners, so perhaps a
    // rounding step apart) split an edge pixel as a and 1 - a, so at least one of them
    // always takes it: no pixel along a shared edge stays uncovered, at any position,
    // scale or angle, and none is half transparent.
    rasterizer_.gamma(snap_coverage{alpha / 255.0});
  } else {
    rasterizer_.gamma(agg::gamma_multiply(alpha / 255.0));
  }
  rasterizer_.add_path(path);
  render_picture(rasterizer_, scanline_, renderer_, *bitmap, top_down, to_picture, clip_edges);
  rasterizer_.gamma(agg::gamma_none());
  if (repeat != nullptr) repeat->settled = repeat->Unchanged(rows_);
}

// ---- text ----------------------------------------------------------------------------------

// The canvas's font engine, and what it needs to draw through the shared glyph cache: its
// own rasterizer for glyphs that are not kept yet, and the buffers of one run of text.
template <class Writer>
struct AggCanvas<Writer>::FontLayer : OutlineFont {
  // The glyph cache's number for the current selection with a widening (the glyphs, the
  // halo and synthesised bold each have one); the last two are remembered.
  uint32_t StyleFor(double widen) {
    for (StyleMemo& m : styles)
      if (m.selection == selections() && m.widen == widen) return m.style;
    const char* signature = engine->font_signature();
    StyleMemo& m = styles[next_memo];
    next_memo ^= 1;
    m = {selections(), widen, shared_glyph_cache().Style(signature ? signature : "", widen)};
    return m.style;
  }

  struct StyleMemo {
    uint64_t selection = ~uint64_t{0};
    double widen = 0;
    uint32_t style = 0;
  };
  StyleMemo styles[2];
  int next_memo = 0;

  // The glyph of a character in `style` (the current selection's number from `StyleFor(0)`):
  // the characters below 256 of the last few styles are kept in small tables, so that text
  // drawn and measured again asks the font cache only for the rest. The font cache keeps
  // its glyphs where they are until the engine is made anew (`rebuilds`).
  const agg::glyph_cache* Glyph(unsigned code, uint32_t style) {
    if (code >= 256) return cache->glyph(code);
    LatinGlyphs& t = latin[style % kLatinTables];
    if (t.style != style || t.rebuilds != rebuilds()) {
      t.glyphs.fill(nullptr);
      t.style = style;
      t.rebuilds = rebuilds();
    }
    const agg::glyph_cache*& g = t.glyphs[code];
    if (!g) g = cache->glyph(code);  // a character without a glyph is asked for again
    return g;
  }
  static constexpr size_t kLatinTables = 4;
  struct LatinGlyphs {
    uint32_t style = ~uint32_t{0};
    int rebuilds = -1;
    std::array<const agg::glyph_cache*, 256> glyphs{};
  };
  LatinGlyphs latin[kLatinTables];

  // Moves the pen by the kerning of the pair `first`, `second` in `style`, as the engine's
  // own `add_kerning` does; pairs met before are kept (a small table by pair, the last one
  // wins its place).
  void Kern(uint32_t style, const agg::glyph_cache* first, const agg::glyph_cache* second, double* x, double* y) {
    const uint32_t a = first->glyph_index, b = second->glyph_index;
    KernedPair& k = kerned[(a * 0x9E3779B1u ^ b * 0x85EBCA77u ^ style * 0xC2B2AE3Du) >> (32 - kKernBits)];
    if (k.style != style || k.first != a || k.second != b) {
      double dx = 0, dy = 0;
      engine->add_kerning(a, b, &dx, &dy);
      k = {style, a, b, dx, dy};
    }
    *x += k.dx;
    *y += k.dy;
  }
  static constexpr int kKernBits = 9;
  struct KernedPair {
    uint32_t style = ~uint32_t{0};
    uint32_t first = 0, second = 0;
    double dx = 0, dy = 0;
  };
  std::array<KernedPair, size_t{1} << kKernBits> kerned{};

  // The masks this canvas drew last, by key (a small table; the last one wins its place),
  // so that a repaint takes them without the shared cache's lock and hashing. Only masks of
  // up to `kKeptMaskBytes` are kept here: at most `kKeptMasks` x that per canvas.
  static constexpr int kKeptMaskBits = 9;
  static constexpr size_t kKeptMasks = size_t{1} << kKeptMaskBits;
  static constexpr size_t kKeptMaskBytes = 512;
  struct KeptMask {
    GlyphKey key;
    GlyphCache::MaskRef mask;
  };
  static size_t KeptSlot(const GlyphKey& k) {
    const uint32_t h = k.style * 0x9E3779B1u ^ k.glyph * 0x85EBCA77u ^
                       (uint32_t{k.turn} << 16 | uint32_t{k.sub_x} << 8 | k.sub_y) * 0xC2B2AE3Du;
    return h >> (32 - kKeptMaskBits);
  }
  std::vector<KeptMask> kept = std::vector<KeptMask>(kKeptMasks);

  // A glyph of the run (its key in `keys`): the whole pixel its origin falls in, its outline.
  struct Placed {
    int32_t x, y;
    const agg::glyph_cache* glyph;
  };
  std::vector<Placed> placed;
  std::vector<GlyphKey> keys;
  std::vector<const GlyphMask*> masks;  // of each glyph of the run
  // What the run asks of the shared cache (the glyphs not in `kept`), and the masks a run
  // holds until it is drawn: those from the shared cache and those `kept` let go.
  std::vector<size_t> missing;
  std::vector<GlyphKey> missing_keys;
  std::vector<GlyphCache::MaskRef> held;
  std::vector<uint8_t> cover;  // the run's summed coverage over its box
  pixel_formula::GroundBlendTables ground_blends;  // text colour over the grounds met last
  agg::rasterizer_scanline_aa<> glyph_rasterizer;
  agg::scanline_u8 glyph_scanline;
};

// Two fonts drawn in turn (a list's bold headers and plain rows, a table's names and values)
// stay selected, each in a layer of its own, so that going from one to the other costs a
// comparison instead of a new selection of the face and size; a third font takes the
// layer of the one used longer ago.
template <class Writer>
bool AggCanvas<Writer>::SelectFont(const Font& font, double angle) {
  if (!fonts_) fonts_ = std::make_unique<FontLayer>();
  if (fonts_->selections() != 0 && !fonts_->SameAsCurrent(font, angle)) {
    if (!spare_fonts_) spare_fonts_ = std::make_unique<FontLayer>();
    std::swap(fonts_, spare_fonts_);
  }
  return fonts_->Select(font, angle);
}

template <class Writer>
void AggCanvas<Writer>::MeasureText(const Font& font, const char16_t* text, int32_t count, float* width,
                                    float* height, float* ascent) {
  float w = 0, h = 0, a = 0;
  if (text && count > 0 && SelectFont(font, 0)) {
    FontLayer& f = *fonts_;
    if (width) {
      const uint32_t style = f.StyleFor(0);
      double sum = 0;
      int32_t end = 0;
      while (end < count && text[end]) ++end;
      for (int32_t i = 0; i < end;)
        if (const agg::glyph_cache* g = f.Glyph(next_code_point(text, end, i), style))
          sum += g->advance_x * (f.bold ? 1.05 : 1.0);
      w = static_cast<float>(sum);
    }
    a = static_cast<float>(f.engine->ascender());
    h = static_cast<float>(f.engine->ascender() - f.engine->descender());
  }
  if (width) *width = w;
  if (height) *height = h;
  if (ascent) *ascent = a;
}

template <class Writer>
void AggCanvas<Writer>::GetFontMetrics(const Font& font, float* height, float* ascent, float* size) {
  float h = 0, a = 0, s = 0;
  if (SelectFont(font, 0)) {
    a = static_cast<float>(fonts_->engine->ascender());
    h = static_cast<float>(fonts_->engine->ascender() - fonts_->engine->descender());
    s = static_cast<float>(fonts_->engine->height());
  }
  if (height) *height = h;
  if (ascent) *ascent = a;
  if (size) *size = s;
}

namespace {

// A straight piece of underline as a path.
class SegmentPath final : public PathSource {
 public:
  SegmentPath(double x0, double y0, double x1, double y1) : p_{x0, y0, x1, y1} {}
  void rewind(unsigned) override { i_ = 0; }
  unsigned vertex(double* x, double* y) override {
    if (i_ >= 2) return agg::path_cmd_stop;
    *x = p_[2 * i_];
    *y = p_[2 * i_ + 1];
    return i_++ == 0 ? agg::path_cmd_move_to : agg::path_cmd_line_to;
  }

 private:
  double p_[4];
  int i_ = 0;
};

// Twice the signed area of every contour of a path, summed: its sign tells which way the
// path's filled outlines run (holes run the other way and are smaller).
template <class Source>
double signed_area(Source& path) {
  double sum = 0, x0 = 0, y0 = 0, px = 0, py = 0;
  bool open = false;
  path.rewind(0);
  double x, y;
  for (unsigned cmd; !agg::is_stop(cmd = path.vertex(&x, &y));) {
    if (agg::is_move_to(cmd)) {
      if (open) sum += px * y0 - py * x0;
      x0 = px = x, y0 = py = y;
      open = true;
    } else if (agg::is_vertex(cmd)) {
      sum += px * y - py * x;
      px = x, py = y;
    }
  }
  if (open) sum += px * y0 - py * x0;
  return sum;
}

}  // namespace

template <class Writer>
void AggCanvas<Writer>::DrawText(const Font& font, const char16_t* text, int32_t count, const PointF& anchor,
                                 uint32_t flags) {
  DrawTextAt(font, text, count, anchor.x + origin_.x, anchor.y + origin_.y, flags);
}

// Each line of the text is aligned on its own: its horizontal offset m comes from its own
// width, and the vertical alignment places the block of all lines (line height the pixel
// size) against the anchor. Glyph outlines stay in the glyph cache as the face gives them,
// unturned, and are turned with the line when they are drawn, so turned text (labels along
// lines) reuses the cached glyphs.
template <class Writer>
void AggCanvas<Writer>::DrawTextAt(const Font& font, const char16_t* text, int32_t count, double x, double y,
                                   uint32_t flags) {
  if (!text || count <= 0) return;
  float h = 0, a = 0;
  MeasureText(font, text, count, nullptr, &h, &a);
  if (!SelectFont(font, 0)) return;
  FontLayer& f = *fonts_;
  const uint32_t text_style = f.StyleFor(0);
  int32_t end = 0, lines = 1;
  for (; end < count && text[end]; ++end) lines += text[end] == 10 ? 1 : 0;
  const double step = font.size;
  const double block = h + (lines - 1) * step;
  double o = 0;
  switch (font.v_align) {
    case 0: o = a; break;
    case 1: o = a - block / 2; break;
    case 3: o = a - block; break;
    default: o = 0; break;
  }
  // The offset along the baseline of the run of text that starts at `from` (up to the next
  // carriage return or line feed), by its own measured width.
  auto run_offset = [&](int32_t from) {
    if (font.h_align != 1 && font.h_align != 2) return 0.0;
    double run = 0;
    for (int32_t i = from; i < end && text[i] != 10 && text[i] != 13;)
      if (const agg::glyph_cache* g = f.Glyph(next_code_point(text, end, i), text_style))
        run += g->advance_x * (f.bold ? 1.05 : 1.0);
    return font.h_align == 1 ? -run / 2 : -run;
  };
  const double s = sine_of(font.angle), c = cosine_of(font.angle);
  const double angle = std::isfinite(font.angle) ? std::fmod(font.angle, 360.0) * agg::pi / 180 : 0;
  agg::trans_affine line_matrix;

  using Curves = agg::conv_curve<OutlineFont::Cache::path_adaptor_type>;
  Curves curves(f.cache->path_adaptor());
  agg::conv_contour<Curves> contour(curves);
  contour.auto_detect_orientation(false);
  agg::conv_transform<Curves> placed(curves, line_matrix);
  agg::conv_transform<agg::conv_contour<Curves>> placed_widened(contour, line_matrix);

  // One walk over the text: `glyph(g, pen_x, pen_y)` for every glyph at the pen (kept along
  // the line, from its start; `line_matrix` turns and places the line), `line_end(pen_x,
  // pen_y)` at the end of each run.
  auto walk = [&](auto&& glyph, auto&& line_end) {
    int32_t line = 0;
    double pen_x = 0, pen_y = 0;
    // Line k starts at the anchor plus the turned (m, o + k x pixel size).
    auto start_line = [&](int32_t from) {
      const double m = run_offset(from), down = o + line * step;
      line_matrix = agg::trans_affine_rotation(angle);
      line_matrix.translate(x + (m * c - down * s) / 10000, y + (m * s + down * c) / 10000);
      pen_x = pen_y = 0;
    };
    start_line(0);
    const agg::glyph_cache* previous = nullptr;  // kerned with the next glyph of its line
    for (int32_t i = 0; i < end;) {
      const unsigned unit = next_code_point(text, end, i);
      if (unit == 13 || unit == 10) {
        line_end(pen_x, pen_y);
        if (unit == 10) ++line;
        start_line(i);
        previous = nullptr;
        continue;
      }
      const agg::glyph_cache* g = f.Glyph(unit, text_style);
      if (!g) continue;
      if (previous) f.Kern(text_style, previous, g, &pen_x, &pen_y);
      previous = g;
      glyph(g, pen_x, pen_y);
      pen_x += g->advance_x;
      pen_y += g->advance_y;
    }
    line_end(pen_x, pen_y);
  };

  // The outlines of the text added to the canvas's rasterizer (widened by `widen` when it is
  // not 0); `underline` adds each run's underline.
  auto add_outlines = [&](double widen, bool underline) {
    rasterizer_.reset();
    walk(
        [&](const agg::glyph_cache* g, double pen_x, double pen_y) {
          if (g->data_type != agg::glyph_data_outline) return;
          f.cache->init_embedded_adaptors(g, pen_x, pen_y);
          if (widen != 0) {
            // Outlines widen away from the ink: filled contours grow and holes (the counters
            // of "o", "e", "a") shrink, whichever way the face runs its contours.
            contour.width(signed_area(curves) < 0 ? -widen : widen);
            rasterizer_.add_path(placed_widened);
          } else {
            rasterizer_.add_path(placed);
          }
        },
        [&](double pen_x, double pen_y) {
          if (!underline) return;
          double sx = 0, sy = 0, ex = pen_x, ey = pen_y;
          line_matrix.transform(&sx, &sy);
          line_matrix.transform(&ex, &ey);
          if (sy == ey) sy = ey = std::ceil(ey);
          SegmentPath segment(sx, sy, ex, ey);
          offset_.SetSource(&segment);
          rasterizer_.add_path(solid_stroke_);
        });
  };
  auto draw_outlines = [&](double widen, bool underline, Colour colour) {
    add_outlines(widen, underline);
    agg::render_scanlines_aa_solid(rasterizer_, scanline_, renderer_, to_rgba8(colour));
  };

  // Through the glyph cache: each glyph's mask (rasterised once, turned and placed inside
  // its pixel as the line puts it) summed into the run's coverage, which is blended once.
  // Summing keeps overlapping glyphs (kerned pairs, halos) as one rasterizer pass gives
  // them. It needs whole-pixel clip edges (a fractional edge cuts coverage inside a pixel)
  // and glyphs small enough to keep.
  const RectF& clip = clip_rect_;
  const bool whole_clip = std::floor(clip.x0) == clip.x0 && std::floor(clip.y0) == clip.y0 &&
                          std::floor(clip.x1) == clip.x1 && std::floor(clip.y1) == clip.y1;
  const bool cacheable = shared_glyph_cache().enabled() && whole_clip && font.size <= kMaxCachedGlyphSize &&
                         font.halo <= kMaxCachedGlyphSize;
  double degrees = std::isfinite(font.angle) ? std::fmod(font.angle, 360.0) : 0;
  if (degrees < 0) degrees += 360;
  const auto turn = static_cast<uint16_t>(std::lround(degrees * 100) % 36000);
  const double turn_radians = turn / 100.0 * agg::pi / 180;

  auto rasterise = [&](const agg::glyph_cache* g, double widen, int sub_x, int sub_y) {
    GlyphMask mask;
    f.cache->init_embedded_adaptors(g, 0, 0);
    agg::trans_affine m = agg::trans_affine_rotation(turn_radians);
    m.translate(sub_x / 256.0, sub_y / 256.0);
    auto& ras = f.glyph_rasterizer;
    ras.reset();
    if (widen != 0) {
      contour.width(signed_area(curves) < 0 ? -widen : widen);
      agg::conv_transform<agg::conv_contour<Curves>> turned(contour, m);
      ras.add_path(turned);
    } else {
      agg::conv_transform<Curves> turned(curves, m);
      ras.add_path(turned);
    }
    if (!ras.rewind_scanlines()) return mask;
    mask.left = ras.min_x();
    mask.top = ras.min_y();
    mask.width = ras.max_x() - ras.min_x() + 1;
    mask.height = ras.max_y() - ras.min_y() + 1;
    // Zeros past the last row, so that the sums of every row read sixteen bytes at a time.
    mask.covers.assign(static_cast<size_t>(mask.width) * static_cast<size_t>(mask.height) + 15, 0);
    auto& sl = f.glyph_scanline;
    sl.reset(ras.min_x(), ras.max_x());
    while (ras.sweep_scanline(sl)) {
      uint8_t* row = mask.covers.data() + static_cast<size_t>(sl.y() - mask.top) * static_cast<size_t>(mask.width);
      auto span = sl.begin();
      for (unsigned k = sl.num_spans(); k > 0; --k, ++span)
        std::memcpy(row + (span->x - mask.left), span->covers, static_cast<size_t>(span->len));
    }
    return mask;
  };

  auto draw_cached = [&](double widen, Colour colour) {
    const uint32_t style = f.StyleFor(widen);
    // Glyphs whose origin lies this far outside the clip box show nothing.
    const double reach = 2 * (font.size + widen) + 4;
    const double lo_x = renderer_.xmin() - reach, hi_x = renderer_.xmax() + reach;
    const double lo_y = renderer_.ymin() - reach, hi_y = renderer_.ymax() + reach;
    f.placed.clear();
    f.keys.clear();
    walk(
        [&](const agg::glyph_cache* g, double pen_x, double pen_y) {
          if (g->data_type != agg::glyph_data_outline) return;
          line_matrix.transform(&pen_x, &pen_y);
          if (!(pen_x >= lo_x && pen_x <= hi_x && pen_y >= lo_y && pen_y <= hi_y)) return;
          double whole_x = std::floor(pen_x), whole_y = std::floor(pen_y);
          long sub_x = round_up_from_half((pen_x - whole_x) * 256), sub_y = round_up_from_half((pen_y - whole_y) * 256);
          if (sub_x == 256) whole_x += 1, sub_x = 0;
          if (sub_y == 256) whole_y += 1, sub_y = 0;
          f.keys.push_back({style, g->glyph_index, turn, static_cast<uint8_t>(sub_x), static_cast<uint8_t>(sub_y)});
          f.placed.push_back({static_cast<int32_t>(whole_x), static_cast<int32_t>(whole_y), g});
        },
        [](double, double) {});
    const size_t n = f.keys.size();
    if (n == 0) return;
    // The masks: those this canvas kept, then the rest from the shared cache under one lock,
    // rasterised where the cache has none yet.
    f.masks.resize(n);
    f.missing.clear();
    f.missing_keys.clear();
    f.held.clear();
    for (size_t i = 0; i < n; ++i) {
      const auto& k = f.kept[FontLayer::KeptSlot(f.keys[i])];
      if (k.mask && k.key == f.keys[i]) {
        f.masks[i] = k.mask.get();
      } else {
        f.missing.push_back(i);
        f.missing_keys.push_back(f.keys[i]);
      }
    }
    if (!f.missing.empty()) {
      GlyphCache& cache = shared_glyph_cache();
      const size_t m = f.missing.size();
      f.held.resize(m);
      cache.Find(f.missing_keys.data(), m, f.held.data());
      for (size_t j = 0; j < m; ++j) {
        const size_t i = f.missing[j];
        if (!f.held[j])
          f.held[j] = cache.Insert(f.keys[i], rasterise(f.placed[i].glyph, widen, f.keys[i].sub_x, f.keys[i].sub_y));
        f.masks[i] = f.held[j].get();
        if (f.held[j]->covers.size() > FontLayer::kKeptMaskBytes) continue;
        auto& k = f.kept[FontLayer::KeptSlot(f.keys[i])];
        if (k.mask) f.held.push_back(std::move(k.mask));  // a glyph before may still blend it
        k = {f.keys[i], f.held[j]};
      }
    }
    // The run's box: the masks' union within the clip box.
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    for (size_t i = 0; i < n; ++i) {
      const GlyphMask& m = *f.masks[i];
      if (m.width == 0) continue;
      const int64_t mx = int64_t{f.placed[i].x} + m.left, my = int64_t{f.placed[i].y} + m.top;
      x0 = std::min(x0, mx), y0 = std::min(y0, my);
      x1 = std::max(x1, mx + m.width - 1), y1 = std::max(y1, my + m.height - 1);
    }
    x0 = std::max<int64_t>(x0, renderer_.xmin()), y0 = std::max<int64_t>(y0, renderer_.ymin());
    x1 = std::min<int64_t>(x1, renderer_.xmax()), y1 = std::min<int64_t>(y1, renderer_.ymax());
    if (x0 > x1 || y0 > y1) return;
    const size_t w = static_cast<size_t>(x1 - x0 + 1), h = static_cast<size_t>(y1 - y0 + 1);
    // Room past the last row for the sixteen-byte steps of `add_covers`.
    f.cover.assign(w * h + 16, 0);
    for (size_t i = 0; i < n; ++i) {
      const GlyphMask& m = *f.masks[i];
      const int64_t mx = int64_t{f.placed[i].x} + m.left, my = int64_t{f.placed[i].y} + m.top;
      const int64_t cx0 = std::max(mx, x0), cx1 = std::min(mx + m.width - 1, x1);
      const int64_t cy0 = std::max(my, y0), cy1 = std::min(my + m.height - 1, y1);
      if (cx0 > cx1 || cy0 > cy1) continue;
      const size_t len = static_cast<size_t>(cx1 - cx0 + 1);
      for (int64_t yy = cy0; yy <= cy1; ++yy) {
        const size_t from = static_cast<size_t>(yy - my) * static_cast<size_t>(m.width) + static_cast<size_t>(cx0 - mx);
        const size_t to = static_cast<size_t>(yy - y0) * w + static_cast<size_t>(cx0 - x0);
        pixel_formula::add_covers(f.cover.data() + to, f.cover.size() - to, m.covers.data() + from,
                                  m.covers.size() - from, len);
      }
    }
    const agg::rgba8 rgba = to_rgba8(colour);
    if constexpr (std::is_same_v<Writer, PixelWriter32>) {
      if (!writer_.clip()) {
        // Straight over the pixels a row at a time, as `blend32` does pixel by pixel.
        const uint32_t word = uint32_t{rgba.b} | uint32_t{rgba.g} << 8 | uint32_t{rgba.r} << 16 | uint32_t{rgba.a} << 24;
        if (written_)
          written_->MarkRect(static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x0 + w),
                             static_cast<int32_t>(y0 + h));
        for (size_t row = 0; row < h; ++row)
          pixel_formula::blend_mask_row32(rows_.row_ptr(static_cast<int>(y0) + static_cast<int>(row)) + 4 * x0,
                                          f.cover.data() + row * w, w, word, f.ground_blends);
        return;
      }
    }
    for (size_t row = 0; row < h; ++row) {
      const uint8_t* covers = f.cover.data() + row * w;
      const int yy = static_cast<int>(y0) + static_cast<int>(row);
      for (size_t k = 0; k < w;) {
        if (covers[k] == 0) {
          ++k;
          continue;
        }
        size_t e = k + 1;
        while (e < w && covers[e] != 0) ++e;
        writer_.blend_solid_hspan(static_cast<int>(x0 + static_cast<int64_t>(k)), yy, static_cast<unsigned>(e - k),
                                  rgba, covers + k);
        k = e;
      }
    }
  };

  const bool underline = !f.bold && (font.style & kFontUnderline) != 0;
  if ((flags & 1) && font.halo != 0) {
    if (cacheable) {
      draw_cached(2 * font.halo + 1, font.back_colour);
    } else {
      draw_outlines(2 * font.halo + 1, false, font.back_colour);
    }
  }
  if (!(flags & 2)) return;
  const double widen = f.bold ? 0.5 : 0;
  if (cacheable && !underline) {
    draw_cached(widen, font.colour);
  } else {
    draw_outlines(widen, underline, font.colour);
  }
}

template <class Writer>
void AggCanvas<Writer>::DrawTextAlongLine(const Font& font, const char16_t* text, int32_t count,
                                          const PointF* points, int32_t n) {
  if (font.size < 2 || !text || count <= 0 || !points || n < 2) return;
  if (!SelectFont(font, 0)) return;
  std::vector<PointF> line(points, points + n);
  float w = 0, h = 0;
  MeasureText(font, text, count, &w, &h, nullptr);
  // A short last segment is stretched along its direction to 3 W.
  PointF& last = line[static_cast<size_t>(n - 1)];
  const PointF prev = line[static_cast<size_t>(n - 2)];
  const float dx = last.x - prev.x, dy = last.y - prev.y, reach = 3 * w;
  if (std::fabs(dx) < reach && std::fabs(dy) < reach) {
    if (std::fabs(dx) < 0.0001f) {
      last = {prev.x, prev.y + (dy < 0 ? -reach : reach)};
    } else if (std::fabs(dy) < 0.0001f) {
      last = {prev.x + (dx < 0 ? -reach : reach), prev.y};
    } else {
      const float k = dy / dx;
      if (std::fabs(k) >= 1) {
        const float d = std::trunc(dy < 0 ? -reach : reach);
        last = {prev.x + d / k, prev.y + d};
      } else {
        const float d = std::trunc(dx < 0 ? -reach : reach);
        last = {prev.x + d, prev.y + d * k};
      }
    }
  }
  Font piece_font = font;
  piece_font.v_align = 2;
  AlongLineLayout layout(
      text, count,
      [&](const char16_t* unit, int32_t units, float* uw, float* uh) {
        MeasureText(piece_font, unit, units, uw, uh, nullptr);
      },
      line.data(), n);
  AlongLinePiece piece;
  while (layout.Next(&piece)) {
    piece_font.angle = piece.angle;
    DrawTextAt(piece_font, text + piece.first, piece.count, piece.x, piece.y, 3);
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
  if (colour == 0 && surface_.bitmap.pixels) {
    if (written_) written_->ClearAll();
    std::memset(surface_.bitmap.pixels, 0, surface_.bitmap.Stride() * static_cast<size_t>(height_));
  } else {
    FillWhole(colour);
  }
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

Dib32Canvas::Dib32Canvas(float width, float height, bool bottom_up, bool fill)
    : AggCanvas(trunc_size(width), trunc_size(height), bottom_up),
      owned_(std::make_unique<platform::MemorySurface>(width_, height_, platform::PixelLayout::Rgb32(), fill)),
      memory_(owned_.get()) {
  device_.surface = memory_;
  device_.bitmap.pixels = memory_->bits();
  device_.bitmap.width = width_;
  device_.bitmap.height = height_;
  device_.bitmap.format = kBitmap32;
  // The block is stored bottom-up: canvas row 0 is the top row unless bottom_up is set.
  Attach(memory_->bits(), memory_->stride(), !bottom_up);
  if (fill) FillWhole(0x00ffffff);
}

namespace {

platform::MemorySurface& surface_of_32_bits(platform::MemorySurface& surface) {
  if (surface.layout().bits_per_pixel != 32) throw std::invalid_argument("Dib32Canvas: not a 32-bit surface");
  return surface;
}

}  // namespace

Dib32Canvas::Dib32Canvas(platform::MemorySurface& surface)
    : AggCanvas(surface_of_32_bits(surface).width(), surface.height(), false), memory_(&surface) {
  device_.surface = memory_;
  device_.bitmap.pixels = memory_->bits();
  device_.bitmap.width = width_;
  device_.bitmap.height = height_;
  device_.bitmap.format = kBitmap32;
  Attach(memory_->bits(), memory_->stride(), true);
}

void* Dib32Canvas::QueryType(int32_t id) {
  if (id == type_ids::kCanvas) return static_cast<Canvas*>(this);
  if (id == type_ids::kDib32Canvas || id == type_ids::kDeviceSurface) return &device_;
  return nullptr;
}

void Dib32Canvas::Clear(const Colour& colour, const RectF* rect) {
  if (rect) return ClearRect(colour, *rect);
  // A canvas made without filling gets its pages here, by the thread that first clears it.
  if (!elsewhere_) memory_->Populate();
  if (colour == 0 && !elsewhere_) {
    if (written_) written_->ClearAll();
    std::memset(memory_->bits(), 0, memory_->stride() * static_cast<size_t>(height_));
  } else {
    FillWhole(colour);
  }
}

Canvas* Dib32Canvas::CreateCompatible(float width, float height) { return new Dib32Canvas(width, height, bottom_up_); }

bool Dib32Canvas::DrawIntoSurface(platform::MemorySurface& target, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (bottom_up_ || written_ || target.layout().bits_per_pixel != 32 || x < 0 || y < 0) return false;
  const int32_t own_w = memory_->width(), own_h = memory_->height();
  const int64_t bw = std::min<int64_t>({int64_t{w}, own_w, int64_t{target.width()} - x});
  const int64_t bh = std::min<int64_t>({int64_t{h}, own_h, int64_t{target.height()} - y});
  if (bw <= 0 || bh <= 0) return false;
  width_ = static_cast<int32_t>(bw);
  height_ = static_cast<int32_t>(bh);
  // The target is stored bottom-up: the block's lowest address is its last row's.
  Attach(target.display_row(y + height_ - 1) + 4 * static_cast<size_t>(x), target.stride(), true);
  elsewhere_ = true;
  return true;
}

void Dib32Canvas::DrawOwnSurface() {
  if (!elsewhere_) return;
  elsewhere_ = false;
  width_ = memory_->width();
  height_ = memory_->height();
  Attach(memory_->bits(), memory_->stride(), !bottom_up_);
}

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

Bitmap* scale_rotate_bitmap(const Bitmap& bitmap, double scale_x, double scale_y, double angle) {
  if (!drawable_picture(&bitmap)) return nullptr;
  const double fw = std::trunc(bitmap.width * scale_x), fh = std::trunc(bitmap.height * scale_y);
  if (!(fw >= 0 && fh >= 0) || fw > INT32_MAX || fh > INT32_MAX || fw * fh > double(1 << 26)) return nullptr;
  const int32_t w = static_cast<int32_t>(fw), h = static_cast<int32_t>(fh);
  auto result = std::make_unique<Bitmap>();
  if (!sunvex::alloc_raster(result.get(), w, h, kBitmap32)) return nullptr;
  const size_t stride = result->Stride();
  std::memset(result->pixels, 0, stride * static_cast<size_t>(h));
  if (w == 0 || h == 0) return result.release();
  // Both pictures in the bottom-up row order: canvas row 0 is the last stored row.
  agg::rendering_buffer rows;
  rows.attach(result->pixels, static_cast<unsigned>(w), static_cast<unsigned>(h), -static_cast<int>(stride));
  PixelWriter32 writer(rows);
  agg::renderer_base<PixelWriter32> renderer(writer);
  agg::trans_affine to_picture;
  if (std::fabs(angle) > 1e-5) {
    to_picture *= agg::trans_affine_translation(-w / 2.0, -h / 2.0);
    to_picture *= agg::trans_affine_rotation(angle * agg::pi / 180);
    to_picture *= agg::trans_affine_translation(w / 2.0, h / 2.0);
  }
  to_picture.premultiply(agg::trans_affine_scaling(double(bitmap.width) / w, double(bitmap.height) / h));
  agg::rasterizer_scanline_aa<> ras;
  agg::scanline_u8 sl;
  const double quad[8] = {0, 0, double(w), 0, double(w), double(h), 0, double(h)};
  QuadPath path(quad);
  ras.add_path(path);
  render_picture(ras, sl, renderer, bitmap, false, to_picture, true);
  return result.release();
}

void track_written_area(Canvas* canvas) {
  if (canvas && (canvas->QueryType(type_ids::kBitmapCanvas) || canvas->QueryType(type_ids::kDib32Canvas)))
    static_cast<AggCanvas<PixelWriter32>*>(canvas)->TrackWrittenArea();
}

Canvas* create_canvas(bool bottom_up, float width, float height, bool with_alpha) {
  return create_canvas(bottom_up, width, height, with_alpha, true);
}

Canvas* create_canvas(bool bottom_up, float width, float height, bool with_alpha, bool fill) {
  const platform::PixelLayout layout = platform::screen_pixel_layout();
  if (layout.bits_per_pixel != 16) return new Dib32Canvas(width, height, bottom_up, fill);
  if (!layout.IsRgb565()) return nullptr;
  if (with_alpha) return new Dib565AlphaCanvas(width, height, bottom_up);
  return new Dib565Canvas(width, height, bottom_up);
}

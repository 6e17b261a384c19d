/*
 * Draws lines, shapes, text and pixel blocks into a memory surface, turning shapes and glyphs into
 * AGG paths and copying blocks directly. A shape call adds the viewport origin, opens a pass with
 * `Begin`, feeds the shared rasterizer and ends in `Paint`, which goes through `Render` to pick
 * the pixel writer for the surface's layout. One rasterizer, with its gamma and filling rule,
 * serves all these passes, so a pass has to be painted before the next `Begin`. A clip rectangle
 * limits the renderer's box or the copied block, while clip polygons are looked up in an index
 * that `ClipIndex` caches. Text depends on shared state too: `SelectFont` has to run before glyphs
 * are measured or drawn.
 */
#include "draw/soft_device_context.h"

#include "draw/agg_cell_sort.h"  // AGG's rasteriser with our cell sort

#include <agg_conv_curve.h>
#include <agg_conv_dash.h>
#include <agg_conv_stroke.h>
#include <agg_ellipse.h>
#include <agg_gamma_functions.h>
#include <agg_path_storage.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_u.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "draw/draw_records.h"
#include "draw/outline_font.h"
#include "draw/pixel_writers.h"
#include "draw/polygon_band_index.h"

using platform::ClipRegion;
using platform::ColourRef;
using platform::DcPoint;
using platform::DcRect;
using platform::MemorySurface;
using platform::PathVertex;

namespace {


// Negative sizes are reported as 0: a request for -5 x 20 gives capabilities of 0 x 20.
platform::DeviceCaps caps_of(int32_t width, int32_t height, platform::DeviceTechnology technology) {
  return {technology, std::max(width, 0), std::max(height, 0)};
}

// Red sits in the lowest byte of a ColourRef, so 0x0000FF is pure red. The top byte is ignored and
// the result is fully opaque.
agg::rgba8 agg_colour(ColourRef c) { return agg::rgba8(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, 255); }

// Dash and gap lengths in pixels of the one-pixel pen styles 1 to 4.
struct DashPattern {
  // Dash and gap alternate, starting with a dash, and `count` is the number of entries in use. It
  // has to be even, because `Stroke` reads the entries in pairs.
  double lengths[6];
  int count;
};
constexpr DashPattern kDashPatterns[] = {
    {{18, 6}, 2},
    {{3, 3}, 2},
    {{9, 6, 3, 6}, 4},
    {{9, 3, 3, 3, 3, 3}, 6},
};

// A rendering target over the surface's rows (display row 0 at the top: the negative stride
// makes AGG start from the block's last row), clipped to the
// clip rectangle, or through the writer to the clip polygons.
template <class Writer>
struct Target {
  // The order of these members matters: they are built from top to bottom, `writer` takes `rows`,
  // and `base` keeps a pointer to `writer`. A Target is therefore used where it was built and not
  // copied.
  agg::rendering_buffer rows;
  Writer writer;
  agg::renderer_base<Writer> base;

  Target(MemorySurface& s, const ClipRegion& clip, const PolygonBandIndex* index)
      : rows(s.bits(), static_cast<unsigned>(s.width()),
             static_cast<unsigned>(s.height()), -static_cast<int>(s.stride())),
        writer(rows),
        base(writer) {
    // AGG's clip box includes its last column and row, while the clip rectangle's right and bottom
    // are exclusive. A rectangle from 0 to 10 becomes the box 0 to 9.
    if (clip.kind == ClipRegion::Kind::kRect)
      base.clip_box(clip.rect.left, clip.rect.top, clip.rect.right - 1, clip.rect.bottom - 1);
    if (clip.kind == ClipRegion::Kind::kPolygons) writer.set_clip(index);
  }
};

// The captured path as an AGG vertex source.
class CapturedPath {
 public:
  explicit CapturedPath(const std::vector<PathVertex>& vertices) : v_(vertices) {}
  void rewind(unsigned) { at_ = 0; }
  // Hands out one stored vertex per call and stops at the end; `rewind` makes the same path
  // readable again. For a close command AGG looks at the flags, not at the coordinates.
  unsigned vertex(double* x, double* y) {
    if (at_ >= v_.size()) return agg::path_cmd_stop;
    const PathVertex& p = v_[at_++];
    *x = p.x;
    *y = p.y;
    switch (p.command) {
      case PathVertex::kMoveTo: return agg::path_cmd_move_to;
      case PathVertex::kLineTo: return agg::path_cmd_line_to;
      case PathVertex::kClose: return unsigned{agg::path_cmd_end_poly} | unsigned{agg::path_flags_close};
    }
    return agg::path_cmd_stop;
  }

 private:
  const std::vector<PathVertex>& v_;
  size_t at_ = 0;
};

}  // namespace

struct SoftDeviceContext::Impl {
  explicit Impl(SoftDeviceContext& owner) : dc(owner) {}

  SoftDeviceContext& dc;
  // Shared by all drawing calls. Its contents, gamma and filling rule last from one pass to the
  // next, which is why `Begin` sets each of them anew.
  agg::rasterizer_scanline_aa<agg::rasterizer_sl_clip_dbl> ras;
  agg::scanline_u8 scanline;
  PolygonBandIndex clip_index;
  std::vector<DcPoint> index_points;  // the rings `clip_index` was built from
  std::vector<int32_t> index_counts;
  OutlineFont outline;

  // A surface with no width or no height counts as no surface, so the callers need just one null
  // check before they draw.
  MemorySurface* usable_surface() const {
    MemorySurface* s = dc.surface();
    return s && s->width() > 0 && s->height() > 0 ? s : nullptr;
  }

  // Returns null unless the clip region consists of polygons. The index is rebuilt only when the
  // rings differ from the copies kept beside it, and the `built()` test covers a first call whose
  // rings are as empty as those copies. The polygons are taken as device coordinates, without the
  // viewport origin. The pointer refers to a member, so a later call may change what it holds.
  const PolygonBandIndex* ClipIndex() {
    const ClipRegion& clip = dc.state().clip;
    if (clip.kind != ClipRegion::Kind::kPolygons) return nullptr;
    if (clip.points != index_points || clip.counts != index_counts || !clip_index.built()) {
      index_points = clip.points;
      index_counts = clip.counts;
      // The index takes its points as interleaved doubles: x of point i at 2i, y at 2i + 1.
      std::vector<double> xy(2 * clip.points.size());
      for (size_t i = 0; i < clip.points.size(); ++i) {
        xy[2 * i] = clip.points[i].x;
        xy[2 * i + 1] = clip.points[i].y;
      }
      clip_index.Build(static_cast<int32_t>(clip.counts.size()), xy.data(), clip.counts.data());
    }
    return &clip_index;
  }

  // Runs `fn` with the renderer of the surface's pixel layout; nothing without a surface.
  template <class Fn>
  void Render(Fn&& fn) {
    MemorySurface* s = usable_surface();
    if (!s) return;
    const PolygonBandIndex* index = ClipIndex();
    // The two targets are different types, so `fn` has to be a generic lambda that compiles for
    // both. A layout that isn't 32-bit is treated as RGB565.
    if (s->layout().bits_per_pixel == 32) {
      Target<PixelWriter32> t(*s, dc.state().clip, index);
      fn(t.base);
    } else {
      Target<PixelWriter565> t(*s, dc.state().clip, index);
      fn(t.base);
    }
  }

  // Fills what the rasterizer holds in one colour.
  void Paint(ColourRef colour) {
    Render([&](auto& base) { agg::render_scanlines_aa_solid(ras, scanline, base, agg_colour(colour)); });
  }

  // Starts a rasterizer pass: aliased (half-covered pixels in, others out) or anti-aliased.
  bool Begin(bool aliased, bool even_odd = false) {
    MemorySurface* s = usable_surface();
    if (!s) return false;
    ras.reset();
    ras.clip_box(0, 0, s->width(), s->height());
    if (aliased)
      ras.gamma(agg::gamma_threshold(0.5));
    else
      ras.gamma(agg::gamma_none());
    ras.filling_rule(even_odd ? agg::fill_even_odd : agg::fill_non_zero);
    return true;
  }

  // Added as doubles, so a coordinate near the int32 limit plus the origin can't overflow. Callers
  // check the range before they cast back to an integer.
  double DeviceX(int32_t x) const { return static_cast<double>(x) + dc.state().viewport_origin.x; }
  double DeviceY(int32_t y) const { return static_cast<double>(y) + dc.state().viewport_origin.y; }

  // Null means that no outline is to be drawn. The state must have a pen selected, since it is
  // dereferenced unchecked; `FillingBrush` works the same way for fills.
  const platform::PenRecord* DrawingPen() const {
    const platform::PenRecord& pen = dc.state().pen->record();
    return pen.style == platform::kDcPenNull ? nullptr : &pen;
  }
  const platform::BrushRecord* FillingBrush() const {
    const platform::BrushRecord& brush = dc.state().brush->record();
    return brush.style == platform::kDcBrushHollow ? nullptr : &brush;
  }

  // Strokes `path` with the pen, aliased; one-pixel pens follow their dash style.
  template <class Source>
  void Stroke(Source& path, const platform::PenRecord& pen, bool closed) {
    if (!Begin(true)) return;
    // Widths of 0 and below are drawn as one pixel and count as thin, so they can carry a dash
    // style.
    const double width = std::max(pen.width, 1);
    const bool thin = width <= 1;
    const int style = pen.style;
    auto setup = [&](auto& stroke) {
      stroke.width(width);
      // Butt caps keep a thin line's length exact, which `StrokeOpen` relies on for leaving out
      // the last pixel. Closed shapes get miter joins so that wide rectangles keep square corners.
      stroke.line_cap(thin ? agg::butt_cap : agg::round_cap);
      stroke.line_join(thin || closed ? agg::miter_join : agg::round_join);
    };
    if (thin && style >= platform::kDcPenDash && style <= platform::kDcPenDashDotDot) {
      agg::conv_dash<Source> dash(path);
      // The style range checked above keeps this index within the table's four entries. The
      // converters refer to each other, so `dash` has to stay in scope until `add_path` has read
      // the stroke.
      const DashPattern& p = kDashPatterns[style - 1];
      for (int i = 0; i + 1 < p.count; i += 2) dash.add_dash(p.lengths[i], p.lengths[i + 1]);
      agg::conv_stroke<agg::conv_dash<Source>> stroke(dash);
      setup(stroke);
      ras.add_path(stroke);
    } else {
      agg::conv_stroke<Source> stroke(path);
      setup(stroke);
      ras.add_path(stroke);
    }
    Paint(pen.colour);
  }

  // An open line through pixel centres that covers its first point and stops short of its
  // last: the ends are pulled back by half a pixel along their segments.
  void StrokeOpen(std::span<const DcPoint> points) {
    const platform::PenRecord* pen = DrawingPen();
    if (!pen || points.size() < 2) return;
    agg::path_storage path;
    const size_t n = points.size();
    for (size_t i = 0; i < n; ++i) {
      double x = DeviceX(points[i].x) + 0.5, y = DeviceY(points[i].y) + 0.5;
      if (i == 0 || i == n - 1) {
        const DcPoint& a = points[i == 0 ? 0 : n - 2];
        const DcPoint& b = points[i == 0 ? 1 : n - 1];
        // The difference is taken in doubles to avoid integer overflow. When the two points
        // coincide there is no direction, and the end stays where it is.
        const double dx = double(b.x) - a.x, dy = double(b.y) - a.y, len = std::hypot(dx, dy);
        if (len > 0) x -= 0.5 * dx / len, y -= 0.5 * dy / len;
      }
      if (i == 0)
        path.move_to(x, y);
      else
        path.line_to(x, y);
    }
    Stroke(path, *pen, false);
  }

  // Rings filled together in the fill mode, then outlined through their points' centres.
  void Rings(std::span<const DcPoint> points, std::span<const int32_t> counts) {
    agg::path_storage fill, outline;
    size_t at = 0;
    for (int32_t count : counts) {
      // Rings with a count of zero or less are skipped without consuming points. A count larger
      // than what is left ends the walk, and the rings before it are still drawn. `at` never
      // passes `points.size()`, so the subtraction can't wrap.
      if (count <= 0) continue;
      if (static_cast<size_t>(count) > points.size() - at) break;
      for (int32_t i = 0; i < count; ++i) {
        const DcPoint& p = points[at + static_cast<size_t>(i)];
        const double x = DeviceX(p.x), y = DeviceY(p.y);
        if (i == 0) {
          fill.move_to(x, y);
          outline.move_to(x + 0.5, y + 0.5);
        } else {
          fill.line_to(x, y);
          outline.line_to(x + 0.5, y + 0.5);
        }
      }
      fill.close_polygon();
      outline.close_polygon();
      at += static_cast<size_t>(count);
    }
    if (const platform::BrushRecord* brush = FillingBrush()) {
      if (Begin(true, dc.state().fill_mode == platform::FillMode::kAlternate)) {
        ras.add_path(fill);
        Paint(brush->colour);
      }
    }
    if (const platform::PenRecord* pen = DrawingPen()) Stroke(outline, *pen, true);
  }

  // The font of the state as a drawing record, at its character height.
  Font FontOfState() {
    const platform::FontRecord& r = dc.state().font->record();
    Font font;
    font.face = sunvex::str_t(std::u16string_view(r.face));
    font.charset = r.charset;
    // Weights from 600 upwards select the bold face; the record's finer steps are not kept.
    font.style = (r.weight >= 600 ? kFontBold : 0) | (r.italic ? kFontItalic : 0) | (r.underline ? kFontUnderline : 0);
    // A height of 0 stands for 16 pixels. The absolute value is taken in 64 bits because the
    // lowest int32 has no positive counterpart, and the size is capped at 4096.
    font.size = r.height == 0 ? 16.0f : static_cast<float>(std::min(std::abs(static_cast<int64_t>(r.height)), int64_t{4096}));
    return font;
  }

  // Makes the state's font current at its escapement; false without a face.
  bool SelectFont(bool turned) {
    Font font = FontOfState();
    const double angle = turned ? -dc.state().font->record().escapement / 10.0 : 0.0;
    if (!outline.Select(font, angle)) return false;
    // A positive height is meant for the whole cell, so the size is corrected by what the first
    // selection measured. If size 20 gives a cell of 25, the second selection uses 20 * 20 / 25 =
    // 16, whose cell is about 20.
    if (dc.state().font->record().height > 0) {
      const double cell = outline.engine->ascender() - outline.engine->descender();
      if (cell > 0) {
        font.size = static_cast<float>(font.size * font.size / cell);
        return outline.Select(font, angle);
      }
    }
    return true;
  }

  // Leaves the unturned font selected, which `LineWidth` depends on in `MeasureText` and
  // `TextOut`. The descender is negative below the baseline: 14.2 and -3.6 give an ascent of 15, a
  // descent of 4 and a height of 19. If no face can be selected, the default metrics are returned.
  platform::TextMetrics Metrics() {
    platform::TextMetrics m;
    if (!SelectFont(false)) return m;
    m.ascent = static_cast<int32_t>(std::ceil(outline.engine->ascender()));
    m.descent = static_cast<int32_t>(std::ceil(-outline.engine->descender()));
    m.height = m.ascent + m.descent;
    return m;
  }

  // The advance of one line along its baseline (unturned), kerning included.
  double LineWidth(std::u16string_view line) {
    double x = 0, y = 0;
    outline.cache->reset_last_glyph();
    for (int32_t i = 0, end = static_cast<int32_t>(line.size()); i < end;) {
      // `next_code_point` moves `i` forward, and the loop has no other step. The `continue` below
      // therefore still makes progress past a character without a glyph.
      const agg::glyph_cache* g = outline.cache->glyph(next_code_point(line.data(), end, i));
      if (!g) continue;
      outline.cache->add_kerning(&x, &y);
      x += g->advance_x;
    }
    return x;
  }
};

// Does not take ownership of the surface. `Impl` keeps a reference to this object and reads the
// surface and state through it on each call.
SoftDeviceContext::SoftDeviceContext(MemorySurface& surface, platform::DeviceTechnology technology)
    : DeviceContext(&surface, caps_of(surface.width(), surface.height(), technology)),
      impl_(std::make_unique<Impl>(*this)) {}

// The base class is built before `owned_` exists, so it starts with a null surface and gets the
// real one from `SelectSurface` in the body.
SoftDeviceContext::SoftDeviceContext(int32_t width, int32_t height, platform::PixelLayout layout,
                                     platform::DeviceTechnology technology)
    : DeviceContext(nullptr, caps_of(width, height, technology)),
      owned_(std::make_unique<MemorySurface>(width, height, layout)),
      impl_(std::make_unique<Impl>(*this)) {
  SelectSurface(owned_.get());
}

// Defined here because `Impl` is incomplete in the header, and the unique_ptr needs the full type
// to delete it.
SoftDeviceContext::~SoftDeviceContext() = default;

// The path's points are already in device coordinates, so no origin is added, and the pen's dash
// style isn't used. The path is dropped at the end even when nothing was drawn, for example with a
// null pen.
void SoftDeviceContext::StrokePath() {
  const platform::PenRecord* pen = impl_->DrawingPen();
  if (pen && !state().path.empty() && impl_->Begin(false)) {
    CapturedPath path(state().path);
    agg::conv_stroke<CapturedPath> stroke(path);
    stroke.width(std::max(pen->width, 1));
    stroke.line_join(agg::round_join);
    stroke.line_cap(agg::round_cap);
    impl_->ras.add_path(stroke);
    impl_->Paint(pen->colour);
  }
  AbortPath();
}

// The current position moves to the end point even when no pen draws, so a chain of calls stays
// connected. Each call omits its last pixel, which the next one covers as its first.
void SoftDeviceContext::LineTo(int32_t x, int32_t y) {
  const DcPoint points[2] = {state().position, {x, y}};
  impl_->StrokeOpen(points);
  MoveTo(x, y);
}

// Neither reads nor moves the current position.
void SoftDeviceContext::Polyline(std::span<const DcPoint> points) { impl_->StrokeOpen(points); }

// Passes the points as a single ring, with the count limited to what an int32 can hold.
void SoftDeviceContext::Polygon(std::span<const DcPoint> points) {
  const int32_t count = static_cast<int32_t>(std::min(points.size(), size_t{INT32_MAX}));
  impl_->Rings(points, std::span<const int32_t>(&count, 1));
}

void SoftDeviceContext::PolyPolygon(std::span<const DcPoint> points, std::span<const int32_t> counts) {
  impl_->Rings(points, counts);
}

// Corners may come in either order; an area without width or height draws nothing. For 0 to 10 the
// fill covers the pixels 0 to 9, and the outline runs from 0.5 to 9.5, so a one-pixel pen lands on
// the columns 0 and 9.
void SoftDeviceContext::Rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  const double l = impl_->DeviceX(std::min(left, right)), r = impl_->DeviceX(std::max(left, right));
  const double t = impl_->DeviceY(std::min(top, bottom)), b = impl_->DeviceY(std::max(top, bottom));
  if (r <= l || b <= t) return;
  if (const platform::BrushRecord* brush = impl_->FillingBrush()) {
    if (impl_->Begin(true)) {
      impl_->ras.move_to_d(l, t);
      impl_->ras.line_to_d(r, t);
      impl_->ras.line_to_d(r, b);
      impl_->ras.line_to_d(l, b);
      impl_->ras.close_polygon();
      impl_->Paint(brush->colour);
    }
  }
  if (const platform::PenRecord* pen = impl_->DrawingPen()) {
    agg::path_storage outline;
    outline.move_to(l + 0.5, t + 0.5);
    outline.line_to(r - 0.5, t + 0.5);
    outline.line_to(r - 0.5, b - 0.5);
    outline.line_to(l + 0.5, b - 0.5);
    outline.close_polygon();
    impl_->Stroke(outline, *pen, true);
  }
}

void SoftDeviceContext::Ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  const double l = impl_->DeviceX(std::min(left, right)), r = impl_->DeviceX(std::max(left, right));
  const double t = impl_->DeviceY(std::min(top, bottom)), b = impl_->DeviceY(std::max(top, bottom));
  if (r <= l || b <= t) return;
  const double cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2;
  if (const platform::BrushRecord* brush = impl_->FillingBrush()) {
    if (impl_->Begin(true)) {
      agg::ellipse shape(cx, cy, rx, ry);
      // Vertex by vertex from set coordinates (add_path's loop starts from unset ones, which
      // g++ takes for a use before set); Begin has reset the rasterizer.
      double x = 0, y = 0;
      shape.rewind(0);
      for (unsigned cmd = shape.vertex(&x, &y); !agg::is_stop(cmd); cmd = shape.vertex(&x, &y))
        impl_->ras.add_vertex(x, y, cmd);
      impl_->Paint(brush->colour);
    }
  }
  if (const platform::PenRecord* pen = impl_->DrawingPen()) {
    // Half a pixel less on each radius puts the outline on the centres of the outermost pixels:
    // for 0 to 10 the radius 5 becomes 4.5, reaching from 0.5 to 9.5. The clamp keeps a very small
    // ellipse from getting a negative radius.
    agg::ellipse outline(cx, cy, std::max(rx - 0.5, 0.0), std::max(ry - 0.5, 0.0));
    impl_->Stroke(outline, *pen, true);
  }
}

// Uses the brush passed in, not the selected one, and draws no outline. Unlike `Rectangle` it
// doesn't sort the corners, so a rectangle with right <= left or bottom <= top paints nothing.
void SoftDeviceContext::FillRect(const DcRect& rect, const platform::DcBrush& brush) {
  if (brush.record().style == platform::kDcBrushHollow) return;
  const double l = impl_->DeviceX(rect.left), r = impl_->DeviceX(rect.right);
  const double t = impl_->DeviceY(rect.top), b = impl_->DeviceY(rect.bottom);
  if (r <= l || b <= t || !impl_->Begin(true)) return;
  impl_->ras.move_to_d(l, t);
  impl_->ras.line_to_d(r, t);
  impl_->ras.line_to_d(r, b);
  impl_->ras.line_to_d(l, b);
  impl_->ras.close_polygon();
  impl_->Paint(brush.record().colour);
}

// Returns the requested colour without its top byte, whether or not the pixel was written, and
// without the rounding that RGB565 brings.
ColourRef SoftDeviceContext::SetPixel(int32_t x, int32_t y, ColourRef colour) {
  const double dx = impl_->DeviceX(x), dy = impl_->DeviceY(y);
  impl_->Render([&](auto& base) {
    // The range is tested on the doubles, before the cast, since a value beyond int can't be
    // converted. The clip box is applied by `blend_pixel` itself.
    if (dx >= 0 && dy >= 0 && dx < base.width() && dy < base.height())
      base.blend_pixel(static_cast<int>(dx), static_cast<int>(dy), agg_colour(colour), agg::cover_full);
  });
  return colour & 0xFFFFFF;
}

// Returns 0xFFFFFFFF for a point outside the surface or the clip region. A real colour has a zero
// top byte, so even white, 0xFFFFFF, can't be mistaken for it.
ColourRef SoftDeviceContext::GetPixel(int32_t x, int32_t y) const {
  const MemorySurface* s = impl_->usable_surface();
  const double dx = impl_->DeviceX(x), dy = impl_->DeviceY(y);
  if (!s || dx < 0 || dy < 0 || dx >= s->width() || dy >= s->height()) return 0xFFFFFFFF;
  const int px = static_cast<int>(dx), py = static_cast<int>(dy);
  const ClipRegion& clip = state().clip;
  if (clip.kind == ClipRegion::Kind::kRect &&
      (px < clip.rect.left || px >= clip.rect.right || py < clip.rect.top || py >= clip.rect.bottom))
    return 0xFFFFFFFF;
  if (clip.kind == ClipRegion::Kind::kPolygons && !impl_->ClipIndex()->Contains(px, py)) return 0xFFFFFFFF;
  const uint8_t* row = s->display_row(py);
  if (s->layout().bits_per_pixel == 32) {
    const uint8_t* p = row + 4 * px;
    // The bytes in memory are blue, green, red, the reverse of a ColourRef, so they are
    // reassembled one by one.
    return ColourRef(p[2]) | ColourRef(p[1]) << 8 | ColourRef(p[0]) << 16;
  }
  uint16_t v;
  std::memcpy(&v, row + 2 * px, 2);
  return pixel_formula::widen565(v, 0) & 0xFFFFFF;
}

platform::TextMetrics SoftDeviceContext::GetTextMetrics() { return impl_->Metrics(); }

// The result starts at (0,0), with the widest line as its width and one font height per line. CR,
// LF and the pair CR LF each end a line. A trailing break opens one more empty line: "A" followed
// by LF measures two lines, which is why the loop still runs when `at` equals the size.
DcRect SoftDeviceContext::MeasureText(std::u16string_view text) {
  if (text.empty()) return {};
  const platform::TextMetrics m = impl_->Metrics();
  double width = 0;
  int32_t lines = 0;
  size_t at = 0;
  while (at <= text.size()) {
    size_t stop = at;
    while (stop < text.size() && text[stop] != 10 && text[stop] != 13) ++stop;
    width = std::max(width, impl_->LineWidth(text.substr(at, stop - at)));
    ++lines;
    if (stop == text.size()) break;
    at = stop + (text[stop] == 13 && stop + 1 < text.size() && text[stop + 1] == 10 ? 2 : 1);
  }
  return {0, 0, static_cast<int32_t>(std::ceil(width)), lines * m.height};
}

// Draws the text as one line; breaks are not split as in `MeasureText`. The order of the first
// steps matters: metrics and width come from the level font, and only then is the turned one
// selected for the glyphs.
void SoftDeviceContext::TextOut(int32_t x, int32_t y, std::u16string_view text) {
  if (text.empty()) return;
  Impl& im = *impl_;
  const platform::TextMetrics m = im.Metrics();
  const double width = im.LineWidth(text);
  if (!im.SelectFont(true)) return;
  const platform::DcState& st = state();
  const double a = st.font->record().escapement / 10.0 * std::numbers::pi / 180;
  // Unit vectors of the turned text in a space where y grows downwards. At an escapement of 900
  // the baseline vector is (0,-1), so the text runs upwards, and the vector across it is (1,0), to
  // the right.
  const double ux = std::cos(a), uy = -std::sin(a);  // along the baseline
  const double vx = std::sin(a), vy = std::cos(a);  // down, across the baseline
  double bx = im.DeviceX(x), by = im.DeviceY(y);
  // The baseline value doubles as the mask for the vertical bits, and the centre value below does
  // so for the horizontal ones. After these shifts (bx, by) is the start of the baseline.
  const uint32_t vertical = st.text_align & platform::kTextAlignBaseline;
  if (vertical == platform::kTextAlignTop) bx += m.ascent * vx, by += m.ascent * vy;
  if (vertical == platform::kTextAlignBottom) bx -= m.descent * vx, by -= m.descent * vy;
  const uint32_t horizontal = st.text_align & platform::kTextAlignCenter;
  const double shift = horizontal == platform::kTextAlignCenter ? width / 2
                       : horizontal == platform::kTextAlignRight ? width
                                                                 : 0;
  bx -= shift * ux, by -= shift * uy;

  using Curves = agg::conv_curve<agg::font_cache_manager<agg::font_engine_freetype_int32>::path_adaptor_type>;
  Curves curves(im.outline.cache->path_adaptor());
  // While a path is open, the outlines are collected instead of drawn: no background, no
  // underline, and no surface is needed.
  const bool capture = st.path_open;
  auto& path = mutable_state().path;

  // The background has its own aliased pass and is painted before the glyph pass begins, because
  // `Begin` clears the rasterizer. The box starts one ascent above the baseline and follows the
  // text's turn.
  if (!capture && st.background_mode == platform::BackgroundMode::kOpaque && im.Begin(true)) {
    const double tx = bx - m.ascent * vx, ty = by - m.ascent * vy;
    im.ras.move_to_d(tx, ty);
    im.ras.line_to_d(tx + width * ux, ty + width * uy);
    im.ras.line_to_d(tx + width * ux + m.height * vx, ty + width * uy + m.height * vy);
    im.ras.line_to_d(tx + m.height * vx, ty + m.height * vy);
    im.ras.close_polygon();
    im.Paint(st.background_colour);
  }
  if (!capture && !im.Begin(false)) return;

  double pen_x = bx, pen_y = by;
  im.outline.cache->reset_last_glyph();
  for (int32_t i = 0, end = static_cast<int32_t>(text.size()); i < end;) {
    const agg::glyph_cache* g = im.outline.cache->glyph(next_code_point(text.data(), end, i));
    if (!g) continue;
    // Kerning has to be added before the adaptors are set up, since they place the outline at the
    // pen position they are given.
    im.outline.cache->add_kerning(&pen_x, &pen_y);
    im.outline.cache->init_embedded_adaptors(g, pen_x, pen_y);
    if (g->data_type == agg::glyph_data_outline) {
      if (capture) {
        curves.rewind(0);
        double vx0, vy0;
        for (unsigned cmd; !agg::is_stop(cmd = curves.vertex(&vx0, &vy0));) {
          // The curve converter has already broken the curves into line segments, so moves and
          // lines are enough. A close command brings no coordinates of its own, so the entry
          // repeats those of the last vertex, which requires a non-empty path.
          if (agg::is_move_to(cmd))
            path.push_back({vx0, vy0, PathVertex::kMoveTo});
          else if (agg::is_vertex(cmd))
            path.push_back({vx0, vy0, PathVertex::kLineTo});
          else if (agg::is_end_poly(cmd) && agg::is_closed(cmd) && !path.empty())
            path.push_back({path.back().x, path.back().y, PathVertex::kClose});
        }
      } else {
        // Glyphs pile up in the rasterizer and are painted together after the loop. Under the
        // non-zero rule, overlapping glyphs are blended once, not twice.
        im.ras.add_path(curves);
      }
    }
    // Both advances count, because turned text moves the pen vertically as well. A glyph without
    // outline data draws nothing but still takes its space.
    pen_x += g->advance_x;
    pen_y += g->advance_y;
  }
  if (capture) return;
  im.Paint(st.text_colour);

  if (st.font->record().underline) {
    const double thickness = std::max(1.0, std::floor(std::abs(m.height) / 14.0));
    const double off = std::max(1.0, m.descent / 2.0);
    agg::path_storage line;
    line.move_to(bx + off * vx, by + off * vy);
    line.line_to(bx + off * vx + width * ux, by + off * vy + width * uy);
    agg::conv_stroke<agg::path_storage> stroke(line);
    stroke.width(thickness);
    if (im.Begin(true)) {
      im.ras.add_path(stroke);
      im.Paint(st.text_colour);
    }
  }
}

namespace {

// The device block [x0, x1) x [y0, y1) inside the surface and the clip rectangle.
struct Block {
  int32_t x0, y0, x1, y1;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// Works in 64 bits, so position plus size can't overflow, and a negative size counts as 0. Raising
// the far edge to the near one makes a block off the surface empty: with a width of 100, x = 150
// and w = 20 give 150 to 150. Clip polygons are not considered here; the callers test them per
// pixel.
Block clipped_block(const MemorySurface& s, const ClipRegion& clip, int64_t x, int64_t y, int64_t w, int64_t h) {
  int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
  int64_t x1 = std::min<int64_t>(x + std::max<int64_t>(w, 0), s.width());
  int64_t y1 = std::min<int64_t>(y + std::max<int64_t>(h, 0), s.height());
  if (clip.kind == ClipRegion::Kind::kRect) {
    x0 = std::max<int64_t>(x0, clip.rect.left), y0 = std::max<int64_t>(y0, clip.rect.top);
    x1 = std::min<int64_t>(x1, clip.rect.right), y1 = std::min<int64_t>(y1, clip.rect.bottom);
  }
  return {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(std::max(x0, x1)),
          static_cast<int32_t>(std::max(y0, y1))};
}

// Writes one 32-bit source pixel (bytes blue, green, red, fourth byte) into a surface pixel.
void put_pixel(MemorySurface& s, int32_t x, int32_t y, const uint8_t* bgra) {
  uint8_t* row = s.display_row(y);
  if (s.layout().bits_per_pixel == 32) {
    std::memcpy(row + 4 * x, bgra, 4);
  } else {
    const uint16_t v = pixel_formula::pack565(bgra[2], bgra[1], bgra[0]);
    std::memcpy(row + 2 * x, &v, 2);
  }
}

}  // namespace

void SoftDeviceContext::BitBlt(int32_t x, int32_t y, int32_t w, int32_t h, const MemorySurface& source, int32_t sx,
                               int32_t sy) {
  MemorySurface* s = impl_->usable_surface();
  if (!s) return;
  const ClipRegion& clip = state().clip;
  const int64_t dx = static_cast<int64_t>(impl_->DeviceX(x)), dy = static_cast<int64_t>(impl_->DeviceY(y));
  const Block b = clipped_block(*s, clip, dx, dy, w, h);
  if (b.empty()) return;
  // Moves the source origin by as much as clipping cut off at the left and top: x = -5 with sx = 0
  // starts at target column 0 and source column 5. The result has to fit an int32 again before
  // `blit_surface` gets it.
  const int64_t bsx = sx + (b.x0 - dx), bsy = sy + (b.y0 - dy);
  const int32_t bw = b.x1 - b.x0, bh = b.y1 - b.y0;
  if (clip.kind != ClipRegion::Kind::kPolygons) {
    if (bsx < INT32_MIN || bsx > INT32_MAX || bsy < INT32_MIN || bsy > INT32_MAX) return;
    platform::blit_surface(*s, b.x0, b.y0, bw, bh, source, static_cast<int32_t>(bsx), static_cast<int32_t>(bsy));
    return;
  }
  // Through the clip polygons: the block goes through a copy in this layout first.
  MemorySurface copy(bw, bh, s->layout());
  if (bsx < INT32_MIN || bsx > INT32_MAX || bsy < INT32_MIN || bsy > INT32_MAX) return;
  platform::blit_surface(copy, 0, 0, bw, bh, source, static_cast<int32_t>(bsx), static_cast<int32_t>(bsy));
  const PolygonBandIndex* index = impl_->ClipIndex();
  const size_t bytes = static_cast<size_t>(s->layout().bits_per_pixel / 8);
  for (int32_t j = 0; j < bh; ++j)
    for (int32_t i = 0; i < bw; ++i)
      if (index->Contains(b.x0 + i, b.y0 + j))
        std::memcpy(s->display_row(b.y0 + j) + bytes * static_cast<size_t>(b.x0 + i),
                    copy.display_row(j) + bytes * static_cast<size_t>(i), bytes);
}

// Copies without scaling, and accepts 32-bit pictures only. Rows need no padding at four bytes per
// pixel. Target pixels that fall outside the picture are left as they are.
void SoftDeviceContext::DrawDib(int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy,
                                const platform::DibDescription& description, const uint8_t* bits) {
  MemorySurface* s = impl_->usable_surface();
  if (!s || !bits || description.bits_per_pixel != 32 || description.width <= 0 || description.height == 0) return;
  const int64_t pw = description.width, ph = std::abs(static_cast<int64_t>(description.height));
  const bool top_down = description.height < 0;
  const size_t stride = static_cast<size_t>(pw) * 4;
  const ClipRegion& clip = state().clip;
  const int64_t dx = static_cast<int64_t>(impl_->DeviceX(x)), dy = static_cast<int64_t>(impl_->DeviceY(y));
  const Block b = clipped_block(*s, clip, dx, dy, w, h);
  if (b.empty()) return;
  const PolygonBandIndex* index = impl_->ClipIndex();
  // The block's top row, counted from the picture's top.
  const int64_t top = ph - static_cast<int64_t>(sy) - h;
  for (int32_t ty = b.y0; ty < b.y1; ++ty) {
    const int64_t row = top + (ty - dy);
    if (row < 0 || row >= ph) continue;
    const uint8_t* line = bits + stride * static_cast<size_t>(top_down ? row : ph - 1 - row);
    for (int32_t tx = b.x0; tx < b.x1; ++tx) {
      const int64_t col = static_cast<int64_t>(sx) + (tx - dx);
      if (col < 0 || col >= pw) continue;
      // `index` is null without clip polygons, and the clip rectangle is already part of the
      // block.
      if (index && !index->Contains(tx, ty)) continue;
      put_pixel(*s, tx, ty, line + 4 * static_cast<size_t>(col));
    }
  }
}

// Takes over just the pixel layout and the technology; the new context has its own surface and
// doesn't receive this one's pen, font or clip. Without a surface here the layout is 32-bit.
std::unique_ptr<platform::DeviceContext> SoftDeviceContext::CreateCompatible(int32_t width, int32_t height) {
  const platform::PixelLayout layout = surface() ? surface()->layout() : platform::PixelLayout::Rgb32();
  return std::make_unique<SoftDeviceContext>(width, height, layout, caps().technology);
}

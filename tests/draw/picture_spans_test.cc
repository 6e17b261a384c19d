// test-label: draw
// Turned and scaled pictures drawn through `picture_spans::render_bilinear` against the
// same drawing through AGG's own pipeline (its clipping bilinear filter, or its bilinear
// filter over a cloning accessor, over our pixel writer): the same positions and sums, so the
// same pixels - inside, on the anti-aliased edges, with translucent texels, over translucent
// ground, within a clip box, with samples far outside.
#include "draw/picture_spans.h"

#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_scanline.h>
#include <agg_span_allocator.h>
#include <agg_image_accessors.h>
#include <agg_span_image_filter_rgba.h>
#include <agg_pixfmt_rgba.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "draw/agg_canvas.h"

namespace {

struct Pixels {
  int w, h;
  std::vector<uint8_t> bytes;
  agg::rendering_buffer rows;
  Pixels(int w, int h, bool bottom_up = false) : w(w), h(h), bytes(static_cast<size_t>(w) * h * 4) {
    rows.attach(bytes.data(), static_cast<unsigned>(w), static_cast<unsigned>(h), bottom_up ? -4 * w : 4 * w);
  }
};

// A picture of 6-pixel cells in random colours, every fifth cell translucent and every
// seventh clear: steep edges everywhere, where a misplaced sample shows most.
Pixels picture(int w, int h, bool bottom_up) {
  Pixels p(w, h, bottom_up);
  std::mt19937 rng(7);
  std::vector<uint32_t> cells(static_cast<size_t>((w / 6 + 1) * (h / 6 + 1)));
  for (size_t i = 0; i < cells.size(); ++i) {
    uint32_t c = rng() | 0xFF000000u;
    if (i % 5 == 2) c = (c & 0x00FFFFFFu) | 0x80000000u;
    if (i % 7 == 3) c &= 0x00FFFFFFu;
    cells[i] = c;
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      std::memcpy(p.rows.row_ptr(y) + 4 * x, &cells[static_cast<size_t>((y / 6) * (w / 6 + 1) + x / 6)], 4);
  return p;
}

struct Quad {
  double xy[8];
  unsigned i = 0;
  void rewind(unsigned) { i = 0; }
  unsigned vertex(double* x, double* y) {
    if (i < 4) {
      *x = xy[2 * i];
      *y = xy[2 * i + 1];
      return i++ == 0 ? agg::path_cmd_move_to : agg::path_cmd_line_to;
    }
    if (i++ == 4) return unsigned(agg::path_cmd_end_poly) | unsigned(agg::path_flags_close);
    return agg::path_cmd_stop;
  }
};

struct Case {
  const char* what;
  double angle, scale;  // turned about the target's centre, scaled from the picture
  double stretch;       // across only, on top of the scale
  int clip[4];          // the renderer's clip box, x0 y0 x1 y1 inclusive; x0 > x1 for none
  bool bottom_up;
};

// Draws the picture turned and scaled into `target` both ways; the quad is the picture's
// outline moved to the target's centre.
void draw_both(const Case& c, const Pixels& source, Pixels& fast, Pixels& agg_way, picture_spans::Outside outside) {
  const double cx = fast.w / 2.0, cy = fast.h / 2.0, w2 = source.w / 2.0, h2 = source.h / 2.0;
  const double radians = c.angle * agg::pi / 180;
  agg::trans_affine forward = agg::trans_affine_translation(-cx, -cy);
  forward *= agg::trans_affine_rotation(-radians);
  forward *= agg::trans_affine_scaling(c.scale * c.stretch, c.scale);
  forward *= agg::trans_affine_translation(cx, cy);
  Quad quad{{cx - w2, cy - h2, cx + w2, cy - h2, cx + w2, cy + h2, cx - w2, cy + h2}};
  for (int i = 0; i < 4; ++i) forward.transform(&quad.xy[2 * i], &quad.xy[2 * i + 1]);
  agg::trans_affine to_picture = agg::trans_affine_translation(-cx, -cy);
  to_picture *= agg::trans_affine_rotation(radians);
  to_picture *= agg::trans_affine_scaling(1 / (c.scale * c.stretch), 1 / c.scale);
  to_picture *= agg::trans_affine_translation(w2, h2);
  for (Pixels* target : {&fast, &agg_way}) {
    PixelWriter32 writer(target->rows);
    agg::renderer_base<PixelWriter32> ren(writer);
    if (c.clip[0] <= c.clip[2]) ren.clip_box(c.clip[0], c.clip[1], c.clip[2], c.clip[3]);
    agg::rasterizer_scanline_aa<> ras;
    agg::scanline_u8 sl;
    ras.clip_box(0, 0, target->w, target->h);  // as the canvases clip
    ras.add_path(quad);
    if (target == &fast) {
      picture_spans::render_bilinear(ras, sl, ren, source.rows, to_picture, outside);
      continue;
    }
    agg::pixfmt_bgra32 pixfmt(const_cast<agg::rendering_buffer&>(source.rows));
    agg::span_interpolator_linear<> interpolator(to_picture);
    agg::span_allocator<agg::rgba8> allocator;
    if (outside == picture_spans::Outside::kTransparent) {
      agg::span_image_filter_rgba_bilinear_clip<agg::pixfmt_bgra32, agg::span_interpolator_linear<>> span(
          pixfmt, agg::rgba8(0, 0, 0, 0), interpolator);
      agg::render_scanlines_aa(ras, sl, ren, allocator, span);
    } else {
      agg::image_accessor_clone<agg::pixfmt_bgra32> accessor(pixfmt);
      agg::span_image_filter_rgba_bilinear<agg::image_accessor_clone<agg::pixfmt_bgra32>,
                                           agg::span_interpolator_linear<>>
          span(accessor, interpolator);
      agg::render_scanlines_aa(ras, sl, ren, allocator, span);
    }
  }
}

TEST(PictureSpans, TurnedAndScaledPicturesMatchAggsPipeline) {
  const Case cases[] = {
      {"unturned", 0, 1, 1, {1, 0, -1, 0}, false},
      {"a rotation step", 7, 1, 1, {1, 0, -1, 0}, false},
      {"a quarter turn", 90, 1, 1, {1, 0, -1, 0}, false},
      {"a half turn, bottom-up rows", 180, 1, 1, {1, 0, -1, 0}, true},
      {"45 degrees enlarged", 45, 1.6, 1, {1, 0, -1, 0}, false},
      {"reduced", -33.3, 0.45, 1, {1, 0, -1, 0}, false},
      {"within a clip box", 12, 1.1, 1, {17, 9, 130, 77}, false},
  };
  const Pixels source = picture(151, 97, false);
  const Pixels source_up = picture(151, 97, true);
  // The samples inside the picture in their AVX2 form (where the processor has it) and in
  // their SSE2 form.
  const bool avx2 = pixel_formula::use_avx2();
  for (const bool wide : {true, false})
  for (const auto outside : {picture_spans::Outside::kTransparent, picture_spans::Outside::kClamped})
  for (const Case& c : cases) {
    pixel_formula::set_use_avx2(wide && avx2);
    SCOPED_TRACE(c.what);
    SCOPED_TRACE(wide && avx2 ? "AVX2" : "SSE2");
    SCOPED_TRACE(outside == picture_spans::Outside::kClamped ? "beyond the picture: its nearest pixel"
                                                            : "beyond the picture: transparent");
    Pixels fast(173, 111), agg_way(173, 111);
    // A translucent ground, so that every blend case meets the same pixels.
    for (Pixels* t : {&fast, &agg_way})
      for (size_t i = 0; i < t->bytes.size(); i += 4) {
        const uint32_t ground = (i / 4) % 3 == 0 ? 0x40102030u : 0xFF405060u;
        std::memcpy(&t->bytes[i], &ground, 4);
      }
    draw_both(c, c.bottom_up ? source_up : source, fast, agg_way, outside);
    int differing = 0, changed = 0;
    for (size_t i = 0; i < fast.bytes.size(); ++i) {
      differing += fast.bytes[i] != agg_way.bytes[i];
      changed += agg_way.bytes[i] != ((i / 4) % 3 == 0 ? "\x30\x20\x10\x40"[i % 4] : "\x60\x50\x40\xFF"[i % 4]);
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(changed, 1000) << "the picture was drawn";
  }
  pixel_formula::set_use_avx2(avx2);
}

// Positions beyond the fixed-point stepping's range (a very long picture shrunk across the
// target) follow AGG's own steps.
TEST(PictureSpans, FarPositionsFollowAggsSteps) {
  const Pixels source = picture(1 << 21, 3, false);
  for (const auto outside : {picture_spans::Outside::kTransparent, picture_spans::Outside::kClamped}) {
    Pixels fast(3000, 4), agg_way(3000, 4);
    const Case c{"far", 0, 1, 1.0 / 640, {1, 0, -1, 0}, false};
    draw_both(c, source, fast, agg_way, outside);
    EXPECT_EQ(fast.bytes, agg_way.bytes);
    int opaque = 0;
    for (size_t i = 3; i < fast.bytes.size(); i += 4) opaque += fast.bytes[i] == 0xFF;
    EXPECT_GT(opaque, 1000);
  }
}

// Through the canvas: a turned picture drawn with clip polygons (the generic pipeline) and
// without (the spans) gives the same pixels where the polygon leaves them, with transparent
// samples beyond its edges and with its edge pixels repeated (as the imagery's tiles draw).
TEST(PictureSpans, TheCanvasTakesTheSpansWithoutClipPolygons) {
  std::unique_ptr<Canvas> from(create_canvas(false, 80, 60, false));
  from->Clear(0xFF2060A0u, nullptr);
  const RectF cell{10, 10, 30, 30};
  from->Clear(0xFFF0C000u, &cell);
  for (const bool clip_edges : {true, false}) {
    SCOPED_TRACE(clip_edges ? "transparent beyond the edges" : "edge pixels repeated");
    std::unique_ptr<Canvas> a(create_canvas(false, 100, 100, false)), b(create_canvas(false, 100, 100, false));
    a->DrawBitmapTransformed(from->GetBitmap(), PointF{50, 50}, 30, false, 255, 1.3, 0.9, clip_edges, false);
    const PointF ring[4] = {{-10, -10}, {110, -10}, {110, 110}, {-10, 110}};
    const int32_t count = 4;
    b->SetClipPolygons(ring, &count, 1);
    b->DrawBitmapTransformed(from->GetBitmap(), PointF{50, 50}, 30, false, 255, 1.3, 0.9, clip_edges, false);
    b->ResetClip();
    int differing = 0;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 100; ++x) differing += a->GetPixel(float(x), float(y)) != b->GetPixel(float(x), float(y));
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(a->GetPixel(50, 50) >> 24, 0xFFu);
    EXPECT_EQ(a->GetPixel(1, 1) >> 24, 0u) << "outside the turned picture";
  }
}

}  // namespace

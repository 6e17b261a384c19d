// test-label: draw
// The raster canvas's fills and strokes against AGG's own rasteriser as it comes (its cell
// sort, unpacked scanlines, every span written pixel by pixel through the same pixel
// writer): the canvas sorts cells its own way and writes runs of one coverage at once, and
// neither may change a pixel. The shapes put hundreds of cells on one scanline, many of them
// on the same x, and leave runs of full and partial coverage.
//
// This file draws with AGG directly and must not include draw/agg_canvas.h, which gives the
// library's rasteriser its own cell sort: the reference here keeps AGG's.
#include <agg_conv_stroke.h>
#include <agg_path_storage.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_u.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/canvas.h"
#include "draw/draw_records.h"
#include "draw/pixel_writers.h"

// The screen's raster canvas (draw/agg_canvas.h).
Canvas* create_canvas(bool bottom_up, float width, float height, bool with_alpha);

namespace {

constexpr int kWidth = 1300, kHeight = 300;

struct Ring {
  std::vector<PointF> points;
};

// One drawing step: the rings filled with `colour`, or each ring stroked `width` wide.
struct Step {
  std::vector<Ring> rings;
  Colour colour;
  float width;  // 0: a fill
};

agg::rgba8 rgba(Colour c) {
  return agg::rgba8(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, (c >> 24) & 0xFF);
}

// The steps drawn by AGG's own rasteriser into bytes blue, green, red, alpha (opaque white
// to start with), vertices at pixel centres as the canvas emits them.
std::vector<uint8_t> reference(const std::vector<Step>& steps) {
  std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4, 255);
  agg::rendering_buffer rows(pixels.data(), kWidth, kHeight, kWidth * 4);
  PixelWriter32 writer(rows);
  agg::renderer_base<PixelWriter32> renderer(writer);
  agg::rasterizer_scanline_aa<agg::rasterizer_sl_clip_dbl> ras;
  ras.clip_box(0, 0, kWidth, kHeight);
  agg::scanline_u8 sl;
  auto path_of = [](const Ring& ring, bool closed) {
    agg::path_storage path;
    for (size_t i = 0; i < ring.points.size(); ++i) {
      const double x = ring.points[i].x + 0.5, y = ring.points[i].y + 0.5;
      if (i == 0)
        path.move_to(x, y);
      else
        path.line_to(x, y);
    }
    if (closed) path.close_polygon();
    return path;
  };
  for (const Step& step : steps) {
    if (step.width == 0) {
      ras.reset();
      for (const Ring& ring : step.rings) {
        agg::path_storage path = path_of(ring, true);
        ras.add_path(path);
      }
      agg::render_scanlines_aa_solid(ras, sl, renderer, rgba(step.colour));
      continue;
    }
    for (const Ring& ring : step.rings) {
      agg::path_storage path = path_of(ring, false);
      agg::conv_stroke<agg::path_storage> stroke(path);
      stroke.line_cap(agg::round_cap);
      stroke.line_join(agg::round_join);
      stroke.width(step.width);
      ras.reset();
      ras.add_path(stroke);
      agg::render_scanlines_aa_solid(ras, sl, renderer, rgba(step.colour));
    }
  }
  return pixels;
}

// The steps drawn on the raster canvas, read back as bytes blue, green, red, alpha.
std::vector<uint8_t> on_canvas(const std::vector<Step>& steps) {
  std::unique_ptr<Canvas> canvas(create_canvas(false, kWidth, kHeight, false));
  EXPECT_NE(canvas, nullptr);
  if (canvas == nullptr) return {};
  canvas->Clear(0xFFFFFFFF, nullptr);
  for (const Step& step : steps) {
    std::vector<PointF> points;
    std::vector<int32_t> counts;
    for (const Ring& ring : step.rings) {
      points.insert(points.end(), ring.points.begin(), ring.points.end());
      counts.push_back(static_cast<int32_t>(ring.points.size()));
    }
    if (step.width == 0) {
      Brush brush;
      brush.colour = step.colour;
      canvas->DrawPolyPolygon(nullptr, &brush, points.data(), counts.data(), static_cast<int32_t>(counts.size()));
    } else {
      Pen pen;
      pen.colour = step.colour;
      pen.width = step.width;
      Brush hollow;
      hollow.style = kBrushHollow;
      canvas->DrawPolyPolygon(&pen, &hollow, points.data(), counts.data(), static_cast<int32_t>(counts.size()));
    }
  }
  std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const Colour c = canvas->GetPixel(static_cast<float>(x), static_cast<float>(y));
      uint8_t* p = &pixels[(static_cast<size_t>(y) * kWidth + x) * 4];
      p[0] = static_cast<uint8_t>(c >> 16);
      p[1] = static_cast<uint8_t>(c >> 8);
      p[2] = static_cast<uint8_t>(c);
      p[3] = static_cast<uint8_t>(c >> 24);
    }
  }
  return pixels;
}

// A comb of `teeth` narrow teeth between rows `top` and `bottom`, one ring per tooth, the
// teeth out of order: every scanline crosses two edges per tooth, at fractional x, and its
// cells come unsorted.
std::vector<Ring> comb(int teeth, float top, float bottom) {
  std::vector<Ring> rings;
  for (int k = 0; k < teeth; ++k) {
    const int i = (k * 389) % teeth;  // 389 is prime to the counts used
    const float x = 3.7f + static_cast<float>(i) * 2.03f;
    rings.push_back({{{x, bottom}, {x + 0.6f, top + static_cast<float>(i % 7)}, {x + 1.3f, bottom}, {x, bottom}}});
  }
  return rings;
}

// A star of `spikes` spikes about (cx, cy).
Ring star(float cx, float cy, float outer, float inner, int spikes) {
  Ring ring;
  for (int i = 0; i <= 2 * spikes; ++i) {
    const double a = 3.14159265358979 * i / spikes;
    const float r = i % 2 ? inner : outer;
    ring.points.push_back({cx + r * static_cast<float>(std::cos(a)), cy + r * static_cast<float>(std::sin(a))});
  }
  return ring;
}

// A zigzag line across the canvas.
Ring zigzag(float y, float amplitude, float step) {
  Ring ring;
  for (float x = 2.25f; x < kWidth - 2; x += step)
    ring.points.push_back({x, y + (static_cast<int>(x / step) % 2 ? amplitude : -amplitude)});
  return ring;
}

size_t differing_pixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  size_t n = 0;
  for (size_t i = 0; i + 4 <= a.size() && i + 4 <= b.size(); i += 4)
    if (std::memcmp(&a[i], &b[i], 4) != 0) ++n;
  return n + (a.size() != b.size() ? 1 : 0);
}

TEST(RasterCoverage, FillsAndStrokesAsAggDrawsThem) {
  const Colour opaque = 0xFF3C78B4, translucent = 0x80204060, line = 0xFF464646;
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      // About 1,200 edges on each scanline: the sort's large path, many cells of one x.
      {"comb", {{comb(620, 20, 280), opaque, 0}}},
      {"comb outlined", {{comb(620, 20, 280), opaque, 0}, {comb(620, 20, 280), line, 1}}},
      // Two rings overlapping (non-zero winding) and a hole, with runs of full coverage.
      {"stars",
       {{{star(300, 150, 140, 40, 90), star(360, 150, 120, 60, 7)}, opaque, 0},
        {{star(900, 150, 145, 100, 3), star(900, 150, 50, 30, 40)}, translucent, 0}}},
      // Strokes of partial coverage over fills: thin and wide, opaque and translucent.
      {"strokes over fills",
       {{{star(650, 150, 148, 20, 60)}, opaque, 0},
        {{zigzag(150, 120, 3.3f)}, line, 1},
        {{zigzag(100, 40, 17.9f), zigzag(200, 80, 5.1f)}, translucent, 3.4f}}},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> want = reference(c.steps);
    const std::vector<uint8_t> got = on_canvas(c.steps);
    EXPECT_EQ(differing_pixels(got, want), 0u) << c.name;
  }
}

}  // namespace

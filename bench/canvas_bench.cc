// Filling and stroking every country of naturalearth_lowres.shp (read with shapelib) into a
// 1920 x 1080 32-bit canvas: our raster canvas (AGG with our pixel writers), AGG with its
// stock BGRA blender (the same rasterizer, so the difference is the pixel writer), and cairo
// on an image surface, all with the same paths, widths and anti-aliasing. A second set draws
// the same countries through a clip polygon (a diamond over the map).
#include <agg_conv_stroke.h>
#include <agg_path_storage.h>
#include <agg_pixfmt_rgba.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_scanline_u.h>
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <shapefil.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_setup.h"
#include "draw/agg_canvas.h"
#include "draw/surface_png.h"

namespace {

// The two axes scale independently, 1920 / 360 = 5.33 pixels per degree across and 1080 / 180 = 6
// down, so the map is slightly stretched.
constexpr int kWidth = 1920, kHeight = 1080;

// The rings lie end to end in `points`, and `counts` holds their lengths in the same order. The
// counts add up to `points.size()`, which lets the drawing loops find a ring by summing the
// lengths before it.
struct Country {
  std::vector<PointF> points;
  std::vector<int32_t> counts;
};

// Every polygon of the file, longitude and latitude scaled onto the canvas.
const std::vector<Country>& countries() {
  // Loaded on the first call and kept for the run. If the load throws, the static stays
  // uninitialised and the next call tries again, so each case reports the failure itself.
  static const std::vector<Country> all = [] {
    std::vector<Country> out;
    const std::string path = bench_shapefile("naturalearth_lowres");
    SHPHandle shp = SHPOpen(path.c_str(), "rb");
    if (!shp) throw std::runtime_error("the shapefile does not open: " + path);
    int n = 0, type = 0;
    SHPGetInfo(shp, &n, &type, nullptr, nullptr);
    for (int i = 0; i < n; ++i) {
      SHPObject* o = SHPReadObject(shp, i);
      // A record that cannot be read is left out, so the item counts use the vector's size and not
      // `n`.
      if (!o) continue;
      Country c;
      for (int p = 0; p < o->nParts; ++p) {
        const int start = o->panPartStart[p];
        // A part ends where the next one starts, and the last one ends at the vertex total: starts
        // 0 and 5 with 12 vertices give counts 5 and 7.
        const int end = p + 1 < o->nParts ? o->panPartStart[p + 1] : o->nVertices;
        c.counts.push_back(end - start);
        // Latitude is flipped because canvas rows grow downwards: (-180, 90) lands on (0, 0), and
        // (0, 0) on (960, 540).
        for (int v = start; v < end; ++v)
          c.points.push_back({static_cast<float>((o->padfX[v] + 180) / 360 * kWidth),
                              static_cast<float>((90 - o->padfY[v]) / 180 * kHeight)});
      }
      SHPDestroyObject(o);
      out.push_back(std::move(c));
    }
    SHPClose(shp);
    return out;
  }();
  return all;
}

// Spreads neighbouring indices over the low 24 bits and forces the alpha to opaque: 0 gives
// 0xff000000, 1 gives 0xff3779b1. It depends on the index alone, so a country has the same colour
// in every renderer.
Colour fill_colour(size_t i) { return 0xff000000u | static_cast<Colour>((i * 2654435761u) & 0x00ffffffu); }
constexpr Colour kOutline = 0xff202020u;
// The first corner is not repeated at the end; the cairo case closes the path explicitly.
const PointF kDiamond[] = {{960, 40}, {1880, 540}, {960, 1040}, {40, 540}};
const int32_t kDiamondCount = 4;

void draw_ours(Canvas& canvas) {
  Pen pen;
  pen.colour = kOutline;
  pen.width = 1;
  Brush brush;
  const auto& all = countries();
  for (size_t i = 0; i < all.size(); ++i) {
    brush.colour = fill_colour(i);
    canvas.DrawPolyPolygon(&pen, &brush, all[i].points.data(), all[i].counts.data(),
                           static_cast<int32_t>(all[i].counts.size()));
  }
}

void BM_Countries_Ours(benchmark::State& state) {
  // The first call loads the shapefile here, outside the timed loop. On null the error is already
  // recorded in `state`, and the case has to return before its loop.
  if (bench_setup(state, countries) == nullptr) return;
  Dib32Canvas canvas(kWidth, kHeight, false);
  if (state.range(0)) canvas.SetClipPolygons(kDiamond, &kDiamondCount, 1);
  for (auto _ : state) {
    canvas.Clear(0xffffffffu, nullptr);
    draw_ours(canvas);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(countries().size()));
  // TRELMOSS_BENCH_PNG=folder keeps the picture for a look.
  if (const char* dir = std::getenv("TRELMOSS_BENCH_PNG"))
    write_canvas_png(canvas, std::string(dir) + "/countries_clip" + std::to_string(state.range(0)) + ".png");
}
BENCHMARK(BM_Countries_Ours)->ArgName("clip")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// AGG's own BGRA pixel format on the same rasterizer: fills with the colour, outlines each
// ring through the stroker, like the canvas does.
struct RingSource {
  const PointF* points;
  int32_t n;
  bool closed;
  // Read position within the ring; `rewind` resets it together with `done_close`, so one source
  // can be read more than once.
  int32_t i = 0;
  bool done_close = false;
  void rewind(unsigned) { i = 0, done_close = false; }
  // AGG pulls vertices until it gets a stop. A closed ring of 4 points yields move_to, three
  // line_to, one end_poly with the close flag, then stop on every further call. The half-pixel
  // shift matches the one in the cairo case.
  unsigned vertex(double* x, double* y) {
    if (i < n) {
      *x = points[i].x + 0.5;
      *y = points[i].y + 0.5;
      return i++ == 0 ? agg::path_cmd_move_to : agg::path_cmd_line_to;
    }
    *x = *y = 0;  // no point with these commands; set all the same, as the rasterizer copies them
    if (closed && !done_close) {
      done_close = true;
      return unsigned(agg::path_cmd_end_poly) | unsigned(agg::path_flags_close);
    }
    return agg::path_cmd_stop;
  }
};

void BM_Countries_AggStockBlender(benchmark::State& state) {
  if (bench_setup(state, countries) == nullptr) return;
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
  // The row buffer, pixel format and renderer each refer to the one before and copy no pixels, so
  // `pixels` must outlive them and keep its size.
  agg::rendering_buffer rows(pixels.data(), kWidth, kHeight, kWidth * 4);
  agg::pixfmt_bgra32 format(rows);
  agg::renderer_base<agg::pixfmt_bgra32> renderer(format);
  agg::rasterizer_scanline_aa<> ras;
  agg::scanline_u8 sl;
  const auto& all = countries();
  for (auto _ : state) {
    renderer.clear(agg::rgba8(255, 255, 255, 255));
    for (size_t c = 0; c < all.size(); ++c) {
      const Colour f = fill_colour(c);
      // One reset per country, not per ring: its rings are filled together under AGG's default
      // non-zero rule, so holes wound the opposite way stay empty.
      ras.reset();
      size_t base = 0;
      for (int32_t n : all[c].counts) {
        RingSource ring{all[c].points.data() + base, n, true};
        ras.add_path(ring);
        base += static_cast<size_t>(n);
      }
      // The low byte of the colour is red, so 0xff3779b1 becomes red 0xb1, green 0x79, blue 0x37.
      agg::render_scanlines_aa_solid(ras, sl, renderer, agg::rgba8(f & 0xff, (f >> 8) & 0xff, (f >> 16) & 0xff, 255));
      // The outlines walk the same rings again from the first point.
      base = 0;
      for (int32_t n : all[c].counts) {
        // Left open for the stroker: shapefile rings repeat their first point at the end, so the
        // outline still meets itself. `stroke` refers to `ring`, which must live until the path is
        // added.
        RingSource ring{all[c].points.data() + base, n, false};
        agg::conv_stroke<RingSource> stroke(ring);
        stroke.width(1);
        stroke.line_cap(agg::round_cap);
        stroke.line_join(agg::round_join);
        // Each outline is rendered separately, whereas the cairo case strokes a country's rings in
        // one call.
        ras.reset();
        ras.add_path(stroke);
        agg::render_scanlines_aa_solid(ras, sl, renderer, agg::rgba8(0x20, 0x20, 0x20, 255));
        base += static_cast<size_t>(n);
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(all.size()));
}
// There is no clip argument, so the result compares with the clip 0 cases only.
BENCHMARK(BM_Countries_AggStockBlender)->Unit(benchmark::kMillisecond);

void BM_Countries_Cairo(benchmark::State& state) {
  if (bench_setup(state, countries) == nullptr) return;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  // Non-zero winding, to agree with the AGG case on holes.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_set_line_width(cr, 1);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // The clip stays in the context for every round, so the white paint is limited to the diamond
  // too.
  if (state.range(0)) {
    cairo_move_to(cr, kDiamond[0].x, kDiamond[0].y);
    for (int i = 1; i < 4; ++i) cairo_line_to(cr, kDiamond[i].x, kDiamond[i].y);
    cairo_close_path(cr);
    cairo_clip(cr);
  }
  const auto& all = countries();
  for (auto _ : state) {
    // The previous round left the outline grey as the source, so white is set again before
    // painting.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    for (size_t c = 0; c < all.size(); ++c) {
      const Colour f = fill_colour(c);
      cairo_new_path(cr);
      size_t base = 0;
      for (int32_t n : all[c].counts) {
        for (int32_t i = 0; i < n; ++i) {
          const PointF& p = all[c].points[base + static_cast<size_t>(i)];
          // A move_to starts a new sub-path for each ring, which keeps a country's rings in one
          // path without lines joining them.
          if (i == 0)
            cairo_move_to(cr, p.x + 0.5, p.y + 0.5);
          else
            cairo_line_to(cr, p.x + 0.5, p.y + 0.5);
        }
        base += static_cast<size_t>(n);
      }
      cairo_set_source_rgb(cr, (f & 0xff) / 255.0, ((f >> 8) & 0xff) / 255.0, ((f >> 16) & 0xff) / 255.0);
      // Keeps the path for the stroke below; a plain `cairo_fill` would clear it and no outline
      // would be drawn.
      cairo_fill_preserve(cr);
      cairo_set_source_rgb(cr, 0x20 / 255.0, 0x20 / 255.0, 0x20 / 255.0);
      cairo_stroke(cr);
    }
    // Inside the loop, so that any drawing cairo still has pending counts towards the round.
    cairo_surface_flush(surface);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(all.size()));
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_Countries_Cairo)->ArgName("clip")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

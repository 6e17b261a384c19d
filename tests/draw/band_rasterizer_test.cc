// test-label: draw
// The canvas's rasteriser against AGG's own (`rasterizer_scanline_aa` with the same
// double-precision clipper, its cell list and sort): every scanline, span by span and cover
// by cover, through both of AGG's scanline kinds, and the pixels a sequence of translucent
// shapes leaves. The shapes cover what tends to break a rasteriser of cells: random and
// self-intersecting polygons under both fill rules, holes, shapes cut by the clip box or far
// outside it, slivers thinner than a pixel, long thin strokes, shapes over many bands, lines
// long enough for AGG to cut in two, gammas, and sweeps left half done.
//
// This file draws with AGG directly and must not include draw/agg_canvas.h, which gives the
// library's rasteriser its own cell sort: the reference here keeps AGG's.
#include "draw/band_rasterizer.h"

#include <agg_conv_stroke.h>
#include <agg_gamma_functions.h>
#include <agg_path_storage.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_p.h>
#include <agg_scanline_u.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include "draw/pixel_writers.h"

namespace {

using AggRasterizer = agg::rasterizer_scanline_aa<agg::rasterizer_sl_clip_dbl>;

constexpr int kWidth = 700, kHeight = 420;

struct Box {
  double x0, y0, x1, y1;
};

// One shape: its outline added to a path, a clip box (none: no clipping at all), a fill rule.
struct Shape {
  std::string name;
  std::function<void(agg::path_storage&)> build;
  std::optional<Box> clip = Box{0, 0, kWidth, kHeight};
  bool even_odd = false;
  double stroke = 0;  // a stroke of this width instead of a fill
};

// A scanline's spans as AGG's scanline holds them: x, length (negative: one cover for the
// whole run) and covers.
struct Span {
  int y, x, len;
  std::vector<uint8_t> covers;
  bool operator==(const Span&) const = default;
};

template <class Ras, class Scanline>
std::vector<Span> spans_of(Ras& ras, Scanline& sl) {
  std::vector<Span> out;
  if (!ras.rewind_scanlines()) return out;
  sl.reset(ras.min_x(), ras.max_x());
  while (ras.sweep_scanline(sl)) {
    auto span = sl.begin();
    for (unsigned n = sl.num_spans(); n; --n, ++span) {
      const int len = span->len;
      const int count = len < 0 ? 1 : len;
      out.push_back({sl.y(), span->x, len, std::vector<uint8_t>(span->covers, span->covers + count)});
    }
  }
  return out;
}

// The same spans folded into a count and a hash, for shapes of very many spans.
template <class Ras, class Scanline>
std::pair<size_t, uint64_t> digest_of(Ras& ras, Scanline& sl) {
  size_t count = 0;
  uint64_t hash = 14695981039346656037ull;
  auto mix = [&hash](int64_t v) { hash = (hash ^ static_cast<uint64_t>(v)) * 1099511628211ull; };
  if (!ras.rewind_scanlines()) return {0, hash};
  sl.reset(ras.min_x(), ras.max_x());
  while (ras.sweep_scanline(sl)) {
    auto span = sl.begin();
    for (unsigned n = sl.num_spans(); n; --n, ++span) {
      ++count;
      mix(sl.y());
      mix(span->x);
      mix(span->len);
      for (int i = 0; i < (span->len < 0 ? 1 : span->len); ++i) mix(span->covers[i]);
    }
  }
  return {count, hash};
}

template <class Ras>
void add_shape(Ras& ras, const Shape& shape) {
  if (shape.clip)
    ras.clip_box(shape.clip->x0, shape.clip->y0, shape.clip->x1, shape.clip->y1);
  else
    ras.reset_clipping();
  ras.filling_rule(shape.even_odd ? agg::fill_even_odd : agg::fill_non_zero);
  ras.reset();
  agg::path_storage path;
  shape.build(path);
  if (shape.stroke > 0) {
    agg::conv_stroke<agg::path_storage> stroke(path);
    stroke.width(shape.stroke);
    stroke.line_join(agg::round_join);
    stroke.line_cap(agg::round_cap);
    ras.add_path(stroke);
  } else {
    ras.add_path(path);
  }
}

void polygon(agg::path_storage& path, const std::vector<std::pair<double, double>>& points) {
  for (size_t i = 0; i < points.size(); ++i) {
    if (i == 0)
      path.move_to(points[i].first, points[i].second);
    else
      path.line_to(points[i].first, points[i].second);
  }
  path.close_polygon();
}

std::vector<std::pair<double, double>> random_points(uint32_t seed, int n, double x0, double y0, double x1, double y1) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> x(x0, x1), y(y0, y1);
  std::vector<std::pair<double, double>> points;
  for (int i = 0; i < n; ++i) {
    const double px = x(rng);  // x before y: the order of a call's arguments is not fixed
    points.emplace_back(px, y(rng));
  }
  return points;
}

std::vector<std::pair<double, double>> star(double cx, double cy, double outer, double inner, int spikes) {
  std::vector<std::pair<double, double>> points;
  for (int i = 0; i < 2 * spikes; ++i) {
    const double r = i % 2 ? inner : outer, a = M_PI * i / spikes;
    points.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
  }
  return points;
}

std::vector<Shape> shapes() {
  std::vector<Shape> out;
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    for (bool even_odd : {false, true}) {
      Shape s{"random " + std::to_string(seed), [seed](agg::path_storage& p) {
                polygon(p, random_points(seed, 5 + 7 * static_cast<int>(seed), -40, -30, kWidth + 40, kHeight + 30));
              }};
      s.even_odd = even_odd;
      out.push_back(s);
    }
  }
  out.push_back({"small random pieces", [](agg::path_storage& p) {
                   for (uint32_t k = 0; k < 40; ++k) {
                     const double x = 13.37 * k + 3.1, y = 9.1 * (k % 11) + 2.7;
                     polygon(p, random_points(100 + k, 4 + k % 5, x, y, x + 25, y + 30));
                   }
                 }});
  for (bool even_odd : {false, true}) {
    Shape s{"star", [](agg::path_storage& p) { polygon(p, star(350.3, 210.7, 200, 40, 17)); }};
    s.even_odd = even_odd;
    out.push_back(s);
    Shape h{"holes", [](agg::path_storage& p) {
              polygon(p, {{20.5, 20.25}, {600.75, 30.5}, {580.1, 400.9}, {30.3, 390.6}});
              polygon(p, {{100.2, 100.7}, {100.9, 300.1}, {300.4, 290.3}, {290.8, 110.2}});  // reversed
              polygon(p, {{350.2, 100.7}, {500.9, 110.1}, {480.4, 300.3}, {360.8, 290.2}});  // same way
            }};
    h.even_odd = even_odd;
    out.push_back(h);
  }
  out.push_back({"clip box", [](agg::path_storage& p) { polygon(p, star(300, 200, 260, 90, 9)); },
                 Box{50.3, 40.7, 500.2, 300.9}});
  out.push_back({"no clip box", [](agg::path_storage& p) { polygon(p, star(300, 200, 150, 60, 9)); }, std::nullopt});
  out.push_back({"far outside", [](agg::path_storage& p) {
                   polygon(p, {{-1e7, -3e6}, {2e7, 210.5}, {350.5, 1e8}, {-5e6, 4e6}});
                   polygon(p, {{-1e9, -1e9}, {-1e9 + 10, -1e9}, {-1e9, -1e9 + 10}});
                 }});
  out.push_back({"slivers", [](agg::path_storage& p) {
                   for (int k = 0; k < 30; ++k) {
                     const double x = 10.13 + 20.7 * k, w = 0.003 * (k + 1);
                     polygon(p, {{x, 5.2}, {x + w, 5.2}, {x + 7.77 + w, 410.6}, {x + 7.77, 410.6}});
                     polygon(p, {{5.1, 3.3 + 13.1 * k}, {690.7, 3.3 + 13.1 * k + w}, {5.1, 3.3 + 13.1 * k + 2 * w}});
                   }
                 }});
  out.push_back({"long thin stroke",
                 [](agg::path_storage& p) {
                   p.move_to(-100.5, 3.3);
                   for (int k = 1; k < 60; ++k) p.line_to(12.31 * k, 3.3 + 400.0 * ((k * 37) % 60) / 60.0);
                 },
                 Box{0, 0, kWidth, kHeight}, false, 0.3});
  out.push_back({"wide stroke, self-overlapping",
                 [](agg::path_storage& p) {
                   auto pts = random_points(77, 25, 0, 0, kWidth, kHeight);
                   p.move_to(pts[0].first, pts[0].second);
                   for (size_t k = 1; k < pts.size(); ++k) p.line_to(pts[k].first, pts[k].second);
                 },
                 Box{0, 0, kWidth, kHeight}, false, 23.5});
  out.push_back({"axis-aligned and vertical edges", [](agg::path_storage& p) {
                   polygon(p, {{10, 10}, {200, 10}, {200, 300}, {10, 300}});
                   polygon(p, {{300.5, 10.5}, {400.5, 10.5}, {400.5, 300.5}, {300.5, 300.5}});
                   polygon(p, {{450.25, 20.75}, {450.25, 400.125}, {451.0, 400.125}, {451.0, 20.75}});
                 }});
  out.push_back({"degenerate", [](agg::path_storage& p) {
                   polygon(p, {{10, 10}, {300, 200}, {10, 10}});
                   polygon(p, {{50.5, 50.5}});
                   polygon(p, {{60.5, 70.5}, {60.5, 70.5}, {60.5, 70.5}});
                 }});
  // Unclipped lines wider than 16384 pixels, which AGG cuts in two (runs stay shorter than
  // the 32768 pixels a scanline's span can hold).
  out.push_back({"lines AGG splits", [](agg::path_storage& p) {
                   polygon(p, {{-2000.5, 10.5}, {17000.25, 200.25}, {17000.75, 300}, {-2000, 250}});
                 },
                 std::nullopt});
  return out;
}

// Every span of every scanline, through both scanline kinds, as AGG gives them.
TEST(BandRasterizer, ScanlinesAsAggSweepsThem) {
  AggRasterizer agg_ras;
  BandRasterizer band;
  agg::scanline_p8 p8a, p8b;
  agg::scanline_u8 u8a, u8b;
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.name + (shape.even_odd ? " (even-odd)" : " (non-zero)"));
    add_shape(agg_ras, shape);
    add_shape(band, shape);
    const std::vector<Span> want = spans_of(agg_ras, p8a);
    EXPECT_EQ(spans_of(band, p8b), want);
    // Swept once more from the same cells, unpacked.
    EXPECT_EQ(spans_of(band, u8b), spans_of(agg_ras, u8a));
  }
}

TEST(BandRasterizer, TakesUnusualShapesThroughTheCellList) {
  BandRasterizer band;
  agg::scanline_p8 sl;
  for (const Shape& shape : shapes()) {
    add_shape(band, shape);
    spans_of(band, sl);
    EXPECT_EQ(band.used_cell_list(), shape.name == "lines AGG splits") << shape.name;
  }
}

// Gammas: one that keeps zero at zero goes through the band, one that lifts it through the
// cell list; both as AGG.
TEST(BandRasterizer, GammaAsAgg) {
  const std::vector<Shape> all = shapes();
  struct Lift {
    double operator()(double x) const { return 0.25 + 0.75 * x; }
  };
  for (int g = 0; g < 3; ++g) {
    AggRasterizer agg_ras;
    BandRasterizer band;
    if (g == 0) {
      agg_ras.gamma(agg::gamma_multiply(0.6));
      band.gamma(agg::gamma_multiply(0.6));
    } else if (g == 1) {
      agg_ras.gamma(agg::gamma_threshold(0.5));
      band.gamma(agg::gamma_threshold(0.5));
    } else {
      agg_ras.gamma(Lift{});
      band.gamma(Lift{});
    }
    agg::scanline_p8 a, b;
    for (size_t i = 0; i < all.size(); i += 3) {
      SCOPED_TRACE(all[i].name + " gamma " + std::to_string(g));
      add_shape(agg_ras, all[i]);
      add_shape(band, all[i]);
      EXPECT_EQ(spans_of(band, b), spans_of(agg_ras, a));
      EXPECT_EQ(band.used_cell_list(), g == 2 || all[i].name == "lines AGG splits");
    }
  }
}

// A sweep left half done leaves nothing behind for the next shape.
TEST(BandRasterizer, SweepLeftHalfDone) {
  const std::vector<Shape> all = shapes();
  AggRasterizer agg_ras;
  BandRasterizer band;
  agg::scanline_p8 a, b;
  for (size_t i = 0; i + 1 < all.size(); ++i) {
    SCOPED_TRACE(all[i].name + ", then " + all[i + 1].name);
    add_shape(band, all[i]);
    if (band.rewind_scanlines()) {
      b.reset(band.min_x(), band.max_x());
      for (size_t rows = 0; rows < 3 + 17 * i && band.sweep_scanline(b);) ++rows;
    }
    add_shape(agg_ras, all[i + 1]);
    add_shape(band, all[i + 1]);
    EXPECT_EQ(spans_of(band, b), spans_of(agg_ras, a));
  }
}

// The pixels of every shape drawn in turn in translucent colours, through AGG's solid and
// unpacked renderers and the canvas's pixel writer.
TEST(BandRasterizer, PixelsAsAggDrawsThem) {
  const std::vector<Shape> all = shapes();
  auto draw = [&](auto& ras) {
    std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4, 255);
    agg::rendering_buffer rows(pixels.data(), kWidth, kHeight, kWidth * 4);
    PixelWriter32 writer(rows);
    agg::renderer_base<PixelWriter32> renderer(writer);
    agg::scanline_p8 p8;
    agg::scanline_u8 u8;
    for (size_t i = 0; i < all.size(); ++i) {
      add_shape(ras, all[i]);
      const agg::rgba8 colour(static_cast<uint8_t>(40 * i), static_cast<uint8_t>(255 - 30 * i),
                              static_cast<uint8_t>(90 + 70 * i), static_cast<uint8_t>(60 + 40 * (i % 5)));
      if (i % 2)
        agg::render_scanlines_aa_solid(ras, p8, renderer, colour);
      else
        agg::render_scanlines_aa_solid(ras, u8, renderer, colour);
    }
    return pixels;
  };
  AggRasterizer agg_ras;
  BandRasterizer band;
  const std::vector<uint8_t> want = draw(agg_ras);
  const std::vector<uint8_t> got = draw(band);
  ASSERT_EQ(got.size(), want.size());
  size_t differ = 0;
  for (size_t i = 0; i < got.size(); ++i) differ += got[i] != want[i];
  EXPECT_EQ(differ, 0u);
}

// What a renderer is asked to draw: AGG's `renderer_base` calls of a one-colour sweep, with
// the coverages of each span of cells.
struct CallLog {
  using color_type = agg::rgba8;
  struct Call {
    bool cells;
    int x, y, end;  // end: the length of a span of cells, the last x of a run of one coverage
    std::vector<uint8_t> covers;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;
  void blend_solid_hspan(int x, int y, int len, const color_type&, const agg::int8u* covers) {
    calls.push_back({true, x, y, len, std::vector<uint8_t>(covers, covers + len)});
  }
  void blend_hline(int x1, int y, int x2, const color_type&, agg::int8u cover) {
    calls.push_back({false, x1, y, x2, {cover}});
  }
};

// The one-colour sweep straight from the cells makes the calls AGG's `render_scanlines_aa_solid`
// makes from a packed scanline, call for call, under both fill rules and gammas, also for a
// shape of cells that sum to nothing (a run split in two), a sweep left half done before it,
// and shapes through the cell list.
TEST(BandRasterizer, RendersOneColourAsAggDoes) {
  std::vector<Shape> all = shapes();
  all.push_back({"runs split by cells that sum to nothing", [](agg::path_storage& p) {
                   polygon(p, {{10.5, 10.5}, {400.5, 10.5}, {400.5, 200.5}, {10.5, 200.5}});
                   polygon(p, {{100, 50.5}, {300, 50.5}, {300, 150.5}, {100, 150.5}});  // covered twice, edges on cell borders
                   polygon(p, {{150.5, 80.25}, {150.5, 120.75}, {200.5, 120.75}, {200.5, 80.25}});  // and taken out
                 }});
  for (int g = 0; g < 2; ++g) {
    AggRasterizer agg_ras;
    BandRasterizer band;
    if (g == 1) {
      agg_ras.gamma(agg::gamma_multiply(0.6));
      band.gamma(agg::gamma_multiply(0.6));
    }
    agg::scanline_p8 a, b;
    const agg::rgba8 colour(10, 20, 30, 200);
    for (size_t i = 0; i < all.size(); ++i) {
      SCOPED_TRACE(all[i].name + (all[i].even_odd ? " (even-odd)" : " (non-zero)") + " gamma " + std::to_string(g));
      if (i % 4 == 1) {  // a sweep of the shape before left half done
        add_shape(band, all[i - 1]);
        if (band.rewind_scanlines()) {
          b.reset(band.min_x(), band.max_x());
          for (int rows = 0; rows < 5 && band.sweep_scanline(b);) ++rows;
        }
      }
      add_shape(agg_ras, all[i]);
      add_shape(band, all[i]);
      CallLog want, got;
      agg::render_scanlines_aa_solid(agg_ras, a, want, colour);
      band.render_solid(b, got, colour);
      EXPECT_EQ(got.calls, want.calls);
      EXPECT_EQ(band.used_cell_list(), all[i].name == "lines AGG splits");
      // Drawn once more from the same lines.
      CallLog again;
      band.render_solid(b, again, colour);
      EXPECT_EQ(again.calls, want.calls);
    }
  }
}

// A shape taller and wider than one band: the lines carried from band to band.
TEST(BandRasterizer, ShapesOverManyBands) {
  constexpr double kBig = 3000;
  AggRasterizer agg_ras;
  BandRasterizer band;
  agg::scanline_p8 a, b;
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    Shape s{"big random " + std::to_string(seed),
            [seed](agg::path_storage& p) { polygon(p, random_points(seed * 11, 40, -10, -10, kBig + 10, kBig + 10)); },
            Box{0, 0, kBig, kBig}, seed % 2 == 0, seed == 3 ? 4.5 : 0};
    SCOPED_TRACE(s.name);
    add_shape(agg_ras, s);
    add_shape(band, s);
    EXPECT_EQ(spans_of(band, b), spans_of(agg_ras, a));
    EXPECT_FALSE(band.used_cell_list());
  }
}

}  // namespace

namespace {

// More cells than AGG keeps (it drops those beyond 1024 blocks of 4096): the shape goes
// through AGG's cell list, which drops the same ones. AGG's rasteriser, once at its limit,
// takes no cell again; this one draws the shapes after it as a fresh AGG rasteriser does.
TEST(BandRasterizer, MoreCellsThanAggKeeps) {
  Shape huge{"many long spikes", [](agg::path_storage& p) { polygon(p, star(350.5, 210.5, 600, 0.5, 8000)); }};
  const std::vector<Shape> all = shapes();
  BandRasterizer band;
  agg::scanline_p8 a, b;
  AggRasterizer agg_ras;
  add_shape(agg_ras, huge);
  add_shape(band, huge);
  EXPECT_EQ(digest_of(band, b), digest_of(agg_ras, a));
  EXPECT_TRUE(band.used_cell_list());
  // After it: an ordinary shape (through the band) and one through the cell list again.
  for (const Shape& next : {all.front(), all.back()}) {
    SCOPED_TRACE(next.name);
    add_shape(agg_ras, next);
    EXPECT_TRUE(spans_of(agg_ras, a).empty());  // AGG's, spent
    AggRasterizer fresh;
    add_shape(fresh, next);
    add_shape(band, next);
    const std::vector<Span> want = spans_of(fresh, a);
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(spans_of(band, b), want);
    EXPECT_EQ(band.used_cell_list(), next.name == "lines AGG splits");
  }
}

}  // namespace

// Lines straight from the caller (`move_to_d`, `line_to_d`, `close_polygon`) between changes
// of the clip box, as AGG's rasteriser takes them: lines inside the box and lines that leave
// it, a clip box set or taken away in the middle of a path, and shapes that begin with a line
// from where the one before ended (the clipper's current point and its flags carry over
// from shape to shape and from box to box, and are kept while nothing is clipped).
TEST(BandRasterizer, CallerLinesAcrossClipBoxesAsAgg) {
  struct Step {
    char op;  // 'c' clip box, 'n' no clipping, 'm' move, 'l' line, 'z' close, 'r' reset
    double a = 0, b = 0, c = 0, d = 0;
  };
  const std::vector<std::vector<Step>> shapes = {
      // Inside, then out past the right and the bottom and back.
      {{'c', 0, 0, 300, 200}, {'m', 10.3, 10.7}, {'l', 120.2, 15.9}, {'l', 350.5, 80.1}, {'l', 280.4, 250.3},
       {'l', 60.6, 150.2}, {'z'}},
      // No move: the first line starts where the last shape's close left the clipper.
      {{'r'}, {'l', 200.5, 40.25}, {'l', 150.75, 180.5}, {'z'}},
      // The box changes after lines inside it: the current point is outside the new box.
      {{'r'}, {'m', 20.5, 20.5}, {'l', 250.25, 30.75}, {'c', 0, 0, 100, 100}, {'l', 90.5, 95.25}, {'l', 40.5, 60.5},
       {'z'}},
      // Clipping taken away mid-path, then a box given in reverse corner order.
      {{'r'}, {'m', -40.5, 30.5}, {'l', 80.25, -20.75}, {'n'}, {'l', 160.5, 120.5}, {'l', 30.25, 190.75},
       {'c', 250, 180, 5, 5}, {'l', 120.5, 260.5}, {'l', -30.5, 100.5}, {'z'}},
      // Wholly outside on one side, then crossing every edge.
      {{'r'}, {'c', 10, 10, 200, 150}, {'m', -50.5, -40.5}, {'l', -20.25, -60.5}, {'l', -5.5, 400.25},
       {'l', 420.75, 300.5}, {'l', 380.5, -80.25}, {'z'}},
      // No move again, after the shape outside.
      {{'r'}, {'l', 100.5, 100.5}, {'l', 20.5, 120.5}},
      // A point outside a box, lines without clipping, a wider box: the clipper still holds
      // the flags of the point outside the first box.
      {{'r'}, {'c', 0, 0, 100, 100}, {'m', 150.5, 50.5}, {'n'}, {'l', 60.5, 40.5}, {'l', 50.25, 70.5},
       {'c', 0, 0, 300, 200}, {'l', 20.5, 90.5}, {'l', 80.5, 10.5}, {'z'}},
  };
  AggRasterizer agg_ras;
  BandRasterizer band;
  agg::scanline_p8 a, b;
  for (size_t i = 0; i < shapes.size(); ++i) {
    SCOPED_TRACE("shape " + std::to_string(i));
    auto apply = [&](auto& ras) {
      for (const Step& s : shapes[i]) {
        switch (s.op) {
          case 'c': ras.clip_box(s.a, s.b, s.c, s.d); break;
          case 'n': ras.reset_clipping(); break;
          case 'm': ras.move_to_d(s.a, s.b); break;
          case 'l': ras.line_to_d(s.a, s.b); break;
          case 'z': ras.close_polygon(); break;
          case 'r': ras.reset(); break;
        }
      }
    };
    apply(agg_ras);
    apply(band);
    const std::vector<Span> want = spans_of(agg_ras, a);
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(spans_of(band, b), want);
  }
}

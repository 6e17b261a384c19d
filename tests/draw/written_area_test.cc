// test-label: draw
// The written area of a canvas blended over others (the map window's overlay): its blocks
// marked and cleared, and a canvas that keeps it blending exactly as one that does not,
// after every kind of drawing - so no drawing path forgets to mark what it writes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "draw/agg_canvas.h"
#include "draw/draw_records.h"

namespace {

// The marked columns of row y, as runs.
std::vector<std::pair<int, int>> runs(const WrittenArea& a, int y, int from, int to) {
  std::vector<std::pair<int, int>> v;
  a.ForEachRun(y, from, to, [&](int32_t x0, int32_t x1) { v.emplace_back(x0, x1); });
  return v;
}

TEST(WrittenArea, BlocksAreMarkedAndClearedWhole) {
  WrittenArea a;
  a.Reset(1920, 4);
  ASSERT_EQ(a.shift(), 5);  // 60 blocks of 32 pixels
  using Runs = std::vector<std::pair<int, int>>;
  EXPECT_EQ(runs(a, 0, 0, 1920), Runs{});
  a.Mark(40, 41, 0);
  a.Mark(1900, 1920, 0);
  a.Mark(100, 200, 0);
  EXPECT_EQ(runs(a, 0, 0, 1920), (Runs{{32, 64}, {96, 224}, {1888, 1920}}));
  EXPECT_EQ(runs(a, 0, 50, 1900), (Runs{{50, 64}, {96, 224}, {1888, 1900}})) << "cut to the range asked for";
  // A clear of part of a block keeps its mark; a clear reaching the last (short) column keeps none.
  a.ClearRect(97, 0, 1920, 1);
  EXPECT_EQ(runs(a, 0, 0, 1920), (Runs{{32, 64}, {96, 128}}));
  a.ClearRect(0, 0, 64, 1);
  EXPECT_EQ(runs(a, 0, 0, 1920), (Runs{{96, 128}}));
  // Out-of-range rows and columns are ignored.
  a.Mark(-50, 5000, 7);
  a.Mark(-50, -10, 1);
  EXPECT_EQ(runs(a, 1, 0, 1920), Runs{});
  a.MarkRect(-10, -10, 3000, 3000);
  EXPECT_EQ(runs(a, 3, 0, 1920), (Runs{{0, 1920}}));
  a.ClearAll();
  EXPECT_EQ(runs(a, 3, 0, 1920), Runs{});
  // Narrow and wide canvases: at most 64 blocks, never narrower than 4 pixels.
  WrittenArea narrow, wide;
  narrow.Reset(10, 1);
  wide.Reset(10000, 1);
  EXPECT_EQ(narrow.shift(), 2);
  EXPECT_LE(10000 >> wide.shift(), 64);
  wide.Mark(9999, 10000, 0);
  EXPECT_EQ(runs(wide, 0, 0, 10000).back().second, 10000);
}

constexpr int kW = 160, kH = 120;

// An opaque ground of random colours.
std::unique_ptr<Dib32Canvas> ground() {
  auto g = std::make_unique<Dib32Canvas>(static_cast<float>(kW), static_cast<float>(kH), false);
  std::mt19937 rng(9);
  for (int y = 0; y < kH; ++y) {
    uint8_t* row = g->Row(y);
    for (int x = 0; x < kW; ++x) {
      const uint32_t c = 0xFF000000u | (rng() & 0xFFFFFFu);
      std::memcpy(row + 4 * x, &c, 4);
    }
  }
  return g;
}

std::vector<uint8_t> pixels(Dib32Canvas& c) {
  std::vector<uint8_t> v;
  for (int y = 0; y < kH; ++y) v.insert(v.end(), c.Row(y), c.Row(y) + 4 * kW);
  return v;
}

TEST(WrittenArea, AKeptAreaBlendsAsTheWholeCanvasAfterEveryKindOfDrawing) {
  Pen pen;
  pen.colour = 0xC0203040u;
  pen.width = 3;
  Brush brush;
  brush.colour = 0x90A0B0C0u;
  Brush opaque;
  opaque.colour = 0xFF10E020u;
  auto picture = std::make_unique<BitmapCanvas>(20.0f, 14.0f, false);
  picture->Clear(0xB04080C0u, nullptr);
  Font font;
  font.face = sunvex::str_t(u"DejaVu Sans");
  font.size = 14;
  font.colour = 0xFF000000u;
  const PointF triangle[3] = {{10, 100}, {60, 70}, {40, 115}};
  const RectF corner{140, 100, 158, 118}, erased{0, 0, 100, 60};
  const PointF line[3] = {{5, 5}, {150, 40}, {100, 110}};
  struct Step {
    const char* what;
    std::function<void(AggCanvas<PixelWriter32>&)> draw;
  };
  const std::vector<Step> steps = {
      {"rectangle", [&](auto& c) { c.DrawRect(&pen, &brush, RectF{70, 10, 120, 50}); }},
      {"rounded rectangle", [&](auto& c) { c.DrawRoundRect(&pen, &opaque, RectF{100, 60, 150, 100}, 6); }},
      {"ellipse", [&](auto& c) { c.DrawEllipse(nullptr, &brush, 3, 60, 40, 90); }},
      {"polygon", [&](auto& c) { c.DrawPolygon(&pen, &brush, triangle, 3); }},
      {"polyline", [&](auto& c) { c.DrawPolyline(&pen, line, 3); }},
      {"text", [&](auto& c) {
         const std::u16string t = u"Trelmoss";
         c.DrawText(font, t.data(), static_cast<int32_t>(t.size()), PointF{20, 20}, 2);
       }},
      {"picture", [&](auto& c) { c.DrawBitmap(picture->GetBitmap(), RectF{130, 5, 150, 19}, false, 255); }},
      {"scaled picture", [&](auto& c) { c.DrawBitmap(picture->GetBitmap(), RectF{5, 30, 47, 51}, false, 200); }},
      {"turned picture", [&](auto& c) {
         c.DrawBitmapTransformed(picture->GetBitmap(), PointF{80, 80}, 33, false, 255, 1.5, 1.5, true, false);
       }},
      {"cleared rectangle", [&](auto& c) { c.Clear(0x80FF00FFu, &corner); }},
      {"copied canvas", [&](auto& c) { c.DrawCanvas(picture.get(), PointF{0, 0}, RectF{2, 100, 22, 114}, false); }},
      {"blended canvas", [&](auto& c) { c.DrawCanvas(picture.get(), PointF{0, 0}, RectF{50, 2, 70, 16}, true); }},
      {"within clip polygons", [&](auto& c) {
         const PointF ring[4] = {{0, 0}, {kW, 0}, {kW, 50}, {0, kH}};
         const int32_t n = 4;
         c.SetClipPolygons(ring, &n, 1);
         c.DrawRect(nullptr, &brush, RectF{0, 40, 90, 80});
         c.ResetClip();
       }},
      {"written through a row", [&](auto& c) {
         const uint32_t v = 0xFF0000FFu;
         std::memcpy(c.Row(117) + 4 * 155, &v, 4);
       }},
      {"partly erased", [&](auto& c) { c.Clear(kTransparentWhite, &erased); }},
  };
  // Each step on a fresh pair, and all of them in turn on one pair.
  Dib32Canvas all_kept(kW, kH, false), all_plain(kW, kH, false);
  track_written_area(&all_kept);
  all_kept.Clear(kTransparentWhite, nullptr);
  all_plain.Clear(kTransparentWhite, nullptr);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    Dib32Canvas kept(kW, kH, false), plain(kW, kH, false);
    track_written_area(&kept);
    kept.Clear(kTransparentWhite, nullptr);
    ASSERT_NE(kept.written_area(), nullptr);
    EXPECT_EQ(kept.written_area()->row(kH / 2), 0u) << "a cleared canvas holds nothing";
    for (auto pair : {std::make_pair(&kept, &plain), std::make_pair(&all_kept, &all_plain)}) {
      s.draw(*pair.first);
      s.draw(*pair.second);
      auto over_kept = ground(), over_plain = ground();
      over_kept->DrawCanvas(pair.first, PointF{0, 0}, RectF{0, 0, kW, kH}, true);
      over_plain->DrawCanvas(pair.second, PointF{0, 0}, RectF{0, 0, kW, kH}, true);
      ASSERT_EQ(pixels(*over_kept), pixels(*over_plain));
      if (pair.first == &all_kept) ASSERT_NE(pixels(*over_kept), pixels(*ground())) << "something was drawn";
    }
  }
}

// Erasing an element's rectangle and the whole canvas gives the blocks up again.
TEST(WrittenArea, ClearsGiveTheAreaUp) {
  Dib32Canvas c(kW, kH, false);
  track_written_area(&c);
  EXPECT_NE(c.written_area()->row(0), 0u) << "everything counts until the first clear";
  c.Clear(kTransparentWhite, nullptr);
  Brush brush;
  brush.colour = 0x80FFFFFFu;
  c.DrawRect(nullptr, &brush, RectF{8, 8, 40, 20});
  EXPECT_NE(c.written_area()->row(10), 0u);
  EXPECT_EQ(c.written_area()->row(30), 0u);
  const RectF whole_blocks{0, 0, 48, 24};
  c.Clear(kTransparentWhite, &whole_blocks);
  EXPECT_EQ(c.written_area()->row(10), 0u);
  c.DrawRect(nullptr, &brush, RectF{8, 8, 40, 20});
  c.Clear(0u, nullptr);
  EXPECT_EQ(c.written_area()->row(10), 0u);
  // Other canvases keep none.
  Dib565Canvas other(10, 10, false);
  track_written_area(&other);
  EXPECT_EQ(other.written_area(), nullptr);
}

}  // namespace

// test-label: mapwindow
// `stretch_view_image`: the reduced case (the whole image scaled by the part's width
// against the image's, centred in the destination) and the enlarged case (the part's
// whole-pixel box scaled into the destination), on memory canvases.
#include "ui/mapwindow/stretch_view_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "draw/agg_canvas.h"
#include "draw/pixel_writers.h"

namespace {

using Pexlor::UI::stretch_view_image;

constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u, kYellow = 0xFF00FFFFu;
constexpr uint32_t kGrey = 0xFF808080u;

// 40 x 40 in four quadrants: red, green over blue, yellow.
std::unique_ptr<Canvas> quadrants() {
  std::unique_ptr<Canvas> c(create_canvas(false, 40, 40, false));
  c->Clear(kRed, nullptr);
  const RectF tr{20, 0, 40, 20}, bl{0, 20, 20, 40}, br{20, 20, 40, 40};
  c->Clear(kGreen, &tr);
  c->Clear(kBlue, &bl);
  c->Clear(kYellow, &br);
  return c;
}

std::unique_ptr<Canvas> grey_target_of(float w, float h) {
  std::unique_ptr<Canvas> c(create_canvas(false, w, h, false));
  c->Clear(kGrey, nullptr);
  return c;
}
std::unique_ptr<Canvas> grey_target() { return grey_target_of(40, 40); }

TEST(StretchViewImage, TheFullRectangleIsDrawnUnscaled) {
  auto from = quadrants();
  auto to = grey_target();
  const RectF whole{0, 0, 40, 40};
  stretch_view_image(false, whole, whole, from.get(), to.get());
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x)
      ASSERT_EQ(to->GetPixel(static_cast<float>(x), static_cast<float>(y)),
                from->GetPixel(static_cast<float>(x), static_cast<float>(y)))
          << x << "," << y;
}

TEST(StretchViewImage, APartTwiceAsWideShowsTheWholeImageAtHalfSizeCentred) {
  auto from = quadrants();
  auto to = grey_target();
  stretch_view_image(false, RectF{0, 0, 40, 40}, RectF{-20, -20, 60, 60}, from.get(), to.get());
  // The image lies in (10, 10)-(30, 30): each quadrant 10 x 10.
  const struct {
    int x, y;
    uint32_t colour;
  } probes[] = {{14, 14, kRed},  {25, 14, kGreen}, {14, 25, kBlue}, {25, 25, kYellow},
                {5, 5, kGrey},   {35, 20, kGrey},  {20, 35, kGrey}, {2, 38, kGrey}};
  for (const auto& p : probes)
    EXPECT_EQ(to->GetPixel(static_cast<float>(p.x), static_cast<float>(p.y)), p.colour) << p.x << "," << p.y;
}

TEST(StretchViewImage, ASmallPartIsEnlargedAboutTheDestinationCentre) {
  auto from = quadrants();
  auto to = grey_target();
  // The middle 19 x 19 (its whole-pixel box 20 x 20) doubled: the quadrants meet in the middle again.
  stretch_view_image(false, RectF{0, 0, 40, 40}, RectF{10, 10, 29, 29}, from.get(), to.get());
  const struct {
    int x, y;
    uint32_t colour;
  } probes[] = {{8, 8, kRed}, {31, 8, kGreen}, {8, 31, kBlue}, {31, 31, kYellow}};
  for (const auto& p : probes)
    EXPECT_EQ(to->GetPixel(static_cast<float>(p.x), static_cast<float>(p.y)), p.colour) << p.x << "," << p.y;
  // The zoom-out flag takes the enlarging path even when the part is not smaller.
  auto flagged = grey_target();
  stretch_view_image(true, RectF{0, 0, 40, 40}, RectF{0, 0, 40, 40}, from.get(), flagged.get());
  EXPECT_EQ(flagged->GetPixel(5, 5), kRed);
  EXPECT_EQ(flagged->GetPixel(34, 34), kYellow);
}

// The scaled copy between raster canvases agrees with the canvas's own bilinear picture
// drawing (the path every other canvas takes) away from the part's edges.
TEST(StretchViewImage, TheScaledCopyMatchesTheCanvasPictureDrawing) {
  std::unique_ptr<Canvas> from(create_canvas(false, 64, 48, false));
  std::mt19937 rng(5);
  for (int y = 0; y < 48; y += 4)
    for (int x = 0; x < 64; x += 4) {
      const RectF cell{static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + 4),
                       static_cast<float>(y + 4)};
      from->Clear(0xFF000000u | (rng() & 0xFFFFFFu), &cell);
    }
  const RectF d{0, 0, 100, 80}, r{8.5f, 6.25f, 56, 42};
  auto fast = grey_target_of(100, 80);
  stretch_view_image(false, d, r, from.get(), fast.get());
  // The same picture through DrawBitmap: the part's whole-pixel box (8, 6)-(57, 43) scaled
  // by 100 / 47.5 and 80 / 35.75 about the destination's centre, the whole image placed so.
  const double sx = 100 / 47.5, sy = 80 / 35.75, bw = 49, bh = 37;
  const double tx0 = 50 - sx * bw / 2, ty0 = 40 - sy * bh / 2;
  const RectF box{static_cast<float>(tx0), static_cast<float>(ty0), static_cast<float>(tx0 + sx * bw),
                  static_cast<float>(ty0 + sy * bh)};
  const RectF whole{static_cast<float>(tx0 - 8 * sx), static_cast<float>(ty0 - 6 * sy),
                    static_cast<float>(tx0 + (64 - 8) * sx), static_cast<float>(ty0 + (48 - 6) * sy)};
  auto general = grey_target_of(100, 80);
  general->SetClipRect(box);
  general->DrawBitmap(from->GetBitmap(), whole, false, 255);
  general->ResetClip();
  int worst = 0;
  for (int y = static_cast<int>(box.y0) + 2; y < static_cast<int>(box.y1) - 2; ++y)
    for (int x = static_cast<int>(box.x0) + 2; x < static_cast<int>(box.x1) - 2; ++x) {
      const uint32_t a = fast->GetPixel(static_cast<float>(x), static_cast<float>(y));
      const uint32_t b = general->GetPixel(static_cast<float>(x), static_cast<float>(y));
      for (int c = 0; c < 32; c += 8)
        worst = std::max(worst, std::abs(static_cast<int>((a >> c) & 0xFF) - static_cast<int>((b >> c) & 0xFF)));
    }
  EXPECT_LE(worst, 3);
}

// Every pixel of the scaled copy is the bilinear mix of its four texels (across by the
// column weight, then down by the row weight, each (a (256 - w) + b w) >> 8 per channel,
// texels off the picture clear), blended over the target: translucent and clear texels,
// odd widths, a picture reaching past the canvas, enlarged and reduced.
TEST(StretchViewImage, EveryPixelIsTheBilinearMixOfItsTexels) {
  constexpr int kW = 50, kH = 40;
  auto from = std::make_unique<BitmapCanvas>(static_cast<float>(kW), static_cast<float>(kH), false);
  std::mt19937 rng(11);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint32_t c = rng();
      if (x % 7 == 3) c |= 0xFF000000u;
      if (y % 9 == 4) c &= 0x00FFFFFFu;
      std::memcpy(from->Row(y) + 4 * x, &c, 4);
    }
  const auto texel = [&](int x, int y) -> uint32_t {
    if (x < 0 || y < 0 || x >= kW || y >= kH) return 0;
    uint32_t c;
    std::memcpy(&c, from->Row(y) + 4 * x, 4);
    return c;
  };
  struct Case {
    const char* what;
    RectF dest, part;
  } cases[] = {
      {"enlarged past the canvas", {0, 0, 37, 29}, {0, 0, 40, 31}},
      {"reduced", {3, 2, 40, 30}, {0, 0, 90, 70}},
  };
  // Both the loops this processor runs and the SSE2 ones every x86-64 processor runs.
  const bool avx2 = pixel_formula::use_avx2();
  for (const bool sse2_only : {false, true})
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SCOPED_TRACE(sse2_only ? "SSE2" : "as this processor runs it");
    auto to = grey_target_of(43, 33);
    pixel_formula::set_use_avx2(avx2 && !sse2_only);
    stretch_view_image(false, c.dest, c.part, from.get(), to.get());
    pixel_formula::set_use_avx2(avx2);
    // Where the header puts the whole picture in the reduced case: the part's width against
    // the picture's gives the scale, centred in the destination.
    const double wd = c.dest.x1 - c.dest.x0, hd = c.dest.y1 - c.dest.y0;
    const double m = (c.part.x1 - c.part.x0) / kW;
    const double ox = c.dest.x0 + (1 - 1 / m) * wd / 2, oy = c.dest.y0 + (1 - 1 / m) * hd / 2;
    const double tw = static_cast<float>(ox + wd / m) - static_cast<float>(ox);
    const double th = static_cast<float>(oy + hd / m) - static_cast<float>(oy);
    const double wx0 = static_cast<float>(ox), wy0 = static_cast<float>(oy);
    const auto first = [](double edge) { return static_cast<int>(std::ceil(edge - 0.5)); };
    int checked = 0, mismatched = 0, off_by_one = 0;
    for (int y = 0; y < 33; ++y)
      for (int x = 0; x < 43; ++x) {
        uint8_t expected[4] = {0x80, 0x80, 0x80, 0xFF};
        if (x >= first(wx0) && x < first(wx0 + tw) && y >= first(wy0) && y < first(wy0 + th)) {
          const double u = (x + 0.5 - wx0) * (kW / tw) - 0.5, v = (y + 0.5 - wy0) * (kH / th) - 0.5;
          const int i = static_cast<int>(std::floor(u)), j = static_cast<int>(std::floor(v));
          const uint32_t wx = static_cast<uint32_t>((u - std::floor(u)) * 256);
          const uint32_t wy = static_cast<uint32_t>((v - std::floor(v)) * 256);
          uint32_t p = 0;
          for (int k = 0; k < 32; k += 8) {
            const auto across = [&](int row) {
              return (((texel(i, row) >> k) & 0xFF) * (256 - wx) + ((texel(i + 1, row) >> k) & 0xFF) * wx) >> 8;
            };
            p |= ((across(j) * (256 - wy) + across(j + 1) * wy) >> 8) << k;
          }
          pixel_formula::blend32(expected, (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF, p >> 24, 255);
          ++checked;
        }
        uint32_t want;
        std::memcpy(&want, expected, 4);
        const uint32_t got = to->GetPixel(static_cast<float>(x), static_cast<float>(y));
        const uint32_t got_bgra = (got & 0xFF00FF00u) | (got & 0xFF) << 16 | (got >> 16 & 0xFF);
        int most = 0;
        for (int k = 0; k < 32; k += 8)
          most = std::max(most, std::abs(static_cast<int>((got_bgra >> k) & 0xFF) - static_cast<int>((want >> k) & 0xFF)));
        // A weight computed here may land one 256th away where u sits on a step.
        if (most > 1 && ++mismatched <= 5) ADD_FAILURE() << x << "," << y << std::hex << " " << got_bgra << " " << want;
        off_by_one += most == 1;
      }
    EXPECT_GT(checked, 300);
    EXPECT_EQ(mismatched, 0);
    EXPECT_LE(off_by_one, 40);
  }
}

TEST(StretchViewImage, EmptyRectanglesAndMissingCanvasesDrawNothing) {
  auto from = quadrants();
  auto to = grey_target();
  stretch_view_image(false, RectF{0, 0, 40, 40}, RectF{0, 0, -1, -1}, from.get(), to.get());
  stretch_view_image(false, RectF{0, 0, -1, -1}, RectF{0, 0, 40, 40}, from.get(), to.get());
  stretch_view_image(true, RectF{0, 0, 40, 40}, RectF{0, 0, 1e9f, 1e9f}, from.get(), to.get());
  stretch_view_image(false, RectF{0, 0, 40, 40}, RectF{0, 0, 40, 40}, nullptr, to.get());
  for (int y = 0; y < 40; y += 7)
    for (int x = 0; x < 40; x += 7) EXPECT_EQ(to->GetPixel(static_cast<float>(x), static_cast<float>(y)), kGrey);
}

}  // namespace

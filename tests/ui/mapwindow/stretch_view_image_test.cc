// test-label: mapwindow
// `stretch_view_image`: the reduced case (the whole image scaled by the part's width
// against the image's, centred in the destination) and the enlarged case (the part's
// whole-pixel box scaled into the destination), on memory canvases.
#include "ui/mapwindow/stretch_view_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>

#include "draw/agg_canvas.h"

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

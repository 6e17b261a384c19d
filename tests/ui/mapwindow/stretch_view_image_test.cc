// test-label: mapwindow
// `stretch_view_image`: the reduced case (the whole image scaled by the part's width
// against the image's, centred in the destination) and the enlarged case (the part's
// whole-pixel box scaled into the destination), on memory canvases.
#include "ui/mapwindow/stretch_view_image.h"

#include <gtest/gtest.h>

#include <memory>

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

std::unique_ptr<Canvas> grey_target() {
  std::unique_ptr<Canvas> c(create_canvas(false, 40, 40, false));
  c->Clear(kGrey, nullptr);
  return c;
}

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

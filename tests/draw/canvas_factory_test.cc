// test-label: draw
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "draw/agg_canvas.h"
#include "platform/surface.h"

namespace {

// Installs a fixed answer to the screen-format question for the lifetime of the object. The query
// is global to the process, so the destructor must clear it, or later tests would go on seeing
// this layout.
struct ScreenQuery {
  explicit ScreenQuery(platform::PixelLayout layout) {
    platform::set_screen_pixel_layout_query([layout] { return layout; });
  }
  ~ScreenQuery() { platform::set_screen_pixel_layout_query(nullptr); }
};

TEST(CanvasFactory, PicksTheCanvasOfTheScreenFormat) {
  // A want of 0 stands for a null canvas. Screens of 32, 24 and 8 bits all get the 32-bit canvas;
  // among the 16-bit rows the green mask decides, and with_alpha selects between the two 565
  // canvases.
  const struct { platform::PixelLayout layout; bool with_alpha; int32_t want; } cases[] = {
      {{32, 0xFF0000, 0xFF00, 0xFF}, false, type_ids::kDib32Canvas},
      {{24, 0xFF0000, 0xFF00, 0xFF}, false, type_ids::kDib32Canvas},
      {{8, 0, 0, 0}, false, type_ids::kDib32Canvas},
      {platform::PixelLayout::Rgb565(), false, type_ids::kDib565Canvas},
      {platform::PixelLayout::Rgb565(), true, type_ids::kDib565AlphaCanvas},
      {{16, 0x7C00, 0x03E0, 0x001F}, false, 0},  // 555: no canvas
  };
  for (const auto& c : cases) {
    // Must exist before create_canvas runs. It dies at the end of each pass, also through the
    // continue below, so no query is left for the check after the loop.
    ScreenQuery screen(c.layout);
    std::unique_ptr<Canvas> canvas(create_canvas(false, 30, 20, c.with_alpha));
    if (c.want == 0) {
      EXPECT_EQ(canvas, nullptr);
      continue;
    }
    ASSERT_NE(canvas, nullptr);
    EXPECT_NE(canvas->QueryType(c.want), nullptr) << c.want;
    EXPECT_EQ(canvas->GetBitmap()->width, 30);
    EXPECT_EQ(canvas->GetBitmap()->height, 20);
    // Bytes per row: 30 pixels x 4 = 120 for the 32-bit canvas, 30 x 2 = 60 for both 565 ones.
    EXPECT_EQ(canvas->GetBitmap()->Stride(), c.want == type_ids::kDib32Canvas ? 120u : 60u);
    std::unique_ptr<Canvas> twin(canvas->CreateCompatible(5, 6));
    EXPECT_NE(twin->QueryType(c.want), nullptr);
    EXPECT_EQ(twin->GetBitmap()->width, 5);
  }
  // Without a query the screen counts as 32-bit.
  std::unique_ptr<Canvas> canvas(create_canvas(true, 3, 3, false));
  EXPECT_NE(canvas->QueryType(type_ids::kDib32Canvas), nullptr);
}

TEST(CanvasFactory, TypeIdsAndSurfaces) {
  BitmapCanvas bitmap(4, 4, false);
  Dib32Canvas dib32(4, 4, false);
  Dib565Canvas dib565(4, 4, false);
  Dib565AlphaCanvas dib565a(4, 4, false);
  Canvas* all[] = {&bitmap, &dib32, &dib565, &dib565a};
  // Runs parallel to all[]: entry i is the id that canvas i must answer to, so both arrays need
  // the same order.
  const int32_t own[] = {type_ids::kBitmapCanvas, type_ids::kDib32Canvas, type_ids::kDib565Canvas,
                         type_ids::kDib565AlphaCanvas};
  for (int i = 0; i < 4; ++i) {
    Canvas* c = all[i];
    EXPECT_EQ(c->QueryType(type_ids::kCanvas), c);
    // TypeId gives the same base id for all four, so only QueryType can tell the classes apart.
    EXPECT_EQ(c->TypeId(), type_ids::kCanvas);
    EXPECT_EQ(c->GetDeviceKind(), kDeviceScreen);
    EXPECT_EQ(c->GetBitmap(), c->GetTargetBitmap());
    EXPECT_NE(c->QueryType(own[i]), nullptr);
    for (int j = 0; j < 4; ++j)
      if (j != i) EXPECT_EQ(c->QueryType(own[j]), nullptr);
    EXPECT_EQ(c->QueryType(type_ids::kGdiCanvas), nullptr);
  }
  EXPECT_EQ(bitmap.QueryType(type_ids::kDeviceSurface), nullptr);
  auto* surface = query_type<BitmapSurface>(&bitmap, type_ids::kBitmapSurface);
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(&surface->bitmap, bitmap.GetBitmap());
  EXPECT_EQ(surface->TypeId(), type_ids::kBitmapSurface);
  EXPECT_EQ(dib32.QueryType(type_ids::kBitmapSurface), nullptr);
  auto* device = query_type<DeviceSurface>(&dib565, type_ids::kDeviceSurface);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->surface, &dib565.surface());
  EXPECT_EQ(dib565.GetBitmap()->format, kBitmap16d);
  EXPECT_EQ(dib32.GetBitmap()->format, kBitmap32);
  // The bitmap does not own its pixels; they belong to the canvas's surface.
  EXPECT_EQ(dib32.GetBitmap()->owns, 0);
  // The canvas lock is re-entrant.
  dib32.Lock();
  dib32.Lock();
  dib32.Unlock();
  dib32.Unlock();
}

// A canvas over a surface it does not own draws into the surface's own pixels, canvas row 0
// being the top row as shown, and leaves what the surface held until drawn over.
TEST(CanvasFactory, ADib32CanvasOverASurfaceDrawsIntoItsPixelsTopRowFirst) {
  platform::MemorySurface surface(5, 4, platform::PixelLayout::Rgb32());
  surface.display_row(1)[4 * 2] = 0x11;  // pixel (2, 1): blue 0x11 (colour 0x00110000)
  {
    // The inner scope ends the canvas before the pixels are read, so the results must already be
    // in the surface, which outlives it.
    Dib32Canvas canvas(surface);
    EXPECT_EQ(&canvas.surface(), &surface);
    EXPECT_EQ(canvas.GetBitmap()->pixels, surface.bits());
    EXPECT_EQ(canvas.GetBitmap()->width, 5);
    EXPECT_EQ(canvas.GetBitmap()->height, 4);
    EXPECT_EQ(canvas.GetPixel(2, 1), 0x00110000u);
    const RectF top{0, 0, 5, 1};
    // The rectangle covers row 0 alone, so the pixel preset in row 1 has to survive.
    canvas.Clear(0xFF102030u, &top);
    Dib32Canvas other(5, 4, false);
    other.Clear(0x80405060u, nullptr);
    // Confined to row 3. The source's alpha 0x80 and its colour must arrive unscaled, as
    // 0x80405060.
    canvas.DrawCanvas(&other, PointF{0, 3}, RectF{0, 3, 5, 4}, false);
  }
  // A colour as the canvases take it (alpha, blue, green, red) from the bytes blue, green,
  // red, alpha.
  const auto pixel = [&](int32_t x, int32_t y) {
    // Clearing to 0xFF102030 leaves the bytes 10 20 30 FF, which this puts back together as
    // 0xFF102030.
    const uint8_t* p = surface.display_row(y) + 4 * x;
    return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
  };
  EXPECT_EQ(pixel(4, 0), 0xFF102030u);
  EXPECT_EQ(pixel(2, 1), 0x00110000u);
  EXPECT_EQ(pixel(2, 2), 0u);
  EXPECT_EQ(pixel(0, 3), 0x80405060u);
  platform::MemorySurface rgb565(5, 4, platform::PixelLayout::Rgb565());
  // Braces are needed: with parentheses the statement would declare a new variable called rgb565
  // instead of constructing a canvas from the surface.
  EXPECT_THROW(Dib32Canvas{rgb565}, std::invalid_argument);
}

}  // namespace

// test-label: draw
// The software device context's pixels: exclusive right and bottom edges, fill modes,
// origins, clip regions, blits, text placement and path capture.
#include "draw/soft_device_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace platform;

constexpr ColourRef kWhite = 0xFFFFFF;
// Red sits in the low byte of a ColourRef, so this constant reads the other way round from a
// 0xRRGGBB value.
constexpr ColourRef kRed = 0x0000FF;

BrushHandle solid(ColourRef colour) { return std::make_shared<const DcBrush>(BrushRecord{kDcBrushSolid, colour}); }
// Shapes drawn with this pen get no outline, so the pixels a test probes come from the fill alone.
PenHandle null_pen() { return std::make_shared<const DcPen>(PenRecord{kDcPenNull, 0, 0}); }

// Paints the whole surface white, taking its size from the caps so that it serves the different
// canvas sizes. The tests call it straight after construction, before a clip or an origin is set.
void clear(SoftDeviceContext& dc) {
  dc.FillRect({0, 0, dc.caps().horizontal_resolution, dc.caps().vertical_resolution},
              DcBrush(BrushRecord{kDcBrushSolid, kWhite}));
}

TEST(SoftDeviceContext, ShapesCoverTheirLeftAndTopEdgesOnly) {
  SoftDeviceContext dc(64, 48, PixelLayout::Rgb32());
  clear(dc);
  dc.SelectPen(null_pen());
  dc.SelectBrush(solid(kRed));
  // Sorted, the corners are (0, 0)-(4, 3): columns 0 to 3 and rows 0 to 2 turn red. The probes (3,
  // 2), (4, 2) and (3, 3) stand on either side of that edge.
  dc.Rectangle(4, 3, 0, 0);  // corners in any order
  dc.Ellipse(10, 0, 20, 10);
  dc.SelectPen(std::make_shared<const DcPen>(PenRecord{kDcPenSolid, 1, 0}));
  dc.MoveTo(0, 20);
  // The end point is left out: (4, 20) is the last black pixel and (5, 20) stays white.
  dc.LineTo(5, 20);
  dc.SetViewportOrg({30, 30});
  dc.SelectBrush(std::make_shared<const DcBrush>(BrushRecord{kDcBrushHollow, 0}));
  dc.Rectangle(0, 0, 6, 5);  // a one-pixel outline inside (30, 30)-(36, 35)
  // With the origin back at zero, the probe coordinates below mean the same in logical and in
  // surface terms.
  dc.SetViewportOrg({0, 0});

  struct Probe {
    int32_t x, y;
    ColourRef colour;
  };
  const Probe probes[] = {
      {0, 0, kRed},    {3, 2, kRed},   {4, 2, kWhite},  {3, 3, kWhite},   // rectangle
      {15, 5, kRed},   {10, 5, kRed},  {19, 5, kRed},   {20, 5, kWhite},  // ellipse
      {15, 9, kRed},   {15, 10, kWhite}, {10, 0, kWhite},
      {0, 20, 0},      {4, 20, 0},     {5, 20, kWhite}, {2, 21, kWhite},  // line
      {30, 30, 0},     {35, 34, 0},    {36, 34, kWhite}, {33, 32, kWhite},
  };
  for (const Probe& p : probes) EXPECT_EQ(dc.GetPixel(p.x, p.y), p.colour) << p.x << "," << p.y;
  // Reading outside the surface gives all 32 bits set, which differs from white (0xFFFFFF). Column
  // 64 is the first one past a width of 64.
  EXPECT_EQ(dc.GetPixel(-1, 0), 0xFFFFFFFFu);
  EXPECT_EQ(dc.GetPixel(64, 0), 0xFFFFFFFFu);
}

TEST(SoftDeviceContext, FillModeDecidesOverlaps) {
  // Two squares of one orientation overlapping in (10, 10)-(20, 20).
  const DcPoint points[] = {{0, 0}, {20, 0}, {20, 20}, {0, 20}, {10, 10}, {30, 10}, {30, 30}, {10, 30}};
  const int32_t counts[] = {4, 4};
  for (FillMode mode : {FillMode::kAlternate, FillMode::kWinding}) {
    SoftDeviceContext dc(40, 40, PixelLayout::Rgb32());
    clear(dc);
    dc.SelectPen(null_pen());
    dc.SelectBrush(solid(kRed));
    dc.SetPolyFillMode(mode);
    dc.PolyPolygon(points, counts);
    EXPECT_EQ(dc.GetPixel(5, 5), kRed);
    // (15, 15) lies in both squares. The edges around it wind twice in one direction, which is
    // non-zero and so filled, but an even crossing count leaves it out in alternate mode.
    EXPECT_EQ(dc.GetPixel(15, 15), mode == FillMode::kWinding ? kRed : kWhite);
    EXPECT_EQ(dc.GetPixel(29, 29), kRed);
    EXPECT_EQ(dc.GetPixel(30, 29), kWhite);
  }
}

TEST(SoftDeviceContext, ClipRegionsLimitFillsAndBlits) {
  SoftDeviceContext dc(40, 40, PixelLayout::Rgb32());
  clear(dc);
  const DcPoint triangle[] = {{0, 0}, {40, 0}, {0, 40}};
  const int32_t count = 3;
  dc.SelectClipPolygons(triangle, std::span<const int32_t>(&count, 1));
  dc.FillRect({0, 0, 40, 40}, DcBrush(BrushRecord{kDcBrushSolid, kRed}));
  // The triangle's long side is x + y = 40, so (5, 5) lies inside the clip and (35, 35), with a
  // sum of 70, lies outside.
  EXPECT_EQ(dc.GetPixel(5, 5), kRed);
  dc.SelectNoClip();
  EXPECT_EQ(dc.GetPixel(35, 35), kWhite);

  // A blit of a green block through a clip rectangle.
  MemorySurface green(10, 10, PixelLayout::Rgb32());
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 10; ++x) std::memcpy(green.display_row(y) + 4 * x, "\x00\xff\x00\xff", 4);
  dc.SelectClipRect({25, 25, 40, 40});
  // The block would cover 20 to 29 on both axes and the clip starts at 25, so only 25 to 29 may
  // turn green. (24, 24) is held back by the clip, (30, 30) by the block's own size.
  dc.BitBlt(20, 20, 10, 10, green, 0, 0);
  dc.SelectNoClip();
  EXPECT_EQ(dc.GetPixel(24, 24), kWhite);
  EXPECT_EQ(dc.GetPixel(25, 25), 0x00FF00u);
  EXPECT_EQ(dc.GetPixel(29, 29), 0x00FF00u);
  EXPECT_EQ(dc.GetPixel(30, 30), kWhite);
}

TEST(SoftDeviceContext, PicturesCopyOneToOneInEitherRowOrder) {
  // A 2 x 4 picture whose row r (from the top) holds grey 10 (r + 1).
  std::vector<uint8_t> top_down(2 * 4 * 4);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 2; ++c) std::memset(&top_down[(r * 2 + c) * 4], 10 * (r + 1), 4);
  std::vector<uint8_t> bottom_up(top_down.size());
  // The same picture with its rows reversed: stored row 0 is the bottom row, grey 40.
  for (int r = 0; r < 4; ++r) std::memcpy(&bottom_up[r * 8], &top_down[(3 - r) * 8], 8);
  for (bool is_top_down : {true, false}) {
    SoftDeviceContext dc(8, 8, PixelLayout::Rgb565());
    // A negative height marks the rows as stored from the top down, a positive one from the bottom
    // up. Both must give the same pixels below.
    const DibDescription d{2, is_top_down ? -4 : 4, 32};
    // Rows 1 and 2 of the picture: their lower edge is one row above the picture's.
    dc.DrawDib(3, 3, 2, 2, 0, 1, d, is_top_down ? top_down.data() : bottom_up.data());
    // Five bits keep 20 as 2, which expands to 16 (0x10); the six bits of green keep it as 5,
    // which expands to 20 (0x14).
    EXPECT_EQ(dc.GetPixel(3, 3), 0x101410u);  // grey 20 through RGB565
    EXPECT_EQ(dc.GetPixel(4, 4), 0x181c18u);  // grey 30
    // Two rows were drawn, at y 3 and 4. This test never clears the context, so the row below
    // still holds the zero the surface started with.
    EXPECT_EQ(dc.GetPixel(3, 5), 0u);
  }
}

TEST(SoftDeviceContext, TextIsPlacedByItsAlignmentAndEscapement) {
  // Counts the pixels that are not white and gives their bounding box, with right and bottom
  // exclusive. The box starts inverted so that the first ink pixel sets all four sides; without
  // ink it stays inverted.
  auto ink = [](SoftDeviceContext& dc, DcRect* box) {
    int n = 0;
    *box = {1000, 1000, -1, -1};
    for (int32_t y = 0; y < dc.caps().vertical_resolution; ++y)
      for (int32_t x = 0; x < dc.caps().horizontal_resolution; ++x)
        if (dc.GetPixel(x, y) != kWhite) {
          ++n;
          box->left = std::min(box->left, x), box->top = std::min(box->top, y);
          box->right = std::max(box->right, x + 1), box->bottom = std::max(box->bottom, y + 1);
        }
    return n;
  };
  auto font = [](int32_t escapement) {
    FontRecord r;
    r.height = -20;
    // The angle is in tenths of a degree, so 900 is a quarter turn. Both fields get it, so that
    // the letters turn together with their line.
    r.escapement = r.orientation = escapement;
    r.face = u"Arial";
    return std::make_shared<const DcFont>(r);
  };
  SoftDeviceContext top(80, 80, PixelLayout::Rgb32()), base(80, 80, PixelLayout::Rgb32());
  for (SoftDeviceContext* dc : {&top, &base}) {
    clear(*dc);
    dc->SelectFont(font(0));
    dc->SetBkMode(BackgroundMode::kTransparent);
  }
  const TextMetrics m = top.GetTextMetrics();
  EXPECT_GT(m.ascent, 10);
  EXPECT_EQ(m.height, m.ascent + m.descent);
  top.TextOut(5, 5, u"Hd");
  base.SetTextAlign(kTextAlignBaseline);
  // By default the y given is the top of the text. Moving it down by the ascent puts the baseline
  // where the first context has it, so both must show the same ink.
  base.TextOut(5, 5 + m.ascent, u"Hd");
  DcRect a, b;
  EXPECT_GT(ink(top, &a), 30);
  EXPECT_EQ(ink(base, &b), ink(top, &a));
  EXPECT_EQ(a, b);
  EXPECT_GE(a.top, 5);
  // Neither H nor d reaches below the baseline, so the ink ends there, with one row of tolerance.
  EXPECT_LE(a.bottom, 5 + m.ascent + 1);

  // Two lines measure two line heights, as wide as the wider line.
  const DcRect one = top.MeasureText(u"Hd");
  const DcRect two = top.MeasureText(u"Hd\r\nH");
  EXPECT_EQ(two.bottom, 2 * m.height);
  EXPECT_EQ(two.right, one.right);
  EXPECT_EQ(top.MeasureText(u""), (DcRect{}));

  // Turned a quarter counter-clockwise: the text runs up from the reference point.
  SoftDeviceContext turned(80, 80, PixelLayout::Rgb32());
  clear(turned);
  turned.SelectFont(font(900));
  turned.SetBkMode(BackgroundMode::kTransparent);
  turned.TextOut(20, 60, u"Hd");
  EXPECT_GT(ink(turned, &a), 30);
  EXPECT_LE(a.bottom, 61);
  EXPECT_GE(a.left, 20);
  EXPECT_LE(a.right, 20 + m.height + 1);
  EXPECT_GT(a.bottom - a.top, a.right - a.left);

  // An opaque background fills the text's box.
  SoftDeviceContext opaque(80, 80, PixelLayout::Rgb32());
  clear(opaque);
  opaque.SelectFont(font(0));
  opaque.SetBkColor(kRed);
  // No background mode is set on this context, so the box is filled because opaque is the mode it
  // starts in.
  opaque.TextOut(5, 5, u"Hd");
  EXPECT_EQ(opaque.GetPixel(5, 5), kRed);
  EXPECT_EQ(opaque.GetPixel(5, 5 + m.height - 1), kRed);
  EXPECT_EQ(opaque.GetPixel(5, 5 + m.height), kWhite);
}

TEST(SoftDeviceContext, CapturedTextIsStrokedByThePen) {
  SoftDeviceContext dc(60, 40, PixelLayout::Rgb32());
  clear(dc);
  dc.SetBkMode(BackgroundMode::kOpaque);
  dc.BeginPath();
  dc.TextOut(5, 5, u"H");
  dc.EndPath();
  // EndPath keeps the captured outline in the state until StrokePath uses it up, which leaves the
  // path empty again.
  EXPECT_FALSE(dc.state().path.empty());
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 60; ++x) ASSERT_EQ(dc.GetPixel(x, y), kWhite);  // nothing drawn yet
  dc.SelectPen(std::make_shared<const DcPen>(PenRecord{kDcPenSolid, 3, kRed}));
  dc.StrokePath();
  EXPECT_TRUE(dc.state().path.empty());
  int red = 0;
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 60; ++x) red += dc.GetPixel(x, y) == kRed;
  // Only pixels of the pen's exact colour count; a blended edge pixel would not add to the sum.
  EXPECT_GT(red, 20);

  const std::unique_ptr<DeviceContext> memory = dc.CreateCompatible(7, 5);
  ASSERT_NE(memory->surface(), nullptr);
  EXPECT_EQ(memory->surface()->width(), 7);
  EXPECT_EQ(memory->caps().vertical_resolution, 5);
  EXPECT_EQ(memory->surface()->layout().bits_per_pixel, 32);
}

}  // namespace

// test-label: draw
// Pixel probes of the raster canvases: well inside or outside shapes, never on
// anti-aliased edges.
#include "draw/agg_canvas.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "core/picture_helpers.h"
#include "draw/surface_png.h"

namespace {

// A pointer to a rectangle that lives until the end of the full expression.
const RectF* rect_ptr(const RectF& r) { return &r; }

constexpr Colour kBlack = 0xff000000u;
constexpr Colour kWhite = 0xffffffffu;
constexpr Colour kBlank = 0x00ffffffu;  // a new canvas
constexpr Colour kRed = 0xff0000ffu;
constexpr Colour kBlue = 0xffff0000u;

// Both 32-bit canvases, drawn the same way.
std::vector<std::unique_ptr<AggCanvas<PixelWriter32>>> canvases32(float w = 100, float h = 100) {
  std::vector<std::unique_ptr<AggCanvas<PixelWriter32>>> v;
  v.emplace_back(new BitmapCanvas(w, h, false));
  v.emplace_back(new Dib32Canvas(w, h, false));
  return v;
}

// Keeps a picture of a canvas for a person to look at when TRELMOSS_DRAW_PNG names a folder.
void keep_png(Canvas& canvas, const char* name) {
  if (const char* dir = std::getenv("TRELMOSS_DRAW_PNG")) write_canvas_png(canvas, std::string(dir) + "/" + name + ".png");
}

TEST(RasterCanvas, NewCanvasIsBlankWhite) {
  for (auto& c : canvases32()) {
    EXPECT_EQ(c->GetPixel(0, 0), kBlank);
    EXPECT_EQ(c->GetPixel(99, 99), kBlank);
    EXPECT_EQ(c->GetPixel(100, 5), 0u);  // off the surface
    EXPECT_EQ(c->GetPixel(-1, 5), 0u);
  }
  Dib565Canvas plain(10, 10, false);
  EXPECT_EQ(plain.GetPixel(3, 3), 0xfff8fcf8u);  // widened by shifting, alpha 255
  Dib565AlphaCanvas alpha(10, 10, false);
  EXPECT_EQ(alpha.GetPixel(3, 3), 0x00f8fcf8u);  // the alpha plane is the alpha
}

TEST(RasterCanvas, RingOrientationDecidesHoles) {
  const PointF same[] = {{10, 10}, {90, 10}, {90, 90}, {10, 90}, {30, 30}, {70, 30}, {70, 70}, {30, 70}};
  const PointF opposite[] = {{10, 10}, {90, 10}, {90, 90}, {10, 90}, {30, 30}, {30, 70}, {70, 70}, {70, 30}};
  const int32_t counts[] = {4, 4};
  Brush black;
  black.colour = kBlack;
  for (auto& c : canvases32()) {
    c->DrawPolyPolygon(nullptr, &black, same, counts, 2);
    EXPECT_EQ(c->GetPixel(50, 50), kBlack);  // non-zero winding: filled solid
    EXPECT_EQ(c->GetPixel(20, 50), kBlack);
    EXPECT_EQ(c->GetPixel(5, 5), kBlank);
    c->Clear(kBlank, nullptr);
    c->DrawPolyPolygon(nullptr, &black, opposite, counts, 2);
    EXPECT_EQ(c->GetPixel(50, 50), kBlank);  // a hole
    EXPECT_EQ(c->GetPixel(20, 50), kBlack);
    keep_png(*c, "ring_orientation");
  }
}

TEST(RasterCanvas, ClipPolygonsLimitDrawingButNotClear) {
  const PointF diamond[] = {{50, 10}, {90, 50}, {50, 90}, {10, 50}};
  const int32_t count = 4;
  Brush red;
  red.colour = kRed;
  for (auto& c : canvases32()) {
    c->SetClipPolygons(diamond, &count, 1);
    c->DrawRect(nullptr, &red, {-10, -10, 200, 200});
    EXPECT_EQ(c->GetPixel(50, 50), kRed);
    EXPECT_EQ(c->GetPixel(5, 5), kBlank);
    EXPECT_EQ(c->GetPixel(85, 85), kBlank);
    c->Clear(kBlue, nullptr);
    EXPECT_EQ(c->GetPixel(5, 5), kBlue);
    EXPECT_EQ(c->GetPixel(50, 50), kBlue);
    c->ResetClip();
    c->DrawRect(nullptr, &red, {-10, -10, 200, 200});
    EXPECT_EQ(c->GetPixel(5, 5), kRed);
  }
}

TEST(RasterCanvas, GradientBrush) {
  Brush brush;
  brush.style = kBrushGradientH;
  brush.colour = kBlack;
  brush.colour2 = kWhite;
  for (auto& c : canvases32(256, 20)) {
    const PointF same{7, 7};
    c->DrawGradientRect(nullptr, &brush, {0, 0, 256, 20}, &same, &same);  // equal points: the path's extent
    EXPECT_LE(colour_red(c->GetPixel(1, 10)), 3);
    EXPECT_GE(colour_red(c->GetPixel(254, 10)), 252);
    EXPECT_LT(colour_red(c->GetPixel(100, 10)), colour_red(c->GetPixel(150, 10)));
    const PointF from{100, 0}, to{150, 0};
    c->DrawGradientRect(nullptr, &brush, {0, 0, 256, 20}, &from, &to);
    EXPECT_EQ(c->GetPixel(90, 10), kBlack);
    EXPECT_EQ(c->GetPixel(99, 10), kBlack);
    EXPECT_EQ(c->GetPixel(151, 10), kWhite);
    EXPECT_EQ(c->GetPixel(200, 10), kWhite);
    const Colour mid = c->GetPixel(125, 10);
    EXPECT_NEAR(colour_red(mid), 130, 4);
    keep_png(*c, "gradient");
  }
  // Vertical, through the polygon form.
  Dib32Canvas v(20, 256, false);
  brush.style = kBrushGradientV;
  const PointF from{0, 100}, to{0, 150};
  const PointF square[] = {{0, 0}, {19, 0}, {19, 255}, {0, 255}};
  v.DrawGradientPolygon(nullptr, &brush, square, 4, &from, &to);
  EXPECT_EQ(v.GetPixel(10, 50), kBlack);
  EXPECT_EQ(v.GetPixel(10, 200), kWhite);
}

TEST(RasterCanvas, OnePixelRectangleOutline) {
  Pen pen;
  for (auto& c : canvases32()) {
    c->DrawRect(&pen, nullptr, {10, 10, 20, 20});
    for (int i = 11; i < 19; ++i) {  // the corners are rounded by the round join
      EXPECT_EQ(c->GetPixel(10, i), kBlack) << i;
      EXPECT_EQ(c->GetPixel(19, i), kBlack) << i;
      EXPECT_EQ(c->GetPixel(i, 10), kBlack) << i;
      EXPECT_EQ(c->GetPixel(i, 19), kBlack) << i;
    }
    EXPECT_EQ(c->GetPixel(15, 15), kBlank);
    EXPECT_EQ(c->GetPixel(9, 15), kBlank);
    EXPECT_EQ(c->GetPixel(20, 15), kBlank);
  }
}

// The lengths of the dark and light runs along row 10 between x = 0 and x = limit.
std::vector<int> runs(Canvas& c, int limit) {
  std::vector<int> out;
  bool dark = colour_alpha(c.GetPixel(0, 10)) == 255;
  int length = 0;
  for (int x = 0; x < limit; ++x) {
    const bool d = colour_alpha(c.GetPixel(static_cast<float>(x), 10)) == 255;
    if (d != dark) {
      out.push_back(dark ? length : -length);
      dark = d;
      length = 0;
    }
    ++length;
  }
  return out;
}

TEST(RasterCanvas, DashesFollowStyleAndList) {
  struct Case {
    int32_t style;
    float width;
    std::vector<DashGap> dashes;
    std::vector<int> want;  // dark runs positive, light runs negative, from x = 0
  };
  const Case cases[] = {
      {kPenDash, 2, {}, {6, -4, 6, -4, 6}},
      {kPenDashDot, 1, {}, {3, -2, 1, -2, 3, -2, 1}},
      {kPenDashDotDot, 1, {}, {3, -2, 1, -2, 1, -2, 3}},
      {kPenDot, 2, {}, {2, -4, 2, -4}},
      {kPenSolid, 1, {{5, 5}}, {5, -5, 5, -5}},
      {7, 1, {}, {}},  // no dashes: nothing is drawn
  };
  for (const Case& k : cases) {
    BitmapCanvas c(100, 20, false);
    Pen pen;
    pen.style = k.style;
    pen.width = k.width;
    pen.cap = kCapFlat;
    pen.dashes.assign(k.dashes.begin(), k.dashes.end());
    // The line runs along pixel centres from x = 0; its width covers row 10 fully.
    c.DrawLine(&pen, -0.5f, k.width == 2 ? 9.5f : 10, 99.5f, k.width == 2 ? 9.5f : 10);
    std::vector<int> got = runs(c, 100);
    got.resize(std::min(got.size(), k.want.size()));
    EXPECT_EQ(got, k.want) << "style " << k.style;
  }
  // Pairs beyond the sixteenth are ignored: 16 pairs of (1, 1) then one long dash never show.
  BitmapCanvas c(100, 20, false);
  Pen pen;
  pen.cap = kCapFlat;
  for (int i = 0; i < 16; ++i) pen.dashes.push_back({2, 2});
  for (int i = 0; i < 4; ++i) pen.dashes.push_back({50, 1});
  c.DrawLine(&pen, -0.5f, 10, 99.5f, 10);
  const std::vector<int> got = runs(c, 100);
  ASSERT_GE(got.size(), 20u);
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(std::abs(got[i]), 2) << i;
}

TEST(RasterCanvas, CapsAndPatternedPens) {
  // Pixel (16, 46) lies outside the half circle of radius 5 round the end (20.5, 50.5) but
  // inside the square that a square cap adds.
  const struct { int32_t cap; int corner_alpha_min, corner_alpha_max; Colour beyond_end; } cases[] = {
      {kCapFlat, 0, 0, kBlank}, {kCapRound, 0, 8, kBlack}, {kCapSquare, 255, 255, kBlack}};
  for (const auto& k : cases) {
    BitmapCanvas c(100, 100, false);
    Pen pen;
    pen.width = 10;
    pen.cap = k.cap;
    c.DrawLine(&pen, 20, 50, 80, 50);  // ends at pixel centres 20.5 and 80.5
    EXPECT_EQ(c.GetPixel(50, 50), kBlack);
    EXPECT_EQ(c.GetPixel(17, 50), k.beyond_end) << k.cap;  // 3.5 beyond the end
    EXPECT_GE(colour_alpha(c.GetPixel(16, 46)), k.corner_alpha_min) << k.cap;
    EXPECT_LE(colour_alpha(c.GetPixel(16, 46)), k.corner_alpha_max) << k.cap;
  }
  // A 24-bit picture draws nothing, neither as a pen nor as a brush.
  Bitmap rgb;
  ASSERT_TRUE(sunvex::alloc_raster(&rgb, 2, 2, kBitmap24));
  BitmapCanvas c(40, 40, false);
  Pen pen;
  pen.width = 5;
  pen.pattern = &rgb;
  c.DrawLine(&pen, 0, 20, 40, 20);
  Brush brush;
  brush.style = kBrushPattern;
  brush.pattern = &rgb;
  c.DrawRect(nullptr, &brush, {0, 0, 40, 40});
  EXPECT_EQ(c.GetPixel(20, 20), kBlank);
}

TEST(RasterCanvas, PatternBrushRepeatsBottomUpFromTheBrushOrigin) {
  // A 2 x 2 picture stored bottom-up: stored row 0 is its bottom row.
  Bitmap picture;
  ASSERT_TRUE(sunvex::alloc_raster(&picture, 2, 2, kBitmap32));
  const Colour bottom_left = 0xff000010u, bottom_right = 0xff000020u, top_left = 0xff000030u,
               top_right = 0xff000040u;
  auto put = [&](int x, int row, Colour c) {
    uint8_t* p = picture.pixels + picture.Stride() * row + 4 * x;
    p[0] = colour_blue(c), p[1] = colour_green(c), p[2] = colour_red(c), p[3] = colour_alpha(c);
  };
  put(0, 0, bottom_left), put(1, 0, bottom_right), put(0, 1, top_left), put(1, 1, top_right);
  Brush brush;
  brush.style = kBrushPattern;
  brush.pattern = &picture;
  BitmapCanvas c(20, 20, false);
  c.DrawRect(nullptr, &brush, {0, 0, 20, 20});
  EXPECT_EQ(c.GetPixel(4, 4), top_left);
  EXPECT_EQ(c.GetPixel(5, 4), top_right);
  EXPECT_EQ(c.GetPixel(4, 5), bottom_left);
  c.SetBrushOrg({1.7f, 0});  // truncated to whole pixels
  c.DrawRect(nullptr, &brush, {0, 0, 20, 20});
  EXPECT_EQ(c.GetPixel(4, 4), top_right);
  EXPECT_EQ(c.GetPixel(5, 5), bottom_left);
}

TEST(RasterCanvas, OffsetPolylineDrawsBesideTheLine) {
  for (auto& c : canvases32()) {
    Pen pen;
    pen.offset = 5;
    pen.cap = kCapFlat;
    const PointF line[] = {{10, 50}, {90, 50}};
    c->DrawPolyline(&pen, line, 2);
    EXPECT_EQ(c->GetPixel(50, 45), kBlack);  // to the left of the direction: upwards
    EXPECT_EQ(c->GetPixel(50, 50), kBlank);
    const PointF same[] = {{10, 50}, {10.0005f, 50}};
    c->Clear(kBlank, nullptr);
    c->DrawPolyline(&pen, same, 2);
    c->DrawPolyline(&pen, line, 2);  // the offset was armed for the earlier call only
    pen.offset = 0;
    c->DrawPolyline(&pen, line, 2);
    EXPECT_EQ(c->GetPixel(50, 50), kBlack);
  }
}

TEST(RasterCanvas, HollowBrushDrawsOutlinesOnly) {
  Pen pen;
  Brush hollow;
  hollow.style = kBrushHollow;
  hollow.colour = kRed;
  BitmapCanvas c(50, 50, false);
  const PointF ring[] = {{10, 10}, {40, 10}, {40, 40}, {10, 40}, {10, 10}};
  c.DrawPolygon(&pen, &hollow, ring, 5);
  EXPECT_EQ(c.GetPixel(25, 25), kBlank);
  EXPECT_EQ(c.GetPixel(10, 25), kBlack);
  EXPECT_EQ(c.GetPixel(25, 40), kBlack);
  Pen none(true);
  Brush solid;
  solid.colour = kRed;
  c.DrawEllipse(&none, &solid, 10, 10, 40, 40);
  EXPECT_EQ(c.GetPixel(25, 25), kRed);
  c.DrawRoundRect(&pen, nullptr, {5, 5, 45, 45}, 8);
  EXPECT_EQ(c.GetPixel(25, 25), kRed);
  // Rounded rectangles are not moved by half a pixel: the outline straddles x = 5.0.
  EXPECT_NEAR(colour_alpha(c.GetPixel(5, 25)), 128, 8);
  EXPECT_NEAR(colour_alpha(c.GetPixel(4, 25)), 128, 8);
}

TEST(RasterCanvas, ClipRectFollowsTheViewportOrigin) {
  Brush red;
  red.colour = kRed;
  for (auto& c : canvases32(200, 200)) {
    c->SetViewportOrg({10, 10});
    c->SetClipRect({0, 0, 100, 100});
    EXPECT_EQ(c->GetClipRect(), (RectF{10, 10, 110, 110}));
    c->DrawRect(nullptr, &red, {-50, -50, 300, 300});
    EXPECT_EQ(c->GetPixel(9, 50), kBlank);
    EXPECT_EQ(c->GetPixel(10, 50), kRed);
    EXPECT_EQ(c->GetPixel(109, 109), kRed);
    EXPECT_EQ(c->GetPixel(110, 50), kBlank);
    c->Clear(kBlue, rect_ptr(RectF{-50, -50, 300, 300}) /* taken as given on 32-bit surfaces */);
    EXPECT_EQ(c->GetPixel(10, 10), kBlue);
    EXPECT_EQ(c->GetPixel(9, 10), kBlank);
    c->BeginDraw();  // resets the clip
    EXPECT_EQ(c->GetClipRect(), (RectF{0, 0, 200, 200}));
    c->DrawRect(nullptr, &red, {-50, -50, 300, 300});
    EXPECT_EQ(c->GetPixel(150, 150), kRed);
    // An empty clip clips everything away.
    c->SetClipRect({500, 500, 600, 600});
    c->DrawRect(nullptr, &red, {-50, -50, 300, 300});
    c->Clear(kBlue, rect_ptr(RectF{-50, -50, 300, 300}));
    EXPECT_EQ(c->GetPixel(150, 150), kRed);
  }
}

TEST(RasterCanvas, PointsAndPixelsAreNotDrawn) {
  Pen pen;
  Brush brush;
  brush.colour = kRed;
  for (auto& c : canvases32()) {
    c->SetPixel(5, 5, kRed);
    c->DrawPoint(&pen, &brush, 20, 20);
    c->DrawPointAt(&pen, &brush, {30, 30});
    EXPECT_EQ(c->GetPixel(5, 5), kBlank);
    EXPECT_EQ(c->GetPixel(20, 20), kBlank);
    EXPECT_EQ(c->GetPixel(30, 30), kBlank);
  }
}

TEST(RasterCanvas, ClearWritesBytesAsTheyAre) {
  for (auto& c : canvases32(10, 10)) {
    c->Clear(0x80102030u, nullptr);
    EXPECT_EQ(c->GetPixel(9, 9), 0x80102030u);
    c->Clear(0, nullptr);
    EXPECT_EQ(c->GetPixel(3, 3), 0u);
  }
  // The 565 canvases move a cleared rect by the viewport origin.
  Dib565AlphaCanvas c(20, 20, false);
  c.SetViewportOrg({5, 5});
  c.Clear(0x80ffffffu, rect_ptr(RectF{0, 0, 5, 5}));
  EXPECT_EQ(c.GetPixel(5, 5), 0x80f8fcf8u);
  EXPECT_EQ(c.GetPixel(4, 4), 0x00f8fcf8u);
  c.Clear(0xff0000ffu, nullptr);
  EXPECT_EQ(c.GetPixel(0, 0), 0xff0000f8u);
}

// Red on the left half, blue on the right half of a 40 x 20 block at (0, 0).
void paint_block(Canvas& c) {
  c.Clear(kRed, rect_ptr(RectF{0, 0, 20, 20}));
  c.Clear(kBlue, rect_ptr(RectF{20, 0, 40, 20}));
}

TEST(RasterCanvas, DrawCanvasOntoItselfMovesWithoutSmearing) {
  for (auto& c : canvases32()) {
    paint_block(*c);
    c->DrawCanvas(c.get(), {0, 0}, {10, 5, 50, 25}, true);  // overlaps to the right and down
    EXPECT_EQ(c->GetPixel(12, 10), kRed);
    EXPECT_EQ(c->GetPixel(29, 24), kRed);
    EXPECT_EQ(c->GetPixel(30, 10), kBlue);
    EXPECT_EQ(c->GetPixel(49, 24), kBlue);
    EXPECT_EQ(c->GetPixel(5, 2), kRed);  // the part not covered stays
    c->DrawCanvas(c.get(), {10, 5}, {0, 0, 40, 20}, false);  // and back, overlapping the other way
    EXPECT_EQ(c->GetPixel(19, 19), kRed);
    EXPECT_EQ(c->GetPixel(20, 0), kBlue);
  }
}

TEST(RasterCanvas, DrawCanvasBetweenCanvases) {
  Dib32Canvas source(40, 20, false);
  paint_block(source);
  source.Clear(0x800000ffu, rect_ptr(RectF{0, 0, 5, 5}));  // half-transparent red corner
  // Dib32 onto Dib32: raw copy without blending, blended with it.
  Dib32Canvas raw(40, 20, false), blended(40, 20, false);
  blended.Clear(kWhite, nullptr);
  raw.DrawCanvas(&source, {0, 0}, {0, 0, 40, 20}, false);
  blended.DrawCanvas(&source, {0, 0}, {0, 0, 40, 20}, true);
  EXPECT_EQ(raw.GetPixel(2, 2), 0x800000ffu);
  EXPECT_EQ(blended.GetPixel(30, 10), kBlue);
  EXPECT_EQ(blended.GetPixel(2, 2), 0xff7f7fffu);  // half red over opaque white
  // Blending keeps to the target's clip rectangle.
  Dib32Canvas clipped(40, 20, false);
  clipped.Clear(kWhite, nullptr);
  clipped.SetClipRect(RectF{0, 0, 3, 20});
  clipped.DrawCanvas(&source, {0, 0}, {0, 0, 40, 20}, true);
  clipped.ResetClip();
  EXPECT_EQ(clipped.GetPixel(2, 2), 0xff7f7fffu);
  EXPECT_EQ(clipped.GetPixel(3, 2), kWhite);
  EXPECT_EQ(clipped.GetPixel(30, 10), kWhite);
  // A bitmap canvas onto a Dib32 canvas always blends; the viewport origin moves both corners.
  BitmapCanvas bitmap(40, 20, false);
  paint_block(bitmap);
  Dib32Canvas target(60, 30, false);
  target.SetViewportOrg({5, 5});
  target.DrawCanvas(&bitmap, {-5, -5}, {0, 0, 40, 20}, false);
  EXPECT_EQ(target.GetPixel(5, 5), kRed);
  EXPECT_EQ(target.GetPixel(40, 10), kBlue);
  EXPECT_EQ(target.GetPixel(45, 10), kBlank);  // beyond the source
  // 565 targets: blits from device surfaces, per-pixel from the alpha canvas.
  Dib565Canvas rgb565(40, 20, false);
  rgb565.DrawCanvas(&source, {0, 0}, {0, 0, 40, 20}, false);
  EXPECT_EQ(rgb565.GetPixel(30, 10), 0xfff80000u);
  Dib565AlphaCanvas with_alpha(40, 20, false);
  paint_block(with_alpha);
  Dib565Canvas from_alpha(40, 20, false);
  from_alpha.DrawCanvas(&with_alpha, {0, 0}, {0, 0, 40, 20}, false);
  EXPECT_EQ(from_alpha.GetPixel(10, 10), 0xff0000f8u);
  // Any other canvas: per pixel through GetPixel.
  BitmapCanvas from_565(40, 20, false);
  from_565.DrawCanvas(&with_alpha, {0, 0}, {0, 0, 40, 20}, false);
  EXPECT_EQ(from_565.GetPixel(10, 10), 0xff0000f8u);
  from_565.DrawCanvas(nullptr, {0, 0}, {0, 0, 40, 20}, false);
}

TEST(RasterCanvas, BottomUpRowsAndWrappedBitmaps) {
  Brush red;
  red.colour = kRed;
  // A memory canvas not bottom-up draws canvas row 0 into the first stored row.
  BitmapCanvas top(4, 4, false), flipped(4, 4, true);
  top.DrawRect(nullptr, &red, {0, 0, 4, 1});
  flipped.DrawRect(nullptr, &red, {0, 0, 4, 1});
  EXPECT_EQ(top.GetBitmap()->pixels[2], 255);
  EXPECT_EQ(flipped.GetBitmap()->pixels[3 * 16 + 2], 255);
  // A DIB surface stores bottom-up: canvas row 0 (top) is its last stored row.
  Dib32Canvas dib(4, 4, false);
  dib.DrawRect(nullptr, &red, {0, 0, 4, 1});
  EXPECT_EQ(dib.surface().display_row(0)[2], 255);
  EXPECT_EQ(dib.surface().bits()[3 * 16 + 2], 255);
  // Wrapping a caller's picture draws into its pixels.
  Bitmap picture;
  ASSERT_TRUE(sunvex::alloc_raster(&picture, 3, 3, kBitmap32));
  {
    BitmapCanvas wrap(picture);
    EXPECT_EQ(wrap.GetBitmap()->owns, 0);
    wrap.DrawRect(nullptr, &red, {0, 0, 3, 3});
  }
  EXPECT_EQ(picture.pixels[4 * 4 + 2], 255);
  EXPECT_EQ(picture.pixels[4 * 4 + 3], 255);
}

}  // namespace

// test-label: draw
#include "draw/marker_symbols.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/picture_helpers.h"
#include "tests/support/symbol_scene.h"

namespace {

constexpr Colour kRed = 0xff0000ff;
constexpr Colour kWhite = 0xffffffff;

TEST(MarkerSymbol, SizeOffsetAndRotation) {
  SymbolScene scene;
  SimpleMarkerSymbol circle;
  circle.Size = 5;
  circle.Color = kRed;
  circle.Draw(scene.ctx, SymbolScene::point({50, 60}));
  EXPECT_EQ(circle.SizePixels(), 9);  // floor(18.8976 / 2)
  ASSERT_EQ(scene.canvas.ellipses.size(), 1u);
  EXPECT_EQ(scene.canvas.ellipses[0], (RectF{41, 51, 59, 69}));

  const struct {
    double angle, map_rotation;
    bool ignore;
    float dx, dy;
  } cases[] = {
      {0, 0, false, 0, -3.77952f},  // up on the screen
      {90, 0, false, 3.77952f, 0},  // turned clockwise
      {60, 30, false, 3.77952f, 0},
      {0, 30, true, 0, -3.77952f},  // the map rotation is not added
  };
  for (const auto& c : cases) {
    SymbolScene s;
    s.transform.rotation = c.map_rotation;
    SimpleMarkerSymbol m;
    m.OffsetY = 1;
    m.Angle = c.angle;
    m.IgnoreMapRotation = c.ignore;
    m.Prepare(s.ctx);
    EXPECT_NEAR(m.OffsetPixelsX(), c.dx, 1e-5) << c.angle;
    EXPECT_NEAR(m.OffsetPixelsY(), c.dy, 1e-5) << c.angle;
    EXPECT_EQ(m.TotalAngle(), c.ignore ? c.angle : c.angle + c.map_rotation);
  }
}

TEST(SimpleMarkerSymbol, PensAndShapes) {
  SymbolScene scene;
  SimpleMarkerSymbol x;
  x.SetType(kMarkerX);
  x.SetOutlineSize(0.5);
  x.SetOutlineColor(kWhite);
  x.Color = kRed;
  x.Size = 2;
  x.Draw(scene.ctx, SymbolScene::point({20, 20}));
  EXPECT_FLOAT_EQ(x.OutlinePen().width, 1 + 2 * 1.88976f);
  EXPECT_EQ(x.LinePen().width, 1);
  // The outline pass then the line pass, three lines each.
  const auto lines = scene.canvas.CallsStartingWith("DrawLine");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_NE(lines[0].find("ffffffff"), std::string::npos);
  EXPECT_NE(lines[3].find("ff0000ff"), std::string::npos);
  // h = floor(7.55904 / 2) = 3: the long arm runs from C - h to C + h + 1.
  EXPECT_NE(lines[3].find("(17,17)(24,24)"), std::string::npos) << lines[3];

  // A square turned by 90 degrees about the point keeps its corners on the same square.
  SimpleMarkerSymbol square;
  square.SetType(kMarkerSquare);
  square.Size = 2;
  square.Angle = 90;
  square.Draw(scene.ctx, SymbolScene::point({20, 20}));
  ASSERT_EQ(scene.canvas.polygons.size(), 1u);
  EXPECT_NEAR(scene.canvas.polygons[0][0].x, 23, 1e-4);
  EXPECT_NEAR(scene.canvas.polygons[0][0].y, 17, 1e-4);
  // Without outline the outline pen draws nothing; turning it back on shows it again.
  square.SetOutline(false);
  square.Prepare(scene.ctx);
  EXPECT_EQ(square.OutlinePen().style, kPenNone);
  square.SetOutline(true);
  square.Prepare(scene.ctx);
  EXPECT_EQ(square.OutlinePen().style, kPenSolid);
  // CanDraw needs a size and a visible colour or outline.
  SimpleMarkerSymbol hidden;
  hidden.Color = 0x00ffffff;
  hidden.SetOutline(false);
  EXPECT_FALSE(hidden.CanDraw(SymbolScene::point({1, 1})));
  hidden.SetOutline(true);
  hidden.SetOutlineColor(kRed);
  EXPECT_TRUE(hidden.CanDraw(SymbolScene::point({1, 1})));
}

TEST(PictureMarkerSymbol, ScalesTheLongerSideToTheMarker) {
  SymbolScene scene;
  PictureMarkerSymbol m;
  auto picture = std::make_unique<Bitmap>();
  ASSERT_TRUE(sunvex::alloc_raster(picture.get(), 40, 20, kBitmap32));
  std::memset(picture->pixels, 0xff, picture->Stride() * 20);
  m.SetBitmap(std::move(picture));
  m.Size = 16 / 3.77952;  // 16 pixels
  m.Draw(scene.ctx, SymbolScene::point({30, 30}));
  const auto calls = scene.canvas.CallsStartingWith("DrawBitmapTransformed");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].find("40x20"), std::string::npos);
  EXPECT_NE(calls[0].find("0.4"), std::string::npos) << calls[0];
  EXPECT_EQ(m.Prepared(), m.Picture());

  // A 1-bit picture takes the marker colour for bit 0 and resets the transparent colour.
  PictureMarkerSymbol one_bit;
  auto bits = std::make_unique<Bitmap>();
  ASSERT_TRUE(sunvex::alloc_raster(bits.get(), 8, 1, kBitmap1));
  bits->pixels[0] = 0x0f;
  one_bit.SetBitmap(std::move(bits));
  one_bit.Color = 0xff000000;
  one_bit.BackgroundColor = 0x00ffffff;
  one_bit.TransparentColor = kWhite;
  one_bit.Prepare(scene.ctx);
  EXPECT_EQ(one_bit.TransparentColor, 0u);
  ASSERT_NE(one_bit.Prepared(), nullptr);
  EXPECT_EQ(image_get_pixel(*one_bit.Prepared(), 0, 0), 0xff000000u);
}

// A glyph path vertex: 6 fraction bits above the command bit.
void vertex(std::vector<uint8_t>& path, double x, double y, int cmd) {
  const int32_t wx = static_cast<int32_t>(std::lround(x * 64)) * 2 | (cmd & 1);
  const int32_t wy = static_cast<int32_t>(std::lround(y * 64)) * 2 | ((cmd >> 1) & 1);
  const auto* a = reinterpret_cast<const uint8_t*>(&wx);
  const auto* b = reinterpret_cast<const uint8_t*>(&wy);
  path.insert(path.end(), a, a + 4);
  path.insert(path.end(), b, b + 4);
}

TEST(CharacterMarkerSymbol, GlyphPathDecoding) {
  std::vector<uint8_t> path;
  vertex(path, 0, 0, 0);
  vertex(path, 10, 0, 1);
  vertex(path, 10, 10, 1);
  vertex(path, 20, 20, 0);  // a contour of two points is dropped
  vertex(path, 21, 20, 1);
  vertex(path, -1.5, 2, 0);
  vertex(path, 4, 8, 2);  // quadratic: control, then end
  vertex(path, 8, 0, 2);
  vertex(path, 0, 0, 1);
  const auto contours = decode_glyph_path(path);
  ASSERT_EQ(contours.size(), 2u);
  EXPECT_EQ(contours[0], (std::vector<PointF>{{0, 0}, {10, 0}, {10, 10}}));
  EXPECT_EQ(contours[1].front(), (PointF{-1.5f, 2}));
  EXPECT_EQ(contours[1].size(), 1u + 8 + 1);
  EXPECT_NEAR(contours[1][4].x, 0.25 * -1.5 + 0.5 * 4 + 0.25 * 8, 1e-5);  // t = 0.5
}

TEST(CharacterMarkerSymbol, GlyphPictureAndDrawing) {
  SymbolScene scene(kPixelPerMillimetreDpi);
  CharacterMarkerSymbol m;
  m.Size = 20;
  m.BaseSize = 10;
  m.BaseWidth = 10;
  m.BaseHeigh = 10;
  m.BoundingRectMaxx = 10;
  m.BoundingRectMaxy = 10;
  m.Color = kRed;
  m.Transparent = true;
  vertex(m.GlyphPath, 0, 0, 0);
  vertex(m.GlyphPath, 10, 0, 1);
  vertex(m.GlyphPath, 10, 10, 1);
  vertex(m.GlyphPath, 0, 10, 1);
  m.Draw(scene.ctx, SymbolScene::point({50, 50}));
  // k = 2: 22 x 22, G = I = 23, rounded up to even: 24 x 24.
  ASSERT_NE(m.GlyphPicture(), nullptr);
  EXPECT_EQ(m.GlyphPicture()->width, 24);
  EXPECT_EQ(m.GlyphPicture()->height, 24);
  EXPECT_EQ(image_get_pixel(*m.GlyphPicture(), 12, 12), kRed);  // inside the glyph
  EXPECT_EQ(image_get_pixel(*m.GlyphPicture(), 0, 0), 0u);       // transparent corner
  EXPECT_EQ(m.HaloPicture(), nullptr);
  const auto calls = scene.canvas.CallsStartingWith("DrawBitmap");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].find("[38,38,62,62]"), std::string::npos) << calls[0];
  // A glyph box too small for two pixels (G = trunc(0.5 + 1) = 1) leaves no picture and
  // draws nothing.
  CharacterMarkerSymbol tiny;
  tiny.Size = 10;
  tiny.BaseSize = 10;
  tiny.BaseWidth = -1.5;
  tiny.BaseHeigh = 1;
  tiny.Prepare(scene.ctx);
  EXPECT_EQ(tiny.GlyphPicture(), nullptr);
  RectF bounds = RectF::EmptyValue();
  const PointF p{5, 5};
  const int32_t one = 1;
  tiny.GetDeviceBounds(&p, &one, 1, scene.ctx, bounds);
  EXPECT_TRUE(bounds.IsEmpty());
  // A base size of 0 makes no picture instead of an unbounded one.
  CharacterMarkerSymbol zero_base;
  zero_base.BaseWidth = 10;
  zero_base.BaseHeigh = 10;
  zero_base.Prepare(scene.ctx);
  EXPECT_EQ(zero_base.GlyphPicture(), nullptr);
}

TEST(ArrowheadMarkerSymbol, FivePointsTurnedAboutThePoint) {
  SymbolScene scene(kPixelPerMillimetreDpi);
  ArrowheadMarkerSymbol a;
  a.ArrowLength = 6;
  a.ArrowWidth = 4;
  a.Angle = 90;
  a.OffsetX = 50;  // offsets do not apply to arrowheads
  a.Draw(scene.ctx, SymbolScene::point({10, 10}));
  ASSERT_EQ(scene.canvas.polygons.size(), 1u);
  const auto& ring = scene.canvas.polygons[0];
  ASSERT_EQ(ring.size(), 5u);
  EXPECT_NEAR(ring[1].x, 10, 1e-3);  // the tip (3, 0) turned to (0, 3)
  EXPECT_NEAR(ring[1].y, 13, 1e-3);
  EXPECT_NEAR(ring[3].y, 8, 1e-3);  // the notch at -L/3
  EXPECT_EQ(scene.canvas.calls[0].rfind("DrawPolygon pen{}", 0), 0u);
}

}  // namespace

// test-label: draw
#include "draw/fill_symbols.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/picture_helpers.h"
#include "draw/line_symbols.h"
#include "draw/text_symbol.h"
#include "tests/support/symbol_scene.h"

namespace {

// Alpha is in the high byte and red in the low byte, so 0xff0000ff is opaque red and 0xffff0000
// opaque blue.
constexpr Colour kRed = 0xff0000ff;
constexpr Colour kBlue = 0xffff0000;
constexpr Colour kGreen = 0xff00ff00;

// Returns an owning pointer because SetOutline and SetLine take the line over. The width is in
// millimetres: at 96 DPI a width of 1 becomes about 3.78 pixels.
std::unique_ptr<SimpleLineSymbol> simple_line(double width, Colour colour = kRed) {
  auto s = std::make_unique<SimpleLineSymbol>();
  s->Width = width;
  s->Color = colour;
  return s;
}

// A closed ring of side 20 whose first point is repeated at the end. It is static so that the case
// tables can keep its address.
const sunvex::shp_t& square() {
  static const sunvex::shp_t s = SymbolScene::shape({{{10, 10}, {30, 10}, {30, 30}, {10, 30}, {10, 10}}}, true);
  return s;
}

// The hatch bitmap is built while drawing, so each case draws once before reading it. The brush
// refers to the symbol's own bitmap rather than a copy, so that bitmap has to live as long as the
// brush is in use.
TEST(SimpleFillSymbol, HatchCells) {
  const struct {
    int32_t type;
    std::vector<std::string> rows;  // row i of the cell, '#' where the fill colour is
  } cases[] = {
      {2, {"########", "........", "........", "........", "........", "........", "........", "........"}},
      {3, {"#.......", "#.......", "#.......", "#.......", "#.......", "#.......", "#.......", "#......."}},
      {4, {".......#", "......#.", ".....#..", "....#...", "...#....", "..#.....", ".#......", "#......."}},
      {5, {"#.......", ".#......", "..#.....", "...#....", "....#...", ".....#..", "......#.", ".......#"}},
      {6, {"########", "#.......", "#.......", "#.......", "#.......", "#.......", "#.......", "#......."}},
      {7, {"########", "......#.", ".....#..", "....#...", "...#....", "..#.....", ".#......", "#......."}},
  };
  SymbolScene scene;
  for (const auto& c : cases) {
    SimpleFillSymbol s;
    s.Color = kRed;
    s.ColorBack = kBlue;
    s.SetFillType(c.type);
    s.Draw(scene.ctx, square());
    ASSERT_NE(s.Hatch(), nullptr) << c.type;
    EXPECT_EQ(s.PreparedBrush().style, kBrushPattern);
    EXPECT_EQ(s.PreparedBrush().pattern, s.Hatch());
    for (int i = 0; i < 8; ++i) {
      std::string row;
      // Row i is the i-th stored row.
      for (int j = 0; j < 8; ++j) row += image_get_pixel(*s.Hatch(), j, i) == kRed ? '#' : '.';
      EXPECT_EQ(row, c.rows[static_cast<size_t>(i)]) << "type " << c.type << " row " << i;
    }
  }
}

TEST(SimpleFillSymbol, BrushStylesAndCanDraw) {
  SimpleFillSymbol s;
  s.Color = kRed;
  SymbolScene scene;
  s.Draw(scene.ctx, square());
  EXPECT_EQ(s.PreparedBrush().style, kBrushSolid);
  s.SetFillType(1);
  s.Draw(scene.ctx, square());  // hollow without outline: nothing to draw, yet prepared
  EXPECT_EQ(s.PreparedBrush().style, kBrushHollow);
  s.SetFillType(9);  // outside the table: the style stays
  s.Draw(scene.ctx, square());
  EXPECT_EQ(s.PreparedBrush().style, kBrushHollow);

  // Two points enclose no area, so this shape is refused even with a visible fill colour.
  const sunvex::shp_t two_points = SymbolScene::shape({{{0, 0}, {1, 1}}}, true);
  const struct {
    int32_t type;
    Colour colour, back;
    bool outline_visible;
    const sunvex::shp_t* shape;
    bool can;
  } cases[] = {
      {0, kRed, kBlue, false, &square(), true},       {0, 0x00ffffff, kBlue, false, &square(), false},
      {2, 0x00ffffff, kBlue, false, &square(), true}, {2, 0x00ffffff, 0x00ffffff, false, &square(), false},
      {1, kRed, kBlue, false, &square(), false},      {1, kRed, kBlue, true, &square(), true},
      {0, kRed, kBlue, false, &two_points, false},
  };
  // A colour with alpha 0 counts as invisible. A solid fill depends on Color alone, a hatch needs
  // either Color or ColorBack to be visible, and a hollow fill depends entirely on its outline,
  // which is why only type 1 is given one here.
  for (const auto& c : cases) {
    SimpleFillSymbol f;
    f.SetFillType(c.type);
    f.Color = c.colour;
    f.ColorBack = c.back;
    if (c.type == 1) f.SetOutline(simple_line(0.5, c.outline_visible ? kRed : 0x00ffffff));
    EXPECT_EQ(f.CanDraw(*c.shape), c.can) << c.type;
  }
}

// The fill is drawn before the outline, so the line lies on top of it. One ring makes a
// DrawPolygon and one polyline; two rings make a single DrawPolyPolygon and a polyline for each
// ring, hence five calls in all.
TEST(SimpleFillSymbol, RingsThenOutline) {
  SymbolScene scene;
  SimpleFillSymbol s;
  s.Color = kRed;
  s.SetOutline(simple_line(1, kBlue));
  s.Draw(scene.ctx, square());
  s.Draw(scene.ctx, SymbolScene::shape({{{0, 0}, {50, 0}, {50, 50}, {0, 0}}, {{10, 5}, {20, 5}, {20, 8}, {10, 5}}}, true));
  const auto& calls = scene.canvas.calls;
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].rfind("DrawPolygon pen{5,", 0), 0u) << calls[0];
  EXPECT_EQ(calls[1].rfind("DrawPolyline", 0), 0u);
  EXPECT_EQ(calls[2].rfind("DrawPolyPolygon pen{5,", 0), 0u) << calls[2];
  EXPECT_EQ(calls[3].rfind("DrawPolyline", 0), 0u);
  EXPECT_EQ(calls[4].rfind("DrawPolyline", 0), 0u);
  // Bounds widen by half the outline's width.
  RectF bounds = RectF::EmptyValue();
  // One part of three points, spanning 10 to 30 on both axes. The outline is 1 mm wide, and half
  // of it at 96 DPI is 96 / 25.4 / 2 = 1.88976 pixels, so x0 becomes 8.11024 and y1 becomes
  // 31.88976.
  const PointF points[] = {{10, 10}, {30, 30}, {10, 30}};
  const int32_t three = 3;
  s.GetDeviceBounds(points, &three, 1, scene.ctx, bounds);
  EXPECT_FLOAT_EQ(bounds.x0, 10 - 1.88976f);
  EXPECT_FLOAT_EQ(bounds.y1, 30 + 1.88976f);
}

// The raster is zeroed over its full stride, padding included, so a test only has to set the bytes
// it cares about. In 32-bit format this makes every pixel fully transparent.
std::unique_ptr<Bitmap> picture(int32_t w, int32_t h, int32_t format) {
  auto b = std::make_unique<Bitmap>();
  EXPECT_TRUE(sunvex::alloc_raster(b.get(), w, h, format));
  std::memset(b->pixels, 0, b->Stride() * static_cast<size_t>(h));
  return b;
}

TEST(PictureSource, PreparationRules) {
  {
    // 1 bit: bit 0 takes the owner's colour, bit 1 the foreground; transparency is reset.
    PictureSource source;
    auto p = picture(8, 1, kBitmap1);
    // 0x0f leaves the left four pixels at bit 0 and sets the right four, so pixel 0 shows the
    // owner's colour and pixel 7 the foreground.
    p->pixels[0] = 0x0f;
    source.SetPicture(std::move(p));
    source.SetForegroundColor(kBlue);
    source.SetTransparentColor(kRed);
    const Bitmap* out = source.Prepare(kRed);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->format, kBitmap32);
    EXPECT_EQ(image_get_pixel(*out, 0, 0), kRed);
    EXPECT_EQ(image_get_pixel(*out, 7, 0), kBlue);
    // The transparent colour was set to the same red as the owner's colour, yet pixel 0 stayed
    // opaque: for 1-bit pictures the setting is dropped, not applied.
    EXPECT_EQ(source.TransparentColor(), 0u);
    // The owner's colour is not part of what invalidates the prepared picture: asking with green
    // still returns the bitmap made with red.
    EXPECT_EQ(source.Prepare(kGreen), out);  // kept until a setter drops it
  }
  {
    // 24 bit with an opaque green transparent colour and a clear foreground.
    PictureSource source;
    auto p = picture(2, 1, kBitmap24);
    // Bytes run blue, green, red, so index 1 is the green of pixel 0 and index 3 the blue of pixel
    // 1.
    p->pixels[1] = 0xff;  // pixel 0 pure green
    p->pixels[3] = 0x10;  // pixel 1 dark blue
    source.SetPicture(std::move(p));
    source.SetTransparentColor(kGreen);
    const Bitmap* out = source.Prepare(kRed);
    EXPECT_EQ(colour_alpha(image_get_pixel(*out, 0, 0)), 0);
    EXPECT_EQ(image_get_pixel(*out, 1, 0), 0xff100000u);
    // With a visible foreground the green pixels take it.
    source.SetForegroundColor(kRed);
    // The foreground setter discarded the earlier result, so the picture has to be prepared again
    // and the old pointer must not be used any more.
    out = source.Prepare(kRed);
    EXPECT_EQ(image_get_pixel(*out, 0, 0), kRed);
  }
  {
    // A 32-bit source is used as it is; scales within 0.00001 of 1 keep it unscaled.
    PictureSource source;
    source.SetPicture(picture(4, 2, kBitmap32));
    // The scale is off by only 0.000001, so the source's own bitmap comes back, not a copy. At 1.5
    // a new bitmap is made: 4 * 1.5 = 6 wide, with the height left at 2.
    source.SetScaleX(1.000001);
    EXPECT_EQ(source.Prepare(kRed), source.Picture());
    source.SetScaleX(1.5);
    const Bitmap* scaled = source.Prepare(kRed);
    ASSERT_NE(scaled, source.Picture());
    EXPECT_EQ(scaled->width, 6);
    EXPECT_EQ(scaled->height, 2);
  }
  PictureSource empty;
  EXPECT_EQ(empty.Prepare(kRed), nullptr);
}

TEST(PictureFillSymbol, FillsWithThePictureAndNoPen) {
  SymbolScene scene;
  PictureFillSymbol s;
  // Without a picture, drawing must leave the canvas untouched; the lambda reports whether any
  // call was recorded.
  EXPECT_FALSE([&] {
    s.Draw(scene.ctx, square());
    return !scene.canvas.calls.empty();
  }());
  s.Source().SetPicture(picture(2, 2, kBitmap32));
  // The picture went in through the source after the symbol had already been drawn once, so the
  // symbol is marked dirty before the next Draw.
  s.SetDirty();
  s.Draw(scene.ctx, square());
  ASSERT_EQ(scene.canvas.calls.size(), 1u);
  EXPECT_EQ(scene.canvas.calls[0].rfind("DrawPolygon pen{} brush{3,", 0), 0u) << scene.canvas.calls[0];
  // An unscaled 32-bit picture needs no conversion, so the brush points straight at the source's
  // bitmap.
  EXPECT_EQ(s.PreparedBrush().pattern, s.Source().Picture());
}

// Every hatch line drawn by a line fill, as (start, end).
std::vector<CapturingCanvas::Polyline> line_fill_rows(double angle, PointF brush_origin, const sunvex::shp_t& shape) {
  // At this resolution one millimetre is one pixel, so a separation of 5 gives rows exactly 5
  // pixels apart. The brush origin has to be set before Draw, since the rows are aligned to it.
  SymbolScene scene(kPixelPerMillimetreDpi);
  scene.canvas.SetBrushOrg(brush_origin);
  LineFillSymbol s;
  s.Angle = angle;
  s.Separation = 5;
  s.SetLine(simple_line(0.5));
  s.Draw(scene.ctx, shape);
  EXPECT_EQ(s.SeparationPixels(), 5);
  // The polygon becomes the clip before anything else is clipped, which lets the rows run past its
  // edges without showing outside it.
  const auto clips = scene.canvas.CallsStartingWith("SetClip");
  EXPECT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips.front().rfind("SetClipPolygons", 0), 0u);
  EXPECT_EQ(scene.canvas.CallsStartingWith("ResetClip").size(), 1u);
  return scene.canvas.polylines;
}

TEST(LineFillSymbol, RowsAlignToTheBrushOrigin) {
  // The origins lie above, inside and far above the square, with different remainders modulo 5.
  // Horizontal rows should depend on y only, so the 7 in x must have no effect.
  for (const PointF origin : {PointF{0, 3}, PointF{0, 14}, PointF{7, -48}}) {
    const auto rows = line_fill_rows(0, origin, square());
    ASSERT_GT(rows.size(), 4u);
    for (const auto& row : rows) {
      ASSERT_EQ(row.points.size(), 2u);
      EXPECT_NEAR(row.points[0].y, row.points[1].y, 1e-3);  // horizontal
      // fmod keeps the sign of its first argument, so 500, a multiple of 5, is added to keep it
      // positive without changing the phase. For origin -48 a row at y 12 gives 560 and phase 0.
      // Rounding can also land just below 5, so both ends of the range are accepted.
      const double phase = std::fmod(double{row.points[0].y} - origin.y + 500, 5.0);
      EXPECT_TRUE(phase < 1e-3 || phase > 5 - 1e-3) << row.points[0].y << " origin " << origin.y;
    }
    // The rows cover the square from top to bottom.
    EXPECT_LE(rows.front().points[0].y, 10);
    // The last row may stop short of the bottom edge, but by no more than one separation.
    EXPECT_GE(rows.back().points[0].y, 30 - 5);
  }
  // Angle 90: vertical lines aligned to the origin's x.
  const auto columns = line_fill_rows(90, {2, 0}, square());
  ASSERT_GT(columns.size(), 4u);
  for (const auto& c : columns) {
    EXPECT_NEAR(c.points[0].x, c.points[1].x, 1e-3);
    const double phase = std::fmod(double{c.points[0].x} - 2 + 500, 5.0);
    EXPECT_TRUE(phase < 1e-3 || phase > 5 - 1e-3) << c.points[0].x;
  }
}

TEST(LineFillSymbol, RowsOfAHugePolygonStayNearTheClip) {
  // The recording canvas clips to its 100 x 100 pixels.
  const auto rows = line_fill_rows(
      0, {0, 0}, SymbolScene::shape({{{-1e6f, -1e6f}, {1e6f, -1e6f}, {1e6f, 1e6f}, {-1e6f, 1e6f}, {-1e6f, -1e6f}}}, true));
  // Covering the whole polygon would take 2,000,000 / 5 = 400,000 rows. Limited to the 100-pixel
  // clip it takes about 20, plus a few beyond either edge.
  ASSERT_GE(rows.size(), 20u);
  EXPECT_LE(rows.size(), 26u);
  for (const auto& row : rows) {
    EXPECT_GT(row.points[0].y, -15);
    EXPECT_LT(row.points[0].y, 115);
  }
}

TEST(LineFillSymbol, SizesAndMissingParts) {
  SymbolScene scene;  // 96 DPI
  LineFillSymbol s;
  // Scale dependence is switched on and the reference scale set to half the current one, so a size
  // that followed the scale would differ from the plain millimetre conversion expected below.
  s.ScaleDependent = true;
  scene.transform.units = 9;
  scene.transform.reference_scale = scene.transform.scale / 2;
  s.Separation = 2;
  s.Offset = 1;
  s.Draw(scene.ctx, square());
  // Neither size follows the scale.
  EXPECT_EQ(s.SeparationPixels(), 8);  // floor(7.55904 + 0.5)
  // The separation is rounded to whole pixels, but the offset keeps its fraction: 1 mm stays
  // 3.77952.
  EXPECT_FLOAT_EQ(s.OffsetPixels(), 3.77952f);
  // Without a line symbol only the outline is drawn, still clipped to the polygon.
  s.SetOutline(simple_line(1));
  // Clearing the log makes the indices below count from this second Draw alone.
  scene.canvas.calls.clear();
  s.Draw(scene.ctx, square());
  ASSERT_EQ(scene.canvas.calls.size(), 4u);
  EXPECT_EQ(scene.canvas.calls[0].rfind("SetClipPolygons", 0), 0u);
  EXPECT_EQ(scene.canvas.calls[1].rfind("DrawPolyline", 0), 0u);
  EXPECT_EQ(scene.canvas.calls[2], "ResetClip");
  // Separation 0: no rows and no endless loop.
  LineFillSymbol zero;
  // The separation is left at its default, and a visible line is set so that a missing line cannot
  // be the reason for the empty result.
  zero.SetLine(simple_line(1));
  scene.canvas.polylines.clear();
  zero.Draw(scene.ctx, square());
  EXPECT_TRUE(scene.canvas.polylines.empty());
}

TEST(TextPatternFillSymbol, TextsOnTheBrushOriginGrid) {
  SymbolScene scene;
  // The text's extent is the grid step: two characters of 5 make 10 across, and the line height
  // makes 6 down.
  scene.canvas.advance = 5;  // "AB" is 10 wide
  scene.canvas.line_height = 6;
  scene.canvas.SetBrushOrg({3, 4});
  TextPatternFillSymbol s;
  auto text = std::make_unique<TextSymbol>();
  text->SetText(u"AB");
  text->TextFont.colour = kRed;
  s.SetPatternText(std::move(text));
  // The clip is made larger than the square so that the polygon's box, not the clip, decides how
  // far the grid runs.
  scene.canvas.SetClipRect({0, 0, 200, 200});
  s.Draw(scene.ctx, square());  // box 10..30
  std::vector<PointF> expected;
  // Starting at the brush origin (3, 4), the grid gives x = 3, 13, 23, 33 and y = 4, 10, 16, 22,
  // 28, 34, so 24 anchors with one step past the box's far edges. The comparison is also sensitive
  // to order: each column is completed before the next begins.
  for (float x = 3; x < 30 + 10; x += 10) {
    for (float y = 4; y < 30 + 6; y += 6) expected.push_back({x, y});
  }
  EXPECT_EQ(scene.canvas.text_anchors, expected);
  // A text without extent places nothing (and does not loop).
  TextPatternFillSymbol empty_text;
  auto blank = std::make_unique<TextSymbol>();
  // The colour is visible, so only the missing text can keep this symbol from placing anything.
  blank->TextFont.colour = kRed;
  empty_text.SetPatternText(std::move(blank));
  scene.canvas.text_anchors.clear();
  empty_text.Draw(scene.ctx, square());
  EXPECT_TRUE(scene.canvas.text_anchors.empty());
}

}  // namespace

// test-label: draw
// Text on the raster canvases: measurements against FreeType's own numbers for the same
// face, and which passes draw what.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <algorithm>

#include "draw/agg_canvas.h"
#include "draw/font_directory.h"
#include "draw/text_layout.h"

namespace {

Font sans(float size) {
  Font f;
  f.face = sunvex::str_t(u"DejaVu Sans");
  f.size = size;
  return f;
}

struct Ink {
  int count = 0, x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};
// Pixels of exactly `colour` (opaque) on the canvas.
Ink ink(Canvas& c, Colour colour, int w, int h) {
  Ink k;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (c.GetPixel(static_cast<float>(x), static_cast<float>(y)) == colour) {
        ++k.count;
        k.x0 = std::min(k.x0, x), k.y0 = std::min(k.y0, y), k.x1 = std::max(k.x1, x), k.y1 = std::max(k.y1, y);
      }
  return k;
}

TEST(CanvasText, MeasuresAgAsFreeTypeDoes) {
  const Font font = sans(12);
  bool synthesise = true;
  sunvex::str_t path;
  find_font_file(font, system_font_directory(), &synthesise, &path);
  FT_Library library;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Face(library, path.narrow(), 0, &face), 0) << path.narrow();
  FT_Set_Char_Size(face, 12 * 64, 12 * 64, 72, 72);
  double advances = 0;
  for (char ch : {'A', 'g'}) {
    ASSERT_EQ(FT_Load_Glyph(face, FT_Get_Char_Index(face, ch), FT_LOAD_DEFAULT), 0);
    advances += face->glyph->advance.x / 64.0;
  }
  const double ascent = 12.0 * face->ascender / face->height, descent = 12.0 * face->descender / face->height;
  FT_Done_Face(face);
  FT_Done_FreeType(library);

  BitmapCanvas c(50, 50, false);
  float w = 0, h = 0, a = 0;
  c.MeasureText(font, u"Ag", 2, &w, &h, &a);
  EXPECT_NEAR(w, advances, 1e-3);
  EXPECT_NEAR(a, ascent, 1e-3);
  EXPECT_NEAR(h, ascent - descent, 1e-3);
  float mh = 0, ma = 0, size = 0;
  c.GetFontMetrics(font, &mh, &ma, &size);
  EXPECT_EQ(mh, h);
  EXPECT_EQ(ma, a);
  EXPECT_EQ(size, 12);
  // Synthesised bold (DejaVu Sans has no such style, so ask for a face that falls back).
  Font bold = sans(12);
  bold.face = sunvex::str_t(u"No Such Face");
  bold.style = kFontBold;
  float bw = 0, plain_w = 0;
  Font plain = bold;
  plain.style = 0;
  c.MeasureText(bold, u"Ag", 2, &bw, &h, nullptr);
  c.MeasureText(plain, u"Ag", 2, &plain_w, &h, nullptr);
  EXPECT_NEAR(bw, plain_w * 1.05 * 1.05, 0.05);  // the transformed advance, then x 1.05 again
  c.MeasureText(font, u"Ag", 0, &w, &h, &a);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
}

TEST(CanvasText, ACharacterBeyondTheBasicPlaneIsOneGlyph) {
  // An emoji and a CJK extension B ideograph, each a surrogate pair: measured with the
  // advance FreeType gives the face's glyph for the code point (the face's missing-glyph box
  // when it has none), and drawn as that one glyph, not as two boxes.
  const Font font = sans(24);
  bool synthesise = true;
  sunvex::str_t path;
  find_font_file(font, system_font_directory(), &synthesise, &path);
  FT_Library library;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Face(library, path.narrow(), 0, &face), 0) << path.narrow();
  FT_Set_Char_Size(face, 24 * 64, 24 * 64, 72, 72);
  const struct {
    uint32_t code;
    const char16_t* units;
  } cases[] = {{0x1F600, u"\U0001F600"}, {0x20000, u"\U00020000"}};
  for (const auto& k : cases) {
    ASSERT_EQ(FT_Load_Glyph(face, FT_Get_Char_Index(face, k.code), FT_LOAD_DEFAULT), 0);
    const double advance = face->glyph->advance.x / 64.0;
    BitmapCanvas c(200, 60, false);
    float w = 0;
    c.MeasureText(font, k.units, 2, &w, nullptr, nullptr);
    EXPECT_NEAR(w, advance, 1e-3) << std::hex << k.code;
    // Two of them measure twice one; a lone half still measures as a glyph of its own.
    float two = 0, half = 0;
    const char16_t pair_twice[4] = {k.units[0], k.units[1], k.units[0], k.units[1]};
    c.MeasureText(font, pair_twice, 4, &two, nullptr, nullptr);
    EXPECT_NEAR(two, 2 * advance, 1e-3);
    c.MeasureText(font, k.units, 1, &half, nullptr, nullptr);
    EXPECT_GT(half, 0);
    Font black = font;
    black.colour = 0xff000000u;
    c.DrawText(black, k.units, 2, {10, 10}, 2);
    const Ink drawn = ink(c, 0xff000000u, 200, 60);
    ASSERT_GT(drawn.count, 0) << std::hex << k.code;
    EXPECT_LE(drawn.x1 - drawn.x0 + 1, advance + 2) << std::hex << k.code;  // one glyph wide
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

TEST(CanvasText, HaloAndGlyphPasses) {
  Font font = sans(24);
  font.halo = 2;
  font.colour = 0xff000000u;
  font.back_colour = 0xff0000ffu;
  const struct { uint32_t flags; bool halo; bool glyphs; } cases[] = {{1, true, false}, {2, false, true}, {3, true, true}};
  for (const auto& k : cases) {
    BitmapCanvas c(100, 50, false);
    c.DrawText(font, u"Ag", 2, {10, 10}, k.flags);
    EXPECT_EQ(ink(c, 0xff0000ffu, 100, 50).count > 0, k.halo) << k.flags;
    EXPECT_EQ(ink(c, 0xff000000u, 100, 50).count > 0, k.glyphs) << k.flags;
  }
  Font no_halo = font;
  no_halo.halo = 0;
  BitmapCanvas c(100, 50, false);
  c.DrawText(no_halo, u"Ag", 2, {10, 10}, 1);
  EXPECT_EQ(ink(c, 0xff0000ffu, 100, 50).count, 0);
  c.DrawText(no_halo, u"Ag", 0, {10, 10}, 3);
  EXPECT_EQ(ink(c, 0xff000000u, 100, 50).count, 0);
}

TEST(CanvasText, AlignmentAndAngle) {
  Font font = sans(20);
  // Top-left anchoring: the ink starts at the anchor and lies below it.
  BitmapCanvas top(200, 200, false);
  top.DrawText(font, u"HHHH", 4, {50, 50}, 2);
  const Ink t = ink(top, 0xff000000u, 200, 200);
  EXPECT_GE(t.y0, 50);
  EXPECT_GE(t.x0, 50);
  EXPECT_GT(t.x1 - t.x0, t.y1 - t.y0);  // a horizontal run
  // Right and bottom anchoring: the ink ends at the anchor.
  font.h_align = 2;
  font.v_align = 3;
  BitmapCanvas br(200, 200, false);
  br.DrawText(font, u"HHHH", 4, {150, 150}, 2);
  const Ink b = ink(br, 0xff000000u, 200, 200);
  EXPECT_LE(b.x1, 151);
  EXPECT_LE(b.y1, 151);
  // 90 degrees: the baseline runs downwards.
  font = sans(20);
  font.angle = 90;
  BitmapCanvas turned(200, 200, false);
  turned.DrawText(font, u"HHHH", 4, {100, 20}, 2);
  const Ink r = ink(turned, 0xff000000u, 200, 200);
  EXPECT_GT(r.y1 - r.y0, 2 * (r.x1 - r.x0));
  EXPECT_GE(r.y0, 19);
}

TEST(CanvasText, AlongALine) {
  Font font = sans(14);
  const PointF line[] = {{10, 60}, {190, 60}};
  BitmapCanvas c(200, 100, false);
  c.DrawTextAlongLine(font, u"abc", 3, line, 2);
  const Ink k = ink(c, 0xff000000u, 200, 100);
  EXPECT_GT(k.count, 0);
  EXPECT_LE(k.y1, 64);  // on the baseline: the ink sits above the line (descenders aside)
  EXPECT_GE(k.x0, 9);
  Font tiny = sans(1.5f);
  BitmapCanvas none(200, 100, false);
  none.DrawTextAlongLine(tiny, u"abc", 3, line, 2);
  EXPECT_EQ(ink(none, 0xff000000u, 200, 100).count, 0);
}

TEST(CanvasText, SineTable) {
  EXPECT_EQ(sine_table()[0], 0);
  EXPECT_EQ(sine_table()[30], 5000);
  EXPECT_EQ(sine_table()[90], 10000);
  EXPECT_EQ(sine_of(-90.7), -10000);  // truncated to whole degrees
  EXPECT_EQ(cosine_of(0), 10000);
  EXPECT_EQ(cosine_of(-720), 10000);  // far below -360 still reads inside the table
  EXPECT_EQ(sine_of(1e300), 0);
}

}  // namespace

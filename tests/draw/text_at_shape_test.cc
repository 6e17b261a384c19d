// test-label: draw print
// `TextSymbol::DrawAtShape`: point text placed by the font's alignments (the ink inside the
// text's box grown by the halo, the box where the alignments put it), the halo under the
// glyphs, the flags choosing halo and glyphs, and kinds other than point text drawing
// nothing.
#include "draw/text_symbol.h"

#include <gtest/gtest.h>

#include "draw/agg_canvas.h"
#include "draw/display_transform.h"

namespace {

constexpr Colour kGround = 0xff808080u;
constexpr Colour kInk = 0xff000000u;
constexpr Colour kHalo = 0xffffffffu;

struct Drawn {
  RectF ink = RectF::EmptyValue();  // every pixel that is not the ground
  int black = 0;
  int white = 0;
  RectF box;  // the text's box at the point
};

Drawn draw(int32_t h_align, int32_t v_align, PointF at, int32_t kind, uint32_t flags) {
  BitmapCanvas canvas(240, 120, false);
  canvas.Clear(kGround, nullptr);
  DisplayTransform transform(RectF{0, 0, 240, 120}, 9, 96, 1.0);
  DrawContext ctx{&canvas, &transform};
  TextSymbol symbol;
  symbol.SetText(sunvex::str_t(u"Hgx"));
  symbol.Size = 8;  // 30 pixels at 96 DPI
  symbol.HaloSize = 1;
  symbol.TextFont.colour = kInk;
  symbol.TextFont.back_colour = kHalo;
  symbol.TextFont.h_align = h_align;
  symbol.TextFont.v_align = v_align;
  canvas.BeginDraw();
  symbol.DrawAtShape(ctx, at, kind, flags);
  canvas.EndDraw();
  Drawn d;
  d.box = symbol.TextRectangle(&canvas, at);
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 240; ++x) {
      const Colour c = canvas.GetPixel(static_cast<float>(x), static_cast<float>(y));
      if (c == kGround) continue;
      ExtendRectByPoint(d.ink, static_cast<float>(x), static_cast<float>(y));
      d.black += c == kInk ? 1 : 0;
      d.white += c == kHalo ? 1 : 0;
    }
  return d;
}

TEST(TextAtShape, PointTextSitsInItsBoxByTheAlignments) {
  struct Case {
    int32_t h, v;
    float cx, cy;  // where the box's centre must be, relative to the point
  } cases[] = {{1, 1, 0, 0}, {0, 0, 1, 1}, {2, 3, -1, -1}};
  const PointF at{120, 60};
  for (const Case& c : cases) {
    const Drawn d = draw(c.h, c.v, at, TextSymbol::kPointText, 3);
    const float w = d.box.x1 - d.box.x0, h = d.box.y1 - d.box.y0;
    ASSERT_GT(w, 20) << c.h;
    EXPECT_NEAR((d.box.x0 + d.box.x1) / 2, at.x + c.cx * w / 2, 0.5) << c.h;
    EXPECT_NEAR((d.box.y0 + d.box.y1) / 2, at.y + c.cy * h / 2, 0.5) << c.h;
    // The ink stays inside the box grown by the halo (4 pixels), a pixel of coverage and
    // the last glyph's overhang beyond its advance.
    EXPECT_GE(d.ink.x0, d.box.x0 - 5) << c.h;
    EXPECT_LE(d.ink.x1, d.box.x1 + 7) << c.h;
    EXPECT_GE(d.ink.y0, d.box.y0 - 5) << c.h;
    EXPECT_LE(d.ink.y1, d.box.y1 + 5) << c.h;
    // The glyphs are drawn over their halo: solid ink and solid halo both show.
    EXPECT_GT(d.black, 50) << c.h;
    EXPECT_GT(d.white, 50) << c.h;
  }
}

TEST(TextAtShape, FlagsChooseHaloAndGlyphsAndOtherKindsDrawNothing) {
  const PointF at{120, 60};
  const Drawn halo = draw(1, 1, at, TextSymbol::kPointText, 1);
  EXPECT_EQ(halo.black, 0);
  EXPECT_GT(halo.white, 50);
  const Drawn glyphs = draw(1, 1, at, TextSymbol::kPointText, 2);
  EXPECT_GT(glyphs.black, 50);
  EXPECT_EQ(glyphs.white, 0);
  for (const int32_t kind : {0, 2, 5}) {
    const Drawn none = draw(1, 1, at, kind, 3);
    EXPECT_TRUE(none.ink.x0 > none.ink.x1) << kind;  // still empty
  }
}

}  // namespace

// test-label: runtime
#include "core/picture_helpers.h"
#include "core/gis_exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "core/edit_distance.h"
#include "draw/draw_records.h"
#include "tests/support/recording_canvas.h"

namespace sunvex {
namespace {

// A canvas whose text is 10 units wide per UTF-16 unit.
struct FixedAdvanceCanvas : RecordingCanvas {
  FixedAdvanceCanvas() { advance = 10; }
  int measures() const {
    int n = 0;
    for (const auto& c : calls) n += c.rfind("MeasureText", 0) == 0;
    return n;
  }
};

TEST(PictureHelpers, LoadsPngResourcesAsBgra) {
  auto rgba = load_png_image(9001);
  ASSERT_TRUE(rgba && rgba->pixels);
  EXPECT_EQ(rgba->width, 2);
  EXPECT_EQ(rgba->height, 1);
  EXPECT_EQ(rgba->format, kBitmap32);
  EXPECT_EQ(rgba->owns, 1);
  const std::vector<uint8_t> want = {0, 0, 255, 255, 255, 0, 0, 128};  // B G R A
  EXPECT_EQ(std::vector<uint8_t>(rgba->pixels, rgba->pixels + 8), want);

  auto rgb = load_png_image(9002);
  ASSERT_TRUE(rgb && rgb->pixels);
  EXPECT_EQ(rgb->format, kBitmap24);
  EXPECT_EQ(bitmap_stride(3, kBitmap24), 12u);  // 9 bytes padded to 32 bits
  EXPECT_EQ(rgb->pixels[6], 9);                 // second (bottom) row, stored first; third pixel, blue
  EXPECT_EQ(rgb->pixels[8], 7);                 // ... red
}

TEST(PictureHelpers, BadOrMissingResources) {
  auto bad = load_png_image(9003);  // present, but not a picture
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->pixels, nullptr);
  EXPECT_EQ(bad->width, 0);
  EXPECT_EQ(bad->height, 0);

  try {
    load_png_image(4242);
    FAIL() << "no exception";
  } catch (const Pexlor::UserMessageException& e) {
    EXPECT_EQ(e.message.view(), u"Can't load resource");
  }

  Bitmap untouched;
  const uint8_t junk[] = {0x89, 'P', 'N', 'G'};
  EXPECT_FALSE(decode_png(junk, sizeof junk, &untouched));
  EXPECT_EQ(untouched.pixels, nullptr);
}

TEST(PictureHelpers, AllocRasterStridesAndPalettes) {
  struct Case {
    int32_t width, format;
    size_t stride;
    int palette;  // colours, 0 for none
  };
  const Case cases[] = {
      {1, kBitmap1, 4, 2},    {33, kBitmap1, 8, 2},  {7, kBitmap4, 4, 16}, {9, kBitmap4, 8, 16},
      {5, kBitmap8, 8, 256},  {3, kBitmap16a, 8, 0}, {3, kBitmap24, 12, 0}, {3, kBitmap32, 12, 0},
  };
  for (const auto& c : cases) {
    Bitmap bmp;
    ASSERT_TRUE(alloc_raster(&bmp, c.width, 2, c.format));
    EXPECT_EQ(bitmap_stride(c.width, c.format), c.stride) << c.width << " " << c.format;
    EXPECT_EQ(bmp.owns, 1);
    if (c.palette) {
      ASSERT_NE(bmp.palette, nullptr);
      for (int i = 0; i < c.palette; ++i) EXPECT_EQ(bmp.palette[i], 0xFF000000u);
    } else {
      EXPECT_EQ(bmp.palette, nullptr);
    }
  }
  EXPECT_EQ(bitmap_bits_per_pixel(9), 0);
  EXPECT_EQ(bitmap_stride(4, 42), 0u);
}

TEST(PictureHelpers, TintMapsChannelsBetweenTwoColours) {
  Bitmap bmp;
  ASSERT_TRUE(alloc_raster(&bmp, 3, 1, kBitmap32));
  const uint8_t original[] = {0, 128, 255, 10, 255, 1, 100, 20, 7, 200, 60, 30};
  std::copy(std::begin(original), std::end(original), bmp.pixels);

  tint_image(&bmp, 0xFF000000u, 0xFFFFFFFFu);  // black to white: unchanged
  EXPECT_TRUE(std::equal(std::begin(original), std::end(original), bmp.pixels));

  tint_bitmap32(&bmp, 0x00336699u, 0x00336699u);  // one colour: every pixel takes it
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(bmp.pixels[4 * i + 0], 0x33);  // blue
    EXPECT_EQ(bmp.pixels[4 * i + 1], 0x66);  // green
    EXPECT_EQ(bmp.pixels[4 * i + 2], 0x99);  // red
    EXPECT_EQ(bmp.pixels[4 * i + 3], original[4 * i + 3]);  // alpha kept
  }

  // A reversed duotone: each channel v becomes 255 - v.
  std::copy(std::begin(original), std::end(original), bmp.pixels);
  tint_image(&bmp, 0x00FFFFFFu, 0x00000000u);
  EXPECT_EQ(bmp.pixels[0], 255);      // v = 0 gives colour a
  EXPECT_EQ(bmp.pixels[1], 127);      // 255 - 128
  EXPECT_EQ(bmp.pixels[2], 0);        // v = 255 gives colour b
  Bitmap one;
  ASSERT_TRUE(alloc_raster(&one, 1, 1, kBitmap32));
  one.pixels[0] = 1;
  tint_image(&one, 0x00000064u << 16, 0);  // blue 100 -> 0: 100 - 100/255 = 99.6 -> 99
  EXPECT_EQ(one.pixels[0], 99);
}

TEST(PictureHelpers, LightenColor) {
  const struct { uint32_t in, out; } cases[] = {
      {0x80000000u, 0x807F7F7Fu}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {0x00FF6400u, 0x00FFB17Fu},
  };
  for (const auto& c : cases) EXPECT_EQ(lighten_color(c.in), c.out) << std::hex << c.in;
}

TEST(PictureHelpers, FitTextEllipsis) {
  const Font font;
  // 10 units a character, the ellipsis included.
  const struct { const char16_t* text; float max; const char16_t* want; } cases[] = {
      {u"abcdef", 100.0f, u"abcdef"},       // fits
      {u"abcdef", 60.0f, u"abcdef"},        // exactly as wide as the room: not cut
      {u"abcdef", 59.0f, u"abcd\u2026"},
      {u"abcdef", 45.0f, u"abc\u2026"},
      {u"abcdef", 10.0f, u"\u2026"},        // no character fits beside the ellipsis
      {u"abcdef", 5.0f, u""},               // not even the ellipsis
      {u"", 0.0f, u""},
      // A surrogate pair is one character: never cut in two.
      {u"a\U0001F600bc", 45.0f, u"a\U0001F600\u2026"},  // the pair is two units: 20 wide here
      {u"a\U0001F600bc", 30.0f, u"a\u2026"},
  };
  for (const auto& c : cases) {
    FixedAdvanceCanvas canvas;
    DrawContext dc;
    dc.canvas = &canvas;
    EXPECT_EQ(fit_text_ellipsis(dc, &font, str_t(c.text), c.max), str_t(c.want)) << c.max;
  }
  FixedAdvanceCanvas canvas;
  TextHolder holder{&canvas, &font};
  EXPECT_EQ(fit_text_ellipsis_in(holder, str_t(u"abcdef"), 45.0f), str_t(u"abc\u2026"));
  // Without a font there is nothing to measure with: the text comes back as it is.
  EXPECT_EQ(fit_text_ellipsis_in(TextHolder{&canvas, nullptr}, str_t(u"abcdef"), 5.0f), str_t(u"abcdef"));
}

TEST(PictureHelpers, FitTextEllipsisLooksOnlyAtWhatTheWidthHolds) {
  // A caption of 100,000 characters in a 200-unit room: the fit measures about as many
  // characters as the room holds, not the whole text once per character dropped.
  const Font font;
  std::u16string long_text(100000, u'x');
  FixedAdvanceCanvas canvas;
  TextHolder holder{&canvas, &font};
  const str_t fitted = fit_text_ellipsis_in(holder, str_t(long_text.c_str()), 200.0f);
  EXPECT_EQ(fitted.length(), 20);
  EXPECT_EQ(fitted.c_str()[19], u'\u2026');
  EXPECT_LT(canvas.measures(), 40);
}

TEST(PictureHelpers, PunctuationBlindCompare) {
  EXPECT_EQ(strip_punctuation(str_t(u"St. Peter\u2116 [7]")), str_t(u"StPeter7"));
  const struct { const char16_t* a; const char16_t* b; int want; } cases[] = {
      {u"St. Peter", u"st peter", 100 - 100 * 2 / 7},  // 'StPeter' vs 'stpeter'
      {u"...", u"anything", 0},
      {u"abc", u"", 0},
      {u"Main St", u"Main-St.", 100},
      {u"kitten", u"sitting", 100 - 100 * 3 / 7},
  };
  for (const auto& c : cases)
    EXPECT_EQ(compare_ignoring_punctuation(str_t(c.a), str_t(c.b)), c.want) << (const char*)str_t(c.a).narrow();
  // Only the first 40 units take part in the distance.
  std::u16string a(50, u'x'), b(40, u'x');
  b += std::u16string(10, u'y');
  EXPECT_EQ(edit_distance(a.c_str(), b.c_str(), 50, 50), 0);
  EXPECT_EQ(similarity_percent(a.c_str(), b.c_str(), 50, 50), 100);
}

// The distance matrix filled cell by cell: what the bit-parallel distance must give.
int matrix_distance(std::u16string_view a, std::u16string_view b) {
  std::vector<int> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      const int above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

TEST(PictureHelpers, ShortEditDistanceIsTheMatrixDistance) {
  const std::u16string full64(64, u'a'), full65(65, u'a');
  const struct { std::u16string a, b; int want; } cases[] = {
      {u"", u"", 0},
      {u"", u"abc", 3},
      {u"kitten", u"sitting", 3},
      {u"SAN", u"SANTIAGO", 5},
      {u"LAND", u"ISLANDS", 3},
      {u"\u00C5LAND", u"ALAND", 1},              // a unit past 127 in the pattern
      {u"\u4E2D\u6587", u"x\u4E2Dy\u6587", 2},  // only units past 127
      {full64, full64 + u"b", 1},                // the longest pattern: its last bit
      {full64.substr(0, 63) + u"c", full64.substr(0, 63) + u"de", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(short_edit_distance(c.a, c.b), c.want);
    EXPECT_EQ(short_edit_distance(c.b, c.a), c.want);
  }
  // Both longer than a word of bits: the caller fills the matrix.
  EXPECT_EQ(short_edit_distance(full65, full65 + u"b"), -1);
  // Random texts over a few units (some past 127), every length up to past a word.
  const char16_t units[] = {u'a', u'b', u'c', u'A', u'\u00E9', u'\u4E2D'};
  uint32_t seed = 12345;
  const auto random = [&](size_t limit) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<size_t>((seed >> 8) % limit);
  };
  for (int round = 0; round < 3000; ++round) {
    std::u16string a(random(round % 10 == 0 ? 70 : 12), u' '), b(random(round % 7 == 0 ? 90 : 12), u' ');
    const size_t alphabet = 2 + random(5);
    for (char16_t& c : a) c = units[random(alphabet)];
    for (char16_t& c : b) c = units[random(alphabet)];
    const int want = std::min(a.size(), b.size()) <= 64 ? matrix_distance(a, b) : -1;
    ASSERT_EQ(short_edit_distance(a, b), want) << round;
  }
  // The cut of the searches' distance stays.
  EXPECT_EQ(edit_distance(full65.c_str(), u"aaa", 65, 3), 37);
}

TEST(PictureHelpers, RectsOverlapAndPowers) {
  EXPECT_FALSE(rects_overlap({0, 0, 1, 1}, {1, 0, 2, 1}));
  EXPECT_TRUE(rects_overlap({0, 0, 2, 2}, {1, 1, 3, 3}));
  EXPECT_FALSE(rects_overlap({2, 0, 1, 1}, {0, 0, 3, 3}));
  EXPECT_DOUBLE_EQ(pow_int(2, -3), 0.125);
  EXPECT_EQ(pow_int(7, 0), 1.0);
  EXPECT_EQ(pow_int(3, 5), 243.0);
  EXPECT_EQ(pow_int(2, INT_MIN), 0.0);
  EXPECT_EQ(float_square(-3), 9.0f);
  EXPECT_EQ(float_abs(-2.5f), 2.5f);
}

}  // namespace
}  // namespace sunvex

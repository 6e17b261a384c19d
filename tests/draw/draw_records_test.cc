// test-label: draw
#include "draw/draw_records.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/picture_helpers.h"

namespace {

// Pins what a default-constructed record holds: colours carry alpha in the high byte, so the font
// and pen start opaque black, and the brush opaque white with an opaque black second colour.
TEST(DrawRecords, Defaults) {
  const Font font;
  EXPECT_EQ(font.face, sunvex::str_t(u"Arial"));
  EXPECT_EQ(font.colour, 0xff000000u);
  EXPECT_EQ(font.style, 0u);
  EXPECT_EQ(font.angle, 0.0);
  EXPECT_EQ(font.transparent, 1);
  EXPECT_EQ(font.v_align, 0);
  EXPECT_EQ(font.h_align, 0);

  const Pen pen;
  EXPECT_EQ(pen.style, kPenSolid);
  EXPECT_EQ(pen.colour, 0xff000000u);
  EXPECT_EQ(pen.width, 1.0f);
  EXPECT_EQ(pen.cap, kCapRound);
  EXPECT_EQ(pen.join, kJoinRound);
  EXPECT_EQ(pen.offset, 0.0f);
  EXPECT_TRUE(pen.dashes.empty());
  EXPECT_EQ(Pen(true).style, kPenNone);

  const Brush brush;
  EXPECT_EQ(brush.style, kBrushSolid);
  EXPECT_EQ(brush.colour, 0xffffffffu);
  EXPECT_EQ(brush.colour2, 0xff000000u);
  EXPECT_EQ(brush.pattern, nullptr);

  // Red in the low byte, alpha in the high byte.
  EXPECT_EQ(make_colour(1, 2, 3, 4), 0x04030201u);
}

// Stored rows are padded to whole 32-bit units: three 24-bit pixels take 9 bytes and give a stride
// of 12, three 16-bit pixels take 6 and give 8. A format outside the table yields 0 for both
// values instead of failing.
TEST(DrawRecords, FormatTableAndStrides) {
  const struct { int32_t format; int bits; size_t stride_of_3; } cases[] = {
      {kBitmap1, 1, 4}, {kBitmap4, 4, 4}, {kBitmap8, 8, 4}, {kBitmap16a, 16, 8}, {kBitmap16b, 16, 8},
      {kBitmap16c, 16, 8}, {kBitmap16d, 16, 8}, {kBitmap24, 24, 12}, {kBitmap32, 32, 12}, {9, 0, 0}, {-1, 0, 0},
  };
  for (const auto& c : cases) {
    Bitmap b;
    b.format = c.format;
    b.width = 3;
    EXPECT_EQ(b.BitsPerPixel(), c.bits) << c.format;
    EXPECT_EQ(b.Stride(), c.stride_of_3) << c.format;
  }
}

// A bitmap of the format with the given stored rows.
Bitmap make_bitmap(int32_t format, int32_t width, int32_t height, const std::vector<uint8_t>& bytes) {
  // The row size comes from the allocated bitmap, so callers must pass rows that already include
  // their padding bytes. The copy stops at the shorter of the input and the raster: {10, 20, 30}
  // for one 24-bit pixel fills 3 bytes of a 4-byte row.
  Bitmap b;
  EXPECT_TRUE(sunvex::alloc_raster(&b, width, height, format));
  std::memcpy(b.pixels, bytes.data(), std::min(bytes.size(), b.Stride() * static_cast<size_t>(height)));
  return b;
}

TEST(DrawRecords, ImageGetPixel) {
  // Nine pixels need a second byte, so pixel 8 checks the step to the top bit of byte 1. The two
  // palette entries differ, which shows which bit value was read.
  Bitmap mono = make_bitmap(kBitmap1, 9, 1, {0x80, 0x80, 0, 0});
  mono.palette[0] = 0xff0000ffu;
  mono.palette[1] = 0xff00ff00u;
  EXPECT_EQ(image_get_pixel(mono, 0, 0), 0xff00ff00u);  // most significant bit is the leftmost pixel
  EXPECT_EQ(image_get_pixel(mono, 1, 0), 0xff0000ffu);
  EXPECT_EQ(image_get_pixel(mono, 8, 0), 0xff00ff00u);

  // The high nibble is the left pixel: 0x21 gives index 2 at x 0 and index 1 at x 1.
  Bitmap nibbles = make_bitmap(kBitmap4, 2, 1, {0x21, 0, 0, 0});
  nibbles.palette[1] = 0x11111111u;
  nibbles.palette[2] = 0x22222222u;
  EXPECT_EQ(image_get_pixel(nibbles, 0, 0), 0x22222222u);
  EXPECT_EQ(image_get_pixel(nibbles, 1, 0), 0x11111111u);

  // 16-bit layouts: 0xFFFF and a pattern with red 1, green 2, blue 3 in the 5-5-5 fields.
  const uint16_t fields = (1 << 11) | (2 << 6) | (3 << 1) | 1;
  // The 16-bit value is stored low byte first: fields is 0x0887, so the bytes are 0x87, 0x08.
  // Pixel 0 is 0xFFFF and pixel 1 holds the pattern.
  const std::vector<uint8_t> two = {0xFF, 0xFF, static_cast<uint8_t>(fields), static_cast<uint8_t>(fields >> 8)};
  // This layout reads 5-6-5 and shifts the fields up without filling the low bits, so full fields
  // give 31 * 8 = 248 and 63 * 4 = 252, not 255.
  EXPECT_EQ(image_get_pixel(make_bitmap(kBitmap16d, 2, 1, two), 0, 0), make_colour(248, 252, 248, 255));
  EXPECT_EQ(image_get_pixel(make_bitmap(kBitmap16a, 2, 1, two), 1, 0), make_colour(1, 2, 3, 1));  // raw fields
  EXPECT_EQ(image_get_pixel(make_bitmap(kBitmap16c, 2, 1, two), 1, 0), make_colour(1, 2, 3, 255));
  // The result for this format is opaque black even though every stored bit of the pixel is set.
  EXPECT_EQ(image_get_pixel(make_bitmap(kBitmap16b, 2, 1, two), 0, 0), 0xff000000u);

  // Bytes are stored blue, green, red. 24-bit pixels come out opaque, while 32-bit ones take their
  // alpha from the fourth byte.
  EXPECT_EQ(image_get_pixel(make_bitmap(kBitmap24, 1, 1, {10, 20, 30}), 0, 0), make_colour(30, 20, 10, 255));
  EXPECT_EQ(image_get_pixel(make_bitmap(kBitmap32, 1, 1, {10, 20, 30, 40}), 0, 0), make_colour(30, 20, 10, 40));

  // Stored row y, no flip.
  Bitmap rows = make_bitmap(kBitmap32, 1, 2, {1, 1, 1, 1, 2, 2, 2, 2});
  EXPECT_EQ(image_get_pixel(rows, 0, 1), 0x02020202u);
}

TEST(DrawRecords, CopyImageToArgb32) {
  // Each source row is 6 colour bytes plus 2 of padding. The padding must not reach the target,
  // whose second row starts with 7, 8, 9.
  Bitmap source = make_bitmap(kBitmap24, 2, 2, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0});
  Bitmap target;
  ASSERT_TRUE(sunvex::alloc_raster(&target, 2, 2, kBitmap32));
  ASSERT_TRUE(copy_image_to_argb32(target, source));
  const uint8_t want[16] = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};
  EXPECT_EQ(std::memcmp(target.pixels, want, 16), 0);

  Bitmap rgb, narrow;
  ASSERT_TRUE(sunvex::alloc_raster(&rgb, 2, 2, kBitmap24));
  ASSERT_TRUE(sunvex::alloc_raster(&narrow, 1, 2, kBitmap32));
  // The target must already be 32-bit and match the source's size; the copy neither converts nor
  // resizes it, but returns false.
  EXPECT_FALSE(copy_image_to_argb32(rgb, source));
  EXPECT_FALSE(copy_image_to_argb32(narrow, source));
  Bitmap empty_source, empty_target;
  empty_source.width = empty_target.width = 4;
  EXPECT_TRUE(copy_image_to_argb32(empty_target, empty_source));  // height 0
}

// Copies are deep: pixels and palette get buffers of their own, so either bitmap can change or go
// away without touching the other.
TEST(DrawRecords, BitmapCopy) {
  Bitmap source = make_bitmap(kBitmap8, 3, 2, {1, 2, 3, 0, 4, 5, 6, 0});
  source.palette[5] = 0x12345678u;
  Bitmap copy = source;
  EXPECT_NE(copy.pixels, source.pixels);
  EXPECT_NE(copy.palette, source.palette);
  EXPECT_EQ(copy.owns, 1);
  EXPECT_EQ(copy.width, 3);
  EXPECT_EQ(copy.height, 2);
  EXPECT_EQ(std::memcmp(copy.pixels, source.pixels, 8), 0);
  EXPECT_EQ(copy.palette[5], 0x12345678u);

  uint8_t* before = copy.pixels;
  // Assigning through a reference makes this a true self-assignment. Releasing the old buffer
  // before reading the source would destroy the data, so the pointer has to stay the same.
  const Bitmap& same = copy;
  copy = same;  // copying onto itself changes nothing
  EXPECT_EQ(copy.pixels, before);

  // Assigning a bitmap without pixels drops the target's old buffer and ownership flag but still
  // takes over the header fields.
  Bitmap no_pixels;
  no_pixels.width = 7;
  no_pixels.format = kBitmap24;
  copy = no_pixels;
  EXPECT_EQ(copy.pixels, nullptr);
  EXPECT_EQ(copy.owns, 0);
  EXPECT_EQ(copy.width, 7);
  EXPECT_EQ(copy.format, kBitmap24);
}

TEST(DrawRecords, PointsAndRects) {
  // The comparison has a tolerance per coordinate: a difference of 0.0009 passes and 0.002 does
  // not.
  EXPECT_TRUE(PointsEqual({1, 1}, {1.0009f, 0.9991f}));
  EXPECT_FALSE(PointsEqual({1, 1}, {1.002f, 1}));
  EXPECT_TRUE(RectF::EmptyValue().IsEmpty());

  // Union and Intersect write their result into the first argument. The empty value is neutral for
  // Union on either side, so bounds can be accumulated starting from it.
  RectF r{0, 0, 10, 10};
  RectF::Union(r, RectF::EmptyValue());
  EXPECT_EQ(r, (RectF{0, 0, 10, 10}));
  RectF::Union(r, RectF{5, -5, 20, 5});
  EXPECT_EQ(r, (RectF{0, -5, 20, 10}));
  RectF empty = RectF::EmptyValue();
  RectF::Union(empty, RectF{1, 2, 3, 4});
  EXPECT_EQ(empty, (RectF{1, 2, 3, 4}));

  RectF a{0, 0, 10, 10};
  RectF::Intersect(a, RectF{5, 5, 20, 20});
  EXPECT_EQ(a, (RectF{5, 5, 10, 10}));
  // Rectangles that do not overlap give exactly the empty value, not an inverted rectangle such as
  // {50, 50, 10, 10}.
  RectF::Intersect(a, RectF{50, 50, 60, 60});
  EXPECT_EQ(a, RectF::EmptyValue());
}

}  // namespace

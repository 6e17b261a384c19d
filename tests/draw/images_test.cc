// test-label: draw
// PNG decoding into bottom-up bitmaps, and pictures on the raster canvases.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/bitmap.h"
#include "core/picture_helpers.h"
#include "draw/agg_canvas.h"
#include "tests/support/png_writer.h"

#include <png.h>
#include <zlib.h>

namespace {

// B, G, R(, A) of pixel x of picture row y (row 0 at the top) of a decoded bitmap.
std::vector<uint8_t> pixel(const Bitmap& b, int x, int y) {
  const int bytes = b.BitsPerPixel() / 8;
  const uint8_t* p = b.pixels + b.Stride() * static_cast<size_t>(b.height - 1 - y) + bytes * x;
  return std::vector<uint8_t>(p, p + bytes);
}

PngPicture rgb_picture() {
  PngPicture p;
  p.width = 3;
  p.height = 2;
  p.colour_type = PNG_COLOR_TYPE_RGB;
  p.rows = {{255, 0, 0, 0, 255, 0, 0, 0, 255}, {10, 20, 30, 40, 50, 60, 70, 80, 90}};
  return p;
}

TEST(DecodePng, FormatsAndRowOrder) {
  Bitmap rgb;
  const auto bytes = write_png(rgb_picture());
  ASSERT_TRUE(decode_png(bytes.data(), bytes.size(), &rgb));
  EXPECT_EQ(rgb.format, kBitmap24);
  EXPECT_EQ(rgb.owns, 1);
  EXPECT_EQ(rgb.palette, nullptr);
  EXPECT_EQ(pixel(rgb, 0, 0), (std::vector<uint8_t>{0, 0, 255}));
  EXPECT_EQ(pixel(rgb, 2, 1), (std::vector<uint8_t>{90, 80, 70}));
  EXPECT_EQ(rgb.pixels[0 + 2], 10);  // the first picture row is the last stored row

  PngPicture pal;
  pal.width = 2;
  pal.height = 1;
  pal.colour_type = PNG_COLOR_TYPE_PALETTE;
  pal.palette = {255, 0, 0, 0, 0, 255};
  pal.transparency = {128, 255};
  pal.rows = {{0, 1}};
  Bitmap rgba;
  const auto pal_bytes = write_png(pal);
  ASSERT_TRUE(decode_png(pal_bytes.data(), pal_bytes.size(), &rgba));
  EXPECT_EQ(rgba.format, kBitmap32);
  EXPECT_EQ(pixel(rgba, 0, 0), (std::vector<uint8_t>{0, 0, 255, 128}));
  EXPECT_EQ(pixel(rgba, 1, 0), (std::vector<uint8_t>{255, 0, 0, 255}));

  PngPicture deep;
  deep.width = 1;
  deep.height = 1;
  deep.colour_type = PNG_COLOR_TYPE_RGB;
  deep.bit_depth = 16;
  deep.rows = {{0xAB, 0xCD, 0x12, 0x34, 0xFF, 0xFF}};
  Bitmap d;
  const auto deep_bytes = write_png(deep);
  ASSERT_TRUE(decode_png(deep_bytes.data(), deep_bytes.size(), &d));
  EXPECT_EQ(d.format, kBitmap24);
  EXPECT_EQ(pixel(d, 0, 0), (std::vector<uint8_t>{255, 0x12, 0xAB}));  // 8 bits per sample

  PngPicture grey;
  grey.width = 8;
  grey.height = 1;
  grey.colour_type = PNG_COLOR_TYPE_GRAY;
  grey.bit_depth = 1;
  grey.rows = {{0x80}};
  Bitmap g;
  const auto grey_bytes = write_png(grey);
  ASSERT_TRUE(decode_png(grey_bytes.data(), grey_bytes.size(), &g));
  EXPECT_EQ(pixel(g, 0, 0), (std::vector<uint8_t>{255, 255, 255}));
  EXPECT_EQ(pixel(g, 1, 0), (std::vector<uint8_t>{0, 0, 0}));
}

TEST(DecodePng, RefusesAnimatedCorruptAndTruncated) {
  const auto good = write_png(rgb_picture());
  std::vector<std::vector<uint8_t>> bad = {make_animated(good), std::vector<uint8_t>(good.begin(), good.begin() + 8)};
  for (size_t cut = 9; cut < good.size(); cut += 7) bad.emplace_back(good.begin(), good.begin() + static_cast<long>(cut));
  auto flipped = good;
  flipped[good.size() / 2] ^= 0x5A;  // damaged image data
  bad.push_back(flipped);
  auto not_png = good;
  not_png[1] = 'Q';
  bad.push_back(not_png);
  for (const auto& bytes : bad) {
    Bitmap b;
    b.width = 77;
    EXPECT_FALSE(decode_png(bytes.data(), bytes.size(), &b)) << bytes.size();
    EXPECT_EQ(b.pixels, nullptr);
    EXPECT_EQ(b.width, 77);  // untouched
  }
  EXPECT_TRUE(png_is_animated(make_animated(good).data(), make_animated(good).size()));
  EXPECT_FALSE(png_is_animated(good.data(), good.size()));
}

TEST(DecodePng, RefusesHugePicturesBeforeAllocating) {
  PngPicture p = rgb_picture();
  auto bytes = write_png(p);
  // Patch the header to 100000 x 100000 (the CRC is checked, so fix it as well).
  const uint8_t size[8] = {0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0};
  std::memcpy(&bytes[16], size, 8);
  const uint32_t crc = static_cast<uint32_t>(crc32(0, &bytes[12], 17));
  for (int i = 0; i < 4; ++i) bytes[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  Bitmap b;
  EXPECT_FALSE(decode_png(bytes.data(), bytes.size(), &b));
}

// A w x h 32-bit picture of one colour (bytes B, G, R, A).
Bitmap solid_picture(int w, int h, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  Bitmap pic;
  EXPECT_TRUE(sunvex::alloc_raster(&pic, w, h, kBitmap32));
  for (size_t i = 0; i < pic.Stride() * static_cast<size_t>(h); i += 4) {
    pic.pixels[i] = b, pic.pixels[i + 1] = g, pic.pixels[i + 2] = r, pic.pixels[i + 3] = a;
  }
  return pic;
}

TEST(CanvasPictures, DrawBitmapBlendsAndScales) {
  const Bitmap red = solid_picture(10, 10, 0, 0, 255, 255);
  BitmapCanvas c(40, 40, false);
  c.Clear(0xffffffffu, nullptr);
  c.DrawBitmap(&red, {5, 5, 15, 15}, false, 128);  // same size: pixel by pixel
  const Colour half = c.GetPixel(10, 10);
  EXPECT_EQ(colour_red(half), 255);
  EXPECT_NEAR(colour_green(half), 127, 1);
  EXPECT_EQ(c.GetPixel(4, 4), 0xffffffffu);
  EXPECT_EQ(c.GetPixel(15, 15), 0xffffffffu);
  c.DrawBitmap(&red, {20, 20, 40, 40}, false, 255);  // scaled to 20 x 20
  EXPECT_EQ(c.GetPixel(30, 30), 0xff0000ffu);
  EXPECT_EQ(c.GetPixel(38, 38), 0xff0000ffu);
  Bitmap rgb;
  ASSERT_TRUE(sunvex::alloc_raster(&rgb, 10, 10, kBitmap24));
  BitmapCanvas untouched(20, 20, false);
  untouched.DrawBitmap(&rgb, {0, 0, 10, 10}, false, 255);
  untouched.DrawBitmap(&red, {0, 0, 10, 10}, false, 0);
  EXPECT_EQ(untouched.GetPixel(5, 5), 0x00ffffffu);
}

TEST(CanvasPictures, RowOrderFollowsTopDown) {
  Bitmap pic = solid_picture(2, 2, 0, 0, 255, 255);
  std::memset(pic.pixels, 0, 8);  // first stored row transparent black
  BitmapCanvas c(10, 10, false);
  c.DrawBitmap(&pic, {0, 0, 2, 2}, false, 255);  // bitmap order: first stored row at the bottom
  EXPECT_EQ(c.GetPixel(0, 0), 0xff0000ffu);
  EXPECT_EQ(c.GetPixel(0, 1), 0x00ffffffu);
  c.DrawBitmap(&pic, {4, 0, 6, 2}, true, 255);
  EXPECT_EQ(c.GetPixel(4, 0), 0x00ffffffu);
  EXPECT_EQ(c.GetPixel(4, 1), 0xff0000ffu);
}

TEST(CanvasPictures, DrawBitmapTransformedCentresThePicture) {
  // Left half red, right half blue; 10 x 4.
  Bitmap pic = solid_picture(10, 4, 0, 0, 255, 255);
  for (int y = 0; y < 4; ++y)
    for (int x = 5; x < 10; ++x) {
      uint8_t* p = pic.pixels + pic.Stride() * y + 4 * x;
      p[0] = 255, p[2] = 0;
    }
  BitmapCanvas c(40, 40, false);
  c.DrawBitmapTransformed(&pic, {20, 20}, 0, false, 255, 1, 1, true, false);
  EXPECT_EQ(c.GetPixel(17, 19), 0xff0000ffu);  // left of the centre: red
  EXPECT_EQ(c.GetPixel(22, 19), 0xffff0000u);  // right: blue
  EXPECT_EQ(c.GetPixel(10, 19), 0x00ffffffu);  // beyond the picture
  BitmapCanvas turned(40, 40, false);
  turned.DrawBitmapTransformed(&pic, {20, 20}, 90, false, 255, 1, 1, true, true);
  // A quarter turn stands the picture upright: its halves now lie above and below.
  const Colour above = turned.GetPixel(19, 17), below = turned.GetPixel(19, 22);
  EXPECT_EQ(colour_alpha(above), 255);
  EXPECT_EQ(colour_alpha(below), 255);
  EXPECT_NE(above, below);
  EXPECT_EQ(turned.GetPixel(12, 19), 0x00ffffffu);
}

// One picture drawn many times at one place (pushpins at one spot): later draws that would
// change nothing are skipped, so the pixels must be those of drawing every copy. The copy
// canvas draws the picture somewhere else between copies, which makes every copy draw.
TEST(CanvasPictures, RepeatedPictureAtOnePlaceMatchesEveryCopyDrawn) {
  // Half-transparent edges over an opaque middle, colours varying: repeated blending creeps
  // towards the picture's colours for many copies before it stops changing.
  Bitmap pic = solid_picture(12, 9, 0, 0, 0, 0);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x) {
      uint8_t* p = pic.pixels + pic.Stride() * y + 4 * x;
      const bool edge = x == 0 || y == 0 || x == 11 || y == 8;
      p[3] = static_cast<uint8_t>(edge ? 7 + 9 * x : 255);
      p[0] = static_cast<uint8_t>(20 * x * p[3] / 255), p[1] = static_cast<uint8_t>(25 * y * p[3] / 255);
      p[2] = static_cast<uint8_t>(200 * p[3] / 255);
    }
  Bitmap cover = solid_picture(6, 6, 200, 10, 30, 90);
  const PointF at{20.3f, 17.6f}, elsewhere{70, 70};
  BitmapCanvas skipped(90, 90, false), every(90, 90, false);
  for (BitmapCanvas* c : {&skipped, &every}) c->Clear(0xff4080c0u, nullptr);
  auto draw = [&](BitmapCanvas& c, const Bitmap& b, PointF p) {
    c.DrawBitmapTransformed(&b, p, 0, false, 255, 1.3, 1.3, false, false);
  };
  auto copies = [&](int n) {
    for (int i = 0; i < n; ++i) {
      draw(skipped, pic, at);
      draw(every, pic, at);
      draw(every, pic, elsewhere);
    }
  };
  auto same_around = [&](const char* step) {
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 45; ++x)
        ASSERT_EQ(skipped.GetPixel(x, y), every.GetPixel(x, y)) << step << " at " << x << ", " << y;
  };
  copies(1);
  const Colour first = skipped.GetPixel(14, 12);
  copies(299);
  same_around("after 300 copies");
  EXPECT_NE(skipped.GetPixel(14, 12), first);  // the copies kept blending after the first
  // Something else drawn over part of the spot: the next copies draw again.
  for (BitmapCanvas* c : {&skipped, &every}) draw(*c, cover, {22, 19});
  copies(200);
  same_around("after a picture over the spot");
  // The same picture changed in place: drawn with its new colours.
  for (size_t i = 0; i < pic.Stride() * 9; i += 4) pic.pixels[i + 1] = static_cast<uint8_t>(255 - pic.pixels[i + 1]);
  copies(200);
  same_around("after the picture changed");
  EXPECT_NE(skipped.GetPixel(16, 15), first);
}

TEST(CanvasPictures, ScaleRotateBitmap) {
  const Bitmap pic = solid_picture(10, 20, 1, 2, 3, 255);
  std::unique_ptr<Bitmap> half(scale_rotate_bitmap(pic, 0.5, 0.5, 0));
  ASSERT_NE(half, nullptr);
  EXPECT_EQ(half->width, 5);
  EXPECT_EQ(half->height, 10);
  EXPECT_EQ(half->format, kBitmap32);
  EXPECT_EQ(half->pixels[4 * 2 + half->Stride() * 5 + 2], 3);
  std::unique_ptr<Bitmap> turned(scale_rotate_bitmap(pic, 1, 1, 45));
  ASSERT_NE(turned, nullptr);
  EXPECT_EQ(turned->pixels[3], 0);  // a corner maps outside the source: stays zero
  Bitmap rgb;
  ASSERT_TRUE(sunvex::alloc_raster(&rgb, 2, 2, kBitmap24));
  EXPECT_EQ(scale_rotate_bitmap(rgb, 1, 1, 0), nullptr);
  EXPECT_EQ(scale_rotate_bitmap(pic, -1, 1, 0), nullptr);
  EXPECT_EQ(scale_rotate_bitmap(pic, 1e5, 1e5, 0), nullptr);
}

}  // namespace

/*
 * Turns packed raster rows of several pixel formats into colours: one routine decodes a single
 * pixel, and the other calls it for each pixel to fill a 32-bit picture.
 */
#include "draw/draw_records.h"

#include <cstring>

Colour image_get_pixel(const Bitmap& bitmap, int32_t x, int32_t y) {
  const uint8_t* row = bitmap.pixels + bitmap.Stride() * static_cast<size_t>(y);
  auto palette_entry = [&](unsigned index) -> Colour {
    return bitmap.palette ? bitmap.palette[index] : 0xff000000u;
  };
  switch (bitmap.format) {
    case kBitmap1:
      // The leftmost pixel sits in the highest bit: x = 10 reads byte 1 and shifts by 7 - 2 = 5.
      return palette_entry((row[x >> 3] >> (7 - (x & 7))) & 1);
    case kBitmap4:
      // An even x is the high half of its byte, an odd x the low half.
      return palette_entry((row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF);
    case kBitmap8:
      return palette_entry(row[x]);
    case kBitmap16a:
    case kBitmap16c: {
      // The low byte comes first, whatever the machine's own byte order.
      const unsigned v = row[2 * x] | row[2 * x + 1] << 8;
      const unsigned alpha = bitmap.format == kBitmap16a ? (v & 1) : 255;
      return make_colour((v >> 11) & 0x1F, (v >> 6) & 0x1F, (v >> 1) & 0x1F, static_cast<uint8_t>(alpha));
    }
    case kBitmap16d: {
      const unsigned v = row[2 * x] | row[2 * x + 1] << 8;
      return make_colour(((v >> 11) & 0x1F) << 3, ((v >> 5) & 0x3F) << 2, (v & 0x1F) << 3, 255);
    }
    case kBitmap24:
      return make_colour(row[3 * x + 2], row[3 * x + 1], row[3 * x], 255);
    case kBitmap32:
      return make_colour(row[4 * x + 2], row[4 * x + 1], row[4 * x], row[4 * x + 3]);
    default:
      return 0xff000000u;
  }
}

bool copy_image_to_argb32(Bitmap& target, const Bitmap& source) {
  if (target.format != kBitmap32 || target.width != source.width || target.height != source.height) return false;
  // A picture without width or without height has no pixels, whatever its other side.
  if (source.height <= 0 || source.width <= 0) return true;
  // Tested after the empty case, so that a picture without pixels to copy succeeds even with null
  // pixel pointers.
  if (!target.pixels || !source.pixels) return false;
  const size_t stride = target.Stride();
  for (int32_t y = 0; y < source.height; ++y) {
    uint8_t* out = target.pixels + stride * static_cast<size_t>(y);
    for (int32_t x = 0; x < source.width; ++x) {
      const Colour c = image_get_pixel(source, x, y);
      out[4 * x] = colour_blue(c);
      out[4 * x + 1] = colour_green(c);
      out[4 * x + 2] = colour_red(c);
      out[4 * x + 3] = colour_alpha(c);
    }
  }
  return true;
}

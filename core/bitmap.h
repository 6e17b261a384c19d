// Raster images in memory, and PNG decoding into them.
//
// Layout of `Bitmap` pixels: `height` rows, each padded to a multiple of 32 bits
// (stride = ((width * bits per pixel + 31) >> 5) * 4), stored bottom-up as in a
// device-independent bitmap: row y of the picture starts at pixels + stride * (height - 1 - y).
// A 32-bit pixel is the bytes blue, green, red, alpha (alpha not premultiplied); a 24-bit
// pixel blue, green, red. Formats 0 to 2 carry a palette of 2, 16 or 256 colours (u32, red
// in the low byte, alpha in the high byte).
//
//   format  bits  one pixel
//   0       1     palette index, most significant bit = leftmost pixel
//   1       4     palette index
//   2       8     palette index
//   3       16    red bits 15-11, green 10-6, blue 5-1, alpha bit 0
//   4       16    not decoded (reads as opaque black)
//   5       16    red bits 15-11, green 10-6, blue 5-1, bit 0 unused
//   6       16    RGB565: red bits 15-11, green 10-5, blue 4-0
//   7       24    bytes blue, green, red
//   8       32    bytes blue, green, red, alpha
#pragma once

#include <cstddef>
#include <cstdint>

enum BitmapFormat : int32_t {
  kBitmap1 = 0,
  kBitmap4 = 1,
  kBitmap8 = 2,
  kBitmap16a = 3,
  kBitmap16b = 4,
  kBitmap16c = 5,
  kBitmap16d = 6,
  kBitmap24 = 7,
  kBitmap32 = 8,
};

struct Bitmap {
  uint8_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t format = kBitmap32;
  uint32_t* palette = nullptr;
  uint8_t owns = 0;  // 1: the record frees pixels and palette

  Bitmap() = default;
  // Copying: the target frees what it owns and takes width, height and format; when the
  // source has pixels the target gets its own copy of them (and of the palette of formats
  // 0 to 2) and owns both, otherwise it ends without pixels, owning nothing.
  Bitmap(const Bitmap& other) { *this = other; }
  Bitmap& operator=(const Bitmap& other);
  ~Bitmap() { release(); }

  int BitsPerPixel() const;
  size_t Stride() const;

  // Frees what the record owns and leaves it empty (format kept).
  void release();
};

// Bits per pixel of a format: 1, 4, 8, 16, 16, 16, 16, 24, 32; 0 for any other value.
int bitmap_bits_per_pixel(int32_t format);
// Bytes of one padded row; 0 for an unknown format or a negative width.
size_t bitmap_stride(int32_t width, int32_t format);

// Decodes PNG bytes into `bmp`: rows bottom-up (the picture's first row is the last stored
// row), bytes blue, green, red (and alpha): 32-bit pixels (format 8) when the picture has an
// alpha channel or transparency, else 24-bit (format 7); grey and palette pictures become
// colour, 16-bit samples 8-bit; gamma from the file's gAMA (0.45455 without one) to a screen
// gamma of 2.2. The record then owns the pixels and has no palette. Returns false and leaves
// `bmp` untouched for bytes that are not a PNG, truncated or corrupt, for an animated PNG
// (an acTL chunk), and for pictures of more than 2^26 pixels.
bool decode_png(const uint8_t* bytes, size_t size, Bitmap* bmp);

// True when the PNG bytes carry an animation control chunk (acTL) before their image data.
bool png_is_animated(const uint8_t* bytes, size_t size);

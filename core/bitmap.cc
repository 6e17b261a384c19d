/*
 * Manages the pixel memory of bitmaps and turns PNG bytes held in memory into bottom-up pixel rows
 * through libpng. `decode_png` checks the signature, refuses animated pictures, sets up the
 * conversions and only then allocates, so the size limits apply first. Errors inside libpng and
 * the function's own refusals after `setjmp` leave by a long jump to one cleanup block. The target
 * bitmap changes only after the whole picture has been read. Pixel and palette memory comes from
 * `malloc`, to match the `free` in `Bitmap::release`.
 */
#include "core/bitmap.h"

#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {
// Pictures larger than this many pixels are refused rather than decoded (256 MiB at 32 bits).
constexpr uint64_t kMaxPixels = uint64_t(1) << 26;
}  // namespace

// Clearing `owns` together with the pointers makes a repeated call harmless, such as the
// destructor running after an explicit release. Borrowed pixels are merely forgotten.
void Bitmap::release() {
  if (owns) {
    std::free(pixels);
    std::free(palette);
  }
  pixels = nullptr;
  palette = nullptr;
  width = height = 0;
  owns = 0;
}

Bitmap& Bitmap::operator=(const Bitmap& other) {
  // Without this test a self-assignment would free the very pixels it is about to copy.
  if (this == &other) return *this;
  release();
  width = other.width;
  height = other.height;
  format = other.format;
  if (!other.pixels) return *this;
  const size_t bytes = bitmap_stride(width, format) * static_cast<size_t>(height > 0 ? height : 0);
  // `malloc(0)` may return null, which the next line would take for lack of memory, so at least
  // one byte is requested.
  pixels = static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1));
  if (!pixels) throw std::bad_alloc();
  std::memcpy(pixels, other.pixels, bytes);
  if (format >= kBitmap1 && format <= kBitmap8 && other.palette) {
    const size_t colours = size_t(1) << bitmap_bits_per_pixel(format);
    palette = static_cast<uint32_t*>(std::malloc(colours * sizeof(uint32_t)));
    if (!palette) {
      // `owns` is still 0 at this point, so `release` would not free the new pixels and they have
      // to be freed here.
      std::free(pixels);
      pixels = nullptr;
      throw std::bad_alloc();
    }
    std::memcpy(palette, other.palette, colours * sizeof(uint32_t));
  }
  owns = 1;
  return *this;
}

int Bitmap::BitsPerPixel() const { return bitmap_bits_per_pixel(format); }
size_t Bitmap::Stride() const { return bitmap_stride(width, format); }

int bitmap_bits_per_pixel(int32_t format) {
  static constexpr int kBits[] = {1, 4, 8, 16, 16, 16, 16, 24, 32};
  return format >= 0 && format <= kBitmap32 ? kBits[format] : 0;
}

size_t bitmap_stride(int32_t width, int32_t format) {
  const int bpp = bitmap_bits_per_pixel(format);
  if (width < 0 || bpp == 0) return 0;
  // The product is formed in 64 bits so that a large width cannot overflow. Five pixels of 24 bits
  // are 120 bits; (120 + 31) >> 5 is 4 words, hence 16 bytes.
  return ((static_cast<uint64_t>(width) * bpp + 31) >> 5) * 4;
}

namespace {

// Reads from a memory block; a read past its end fails the decode.
struct MemoryReader {
  const uint8_t* data;
  size_t left;
};

void read_memory(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
  // `png_error` does not return: it ends in `on_png_error`, so the copy below never runs past the
  // block.
  if (n > r->left) png_error(png, "PNG read error");
  std::memcpy(out, r->data, n);
  r->data += n;
  r->left -= n;
}

// libpng requires that an error handler does not return; the jump lands at the `setjmp` in
// `decode_png`.
[[noreturn]] void on_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_png_warning(png_structp, png_const_charp) {}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The decode state that must survive a long jump out of libpng.
struct DecodeState {
  uint8_t* pixels;
  png_bytep* rows;
};

}  // namespace

bool png_is_animated(const uint8_t* bytes, size_t size) {
  // Chunks follow the 8-byte signature: u32 length (big-endian), 4-byte type, data, u32 CRC.
  // The animation control chunk comes before the first image data chunk.
  size_t at = 8;
  while (at + 8 <= size) {
    const uint32_t length = be32(bytes + at);
    const uint8_t* type = bytes + at + 4;
    if (std::memcmp(type, "acTL", 4) == 0) return true;
    if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) return false;
    // The loop condition guarantees at + 8 <= size, so these subtractions cannot wrap, whereas
    // adding an outside length to `at` might. The 4 bytes are the chunk's CRC.
    if (length > size - at - 8 || size - at - 8 - length < 4) return false;
    // 12 covers the length, type and CRC fields: a first chunk at 8 with 13 data bytes puts the
    // next one at 33.
    at += 12 + size_t(length);
  }
  return false;
}

bool decode_png(const uint8_t* bytes, size_t size, Bitmap* bmp) {
  if (!bytes || !bmp || size <= 8 || png_sig_cmp(bytes, 0, 8) != 0) return false;
  if (png_is_animated(bytes, size)) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  MemoryReader reader{bytes, size};
  // Kept on the heap: locals changed after setjmp are not reliable after the long jump.
  DecodeState* const state = static_cast<DecodeState*>(std::calloc(1, sizeof(DecodeState)));
  if (!state) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // The state came zeroed from `calloc`, so whatever has not been allocated when a jump arrives is
  // null, and freeing it does nothing.
  if (setjmp(png_jmpbuf(png))) {
    std::free(state->rows);
    std::free(state->pixels);
    std::free(state);
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &reader, read_memory);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  const int colour_type = png_get_color_type(png, info), depth = png_get_bit_depth(png, info);
  png_set_bgr(png);
  if (colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour_type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_strip_16(png);
  if (depth < 8) png_set_packing(png);
  // `png_get_gAMA` leaves this value alone when the file has no gamma. Its product with 2.2 is
  // then about 1, which libpng treats as needing no correction.
  double file_gamma = 0.45455;
  png_get_gAMA(png, info, &file_gamma);
  png_set_gamma(png, 2.2, file_gamma);
  // Applies the conversions requested above to `info`; the row size read next would otherwise
  // describe the file's own pixel layout.
  png_read_update_info(png, info);

  const size_t row_bytes = png_get_rowbytes(png, info);
  // The converted row size shows whether alpha is present: width 10 with 40 row bytes gives 4
  // (32-bit), with 30 gives 3 (24-bit). Other results are refused below.
  const size_t bpp = width ? row_bytes / width : 0;
  // Implausibly large pictures are refused before anything is allocated.
  if ((bpp != 3 && bpp != 4) || width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX ||
      uint64_t(width) * height > kMaxPixels)
    png_longjmp(png, 1);
  const int32_t format = bpp == 4 ? kBitmap32 : kBitmap24;
  const size_t stride = bitmap_stride(static_cast<int32_t>(width), format);
  state->pixels = static_cast<uint8_t*>(std::malloc(stride * height));
  state->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
  if (!state->pixels || !state->rows) png_longjmp(png, 1);
  // Image row i lands at stored row height - 1 - i: bottom-up.
  for (png_uint_32 i = 0; i < height; ++i) state->rows[i] = state->pixels + stride * (height - 1 - i);
  png_read_image(png, state->rows);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  uint8_t* const pixels = state->pixels;
  std::free(state->rows);
  std::free(state);

  // Nothing from here on can fail, so the old contents of `bmp` are given up only now.
  bmp->release();
  bmp->pixels = pixels;
  bmp->width = static_cast<int32_t>(width);
  bmp->height = static_cast<int32_t>(height);
  bmp->format = format;
  bmp->palette = nullptr;
  bmp->owns = 1;
  return true;
}

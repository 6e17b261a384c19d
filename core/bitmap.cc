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
  if (this == &other) return *this;
  release();
  width = other.width;
  height = other.height;
  format = other.format;
  if (!other.pixels) return *this;
  const size_t bytes = bitmap_stride(width, format) * static_cast<size_t>(height > 0 ? height : 0);
  pixels = static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1));
  if (!pixels) throw std::bad_alloc();
  std::memcpy(pixels, other.pixels, bytes);
  if (format >= kBitmap1 && format <= kBitmap8 && other.palette) {
    const size_t colours = size_t(1) << bitmap_bits_per_pixel(format);
    palette = static_cast<uint32_t*>(std::malloc(colours * sizeof(uint32_t)));
    if (!palette) {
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
  return ((static_cast<uint64_t>(width) * bpp + 31) >> 5) * 4;
}

bool decode_png(const uint8_t* bytes, size_t size, Bitmap* bmp) {
  if (!bytes || !bmp || size == 0) return false;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes, size)) return false;

  // libpng reports a tRNS chunk as an alpha channel too.
  const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  const int32_t format = alpha ? kBitmap32 : kBitmap24;
  image.format = alpha ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR;

  if (image.width == 0 || image.height == 0 || image.width > INT32_MAX || image.height > INT32_MAX ||
      uint64_t(image.width) * image.height > kMaxPixels) {
    png_image_free(&image);
    return false;
  }
  const size_t stride = bitmap_stride(static_cast<int32_t>(image.width), format);
  auto* pixels = static_cast<uint8_t*>(std::malloc(stride * image.height));
  if (!pixels) {
    png_image_free(&image);
    return false;
  }
  if (!png_image_finish_read(&image, nullptr, pixels, static_cast<png_int_32>(stride), nullptr)) {
    std::free(pixels);
    png_image_free(&image);
    return false;
  }
  bmp->release();
  bmp->pixels = pixels;
  bmp->width = static_cast<int32_t>(image.width);
  bmp->height = static_cast<int32_t>(image.height);
  bmp->format = format;
  bmp->palette = nullptr;
  bmp->owns = 1;
  return true;
}

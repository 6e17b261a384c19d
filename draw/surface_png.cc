#include "draw/surface_png.h"

#include <png.h>

#include <cstring>
#include <vector>

#include "platform/output_file.h"
#include "platform/surface.h"

namespace {

// Writes w × h pixels of `channels` bytes each (3: RGB, 4: RGBA), rows top to bottom. The
// picture is made in memory and written as an output file (whole, or as it is to a device):
// libpng's own file writer removes its file when a write fails, which for a device such as
// /dev/full is the device itself.
bool write_png_file(const std::vector<uint8_t>& pixels, int32_t w, int32_t h, int channels, const std::string& path,
                    std::string* reason) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  std::vector<uint8_t> bytes;
  bool ok = png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr) != 0;
  if (ok) {
    bytes.resize(size);
    ok = png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr) != 0;
  }
  png_image_free(&image);
  if (!ok) {
    if (reason != nullptr) *reason = "the picture could not be encoded";
    return false;
  }
  bytes.resize(size);
  const std::string problem = platform::write_output(path, bytes);
  if (reason != nullptr) *reason = problem;
  return problem.empty();
}

size_t pixel_index(int32_t x, int32_t y, int32_t w) {
  return static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
}

}  // namespace

bool write_canvas_png(Canvas& canvas, const std::string& path, std::string* reason) {
  const Bitmap* surface = canvas.GetBitmap();
  if (!surface || surface->width <= 0 || surface->height <= 0) {
    if (reason != nullptr) *reason = "the canvas holds no picture";
    return false;
  }
  const int32_t w = surface->width, h = surface->height;
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const Colour c = canvas.GetPixel(static_cast<float>(x), static_cast<float>(y));
      uint8_t* p = &rgba[pixel_index(x, y, w) * 4];
      p[0] = static_cast<uint8_t>(c);
      p[1] = static_cast<uint8_t>(c >> 8);
      p[2] = static_cast<uint8_t>(c >> 16);
      p[3] = static_cast<uint8_t>(c >> 24);
    }
  return write_png_file(rgba, w, h, 4, path, reason);
}

bool write_surface_png(const platform::MemorySurface& store, const std::string& path, std::string* reason) {
  const int32_t w = store.width(), h = store.height();
  if (w <= 0 || h <= 0) {
    if (reason != nullptr) *reason = "the picture is empty";
    return false;
  }
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* s = store.display_row(y) + 4 * static_cast<size_t>(x);
      uint8_t* d = &rgb[pixel_index(x, y, w) * 3];
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
  return write_png_file(rgb, w, h, 3, path, reason);
}

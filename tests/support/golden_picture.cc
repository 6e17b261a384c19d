#include "tests/support/golden_picture.h"

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

std::vector<uint8_t> surface_rgb(const platform::MemorySurface& s) {
  const size_t w = static_cast<size_t>(s.width()), h = static_cast<size_t>(s.height());
  std::vector<uint8_t> rgb(w * h * 3);
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* row = s.display_row(static_cast<int32_t>(y));
    for (size_t x = 0; x < w; ++x) {
      uint8_t* d = &rgb[(y * w + x) * 3];
      d[0] = row[4 * x + 2];
      d[1] = row[4 * x + 1];
      d[2] = row[4 * x];
    }
  }
  return rgb;
}

}  // namespace

bool write_surface_png(const platform::MemorySurface& surface, const std::string& path) {
  if (surface.layout().bits_per_pixel != 32) return false;
  std::vector<uint8_t> rgb = surface_rgb(surface);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(surface.width());
  image.height = static_cast<png_uint_32>(surface.height());
  image.format = PNG_FORMAT_RGB;
  const bool ok = png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

GoldenResult check_golden(const platform::MemorySurface& surface, const std::string& reference_path,
                          int channel_tolerance, int max_off_pixels) {
  GoldenResult result;
  const std::string actual = std::filesystem::path(reference_path).stem().string() + ".actual.png";
  write_surface_png(surface, actual);
  const char* update = std::getenv("UPDATE_GOLDENS");
  if (update != nullptr && std::strcmp(update, "1") == 0) {
    result.ok = write_surface_png(surface, reference_path);
    result.message = result.ok ? "wrote " + reference_path : "cannot write " + reference_path;
    return result;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, reference_path.c_str())) {
    result.message = "cannot read " + reference_path + " (UPDATE_GOLDENS=1 writes it)";
    return result;
  }
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> expected(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, expected.data(), 0, nullptr)) {
    png_image_free(&image);
    result.message = "cannot decode " + reference_path;
    return result;
  }
  if (static_cast<int32_t>(image.width) != surface.width() || static_cast<int32_t>(image.height) != surface.height()) {
    result.message = "size differs from " + reference_path;
    return result;
  }
  const std::vector<uint8_t> got = surface_rgb(surface);
  for (size_t i = 0; i < got.size(); i += 3) {
    int worst = 0;
    for (size_t c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(got[i + c]) - int(expected[i + c])));
    result.worst = std::max(result.worst, worst);
    if (worst > channel_tolerance) ++result.off_pixels;
  }
  result.ok = result.off_pixels <= max_off_pixels;
  result.message = std::to_string(result.off_pixels) + " pixels differ by more than " +
                   std::to_string(channel_tolerance) + " (worst " + std::to_string(result.worst) + "); see " + actual;
  return result;
}

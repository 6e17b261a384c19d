/*
 * Compares a 32-bit surface with a PNG pixel by pixel and reports how far apart they are. A check
 * first obeys the environment switches, then decodes the reference, matches the sizes, turns the
 * surface into packed RGB, and counts differences while it paints the difference picture. Early
 * exits leave the result failed with a message, except an update run, whose result tells whether
 * the reference was written.
 */
#include "tests/support/golden_picture.h"

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include <unistd.h>

namespace {

// Where a comparison writes its actual and difference pictures: the temporary folder
// ($TMPDIR, else /tmp), the process id in the name, so that test programs running side by
// side in one build folder never overwrite each other's pictures.
std::string output_path(const std::string& reference_path, const char* kind) {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, since joining a name to an empty folder would give a path
  // relative to the working directory.
  const std::filesystem::path dir = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  return (dir / (std::filesystem::path(reference_path).stem().string() + "." + std::to_string(::getpid()) + "." +
                 kind + ".png"))
      .string();
}

// Reorders each four-byte pixel, stored blue first, into packed RGB and drops the fourth byte, so
// offsets match those of the decoded reference.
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

GoldenResult check_golden(const platform::MemorySurface& surface, const std::string& reference_path,
                          int channel_tolerance, int max_off_pixels) {
  GoldenResult result;
  const std::string actual = output_path(reference_path, "actual");
  const char* keep = std::getenv("KEEP_PICTURES");
  // Comes before the update and read steps, so the picture is kept even when the reference cannot
  // be read.
  if (keep != nullptr && std::strcmp(keep, "1") == 0) write_surface_png(surface, actual);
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
  // The format must be set before PNG_IMAGE_SIZE, which works out the buffer size from it; libpng
  // converts other PNG layouts to RGB.
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> expected(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, expected.data(), 0, nullptr)) {
    png_image_free(&image);
    result.message = "cannot decode " + reference_path;
    return result;
  }
  // The loop below indexes the reference by the surface's size, so unequal sizes must leave here.
  if (static_cast<int32_t>(image.width) != surface.width() || static_cast<int32_t>(image.height) != surface.height()) {
    result.message = "size differs from " + reference_path;
    return result;
  }
  const std::vector<uint8_t> got = surface_rgb(surface);
  std::vector<uint8_t> diff(got.size());
  for (size_t i = 0; i < got.size(); i += 3) {
    int worst = 0;
    // A pixel is judged by its worst channel and counted once: at tolerance 2, differences 2, 2, 2
    // pass, while 0, 0, 3 is one off pixel.
    for (size_t c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(got[i + c]) - int(expected[i + c])));
    result.worst = std::max(result.worst, worst);
    const bool off = worst > channel_tolerance;
    if (off) ++result.off_pixels;
    // Brightness squeezed into 160 to 255 (black gives 160, white 160 + 95 = 255), pale enough for
    // the red pixels to stand out.
    const uint8_t grey = static_cast<uint8_t>(
        160 + (int(expected[i]) * 30 + int(expected[i + 1]) * 59 + int(expected[i + 2]) * 11) / 100 * 95 / 255);
    diff[i] = off ? 255 : grey;
    diff[i + 1] = off ? 0 : grey;
    diff[i + 2] = off ? 0 : grey;
  }
  result.ok = result.off_pixels <= max_off_pixels;
  result.message = std::to_string(result.off_pixels) + " pixels differ by more than " +
                   std::to_string(channel_tolerance) + " (worst " + std::to_string(result.worst) + ")";
  if (!result.ok) {
    if (write_surface_png(surface, actual)) result.message += "; see " + actual;
    const std::string diff_path = output_path(reference_path, "diff");
    png_image out;
    std::memset(&out, 0, sizeof out);
    out.version = PNG_IMAGE_VERSION;
    out.width = image.width;
    out.height = image.height;
    out.format = PNG_FORMAT_RGB;
    if (png_image_write_to_file(&out, diff_path.c_str(), 0, diff.data(), 0, nullptr)) result.message += " and " + diff_path;
    png_image_free(&out);
  }
  return result;
}

GoldenResult check_window_golden(const platform::MemorySurface& surface, const std::string& reference_path) {
  // Integer division rounds down: 640 x 480 is 307200 pixels and allows 307 off, while fewer than
  // 1000 pixels allow none.
  const int64_t pixels = static_cast<int64_t>(surface.width()) * surface.height();
  return check_golden(surface, reference_path, 2, static_cast<int>(pixels / 1000));
}

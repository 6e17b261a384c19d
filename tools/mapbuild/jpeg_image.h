// JPEG images read whole as RGB, for raster tiles cut from them (mkdb --raster, the tests'
// tile fixtures).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mapbuild {

// An RGB image, rows top-down, 3 bytes a pixel (red, green, blue).
struct rgb_image_t {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// Decodes a JPEG file (colour or grey) as RGB; throws std::runtime_error naming the file
// when it cannot be opened or decoded, or holds more than 2^28 pixels (768 MiB of samples).
rgb_image_t load_jpeg(const std::string& path);

}  // namespace mapbuild

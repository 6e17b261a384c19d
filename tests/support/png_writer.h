// Test-side PNG writer over libpng's write interface: small pictures of every colour type
// and depth, written to memory, and an animated variant made by splicing an acTL chunk in
// front of the image data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/bitmap.h"

struct PngPicture {
  int width = 0;
  int height = 0;
  int colour_type = 2;  // libpng's PNG_COLOR_TYPE_*: 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  int bit_depth = 8;
  // Rows top to bottom, packed as the colour type and depth say (16-bit samples big-endian).
  std::vector<std::vector<uint8_t>> rows;
  std::vector<uint8_t> palette;  // RGB triples
  std::vector<uint8_t> transparency;  // tRNS: palette alphas
};

std::vector<uint8_t> write_png(const PngPicture& picture);

// The same PNG with an acTL chunk (one frame, endless) in front of the first IDAT chunk.
std::vector<uint8_t> make_animated(const std::vector<uint8_t>& png);

// Writes a 32-bit bottom-up bitmap (a raster canvas's) to `path` as an opaque RGB picture
// to look at; false when it has no pixels or the file cannot be written.
bool write_bitmap_png_file(const Bitmap& bitmap, const std::string& path);

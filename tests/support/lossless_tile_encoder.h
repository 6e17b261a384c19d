// Test-side raster tiles: a lossless tile encoder (every block that holds a non-zero
// coefficient is coded exactly, with shift 0 and flag 1, through the production block
// coder and stream writer) and the real image earth.jpg cut into tiles.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/variant.h"
#include "tools/mapbuild/jpeg_image.h"

namespace raster_test {

// The stream of a tile (levels < 0: the encoder's level rule). Samples are bytes for
// bits_per_sample 8, else int16_t. Fails the calling test (and returns empty) when the
// tile cannot be transformed.
std::vector<uint8_t> encode_lossless_tile(const void* samples, int side, int channels, int bits_per_sample,
                                          bool colour_mode, int levels = -1);

// A stored raster record: words (w0 = w1 = side, w2 channels, w3 bits per pixel, w5 colour
// model, w6 = 2), the lossless stream, and the coded mask when one is given.
qzd::raster_record_t lossless_record(const void* samples, int side, int channels, int bits_per_sample,
                                     int colour_model, const std::vector<uint8_t>& mask = {});

// An RGB image decoded from a JPEG file (the map builder's reader).
using mapbuild::load_jpeg;
using mapbuild::rgb_image_t;

// The side x side tiles of an image, in raster order (edges that do not fill a tile are
// left out).
std::vector<std::vector<uint8_t>> cut_tiles(const rgb_image_t& image, int side);

}  // namespace raster_test

/*
 * Builds raster tiles and stored records from plain samples. Encoding transforms the samples into
 * planes of coefficients, marks the blocks to be coded, and writes the stream; a record wraps that
 * stream with its descriptive words and an optional mask. Cutting an RGB image supplies byte
 * samples in the packed three-channel layout.
 */
#include "tests/support/lossless_tile_encoder.h"

#include <cstdio>
#include <stdexcept>

#include "db/codecs/bilevel_mask.h"
#include "db/codecs/raster_tile.h"
#include "db/codecs/wavelet.h"

namespace raster_test {

std::vector<uint8_t> encode_lossless_tile(const void* samples, int side, int channels, int bits_per_sample,
                                          bool colour_mode, int levels) {
  qzd::coded_tile_t tile;
  if (levels < 0) levels = qzd::tile_levels(side);
  if (qzd::transform_tile(samples, side, channels, bits_per_sample, levels, colour_mode, tile) != 0)
    throw std::runtime_error("tile cannot be transformed");
  const std::vector<qzd::band_t> bands = qzd::plane_bands(side, levels);
  for (int p = 0; p < tile.planes; ++p) {
    const auto plane = tile.plane(p);
    auto blocks = tile.plane_blocks(p);
    for (const qzd::band_t& band : bands) {
      const size_t size = static_cast<size_t>(band.block_side()) * static_cast<size_t>(band.block_side());
      for (int b = 0; b < band.block_count(); ++b) {
        // Blocks of a band lie one after another, each block_side squared coefficients long, so
        // block b starts b * size past the band's offset.
        const int16_t* at = plane.data() + band.offset + static_cast<size_t>(b) * size;
        bool nonzero = false;
        for (size_t i = 0; i < size && !nonzero; ++i) nonzero = at[i] != 0;
        // Block entries are numbered across the whole plane, hence first_block + b. An all-zero
        // block is marked as holding nothing; the scan above stops at the first non-zero
        // coefficient.
        blocks[static_cast<size_t>(band.first_block + b)] = {nonzero, 0, 1};
      }
    }
  }
  return qzd::write_tile_stream(tile);
}

qzd::raster_record_t lossless_record(const void* samples, int side, int channels, int bits_per_sample,
                                     int colour_model, const std::vector<uint8_t>& mask) {
  qzd::raster_record_t record;
  record.words[0] = side;
  record.words[1] = side;
  record.words[2] = channels;
  // Bits per pixel, not per sample: 3 channels of 8 bits give 24.
  record.words[3] = channels * bits_per_sample;
  record.words[5] = colour_model;
  record.words[6] = 2;
  const std::vector<uint8_t> stream = encode_lossless_tile(samples, side, channels, bits_per_sample,
                                                           qzd::tile_colour_mode(colour_model, channels));
  record.samples = sunvex::blob_t(stream.data(), stream.size());
  if (!mask.empty()) {
    const std::vector<uint8_t> code = qzd::bilevel_mask_encode(mask, side, side);
    // The coded mask is kept only when strictly shorter than the raw one; on a tie the raw bytes
    // are stored.
    record.mask = code.size() < mask.size() ? sunvex::blob_t(code.data(), code.size())
                                            : sunvex::blob_t(mask.data(), mask.size());
  }
  return record;
}

std::vector<std::vector<uint8_t>> cut_tiles(const rgb_image_t& image, int side) {
  std::vector<std::vector<uint8_t>> tiles;
  const size_t row_bytes = static_cast<size_t>(side) * 3;
  // The side must be above zero, as it is the loop step. A 600 x 300 image with side 256 yields
  // two tiles, at x 0 and 256.
  for (int ty = 0; ty + side <= image.height; ty += side) {
    for (int tx = 0; tx + side <= image.width; tx += side) {
      std::vector<uint8_t> tile(row_bytes * static_cast<size_t>(side));
      for (int y = 0; y < side; ++y) {
        // Byte offset of the tile's row y in the image: with width 600, tx 256, ty 0 and y 1 it is
        // (600 + 256) * 3 = 2568.
        const uint8_t* from = image.pixels.data() +
                              (static_cast<size_t>(ty + y) * static_cast<size_t>(image.width) + static_cast<size_t>(tx)) * 3;
        std::copy(from, from + row_bytes, tile.data() + static_cast<size_t>(y) * row_bytes);
      }
      tiles.push_back(std::move(tile));
    }
  }
  return tiles;
}

}  // namespace raster_test

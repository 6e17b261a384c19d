// Raster tiles: the driver of the tile stream (db/codecs/tile_stream.h) between stored
// raster records and pixels. (doc/file-format.md, section 13.)
//
// Bit stream of a tile with C' coded planes and L levels:
//   step 0 (LL), per plane: level bit; when 1 a band bit; when 1 the LL blocks
//   steps 1 .. L (level L first, level 1 last), per plane: level bit; when 1, for HL, LH,
//     HH: band bit and, when 1, the band's blocks
//   a band's blocks, in block order: per block a present bit and, when 1, the coded block
//   (db/codecs/code_block.h); a band of one block still carries the bit (always 1)
// Absent levels, bands and blocks are zero. In colour mode the three colour planes come
// first and form one group; every other plane is a group of its own.
//
// Decoding never changes the stored record: the caller's output record receives the
// pixels and the mask. The decoder keeps no state between calls, so any number of threads
// may decode at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/variant.h"
#include "db/codecs/tile_stream.h"

namespace qzd {

// The encoder's choice for one code block.
struct block_choice_t {
  bool present = false;
  uint8_t shift = 0;
  uint8_t flag = 1;  // 1: truncated after cleanup or refinement, 0: after significance
};

// A transformed tile on its way into a stream.
struct coded_tile_t {
  int side = 0;
  int levels = 0;
  int planes = 0;
  bool colour_mode = false;
  int depth_byte = 8;
  // planes * side * side coefficients, each plane in the coefficient layout of
  // db/codecs/wavelet.h.
  std::vector<int16_t> coefficients;
  // planes * (blocks of a plane), each plane's blocks in layout order.
  std::vector<block_choice_t> blocks;

  int blocks_per_plane() const;
  std::span<int16_t> plane(int p) {
    const size_t n = static_cast<size_t>(side) * static_cast<size_t>(side);
    return {coefficients.data() + static_cast<size_t>(p) * n, n};
  }
  std::span<block_choice_t> plane_blocks(int p) {
    const size_t n = static_cast<size_t>(blocks_per_plane());
    return {blocks.data() + static_cast<size_t>(p) * n, n};
  }
};

// Levels the encoder uses for side n: halvings while the side is above 8.
int tile_levels(int side);

// Colour mode of a raster with colour model word w5 and C channels.
inline bool tile_colour_mode(int colour_model, int channels) {
  return colour_model == 1 && (channels == 3 || channels == 4);
}

// Samples (side * side * channels, 8-bit when bits_per_sample is 8, else 16-bit) into the
// transformed planes of `tile` (blocks all absent). Returns 0, or -1 for side <= 0, -2 for
// a side that is not a power of two, -3 for a tile the 16-bit coefficients cannot hold
// (negative 16-bit samples, or a depth above `max_wavelet_depth`) or more channels than
// the decoder holds.
int transform_tile(const void* samples, int side, int channels, int bits_per_sample, int levels,
                   bool colour_mode, coded_tile_t& tile);

// The tile stream of a transformed tile: every present block coded with its shift and
// flag through `encode_block`.
std::vector<uint8_t> write_tile_stream(const coded_tile_t& tile);

// Decodes `levels` of the stream's levels (the reader positioned after the header) of a
// tile with `planes` planes into pixels of side n = side >> (stream levels - levels):
// 8-bit when bytes_per_sample is 1, else 16-bit. Raises on a corrupt or truncated stream.
void wavelet_decode(tile_stream& stream, void* pixels, int n, int planes, int levels, int bytes_per_sample,
                    bool colour_mode);

// Decodes a stored raster record into `out` at reduced resolution, dropping up to
// `reduce` of the finest levels: out's words w0 = w1 = the decoded side, w2, w3 and w7
// copied, w6 = 0 (w4 and w5 stay as out had them); its samples the pixels, its mask the
// decoded mask subsampled to the same side (left as it was when the stored record has no
// mask). Raw stored samples (w6 = 0) are subsampled the same way. Raises an engine error
// for a record that cannot be decoded; out is then unchanged.
void raster_tile_decode(const raster_record_t& stored, int reduce, raster_record_t& out);

}  // namespace qzd

// Wavelet and colour transforms of raster tiles (doc/file-format.md, section 13).
//
// A tile is N x N pixels (N a power of two) of C interleaved samples, rows top-down.
// Samples become planes of signed 16-bit values:
//   colour mode (C = 3 or 4): P1 = c0 - c1, P2 = c2 - c1,
//                             P0 = ((P1 + P2) >> 2) + c1 - shift, P3 = c3 (unshifted)
//                             (the reversible colour transform with c0, c1, c2 as R, G, B)
//   plane mode:               plane c = channel c, unchanged
// with shift 128 for 8-bit tiles and 2^(D-1) for 16-bit tiles of depth D (the bit length
// of the largest sample).
//
// Each plane is transformed with L levels of the reversible 5/3 lifting filter, columns
// first, then rows (x beyond the end mirrors: x[a] = x[a-2], d[-1] = d[0]):
//   d[n] = x[2n+1] - ((x[2n] + x[2n+2]) >> 1)
//   s[n] = x[2n] + ((d[n-1] + d[n] + 2) >> 2)
//
// Coefficient layout of one transformed plane (N * N values, in this order):
//   LL of level L, then for level k = L .. 1: HL, LH, HH of side N >> k
// A band of side at most 64 is one block stored row by row; a wider band is cut into
// 64 x 64 blocks stored one after the other in raster order of the blocks, each row by row.
//
// 16-bit coefficients hold every level of tiles up to depth 12 in plane mode and 11 in
// colour mode (the 5/3 bands grow by at most a factor of about 8.2 over the input range);
// `max_wavelet_depth` gives the limit and the encoder refuses deeper tiles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qzd {

// Side of a code block.
inline constexpr int kCodeBlockSide = 64;

// Band orientations, in the order their bands follow each other within a level.
enum class band_kind : uint8_t { ll, hl, lh, hh };

// One band of a transformed plane: where its values start in the coefficient layout,
// its side, its level (1 = finest; the LL band has level L) and its first block's number
// among all blocks of the plane.
struct band_t {
  band_kind kind;
  int level;
  int side;
  size_t offset;
  int first_block;
  // Blocks per row of blocks, and the side of each block.
  int blocks_across() const { return side > kCodeBlockSide ? side / kCodeBlockSide : 1; }
  int block_side() const { return side > kCodeBlockSide ? kCodeBlockSide : side; }
  int block_count() const { return blocks_across() * blocks_across(); }
};

// The bands of a plane of side n with levels L, in layout order (LL first, then HL, LH,
// HH of level L, ..., of level 1). Requires L <= log2(n).
std::vector<band_t> plane_bands(int n, int levels);

// The largest 16-bit sample depth whose coefficients fit 16 bits.
inline int max_wavelet_depth(bool colour_mode) { return colour_mode ? 11 : 12; }

// D of 16-bit samples: the bit length of the largest sample (0 when none is positive).
int sample_depth(std::span<const int16_t> samples);

// Interleaved pixels (n * n * channels samples) into planes (planes * n * n values).
// Colour mode needs channels 3 or 4 and yields that many planes; plane mode yields one
// plane per channel.
void planes_from_bytes(const uint8_t* pixels, bool colour_mode, int n, int channels, int16_t* planes);
void planes_from_words(const int16_t* pixels, bool colour_mode, int n, int channels, int level_shift,
                       int16_t* planes);

// The levels-level forward transform of one n x n plane (row by row) into the coefficient
// layout above, in place; scratch holds n * n values.
void forward_wavelet(int16_t* plane, int16_t* scratch, int n, int levels);

// One inverse level over the top-left (2e) x (2e) area of an image with the given row
// stride, whose quadrants hold LL (top left), HL (top right), LH (bottom left) and HH
// (bottom right) of side e. scratch holds 4 * e * e values.
void inverse_lifting_53(int16_t* image, ptrdiff_t stride, int e, int16_t* scratch);

// Planes back into interleaved pixels. 8-bit: colour mode adds 128 to the luma and clamps
// every sample to 0..255; plane mode clamps only. 16-bit: colour mode adds 2^(D-1) to the
// luma; negative samples become 0, there is no upper clamp.
void inverse_colour_transform(const int16_t* planes, bool colour_mode, int channels, uint8_t* pixels, int n);
void planes_to_words(const int16_t* planes, bool colour_mode, int channels, int16_t* pixels, int n, int depth);

}  // namespace qzd

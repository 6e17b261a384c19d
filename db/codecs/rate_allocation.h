// Rate allocation of the raster tile encoder: every code block is run through the
// bit-plane coding passes of JPEG 2000 (cleanup with run-length coding, significance
// propagation, magnitude refinement) with an MQ coder that only counts the bytes it would
// write. Each pass with a distortion gain becomes a truncation point (length, distortion);
// the points of a block are pruned to their convex hull, and a search over slope
// thresholds picks, per plane group, the truncation of every block that fits the group's
// byte budget. Decoders never need this.
//
// All mutable state (the coder, its 19 contexts, the points) belongs to one
// `rate_allocator_t`, so tiles may be encoded on several threads at once; the tables are
// constant.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "db/codecs/raster_tile.h"
#include "db/codecs/wavelet.h"

namespace qzd {

// One entry of the MQ probability table per state and MPS value: entry = 2 * state + mps.
struct mq_entry_t {
  uint32_t qe;
  uint32_t mps;
  uint8_t next_mps;  // entry after coding the MPS
  uint8_t next_lps;  // entry after coding the LPS (the MPS switched for states 0, 6, 14)
};
const std::array<mq_entry_t, 94>& mq_table();

// Context numbers: 0 run length, 1..9 zero coding, 10..12 refinement, 13..17 sign, 18 uniform.
inline constexpr int kMqContexts = 19;
// The table entry each context starts from.
int mq_initial_entry(int context);

// The registers of an MQ encoder that counts bytes and keeps only the last one.
struct mq_registers_t {
  uint32_t c = 0;
  uint32_t a = 0x8000;
  int ct = 12;
  int last = -1;  // no byte yet
  int32_t bytes = 0;
};

// An MQ encoder that counts bytes and keeps only the last one.
class mq_counter_t {
 public:
  void reset();
  void encode(int context, int bit);
  void flush();
  int32_t bytes() const { return r_.bytes; }
  int ct() const { return r_.ct; }
  int last_byte() const { return r_.last; }
  // The length a truncation point records: bytes + 4, + 1 when CT < 5, + 1 after an 0xFF.
  int32_t point_length() const { return point_length_of(r_); }
  static int32_t point_length_of(const mq_registers_t& r) {
    return r.bytes + 4 + (r.ct < 5 ? 1 : 0) + (r.last == 0xff ? 1 : 0);
  }

 private:
  std::array<uint8_t, kMqContexts> entry_{};
  mq_registers_t r_;
};

// Band orientation of the context tables: 0 LL, 1 LH, 2 HL, 3 HH.
int band_orientation(band_kind kind);

// Zero-coding label (0..8) of a band orientation and 8 neighbour-significance bits
// (bit 0 left, 1 right, 2 up, 3 down, 4 up-left, 5 up-right, 6 down-left, 7 down-right).
int zero_coding_label(int orientation, int neighbours);
// Sign-coding label (9..13) and prediction bit from 8 bits: significance of left, right,
// up, down (bits 0..3) and their signs (bits 4..7, 1 = negative).
int sign_coding_label(int pattern, int& xor_bit);

// Distortion tables (128 entries each, index = the coefficient's magnitude bits from the
// current plane down, 1 + 6 fractional bits): 0 significance, 1 significance at plane 0,
// 2 refinement, 3 refinement at plane 0.
int32_t distortion_table(int table, int index);

// Component weight of plane p, and the band weights.
int32_t component_weight(int plane, bool colour_mode);
int32_t band_weight(band_kind kind, int level, int levels);

// Byte budget of a plane group: `planes` planes (3 for the colour group), the fourth
// plane of colour mode when `alpha`; depth D of 16-bit samples (8 for bytes).
int64_t group_budget(int side, int planes, bool alpha, double rate, int depth);

struct truncation_point_t {
  int pass = 0;            // n: plane n / 3, kind n % 3 (0 cleanup, 1 refinement, 2 significance)
  double distortion = 0;   // cumulative
  int32_t length = 0;      // estimated bytes up to this pass
  double slope = 0;
};

// The encoder's rate allocation over one tile. Usage: `add_plane` for each plane of a
// group, `allocate` with the group's budget, then `apply` writes the choices and truncated
// coefficients back into the tile; `clear` before the next group.
class rate_allocator_t {
 public:
  // Points of every block of plane p of the tile.
  void add_plane(coded_tile_t& tile, int p);
  // Chooses the threshold; returns the estimated bytes of the choice.
  int64_t allocate(int64_t budget);
  // Included blocks: truncated coefficients and their shift and flag; others absent.
  void apply(coded_tile_t& tile);
  void clear();

  // Points of one block (side x side values, side at most kCodeBlockSide) with a band's
  // orientation and weight; returns the number kept after pruning.
  int block_truncation_points(const int16_t* block, int side, int orientation, double weight,
                              std::vector<truncation_point_t>& points);
  // Estimated bytes when every block takes its points of slope >= threshold.
  int64_t bytes_at_threshold(double threshold);

 private:
  struct block_t {
    int plane;
    int block;        // number within the plane
    size_t offset;    // of its first value in the plane
    int side;
    size_t first_point;
    int points;
    int taken;        // points taken (0 = none)
  };
  std::vector<block_t> blocks_;
  std::vector<truncation_point_t> points_;
  // Per-block scratch of `block_truncation_points`, kept between blocks.
  std::vector<int32_t> mag_;
  std::vector<uint16_t> state_;    // per sample: neighbour significance (low byte) and flags
  std::vector<uint32_t> column_max_;
  std::vector<uint64_t> sig_columns_;   // per stripe: columns with a significant sample
  std::vector<uint64_t> near_columns_;  // per stripe: columns with a significant neighbour
  std::vector<truncation_point_t> raw_;
};

// The block (side 1 to kCodeBlockSide) as the decoder rebuilds it after truncation at
// `pass` (see above): plane p = pass / 3, kind pass % 3. Returns the flag the block is
// coded with.
int truncate_block(int16_t* block, int side, int pass);

// The whole encoder: samples (8-bit when bits_per_sample is 8, else 16-bit) into a tile
// stream at `rate` bytes per sample. Returns the stream length, -1 for side <= 0, -2 for
// a side that is not a power of two, -3 for a tile the decoder cannot hold.
int wavelet_encode(const void* samples, int side, int channels, int bits_per_sample, int levels, double rate,
                   bool colour_mode, std::vector<uint8_t>& out);

}  // namespace qzd

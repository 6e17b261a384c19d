// The raster tile stream: header, resolution offsets and the bit stream of coded blocks.
// (doc/file-format.md, section 13, describes the layout top-down.)
//
// Header, multi-byte fields little-endian:
//   offset  size    field
//   0       1       format: 2 when written; 0 and 1 are read too
//   1       2       tile side N (signed 16-bit)
//   3       1       decomposition levels L
//   4       1       groups G: coded planes, the three colour planes counting as one
//                   (format 0: absent, G = 1)
//   5       1       depth byte: 8 for 8-bit samples, 0x80 + D for 16-bit samples of
//                   depth D (formats 0 and 1: absent)
//   6       3*L*G   u24 resolution offsets, step-major (format 0: 2*L bytes)
//   ...     rest    bit stream
// Offset (step i, group g), i = 0 .. L-1, is the byte length of the bit stream up to the
// end of group g's data of step i (step 0 = LL, step k = detail level L - k + 1). Readers
// skip the offsets.
//
// The bit stream packs bits least significant first into bytes (equivalently into 32-bit
// little-endian words, as column bit streams do); a multi-bit field is written with its
// bit 0 first. Its first bit is bit 0 of the byte after the offsets.
//
// A header whose format is above 2, whose side is not a power of two up to
// kMaxTileSide, whose levels exceed kMaxTileLevels or log2(N), or whose offsets do not fit
// the bytes given raises "raster tile: bad header"; reading past the end of the bit
// stream raises "bit stream: read past end".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "db/codecs/bit_stream.h"

namespace qzd {

// Decoder limits: planes and decomposition levels per tile, and the largest side.
inline constexpr int kMaxTilePlanes = 10;
inline constexpr int kMaxTileLevels = 9;
inline constexpr int kMaxTileSide = 4096;

// A growing writer of the bit stream, in the stream's bit order.
class tile_bit_writer_t {
 public:
  void put_bit(bool bit) { put_bits(bit ? 1u : 0u, 1); }
  // The low n bits of value (0 <= n <= 32), bit 0 first.
  void put_bits(uint32_t value, int n) {
    acc_ |= (uint64_t{value} & ((uint64_t{1} << n) - 1)) << bits_;
    bits_ += n;
    if (bits_ >= 32) {
      const uint32_t word = static_cast<uint32_t>(acc_);
      const size_t at = bytes_.size();
      bytes_.resize(at + 4);
      for (int i = 0; i < 4; ++i) bytes_[at + static_cast<size_t>(i)] = static_cast<uint8_t>(word >> (8 * i));
      acc_ >>= 32;
      bits_ -= 32;
    }
  }
  size_t bit_count() const { return 8 * bytes_.size() + static_cast<size_t>(bits_); }
  size_t byte_count() const { return (bit_count() + 7) / 8; }
  // The bytes written so far, the last one padded with zero bits.
  std::vector<uint8_t> bytes() const;

 private:
  std::vector<uint8_t> bytes_;
  uint64_t acc_ = 0;
  int bits_ = 0;
};

// The stream of one tile: its header fields, the writer of its bit stream, and the reader
// of a stored stream.
class tile_stream {
 public:
  int format = 2;
  int side = 0;
  int levels = 0;
  int groups = 1;
  int depth_byte = 8;
  // Offsets of steps 0 .. L-1, group-minor (written by the encoder, skipped by readers).
  std::vector<uint32_t> offsets;

  // Parses the header of stored bytes (borrowed, not copied) and positions the reader at
  // the first bit of the bit stream.
  void open(std::span<const uint8_t> bytes);
  // Bytes of the parsed header, offsets included.
  size_t header_size() const { return header_size_; }

  bool get_bit() { return reader_.get_bit(); }
  uint32_t get_bits(int n) { return reader_.get(n); }
  uint32_t peek32() { return reader_.peek32(); }
  bit_reader_t& reader() { return reader_; }

  void put_bit(bool bit) { writer_.put_bit(bit); }
  void put_bits(uint32_t value, int n) { writer_.put_bits(value, n); }
  tile_bit_writer_t& writer() { return writer_; }
  // Records the byte length of the bit stream so far as the next resolution offset.
  void mark_offset() { offsets.push_back(static_cast<uint32_t>(writer_.byte_count())); }

  // Header (format 2), offsets and bit stream as one byte string.
  std::vector<uint8_t> emit() const;

 private:
  bit_reader_t reader_;
  tile_bit_writer_t writer_;
  size_t header_size_ = 0;
};

}  // namespace qzd

// Code blocks of the raster tile stream: quantised wavelet coefficients of one block (at
// most 64 x 64), coded with canonical prefix codes (doc/file-format.md, section 13 'Raster tiles', "Code block").
//
// Block syntax (bits in the tile stream's order, fields bit 0 first):
//   F        1   reconstruction flag (1: |v| = (k << s) | h; 0: k = 1 -> (1 << s) | h,
//                else (k | 1) << s, the decoder knowing only k >> 1); h = 2^(s-1), 0 for s = 0
//   s        3   shift; 7 is followed by one 1 bit per further step and a 0 bit
//   A        1   alphabet: 0 category, 1 sub-refined
//   variant  1|2 A = 0: 0 plain, 1 run; A = 1: 0 plain, 1 run, 2 run with a second tree
//                for values after a non-zero left neighbour, 3 the same for the upper one
//   plain:   value tree, then per sample (row-major) its code and extra bits
//   run:     value tree [second tree], run header, then the non-zero samples
//
// Values (k = |v| >> s, g = bit length of k, neg = 1 for v < 0):
//   category symbol     2g - 2 + neg;          extra bits F=1: low g-1 bits of k,
//                                              F=0: low g-2 bits of k >> 1
//   sub-refined symbol  k = 1: neg; else 4g - 6 + 2t + neg (t = bit of k below its top);
//                                              extra bits F=1: low g-2 bits of k,
//                                              F=0: low g-3 bits of k >> 1
// Plain variants code a zero as tree symbol 0 and value symbol x as x + 1; run variants
// code value symbols directly. In variants 2 and 3 the second tree codes the sign relative
// to the neighbour (flipped when the neighbour is negative).
//
// Run header: width w (4 bits); per context 0..2 a used bit and, when used, its run tree
// and value count (w bits); then the first run length of every used context. Context of a
// sample = (upper neighbour non-zero) + (left neighbour non-zero). A positive run counter
// of the sample's context makes it 0; otherwise a value follows, and the next run length
// of its context when values remain there (else the counter becomes 65535). Run lengths
// use the unsigned category code: symbol c is c for c < 2, else 2^(c-1) + c - 1 extra bits.
//
// Code trees (at most 128 symbols): form (2 bits); form 0: n zero bits and a 1, the only
// symbol n with an empty code; form 1: presence bits from symbol 0 up to the second present
// symbol, both of length 1; form 2 (width 2) or form 3 with one more bit (1: width 3, 0:
// width 4): a base bit m, then per symbol its length - m in width bits (0 without m: no
// code) until the lengths complete a prefix code. Codes are canonical (by length, then
// symbol) and sent most significant bit first.
//
// Errors (engine errors): a tree whose lengths never complete within 128 symbols raises
// "long tree (count)", a length above 39 "long tree (height)", lengths that no prefix code
// can have "raster block: bad code tree"; a value that does not fit 16 bits, a shift above
// 15, a run beyond the block or a value in a context without values "raster block: corrupt
// block"; reading past the stream "bit stream: read past end".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "db/codecs/bit_stream.h"
#include "db/codecs/tile_stream.h"

namespace qzd {

inline constexpr int kMaxTreeSymbols = 128;
// Longest code the writer sends: 4 bits per length value, without the base bit.
inline constexpr int kMaxWrittenCodeLength = 15;

// A canonical prefix code over category symbols (and, read through it, the unsigned
// category code of run lengths).
class CJTree {
 public:
  CJTree() = default;
  virtual ~CJTree() = default;

  // Canonical code from the code lengths of symbols 0 .. 127 (0 = no code). Without
  // `decoding` the tree can only code (its decoding table is left unbuilt).
  void build(std::span<const uint8_t> lengths, bool decoding = true);
  // The one-symbol code (form 0): the symbol is decoded from no bits.
  void build_single(int symbol, bool decoding = true);
  void write(tile_bit_writer_t& w) const;
  void read(bit_reader_t& r);
  // Bits `write` sends.
  int transmit_bits() const;

  // One symbol.
  [[gnu::always_inline]] int decode(bit_reader_t& r) const {
    const uint64_t window = r.window();
    const uint16_t entry = table_[window & table_mask_];
    const int length = entry & 31;
    if (length == kSlowEntry) return decode_slow(r, window);
    r.skip(length);
    return entry >> 5;
  }
  // A run length: the unsigned category code (symbol c < 2 is c, else 2^(c-1) plus c - 1
  // more bits; symbols above 17 raise).
  [[gnu::always_inline]] uint32_t decode_unsigned(bit_reader_t& r) const {
    const uint64_t window = r.window();
    const uint16_t entry = table_[window & table_mask_];
    const int length = entry & 31;
    if (length == kSlowEntry) return unsigned_value(decode_slow(r, window), r);
    const int c = entry >> 5;
    if (c < 2) {
      r.skip(length);
      return static_cast<uint32_t>(c);
    }
    if (c > 17) fail_run();
    const uint32_t low = static_cast<uint32_t>(window >> length) & ((uint32_t{1} << (c - 1)) - 1);
    r.skip(length + c - 1);
    return (uint32_t{1} << (c - 1)) + low;
  }

  // The table entry for the next stream bits (symbol << 5 | code length), and the slow
  // path for entries marked kSlowEntry.
  static constexpr int kSlowEntry = 31;
  [[gnu::always_inline]] uint16_t lookup(uint64_t window) const { return table_[window & table_mask_]; }
  int decode_slow(bit_reader_t& r, uint64_t window) const;

  uint8_t length(int symbol) const { return lengths_[static_cast<size_t>(symbol)]; }
  // The code of a symbol in stream order (its first bit in bit 0).
  uint32_t stream_code(int symbol) const { return codes_[static_cast<size_t>(symbol)]; }
  void put(tile_bit_writer_t& w, int symbol) const { w.put_bits(stream_code(symbol), length(symbol)); }

  // Decoding of value symbols with shift s and flag F. `plain` maps tree symbol 0 to a zero
  // and x + 1 to value symbol x. Raises when a used symbol's value cannot fit 16 bits.
  virtual void set_shift(int shift, int flag, bool plain);

  // How a tree symbol becomes a coefficient: magnitude = high | (extra bits << extra_shift).
  struct value_code_t {
    uint16_t high = 0;
    uint8_t extra = 0;
    uint8_t extra_shift = 0;
    uint8_t neg = 0;
    uint8_t zero = 1;
  };
  const value_code_t& value(int symbol) const { return values_[static_cast<size_t>(symbol)]; }

 protected:
  // Per value symbol x of this alphabet: bit length g, sign and the bit below the top.
  virtual void split_symbol(int x, int& g, int& neg, int& t) const;
  virtual bool sub_refined() const { return false; }

 private:
  static constexpr int kTableBits = 10;
  void make_table();
  uint32_t unsigned_value(int c, bit_reader_t& r) const;
  [[noreturn]] static void fail_run();

  std::array<uint8_t, kMaxTreeSymbols> lengths_{};
  std::array<uint32_t, kMaxTreeSymbols> codes_{};
  std::array<uint16_t, 1u << kTableBits> table_{};
  uint64_t table_mask_ = 0;
  int max_length_ = 0;
  int used_ = 0;
  int single_ = -1;
  // Canonical decoding of codes longer than the table: per length the first code, the
  // number of codes and the index of its first symbol in `sorted_`.
  std::array<uint32_t, 40> first_{};
  std::array<uint16_t, 40> count_{};
  std::array<uint16_t, 40> index_{};
  std::array<uint8_t, kMaxTreeSymbols> sorted_{};
  std::array<value_code_t, kMaxTreeSymbols> values_{};
};

// The same code over sub-refined symbols.
class CJSubRefTree : public CJTree {
 protected:
  void split_symbol(int x, int& g, int& neg, int& t) const override;
  bool sub_refined() const override { return true; }
};

// Huffman code lengths (at most `limit`) of the counted symbols: none for unused symbols,
// 0 for a single used symbol, 1 for two.
void huffman_code_lengths(std::span<const uint32_t> counts, std::span<uint8_t> lengths, int limit);

// Reads one block of side x side samples into out (row stride `stride`).
void decode_block(int16_t* out, ptrdiff_t stride, int side, bit_reader_t& r);

// Writes one block (side x side values, row by row, side 1 to kCodeBlockSide) with shift s
// and flag F in the cheapest variant; returns its size in bytes, rounded up.
int encode_block(int side, const int16_t* coefficients, int shift, int flag, tile_bit_writer_t& w);

}  // namespace qzd

// Format: doc/file-format.md, section 'String coders'.
// Burrows-Wheeler string column coder (kind 3).
//
// The distinct consecutive values of a page's string column, each with its zero byte, are
// gathered in one area of at most 81,920 bytes. A leading part of the area is coded as one
// block; the rest follows plainly; each row says whether it takes the next string of the
// area or repeats the previous value (which starts as the empty string; null rows do not
// interrupt a run of repeats).
//
// Section after the coder kind and the presence mask (nothing follows a mask without
// values):
//   L            vluint7         area length in bytes; 0: every value is empty, nothing
//                                follows
//   compressed   1 bit           1: a block follows
//   K            vluint7         block length in bytes (only when compressed)
//   block        K bytes         byte-aligned; decodes to the first part of the area
//   plain part   bytes           byte-aligned; the rest of the area up to L
//   repeat bits  1 per value     0: the next string of the area, 1: the previous value
//
// Block (bytes; the bit stream part is least significant bit first):
//   N            vluint7 bytes   bytes coded (at least 1)
//   S            u8              distinct byte values; 0 stands for 256
//   S = 1:       u8              the only byte: the block is N copies of it and ends here
//   M            vluint7 bytes   length of the arithmetic-coded part
//   coded        M bytes         decisions of the adaptive binary arithmetic coder
//   then a bit stream:
//   primary      vluint7         row of the whole input among the sorted suffixes
//   alphabet     bits            absent when S = 256: 1 bit "byte 0 occurs", 8 bits the
//                                smallest non-zero byte, then 1 bit per following byte
//                                value up to the last one that occurs
//   escapes      number-length model header and values (db/codecs/numlen_huffman.h),
//                each value the difference from the previous escape (the first from 0)
//
// The N + 1 suffixes of the input (the empty one included, bytes compared as unsigned
// values, a proper prefix first) are sorted; rows 0..N but the primary row code the byte
// before each suffix (the empty suffix's is the input's last byte) through a
// move-to-front list of the occurring bytes in ascending order. Per row, with a context l
// starting at 2: model A[l] codes "list[0]" (then l = 0); else B[l] codes "list[1]" (swap
// the first two, l = 1); else position q >= 2 is an escape q - 2 and moves to the front
// (l = 2).
//
// Reading checks L against the area size, K and M against the bytes at hand, N against L,
// the primary row, the alphabet and every escape against the list, and the inverse
// transform's walk; a page that fails raises the engine error "BWT: corrupt page". The
// arithmetic decoder reads zero bytes beyond the coded part (the coder's final bytes make
// the value decodable whatever follows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "db/codecs/bit_compressor.h"
#include "db/codecs/numlen_huffman.h"
#include "db/codecs/string_compressors.h"
#include "db/tree/column_coder.h"

namespace qzd {

inline constexpr int32_t kBwtAreaSize = 81920;

// The escape coder of a block: a 32-bit number-length coder under its own name.
class stringCompressor : public NumlenCompressor {
 public:
  stringCompressor() : NumlenCompressor(32) {}
};

// Adaptive model of one binary decision: the more probable bit, its probability as a
// 16-bit fraction, the adaptation count and the run counter.
struct bwt_bit_model_t {
  uint32_t mps = 1;
  uint32_t p = 0x8000;
  int32_t n = 1;
  int32_t r = 0;

  // After coding a bit that was (or was not) the more probable one.
  void update(bool was_mps) {
    if (was_mps) {
      if (r < n) {
        ++r;
        return;
      }
      ++n;
      r = 0;
    } else {
      if (n == 1) {
        mps ^= 1u;
        r = 0;
        return;
      }
      --n;
    }
    p = static_cast<uint32_t>((static_cast<uint64_t>(n) * 65536u) / static_cast<uint64_t>(n + 1));
  }
};

// Binary arithmetic encoder over 16-bit ranges; appends its bytes to `out`.
class bwt_arith_encoder_t {
 public:
  explicit bwt_arith_encoder_t(std::vector<uint8_t>& out) : out_(out), first_(out.size()) {}

  void encode(bwt_bit_model_t& m, uint32_t bit);
  // Writes the final bytes; the coder is not used afterwards.
  void finish();
  // Bytes written so far.
  size_t size() const { return out_.size() - first_; }
  // The most 0xFF bytes one carry has turned into 0x00.
  int longest_carry() const { return longest_carry_; }

 private:
  void carry();
  void emit_two();
  void shift(int s);

  std::vector<uint8_t>& out_;
  size_t first_;
  uint32_t range_ = 0xFFFF;
  uint32_t low_ = 0xFFFF0000u;  // ones above the live bits catch a carry
  int k_ = 0;                   // live bits above the low 16
  int longest_carry_ = 0;
};

// Its decoder over `size` bytes; bytes beyond them read as 0.
class bwt_arith_decoder_t {
 public:
  bwt_arith_decoder_t(const uint8_t* data, size_t size);
  uint32_t decode(bwt_bit_model_t& m);

 private:
  uint32_t next() { return pos_ < size_ ? data_[pos_++] : 0u; }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  uint32_t range_ = 0xFFFF;
  uint32_t value_ = 0;
  int bits_ = 16;
};

// Work arrays of the block coder, kept between blocks.
struct bwt_block_scratch_t {
  std::vector<int32_t> sa, rank, tmp, count;
  std::vector<uint8_t> symbols;
  std::vector<uint32_t> occurrences;
  std::vector<uint8_t> coded;
  std::vector<uint8_t> bits;
  std::vector<uint32_t> escapes;
};

// Sorted suffixes of the n bytes: sa[0..n] holds their start positions, the empty suffix
// (position n) first.
void bwt_sort_suffixes(const uint8_t* input, size_t n, bwt_block_scratch_t& scratch);

// Appends the block of the n >= 1 input bytes to `out`; returns its length.
size_t bwt_encode_block(const uint8_t* input, size_t n, std::vector<uint8_t>& out, bwt_block_scratch_t& scratch);

// Decodes the block of `size` bytes into `out`, which holds `capacity` bytes; returns the
// bytes written. Raises "BWT: corrupt page" on a block that cannot be decoded.
size_t bwt_decode_block(const uint8_t* block, size_t size, uint8_t* out, size_t capacity,
                        bwt_block_scratch_t& scratch);

class BWTCompressor final : public maskedCompressor {
 public:
  BWTCompressor();
  ~BWTCompressor() override;

  int32_t kind() const override { return 3; }
  // Appends the row's value to the area unless it repeats the previous value. A value that
  // does not fit sets the overflow flag and answers more than any page holds.
  int32_t add_value(const page_row_t& row) override;
  void encode(bit_writer_t& writer) override;
  void decode(bit_reader_t& reader) override;
  void reset() override;
  // Unless the area overflowed: codes the whole area so far as the block (later values
  // stay plain). Then as `cached_size_bits`.
  int32_t total_size_bits() override;
  // `reset`, every considered row, then `total_size_bits`.
  int32_t recompute_size() override;
  int32_t cached_size_bits() const override;

  // The writer's other estimate operations. This coder only appends.
  int32_t add_value_saved(const page_row_t& row) override;
  [[noreturn]] int32_t add_value_inserted(const page_row_t& row) override;
  [[noreturn]] int32_t remove_value_estimate(const page_row_t& row) override;
  int32_t size_without(const page_row_t&) override { return 0x20000; }
  int32_t remove_value(const page_row_t&, bool /*restore*/) override { return cached_size_bits(); }
  // keep: back to the checkpoint before the last appended value, and replay the rows
  // before it through `add_value_saved`; otherwise no replay.
  void reset_statistics(bool keep) override;
  void release_statistics() override { size_valid_ = 0; }

  // The area as accounted so far, and where its plain part starts.
  std::string_view area() const {
    return {reinterpret_cast<const char*>(area_.get()), static_cast<size_t>(write_)};
  }
  int32_t plain_start() const { return plain_; }
  bool overflowed() const { return overflow_ != 0; }

 private:
  struct checkpoint_t {
    int32_t write = 0;
    int32_t plain = 0;
    int32_t block_bits = 0;
    int32_t estimate = 0;
    int32_t previous_offset = -1;  // -1: the empty string
    int32_t previous_length = 0;
  };

  uint8_t* area_buffer();
  std::string_view row_text(const page_row_t& row) const;
  std::string_view previous() const;
  int32_t present_rows() const { return presence_.value_count() - presence_.absent_count(); }
  void build_block();

  std::unique_ptr<uint8_t[]> area_;
  int32_t write_ = 0;  // bytes in the area
  int32_t plain_ = 0;  // start of the plain part
  int32_t previous_offset_ = -1;
  int32_t previous_length_ = 0;
  int32_t block_bits_ = 0;       // 8 K, 0 without a block
  int32_t area_length_bits_ = 8;
  int32_t block_length_bits_ = 0;
  int32_t estimate_ = 0;
  checkpoint_t checkpoint_;
  int32_t replay_ = -1;
  uint8_t overflow_ = 0;
  mutable int32_t saved_size_ = 0;

  std::vector<uint8_t> block_;  // the coded block, valid for the first block_for_ area bytes
  int32_t block_for_ = -1;
  std::vector<decoded_cell_t> values_;
  std::unique_ptr<bwt_block_scratch_t> scratch_;
};

}  // namespace qzd

// Format: doc/file-format.md, section 'Integer coders'.
// Number-length Huffman coding of integer sequences.
//
// Each value becomes a difference d from a fixed base B (base mode) or from the previous
// value P (delta mode); arithmetic is modulo 2^H with H = 32 or 64 (the width mode). Only
// the bit length of d is Huffman coded; the bits below its top bit follow plainly.
//
//   m = d for d >= 0, ~d for d < 0;  L = bit length of m (0..H-1)
//   symbol = L for d >= 0, H + L for d < 0              (2H symbols)
//   value code = symbol's code (most significant code bit first in the stream),
//                then the low L - 1 bits of m (least significant first; none for L <= 1)
//   d = 2^(L-1) | bits, or its complement for the negative half; L = 0 gives 0 or -1.
//
// Model header (bits; widths 32-bit mode / 64-bit mode):
//   M        1        1 = base mode
//   B        svarint / svarint64, only when M = 1
//   S        1        1 = at most one symbol has a code
//   S = 1:   O 1      0 = no symbol, 1 = one symbol, then that symbol in 6 / 7 bits; its
//                     code is empty (0 bits)
//   S = 0:   for half 0, then half 1: P_h (1 bit), when 1: n_h - 1 in 5 / 6 bits;
//            then for each present half, half 0 first: s_h in 5 / 6 bits (its first L
//            with a code) and the code lengths of L = s_h, s_h + 1, ... until n_h
//            non-zero lengths have been read (0 = no code)
//   a code length l is 3-bit groups: floor(l / 7) groups of 7, then l mod 7 (7 -> 7,0)
// Codes are canonical: symbols ordered by (code length, symbol), the first gets the
// all-zero code of its length, each next one the previous plus one shifted left by the
// increase in length.
//
// A page that names more symbols than a half has, a code length above 32, or lengths that
// no prefix code can have raises "numlen: corrupt code table"; a value whose bits match no
// code raises "numlen: corrupt value". A model read with one entry decodes it with no code
// bits, whatever its stated length.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "db/codecs/bit_stream.h"
#include "db/codecs/general_int_compressor.h"

namespace qzd {

// The symbol of difference d in width mode h (32 or 64); in 32-bit mode only the low 32
// bits of d count.
inline int numlen_symbol(int64_t d, int h) {
  if (h == 32) {
    const uint32_t u = static_cast<uint32_t>(d);
    const uint32_t neg = u >> 31;
    const uint32_t m = u ^ (0 - neg);
    return static_cast<int>(neg * 32 + static_cast<uint32_t>(std::bit_width(m)));
  }
  const uint64_t u = static_cast<uint64_t>(d);
  const uint64_t neg = u >> 63;
  const uint64_t m = u ^ (0 - neg);
  return static_cast<int>(neg * 64 + static_cast<uint64_t>(std::bit_width(m)));
}

// Also a `generalIntCompressor` (db/codecs/general_int_compressor.h): its header is read
// by its owner (`read_model`), so `read_header` reads nothing, and `read_value` is
// `decode_value` cut to 32 bits.
class NumlenCompressor : public generalIntCompressor {
 public:
  explicit NumlenCompressor(int width_mode = 32);
  ~NumlenCompressor() override;

  void read_header(bit_reader_t&) override {}
  void read_value(bit_reader_t& r, int32_t* out) override { *out = static_cast<int32_t>(decode_value(r)); }
  NumlenCompressor(const NumlenCompressor&) = delete;
  NumlenCompressor& operator=(const NumlenCompressor&) = delete;

  int width_mode() const { return h_; }
  bool base_mode() const { return base_mode_; }
  // B and P, as signed values of the width mode.
  int64_t base() const { return static_cast<int64_t>(base_); }
  int64_t previous() const { return static_cast<int64_t>(prev_); }
  void set_previous(int64_t v) { prev_ = static_cast<uint64_t>(v); }

  // ---- reading ----

  // M, B (P = 0), then the code table.
  void read_model(bit_reader_t& r);
  // The code table alone; builds the decoding tables.
  void read_table(bit_reader_t& r);
  // One value (32-bit mode: sign-extended from 32 bits); P becomes the value.
  [[gnu::always_inline]] int64_t decode_value(bit_reader_t& r) {
    const uint64_t d = decode_difference(r);
    uint64_t v = (base_mode_ ? base_ : prev_) + d;
    if (h_ == 32) v = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(v))));
    prev_ = v;
    return static_cast<int64_t>(v);
  }
  // n values into out[0], out[stride], ...
  void read_value_batch(bit_reader_t& r, int64_t* out, size_t n, ptrdiff_t stride);

  // ---- writing ----

  // M, B when in base mode, then the table of the active mode's code.
  void write_model(bit_writer_t& w) const;
  // One difference with the active mode's code; raises "numlen: value has no code" when
  // the model counted no such difference.
  void encode_value(bit_writer_t& w, int64_t d) const;
  // The difference of v from B or P, written; P = v.
  void encode_next(bit_writer_t& w, int64_t v) {
    encode_value(w, static_cast<int64_t>(static_cast<uint64_t>(v) - (base_mode_ ? base_ : prev_)));
    prev_ = static_cast<uint64_t>(v);
  }
  // n 64-bit values, the first at `values` and each next `stride` bytes further on,
  // written one by one with `encode_next`.
  void encode_next_values(bit_writer_t& w, const void* values, size_t n, size_t stride);

  // ---- encoder model ----
  //
  // Both modes count every value (base: symbol(v - B), delta: symbol(v - P), then P = v);
  // a mode's code is rebuilt when a value brings a symbol it has no code for, otherwise its
  // cost grows by that symbol's code length plus extra bits. Costs include the mode's
  // header: a mode with no value costs 3 bits (M, S, O).

  // Counts v in both modes; returns the active mode's cost in bits.
  int32_t add_value(int64_t v);
  // Counts v as `add_value` does without returning the cost: a code that a new symbol
  // makes stale is rebuilt once, when codes or costs are next asked for, from the counts
  // it would have been rebuilt from, so the codes and costs are the same.
  void count_value(int64_t v);
  // Counts v in the delta mode only, as `count_value` counts it there; the base mode is
  // left as it was. For a model that stays in delta mode (a coder that never asks for the
  // base mode) every code, cost and written model is the same as with `count_value`.
  void count_delta_value(int64_t v);
  // n 64-bit values, the first at `values` and each next `stride` bytes further on,
  // counted one by one with `count_delta_value`.
  void count_delta_values(const void* values, size_t n, size_t stride);
  // Counts v in the base mode only and switches to base mode. Before the first such count
  // every delta symbol gets one count, so the delta code covers any difference.
  int32_t add_base_value(int64_t v);
  // Takes a value counted in the base mode out (switching to base mode as
  // `add_base_value` does); returns the active mode's cost. The codes stay as they are.
  int32_t remove_base_value(int64_t v);
  // Switches to base mode for good, unless it is already on: B = the mean of the values
  // counted, and the base mode counted afresh from `values` (every value counted so far).
  void switch_to_base(const int64_t* values, size_t n);
  // B = the mean of the values counted, truncated toward zero (0 with none).
  void mean_base();
  // Sets B and recounts the base mode from the given values (used before writing a page in
  // base mode, so that its code covers every value as the final B makes it).
  void recount_base(int64_t base, const int64_t* values, size_t n);
  // Zeroes the counts, the sum and P; each mode's cost goes back to its header cost.
  void clear_counts();
  // Delta mode, costs 3, no codes, B = P = 0.
  void reset_model();
  // Takes the other model's code tables, header costs, B and mode (same width mode), then
  // clears the counts. A model that only decoded has no code tables: this one then has
  // none either.
  void copy_model(const NumlenCompressor& other);
  // A copy of the whole encoder state, and the return to it.
  void save_state();
  void restore_state();
  // Takes the other model's whole encoder state (counts, codes, costs, pending rebuilds,
  // mode, B and P; same width mode): counting on from here counts as the other would.
  void copy_counts(const NumlenCompressor& other);
  // The active mode's cost, and each mode's.
  int32_t cost() const;
  int32_t mode_cost(bool base) const;
  // Builds the code of one mode from its counts; returns header bits (without M and B) plus
  // the bits of every counted value.
  int32_t build_code(bool base);
  // Code length of a symbol in a mode (-1 = no code).
  int code_length(bool base, int symbol) const;

 private:
  struct encoder_t;
  static constexpr int kRootBits = 10;
  static constexpr uint32_t kSlowSlot = 0xffffffffu;

  [[gnu::always_inline]] uint64_t decode_difference(bit_reader_t& r) {
    const uint64_t win = r.window();
    uint32_t slot = root_[win & root_mask_];
    if (slot == kSlowSlot) slot = long_code_slot(win);
    const int len = static_cast<int>(slot & 63);
    const int extra = static_cast<int>((slot >> 6) & 63);
    const uint32_t sym = slot >> 12;
    uint64_t bits;
    if (len + extra <= bit_reader_t::kWindowBits) {
      bits = (win >> len) & ((uint64_t{1} << extra) - 1);
      r.skip(len + extra);
    } else {
      r.skip(len);
      bits = r.get_bits64(extra);
    }
    return bits ^ xor_[sym];
  }
  // The slot of a code longer than the root table (canonical decoding bit by bit);
  // raises "numlen: corrupt value" when the bits match no code.
  uint32_t long_code_slot(uint64_t win) const;
  template <bool k32>
  void decode_batch(bit_reader_t& r, int64_t* out, size_t n, ptrdiff_t stride);
  void read_half(bit_reader_t& r, int half, int n, int& entries, uint8_t* lengths, uint8_t* symbols);
  void build_decoder(int entries, const uint8_t* lengths, const uint8_t* symbols);
  // The encoder state, made (with no counts and no codes) on first use.
  encoder_t& enc() {
    if (!enc_) make_encoder();
    return *enc_;
  }
  void make_encoder();
  // Counts one symbol in a mode (see `count_value`).
  void count(encoder_t& e, int mode, int sym);
  // Runs a mode's pending rebuild, if any.
  void settle(int mode) const;
  int32_t build_code_from(bool base, const uint32_t* freq) const;
  int32_t rebuild_from(bool base, const uint32_t* freq) const;
  // Counts from which a rebuild is never deferred: a code over 32 bits needs far more.
  static constexpr uint64_t kEagerRebuildCount = uint64_t{1} << 20;
  // Base mode on; before the first base-only count every delta symbol gets one count, so
  // that the delta code covers any difference.
  encoder_t& enter_base_mode();
  int32_t rebuild(bool base);

  int h_;                       // 32 or 64
  bool base_mode_ = false;
  uint64_t base_ = 0;           // B
  uint64_t prev_ = 0;           // P

  // Decoding tables: the root is indexed by the next root_bits_ stream bits; a slot holds
  // code length (bits 0-5), extra bits (6-11) and symbol (12-18), or kSlowSlot for codes
  // longer than the root and for bit patterns no code has.
  uint32_t root_mask_ = 0;
  int max_len_ = 0;
  uint32_t root_[1u << kRootBits];
  uint64_t xor_[128];           // per symbol: sign word ^ 2^(L-1)
  uint8_t extra_[128];          // per symbol: extra bits
  uint16_t len_count_[33];      // codes per length, for the long-code path
  uint8_t by_length_[128];      // symbols in canonical order

  std::unique_ptr<encoder_t> enc_;
  std::unique_ptr<encoder_t> saved_;
  bool saved_base_mode_ = false;
  uint64_t saved_base_ = 0;
  uint64_t saved_prev_ = 0;
};

}  // namespace qzd

/*
 * Codes blocks of 16-bit coefficients as prefix-coded bits and reads them back. encode_block
 * gathers statistics in one pass over the samples, builds the trees of six candidate layouts,
 * compares their sizes in bits and writes the chosen one in a second pass. decode_block reads the
 * same fields in the same order, turns tree symbols into coefficients through set_shift and runs a
 * plain or a run loop. Both sides derive a sample's context from neighbours already handled, so
 * the two scans must stay in step.
 */
#include "db/codecs/code_block.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "core/engine_error.h"
#include "db/codecs/wavelet.h"

namespace qzd {

namespace {

[[noreturn]] void corrupt_block() { raise_error("raster block: corrupt block"); }
[[noreturn]] void bad_tree() { raise_error("raster block: bad code tree"); }

// A code of length l takes 2^(39 - l) of this unit, so sums for lengths up to 39 stay exact and a
// complete prefix code adds up to exactly 2^39.
constexpr uint64_t kKraftOne = uint64_t{1} << 39;
constexpr int kMaxMagnitudeBits = 15;  // magnitudes of 16-bit coefficients

// Callers pass g - 2 or g - 3, which can be negative for small values; those need no bits and get
// 0.
inline uint32_t low_bits(uint32_t v, int n) { return n <= 0 ? 0 : v & ((uint32_t{1} << n) - 1); }

// Set bits of a word, inline (without a population count instruction in the baseline
// instruction set, std::popcount calls into the runtime library).
inline uint64_t block_popcount(uint64_t v) {
  v -= (v >> 1) & 0x5555555555555555;
  v = (v & 0x3333333333333333) + ((v >> 2) & 0x3333333333333333);
  v = (v + (v >> 4)) & 0x0f0f0f0f0f0f0f0f;
  // The multiplication adds the eight byte counts into the top byte, where the largest sum, 64,
  // fits.
  return (v * 0x0101010101010101) >> 56;
}

}  // namespace

// ---- Code trees ----

void CJTree::build(std::span<const uint8_t> lengths, bool decoding) {
  // Lengths must not exceed 39, because they index the 40-entry per-length arrays. values_ is left
  // alone, so set_shift has to run again after a rebuild.
  lengths_.fill(0);
  codes_.fill(0);
  count_.fill(0);
  first_.fill(0);
  index_.fill(0);
  single_ = -1;
  used_ = 0;
  max_length_ = 0;
  const size_t n = std::min(lengths.size(), lengths_.size());
  for (size_t i = 0; i < n; ++i) {
    lengths_[i] = lengths[i];
    if (lengths[i] == 0) continue;
    ++used_;
    ++count_[lengths[i]];
    max_length_ = std::max<int>(max_length_, lengths[i]);
  }
  // Canonical codes: by length, then symbol; each next code is the previous plus one,
  // shifted left by the growth in length.
  uint32_t code = 0;
  uint16_t index = 0;
  for (int l = 1; l <= max_length_; ++l) {
    // Lengths 1, 2, 2 give first code 0 for length 1 and (0 + 1) << 1 = 2 for length 2, so the
    // codes are 0, 10 and 11. count_[0] stays 0 because symbols without a code are skipped above.
    code = (code + count_[static_cast<size_t>(l - 1)]) << 1;
    first_[static_cast<size_t>(l)] = code;
    index_[static_cast<size_t>(l)] = index;
    index = static_cast<uint16_t>(index + count_[static_cast<size_t>(l)]);
  }
  std::array<uint32_t, 40> next = first_;
  std::array<uint16_t, 40> slot = index_;
  for (size_t sym = 0; sym < lengths_.size(); ++sym) {
    const int l = lengths_[sym];
    if (l == 0) continue;
    const uint32_t c = next[static_cast<size_t>(l)]++;
    // Sent most significant bit first: reverse it into the stream's order.
    uint32_t rev = 0;
    // The code 10 becomes 01: its leading 1 moves to bit 0, which is sent first.
    for (int b = 0; b < l; ++b) rev |= ((c >> b) & 1u) << (l - 1 - b);
    codes_[sym] = rev;
    sorted_[slot[static_cast<size_t>(l)]++] = static_cast<uint8_t>(sym);
  }
  if (decoding) make_table();
}

// The symbol's length stays 0, so it costs no bits in either direction. single_ is set after
// build, which resets it to -1.
void CJTree::build_single(int symbol, bool decoding) {
  build({}, false);
  single_ = symbol;
  used_ = 1;
  if (decoding) make_table();
}

// The table is indexed by the next stream bits, at most 10 of them. Lengths stored in entries are
// therefore at most 10, which leaves 31 free as the slow marker. Trees from read are complete
// codes, so each index within the mask is filled and no entry of an earlier build can be reached.
void CJTree::make_table() {
  if (single_ >= 0) {
    // A zero mask sends any window to entry 0, whose length field is 0.
    table_mask_ = 0;
    table_[0] = static_cast<uint16_t>(single_ << 5);
    return;
  }
  const int bits = std::min(max_length_, kTableBits);
  table_mask_ = (uint64_t{1} << bits) - 1;
  for (size_t sym = 0; sym < lengths_.size(); ++sym) {
    const int l = lengths_[sym];
    if (l == 0) continue;
    if (l <= bits) {
      const uint16_t entry = static_cast<uint16_t>((sym << 5) | static_cast<size_t>(l));
      // The bits after a short code can be anything, so its entry is repeated for each of their
      // values: with 3 index bits, the stream code 01 fills indices 001 and 101.
      for (uint32_t j = 0; j < (uint32_t{1} << (bits - l)); ++j) table_[codes_[sym] | (j << l)] = entry;
    } else {
      // Long codes with the same first 10 bits share this marker; in a prefix code no short code
      // can claim the index as well.
      table_[codes_[sym] & table_mask_] = kSlowEntry;
    }
  }
}

// Rebuilds the code from bit 0 of the window, so the caller must not have skipped any of it.
int CJTree::decode_slow(bit_reader_t& r, uint64_t window) const {
  uint32_t code = 0;
  for (int l = 1; l <= max_length_; ++l) {
    code = (code << 1) | static_cast<uint32_t>((window >> (l - 1)) & 1);
    const size_t li = static_cast<size_t>(l);
    // The unsigned difference also rejects codes below first_, which wrap to a large number. With
    // lengths 1, 2, 2 and the bits 1, 1: at length 1, 1 - 0 is not below 1; at length 2, 3 - 2 = 1
    // is below 2, so the result is sorted_[1 + 1], symbol 2.
    if (count_[li] != 0 && code - first_[li] < count_[li]) {
      r.skip(l);
      return sorted_[index_[li] + (code - first_[li])];
    }
  }
  bad_tree();
}

void CJTree::read(bit_reader_t& r) {
  const uint32_t form = r.get(2);
  std::array<uint8_t, kMaxTreeSymbols> lengths{};
  if (form == 0) {
    int n = 0;
    while (!r.get_bit()) {
      // Keeps n at 127 or less, so the lone symbol is a valid index into the per-symbol arrays.
      if (++n >= kMaxTreeSymbols) raise_error("long tree (count)");
    }
    build_single(n);
    return;
  }
  if (form == 1) {
    int found = 0;
    for (int sym = 0;; ++sym) {
      if (sym >= kMaxTreeSymbols) raise_error("long tree (count)");
      if (!r.get_bit()) continue;
      lengths[static_cast<size_t>(sym)] = 1;
      if (++found == 2) break;
    }
    build(lengths);
    return;
  }
  const int width = form == 2 ? 2 : (r.get_bit() ? 3 : 4);
  const uint32_t base = r.get(1);
  uint64_t kraft = 0;
  for (int sym = 0;; ++sym) {
    if (sym >= kMaxTreeSymbols) raise_error("long tree (count)");
    // Width 4 with the base bit reaches 15 + 1 = 16, the longest length that can arrive here.
    const uint32_t l = r.get(width) + base;
    if (l == 0) continue;
    if (l > 39) raise_error("long tree (height)");
    // Lengths 1, 2, 2 add a half, a quarter and a quarter, which ends the loop after the third
    // symbol. The full sum is the only end mark, as no symbol count is sent.
    kraft += kKraftOne >> l;
    if (kraft > kKraftOne) bad_tree();
    lengths[static_cast<size_t>(sym)] = static_cast<uint8_t>(l);
    if (kraft == kKraftOne) break;
  }
  build(lengths);
}

namespace {

struct tree_shape_t {
  int last = -1;
  bool base = false;
  int width = 2;
};

// Picks the narrowest field that holds the lengths. The base bit needs a code for each symbol from
// 0 to last; lengths are then sent less 1, so a longest length of 4 goes out as 3 and fits 2 bits
// instead of 3.
tree_shape_t shape_of(const std::array<uint8_t, kMaxTreeSymbols>& lengths) {
  tree_shape_t s;
  for (int i = 0; i < kMaxTreeSymbols; ++i)
    if (lengths[static_cast<size_t>(i)] != 0) s.last = i;
  s.base = true;
  int top = 0;
  for (int i = 0; i <= s.last; ++i) {
    if (lengths[static_cast<size_t>(i)] == 0) s.base = false;
    top = std::max<int>(top, lengths[static_cast<size_t>(i)]);
  }
  const int largest = top - (s.base ? 1 : 0);
  s.width = largest <= 3 ? 2 : largest <= 7 ? 3 : 4;
  return s;
}

}  // namespace

// Must agree with write bit for bit, since encode_block chooses a variant by these sizes before
// any tree is written.
int CJTree::transmit_bits() const {
  if (single_ >= 0) return 2 + single_ + 1;
  if (used_ == 2) {
    int second = 0;
    for (int i = 0; i < kMaxTreeSymbols; ++i)
      if (lengths_[static_cast<size_t>(i)] != 0) second = i;
    return 2 + second + 1;
  }
  const tree_shape_t s = shape_of(lengths_);
  return 2 + (s.width == 2 ? 0 : 1) + 1 + (s.last + 1) * s.width;
}

// The lengths must form a complete code, as those from huffman_code_lengths do; otherwise read
// would run on into the bits behind the tree.
void CJTree::write(tile_bit_writer_t& w) const {
  if (single_ >= 0) {
    w.put_bits(0, 2);
    for (int i = 0; i < single_; ++i) w.put_bit(false);
    w.put_bit(true);
    return;
  }
  if (used_ == 2) {
    w.put_bits(1, 2);
    int found = 0;
    for (int i = 0; found < 2; ++i) {
      const bool present = lengths_[static_cast<size_t>(i)] != 0;
      w.put_bit(present);
      found += present ? 1 : 0;
    }
    return;
  }
  const tree_shape_t s = shape_of(lengths_);
  if (s.width == 2) {
    w.put_bits(2, 2);
  } else {
    w.put_bits(3, 2);
    w.put_bit(s.width == 3);
  }
  w.put_bit(s.base);
  for (int i = 0; i <= s.last; ++i) {
    const int l = lengths_[static_cast<size_t>(i)];
    w.put_bits(static_cast<uint32_t>(l == 0 ? 0 : l - (s.base ? 1 : 0)), s.width);
  }
}

// Finishes a run length after decode_slow, which has already skipped the code, so the extra bits
// come straight from the reader: c = 5 gives 16 plus 4 bits, 16 to 31.
uint32_t CJTree::unsigned_value(int c, bit_reader_t& r) const {
  if (c < 2) return static_cast<uint32_t>(c);
  if (c > 17) corrupt_block();
  return (uint32_t{1} << (c - 1)) + r.get(c - 1);
}

// Lets the inline decoder in the header reach corrupt_block, which is local to this file.
void CJTree::fail_run() { corrupt_block(); }

// Inverts 2g - 2 + neg: symbol 5 gives g = 3 and a negative sign. In this alphabet the bit below
// the top travels in the extra bits, so t stays 0.
void CJTree::split_symbol(int x, int& g, int& neg, int& t) const {
  g = x / 2 + 1;
  neg = x & 1;
  t = 0;
}

// From x = 2 on, x + 6 equals 4g + 2t + neg: x = 9 gives 15, hence g = 3, t = 1, neg = 1. Symbols
// 0 and 1 do not fit that formula and stand for k = 1.
void CJSubRefTree::split_symbol(int x, int& g, int& neg, int& t) const {
  neg = x & 1;
  if (x < 2) {
    g = 1;
    t = 0;
    return;
  }
  g = (x + 6) / 4;
  t = ((x + 6) >> 1) & 1;
}

void CJTree::set_shift(int shift, int flag, bool plain) {
  const uint32_t half = shift >= 1 ? uint32_t{1} << (shift - 1) : 0;
  const bool sub = sub_refined();
  for (int sym = 0; sym < kMaxTreeSymbols; ++sym) {
    value_code_t& v = values_[static_cast<size_t>(sym)];
    v = value_code_t{};
    const bool used = single_ >= 0 ? sym == single_ : lengths_[static_cast<size_t>(sym)] != 0;
    // Skipped symbols keep the default entry, whose zero flag makes read_value return 0.
    if (!used || (plain && sym == 0)) continue;
    int g = 0, neg = 0, t = 0;
    split_symbol(plain ? sym - 1 : sym, g, neg, t);
    // Checked for each symbol that has a code, even if no sample uses it. It keeps magnitudes
    // below 2^15, so they fit int16_t with either sign.
    if (g + shift > kMaxMagnitudeBits) corrupt_block();
    uint32_t base = 1;
    int extra = 0, extra_shift = 0;
    uint32_t add = half;
    if (g > 1) {
      if (!sub) {
        if (flag) {
          // For g = 3 and s = 2, high is (4 << 2) | 2 = 18; extra bits of value 1 add 1 << 2,
          // giving 22 for k = 5.
          base = uint32_t{1} << (g - 1);
          extra = g - 1;
        } else {
          // Bit 0 of k is not in the stream and is taken as 1, so the extra bits start one place
          // higher. For g = 4 and s = 0, k = 10 and k = 11 both send the value 1 and decode to 9 |
          // (1 << 1) = 11.
          base = (uint32_t{1} << (g - 1)) | 1;
          extra = g - 2;
          extra_shift = 1;
          add = 0;
        }
      } else {
        const uint32_t top = (uint32_t{1} << (g - 1)) | (static_cast<uint32_t>(t) << (g - 2));
        if (flag) {
          base = top;
          extra = g - 2;
        } else {
          // For g = 2 the bit below the top is bit 0 itself, which is set here anyway, so both
          // values of t give 3.
          base = g == 2 ? 3 : top | 1;
          extra = g >= 3 ? g - 3 : 0;
          extra_shift = 1;
          add = 0;
        }
      }
    }
    v.zero = 0;
    v.neg = static_cast<uint8_t>(neg);
    v.extra = static_cast<uint8_t>(extra);
    v.extra_shift = static_cast<uint8_t>(extra_shift + shift);
    v.high = static_cast<uint16_t>((base << shift) | add);
  }
}

// ---- Huffman code lengths ----

void huffman_code_lengths(std::span<const uint32_t> counts, std::span<uint8_t> lengths, int limit) {
  std::fill(lengths.begin(), lengths.end(), uint8_t{0});
  std::vector<int> symbols;
  for (size_t i = 0; i < counts.size(); ++i)
    if (counts[i] != 0) symbols.push_back(static_cast<int>(i));
  // A lone symbol keeps length 0, which build would take for no code; tree_from_counts calls
  // build_single for that case.
  if (symbols.size() <= 1) return;
  if (symbols.size() == 2) {
    lengths[static_cast<size_t>(symbols[0])] = 1;
    lengths[static_cast<size_t>(symbols[1])] = 1;
    return;
  }
  std::vector<uint64_t> weight(symbols.size());
  for (size_t i = 0; i < symbols.size(); ++i) weight[i] = counts[static_cast<size_t>(symbols[i])];
  const size_t leaves = symbols.size();
  // Each retry halves the weights, rounding up so that none reaches 0. They tend towards 1, where
  // the tree is balanced, so limit must be at least the depth of a balanced tree: 7 for 128
  // symbols, against the 15 that tree_from_counts passes.
  for (;;) {
    // Leaves in ascending weight (ties by symbol); merged nodes queue behind nodes of
    // equal weight that exist already.
    std::vector<size_t> order(leaves);
    for (size_t i = 0; i < leaves; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return weight[a] < weight[b]; });
    // Leaves are nodes 0 to leaves - 1 and merged nodes follow in order of creation, which puts
    // the root last.
    std::vector<uint64_t> node_weight(2 * leaves - 1);
    std::vector<size_t> parent(2 * leaves - 1, 0);
    for (size_t i = 0; i < leaves; ++i) node_weight[i] = weight[i];
    size_t a = 0, merged_head = leaves, next = leaves;
    auto take = [&]() {
      // Merged nodes are created in ascending weight, so the lighter of the two queue heads is the
      // lightest node left. Weights 1, 2, 5 merge to 3 and then 8, giving depths 2, 2, 1.
      if (a < leaves && (merged_head >= next || node_weight[order[a]] <= node_weight[merged_head])) return order[a++];
      return merged_head++;
    };
    while (next < 2 * leaves - 1) {
      const size_t x = take();
      const size_t y = take();
      node_weight[next] = node_weight[x] + node_weight[y];
      parent[x] = next;
      parent[y] = next;
      ++next;
    }
    std::vector<int> depth(2 * leaves - 1, 0);
    int top = 0;
    // A parent has a higher index than its children, so a downward pass finds its depth already
    // set.
    for (size_t i = 2 * leaves - 1; i-- > 0;) {
      if (i == 2 * leaves - 2) continue;
      depth[i] = depth[parent[i]] + 1;
      if (i < leaves) top = std::max(top, depth[i]);
    }
    if (top <= limit) {
      for (size_t i = 0; i < leaves; ++i) lengths[static_cast<size_t>(symbols[i])] = static_cast<uint8_t>(depth[i]);
      return;
    }
    // Too deep: flatten the weights and build again.
    for (uint64_t& w : weight) w = (w + 1) / 2;
  }
}

namespace {

// A tree made from counts: empty counts give the single symbol 0.
template <class Tree>
void tree_from_counts(Tree& tree, const std::array<uint32_t, kMaxTreeSymbols>& counts) {
  int used = 0, last = 0;
  for (int i = 0; i < kMaxTreeSymbols; ++i) {
    if (counts[static_cast<size_t>(i)] != 0) {
      ++used;
      last = i;
    }
  }
  if (used <= 1) {
    tree.build_single(used == 1 ? last : 0, false);
    return;
  }
  std::array<uint8_t, kMaxTreeSymbols> lengths{};
  huffman_code_lengths(counts, lengths, kMaxWrittenCodeLength);
  tree.build(lengths, false);
}

// Covers the tree and the codes but not the extra bits behind them, which the caller adds.
uint64_t coded_bits(const CJTree& tree, const std::array<uint32_t, kMaxTreeSymbols>& counts) {
  uint64_t bits = static_cast<uint64_t>(tree.transmit_bits());
  for (int i = 0; i < kMaxTreeSymbols; ++i) bits += uint64_t{counts[static_cast<size_t>(i)]} * tree.length(i);
  return bits;
}

// Writes 13 as symbol 4 and then 13 - 8 = 5 in 3 bits. The tree must have been counted with the
// same bit_width classes, or the symbol may have no code.
void put_unsigned(tile_bit_writer_t& w, const CJTree& tree, uint32_t value) {
  const int c = std::bit_width(value);
  tree.put(w, c);
  if (c >= 2) w.put_bits(value - (uint32_t{1} << (c - 1)), c - 1);
}

// What the encoder knows of one non-zero sample (left uninitialised for the others).
struct sample_code_t {
  uint8_t cat;  // category symbol
  uint8_t sub;  // sub-refined symbol
  uint8_t cat_extra;
  uint8_t sub_extra;
  uint32_t cat_bits;
  uint32_t sub_bits;
};

enum class variant_t { cat_plain, cat_run, sub_plain, sub_run, sub_left, sub_up };

}  // namespace

// Coefficients must already be quantised for the shift: a non-zero one with a magnitude below
// 2^shift raises, as does one that needs more than 15 bits. These checks run after the first
// header fields have gone to the writer.
int encode_block(int side, const int16_t* c, int shift, int flag, tile_bit_writer_t& w) {
  if (side < 1 || side > kCodeBlockSide) raise_error("raster block: bad block side");
  const size_t start = w.bit_count();
  const int count = side * side;
  w.put_bit(flag != 0);
  // A shift of 9 goes out as 7, two 1 bits and a 0.
  if (shift < 7) {
    w.put_bits(static_cast<uint32_t>(shift), 3);
  } else {
    w.put_bits(7, 3);
    for (int i = 7; i < shift; ++i) w.put_bit(true);
    w.put_bit(false);
  }

  // Indexed by sample position. Entries of zero samples stay unwritten, so they must not be read.
  const std::unique_ptr<sample_code_t[]> codes = std::make_unique_for_overwrite<sample_code_t[]>(static_cast<size_t>(count));
  using counts_t = std::array<uint32_t, kMaxTreeSymbols>;
  // Plain counts are offset by one symbol, leaving 0 for zero samples. left1 and up1 count values
  // whose neighbour is zero or outside the block; left2 and up2 count the others, with the sign
  // relative to that neighbour.
  counts_t cat_plain{}, sub_plain{}, cat_run{}, sub_run{}, left1{}, left2{}, up1{}, up2{};
  uint64_t cat_extra = 0, sub_extra = 0;
  // Per context, the zeros of that context before each of its values, in scan order.
  std::array<std::vector<uint32_t>, 3> runs;
  // The zeros since the last value of each context, 21 bits each in one word (counted in
  // a register: most samples of a truncated block are zeros).
  constexpr int kZeroBits = 21;
  // A block of 64 x 64 has 4096 samples, so a 21-bit field cannot overflow into the next one.
  constexpr uint64_t kZeroMask = (uint64_t{1} << kZeroBits) - 1;
  uint64_t zeros = 0;
  uint32_t values = 0;
  // Each row as a mask of its non-zero samples: the samples between two values are
  // counted by context from the masks (up: the row above, left: the row shifted).
  std::array<uint64_t, kCodeBlockSide> nonzero{};
  const uint64_t row_mask = side == 64 ? ~uint64_t{0} : (uint64_t{1} << side) - 1;
  // Sorts the zeros in gap by context: no neighbour set is 0, exactly one is 1, both are 2.
  auto add_zeros = [&](uint64_t gap, uint64_t up, uint64_t left) {
    zeros += block_popcount(gap & ~(up | left)) + (block_popcount(gap & (up ^ left)) << kZeroBits) +
             (block_popcount(gap & up & left) << (2 * kZeroBits));
  };
  for (int y = 0; y < side; ++y) {
    const int16_t* row = c + y * side;
    uint64_t nz = 0;
    for (int x = 0; x < side; ++x) nz |= static_cast<uint64_t>(row[x] != 0) << x;
    nonzero[static_cast<size_t>(y)] = nz;
    const uint64_t up_mask = y > 0 ? nonzero[static_cast<size_t>(y - 1)] : 0;
    // Bit 0 stays clear, so the first sample of a row has no left neighbour.
    const uint64_t left_mask = nz << 1;
    const uint64_t zero_mask = ~nz & row_mask;
    uint64_t from = ~uint64_t{0};  // samples not yet counted
    for (uint64_t rest = nz; rest != 0; rest &= rest - 1) {
      const int x = std::countr_zero(rest);
      // Zeros to the left of x have to be counted before the run of x is taken from the counters
      // below.
      add_zeros(zero_mask & from & ((uint64_t{1} << x) - 1), up_mask, left_mask);
      // Nothing lies to the right of column 63, and a shift by 64 would be undefined.
      from = x == 63 ? 0 : ~uint64_t{0} << (x + 1);
      const int i = y * side + x;
      const int32_t v = c[i];
      const bool up = ((up_mask >> x) & 1) != 0;
      const bool left = ((left_mask >> x) & 1) != 0;
      const int ctx = (up ? 1 : 0) + (left ? 1 : 0);
      ++values;
      const uint32_t k = static_cast<uint32_t>(v < 0 ? -v : v) >> shift;
      const int g = std::bit_width(k);
      if (k == 0 || g + shift > kMaxMagnitudeBits) raise_error("raster block: coefficient out of range");
      const int neg = v < 0 ? 1 : 0;
      sample_code_t& s = codes[static_cast<size_t>(i)];
      s = sample_code_t{};
      // For v = -13 and shift 1, k = 6 and g = 3, so the category symbol is 2 * 3 - 2 + 1 = 5.
      // With t = 1 the sub-refined symbol is 4 * 3 - 6 + 2 + 1 = 9.
      s.cat = static_cast<uint8_t>(2 * g - 2 + neg);
      s.cat_extra = static_cast<uint8_t>(flag ? g - 1 : std::max(g - 2, 0));
      s.cat_bits = flag ? low_bits(k, g - 1) : low_bits(k >> 1, g - 2);
      if (g == 1) {
        s.sub = static_cast<uint8_t>(neg);
      } else {
        const int t = static_cast<int>((k >> (g - 2)) & 1);
        s.sub = static_cast<uint8_t>(4 * g - 6 + 2 * t + neg);
        s.sub_extra = static_cast<uint8_t>(flag ? g - 2 : std::max(g - 3, 0));
        s.sub_bits = flag ? low_bits(k, g - 2) : low_bits(k >> 1, g - 3);
      }
      cat_extra += s.cat_extra;
      sub_extra += s.sub_extra;
      ++cat_plain[s.cat + 1u];
      ++sub_plain[s.sub + 1u];
      ++cat_run[s.cat];
      ++sub_run[s.sub];
      if (left) {
        // The sign is bit 0 of the symbol, so the xor leaves 0 there for equal signs and 1 for
        // opposite ones.
        ++left2[static_cast<size_t>(s.sub ^ (c[i - 1] < 0 ? 1 : 0))];
      } else {
        ++left1[s.sub];
      }
      if (up) {
        ++up2[static_cast<size_t>(s.sub ^ (c[i - side] < 0 ? 1 : 0))];
      } else {
        ++up1[s.sub];
      }
      runs[static_cast<size_t>(ctx)].push_back(static_cast<uint32_t>((zeros >> (kZeroBits * ctx)) & kZeroMask));
      // Clears just this context's field; the other two go on counting across values and rows.
      zeros &= ~(kZeroMask << (kZeroBits * ctx));
    }
    // Zeros behind the last value of a row carry over to the next row. Those after a context's
    // last value are not sent, since the decoder fills them in by itself.
    add_zeros(zero_mask & from, up_mask, left_mask);
  }
  const uint32_t zero_count = static_cast<uint32_t>(count) - values;
  cat_plain[0] += zero_count;
  sub_plain[0] += zero_count;

  // Trees and costs of every variant.
  CJTree t_cat_plain, t_cat_run;
  CJSubRefTree t_sub_plain, t_sub_run, t_left1, t_left2, t_up1, t_up2;
  tree_from_counts(t_cat_plain, cat_plain);
  tree_from_counts(t_cat_run, cat_run);
  tree_from_counts(t_sub_plain, sub_plain);
  tree_from_counts(t_sub_run, sub_run);
  tree_from_counts(t_left1, left1);
  tree_from_counts(t_left2, left2);
  tree_from_counts(t_up1, up1);
  tree_from_counts(t_up2, up2);
  std::array<CJTree, 3> run_trees;
  std::array<counts_t, 3> run_counts{};
  uint32_t most_values = 0;
  uint64_t run_header = 4;
  for (size_t k = 0; k < 3; ++k) {
    most_values = std::max(most_values, static_cast<uint32_t>(runs[k].size()));
    uint64_t extra = 0;
    for (uint32_t r : runs[k]) {
      const int cls = std::bit_width(r);
      ++run_counts[k][static_cast<size_t>(cls)];
      extra += static_cast<uint64_t>(cls >= 2 ? cls - 1 : 0);
    }
    tree_from_counts(run_trees[k], run_counts[k]);
    run_header += 1;
    if (!runs[k].empty()) run_header += coded_bits(run_trees[k], run_counts[k]) + extra;
  }
  // The width follows from the largest of the three counts, so its cost is added after the loop.
  // 4096 values need 13, which fits the 4-bit field.
  const int count_width = std::bit_width(most_values);
  for (size_t k = 0; k < 3; ++k)
    if (!runs[k].empty()) run_header += static_cast<uint64_t>(count_width);

  const uint64_t pc = coded_bits(t_cat_plain, cat_plain);
  const uint64_t rc = coded_bits(t_cat_run, cat_run) + run_header;
  const uint64_t ps = coded_bits(t_sub_plain, sub_plain);
  const uint64_t rs = coded_bits(t_sub_run, sub_run) + run_header;
  const uint64_t rl = coded_bits(t_left1, left1) + coded_bits(t_left2, left2) + run_header;
  const uint64_t ru = coded_bits(t_up1, up1) + coded_bits(t_up2, up2) + run_header;
  const bool cat_plain_best = pc < rc;
  // Extra bits cost the same in each variant of one alphabet, so they matter only when the
  // alphabets are compared.
  const uint64_t best_cat = (cat_plain_best ? pc : rc) + cat_extra;
  const uint64_t best_sub = std::min({ru, rl, rs, ps}) + sub_extra;
  variant_t variant;
  // Strict comparisons settle ties: category beats sub-refined, and among the sub-refined variants
  // plain beats run, then left, then up.
  if (best_sub < best_cat) {
    if (ru < std::min({rl, rs, ps})) {
      variant = variant_t::sub_up;
    } else if (rl < std::min(rs, ps)) {
      variant = variant_t::sub_left;
    } else if (rs < ps) {
      variant = variant_t::sub_run;
    } else {
      variant = variant_t::sub_plain;
    }
  } else {
    variant = cat_plain_best ? variant_t::cat_plain : variant_t::cat_run;
  }

  const bool sub = variant != variant_t::cat_plain && variant != variant_t::cat_run;
  w.put_bit(sub);
  switch (variant) {
    case variant_t::cat_plain: w.put_bits(0, 1); break;
    case variant_t::cat_run: w.put_bits(1, 1); break;
    case variant_t::sub_plain: w.put_bits(0, 2); break;
    case variant_t::sub_run: w.put_bits(1, 2); break;
    case variant_t::sub_left: w.put_bits(2, 2); break;
    case variant_t::sub_up: w.put_bits(3, 2); break;
  }

  // The symbol is passed apart from s because plain variants add 1 and second trees flip its sign
  // bit, while the extra bits stay the same.
  auto put_value = [&](const CJTree& tree, int symbol, const sample_code_t& s) {
    tree.put(w, symbol);
    if (sub) {
      w.put_bits(s.sub_bits, s.sub_extra);
    } else {
      w.put_bits(s.cat_bits, s.cat_extra);
    }
  };

  if (variant == variant_t::cat_plain || variant == variant_t::sub_plain) {
    const CJTree& tree = sub ? static_cast<const CJTree&>(t_sub_plain) : t_cat_plain;
    tree.write(w);
    for (int i = 0; i < count; ++i) {
      if (c[i] == 0) {
        tree.put(w, 0);
        continue;
      }
      const sample_code_t& s = codes[static_cast<size_t>(i)];
      put_value(tree, (sub ? s.sub : s.cat) + 1, s);
    }
  } else {
    const CJTree* first = &t_cat_run;
    const CJTree* second = nullptr;
    if (variant == variant_t::sub_run) first = &t_sub_run;
    if (variant == variant_t::sub_left) {
      first = &t_left1;
      second = &t_left2;
    }
    if (variant == variant_t::sub_up) {
      first = &t_up1;
      second = &t_up2;
    }
    first->write(w);
    if (second) second->write(w);
    w.put_bits(static_cast<uint32_t>(count_width), 4);
    for (size_t k = 0; k < 3; ++k) {
      w.put_bit(!runs[k].empty());
      if (runs[k].empty()) continue;
      run_trees[k].write(w);
      w.put_bits(static_cast<uint32_t>(runs[k].size()), count_width);
    }
    // The decoder loads its counters before the first sample, so the first runs of the used
    // contexts go out together.
    for (size_t k = 0; k < 3; ++k)
      if (!runs[k].empty()) put_unsigned(w, run_trees[k], runs[k][0]);
    // Index of the current run per context. This scan must derive contexts exactly as the counting
    // pass did, or runs and values fall out of step.
    std::array<size_t, 3> taken{};
    for (int y = 0; y < side; ++y) {
      const uint64_t up_mask = y > 0 ? nonzero[static_cast<size_t>(y - 1)] : 0;
      const uint64_t left_mask = nonzero[static_cast<size_t>(y)] << 1;
      for (uint64_t rest = nonzero[static_cast<size_t>(y)]; rest != 0; rest &= rest - 1) {
        const int x = std::countr_zero(rest);
        const int i = y * side + x;
        const bool up = ((up_mask >> x) & 1) != 0;
        const bool left = ((left_mask >> x) & 1) != 0;
        const size_t ctx = (up ? 1u : 0u) + (left ? 1u : 0u);
        const sample_code_t& s = codes[static_cast<size_t>(i)];
        int symbol = sub ? s.sub : s.cat;
        const CJTree* tree = first;
        if (variant == variant_t::sub_left && left) {
          tree = second;
          symbol ^= c[i - 1] < 0 ? 1 : 0;
        } else if (variant == variant_t::sub_up && up) {
          tree = second;
          symbol ^= c[i - side] < 0 ? 1 : 0;
        }
        put_value(*tree, symbol, s);
        if (++taken[ctx] < runs[ctx].size()) put_unsigned(w, run_trees[ctx], runs[ctx][taken[ctx]]);
      }
    }
  }
  return static_cast<int>((w.bit_count() - start + 7) / 8);
}

// ---- Decoding ----

namespace {

// One value: its code and extra bits from a single window of stream bits.
[[gnu::always_inline]] inline int16_t read_value(const CJTree& tree, bit_reader_t& r, int flip) {
  // One window serves code and extra bits: a table code has at most 10 bits and a value at most 14
  // extra.
  const uint64_t window = r.window();
  const uint16_t entry = tree.lookup(window);
  int length = entry & 31;
  int symbol;
  uint64_t rest;
  if (length == CJTree::kSlowEntry) [[unlikely]] {
    symbol = tree.decode_slow(r, window);
    // decode_slow has already skipped the code, so the extra bits start at bit 0 of a fresh
    // window.
    rest = r.window();
    length = 0;
  } else {
    symbol = entry >> 5;
    rest = window >> length;
  }
  const CJTree::value_code_t& v = tree.value(symbol);
  if (v.zero) {
    r.skip(length);
    return 0;
  }
  const uint32_t extra = static_cast<uint32_t>(rest) & ((uint32_t{1} << v.extra) - 1);
  r.skip(length + v.extra);
  const int32_t m = static_cast<int32_t>(v.high | (extra << v.extra_shift));
  // flip is 1 beside a negative neighbour and undoes the xor made by encode_block.
  return static_cast<int16_t>((v.neg ^ flip) ? -m : m);
}

void decode_plain(const CJTree& tree, int16_t* out, ptrdiff_t stride, int side, bit_reader_t& stream) {
  bit_reader_t r = stream;  // a local copy stays in registers
  for (int y = 0; y < side; ++y) {
    int16_t* row = out + y * stride;
    for (int x = 0; x < side; ++x) row[x] = read_value(tree, r, 0);
  }
  stream = r;
}

// Variant 1 uses first for each value; 2 and 3 switch to second beside a non-zero left or upper
// neighbour. Neighbours are read back from out, so decoded rows must stay untouched until the
// block is done.
template <int Variant>
void decode_runs(const CJTree& first, const CJTree& second, int16_t* out, ptrdiff_t stride, int side,
                 bit_reader_t& stream) {
  bit_reader_t r = stream;
  const int width = static_cast<int>(r.get(4));
  std::array<CJTree, 3> run_trees;
  std::array<int32_t, 3> values{};
  // 65535 exceeds the samples of a block, so a context without values yields zeros to the end.
  std::array<int32_t, 3> counter{65535, 65535, 65535};
  std::array<bool, 3> used{};
  for (size_t k = 0; k < 3; ++k) {
    used[k] = r.get_bit();
    if (!used[k]) continue;
    run_trees[k].read(r);
    values[k] = static_cast<int32_t>(r.get(width));
  }
  for (size_t k = 0; k < 3; ++k)
    if (used[k]) counter[k] = static_cast<int32_t>(run_trees[k].decode_unsigned(r));
  int32_t remaining = values[0] + values[1] + values[2];
  for (int y = 0; y < side; ++y) {
    int16_t* row = out + y * stride;
    const int16_t* above = y > 0 ? row - stride : nullptr;
    bool left = false;
    for (int x = 0; x < side; ++x) {
      // No bits follow the last value, so the rest is zeroed without reading. The local reader
      // must be copied back on this early exit too.
      if (remaining == 0) {
        std::fill(row + x, row + side, int16_t{0});
        for (int yy = y + 1; yy < side; ++yy) std::fill(out + yy * stride, out + yy * stride + side, int16_t{0});
        stream = r;
        return;
      }
      const bool up = above && above[x] != 0;
      const size_t ctx = (up ? 1u : 0u) + (left ? 1u : 0u);
      if (counter[ctx] > 0) {
        --counter[ctx];
        row[x] = 0;
        left = false;
        continue;
      }
      // Reached when a context is marked used but declares 0 values and its run has ended.
      if (values[ctx] == 0) corrupt_block();
      int16_t v;
      if (Variant == 2 && left) {
        v = read_value(second, r, row[x - 1] < 0 ? 1 : 0);
      } else if (Variant == 3 && up) {
        v = read_value(second, r, above[x] < 0 ? 1 : 0);
      } else {
        v = read_value(first, r, 0);
      }
      if (v == 0) corrupt_block();
      row[x] = v;
      --values[ctx];
      --remaining;
      // Reading a run after a context's last value would consume bits that belong to whatever
      // comes next.
      counter[ctx] = values[ctx] > 0 ? static_cast<int32_t>(run_trees[ctx].decode_unsigned(r)) : 65535;
      left = true;
    }
  }
  stream = r;
}

}  // namespace

void decode_block(int16_t* out, ptrdiff_t stride, int side, bit_reader_t& r) {
  const int flag = static_cast<int>(r.get(1));
  int shift = static_cast<int>(r.get(3));
  if (shift == 7) {
    while (r.get_bit()) {
      // Each 1 bit adds a step to 7, and the limit of 15 ends an overlong series.
      if (++shift > kMaxMagnitudeBits) corrupt_block();
    }
  }
  const bool sub = r.get_bit();
  const int variant = static_cast<int>(sub ? r.get(2) : r.get(1));
  if (!sub) {
    CJTree tree;
    tree.read(r);
    // Has to follow read, because it looks at the code lengths to find the used symbols.
    tree.set_shift(shift, flag, variant == 0);
    if (variant == 0) {
      decode_plain(tree, out, stride, side, r);
    } else {
      decode_runs<1>(tree, tree, out, stride, side, r);
    }
    return;
  }
  CJSubRefTree first, second;
  first.read(r);
  first.set_shift(shift, flag, variant == 0);
  if (variant == 0) {
    decode_plain(first, out, stride, side, r);
    return;
  }
  // Both value trees precede the run header, which decode_runs reads itself. For variant 1 second
  // stays empty and is not consulted.
  if (variant >= 2) {
    second.read(r);
    second.set_shift(shift, flag, false);
  }
  switch (variant) {
    case 1: decode_runs<1>(first, second, out, stride, side, r); break;
    case 2: decode_runs<2>(first, second, out, stride, side, r); break;
    default: decode_runs<3>(first, second, out, stride, side, r); break;
  }
}

}  // namespace qzd

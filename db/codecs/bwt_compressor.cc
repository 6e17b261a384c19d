/*
 * Codes and decodes one string column of a page: the texts are gathered with zero terminators in
 * one area, whose leading part is compressed by suffix sorting, move-to-front and adaptive
 * arithmetic coding. While a page fills, add_value appends to the area and keeps a size estimate;
 * total_size_bits codes the area so far as a block; encode writes block, plain rest and repeat
 * bits, checking the rows against the area. decode rebuilds the area and describes cells as
 * offsets into it. Both directions share area_, block_ and the scratch arrays, so a decode
 * overwrites strings accounted for a page being written.
 */
#include "db/codecs/bwt_compressor.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/engine_error.h"
#include "db/codecs/bit_stream.h"
#include "db/base/arena.h"

namespace qzd {

namespace {

[[noreturn]] void bwt_corrupt() { raise_error("BWT: corrupt page"); }

int32_t clamp_bits_i32(int64_t bits) {
  return bits > INT32_MAX ? INT32_MAX : bits < INT32_MIN ? INT32_MIN : static_cast<int32_t>(bits);
}

// Callers pass a non-zero range below 0x10000, so the answer, 0 to 15, is the shift that brings it
// back to 0x8000 or more: 0x0300 gives 6.
int leading_zeros16(uint32_t v) { return std::countl_zero(static_cast<uint16_t>(v)); }

// Seven bits per byte, lowest first, the top bit set on all but the last: 300 becomes 0xAC, 0x02.
void put_vluint7_bytes(std::vector<uint8_t>& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

// A vluint7 of at most 32 bits from bytes; fails at the end of the bytes.
uint32_t get_vluint7_bytes(const uint8_t* data, size_t size, size_t& pos) {
  uint64_t v = 0;
  // Five bytes carry 35 bits, hence the separate test against 32 bits below. A fifth byte that
  // still asks for another ends the loop and fails.
  for (int shift = 0; shift < 35; shift += 7) {
    if (pos >= size) bwt_corrupt();
    const uint8_t b = data[pos++];
    v |= uint64_t{b & 0x7Fu} << shift;
    if (!(b & 0x80)) {
      if (v > UINT32_MAX) bwt_corrupt();
      return static_cast<uint32_t>(v);
    }
  }
  bwt_corrupt();
}

}  // namespace

// ==== arithmetic coder ===================================================================

void bwt_arith_encoder_t::encode(bwt_bit_model_t& m, uint32_t bit) {
  // The more probable bit takes the lower t of the range, the other bit the rest. With p 0x8000
  // and range 0xFFFF, t is 0x7FFF: the more probable bit leaves 0x7FFF, doubled to 0xFFFE; the
  // other adds 0x7FFF to low_ and leaves 0x8000.
  const uint32_t t = (m.p * range_) >> 16;
  const bool mps = bit == m.mps;
  // The model adapts after t and mps are taken from it, since update may change p and flip m.mps.
  // The decoder keeps the same order; changing one side alone makes them diverge.
  m.update(mps);
  if (mps) {
    range_ = t;
    if (t < 0x8000) {
      ++k_;
      low_ <<= 1;
      // One doubling is enough: p and the incoming range are at least 0x8000, so t is at least
      // 0x4000.
      range_ = 2 * t;
      if (k_ == 16) {
        emit_two();
        k_ = 0;
      }
    }
    return;
  }
  range_ -= t;
  const int s = leading_zeros16(range_);
  const uint32_t before = low_;
  low_ += t;
  if (low_ < before) carry();
  range_ <<= s;
  shift(s);
}

// Shifts s more bits into the live part, emitting two bytes when 16 have gathered.
void bwt_arith_encoder_t::shift(int s) {
  if (k_ + s >= 16) {
    // Two steps, because emit_two needs exactly 16 live bits and sets the ones above them again.
    // With k_ 13 and s 5, low_ moves by 3, two bytes go out, low_ moves by 2 and k_ becomes 2.
    low_ <<= 16 - k_;
    emit_two();
    low_ <<= k_ + s - 16;
    k_ = k_ + s - 16;
  } else {
    low_ <<= s;
    k_ += s;
  }
}

// The low register overflowed: add one to the bytes already written.
void bwt_arith_encoder_t::carry() {
  int rippled = 0;
  // Each 0xFF turns to 0 and passes the one on to the byte before it. Stopping at first_ protects
  // what the vector held before this coder.
  for (size_t i = out_.size(); i > first_; --i) {
    if (out_[i - 1] != 0xFF) {
      ++out_[i - 1];
      break;
    }
    out_[i - 1] = 0;
    ++rippled;
  }
  longest_carry_ = std::max(longest_carry_, rippled);
  // The wrap cleared the ones above the live bits; without them the next carry would not reach bit
  // 31 and would go unnoticed.
  low_ |= 0xFFFF0000u << k_;
}

void bwt_arith_encoder_t::emit_two() {
  out_.push_back(static_cast<uint8_t>(low_ >> 24));
  out_.push_back(static_cast<uint8_t>(low_ >> 16));
  low_ |= 0xFFFF0000u;
}

// Two more bits settle the value, since the range is at least 0x8000. If the low 16 bits are
// 0x5000, the interval reaches at least 0xCFFF; 0x8000 is chosen, and its leading bits 10 stay
// inside whatever follows, up to 0xBFFF. From 0xC000 on, the next multiple of 0x10000 is taken,
// which can carry into bytes already written.
void bwt_arith_encoder_t::finish() {
  // A value inside the final interval whose bits below the ones written do not matter.
  if (!(low_ & 0x8000)) {
    if (!(low_ & 0x4000)) {
      low_ |= 0x4000;
    } else {
      low_ = (low_ & 0xFFFF0000u) | 0x8000;
    }
  } else if (!(low_ & 0x4000)) {
    low_ |= 0x4000;
  } else {
    const uint32_t before = low_;
    low_ += 0x8000;
    if (low_ < before) carry();
    low_ &= 0xFFFF0000u;
  }
  shift(2);
  if (k_ > 0) {
    // The live bits end at bit 16, so with k_ 10 the two bytes are taken from bits 18 and 10
    // upwards; what they hold below bit 16 is the part that does not matter.
    const int bytes = k_ / 8 + 1;
    for (int i = 0; i < bytes; ++i) out_.push_back(static_cast<uint8_t>(low_ >> (8 + k_ - 8 * i)));
  }
}

bwt_arith_decoder_t::bwt_arith_decoder_t(const uint8_t* data, size_t size) : data_(data), size_(size) {
  for (int i = 0; i < 4; ++i) value_ = (value_ << 8) | next();
}

uint32_t bwt_arith_decoder_t::decode(bwt_bit_model_t& m) {
  // The encoder's t moved to the upper half, where value_ holds the 16 bits to compare; the lower
  // half of value_ is lookahead, counted by bits_.
  const uint32_t a = (m.p * range_) & 0xFFFF0000u;
  uint32_t bit;
  int s;
  if (value_ < a) {
    bit = m.mps;
    range_ = a >> 16;
    m.update(true);
    if (range_ > 0x7FFF) return bit;
    s = 1;
  } else {
    bit = m.mps ^ 1u;
    m.update(false);
    range_ -= a >> 16;
    value_ -= a;
    s = leading_zeros16(range_);
  }
  bits_ -= s;
  value_ <<= s;
  range_ <<= s;
  if (bits_ <= 0) {
    const uint32_t b1 = next();
    const uint32_t b2 = next();
    // bits_ is between 0 and -14 here, and the new bytes go directly below the bits still held.
    // With bits_ 3 and s 5, bits_ becomes -2, the bytes land on bits 17 to 2, and 14 lookahead
    // bits remain.
    value_ |= (b1 << (8 - bits_)) | (b2 << -bits_);
    bits_ += 16;
  }
  return bit;
}

// ==== block coder ========================================================================

void bwt_sort_suffixes(const uint8_t* input, size_t n, bwt_block_scratch_t& s) {
  // Prefix doubling with counting sorts: after round k the suffixes are ordered, and
  // ranked, by their first 2^k bytes. The empty suffix is the unique smallest key 0.
  const int32_t m = static_cast<int32_t>(n) + 1;
  s.sa.resize(static_cast<size_t>(m));
  s.rank.resize(static_cast<size_t>(m));
  s.tmp.resize(static_cast<size_t>(m));
  int32_t* sa = s.sa.data();
  int32_t* rank = s.rank.data();
  int32_t* tmp = s.tmp.data();
  // Bytes move up by one to leave key 0 to the empty suffix, which must sort before a suffix
  // starting with byte 0.
  auto key = [&](int32_t i) { return i < m - 1 ? int32_t{input[i]} + 1 : 0; };

  s.count.assign(258, 0);
  int32_t* count = s.count.data();
  // Counting one slot up makes count[c], after the running sum, the number of smaller keys, which
  // is where key c starts in sa. Keys reach 256, hence 258 slots.
  for (int32_t i = 0; i < m; ++i) ++count[key(i) + 1];
  for (int c = 1; c < 258; ++c) count[c] += count[c - 1];
  for (int32_t i = 0; i < m; ++i) sa[count[key(i)]++] = i;
  int32_t classes = 1;
  rank[sa[0]] = 0;
  for (int32_t j = 1; j < m; ++j) {
    if (key(sa[j]) != key(sa[j - 1])) ++classes;
    rank[sa[j]] = classes - 1;
  }

  // Ends when each suffix has its own rank, which must happen because no two suffixes are equal.
  // For "aa" the first sort ranks positions 0 and 1 alike; with k 1 their second halves rank 1 and
  // 0, so sa becomes 2, 1, 0.
  for (int32_t k = 1; classes < m; k *= 2) {
    // By the second half first: suffixes without one, then the others in the order of
    // their second halves.
    int32_t p = 0;
    for (int32_t i = std::max(m - k, 0); i < m; ++i) tmp[p++] = i;
    // sa is already ordered by the first k bytes, so stepping back k from each entry gives the
    // order by second halves without another sort.
    for (int32_t j = 0; j < m; ++j)
      if (sa[j] >= k) tmp[p++] = sa[j] - k;
    // Then stably by the first half.
    s.count.assign(static_cast<size_t>(classes) + 1, 0);
    count = s.count.data();
    for (int32_t i = 0; i < m; ++i) ++count[rank[i] + 1];
    for (int32_t c = 1; c <= classes; ++c) count[c] += count[c - 1];
    for (int32_t j = 0; j < m; ++j) sa[count[rank[tmp[j]]]++] = tmp[j];
    auto second = [&](int32_t i) { return i + k < m ? rank[i + k] : -1; };
    // tmp has served as the sort order and now takes the new ranks. rank must stay unchanged until
    // the loop ends, because both halves are compared by their old ranks.
    tmp[sa[0]] = 0;
    int32_t c = 1;
    for (int32_t j = 1; j < m; ++j) {
      const int32_t a = sa[j - 1];
      const int32_t b = sa[j];
      if (rank[a] != rank[b] || second(a) != second(b)) ++c;
      tmp[b] = c - 1;
    }
    std::swap(s.rank, s.tmp);
    rank = s.rank.data();
    tmp = s.tmp.data();
    classes = c;
  }
}

size_t bwt_encode_block(const uint8_t* input, size_t n, std::vector<uint8_t>& out, bwt_block_scratch_t& s) {
  const size_t start = out.size();
  put_vluint7_bytes(out, n);
  bool present[256] = {};
  int distinct = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!present[input[i]]) {
      present[input[i]] = true;
      ++distinct;
    }
  }
  // Leaving here also guarantees at least two byte values below, so a non-zero byte exists for the
  // alphabet.
  if (distinct == 1) {
    out.push_back(1);
    out.push_back(input[0]);
    return out.size() - start;
  }
  out.push_back(static_cast<uint8_t>(distinct == 256 ? 0 : distinct));

  bwt_sort_suffixes(input, n, s);
  uint8_t list[256];
  int size = 0;
  for (int b = 0; b < 256; ++b)
    if (present[b]) list[size++] = static_cast<uint8_t>(b);

  bwt_bit_model_t first[3];
  bwt_bit_model_t second[3];
  s.coded.clear();
  s.escapes.clear();
  bwt_arith_encoder_t coder(s.coded);
  stringCompressor escapes;
  escapes.reset_model();
  uint32_t primary = 0;
  int l = 2;
  for (size_t row = 0; row <= n; ++row) {
    const int32_t p = s.sa[row];
    // The whole input has no byte before it, so its row is stored instead of coded. It is at least
    // 1, as row 0 is the empty suffix. For "aba" sa is 3, 2, 0, 1: rows 0, 1 and 3 code a, b, a,
    // and the primary row is 2.
    if (p == 0) {
      primary = static_cast<uint32_t>(row);
      continue;
    }
    const uint8_t b = input[p - 1];
    int q = 0;
    while (list[q] != b) ++q;
    if (q == 0) {
      coder.encode(first[l], 1);
      l = 0;
      continue;
    }
    coder.encode(first[l], 0);
    if (q == 1) {
      coder.encode(second[l], 1);
      std::swap(list[0], list[1]);
      l = 1;
      continue;
    }
    coder.encode(second[l], 0);
    // Held back because the model header is gathered from all escapes and precedes them in the
    // stream.
    s.escapes.push_back(static_cast<uint32_t>(q - 2));
    escapes.add_value(q - 2);
    std::memmove(list + 1, list, static_cast<size_t>(q));
    list[0] = b;
    l = 2;
  }
  coder.finish();
  put_vluint7_bytes(out, s.coded.size());
  out.insert(out.end(), s.coded.begin(), s.coded.end());

  // Primary row, alphabet and escapes in a bit stream (at most 39 bits per escape).
  s.bits.assign(320 + 5 * s.escapes.size(), 0);
  bit_writer_t w(s.bits.data(), s.bits.size());
  w.put_vluint7(primary);
  if (distinct != 256) {
    int smallest = 1;
    while (!present[smallest]) ++smallest;
    int largest = 255;
    while (!present[largest]) --largest;
    // For bytes 0, 97 and 99 this writes 1, then 97 in eight bits, then 0 for 98 and 1 for 99.
    w.put(present[0] ? 1u : 0u, 1);
    w.put(static_cast<uint32_t>(smallest), 8);
    for (int b = smallest + 1; b <= largest; ++b) w.put(present[b] ? 1u : 0u, 1);
  }
  escapes.write_model(w);
  escapes.set_previous(0);
  for (const uint32_t e : s.escapes) escapes.encode_next(w, e);
  const size_t bits = static_cast<size_t>(w.finish());
  out.insert(out.end(), s.bits.begin(), s.bits.begin() + static_cast<ptrdiff_t>(bits));
  return out.size() - start;
}

size_t bwt_decode_block(const uint8_t* block, size_t size, uint8_t* out, size_t capacity, bwt_block_scratch_t& s) {
  size_t pos = 0;
  const uint32_t n = get_vluint7_bytes(block, size, pos);
  if (n == 0 || n > capacity || pos >= size) bwt_corrupt();
  int distinct = block[pos++];
  if (distinct == 1) {
    // The byte repeated, and nothing after it: a block is read whole.
    if (pos + 1 != size) bwt_corrupt();
    std::memset(out, block[pos], n);
    return n;
  }
  if (distinct == 0) distinct = 256;
  const uint32_t m = get_vluint7_bytes(block, size, pos);
  if (m > size - pos) bwt_corrupt();
  const uint8_t* coded = block + pos;
  pos += m;

  bit_reader_t r(block + pos, size - pos);
  // From here two readers advance side by side: the arithmetic decoder over the M coded bytes, and
  // r, which supplies an escape whenever the row loop meets one.
  const uint32_t primary = r.get_vluint7();
  if (primary < 1 || primary > n) bwt_corrupt();
  uint8_t list[256];
  int listed = 0;
  if (distinct == 256) {
    for (int b = 0; b < 256; ++b) list[b] = static_cast<uint8_t>(b);
    listed = 256;
  } else {
    if (r.get(1)) list[listed++] = 0;
    const uint32_t smallest = r.get(8);
    if (smallest == 0) bwt_corrupt();
    list[listed++] = static_cast<uint8_t>(smallest);
    // The largest byte is not stored; the list is full at the same bit where the writer stopped.
    // Passing 255 first means that S and the bits disagree.
    for (uint32_t b = smallest + 1; listed < distinct; ++b) {
      if (b > 255) bwt_corrupt();
      if (r.get(1)) list[listed++] = static_cast<uint8_t>(b);
    }
  }
  stringCompressor escapes;
  escapes.reset_model();
  escapes.read_model(r);

  bwt_arith_decoder_t coder(coded, m);
  bwt_bit_model_t first[3];
  bwt_bit_model_t second[3];
  s.symbols.resize(size_t{n} + 1);
  s.occurrences.resize(size_t{n} + 1);
  uint8_t* symbols = s.symbols.data();
  uint32_t* occurrences = s.occurrences.data();
  uint32_t counts[256] = {};
  int l = 2;
  for (uint32_t j = 0; j <= n; ++j) {
    // This row's slot in symbols keeps whatever an earlier block left, so the walk below must stop
    // there without reading it.
    if (j == primary) continue;
    uint8_t b;
    if (coder.decode(first[l])) {
      b = list[0];
      l = 0;
    } else if (coder.decode(second[l])) {
      b = list[1];
      list[1] = list[0];
      list[0] = b;
      l = 1;
    } else {
      const int64_t e = escapes.decode_value(r);
      if (e < 0 || e + 2 >= distinct) bwt_corrupt();
      const int q = static_cast<int>(e) + 2;
      b = list[q];
      std::memmove(list + 1, list, static_cast<size_t>(q));
      list[0] = b;
      l = 2;
    }
    symbols[j] = b;
    // Suffixes starting with b are sorted in the same order as the rows that b precedes, so this
    // running number, added to first_row[b], gives the next row of the walk.
    occurrences[j] = counts[b]++;
  }

  // Row of the first suffix starting with byte h: after the empty suffix and every
  // suffix starting with a smaller byte.
  uint32_t first_row[256];
  first_row[0] = 1;
  for (int h = 1; h < 256; ++h) first_row[h] = first_row[h - 1] + counts[h - 1];
  uint32_t at = n;
  uint32_t row = 0;
  // Rebuilds the input from its end, starting at the empty suffix. For "aba", first_row is 1 for a
  // and 3 for b: the walk visits rows 0, 1, 3, writes a, b, a backwards and ends on primary row 2.
  while (at > 0 && row != primary) {
    const uint8_t b = symbols[row];
    out[--at] = b;
    row = first_row[b] + occurrences[row];
  }
  // Damaged symbols can form a shorter cycle, which meets the primary row too early or fills the
  // output without arriving there.
  if (at != 0 || row != primary) bwt_corrupt();
  // The escapes end in the block's last byte: bytes left over are damage.
  if (r.bits_left() >= 8) bwt_corrupt();
  return n;
}

// ==== BWTCompressor ======================================================================

BWTCompressor::BWTCompressor() : scratch_(std::make_unique<bwt_block_scratch_t>()) { reset(); }

BWTCompressor::~BWTCompressor() = default;

uint8_t* BWTCompressor::area_buffer() {
  if (!area_) area_ = std::make_unique_for_overwrite<uint8_t[]>(kBwtAreaSize);
  return area_.get();
}

std::string_view BWTCompressor::row_text(const page_row_t& row) const {
  return cell_text(*row.slot<bytes_value_t>(context_->layout->slot_offset(column_)));
}

// A negative offset stands for the empty string, so area_ need not exist yet. A leading empty
// value thus counts as a repeat and stores nothing, and write_ stays 0 while every value is empty.
std::string_view BWTCompressor::previous() const {
  if (previous_offset_ < 0) return {};
  return {reinterpret_cast<const char*>(area_.get()) + previous_offset_, static_cast<size_t>(previous_length_)};
}

void BWTCompressor::reset() {
  maskedCompressor::reset();
  overflow_ = 0;
  write_ = 0;
  plain_ = 0;
  checkpoint_ = checkpoint_t{};
  block_bits_ = 0;
  estimate_ = vluint7_bits(kind()) + 8;
  area_length_bits_ = 8;
  block_length_bits_ = 0;
  previous_offset_ = -1;
  previous_length_ = 0;
  replay_ = -1;
  block_for_ = -1;
  checkpoint_.estimate = estimate_;
  size_bits_ = cached_size_bits();
}

// Also stores the result in saved_size_, from which add_value_saved answers during a replay. The
// sum is taken in 64 bits and clamped, so it cannot wrap to a small size.
int32_t BWTCompressor::cached_size_bits() const {
  saved_size_ = clamp_bits_i32(int64_t{estimate_} + presence_.size_bits() + block_length_bits_ + area_length_bits_ +
                           block_bits_);
  return saved_size_;
}

int32_t BWTCompressor::add_value(const page_row_t& row) {
  const int32_t before = cached_size_bits();
  // Taken on each call before anything changes, so reset_statistics can go back one row and no
  // further.
  checkpoint_ = {write_, plain_, block_bits_, estimate_, previous_offset_, previous_length_};
  if (!count_presence(row)) return size_bits_ = cached_size_bits();
  ++estimate_;  // the repeat bit
  const std::string_view text = row_text(row);
  if (text == previous()) return size_bits_ = cached_size_bits();
  // The extra 1 is the zero byte. A value that does not fit leaves the area alone; the flag stays
  // until reset and keeps total_size_bits from coding a block.
  if (text.size() + 1 > static_cast<size_t>(kBwtAreaSize - write_)) {
    // More than any page holds, so that the value goes to another page.
    overflow_ = 1;
    return size_bits_ = clamp_bits_i32(int64_t{before} + 16 * int64_t{context_->page_size} - 255);
  }
  // The row keeps its own value: the area is rewritten by the next page.
  uint8_t* area = area_buffer();
  if (!text.empty()) std::memcpy(area + write_, text.data(), text.size());
  area[write_ + static_cast<int32_t>(text.size())] = 0;
  previous_offset_ = write_;
  previous_length_ = static_cast<int32_t>(text.size());
  write_ += static_cast<int32_t>(text.size()) + 1;
  estimate_ += 8 * (static_cast<int32_t>(text.size()) + 1);
  area_length_bits_ = vluint7_bits(write_);
  return size_bits_ = cached_size_bits();
}

int32_t BWTCompressor::add_value_saved(const page_row_t& row) {
  if (replay_ < 0) return add_value(row);
  // The replay is used up, so this row gets an answer too large for the page and is not counted: a
  // page size of 8192 gives 130,816 bits, about twice the page.
  if (replay_ == 0) return clamp_bits_i32((int64_t{context_->page_size} - 16) * 16);
  --replay_;
  presence_.add(presence_.is_present(row));
  return saved_size_ - 2;
}

int32_t BWTCompressor::add_value_inserted(const page_row_t&) { raise_error("rand insert in BWTCompressor"); }

int32_t BWTCompressor::remove_value_estimate(const page_row_t&) { raise_error("delete node in BWTCompressor"); }

void BWTCompressor::reset_statistics(bool keep) {
  if (keep) {
    write_ = checkpoint_.write;
    plain_ = checkpoint_.plain;
    block_bits_ = checkpoint_.block_bits;
    // The previous value goes back with the area, so that the repeat rule and the area
    // stay in step.
    previous_offset_ = checkpoint_.previous_offset;
    previous_length_ = checkpoint_.previous_length;
    area_length_bits_ = vluint7_bits(write_);
    // Must be read before presence_.reset() below. With 5 rows counted, four calls of
    // add_value_saved replay and the fifth gets the large answer.
    replay_ = presence_.value_count() - 1;
  } else {
    replay_ = -1;
  }
  size_valid_ = 1;
  presence_.reset();
}

void BWTCompressor::build_block() {
  block_.clear();
  if (plain_ > 0) bwt_encode_block(area_.get(), static_cast<size_t>(plain_), block_, *scratch_);
  block_for_ = plain_;
}

int32_t BWTCompressor::total_size_bits() {
  if (!overflow_) {
    plain_ = write_;
    build_block();
    const int32_t k = static_cast<int32_t>(block_.size());
    block_bits_ = 8 * k;
    block_length_bits_ = k > 0 ? vluint7_bits(k) : 0;
    // The strings are now counted in block_bits_, so the estimate restarts without them; later
    // values add their plain size on top.
    estimate_ = vluint7_bits(kind()) + present_rows() + 8;
  }
  return size_bits_ = cached_size_bits();
}

int32_t BWTCompressor::recompute_size() {
  reset();
  presence_.for_each_considered([&](page_row_t& row) { add_value(row); });
  return total_size_bits();
}

void BWTCompressor::encode(bit_writer_t& writer) {
  if (!write_mask(writer)) return;
  // The rows must be the ones accounted: every non-repeat is the area's next string.
  auto out_of_step = [] { raise_error("BWTCompressor: statistics out of step"); };
  writer.put_vluint7(static_cast<uint32_t>(write_));
  if (write_ == 0) {
    for_each_present([&](page_row_t& row) {
      if (!row_text(row).empty()) out_of_step();
    });
    return;
  }
  if (block_bits_ > 0 && plain_ > 0) {
    // After reset_statistics(true), plain_ can be shorter than the part block_ was coded for.
    if (block_for_ != plain_) build_block();
    writer.put_one();
    writer.put_vluint7(static_cast<uint32_t>(block_.size()));
    writer.put_bytes_aligned(block_.data(), block_.size());
  } else {
    writer.put_zero();
  }
  const int32_t plain = block_bits_ > 0 ? plain_ : 0;
  writer.put_bytes_aligned(area_.get() + plain, static_cast<size_t>(write_ - plain));
  const uint8_t* area = area_.get();
  int32_t at = 0;
  // Starts empty, as previous() does after reset, so that the repeats found here are those
  // add_value counted.
  std::string_view last;
  for_each_present([&](page_row_t& row) {
    const std::string_view text = row_text(row);
    if (text == last) {
      writer.put_one();
      return;
    }
    writer.put_zero();
    const int32_t len = static_cast<int32_t>(text.size());
    // The length test comes first and keeps the comparisons within the write_ bytes accounted.
    if (len + 1 > write_ - at || (len > 0 && std::memcmp(area + at, text.data(), text.size()) != 0) ||
        area[at + len] != 0)
      out_of_step();
    at += len + 1;
    last = text;
  });
  if (at != write_) out_of_step();
}

void BWTCompressor::decode(bit_reader_t& reader) {
  if (!read_mask(reader)) return;
  const uint32_t slot = context_->layout->slot_offset(column_);
  values_.clear();
  const uint32_t length = reader.get_vluint7();
  if (length == 0) {
    for_each_value([&](page_row_t& row) { values_.push_back({&row, kEmptyText, 0}); });
    set_decoded_cells(nullptr, 0, values_.data(), values_.size(), slot, context_->arena, false);
    return;
  }
  if (length > static_cast<uint32_t>(kBwtAreaSize)) bwt_corrupt();
  uint8_t* area = area_buffer();
  size_t coded = 0;
  if (reader.get_bit()) {
    const uint32_t k = reader.get_vluint7();
    if (k > reader.bits_left() / 8) bwt_corrupt();
    block_.resize(k);
    reader.get_bytes_aligned(block_.data(), k);
    block_for_ = -1;
    // Passing length as the capacity keeps coded at or below it, so the subtraction that follows
    // cannot wrap.
    coded = bwt_decode_block(block_.data(), k, area, length, *scratch_);
  }
  reader.get_bytes_aligned(area + coded, length - coded);

  // The repeat bits, up to 32 at a time.
  int32_t left = present_rows();
  uint32_t bits = 0;
  int held = 0;
  uint32_t at = 0;
  decoded_cell_t current{nullptr, kEmptyText, 0};
  for_each_value([&](page_row_t& row) {
    if (held == 0) {
      // Limited to the values left, so no bits past the section are taken: 70 values are read as
      // 32, 32 and 6.
      held = left < 32 ? left : 32;
      bits = reader.get(held);
    }
    const bool repeat = bits & 1u;
    bits >>= 1;
    --held;
    --left;
    if (!repeat) {
      // The search ends at length, so a row that asks for another string after the last one fails
      // instead of reading stale area bytes.
      const void* zero = at < length ? std::memchr(area + at, 0, length - at) : nullptr;
      if (!zero) bwt_corrupt();
      const uint32_t end = static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - area);
      current = {nullptr, at, static_cast<int32_t>(end - at)};
      at = end + 1;
    }
    values_.push_back({&row, current.offset, current.length});
  });
  set_decoded_cells(area, at, values_.data(), values_.size(), slot, context_->arena, false);
}

}  // namespace qzd

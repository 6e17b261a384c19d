#include "db/codecs/numlen_huffman.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "core/engine_error.h"

namespace qzd {

namespace {

[[noreturn]] void corrupt_table() { raise_error("numlen: corrupt code table"); }

// The low `len` bits of code, reversed: a code sent most significant bit first is read
// from the stream's low bits.
constexpr std::array<uint8_t, 256> kReversedBytes = [] {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    int r = 0;
    for (int i = 0; i < 8; ++i) r |= ((b >> i) & 1) << (7 - i);
    t[static_cast<size_t>(b)] = static_cast<uint8_t>(r);
  }
  return t;
}();

uint32_t reverse_bits(uint32_t code, int len) {
  if (len <= 0) return 0;
  const uint32_t all = uint32_t{kReversedBytes[code & 0xff]} << 24 | uint32_t{kReversedBytes[(code >> 8) & 0xff]} << 16 |
                       uint32_t{kReversedBytes[(code >> 16) & 0xff]} << 8 | kReversedBytes[code >> 24];
  return all >> (32 - len);
}

// Extra bits of a symbol: L - 1 for L >= 1.
int extra_bits(int symbol, int h) {
  const int L = symbol % h;
  return L > 0 ? L - 1 : 0;
}

void put_length(bit_writer_t& w, int len) {
  for (; len >= 7; len -= 7) w.put(7, 3);
  w.put(static_cast<uint32_t>(len), 3);
}

int length_bits(int len) { return 3 * (1 + len / 7); }

int read_length(bit_reader_t& r) {
  int len = 0;
  uint32_t group;
  do {
    group = r.get(3);
    len += static_cast<int>(group);
    if (len > 32) corrupt_table();
  } while (group == 7);
  return len;
}

}  // namespace

// ---- encoder state ----

struct NumlenCompressor::encoder_t {
  struct code_t {
    uint32_t code;  // bit-reversed, ready for the writer
    int16_t len;    // -1 = no code
    int16_t cost;   // len + extra bits, -1 = no code
  };
  // Index 0 = delta mode, 1 = base mode.
  uint32_t freq[2][128];
  code_t codes[2][128];
  int32_t cost[2];
  int32_t header[2];  // cost of the mode with its current code and no value
  double sum;
  int64_t count;
  bool stats_ready;
  // A mode's code still to be rebuilt from `snap`, the counts when a value last brought a
  // symbol with no code (see `count`); codes, cost and header are stale until then.
  bool pending[2];
  uint32_t snap[2][128];

  // No counts and no codes; each mode costs 3 bits (M, S and O).
  void reset() {
    for (int mode = 0; mode < 2; ++mode) {
      std::fill(freq[mode], freq[mode] + 128, 0u);
      for (auto& c : codes[mode]) c = {0, -1, -1};
      cost[mode] = 3;
      header[mode] = 3;
    }
    sum = 0;
    count = 0;
    stats_ready = false;
    pending[0] = pending[1] = false;
  }
};

NumlenCompressor::NumlenCompressor(int width_mode) : h_(width_mode == 64 ? 64 : 32) {
  root_[0] = kSlowSlot;
}

NumlenCompressor::~NumlenCompressor() = default;

void NumlenCompressor::make_encoder() {
  enc_ = std::make_unique<encoder_t>();
  enc_->reset();
}

// ---- reading ----

void NumlenCompressor::read_model(bit_reader_t& r) {
  base_mode_ = r.get(1) != 0;
  base_ = 0;
  if (base_mode_) {
    base_ = h_ == 32 ? static_cast<uint64_t>(static_cast<int64_t>(r.get_svarint()))
                     : static_cast<uint64_t>(r.get_svarint64());
  }
  prev_ = 0;
  read_table(r);
}

void NumlenCompressor::read_table(bit_reader_t& r) {
  const int sym_bits = h_ == 32 ? 6 : 7;
  const int count_bits = h_ == 32 ? 5 : 6;
  uint8_t lengths[128];
  uint8_t symbols[128];
  int entries = 0;
  if (r.get(1) != 0) {  // S: at most one symbol
    if (r.get(1) != 0) {
      symbols[0] = static_cast<uint8_t>(r.get(sym_bits));
      lengths[0] = 0;
      entries = 1;
    }
  } else {
    int n[2];
    for (int half = 0; half < 2; ++half) n[half] = r.get(1) != 0 ? static_cast<int>(r.get(count_bits)) + 1 : 0;
    for (int half = 0; half < 2; ++half) {
      if (n[half] > 0) read_half(r, half, n[half], entries, lengths, symbols);
    }
  }
  build_decoder(entries, lengths, symbols);
}

void NumlenCompressor::read_half(bit_reader_t& r, int half, int n, int& entries, uint8_t* lengths,
                                 uint8_t* symbols) {
  int L = static_cast<int>(r.get(h_ == 32 ? 5 : 6));
  int found = 0;
  if (L == 0) {
    // Symbol L = 0 is the half's first coded symbol: its length cannot be 0.
    const int len = read_length(r);
    if (len == 0) corrupt_table();
    lengths[entries] = static_cast<uint8_t>(len);
    symbols[entries++] = static_cast<uint8_t>(half * h_);
    ++found;
    L = 1;
  }
  for (; found < n; ++L) {
    if (L >= h_) corrupt_table();
    const int len = read_length(r);
    if (len == 0) continue;
    lengths[entries] = static_cast<uint8_t>(len);
    symbols[entries++] = static_cast<uint8_t>(half * h_ + L);
    ++found;
  }
}

void NumlenCompressor::build_decoder(int entries, const uint8_t* lengths, const uint8_t* symbols) {
  for (int i = 0; i < entries; ++i) {
    const int sym = symbols[i];
    const int L = sym % h_;
    const uint64_t sign = sym >= h_ ? ~uint64_t{0} : 0;
    xor_[sym] = sign ^ (L > 0 ? uint64_t{1} << (L - 1) : 0);
    extra_[sym] = static_cast<uint8_t>(extra_bits(sym, h_));
  }
  std::fill(std::begin(len_count_), std::end(len_count_), uint16_t{0});
  max_len_ = 0;
  if (entries == 0) {
    root_mask_ = 0;
    root_[0] = kSlowSlot;
    return;
  }
  if (entries == 1) {
    // A single symbol takes no code bits.
    root_mask_ = 0;
    root_[0] = (uint32_t{extra_[symbols[0]]} << 6) | (uint32_t{symbols[0]} << 12);
    return;
  }
  for (int i = 0; i < entries; ++i) {
    ++len_count_[lengths[i]];
    max_len_ = std::max<int>(max_len_, lengths[i]);
  }
  // Kraft: more codes of some length than the shorter ones leave room for is no prefix code.
  int64_t room = 1;
  for (int len = 1; len <= 32; ++len) {
    room = 2 * room - len_count_[len];
    if (room < 0) corrupt_table();
  }
  // Canonical order: by length, then reading order (which is symbol order).
  uint16_t offset[34];
  offset[1] = 0;
  for (int len = 1; len <= 32; ++len) offset[len + 1] = static_cast<uint16_t>(offset[len] + len_count_[len]);
  for (int i = 0; i < entries; ++i) by_length_[offset[lengths[i]]++] = symbols[i];

  const int root_bits = std::min(max_len_, kRootBits);
  root_mask_ = (1u << root_bits) - 1;
  std::fill(root_, root_ + (size_t{1} << root_bits), kSlowSlot);
  uint32_t code = 0;
  int k = 0;
  for (int len = 1; len <= root_bits; ++len) {
    for (int j = 0; j < len_count_[len]; ++j, ++k, ++code) {
      const uint32_t sym = by_length_[k];
      const uint32_t slot = static_cast<uint32_t>(len) | (uint32_t{extra_[sym]} << 6) | (sym << 12);
      const uint32_t rev = reverse_bits(code, len);
      for (uint32_t fill = rev; fill <= root_mask_; fill += 1u << len) root_[fill] = slot;
    }
    code <<= 1;
  }
}

uint32_t NumlenCompressor::long_code_slot(uint64_t win) const {
  uint32_t code = 0;
  uint32_t first = 0;
  int index = 0;
  for (int len = 1; len <= max_len_; ++len) {
    code |= static_cast<uint32_t>(win >> (len - 1)) & 1u;
    const uint32_t count = len_count_[len];
    if (code - first < count) {
      const uint32_t sym = by_length_[index + static_cast<int>(code - first)];
      return static_cast<uint32_t>(len) | (uint32_t{extra_[sym]} << 6) | (sym << 12);
    }
    index += static_cast<int>(count);
    first = (first + count) << 1;
    code <<= 1;
  }
  raise_error("numlen: corrupt value");
}

template <bool k32>
void NumlenCompressor::decode_batch(bit_reader_t& r, int64_t* out, size_t n, ptrdiff_t stride) {
  // A copy of the reader and of P, which stores through `out` cannot touch.
  bit_reader_t lr = r;
  uint64_t prev = prev_;
  const uint64_t base = base_;
  const bool base_mode = base_mode_;
  for (size_t i = 0; i < n; ++i, out += stride) {
    uint64_t v = (base_mode ? base : prev) + decode_difference(lr);
    if constexpr (k32) v = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(v))));
    prev = v;
    *out = static_cast<int64_t>(v);
  }
  prev_ = prev;
  r = lr;
}

void NumlenCompressor::read_value_batch(bit_reader_t& r, int64_t* out, size_t n, ptrdiff_t stride) {
  if (h_ == 32) {
    decode_batch<true>(r, out, n, stride);
  } else {
    decode_batch<false>(r, out, n, stride);
  }
}

// ---- writing ----

void NumlenCompressor::write_model(bit_writer_t& w) const {
  w.put(base_mode_ ? 1u : 0u, 1);
  if (base_mode_) {
    if (h_ == 32) {
      w.put_svarint(static_cast<int32_t>(static_cast<uint32_t>(base_)));
    } else {
      w.put_svarint64(static_cast<int64_t>(base_));
    }
  }
  const int sym_bits = h_ == 32 ? 6 : 7;
  const int count_bits = h_ == 32 ? 5 : 6;
  if (!enc_) {  // nothing counted
    w.put(1, 1);
    w.put(0, 1);
    return;
  }
  settle(base_mode_ ? 1 : 0);
  const auto* codes = enc_->codes[base_mode_ ? 1 : 0];
  int n[2] = {0, 0};
  int last = -1;
  for (int s = 0; s < 2 * h_; ++s) {
    if (codes[s].len >= 0) {
      ++n[s / h_];
      last = s;
    }
  }
  if (n[0] + n[1] <= 1) {
    w.put(1, 1);
    w.put(last >= 0 ? 1u : 0u, 1);
    if (last >= 0) w.put(static_cast<uint32_t>(last), sym_bits);
    return;
  }
  w.put(0, 1);
  for (int half = 0; half < 2; ++half) {
    w.put(n[half] > 0 ? 1u : 0u, 1);
    if (n[half] > 0) w.put(static_cast<uint32_t>(n[half] - 1), count_bits);
  }
  for (int half = 0; half < 2; ++half) {
    if (n[half] == 0) continue;
    int L = 0;
    while (codes[half * h_ + L].len < 0) ++L;
    w.put(static_cast<uint32_t>(L), count_bits);
    for (int written = 0; written < n[half]; ++L) {
      const int len = codes[half * h_ + L].len;
      put_length(w, len < 0 ? 0 : len);
      if (len >= 0) ++written;
    }
  }
}

void NumlenCompressor::encode_value(bit_writer_t& w, int64_t d) const {
  const int sym = numlen_symbol(d, h_);
  if (enc_ && enc_->pending[base_mode_ ? 1 : 0]) settle(base_mode_ ? 1 : 0);
  if (!enc_ || enc_->codes[base_mode_ ? 1 : 0][sym].len < 0) raise_error("numlen: value has no code");
  const auto& c = enc_->codes[base_mode_ ? 1 : 0][sym];
  w.put(c.code, c.len);
  const int extra = extra_bits(sym, h_);
  if (extra > 0) {
    const uint64_t u = static_cast<uint64_t>(d);
    const uint64_t m = (h_ == 32 ? (static_cast<int32_t>(u) < 0) : (static_cast<int64_t>(u) < 0)) ? ~u : u;
    w.put_bits64(m, extra);
  }
}

void NumlenCompressor::encode_next_values(bit_writer_t& w, const void* values, size_t n, size_t stride) {
  if (n == 0) return;
  const int mode = base_mode_ ? 1 : 0;
  if (enc_ && enc_->pending[mode]) settle(mode);
  if (!enc_) raise_error("numlen: value has no code");
  const encoder_t::code_t* codes = enc_->codes[mode];
  const auto* bytes = static_cast<const uint8_t*>(values);
  // The loop keeps P and the bits not yet handed to the writer in registers (the writer
  // gets them 32 at a time: the same bit stream), and takes each code's extra bits from
  // its cost (code length plus extra bits).
  const auto run = [&](auto h) {
    const uint64_t base = base_;
    uint64_t prev = prev_;
    uint64_t acc = 0;  // pending bits, the next one in bit 0; nothing above `bits`
    int bits = 0;      // 0..31 between values
    const auto append = [&](uint64_t value, int count) {  // count <= 32
      acc |= (value & ((uint64_t{1} << count) - 1)) << bits;
      bits += count;
      if (bits >= 32) {
        w.put(static_cast<uint32_t>(acc), 32);
        acc >>= 32;
        bits -= 32;
      }
    };
    for (size_t i = 0; i < n; ++i) {
      uint64_t u;
      std::memcpy(&u, bytes + i * stride, sizeof u);
      const uint64_t d = u - (mode ? base : prev);
      const int sym = numlen_symbol(static_cast<int64_t>(d), h);
      const encoder_t::code_t c = codes[sym];
      if (c.len < 0) {
        prev_ = prev;
        w.put(static_cast<uint32_t>(acc), bits);
        raise_error("numlen: value has no code");
      }
      append(c.code, c.len);
      const int extra = c.cost - c.len;
      if (extra > 0) {
        const bool negative = h == 32 ? static_cast<int32_t>(d) < 0 : static_cast<int64_t>(d) < 0;
        const uint64_t m = negative ? ~d : d;
        if (extra > 32) {
          append(m, 32);
          append(m >> 32, extra - 32);
        } else {
          append(m, extra);
        }
      }
      prev = u;
    }
    prev_ = prev;
    w.put(static_cast<uint32_t>(acc), bits);
  };
  if (h_ == 32) {
    run(std::integral_constant<int, 32>());
  } else {
    run(std::integral_constant<int, 64>());
  }
}

// ---- encoder model ----

void NumlenCompressor::reset_model() {
  // A model that never counted (one that only decodes) has no encoder state to reset.
  if (enc_) enc_->reset();
  base_mode_ = false;
  base_ = 0;
  prev_ = 0;
}

void NumlenCompressor::clear_counts() {
  encoder_t& e = enc();
  // The header costs are those of the codes as they stand after every count.
  settle(0);
  settle(1);
  for (int mode = 0; mode < 2; ++mode) {
    std::fill(e.freq[mode], e.freq[mode] + 128, 0u);
    e.cost[mode] = e.header[mode];
  }
  e.sum = 0;
  e.count = 0;
  e.stats_ready = false;
  prev_ = 0;
}

int32_t NumlenCompressor::cost() const { return mode_cost(base_mode_); }

int32_t NumlenCompressor::mode_cost(bool base) const {
  if (!enc_) return 3;
  settle(base ? 1 : 0);
  return enc_->cost[base ? 1 : 0];
}

int NumlenCompressor::code_length(bool base, int symbol) const {
  if (!enc_) return -1;
  settle(base ? 1 : 0);
  return enc_->codes[base ? 1 : 0][symbol].len;
}

int32_t NumlenCompressor::build_code(bool base) {
  encoder_t& e = enc();
  settle(base ? 1 : 0);
  return build_code_from(base, e.freq[base ? 1 : 0]);
}

int32_t NumlenCompressor::build_code_from(bool base, const uint32_t* freq) const {
  encoder_t& e = *enc_;
  const int mode = base ? 1 : 0;
  auto* codes = e.codes[mode];
  const int nsym = 2 * h_;
  for (int s = 0; s < nsym; ++s) codes[s] = {0, -1, -1};

  // Leaves in ascending count, equal counts in symbol order: the key (count, symbol) is
  // unique, so a plain sort gives the stable order.
  // `syms` keeps the counted symbols in ascending order.
  uint64_t key[128];
  int syms[128];
  int k = 0;
  for (int s = 0; s < nsym; ++s) {
    if (freq[s] > 0) {
      syms[k] = s;
      key[k++] = uint64_t{freq[s]} << 8 | static_cast<uint64_t>(s);
    }
  }
  if (k == 0) return 0;
  if (k == 1) {
    const int s = static_cast<int>(key[0] & 0xff);
    codes[s] = {0, 0, static_cast<int16_t>(extra_bits(s, h_))};
    return static_cast<int32_t>(freq[s] * static_cast<uint32_t>(extra_bits(s, h_))) + 2 + (h_ == 32 ? 6 : 7);
  }
  std::sort(key, key + k);

  // Nodes 0..k-1 are the leaves; merged nodes follow. The list list[head..head+list_len)
  // holds the nodes still to merge in ascending count; a merged node goes ahead of nodes of
  // equal count.
  uint64_t count[255];
  int parent[255];
  int list[256];
  int head = 0;
  int list_len = k;
  for (int i = 0; i < k; ++i) {
    count[i] = key[i] >> 8;
    list[i] = i;
  }
  int nodes = k;
  while (list_len > 1) {
    const int a = list[head];
    const int b = list[head + 1];
    const int node = nodes++;
    const uint64_t c = count[a] + count[b];
    count[node] = c;
    parent[a] = parent[b] = node;
    head += 2;
    list_len -= 2;
    // The nodes of lower count move one place toward the front; the new node follows them.
    int at = head;
    const int end = head + list_len;
    while (at < end && count[list[at]] < c) ++at;
    --head;
    for (int i = head; i < at - 1; ++i) list[i] = list[i + 1];
    list[at - 1] = node;
    ++list_len;
  }
  const int root = nodes - 1;

  // Depths from the root down: a merged node is deeper than its parent, which was made later.
  int depth_of[255];
  depth_of[root] = 0;
  for (int n = root - 1; n >= 0; --n) depth_of[n] = depth_of[parent[n]] + 1;
  int len_of[128];
  int max_len = 0;
  for (int i = 0; i < k; ++i) {
    const int d = depth_of[i];
    len_of[key[i] & 0xff] = d;
    max_len = std::max(max_len, d);
  }
  if (max_len > 32) raise_error("numlen: code too long");

  // Canonical codes in (length, symbol) order: the symbols bucketed by length, each bucket
  // in symbol order.
  int per_len[34] = {};
  for (int i = 0; i < k; ++i) ++per_len[len_of[syms[i]] + 1];
  for (int len = 1; len <= max_len; ++len) per_len[len + 1] += per_len[len];
  int by_len[128];
  for (int i = 0; i < k; ++i) {
    const int s = syms[i];
    by_len[per_len[len_of[s]]++] = s;
  }
  uint32_t code = 0;
  int64_t total = 0;
  int at = 0;
  for (int len = 1; len <= max_len; ++len) {
    for (; at < per_len[len]; ++at) {
      const int s = by_len[at];
      const int cost = len + extra_bits(s, h_);
      codes[s] = {reverse_bits(code, len), static_cast<int16_t>(len), static_cast<int16_t>(cost)};
      total += int64_t{freq[s]} * cost;
      ++code;
    }
    code <<= 1;
  }

  // Header: S, then per half P_h, and for a present half n_h - 1, s_h and the lengths from
  // s_h to its last coded symbol.
  // The coded symbols are the counted ones: a half's first and last are found in `syms`.
  const int count_bits = h_ == 32 ? 5 : 6;
  int header = 1;
  int i = 0;
  for (int half = 0; half < 2; ++half) {
    header += 1;
    const int end = (half + 1) * h_;
    if (i == k || syms[i] >= end) continue;
    const int first = syms[i] - half * h_;
    while (i + 1 < k && syms[i + 1] < end) ++i;
    const int last = syms[i] - half * h_;
    ++i;
    header += 2 * count_bits;
    for (int L = first; L <= last; ++L) header += length_bits(std::max<int>(codes[half * h_ + L].len, 0));
  }
  return static_cast<int32_t>(header + total);
}

int32_t NumlenCompressor::rebuild(bool base) {
  enc_->pending[base ? 1 : 0] = false;
  return rebuild_from(base, enc_->freq[base ? 1 : 0]);
}

int32_t NumlenCompressor::rebuild_from(bool base, const uint32_t* freq) const {
  encoder_t& e = *enc_;
  const int mode = base ? 1 : 0;
  const int32_t built = build_code_from(base, freq);
  // The header alone: the same code with no value counted.
  int32_t header = built;
  for (int s = 0; s < 2 * h_; ++s) {
    if (e.codes[mode][s].len >= 0) header -= static_cast<int32_t>(freq[s]) * e.codes[mode][s].cost;
  }
  const int32_t extra = base ? 1 + (h_ == 32 ? svarint_bits(static_cast<int32_t>(static_cast<uint32_t>(base_)))
                                              : svarint64_bits(static_cast<int64_t>(base_)))
                             : 1;
  e.header[mode] = header + extra;
  e.cost[mode] = built + extra;
  return e.cost[mode];
}

void NumlenCompressor::count(encoder_t& e, int mode, int sym) {
  uint32_t* freq = e.freq[mode];
  // While a rebuild is pending, the symbols with a code are those counted so far (every
  // symbol counted since the snapshot had a code, or it would have been taken later).
  const bool coded = e.pending[mode] ? freq[sym] > 0 : e.codes[mode][sym].len >= 0;
  ++freq[sym];
  if (coded) {
    if (!e.pending[mode]) e.cost[mode] += e.codes[mode][sym].cost;
    return;
  }
  // A symbol with no code: the code is rebuilt from these counts, but only when it is next
  // needed, since a later new symbol would rebuild it again. Counts this large could give
  // codes over 32 bits, which must fail here: they are rebuilt at once.
  const int nsym = 2 * h_;
  uint64_t total = 0;
  for (int s = 0; s < nsym; ++s) {
    e.snap[mode][s] = freq[s];
    total += freq[s];
  }
  if (total >= kEagerRebuildCount) {
    rebuild(mode == 1);
  } else {
    e.pending[mode] = true;
  }
}

void NumlenCompressor::settle(int mode) const {
  encoder_t& e = *enc_;
  if (!e.pending[mode]) return;
  e.pending[mode] = false;
  rebuild_from(mode == 1, e.snap[mode]);
  // Each value counted after the snapshot adds its symbol's cost, as it would have one by one.
  uint32_t later = 0;
  for (int s = 0; s < 2 * h_; ++s) {
    const uint32_t n = e.freq[mode][s] - e.snap[mode][s];
    if (n != 0) later += n * static_cast<uint32_t>(e.codes[mode][s].cost);
  }
  e.cost[mode] = static_cast<int32_t>(static_cast<uint32_t>(e.cost[mode]) + later);
}

void NumlenCompressor::count_value(int64_t v) {
  encoder_t& e = enc();
  const uint64_t u = static_cast<uint64_t>(v);
  const int syms[2] = {numlen_symbol(static_cast<int64_t>(u - prev_), h_),
                       numlen_symbol(static_cast<int64_t>(u - base_), h_)};
  prev_ = u;
  e.sum += static_cast<double>(v);
  ++e.count;
  count(e, 0, syms[0]);
  count(e, 1, syms[1]);
}

void NumlenCompressor::count_delta_value(int64_t v) { count_delta_values(&v, 1, sizeof v); }

void NumlenCompressor::count_delta_values(const void* values, size_t n, size_t stride) {
  if (n == 0) return;
  encoder_t& e = enc();
  const auto* bytes = static_cast<const uint8_t*>(values);
  uint32_t* const freq = e.freq[0];
  const encoder_t::code_t* const codes = e.codes[0];
  // The state the loop changes is kept in locals (the compiler cannot tell that the counts
  // do not overlap it) and stored back around each call of `count`.
  const auto run = [&](auto h) {
    uint64_t prev = prev_;
    double sum = e.sum;
    int64_t counted = e.count;
    int32_t cost = e.cost[0];
    bool pending = e.pending[0];
    for (size_t i = 0; i < n; ++i) {
      int64_t v;
      std::memcpy(&v, bytes + i * stride, sizeof v);
      const uint64_t u = static_cast<uint64_t>(v);
      const int sym = numlen_symbol(static_cast<int64_t>(u - prev), h);
      prev = u;
      sum += static_cast<double>(v);
      ++counted;
      // A symbol that has a code (`count` below, without its call): while a rebuild is
      // pending those are the symbols counted so far, and only the count grows; otherwise
      // the cost grows by the symbol's code length and extra bits.
      if (pending) {
        if (freq[sym] > 0) {
          ++freq[sym];
          continue;
        }
      } else if (codes[sym].len >= 0) {
        ++freq[sym];
        cost += codes[sym].cost;
        continue;
      }
      prev_ = prev;
      e.sum = sum;
      e.count = counted;
      e.cost[0] = cost;
      count(e, 0, sym);
      cost = e.cost[0];
      pending = e.pending[0];
    }
    prev_ = prev;
    e.sum = sum;
    e.count = counted;
    e.cost[0] = cost;
  };
  if (h_ == 32) {
    run(std::integral_constant<int, 32>());
  } else {
    run(std::integral_constant<int, 64>());
  }
}

int32_t NumlenCompressor::add_value(int64_t v) {
  count_value(v);
  return cost();
}

NumlenCompressor::encoder_t& NumlenCompressor::enter_base_mode() {
  encoder_t& e = enc();
  if (!e.stats_ready) {
    // The rebuild from every count replaces one still pending.
    for (int s = 0; s < 2 * h_; ++s) ++e.freq[0][s];
    rebuild(false);
    e.stats_ready = true;
  }
  base_mode_ = true;
  return e;
}

int32_t NumlenCompressor::add_base_value(int64_t v) {
  encoder_t& e = enter_base_mode();
  const int sym = numlen_symbol(static_cast<int64_t>(static_cast<uint64_t>(v) - base_), h_);
  e.sum += static_cast<double>(v);
  ++e.count;
  count(e, 1, sym);
  return cost();
}

int32_t NumlenCompressor::remove_base_value(int64_t v) {
  encoder_t& e = enter_base_mode();
  settle(1);
  const int sym = numlen_symbol(static_cast<int64_t>(static_cast<uint64_t>(v) - base_), h_);
  if (e.freq[1][sym] > 0) {
    --e.freq[1][sym];
    e.cost[1] -= e.codes[1][sym].cost;
    e.sum -= static_cast<double>(v);
    --e.count;
  }
  return cost();
}

void NumlenCompressor::switch_to_base(const int64_t* values, size_t n) {
  if (base_mode_) return;
  mean_base();
  recount_base(static_cast<int64_t>(base_), values, n);
  base_mode_ = true;
}

void NumlenCompressor::copy_model(const NumlenCompressor& other) {
  base_mode_ = other.base_mode_;
  base_ = other.base_;
  encoder_t& e = enc();
  if (other.enc_) {
    for (int mode = 0; mode < 2; ++mode) {
      other.settle(mode);
      std::copy(other.enc_->codes[mode], other.enc_->codes[mode] + 128, e.codes[mode]);
      e.header[mode] = other.enc_->header[mode];
      e.pending[mode] = false;  // the copied code replaces this model's own
    }
  } else {
    e.reset();
  }
  clear_counts();
}

void NumlenCompressor::save_state() {
  if (!saved_) saved_ = std::make_unique<encoder_t>();
  *saved_ = enc();
  saved_base_mode_ = base_mode_;
  saved_base_ = base_;
  saved_prev_ = prev_;
}

void NumlenCompressor::restore_state() {
  if (!saved_) return;
  enc() = *saved_;
  base_mode_ = saved_base_mode_;
  base_ = saved_base_;
  prev_ = saved_prev_;
}

void NumlenCompressor::copy_counts(const NumlenCompressor& other) {
  if (other.enc_) {
    // A model with no encoder state yet takes a copy, without clearing one first.
    if (enc_) {
      *enc_ = *other.enc_;
    } else {
      enc_ = std::make_unique<encoder_t>(*other.enc_);
    }
  } else if (enc_) {
    enc_->reset();
  }
  base_mode_ = other.base_mode_;
  base_ = other.base_;
  prev_ = other.prev_;
}

void NumlenCompressor::mean_base() {
  const encoder_t& e = enc();
  int64_t b = 0;
  if (e.count > 0) {
    const double mean = std::trunc(e.sum / static_cast<double>(e.count));
    // The mean of 64-bit values can round to 2^63; keep it in range.
    b = mean >= 9223372036854775807.0 ? INT64_MAX : mean <= -9223372036854775808.0 ? INT64_MIN : static_cast<int64_t>(mean);
  }
  if (h_ == 32) b = static_cast<int32_t>(b);
  base_ = static_cast<uint64_t>(b);
}

void NumlenCompressor::recount_base(int64_t base, const int64_t* values, size_t n) {
  encoder_t& e = enc();
  base_ = h_ == 32 ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(base))) : static_cast<uint64_t>(base);
  e.pending[1] = false;  // counted afresh below
  std::fill(e.freq[1], e.freq[1] + 128, 0u);
  for (size_t i = 0; i < n; ++i) ++e.freq[1][numlen_symbol(static_cast<int64_t>(static_cast<uint64_t>(values[i]) - base_), h_)];
  if (n == 0) {
    for (auto& c : e.codes[1]) c = {0, -1, -1};
    e.cost[1] = e.header[1] = 3;
    return;
  }
  rebuild(true);
}

}  // namespace qzd

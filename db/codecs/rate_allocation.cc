#include "db/codecs/rate_allocation.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/engine_error.h"

namespace qzd {

namespace {

// JPEG 2000 MQ probability states: Qe, next state after an MPS, after an LPS, and whether
// an LPS switches the MPS.
constexpr uint16_t kQe[47] = {
    0x5601, 0x3401, 0x1801, 0x0AC1, 0x0521, 0x0221, 0x5601, 0x5401, 0x4801, 0x3801, 0x3001, 0x2401,
    0x1C01, 0x1601, 0x5601, 0x5401, 0x5101, 0x4801, 0x3801, 0x3401, 0x3001, 0x2801, 0x2401, 0x2201,
    0x1C01, 0x1801, 0x1601, 0x1401, 0x1201, 0x1101, 0x0AC1, 0x09C1, 0x08A1, 0x0521, 0x0441, 0x02A1,
    0x0221, 0x0141, 0x0111, 0x0085, 0x0049, 0x0025, 0x0015, 0x0009, 0x0005, 0x0001, 0x5601};
constexpr uint8_t kNextMps[47] = {1,  2,  3,  4,  5,  38, 7,  8,  9,  10, 11, 12, 13, 29, 15, 16,
                                  17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
                                  33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 45, 46};
constexpr uint8_t kNextLps[47] = {1,  6,  9,  12, 29, 33, 6,  14, 14, 14, 17, 18, 20, 21, 14, 14,
                                  15, 16, 17, 18, 19, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
                                  30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 46};

constexpr std::array<mq_entry_t, 94> make_mq_table() {
  std::array<mq_entry_t, 94> t{};
  for (int s = 0; s < 47; ++s) {
    const bool switches = s == 0 || s == 6 || s == 14;
    for (int mps = 0; mps < 2; ++mps) {
      const int lps_mps = switches ? 1 - mps : mps;
      t[static_cast<size_t>(2 * s + mps)] = {kQe[s], static_cast<uint32_t>(mps),
                                             static_cast<uint8_t>(2 * kNextMps[s] + mps),
                                             static_cast<uint8_t>(2 * kNextLps[s] + lps_mps)};
    }
  }
  return t;
}

constexpr std::array<mq_entry_t, 94> kMqTable = make_mq_table();

// Zero-coding labels by orientation and neighbour pattern, and sign labels by pattern.
struct t1_tables_t {
  std::array<std::array<uint8_t, 256>, 4> zc{};
  std::array<uint8_t, 256> sc{};
  std::array<uint8_t, 256> sc_xor{};
  std::array<std::array<int32_t, 128>, 4> distortion{};
};

int zc_label(int orientation, int pattern) {
  int h = (pattern & 1) + ((pattern >> 1) & 1);
  int v = ((pattern >> 2) & 1) + ((pattern >> 3) & 1);
  const int d = ((pattern >> 4) & 1) + ((pattern >> 5) & 1) + ((pattern >> 6) & 1) + ((pattern >> 7) & 1);
  if (orientation == 2) std::swap(h, v);
  if (orientation == 3) {
    const int hv = h + v;
    if (d >= 3) return 8;
    if (d == 2) return hv >= 1 ? 7 : 6;
    if (d == 1) return hv >= 2 ? 5 : hv == 1 ? 4 : 3;
    return hv >= 2 ? 2 : hv == 1 ? 1 : 0;
  }
  if (h == 2) return 8;
  if (h == 1) return v >= 1 ? 7 : d >= 1 ? 6 : 5;
  if (v == 2) return 4;
  if (v == 1) return 3;
  return d >= 2 ? 2 : d == 1 ? 1 : 0;
}

int32_t distortion_value(int table, int i) {
  const double t = i / 64.0;
  double f = 0;
  switch (table) {
    case 0: f = 3 * t - 2.25; break;
    case 1: f = t * t; break;
    case 2: {
      const double w = i >= 64 ? 1.5 : 0.5;
      f = (t - 1) * (t - 1) - (t - w) * (t - w);
      break;
    }
    default: f = (t - 1) * (t - 1); break;
  }
  return static_cast<int32_t>(std::floor(f * 64 + 0.5) * 128);
}

const t1_tables_t& t1_tables() {
  static const t1_tables_t tables = [] {
    t1_tables_t t;
    for (int o = 0; o < 4; ++o)
      for (int p = 0; p < 256; ++p) t.zc[static_cast<size_t>(o)][static_cast<size_t>(p)] = static_cast<uint8_t>(zc_label(o, p));
    for (int p = 0; p < 256; ++p) {
      auto contribution = [&](int a, int b) {
        // Each significant neighbour adds +1 (positive) or -1 (negative); clamped to -1..1.
        int sum = 0;
        for (int k : {a, b})
          if ((p >> k) & 1) sum += ((p >> (k + 4)) & 1) ? -1 : 1;
        return std::clamp(sum, -1, 1);
      };
      const int h = contribution(0, 1);
      const int v = contribution(2, 3);
      int label = 9, x = 0;
      if (h == 1) label = v == 1 ? 13 : v == 0 ? 12 : 11;
      if (h == 0) label = v == 0 ? 9 : 10;
      if (h == -1) label = v == 1 ? 11 : v == 0 ? 12 : 13;
      if (h == -1 || (h == 0 && v == -1)) x = 1;
      t.sc[static_cast<size_t>(p)] = static_cast<uint8_t>(label);
      t.sc_xor[static_cast<size_t>(p)] = static_cast<uint8_t>(x);
    }
    for (int table = 0; table < 4; ++table)
      for (int i = 0; i < 128; ++i) t.distortion[static_cast<size_t>(table)][static_cast<size_t>(i)] = distortion_value(table, i);
    return t;
  }();
  return tables;
}

constexpr int32_t kBandWeights[9][2] = {{8505, 5887},     {13041, 7551},    {23916, 12990},
                                        {46716, 24927},   {92850, 49307},   {185433, 98366},
                                        {370683, 196574}, {741195, 392968}, {1482308, 785885}};
constexpr int32_t kLowWeights[10] = {0, 12287, 22525, 44030, 87551, 174843, 349565, 699005, 1398001, 2795873};

}  // namespace

const std::array<mq_entry_t, 94>& mq_table() { return kMqTable; }

int mq_initial_entry(int context) {
  if (context == 0) return 2 * 3;
  if (context == 1) return 2 * 4;
  if (context == 18) return 2 * 46;
  return 0;
}

namespace mq_detail {

// A byte leaves the C register (only counted; the last one is kept for carries and
// stuffing).
[[gnu::always_inline]] inline void byte_out(mq_registers_t& r) {
  if (r.last != 0xff && (r.c & 0x8000000) != 0) {
    // Carry into the byte before.
    ++r.last;
    if (r.last == 0xff) r.c &= 0x7ffffff;
    else {
      ++r.bytes;
      r.last = static_cast<int>(r.c >> 19) & 0xff;
      r.c &= 0x7ffff;
      r.ct = 8;
      return;
    }
  }
  ++r.bytes;
  if (r.last == 0xff) {
    r.last = static_cast<int>(r.c >> 20) & 0xff;
    r.c &= 0xfffff;
    r.ct = 7;
  } else {
    r.last = static_cast<int>(r.c >> 19) & 0xff;
    r.c &= 0x7ffff;
    r.ct = 8;
  }
}

[[gnu::always_inline]] inline void renormalise(mq_registers_t& r) {
  // Shifts until A's top bit (bit 15) is set; a byte goes out whenever CT reaches 0. When
  // CT stays above 0, all the shifts are made at once.
  const int shifts = std::countl_zero(r.a | 1u) - 16;  // A is never 0
  if (shifts < r.ct) {
    r.a <<= shifts;
    r.c <<= shifts;
    r.ct -= shifts;
    return;
  }
  do {
    r.a <<= 1;
    r.c <<= 1;
    if (--r.ct == 0) byte_out(r);
  } while ((r.a & 0x8000) == 0);
}

// The registers' part of one decision with probability `qe` (MPS or not), without
// branches on the decision (as often as not unpredictable): A keeps A - Qe and C gains Qe
// when the MPS comes with A - Qe >= Qe or the LPS with A - Qe < Qe; otherwise A becomes
// Qe. Returns all ones when the state stays: after an MPS that leaves A - Qe at 0x8000 or
// above (which needs no renormalisation either); other decisions move it.
[[gnu::always_inline]] inline uint32_t step(mq_registers_t& r, uint32_t qe, uint32_t mps) {
  const uint32_t a = r.a - qe;
  const uint32_t keep = 0u - (mps ^ (a < qe ? 1u : 0u));  // all ones: keep A - Qe
  r.c += qe & keep;
  r.a = (a & keep) | (qe & ~keep);
  return 0u - (mps & (a >> 15));
}

// One decision in the context whose table entry is `e`.
template <class Entry>
[[gnu::always_inline]] inline void encode(mq_registers_t& r, Entry& e, int bit) {
  const mq_entry_t& t = kMqTable[e];
  const uint32_t mps = static_cast<uint32_t>(bit) == t.mps ? 1u : 0u;
  const uint32_t stay = step(r, t.qe, mps);
  const uint32_t next = t.next_lps ^ ((t.next_mps ^ t.next_lps) & (0u - mps));
  e = static_cast<Entry>((static_cast<uint32_t>(e) & stay) | (next & ~stay));
  renormalise(r);
}

}  // namespace mq_detail

void mq_counter_t::reset() {
  for (int i = 0; i < kMqContexts; ++i) entry_[static_cast<size_t>(i)] = static_cast<uint8_t>(mq_initial_entry(i));
  r_ = mq_registers_t{};
  r_.last = 0;  // the byte before the stream, never counted
}

void mq_counter_t::encode(int context, int bit) { mq_detail::encode(r_, entry_[static_cast<size_t>(context)], bit); }

void mq_counter_t::flush() {
  const uint32_t top = r_.c + r_.a;
  r_.c |= 0xffff;
  if (r_.c >= top) r_.c -= 0x8000;
  r_.c <<= r_.ct;
  mq_detail::byte_out(r_);
  r_.c <<= r_.ct;
  mq_detail::byte_out(r_);
  if (r_.last != 0xff) ++r_.bytes;
}

int band_orientation(band_kind kind) {
  switch (kind) {
    case band_kind::ll: return 0;
    case band_kind::lh: return 1;
    case band_kind::hl: return 2;
    case band_kind::hh: return 3;
  }
  return 0;
}

int zero_coding_label(int orientation, int neighbours) {
  return t1_tables().zc[static_cast<size_t>(orientation)][static_cast<size_t>(neighbours & 255)];
}

int sign_coding_label(int pattern, int& xor_bit) {
  xor_bit = t1_tables().sc_xor[static_cast<size_t>(pattern & 255)];
  return t1_tables().sc[static_cast<size_t>(pattern & 255)];
}

int32_t distortion_table(int table, int index) {
  return t1_tables().distortion[static_cast<size_t>(table)][static_cast<size_t>(index & 127)];
}

int32_t component_weight(int plane, bool colour_mode) { return colour_mode && plane == 0 ? 14188 : 6792; }

int32_t band_weight(band_kind kind, int level, int levels) {
  if (kind == band_kind::ll) return kLowWeights[std::clamp(levels, 0, 9)];
  const int k = std::clamp(level, 1, 9) - 1;
  return kBandWeights[k][kind == band_kind::hh ? 1 : 0];
}

int64_t group_budget(int side, int planes, bool alpha, double rate, int depth) {
  const int64_t n2 = int64_t{side} * side;
  const int64_t e2 = int64_t{side / 8} * (side / 8);
  int64_t budget;
  if (alpha) {
    budget = n2;
  } else if (planes == 3) {
    budget = static_cast<int64_t>(static_cast<double>(3 * n2 - 10 * e2) * rate);
  } else {
    budget = static_cast<int64_t>(static_cast<double>(n2 - 10 * e2 / 3) * rate);
  }
  budget = std::max<int64_t>(budget, 1);
  if (depth > 8) budget <<= (depth - 8);
  return budget;
}

// ---- Coding passes ----

namespace {

// A sample's state in one word: the significance of its eight neighbours in the low byte
// (bit 0 left, 1 right, 2 up, 3 down, 4 up-left, 5 up-right, 6 down-left, 7 down-right),
// its own flags above.
constexpr uint16_t kTpNear = 0xff;
constexpr uint16_t kTpSig = 1 << 8, kTpNeg = 2 << 8, kTpVisited = 4 << 8, kTpRefined = 8 << 8;

// The four state words of a stripe column read as one: a value in each 16-bit lane.
constexpr uint64_t tp_lanes(uint16_t v) { return v * uint64_t{0x0001000100010001}; }
// Bit 8 of each lane: the lane's sample has a significant neighbour.
[[gnu::always_inline]] inline uint64_t tp_near_lanes(uint64_t w) {
  return ((w & tp_lanes(kTpNear)) + tp_lanes(kTpNear)) & tp_lanes(kTpSig);
}

// The MQ states as the coding passes use them: a context holds a pointer to its state,
// whose successors after an LPS and after an MPS are pointers too.
struct tp_state_t {
  uint32_t qe;
  uint32_t mps;
  const tp_state_t* next[2];  // after an LPS, after an MPS
};

struct tp_states_t {
  std::array<tp_state_t, 94> states{};
  tp_states_t() {
    for (size_t i = 0; i < states.size(); ++i) {
      const mq_entry_t& e = kMqTable[i];
      states[i] = {e.qe, e.mps, {&states[e.next_lps], &states[e.next_mps]}};
    }
  }
};

const tp_states_t& tp_states() {
  static const tp_states_t states;
  return states;
}

// The coding passes over one block. Samples lie stripe column by stripe column: the four
// samples of a column (rows 4s to 4s + 3 of column x) are consecutive, at
// ((s + 1) * (side + 2) + x + 1) * 4, with a border column each side and a border stripe
// above and below that never become significant. Each pass keeps the MQ registers and its
// gain in locals, so they stay in machine registers through its loops.
struct truncation_pass_coder_t {
  const t1_tables_t& tables;
  const int32_t* mag;
  uint16_t* st;
  const uint32_t* column_max;  // per stripe column (side per stripe): the OR of its magnitudes
  const uint8_t* zc;           // zero-coding labels of the band's orientation
  ptrdiff_t stripe_row;        // from a sample to the one a stripe below
  int side;
  int plane = 0;
  mq_registers_t mq;
  std::array<const tp_state_t*, kMqContexts> contexts{};

  truncation_pass_coder_t(const t1_tables_t& t, const int32_t* m, uint16_t* s, const uint32_t* max, const uint8_t* z,
                          ptrdiff_t stripe, int n)
      : tables(t), mag(m), st(s), column_max(max), zc(z), stripe_row(stripe), side(n) {}

  void reset() {
    up = {3 - stripe_row, -1, -1, -1};
    down = {1, 1, 1, stripe_row - 3};
    mq = mq_registers_t{};
    mq.last = 0;  // the byte before the stream, never counted
    const tp_states_t& table = tp_states();
    for (int i = 0; i < kMqContexts; ++i) contexts[static_cast<size_t>(i)] = &table.states[static_cast<size_t>(mq_initial_entry(i))];
  }

  [[gnu::always_inline]] void code(mq_registers_t& r, int context, int bit) {
    const tp_state_t*& state = contexts[static_cast<size_t>(context)];
    const tp_state_t* t = state;
    const uint32_t mps = (static_cast<uint32_t>(bit) ^ t->mps) ^ 1u;  // bit is 0 or 1
    const uint32_t stay = mq_detail::step(r, t->qe, mps);
    const tp_state_t* next = t->next[mps];
    state = stay != 0 ? t : next;
    mq_detail::renormalise(r);
  }

  // The first sample of stripe s's column x.
  [[gnu::always_inline]] size_t column(int s, int x) const {
    return static_cast<size_t>((s + 1) * stripe_row + (x + 1) * 4);
  }
  [[gnu::always_inline]] uint64_t column_word(size_t c) const {
    uint64_t w;
    std::memcpy(&w, st + c, sizeof w);
    return w;
  }
  // From a sample in row k of its stripe to the one above and the one below.
  std::array<ptrdiff_t, 4> up{};
  std::array<ptrdiff_t, 4> down{};

  // Per stripe (and a border stripe above and below), a bit per column: a sample of the
  // column is significant; a sample of it has a significant neighbour. Never cleared.
  uint64_t* sig_columns = nullptr;   // stripe 0
  uint64_t* near_columns = nullptr;  // stripe 0
  uint64_t column_mask = 0;          // the block's columns

  [[gnu::always_inline]] size_t index_of(size_t i) const { return static_cast<size_t>(((mag[i] << 6) >> plane) & 127); }

  // Sample i in row k of stripe s, column x, becomes significant: its sign is coded and
  // its neighbours learn of it.
  [[gnu::always_inline]] void become_significant(mq_registers_t& r, int64_t& gain, size_t i, int k, int s, int x) {
    uint16_t* c = st + i;
    const ptrdiff_t u = up[static_cast<size_t>(k)], d = down[static_cast<size_t>(k)];
    // Left, right, up, down: significance (bits 0-3) and, for the significant ones, sign
    // (bits 4-7, 1 = negative; the sign bit of an insignificant neighbour is masked off).
    const unsigned p = c[0] & 15u;
    const unsigned signs = ((c[-4] >> 9) & 1u) | ((c[4] >> 9) & 1u) << 1 | ((c[u] >> 9) & 1u) << 2 | ((c[d] >> 9) & 1u) << 3;
    const size_t pattern = p | (signs & p) << 4;
    code(r, 13 + tables.sc[pattern] - 9, ((c[0] & kTpNeg) ? 1 : 0) ^ tables.sc_xor[pattern]);
    c[0] |= kTpSig;
    c[4] |= 1;       // the right neighbour's left
    c[-4] |= 2;      // the left neighbour's right
    c[d] |= 4;       // the one below: its up
    c[u] |= 8;       // the one above: its down
    c[d + 4] |= 16;  // below right: its up-left
    c[d - 4] |= 32;  // below left: its up-right
    c[u + 4] |= 64;  // above right: its down-left
    c[u - 4] |= 128; // above left: its down-right
    const uint64_t bit = uint64_t{1} << x;
    const uint64_t spread = bit | bit << 1 | bit >> 1;
    sig_columns[s] |= bit;
    near_columns[s - (k == 0 ? 1 : 0)] |= spread;  // the stripe of row y - 1
    near_columns[s + (k == 3 ? 1 : 0)] |= spread;  // the stripe of row y + 1
    gain += tables.distortion[plane == 0 ? 1 : 0][index_of(i)];
  }

  // Returns whether the sample became significant.
  [[gnu::always_inline]] int zero_code(mq_registers_t& r, int64_t& gain, size_t i, int k, int s, int x) {
    const int label = zc[st[i] & kTpNear];
    const int bit = (mag[i] >> plane) & 1;
    code(r, 1 + label, bit);
    if (bit) become_significant(r, gain, i, k, s, x);
    return bit;
  }

  // Bit 8 of each of the column's first `rows` lanes.
  [[gnu::always_inline]] static uint64_t row_lanes(int rows) {
    return rows == 4 ? tp_lanes(kTpSig) : tp_lanes(kTpSig) & ((uint64_t{1} << (16 * rows)) - 1);
  }

  // Significance propagation: insignificant samples with a significant neighbour. Only
  // columns marked near are walked, in order (coding one may mark those to its right); a
  // column with no such sample at its turn is passed by: only coding in it could add one.
  int64_t significance_pass() {
    mq_registers_t r = mq;
    int64_t gain = 0;
    for (int y0 = 0; y0 < side; y0 += 4) {
      const int stripe = y0 >> 2;
      const uint64_t rows = row_lanes(std::min(4, side - y0));
      const size_t first = column(stripe, 0);
      uint64_t walked = 0;
      for (;;) {
        const uint64_t left = near_columns[stripe] & column_mask & ~walked;
        if (left == 0) break;
        const int x = std::countr_zero(left);
        walked = ~uint64_t{0} >> (63 - x);
        const size_t c = first + 4 * static_cast<size_t>(x);
        const uint64_t w = column_word(c);
        // Lanes in turn from the top: insignificant with a significant neighbour. A sample
        // that becomes significant gives the one below it a significant neighbour.
        const uint64_t insignificant = ~w & rows;
        uint64_t todo = tp_near_lanes(w) & insignificant;
        while (todo != 0) {
          const int k = std::countr_zero(todo) >> 4;
          todo &= todo - 1;
          const size_t i = c + static_cast<size_t>(k);
          st[i] = static_cast<uint16_t>(st[i] | kTpVisited);
          if (zero_code(r, gain, i, k, stripe, x)) todo |= ((uint64_t{kTpSig} << (16 * k)) << 16) & insignificant;
        }
      }
    }
    mq = r;
    return gain;
  }

  // Magnitude refinement: significant samples not coded in this plane's first pass (the
  // pass changes no flag it reads but its own sample's).
  int64_t refinement_pass() {
    mq_registers_t r = mq;
    int64_t gain = 0;
    const int32_t* distortion = tables.distortion[plane == 0 ? 3 : 2].data();
    for (int y0 = 0; y0 < side; y0 += 4) {
      const size_t first = column(y0 >> 2, 0);
      for (uint64_t columns = sig_columns[y0 >> 2]; columns != 0; columns &= columns - 1) {
        const size_t c = first + 4 * static_cast<size_t>(std::countr_zero(columns));
        const uint64_t w = column_word(c);
        uint64_t todo = w & ~(w >> 2) & tp_lanes(kTpSig);  // significant, not visited
        while (todo != 0) {
          const size_t i = c + static_cast<size_t>(std::countr_zero(todo) >> 4);
          todo &= todo - 1;
          const uint16_t s = st[i];
          // 12 once refined, else 10 without and 11 with a significant neighbour.
          const int near = (s & kTpNear) != 0 ? 1 : 0;
          const int context = 10 + near + ((s >> 11) & 1) * (2 - near);
          code(r, context, (mag[i] >> plane) & 1);
          st[i] = static_cast<uint16_t>(s | kTpRefined);
          gain += distortion[index_of(i)];
        }
      }
    }
    mq = r;
    return gain;
  }

  // Cleanup: the samples left. Clears the visits of the plane's first pass on its way.
  int64_t cleanup_pass() {
    mq_registers_t r = mq;
    int64_t gain = 0;
    for (int y0 = 0; y0 < side; y0 += 4) {
      const int rows = std::min(4, side - y0);
      const uint32_t* max = column_max + (y0 >> 2) * side;
      size_t c = column(y0 >> 2, 0);
      for (int x = 0; x < side; ++x, c += 4) {
        const uint64_t w = column_word(c);
        int k = 0;
        if (rows == 4 && (w & tp_lanes(kTpSig | kTpVisited | kTpNear)) == 0) {
          // Run-length mode: a stripe column of four insignificant, unvisited samples with
          // no significant neighbour. All four are below 2^(plane + 1): one has this
          // plane's bit if the largest does.
          if ((max[x] >> plane) == 0) {
            code(r, 0, 0);
            continue;
          }
          const int32_t* m = mag + c;
          const int bits = ((m[0] >> plane) & 1) | ((m[1] >> plane) & 1) << 1 | ((m[2] >> plane) & 1) << 2 | 8;
          k = std::countr_zero(static_cast<unsigned>(bits));
          code(r, 0, 1);
          code(r, 18, k >> 1);
          code(r, 18, k & 1);
          become_significant(r, gain, c + static_cast<size_t>(k), k, y0 >> 2, x);
          ++k;
        }
        // Samples neither significant nor visited at the column's turn, from row k on
        // (coding one changes no other sample's own flags).
        const uint64_t from = k < 4 ? ~uint64_t{0} << (16 * k) : 0;
        uint64_t todo = ~(w | w >> 2) & row_lanes(rows) & from;
        if (w & tp_lanes(kTpVisited)) {
          const uint64_t cleared = w & ~tp_lanes(kTpVisited);
          std::memcpy(st + c, &cleared, sizeof cleared);
        }
        while (todo != 0) {
          const int j = std::countr_zero(todo) >> 4;
          todo &= todo - 1;
          zero_code(r, gain, c + static_cast<size_t>(j), j, y0 >> 2, x);
        }
      }
    }
    mq = r;
    return gain;
  }
};

}  // namespace

int rate_allocator_t::block_truncation_points(const int16_t* block, int side, int orientation, double weight,
                                              std::vector<truncation_point_t>& points) {
  if (side < 0 || side > kCodeBlockSide) raise_error("raster block: bad block side");
  int32_t largest = 0;
  const int count = side * side;
  for (int i = 0; i < count; ++i) largest = std::max<int32_t>(largest, std::abs(int32_t{block[i]}));
  const int planes = std::bit_width(static_cast<uint32_t>(largest));
  if (planes == 0) return 0;

  // Magnitudes and states, stripe column by stripe column with their borders.
  const int stripes = (side + 3) / 4;
  const ptrdiff_t stripe_row = 4 * (side + 2);
  const size_t cells = static_cast<size_t>((stripes + 2) * stripe_row);
  mag_.assign(cells, 0);
  state_.assign(cells, 0);
  column_max_.assign(static_cast<size_t>(stripes * side), 0);
  sig_columns_.assign(static_cast<size_t>(stripes + 2), 0);
  near_columns_.assign(static_cast<size_t>(stripes + 2), 0);
  int32_t* mag = mag_.data();
  uint16_t* st = state_.data();
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const int32_t v = block[y * side + x];
      const size_t i = static_cast<size_t>(((y >> 2) + 1) * stripe_row + (x + 1) * 4 + (y & 3));
      mag[i] = std::abs(v);
      st[i] = static_cast<uint16_t>(v < 0 ? kTpNeg : 0);
      column_max_[static_cast<size_t>((y >> 2) * side + x)] |= static_cast<uint32_t>(mag[i]);
    }

  const t1_tables_t& tables = t1_tables();
  truncation_pass_coder_t coder(tables, mag, st, column_max_.data(), tables.zc[static_cast<size_t>(orientation)].data(),
                                stripe_row, side);
  coder.sig_columns = sig_columns_.data() + 1;
  coder.near_columns = near_columns_.data() + 1;
  coder.column_mask = side >= 64 ? ~uint64_t{0} : (uint64_t{1} << side) - 1;
  coder.reset();
  raw_.clear();
  double distortion = 0;

  for (int n = 3 * planes - 3; n >= 0; --n) {
    const int plane = n / 3;
    const int kind = n % 3;
    coder.plane = plane;
    const int64_t gain = kind == 2 ? coder.significance_pass() : kind == 1 ? coder.refinement_pass() : coder.cleanup_pass();
    if (gain != 0) {
      distortion += static_cast<double>(gain) * std::ldexp(1.0, 2 * plane) * weight;
      raw_.push_back({n, distortion, mq_counter_t::point_length_of(coder.mq), 0});
    }
  }

  // Convex hull: drop earlier points whose slope the next point exceeds.
  const size_t base = points.size();
  for (truncation_point_t pt : raw_) {
    double dl = 0, dd = 0;
    for (;;) {
      const bool any = points.size() > base;
      const double pl = any ? points.back().length : 0;
      const double pd = any ? points.back().distortion : 0;
      dl = pt.length - pl;
      dd = pt.distortion - pd;
      if (any && (dl <= 0 || dd / dl > points.back().slope)) {
        points.pop_back();
        continue;
      }
      break;
    }
    if (dl <= 0) continue;
    pt.slope = dd / dl;
    points.push_back(pt);
  }
  return static_cast<int>(points.size() - base);
}

void rate_allocator_t::add_plane(coded_tile_t& tile, int p) {
  const int32_t comp = component_weight(p, tile.colour_mode);
  const std::span<int16_t> coefficients = tile.plane(p);
  for (const band_t& band : plane_bands(tile.side, tile.levels)) {
    const double bw = band_weight(band.kind, band.level, tile.levels);
    const double weight = static_cast<double>(comp) * comp * bw * bw;
    const int bs = band.block_side();
    const size_t size = static_cast<size_t>(bs) * static_cast<size_t>(bs);
    for (int b = 0; b < band.block_count(); ++b) {
      block_t blk{p, band.first_block + b, band.offset + static_cast<size_t>(b) * size, bs, points_.size(), 0, 0};
      blk.points = block_truncation_points(coefficients.data() + blk.offset, bs, band_orientation(band.kind), weight, points_);
      blocks_.push_back(blk);
    }
  }
}

int64_t rate_allocator_t::bytes_at_threshold(double threshold) {
  int64_t bytes = 0;
  for (block_t& b : blocks_) {
    int taken = 0;
    while (taken < b.points && points_[b.first_point + static_cast<size_t>(taken)].slope >= threshold) ++taken;
    b.taken = taken;
    if (taken > 0) bytes += points_[b.first_point + static_cast<size_t>(taken - 1)].length;
  }
  return bytes;
}

int64_t rate_allocator_t::allocate(int64_t budget) {
  std::vector<double> slopes;
  slopes.reserve(points_.size());
  for (const block_t& b : blocks_)
    for (int i = 0; i < b.points; ++i) slopes.push_back(points_[b.first_point + static_cast<size_t>(i)].slope);
  if (slopes.empty()) {
    for (block_t& b : blocks_) b.taken = 0;
    return 0;
  }
  std::sort(slopes.begin(), slopes.end(), std::greater<double>());
  const int count = static_cast<int>(slopes.size());
  int low = 0, high = count, index = count / 2, fit = -1;
  int64_t bytes = 0;
  for (;;) {
    bytes = bytes_at_threshold(slopes[static_cast<size_t>(index)]);
    if (bytes > budget) {
      high = index;
      if (index == low && fit < 0) fit = index;
    } else {
      low = index;
      fit = index;
    }
    const int next = (low + high) / 2;
    if (next <= fit) break;
    index = next;
  }
  return bytes;
}

void rate_allocator_t::apply(coded_tile_t& tile) {
  for (const block_t& b : blocks_) {
    block_choice_t& choice = tile.plane_blocks(b.plane)[static_cast<size_t>(b.block)];
    if (b.taken == 0 || points_[b.first_point + static_cast<size_t>(b.taken - 1)].length == 0) {
      choice = block_choice_t{};
      continue;
    }
    const int pass = points_[b.first_point + static_cast<size_t>(b.taken - 1)].pass;
    const int flag = truncate_block(tile.plane(b.plane).data() + b.offset, b.side, pass);
    choice = {true, static_cast<uint8_t>(pass / 3), static_cast<uint8_t>(flag)};
  }
}

void rate_allocator_t::clear() {
  blocks_.clear();
  points_.clear();
}

int truncate_block(int16_t* block, int side, int pass) {
  if (side < 1 || side > kCodeBlockSide) raise_error("raster block: bad block side");
  const int p = pass / 3;
  const int kind = pass % 3;
  const int32_t h = p > 0 ? int32_t{1} << (p - 1) : 0;
  const int32_t one = int32_t{1} << p;
  const int count = side * side;
  auto signed_value = [](int16_t original, int32_t m) { return static_cast<int16_t>(original < 0 ? -m : m); };
  if (kind == 0) {
    for (int i = 0; i < count; ++i) {
      const int32_t m = std::abs(int32_t{block[i]});
      block[i] = m < one ? int16_t{0} : signed_value(block[i], ((m >> p) << p) | h);
    }
    return 1;
  }
  // Samples significant before this plane mark their 3 x 3 neighbourhood: per row a mask
  // of them, spread a sample left and right, and the masks of the rows above and below.
  std::array<uint64_t, kCodeBlockSide + 2> significant{};  // a row of border above and below
  const uint64_t row_mask = side >= 64 ? ~uint64_t{0} : (uint64_t{1} << side) - 1;
  for (int y = 0; y < side; ++y) {
    uint64_t m = 0;
    for (int x = 0; x < side; ++x) m |= static_cast<uint64_t>(std::abs(int32_t{block[y * side + x]}) >= 2 * one) << x;
    significant[static_cast<size_t>(y + 1)] = m;
  }
  for (int y = 0; y < side; ++y) {
    const uint64_t rows = significant[static_cast<size_t>(y)] | significant[static_cast<size_t>(y + 1)] |
                          significant[static_cast<size_t>(y + 2)];
    const uint64_t marked = (rows | rows << 1 | rows >> 1) & row_mask;
    int16_t* row = block + y * side;
    for (int x = 0; x < side; ++x) {
      const int32_t m = std::abs(int32_t{row[x]});
      if (((marked >> x) & 1) == 0 || m < one) {
        row[x] = 0;
      } else if (kind == 1) {
        row[x] = signed_value(row[x], ((m >> p) << p) | h);
      } else {
        row[x] = signed_value(row[x], (m >> p) == 1 ? one | h : ((m >> p) | 1) << p);
      }
    }
  }
  return kind == 2 ? 0 : 1;
}

int wavelet_encode(const void* samples, int side, int channels, int bits_per_sample, int levels, double rate,
                   bool colour_mode, std::vector<uint8_t>& out) {
  coded_tile_t tile;
  const int status = transform_tile(samples, side, channels, bits_per_sample, levels, colour_mode, tile);
  if (status != 0) return status;
  const int depth = bits_per_sample == 8 ? 8 : tile.depth_byte & 0x7f;
  rate_allocator_t allocator;
  // Plane groups: the three colour planes together, every other plane alone.
  int p = 0;
  while (p < tile.planes) {
    const int group = colour_mode && p == 0 ? 3 : 1;
    const bool alpha = colour_mode && p == 3;
    allocator.clear();
    for (int k = 0; k < group; ++k) allocator.add_plane(tile, p + k);
    allocator.allocate(group_budget(side, group, alpha, rate, depth));
    allocator.apply(tile);
    p += group;
  }
  out = write_tile_stream(tile);
  return static_cast<int>(out.size());
}

}  // namespace qzd

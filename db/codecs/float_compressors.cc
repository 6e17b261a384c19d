#include "db/codecs/float_compressors.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "core/engine_error.h"

namespace qzd {

namespace {

constexpr uint64_t kFractionMask = (uint64_t{1} << 52) - 1;
constexpr uint64_t kImplicitOne = uint64_t{1} << 52;
constexpr uint64_t kSignBit = uint64_t{1} << 63;

uint64_t bits_of(double v) { return std::bit_cast<uint64_t>(v); }
double from_bits(uint64_t b) { return std::bit_cast<double>(b); }
int exponent_field(uint64_t b) { return static_cast<int>((b >> 52) & 0x7ff); }

// A significand correction c with restore(g, c) == v bit for bit (0 when v is g): v and g
// of one sign, g finite, and v's significand (implicit one included, also for subnormals, as `restore`
// reads g's) either shifted up by at most 10 exponent steps or shifted down without losing
// a bit.
bool significand_correction(double v, double g, int64_t* c) {
  const uint64_t vb = bits_of(v);
  const uint64_t gb = bits_of(g);
  const int ve = exponent_field(vb);
  const int ge = exponent_field(gb);
  if ((vb ^ gb) & kSignBit || ge == 0x7ff || ve == 0x7ff) return false;
  const uint64_t sv = (vb & kFractionMask) | kImplicitOne;
  const uint64_t sg = (gb & kFractionMask) | kImplicitOne;
  uint64_t m;
  if (ve >= ge) {
    if (ve - ge > 10) return false;
    m = sv << (ve - ge);
  } else {
    const int down = ge - ve;
    if (down > 52 || (sv & ((uint64_t{1} << down) - 1)) != 0) return false;
    m = sv >> down;
  }
  *c = static_cast<int64_t>(m - sg);
  return true;
}

// floor(x + 0.5) as a multiplier of at least 1; false when it is beyond 2^62.
bool multiplier(double x, int64_t* m) {
  const double r = std::floor(x + 0.5);
  if (!(r < 4611686018427387904.0)) return false;
  *m = r < 1 ? 1 : static_cast<int64_t>(r);
  return true;
}

}  // namespace

// ---- grid ----

bool gridData::index_of(double v, int64_t* k) const {
  const double x = std::floor((v - origin) / step + 0.5);
  // |x| < 2^62 keeps k, its neighbours and the integer coders' ranges in 64 bits.
  if (!(std::fabs(x) < 4611686018427387904.0)) return false;
  *k = static_cast<int64_t>(x);
  return true;
}

double gridData::restore(double g, int64_t correction) {
  if (correction == 0) return g;
  const uint64_t gb = bits_of(g);
  int exponent = exponent_field(gb);
  const uint64_t m = ((gb & kFractionMask) | kImplicitOne) + static_cast<uint64_t>(correction);
  // No significand: the renormalising shift would never end.
  if (m == 0) raise_error("double: corrupt correction");
  const int width = std::bit_width(m);
  uint64_t sig;
  if (width <= 53) {
    sig = m << (53 - width);
    exponent -= 53 - width;
  } else {
    sig = m >> (width - 53);
    exponent += width - 53;
  }
  if (exponent < 0 || exponent > 0x7ff) raise_error("double: corrupt correction");
  return from_bits((gb & kSignBit) | (static_cast<uint64_t>(exponent) << 52) | (sig & kFractionMask));
}

bool gridData::snap(double v, int64_t* k, int64_t* correction) const {
  int64_t k0;
  if (!std::isfinite(v) || !index_of(v, &k0)) return false;
  for (const int64_t cand : {k0, k0 - 1, k0 + 1}) {
    if (significand_correction(v, value_at(cand), correction)) {
      *k = cand;
      return true;
    }
  }
  return false;
}

bool gridData::exact(double v, int64_t* k, int64_t* correction) const {
  if (!index_of(v, k)) return false;
  *correction = exact_correction(v, value_at(*k));
  return true;
}

// ---- single precision ----

uint32_t single_bits(double v) {
  const uint64_t b = bits_of(v);
  if (std::isnan(v)) {
    uint32_t payload = static_cast<uint32_t>(b >> 29) & 0x7fffffu;
    if (payload == 0) payload = 0x400000u;
    return static_cast<uint32_t>(b >> 32 & 0x80000000u) | 0x7f800000u | payload;
  }
  // Magnitudes that round beyond the largest float are infinities (the language leaves
  // converting them undefined).
  if (std::fabs(v) >= 0x1.ffffffp127) return static_cast<uint32_t>(b >> 32 & 0x80000000u) | 0x7f800000u;
  return std::bit_cast<uint32_t>(static_cast<float>(v));
}

double widen_single(uint32_t bits) {
  if ((bits & 0x7f800000u) == 0x7f800000u && (bits & 0x7fffffu) != 0)
    return from_bits(uint64_t{bits & 0x80000000u} << 32 | 0x7ff0000000000000u | uint64_t{bits & 0x7fffffu} << 29);
  return static_cast<double>(std::bit_cast<float>(bits));
}

// ---- grid search ----

bool ratio_convergent(double a, double b, int64_t* p, int64_t* q) {
  const uint64_t ab = bits_of(a);
  const uint64_t bb = bits_of(b);
  const int e = exponent_field(bb) - exponent_field(ab);
  if (e > 7 || e < 0) return false;
  const uint64_t x = ((ab & kFractionMask) | kImplicitOne) >> e;
  const uint64_t y = (bb & kFractionMask) | kImplicitOne;
  if (x == y) {
    *p = 1;
    *q = 1;
    return true;
  }
  const uint64_t q0 = y / x;
  uint64_t u = x;
  uint64_t r = y - q0 * x;
  uint64_t h = 1, h_prev = 0, k = 0, k_prev = 1;
  while (r != 0) {
    const uint64_t t = u / r;
    const uint64_t next = u - t * r;
    u = r;
    r = next;
    if (t > 100) break;
    const uint64_t h_new = t * h + h_prev;
    h_prev = h;
    h = h_new;
    const uint64_t k_new = t * k + k_prev;
    k_prev = k;
    k = k_new;
    if (h > 0x7fffffff) return false;
  }
  *p = static_cast<int64_t>(h);
  *q = static_cast<int64_t>(q0 * h + k);
  return true;
}

void sort_finite_values(double* values, size_t n) {
  if (n < 2) return;
  // The keys that order doubles as unsigned numbers (the sign bit flipped for positives,
  // every bit for negatives), sorted by their 8-bit digits from the lowest: every digit's
  // counts in one pass over the keys, then one pass per digit, leaving out the digits all
  // keys share (the high digits of a page's coordinates, sign and exponent, often are).
  // Sorting them by comparison takes fewer instructions, but on keys in no order about
  // every other comparison is mispredicted, which costs the grid search more than the
  // digits' passes. A handful of keys is sorted by comparison.
  constexpr size_t kOnStack = 1024;
  constexpr size_t kByComparison = 32;
  // The keys, and as many places that each digit's pass moves them to.
  uint64_t stack_keys[2 * kOnStack];
  std::vector<uint64_t> heap_keys;
  uint64_t* keys = stack_keys;
  if (n > kOnStack) {
    heap_keys.resize(2 * n);
    keys = heap_keys.data();
  }
  uint64_t* other = keys + n;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t b = std::bit_cast<uint64_t>(values[i]);
    keys[i] = (b >> 63) != 0 ? ~b : b | (uint64_t{1} << 63);
  }
  if (n <= kByComparison || n > UINT32_MAX) {
    std::sort(keys, keys + n);
  } else {
    // The eight digits' counts of a key are taken together: consecutive keys with the same
    // digit wait on each other's count, keys' other digits do not.
    uint32_t counts[8][256] = {};
    for (size_t i = 0; i < n; ++i) {
      const uint64_t k = keys[i];
      ++counts[0][k & 0xFF];
      ++counts[1][(k >> 8) & 0xFF];
      ++counts[2][(k >> 16) & 0xFF];
      ++counts[3][(k >> 24) & 0xFF];
      ++counts[4][(k >> 32) & 0xFF];
      ++counts[5][(k >> 40) & 0xFF];
      ++counts[6][(k >> 48) & 0xFF];
      ++counts[7][k >> 56];
    }
    for (int d = 0; d < 8; ++d) {
      uint32_t* at = counts[d];
      const int shift = 8 * d;
      if (at[(keys[0] >> shift) & 0xFF] == n) continue;  // one digit for all: nothing moves
      uint32_t start = 0;
      for (int v = 0; v < 256; ++v) {
        const uint32_t c = at[v];
        at[v] = start;
        start += c;
      }
      for (size_t i = 0; i < n; ++i) {
        const uint64_t k = keys[i];
        other[at[(k >> shift) & 0xFF]++] = k;
      }
      std::swap(keys, other);
    }
  }
  for (size_t i = 0; i < n; ++i) {
    const uint64_t k = keys[i];
    values[i] = std::bit_cast<double>((k >> 63) != 0 ? k & ~(uint64_t{1} << 63) : ~k);
  }
}

bool find_grid(double* values, size_t n, double tolerance, double* origin, double* step) {
  if (n < 3) return false;
  for (size_t i = 0; i < n; ++i) {
    if (!std::isfinite(values[i])) return false;
  }
  std::sort(values, values + n);
  return find_grid_sorted(values, n, tolerance, origin, step);
}

bool find_grid_sorted(const double* values, size_t n, double tolerance, double* origin, double* step) {
  if (n < 3) return false;
  const double lo = values[0];
  const double hi = values[n - 1];
  *origin = lo;

  // Only the differences above 1e-8 count below, so the order of zeros (among the values
  // or among their differences) changes nothing.
  std::vector<double> diffs(n - 1);
  for (size_t i = 1; i < n; ++i) diffs[i - 1] = values[i] - values[i - 1];
  sort_finite_values(diffs.data(), diffs.size());
  std::vector<double> kept;
  for (double d : diffs) {
    if (d > 1e-8 && (kept.empty() || d > kept.back() + tolerance)) kept.push_back(d);
  }
  if (kept.size() < 2) return false;

  *step = tolerance;
  double s = 0;
  double sum_d = 0;
  double sum_m = 0;  // a sum of multipliers, which could pass 2^63
  int64_t m0 = 0;
  // Takes the step suggested by a : b = p : q; true when the search ends here (with the
  // step `tolerance`).
  auto try_ratio = [&](double a, double b, double d) {
    int64_t p, q;
    if (!ratio_convergent(a, b, &p, &q)) return false;
    const double s2 = (a + b) / static_cast<double>(p + q);
    int64_t m;
    if (s2 <= tolerance / 2 || !multiplier(d / s2, &m)) return true;
    sum_d = d;
    m0 = m;
    sum_m = static_cast<double>(m);
    s = s2;
    return s < 1e-12;
  };
  for (size_t j = 1; j < kept.size(); ++j) {
    const double d = kept[j];
    if (s <= 0) {
      if (try_ratio(kept[j - 1], d, d)) return true;
      continue;
    }
    int64_t m;
    if (!multiplier(d / s, &m)) return true;
    const double err = std::fabs(static_cast<double>(m) * s - d);
    if (s > 100 * err) {
      if (m == m0) {
        sum_d += d;
        sum_m += static_cast<double>(m0);
        s = sum_d / sum_m;
      } else {
        sum_d = d;
        m0 = m;
        sum_m = static_cast<double>(m);
        s = d / static_cast<double>(m);
      }
      continue;
    }
    if (try_ratio(err, s, d)) return true;
  }
  if (!(s > 0)) return true;
  const double L = std::floor((hi - lo) / s + 0.5);
  *step = L < 1 ? s : (hi - lo) / L;
  return true;
}

// ---- column coders ----

template <class Flavour, class Coding>
void dblColumnCompressor<Flavour, Coding>::reset() {
  maskedCompressor::reset();
  values_ = 0;
  grid_mode_ = false;
  grid_pending_ = true;
  grid_ = gridData{};
  // The coding is reset when counting starts, so that reading pages allocates nothing.
  statistics_stale_ = true;
}

template <class Flavour, class Coding>
void dblColumnCompressor<Flavour, Coding>::ready_coding() {
  if (!statistics_stale_) return;
  coding_.reset();
  statistics_stale_ = false;
}

template <class Flavour, class Coding>
bool dblColumnCompressor<Flavour, Coding>::count_on_grid(double_value_t* s) {
  int64_t k, c;
  if (!Coding::correction_of(grid_, Flavour::stored(s->value), &k, &c)) return false;
  s->grid_index = k;
  s->grid_correction = c;
  coding_.count(k, c);
  return true;
}

template <class Flavour, class Coding>
void dblColumnCompressor<Flavour, Coding>::leave_grid() {
  grid_mode_ = false;
  grid_ = gridData{};
  coding_.reset();
}

template <class Flavour, class Coding>
int32_t dblColumnCompressor<Flavour, Coding>::update_size() {
  // A mask over no row is still its kind and the bit A = 0.
  int64_t bits = 8 + (presence_.value_count() == 0 ? presence_.header_bits() + 1 : presence_.size_bits());
  if (presence_.absent_count() == 0 || !presence_.all_absent()) {
    bits += 1 + (grid_mode_ ? grid_bits() : plain_bits());
  }
  size_bits_ = static_cast<int32_t>(bits < INT32_MAX ? bits : INT32_MAX);
  size_valid_ = 1;
  return size_bits_;
}

template <class Flavour, class Coding>
void dblColumnCompressor<Flavour, Coding>::count_grid_value(const page_row_t& row, bool inserted) {
  double_value_t* s = slot(row);
  int64_t k, c;
  bool ok = Coding::correction_of(grid_, Flavour::stored(s->value), &k, &c);
  if (ok) {
    s->grid_index = k;
    s->grid_correction = c;
    if (inserted)
      coding_.count_inserted(k, c);
    else
      coding_.count(k, c);
    ok = coding_.writable();
  }
  if (!ok) {
    // A value the grid cannot store: the page goes back to plain mode for good.
    leave_grid();
    grid_pending_ = false;
  }
}

template <class Flavour, class Coding>
int32_t dblColumnCompressor<Flavour, Coding>::count_row(const page_row_t& row, bool inserted) {
  prepare_statistics(&row);
  ready_coding();
  if (count_presence(row)) {
    ++values_;
    if (grid_mode_) count_grid_value(row, inserted);
  }
  return update_size();
}

template <class Flavour, class Coding>
int32_t dblColumnCompressor<Flavour, Coding>::remove_value(const page_row_t& row, bool) {
  prepare_statistics(nullptr);
  ready_coding();
  const bool present = presence_.is_present(row);
  presence_.remove(present);
  if (present) {
    --values_;
    // The pair counted for the row, worked out again on this page's grid (the row's work
    // fields may hold another page's since, as in `encode`).
    if (grid_mode_) {
      int64_t k, c;
      if (!Coding::correction_of(grid_, Flavour::stored(slot(row)->value), &k, &c))
        raise_error("double column: a value off the page's grid");
      coding_.uncount(k, c);
    }
  }
  return update_size();
}

template <class Flavour, class Coding>
void dblColumnCompressor<Flavour, Coding>::copy_state(const stdACompressor* other) {
  if constexpr (std::is_same_v<Coding, numlenGridCoding>) {
    reset();
    const auto* o = dynamic_cast<const dblColumnCompressor*>(other);
    if (o == nullptr) return;
    ready_coding();
    grid_mode_ = o->grid_mode_;
    grid_ = o->grid_;
    if (grid_mode_) {
      grid_pending_ = false;
      coding_.copy_from(o->coding_);
    }
    update_size();
  }
}

template <class Flavour, class Coding>
void dblColumnCompressor<Flavour, Coding>::try_grid() {
  grid_pending_ = false;
  std::vector<double> values;
  values.reserve(static_cast<size_t>(values_));
  for_each_present([&](page_row_t& row) { values.push_back(Flavour::stored(slot(row)->value)); });
  gridData grid;
  if (!find_grid(values.data(), values.size(), kGridTolerance, &grid.origin, &grid.step)) return;
  grid_ = grid;
  coding_.reset();
  bool ok = true;
  for_each_present([&](page_row_t& row) { ok = ok && count_on_grid(slot(row)); });
  if (!ok || !coding_.writable() || grid_bits() >= plain_bits()) {
    leave_grid();
    return;
  }
  grid_mode_ = true;
  update_size();
}

template <class Flavour, class Coding>
int32_t dblColumnCompressor<Flavour, Coding>::total_size_bits() {
  if (!size_valid_) return recompute_size();
  if (grid_pending_ && !grid_mode_ && values_ >= kGridMinValues) try_grid();
  return size_bits_;
}

template <class Flavour, class Coding>
int32_t dblColumnCompressor<Flavour, Coding>::recompute_size() {
  reset();
  presence_.for_each_considered([&](page_row_t& row) { add_value(row); });
  update_size();
  if (values_ >= kGridMinValues) try_grid();
  return size_bits_;
}

template <class Flavour, class Coding>
void dblColumnCompressor<Flavour, Coding>::encode(bit_writer_t& writer) {
  prepare_statistics(nullptr);
  total_size_bits();
  if (!write_mask(writer)) return;
  writer.put_bit(grid_mode_);
  if (!grid_mode_) {
    for_each_present([&](page_row_t& row) { Flavour::put_plain(writer, slot(row)->value); });
    return;
  }
  writer.put_u64(bits_of(grid_.origin));
  writer.put_u64(bits_of(grid_.step));
  coding_.write_headers(writer);
  // Each value's index and correction are worked out again on this page's grid rather than
  // read from the row's work fields: those hold what the latest page to count the row put
  // there, and a writer may have counted the row on another page (of another grid) since
  // this page was counted, as a page-fill search does measuring a larger page of the same
  // rows. The grid gives the pair counted for the value, a value it gave one for.
  for_each_present([&](page_row_t& row) {
    int64_t k, c;
    if (!Coding::correction_of(grid_, Flavour::stored(slot(row)->value), &k, &c))
      raise_error("double column: a value off the page's grid");
    coding_.write_value(writer, k, c);
  });
}

template <class Flavour, class Coding>
void dblColumnCompressor<Flavour, Coding>::decode(bit_reader_t& reader) {
  // The statistics no longer describe the rows: they are recounted when a size is asked.
  size_valid_ = 0;
  grid_mode_ = false;
  if (!read_mask(reader)) return;
  const uint32_t offset = context_->layout->slot_offset(column_);
  if (reader.get(1) == 0) {
    for_each_value([&](page_row_t& row) { row.slot<double_value_t>(offset)->value = Flavour::get_plain(reader); });
    return;
  }
  grid_.origin = from_bits(reader.get_u64());
  grid_.step = from_bits(reader.get_u64());
  grid_mode_ = true;
  coding_.read_headers(reader);
  statistics_stale_ = true;
  const gridData grid = grid_;
  for_each_value([&](page_row_t& row) {
    double_value_t* s = row.slot<double_value_t>(offset);
    int64_t k, c;
    coding_.read_value(reader, &k, &c);
    s->value = Coding::restore(grid.value_at(k), c);
    s->grid_index = k;
    s->grid_correction = c;
  });
}

template class dblColumnCompressor<baseDoubleData, baseGridCoding>;
template class dblColumnCompressor<dbl2FloatData, baseGridCoding>;
template class dblColumnCompressor<baseDoubleData, numlenGridCoding>;

}  // namespace qzd

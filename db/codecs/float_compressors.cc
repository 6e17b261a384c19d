#include "db/codecs/float_compressors.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/engine_error.h"

namespace qzd {

namespace {

constexpr uint64_t kFractionMask = (uint64_t{1} << 52) - 1;
constexpr uint64_t kImplicitOne = uint64_t{1} << 52;

uint64_t bits_of(double v) { return std::bit_cast<uint64_t>(v); }
double from_bits(uint64_t b) { return std::bit_cast<double>(b); }
int exponent_field(uint64_t b) { return static_cast<int>((b >> 52) & 0x7ff); }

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
  // |x| < 2^62 keeps k and the arithmetic on it in range.
  if (!(std::fabs(x) < 4611686018427387904.0)) return false;
  *k = static_cast<int64_t>(x);
  return true;
}

double gridData::exact_restore(double g, int64_t correction) {
  return from_bits(bits_of(g) + static_cast<uint64_t>(correction));
}

int64_t gridData::exact_correction(double v, double g) { return static_cast<int64_t>(bits_of(v) - bits_of(g)); }

double gridData::restore(double g, int64_t correction) {
  if (correction == 0) return g;
  const uint64_t gb = bits_of(g);
  int exponent = exponent_field(gb);
  const uint64_t m = ((gb & kFractionMask) | kImplicitOne) + static_cast<uint64_t>(correction);
  if (static_cast<int64_t>(m) <= 0) raise_error("double: corrupt correction");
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
  return from_bits((gb & (uint64_t{1} << 63)) | (static_cast<uint64_t>(exponent) << 52) | (sig & kFractionMask));
}

bool gridData::snap(double v, int64_t* k, int64_t* correction) const {
  int64_t k0;
  if (!std::isfinite(v) || !index_of(v, &k0)) return false;
  const uint64_t vb = bits_of(v);
  const int ve = exponent_field(vb);
  for (int64_t cand : {k0, k0 - 1, k0 + 1}) {
    const double g = value_at(cand);
    const uint64_t gb = bits_of(g);
    if (gb == vb) {
      *k = cand;
      *correction = 0;
      return true;
    }
    const int ge = exponent_field(gb);
    // Same sign, normal numbers, and v's exponent at most 9 above g's: the significand of
    // v shifted up by the difference, minus g's, renormalises back to exactly v.
    if ((gb >> 63) != (vb >> 63) || ge == 0 || ve == 0 || ge == 0x7ff || ve < ge || ve - ge > 9) continue;
    const int shift = ve - ge;
    const int64_t c = static_cast<int64_t>((((vb & kFractionMask) | kImplicitOne) << shift) -
                                           ((gb & kFractionMask) | kImplicitOne));
    if (c == 0) continue;
    *k = cand;
    *correction = c;
    return true;
  }
  return false;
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

bool find_grid(double* values, size_t n, double tolerance, double* origin, double* step) {
  if (n < 3) return false;
  for (size_t i = 0; i < n; ++i) {
    if (!std::isfinite(values[i])) return false;
  }
  std::sort(values, values + n);
  const double lo = values[0];
  const double hi = values[n - 1];
  *origin = lo;

  std::vector<double> diffs(n - 1);
  for (size_t i = 1; i < n; ++i) diffs[i - 1] = values[i] - values[i - 1];
  std::sort(diffs.begin(), diffs.end());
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

bool floatColumnCompressor::gather_and_find_grid() {
  scratch_.clear();
  const uint32_t off = offset();
  presence_.for_each_considered([&](page_row_t& row) {
    if (count_presence(row)) scratch_.push_back(row.slot<double_value_t>(off)->value);
  });
  value_count_ = static_cast<int32_t>(scratch_.size());
  grid_mode_ = false;
  if (value_count_ < kGridMinValues) return false;
  double origin = 0;
  double step = 0;
  if (!find_grid(scratch_.data(), scratch_.size(), kGridTolerance, &origin, &step)) return false;
  grid_ = {origin, step};
  grid_mode_ = true;
  return true;
}

namespace {

// A double rounded to single precision as the processor's conversion does it, without
// the language's undefined cases: magnitudes from 2^128 - 2^103 on (which round beyond
// FLT_MAX) become infinities, and a NaN keeps its sign and the top of its payload, quiet.
float to_float(double v) {
  if (std::isnan(v)) {
    const uint64_t b = bits_of(v);
    return std::bit_cast<float>(static_cast<uint32_t>((b >> 32) & 0x80000000u) | 0x7fc00000u |
                                static_cast<uint32_t>((b >> 29) & 0x3fffffu));
  }
  if (std::fabs(v) >= 0x1.ffffffp127) {
    return std::signbit(v) ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(v);
}

// A float column stores single-precision values: the grid works on them as well.
template <class Data>
double stored_value(double v) {
  if constexpr (Data::kFloat) {
    return static_cast<double>(to_float(v));
  } else {
    return v;
  }
}

}  // namespace

template <class Data>
int32_t stdDblCompressor<Data>::size() const {
  if (!values_follow()) return 8 + mask_bits();
  const int64_t values = grid_mode_ ? int64_t{128} + index_.size_bits() + correction_.size_bits() + value_count_
                                    : int64_t{kPlainBits} * value_count_;
  const int64_t total = 8 + mask_bits() + 1 + values;
  return static_cast<int32_t>(total < INT32_MAX ? total : INT32_MAX);
}

template <class Data>
void stdDblCompressor<Data>::reset() {
  maskedCompressor::reset();
  index_.reset();
  correction_.reset();
  grid_mode_ = false;
  grid_ = {};
  value_count_ = 0;
  size_bits_ = size();
}

template <class Data>
bool stdDblCompressor<Data>::count_on_grid(page_row_t& row, uint32_t off) {
  double_value_t* slot = row.slot<double_value_t>(off);
  int64_t k, c;
  if (!grid_.snap(stored_value<Data>(slot->value), &k, &c)) return false;
  slot->grid_index = k;
  slot->grid_correction = c;
  index_.add_value(k);
  if (c != 0) correction_.add_value(c);
  return true;
}

template <class Data>
int32_t stdDblCompressor<Data>::add_value(const page_row_t& row) {
  if (count_presence(row)) {
    ++value_count_;
    if (grid_mode_ && !count_on_grid(const_cast<page_row_t&>(row), offset())) grid_mode_ = false;
  }
  return size_bits_ = size();
}

template <class Data>
int32_t stdDblCompressor<Data>::recompute_size() {
  reset();
  if (gather_and_find_grid()) {
    const uint32_t off = offset();
    bool exact = true;
    for_each_present([&](page_row_t& row) { exact = exact && count_on_grid(row, off); });
    // The grid must restore every value, and pay.
    const int64_t grid_bits = int64_t{128} + index_.size_bits() + correction_.size_bits() + value_count_;
    if (!exact || grid_bits >= int64_t{kPlainBits} * value_count_) grid_mode_ = false;
  }
  return size_bits_ = size();
}

template <class Data>
void stdDblCompressor<Data>::encode(bit_writer_t& w) {
  if (!write_mask(w)) return;
  w.put_bit(grid_mode_);
  const uint32_t off = offset();
  if (!grid_mode_) {
    for_each_present([&](page_row_t& row) {
      const double v = row.slot<double_value_t>(off)->value;
      if constexpr (Data::kFloat) {
        w.put_word(std::bit_cast<uint32_t>(to_float(v)));
      } else {
        w.put_u64(bits_of(v));
      }
    });
    return;
  }
  w.put_u64(bits_of(grid_.origin));
  w.put_u64(bits_of(grid_.step));
  index_.write_header(w);
  correction_.write_header(w);
  for_each_present([&](page_row_t& row) {
    const double_value_t* slot = row.slot<double_value_t>(off);
    index_.write_value(w, slot->grid_index);
    w.put_bit(slot->grid_correction != 0);
    if (slot->grid_correction != 0) correction_.write_value(w, slot->grid_correction);
  });
}

template <class Data>
void stdDblCompressor<Data>::decode(bit_reader_t& r) {
  grid_mode_ = false;
  if (!read_mask(r)) return;
  const uint32_t off = offset();
  if (!r.get_bit()) {
    for_each_value([&](page_row_t& row) {
      if constexpr (Data::kFloat) {
        row.slot<double_value_t>(off)->value = static_cast<double>(std::bit_cast<float>(r.get(32)));
      } else {
        row.slot<double_value_t>(off)->value = from_bits(r.get_u64());
      }
    });
    return;
  }
  grid_mode_ = true;
  grid_.origin = from_bits(r.get_u64());
  grid_.step = from_bits(r.get_u64());
  index_.read_header(r);
  correction_.read_header(r);
  // Indexes and corrections in one tight loop over a copy of the reader, then the values.
  const size_t n = static_cast<size_t>(presence_.value_count() - presence_.absent_count());
  pairs_.resize(2 * n);
  bit_reader_t lr = r;
  int64_t* p = pairs_.data();
  for (size_t i = 0; i < n; ++i, p += 2) {
    p[0] = index_.read_value(lr);
    p[1] = lr.get_bit() ? correction_.read_value(lr) : 0;
  }
  r = lr;
  const gridData grid = grid_;
  const int64_t* q = pairs_.data();
  for_each_value([&](page_row_t& row) {
    double_value_t* slot = row.slot<double_value_t>(off);
    slot->value = gridData::restore(grid.value_at(q[0]), q[1]);
    slot->grid_index = q[0];
    slot->grid_correction = q[1];
    q += 2;
  });
}

template class stdDblCompressor<baseDoubleData>;
template class stdDblCompressor<dbl2FloatData>;

// ---- NumlenDblCompressor ----

int32_t NumlenDblCompressor::size() const {
  if (!values_follow()) return 8 + mask_bits();
  const int64_t values = grid_mode_ ? int64_t{128} + index_.cost() + correction_.cost() : int64_t{64} * value_count_;
  const int64_t total = 8 + mask_bits() + 1 + values;
  return static_cast<int32_t>(total < INT32_MAX ? total : INT32_MAX);
}

void NumlenDblCompressor::reset() {
  maskedCompressor::reset();
  index_.reset_model();
  correction_.reset_model();
  grid_mode_ = false;
  grid_ = {};
  value_count_ = 0;
  size_bits_ = size();
}

bool NumlenDblCompressor::count_on_grid(page_row_t& row, uint32_t off) {
  double_value_t* slot = row.slot<double_value_t>(off);
  int64_t k;
  if (!std::isfinite(slot->value) || !grid_.index_of(slot->value, &k)) return false;
  slot->grid_index = k;
  slot->grid_correction = gridData::exact_correction(slot->value, grid_.value_at(k));
  index_.add_value(k);
  correction_.add_value(slot->grid_correction);
  return true;
}

int32_t NumlenDblCompressor::add_value(const page_row_t& row) {
  if (count_presence(row)) {
    ++value_count_;
    if (grid_mode_ && !count_on_grid(const_cast<page_row_t&>(row), offset())) grid_mode_ = false;
  }
  return size_bits_ = size();
}

int32_t NumlenDblCompressor::recompute_size() {
  reset();
  if (gather_and_find_grid()) {
    index_.reset_model();
    correction_.reset_model();
    const uint32_t off = offset();
    bool ok = true;
    for_each_present([&](page_row_t& row) { ok = ok && count_on_grid(row, off); });
    const int64_t grid_bits = int64_t{128} + index_.cost() + correction_.cost();
    if (!ok || grid_bits >= int64_t{64} * value_count_) grid_mode_ = false;
  }
  return size_bits_ = size();
}

void NumlenDblCompressor::encode(bit_writer_t& w) {
  if (!write_mask(w)) return;
  w.put_bit(grid_mode_);
  const uint32_t off = offset();
  if (!grid_mode_) {
    for_each_present([&](page_row_t& row) { w.put_u64(bits_of(row.slot<double_value_t>(off)->value)); });
    return;
  }
  w.put_u64(bits_of(grid_.origin));
  w.put_u64(bits_of(grid_.step));
  index_.write_model(w);
  correction_.write_model(w);
  index_.set_previous(0);
  correction_.set_previous(0);
  for_each_present([&](page_row_t& row) {
    const double_value_t* slot = row.slot<double_value_t>(off);
    index_.encode_next(w, slot->grid_index);
    correction_.encode_next(w, slot->grid_correction);
  });
}

void NumlenDblCompressor::decode(bit_reader_t& r) {
  grid_mode_ = false;
  if (!read_mask(r)) return;
  const uint32_t off = offset();
  if (!r.get_bit()) {
    for_each_value([&](page_row_t& row) { row.slot<double_value_t>(off)->value = from_bits(r.get_u64()); });
    return;
  }
  grid_mode_ = true;
  grid_.origin = from_bits(r.get_u64());
  grid_.step = from_bits(r.get_u64());
  index_.read_model(r);
  correction_.read_model(r);
  const size_t n = static_cast<size_t>(presence_.value_count() - presence_.absent_count());
  pairs_.resize(2 * n);
  NumlenCompressor::read_pairs(r, index_, correction_, pairs_.data(), n);
  const gridData grid = grid_;
  const int64_t* q = pairs_.data();
  for_each_value([&](page_row_t& row) {
    double_value_t* slot = row.slot<double_value_t>(off);
    slot->grid_index = q[0];
    slot->grid_correction = q[1];
    slot->value = gridData::exact_restore(grid.value_at(q[0]), q[1]);
    q += 2;
  });
}

}  // namespace qzd

/*
 * Sizes, writes and reads integer sequences as fixed-width offsets from either a minimum or a
 * smallest difference. Counting keeps running ranges and re-runs the estimate after every change,
 * so mode and width match the statistics when the header is written. Writing or reading the header
 * fixes the reference value and restarts the running state, so it must come before the values.
 * Batch reading gives the same values as one-at-a-time reading and leaves the same state behind.
 */
#include "db/codecs/int_compressors.h"

#include <limits>

#include "core/engine_error.h"

namespace qzd {

// ---- base-and-width scheme ----

template <class Data>
void baseIntCompressorImpl<Data>::reset() {
  stats_.min = std::numeric_limits<value_t>::max();
  stats_.max = std::numeric_limits<value_t>::min();
  stats_.dmin = std::numeric_limits<value_t>::max();
  stats_.dmax = std::numeric_limits<value_t>::min() + 1;
  stats_.last = 0;
  stats_.count = 0;
  stats_.escapes = 0;
  stats_.unordered = false;
  saved_ = stats_;
  estimate();
}

template <class Data>
int32_t baseIntCompressorImpl<Data>::add_value(value_t v) {
  stats_t& s = stats_;
  // `last` is set only by values counted in order, so the first of them has no difference to
  // record.
  if (s.count - s.escapes > 0) {
    // Unsigned subtraction wraps instead of overflowing: in 32 bits, 2147483647 followed by
    // -2147483648 gives d = 1.
    const value_t d = static_cast<value_t>(static_cast<uvalue_t>(v) - static_cast<uvalue_t>(s.last));
    if (d < s.dmin) s.dmin = d;
    if (d > s.dmax) s.dmax = d;
  }
  s.last = v;
  if (v < s.min) s.min = v;
  if (v > s.max) s.max = v;
  ++s.count;
  return estimate();
}

template <class Data>
int32_t baseIntCompressorImpl<Data>::add_escape(value_t v) {
  stats_t& s = stats_;
  if (v < s.min) s.min = v;
  if (v > s.max) s.max = v;
  ++s.count;
  ++s.escapes;
  return estimate();
}

template <class Data>
int32_t baseIntCompressorImpl<Data>::remove_estimate() {
  if (stats_.count > 0) --stats_.count;
  stats_.unordered = true;
  return estimate();
}

template <class Data>
int32_t baseIntCompressorImpl<Data>::estimate() {
  const stats_t& s = stats_;
  const int64_t n = s.count;
  if (n == 0) {
    base_mode_ = true;
    width_ = 0;
    size_bits_ = W_ + V + 2;
    return size_bits_;
  }
  const int wb = bit_length64(static_cast<uvalue_t>(static_cast<uvalue_t>(s.max) - static_cast<uvalue_t>(s.min)));
  const int64_t base_est = W_ + wb * n + V + 2;
  base_mode_ = true;
  width_ = wb;
  int64_t est = base_est;
  // A single value has no difference; escapes are only written in base mode.
  if (s.escapes == 0 && !s.unordered && n > 1) {
    const int wd = bit_length64(static_cast<uvalue_t>(static_cast<uvalue_t>(s.dmax) - static_cast<uvalue_t>(s.dmin)));
    // The first value costs V bits and the other n - 1 cost wd each. For 0, 3, ..., 57 (n = 20, V
    // = 32, W = 6), base mode takes 6 + 6 * 20 + 32 + 2 = 160 bits and delta mode 6 + 0 + 64 + 2 =
    // 72. A tie goes to delta mode.
    const int64_t delta_est = W_ + wd * (n - 1) + 2 * V + 2;
    if (!(base_est < delta_est)) {
      base_mode_ = false;
      width_ = wd;
      est = delta_est;
    }
  }
  size_bits_ = static_cast<int32_t>(est < INT32_MAX ? est : INT32_MAX);
  return size_bits_;
}

template <class Data>
void baseIntCompressorImpl<Data>::write_header(bit_writer_t& w) {
  if (width_ >= (1 << W_)) raise_error("base-width: width does not fit");
  escapes_ = stats_.escapes > 0;
  // Counted escapes force base mode in `estimate`, so `dmin` is only written with E = 0 and needs
  // no reduction.
  r_ = static_cast<uvalue_t>(base_mode_ ? stats_.min : stats_.dmin);
  w.put(escapes_ ? 1u : 0u, 1);
  w.put(base_mode_ ? 1u : 0u, 1);
  w.put(static_cast<uint32_t>(width_), W_);
  w.put_bits64(r_, V);
  first_ = true;
  prev_ = 0;
}

template <class Data>
void baseIntCompressorImpl<Data>::read_header(bit_reader_t& r) {
  escapes_ = r.get(1) != 0;
  base_mode_ = r.get(1) != 0;
  width_ = static_cast<int>(r.get(W_));
  if (width_ > V) raise_error("base-width: corrupt width");
  r_ = static_cast<uvalue_t>(r.get_bits64(V));
  // Shifting a 64-bit value by 64 is undefined, so the full mask is a separate case.
  mask_ = width_ >= 64 ? ~uint64_t{0} : (uint64_t{1} << width_) - 1;
  first_ = true;
  prev_ = 0;
}

template <class Data>
void baseIntCompressorImpl<Data>::read_values(bit_reader_t& r, value_t* out, size_t count, ptrdiff_t stride) {
  const int w = width_;
  // Escapes vary in length and break the fixed stride, but base mode ignores E.
  if (!(w <= bit_reader_t::kWindowBits && (base_mode_ || !escapes_))) {
    for (size_t i = 0; i < count; ++i, out += stride) *out = read_value(r);
    return;
  }
  // Delta mode starts with its plain first value.
  if (!base_mode_ && first_ && count > 0) {
    *out = read_value(r);
    out += stride;
    --count;
  }
  // Fixed-width fields: every window holds floor(held / w) whole values, unpacked without
  // further checks. The loop works on a copy of the reader and of P, which stores through
  // `out` cannot touch, so they stay in registers.
  bit_reader_t lr = r;
  const uint64_t mask = mask_;
  const uvalue_t rr = r_;
  const bool base = base_mode_;
  uvalue_t prev = prev_;
  size_t i = 0;
  // Zero-width values take no bits from the stream; handling them here also keeps w = 0 out of the
  // divisions below.
  if (w == 0) {
    for (; i < count; ++i, out += stride) {
      if (!base) prev = static_cast<uvalue_t>(prev + rr);
      *out = static_cast<value_t>(base ? rr : prev);
    }
  }
  const int per_window = w > 0 ? bit_reader_t::kWindowBits / w : 0;
  while (i < count) {
    uint64_t win = lr.window();
    size_t k = static_cast<size_t>(lr.held() >= bit_reader_t::kWindowBits ? per_window : lr.held() / w);
    if (k == 0) lr.skip(w);  // the stream ends inside the value: raises
    // The window may hold bits that belong to whatever follows the last value.
    if (k > count - i) k = count - i;
    lr.skip(static_cast<int>(k) * w);
    if (base) {
      for (size_t j = 0; j < k; ++j, out += stride, win >>= w) *out = static_cast<value_t>(static_cast<uvalue_t>((win & mask) + rr));
    } else {
      for (size_t j = 0; j < k; ++j, out += stride, win >>= w) {
        prev = static_cast<uvalue_t>(prev + rr + (win & mask));
        *out = static_cast<value_t>(prev);
      }
    }
    i += k;
  }
  // Hands P and the stream position back, so later reads continue after this batch.
  prev_ = prev;
  r = lr;
}

template class baseIntCompressorImpl<baseIntData>;
template class baseIntCompressorImpl<baseInt64Data>;

}  // namespace qzd

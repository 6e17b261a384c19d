// Integer column coders and the base-and-width integer scheme.
//
// The base-and-width scheme: every value as a fixed-width offset from the page
// minimum (base mode), or as a fixed-width offset of its difference from the previous
// value (delta mode), with an escape for outliers in delta mode.
//
// Section (V = 32 or 64 value bits; W = width field bits, 6 or 7):
//   E   1   escapes are in use (meaningful in delta mode only)
//   M   1   1 = base mode, 0 = delta mode
//   w   W   width of each coded value (at most V)
//   R   V   base mode: the minimum B; delta mode: the delta base D (the smallest difference,
//           minus 1 when E = 1); 64 bits are written low word first
//   values, one per value in order:
//     base mode   u = v - B in w bits
//     delta mode  the first value plainly in V bits, then u in w bits each:
//                 E = 0 or u != 0:  v = P + D + u, and P = v
//                 E = 1 and u = 0:  an escape: |v| as vluint7 (V-bit form), then a sign
//                                   bit (1 = negative); P is left alone
// All arithmetic is modulo 2^V, so any 32-bit page fits a width of at most 32.
//
// A width above V raises "base-width: corrupt width".
#pragma once

#include <cstddef>
#include <cstdint>

#include "db/codecs/bit_stream.h"

namespace qzd {

// Value types of the scheme.
struct baseIntData {
  using value_t = int32_t;
  using uvalue_t = uint32_t;
  static constexpr int kBits = 32;
};
struct baseInt64Data {
  using value_t = int64_t;
  using uvalue_t = uint64_t;
  static constexpr int kBits = 64;
};

template <class Data>
class baseIntCompressorImpl {
 public:
  using value_t = typename Data::value_t;
  using uvalue_t = typename Data::uvalue_t;
  static constexpr int V = Data::kBits;

  explicit baseIntCompressorImpl(int width_field_bits = 6) : W_(width_field_bits) { reset(); }

  int width_field_bits() const { return W_; }
  void set_width_field_bits(int W) {
    W_ = W;
    estimate();
  }

  // ---- statistics (encoder) ----

  // No values: base mode, width 0, estimate W + V + 2.
  void reset();
  // Counts v after every value counted so far; returns the new estimate in bits.
  int32_t add_value(value_t v);
  // As `add_value`, keeping the statistics before it for `restore_saved`.
  int32_t add_value_saved(value_t v) {
    saved_ = stats_;
    return add_value(v);
  }
  void restore_saved() {
    stats_ = saved_;
    estimate();
  }
  // Counts a value out of order (an escape): it widens the value range, not the
  // difference range, and forces base mode.
  int32_t add_escape(value_t v);
  // Chooses the mode and width; returns the section's size in bits.
  int32_t estimate();
  int32_t size_bits() const { return size_bits_; }
  bool base_mode() const { return base_mode_; }
  int width() const { return width_; }
  int64_t count() const { return stats_.count; }

  // ---- writing, from the statistics ----

  // E, M, w, R; raises "base-width: width does not fit" when the width needs more than W
  // bits. Resets the running state of `write_value`.
  void write_header(bit_writer_t& w);
  // The next value, in the order the values were counted.
  void write_value(bit_writer_t& w, value_t v) {
    if (base_mode_) {
      w.put_bits64(static_cast<uvalue_t>(static_cast<uvalue_t>(v) - r_), width_);
    } else if (first_) {
      w.put_bits64(static_cast<uvalue_t>(v), V);
      first_ = false;
      prev_ = static_cast<uvalue_t>(v);
    } else {
      w.put_bits64(static_cast<uvalue_t>(static_cast<uvalue_t>(v) - prev_ - r_), width_);
      prev_ = static_cast<uvalue_t>(v);
    }
  }
  void write_values(bit_writer_t& w, const value_t* values, size_t count, ptrdiff_t stride) {
    for (size_t i = 0; i < count; ++i, values += stride) write_value(w, *values);
  }

  // ---- reading ----

  void read_header(bit_reader_t& r);
  // The next value; may be called one value at a time, keeping P between calls.
  value_t read_value(bit_reader_t& r) {
    if (base_mode_) {
      if (width_ <= bit_reader_t::kWindowBits) {
        const uint64_t win = r.window();
        r.skip(width_);
        return static_cast<value_t>(static_cast<uvalue_t>((win & mask_) + r_));
      }
      return static_cast<value_t>(static_cast<uvalue_t>(r.get_bits64(width_) + r_));
    }
    return read_delta(r);
  }
  void read_values(bit_reader_t& r, value_t* out, size_t count, ptrdiff_t stride);

 private:
  struct stats_t {
    value_t min, max;            // value range
    value_t dmin, dmax;          // range of differences between consecutive values
    value_t last;                // last value counted in order
    int64_t count;               // values counted, escapes included
    int64_t escapes;
  };

  value_t read_delta(bit_reader_t& r);

  int W_;
  stats_t stats_{};
  stats_t saved_{};
  int32_t size_bits_ = 0;
  bool base_mode_ = true;
  int width_ = 0;
  bool escapes_ = false;  // E
  // Running state of reading and writing: R (B or D), P, the first delta value pending.
  uvalue_t r_ = 0;
  uvalue_t prev_ = 0;
  uint64_t mask_ = 0;
  bool first_ = true;
};

extern template class baseIntCompressorImpl<baseIntData>;
extern template class baseIntCompressorImpl<baseInt64Data>;

}  // namespace qzd

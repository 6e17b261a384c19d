// Format: doc/file-format.md, section 'Integer coders'.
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
//
// Integer column coders (section after the coder kind and the presence mask of
// db/codecs/bit_compressor.h, only when the mask says values follow):
//   stdBaseIntCompressor<...>     a base-and-width section: int family V = 32, W = 6;
//                                 int64 family V = 64, W = 6
//   stdInt64Compressor7           the same with V = 64, W = 7 (widths up to 64)
//   generalNumlenCompressor<...>  F = the first value as svarint64 (sign-extended from
//                                 32 bits in the int family), a number-length model
//                                 (db/codecs/numlen_huffman.h, width mode 32 or 64), then
//                                 one coded value per further value
// Values come from the row's 64-bit slot (intValGet: its low 32 bits; int64ValGet), or
// from the child page of every entry of an internal page (addrValGet).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "db/codecs/bit_compressor.h"
#include "db/codecs/bit_stream.h"
#include "db/codecs/general_int_compressor.h"
#include "db/codecs/numlen_huffman.h"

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
  void save() { saved_ = stats_; }
  void restore_saved() {
    stats_ = saved_;
    estimate();
  }
  // Counts a value out of order (an escape): it widens the value range, not the
  // difference range, and forces base mode.
  int32_t add_escape(value_t v);
  // Takes one value out: the count drops and base mode is forced (the differences between
  // the values left are no longer known); the value range stays, so it still covers every
  // value left. Returns the new estimate.
  int32_t remove_estimate();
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
  [[gnu::always_inline]] value_t read_value(bit_reader_t& r) {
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
    bool unordered;              // a value was taken out: base mode only
  };

  [[gnu::always_inline]] value_t read_delta(bit_reader_t& r) {
    if (first_) {
      first_ = false;
      prev_ = static_cast<uvalue_t>(r.get_bits64(V));
      return static_cast<value_t>(prev_);
    }
    const uvalue_t u = static_cast<uvalue_t>(r.get_bits64(width_));
    if (escapes_ && u == 0) {
      const uvalue_t magnitude =
          V == 32 ? static_cast<uvalue_t>(r.get_vluint7()) : static_cast<uvalue_t>(r.get_vluint7_64());
      return static_cast<value_t>(r.get(1) != 0 ? static_cast<uvalue_t>(0 - magnitude) : magnitude);
    }
    prev_ = static_cast<uvalue_t>(prev_ + r_ + u);
    return static_cast<value_t>(prev_);
  }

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

// The 32-bit base-and-width scheme as a `generalIntCompressor`: the section's header, then
// one value per call (the previous value is kept between calls).
class generalStdIntComp final : public generalIntCompressor {
 public:
  void read_header(bit_reader_t& r) override { impl_.read_header(r); }
  void read_value(bit_reader_t& r, int32_t* out) override { *out = impl_.read_value(r); }

  baseIntCompressorImpl<baseIntData>& scheme() { return impl_; }

 private:
  baseIntCompressorImpl<baseIntData> impl_{6};
};

// ---- value getters ----

// The row's column value, as a 32-bit integer.
struct intValGet {
  using data = baseIntData;
  static constexpr bool kChildPages = false;
  static constexpr int32_t kBaseKind = 1;
  static constexpr int32_t kNumlenKind = 3;
};
// The child page of every entry of an internal page.
struct addrValGet {
  using data = baseIntData;
  static constexpr bool kChildPages = true;
  static constexpr int32_t kBaseKind = 2;
  static constexpr int32_t kNumlenKind = 4;
};
// The row's column value, as a 64-bit integer.
struct int64ValGet {
  using data = baseInt64Data;
  static constexpr bool kChildPages = false;
  static constexpr int32_t kBaseKind = 1;
  static constexpr int32_t kNumlenKind = 3;
};

// Shared by the integer coders: value access through a getter.
template <class Get>
class intColumnCompressor : public maskedCompressor {
 public:
  using value_t = typename Get::data::value_t;

  int32_t recompute_size() override {
    reset();
    presence_.for_each_considered([&](page_row_t& row) { add_value(row); });
    return size_bits_;
  }
  int32_t total_size_bits() override {
    prepare_statistics(nullptr);
    return size_bits_;
  }
  void reset_statistics(bool) override { reset(); }
  int32_t remove_value_estimate(const page_row_t& row) override { return this->remove_value(row, false); }

 protected:
  intColumnCompressor() : maskedCompressor(Get::kChildPages) {}

  // Where the column's values sit in a row (unused for child pages).
  uint32_t offset() const { return Get::kChildPages ? 0 : context_->layout->slot_offset(column_); }
  static value_t get(const page_row_t& row, uint32_t offset) {
    if constexpr (Get::kChildPages) {
      return static_cast<value_t>(row.child);
    } else {
      return static_cast<value_t>(*row.slot<int64_t>(offset));
    }
  }
  static void set(page_row_t& row, uint32_t offset, value_t v) {
    if constexpr (Get::kChildPages) {
      row.child = static_cast<int32_t>(v);
    } else {
      *row.slot<int64_t>(offset) = v;
    }
  }
  // The mask's size, and whether a value section follows it. A page without considered
  // rows writes the mask bit 0 and an empty value section.
  int32_t mask_bits() const { return presence_.value_count() == 0 ? presence_.header_bits() + 1 : presence_.size_bits(); }
  bool values_follow() const { return presence_.absent_count() == 0 || !presence_.all_absent(); }
};

// Kinds 1 and 2 of the int family, kind 1 of the int64 family: base-and-width sections.
template <class Get>
class stdBaseIntCompressor : public intColumnCompressor<Get> {
  using base = intColumnCompressor<Get>;

 public:
  stdBaseIntCompressor() = default;

  int32_t kind() const override { return Get::kBaseKind; }
  int32_t add_value(const page_row_t& row) override {
    this->prepare_statistics(&row);
    if (this->count_presence(row)) impl_.add_value(base::get(row, this->offset()));
    return this->size_bits_ = size();
  }
  int32_t add_value_saved(const page_row_t& row) override {
    this->prepare_statistics(&row);
    saved_mask_ = this->presence_;
    impl_.save();
    if (this->count_presence(row)) impl_.add_value(base::get(row, this->offset()));
    return this->size_bits_ = size();
  }
  // A value between counted values is an escape: base mode from now on.
  int32_t add_value_inserted(const page_row_t& row) override {
    this->prepare_statistics(&row);
    if (this->count_presence(row)) impl_.add_escape(base::get(row, this->offset()));
    return this->size_bits_ = size();
  }
  int32_t remove_value(const page_row_t& row, bool restore) override {
    this->prepare_statistics(nullptr);
    if (restore) {
      this->presence_ = saved_mask_;
      impl_.restore_saved();
    } else {
      const bool present = this->presence_.is_present(row);
      this->presence_.remove(present);
      if (present) impl_.remove_estimate();
    }
    return this->size_bits_ = size();
  }
  // The size less the row's value: its width, or the row's mask bit.
  int32_t size_without(const page_row_t& row) override {
    this->prepare_statistics(nullptr);
    return this->size_bits_ - (this->presence_.is_present(row) ? impl_.width() : 1);
  }
  void reset() override {
    base::reset();
    impl_.reset();
    this->size_bits_ = size();
  }
  void encode(bit_writer_t& w) override {
    this->prepare_statistics(nullptr);
    if (!this->write_mask(w)) return;
    impl_.write_header(w);
    const uint32_t off = this->offset();
    this->for_each_present([&](page_row_t& row) { impl_.write_value(w, base::get(row, off)); });
  }
  void decode(bit_reader_t& r) override {
    // The statistics are counted from the rows read when an operation needs them.
    this->size_valid_ = 0;
    if (!this->read_mask(r)) return;
    impl_.read_header(r);
    // The values in one tight loop, then into the rows.
    values_.resize(static_cast<size_t>(this->presence_.value_count() - this->presence_.absent_count()));
    impl_.read_values(r, values_.data(), values_.size(), 1);
    const uint32_t off = this->offset();
    const typename base::value_t* v = values_.data();
    this->for_each_value([&](page_row_t& row) { base::set(row, off, *v++); });
  }

 protected:
  explicit stdBaseIntCompressor(int width_field_bits) : impl_(width_field_bits) {}
  int32_t size() const { return 8 + this->mask_bits() + (this->values_follow() ? impl_.size_bits() : 0); }

  baseIntCompressorImpl<typename Get::data> impl_;
  stdBitCompressor saved_mask_;                  // the mask before `add_value_saved`
  std::vector<typename base::value_t> values_;  // decoding scratch, kept between pages
};

// Kind 2 of the int64 family: the base-and-width section with a 7-bit width field.
class stdInt64Compressor7 final : public stdBaseIntCompressor<int64ValGet> {
 public:
  stdInt64Compressor7() : stdBaseIntCompressor<int64ValGet>(7) {}
  int32_t kind() const override { return 2; }
};

// Kinds 3 and 4 of the int family, kind 3 of the int64 family: number-length sections.
template <class Get>
class generalNumlenCompressor final : public intColumnCompressor<Get> {
  using base = intColumnCompressor<Get>;

 public:
  generalNumlenCompressor() : model_(Get::data::kBits) {}

  int32_t kind() const override { return Get::kNumlenKind; }
  // Every considered row counted as `add_value` counts it, the size asked for once at the
  // end: the model's codes and costs are those of asking after every row, without a code
  // rebuilt for each new symbol on the way. Only the delta mode is counted: a page counted
  // in order stays in it, and the base mode is counted afresh from the values whenever the
  // coder switches to it, so nothing reads what it would have counted here.
  int32_t recompute_size() override {
    reset();
    const uint32_t off = this->offset();
    // The values after F, gathered and then counted in one pass.
    values_.clear();
    this->presence_.for_each_considered([&](page_row_t& row) {
      if (!this->count_presence(row)) return;
      const int64_t v = base::get(row, off);
      if (!has_first_) {
        set_first(v);
        model_.set_previous(v);
      } else {
        values_.push_back(v);
      }
    });
    model_.count_delta_values(values_.data(), values_.size(), sizeof(int64_t));
    return this->size_bits_ = size();
  }
  int32_t add_value(const page_row_t& row) override {
    this->prepare_statistics(&row);
    if (this->count_presence(row)) {
      const int64_t v = base::get(row, this->offset());
      if (!has_first_) {
        set_first(v);
        model_.set_previous(v);
      } else {
        model_.add_value(v);
      }
    }
    return this->size_bits_ = size();
  }
  int32_t add_value_saved(const page_row_t& row) override {
    this->prepare_statistics(&row);
    saved_mask_ = this->presence_;
    saved_first_ = first_;
    saved_has_first_ = has_first_;
    model_.save_state();
    return add_value(row);
  }
  // A value between counted values is counted in the base mode only (the page switches to
  // base mode); one placed before the first value becomes F, and the old F is counted.
  int32_t add_value_inserted(const page_row_t& row) override {
    this->prepare_statistics(&row);
    if (!this->count_presence(row)) return this->size_bits_ = size();
    const int64_t v = base::get(row, this->offset());
    if (!has_first_) {
      set_first(v);
      model_.set_previous(v);
      return this->size_bits_ = size();
    }
    switch_to_base(&row);
    if (this->first_present_row() == &row) {
      model_.add_base_value(first_);
      set_first(v);
    } else {
      model_.add_base_value(v);
    }
    return this->size_bits_ = size();
  }
  int32_t remove_value(const page_row_t& row, bool restore) override {
    this->prepare_statistics(nullptr);
    if (restore) {
      this->presence_ = saved_mask_;
      first_ = saved_first_;
      has_first_ = saved_has_first_;
      first_value_bits_ = svarint64_bits(first_);
      model_.restore_state();
      return this->size_bits_ = size();
    }
    const bool present = this->presence_.is_present(row);
    if (present) {
      if (this->first_present_row() == &row) {
        // The next value becomes F and leaves the model.
        const page_row_t* next = next_present_row(row);
        if (next == nullptr) {
          has_first_ = false;
        } else {
          switch_to_base(nullptr);
          const int64_t v = base::get(*next, this->offset());
          model_.remove_base_value(v);
          set_first(v);
        }
      } else {
        switch_to_base(nullptr);
        model_.remove_base_value(base::get(row, this->offset()));
      }
    }
    this->presence_.remove(present);
    return this->size_bits_ = size();
  }
  // The number-length model's tables from another coder of this class.
  void copy_state(const stdACompressor* other) override {
    reset();
    if (const auto* o = dynamic_cast<const generalNumlenCompressor*>(other)) model_.copy_model(o->model_);
    this->size_bits_ = size();
  }
  void reset() override {
    base::reset();
    model_.reset_model();
    has_first_ = false;
    first_ = 0;
    first_value_bits_ = 8;
    this->size_bits_ = size();
  }
  void encode(bit_writer_t& w) override {
    this->prepare_statistics(nullptr);
    if (!this->write_mask(w)) return;
    w.put_svarint64(first_);
    model_.write_model(w);
    model_.set_previous(first_);
    const uint32_t off = this->offset();
    bool first = true;
    this->for_each_present([&](page_row_t& row) {
      if (first) {
        first = false;
        return;
      }
      model_.encode_next(w, base::get(row, off));
    });
  }
  void decode(bit_reader_t& r) override {
    // The statistics are counted from the rows read when an operation needs them.
    this->size_valid_ = 0;
    if (!this->read_mask(r)) return;
    const auto f = static_cast<typename base::value_t>(r.get_svarint64());
    model_.read_model(r);
    model_.set_previous(f);
    // F and the coded values in one tight loop, then into the rows.
    const size_t n = static_cast<size_t>(this->presence_.value_count() - this->presence_.absent_count());
    values_.resize(n > 0 ? n : 1);
    values_[0] = f;
    if (n > 1) model_.read_value_batch(r, values_.data() + 1, n - 1, 1);
    const uint32_t off = this->offset();
    const int64_t* v = values_.data();
    this->for_each_value([&](page_row_t& row) { base::set(row, off, static_cast<typename base::value_t>(*v++)); });
  }

  // Bits of F's svarint form.
  int32_t first_value_bits() const { return first_value_bits_; }

 private:
  int32_t size() const {
    return 8 + this->mask_bits() + (this->values_follow() ? first_value_bits_ + model_.cost() : 0);
  }
  void set_first(int64_t v) {
    has_first_ = true;
    first_ = v;
    first_value_bits_ = svarint64_bits(v);
  }
  // The first present row after `row`, or null.
  const page_row_t* next_present_row(const page_row_t& row) const {
    const page_row_t* next = nullptr;
    bool after = false;
    this->presence_.for_each_considered([&](page_row_t& r) {
      if (next) return;
      if (after && this->presence_.is_present(r)) next = &r;
      if (&r == &row) after = true;
    });
    return next;
  }
  // Before the first count out of order: base mode with B the mean of the values in the
  // model, counted afresh against it. The model holds every present row but the one that
  // gave F and `skip` (a row not counted yet).
  void switch_to_base(const page_row_t* skip) {
    if (model_.base_mode()) return;
    std::vector<int64_t> values;
    const uint32_t off = this->offset();
    bool first = true;
    this->for_each_present([&](page_row_t& r) {
      if (&r == skip) return;
      if (first) {
        first = false;
        return;
      }
      values.push_back(base::get(r, off));
    });
    model_.switch_to_base(values.data(), values.size());
  }

  NumlenCompressor model_;
  stdBitCompressor saved_mask_;  // the state before `add_value_saved`
  int64_t saved_first_ = 0;
  bool saved_has_first_ = false;
  std::vector<int64_t> values_;  // decoding scratch, kept between pages
  int64_t first_ = 0;
  int32_t first_value_bits_ = 8;
  bool has_first_ = false;
};

}  // namespace qzd

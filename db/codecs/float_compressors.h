// Floating-point column coders and the regular grids under a page's values.
//
// A grid is an origin O and a step S. A value v has the grid index
// k = floor((v - O) / S + 0.5) (a 64-bit integer) and the grid value g = k * S + O, both
// evaluated in double precision without contraction, so every reader computes the same g.
// Pages on a grid store k per value and a correction that turns g back into v:
//
//   exact correction (NumlenDblCompressor)   c = bits(v) - bits(g) modulo 2^64
//   significand correction (stdDblCompressor) c = 0 restores g; otherwise
//       M = 53-bit significand of g (implicit one included) + c, renormalised into
//       [2^52, 2^53) by shifting and moving the exponent; the value has g's sign, the
//       moved exponent and the low 52 bits of M.
//
// Restoring a significand correction that would leave no significand, or an exponent
// outside the 11-bit field, raises "double: corrupt correction".
//
// Column sections (after the coder kind and the presence mask, when values follow):
//
//   stdDblCompressor (double kind 1, float kind 1)
//     G      1 bit    1 = grid mode
//     G = 0: per value its IEEE bits: 64 (put_u64) for doubles, 32 (the value rounded to
//            single precision) for floats
//     G = 1: O, S     64 bits each, IEEE doubles
//            index header, correction header: 64-bit base-and-width sections, W = 6
//            per value: k (index coder), C (1 bit: a correction follows), the correction
//            (correction coder, which sees only the rows with C = 1)
//   NumlenDblCompressor (double kind 2)
//     G      1 bit
//     G = 0: 64 bits per value
//     G = 1: O, S; index model, correction model (number-length, width mode 64);
//            per value k, then the exact correction c
//
// Pages of 99 values or fewer are written plainly; larger ones on the grid `find_grid`
// finds, when every value restores bit for bit from its index and correction (the
// encoder chooses corrections that do, so both kinds are lossless) and the grid form is
// smaller than the plain one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "db/codecs/bit_compressor.h"
#include "db/codecs/int_compressors.h"
#include "db/codecs/numlen_huffman.h"

namespace qzd {

struct gridData {
  double origin = 0;
  double step = 0;

  // k of v; false when it is not a finite 64-bit index.
  bool index_of(double v, int64_t* k) const;
  double value_at(int64_t k) const { return static_cast<double>(k) * step + origin; }

  // bits(g) + c.
  static double exact_restore(double g, int64_t correction);
  static int64_t exact_correction(double v, double g);
  // The significand rule above.
  static double restore(double g, int64_t correction);
  // A grid index and significand correction that restore v exactly, trying k and its two
  // neighbours; false when none does (the page is then stored plainly). Only finite
  // normal values or values equal to their grid value qualify.
  bool snap(double v, int64_t* k, int64_t* correction) const;
};

// Finds a grid under the values (sorted in place); false when there is none. The origin
// is the smallest value. `tolerance` is the smallest step considered.
bool find_grid(double* values, size_t n, double tolerance, double* origin, double* step);

// Small integers p, q with a : b close to p : q, for positive a <= b whose exponents differ
// by at most 7; false otherwise.
bool ratio_convergent(double a, double b, int64_t* p, int64_t* q);

// ---- column coders ----

// Value flavours of stdDblCompressor.
struct baseDoubleData {
  static constexpr bool kFloat = false;
};
struct dbl2FloatData {
  static constexpr bool kFloat = true;
};

// Pages with fewer values are stored plainly.
inline constexpr int32_t kGridMinValues = 100;
inline constexpr double kGridTolerance = 1e-7;

// Shared by the floating-point coders: the slot access and the grid search.
class floatColumnCompressor : public maskedCompressor {
 protected:
  uint32_t offset() const { return context_->layout->slot_offset(column_); }
  int32_t mask_bits() const { return presence_.value_count() == 0 ? presence_.header_bits() + 1 : presence_.size_bits(); }
  bool values_follow() const { return presence_.absent_count() == 0 || !presence_.all_absent(); }
  // Counts the mask and gathers the present values; then tries a grid under them.
  bool gather_and_find_grid();

  bool grid_mode_ = false;
  gridData grid_;
  int32_t value_count_ = 0;
  std::vector<double> scratch_;
  std::vector<int64_t> pairs_;  // decoding scratch: k and correction per value
};

template <class Data>
class stdDblCompressor final : public floatColumnCompressor {
 public:
  stdDblCompressor() = default;

  int32_t kind() const override { return 1; }
  int32_t add_value(const page_row_t& row) override;
  void reset() override;
  int32_t recompute_size() override;
  void encode(bit_writer_t& w) override;
  void decode(bit_reader_t& r) override;

 private:
  static constexpr int kPlainBits = Data::kFloat ? 32 : 64;
  int32_t size() const;
  // Counts one present row in grid mode; false when its value has no exact grid form.
  bool count_on_grid(page_row_t& row, uint32_t offset);

  baseIntCompressorImpl<baseInt64Data> index_{6};
  baseIntCompressorImpl<baseInt64Data> correction_{6};
};

class NumlenDblCompressor final : public floatColumnCompressor {
 public:
  NumlenDblCompressor() : index_(64), correction_(64) {}

  int32_t kind() const override { return 2; }
  int32_t add_value(const page_row_t& row) override;
  void reset() override;
  int32_t recompute_size() override;
  void encode(bit_writer_t& w) override;
  void decode(bit_reader_t& r) override;

 private:
  int32_t size() const;
  bool count_on_grid(page_row_t& row, uint32_t offset);

  NumlenCompressor index_;
  NumlenCompressor correction_;
};

extern template class stdDblCompressor<baseDoubleData>;
extern template class stdDblCompressor<dbl2FloatData>;

}  // namespace qzd

// Format: doc/file-format.md, section 'Floating-point coders'.
// Floating-point column coders and the regular grids under a page's values.
//
// Kinds: double family 1 `stdDblCompressor<baseDoubleData>`, 2 `NumlenDblCompressor`;
// float family 1 `stdDblCompressor<dbl2FloatData>` (float values are held as doubles in
// the row's `double_value_t` slot, as are doubles).
//
// Column section, after the coder kind and the presence mask (db/codecs/bit_compressor.h),
// when the mask says values follow (fields least significant bit first):
//
//   G           1        1 = grid mode
//   G = 0:      per row with a value, in page order:
//                 double kinds: 64 bits, the IEEE bits (low word first)
//                 float kind:   32 bits, the value rounded to single precision
//   G = 1:      O  64    grid origin, IEEE double
//               S  64    grid step, IEEE double
//     stdDblCompressor:
//               index header        base-and-width header (int_compressors.h), 64-bit, W = 6
//               correction header   the same
//               per row with a value: k (index coder value), C (1 bit), and when C = 1
//               a correction c (correction coder value; that coder's sequence runs over
//               the rows with C = 1 only)
//     NumlenDblCompressor:
//               index model         number-length header (numlen_huffman.h), 64-bit mode
//               correction model    the same
//               per row with a value: k, then c (each model's value code)
//
// Reconstruction from k and c, with g = k * S + O in double precision (no contraction):
//   NumlenDblCompressor  bits(value) = bits(g) + c modulo 2^64 (exact for every value)
//   stdDblCompressor     c = 0 gives g; otherwise M = 53-bit significand of g (implicit one
//                        included) + c, renormalised into [2^52, 2^53) by shifting while
//                        moving the exponent; the value has g's sign, the moved exponent
//                        and the low 52 bits of M.
//
// The coders are lossless (floats: once rounded to single precision): the encoder gives
// every value on a grid page an index and a correction that restore it bit for bit (stdDblCompressor writes correction 0 only for a
// value equal to its grid value, and stores a page plainly when some value has no exact
// significand correction). The float kind works on the value rounded to single precision
// in both modes; a NaN keeps the top 23 bits of its payload, unquieted.
//
// The grid is searched for (`find_grid`) when a page's size is first asked for with at
// least 100 values. A page is stored plainly when it has fewer values, a NaN or an
// infinity, no grid, or a grid section that is not smaller than the plain one.
//
// Errors: reads past the section raise the bit reader's error; a significand correction
// that leaves no significand or moves the exponent out of its 11-bit field raises "double:
// corrupt correction"; corrupt integer headers raise the integer coders' errors.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "db/codecs/bit_compressor.h"
#include "db/codecs/bit_stream.h"
#include "db/codecs/int_compressors.h"
#include "db/codecs/numlen_huffman.h"
#include "db/tree/record_layout.h"

namespace qzd {

// --- grids -------------------------------------------------------------------------------

struct gridData {
  double origin = 0;
  double step = 0;

  // k of v; false when it is not a finite 64-bit index (beyond 2^62 in magnitude).
  bool index_of(double v, int64_t* k) const;
  double value_at(int64_t k) const { return static_cast<double>(k) * step + origin; }

  // Reconstructions (see above).
  static double restore(double g, int64_t correction);
  static double exact_restore(double g, int64_t correction) {
    return std::bit_cast<double>(std::bit_cast<uint64_t>(g) + static_cast<uint64_t>(correction));
  }
  static int64_t exact_correction(double v, double g) {
    return static_cast<int64_t>(std::bit_cast<uint64_t>(v) - std::bit_cast<uint64_t>(g));
  }

  // Index and correction of `stdDblCompressor` that restore v bit for bit: correction 0
  // when v is its grid value g, the difference of the fraction fields when v and g share
  // sign and exponent, otherwise a significand correction from g or a neighbouring grid
  // value. False when none restores v exactly, or v is not finite.
  bool snap(double v, int64_t* k, int64_t* correction) const;
  // Index and correction of `NumlenDblCompressor` (exact); false when v has no index.
  bool exact(double v, int64_t* k, int64_t* correction) const;
};

// Finds a grid under the values (sorted in place): true with the origin (the smallest
// value) and the step, false when there is none (fewer than three values, a value that is
// not finite, or fewer than two distinct neighbour differences). `tolerance` is the
// smallest step considered.
bool find_grid(double* values, size_t n, double tolerance, double* origin, double* step);
// As `find_grid`, for finite values already in ascending order (a zero of either sign
// anywhere among the zeros). The step found does not depend on the order of the zeros.
bool find_grid_sorted(const double* values, size_t n, double tolerance, double* origin, double* step);
// Sorts finite values in ascending order (zeros of either sign in any order among
// themselves) as integer keys, by their digits: quicker than comparing the doubles.
void sort_finite_values(double* values, size_t n);

// Small integers p, q with a : b close to p : q, for positive a <= b whose exponents differ
// by at most 7; false otherwise.
bool ratio_convergent(double a, double b, int64_t* p, int64_t* q);

// --- value flavours ----------------------------------------------------------------------

// The IEEE single-precision bits of v rounded to nearest; a NaN keeps its sign and the top
// 23 bits of its payload (a payload that would vanish becomes the quiet bit).
uint32_t single_bits(double v);
// The double of single-precision bits; a NaN keeps its payload (not quieted).
double widen_single(uint32_t bits);

// Plain values of the double kinds: 64 IEEE bits each.
struct baseDoubleData {
  static constexpr int kPlainBits = 64;
  // The value the coder stores for v.
  static double stored(double v) { return v; }
  static void put_plain(bit_writer_t& w, double v) { w.put_u64(std::bit_cast<uint64_t>(v)); }
  static double get_plain(bit_reader_t& r) {
    const uint64_t low = r.get(32);
    return std::bit_cast<double>(low | uint64_t{r.get(32)} << 32);
  }
};

// Plain values of the float kind: the value rounded to single precision, 32 bits.
struct dbl2FloatData {
  static constexpr int kPlainBits = 32;
  static double stored(double v) { return widen_single(single_bits(v)); }
  static void put_plain(bit_writer_t& w, double v) { w.put_word(single_bits(v)); }
  static double get_plain(bit_reader_t& r) { return widen_single(r.get(32)); }
};

// --- grid codings ------------------------------------------------------------------------

// k and c through two 64-bit base-and-width coders (W = 6) and a C bit per value.
class baseGridCoding {
 public:
  static bool correction_of(const gridData& grid, double v, int64_t* k, int64_t* c) { return grid.snap(v, k, c); }
  static double restore(double g, int64_t c) { return c == 0 ? g : gridData::restore(g, c); }

  void reset() {
    index_.reset();
    correction_.reset();
  }
  void count(int64_t k, int64_t c) {
    index_.add_value(k);
    if (c != 0) correction_.add_value(c);
  }
  // A value between counted ones: escapes (base mode from now on).
  void count_inserted(int64_t k, int64_t c) {
    index_.add_escape(k);
    if (c != 0) correction_.add_escape(c);
  }
  void uncount(int64_t, int64_t c) {
    index_.remove_estimate();
    if (c != 0) correction_.remove_estimate();
  }
  void copy_from(const baseGridCoding&) {}
  // Whether the widths fit their 6-bit fields.
  bool writable() const { return index_.width() < 64 && correction_.width() < 64; }
  // Bits of the headers and values (C bits included).
  int64_t bits() const { return int64_t{index_.size_bits()} + correction_.size_bits() + index_.count(); }

  void write_headers(bit_writer_t& w) {
    index_.write_header(w);
    correction_.write_header(w);
  }
  void write_value(bit_writer_t& w, int64_t k, int64_t c) {
    index_.write_value(w, k);
    w.put_bit(c != 0);
    if (c != 0) correction_.write_value(w, c);
  }
  void read_headers(bit_reader_t& r) {
    index_.read_header(r);
    correction_.read_header(r);
  }
  void read_value(bit_reader_t& r, int64_t* k, int64_t* c) {
    *k = index_.read_value(r);
    *c = r.get(1) != 0 ? correction_.read_value(r) : 0;
  }

  const baseIntCompressorImpl<baseInt64Data>& index() const { return index_; }
  const baseIntCompressorImpl<baseInt64Data>& correction() const { return correction_; }

 private:
  baseIntCompressorImpl<baseInt64Data> index_{6};
  baseIntCompressorImpl<baseInt64Data> correction_{6};
};

// k and c through two 64-bit number-length models (each in delta mode from 0).
class numlenGridCoding {
 public:
  static bool correction_of(const gridData& grid, double v, int64_t* k, int64_t* c) { return grid.exact(v, k, c); }
  static double restore(double g, int64_t c) { return gridData::exact_restore(g, c); }

  void reset() {
    index_.reset_model();
    correction_.reset_model();
  }
  // Counted without asking for the cost: a code a new symbol makes stale is rebuilt once,
  // when the size is next asked for (the same codes and costs as asking after every value).
  void count(int64_t k, int64_t c) {
    index_.count_value(k);
    correction_.count_value(c);
  }
  // Values out of order are counted in the base mode (B = 0, against which every value
  // was counted all along).
  void count_inserted(int64_t k, int64_t c) {
    index_.add_base_value(k);
    correction_.add_base_value(c);
  }
  void uncount(int64_t k, int64_t c) {
    index_.remove_base_value(k);
    correction_.remove_base_value(c);
  }
  void copy_from(const numlenGridCoding& other) {
    index_.copy_model(other.index_);
    correction_.copy_model(other.correction_);
  }
  bool writable() const { return true; }
  int64_t bits() const { return int64_t{index_.cost()} + correction_.cost(); }

  void write_headers(bit_writer_t& w) {
    index_.write_model(w);
    correction_.write_model(w);
    index_.set_previous(0);
    correction_.set_previous(0);
  }
  void write_value(bit_writer_t& w, int64_t k, int64_t c) {
    index_.encode_next(w, k);
    correction_.encode_next(w, c);
  }
  void read_headers(bit_reader_t& r) {
    index_.read_model(r);
    correction_.read_model(r);
  }
  void read_value(bit_reader_t& r, int64_t* k, int64_t* c) {
    *k = index_.decode_value(r);
    *c = correction_.decode_value(r);
  }

  const NumlenCompressor& index() const { return index_; }
  const NumlenCompressor& correction() const { return correction_; }

 private:
  NumlenCompressor index_{64};
  NumlenCompressor correction_{64};
};

// --- column coders -----------------------------------------------------------------------

// What the double and float coders share: presence mask, plain or grid mode, the grid
// search and the size statistics. `Flavour` gives the plain values, `Coding` the grid
// indexes and corrections.
//
// Sizes in bits: 8 (kind) + mask + section, where the section is nothing when the mask
// says no value follows, 1 + 64 (doubles) or 32 (floats) per value in plain mode, and
// 1 + 128 + the coding's bits in grid mode: the bits `encode` writes.
template <class Flavour, class Coding>
class dblColumnCompressor : public maskedCompressor {
 public:
  // Fewest values for which a grid is tried, and the grid search's tolerance.
  static constexpr int32_t kGridMinValues = 100;
  static constexpr double kGridTolerance = 1e-7;

  int32_t add_value(const page_row_t& row) override { return count_row(row, false); }
  // Removal is exact, so a saved addition needs no copy to be undone.
  int32_t add_value_saved(const page_row_t& row) override { return count_row(row, false); }
  int32_t add_value_inserted(const page_row_t& row) override { return count_row(row, true); }
  int32_t remove_value_estimate(const page_row_t& row) override { return remove_value(row, false); }
  int32_t remove_value(const page_row_t& row, bool restore) override;
  void reset_statistics(bool) override { reset(); }
  // The number-length double coder takes over the other's grid and models (and empties
  // the counts); the base-and-width coders keep their own statistics.
  void copy_state(const stdACompressor* other) override;
  void encode(bit_writer_t& writer) override;
  void decode(bit_reader_t& reader) override;
  void reset() override;
  int32_t total_size_bits() override;
  int32_t recompute_size() override;

  bool grid_mode() const { return grid_mode_; }
  const gridData& grid() const { return grid_; }
  // Values counted (rows with a value).
  int32_t value_count() const { return values_; }
  const Coding& coding() const { return coding_; }

 protected:
  dblColumnCompressor() = default;

 private:
  double_value_t* slot(const page_row_t& row) const {
    return row.slot<double_value_t>(context_->layout->slot_offset(column_));
  }
  // Counts a row appended, or placed between counted rows (`inserted`).
  int32_t count_row(const page_row_t& row, bool inserted);
  // Starts the coding's statistics afresh when a reset left them stale.
  void ready_coding();
  // Counts a present row's value in grid mode (in order, or out of order), leaving the
  // grid for good when it cannot hold the value.
  void count_grid_value(const page_row_t& row, bool inserted);
  // Counts one value on the grid into its slot's work fields; false when it has no
  // correction.
  bool count_on_grid(double_value_t* s);
  // Searches a grid under the counted values and, when every value has a correction and
  // the grid section is smaller than the plain one, recounts the page in grid mode.
  void try_grid();
  void leave_grid();
  int32_t update_size();
  // Bits of the values section after G.
  int64_t plain_bits() const { return int64_t{Flavour::kPlainBits} * values_; }
  int64_t grid_bits() const { return 128 + coding_.bits(); }

  Coding coding_;
  gridData grid_;
  int32_t values_ = 0;
  bool grid_mode_ = false;
  bool grid_pending_ = true;    // the grid is still to be tried
  bool statistics_stale_ = true;  // the coding's statistics need a reset before counting
};

template <class Flavour>
class stdDblCompressor final : public dblColumnCompressor<Flavour, baseGridCoding> {
 public:
  int32_t kind() const override { return 1; }
};

class NumlenDblCompressor final : public dblColumnCompressor<baseDoubleData, numlenGridCoding> {
 public:
  int32_t kind() const override { return 2; }
};

extern template class dblColumnCompressor<baseDoubleData, baseGridCoding>;
extern template class dblColumnCompressor<dbl2FloatData, baseGridCoding>;
extern template class dblColumnCompressor<baseDoubleData, numlenGridCoding>;

}  // namespace qzd

// Format: doc/file-format.md, section 16 'Rectangle and shape column sections'.
// Rectangle column coders (the rect family): one `grid_rect_t` per coded row, no presence
// mask. Each rectangle is coded as four 32-bit fields in the order x0, width, y0, height;
// reading sets x1 = x0 + width, y1 = y0 + height and rebuilds the 128-bit key.
//
// Section after the coder kind (the coded rows are every entry of a leaf and every entry
// but the first of an internal page):
//
//   kind 1  stdRcCompressor   four base-and-width headers (E, M, w, R; V = 32, W = 6;
//                             db/codecs/int_compressors.h) for x0, width, y0, height, then
//                             per coded row one value from each block in that order
//   kind 2  nlRcCompressor    four number-length model headers (32-bit mode;
//                             db/codecs/numlen_huffman.h) for x0, width, y0, height, then
//                             per coded row one coded value from each model in that order;
//                             each value is the difference from the model's base (base
//                             mode) or from the previous row's field (delta mode; the
//                             previous value starts at 0 on every page)
#pragma once

#include <cstdint>

#include "db/codecs/int_compressors.h"
#include "db/codecs/numlen_huffman.h"
#include "db/tree/column_coder.h"
#include "db/tree/grid_rect.h"

namespace qzd {

// The four coded fields of a rectangle, in section order.
struct rect_fields_t {
  int32_t v[4];
};
rect_fields_t rect_fields(const grid_rect_t& r);
// x0, width, y0, height back into a rectangle: x1, y1 and the key follow.
void rect_from_fields(grid_rect_t& r, const rect_fields_t& f);

// Shared by both kinds: the coded rows and the rectangle slot.
class rectColumnCompressor : public stdCompressor {
 public:
  void reset_statistics(bool) override { reset(); }
  int32_t recompute_size() override;
  int32_t total_size_bits() override {
    prepare_statistics(nullptr);
    return size_bits_;
  }

 protected:
  template <class F>
  void for_each_coded(F&& f) const {
    const int32_t n = context_->entry_count;
    for (int32_t r = context_->first_key_entry(); r < n; ++r) f(*context_->entries[r]);
  }
  grid_rect_t& rect_of(const page_row_t& row) const {
    return *row.slot<grid_rect_t>(context_->layout->slot_offset(column_));
  }
  // Reads every coded row's fields through `read` (called with the four-field record to
  // fill) and stores them as the rows' rectangles.
  template <class F>
  void decode_rows(F&& read) {
    for (int32_t r = context_->first_key_entry(); r < context_->entry_count; ++r) {
      page_row_t& row = *context_->entries[r];
      row.adjust_count(column_, true);
      rect_fields_t f;
      read(f);
      rect_from_fields(rect_of(row), f);
    }
  }
  // After a page was read the statistics are counted again from its rows, all but
  // `adding`, before an operation uses them.
  void prepare_statistics(const page_row_t* adding);
};

// Kind 1: four interleaved base-and-width blocks.
class stdRcCompressor final : public rectColumnCompressor {
 public:
  stdRcCompressor();
  int32_t kind() const override { return 1; }
  int32_t add_value(const page_row_t& row) override;
  int32_t add_value_saved(const page_row_t& row) override;
  int32_t add_value_inserted(const page_row_t& row) override;
  int32_t remove_value_estimate(const page_row_t& row) override;
  int32_t remove_value(const page_row_t& row, bool restore) override;
  void encode(bit_writer_t& w) override;
  void decode(bit_reader_t& r) override;
  void reset() override;
  // The four blocks' sizes plus the kind's 8 bits.
  int32_t blocks_size() const;

 private:
  baseIntCompressorImpl<baseIntData> blocks_[4];
};

// Kind 2: four number-length models.
class nlRcCompressor final : public rectColumnCompressor {
 public:
  nlRcCompressor();
  int32_t kind() const override { return 2; }
  int32_t add_value(const page_row_t& row) override;
  int32_t add_value_saved(const page_row_t& row) override;
  int32_t add_value_inserted(const page_row_t& row) override;
  int32_t remove_value_estimate(const page_row_t& row) override;
  int32_t remove_value(const page_row_t& row, bool restore) override;
  // Every coded row counted as `add_value` counts it, the size asked for once at the end
  // (the same codes and costs, without a code rebuilt for each new symbol on the way).
  int32_t recompute_size() override;
  void copy_state(const stdACompressor* other) override;
  void encode(bit_writer_t& w) override;
  void decode(bit_reader_t& r) override;
  void reset() override;
  int32_t accounted() const { return accounted_; }

 private:
  int32_t size() const;
  // Switches every model to base mode (B = the mean), recounted from the coded rows but
  // `skip`.
  void switch_to_base(const page_row_t* skip);

  NumlenCompressor models_[4];
  int32_t accounted_ = 0;
};

}  // namespace qzd

// Format: doc/file-format.md, section 'Column sections'.
// Presence masks: which of the rows a column coder considers hold a value.
//
// Every value coder (all but the rectangle coders) starts its section with a mask:
//
//   mask kind   vluint7   1 (stdBitCompressor) or 2 (maskCompresedBitCompressor)
//   A           1 bit     0: every considered row has a value; nothing more
//   B           1 bit     only when A = 1. 1: no considered row has a value; nothing more,
//                         and no value section follows the mask
//   row bits    1 bit     only when A = 1, B = 0: per considered row in page order,
//                         1 = value present, 0 = absent
//
//   all present:        kind 01, then bit 0
//   all absent:         kind 01, then bits 1 1
//   one absent of n:    kind 01, then bits 1 0 and n row bits
//
// Kind 1 records presence in the row's filled column count (present raises it to at
// least column + 1, absent lowers it to at most column). Kind 2 records it in the column's
// raster handle: mask size -1 for an absent value, 0 for a present one; when writing, a
// handle whose mask size is at least 1 counts as present. Kind 2 therefore serves raster
// columns only.
//
// The child-page column of internal pages (index = the layout's column count) has no
// slot: every entry carries a child page, so its rows always count as present and its
// mask must say so.
#pragma once

#include <cstdint>

#include "db/tree/column_coder.h"
#include "db/tree/record_layout.h"

namespace qzd {

class bit_reader_t;
class bit_writer_t;

class stdBitCompressor {
 public:
  stdBitCompressor() : stdBitCompressor(1) {}

  int32_t kind() const { return kind_; }
  // Rebuilds this mask as kind k (1 or 2), keeping its column, context and row selection.
  void morph(int32_t k) { kind_ = k; }
  void set_column(int32_t column) { column_ = column; }
  void set_context(coder_context_t* context) { context_ = context; }
  // Consider every entry of a page, the first one of internal pages too (child-page coders).
  void set_every_entry(bool every) { every_entry_ = every; }
  bool every_entry() const { return every_entry_ != 0; }
  // Consider only rows that hold a value under another mask (null: no such condition).
  void set_filter(const stdBitCompressor* outer) { filter_ = outer; }

  // Size statistics: one more row, or one row fewer; each returns the mask's size in bits.
  int32_t add(bool present);
  int32_t remove(bool present);
  // Empties the statistics: no row, no absent row, all absent, size 0.
  void reset();
  int32_t header_bits() const { return 8; }

  int32_t size_bits() const { return size_bits_; }
  int32_t value_count() const { return value_count_; }
  int32_t absent_count() const { return absent_count_; }
  bool all_absent() const { return all_absent_ != 0; }

  // Raster columns: a row whose handle holds nothing counts as absent for writing (see
  // `raster_holds_value`).
  void set_raster_nulls(bool on) { raster_nulls_ = on; }

  // Whether the row holds a value for writing (kind 2: mask size at least 1).
  bool is_present(const page_row_t& row) const {
    if (kind_ == 1) {
      if (column_ >= layout_columns()) return true;
      return column_ < row.count && (!raster_nulls_ || raster_holds_value(*raster(row)));
    }
    return raster(row)->mask_size >= 1;
  }
  // Whether a raster handle holds a value: anything but a handle without bytes, pages or
  // mask (mask size -1 and no raw mask), which is how an absent value of a page read with
  // a presence mask of kind 2 stays marked.
  static bool raster_holds_value(const raster_handle_t& h) {
    return h.mask_size >= 0 || h.raw_mask_size > 0 || h.size != 0 || h.in_pages || h.data != nullptr;
  }
  // Whether the row holds a value after `decode` marked it.
  bool has_value(const page_row_t& row) const {
    if (kind_ == 1) return column_ >= layout_columns() || column_ < row.count;
    return raster(row)->mask_size >= 0;
  }
  void set_present(page_row_t& row, bool present) const {
    if (kind_ == 1) {
      if (column_ < layout_columns()) row.adjust_count(column_, present);
    } else {
      raster(row)->mask_size = present ? 0 : -1;
    }
  }

  // The mask body (the kind is read and written by the owner). Both return whether a
  // value section follows. `decode` marks every considered row; `encode` writes from the
  // statistics gathered by `add` and the rows' presence.
  bool decode(bit_reader_t& reader);
  bool encode(bit_writer_t& writer);

  // Calls f(row) for every considered row, in page order. The filter (`set_filter`) takes
  // the rows that hold a value as read (`has_value`), or with `writing` as written
  // (`is_present`).
  template <class F>
  void for_each_considered(F&& f, bool writing = false) const {
    const int32_t n = context_->entry_count;
    page_row_t** const entries = context_->entries;
    for (int32_t r = first_row(); r < n; ++r) {
      page_row_t& row = *entries[r];
      if (filter_ && !(writing ? filter_->is_present(row) : filter_->has_value(row))) continue;
      f(row);
    }
  }
  int32_t considered_count() const;

 protected:
  explicit stdBitCompressor(int32_t kind) : kind_(kind) {}

 private:
  template <class Mark>
  bool decode_body(bit_reader_t& reader, Mark&& mark);
  int32_t layout_columns() const { return context_->layout ? context_->layout->column_count() : 0; }
  raster_handle_t* raster(const page_row_t& row) const {
    return row.slot<raster_handle_t>(context_->layout->slot_offset(column_));
  }
  int32_t first_row() const { return every_entry_ ? 0 : context_->first_key_entry(); }

  int32_t kind_;
  int32_t column_ = 0;
  int32_t absent_count_ = 0;
  int32_t value_count_ = 0;
  uint8_t all_absent_ = 1;
  uint8_t every_entry_ = 0;
  uint8_t raster_nulls_ = 0;
  int32_t size_bits_ = 0;
  coder_context_t* context_ = nullptr;
  const stdBitCompressor* filter_ = nullptr;
};

// Mask kind 2: presence in the raster handle's mask-size word.
class maskCompresedBitCompressor : public stdBitCompressor {
 public:
  maskCompresedBitCompressor() : stdBitCompressor(2) {}
};

// Base of the value coders that own a presence mask: keeps the mask in step with the
// coder's column and context and reads and writes it at the start of the section.
class maskedCompressor : public stdCompressor {
 public:
  int32_t set_column(int32_t column) override {
    presence_.set_column(column);
    return stdCompressor::set_column(column);
  }
  void set_context(coder_context_t* context) override {
    presence_.set_context(context);
    stdCompressor::set_context(context);
  }
  void reset() override {
    stdCompressor::reset();
    presence_.reset();
  }

  const stdBitCompressor& presence() const { return presence_; }

 protected:
  // `every_entry`: the coder considers every entry (child-page coders).
  explicit maskedCompressor(bool every_entry = false) {
    presence_.set_every_entry(every_entry);
    mask_ = &presence_;
  }

  // Reads the mask kind and body, rebuilding the mask as the kind read; true when values
  // follow. Raises "bad mask kind" for a kind other than 1 or 2, or kind 2 on a column
  // that is not a raster column, and "bad child page mask" when the child-page column
  // says an entry has no child page.
  bool read_mask(bit_reader_t& reader);
  // Writes the mask kind and body; true when values follow.
  bool write_mask(bit_writer_t& writer);
  // Accounts the row in the mask; returns whether it holds a value.
  bool count_presence(const page_row_t& row) {
    const bool present = presence_.is_present(row);
    presence_.add(present);
    return present;
  }

  // Calls f(row) for every considered row holding a value after `read_mask`, in page
  // order.
  template <class F>
  void for_each_value(F&& f) const {
    if (presence_.absent_count() == 0) {
      presence_.for_each_considered(f);
    } else {
      presence_.for_each_considered([&](page_row_t& row) {
        if (presence_.has_value(row)) f(row);
      });
    }
  }
  // The same for writing: rows that `is_present` reports.
  template <class F>
  void for_each_present(F&& f) const {
    if (presence_.absent_count() == 0) {
      presence_.for_each_considered(f);
    } else {
      presence_.for_each_considered([&](page_row_t& row) {
        if (presence_.is_present(row)) f(row);
      });
    }
  }

  // After a page was read (`size_valid_` cleared by `decode`) the statistics are counted
  // again from the page's rows, all but `adding` (a row about to be counted), before an
  // operation uses them.
  void prepare_statistics(const page_row_t* adding) {
    if (size_valid_) return;
    reset();
    size_valid_ = 1;
    presence_.for_each_considered([&](page_row_t& row) {
      if (&row != adding) add_value(row);
    });
  }
  // The position of the row among the page's entries, or -1.
  int32_t entry_position(const page_row_t& row) const;
  // The first considered row holding a value (for writing), or null.
  const page_row_t* first_present_row() const;

  stdBitCompressor presence_;
};

}  // namespace qzd

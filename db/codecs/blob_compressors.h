// Format: doc/file-format.md, section 'Blob and raster coders'.
// Blob and raster column coders: the blob family of the factory tables.
//
//   kind  class                       columns
//   1     stdBlobCompressor           blob and serialized-object columns (codes 9, 12)
//   2     stdRasterCompressor         raster columns whose values all have colour model 1
//   3     multibandRasterCompressor   raster columns (the layouts' choice)
//
// Each value is either inline, its bytes inside the column's bit stream, or paged, its
// bytes in the tree's chain of data pages (db/tree/blob_stream.h gives the page format
// and the placement). With page size S, P = S - 16 payload bytes a data page and the
// inline limit T = (S >> 3) * 3: a value of at most T bytes is inline.
//
// Blob section (after the coder kind):
//   presence mask        db/codecs/bit_compressor.h; when no value is present, the end
//   four headers         32-bit base-and-width sections (db/codecs/int_compressors.h,
//                        W = 6), in this order: size, start offset, first page, last page
//   per present value in row order:
//     size               size coder
//     inline (size <= T) the bytes, 8 bits each, no alignment
//     paged              start offset (its coder); 1 bit F; when F = 0 the first page
//                        (its coder), when F = 1 the first page is the previous paged
//                        value's last page; 1 bit L; when L = 0 the last page (its
//                        coder), when L = 1 the last page is the first page
//   The end offset of a paged value is (start offset + size) mod P.
//
// Raster section (after the coder kind):
//   presence mask        as for blobs; when no value is present, the end
//   mask-presence bits   mask kind 2 and a mask body over the present values: 1 when the
//                        value has mask bytes
//   colour model         kind 3 only: 8 bits, header word w5 of every value of the page
//                        (kind 2 stores none and reads 1)
//   twelve headers       total size, sample-stream size, w0, w1, w2, w3, w4, w6, w7,
//                        start offset, first page, last page
//   per present value:   total, sample-stream size, w0, w1, w2, w3, w4, w6, w7; then as
//                        for blobs with the total as the size: inline bytes (the sample
//                        stream, then the mask bytes) or the page references
//   A decoded value has w5 = the colour model, mask size = total - sample-stream size,
//   raw mask size 0.
//
// Reading refuses what cannot be a value instead of trusting the page: a negative size,
// a sample stream larger than its total, a start offset outside the payload, or a page
// number below 1 (a first page taken from a previous paged value that does not exist)
// raise "blob: corrupt value"; a mask-presence vector of another mask kind than 2 raises
// "bad mask kind". Over a storage opened for reading, a paged value whose pages could not
// lie in the file (first or last page beyond it, more pages or bytes than it holds) raises
// "blob: value beyond the file" as its page is decoded. Inline bytes are only allocated
// when the stream holds them. The chain itself is checked when a value's bytes are read or
// its chain is checked (db/tree/blob_stream.h).
//
// Writing: `recompute_size` (or `add_value` row by row in page order) gathers the
// statistics `encode` writes from and places every paged value that is not in pages yet
// into the page context's storage, which must then be writable. A value is placed right
// after the previous paged value of the page, before the next one, or between them
// (cloning a data page that both would share when the value does not fit between them),
// and in new pages otherwise.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "db/codecs/bit_compressor.h"
#include "db/codecs/bit_stream.h"
#include "db/codecs/int_compressors.h"
#include "db/tree/value_handle.h"

namespace qzd {

class storage;

// Where a value was written in a chain of data pages.
struct chain_place_t {
  uint32_t first_page = 0;
  uint32_t last_page = 0;
  int32_t start_offset = 0;
  int32_t end_offset = 0;
};

// Writes the bytes of `first` then `second` into data pages of the storage: from
// `begin_offset` in `begin_page` (0: a new page), through new pages linked one to the
// next; when `tail_page` is given and the bytes left fit in its first `tail_limit` bytes,
// they end there instead of in a new page. Pages written have kind 0 and used = P.
chain_place_t write_value_chain(storage& store, uint32_t begin_page, int32_t begin_offset,
                                std::span<const uint8_t> first, std::span<const uint8_t> second,
                                uint32_t tail_page = 0, int32_t tail_limit = 0);

// The data-page chains and page references shared by the blob and raster coders.
// Page size of the page being coded: the context's own, else its storage's, else the
// default page size.
int32_t coded_page_size(const coder_context_t* context);

class baseBlobCompressor : public maskedCompressor {
 public:
  int32_t recompute_size() override;
  int32_t add_value(const page_row_t& row) override;
  int32_t add_value_saved(const page_row_t& row) override;
  int32_t total_size_bits() override {
    prepare_statistics(nullptr);
    return size_bits_;
  }
  void reset() override;
  void reset_statistics(bool) override { reset(); }
  // The value of a row placed between counted rows: its fields are counted as escapes
  // (base mode), a paged value not yet in pages is placed between its neighbours, and the
  // page references of every value are counted again (the neighbours' shared-page bits
  // may change).
  int32_t add_value_inserted(const page_row_t& row) override;
  // Takes the value out and frees its data pages that no neighbour shares.
  int32_t remove_value_estimate(const page_row_t& row) override;
  // Takes the value out of the statistics; with `restore` the field coders return to
  // their copies from `add_value_saved`, and pages that addition placed the value in are
  // given back. Other paged values keep their pages.
  int32_t remove_value(const page_row_t& row, bool restore) override;
  // The page splits before entry `split_row`: when the last paged value before it ends
  // in the page where the first paged value from it on starts, that page is cloned and
  // the values from the split on that start (and end) in it move to the clone, so that
  // the two pages' chains share no data page.
  void refresh_size(int32_t split_row) override;

  // The row's value handle for this column; null when the row holds no value.
  value_head_t* value_handle(const page_row_t& row) const;

  // Page size, payload per data page and inline limit of the page being coded: the
  // context's page size, else its storage's, else 8192.
  int32_t page_size() const;
  int32_t payload_size() const { return page_size() - 16; }
  int32_t inline_limit() const { return (page_size() >> 3) * 3; }

  // The nearest paged value before the row at `position`, or after it (from it on with
  // `include`); null when there is none. Positions index the page's entries.
  value_head_t* previous_paged_value(int32_t position) const;
  value_head_t* next_paged_value(int32_t position, bool include) const;
  // A new data page holding a copy of the page; returns its number.
  uint32_t clone_page(uint32_t page);
  // Places the value's bytes (`first` then `second`) into the page's chain and makes the
  // handle paged there. Raises "blob: no storage for data pages" without a storage.
  void store_value(value_head_t& head, int32_t position, std::span<const uint8_t> first,
                   std::span<const uint8_t> second);
  // Frees the data pages of the paged value at `position` (-1: a row not on the page)
  // that its neighbours do not share, and leaves the handle out of pages. Returns the
  // pages freed. Raises "blob reading failed" when the chain cannot be followed.
  int32_t release_value_pages(value_head_t& head, int32_t position);

 protected:
  baseBlobCompressor() = default;

  value_head_t& head_of(const page_row_t& row) const {
    return *row.slot<value_head_t>(context_->layout->slot_offset(column_));
  }
  // The row's index among the page's entries, or -1 when it is none of them.
  int32_t position_of(const page_row_t& row);
  int32_t mask_bits() const { return presence_.value_count() == 0 ? presence_.header_bits() + 1 : presence_.size_bits(); }
  bool values_follow() const { return presence_.absent_count() == 0 || !presence_.all_absent(); }

  // Page references of a paged value: statistics, writing, reading (which fills the
  // handle's pages and offsets from its size and checks them). Each moves the memo.
  void count_pages(const value_head_t& head);
  void write_pages(bit_writer_t& w, const value_head_t& head);
  void read_pages(bit_reader_t& r, value_head_t& head);
  int32_t page_bits() const {
    return start_.size_bits() + first_.size_bits() + last_.size_bits() + 2 * paged_values_;
  }
  // The page references of every present paged value but `skip`, counted afresh in row
  // order.
  void recount_pages(const page_row_t* skip);
  // The class's own part of an addition (`inserted`: out of order, fields as escapes;
  // `saved`: fields keep a copy first) and of a removal (`restore`: fields return to
  // their copies). Each returns the new size.
  virtual void count_value(const page_row_t& row, bool inserted, bool saved) = 0;
  virtual void uncount_value(const page_row_t& row, bool restore) = 0;
  // The column's size in bits from the statistics.
  virtual int32_t section_size() const = 0;
  // Moves the paged values from entry `from` on that start in page `shared` to page
  // `copy` (their last page too when it is `shared`), up to the first that starts
  // elsewhere.
  void move_to_clone(int32_t from, uint32_t shared, uint32_t copy);
  bool is_paged(const value_head_t& head) const { return head.size > inline_limit(); }
  // Inline bytes read from the stream into the page's arena.
  uint8_t* read_inline(bit_reader_t& r, int32_t size);

  baseIntCompressorImpl<baseIntData> size_{6};
  baseIntCompressorImpl<baseIntData> first_{6};
  baseIntCompressorImpl<baseIntData> last_{6};
  baseIntCompressorImpl<baseIntData> start_{6};
  int32_t memo_ = -1;         // last page of the previous paged value of the page
  int32_t inline_bits_ = 0;   // 8 per inline byte
  int32_t paged_values_ = 0;  // paged values counted (2 page bits each)
  value_head_t* saved_stored_ = nullptr;  // placed in pages by the last `add_value_saved`
  int32_t hint_ = 0;          // where the next row is likely to be found
};

class stdBlobCompressor final : public baseBlobCompressor {
 public:
  int32_t kind() const override { return 1; }
  void reset() override;
  void encode(bit_writer_t& w) override;
  void decode(bit_reader_t& r) override;

 protected:
  void count_value(const page_row_t& row, bool inserted, bool saved) override;
  void uncount_value(const page_row_t& row, bool restore) override;
  int32_t section_size() const override;
};

class stdRasterCompressor : public baseBlobCompressor {
 public:
  stdRasterCompressor();

  int32_t kind() const override { return 2; }
  int32_t set_column(int32_t column) override;
  void set_context(coder_context_t* context) override;
  void reset() override;
  void encode(bit_writer_t& w) override;
  void decode(bit_reader_t& r) override;

  // w5 of the page's values: the first value counted or the word read; -1 after a reset.
  int32_t colour_model() const { return colour_model_; }
  const stdBitCompressor& mask_presence() const { return has_mask_; }

 protected:
  // Kind 3 stores the colour model.
  virtual bool stores_colour_model() const { return false; }
  void count_value(const page_row_t& row, bool inserted, bool saved) override;
  void uncount_value(const page_row_t& row, bool restore) override;
  int32_t section_size() const override;

 private:
  static constexpr int kFields = 9;  // total, sample stream, w0, w1, w2, w3, w4, w6, w7
  static constexpr int kWordOfField[kFields] = {-1, -1, 0, 1, 2, 3, 4, 6, 7};
  // The mask bytes the value stores: its mask size, 0 without a mask; raises "raster: mask
  // not coded" for a raw mask that was never coded.
  static int32_t stored_mask_size(const raster_handle_t& h);

  maskCompresedBitCompressor has_mask_;
  int32_t colour_model_ = -1;
  baseIntCompressorImpl<baseIntData> fields_[kFields];
  std::vector<page_row_t*> present_;  // rows with a value while a page is read
};

class multibandRasterCompressor final : public stdRasterCompressor {
 public:
  int32_t kind() const override { return 3; }

 protected:
  bool stores_colour_model() const override { return true; }
};

}  // namespace qzd

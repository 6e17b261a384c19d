/*
 * Keeps the size of a presence mask up to date as rows come and go, and moves the mask's bits
 * between rows and a bit stream. The counters that add and remove maintain decide which form
 * encode writes, so the considered rows must be counted before encoding. decode sets those
 * counters itself while it marks the rows. maskedCompressor puts the mask kind in front of the
 * body and checks what was read against the column.
 */
#include "db/codecs/bit_compressor.h"

#include "core/engine_error.h"
#include "db/codecs/bit_stream.h"

namespace qzd {

int32_t stdBitCompressor::add(bool present) {
  const int32_t n = value_count_;
  ++value_count_;
  // One absent row followed by a present one gives 8 + 2 + 2 = 12 bits; present rows alone cost 8
  // + 1 = 9 bits, however many there are.
  if (present) {
    all_absent_ = 0;
    size_bits_ = absent_count_ > 0 ? header_bits() + 2 + (n + 1) : header_bits() + 1;
  } else {
    ++absent_count_;
    size_bits_ = all_absent_ ? header_bits() + 2 : header_bits() + 2 + (n + 1);
  }
  return size_bits_;
}

int32_t stdBitCompressor::remove(bool present) {
  --value_count_;
  if (!present) {
    --absent_count_;
    // The all-absent form has no row bits, so its size does not depend on the row count.
    if (all_absent_) return size_bits_;
  } else if (value_count_ == absent_count_) {
    // The last present row has gone, so the mask drops to the two-bit form: 8 + 2 = 10 bits.
    all_absent_ = 1;
    size_bits_ = header_bits() + 2;
    return size_bits_;
  }
  size_bits_ = header_bits() + (absent_count_ > 0 ? 2 + value_count_ : 1);
  return size_bits_;
}

void stdBitCompressor::reset() {
  absent_count_ = 0;
  value_count_ = 0;
  size_bits_ = 0;
  all_absent_ = 1;
}

int32_t stdBitCompressor::considered_count() const {
  // Without a filter the count is plain arithmetic; the clamp gives 0 when the page has fewer
  // entries than first_row skips.
  if (!filter_) {
    const int32_t n = context_->entry_count - first_row();
    return n > 0 ? n : 0;
  }
  int32_t n = 0;
  for_each_considered([&](page_row_t&) { ++n; });
  return n;
}

template <class Mark>
bool stdBitCompressor::decode_body(bit_reader_t& reader, Mark&& mark) {
  value_count_ = considered_count();
  if (reader.get_bit()) {
    const bool none = reader.get_bit();
    all_absent_ = none ? 1 : 0;
    if (none) {
      absent_count_ = value_count_;
      for_each_considered([&](page_row_t& row) { mark(row, false); });
      return false;
    }
    // One bit per considered row, taken from the stream a word at a time.
    absent_count_ = 0;
    int32_t left = value_count_;
    uint32_t bits = 0;
    int held = 0;
    for_each_considered([&](page_row_t& row) {
      if (held == 0) {
        // Reading no more bits than there are rows left stops the stream exactly at the end of the
        // mask: 40 rows take 32 bits, then 8.
        held = left < 32 ? left : 32;
        bits = reader.get(held);
      }
      const bool present = bits & 1;
      bits >>= 1;
      --held;
      --left;
      absent_count_ += present ? 0 : 1;
      mark(row, present);
    });
    return true;
  }
  absent_count_ = 0;
  all_absent_ = value_count_ > 0 ? 0 : 1;
  for_each_considered([&](page_row_t& row) { mark(row, true); });
  return true;
}

bool stdBitCompressor::decode(bit_reader_t& reader) {
  // The way presence is recorded is chosen once per column, not per row.
  if (kind_ != 1) {
    const uint32_t offset = context_->layout->slot_offset(column_);
    return decode_body(reader, [offset](page_row_t& row, bool present) {
      row.slot<raster_handle_t>(offset)->mask_size = present ? 0 : -1;
    });
  }
  // Rows are left unmarked here, but decode_body still counts the absent bits, which read_mask
  // then checks.
  if (column_ >= layout_columns()) return decode_body(reader, [](page_row_t&, bool) {});
  const int32_t column = column_;
  return decode_body(reader, [column](page_row_t& row, bool present) { row.adjust_count(column, present); });
}

bool stdBitCompressor::encode(bit_writer_t& writer) {
  if (absent_count_ == 0) {
    writer.put_zero();
    return true;
  }
  writer.put_one();
  if (all_absent_) {
    writer.put_one();
    return false;
  }
  writer.put_zero();
  uint32_t bits = 0;
  int held = 0;
  for_each_considered(
      [&](page_row_t& row) {
    bits |= uint32_t{is_present(row)} << held;
    if (++held == 32) {
      writer.put_word(bits);
      bits = 0;
      held = 0;
    }
      },
      true);
  // Here held is 0 to 31; after a multiple of 32 rows it is 0 and nothing is added.
  writer.put(bits, held);
  return true;
}

// --- maskedCompressor ------------------------------------------------------------------

bool maskedCompressor::read_mask(bit_reader_t& reader) {
  presence_.reset();
  const uint32_t kind = reader.get_vluint7();
  if (kind != static_cast<uint32_t>(presence_.kind())) {
    if (kind != 1 && kind != 2) raise_error("bad mask kind");
    // Kind 2 writes a raster handle's word, so only a raster column may name it.
    if (kind == 2 && (!context_->layout || context_->layout->column_type(column_) != 10))
      raise_error("bad mask kind");
    presence_.morph(static_cast<int32_t>(kind));
  }
  const bool values = presence_.decode(reader);
  // The child-page column has no slot to record an absent value in: every entry of an
  // internal page names its child.
  if (presence_.absent_count() != 0 && context_->layout && column_ >= context_->layout->column_count())
    raise_error("bad child page mask");
  return values;
}

int32_t maskedCompressor::entry_position(const page_row_t& row) const {
  // Entries are matched by address, so an equal copy of a row is not found.
  for (int32_t i = 0; i < context_->entry_count; ++i)
    if (context_->entries[i] == &row) return i;
  return -1;
}

const page_row_t* maskedCompressor::first_present_row() const {
  const page_row_t* first = nullptr;
  const int32_t n = context_->entry_count;
  for (int32_t i = presence_.every_entry() ? 0 : context_->first_key_entry(); i < n && !first; ++i)
    if (presence_.is_present(*context_->entries[i])) first = context_->entries[i];
  return first;
}

bool maskedCompressor::write_mask(bit_writer_t& writer) {
  writer.put_vluint7(static_cast<uint32_t>(presence_.kind()));
  return presence_.encode(writer);
}

}  // namespace qzd

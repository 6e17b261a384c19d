// Format: doc/file-format.md, section 'String coders'.
// String column coders of kinds 1 (huffStringCompressor) and 2 (stdStringCompressor).
//
// A stored string is a byte string (UTF-8 text) that ends at its first zero byte; the
// coded form always carries that terminator. Both sections start, like every column, with
// the presence mask (db/codecs/bit_compressor.h); nothing follows a mask that says no
// row has a value. The rows coded are the considered rows holding a value, in page order.
//
// stdStringCompressor (kind 2), per value:
//   bytes      8 bits each     the value's bytes, then its zero byte
//
// huffStringCompressor (kind 1), after the mask:
//   n          8 bits          alphabet size (distinct bytes coded as characters)
//   A          vluint7         value entries (whole values occurring at least twice)
//   B          vluint7         word entries (words occurring at least twice)
//   mode       2 bits          0, 1 or 2 (3 is never written and is refused)
//   alphabet   n x 8 bits      the bytes in ascending order; a byte's code is its position
//   values     per value: a repeat bit (1 = the most recent present value again; null rows
//              in between do not matter), else a value code or the value's tokens
//
// Separators: 00 20 2C 2D 2E 2F 3B 5C 5F 7C. A token is a run of non-separator bytes
// followed by one separator; a value ends with the token whose separator is 00. A word is
// a run of two or more bytes; only words and whole values can be entries.
//
//   widths   wc = bitlen(n), wi = bitlen(A + B), wa = bitlen(A + B + n)
//   entries  value k has index k, word j has index A + j
//   mode 0   a flag bit before every value and token: 0 = characters of wc bits up to and
//            including a separator; 1 = an entry index in wi bits
//   mode 1   every code has wa bits: c < n a character, n <= c < n + A value c - n (only
//            at a value's start), c >= n + A word c - n - A
//   mode 2   characters of wc bits; the code n is an escape, followed by an index in wi bits
//   A reference to an entry not yet defined defines it: a value's tokens follow, or a
//   word's characters and its separator. A defined word is followed by one character code
//   (the separator after it).
//
// Writing picks the cheapest mode from the page's counts of tokens T, character codes C,
// word codes WR and value codes VR: c0 = VR + wc C + T + wi (WR + VR), c1 = wa (VR + WR +
// C), c2 = wi (WR + VR) + wc (WR + VR + C); mode 0 when c0 < c1, else 1; mode 2 when it is
// cheaper still and n + 1 < 2^wc. A page whose characters use all 256 byte values has no
// such form: writing it raises "huffString: alphabet of 256 bytes".
//
// Decoding checks the alphabet size, the mode, every entry index and every character code
// against the page's tables, and limits the text a page may expand to (64 MiB); a page
// that fails raises the engine error "huffString: corrupt page". A truncated section
// raises the bit stream's error.
//
// Decoded cells: with an arena in the page context (`coder_context_t::arena`), one copy of
// the column's text is made there and the cells share it. Without one, kind 2 gives each
// cell an owned copy and kind 1 lets the cells share the coder's text, which lives until
// the coder's next `reset` (the next page it reads).
//
// Statistics after reading: the dictionary coder keeps the rows it read and accounts them
// (as a writer would have) only when asked for an estimate or to write, so that reading
// pays nothing for them. Right after reading, `cached_size_bits` is the section's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "db/codecs/bit_compressor.h"
#include "db/tree/column_coder.h"
#include "db/tree/record_layout.h"

namespace qzd {

class arena_t;

// Whether byte b separates tokens.
bool is_string_separator(uint8_t b);

// The stored text of a string cell: its bytes up to the first zero byte.
inline std::string_view cell_text(const bytes_value_t& v) {
  if (!v.data || v.length <= 0) return {};
  const auto* p = reinterpret_cast<const char*>(v.data);
  const size_t n = static_cast<size_t>(v.length);
  const void* zero = std::memchr(p, 0, n);
  return {p, zero ? static_cast<size_t>(static_cast<const char*>(zero) - p) : n};
}

// A growable byte buffer for decoded text (no zero-filling, kept between pages).
struct text_buffer_t {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
  size_t capacity = 0;

  // Room for `extra` more bytes; returns the end of the text.
  uint8_t* reserve_more(size_t extra) {
    if (capacity - size < extra) grow(extra);
    return data.get() + size;
  }
  void grow(size_t extra);
};

// Where a decoded text lies in a text buffer (length without the terminator; -1: none).
struct text_span_t {
  uint32_t offset;
  int32_t length;
};

// A row and its decoded value: `length` -1 for no value, `offset` kEmptyText for the empty
// string held nowhere in the text.
struct decoded_cell_t {
  page_row_t* row;
  uint32_t offset;
  int32_t length;
};
inline constexpr uint32_t kEmptyText = 0xFFFFFFFFu;

// Points the cells of decoded values at their text (zero-terminated values): with an
// arena, one copy of the text is made there for the whole column and the cells share it;
// without one, each cell gets an owned copy (`shared` false) or shares the text where it
// is (`shared` true).
void set_decoded_cells(const uint8_t* text, size_t size, const decoded_cell_t* cells, size_t count,
                       uint32_t slot_offset, arena_t* arena, bool shared);

// Kind 2: every value's bytes as they are.
class stdStringCompressor final : public maskedCompressor {
 public:
  stdStringCompressor();

  int32_t kind() const override { return 2; }
  int32_t add_value(const page_row_t& row) override;
  void encode(bit_writer_t& writer) override;
  void decode(bit_reader_t& reader) override;
  void reset() override;
  int32_t total_size_bits() override { return size_bits_; }
  int32_t recompute_size() override;
  int32_t cached_size_bits() const override { return size_bits_; }

  // The writer's other estimate operations.
  int32_t add_value_saved(const page_row_t& row) override { return add_value(row); }
  int32_t add_value_inserted(const page_row_t& row) override { return add_value(row); }
  int32_t remove_value_estimate(const page_row_t& row) override;
  int32_t size_without(const page_row_t&) override { return 0x20000; }
  int32_t remove_value(const page_row_t& row, bool /*restore*/) override { return remove_value_estimate(row); }
  void reset_statistics(bool /*keep*/) override { reset(); }
  void release_statistics() override {}

 private:
  int32_t estimate();

  int32_t total_ = 0;  // coded bytes of the present values (each value's length + 1)
  // Decoding scratch: the column's text and where each value starts.
  text_buffer_t text_;
  std::vector<decoded_cell_t> values_;
};

// Kind 1: per-page alphabet with value and word dictionaries.
class huffStringCompressor final : public maskedCompressor {
 public:
  huffStringCompressor();
  ~huffStringCompressor() override;

  int32_t kind() const override { return 1; }
  int32_t add_value(const page_row_t& row) override;
  void encode(bit_writer_t& writer) override;
  void decode(bit_reader_t& reader) override;
  void reset() override;
  // The estimate with the mask's size; `cached_size_bits` answers it without.
  int32_t total_size_bits() override;
  int32_t recompute_size() override;
  int32_t cached_size_bits() const override { return size_bits_; }

  // The writer's other estimate operations.
  int32_t add_value_saved(const page_row_t& row) override { return add_value(row); }
  // Accounts a row placed between existing rows, against its nearest present neighbours.
  int32_t add_value_inserted(const page_row_t& row) override;
  // Takes a row's value out of the statistics.
  int32_t remove_value_estimate(const page_row_t& row) override;
  int32_t size_without(const page_row_t& row) override { return remove_value_estimate(row); }
  int32_t remove_value(const page_row_t& row, bool /*restore*/) override { return remove_value_estimate(row); }
  // Empties the statistics; with `keep` the dictionary's storage stays alive (cells may
  // point into it) until `release_statistics`.
  void reset_statistics(bool keep) override;
  void release_statistics() override;

  // The code mode of the last page written or read (-1 before any).
  int mode() const { return mode_; }
  // Statistics, for tests and the writer.
  struct counts_t {
    int32_t n, A, B, T, C, WR, VR;
  };
  counts_t counts();

 private:
  // Counters, histogram and dictionary (string_compressors.cc).
  struct statistics_t;

  void ensure_statistics();
  int32_t account(const page_row_t& row);
  int32_t estimate();
  std::string_view row_text(const page_row_t& row) const;
  int32_t row_index(const page_row_t& row) const;
  const page_row_t* neighbour(int32_t index, int step) const;
  [[noreturn]] static void corrupt();

  std::unique_ptr<statistics_t> stats_;
  std::unique_ptr<statistics_t> aside_;  // moved aside by reset_statistics(keep)
  int mode_ = -1;

  // Decoding state, kept between pages to avoid reallocation.
  text_buffer_t text_;
  std::vector<text_span_t> entries_;
  std::vector<decoded_cell_t> decoded_;
  bool stats_pending_ = false;  // statistics still to be rebuilt from the decoded page
};

}  // namespace qzd

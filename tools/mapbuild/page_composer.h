// The map builder's tree pages: writes the payload of a tree page through the production column
// encoders with chosen coder kinds, and reads one back the way a tree page does, so that
// readers are tested on real page bytes.
//
// Payload:
//   +0   u32 big-endian   entry count (0, or a value with the high bit set: empty page)
//   +4   i8               level (0 for a leaf)
//   +5   bits             one column section per column in order, then on internal pages
//                         the child-page column; one bit stream, least significant bit
//                         first
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "db/base/arena.h"
#include "db/tree/column_coder.h"
#include "db/tree/record_layout.h"

namespace mapbuild {

// Rows of one layout in an arena, filled by the test.
class row_set_t {
 public:
  explicit row_set_t(const qzd::aggr_t& layout) : layout_(layout) {}
  ~row_set_t();
  row_set_t(const row_set_t&) = delete;
  row_set_t& operator=(const row_set_t&) = delete;

  // A new row with every column filled and initialised (child page 0).
  qzd::page_row_t& add();
  std::span<qzd::page_row_t* const> rows() const { return rows_; }
  qzd::page_row_t& operator[](size_t i) const { return *rows_[i]; }
  size_t size() const { return rows_.size(); }
  qzd::arena_t& arena() { return arena_; }
  const qzd::aggr_t& layout() const { return layout_; }

 private:
  const qzd::aggr_t& layout_;
  qzd::arena_t arena_;
  std::vector<qzd::page_row_t*> rows_;
};

// Coder kind per column, then the child-page column's; 0 takes the layout's default.
struct page_spec_t {
  int level = 0;
  std::vector<int32_t> kinds;
  // Coder family per column where it differs from the layout's (the float family, which
  // no layout chooses); empty: the layout's families.
  std::vector<qzd::coder_family> families;
  // Bytes the bit stream may use.
  size_t capacity = 1 << 20;
  // The tree's page size and the storage that takes large values (blob, raster and shape
  // columns place values above the inline limit into its data pages).
  int32_t page_size = 8192;
  qzd::storage* store = nullptr;
};

// The page payload of the rows: count, level and every column section (each coder's
// statistics gathered with `recompute_size`, then its kind and `encode`).
std::vector<uint8_t> compose_page(const qzd::aggr_t& layout, std::span<qzd::page_row_t* const> rows,
                                  const page_spec_t& spec);

// The length in bytes of the payload `compose_page` returns for the same rows and spec,
// worked out without writing it: count and level, then per section its coder's
// `recompute_size`, which is the exact size of the section `encode` writes, its kind
// included. Raises as `compose_page` does ("bit stream: buffer full" where the sections
// exceed the capacity). Nothing when a column's coder writes a section whose size depends
// on where it starts in the stream (sections aligned to bytes: the Burrows-Wheeler string
// coder) or a family whose sizes are not kept exact (blobs and rasters): then only
// composing tells.
std::optional<size_t> measure_page(const qzd::aggr_t& layout, std::span<qzd::page_row_t* const> rows,
                                   const page_spec_t& spec);

// A page measured by `measure_page`, kept to be written: its coders hold the statistics
// they gathered for its rows (which must stay as they are), so that writing it is the
// coders' `encode` alone, and gives the bytes `compose_page` would.
struct measured_page_t {
  qzd::coder_context_t context;
  qzd::column_coders_t coders;
  int32_t sections = 0;
  size_t capacity = 0;
  size_t bytes = 0;  // the payload's length
};
// As `measure_page`, keeping the page (null where `measure_page` gives nothing).
std::unique_ptr<measured_page_t> measure_page_kept(const qzd::aggr_t& layout, std::span<qzd::page_row_t* const> rows,
                                                   const page_spec_t& spec);
// The payload of a kept page.
std::vector<uint8_t> write_measured_page(measured_page_t& page);

// The payload of a page whose coders already hold their statistics (kept row by row by
// the caller): count, level, then per section the coder's kind and `encode`, without
// `recompute_size`. `section_bits`, when given, receives the bits each section took, its
// kind included.
std::vector<uint8_t> write_page(const qzd::coder_context_t& context, qzd::column_coders_t& coders,
                                int32_t sections, std::vector<size_t>* section_bits = nullptr,
                                size_t capacity = 1 << 20);

// A page read back: its rows and the coders that read it (they keep the last kinds).
struct decoded_page_t {
  explicit decoded_page_t(const qzd::aggr_t& layout) : rows(layout) {}
  int32_t level = 0;
  row_set_t rows;
  qzd::coder_context_t context;
  qzd::column_coders_t coders;
};

// Reads a payload as a tree page does: count, level, then the column sections through the
// installed factory. Raises the engine error on a page that cannot be read.
// `families`, `page_size` and `store` as in page_spec_t.
std::unique_ptr<decoded_page_t> read_page(const qzd::aggr_t& layout, std::span<const uint8_t> payload,
                                          std::span<const qzd::coder_family> families = {},
                                          int32_t page_size = 8192, qzd::storage* store = nullptr);

}  // namespace mapbuild

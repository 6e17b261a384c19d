// Format: doc/file-format.md, section 'Column sections'.
// Coder kinds, the factory tables and the column sections of tree pages.
//
// Kind tables (k as written in a page):
//
//   family  k=1                             k=2                              k=3                                 k=4
//   int     stdBaseIntCompressor<intValGet> stdBaseIntCompressor<addrValGet> generalNumlenCompressor<intValGet>  generalNumlenCompressor<addrValGet>
//   int64   stdBaseIntCompressor<int64ValGet> stdInt64Compressor7            generalNumlenCompressor<int64ValGet>
//   double  stdDblCompressor<baseDoubleData> NumlenDblCompressor
//   float   stdDblCompressor<dbl2FloatData>
//   string  huffStringCompressor            stdStringCompressor              BWTCompressor
//   blob    stdBlobCompressor               stdRasterCompressor              multibandRasterCompressor
//   rect    stdRcCompressor                 nlRcCompressor
//   shape   stdShapeCompressor              huffShapeCompressor              stdShapeCompressor1
//
// `addrValGet` coders read and write the child page of every entry (the child-page column
// of internal pages); every other kind reads and writes its column's row slot.
//
// Column section (one per column in column order, then the child-page column on internal
// pages; all in the page's one bit stream, no alignment between sections):
//
//   coder kind  vluint7   k of the family table
//   mask kind   vluint7   1 or 2 (db/codecs/bit_compressor.h); not in rect sections
//   mask body   bits
//   values      coder-specific, only when the mask says values follow
//
// Reading raises the engine error "bad compressor kind" for a kind outside its family's
// table, a kind that cannot serve the column (a raster coder on a blob column, a child-page
// coder on a value column or the reverse), and "no compressor for column" for a column
// without a coder (a column of unknown type).
#pragma once

#include <cstddef>
#include <cstdint>

#include "db/tree/column_coder.h"

namespace qzd {

class bit_reader_t;

using coder_constructor_t = stdACompressor* (*)(void* memory);

struct coder_kind_t {
  coder_constructor_t construct;  // null while the kind is not built
  uint16_t codes;                 // bit c set: serves a column of stored code c
  bool child_pages;               // serves the child-page column instead of a slot
};

struct coder_family_table_t {
  size_t object_size;  // the largest kind of the family (0 while none is built)
  int32_t kinds;
  const coder_kind_t* table;  // entry k - 1 for kind k
};

const coder_family_table_t& coder_family_table(coder_family family);

// Installs the codecs' factory into the record layer (`set_column_coder_factory`). Called
// once by programs and tests before any layout makes coders.
void install_column_coders();

// Rebuilds the coder in place as kind k of its family, keeping its column and context;
// nothing happens when it already is kind k. Returns the column. Raises "bad compressor
// kind" when the installed factory does not accept k for the coder's column.
int32_t morph(column_coder_t& coder, int32_t kind);

// One column section: the coder kind, `morph`, `reset`, `decode`.
void read_column(column_coder_t& coder, bit_reader_t& reader);

// `sections` column sections, one per coder in order (the child-page coder is the last).
void read_columns(column_coders_t& coders, int32_t sections, bit_reader_t& reader);

// The same over the bit stream in [begin, end), which is a tree page's whole stream: the
// sections must end in its last byte (only that byte's padding bits left over), or the page
// is damaged ("bad tree page (length)": a run of zeros or a damaged count read as shorter
// sections leaves bytes over).
void read_page_columns(column_coders_t& coders, int32_t sections, const uint8_t* begin, const uint8_t* end);

}  // namespace qzd

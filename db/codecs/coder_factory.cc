/*
 * Builds column coders in caller-supplied memory and decodes the column sections of tree pages
 * with them. Constant tables, one per family, map a kind number to a constructor and to the
 * columns it may serve, and `kFactory` offers lookups in them to the record layer. Reading runs
 * from `read_page_columns` through `read_columns` to `read_column`, where `morph` swaps the
 * coder's type before the values are decoded. `morph` asks the installed factory, so
 * `install_column_coders` has to run before reading a page that changes a coder's kind.
 */
#include "db/codecs/coder_factory.h"

#include <algorithm>
#include <initializer_list>
#include <new>

#include "core/engine_error.h"
#include "db/codecs/bit_stream.h"
#include "db/codecs/blob_compressors.h"
#include "db/codecs/bwt_compressor.h"
#include "db/codecs/float_compressors.h"
#include "db/codecs/int_compressors.h"
#include "db/codecs/raster_compress.h"
#include "db/codecs/rect_compressors.h"
#include "db/codecs/shape_compressors.h"
#include "db/codecs/string_compressors.h"
#include "db/tree/record_layout.h"

namespace qzd {

namespace {

// Placement new: the memory stays the caller's and must be aligned for T and at least as large as
// the family's `object_size`.
template <class T>
stdACompressor* construct_as(void* memory) {
  return new (memory) T();
}

template <class... T>
constexpr size_t largest() {
  if constexpr (sizeof...(T) == 0)
    return 0;
  else
    return std::max({sizeof(T)...});
}

// Sets one bit per stored code, so {9, 12} gives 0x200 | 0x1000 = 0x1200. Codes must lie in 0..15,
// as the cast drops higher bits.
constexpr uint16_t slot_codes(std::initializer_list<int> codes) {
  uint16_t bits = 0;
  for (int c : codes) bits = static_cast<uint16_t>(bits | (1u << c));
  return bits;
}

constexpr uint16_t kIntSlot = slot_codes({3});
constexpr uint16_t kDoubleSlot = slot_codes({6});
constexpr uint16_t kStringSlot = slot_codes({7});
constexpr uint16_t kShapeSlot = slot_codes({8});
constexpr uint16_t kBlobSlot = slot_codes({9, 12});
constexpr uint16_t kRasterSlot = slot_codes({10});
constexpr uint16_t kRectSlot = slot_codes({11});

// Families whose coders are not built yet have null constructors.
constexpr coder_kind_t kIntKinds[] = {
    {construct_as<stdBaseIntCompressor<intValGet>>, kIntSlot, false},
    {construct_as<stdBaseIntCompressor<addrValGet>>, 0, true},
    {construct_as<generalNumlenCompressor<intValGet>>, kIntSlot, false},
    {construct_as<generalNumlenCompressor<addrValGet>>, 0, true},
};
// An entry's position is the kind number stored in pages, so reordering entries would make
// existing pages decode with the wrong coder.
constexpr coder_kind_t kInt64Kinds[] = {
    {construct_as<stdBaseIntCompressor<int64ValGet>>, kIntSlot, false},
    {construct_as<stdInt64Compressor7>, kIntSlot, false},
    {construct_as<generalNumlenCompressor<int64ValGet>>, kIntSlot, false},
};
constexpr coder_kind_t kDoubleKinds[] = {
    {construct_as<stdDblCompressor<baseDoubleData>>, kDoubleSlot, false},
    {construct_as<NumlenDblCompressor>, kDoubleSlot, false},
};
constexpr coder_kind_t kFloatKinds[] = {
    {construct_as<stdDblCompressor<dbl2FloatData>>, kDoubleSlot, false},
};
constexpr coder_kind_t kStringKinds[] = {
    {construct_as<huffStringCompressor>, kStringSlot, false},
    {construct_as<stdStringCompressor>, kStringSlot, false},
    {construct_as<BWTCompressor>, kStringSlot, false},
};
constexpr coder_kind_t kBlobKinds[] = {
    {construct_as<stdBlobCompressor>, kBlobSlot, false},
    {construct_as<stdRasterCompressor>, kRasterSlot, false},
    {construct_as<multibandRasterCompressor>, kRasterSlot, false},
};
constexpr coder_kind_t kRectKinds[] = {
    {construct_as<stdRcCompressor>, kRectSlot, false},
    {construct_as<nlRcCompressor>, kRectSlot, false},
};
constexpr coder_kind_t kShapeKinds[] = {
    {construct_as<stdShapeCompressor>, kShapeSlot, false},
    {construct_as<huffShapeCompressor>, kShapeSlot, false},
    {construct_as<stdShapeCompressor1>, kShapeSlot, false},
};

// The count comes from the array itself, but the object size comes from a separate type list: a
// kind added to a table must join its `largest` list too.
template <size_t N>
constexpr coder_family_table_t family(size_t object_size, const coder_kind_t (&kinds)[N]) {
  return {object_size, static_cast<int32_t>(N), kinds};
}

constexpr coder_family_table_t kFamilies[kCoderFamilyCount] = {
    family(largest<stdBaseIntCompressor<intValGet>, stdBaseIntCompressor<addrValGet>,
                   generalNumlenCompressor<intValGet>, generalNumlenCompressor<addrValGet>>(),
           kIntKinds),
    family(largest<stdBaseIntCompressor<int64ValGet>, stdInt64Compressor7, generalNumlenCompressor<int64ValGet>>(),
           kInt64Kinds),
    family(largest<stdDblCompressor<baseDoubleData>, NumlenDblCompressor>(), kDoubleKinds),
    family(largest<stdDblCompressor<dbl2FloatData>>(), kFloatKinds),
    family(largest<huffStringCompressor, stdStringCompressor, BWTCompressor>(), kStringKinds),
    family(largest<stdBlobCompressor, stdRasterCompressor, multibandRasterCompressor>(), kBlobKinds),
    family(largest<stdRcCompressor, nlRcCompressor>(), kRectKinds),
    family(largest<stdShapeCompressor, huffShapeCompressor, stdShapeCompressor1>(), kShapeKinds),
};

// `read_column` bounds kinds by `kCoderKinds` and `kind_entry` by these tables, so the counts must
// agree. Only counts are compared: swapping two families of three kinds, such as string and blob,
// still compiles, and their order must follow `coder_family`.
static_assert([] {
  for (int f = 0; f < kCoderFamilyCount; ++f)
    if (kFamilies[f].kinds != kCoderKinds[f]) return false;
  return true;
}());

const coder_kind_t* kind_entry(coder_family f, int32_t kind) {
  const coder_family_table_t& t = kFamilies[static_cast<int>(f)];
  if (kind < 1 || kind > t.kinds) return nullptr;
  return &t.table[kind - 1];
}

size_t factory_object_size(coder_family f) { return kFamilies[static_cast<int>(f)].object_size; }

stdACompressor* factory_construct(coder_family f, int32_t kind, void* memory) {
  const coder_kind_t* e = kind_entry(f, kind);
  return e && e->construct ? e->construct(memory) : nullptr;
}

bool factory_accepts(coder_family f, int32_t kind, const aggr_t& layout, int32_t column) {
  const coder_kind_t* e = kind_entry(f, kind);
  if (!e || !e->construct) return false;
  // Column numbers from `column_count()` up mean the child-page column, which has no stored code
  // to look up.
  if (column >= layout.column_count()) return e->child_pages;
  const int32_t code = layout.column_type(column);
  // The range test keeps the shift within the 16-bit mask. A raster kind has mask 0x400: code 10
  // shifts it to 1 and is accepted, code 9 shifts it to 2 and is refused.
  return !e->child_pages && code >= 0 && code < 16 && (e->codes >> code & 1u);
}

constexpr column_coder_factory_t kFactory = {factory_object_size, factory_construct, factory_accepts,
                                             read_page_columns, raster_handle_compress};

}  // namespace

const coder_family_table_t& coder_family_table(coder_family family) { return kFamilies[static_cast<int>(family)]; }

void install_column_coders() { set_column_coder_factory(&kFactory); }

int32_t morph(column_coder_t& coder, int32_t kind) {
  auto* old = static_cast<stdCompressor*>(coder.get());
  if (!old) raise_error("no compressor for column");
  // The same kind returns with the coder's state untouched, which is why `read_column` resets it
  // afterwards.
  if (old->kind() == kind) return old->column();
  coder_context_t* const context = old->context();
  const int32_t column = old->column();
  const column_coder_factory_t* factory = column_coder_factory();
  // Checked before the old coder is destroyed, so a refused kind leaves it in place. Context and
  // column were copied out above because they live in the object about to go.
  if (!factory || !context || !context->layout ||
      !factory->accepts(coder.family(), kind, *context->layout, column))
    raise_error("bad compressor kind");
  coder.destroy_coder();
  stdACompressor* fresh = factory->construct(coder.family(), kind, coder.memory());
  if (!fresh) raise_error("bad compressor kind");
  coder.adopt(fresh);
  fresh->set_context(context);
  return fresh->set_column(column);
}

void read_column(column_coder_t& coder, bit_reader_t& reader) {
  if (!coder) raise_error("no compressor for column");
  const uint32_t kind = reader.get_vluint7();
  // Compared unsigned, so a huge value cannot turn negative in the cast below. Kind 0 passes here
  // and is left to `morph`, where `kind_entry` has no entry for it.
  if (kind > static_cast<uint32_t>(kCoderKinds[static_cast<int>(coder.family())])) raise_error("bad compressor kind");
  morph(coder, static_cast<int32_t>(kind));
  coder->reset();
  coder->decode(reader);
}

void read_columns(column_coders_t& coders, int32_t sections, bit_reader_t& reader) {
  if (sections < 0 || sections > coders.size()) raise_error("no compressor for column");
  // Sections share one reader, each starting at the bit where the last ended. An error part way
  // leaves the earlier coders already decoded.
  for (int32_t i = 0; i < sections; ++i) read_column(coders[i], reader);
}

void read_page_columns(column_coders_t& coders, int32_t sections, const uint8_t* begin, const uint8_t* end) {
  bit_reader_t reader(begin, end > begin ? static_cast<size_t>(end - begin) : 0);
  read_columns(coders, sections, reader);
  // Up to 7 bits may remain: sections of 29 bits in 4 bytes leave 3 and pass, in 5 bytes they
  // leave 11 and raise.
  if (reader.bits_left() >= 8) raise_error("bad tree page (length)");
}

}  // namespace qzd

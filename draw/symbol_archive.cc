/*
 * Stores symbols, fonts and bitmaps as versioned chunks in an archive and rebuilds them from it. A
 * symbol reference holds a type id followed by the symbol's own chunk; reading maps the id to a
 * new object through create_symbol and lets that object read its fields. A symbol whose Read loads
 * inner references comes back into read_symbol, and a counter kept per thread limits that depth.
 * Counts and picture sizes are compared with the bytes left before they are relied on. Each reader
 * must take its fields in the order its writer puts them.
 */
#include "draw/symbol_archive.h"

#include <cmath>
#include <cstdint>

#include "core/picture_helpers.h"
#include "draw/fill_symbols.h"
#include "draw/line_symbols.h"
#include "draw/marker_symbols.h"
#include "draw/multi_layer_symbol.h"
#include "draw/text_symbol.h"

void archive_write_bool(Archive& archive, bool v) { archive_write_u8(archive, v ? 1 : 0); }
bool archive_read_bool(Archive& archive) { return archive_read_u8(archive) == 1; }

double archive_read_finite(Archive& archive) {
  const double v = archive_read_double(archive);
  return std::isfinite(v) ? v : 0;
}

// The product is taken in 64 bits because 0x20000000 items of 8 bytes would wrap to 0 in 32 bits
// and pass the test. A count that needs exactly the bytes left is accepted.
uint32_t archive_read_count(Archive& archive, uint32_t item_bytes) {
  const uint32_t n = archive_read_vluint7(archive);
  if (uint64_t{n} * item_bytes > archive.Remaining()) archive_fail("count beyond the bytes left", archive.Tell());
  return n;
}

namespace {

// Pairs a kind byte from references of version 4 and earlier with today's type id. Stored archives
// depend on these pairs, so existing ones must keep their meaning.
struct LegacyKind {
  uint8_t kind;
  int32_t type_id;
};

// Kinds do not follow the order of the type ids (3 is 4007 but 4 is 4004), so the id has to be
// looked up and cannot be computed.
constexpr LegacyKind kLegacyKinds[] = {
    {1, type_ids::kSimpleLineSymbol},     {2, type_ids::kSimpleFillSymbol},
    {3, type_ids::kMultiLayerSymbol},     {4, type_ids::kCartographicLineSymbol},
    {5, type_ids::kCharacterMarkerSymbol}, {6, type_ids::kPictureFillSymbol},
    {7, type_ids::kPictureMarkerSymbol},  {8, type_ids::kSimpleMarkerSymbol},
    {9, type_ids::kTextSymbol},           {10, type_ids::kTickLineSymbol},
    {11, type_ids::kMarkerStepLineSymbol}, {12, type_ids::kArrowheadMarkerSymbol},
    {13, type_ids::kBitmapLineSymbol},    {14, type_ids::kLineFillSymbol},
    {15, type_ids::kTextPatternFillSymbol},
};

// Counts the references being read on this thread, so that stored bytes cannot nest symbols
// deeper than the stack allows.
class NestingGuard {
 public:
  // With a limit of 32, the 33rd reference open at once fails. The count is lowered by hand before
  // failing because the destructor does not run for an object whose constructor throws; without
  // that, the thread's count would stay too high for later reads.
  explicit NestingGuard(Archive& archive) {
    if (++depth_ > kMaxSymbolNesting) {
      --depth_;
      archive_fail("symbols nested too deeply", archive.Tell());
    }
  }
  ~NestingGuard() { --depth_; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

 private:
  // One count per thread, so archives read at the same time on different threads do not use up
  // each other's depth.
  static thread_local int depth_;
};

thread_local int NestingGuard::depth_ = 0;

}  // namespace

// The 0 for an unknown kind is also the id stored for no symbol, and create_symbol answers null
// for it.
int32_t symbol_type_of_legacy_kind(uint8_t kind) {
  for (const LegacyKind& k : kLegacyKinds) {
    if (k.kind == kind) return k.type_id;
  }
  return 0;
}

// A new storable kind needs a case here, or its references read back as null. The ids of base
// kinds, such as kFillSymbol, have no case and give null.
std::unique_ptr<Symbol> create_symbol(int32_t type_id) {
  switch (type_id) {
    case type_ids::kSimpleLineSymbol: return std::make_unique<SimpleLineSymbol>();
    case type_ids::kSimpleFillSymbol: return std::make_unique<SimpleFillSymbol>();
    case type_ids::kMultiLayerSymbol: return std::make_unique<MultiLayerSymbol>();
    case type_ids::kCartographicLineSymbol: return std::make_unique<CartographicLineSymbol>();
    case type_ids::kCharacterMarkerSymbol: return std::make_unique<CharacterMarkerSymbol>();
    case type_ids::kPictureFillSymbol: return std::make_unique<PictureFillSymbol>();
    case type_ids::kPictureMarkerSymbol: return std::make_unique<PictureMarkerSymbol>();
    case type_ids::kSimpleMarkerSymbol: return std::make_unique<SimpleMarkerSymbol>();
    case type_ids::kTextSymbol: return std::make_unique<TextSymbol>();
    case type_ids::kTickLineSymbol: return std::make_unique<TickLineSymbol>();
    case type_ids::kMarkerStepLineSymbol: return std::make_unique<MarkerStepLineSymbol>();
    case type_ids::kArrowheadMarkerSymbol: return std::make_unique<ArrowheadMarkerSymbol>();
    case type_ids::kBitmapLineSymbol: return std::make_unique<BitmapLineSymbol>();
    case type_ids::kLineFillSymbol: return std::make_unique<LineFillSymbol>();
    case type_ids::kTextPatternFillSymbol: return std::make_unique<TextPatternFillSymbol>();
    default: return nullptr;
  }
}

// A null symbol is stored as id 0 with no symbol chunk after it. The id comes from TypeId, so a
// class must return its own id there to be created again on reading.
void write_symbol_ref(Symbol* symbol, Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(kSymbolRefVersion, archive);
  archive_write_i32(archive, symbol != nullptr ? symbol->TypeId() : 0);
  if (symbol != nullptr) symbol->Write(archive);
  end_chunk_write(chunk);
}

// The result is null both for a stored null and for an id that create_symbol does not know, so
// callers cannot tell the two apart. A version 3 reference with kind 9, for example, becomes 4010
// and yields a TextSymbol.
std::unique_ptr<Symbol> read_symbol(Archive& archive) {
  // Held until the function returns, so it covers the references that the symbol's own Read loads.
  NestingGuard nesting(archive);
  const ChunkMarker chunk = begin_chunk_read(archive);
  const int32_t type_id =
      chunk.version > 4 ? archive_read_i32(archive) : symbol_type_of_legacy_kind(archive_read_u8(archive));
  std::unique_ptr<Symbol> symbol = create_symbol(type_id);
  if (symbol != nullptr) symbol->Read(archive);
  // Closing the chunk also moves past the contents of a symbol that was not created, so the
  // archive stands at the next item.
  end_chunk_read(chunk);
  return symbol;
}

// The font's size and halo are not part of the chunk. Any nonzero transparent value is stored as
// true and comes back as 1.
void write_font_chunk(Archive& archive, const Font& font) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  archive_write_string(archive, font.face);
  archive_write_u16(archive, font.charset);
  archive_write_u32(archive, font.colour);
  archive_write_u32(archive, font.style);
  archive_write_double(archive, font.angle);
  archive_write_u32(archive, font.back_colour);
  archive_write_bool(archive, font.transparent != 0);
  archive_write_u8(archive, static_cast<uint8_t>(font.v_align));
  archive_write_u8(archive, static_cast<uint8_t>(font.h_align));
  end_chunk_write(chunk);
}

// Fields are assigned as they are read, so a failure partway leaves the font partly changed.
void read_font_chunk(Archive& archive, Font& font) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  font.face = archive_read_string(archive);
  font.charset = archive_read_u16(archive);
  font.colour = archive_read_u32(archive);
  font.style = archive_read_u32(archive);
  font.angle = archive_read_finite(archive);
  font.back_colour = archive_read_u32(archive);
  font.transparent = archive_read_bool(archive) ? 1 : 0;
  font.v_align = archive_read_u8(archive);
  font.h_align = archive_read_u8(archive);
  end_chunk_read(chunk);
}

namespace {

// Counts the palette colours of the indexed formats, 2 to the power of the bits per pixel. Writer
// and reader both use it, so the number need not be stored; 0 means no palette follows.
int palette_entries(int32_t format) {
  switch (format) {
    case kBitmap1: return 2;
    case kBitmap4: return 16;
    case kBitmap8: return 256;
    default: return 0;
  }
}

}  // namespace

// A 1-bit 10 x 2 bitmap gives 9 bytes of size and format, 8 of pixels and 2 * 4 of palette, 25 in
// all besides what the chunk itself adds.
void write_bitmap_chunk(Archive& archive, const Bitmap& bitmap) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  archive_write_u32(archive, static_cast<uint32_t>(bitmap.width));
  archive_write_u32(archive, static_cast<uint32_t>(bitmap.height));
  archive_write_u8(archive, static_cast<uint8_t>(bitmap.format));
  const uint64_t bytes = uint64_t{bitmap_stride(bitmap.width, bitmap.format)} * static_cast<uint64_t>(bitmap.height);
  if (bytes > 0 && bitmap.pixels != nullptr) archive.Write(bitmap.pixels, static_cast<uint32_t>(bytes));
  const int entries = palette_entries(bitmap.format);
  // The full number of entries is written even without a palette, with opaque black filling in,
  // because the reader expects that number for the format.
  for (int i = 0; i < entries; ++i) archive_write_u32(archive, bitmap.palette != nullptr ? bitmap.palette[i] : 0xff000000);
  end_chunk_write(chunk);
}

std::unique_ptr<Bitmap> read_bitmap_chunk(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  const uint32_t width = archive_read_u32(archive);
  const uint32_t height = archive_read_u32(archive);
  const uint8_t format = archive_read_u8(archive);
  // The format is checked first because the stride and the palette length below are worked out
  // from it.
  if (bitmap_bits_per_pixel(format) == 0) archive_fail("unknown picture format", archive.Tell());
  // Both sizes are cast to int32_t below, where a larger value would turn negative.
  if (width > INT32_MAX || height > INT32_MAX) archive_fail("picture size", archive.Tell());
  const uint64_t stride = bitmap_stride(static_cast<int32_t>(width), format);
  const int entries = palette_entries(format);
  // The pixels and the palette must lie in the archive before any memory is taken for them.
  if (stride * height + 4 * uint64_t(entries) > archive.Remaining()) {
    archive_fail("picture beyond the bytes left", archive.Tell());
  }
  // Owned from here on, so the Bitmap object is released if a later read fails.
  auto bitmap = std::make_unique<Bitmap>();
  if (!sunvex::alloc_raster(bitmap.get(), static_cast<int32_t>(width), static_cast<int32_t>(height), format)) {
    archive_fail("picture memory", archive.Tell());
  }
  // A picture of zero width or height has no pixel bytes, but the palette of an indexed format is
  // still stored and must be read.
  if (stride * height > 0) archive.Read(bitmap->pixels, static_cast<uint32_t>(stride * height));
  for (int i = 0; i < entries; ++i) bitmap->palette[i] = archive_read_u32(archive);
  end_chunk_read(chunk);
  return bitmap;
}

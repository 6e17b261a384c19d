// Format: doc/file-format.md, section 20 'The binary project'.
// The stored form of symbols, inside the map project's archive (core/archive.h).
// Symbol reference (`write_symbol_ref` / `read_symbol`), one chunk:
//   u8 version            5 when written
//   i32 type id           versions 5 and later: the symbol's `TypeId`, 0 for no symbol
//   u8 kind               versions 4 and earlier, instead of the type id: legacy kind 1-15
//   symbol chunk          the symbol's own chunk; absent for type id 0
//
//   type id  kind  class                    type id  kind  class
//   4003     1     SimpleLineSymbol         4009     8     SimpleMarkerSymbol
//   4006     2     SimpleFillSymbol         4010     9     TextSymbol
//   4007     3     MultiLayerSymbol         4014     10    TickLineSymbol
//   4004     4     CartographicLineSymbol   4015     11    MarkerStepLineSymbol
//   4012     5     CharacterMarkerSymbol    4018     12    ArrowheadMarkerSymbol
//   4013     6     PictureFillSymbol        4019     13    BitmapLineSymbol
//   4011     7     PictureMarkerSymbol      4020     14    LineFillSymbol
//                                           4021     15    TextPatternFillSymbol
// Any other id or kind is skipped whole (the reference's chunk is closed) and reads as null.
//
// Each kind writes one chunk that begins with its base class's whole chunk (nested); the
// fields of every kind are listed beside its class. Fixed-width numbers go through the
// archive's (possibly byte-reversing) writes; colours are u32 with red in the low byte; a
// bool is one byte, 1 or 0, and reads as true only for 1.
//
// Records that symbols embed:
//   Font    (version 1): string face; u16 charset; u32 colour; u32 style; f64 angle;
//                        u32 back colour; bool transparent; u8 v_align; u8 h_align
//   Bitmap  (version 1): u32 width; u32 height; u8 format; height x stride bytes of pixels
//                        (stride as in core/bitmap.h, rows as stored); formats 0, 1, 2 then
//                        2, 16 or 256 u32 palette entries
// A 1-bit 10 x 2 bitmap holds 8 pixel bytes and 2 palette entries; a 32-bit one 80 bytes.
//
// Reading outside bytes: doubles that are not finite read as 0; every count is checked against the bytes left before anything is
// allocated, a picture's pixels must be present in the archive, and symbols nest at most
// `kMaxSymbolNesting` references deep; a violation fails with the archive's error.
#pragma once

#include <cstdint>
#include <memory>

#include "core/archive.h"
#include "core/bitmap.h"
#include "draw/draw_records.h"
#include "draw/symbol.h"

inline constexpr uint8_t kSymbolRefVersion = 5;
inline constexpr int kMaxSymbolNesting = 32;

void archive_write_bool(Archive& archive, bool v);
bool archive_read_bool(Archive& archive);
// A stored double for a size, angle, factor or position: NaN and infinities read as 0, so
// that no stored value makes device coordinates that are not numbers.
double archive_read_finite(Archive& archive);

void write_symbol_ref(Symbol* symbol, Archive& archive);
// A new symbol of the stored kind, or null for no symbol and for kinds this reader does not
// create.
std::unique_ptr<Symbol> read_symbol(Archive& archive);
// A new default-constructed symbol of a creatable type id, else null.
std::unique_ptr<Symbol> create_symbol(int32_t type_id);
// The type id of a legacy kind byte (1-15), else 0.
int32_t symbol_type_of_legacy_kind(uint8_t kind);

void write_font_chunk(Archive& archive, const Font& font);
// Reads face, charset, colours, style, angle, transparency and alignments into `font`
// (its size and halo stay); an angle that is not finite reads as 0.
void read_font_chunk(Archive& archive, Font& font);

void write_bitmap_chunk(Archive& archive, const Bitmap& bitmap);
std::unique_ptr<Bitmap> read_bitmap_chunk(Archive& archive);

// Reads a count of items of at least `item_bytes` bytes each, failing when the archive
// cannot hold that many.
uint32_t archive_read_count(Archive& archive, uint32_t item_bytes);

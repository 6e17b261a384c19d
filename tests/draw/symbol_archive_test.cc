// test-label: draw persist
#include "draw/symbol_archive.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/archive.h"
#include "core/gis_exception.h"
#include "core/picture_helpers.h"
#include "draw/fill_symbols.h"
#include "draw/line_symbols.h"
#include "draw/marker_symbols.h"
#include "draw/multi_layer_symbol.h"
#include "draw/text_symbol.h"
#include "tests/support/archive_bytes.h"
#include "tests/support/hex_bytes.h"

namespace {

using archive_bytes::Bytes;

// These colours carry alpha in the top byte and red in the lowest, so opaque red ends in ff and
// opaque blue has its ff next to the alpha.
constexpr Colour kRed = 0xff0000ff;
constexpr Colour kBlue = 0xffff0000;

// The innermost chunk of each symbol built here. The builders below nest like the classes: a
// derived kind's chunk starts with its base's whole chunk and then adds its own fields, so each
// level has its own version.
Bytes symbol_chunk(bool scale_dependent, bool batched) {
  return Bytes().chunk(1, Bytes().boolean(scale_dependent).boolean(batched));
}

// A decoration without markers: the inner chunk is the marker list with a count of 0, and no
// position records follow it.
Bytes empty_decoration() { return Bytes().chunk(1, Bytes().chunk(1, Bytes().count(0))); }

Bytes line_chunk(Colour colour, double width, const Bytes& decoration = empty_decoration()) {
  return Bytes().chunk(1, Bytes().bytes(symbol_chunk(false, false)).u32(colour).f64(width).bytes(decoration));
}

// Cap and join come after the line's chunk, in that order; simple and cartographic lines both
// build on this level.
Bytes stroke_chunk(uint8_t cap, uint8_t join, const Bytes& line) {
  return Bytes().chunk(1, Bytes().bytes(line).u8(cap).u8(join));
}

Bytes simple_line(Colour colour, double width, uint8_t type) {
  return Bytes().chunk(1, Bytes().bytes(stroke_chunk(1, 2, line_chunk(colour, width))).u8(type));
}

// The count of 2 is in pattern pairs, not numbers: (2, 1) and (0.5, 0.25) follow, then the offset
// -1.5 and the interval 2.
Bytes cartographic(const Bytes& line) {
  return Bytes().chunk(1, Bytes()
                              .bytes(stroke_chunk(2, 1, line))
                              .count(2)
                              .f64(2)
                              .f64(1)
                              .f64(0.5)
                              .f64(0.25)
                              .f64(-1.5)
                              .f64(2));
}

// A reference in the current form: version 5, the type id, then the symbol's own chunk. The id
// inside lets the reader choose the class before it reads the body.
Bytes ref(int32_t type_id, const Bytes& body) { return Bytes().chunk(5, Bytes().i32(type_id).bytes(body)); }
Bytes no_symbol() { return Bytes().chunk(5, Bytes().i32(0)); }

// A 1-bit 10 x 2 picture: 4-byte rows, two palette entries.
Bytes one_bit_picture() {
  return Bytes().chunk(1, Bytes()
                              .u32(10)
                              .u32(2)
                              .u8(0)
                              .u32(0x0000c0ff)
                              .u32(0x00004000)
                              .u32(0xff000000)
                              .u32(0xffffffff));
}

// The outline is optional: a flag says whether a reference follows, and a null pointer stores the
// flag alone. The base is marked scale dependent, unlike the one in lines and markers, so that a
// true value is read as well.
Bytes fill_chunk(Colour colour, const Bytes* outline) {
  Bytes body = symbol_chunk(true, false);
  body.u32(colour).boolean(outline != nullptr);
  if (outline != nullptr) body.bytes(*outline);
  return Bytes().chunk(1, body);
}

// The leading flag says that a picture follows. After it come the foreground colour, the
// transparent colour and the two scales.
Bytes picture_source(const Bytes& picture, double sx, double sy, Colour transparent = 0xff00ff00) {
  return Bytes().chunk(1, Bytes().boolean(true).bytes(picture).u32(kBlue).u32(transparent).f64(sx).f64(sy));
}

// A 32-bit 2 x 1 picture.
Bytes two_pixel_picture() {
  return Bytes().chunk(1, Bytes().u32(2).u32(1).u8(8).u32(0xff102030).u32(0x80405060));
}

// Builds either version of the marker's base. Version 2 ends with one more boolean,
// IgnoreMapRotation, which version 1 lacks; the other fields are the same.
Bytes marker_chunk(uint8_t version) {
  Bytes body = symbol_chunk(false, false);
  body.f64(30).u32(kRed).f64(5).f64(1).f64(-1);
  if (version > 1) body.boolean(true);
  return Bytes().chunk(version, body);
}

// The marker type is 4. The outline's colour and size are stored only when the flag is set, so the
// chunk's length depends on it.
Bytes simple_marker(bool outline) {
  Bytes body = marker_chunk(2);
  body.u8(4).boolean(outline);
  if (outline) body.u32(kBlue).f64(0.5);
  return Bytes().chunk(1, body);
}

// Reads one reference from the start of the bytes. The result is null when the reference names no
// symbol or a kind that can't be read, and `consumed` then still tells how far the reader got. An
// archive error passes through to the caller and leaves `consumed` as it was.
std::unique_ptr<Symbol> read_from(const Bytes& bytes, uint32_t* consumed = nullptr) {
  MemoryArchive archive(bytes.blob());
  std::unique_ptr<Symbol> symbol = read_symbol(archive);
  if (consumed != nullptr) *consumed = archive.Tell();
  return symbol;
}

// Takes null as well, which is stored as a reference to no symbol. The bytes are copied out
// because the archive ends with this function.
std::vector<uint8_t> written(Symbol* symbol) {
  MemoryArchive archive;
  write_symbol_ref(symbol, archive);
  return {archive.bytes().begin(), archive.bytes().end()};
}

// One stored reference and what it must read as. `check` runs before the symbol is written back,
// so it must not change anything that is stored.
struct RoundTrip {
  const char* name;
  Bytes stored;
  int32_t type_id;
  std::function<void(Symbol&)> check;
};

TEST(SymbolArchive, LineAndFillKindsReadAndWriteBackTheSameBytes) {
  // These two references serve as parts of several cases below, as tick, fill outline, step marker
  // and decoration.
  const Bytes outline = ref(4003, simple_line(kBlue, 0.75, 1));
  const Bytes marker = ref(4009, simple_marker(true));
  // The decoration's list holds one marker. Its record follows the list: two positions, 0 and 1,
  // then the flags for reversing at the start (set) and for reversing all (clear).
  const Bytes decorated_line = line_chunk(
      kRed, 1.0,
      Bytes().chunk(1, Bytes()
                           .chunk(1, Bytes().count(1).bytes(marker))
                           .count(2)
                           .f64(0)
                           .f64(1)
                           .boolean(true)
                           .boolean(false)));
  const std::vector<RoundTrip> cases = {
      {"simple line", ref(4003, simple_line(kRed, 0.5, 2)), 4003,
       [](Symbol& s) {
         auto& line = static_cast<SimpleLineSymbol&>(s);
         EXPECT_EQ(line.Color, kRed);
         EXPECT_EQ(line.Width, 0.5);
         EXPECT_EQ(line.Cap, 1);
         EXPECT_EQ(line.Join, 2);
         EXPECT_EQ(line.Type, 2);
         // A line stored without markers still has a decoration object, one that is empty, not
         // null.
         EXPECT_EQ(line.GetDecorations()->Count(), 0);
       }},
      {"simple line with a decoration", ref(4003, Bytes().chunk(1, Bytes().bytes(stroke_chunk(0, 0, decorated_line)).u8(0))),
       4003,
       [](Symbol& s) {
         LineDecoration* d = s.GetDecorations();
         // A failed ASSERT leaves only this lambda, so the loop below still goes on to write the
         // symbol back.
         ASSERT_EQ(d->Count(), 1);
         EXPECT_EQ(d->At(0)->TypeId(), 4009);
         EXPECT_EQ(d->Positions(0), (std::vector<double>{0, 1}));
         EXPECT_TRUE(d->ReverseAtStart(0));
         EXPECT_FALSE(d->ReverseAll(0));
       }},
      {"cartographic line", ref(4004, cartographic(line_chunk(kRed, 1))), 4004,
       [](Symbol& s) {
         auto& line = static_cast<CartographicLineSymbol&>(s);
         EXPECT_EQ(line.Pattern, (std::vector<PatternPair>{{2, 1}, {0.5, 0.25}}));
         EXPECT_EQ(line.Offset, -1.5);
         EXPECT_EQ(line.Interval, 2);
       }},
      {"tick line", ref(4014, Bytes().chunk(1, Bytes().chunk(1, cartographic(line_chunk(kRed, 2))).bytes(outline).f64(90))),
       4014,
       [](Symbol& s) {
         auto& line = static_cast<TickLineSymbol&>(s);
         // The tick is a whole reference inside the line's chunk, here the blue simple line, and
         // so has a type id of its own.
         ASSERT_NE(line.Tick(), nullptr);
         EXPECT_EQ(line.Tick()->TypeId(), 4003);
         EXPECT_EQ(line.TickAngle, 90);
       }},
      {"marker step line", ref(4015, Bytes().chunk(1, Bytes().chunk(1, cartographic(line_chunk(kRed, 2))).bytes(marker))),
       4015,
       [](Symbol& s) {
         auto& line = static_cast<MarkerStepLineSymbol&>(s);
         ASSERT_NE(line.Marker(), nullptr);
         EXPECT_EQ(static_cast<SimpleMarkerSymbol*>(line.Marker())->GetType(), 4);
       }},
      {"marker step line without marker",
       ref(4015, Bytes().chunk(1, Bytes().chunk(1, cartographic(line_chunk(kRed, 2))).bytes(no_symbol()))), 4015,
       [](Symbol& s) { EXPECT_EQ(static_cast<MarkerStepLineSymbol&>(s).Marker(), nullptr); }},
      {"bitmap line", ref(4019, Bytes().chunk(1, Bytes().bytes(cartographic(line_chunk(kRed, 2))).bytes(picture_source(two_pixel_picture(), 1, 1, 0)))),
       4019,
       [](Symbol& s) {
         auto& line = static_cast<BitmapLineSymbol&>(s);
         // The transparent colour is stored as 0 in this case, the value to which reading resets
         // it in the 1-bit test further down. That way the bytes can come back unchanged.
         ASSERT_NE(line.Source().Picture(), nullptr);
         EXPECT_EQ(line.Source().Picture()->width, 2);
         // Prepared at once after reading: a 32-bit picture is used as it is.
         EXPECT_EQ(line.Source().Prepared(), line.Source().Picture());
       }},
      {"simple fill with outline", ref(4006, Bytes().chunk(1, Bytes().bytes(fill_chunk(kRed, &outline)).u32(kBlue).u8(5))),
       4006,
       [](Symbol& s) {
         auto& fill = static_cast<SimpleFillSymbol&>(s);
         EXPECT_TRUE(fill.ScaleDependent);
         EXPECT_EQ(fill.Color, kRed);
         EXPECT_EQ(fill.ColorBack, kBlue);
         EXPECT_EQ(fill.Type(), 5);
         // The outline was stored as a nested reference; 0.75 is the width given to it at the top
         // of the test.
         ASSERT_NE(fill.Outline(), nullptr);
         EXPECT_EQ(static_cast<SimpleLineSymbol*>(fill.Outline())->Width, 0.75);
       }},
      {"picture fill", ref(4013, Bytes().chunk(3, Bytes().bytes(fill_chunk(kRed, nullptr)).bytes(picture_source(one_bit_picture(), 2, 0.5)))),
       4013,
       [](Symbol& s) {
         auto& fill = static_cast<PictureFillSymbol&>(s);
         EXPECT_EQ(fill.Source().ForegroundColor(), kBlue);
         EXPECT_EQ(fill.Source().TransparentColor(), 0xff00ff00u);
         EXPECT_EQ(fill.Source().ScaleX(), 2);
         EXPECT_EQ(fill.Source().ScaleY(), 0.5);
       }},
      {"line fill", ref(4020, Bytes().chunk(1, Bytes().bytes(fill_chunk(kRed, nullptr)).f64(45).f64(1).f64(3).boolean(true).bytes(outline))),
       4020,
       [](Symbol& s) {
         auto& fill = static_cast<LineFillSymbol&>(s);
         EXPECT_EQ(fill.Angle, 45);
         EXPECT_EQ(fill.Offset, 1);
         EXPECT_EQ(fill.Separation, 3);
         // A line fill marks its line with a flag before the reference, so the case without a line
         // stores false and nothing more. Marker step lines and text pattern fills store a
         // reference with id 0 instead.
         ASSERT_NE(fill.Line(), nullptr);
       }},
      {"line fill without line", ref(4020, Bytes().chunk(1, Bytes().bytes(fill_chunk(kRed, nullptr)).f64(0).f64(0).f64(2).boolean(false))),
       4020, [](Symbol& s) { EXPECT_EQ(static_cast<LineFillSymbol&>(s).Line(), nullptr); }},
      {"text pattern fill without text", ref(4021, Bytes().chunk(1, Bytes().bytes(fill_chunk(kRed, nullptr)).bytes(no_symbol()))),
       4021, [](Symbol& s) { EXPECT_EQ(static_cast<TextPatternFillSymbol&>(s).PatternText(), nullptr); }},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t consumed = 0;
    std::unique_ptr<Symbol> symbol = read_from(c.stored, &consumed);
    ASSERT_NE(symbol, nullptr);
    // The reader must stop exactly behind the reference, since lists of symbols read the next one
    // from there.
    EXPECT_EQ(consumed, c.stored.data.size());
    EXPECT_EQ(symbol->TypeId(), c.type_id);
    // A symbol fresh from the archive counts as dirty.
    EXPECT_TRUE(symbol->IsDirty());
    c.check(*symbol);
    // Compared as hex text, so that a failure shows the bytes themselves.
    EXPECT_EQ(test_hex::text(written(symbol.get())), test_hex::text(c.stored.data));
  }
}

TEST(SymbolArchive, BitmapLinePreparesItsPictureWhenRead) {
  // A 1-bit picture takes the line's colour for bit 0 and the foreground colour for bit 1;
  // the transparent colour is reset, so the stored form changes with it.
  std::unique_ptr<Symbol> symbol = read_from(ref(
      4019, Bytes().chunk(1, Bytes().bytes(cartographic(line_chunk(kRed, 2))).bytes(picture_source(one_bit_picture(), 1, 1)))));
  ASSERT_NE(symbol, nullptr);
  auto& line = static_cast<BitmapLineSymbol&>(*symbol);
  const Bitmap* picture = line.Source().Picture();
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->width, 10);
  // The stored palette was 0xff000000 and 0xffffffff; reading has replaced both entries.
  EXPECT_EQ(picture->palette[0], kRed);
  EXPECT_EQ(picture->palette[1], kBlue);
  // Stored as 0xff00ff00, the default of picture_source.
  EXPECT_EQ(line.Source().TransparentColor(), 0u);
  ASSERT_NE(line.Source().Prepared(), nullptr);
  // Unlike a 32-bit picture, which serves as its own prepared form, a 1-bit one gets a separate
  // 32-bit bitmap.
  EXPECT_EQ(line.Source().Prepared()->format, kBitmap32);
}

TEST(SymbolArchive, OlderPictureFillsReadIntoThePictureSource) {
  const Bytes head = fill_chunk(kRed, nullptr);
  // Version 1 keeps the flag, picture and two colours directly in the fill's chunk and has no
  // scales; version 2 adds the scales. Version 3 moves all of this into a picture source chunk.
  const Bytes v1 = ref(4013, Bytes().chunk(1, Bytes().bytes(head).boolean(true).bytes(one_bit_picture()).u32(kBlue).u32(0xff00ff00)));
  const Bytes v2 = ref(4013, Bytes().chunk(2, Bytes().bytes(head).boolean(true).bytes(one_bit_picture()).u32(kBlue).u32(0xff00ff00).f64(2).f64(0.5)));
  // Writing uses version 3 whatever was read, and the scales missing from version 1 come out as 1.
  const Bytes v3_of_v1 = ref(4013, Bytes().chunk(3, Bytes().bytes(head).bytes(picture_source(one_bit_picture(), 1, 1))));
  const Bytes v3_of_v2 = ref(4013, Bytes().chunk(3, Bytes().bytes(head).bytes(picture_source(one_bit_picture(), 2, 0.5))));
  const struct {
    const Bytes* stored;
    const Bytes* rewritten;
  } cases[] = {{&v1, &v3_of_v1}, {&v2, &v3_of_v2}};
  for (const auto& c : cases) {
    std::unique_ptr<Symbol> symbol = read_from(*c.stored);
    ASSERT_NE(symbol, nullptr);
    auto& fill = static_cast<PictureFillSymbol&>(*symbol);
    ASSERT_NE(fill.Source().Picture(), nullptr);
    EXPECT_EQ(fill.Source().ForegroundColor(), kBlue);
    EXPECT_EQ(test_hex::text(written(symbol.get())), test_hex::text(c.rewritten->data));
  }
}

TEST(SymbolArchive, ReferencesToNoSymbolAndUnknownKinds) {
  // No symbol: a chunk holding i32 0.
  EXPECT_EQ(test_hex::text(written(nullptr)), "05 08 00 00 00 00 00 00 00");
  uint32_t consumed = 0;
  EXPECT_EQ(read_from(no_symbol(), &consumed), nullptr);
  EXPECT_EQ(consumed, 9u);
  // Abstract and non-symbol ids and future ids are skipped whole.
  for (const int32_t id : {8, 4001, 4002, 4005, 4008, 4016, 4017, 9999}) {
    // The body is a valid simple line whatever the id, so it is the id alone that makes the reader
    // give null.
    const Bytes stored = ref(id, simple_line(kRed, 1, 0));
    EXPECT_EQ(read_from(stored, &consumed), nullptr) << id;
    EXPECT_EQ(consumed, stored.data.size()) << id;
  }
  // Legacy references carry a kind byte: 1 a simple line, 8 a simple marker.
  std::unique_ptr<Symbol> legacy = read_from(Bytes().chunk(4, Bytes().u8(1).bytes(simple_line(kRed, 1, 0))));
  ASSERT_NE(legacy, nullptr);
  EXPECT_EQ(legacy->TypeId(), 4003);
  legacy = read_from(Bytes().chunk(4, Bytes().u8(8).bytes(simple_marker(false))));
  ASSERT_NE(legacy, nullptr);
  EXPECT_EQ(legacy->TypeId(), 4009);
  // Kind 16 is one past the last legacy kind, and it gives null even though its body could be read
  // as a simple line.
  EXPECT_EQ(read_from(Bytes().chunk(4, Bytes().u8(16).bytes(simple_line(kRed, 1, 0)))), nullptr);
  // Each legacy kind maps to its class.
  const int32_t ids[] = {4003, 4006, 4007, 4004, 4012, 4013, 4011, 4009, 4010, 4014, 4015, 4018, 4019, 4020, 4021};
  for (uint8_t kind = 1; kind <= 15; ++kind) {
    EXPECT_EQ(symbol_type_of_legacy_kind(kind), ids[kind - 1]);
    EXPECT_EQ(create_symbol(ids[kind - 1])->TypeId(), ids[kind - 1]);
  }
}

TEST(SymbolArchive, ListsGoOnAfterAnUnknownKind) {
  // The body means nothing to the reader; the length in the chunk's header is what lets it find
  // the next reference.
  const Bytes unknown = ref(7777, Bytes().u32(0xdeadbeef).u32(1));
  const Bytes line = ref(4003, simple_line(kRed, 1, 0));
  // A multi-layer keeps the null child; a decoration's list drops it.
  const Bytes multi = ref(4007, Bytes().chunk(1, Bytes().bytes(symbol_chunk(false, true)).count(3).bytes(unknown).bytes(line).bytes(no_symbol())));
  std::unique_ptr<Symbol> symbol = read_from(multi);
  ASSERT_NE(symbol, nullptr);
  auto& layers = static_cast<MultiLayerSymbol&>(*symbol);
  // The unknown kind and the empty reference both keep their places, so the line stays at index 1.
  ASSERT_EQ(layers.Count(), 3);
  EXPECT_EQ(layers.Child(0), nullptr);
  EXPECT_EQ(layers.Child(1)->TypeId(), 4003);
  EXPECT_EQ(layers.Child(2), nullptr);
  EXPECT_TRUE(layers.Batched);

  const Bytes decorated = ref(
      4003, Bytes().chunk(1, Bytes()
                                 .bytes(stroke_chunk(0, 0, line_chunk(kRed, 1, Bytes().chunk(1, Bytes().chunk(1, Bytes().count(2).bytes(unknown).bytes(ref(4009, simple_marker(false)))).count(1).f64(0.5).boolean(false).boolean(true)))))
                                 .u8(0)));
  symbol = read_from(decorated);
  ASSERT_NE(symbol, nullptr);
  LineDecoration* d = symbol->GetDecorations();
  // The stored list counts two symbols but only one position record follows. Once the unknown
  // symbol is dropped, that record belongs to the marker that is left.
  ASSERT_EQ(d->Count(), 1);
  EXPECT_EQ(d->Positions(0), std::vector<double>{0.5});
  EXPECT_TRUE(d->ReverseAll(0));
}

TEST(SymbolArchive, MarkerVersionsAndOutlineFields) {
  // Version 1 holds no IgnoreMapRotation.
  std::unique_ptr<Symbol> v1 = read_from(ref(4018, Bytes().chunk(1, Bytes().bytes(marker_chunk(1)).f64(4).f64(2))));
  ASSERT_NE(v1, nullptr);
  auto& arrow = static_cast<ArrowheadMarkerSymbol&>(*v1);
  // A field missing from the old version reads as false, while the version 2 marker below stores
  // true.
  EXPECT_FALSE(arrow.IgnoreMapRotation);
  EXPECT_EQ(arrow.Angle, 30);
  // The arrow's own fields follow the marker's chunk, and 4 is the first of them.
  EXPECT_EQ(arrow.ArrowLength, 4);
  // Without outline the colour and size are not stored and keep their initial values.
  std::unique_ptr<Symbol> plain = read_from(ref(4009, simple_marker(false)));
  auto& marker = static_cast<SimpleMarkerSymbol&>(*plain);
  EXPECT_FALSE(marker.GetOutline());
  // 0.1 is the initial size; simple_marker would have stored 0.5 with an outline.
  EXPECT_EQ(marker.GetOutlineSize(), 0.1);
  EXPECT_TRUE(marker.IgnoreMapRotation);
  // Writing leaves the two outline fields out again, so the initial values don't reach the
  // archive.
  EXPECT_EQ(test_hex::text(written(plain.get())), test_hex::text(ref(4009, simple_marker(false)).data));
}

TEST(SymbolArchive, BitmapChunkSizes) {
  const struct {
    int32_t format;
    size_t pixel_bytes;
    int palette;
  } cases[] = {{kBitmap1, 8, 2}, {kBitmap4, 16, 16}, {kBitmap8, 24, 256}, {kBitmap24, 64, 0}, {kBitmap32, 80, 0}};
  for (const auto& c : cases) {
    Bitmap bitmap;
    ASSERT_TRUE(sunvex::alloc_raster(&bitmap, 10, 2, c.format));
    // Fills the padding at the end of the rows too, so the comparison below covers it.
    std::memset(bitmap.pixels, 0x5a, c.pixel_bytes);
    MemoryArchive archive;
    write_bitmap_chunk(archive, bitmap);
    // 5 bytes of chunk header, 9 for width, height and format, the pixels, then 4 for each palette
    // entry. The 1-bit picture takes 5 + 9 + 8 + 8 = 30.
    EXPECT_EQ(archive.size(), 5 + 9 + c.pixel_bytes + 4 * static_cast<size_t>(c.palette)) << c.format;
    // The same archive is read back, so its position must return to the start first.
    archive.Seek(0, 0);
    std::unique_ptr<Bitmap> back = read_bitmap_chunk(archive);
    EXPECT_EQ(back->width, 10);
    EXPECT_EQ(back->format, c.format);
    EXPECT_EQ(std::memcmp(back->pixels, bitmap.pixels, c.pixel_bytes), 0);
  }
}

TEST(SymbolArchive, HostileBytesFailWithTheArchiveError) {
  // Only a GisException counts as the expected failure. Another exception would leave the lambda
  // and fail the test, and a read that ends normally, even with null, returns false.
  auto fails = [](const Bytes& stored) {
    try {
      read_from(stored);
    } catch (const Pexlor::GisException&) {
      return true;
    }
    return false;
  };
  // A picture that claims more pixels than the bytes hold.
  EXPECT_TRUE(fails(ref(4013, Bytes().chunk(3, Bytes().bytes(fill_chunk(kRed, nullptr)).bytes(picture_source(Bytes().chunk(1, Bytes().u32(0x7fffffff).u32(0x7fffffff).u8(8)), 1, 1))))));
  // An unknown picture format.
  EXPECT_TRUE(fails(ref(4013, Bytes().chunk(3, Bytes().bytes(fill_chunk(kRed, nullptr)).bytes(picture_source(Bytes().chunk(1, Bytes().u32(1).u32(1).u8(9).u32(0)), 1, 1))))));
  // A pattern count far beyond the bytes.
  EXPECT_TRUE(fails(ref(4004, Bytes().chunk(1, Bytes().bytes(stroke_chunk(0, 0, line_chunk(kRed, 1))).count(0x0fffffff)))));
  // References nested deeper than the reader allows: multi-layers inside multi-layers.
  Bytes nested = ref(4003, simple_line(kRed, 1, 0));
  // Each pass wraps the last result in one more multi-layer with a single child. Forty levels go
  // past the reader's limit and the ten further down stay within it, so a changed limit must
  // remain between the two.
  for (int i = 0; i < 40; ++i) {
    nested = ref(4007, Bytes().chunk(1, Bytes().bytes(symbol_chunk(false, false)).count(1).bytes(nested)));
  }
  EXPECT_TRUE(fails(nested));
  // The same nesting within the limit reads.
  Bytes shallow = ref(4003, simple_line(kRed, 1, 0));
  for (int i = 0; i < 10; ++i) {
    shallow = ref(4007, Bytes().chunk(1, Bytes().bytes(symbol_chunk(false, false)).count(1).bytes(shallow)));
  }
  EXPECT_FALSE(fails(shallow));
  // A truncated reference.
  Bytes cut = ref(4003, simple_line(kRed, 1, 0));
  // The lengths in the chunk headers still claim the three bytes taken away, so the reader runs
  // out of data inside the symbol.
  cut.data.resize(cut.data.size() - 3);
  EXPECT_TRUE(fails(cut));
}

TEST(SymbolArchive, TextSymbolAndBackgroundRoundTrip) {
  TextSymbol text;
  // The line break is a bare \n here but comes back as \r\n.
  text.SetText(u"a\nb");
  text.HaloSize = 0.5;
  auto background = std::make_unique<MarkerTextBackground>();
  background->FitToScale = true;
  background->SetSymbol(std::make_unique<SimpleMarkerSymbol>());
  text.SetBackground(std::move(background));
  const std::vector<uint8_t> bytes = written(&text);
  MemoryArchive archive(sunvex::blob_t(bytes.data(), bytes.size()));
  std::unique_ptr<Symbol> back = read_symbol(archive);
  ASSERT_NE(back, nullptr);
  auto& t = static_cast<TextSymbol&>(*back);
  EXPECT_EQ(std::u16string(t.Text().c_str()), u"a\r\nb");
  ASSERT_NE(t.Background(), nullptr);
  EXPECT_TRUE(t.Background()->FitToScale);
  EXPECT_EQ(t.Background()->BackgroundSymbol()->TypeId(), 4009);
  // The second writing must match the first, so the changed line break does not alter the stored
  // form again.
  EXPECT_EQ(written(back.get()), bytes);
  // A text pattern fill keeps a stored text symbol but drops any other kind.
  const Bytes head = fill_chunk(kRed, nullptr);
  // The bytes written above are already a whole reference, header included, so they go in raw
  // without another chunk around them.
  Bytes with_text = ref(4021, Bytes().chunk(1, Bytes().bytes(head).raw(bytes.data(), bytes.size())));
  std::unique_ptr<Symbol> fill = read_from(with_text);
  EXPECT_NE(static_cast<TextPatternFillSymbol&>(*fill).PatternText(), nullptr);
  // The simple line is valid and would read well elsewhere; here the fill itself survives and only
  // its text is missing.
  fill = read_from(ref(4021, Bytes().chunk(1, Bytes().bytes(head).bytes(ref(4003, simple_line(kRed, 1, 0))))));
  EXPECT_EQ(static_cast<TextPatternFillSymbol&>(*fill).PatternText(), nullptr);
}

}  // namespace

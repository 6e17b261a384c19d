// test-label: map
#include "map/symbol_assigner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <memory>
#include <vector>

#include "core/gis_exception.h"
#include "draw/line_symbols.h"
#include "draw/symbol_archive.h"
#include "map/assigner_kind.h"
#include "map/class_breaks_assigner.h"
#include "map/unique_value_assigner.h"
#include "tests/map/assigner_fixture.h"
#include "tests/support/archive_bytes.h"
#include "tests/support/symbol_scene.h"

namespace {

using archive_bytes::Bytes;
using namespace assigner_test;

// Checks the symbol assigners, which pick the symbol for a cursor's current row: the type ids and
// legend each answers for, the symbol chosen for different row values, and the stored bytes. The
// selection tests build rows with OneRow and compare what SymbolFor returns; the storage tests
// compare bytes put together by hand with what Write gives, then read them back, either directly
// or through the leading kind byte. kNoSymbol is the stored form of a missing symbol: version 5, a
// length of 8 that counts its own four bytes, and a zero.
const std::vector<uint8_t> kNoSymbol = Bytes().chunk(5, Bytes().i32(0)).data;

// With `batched` set, the line holds its shapes back until it is flushed, which the flushing test
// relies on; the other tests leave it off.
std::unique_ptr<SimpleLineSymbol> line(Colour colour, bool batched = false) {
  auto s = std::make_unique<SimpleLineSymbol>();
  s->Color = colour;
  s->Width = 1;
  s->Batched = batched;
  return s;
}

TEST(SymbolAssigners, EachAnswersItsIdsAndItsLegend) {
  SimpleSymbolAssigner simple;
  MaskedSymbolAssigner masked;
  FieldSymbolAssigner field;
  UniqueValueSymbolAssigner<int32_t> unique;
  ClassBreaksSymbolAssigner breaks;
  const struct {
    SymbolAssigner* assigner;
    int32_t type_id;
    std::vector<int32_t> answers;
  } cases[] = {
      {&simple, 5004, {1002, 5003, 5004, 5014}},
      {&masked, 5018, {1002, 5003, 5004, 5014, 5018}},
      {&field, 5017, {1002, 5003, 5017}},
      {&unique, 5005, {1002, 5003, 5005, 5014}},
      {&breaks, 5006, {1002, 5003, 5006, 5014}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type_id);
    EXPECT_EQ(c.assigner->TypeId(), c.type_id);
    // The range runs past the lowest and highest expected ids, so an assigner that answers an id
    // it should not is caught as well as one that misses its own.
    for (int32_t id = 999; id <= 5021; ++id) {
      const bool expected = std::find(c.answers.begin(), c.answers.end(), id) != c.answers.end();
      EXPECT_EQ(c.assigner->QueryType(id) != nullptr, expected) << id;
    }
    auto* legend = query_type<LegendClasses>(c.assigner, 5014);
    // The field assigner has no legend part, so the checks below do not apply to it.
    if (legend == nullptr) continue;
    // The legend part answers for its assigner.
    EXPECT_NE(static_cast<void*>(legend), static_cast<void*>(c.assigner));
    EXPECT_EQ(legend->TypeId(), 5014);
    // Asking the legend part for the assigner's id must give the very pointer the assigner gives,
    // so a caller can go from either part to the other.
    EXPECT_EQ(legend->QueryType(c.type_id), c.assigner->QueryType(c.type_id));
    EXPECT_EQ(legend->QueryType(5014), legend);
  }
}

TEST(SimpleSymbolAssigner, AlwaysItsSymbolAndOneLegendClass) {
  OneRow rows({u"A"});
  SimpleSymbolAssigner a;
  a.Label = str_t(u"Roads");
  auto* legend = query_type<LegendClasses>(&a, 5014);
  // One class even without a symbol.
  EXPECT_EQ(a.SymbolFor(rows.Row({i32(1)})), nullptr);
  EXPECT_EQ(legend->ClassCount(), 1);
  EXPECT_EQ(legend->ClassSymbol(0), nullptr);
  a.SetSymbol(line(0xff0000ff));
  Symbol* s = a.GetSymbol();
  // The row's value plays no part: an integer, a null and a text all get the same symbol.
  for (const qzd_variant_t& v : {i32(1), none(), text(u"x")}) EXPECT_EQ(a.SymbolFor(rows.Row({v})), s);
  EXPECT_EQ(legend->ClassCount(), 1);
  EXPECT_EQ(legend->ClassSymbol(0), s);
  // The index is not looked at; 5 gives the one symbol although there is a single class.
  EXPECT_EQ(legend->ClassSymbol(5), s);
  EXPECT_EQ(legend->ClassLabel(0).narrow(), std::string("Roads"));
  FieldSet fields;
  a.PrepareFields(fields);
  EXPECT_TRUE(fields.empty());
}

TEST(MaskedSymbolAssigner, DrawsWhenA32BitValueSharesABitWithTheMask) {
  const struct {
    // Mask 6 is binary 110: it shares a bit with 2 (010) and 4 (100) but not with 1 (001). A 2
    // held as a 16-bit, 64-bit, floating-point or text value does not draw, so the type counts as
    // well as the bits. With all bits set, -1 matches, so the sign does not matter.
    uint32_t mask;
    const char16_t* field;
    qzd_variant_t value;
    bool draws;
  } cases[] = {
      {6, u"M", i32(2), true},      {6, u"M", i32(1), false},      {6, u"M", i32(4), true},
      {0, u"M", i32(7), false},     {6, u"M", i16(2), false},      {6, u"M", i64(2), false},
      {6, u"M", f64(2), false},     {6, u"M", none(), false},      {6, u"M", text(u"2"), false},
      {0xffffffff, u"M", i32(-1), true}, {6, u"", i32(2), false},  {6, u"X", i32(2), false},
      {6, u"m", i32(2), true},  // field names are found without regard to case
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mask << " " << str_t(c.field).narrow() << " " << qzd::code_of(c.value.type()));
    OneRow rows({u"A", u"M"});
    MaskedSymbolAssigner a;
    a.SetSymbol(line(0xff0000ff));
    a.Mask = c.mask;
    a.FieldName = str_t(c.field);
    FieldSet fields;
    a.PrepareFields(fields);
    // An empty name asks the query for nothing, while a name the row lacks, such as "X", is still
    // asked for and simply finds no value later.
    EXPECT_EQ(fields.size(), str_t(c.field).empty() ? 0u : 1u);
    // The first column holds 0, which shares no bit with a mask, so reading the wrong column would
    // make the drawing cases fail.
    EXPECT_EQ(a.SymbolFor(rows.Row({i32(0), c.value})), c.draws ? a.GetSymbol() : nullptr);
  }
}

TEST(FieldSymbolAssigner, ReadsTheSymbolStoredInEachRow) {
  auto stored = line(0xff00ff00);
  const std::vector<uint8_t> ref = symbol_ref_bytes(stored.get());
  const qzd_variant_t bytes = qzd_variant_t().set_blob(sunvex::blob_t(ref.data(), static_cast<uint32_t>(ref.size())));
  const qzd_variant_t stream = qzd_variant_t().set_blob_stream(qzd::blob_io_t::from_bytes(ref));
  const qzd_variant_t no_symbol =
      qzd_variant_t().set_blob(sunvex::blob_t(kNoSymbol.data(), static_cast<uint32_t>(kNoSymbol.size())));
  const struct {
    const char* name;
    qzd_variant_t value;
    bool symbol;
  } cases[] = {
      {"bytes", bytes, true},   {"blob stream", stream, true}, {"blob stream again", stream, true},
      {"null", none(), false},  {"integer", i32(5), false},    {"no symbol stored", no_symbol, false},
      {"bytes again", bytes, true},
  };
  OneRow rows({u"A", u"SYM"});
  FieldSymbolAssigner a;
  a.FieldName = str_t(u"SYM");
  FieldSet fields;
  a.PrepareFields(fields);
  // The lookup uses another case than the name added, so the set itself compares names without
  // regard to case.
  EXPECT_EQ(fields.count(str_t(u"sym")), 1u);
  // The same stream value is handed out twice: the second read starts from the stream's start.
  qzd_variant_t shared_stream = stream;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both stream cases match this prefix and take the shared value, so the second one gets a
    // stream that has already been read.
    qzd_variant_t value = std::string(c.name).rfind("blob stream", 0) == 0 ? shared_stream : c.value;
    Pexlor::GeoDatabase::Cursor& cursor = rows.Row({i32(1), value});
    Symbol* s = a.SymbolFor(cursor);
    // Holds for the null cases too: the assigner keeps just the symbol of the row read last, and a
    // pointer from an earlier row must not be used after the next call.
    EXPECT_EQ(s, a.CurrentSymbol());
    if (!c.symbol) {
      EXPECT_EQ(s, nullptr);  // and the symbol held before is freed
      continue;
    }
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->TypeId(), 4003);
    // Each read builds a new symbol, so it is compared by its stored bytes and not by address.
    EXPECT_EQ(symbol_ref_bytes(s), ref);
    shared_stream = *cursor.ValueCell(1);  // the stream as the read left it
  }
  // An empty field name is still named to the query.
  FieldSymbolAssigner unnamed;
  FieldSet more;
  unnamed.PrepareFields(more);
  // Unlike the masked assigner, which leaves an empty name out.
  EXPECT_EQ(more.size(), 1u);
  EXPECT_EQ(unnamed.SymbolFor(rows.Row({i32(1), bytes})), nullptr);
}

TEST(FieldSymbolAssigner, DamagedStoredSymbolsFailCleanly) {
  std::vector<uint8_t> cut = symbol_ref_bytes(line(0xff00ff00).get());
  // The bytes before the cut stay as they were, so the read runs out of data partway and has to
  // throw instead of returning a half-filled symbol.
  cut.resize(cut.size() - 3);
  OneRow rows({u"SYM"});
  FieldSymbolAssigner a;
  a.FieldName = str_t(u"SYM");
  EXPECT_THROW(a.SymbolFor(rows.Row({qzd_variant_t().set_blob(sunvex::blob_t(cut.data(), static_cast<uint32_t>(cut.size())))})),
               Pexlor::GisException);
}

TEST(FieldSymbolAssigner, FlushesABatchingSymbolBeforeReplacingIt) {
  SymbolScene scene;
  // The batched flag is part of the stored symbol, so each symbol read back from the row collects
  // its shapes too.
  const std::vector<uint8_t> ref = symbol_ref_bytes(line(0xff0000ff, true).get());
  const qzd_variant_t bytes = qzd_variant_t().set_blob(sunvex::blob_t(ref.data(), static_cast<uint32_t>(ref.size())));
  const sunvex::shp_t shape = SymbolScene::shape({{{0, 0}, {10, 0}}});
  OneRow rows({u"SYM"});
  FieldSymbolAssigner a;
  a.FieldName = str_t(u"SYM");
  FieldSet fields;
  a.PrepareFields(fields);
  for (int feature = 0; feature < 3; ++feature) {
    // From the second feature on, this call flushes the symbol it replaces. It is given only the
    // cursor, so that drawing goes through what the old symbol received in SetupDraw or Draw.
    Symbol* s = a.SymbolFor(rows.Row({bytes}));
    ASSERT_NE(s, nullptr);
    s->SetupDraw(scene.ctx);
    s->Draw(scene.ctx, shape);
    // Stays at 1 for each feature, because every row brings a new symbol with an empty batch.
    EXPECT_EQ(s->BatchCount(), 1);
    // Each earlier feature was drawn when its symbol was replaced.
    EXPECT_EQ(scene.canvas.polylines.size(), static_cast<size_t>(feature));
  }
  // Nothing replaces the last symbol, so the third line would stay undrawn without this call: two
  // lines were drawn by replacing, and this makes three.
  a.Flush(scene.ctx, nullptr);
  EXPECT_EQ(scene.canvas.polylines.size(), 3u);
  // After the pass's flush nothing is pending: a null row drops the symbol without drawing.
  EXPECT_EQ(a.SymbolFor(rows.Row({none()})), nullptr);
  EXPECT_EQ(scene.canvas.polylines.size(), 3u);
}

// Stored forms, hand-assembled.
TEST(SymbolAssignerForms, WriteTheGoldenBytesAndReadThemBack) {
  auto symbol = line(0xff0000ff);
  const std::vector<uint8_t> ref = symbol_ref_bytes(symbol.get());

  SimpleSymbolAssigner simple;
  simple.Label = str_t(u"A");
  // The length byte 0x11 is 17: 4 for the length itself, 3 for "A", 1 for the empty description
  // and 9 for the missing symbol.
  const Bytes simple_bytes = Bytes().chunk(1, Bytes().str(u"A").str(u"").raw(kNoSymbol.data(), kNoSymbol.size()));
  EXPECT_EQ(written(simple), simple_bytes.data);
  // Compares the helper's output with plain bytes, so that a mistake in the chunk builder cannot
  // pass unnoticed in the cases built with it.
  EXPECT_EQ(simple_bytes.data, (std::vector<uint8_t>{0x01, 0x11, 0, 0, 0, 0x01, 0x41, 0, 0x00, 0x05, 0x08, 0, 0, 0,
                                                     0, 0, 0, 0}));

  SimpleSymbolAssigner with_symbol;
  with_symbol.Label = str_t(u"L");
  with_symbol.Description = str_t(u"D");
  with_symbol.SetSymbol(line(0xff0000ff));
  const Bytes with_symbol_bytes = Bytes().chunk(1, Bytes().str(u"L").str(u"D").raw(ref.data(), ref.size()));

  MaskedSymbolAssigner masked;
  masked.Label = str_t(u"A");
  masked.FieldName = str_t(u"M");
  masked.Mask = 6;
  // The whole simple chunk, version and length included, is nested as the first field. Its 18
  // bytes, 3 for the name, 4 for the mask and 4 for the length make an outer length of 29.
  const Bytes masked_bytes = Bytes().chunk(1, Bytes().bytes(simple_bytes).str(u"M").u32(6));

  FieldSymbolAssigner field;
  field.FieldName = str_t(u"F");
  const Bytes field_bytes = Bytes().chunk(1, Bytes().str(u"F"));
  EXPECT_EQ(field_bytes.data, (std::vector<uint8_t>{0x01, 0x07, 0, 0, 0, 0x01, 0x46, 0x00}));

  const struct {
    const char* name;
    SymbolAssigner* assigner;
    std::vector<uint8_t> bytes;
    // Makes an empty assigner of the same class to read into, since these forms carry no kind byte
    // that would select one.
    std::unique_ptr<SymbolAssigner> (*make)();
  } cases[] = {
      {"simple", &simple, simple_bytes.data, [] { return std::unique_ptr<SymbolAssigner>(new SimpleSymbolAssigner); }},
      {"simple with symbol", &with_symbol, with_symbol_bytes.data,
       [] { return std::unique_ptr<SymbolAssigner>(new SimpleSymbolAssigner); }},
      {"masked", &masked, masked_bytes.data, [] { return std::unique_ptr<SymbolAssigner>(new MaskedSymbolAssigner); }},
      {"field", &field, field_bytes.data, [] { return std::unique_ptr<SymbolAssigner>(new FieldSymbolAssigner); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(written(*c.assigner), c.bytes);
    // Read back; a field a newer writer appended is skipped.
    std::vector<uint8_t> longer = c.bytes;
    longer.push_back(0xee);
    // Raises the low byte of the length so that the 0xee counts as part of the chunk: 0x11 becomes
    // 0x12 for the simple form. There is no carry, so the low byte must be below 0xff.
    longer[1] += 1;
    longer.push_back(0x77);
    MemoryArchive in(sunvex::blob_t(longer.data(), static_cast<uint32_t>(longer.size())));
    std::unique_ptr<SymbolAssigner> back = c.make();
    back->Read(in);
    // Getting the marker next shows that reading ended at the chunk's end and not after the last
    // known field.
    EXPECT_EQ(archive_read_u8(in), 0x77);
    // The extra byte is not kept: writing the assigner again gives the shorter form.
    EXPECT_EQ(written(*back), c.bytes);
  }
}

TEST(SymbolAssignerForms, KindBytesSelectTheClass) {
  SimpleSymbolAssigner simple;
  MaskedSymbolAssigner masked;
  masked.Mask = 3;
  FieldSymbolAssigner field;
  // Kind 3 does not say which value type was stored, so the reader has to find that in the body
  // for the copy to write the same bytes as this double version.
  UniqueValueSymbolAssigner<double> unique;
  unique.AddEntry(f64(1.5), str_t(u"x"), nullptr);
  ClassBreaksSymbolAssigner breaks;
  breaks.AddBreak(10, true, str_t(u"low"), str_t(), nullptr);
  // These numbers are part of the stored format: changing one would make existing data read as
  // another class or as none.
  const struct {
    SymbolAssigner* assigner;
    uint8_t kind;
  } cases[] = {{nullptr, 0}, {&simple, 1}, {&breaks, 2}, {&unique, 3}, {&field, 4}, {&masked, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    MemoryArchive out;
    write_symbol_assigner(c.assigner, out);
    const std::vector<uint8_t> bytes(out.bytes().begin(), out.bytes().end());
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes[0], c.kind);
    MemoryArchive in(sunvex::blob_t(bytes.data(), static_cast<uint32_t>(bytes.size())));
    // The caller takes the kind byte off the archive first; read_symbol_assigner starts at the
    // body after it.
    const uint8_t kind = archive_read_u8(in);
    std::unique_ptr<SymbolAssigner> back = read_symbol_assigner(kind, in);
    EXPECT_EQ(in.Tell(), bytes.size());
    // Kind 0 stands for no assigner. The position check above has already shown that nothing is
    // left over after it.
    if (c.assigner == nullptr) {
      EXPECT_EQ(back, nullptr);
      continue;
    }
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->TypeId(), c.assigner->TypeId());
    EXPECT_EQ(written(*back), written(*c.assigner));
  }
  // Unknown kinds read nothing and give no assigner.
  const uint8_t rest[] = {1, 2, 3};
  MemoryArchive in(sunvex::blob_t(rest, 3));
  EXPECT_EQ(read_symbol_assigner(6, in), nullptr);
  // The position stays at the start, so the caller can tell that none of the bytes were used up.
  EXPECT_EQ(in.Tell(), 0u);
}

}  // namespace

namespace {

// The fuzz target's seeds hold every stored form: each reads as its class or fails as meant.
TEST(SymbolAssignerForms, FuzzSeedsReadAsTheirClass) {
  const struct {
    const char* name;
    int32_t type_id;  // 0: reading fails
  } cases[] = {
      {"simple", 5004},        {"simple_with_symbol", 5004}, {"class_breaks", 5006},
      {"unique_value_i32", 5005}, {"unique_value_string", 5005}, {"unique_value_i64", 5005},
      {"unique_value_float_short_double", 5005}, {"field", 5017}, {"masked", 5018},
      {"count_beyond_bytes", 0}, {"breaks_beyond_bytes", 0}, {"chunk_length_beyond_bytes", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The seeds are opened from the source tree, so the test needs that directory when it runs,
    // and a renamed or removed seed fails the open check below.
    const std::string path = std::string(TRELMOSS_SOURCE_DIR) + "/fuzz/corpus/symbol_assigner_fuzz/" + c.name;
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Room for 65536 bytes, cut down to what was read. A larger seed would be shortened here, so
    // seeds must stay within this size.
    std::vector<uint8_t> bytes(1 << 16);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    MemoryArchive in(sunvex::blob_t(bytes.data(), static_cast<uint32_t>(bytes.size())));
    const uint8_t kind = archive_read_u8(in);
    if (c.type_id == 0) {
      // Damaged input has to end in GisException; a null result is kept for unknown kinds.
      EXPECT_THROW(read_symbol_assigner(kind, in), Pexlor::GisException);
      continue;
    }
    std::unique_ptr<SymbolAssigner> a = read_symbol_assigner(kind, in);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->TypeId(), c.type_id);
    // A good seed is used up to its last byte, so trailing bytes in a seed would fail here.
    EXPECT_EQ(in.Tell(), bytes.size());
  }
}

}  // namespace

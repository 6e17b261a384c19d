// test-label: map
#include "map/unique_value_assigner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/gis_exception.h"
#include "draw/line_symbols.h"
#include "tests/map/assigner_fixture.h"
#include "tests/support/archive_bytes.h"

namespace {

using archive_bytes::Bytes;
using namespace assigner_test;

// Checks the assigner that picks a drawing symbol for a row by comparing one field's value with
// its list of entries. Entries go in through AddEntry, which converts text to the assigner's own
// type. PrepareFields then names the field for a query, and SymbolFor looks up each row without
// any conversion. The same entries feed the legend, the flush order and the stored form, which is
// compared byte by byte with hand-built chunks and read back through read_unique_value_assigner.
// The constant here is the stored form of a null symbol, a chunk 5 holding a zero i32.
const std::vector<uint8_t> kNoSymbol = Bytes().chunk(5, Bytes().i32(0)).data;

// Symbols built from one colour are separate objects that store the same bytes, so the stored-form
// test can take the expected bytes from one and give others to the assigner.
std::unique_ptr<SimpleLineSymbol> line(Colour colour) {
  auto s = std::make_unique<SimpleLineSymbol>();
  s->Color = colour;
  s->Width = 1;
  return s;
}

// A number of another type is refused even when it would fit, such as i16 3 for an i32 assigner,
// while text is parsed for as long as it reads as a number. Text without a number still makes an
// entry, so "abc" is stored as 0. Out-of-range text depends on the type: 1e20 stops at the i32
// maximum, 70000 as i16 wraps to 70000 - 65536 = 4464, and 1e300 as float becomes infinity.
TEST(UniqueValueSymbolAssigner, AddEntryAcceptsTheVariantsTypeAndNumbersInText) {
  const float kInf = std::numeric_limits<float>::infinity();
  const struct {
    // The kind byte given to the factory, which is also the one written in the stored form: 1 is
    // i16, 2 i32, 4 float, 5 double and 6 text.
    uint8_t kind;
    qzd_variant_t value;
    qzd_variant_t stored;  // empty: not added
  } cases[] = {
      {2, i32(7), i32(7)},
      {2, text(u"12.9"), i32(12)},
      {2, text(u"-12.9"), i32(-12)},
      {2, text(u" 3e2"), i32(300)},
      {2, text(u"abc"), i32(0)},
      {2, text(u"1e20"), i32(std::numeric_limits<int32_t>::max())},
      {2, i16(3), none()},
      {2, i64(3), none()},
      {2, f64(3), none()},
      {1, i16(-5), i16(-5)},
      {1, text(u"12.9"), i16(12)},
      {1, text(u"70000"), i16(4464)},  // the low 16 bits
      {1, i32(5), none()},
      {4, f32(1.5f), f32(1.5f)},
      {4, text(u"0.1"), f32(0.1f)},
      {4, text(u"1e300"), f32(kInf)},
      {4, f64(1.5), none()},
      {5, f64(2.25), f64(2.25)},
      {5, text(u"2,5"), f64(2)},  // no locale: a comma ends the number
      {5, text(u"1e-3"), f64(0.001)},
      {5, f32(1), none()},
      {6, text(u"a"), text(u"a")},
      {6, i32(1), none()},
      {6, none(), none()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.kind) << " " << qzd::code_of(c.value.type()));
    std::unique_ptr<UniqueValueSymbolAssignerBase> a = make_unique_value_assigner(c.kind);
    EXPECT_EQ(a->ValueKind(), c.kind);
    std::vector<std::string> log;
    const bool added = a->AddEntry(c.value, str_t(u"label"), std::make_unique<StubSymbol>("s", &log));
    // A refused value must return false and also leave the list as it was, so the count stays 0.
    EXPECT_EQ(added, !c.stored.empty());
    EXPECT_EQ(a->EntryCount(), added ? 1 : 0);
    if (!added) continue;
    EXPECT_TRUE(a->EntryValue(0) == c.stored);
    EXPECT_EQ(a->EntryLabel(0).narrow(), std::string("label"));
    EXPECT_NE(a->EntrySymbol(0), nullptr);
  }
}

// Lookup is stricter than AddEntry: the row's value must already have the assigner's type. Text
// "12.9" makes the i32 entry 12, yet a row holding text "12" gets the default symbol. An assigner
// without a default answers null instead, as the short, float and double ones do here.
TEST(UniqueValueSymbolAssigner, TheFirstEqualEntryOfTheRowsTypeWins) {
  std::vector<std::string> log;
  auto stub = [&log](const char* name) { return std::make_unique<StubSymbol>(name, &log); };
  UniqueValueSymbolAssigner<int32_t> ints;
  ints.FieldName = str_t(u"V");
  ints.SetDefaultSymbol(stub("default"));
  // Equal values are kept as separate entries. This one and the next both hold 5, so the second
  // keeps index 1 and "twelve" gets index 2, but a row with 5 only reaches index 0.
  ints.AddEntry(5, str_t(u"first five"), stub("five"));
  ints.AddEntry(i32(5), str_t(u"second five"), stub("five again"));
  ints.AddEntry(text(u"12.9"), str_t(u"twelve"), stub("twelve"));
  UniqueValueSymbolAssigner<str_t> texts;
  texts.FieldName = str_t(u"V");
  texts.SetDefaultSymbol(stub("default"));
  texts.AddEntry(text(u"a"), str_t(), stub("a"));
  texts.AddEntry(qzd_variant_t().set_string(str_t()), str_t(), stub("empty"));
  UniqueValueSymbolAssigner<int16_t> shorts;
  shorts.FieldName = str_t(u"V");
  shorts.AddEntry(i16(5), str_t(), stub("short five"));
  UniqueValueSymbolAssigner<float> floats;
  floats.FieldName = str_t(u"V");
  floats.AddEntry(f32(0.5f), str_t(), stub("float half"));
  UniqueValueSymbolAssigner<double> doubles;
  doubles.FieldName = str_t(u"V");
  doubles.AddEntry(f64(0.5), str_t(), stub("double half"));

  // The expected symbols are borrowed pointers compared by identity, which is what tells "five"
  // from "five again". They are taken after all entries are added and stay owned by the assigners.
  const struct {
    UniqueValueSymbolAssignerBase* assigner;
    qzd_variant_t value;
    Symbol* expected;
  } cases[] = {
      {&ints, i32(5), ints.EntrySymbol(0)},
      {&ints, i32(12), ints.EntrySymbol(2)},
      {&ints, text(u"12"), ints.GetDefaultSymbol()},
      {&ints, i64(5), ints.GetDefaultSymbol()},
      {&ints, i16(5), ints.GetDefaultSymbol()},
      {&ints, i32(6), ints.GetDefaultSymbol()},
      {&ints, none(), ints.GetDefaultSymbol()},
      {&texts, text(u"a"), texts.EntrySymbol(0)},
      {&texts, text(u"A"), texts.GetDefaultSymbol()},  // case-sensitive
      {&texts, text(u""), texts.EntrySymbol(1)},
      {&texts, qzd_variant_t().set_string(str_t()), texts.EntrySymbol(1)},
      {&texts, i64(5), texts.GetDefaultSymbol()},
      {&shorts, i16(5), shorts.EntrySymbol(0)},
      {&shorts, i32(5), nullptr},
      {&shorts, i64(5), nullptr},
      {&floats, f32(0.5f), floats.EntrySymbol(0)},
      {&floats, f64(0.5), nullptr},
      {&floats, f32(std::nanf("")), nullptr},
      {&doubles, f64(0.5), doubles.EntrySymbol(0)},
      {&doubles, f32(0.5f), nullptr},
      {&doubles, i64(5), nullptr},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // The extra column A puts V at index 1, so a lookup that took the first column would see 0 and
    // miss. V is at the same index in each of these rows, so no PrepareFields is needed between
    // them.
    OneRow rows({u"A", u"V"});
    EXPECT_EQ(cases[i].assigner->SymbolFor(rows.Row({i32(0), cases[i].value})), cases[i].expected);
  }
  // A missing field gives the default symbol.
  OneRow other({u"A"});
  ints.FieldName = str_t(u"Missing");
  FieldSet fields;
  // Needed before the one-column row, because the earlier lookups found their field at index 1.
  // The row's 5 would match an entry, so getting the default shows that column A is not used in
  // place of the missing field.
  ints.PrepareFields(fields);
  EXPECT_EQ(ints.SymbolFor(other.Row({i32(5)})), ints.GetDefaultSymbol());
}

// The field set ignores case, as "v" finds the "V" that was added. PrepareFields has to come
// before the rows of each new query, because the field's position is remembered from row to row.
TEST(UniqueValueSymbolAssigner, PrepareFieldsNamesTheFieldAndForgetsItsIndex) {
  UniqueValueSymbolAssigner<int32_t> a;
  a.FieldName = str_t(u"V");
  a.AddEntry(1, str_t(), line(0xff0000ff));
  FieldSet fields;
  a.PrepareFields(fields);
  EXPECT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields.count(str_t(u"v")), 1u);
  OneRow first({u"V"});
  EXPECT_EQ(a.SymbolFor(first.Row({i32(1)})), a.EntrySymbol(0));
  // The next query's rows hold the field elsewhere.
  OneRow second({u"X", u"V"});
  // If index 0 were kept from the first query, the lookup would read X, whose value 0 matches no
  // entry, and return null.
  a.PrepareFields(fields);
  EXPECT_EQ(a.SymbolFor(second.Row({i32(0), i32(1)})), a.EntrySymbol(0));
}

// Setting a default symbol moves each entry one place down: entry 0 is class 0 without it and
// class 1 with it. A default label alone adds no class. An entry with a null symbol still counts
// as one, and an index out of range gives a null symbol or an empty label.
TEST(UniqueValueSymbolAssigner, LegendListsTheDefaultFirstWhenThereIsOne) {
  std::vector<std::string> log;
  UniqueValueSymbolAssigner<int32_t> a;
  a.DefaultLabel = str_t(u"other");
  a.AddEntry(5, str_t(u"five"), std::make_unique<StubSymbol>("five", &log));
  a.AddEntry(5, str_t(u"five too"), nullptr);
  auto* legend = query_type<LegendClasses>(&a, 5014);
  ASSERT_NE(legend, nullptr);
  // Asks the legend again on each call, so the second check sees the default added through the
  // assigner after the legend was obtained.
  auto labels = [legend] {
    std::vector<std::string> out;
    for (int32_t i = 0; i < legend->ClassCount(); ++i) out.push_back(legend->ClassLabel(i).narrow());
    return out;
  };
  EXPECT_EQ(labels(), (std::vector<std::string>{"five", "five too"}));
  EXPECT_EQ(legend->ClassSymbol(0), a.EntrySymbol(0));
  EXPECT_EQ(legend->ClassSymbol(1), nullptr);
  a.SetDefaultSymbol(std::make_unique<StubSymbol>("default", &log));
  EXPECT_EQ(labels(), (std::vector<std::string>{"other", "five", "five too"}));
  EXPECT_EQ(legend->ClassSymbol(0), a.GetDefaultSymbol());
  EXPECT_EQ(legend->ClassSymbol(1), a.EntrySymbol(0));
  EXPECT_EQ(legend->ClassSymbol(3), nullptr);
  EXPECT_EQ(legend->ClassLabel(-1).narrow(), std::string());
}

// Entries that lookup can never reach are flushed too: e1 and e2 repeat the value of e0 and still
// appear in the log. The log is declared before the assigner because the stubs write to it through
// a pointer.
TEST(UniqueValueSymbolAssigner, FlushesEntriesLastToFirstThenTheDefault) {
  std::vector<std::string> log;
  UniqueValueSymbolAssigner<str_t> a;
  a.SetDefaultSymbol(std::make_unique<StubSymbol>("default", &log));
  for (const char* name : {"e0", "e1", "e2"}) {
    a.AddEntry(text(u"v"), str_t(), std::make_unique<StubSymbol>(name, &log));
  }
  a.AddEntry(text(u"w"), str_t(), nullptr);  // skipped
  DrawContext ctx;
  a.Flush(ctx, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"e2", "e1", "e0", "default"}));
}

// The outer chunk holds the kind byte, an inner chunk with the default symbol, default label and
// field name, then the entry count and the entries. Each entry is its label, its symbol, and its
// value with a kind byte of its own.
TEST(UniqueValueSymbolAssigner, StoredFormIsAnOuterChunkAroundTheSharedChunk) {
  const Bytes no_symbol = Bytes().raw(kNoSymbol.data(), kNoSymbol.size());
  // An i32 assigner on "F" with one entry 7 labelled "a".
  UniqueValueSymbolAssigner<int32_t> small;
  small.FieldName = str_t(u"F");
  small.AddEntry(7, str_t(u"a"), nullptr);
  const Bytes small_bytes =
      Bytes().chunk(1, Bytes()
                           .u8(2)
                           .chunk(1, Bytes().bytes(no_symbol).str(u"").str(u"F"))
                           .count(1)
                           .str(u"a")
                           .bytes(no_symbol)
                           .u8(2)
                           .i32(7));
  EXPECT_EQ(written(small), small_bytes.data);
  EXPECT_EQ(small_bytes.data.size(), 42u);
  // 0x29 is 41, one less than the 42 bytes of the whole form.
  EXPECT_EQ(small_bytes.data[1], 0x29);

  // A string assigner with a default symbol, a default label and symbols on its entries.
  auto symbol = line(0xff0000ff);
  const std::vector<uint8_t> ref = symbol_ref_bytes(symbol.get());
  const Bytes with_symbol = Bytes().raw(ref.data(), ref.size());
  UniqueValueSymbolAssigner<str_t> full;
  full.FieldName = str_t(u"CONTINENT");
  full.DefaultLabel = str_t(u"Other");
  full.SetDefaultSymbol(line(0xff0000ff));
  full.AddEntry(text(u"Africa"), str_t(u"Africa"), line(0xff0000ff));
  full.AddEntry(text(u"Asia"), str_t(u"Asia"), nullptr);
  const Bytes full_bytes = Bytes().chunk(
      1, Bytes()
             .u8(6)
             .chunk(1, Bytes().bytes(with_symbol).str(u"Other").str(u"CONTINENT"))
             .count(2)
             .str(u"Africa").bytes(with_symbol).u8(6).str(u"Africa")
             .str(u"Asia").bytes(no_symbol).u8(6).str(u"Asia"));
  EXPECT_EQ(written(full), full_bytes.data);

  // Reading must end exactly at the last byte, and writing the result again must give the same
  // bytes.
  for (const Bytes* form : {&small_bytes, &full_bytes}) {
    MemoryArchive in(form->blob());
    std::unique_ptr<UniqueValueSymbolAssignerBase> back = read_unique_value_assigner(in);
    EXPECT_EQ(in.Tell(), form->data.size());
    EXPECT_EQ(written(*back), form->data);
  }
  // The class's own Read does not read the form.
  MemoryArchive in(small_bytes.blob());
  UniqueValueSymbolAssigner<int32_t> direct;
  EXPECT_THROW(direct.Read(in), Pexlor::GisNotImplementedException);
}

// The outer kind picks the assigner, and kinds 0, 3 and 200 all fall back to text. Since each
// value carries its own kind, an entry can differ from its assigner and then goes by the rules of
// AddEntry: in the i32 form, text "12.9" is kept and the 64-bit 5 is dropped, leaving one entry of
// two.
TEST(UniqueValueSymbolAssigner, StoredKindsReadBackAsTheirVariant) {
  const Bytes no_symbol = Bytes().raw(kNoSymbol.data(), kNoSymbol.size());
  auto form = [&](uint8_t kind, const Bytes& entries, uint32_t count) {
    return Bytes().chunk(1, Bytes()
                                .u8(kind)
                                .chunk(1, Bytes().bytes(no_symbol).str(u"d").str(u"F"))
                                .count(count)
                                .bytes(entries));
  };
  auto entry = [&](const Bytes& value) { return Bytes().str(u"e").bytes(no_symbol).bytes(value); };
  int64_t big = 5;
  const Bytes i64_value = Bytes().u8(3).raw(&big, 8);
  const Bytes text_value = Bytes().u8(6).str(u"12.9");
  const struct {
    uint8_t kind;
    Bytes entries;
    uint32_t count;
    uint8_t read_kind;
    int32_t entry_count;
  } cases[] = {
      // 64-bit: the string variant, which rejects 64-bit entries.
      {3, Bytes().bytes(entry(i64_value)).bytes(entry(i64_value)), 2, 6, 0},
      {3, Bytes().bytes(entry(text_value)), 1, 6, 1},
      {2, Bytes().bytes(entry(text_value)).bytes(entry(i64_value)), 2, 2, 1},
      {1, Bytes().bytes(entry(text_value)), 1, 1, 1},
      {4, Bytes(), 0, 4, 0},
      {5, Bytes().bytes(entry(text_value)), 1, 5, 1},
      {0, Bytes(), 0, 6, 0},
      {200, Bytes().bytes(entry(text_value)), 1, 6, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.kind));
    const Bytes stored = form(c.kind, c.entries, c.count);
    MemoryArchive in(stored.blob());
    std::unique_ptr<UniqueValueSymbolAssignerBase> a = read_unique_value_assigner(in);
    // Dropped entries must still be read to their end, or whatever follows in the archive would be
    // read from the wrong place.
    EXPECT_EQ(in.Tell(), stored.data.size());
    EXPECT_EQ(a->ValueKind(), c.read_kind);
    EXPECT_EQ(a->EntryCount(), c.entry_count);
    EXPECT_EQ(a->DefaultLabel.narrow(), std::string("d"));
    EXPECT_EQ(a->FieldName.narrow(), std::string("F"));
  }
  // The text entry 12.9 of an i32 form reads as 12.
  MemoryArchive in(form(2, entry(text_value), 1).blob());
  EXPECT_TRUE(read_unique_value_assigner(in)->EntryValue(0) == i32(12));
}

TEST(UniqueValueSymbolAssigner, CountsBeyondTheBytesFailBeforeAnythingIsReserved) {
  const Bytes no_symbol = Bytes().raw(kNoSymbol.data(), kNoSymbol.size());
  // Only one entry is stored, so 2 is the smallest count that is too large, and 0x0fffffff asks
  // for about 268 million entries. Each must end in a GisException rather than a shortened list.
  for (const uint32_t count : {2u, 1000u, 0x0fffffffu}) {
    SCOPED_TRACE(count);
    const Bytes stored = Bytes().chunk(1, Bytes()
                                              .u8(2)
                                              .chunk(1, Bytes().bytes(no_symbol).str(u"").str(u"F"))
                                              .count(count)
                                              .str(u"e").bytes(no_symbol).u8(2).i32(1));
    MemoryArchive in(stored.blob());
    EXPECT_THROW(read_unique_value_assigner(in), Pexlor::GisException);
  }
}

}  // namespace

// test-label: map
#include "map/class_breaks_assigner.h"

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

// Checks how a class breaks assigner picks a symbol for a row, lists its classes for a legend,
// flushes its symbols and stores itself. Rows come from a one-row table, and picks are compared by
// symbol address, so equal-looking symbols cannot be confused. Stub symbols record flush order in
// a log, while the storage tests use real line symbols or none, because their bytes are compared
// with forms built by hand. Those forms are then read back, altered or given a false count.
const std::vector<uint8_t> kNoSymbol = Bytes().chunk(5, Bytes().i32(0)).data;

// The fixed colour makes every call store the same bytes, so the bytes of one line can stand for
// all lines in an expected form.
std::unique_ptr<SimpleLineSymbol> line() {
  auto s = std::make_unique<SimpleLineSymbol>();
  s->Color = 0xff0000ff;  // new lines take a random colour
  return s;
}

// Minimum 0, breaks (10 included) and (20 not included), symbols named after their class.
struct TwoBreaks {
  explicit TwoBreaks(bool minimum_included) {
    a.FieldName = str_t(u"V");
    a.MinimumIncluded = minimum_included;
    a.SetDefaultSymbol(std::make_unique<StubSymbol>("default", &log));
    a.AddBreak(10, true, str_t(u"low"), str_t(u"up to 10"), std::make_unique<StubSymbol>("low", &log));
    a.AddBreak(20, false, str_t(u"high"), str_t(), std::make_unique<StubSymbol>("high", &log));
  }
  // Declared before `a`, so it is destroyed after the symbols that hold a pointer to it.
  std::vector<std::string> log;
  ClassBreaksSymbolAssigner a;
};

// A value must first pass the minimum, then takes the first break whose maximum bounds it. With
// breaks 10 (included) and 20 (not included), 10 gives break 0, 10.5 gives break 1, and 20 passes
// both and falls to the default. NaN, an empty value and text also get the default.
TEST(ClassBreaksSymbolAssigner, ClassifiesByMinimumAndFirstBoundingBreak) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const struct {
    bool minimum_included;
    qzd_variant_t value;
    int expected;  // -1 default, else the break
  } cases[] = {
      {true, f64(0), 0},       {true, f64(10), 0},     {true, f64(10.5), 1},  {true, f64(20), -1},
      {true, f64(-1), -1},     {true, f64(19.999), 1}, {true, i32(5), 0},     {true, i16(15), 1},
      {true, i64(10), 0},      {true, f32(10.25f), 1}, {true, f64(kNaN), -1}, {true, none(), -1},
      {true, text(u"5"), -1},  // a string that reads like a number is not one
      {false, f64(0), -1},     {false, f64(1e-300), 0}, {false, i32(20), -1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    TwoBreaks t(cases[i].minimum_included);
    // The classified field is the second column, so it has to be found by name rather than by
    // position.
    OneRow rows({u"A", u"V"});
    Symbol* expected = cases[i].expected < 0 ? t.a.GetDefaultSymbol() : t.a.GetBreak(cases[i].expected).symbol.get();
    EXPECT_EQ(t.a.SymbolFor(rows.Row({i32(0), cases[i].value})), expected);
  }
}

TEST(ClassBreaksSymbolAssigner, FieldsBreaksAsStoredAndTheDefault) {
  // Unsorted breaks are used as stored: 5 stops at the first.
  std::vector<std::string> log;
  ClassBreaksSymbolAssigner a;
  a.FieldName = str_t(u"V");
  a.AddBreak(20, true, str_t(), str_t(), std::make_unique<StubSymbol>("20", &log));
  a.AddBreak(10, true, str_t(), str_t(), std::make_unique<StubSymbol>("10", &log));
  OneRow rows({u"V"});
  // 5 lies under both maxima; break 0 (20) wins because it is stored first, although 10 is the
  // closer bound.
  EXPECT_EQ(a.SymbolFor(rows.Row({f64(5)})), a.GetBreak(0).symbol.get());
  // No field name: the default (here none) and nothing named to the query.
  ClassBreaksSymbolAssigner unnamed;
  unnamed.AddBreak(20, true, str_t(), str_t(), std::make_unique<StubSymbol>("20", &log));
  FieldSet fields;
  unnamed.PrepareFields(fields);
  EXPECT_TRUE(fields.empty());
  EXPECT_EQ(unnamed.SymbolFor(rows.Row({f64(5)})), nullptr);
  // A field the rows lack: the default.
  TwoBreaks t(true);
  t.a.FieldName = str_t(u"Missing");
  t.a.PrepareFields(fields);
  // The field is named to the query even though the rows lack it, and the set finds it under
  // another letter case.
  EXPECT_EQ(fields.count(str_t(u"missing")), 1u);
  EXPECT_EQ(t.a.SymbolFor(rows.Row({f64(5)})), t.a.GetDefaultSymbol());
}

TEST(ClassBreaksSymbolAssigner, LegendAndFlushOrder) {
  TwoBreaks t(true);
  // A break without a symbol still counts as a legend class, and the flush below has to pass over
  // it.
  t.a.AddBreak(30, true, str_t(u"top"), str_t(), nullptr);
  auto* legend = query_type<LegendClasses>(&t.a, 5014);
  ASSERT_NE(legend, nullptr);
  auto labels = [legend] {
    std::vector<std::string> out;
    for (int32_t i = 0; i < legend->ClassCount(); ++i) out.push_back(legend->ClassLabel(i).narrow());
    return out;
  };
  // The default comes first with its empty label, which moves break i to class i + 1.
  EXPECT_EQ(labels(), (std::vector<std::string>{"", "low", "high", "top"}));
  EXPECT_EQ(legend->ClassSymbol(0), t.a.GetDefaultSymbol());
  EXPECT_EQ(legend->ClassSymbol(2), t.a.GetBreak(1).symbol.get());
  // There are four classes, 0 to 3, so index 4 is just past the end and gives null.
  EXPECT_EQ(legend->ClassSymbol(4), nullptr);
  DrawContext ctx;
  t.a.Flush(ctx, nullptr);
  // Flushing runs from the last break back to the first and ends with the default, the reverse of
  // the legend order.
  EXPECT_EQ(t.log, (std::vector<std::string>{"high", "low", "default"}));
  t.a.SetDefaultSymbol(nullptr);
  // Without a default symbol its class disappears, and break i is class i again.
  EXPECT_EQ(labels(), (std::vector<std::string>{"low", "high", "top"}));
  EXPECT_EQ(legend->ClassSymbol(0), t.a.GetBreak(0).symbol.get());
}

TEST(ClassBreaksSymbolAssigner, StoredFormAndReadingAppendsBreaks) {
  const Bytes no_symbol = Bytes().raw(kNoSymbol.data(), kNoSymbol.size());
  ClassBreaksSymbolAssigner small;
  small.FieldName = str_t(u"F");
  small.AddBreak(10, true, str_t(u"a"), str_t(), nullptr);
  const Bytes small_bytes = Bytes().chunk(
      1, Bytes().str(u"F").f64(0).u8(1).bytes(no_symbol).str(u"").count(1).f64(10).u8(1).bytes(no_symbol).str(u"a").str(u""));
  EXPECT_EQ(written(small), small_bytes.data);
  // The body takes 45 bytes after a 5-byte chunk head.
  EXPECT_EQ(small_bytes.data.size(), 50u);
  // The stored length is 49 (0x31): the 45 body bytes plus the four of the length itself.
  EXPECT_EQ(small_bytes.data[1], 0x31);

  auto symbol = line();
  const std::vector<uint8_t> ref = symbol_ref_bytes(symbol.get());
  const Bytes with_symbol = Bytes().raw(ref.data(), ref.size());
  ClassBreaksSymbolAssigner full;
  full.FieldName = str_t(u"POP");
  full.MinimumValue = -1.5;
  full.MinimumIncluded = false;
  full.DefaultLabel = str_t(u"none");
  full.SetDefaultSymbol(line());
  full.AddBreak(1000, false, str_t(u"small"), str_t(u"below 1000"), line());
  full.AddBreak(1e6, true, str_t(u"large"), str_t(), nullptr);
  const Bytes full_bytes = Bytes().chunk(1, Bytes()
                                                .str(u"POP").f64(-1.5).u8(0).bytes(with_symbol).str(u"none").count(2)
                                                .f64(1000).u8(0).bytes(with_symbol).str(u"small").str(u"below 1000")
                                                .f64(1e6).u8(1).bytes(no_symbol).str(u"large").str(u""));
  EXPECT_EQ(written(full), full_bytes.data);

  for (const Bytes* form : {&small_bytes, &full_bytes}) {
    MemoryArchive in(form->blob());
    ClassBreaksSymbolAssigner back;
    back.Read(in);
    // Reading must end exactly at the chunk's end, or whatever follows in an archive would be read
    // from the wrong place.
    EXPECT_EQ(in.Tell(), form->data.size());
    EXPECT_EQ(written(back), form->data);
  }
  // Reading again appends the stored breaks to those held; flags other than 1 read false.
  Bytes flags = small_bytes;
  // Skips the 5-byte head, 3 bytes of field name and 8 of minimum value, reaching byte 16.
  flags.data[5 + 3 + 8] = 2;                   // minimum included
  // After this flag come 9 bytes for the absent symbol, 3 for the label "a" and 1 for the empty
  // description, 13 in all, so it is the 14th byte from the end.
  flags.data[flags.data.size() - 14] = 7;      // the break's maximum included
  MemoryArchive in(flags.blob());
  small.Read(in);
  EXPECT_EQ(small.BreakCount(), 2);
  // Unlike the breaks, which add up, the scalar settings are overwritten by a second read.
  EXPECT_FALSE(small.MinimumIncluded);
  EXPECT_FALSE(small.GetBreak(1).MaximumIncluded);
}

TEST(ClassBreaksSymbolAssigner, CountsBeyondTheBytesFail) {
  const Bytes no_symbol = Bytes().raw(kNoSymbol.data(), kNoSymbol.size());
  // Only one break is stored: a count of 2 is one too many, and the huge count must fail with the
  // same exception.
  for (const uint32_t count : {2u, 0x0fffffffu}) {
    const Bytes stored = Bytes().chunk(
        1, Bytes().str(u"F").f64(0).u8(1).bytes(no_symbol).str(u"").count(count).f64(10).u8(1).bytes(no_symbol).str(u"").str(u""));
    MemoryArchive in(stored.blob());
    ClassBreaksSymbolAssigner a;
    EXPECT_THROW(a.Read(in), Pexlor::GisException) << count;
  }
}

}  // namespace

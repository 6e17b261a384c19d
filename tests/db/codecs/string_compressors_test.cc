// test-label: codecs
// String coders of kinds 1 (alphabet and dictionaries) and 2 (plain bytes): section bits
// pinned field by field, round trips of every kind, each code mode forced, the statistics
// behind the estimates, and corrupt sections.
#include "db/codecs/string_compressors.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "db/codecs/bwt_compressor.h"
#include "tests/db/codecs/string_column_fixture.h"

namespace {

using namespace string_test;

// ---- kind 2 ----

TEST_F(StringColumn, PlainBytesSectionIsEachValueAndItsZeroByte) {
  // Kind 2, mask kind 1, "every row has a value", then "ab" 00 and the empty string's 00.
  EXPECT_EQ(encode({"ab", ""}, 2), fields("2:8 1:8 0:1 'a':8 'b':8 0:8 0:8"));
  // A null row: mask bits 1 0 and one bit per row.
  EXPECT_EQ(encode({"x", std::nullopt}, 2), fields("2:8 1:8 1:1 0:1 1:1 0:1 'x':8 0:8"));
  // No value at all: kind, mask, bits 1 1 and nothing else.
  EXPECT_EQ(encode({std::nullopt, std::nullopt}, 2), fields("2:8 1:8 1:1 1:1"));
}

TEST_F(StringColumn, PlainBytesEstimateIsTheCodedSize) {
  const Rows rows = {"Main Street", std::nullopt, "", "Elm"};
  page_test::row_set_t set(layout_);
  std::vector<qzd::page_row_t*> r = make_rows(set, rows);
  qzd::coder_context_t context;
  context.entries = r.data();
  context.entry_count = static_cast<int32_t>(r.size());
  context.layout = &layout_;
  qzd::stdStringCompressor coder;
  coder.set_context(&context);
  coder.set_column(0);
  EXPECT_EQ(coder.cached_size_bits(), 8);
  // kind 8 + mask (8 + 2 + 4 row bits) + 8 x (12 + 1 + 4) bytes.
  EXPECT_EQ(coder.recompute_size(), 8 + 14 + 8 * 17);
  EXPECT_EQ(static_cast<size_t>(coder.recompute_size()), 8 * encode(rows, 2).size() - 2);
  EXPECT_EQ(coder.remove_value_estimate(*r[0]), 8 + 13 + 8 * 5);
  EXPECT_EQ(coder.size_without(*r[0]), 0x20000);
}

// ---- kind 1: sections pinned bit by bit ----

TEST_F(StringColumn, DictionaryCoderPinnedSectionInCommonWidthMode) {
  // "ab" twice with "x" between: n = 4 (00 61 62 78), A = 1, B = 0, C = 5, T = 2,
  // VR = 2: c1 = 3 x 7 = 21 is not above c0 = 2 + 15 + 2 + 2 = 21, and c2 = 23, so
  // mode 1 with wa = 3. The first "ab" defines value 0 (code n + 0 = 4) and spells its
  // token; the second is a repeat bit 0 followed by the code.
  EXPECT_EQ(encode({"ab", "x", "ab"}, 1),
            fields("1:8 1:8 0:1  4:8 1:8 0:8 1:2  0:8 0x61:8 0x62:8 0x78:8"
                   "  0:1 4:3 1:3 2:3 0:3   0:1 3:3 0:3   0:1 4:3"));
}

// "ab ab", "a", "ab ab", "ab ab": value 0 is "ab ab", word 0 is "ab" (it occurs in two
// tokens of the first value); "a" is a one-byte word, never an entry. Alphabet 00 20 61
// 62, so n = 4, wc = 3, A = B = 1, wi = 2.
const Rows kWordRows = {"ab ab", "a", "ab ab", "ab ab"};
const char* const kWordHeader = "1:8 1:8 0:1  4:8 1:8 1:8 ";
const char* const kWordAlphabet = "  0:8 0x20:8 0x61:8 0x62:8 ";

TEST_F(StringColumn, DictionaryCoderPinnedWordEntries) {
  // The encoder's choice: C = 6, T = 3, WR = 2, VR = 2 give c1 = 3 x 10 = 30 against
  // c0 = 31 and c2 = 38: mode 1 with wa = 3; value 0 is code 4, word 0 is code 5.
  EXPECT_EQ(encode(kWordRows, 1), fields(std::string(kWordHeader) + "1:2" + kWordAlphabet +
                                         "0:1 4:3 5:3 2:3 3:3 1:3 5:3 0:3   0:1 2:3 0:3   0:1 4:3   1:1"));
}

TEST_F(StringColumn, DictionaryCoderReadsEveryMode) {
  struct Case {
    const char* name;
    std::string section;
  };
  const Case cases[] = {
      // Flag bits: 2 x index + 1 in wi + 1 bits for entries, 0 before spelled characters.
      {"mode 0", std::string(kWordHeader) + "0:2" + kWordAlphabet +
                     "0:1 1:3 3:3 2:3 3:3 1:3 3:3 0:3   0:1 0:1 2:3 0:3   0:1 1:3   1:1"},
      {"mode 1", std::string(kWordHeader) + "1:2" + kWordAlphabet +
                     "0:1 4:3 5:3 2:3 3:3 1:3 5:3 0:3   0:1 2:3 0:3   0:1 4:3   1:1"},
      // Escape n in wc bits, then the index in wi bits: n + index x 2^wc in 5 bits.
      {"mode 2", std::string(kWordHeader) + "2:2" + kWordAlphabet +
                     "0:1 4:5 12:5 2:3 3:3 1:3 12:5 0:3   0:1 2:3 0:3   0:1 4:5   1:1"},
  };
  for (const Case& c : cases) {
    for (const bool arena : {true, false}) {
      const auto back = decode(fields(c.section), 4, 0, arena);
      EXPECT_EQ(back.kind, 1);
      EXPECT_EQ(back.values, kWordRows) << c.name;
    }
  }
}

TEST_F(StringColumn, DictionaryCoderRefusesModeThree) {
  const std::string section = std::string(kWordHeader) + "3:2" + kWordAlphabet + "0:1 4:3";
  EXPECT_EQ(raised([&] { decode(fields(section), 4); }), "huffString: corrupt page");
}

TEST_F(StringColumn, EmptyStringIsOneZeroSeparatorToken) {
  // n = 1 (the zero byte), wc = wa = 1: mode 1, one code 0 per value.
  EXPECT_EQ(encode({""}, 1), fields("1:8 1:8 0:1  1:8 0:8 0:8 1:2 0:8  0:1 0:1"));
  EXPECT_EQ(encode({"", ""}, 1), fields("1:8 1:8 0:1  1:8 0:8 0:8 1:2 0:8  0:1 0:1 1:1"));
}

// ---- round trips of every kind ----

std::string random_text(std::mt19937& rng, int length, int lowest, int highest) {
  std::uniform_int_distribution<int> byte(lowest, highest);
  std::string s;
  for (int i = 0; i < length; ++i) s.push_back(static_cast<char>(byte(rng)));
  return s;
}

std::vector<std::pair<const char*, Rows>> round_trip_sets() {
  std::vector<std::pair<const char*, Rows>> sets = {
      {"empty strings", {"", "", ""}},
      {"nulls only", {std::nullopt, std::nullopt}},
      {"single value", {"Hauptstraße"}},
      {"repeats around nulls",
       {"Main Street", std::nullopt, "Main Street", "Main Street", std::nullopt, std::nullopt, "Elm", "Main Street",
        std::nullopt}},
      {"empty after text", {"a", "", "", std::nullopt, "", "a"}},
      {"separators", {"a,b;c/d\\e_f|g.h-i j", "..", ",,,,", "a-b", "x_y_z", "x_y", "  "}},
      {"engine utf-8",
       {engine_text(u"Straße"), engine_text(u"東京都 千代田区"), engine_text(u"Zürich-Höngg"),
        engine_text(u"\U0001F600 smile"), engine_text(u"Straße"), engine_text(u"\xD800 lone")}},
      {"words across values",
       {"Rue de la Paix", "Rue de Rivoli", "Avenue de la Gare", "Rue de la Paix", "Via Roma", "Via Roma 12"}},
  };
  // Every byte but 0xFF: 255 distinct bytes with the terminator, the most an alphabet holds.
  std::string most;
  for (int b = 1; b < 255; ++b) most.push_back(static_cast<char>(b));
  sets.emplace_back("255 distinct bytes", Rows{most, "x", most});
  std::mt19937 rng(7);
  Rows random;
  for (int i = 0; i < 300; ++i) {
    const int kind = static_cast<int>(rng() % 4);
    if (kind == 0)
      random.push_back(std::nullopt);
    else if (kind == 1 && !random.empty())
      random.push_back(random[rng() % random.size()]);
    else {
      std::string text = random_text(rng, static_cast<int>(rng() % 12), 'a', 'h');  // the letters first
      text += " " + random_text(rng, static_cast<int>(rng() % 4), '0', '3');
      random.push_back(text);
    }
  }
  sets.emplace_back("random words", random);
  return sets;
}

TEST_F(StringColumn, EveryKindRoundTrips) {
  for (const auto& set : round_trip_sets()) {
    const auto& name = set.first;
    const auto& rows = set.second;
    for (int32_t kind = 1; kind <= 3; ++kind) {
      for (const int level : {0, 1}) {
        SCOPED_TRACE(std::string(name) + " kind " + std::to_string(kind) + " level " + std::to_string(level));
        std::vector<uint8_t> section;
        EXPECT_EQ(raised([&] { section = encode(rows, kind, level); }), "");
        // The first entry of an internal page holds no key: it stays untouched.
        Rows expect = rows;
        if (level > 0 && !expect.empty()) expect[0] = "";
        for (const bool arena : {true, false}) {
          decoded_t back;
          EXPECT_EQ(raised([&] { back = decode(section, rows.size(), level, arena); }), "") << arena;
          EXPECT_EQ(back.kind, kind);
          EXPECT_EQ(back.values, expect) << name << " kind " << kind << " level " << level << " arena " << arena;
        }
      }
    }
  }
}

TEST_F(StringColumn, AllByteValuesCannotBeADictionaryPage) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(raised([&] { encode({all}, 1); }), "huffString: alphabet of 256 bytes");
  EXPECT_EQ(decode(encode({all}, 2), 1).values, Rows{all});
  EXPECT_EQ(decode(encode({all}, 3), 1).values, Rows{all});
}

// ---- kind 1: modes, statistics and estimates ----

// Rows accounted by a dictionary coder bound to them.
struct accounted_t {
  accounted_t(const qzd::aggr_t& layout, const Rows& values) : set(layout) {
    rows = fill_rows(layout, set, values);
    bind(rows);
    context.layout = &layout;
    coder.set_context(&context);
    coder.set_column(0);
    coder.recompute_size();
  }
  // The page's entries the coder sees.
  void bind(std::vector<qzd::page_row_t*>& entries) {
    context.entries = entries.data();
    context.entry_count = static_cast<int32_t>(entries.size());
  }
  // The bits `encode` writes after the kind.
  size_t written_bits() {
    std::vector<uint8_t> out(1 << 20);
    qzd::bit_writer_t w(out.data(), out.size());
    coder.encode(w);
    return w.bit_count();
  }

  page_test::row_set_t set;
  std::vector<qzd::page_row_t*> rows;
  qzd::coder_context_t context;
  qzd::huffStringCompressor coder;
};

using DictionaryStatistics = StringColumn;

using Counts = qzd::huffStringCompressor::counts_t;
bool same(const Counts& a, const Counts& b) {
  return a.n == b.n && a.A == b.A && a.B == b.B && a.T == b.T && a.C == b.C && a.WR == b.WR && a.VR == b.VR;
}

// Distinct values of a and b of the given length, each occurring twice, all of them
// before any repeats: n = 3 (00 61 62).
Rows twice_each(int count, int length) {
  Rows rows;
  for (int i = 0; i < count; ++i) {
    std::string s;
    for (int bit = 0; bit < length; ++bit) s.push_back((i >> bit) & 1 ? 'b' : 'a');
    rows.push_back(s);
  }
  for (int i = 0; i < count; ++i) rows.push_back(rows[static_cast<size_t>(i)]);
  return rows;
}

TEST_F(DictionaryStatistics, EachModeIsChosenByItsCost) {
  struct Case {
    const char* name;
    Rows rows;
    Counts counts;
    int mode;
  };
  Rows spaced;  // "a", "a a", ... ten distinct values of one-byte words, then one repeat
  for (int i = 1; i <= 10; ++i) {
    std::string s = "a";
    for (int j = 1; j < i; ++j) s += " a";
    spaced.push_back(s);
  }
  spaced.push_back("a");
  const Case cases[] = {
      // 20 values of 5 bytes, each twice: n = 3, A = 20, C = 120, T = 20, VR = 40;
      // wc = 2, wi = wa = 5: c0 = 40 + 240 + 20 + 200 = 500 < c1 = 800.
      {"mode 0", twice_each(20, 5), {3, 20, 0, 20, 120, 0, 40}, 0},
      // The golden page of kind 1 above.
      {"mode 1", {"ab", "x", "ab"}, {4, 1, 0, 2, 5, 0, 2}, 1},
      // Four values of eight one-byte words, each twice: n = 4, A = 4, T = 32, C = 64,
      // VR = 8; wc = wi = 3, wa = 4: c0 = 256, c1 = 288, and c2 = 24 + 216 = 240 with
      // n + 1 = 5 < 8.
      {"mode 2",
       {"a a a a a a a a", "b b b b b b b b", "a b a b a b a b", "b a b a b a b a", "a a a a a a a a",
        "b b b b b b b b", "a b a b a b a b", "b a b a b a b a"},
       {4, 4, 0, 32, 64, 0, 8},
       2},
      // n = 3: c2 = 2 + 224 = 226 is the cheapest (c0 = 279, c1 = 336), but n + 1 = 4 is
      // not below 2^wc = 4.
      {"n = 3 never mode 2", spaced, {3, 1, 0, 55, 110, 0, 2}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    accounted_t page(layout_, c.rows);
    const Counts got = page.coder.counts();
    EXPECT_TRUE(same(got, c.counts)) << got.n << " " << got.A << " " << got.B << " " << got.T << " " << got.C << " "
                                     << got.WR << " " << got.VR;
    page.written_bits();
    EXPECT_EQ(page.coder.mode(), c.mode);
    EXPECT_EQ(decode(encode(c.rows, 1), c.rows.size()).values, c.rows);
  }
}

TEST_F(DictionaryStatistics, EstimateIsTheCodedSize) {
  for (const auto& [name, rows] : round_trip_sets()) {
    // Null rows between equal values count as new occurrences while accounting, yet
    // the writer codes repeats across them: the estimate is then only an upper bound.
    accounted_t page(layout_, rows);
    const int32_t estimate = page.coder.recompute_size();
    const size_t bits = 8 + page.written_bits();
    // A page without values also counts the fields that only follow values.
    if (std::string(name) == "repeats around nulls" || std::string(name) == "empty after text" ||
        std::string(name) == "random words" || std::string(name) == "nulls only")
      EXPECT_GE(static_cast<size_t>(estimate), bits) << name;
    else
      EXPECT_EQ(static_cast<size_t>(estimate), bits) << name;
  }
}

TEST_F(DictionaryStatistics, OneByteWordsAreNeverEntries) {
  EXPECT_EQ(accounted_t(layout_, {"a x", "a y"}).coder.counts().B, 0);
  // "ab" in two different values becomes a word entry: defined once, referenced once.
  const Counts c = accounted_t(layout_, {"ab x", "ab y"}).coder.counts();
  EXPECT_EQ(c.B, 1);
  EXPECT_EQ(c.WR, 2);
}

TEST_F(DictionaryStatistics, RepeatsCostOneBitAndNullsDoNotBreakThemInThePage) {
  // Accounting takes the value after the null row for a second occurrence (A = 1, so
  // mode 0: c0 = 2 + 6 + 1 + 2 = 11 against c1 = 15), but the page codes it as a
  // repeat across the null row: value bits 0 (defining value 0, then its spelled token),
  // 1 and 1.
  const std::vector<uint8_t> page = encode({"ab", "ab", std::nullopt, "ab"}, 1);
  EXPECT_EQ(page, fields("1:8 1:8 1:1 0:1 1:1 1:1 0:1 1:1  3:8 1:8 0:8 0:2  0:8 0x61:8 0x62:8"
                         "  0:1 1:2 0:1 1:2 2:2 0:2  1:1  1:1"));
  EXPECT_EQ(decode(page, 4).values, (Rows{"ab", "ab", std::nullopt, "ab"}));
}

TEST_F(DictionaryStatistics, InsertingAndRemovingMatchRecounting) {
  std::mt19937 rng(11);
  const char* const pool[] = {"Via Roma", "Via Roma 12", "Rue de la Paix", "a", "ab", "ab ab", "", "Gare"};
  for (int round = 0; round < 40; ++round) {
    Rows rows;
    const int n = 3 + static_cast<int>(rng() % 10);
    for (int i = 0; i < n; ++i) rows.push_back(pool[rng() % 8]);
    const size_t at = rng() % rows.size();

    // Account every row but `at`, then insert it between its neighbours.
    accounted_t page(layout_, rows);
    qzd::huffStringCompressor& coder = page.coder;
    std::vector<qzd::page_row_t*> without = page.rows;
    without.erase(without.begin() + static_cast<ptrdiff_t>(at));
    page.bind(without);
    coder.recompute_size();
    page.bind(page.rows);
    coder.add_value_inserted(*page.rows[at]);
    const Counts inserted = coder.counts();
    const int32_t inserted_size = coder.total_size_bits();
    coder.recompute_size();
    EXPECT_TRUE(same(inserted, coder.counts())) << round;
    EXPECT_EQ(inserted_size, coder.total_size_bits()) << round;

    // Take it out again: the counts of the page without it.
    coder.remove_value_estimate(*page.rows[at]);
    const Counts removed = coder.counts();
    const int32_t removed_size = coder.total_size_bits();
    page.bind(without);
    coder.recompute_size();
    EXPECT_TRUE(same(removed, coder.counts())) << round;
    EXPECT_EQ(removed_size, coder.total_size_bits()) << round;
  }
}

TEST_F(DictionaryStatistics, StatisticsAfterReadingDescribeThePage) {
  const Rows rows = {"Rue de la Paix", "Via Roma", "Rue de la Paix", std::nullopt, "Via Roma 12", "Via Roma"};
  const Counts written = accounted_t(layout_, rows).coder.counts();
  const std::vector<uint8_t> page = encode(rows, 1);

  page_test::row_set_t set(layout_);
  for (size_t i = 0; i < rows.size(); ++i) set.add();
  std::vector<qzd::page_row_t*> r(set.rows().begin(), set.rows().end());
  qzd::coder_context_t context;
  context.entries = r.data();
  context.entry_count = static_cast<int32_t>(r.size());
  context.layout = &layout_;
  qzd::column_coders_t coders = layout_.make_compressors(&context);
  qzd::bit_reader_t reader(page.data(), page.size());
  qzd::read_column(coders[0], reader);
  auto& coder = static_cast<qzd::huffStringCompressor&>(*coders[0].get());
  // Right after reading, the size is the section's own.
  EXPECT_EQ(static_cast<size_t>(coder.cached_size_bits()), reader.bit_position());
  EXPECT_TRUE(same(coder.counts(), written));
}

TEST_F(DictionaryStatistics, ResettingStatisticsStartsAfresh) {
  accounted_t page(layout_, {"alpha", "beta", "alpha"});
  qzd::huffStringCompressor& coder = page.coder;
  coder.reset_statistics(true);
  EXPECT_EQ(coder.counts().n, 0);
  coder.recompute_size();
  EXPECT_EQ(coder.counts().A, 1);
  coder.release_statistics();
}

// ---- corrupt sections ----

TEST_F(StringColumn, CorruptDictionarySectionsRaise) {
  struct Case {
    const char* name;
    std::string section;
    size_t rows;
  };
  const Case cases[] = {
      {"no alphabet", "1:8 1:8 0:1 0:8 0:8 0:8 1:2 0:1", 1},
      {"more value entries than values", "1:8 1:8 0:1 1:8 2:8 0:8 1:2 0:8 0:1 0:1", 1},
      {"entry index beyond the table", "1:8 1:8 0:1 1:8 1:8 0:8 0:2 0:8 0:1 1:1 1:1", 1},
      {"character code beyond the alphabet (mode 0)", "1:8 1:8 0:1 2:8 0:8 0:8 0:2 0:8 0x61:8 0:1 0:1 3:2", 1},
      {"character code beyond the alphabet (mode 1)", "1:8 1:8 0:1 2:8 1:8 0:8 1:2 0:8 0x61:8  0:1 1:2 2:2", 2},
      {"value entry inside a value (mode 1)", "1:8 1:8 0:1 2:8 1:8 0:8 1:2 0:8 0x20:8  0:1 1:2 2:2", 2},
      {"first value a repeat", "1:8 1:8 0:1 1:8 0:8 0:8 1:2 0:8 1:1", 1},
      {"word entries without room", "1:8 1:8 0:1 1:8 0:8 0x80:8 0x7f:8 1:2 0:8", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(raised([&] { decode(fields(c.section), c.rows); }), "huffString: corrupt page") << c.name;
  // A value without its terminator runs off the end of the section.
  EXPECT_EQ(raised([&] { decode(fields("1:8 1:8 0:1 2:8 0:8 0:8 1:2 0:8 0x61:8 0:1 1:2 1:2"), 1); }),
            "bit stream: read past end");
  EXPECT_EQ(raised([&] { decode(fields("2:8 1:8 0:1 'a':8 'b':8"), 1); }), "bit stream: read past end");
}

}  // namespace

namespace {

// A dictionary page whose words repeat expands far beyond its coded size: the text it may
// expand to is the page's decode budget, and a page past it is refused as corrupt.
TEST_F(StringColumn, DictionaryTextIsHeldToThePageDecodeBudget) {
  std::vector<Value> values;
  size_t text = 0;
  for (int i = 0; i < 400; ++i) {
    values.push_back(std::string(60, 'w') + " " + std::string(60, 'q') + " " + std::to_string(i));
    text += values.back()->size() + 1;
  }
  const std::vector<uint8_t> section = encode(values, 1);
  ASSERT_LT(section.size(), text / 8);
  for (const size_t budget : {size_t{1} << 20, text / 2}) {
    SCOPED_TRACE(budget);
    page_test::row_set_t set(layout_);
    for (size_t i = 0; i < values.size(); ++i) set.add();
    std::vector<qzd::page_row_t*> rows(set.rows().begin(), set.rows().end());
    qzd::arena_t arena;
    qzd::coder_context_t context;
    context.entries = rows.data();
    context.entry_count = static_cast<int32_t>(rows.size());
    context.layout = &layout_;
    context.arena = &arena;
    context.decode_budget = budget;
    qzd::column_coders_t coders = layout_.make_compressors(&context);
    std::vector<uint8_t> exact(section);
    qzd::bit_reader_t r(exact.data(), exact.size());
    const std::string error = raised([&] { qzd::read_column(coders[0], r); });
    EXPECT_EQ(error, budget > text ? "" : "huffString: corrupt page");
  }
}

}  // namespace

// test-label: index
// Full-text index: the query tokenizer, trigrams, the search's scores (exact, fuzzy, first
// letter, numbers, several words, repeated occurrences), skipped short words, column masks,
// the early end when a word runs out, and the checks on damaged or missing sub-tables,
// over indexes the test-side writer makes (single pages and many small pages), and the
// full-text cursor over a relation.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/edit_distance.h"
#include "db/codecs/coder_factory.h"
#include "db/file/storage.h"
#include "db/index/fulltext_index.h"
#include "db/index/index_cursors.h"
#include "tests/support/container_writer.h"
#include "tests/support/fulltext_writer.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using namespace qzd;
using test_hex::engine_error_of;
using testsupport::ContainerWriter;
using testsupport::fulltext_index_spec_t;
using testsupport::fulltext_text_t;

// Table 0 column 0 names, column 1 notes; table 1 column 0 names.
const std::vector<fulltext_text_t> kTexts = {
    {0, 0, 1, u"Main Street"}, {0, 0, 2, u"House"},       {0, 0, 3, u"Mouse"},
    {0, 0, 4, u"12"},          {0, 1, 5, u"Main road"},   {0, 0, 6, u"Main-Street"},
    {0, 0, 7, u"12-3"},        {0, 0, 8, u"123"},         {1, 0, 1, u"Street market"},
    {1, 0, 2, u"Mouse, mouse"}, {1, 0, 3, u"House house"}, {1, 0, 4, u"Abcdefghij"},
};

std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

class FulltextIndexTest : public ::testing::TestWithParam<int32_t> {
 protected:
  static void SetUpTestSuite() { install_column_coders(); }

  void SetUp() override { open_index(kTexts, GetParam()); }
  void TearDown() override {
    index_.reset();
    if (store_) store_->close();
  }

  void open_index(const std::vector<fulltext_text_t>& texts, int32_t max_entries,
                  std::vector<std::vector<int64_t>> extra = {}) {
    index_.reset();
    if (store_) store_->close();
    ContainerWriter w(1024);
    fulltext_index_spec_t spec;
    spec.max_entries = max_entries;
    spec.extra_data = std::move(extra);
    written_ = testsupport::write_fulltext_index(w, spec, texts);
    w.finish();
    storage_test::bytes_t file = w.plain_file();
    if (file.size() < 8192) file.resize(8192, 0);
    const std::string path = dir_.file("ft" + std::to_string(files_++) + ".db");
    storage_test::write_bytes(path, file);
    storage_params_t params;
    params.path = sunvex::str_t(storage_test::wide(path).c_str());
    store_ = std::make_unique<storage>(nullptr, params);
    const std::u16string p = written_.params();
    index_ = std::make_unique<fulltext_index_t>(nullptr, *store_, u"FT", p.c_str());
  }

  std::vector<ft_result_t> search(const std::u16string& text, ft_column_mask_t mask = {}) {
    ft_search_t s(*index_, std::move(mask));
    std::vector<ft_result_t> out;
    for (bool more = index_->first(s, text); more && out.size() < 100; more = index_->next(s)) out.push_back(s.last());
    return out;
  }

  storage_test::temp_dir_t dir_;
  int files_ = 0;
  testsupport::written_fulltext_t written_;
  std::unique_ptr<storage> store_;
  std::unique_ptr<fulltext_index_t> index_;
};

std::string show(const std::vector<ft_result_t>& rs) {
  std::string s;
  for (const auto& r : rs) s += "(" + std::to_string(r.tabid) + "," + std::to_string(r.oid) + "," + std::to_string(r.score) + ")";
  return s;
}

TEST(FulltextWords, SeparatorsDroppedCharactersAndCase) {
  struct case_t {
    std::u16string text;
    std::vector<std::u16string> words;
  } cases[] = {
      {u"MAIN-STREET", {u"MAINSTREET"}},
      {u"12-3", {u"12-3"}},                  // numeric: the hyphen stays
      {u"a,b c", {u"A", u"B", u"C"}},
      {u"main street", {u"MAIN", u"STREET"}},
      {u"(o'neil) & co_op", {u"O", u"NEIL", u"COOP"}},
      {u"a:b", {u"A", u"B"}},                // colon ends a word even though it is also dropped
      {u"x@y#z$w{v}u/t\\s[r]q", {u"XYZWVUTSRQ"}},
      {u"1 (a)", {u"1", u"(A)"}},            // numeric query: nothing is dropped
      {u" ,.\t\r\n'\"=*!%^:;~`<>+|? ", {}},  // every separator
      {std::u16string(u"ab\0cd", 5), {u"AB", u"CD"}},
      {u"straße école été", {u"STRAßE", u"ÉCOLE", u"ÉTÉ"}},  // one unit to one unit
      {u"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(fulltext_words(c.text), c.words) << narrow(c.text);
}

TEST(FulltextWords, TrigramsAndSubTables) {
  EXPECT_EQ(fulltext_trigrams(u"MAIN"), (std::vector<std::u16string>{u" MA", u"MAI", u"AIN", u"IN "}));
  EXPECT_EQ(fulltext_trigrams(u"1"), (std::vector<std::u16string>{u" 1 "}));
  EXPECT_TRUE(fulltext_trigrams(u"").empty());
  const std::u16string suffixes[4] = {u"_DATA", u"_DICT", u"_STAT", u"_TRIPLES"};
  const std::vector<int32_t> codes[4] = {{2, 2, 3, 2, 2}, {7, 2}, {2, 7, 2}, {7, 2}};
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(kFulltextSubTables[t].suffix, suffixes[t]);
    EXPECT_EQ(std::vector<int32_t>(kFulltextSubTables[t].codes, kFulltextSubTables[t].codes + kFulltextSubTables[t].column_count), codes[t]);
  }
  EXPECT_EQ(sunvex::similarity_percent(u"HOUSE", u"MOUSE", 5, 5), 80);
}

TEST_P(FulltextIndexTest, Scores) {
  struct case_t {
    std::u16string query;
    std::string results;
  } cases[] = {
      // One exact word: every result scores 100; the fuzzy MOUSE (80, first letter 90% = 72)
      // keeps its own score.
      {u"house", "(0,2,100)(0,3,72)(1,2,73)(1,3,100)"},
      // A fuzzy match of similarity 80; a repeated occurrence counts one step more.
      {u"housa", "(0,2,80)(1,3,81)"},
      // MAINSTREET exact; STREET shares 5 of its 10 trigrams (60, other first letter: 54).
      {u"MAIN-STREET", "(0,1,54)(0,6,100)(1,1,54)"},
      // Two words: a row with only an exact match of one of them scores (100 + 10) / 2; the
      // search ends as soon as STREET's list runs out, before (1,2) and (1,3).
      {u"house street", "(0,1,55)(0,2,55)(0,3,41)(0,6,32)(1,1,55)"},
      // (1,2) repeats an exact match, which stays at 100; (1,3) repeats the fuzzy HOUSE.
      {u"mouse", "(0,2,72)(0,3,100)(1,2,100)(1,3,73)"},
      // Another first letter: 90% of 75 (MAIN) and of 30 (MAINSTREET).
      {u"wain", "(0,1,67)(0,5,67)(0,6,27)"},
      // A single candidate is taken only when it scores above 19.
      {u"abcdefzzzz", "(1,4,60)"},
      {u"abczzzzzzzzzzzzzzzzz", ""},  // 100 - 100 x 17 / 20 = 15
      // Numbers match only exactly.
      {u"12", "(0,4,100)"},
      {u"12-3", "(0,7,100)"},
      {u"123", "(0,8,100)"},
      {u"124", ""},
      // Short words are skipped: nothing to search.
      {u"ab", ""},
      {u"a,b c", ""},
      // A word without candidates ends the search at once.
      {u"house qqqqq", ""},
      // A skipped short word scores 10 in every result.
      {u"house ab", "(0,2,55)(0,3,41)(1,2,41)(1,3,55)"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(search(c.query)), c.results) << narrow(c.query);
}

TEST_P(FulltextIndexTest, ColumnMasks) {
  // "main": MAIN exact in (0,1) column 0 and (0,5) column 1; MAINSTREET fuzzy (40) in (0,6).
  EXPECT_EQ(show(search(u"main")), "(0,1,100)(0,5,100)(0,6,40)");
  struct case_t {
    std::vector<uint8_t> bits;
    int32_t tables;
    std::string results;
  } cases[] = {
      {{0x01}, 2, "(0,1,100)(0,6,40)"},  // bit 0: table 0, column 0
      {{0x04}, 2, "(0,5,100)"},          // bit 2: table 0, column 1
      {{0x02}, 2, ""},                   // table 1 only
      {{0x00, 0x00}, 2, ""},
      {{0x05}, 2, "(0,1,100)(0,5,100)(0,6,40)"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(search(u"main", {c.bits, c.tables})), c.results) << int(c.bits[0]);
  // Table 1's column 0 is bit 1.
  EXPECT_EQ(show(search(u"market", {{0x02}, 2})), "(1,1,100)");
}

TEST_P(FulltextIndexTest, AtMost32CandidatesByScoreThenId) {
  // HOUSE and forty words HOUSEAA, HOUSEAB, ... (similarity 72 each), one row each: the
  // exact word and the 31 lowest ids of the others are kept.
  std::vector<fulltext_text_t> texts{{0, 0, 100, u"house"}};
  for (int i = 0; i < 40; ++i)
    texts.push_back({0, 0, i, std::u16string(u"house") + char16_t(u'a' + i / 26) + char16_t(u'a' + i % 26)});
  open_index(texts, GetParam());
  std::string expected;
  for (int i = 0; i < 31; ++i) expected += "(0," + std::to_string(i) + ",72)";
  expected += "(0,100,100)";
  EXPECT_EQ(show(search(u"house")), expected);
}

TEST_P(FulltextIndexTest, CandidatesApartInTheDictionaryKeepEveryRowOfTheirOwn) {
  // After each HOUSEXY comes HOUSEXYQQ (similarity 55, never kept beside forty of 72) with
  // 5 or 20 rows of its own: the kept words lie apart in id order, with few or many
  // occurrences of other words between them.
  std::vector<fulltext_text_t> texts{{0, 0, 100, u"house"}};
  int64_t other = 1000;
  for (int i = 0; i < 40; ++i) {
    const std::u16string word = std::u16string(u"house") + char16_t(u'a' + i / 26) + char16_t(u'a' + i % 26);
    texts.push_back({0, 0, i, word});
    for (int k = 0; k < (i % 3 == 0 ? 20 : 5); ++k) texts.push_back({0, 0, other++, word + u"qq"});
  }
  open_index(texts, GetParam());
  std::string expected;
  for (int i = 0; i < 31; ++i) expected += "(0," + std::to_string(i) + ",72)";
  expected += "(0,100,100)";
  EXPECT_EQ(show(search(u"house")), expected);
}

TEST_P(FulltextIndexTest, OccurrenceLimitIsAnError) {
  ft_search_t s(*index_);
  s.set_occurrence_limit(2);
  EXPECT_EQ(engine_error_of([&] { index_->first(s, u"house"); }), "index result too large");
  ft_search_t t(*index_);
  t.set_occurrence_limit(6);  // HOUSE 3 rows, MOUSE 3 rows
  EXPECT_TRUE(index_->first(t, u"house"));
}

TEST_P(FulltextIndexTest, DamagedOccurrencesAreNotTaken) {
  // Word 1 is "12" (digits sort first); rows with a table or column number beyond 32 bits
  // or outside the mask are left out instead of wrapping into other bits.
  open_index(kTexts, GetParam(), {{1, int64_t{1} << 40, 9, 0}, {1, 0, 10, -1}, {1, 0, 11, int64_t{1} << 33}});
  EXPECT_EQ(show(search(u"12")), "(0,4,100)(0,10,100)");
  EXPECT_EQ(show(search(u"12", {{0x01}, 1})), "(0,4,100)");
}

INSTANTIATE_TEST_SUITE_P(Pages, FulltextIndexTest, ::testing::Values(0, 3));

TEST(FulltextIndex, MaxIdAndMissingSubTables) {
  install_column_coders();
  storage_test::temp_dir_t dir;
  // With `shared`, a second index "X" shares FT's trees, its "_STAT" being FT's "_DATA" tree.
  const auto write = [&](bool shared_roots) {
    ContainerWriter w(1024);
    const auto written = testsupport::write_fulltext_index(w, {}, kTexts);
    const uint32_t shared[4] = {written.roots[0], written.roots[1], written.roots[0], written.roots[3]};
    for (int t = 0; shared_roots && t < 4; ++t)
      w.add_section({std::u16string(u"X") + kFulltextSubTables[t].suffix, 300, shared[t], 0, {}});
    w.finish();
    storage_test::bytes_t file = w.plain_file();
    if (file.size() < 8192) file.resize(8192, 0);
    const std::string path = dir.file(shared_roots ? "shared.db" : "ft.db");
    storage_test::write_bytes(path, file);
    storage_params_t params;
    params.path = sunvex::str_t(storage_test::wide(path).c_str());
    return params;
  };
  storage store(nullptr, write(false));
  struct case_t {
    const char16_t* params;
    int32_t max_id;
  } cases[] = {
      {nullptr, 0},           {u"", 0},          {u"MAXID=17;", 17},       {u"a=1;MAXID=5;", 5},
      {u"MAXID=abc;", 0},     {u"MAXID=-5;", 0}, {u"MAXID=99999999999999999999;", 2147483647},
  };
  for (const auto& c : cases) EXPECT_EQ(fulltext_index_t(nullptr, store, u"FT", c.params).max_id(), c.max_id);
  EXPECT_EQ(engine_error_of([&] { fulltext_index_t(nullptr, store, u"NONE", nullptr); }), "NO SECT");
  store.close();
  // Sub-tables naming another index's trees: the registry contradicts itself.
  const storage_params_t shared = write(true);
  EXPECT_EQ(engine_error_of([&] { storage(nullptr, shared).close(); }), "storage::Can't load registry");
}

// A relation that hands out the index for column 2 and for the whole table.
class ft_relation_t final : public relation_t {
 public:
  explicit ft_relation_t(storage& store) : store_(store) {}
  int32_t column_number(const std::u16string&) const override { return -1; }
  int32_t value_kind(int32_t) const override { return 7; }
  ABTreeEntry* key_tree(int32_t) override { return nullptr; }
  BTree2dRectSpatial* spatial_index(int32_t) override { return nullptr; }
  server_trx* transaction() override { return nullptr; }
  bool next_existing_id(int64_t, int64_t*) override { return false; }
  std::unique_ptr<fulltext_index_t> open_fulltext_index(int32_t column) override {
    if (column != 2 && column != -1) return nullptr;
    return std::make_unique<fulltext_index_t>(nullptr, store_, u"FT", nullptr);
  }

 private:
  storage& store_;
};

TEST_P(FulltextIndexTest, CursorYieldsIdsAndRows) {
  ft_relation_t relation(*store_);
  operand_machine_t vm;
  operand_cell_t text;
  text.kind = operand_cell_t::kind_t::kText;
  text.text = u"house";
  ft_idx_cursor_t ids(operand_constant(text), &relation, 2);
  ASSERT_TRUE(ids.open(vm));
  std::vector<int64_t> got;
  for (int64_t id = 0; ids.next(vm, &id);) got.push_back(id);
  EXPECT_TRUE(ids.close(vm));
  EXPECT_EQ(got, (std::vector<int64_t>{2, 3, 2, 3}));

  ft_idx_cursor_t rows(operand_constant(text), &relation, -1, {{0x01}, 2});
  ASSERT_TRUE(rows.open(vm));
  std::vector<ft_result_t> results;
  for (ft_result_t r; rows.next_row(vm, &r);) results.push_back(r);
  EXPECT_TRUE(rows.close(vm));
  EXPECT_EQ(show(results), "(0,2,100)(0,3,72)");
  EXPECT_EQ(ft_column_name(2), std::u16string(u"SCORE"));
  EXPECT_EQ(ft_column_name(3), nullptr);
  EXPECT_EQ(ft_column_type(3), 0);

  ft_idx_cursor_t none(operand_constant(text), &relation, 5);
  EXPECT_EQ(engine_error_of([&] { none.open(vm); }), "table doesn't have any freetext index");
  // A null text searches nothing.
  ft_idx_cursor_t null_text(operand_constant({}), &relation, 2);
  ASSERT_TRUE(null_text.open(vm));
  int64_t id = 0;
  EXPECT_FALSE(null_text.next(vm, &id));
  EXPECT_TRUE(null_text.close(vm));
}

}  // namespace

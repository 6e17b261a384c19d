// test-label: query
// Natural joins in their three access modes, the copy stream that lets a join seek a
// stream that cannot, and the compile errors of JOIN and JOINX, over small in-memory tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/str.h"
#include "db/query/copy_stream.h"
#include "db/query/cstream.h"
#include "db/query/join_stream.h"
#include "tests/support/memory_table.h"
#include "tests/support/ttm_run.h"

namespace qzd {
namespace {

using sunvex::str_t;
using test_support::memory_column_t;
using test_support::memory_schema_t;
using test_support::memory_table_t;
using test_support::value_t;

// L {K int, A string}, R {K bigint, B string}, D {K double}, S {K string, N int},
// T {K string, M int}; the keys repeat so that groups meet groups.
memory_schema_t make_schema() {
  memory_schema_t schema;
  auto& l = schema.add(std::make_unique<memory_table_t>(u"L", std::vector<memory_column_t>{{u"K", 2}, {u"A", 7}}));
  l.add(1, {int64_t{0}, std::u16string(u"l0")});
  l.add(2, {int64_t{1}, std::u16string(u"l1")});
  l.add(3, {int64_t{1}, std::u16string(u"l2")});
  l.add(4, {std::monostate{}, std::u16string(u"lnull")});
  auto& r = schema.add(std::make_unique<memory_table_t>(u"R", std::vector<memory_column_t>{{u"K", 3}, {u"B", 7}}));
  r.add(7, {int64_t{1}, std::u16string(u"r1")});
  r.add(8, {int64_t{1}, std::u16string(u"r2")});
  r.add(9, {int64_t{2}, std::u16string(u"r3")});
  r.add(10, {std::monostate{}, std::u16string(u"rnull")});
  auto& d = schema.add(std::make_unique<memory_table_t>(u"D", std::vector<memory_column_t>{{u"K", 6}}));
  d.add(1, {1.0});
  auto& s = schema.add(std::make_unique<memory_table_t>(u"S", std::vector<memory_column_t>{{u"C", 7}, {u"N", 2}}));
  s.add(1, {std::u16string(u"x"), int64_t{1}});
  s.add(2, {std::u16string(u"y"), int64_t{2}});
  s.add(3, {std::u16string(u"x"), int64_t{3}});
  auto& t = schema.add(std::make_unique<memory_table_t>(u"T", std::vector<memory_column_t>{{u"C", 7}, {u"M", 2}}));
  t.add(5, {std::u16string(u"x"), int64_t{10}});
  t.add(6, {std::u16string(u"z"), int64_t{20}});
  schema.add(std::make_unique<memory_table_t>(u"EMPTY", std::vector<memory_column_t>{{u"K", 2}, {u"E", 2}}));
  auto& other = schema.add(std::make_unique<memory_table_t>(u"O", std::vector<memory_column_t>{{u"Z", 2}}));
  other.add(1, {int64_t{5}});
  // Each key once: a join with U keeps the other operand's rows but cannot seek.
  auto& u = schema.add(std::make_unique<memory_table_t>(u"U", std::vector<memory_column_t>{{u"K", 2}, {u"V", 2}}));
  for (int64_t k = 0; k < 3; ++k) u.add(k + 1, {k, 10 * k});
  return schema;
}

using test_support::cell_text;
using test_support::ttm_run_t;
using outcome_t = ttm_run_t;

// Compiles and runs the statement text; each row's values tab-separated.
outcome_t run(query_schema_t& schema, const std::string& text) {
  return test_support::run_ttm(schema, text, [](const vm_row_t& row) {
    std::string line;
    for (size_t i = 0; i < row.cells.size(); ++i) line += (i ? "\t" : "") + cell_text(row.types[i], row.cells[i]);
    return line;
  });
}

using rows_t = std::vector<std::string>;

TEST(JoinStream, GroupsOfEqualKeysGiveEveryPairInEveryMode) {
  memory_schema_t schema = make_schema();
  // Key 1 twice on each side gives four rows; key 1 is the last key of L and the first of R.
  // Null keys match nothing. Left row by left row, the right varying fastest.
  const rows_t pairs = {"1\tl1\tr1", "1\tl1\tr2", "1\tl2\tr1", "1\tl2\tr2"};
  struct case_t {
    const char* text;
    rows_t rows;
  };
  const case_t cases[] = {
      // Both tables: merge.
      {"select (L join R) {K, A, B};", pairs},
      // A join on the left cannot seek: R is looked up. Every match is delivered.
      {"select ((L join U) join R) {K, A, B};", pairs},
      // Only the left seeks: the operands are exchanged, the columns keep their order.
      {"select (L join (R join U)) {K, A, B};", pairs},
      // Neither seeks: the right operand is copied.
      {"select ((L join U) join (R join U)) {K, A, B};", pairs},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.text);
    const outcome_t r = run(schema, c.text);
    ASSERT_EQ(r.error, "");
    rows_t rows = r.rows;
    // Modes 2 and 3 deliver in the left operand's order; compare as sets.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, c.rows);
  }
}

TEST(JoinStream, OutputColumnsAndRowIds) {
  memory_schema_t schema = make_schema();
  const outcome_t r = run(schema, "select L join R;");
  ASSERT_EQ(r.error, "");
  // The join column from the left, then the left's other columns, then the right's; the two
  // row ids are no join column.
  EXPECT_EQ(r.columns, "K:2,$OBJECTID$:4,A:7,$OBJECTID$:4,B:7");
  EXPECT_EQ(r.rows, (rows_t{"1\t2\tl1\t7\tr1", "1\t2\tl1\t8\tr2", "1\t3\tl2\t7\tr1", "1\t3\tl2\t8\tr2"}));

  // A string key; the first right columns not in the left carry over.
  const outcome_t s = run(schema, "select S join T;");
  ASSERT_EQ(s.error, "");
  EXPECT_EQ(s.columns, "C:7,$OBJECTID$:4,N:2,$OBJECTID$:4,M:2");
  EXPECT_EQ(s.rows, (rows_t{"x\t1\t1\t5\t10", "x\t3\t3\t5\t10"}));

  // Tuples join too; their values leave the value stack in the order they came.
  const outcome_t t = run(schema, "select tuple {A 1, B 'x'} join tuple {A 1, C 2.5};");
  ASSERT_EQ(t.error, "");
  EXPECT_EQ(t.columns, "A:2,B:7,C:6");
  EXPECT_EQ(t.rows, rows_t{"1\tx\t2.5"});
  EXPECT_EQ(run(schema, "select tuple {A 1, B 'x'} join tuple {A 2, C 'y'};").rows, rows_t{});

  // A restricted operand joins with its passing rows only, in every mode.
  for (const char* text : {"select ((L where A = 'l1') join R) {K, A, B};",
                           "select (R join ((L where A = 'l1') join U)) {K, A, B};"}) {
    SCOPED_TRACE(text);
    const outcome_t w = run(schema, text);
    ASSERT_EQ(w.error, "");
    rows_t rows = w.rows;
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (rows_t{"1\tl1\tr1", "1\tl1\tr2"}));
  }

  // An empty operand gives no rows.
  EXPECT_EQ(run(schema, "select L join EMPTY;").rows, rows_t{});
  EXPECT_EQ(run(schema, "select (L join U) join EMPTY;").rows, rows_t{});
}

TEST(JoinStream, RowIdsOfTheRightOperandAnswerKeysOfTheLeft) {
  memory_schema_t schema = make_schema();
  auto& refs = schema.add(std::make_unique<memory_table_t>(u"F", std::vector<memory_column_t>{{u"REF", 2}}));
  for (int64_t ref : {2, 3, 3, 99}) refs.add(ref, {ref});
  // The left operand cannot seek; its keys name rows of L by id. An id L does not hold
  // (99) finds nothing: it is never taken for the next stored row.
  const outcome_t r = run(schema, R"(select ((F chew {REF}) rename (REF AS "$OBJECTID$")) join L;)");
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.columns, "$OBJECTID$:2,K:2,A:7");
  EXPECT_EQ(r.rows, (rows_t{"2\t1\tl1", "3\t1\tl2", "3\t1\tl2"}));
}

TEST(JoinStream, CompileErrors) {
  memory_schema_t schema = make_schema();
  struct case_t {
    const char* text;
    const char* error;
  };
  const case_t cases[] = {
      {"select L join R;", ""},        // int and 64-bit integer match
      {"select L join D;", "join column types mismatch"},
      {"select L join O;", "there are no join columns"},
      {"select L join NOPE;", "select from inexistent object"},
      {"select (L join R) {\"$OBJECTID$\", K};", "illegal OID source in project"},
      {"select joinx(L, R) with 'kind=a;';", "unknown JOINX type"},
      {"select joinx(L, R) with 'type=nearest;';", "illegal JOINX type"},
      {"select joinx(L) with 'type=simple-spatial-intersect;';",
       "illegal relations list in SSPX join, only 2 sources are allowed"},
      {"select joinx(L, R, S) with 'type=simple-spatial-intersect;';",
       "illegal relations list in SSPX join, only 2 sources are allowed"},
      {"select joinx((L join R), S) with 'type=simple-spatial-intersect;';",
       "only seekable by OID streams may be used in SSPX join"},
      {"select joinx(L, R) with 'type=simple-spatial-intersect;';", "stream in SSPX join must have a shape column"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(run(schema, c.text).error, c.error);
  }
}

// The streams of a statement, built by hand over the schema's tables.
struct streams_t {
  memory_schema_t schema = make_schema();
  std::vector<std::unique_ptr<cstream_t>> owned;
  vm_t vm;
  cstream_t& table(const char16_t* name) {
    owned.push_back(std::make_unique<table_cstream_t>(*schema.find_table(name)));
    return *owned.back();
  }
  template <class Stream, class... Args>
  Stream& make(Args&&... args) {
    auto s = std::make_unique<Stream>(std::forward<Args>(args)...);
    Stream& r = *s;
    owned.push_back(std::move(s));
    return r;
  }
  // Opens the streams in the order they were made (sources first).
  void open_all() {
    for (auto& s : owned) s->open(vm);
  }
};

TEST(JoinStream, ModeFollowsWhichOperandsSeek) {
  streams_t s;
  cstream_t& l = s.table(u"L");
  cstream_t& r = s.table(u"R");
  cstream_t& o = s.table(u"O");
  EXPECT_EQ(s.make<join_cstream_t>(l, r).mode(), join_cstream_t::kMerge);
  auto& unseekable = s.make<join_cstream_t>(l, s.table(u"U"));
  // Z matches nothing by name with L; a join over it must still pair on K.
  EXPECT_THROW(s.make<join_cstream_t>(unseekable, o), const char*);
  EXPECT_EQ(s.make<join_cstream_t>(unseekable, r).mode(), join_cstream_t::kLookup);
  EXPECT_EQ(s.make<join_cstream_t>(r, unseekable).mode(), join_cstream_t::kLookup);
  auto& other = s.make<join_cstream_t>(s.table(u"R"), s.table(u"U"));
  auto& both = s.make<join_cstream_t>(unseekable, other);
  EXPECT_EQ(both.mode(), join_cstream_t::kLookupOverCopy);
  EXPECT_EQ(both.name(), u"JOIN");
  EXPECT_EQ(both.kind(), 0);
  EXPECT_EQ(both.row_id(), -1);
  EXPECT_FALSE(both.seek(1));
  EXPECT_THROW(both.column_type(both.column_count()), const char*);
}

TEST(JoinStream, JoinValuesOfAnotherTypeDoNotDistinguishRows) {
  memory_schema_t schema;
  auto& a = schema.add(std::make_unique<memory_table_t>(u"A", std::vector<memory_column_t>{{u"G", 9}, {u"X", 2}}));
  a.add(1, {std::monostate{}, int64_t{1}});
  auto& b = schema.add(std::make_unique<memory_table_t>(u"B", std::vector<memory_column_t>{{u"G", 9}, {u"Y", 2}}));
  b.add(1, {std::monostate{}, int64_t{2}});
  // The blob columns are null here: a null join value matches nothing.
  EXPECT_EQ(run(schema, "select A join B;").rows, rows_t{});
}

TEST(CopyStream, KeepsTheRowsOfAStreamThatCannotSeek) {
  streams_t s;
  cstream_t& l = s.table(u"L");
  cstream_t& r = s.table(u"R");
  auto& join = s.make<join_cstream_t>(l, r);
  auto& copy = s.make<copy_cstream_t>(join);
  const int a = join.find_column(u"A");
  const int b = join.find_column(u"B");
  // Columns exist from the start: the compiler enables them before the copy opens.
  EXPECT_TRUE(copy.enable_column(a, true));
  EXPECT_TRUE(copy.is_enabled(0));  // the join column, enabled by the join
  EXPECT_THROW(copy.enable_column(copy.column_count(), true), const char*);
  s.open_all();
  EXPECT_EQ(copy.row_count(), 4);
  EXPECT_GT(copy.bytes_held(), 0u);
  auto text = [&](int column) {
    vm_cell_t cell;
    copy.get(s.vm, column, cell);
    std::string t = cell_text(copy.column_type(column), cell);
    free_typed_cell(cell, copy.column_type(column));
    return t;
  };
  std::vector<std::string> seen;
  while (copy.next(s.vm)) seen.push_back(std::to_string(copy.row_id()) + ":" + text(a));
  EXPECT_EQ(seen, (rows_t{"0:l1", "1:l1", "2:l2", "3:l2"}));
  // Positioned by row number; beyond the last row there is none.
  ASSERT_TRUE(copy.seek(2));
  EXPECT_EQ(copy.row_id(), 2);
  EXPECT_EQ(text(a), "l2");
  EXPECT_FALSE(copy.seek(4));
  // B was never enabled in the copy.
  vm_cell_t cell;
  try {
    copy.get(s.vm, b, cell);
    ADD_FAILURE() << "a disabled column was read";
  } catch (const char* message) {
    EXPECT_STREQ(message, "disabled col value retrieved");
  }
  // Open again: the rows are read anew.
  s.open_all();
  EXPECT_EQ(copy.row_count(), 4);
  EXPECT_TRUE(copy.close(s.vm));
  EXPECT_EQ(copy.row_count(), 0);
  EXPECT_FALSE(copy.next(s.vm));
}

TEST(CopyStream, EmptySourceAndByteBudget) {
  streams_t s;
  auto& empty = s.make<join_cstream_t>(s.table(u"L"), s.table(u"EMPTY"));
  auto& copy = s.make<copy_cstream_t>(empty);
  s.open_all();
  EXPECT_EQ(copy.row_count(), 0);
  EXPECT_FALSE(copy.next(s.vm));
  EXPECT_FALSE(copy.seek(0));

  streams_t t;
  auto& join = t.make<join_cstream_t>(t.table(u"L"), t.table(u"R"));
  join.enable_column(join.find_column(u"A"), true);
  // Four rows of five cells do not fit in 100 bytes.
  auto& small = t.make<copy_cstream_t>(join, 100);
  small.enable_column(join.find_column(u"A"), true);
  try {
    t.open_all();
    ADD_FAILURE() << "the budget held";
  } catch (const char* message) {
    EXPECT_STREQ(message, kTempBudgetExceeded);
  }
}

TEST(JoinStream, ByteBudgetBoundsTheKeyLists) {
  streams_t s;
  auto& join = s.make<join_cstream_t>(s.table(u"L"), s.table(u"R"), 64);
  try {
    s.open_all();
    ADD_FAILURE() << "the budget held";
  } catch (const char* message) {
    EXPECT_STREQ(message, kTempBudgetExceeded);
  }
  EXPECT_TRUE(join.close(s.vm));
}

// Keys of two columns, one a text, in every mode; a join opened again gives its rows again
// (its lists refill the room they kept).
TEST(JoinStream, KeysOfSeveralColumnsInEveryModeAndOnEveryOpen) {
  memory_schema_t schema;
  auto& p = schema.add(std::make_unique<memory_table_t>(
      u"P", std::vector<memory_column_t>{{u"C", 7}, {u"N", 2}, {u"X", 2}}));
  auto& q = schema.add(std::make_unique<memory_table_t>(
      u"Q", std::vector<memory_column_t>{{u"C", 7}, {u"N", 2}, {u"Y", 2}}));
  const char16_t* p_texts[] = {u"x", u"y", u"x", u"x", u"w"};
  const int64_t p_numbers[] = {1, 1, 1, 2, 1};
  for (int64_t i = 0; i < 5; ++i)
    p.add(i + 1, {std::u16string(p_texts[i]), p_numbers[i], i + 1});
  const char16_t* q_texts[] = {u"x", u"x", u"z", u"x", u"y"};
  const int64_t q_numbers[] = {1, 2, 1, 1, 2};
  for (int64_t i = 0; i < 5; ++i)
    q.add(i + 1, {std::u16string(q_texts[i]), q_numbers[i], 10 * (i + 1)});
  const rows_t pairs = {"x\t1\t1\t10", "x\t1\t1\t40", "x\t1\t3\t10", "x\t1\t3\t40", "x\t2\t4\t20"};
  for (const char* text : {"select (P join Q) {C, N, X, Y};", "select ((P chew {C, N, X}) join Q) {C, N, X, Y};",
                           "select ((P chew {C, N, X}) join (Q chew {C, N, Y})) {C, N, X, Y};"}) {
    SCOPED_TRACE(text);
    const outcome_t r = run(schema, text);
    ASSERT_EQ(r.error, "");
    rows_t rows = r.rows;
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, pairs);
  }

  vm_t vm;
  table_cstream_t left(*schema.find_table(u"P"));
  table_cstream_t right(*schema.find_table(u"Q"));
  join_cstream_t join(left, right);
  ASSERT_EQ(join.mode(), join_cstream_t::kMerge);
  for (int c = 0; c < join.column_count(); ++c) join.enable_column(c, true);
  const auto read_all = [&] {
    rows_t rows;
    left.open(vm);
    right.open(vm);
    join.open(vm);
    while (join.next(vm) && rows.size() < 20) {
      std::string line;
      for (int c = 0; c < join.column_count(); ++c) {
        vm_cell_t cell;
        join.get(vm, c, cell);
        line += (c ? "\t" : "") + cell_text(join.column_type(c), cell);
        free_typed_cell(cell, join.column_type(c));
      }
      rows.push_back(line);
    }
    join.close(vm);
    return rows;
  };
  const rows_t first = read_all();
  EXPECT_EQ(first.size(), pairs.size());
  EXPECT_EQ(read_all(), first);
}

}  // namespace
}  // namespace qzd

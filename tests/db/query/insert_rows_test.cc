// test-label: query
// INSERT statements storing the rows of tuples and joins into a writable in-memory table:
// one result row with the new id per stored row, ids in sequence, values converted to the
// table's columns; a read-only table refuses.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/query/cstream.h"
#include "tests/support/memory_table.h"
#include "tests/support/ttm_run.h"

namespace qzd {
namespace {

using test_support::memory_column_t;
using test_support::memory_schema_t;
using test_support::memory_table_t;
using rows_t = std::vector<std::string>;

// L {K int, A string} and R {K bigint, B string} as the join tests have them (keys 1, 1 on
// both sides); J {K bigint, A string, B string, N double} takes their join and is writable.
struct fixture_t {
  memory_schema_t schema;
  memory_table_t* target = nullptr;
  fixture_t() {
    auto& l = schema.add(std::make_unique<memory_table_t>(u"L", std::vector<memory_column_t>{{u"K", 2}, {u"A", 7}}));
    l.add(1, {int64_t{0}, std::u16string(u"l0")});
    l.add(2, {int64_t{1}, std::u16string(u"l1")});
    l.add(3, {int64_t{1}, std::u16string(u"l2")});
    auto& r = schema.add(std::make_unique<memory_table_t>(u"R", std::vector<memory_column_t>{{u"K", 3}, {u"B", 7}}));
    r.add(7, {int64_t{1}, std::u16string(u"r1")});
    r.add(8, {int64_t{1}, std::u16string(u"r2")});
    target = &schema.add(std::make_unique<memory_table_t>(
        u"J", std::vector<memory_column_t>{{u"K", 3}, {u"A", 7}, {u"B", 7}, {u"N", 6}}));
    target->writable = true;
  }
  test_support::ttm_run_t run(const std::string& text) {
    return test_support::run_ttm(schema, text, [](const vm_row_t& row) {
      std::string line;
      for (size_t i = 0; i < row.cells.size(); ++i)
        line += (i ? "\t" : "") + test_support::cell_text(row.types[i], row.cells[i]);
      return line;
    });
  }
};

TEST(InsertRows, EachStoredRowReportsItsNewIdInSequence) {
  fixture_t f;
  const auto first = f.run("insert J tuple {K 5, A 'a'};");
  ASSERT_EQ(first.error, "");
  EXPECT_EQ(first.columns, "ObjectID:3");
  EXPECT_EQ(first.rows, rows_t{"1"});
  const auto second = f.run("insert J tuple {K 6, B 'b', N 2.5};");
  ASSERT_EQ(second.error, "");
  EXPECT_EQ(second.rows, rows_t{"2"});
  // A column no source column names stays null.
  EXPECT_EQ(f.run("select J;").rows, (rows_t{"1\t5\ta\tnull\tnull", "2\t6\tnull\tb\t2.5"}));
}

TEST(InsertRows, TheRowsOfAJoinAreStored) {
  fixture_t f;
  // The int key of L goes into the 64-bit column K.
  const auto r = f.run("insert J (L join R) {K, A, B};");
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.rows, (rows_t{"1", "2", "3", "4"}));
  EXPECT_EQ(f.run("select J {K, A, B};").rows,
            (rows_t{"1\tl1\tr1", "1\tl1\tr2", "1\tl2\tr1", "1\tl2\tr2"}));
  // A left operand that cannot seek: its keys are looked up in R, every match stored.
  const auto again = f.run("insert J ((L join R) {K, A} join R) {K, A, B};");
  ASSERT_EQ(again.error, "");
  EXPECT_EQ(again.rows.size(), 8u);
  EXPECT_EQ(again.rows.front(), "5");
}

TEST(InsertRows, AnEmptySourceStoresNothingAndAReadOnlyTableRefuses) {
  fixture_t f;
  const auto none = f.run("insert J (L join tuple {K 9}) {K, A};");
  ASSERT_EQ(none.error, "");
  EXPECT_EQ(none.rows, rows_t{});
  EXPECT_EQ(f.run("select J;").rows, rows_t{});
  f.target->writable = false;
  EXPECT_EQ(f.run("insert J tuple {K 5};").error, kReadOnlyEngine);
}

}  // namespace
}  // namespace qzd

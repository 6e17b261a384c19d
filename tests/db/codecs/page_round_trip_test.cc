// test-label: codecs
// Tree pages written through the production encoders with every kind of the numeric
// families and read back the way a tree page reads them: values, nulls, internal pages
// with their child pages, and truncated pages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "db/codecs/coder_factory.h"
#include "db/codecs/float_compressors.h"
#include "tests/support/page_composer.h"

namespace {

using page_test::compose_page;
using page_test::read_page;
using page_test::row_set_t;
using qzd::aggr_t;
using qzd::coder_family;
using qzd::page_row_t;

// Turns an engine error, thrown as a `const char*`, into a string the checks can compare; no throw
// gives "". An exception of another type is not caught here and fails the test that called it.
std::string raised(auto&& f) {
  try {
    f();
  } catch (const char* m) {
    return m;
  }
  return "";
}

class PageRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override { qzd::install_column_coders(); }
  // The factory outlives a single test, so it is cleared after each one and SetUp has to install
  // it again.
  void TearDown() override { qzd::set_column_coder_factory(nullptr); }
};

// Rows of (int64, double) with a filled count of 0, 1 or 2 (a null column 0 makes the
// whole row empty: rows hold their leading columns).
struct row_values_t {
  // Counts filled leading columns: 1 means the integer is present and the double null. `i` and `d`
  // hold drawn values even when the count leaves them out.
  int count;
  int64_t i;
  double d;
  int32_t child;
};

// Both bounds are inclusive. The braces evaluate left to right, so the draws come in a fixed order
// and a seed gives the same rows on each run.
std::vector<row_values_t> make_rows(uint32_t seed, int n, int64_t lo, int64_t hi, bool nulls) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int64_t> ints(lo, hi);
  std::uniform_real_distribution<double> reals(-1e6, 1e6);
  std::vector<row_values_t> rows;
  for (int k = 0; k < n; ++k) {
    const int count = nulls ? static_cast<int>(rng() % 3) : 2;
    rows.push_back({count, ints(rng), reals(rng), static_cast<int32_t>(rng() % 100000)});
  }
  return rows;
}

// Both columns are written whatever the count; the count is set last, so it decides how many of
// them the row holds.
void fill(row_set_t& set, const aggr_t& layout, const std::vector<row_values_t>& values) {
  for (const row_values_t& v : values) {
    page_row_t& r = set.add();
    layout.set_int(r, 0, v.i);
    layout.set_double(r, 1, v.d);
    r.set_count(v.count);
    r.child = v.child;
  }
}

// Doubles compare bit for bit: every kind stores them without loss.
void expect_same(const page_test::decoded_page_t& back, const std::vector<row_values_t>& values, int level,
                 const std::string& what) {
  // A fatal failure here leaves only this function, and the calling test goes on. The size has to
  // match before `back.rows[k]` is indexed.
  ASSERT_EQ(back.rows.size(), values.size()) << what;
  for (size_t k = 0; k < values.size(); ++k) {
    const page_row_t& r = back.rows[k];
    // Checked before the skip below, because the first entry of an internal page still carries its
    // child page.
    if (level > 0) EXPECT_EQ(r.child, values[k].child) << what << " row " << k;
    if (level > 0 && k == 0) continue;  // the first entry of an internal page holds no key
    ASSERT_EQ(r.count, values[k].count) << what << " row " << k;
    if (values[k].count >= 1) EXPECT_EQ(*r.slot<int64_t>(0), values[k].i) << what << " row " << k;
    if (values[k].count >= 2) {
      // The double's slot is at 8, right after the eight bytes of the integer at 0.
      const double d = r.slot<qzd::double_value_t>(8)->value;
      // Comparing with == would let -0.0 pass for 0.0.
      EXPECT_EQ(std::memcmp(&d, &values[k].d, 8), 0) << what << " row " << k << " " << d << " " << values[k].d;
    }
  }
}

TEST_F(PageRoundTrip, NumericKindsWithNullsOnLeavesAndInternalPages) {
  const int32_t codes[] = {3, 6};
  aggr_t layout(2, codes);
  struct Range {
    int64_t lo, hi;
    std::vector<int32_t> int_kinds;
  };
  // The second range makes all integers equal. The third spans 2^63 - 1, which still fits an
  // int64; the last spans 2^64 - 1, which does not, and kind 1 is not run on it.
  const Range ranges[] = {
      {-1000, 1000, {1, 2, 3}},
      {0, 0, {1, 2, 3}},
      {std::numeric_limits<int64_t>::min() / 2, std::numeric_limits<int64_t>::max() / 2, {1, 2, 3}},
      {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), {2, 3}},
  };
  // Each combination gets its own rows: 11 pairs of range and integer kind, times 2 for each of
  // the four inner loops, use seeds 1 to 176.
  uint32_t seed = 1;
  for (const Range& range : ranges) {
    for (int32_t int_kind : range.int_kinds) {
      for (int32_t double_kind : {1, 2}) {
        for (int level : {0, 1}) {
          for (int32_t child_kind : {2, 4}) {
            for (bool nulls : {false, true}) {
              const auto values = make_rows(seed++, 60, range.lo, range.hi, nulls);
              row_set_t rows(layout);
              fill(rows, layout, values);
              const std::string what = "int kind " + std::to_string(int_kind) + ", double kind " +
                                       std::to_string(double_kind) + ", level " + std::to_string(level) +
                                       ", child kind " + std::to_string(child_kind) + (nulls ? ", nulls" : "");
              std::vector<uint8_t> page;
              ASSERT_EQ(raised([&] {
                          // Kinds go in column order, with the child page column last.
                          page = compose_page(layout, rows.rows(),
                                              {.level = level, .kinds = {int_kind, double_kind, child_kind}});
                        }),
                        "")
                  << what;
              std::unique_ptr<page_test::decoded_page_t> back;
              ASSERT_EQ(raised([&] { back = read_page(layout, page); }), "") << what;
              // Fewer than 100 values: the double coders store every value plainly.
              expect_same(*back, values, level, what);
              // Equal values alone would not show that the requested kind was used, so the coders
              // of the page read back are asked.
              EXPECT_EQ(back->coders[0]->kind(), int_kind) << what;
              EXPECT_EQ(back->coders[1]->kind(), double_kind) << what;
              if (level > 0) EXPECT_EQ(back->coders.child()->kind(), child_kind) << what;
            }
          }
        }
      }
    }
  }
}

TEST_F(PageRoundTrip, FloatColumns) {
  const int32_t codes[] = {3, 5};
  aggr_t layout(2, codes);
  const std::vector<coder_family> families = {coder_family::kInt64, coder_family::kFloat};
  std::mt19937 rng(7);
  std::vector<row_values_t> values;
  // Rows 0, 5, ..., 35 have a null float. The others are multiples of 1/8 up to 12499.875, exact
  // in a float, so the bitwise comparison as doubles holds.
  for (int k = 0; k < 40; ++k)
    values.push_back({k % 5 == 0 ? 1 : 2, k, static_cast<double>(static_cast<float>(rng() % 100000) / 8.0f), 0});
  row_set_t rows(layout);
  fill(rows, layout, values);
  const std::vector<uint8_t> page = compose_page(layout, rows.rows(), {.kinds = {3, 1}, .families = families});
  auto back = read_page(layout, page, families);
  expect_same(*back, values, 0, "float");
  EXPECT_EQ(back->coders[1].family(), coder_family::kFloat);
}

TEST_F(PageRoundTrip, GridDoublesReadBackBitForBit) {
  // Both double kinds store a page on a grid without loss: every value reads back exactly.
  const int32_t codes[] = {3, 6};
  aggr_t layout(2, codes);
  std::vector<row_values_t> values;
  // 300 rows are well past the 100 below which the doubles are stored plainly. The values are
  // distinct multiples of 0.1 above 12.5, out of order: k = 142 gives step 994, k = 143 gives step
  // 1.
  for (int k = 0; k < 300; ++k) values.push_back({2, k, 12.5 + 0.1 * (k * 7 % 1000), 0});
  for (int32_t double_kind : {1, 2}) {
    row_set_t rows(layout);
    fill(rows, layout, values);
    const std::vector<uint8_t> page = compose_page(layout, rows.rows(), {.kinds = {3, double_kind}});
    auto back = read_page(layout, page);
    // The casts are unchecked, so each class must match the kind the page was written with.
    const bool grid = double_kind == 1
                          ? static_cast<const qzd::stdDblCompressor<qzd::baseDoubleData>*>(back->coders[1].get())->grid_mode()
                          : static_cast<const qzd::NumlenDblCompressor*>(back->coders[1].get())->grid_mode();
    // Plain storage would also read back exactly; this shows that the grid was really used.
    EXPECT_TRUE(grid) << double_kind;
    expect_same(*back, values, 0, "grid, double kind " + std::to_string(double_kind));
  }
}

TEST_F(PageRoundTrip, TruncatedPagesFailCleanly) {
  const int32_t codes[] = {3, 6};
  aggr_t layout(2, codes);
  const auto values = make_rows(99, 30, -50000, 50000, true);
  row_set_t rows(layout);
  fill(rows, layout, values);
  const std::vector<uint8_t> page = compose_page(layout, rows.rows(), {.level = 1});
  // The whole page has to read without error first, so that the failures counted below come from
  // the cut.
  ASSERT_EQ(raised([&] { read_page(layout, page); }), "");
  int failures = 0;
  for (size_t n = 5; n < page.size(); ++n) {
    // A prefix in a buffer of its own, so that a read beyond it is caught.
    const std::vector<uint8_t> prefix(page.begin(), page.begin() + static_cast<ptrdiff_t>(n));
    failures += raised([&] { read_page(layout, prefix); }).empty() ? 0 : 1;
  }
  // The loop tries size - 5 prefixes, so at most one may read without an error: for a page of 200
  // bytes, 194 of 195 must fail.
  EXPECT_GE(failures, static_cast<int>(page.size()) - 6);
}

}  // namespace

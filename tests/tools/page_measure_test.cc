// test-label: tree
// The map builder's page measure: the length `measure_page` works out without writing a page
// is the length of the page `compose_page` writes, for every column of real shapefiles
// (ids, numbers, texts, shapes with and without grids, points, lines with Z and M) on leaves
// and internal pages, for every row count a page-fill search may try; a page too large for
// its capacity is refused by both; columns whose coders do not keep exact sizes are not
// measured. The tree loader decides how full each page gets from these measures, so a measure
// that is off by a bit would move rows between pages.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "db/codecs/coder_factory.h"
#include "db/tree/record_layout.h"
#include "tests/support/page_composer.h"
#include "tests/support/shapefile_database.h"

namespace {

using page_test::compose_page;
using page_test::measure_page;
using page_test::page_spec_t;
using page_test::row_set_t;

std::string data_file(const std::string& name) { return std::string(TRELMOSS_DATA_DIR) + "/" + name; }

// One column of a table as the builder stores it: id, then the value.
void fill_rows(const qzd::aggr_t& layout, row_set_t& rows, const testsupport::table_spec_t& table, size_t column) {
  for (size_t r = 0; r < table.rows.size(); ++r) {
    const testsupport::cell_value_t& v = table.rows[r][column];
    qzd::page_row_t& row = rows.add();
    layout.set_int(row, 0, static_cast<int64_t>(r + 1));
    row.child = static_cast<int32_t>(r + 7);
    testsupport::set_column_value(layout, row, v);
  }
}

// Counts a page-fill search tries from `first`: every count up to 12, then some between
// the powers of two, and all the rows left.
std::vector<size_t> counts_to_try(size_t left) {
  std::vector<size_t> counts;
  for (size_t n = 1; n <= left && n <= 12; ++n) counts.push_back(n);
  for (size_t n : {17, 24, 31, 48, 64, 96, 128, 256})
    if (n <= left) counts.push_back(n);
  if (left > 12) counts.push_back(left);
  return counts;
}

TEST(PageMeasure, IsTheComposedLengthForEveryColumnOfRealShapefiles) {
  qzd::install_column_coders();
  size_t measured = 0;
  for (const char* stem : {"naturalearth_lowres", "nc", "naturalearth_cities", "storms_xyzm", "olinda1"}) {
    SCOPED_TRACE(stem);
    testsupport::table_spec_t table;
    try {
      table = testsupport::shapefile_table(data_file(std::string(stem) + ".shp"));
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
    for (size_t c = 0; c < table.columns.size(); ++c) {
      SCOPED_TRACE(testing::Message() << "column " << c << " type " << table.columns[c].type);
      const int32_t codes[2] = {4, table.columns[c].type};
      const qzd::aggr_t layout(2, codes);
      row_set_t rows(layout);
      fill_rows(layout, rows, table, c);
      for (const int level : {0, 1}) {
        for (const size_t first : {size_t{0}, rows.size() / 3, rows.size() - 1}) {
          for (const size_t n : counts_to_try(rows.size() - first)) {
            SCOPED_TRACE(testing::Message() << "level " << level << " rows " << first << "+" << n);
            const auto page = rows.rows().subspan(first, n);
            page_spec_t spec;
            spec.level = level;
            const std::optional<size_t> length = measure_page(layout, page, spec);
            if (!length) {
              // Only an internal page of one entry, whose columns consider no row, is
              // left to composing among these columns.
              EXPECT_TRUE(level == 1 && n == 1);
              continue;
            }
            EXPECT_EQ(*length, compose_page(layout, page, spec).size());
            ++measured;
            // A capacity one byte short of the stream refuses the page both ways, and the
            // exact capacity takes it.
            spec.capacity = *length - 5;
            EXPECT_EQ(measure_page(layout, page, spec), length);
            EXPECT_EQ(compose_page(layout, page, spec).size(), *length);
            spec.capacity = *length - 6;
            EXPECT_THROW(measure_page(layout, page, spec), const char*);
            EXPECT_THROW(compose_page(layout, page, spec), const char*);
          }
        }
      }
    }
  }
  EXPECT_GT(measured, 500u);
}

TEST(PageMeasure, ColumnsWithoutExactSizesAreLeftToComposing) {
  qzd::install_column_coders();
  const int32_t codes[2] = {4, 7};
  const qzd::aggr_t layout(2, codes);
  row_set_t rows(layout);
  for (int i = 0; i < 20; ++i) {
    qzd::page_row_t& row = rows.add();
    layout.set_int(row, 0, i + 1);
    layout.set_wstr(row, 1, (u"text " + std::u16string(static_cast<size_t>(i), u'x')).c_str());
  }
  page_spec_t spec;
  EXPECT_TRUE(measure_page(layout, rows.rows(), spec).has_value());
  // The Burrows-Wheeler string coder aligns its blocks to whole bytes.
  spec.kinds = {0, 3};
  EXPECT_FALSE(measure_page(layout, rows.rows(), spec).has_value());
}

// A page-fill search measures pages that share rows (a count that fits, then a larger one)
// and writes the one that fits afterwards: the page written is the page composed, though
// the larger page's double coder counted the shared rows on a grid of another origin.
TEST(PageMeasure, AKeptPageIsWrittenAsComposedAfterALargerOneWasMeasured) {
  qzd::install_column_coders();
  const int32_t codes[2] = {4, 6};
  const qzd::aggr_t layout(2, codes);
  row_set_t rows(layout);
  // Hundredths, enough of them for a grid; the first row's value is the smallest, so the
  // page without it has its grid's origin elsewhere.
  for (int i = 0; i < 121; ++i) {
    qzd::page_row_t& row = rows.add();
    layout.set_int(row, 0, i + 1);
    layout.set_double(row, 1, i == 0 ? 0.0 : 5.0 + static_cast<double>((i * 37) % 1000) / 100.0);
  }
  for (const int level : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    page_spec_t spec;
    spec.level = level;
    const auto kept_rows = rows.rows().subspan(1);
    const std::unique_ptr<page_test::measured_page_t> kept = page_test::measure_page_kept(layout, kept_rows, spec);
    ASSERT_NE(kept, nullptr);
    const std::vector<uint8_t> composed = compose_page(layout, kept_rows, spec);
    EXPECT_EQ(kept->bytes, composed.size());
    ASSERT_NE(page_test::measure_page_kept(layout, rows.rows(), spec), nullptr);
    std::vector<uint8_t> written;
    try {
      written = page_test::write_measured_page(*kept);
    } catch (const char* message) {
      FAIL() << message;
    }
    EXPECT_EQ(written, composed);
  }
}

}  // namespace

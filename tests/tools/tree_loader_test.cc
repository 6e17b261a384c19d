// test-label: tree
// The tree loader's page-fill search: every page but the last of its level holds as many
// entries as fit (one entry more does not fit, composed at the page's level), each page's
// payload is the page composed from its entries, and the search measures each entry only a
// few times over, for the columns of real shapefiles many pages long and for rows whose
// lengths jump (long texts among short ones) or grow row by row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "db/codecs/coder_factory.h"
#include "db/tree/record_layout.h"
#include "tests/support/container_writer.h"
#include "tests/support/page_composer.h"
#include "tests/support/shapefile_database.h"
#include "tests/support/shifted_copies.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/support/tree_loader.h"

namespace {

using page_test::compose_page;
using page_test::page_spec_t;
using page_test::row_set_t;

std::string data_file(const std::string& name) { return std::string(TRELMOSS_DATA_DIR) + "/" + name; }

// One column of a table as the builder stores it: id, then the value.
void fill_column(const qzd::aggr_t& layout, row_set_t& rows, const testsupport::table_spec_t& table, size_t column) {
  for (size_t r = 0; r < table.rows.size(); ++r) {
    const testsupport::cell_value_t& v = table.rows[r][column];
    qzd::page_row_t& row = rows.add();
    layout.set_int(row, 0, static_cast<int64_t>(r + 1));
    testsupport::set_column_value(layout, row, v);
  }
}

// Whether these entries fit a page of `payload` bytes at this level.
bool fits(const qzd::aggr_t& layout, std::span<qzd::page_row_t* const> entries, int32_t level, uint32_t payload,
          uint32_t page_size) {
  page_spec_t spec;
  spec.level = level;
  spec.capacity = payload - 5;
  spec.page_size = static_cast<int32_t>(page_size);
  try {
    return compose_page(layout, entries, spec).size() <= payload;
  } catch (const char*) {
    return false;
  }
}

// Checks each level of the tree from its leaves up: the pages of a level take the level's
// entries in order, each page's payload is its entries composed, and every page but the
// level's last is full (or holds `max_entries`). Returns the entries of all levels.
size_t check_full_pages(const qzd::aggr_t& layout, std::span<qzd::page_row_t* const> rows,
                        const testsupport::loaded_tree_t& tree, uint32_t page_size, int32_t max_entries = 0) {
  const uint32_t payload = page_size - 16;
  std::vector<qzd::page_row_t*> entries(rows.begin(), rows.end());
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const qzd::page_row_t* a, const qzd::page_row_t* b) { return layout.row_less(*a, *b); });
  row_set_t separators(layout);
  size_t placed = 0;
  for (int32_t level = 0; level < tree.depth; ++level) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    std::vector<const testsupport::loaded_page_t*> pages;
    for (const auto& page : tree.pages)
      if (page.level == level) pages.push_back(&page);
    std::vector<qzd::page_row_t*> above;
    size_t first = 0;
    for (size_t p = 0; p < pages.size(); ++p) {
      const testsupport::loaded_page_t& page = *pages[p];
      const auto count = static_cast<size_t>(page.entries);
      EXPECT_GT(count, 0u);
      if (count == 0 || first + count > entries.size()) {
        ADD_FAILURE() << "page " << p << " holds entries past the level's " << entries.size();
        return placed;
      }
      const std::span<qzd::page_row_t* const> all(entries);
      page_spec_t spec;
      spec.level = level;
      spec.page_size = static_cast<int32_t>(page_size);
      EXPECT_EQ(compose_page(layout, all.subspan(first, count), spec), page.payload) << "page " << p;
      if (max_entries > 0) EXPECT_LE(page.entries, max_entries);
      if (p + 1 < pages.size() && page.entries != max_entries) {
        EXPECT_FALSE(fits(layout, all.subspan(first, count + 1), level, payload, page_size))
            << "page " << p << " of " << count << " entries takes one more";
      }
      qzd::page_row_t& separator = separators.add();
      layout.copy_row(separator, *entries[first], &separators.arena(), false);
      separator.child = static_cast<int32_t>(page.page);
      above.push_back(&separator);
      first += count;
    }
    EXPECT_EQ(first, entries.size());
    placed += entries.size();
    entries = std::move(above);
  }
  EXPECT_EQ(entries.size(), 1u);
  return placed;
}

TEST(TreeLoader, FillsEveryPageOfRealColumnsMeasuringEachEntryAFewTimes) {
  qzd::install_column_coders();
  storage_test::temp_dir_t dir;
  const std::string copies = dir.file("copies16");
  ASSERT_GT(testsupport::write_shifted_copies(data_file("naturalearth_lowres"), copies, 16, nullptr), 0);
  struct case_t {
    std::string shp;
    uint32_t page_size;
  };
  const case_t cases[] = {
      {copies + ".shp", 8192},
      {data_file("naturalearth_cities.shp"), 1024},
      {data_file("nc.shp"), 2048},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.shp);
    testsupport::table_spec_t table;
    try {
      table = testsupport::shapefile_table(c.shp);
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
    uint64_t measured = 0, placed = 0;
    for (size_t column = 0; column < table.columns.size(); ++column) {
      SCOPED_TRACE(testing::Message() << "column " << column << " type " << table.columns[column].type);
      const int32_t codes[2] = {4, table.columns[column].type};
      const qzd::aggr_t layout(2, codes);
      row_set_t rows(layout);
      fill_column(layout, rows, table, column);
      testsupport::ContainerWriter writer(c.page_size);
      const testsupport::loaded_tree_t tree = testsupport::load_tree(writer, layout, rows.rows());
      placed += check_full_pages(layout, rows.rows(), tree, c.page_size);
      measured += tree.rows_measured;
    }
    // Each entry is measured in about two counts: the count that fits and the one above it
    // (a search from one entry up, doubling and then halving, measured each about ten times).
    EXPECT_LE(measured, 5 * placed / 2) << measured << " entries measured for " << placed << " placed";
  }
}

TEST(TreeLoader, FillsEveryPageWhenTheRowsLengthsJump) {
  qzd::install_column_coders();
  const int32_t codes[2] = {4, 7};
  const qzd::aggr_t layout(2, codes);
  std::mt19937 random(119);
  struct case_t {
    const char* name;
    int rows;
    int long_every;  // one long text in so many rows (0: lengths grow steadily)
    int32_t max_entries;
  };
  const case_t cases[] = {
      {"long texts among short ones", 3000, 40, 0},
      {"lengths growing row by row", 1500, 0, 0},
      {"at most 50 entries a page", 3000, 40, 50},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    row_set_t rows(layout);
    for (int i = 0; i < c.rows; ++i) {
      size_t length = 3 + random() % 12;
      if (c.long_every > 0 && random() % static_cast<unsigned>(c.long_every) == 0) length = 500 + random() % 3000;
      if (c.long_every == 0) length = static_cast<size_t>(i);
      std::u16string text;
      for (size_t k = 0; k < length; ++k) text.push_back(static_cast<char16_t>(u'a' + random() % 26));
      qzd::page_row_t& row = rows.add();
      layout.set_int(row, 0, i + 1);
      layout.set_wstr(row, 1, text.c_str());
    }
    testsupport::ContainerWriter writer(8192);
    testsupport::tree_load_spec_t spec;
    spec.max_entries = c.max_entries;
    const testsupport::loaded_tree_t tree = testsupport::load_tree(writer, layout, rows.rows(), spec);
    const size_t placed = check_full_pages(layout, rows.rows(), tree, 8192, c.max_entries);
    // The entries' weights follow their lengths, so the estimates land near the full count
    // (a search that doubles and then halves the count measured each entry about ten times).
    EXPECT_LE(tree.rows_measured, 4 * placed) << tree.rows_measured << " entries measured for " << placed << " placed";
  }
}

// Pages whose columns are all numbers grow by single entries near the count estimated: the
// pages written that way are the pages composed from their entries, at every level.
TEST(TreeLoader, FillsPagesOfNumberColumnsGrownEntryByEntry) {
  qzd::install_column_coders();
  const int32_t codes[3] = {4, 4, 2};
  const qzd::aggr_t layout(3, codes);
  std::mt19937 random(2119);
  row_set_t rows(layout);
  int64_t key = 0;
  for (int i = 0; i < 40000; ++i) {
    // Keys in order with gaps of every size, so that the pages' lengths a row differ.
    key += 1 + static_cast<int64_t>(random() % (i % 500 < 250 ? 3u : 5000u));
    qzd::page_row_t& row = rows.add();
    layout.set_int(row, 0, key);
    layout.set_int(row, 1, static_cast<int64_t>(random() % 100000));
    if (i % 97 != 0) layout.set_int(row, 2, static_cast<int64_t>(random() % 7));
    else row.set_count(2);  // no value in the last column
  }
  for (const uint32_t page_size : {8192u, 1024u}) {
    SCOPED_TRACE(testing::Message() << "page size " << page_size);
    testsupport::ContainerWriter writer(page_size);
    const testsupport::loaded_tree_t tree = testsupport::load_tree(writer, layout, rows.rows());
    EXPECT_GT(tree.depth, 1);
    const size_t placed = check_full_pages(layout, rows.rows(), tree, page_size);
    // The rows' lengths change every 250 rows, so a page's count is known only after a
    // few measures (a search that doubles and then halves the count measured each entry
    // about ten times).
    EXPECT_LE(tree.rows_measured, 4 * placed) << tree.rows_measured << " entries measured for " << placed << " placed";
  }
}

// Ids, prices in hundredths falling row by row and short street names: a page of doubles sits on a
// grid from its smallest value, so each larger count the search measures counts the rows it
// shares with the count that fits on a grid of another origin, after which the page that fits
// is written. Every page is written as composed, at every level.
TEST(TreeLoader, FillsPagesOfDoublesOnAGridAfterMeasuringLargerPages) {
  qzd::install_column_coders();
  const int32_t codes[3] = {4, 6, 7};
  const qzd::aggr_t layout(3, codes);
  const char* const streets[] = {"Main Street", "Station Road", "Church Lane", "Mill Road", "Rua das Flores"};
  std::mt19937 random(42);
  row_set_t rows(layout);
  for (int i = 0; i < 3000; ++i) {
    std::string street = streets[random() % std::size(streets)];  // the name drawn before the number
    street += " " + std::to_string(random() % 300);
    qzd::page_row_t& row = rows.add();
    layout.set_int(row, 0, i + 1);
    layout.set_double(row, 1, static_cast<double>(2000000 - 37 * i - static_cast<int>(random() % 30)) / 100.0);
    layout.set_text(row, 2, street.c_str(), &rows.arena());
  }
  for (const uint32_t page_size : {8192u, 16384u}) {
    SCOPED_TRACE(testing::Message() << "page size " << page_size);
    testsupport::ContainerWriter writer(page_size);
    testsupport::loaded_tree_t tree;
    try {
      tree = testsupport::load_tree(writer, layout, rows.rows());
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    EXPECT_GT(tree.depth, 1);
    EXPECT_EQ(check_full_pages(layout, rows.rows(), tree, page_size), rows.size() + tree.pages.size() - 1);
  }
}

}  // namespace

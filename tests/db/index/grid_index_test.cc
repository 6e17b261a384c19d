// test-label: index
// Grid spatial index: the key interleave, the grid checks, stored rectangles of extents,
// the query corners of each mode, and windows over indexes written by the test-side
// writer (through the production rect coders) checked against a brute-force test over
// the stored cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/engine_error.h"
#include "db/codecs/coder_factory.h"
#include "db/file/storage.h"
#include "db/index/grid_index.h"
#include "db/index/query_services.h"
#include "tests/support/container_writer.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/index_writer.h"
#include "tests/support/shape_builder.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using namespace qzd;
using test_hex::engine_error_of;
using testsupport::ContainerWriter;
using testsupport::grid_index_row_t;
using testsupport::grid_index_spec_t;

class GridIndexTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { install_column_coders(); }

  // Writes the index into a plain page file and opens it.
  std::unique_ptr<storage> open_index(const grid_index_spec_t& spec, const std::vector<grid_index_row_t>& rows,
                                      uint32_t page_size = 8192) {
    ContainerWriter w(page_size);
    testsupport::write_grid_index(w, spec, rows);
    w.finish();
    storage_test::bytes_t file = w.plain_file();
    if (file.size() < 8192) file.resize(8192, 0);
    const std::string path = dir_.file("index" + std::to_string(files_++) + ".db");
    storage_test::write_bytes(path, file);
    storage_params_t params;
    params.path = sunvex::str_t(storage_test::wide(path).c_str());
    return std::make_unique<storage>(nullptr, params);
  }

  static std::set<int64_t> search(BTree2dRectSpatial& index, const grid_extent_t& q, int32_t mode) {
    spatial_search_t s(&index, q, mode, nullptr);
    std::set<int64_t> ids;
    for (bool more = index.first(s); more; more = index.next(s)) EXPECT_TRUE(ids.insert(s.result).second) << s.result;
    return ids;
  }

  storage_test::temp_dir_t dir_;
  int files_ = 0;
};

TEST_F(GridIndexTest, KeyInterleavesTheFourIndexes) {
  grid_rect_t r;
  r.set(1, 0, 0, 0);
  // Lowest nibble: x0 bit 1, ~x1 bit 1, y0 bit 0, ~y1 bit 1; every other nibble 0101.
  EXPECT_EQ(r.key[0], 0x5555555Du);
  for (int w = 1; w < 4; ++w) EXPECT_EQ(r.key[w], 0x55555555u);
  // Bit i of each index lands at 4i + 3 (x0), 4i + 2 (~x1), 4i + 1 (y0), 4i (~y1).
  r.set(1u << 31, 0xFFFFFFFFu, 1u << 9, 0xFFFFFFFFu);
  EXPECT_EQ(r.key[3], 0x80000000u);
  EXPECT_EQ(r.key[1], 0x00000002u << 4);
  EXPECT_EQ(r.width, static_cast<int32_t>(0xFFFFFFFFu - (1u << 31)));
}

TEST_F(GridIndexTest, GridChecks) {
  struct case_t {
    grid_extent_t full;
    double cx, cy;
    const char* error;
  } cases[] = {
      {{0, 0, 4, 4}, 1, 1, nullptr},
      {{5, 0, 5, 4}, 0, 1, nullptr},  // flat in X: one column, cell size 1
      {{5, 0, 6, 4}, 0, 1, "given fullExtent is invalid (X)"},
      {{0, 0, 4, 4}, 4, 1, "given fullExtent is invalid (X)"},
      {{0, 0, 4, 4}, 1, 5, "given fullExtent is invalid (Y)"},
      {{0, 0, 4, 4}, 1, 0, "given fullExtent is invalid (Y)"},
      {{0, 0, 1e10, 4}, 1, 1, "gridSizeX is too small"},
      {{0, 0, 4294967295.0, 4}, 1, 1, nullptr},
      {{0, 0, 4, 1e10}, 1, 1, "gridSizeY is too small"},
  };
  for (const auto& c : cases) {
    grid_spec_t g{c.full, c.cx, c.cy, 1000};
    const std::string error = engine_error_of([&] { g.validate(); });
    EXPECT_EQ(error, c.error ? c.error : "") << c.full.xmax << " " << c.cx;
  }
  grid_spec_t flat{{5, 0, 5, 4}, 0, 1, 10};
  flat.validate();
  EXPECT_EQ(flat.cell_x, 1);
  EXPECT_EQ(flat.full.xmax, 5);
}

TEST_F(GridIndexTest, StoredRectanglesOfExtents) {
  const grid_extent_t full{0, 0, 100, 100};
  struct case_t {
    grid_extent_t e;
    uint32_t x0, x1, y0, y1;
    const char* error;
  } cases[] = {
      {{10, 20, 30, 40}, 10, 31, 20, 41, nullptr},
      {{10.4, 20.6, 10.4, 20.6}, 10, 11, 21, 22, nullptr},  // rounding to the nearest edge
      {{0, 0, 100, 100}, 0, 100, 0, 100, nullptr},          // x1 = n stays n
      {{-1.2, 0, 99.7, 100}, 0, 100, 0, 100, nullptr},      // -1 becomes 0; n + 1 becomes n
      {{-2.4, 0, 5, 5}, 0, 0, 0, 0, nullptr},  // -1.9 truncates to -1: cell 0
      {{-3, 0, 5, 5}, 0, 0, 0, 0, "Illegal extent (minX)"},
      {{0, 0, 101.6, 5}, 0, 0, 0, 0, "Illegal extent (maxX)"},
      {{0, -3, 5, 5}, 0, 0, 0, 0, "Illegal extent (minY)"},
      {{0, 0, 5, 250}, 0, 0, 0, 0, "Illegal extent (maxY)"},
      {{0, 0, 1e300, 5}, 0, 0, 0, 0, "Illegal extent (maxX)"},
      {{std::nan(""), 0, 5, 5}, 0, 0, 0, 0, "Illegal extent (minX)"},
  };
  for (const auto& c : cases) {
    grid_rect_t r;
    const std::string error = engine_error_of([&] { r = grid_rect_from_extent(c.e, full, 100); });
    EXPECT_EQ(error, c.error ? c.error : "") << c.e.xmin;
    if (c.error || c.e.xmin == -2.4) continue;
    EXPECT_EQ(r.x0, c.x0);
    EXPECT_EQ(r.x1, c.x1);
    EXPECT_EQ(r.y0, c.y0);
    EXPECT_EQ(r.y1, c.y1);
    EXPECT_EQ(r.width, static_cast<int32_t>(c.x1 - c.x0));
  }
  // A flat full extent leaves the division out.
  const grid_rect_t flat = grid_rect_from_extent({5, 1, 5, 2}, {5, 0, 5, 10}, 10);
  EXPECT_EQ(flat.x0, 0u);
  EXPECT_EQ(flat.x1, 1u);
  EXPECT_EQ(flat.y0, 1u);
  EXPECT_EQ(flat.y1, 3u);
}

// Cell size 1 over (0,0)-(4,4); stored cells (0,1,0,1) and (3,4,3,4).
TEST_F(GridIndexTest, QueryCornersOfEachMode) {
  grid_index_spec_t spec;
  spec.full = {0, 0, 4, 4};
  spec.cells = 4;
  // Extents whose stored cells are (0,1,0,1) and (3,4,3,4): x1 = trunc(x + 0.5) + 1.
  const std::vector<grid_index_row_t> rows = {{{0, 0, 0.2, 0.2}, 1}, {{3, 3, 3.2, 3.2}, 2}, {{1, 1, 2.2, 2.2}, 3}};
  const auto rects = testsupport::grid_index_rects(spec, rows);
  ASSERT_EQ(rects[0].x1, 1u);
  ASSERT_EQ(rects[1].x0, 3u);
  auto store = open_index(spec, rows);
  BTree2dRectSpatial index(nullptr, store.get(), u"spx", 1, 1, spec.full, 4);

  // Overlap of cells 1..1 on both axes: the first and the third.
  EXPECT_EQ(search(index, {0.6, 0.6, 1.4, 1.4}, 0), (std::set<int64_t>{1, 3}));
  // A query outside the extent is clamped onto its border.
  EXPECT_EQ(search(index, {10, 10, 20, 20}, 0), (std::set<int64_t>{2}));
  EXPECT_EQ(search(index, {-9, -9, -5, -5}, 0), (std::set<int64_t>{1}));
  // Mode 1: stored covers the query; mode 2: stored inside the query.
  EXPECT_EQ(search(index, {1.6, 1.6, 1.9, 1.9}, 1), (std::set<int64_t>{3}));
  EXPECT_EQ(search(index, {1.6, 1.6, 1.9, 1.9}, 2), (std::set<int64_t>{}));
  EXPECT_EQ(search(index, {1, 1, 3, 3}, 2), (std::set<int64_t>{3}));  // the cells coincide
  EXPECT_EQ(search(index, {0, 0, 4, 4}, 2), (std::set<int64_t>{1, 2, 3}));
  EXPECT_EQ(search(index, {1, 1, 3, 3}, 1), (std::set<int64_t>{3}));

  for (auto q : {grid_extent_t{2, 0, 1, 1}, grid_extent_t{std::nan(""), 0, 1, 1}}) {
    spatial_search_t s(&index, q, 0, nullptr);
    EXPECT_EQ(engine_error_of([&] { index.first(s); }), "moveFirst: invalid extent (X)");
  }
  spatial_search_t s(&index, {0, 2, 1, 1}, 0, nullptr);
  EXPECT_EQ(engine_error_of([&] { index.first(s); }), "moveFirst: invalid extent (Y)");
  EXPECT_EQ(engine_error_of([&] { BTree2dRectSpatial(nullptr, store.get(), u"spx", 5, 1, spec.full, 4); }),
            "given fullExtent is invalid (X)");
}

TEST_F(GridIndexTest, FlatExtentIsOneColumn) {
  grid_index_spec_t spec;
  spec.full = {7, 0, 7, 10};
  spec.cells = 10;
  const std::vector<grid_index_row_t> rows = {{{7, 1, 7, 2}, 1}, {{7, 5, 7, 6}, 2}};
  auto store = open_index(spec, rows);
  BTree2dRectSpatial index(nullptr, store.get(), u"spx", 0, 1, spec.full, 10);
  EXPECT_EQ(index.grid().cell_x, 1);
  EXPECT_EQ(search(index, {0, 0, 100, 3}, 0), (std::set<int64_t>{1}));
  EXPECT_EQ(search(index, {7, 4.6, 7, 9}, 0), (std::set<int64_t>{2}));
}

TEST_F(GridIndexTest, EmptyIndexFindsNothing) {
  grid_index_spec_t spec;
  auto store = open_index(spec, {});
  BTree2dRectSpatial index(nullptr, store.get(), u"spx", 1e-6, 1e-6, spec.full, 1000000);
  EXPECT_TRUE(search(index, {0, 0, 1, 1}, 0).empty());
}

// The next key in a box, against every rectangle of cells 0..7 sorted by key.
TEST(GridBoxTest, NextKeyIsTheSmallestKeyAboveInTheBox) {
  std::vector<grid_rect_t> all;
  for (uint32_t x0 = 0; x0 < 8; ++x0)
    for (uint32_t x1 = 0; x1 < 8; ++x1)
      for (uint32_t y0 = 0; y0 < 8; ++y0)
        for (uint32_t y1 = 0; y1 < 8; ++y1) {
          grid_rect_t r;
          r.set(x0, x1, y0, y1);
          all.push_back(r);
        }
  std::sort(all.begin(), all.end(), [](const grid_rect_t& a, const grid_rect_t& b) { return compare_grid_keys(a, b) < 0; });
  std::mt19937 rng(5);
  std::uniform_int_distribution<uint32_t> cell(0, 7);
  for (int k = 0; k < 300; ++k) {
    // Corners as a search makes them: lo holds the minimum x0 and y0 and the maximum x1, y1.
    uint32_t a[4], b[4];
    for (int i = 0; i < 4; ++i) {
      a[i] = cell(rng);
      b[i] = k % 10 == 0 ? a[i] : cell(rng);
      if (a[i] > b[i]) std::swap(a[i], b[i]);
    }
    grid_rect_t lo, hi;
    lo.set(a[0], b[1], a[2], b[3]);
    hi.set(b[0], a[1], b[2], a[3]);
    const grid_box_t box(lo, hi);
    // after[i]: the first rectangle after entry i that the box holds.
    std::vector<const grid_rect_t*> after(all.size(), nullptr);
    for (size_t i = all.size() - 1; i > 0; --i)
      after[i - 1] = box.holds(flat_rect_t::of(all[i])) ? &all[i] : after[i];
    for (size_t i = k % 7; i < all.size(); i += 7) {
      const grid_key_t key = grid_key_of(flat_rect_t::of(all[i]));
      const grid_rect_t* expected = after[i];
      grid_key_t next = 0;
      const bool found = box.next_key(key, &next);
      ASSERT_EQ(found, expected != nullptr) << "box " << k << " entry " << i;
      if (found) ASSERT_TRUE(next == grid_key_of(flat_rect_t::of(*expected))) << "box " << k << " entry " << i;
    }
  }
  // A box whose bounds cross holds nothing.
  grid_rect_t lo, hi;
  lo.set(5, 7, 0, 7);
  hi.set(4, 0, 7, 0);
  const grid_box_t crossed(lo, hi);
  grid_key_t next = 0;
  EXPECT_FALSE(crossed.holds(flat_rect_t::of(all[0])));
  EXPECT_FALSE(crossed.next_key(0, &next));
}

// The stored rectangle against the mode's box, from the cells alone.
bool brute_match(const grid_rect_t& r, const grid_rect_t& q, int32_t mode) {
  switch (mode) {
    case 1: return r.x0 <= q.x0 && r.x1 >= q.x1 && r.y0 <= q.y0 && r.y1 >= q.y1;
    case 2: return r.x0 >= q.x0 && r.x1 <= q.x1 && r.y0 >= q.y0 && r.y1 <= q.y1;
    default: return r.x0 <= q.x1 && r.x1 >= q.x0 && r.y0 <= q.y1 && r.y1 >= q.y0;
  }
}

struct random_case_t {
  int32_t rect_kind;
  int32_t max_entries;
  uint32_t page_size;
};

class GridIndexRandomTest : public GridIndexTest, public ::testing::WithParamInterface<random_case_t> {};

TEST_P(GridIndexRandomTest, EveryModeMatchesBruteForce) {
  const random_case_t c = GetParam();
  std::mt19937_64 rng(20261214 + c.rect_kind * 7 + c.max_entries);
  std::uniform_real_distribution<double> pos(0, 1000), size(0, 30);
  grid_index_spec_t spec;
  spec.full = {0, 0, 1000, 1000};
  spec.cells = 1 << 16;
  spec.rect_kind = c.rect_kind;
  spec.max_entries = c.max_entries;
  std::vector<grid_index_row_t> rows;
  for (int i = 0; i < 5000; ++i) {
    const double x = pos(rng), y = pos(rng);
    const double w = i % 10 == 0 ? size(rng) * 10 : size(rng), h = i % 7 == 0 ? 0 : size(rng);
    // Ids sparse and not in key order; a few rows share a rectangle.
    const grid_extent_t e = i % 50 == 1 ? rows.back().extent : grid_extent_t{x, y, std::min(1000.0, x + w), std::min(1000.0, y + h)};
    rows.push_back({e, static_cast<int64_t>(i) * 3 - 7000});
  }
  const auto rects = testsupport::grid_index_rects(spec, rows);
  auto store = open_index(spec, rows, c.page_size);
  const double cell = 1000.0 / spec.cells;
  BTree2dRectSpatial index(nullptr, store.get(), u"spx", cell, cell, spec.full, spec.cells);
  for (int k = 0; k < 200; ++k) {
    const double x = pos(rng) - 50, y = pos(rng) - 50;
    const double w = k % 20 == 0 ? 700 : size(rng) * 3, h = k % 20 == 0 ? 500 : size(rng) * 3;
    const grid_extent_t q{x, y, x + w, y + h};
    // The query's cells as the search takes them: clamped, rounded to the nearest edge.
    auto cx = [&](double v) {
      v = std::clamp(v, 0.0, 1000.0);
      return static_cast<uint32_t>(std::trunc(v / cell + 0.5));
    };
    grid_rect_t qc;
    qc.set(cx(q.xmin), cx(q.xmax), cx(q.ymin), cx(q.ymax));
    for (int32_t mode = 0; mode < 3; ++mode) {
      std::set<int64_t> expected;
      for (size_t i = 0; i < rows.size(); ++i)
        if (brute_match(rects[i], qc, mode)) expected.insert(rows[i].id);
      ASSERT_EQ(search(index, q, mode), expected) << "window " << k << " mode " << mode;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, GridIndexRandomTest,
                         ::testing::Values(random_case_t{2, 0, 8192}, random_case_t{1, 0, 4096},
                                           random_case_t{2, 24, 8192}, random_case_t{1, 12, 1024}));

// Mode 3: candidates by overlap of cells, kept when the shape touches their extent.
TEST_F(GridIndexTest, ShapeSearchTestsTheShape) {
  grid_index_spec_t spec;
  spec.full = {0, 0, 100, 100};
  spec.cells = 100;
  std::vector<grid_index_row_t> rows;
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) rows.push_back({{i * 10.0 + 1, j * 10.0 + 1, i * 10.0 + 3, j * 10.0 + 3}, i * 10 + j});
  auto store = open_index(spec, rows);
  BTree2dRectSpatial index(nullptr, store.get(), u"spx", 1, 1, spec.full, 100);
  // A diagonal line from (0,0) to (100,100) touches the boxes on the diagonal only.
  const auto bytes = shape_test::build({.code = 3, .kind = 50, .box = {0, 0, 100, 100}, .parts = {0}, .xy = {0, 0, 100, 100}});
  sunvex::shp_t line;
  line.assign_bytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  auto s = spatial_search_t::for_shape(&index, line, nullptr);
  std::set<int64_t> ids;
  for (bool more = index.first(*s); more; more = index.next(*s)) ids.insert(s->result);
  std::set<int64_t> diagonal;
  for (int i = 0; i < 10; ++i) diagonal.insert(i * 11);
  EXPECT_EQ(ids, diagonal);
}

}  // namespace

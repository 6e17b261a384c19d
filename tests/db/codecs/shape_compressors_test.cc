// test-label: codecs
// Shape column coders: real shapefiles written page by page and read back (exact
// without a grid, within a cell with one), small shapes, the kind-1 extra header, large
// shapes in chains of data pages read through the point reader, and damaged sections.
#include "db/codecs/shape_compressors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/shape.h"
#include "db/file/storage.h"
#include "tests/db/codecs/column_round_trip.h"
#include "tests/support/column_sections.h"
#include "tests/support/shapefile_shapes.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;
using page_test::context_for;
using page_test::row_set_t;
using page_test::section_t;
using qzd::aggr_t;
using qzd::coder_family;
using qzd::page_row_t;
using qzd::shape_handle_t;
using qzd::storage;
using sunvex::shp_t;

const int32_t kShapeCode[] = {8};

shape_handle_t& handle(const aggr_t& layout, const page_row_t& row) {
  return *row.slot<shape_handle_t>(layout.slot_offset(0));
}

section_t write_column(const aggr_t& layout, row_set_t& rows, int32_t kind, storage* store, int32_t page_size = 8192) {
  return page_test::write_column(coder_family::kShape, layout, rows, kind, store, page_size, 8 << 20);
}

// A page read back: its rows and the coder that decoded them (the handles point into it).
struct read_page_t {
  std::unique_ptr<row_set_t> rows;
  qzd::coder_context_t context;
  qzd::column_coder_t coder;
};

std::unique_ptr<read_page_t> read_column(const aggr_t& layout, const Bytes& bytes, size_t count, storage* store,
                                         int32_t page_size = 8192, int32_t start_kind = 1) {
  auto page = std::make_unique<read_page_t>();
  page->rows = std::make_unique<row_set_t>(layout);
  for (size_t i = 0; i < count; ++i) page->rows->add();
  page->context = context_for(layout, *page->rows, store, page_size);
  EXPECT_TRUE(page->coder.create(coder_family::kShape, start_kind, &page->context, 0));
  qzd::bit_reader_t r(bytes.data(), bytes.size());
  qzd::read_column(page->coder, r);
  return page;
}

std::vector<sunvex::xy_t> points_of(const shp_t& s) {
  std::vector<sunvex::xy_t> p;
  for (int32_t i = 0; i < s.num_points(); ++i) p.push_back(s.point(i));
  return p;
}

// The XY form of a stored type.
int32_t xy_type(int32_t code) { return sunvex::shape_type_compose(code, false, false, false, false); }

class ShapeCoderTest : public coder_round_trip::CoderTest {
 protected:
  storage& new_store(int32_t page_size = 8192) {
    qzd::storage_params_t p;
    p.path = sunvex::str_t(dir_.wfile("s" + std::to_string(stores_.size()) + ".db").c_str());
    p.page_size = page_size;
    p.create = true;
    stores_.push_back(std::make_unique<storage>(nullptr, p));
    return *stores_.back();
  }

  // Writes the shapes as one page of kind `kind`, reads it back and checks every shape:
  // loaded, and through the point reader. Returns whether the page had a grid.
  bool round_trip(const std::vector<shp_t>& shapes, int32_t kind, storage* store, int32_t page_size = 8192) {
    bool grid = false;
    check_round_trip(shapes, kind, store, page_size, &grid);
    return grid;
  }
  void check_round_trip(const std::vector<shp_t>& shapes, int32_t kind, storage* store, int32_t page_size,
                        bool* grid_out) {
    aggr_t layout(1, kShapeCode);
    row_set_t rows(layout);
    for (const shp_t& s : shapes) handle(layout, rows.add()).assign_shape(s);
    const section_t s = write_column(layout, rows, kind, store, page_size);
    EXPECT_EQ(s.bits, static_cast<size_t>(s.estimate));
    auto page = read_column(layout, s.bytes, shapes.size(), store, page_size, kind == 2 ? 1 : 2);
    EXPECT_EQ(page->coder->kind(), kind);
    const auto& coder = dynamic_cast<const qzd::shapeCompressorBase&>(*page->coder.get());
    const bool grid = coder.has_grid != 0;
    *grid_out = grid;
    for (size_t i = 0; i < shapes.size(); ++i) {
      SCOPED_TRACE("shape " + std::to_string(i));
      const shp_t& original = shapes[i];
      const shape_handle_t& h = handle(layout, (*page->rows)[i]);
      shp_t back;
      ASSERT_TRUE(h.load_shape(back, nullptr));
      if (!grid && kind == 2) {
        // Records come back whole, Z and M included.
        if (original.size() == 0)
          EXPECT_EQ(back.type(), 0);  // the null shape comes back as its 4-byte record
        else
          EXPECT_TRUE(back == original);
        continue;
      }
      EXPECT_EQ(back.type(), xy_type(original.type()));
      EXPECT_EQ(back.num_points(), original.num_points());
      EXPECT_EQ(back.num_parts(), original.num_parts());
      for (int32_t p = 0; p < original.num_parts(); ++p) EXPECT_EQ(back.part_start(p), original.part_start(p));
      const auto a = points_of(original), b = points_of(back);
      ASSERT_EQ(a.size(), b.size());
      for (size_t p = 0; p < a.size(); ++p) {
        if (grid) {
          // Within a cell (the first point's snap carries over), plus rounding.
          EXPECT_NEAR(b[p].x, a[p].x, coder.x_cell * (1 + 1e-6) + 1e-9 * std::fabs(a[p].x));
          EXPECT_NEAR(b[p].y, a[p].y, coder.y_cell * (1 + 1e-6) + 1e-9 * std::fabs(a[p].y));
        } else {
          EXPECT_EQ(b[p].x, a[p].x);
          EXPECT_EQ(b[p].y, a[p].y);
        }
      }
      // The point reader gives the loaded points, and with a grid their cells.
      qzd::huff_shape_state_t state;
      ASSERT_TRUE(h.open_reader(state));
      std::vector<double> xy(2 * b.size() + 2);
      int32_t got = 0;
      while (int32_t m = h.read_points(state, xy.data() + 2 * got, 7)) got += m;
      ASSERT_EQ(static_cast<size_t>(got), b.size());
      for (size_t p = 0; p < b.size(); ++p) {
        EXPECT_EQ(xy[2 * p], b[p].x);
        EXPECT_EQ(xy[2 * p + 1], b[p].y);
      }
      if (grid && !b.empty()) {
        // One point a call as cells: the first point's, then the running sums, standing
        // for the loaded points; then nothing.
        ASSERT_TRUE(h.open_reader(state));
        int64_t cell[2];
        for (size_t p = 0; p < b.size(); ++p) {
          ASSERT_EQ(h.read_points(state, cell, -1), 1);
          if (p == 0) {
            EXPECT_EQ(cell[0], h.first_cell_x);
            EXPECT_EQ(cell[1], h.first_cell_y);
          }
          EXPECT_NEAR(static_cast<double>(cell[0]) * coder.x_cell + coder.x_origin, b[p].x, 1e-6 * (1 + std::fabs(b[p].x)));
          EXPECT_NEAR(static_cast<double>(cell[1]) * coder.y_cell + coder.y_origin, b[p].y, 1e-6 * (1 + std::fabs(b[p].y)));
        }
        EXPECT_EQ(h.read_points(state, cell, -1), 0);
      }
      if (!b.empty()) {
        sunvex::bbox_t box;
        ASSERT_TRUE(h.coder->bbox(h, box));
        EXPECT_EQ(box.xmin, back.extent().xmin);
        EXPECT_EQ(box.ymax, back.extent().ymax);
      }
    }
  }

  static uint32_t pages_in_use(const storage& s) {
    uint32_t n = 0;
    for (uint32_t p = 1; p < s.page_count(); ++p) n += s.is_page_free(p) ? 0 : 1;
    return n;
  }

  storage_test::temp_dir_t dir_;
  std::vector<std::unique_ptr<storage>> stores_;
};

shp_t polyline(const std::vector<double>& xy, const std::vector<int32_t>& starts, int32_t code = 3) {
  shp_t s;
  s.create(code, static_cast<int32_t>(xy.size() / 2), static_cast<int32_t>(starts.size()), 0);
  s.set_points(xy.data());
  std::memcpy(s.writable_data() + (s.parts() - s.data()), starts.data(), 4 * starts.size());
  s.update_extent();
  return s;
}

// A polygon of n points on a 0.5 grid (with noise below a hundredth of a cell).
shp_t gridded(int32_t n, double x0, double y0, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<double> xy;
  double x = x0, y = y0;
  for (int32_t i = 0; i < n; ++i) {
    xy.push_back(x + (rng() % 100) * 1e-5);
    xy.push_back(y);
    x += 0.5 * static_cast<double>(rng() % 9);
    y += 0.5 * (static_cast<double>(rng() % 9) - 4);
  }
  return polyline(xy, {0, n / 2}, 5);
}

// --- real shapefiles -------------------------------------------------------------------

TEST_F(ShapeCoderTest, RealShapefilesRoundTripInPages) {
  storage& store = new_store();
  for (const char* name : {"nc.shp", "storms_xyzm.shp", "naturalearth_lowres.shp"}) {
    const std::string path = std::string(TRELMOSS_DATA_DIR) + "/" + name;
    const std::vector<shp_t> shapes = shape_test::read_shapefile(path);
    ASSERT_FALSE(shapes.empty()) << "missing test data file " << path;
    for (int32_t kind : {1, 2, 3}) {
      SCOPED_TRACE(std::string(name) + " kind " + std::to_string(kind));
      // Pages of 16 shapes each; the last may be short.
      for (size_t at = 0; at < shapes.size(); at += 16) {
        const std::vector<shp_t> page(shapes.begin() + static_cast<ptrdiff_t>(at),
                                      shapes.begin() + static_cast<ptrdiff_t>(std::min(at + 16, shapes.size())));
        round_trip(page, kind, &store);
      }
    }
  }
}

// A page writer measures a page over and over, growing and shrinking it from the same
// first row; the coders keep the last grid search, the snapped shapes by place and the
// measured body for reuse. Every section written so must be the one a thread that never
// measured anything writes: rows taken in a search's order from several first rows, a
// place whose shape keeps its points but not its parts, and one whose points change.
TEST_F(ShapeCoderTest, MeasuringAgainWritesWhatAFreshThreadWrites) {
  const std::string path = std::string(TRELMOSS_DATA_DIR) + "/naturalearth_lowres.shp";
  std::vector<shp_t> shapes = shape_test::read_shapefile(path);
  ASSERT_GE(shapes.size(), 60u) << "missing test data file " << path;
  // The points of shape 3 with other parts, and shape 3 with its points moved a little.
  {
    std::vector<double> xy;
    for (const auto& p : points_of(shapes[3])) xy.push_back(p.x), xy.push_back(p.y);
    const int32_t n = shapes[3].num_points();
    shapes.push_back(polyline(xy, {0, n / 3, n / 2}, 5));
    for (size_t i = 0; i < xy.size(); i += 2) xy[i] += 1e-3;
    shapes.push_back(polyline(xy, {0}, 5));
  }
  const size_t variants[] = {3, shapes.size() - 2, shapes.size() - 1};
  const auto write = [&](const std::vector<shp_t>& page, int32_t kind) {
    aggr_t layout(1, kShapeCode);
    row_set_t rows(layout);
    for (const shp_t& s : page) handle(layout, rows.add()).assign_shape(s);
    return write_column(layout, rows, kind, nullptr);
  };
  for (int32_t kind : {1, 2, 3}) {
    for (size_t first : {0, 5, 40}) {
      for (size_t variant : variants) {
        for (size_t n : {1, 2, 4, 8, 16, 12, 14, 13, 13, 24, 20}) {
          SCOPED_TRACE("kind " + std::to_string(kind) + " first " + std::to_string(first) + " rows " +
                       std::to_string(n) + " variant " + std::to_string(variant));
          std::vector<shp_t> page(shapes.begin() + static_cast<ptrdiff_t>(first),
                                  shapes.begin() + static_cast<ptrdiff_t>(first + n));
          if (n > 3) page[3] = shapes[variant];
          const section_t warm = write(page, kind);
          section_t cold;
          std::thread([&] { cold = write(page, kind); }).join();
          ASSERT_EQ(warm.bits, cold.bits);
          ASSERT_EQ(warm.bytes, cold.bytes);
          EXPECT_EQ(warm.bits, static_cast<size_t>(warm.estimate));
        }
      }
    }
  }
}

// --- small shapes ----------------------------------------------------------------------

TEST_F(ShapeCoderTest, FewPointsStayExact) {
  // Fewer than 50 points: no grid for the standard coders, every coordinate bit-exact;
  // the null shape and a point code only their type and counts. The Huffman coder
  // searches a grid from 2 points, but 1e300 leaves every grid's cell range.
  const std::vector<shp_t> shapes = {shp_t(), sunvex::make_point_shape(0.1, -7.25),
                                     polyline({0.1, 0.2, 1e300, -3.5, 7, 8, 9, 10}, {0, 2}),
                                     polyline({1, 1, 2, 2}, {0})};
  for (int32_t kind : {1, 2, 3}) {
    SCOPED_TRACE(kind);
    EXPECT_FALSE(round_trip(shapes, kind, nullptr));
  }
}

TEST_F(ShapeCoderTest, GridPagesSnapWithinACell) {
  std::vector<shp_t> shapes;
  for (uint32_t i = 0; i < 6; ++i) shapes.push_back(gridded(30, 100 + i, -20, i));
  shapes.push_back(sunvex::make_point_shape(101.5, -19));
  for (int32_t kind : {1, 2, 3}) {
    SCOPED_TRACE(kind);
    EXPECT_TRUE(round_trip(shapes, kind, nullptr));
  }
}

TEST_F(ShapeCoderTest, KindOneCarriesTheExtraHeader) {
  // The same page as kind 1 and kind 3: kind 1 has one more 32-bit block header (E, M,
  // w, R = 40 bits) after the grid bit; each reads back as its own kind.
  aggr_t layout(1, kShapeCode);
  row_set_t rows(layout);
  const shp_t a = polyline({1, 2, 3, 4, 5, 6}, {0});
  handle(layout, rows.add()).assign_shape(a);
  const section_t one = write_column(layout, rows, 1, nullptr);
  const section_t three = write_column(layout, rows, 3, nullptr);
  EXPECT_EQ(one.bits, three.bits + 40);
  for (const section_t* s : {&one, &three}) {
    auto page = read_column(layout, s->bytes, 1, nullptr, 8192, 2);
    shp_t back;
    ASSERT_TRUE(handle(layout, (*page->rows)[0]).load_shape(back, nullptr));
    EXPECT_EQ(points_of(back).size(), 3u);
    EXPECT_EQ(back.point(2).y, 6);
  }
}

TEST_F(ShapeCoderTest, HuffmanWithoutGridKeepsM) {
  // A storm track beside a point no grid can reach: no grid, and the Huffman coder
  // returns its record whole, M values included.
  const std::string path = std::string(TRELMOSS_DATA_DIR) + "/storms_xyzm.shp";
  const std::vector<shp_t> shapes = shape_test::read_shapefile(path);
  ASSERT_FALSE(shapes.empty()) << "missing test data file " << path;
  auto small = std::find_if(shapes.begin(), shapes.end(), [](const shp_t& s) { return s.num_points() < 50; });
  ASSERT_NE(small, shapes.end());
  ASSERT_TRUE(small->has_m());  // the tracks are M polylines
  EXPECT_FALSE(round_trip({*small, sunvex::make_point_shape(1e300, 0)}, 2, nullptr));
  // Alone on the page it gets a grid (two points suffice).
  EXPECT_TRUE(round_trip({*small}, 2, nullptr));
}

TEST_F(ShapeCoderTest, HuffmanGridSearchLooksAtUpTo500Points) {
  // Three points of a 0.25 grid give it; the standard coders need 50. Beyond 500 points
  // nothing is looked at: a page whose first 500 points lie on 0.25 steps keeps that
  // grid although later ones do not.
  const std::vector<shp_t> three = {polyline({1.25, 2.5, 1.75, 3.0, 4.0, 5.25}, {0})};
  EXPECT_TRUE(round_trip(three, 2, nullptr));
  EXPECT_FALSE(round_trip(three, 3, nullptr));
  std::vector<double> xy;
  for (int i = 0; i < 520; ++i) {
    const double off = i < 500 ? 0 : 0.013 * i;
    xy.push_back(10 + 0.25 * ((i * i) % 997) + off);
    xy.push_back(-5 + 0.25 * ((3 * i * i + 31 * i) % 613) + off);
  }
  aggr_t layout(1, kShapeCode);
  row_set_t rows(layout);
  const shp_t s = polyline(xy, {0});
  handle(layout, rows.add()).assign_shape(s);
  const section_t section = write_column(layout, rows, 2, nullptr);
  auto page = read_column(layout, section.bytes, 1, nullptr);
  const auto& coder = dynamic_cast<const qzd::shapeCompressorBase&>(*page->coder.get());
  EXPECT_EQ(coder.has_grid, 1);
  EXPECT_EQ(coder.x_cell, 0.25);
  EXPECT_EQ(coder.y_cell, 0.25);
}

// --- large shapes in data pages ----------------------------------------------------------

TEST_F(ShapeCoderTest, LargeShapesGoToDataPages) {
  // Shapes whose inline deltas exceed 3/8 of a 4096-byte page are stored in the chain;
  // the second continues in the page where the first ends.
  storage& store = new_store(4096);
  aggr_t layout(1, kShapeCode);
  row_set_t rows(layout);
  std::vector<shp_t> shapes = {gridded(3000, 0, 0, 1), gridded(60, 5, 5, 2), gridded(2500, 9, 9, 3)};
  for (const shp_t& s : shapes) handle(layout, rows.add()).assign_shape(s);
  // The Huffman coder switches the page into pages mode: every shape of two or more
  // points is stored, one after another, the first at offset 0 of a new page; their
  // points come back through the two-cursor reader.
  for (int32_t kind : {1, 3, 2}) {
    SCOPED_TRACE(kind);
    const section_t s = write_column(layout, rows, kind, &store, 4096);
    auto page = read_column(layout, s.bytes, 3, &store, 4096, 2);
    const shape_handle_t& big = handle(layout, (*page->rows)[0]);
    const shape_handle_t& small = handle(layout, (*page->rows)[1]);
    const shape_handle_t& second = handle(layout, (*page->rows)[2]);
    const shape_handle_t& before_second = kind == 2 ? small : big;
    EXPECT_EQ(big.in_pages, 1);
    EXPECT_TRUE(big.is_compressed());
    EXPECT_EQ(small.in_pages, kind == 2 ? 1 : 0);
    EXPECT_EQ(second.in_pages, 1);
    EXPECT_EQ(second.first_page, before_second.last_page);
    EXPECT_EQ(second.start_offset, before_second.end_offset);
    if (kind == 2) {
      EXPECT_TRUE(dynamic_cast<const qzd::huffShapeCompressor&>(*page->coder.get()).pages_mode());
      EXPECT_EQ(big.start_offset, 0);
      EXPECT_EQ(small.first_page, big.last_page);
      EXPECT_EQ(small.start_offset, big.end_offset);
    }
    EXPECT_TRUE(round_trip(shapes, kind, &store, 4096));
  }
}

TEST_F(ShapeCoderTest, WritingAgainFreesTheOldDataPages) {
  // One coder measures and writes the same page again and again (as a writer does after
  // every change): the storage keeps the pages of one placement only.
  aggr_t layout(1, kShapeCode);
  row_set_t rows(layout);
  const std::vector<shp_t> shapes = {gridded(3000, 0, 0, 1), gridded(60, 5, 5, 2), gridded(2500, 9, 9, 3)};
  for (const shp_t& s : shapes) handle(layout, rows.add()).assign_shape(s);
  for (int32_t kind : {1, 2, 3}) {
    SCOPED_TRACE(kind);
    storage& store = new_store(4096);
    const uint32_t empty = pages_in_use(store);
    qzd::coder_context_t context = context_for(layout, rows, &store, 4096);
    qzd::column_coder_t coder;
    ASSERT_TRUE(coder.create(coder_family::kShape, kind, &context, 0));
    coder->recompute_size();
    const uint32_t once = pages_in_use(store);
    EXPECT_GT(once, empty + 2);
    for (int again = 0; again < 4; ++again) {
      coder->recompute_size();
      EXPECT_EQ(pages_in_use(store), once);
    }
    // The last placement is the one written: the page reads back from it.
    Bytes bytes(8 << 20);
    qzd::bit_writer_t w(bytes.data(), bytes.size());
    w.put_vluint7(static_cast<uint32_t>(kind));
    coder->encode(w);
    bytes.resize(static_cast<size_t>(w.finish()));
    auto page = read_column(layout, bytes, 3, &store, 4096, kind);
    shp_t back;
    ASSERT_TRUE(handle(layout, (*page->rows)[2]).load_shape(back, nullptr));
    EXPECT_EQ(back.num_points(), 2500);
  }
}

TEST_F(ShapeCoderTest, ACopiedGridIsKeptAndShiftedByTheFirstSavedShape) {
  // Coder A finds a grid on one page. Coders of the standard kinds take it for a second
  // page whose 20 points alone give no grid; the first shape added with
  // `add_value_saved` moves the origins to its first point, which is stored as cells
  // (0, 0). The stated sizes are the sections written, and the points come back within
  // a cell.
  aggr_t layout(1, kShapeCode);
  row_set_t first(layout), second(layout);
  std::vector<shp_t> a_shapes, b_shapes;
  for (uint32_t i = 0; i < 6; ++i) a_shapes.push_back(gridded(30, 100 + i, -20, i));
  b_shapes = {gridded(10, 200, 50, 7), gridded(10, 230, 40, 8)};
  for (const shp_t& s : a_shapes) handle(layout, first.add()).assign_shape(s);
  for (const shp_t& s : b_shapes) handle(layout, second.add()).assign_shape(s);
  for (int32_t kind : {1, 3}) {
    for (bool saved : {true, false}) {
      SCOPED_TRACE(std::to_string(kind) + (saved ? " saved" : " appended"));
      qzd::coder_context_t ca = context_for(layout, first, nullptr, 8192);
      qzd::coder_context_t cb = context_for(layout, second, nullptr, 8192);
      qzd::column_coder_t a, b;
      ASSERT_TRUE(a.create(coder_family::kShape, kind, &ca, 0));
      ASSERT_TRUE(b.create(coder_family::kShape, kind, &cb, 0));
      a->recompute_size();
      const auto& grid = dynamic_cast<const qzd::shapeCompressorBase&>(*a.get());
      ASSERT_EQ(grid.has_grid, 1);
      b->copy_state(a.get());
      saved ? b->add_value_saved(second[0]) : b->add_value(second[0]);
      b->add_value(second[1]);
      const int32_t stated = b->total_size_bits();
      Bytes bytes(1 << 16);
      qzd::bit_writer_t w(bytes.data(), bytes.size());
      w.put_vluint7(static_cast<uint32_t>(kind));
      b->encode(w);
      EXPECT_EQ(static_cast<size_t>(stated), w.bit_count());
      bytes.resize(static_cast<size_t>(w.finish()));
      auto page = read_column(layout, bytes, 2, nullptr, 8192, kind);
      const auto& reader = dynamic_cast<const qzd::shapeCompressorBase&>(*page->coder.get());
      ASSERT_EQ(reader.has_grid, 1);
      EXPECT_EQ(reader.x_cell, grid.x_cell);
      const shape_handle_t& h0 = handle(layout, (*page->rows)[0]);
      EXPECT_EQ(h0.first_cell_x == 0 && h0.first_cell_y == 0, saved);
      if (!saved) EXPECT_EQ(reader.x_origin, grid.x_origin);
      for (size_t i = 0; i < 2; ++i) {
        shp_t back;
        ASSERT_TRUE(handle(layout, (*page->rows)[i]).load_shape(back, nullptr));
        ASSERT_EQ(back.num_points(), 10);
        for (int32_t p = 0; p < 10; ++p) {
          EXPECT_NEAR(back.point(p).x, b_shapes[i].point(p).x, grid.x_cell * 1.001);
          EXPECT_NEAR(back.point(p).y, b_shapes[i].point(p).y, grid.y_cell * 1.001);
        }
      }
    }
  }
}

// --- damaged sections ------------------------------------------------------------------

TEST_F(ShapeCoderTest, DamagedSectionsRaiseErrors) {
  aggr_t layout(1, kShapeCode);
  row_set_t rows(layout);
  std::vector<shp_t> shapes;
  for (uint32_t i = 0; i < 3; ++i) shapes.push_back(gridded(40, i, i, i));
  for (const shp_t& s : shapes) handle(layout, rows.add()).assign_shape(s);
  for (int32_t kind : {1, 2, 3}) {
    const section_t s = write_column(layout, rows, kind, nullptr);
    // Every truncation and single-byte change either reads or raises an engine error.
    std::mt19937 rng(static_cast<uint32_t>(kind));
    for (size_t cut = 0; cut < s.bytes.size(); cut += 7) {
      Bytes b(s.bytes.begin(), s.bytes.begin() + static_cast<ptrdiff_t>(cut));
      coder_round_trip::raised([&] { read_column(layout, b, 3, nullptr); });
    }
    for (int t = 0; t < 200; ++t) {
      Bytes b = s.bytes;
      b[rng() % b.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
      coder_round_trip::raised([&] {
        auto page = read_column(layout, b, 3, nullptr);
        for (size_t i = 0; i < 3; ++i) {
          shp_t back;
          handle(layout, (*page->rows)[i]).load_shape(back, nullptr);
        }
      });
    }
  }
}

TEST_F(ShapeCoderTest, MorePartsThanPointsIsRefused) {
  // Kind 3, one row, no grid: type 3, n = 2, k = 5 in zero-width blocks.
  const Bytes bytes = coder_round_trip::fields(
      "3:8 1:8 0:1 "               // kind 3; mask kind 1, every row present
      "0:1 "                       // no grid
      "0:1 1:1 0:6 3:32 "          // type block
      "0:1 1:1 0:6 2:32 "          // point count block
      "0:1 1:1 0:6 5:32 "          // part count block
      "0:1 1:1 0:6 0:32 "          // part lengths block
      "0:64 0:64 0:1 0:64 0:64");  // first point, P = 0, second point
  aggr_t layout(1, kShapeCode);
  EXPECT_EQ(coder_round_trip::raised([&] { read_column(layout, bytes, 1, nullptr, 8192, 3); }),
            "shape: corrupt value");
}

}  // namespace

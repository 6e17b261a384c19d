// test-label: codecs
// The shape coders' page grid: the search over a page's first points, snapping to cell
// deltas and rebuilding, with the tolerance the grid implies.
#include "db/codecs/shape_grid.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <vector>

namespace {

using qzd::gridInfo;
using qzd::shape_cells_t;
using qzd::shape_point_t;

// Points on multiples of the steps with uneven gaps (the search needs two distinct
// neighbour differences).
std::vector<shape_point_t> on_steps(size_t n, double x_step, double y_step, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<shape_point_t> points;
  for (size_t i = 0; i < n; ++i)
    points.push_back({1000 + x_step * static_cast<double>(rng() % 500), -40 + y_step * static_cast<double>(rng() % 700)});
  return points;
}

TEST(ShapeGrid, SearchNeedsFiftyFiniteFirstPoints) {
  gridInfo g;
  EXPECT_FALSE(g.search(on_steps(49, 5, 0.1, 1)));
  EXPECT_EQ(g.has_grid, 0);
  EXPECT_TRUE(g.search(on_steps(50, 5, 0.1, 1)));
  EXPECT_EQ(g.has_grid, 1);
  auto with_nan = on_steps(80, 5, 0.1, 2);
  with_nan[30].y = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(g.search(with_nan));
  EXPECT_EQ(g.has_grid, 0);
  // Only the first 100 points count: a NaN beyond them changes nothing.
  auto long_page = on_steps(150, 5, 0.1, 3);
  long_page[120].x = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(g.search(long_page));
}

TEST(ShapeGrid, StepsFoundBecomeCellsOfAtMostOne) {
  struct Case {
    double x_step, y_step, x_cell, y_cell;
  };
  const Case cases[] = {{5, 0.1, 0.5, 0.1}, {250, 2, 0.25, 0.2}, {0.5, 1, 0.5, 1}};
  for (const Case& c : cases) {
    const auto points = on_steps(100, c.x_step, c.y_step, 7);
    gridInfo g;
    ASSERT_TRUE(g.search(points));
    EXPECT_NEAR(g.x_cell, c.x_cell, 1e-9 * c.x_cell) << c.x_step;
    EXPECT_NEAR(g.y_cell, c.y_cell, 1e-9 * c.y_cell) << c.y_step;
    double lo_x = points[0].x, lo_y = points[0].y;
    for (const auto& p : points) lo_x = std::min(lo_x, p.x), lo_y = std::min(lo_y, p.y);
    EXPECT_EQ(g.x_origin, lo_x);
    EXPECT_EQ(g.y_origin, lo_y);
  }
  // Equal neighbour differences give no step: the cell is the tolerance.
  std::vector<shape_point_t> even;
  for (int i = 0; i < 60; ++i) even.push_back({static_cast<double>(i), 2.0 * i});
  gridInfo g;
  ASSERT_TRUE(g.search(even));
  EXPECT_EQ(g.x_cell, 1e-7);
  EXPECT_EQ(g.y_cell, 1e-7);
}

// A search whose sample extends the last one searched (a page grown from the same first
// shapes) merges the new coordinates into those it sorted: the grid is the one a search of
// the same sample from nothing finds.
TEST(ShapeGrid, AGrownSampleGivesTheGridOfAFreshSearch) {
  const struct {
    double x_step, y_step;
    size_t first, grown;
  } cases[] = {{0.25, 0.125, 60, 200}, {0.001, 0.01, 50, 500}, {3.7, 0.37, 120, 121}};
  uint32_t seed = 5;
  for (const auto& c : cases) {
    std::vector<shape_point_t> points = on_steps(c.grown, c.x_step, c.y_step, seed++);
    // Off-grid stragglers among the grown points.
    for (size_t i = c.first; i < points.size(); i += 7) points[i].x += 1e-3 * static_cast<double>(i % 5);
    gridInfo grown, fresh;
    ASSERT_TRUE(grown.search(std::span(points).first(c.first), 50, 500));
    ASSERT_TRUE(grown.search(points, 50, 500));
    // Another sample in between, so that nothing is carried over.
    const std::vector<shape_point_t> other = on_steps(80, 0.5, 0.5, 99);
    ASSERT_TRUE(fresh.search(other, 50, 500));
    ASSERT_TRUE(fresh.search(points, 50, 500));
    EXPECT_EQ(std::bit_cast<uint64_t>(grown.x_cell), std::bit_cast<uint64_t>(fresh.x_cell)) << c.grown;
    EXPECT_EQ(std::bit_cast<uint64_t>(grown.y_cell), std::bit_cast<uint64_t>(fresh.y_cell)) << c.grown;
    EXPECT_EQ(std::bit_cast<uint64_t>(grown.x_origin), std::bit_cast<uint64_t>(fresh.x_origin)) << c.grown;
    EXPECT_EQ(std::bit_cast<uint64_t>(grown.y_origin), std::bit_cast<uint64_t>(fresh.y_origin)) << c.grown;
  }
}

TEST(ShapeGrid, SnappingMovesByWholeCellsFromTheSnappedPoint) {
  gridInfo g;
  g.has_grid = 1;
  g.x_origin = 10, g.x_cell = 0.5, g.y_origin = -3, g.y_cell = 0.5;
  std::vector<shape_point_t> pts = {{10.74, -3.0}, {11.0, -2.7}, {11.26, -2.7}, {10.0, -2.2}};
  std::vector<shape_cells_t> deltas(3);
  const shape_cells_t first = g.snap(pts, deltas.data());
  EXPECT_EQ(first.x, 1);  // 0.74 / 0.5 + 0.5 = 1.98
  EXPECT_EQ(first.y, 0);
  // The first point keeps its coordinates; 0.26 above it is one cell away.
  EXPECT_EQ(pts[0].x, 10.74);
  EXPECT_EQ(deltas[0].x, 1);  // 0.26 / 0.5 + 0.5 = 1.02
  EXPECT_EQ(pts[1].x, 11.24);
  EXPECT_EQ(deltas[0].y, 1);  // 0.3 / 0.5 + 0.5 = 1.1
  EXPECT_EQ(deltas[1].x, 0);  // 11.26 - 11.24
  EXPECT_EQ(deltas[2].x, -2);
  std::vector<shape_point_t> back(4);
  g.rebuild(first, deltas.data(), back);
  EXPECT_EQ(back[0].x, 10.5);
  EXPECT_EQ(back[1].x, 11.0);
  EXPECT_EQ(back[3].x, 10.0);
  EXPECT_EQ(back[0].y, -3.0);
}

// Several shapes snapped together get the cells each gets snapped alone, whatever their
// number (fewer than the lanes, more, a lane refilled many times) and lengths (none, one
// point, two, hundreds), with values beyond the grid's range and NaN among them; the
// points are left as they were.
TEST(ShapeGrid, ShapesSnappedTogetherGetTheCellsOfEachSnappedAlone) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> coord(-180, 180);
  gridInfo g;
  g.has_grid = 1;
  g.x_origin = -180, g.x_cell = 1e-3, g.y_origin = -90, g.y_cell = 1e-4;
  const size_t lengths[] = {0, 1, 2, 3, 500, 1, 0, 40, 2, 7, 300, 1, 64, 5, 9, 2};
  for (size_t count : {size_t{1}, size_t{3}, size_t{4}, size_t{5}, size_t{16}}) {
    std::vector<std::vector<shape_point_t>> shapes(count);
    for (size_t i = 0; i < count; ++i) {
      for (size_t k = 0; k < lengths[i]; ++k) shapes[i].push_back({coord(rng), coord(rng) / 2});
      if (i == 4) shapes[i][3] = {1e300, -1e300};
      if (i == 10) shapes[i][0] = {std::numeric_limits<double>::quiet_NaN(), 5};
    }
    std::vector<std::span<const shape_point_t>> spans(shapes.begin(), shapes.end());
    std::vector<std::vector<shape_cells_t>> together(count);
    std::vector<shape_cells_t*> deltas(count);
    for (size_t i = 0; i < count; ++i) {
      together[i].assign(shapes[i].size() > 1 ? shapes[i].size() - 1 : 0, shape_cells_t{-1, -1});
      deltas[i] = together[i].data();
    }
    std::vector<shape_cells_t> firsts(count, shape_cells_t{-1, -1});
    const std::vector<std::vector<shape_point_t>> kept = shapes;
    g.snap_cells(spans, deltas.data(), firsts.data());
    for (size_t i = 0; i < count; ++i) {
      std::vector<shape_point_t> alone_points = shapes[i];
      std::vector<shape_cells_t> alone(together[i].size());
      const shape_cells_t first = g.snap(alone_points, alone.data());
      EXPECT_EQ(firsts[i].x, first.x) << count << " shapes, shape " << i;
      EXPECT_EQ(firsts[i].y, first.y) << count << " shapes, shape " << i;
      for (size_t k = 0; k < alone.size(); ++k) {
        ASSERT_EQ(together[i][k].x, alone[k].x) << count << " shapes, shape " << i << " point " << k + 1;
        ASSERT_EQ(together[i][k].y, alone[k].y) << count << " shapes, shape " << i << " point " << k + 1;
      }
      if (!shapes[i].empty())
        ASSERT_EQ(std::memcmp(shapes[i].data(), kept[i].data(), shapes[i].size() * sizeof(shape_point_t)), 0) << i;
    }
  }
}

TEST(ShapeGrid, RebuiltPointsStayWithinACellOfTheOriginals) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> coord(-180, 180);
  for (int round = 0; round < 20; ++round) {
    std::vector<shape_point_t> original;
    for (int i = 0; i < 200; ++i) original.push_back({coord(rng), coord(rng) / 2});
    gridInfo g;
    ASSERT_TRUE(g.search(original));
    std::vector<shape_point_t> snapped = original;
    std::vector<shape_cells_t> deltas(snapped.size() - 1);
    const shape_cells_t first = g.snap(snapped, deltas.data());
    std::vector<shape_point_t> back(snapped.size());
    g.rebuild(first, deltas.data(), back);
    for (size_t i = 0; i < original.size(); ++i) {
      const double slack = 1e-9 * (1 + std::fabs(original[i].x) + std::fabs(original[i].y));
      EXPECT_LE(std::fabs(snapped[i].x - original[i].x), g.x_cell / 2 + slack) << i;
      EXPECT_LE(std::fabs(snapped[i].y - original[i].y), g.y_cell / 2 + slack) << i;
      EXPECT_LE(std::fabs(back[i].x - original[i].x), g.x_cell + slack) << i;
      EXPECT_LE(std::fabs(back[i].y - original[i].y), g.y_cell + slack) << i;
    }
  }
}

TEST(ShapeGrid, CellNumbersAreClampedToSixtyFourBits) {
  EXPECT_EQ(qzd::cell_of(1e300, 1e-7), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(qzd::cell_of(-1e300, 1e-7), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(qzd::cell_of(std::numeric_limits<double>::quiet_NaN(), 1), 0);
  EXPECT_EQ(qzd::cell_of(-0.75, 0.5), -1);  // floor(-1.5 + 0.5)
  EXPECT_EQ(qzd::cell_of(0.74, 0.5), 1);
}

}  // namespace

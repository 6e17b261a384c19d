// test-label: draw
#include "draw/polygon_band_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct Rings {
  std::vector<double> xy;
  std::vector<int32_t> counts;
  Rings& ring(std::initializer_list<std::pair<double, double>> pts) {
    for (auto [x, y] : pts) {
      xy.push_back(x);
      xy.push_back(y);
    }
    counts.push_back(static_cast<int32_t>(pts.size()));
    return *this;
  }
  void build(PolygonBandIndex& index) const {
    index.Build(static_cast<int32_t>(counts.size()), xy.data(), counts.data());
  }
};

// Even-odd crossing count, the plain way.
bool brute_contains(const Rings& r, double x, double y) {
  bool inside = false;
  size_t base = 0;
  for (int32_t n : r.counts) {
    for (int32_t i = 0; i < n; ++i) {
      const double* a = &r.xy[2 * (base + i)];
      const double* b = &r.xy[2 * (base + (i + 1) % n)];
      if ((a[1] <= y) != (b[1] <= y)) {
        const double cx = a[0] + (y - a[1]) * (b[0] - a[0]) / (b[1] - a[1]);
        if (cx <= x) inside = !inside;
      }
    }
    base += n;
  }
  return inside;
}

TEST(PolygonBandIndex, SquareAndLifecycle) {
  PolygonBandIndex index;
  EXPECT_TRUE(index.Contains(5, 5));  // never built: everything
  Rings square;
  square.ring({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  square.build(index);
  EXPECT_DOUBLE_EQ(index.box().xmin, -0.2);
  EXPECT_DOUBLE_EQ(index.box().ymax, 10.2);
  EXPECT_EQ(index.band_count(), 5);  // 10.4 / mean length 10 is below 5
  EXPECT_TRUE(index.Contains(5, 5));
  EXPECT_FALSE(index.Contains(15, 5));
  EXPECT_FALSE(index.Contains(10.1, 5));  // inside the grown box, outside the square
  EXPECT_FALSE(index.Contains(index.box().xmax, 5));
  index.Clear();
  EXPECT_FALSE(index.Contains(5, 5));  // cleared: nothing
}

TEST(PolygonBandIndex, HolesAndSeparateParts) {
  Rings r;
  r.ring({{0, 0}, {100, 0}, {100, 100}, {0, 100}});
  r.ring({{30, 30}, {70, 30}, {70, 70}, {30, 70}});  // hole (same orientation: odd crossings)
  r.ring({{0, 300}, {100, 300}, {50, 400}});          // a second polygon further down
  PolygonBandIndex index;
  r.build(index);
  EXPECT_TRUE(index.Contains(10, 50));
  EXPECT_FALSE(index.Contains(50, 50));
  EXPECT_FALSE(index.Contains(50, 200));  // a band between the two that no edge meets
  EXPECT_TRUE(index.Contains(50, 330));
  // Every sample agrees with the plain crossing count.
  for (double y = -5; y < 410; y += 3.7)
    for (double x = -5; x < 110; x += 2.3) EXPECT_EQ(index.Contains(x, y), brute_contains(r, x, y)) << x << "," << y;
}

TEST(PolygonBandIndex, BandCountFollowsTrimmedMeanEdgeLength) {
  // 20 edges: two long ones first, sixteen of length 10 along the top, two long ones last.
  // Only the middle sixteen count towards the mean (the first and the last tenth in build
  // order are left out), so bands are about 10 high: (1000.4 + 1) / 10.
  Rings r;
  r.ring({{0, 0}, {0, 500}, {0, 1000}, {10, 1000}, {20, 1000}, {30, 1000}, {40, 1000}, {50, 1000}, {60, 1000},
          {70, 1000}, {80, 1000}, {90, 1000}, {100, 1000}, {110, 1000}, {120, 1000}, {130, 1000}, {140, 1000},
          {150, 1000}, {160, 1000}, {160, 0}});
  PolygonBandIndex index;
  r.build(index);
  ASSERT_EQ(index.edges().size(), 20u);
  EXPECT_EQ(index.band_count(), 100);
  for (double y = 1; y < 1000; y += 37)
    for (double x = -1; x < 170; x += 3.3) EXPECT_EQ(index.Contains(x, y), brute_contains(r, x, y)) << x << "," << y;
}

TEST(PolygonBandIndex, ManyTinyEdgesKeepTheBandCountBounded) {
  // A ring of 100000 edges of a hundredth of a unit asks for far more bands than rows.
  Rings r;
  std::vector<std::pair<double, double>> pts;
  for (int i = 0; i < 100000; ++i) pts.push_back({i * 0.01, (i % 2) * 0.01});
  pts.push_back({1000, 500});
  for (auto [x, y] : pts) {
    r.xy.push_back(x);
    r.xy.push_back(y);
  }
  r.counts.push_back(static_cast<int32_t>(pts.size()));
  PolygonBandIndex index;
  r.build(index);
  EXPECT_LE(index.band_count(), 502);
  EXPECT_EQ(index.Contains(900, 300), brute_contains(r, 900, 300));
}

TEST(PolygonBandIndex, CellBoundsBelongToTheNextCell) {
  Rings r;
  r.ring({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  PolygonBandIndex index;
  r.build(index);
  for (const auto& band : index.bands()) {
    ASSERT_EQ(band.size() % 2, 1u);  // gap cells at even positions
    for (size_t j = 1; j < band.size(); ++j) EXPECT_EQ(band[j - 1].x_to, band[j].x_from);
  }
  const double h = (index.box().ymax - index.box().ymin + 1) / index.band_count();
  const auto& band = index.bands()[static_cast<size_t>((5 - index.box().ymin) / h)];
  for (size_t j = 0; j < band.size(); ++j)
    if (band[j].x_to > band[j].x_from && band[j].edges.empty())
      EXPECT_EQ(index.Contains(band[j].x_from, 5), band[j].inside != 0) << j;
}

}  // namespace

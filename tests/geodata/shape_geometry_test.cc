// test-label: geodata
#include "geodata/shape_geometry.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>

#include "tests/geodata/shape_maker.h"

namespace {

using namespace Pexlor::GeoDatabase;
using geo_test::make_shape;
using sunvex::shp_t;

// Rings repeat their first corner at the end. This one and the hole below run the same way round,
// so a point in the hole counts as outside only if ring crossings are judged even or odd, not by
// winding direction.
const geo_test::Points kSquare{{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}};
const geo_test::Points kHole{{4, 4}, {4, 6}, {6, 6}, {6, 4}, {4, 4}};

TEST(ShapeGeometry, TolerancesGrowWithMagnitude) {
  struct Case {
    double v, tolerance;
  };
  // The limits belong to the lower band: exactly 1e6 still gets 1e-9 and exactly 1000 still gets
  // 2.220446e-14. The sign does not matter.
  for (const Case& c : {Case{2e6, 1e-6}, Case{-2e6, 1e-6}, Case{1e6, 1e-9}, Case{5000, 1e-9},
                        Case{1000, 2.220446e-14}, Case{-5, 2.220446e-14}, Case{0, 2.220446e-14}}) {
    EXPECT_EQ(coordinate_tolerance(c.v), c.tolerance) << c.v;
  }
  EXPECT_TRUE(near_equal(2e6, 2e6 + 5e-7));
  EXPECT_FALSE(near_equal(2e6, 2e6 + 2e-6));
  EXPECT_TRUE(near_equal(1, 1 + 1e-14));
  EXPECT_FALSE(near_equal(1, 1 + 1e-13));
  // The value is a NaN, which compares unequal even to itself, so its bits are compared.
  EXPECT_EQ(std::bit_cast<uint64_t>(no_result()), 0x7FF0000000000001ull);
}

TEST(ShapeGeometry, NearestPointTable) {
  // Expected for a line whose only segment has no length; the out point then keeps its starting
  // value.
  const double big = std::sqrt(DBL_MAX);
  struct Case {
    const char* what;
    shp_t shape;
    xy_t query;
    double distance;
    xy_t nearest;  // the out point (starts at (-99, -99))
  };
  // Ties go to the earlier candidate: (5, 5) is 1 away from all four sides of the hole, and (4, 5)
  // lies on the side listed first. Past a line's end the end point counts: from (15, 4) to (10, 0)
  // is sqrt(25 + 16).
  const Case cases[] = {
      {"inside a polygon", make_shape(5, {kSquare}), {5, 5}, 0, {5, 5}},
      {"outside a polygon", make_shape(5, {kSquare}), {15, 5}, 5, {10, 5}},
      {"in a hole", make_shape(5, {kSquare, kHole}), {5, 5}, 1, {4, 5}},
      {"between ring and hole", make_shape(5, {kSquare, kHole}), {2, 5}, 0, {2, 5}},
      {"beside a line", make_shape(3, {{{0, 0}, {10, 0}}}), {5, 3}, 3, {5, 0}},
      {"beyond a line's end", make_shape(3, {{{0, 0}, {10, 0}}}), {15, 4}, std::sqrt(41.0), {10, 0}},
      {"second part of a line", make_shape(3, {{{0, 0}, {1, 0}}, {{0, 5}, {10, 5}}}), {5, 4}, 1, {5, 5}},
      {"line of two equal points", make_shape(3, {{{1, 1}, {1, 1}}}), {0, 0}, big, {-99, -99}},
      {"point", sunvex::make_point_shape(3, 4), {0, 0}, 5, {3, 4}},
      {"multipoint, earlier of equals", make_shape(8, {{{2, 0}, {0, 2}, {5, 5}}}), {1, 1}, std::sqrt(2.0), {2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set anew for each case, so an out point left unwritten shows as (-99, -99).
    xy_t out{-99, -99};
    EXPECT_DOUBLE_EQ(nearest_point_on_shape(c.shape, c.query, &out), c.distance);
    EXPECT_DOUBLE_EQ(out.x, c.nearest.x);
    EXPECT_DOUBLE_EQ(out.y, c.nearest.y);
  }
}

TEST(ShapeGeometry, ShapesWithoutAnswerGiveNoResult) {
  const shp_t empty_line = make_shape(3, {{}});
  const shp_t nothing;
  for (const shp_t* s : {&empty_line, &nothing}) {
    xy_t out{-99, -99};
    const double d = nearest_point_on_shape(*s, {1, 1}, &out);
    EXPECT_EQ(std::bit_cast<uint64_t>(d), 0x7FF0000000000001ull);
    EXPECT_EQ(out.x, -99);
  }
}

TEST(ShapeGeometry, RayThroughAVertexCountsTheRingOnce) {
  // A diamond whose left and right corners lie at the query height.
  const shp_t diamond = make_shape(5, {{{0, -1}, {-1, 0}, {0, 1}, {1, 0}, {0, -1}}});
  // Two edges meet at each side corner. Counting both for a ray through one corner would make the
  // total even and put the centre outside.
  EXPECT_TRUE(point_in_polygon({0, 0}, diamond));
  EXPECT_TRUE(point_in_polygon({0.5, 0}, diamond));
  EXPECT_FALSE(point_in_polygon({-2, 0}, diamond));
  EXPECT_FALSE(point_in_polygon({2, 0}, diamond));
  // A ring touching the query height at its bottom corner only.
  const shp_t triangle = make_shape(5, {{{0, 0}, {-1, 2}, {1, 2}, {0, 0}}});
  // Both edges at the bottom corner lie above the ray, so they must add none or two crossings,
  // never one.
  EXPECT_FALSE(point_in_polygon({-1, 0}, triangle));
  EXPECT_TRUE(point_in_polygon({0, 1}, triangle));
}

TEST(ShapeGeometry, CentreLiesOnTheShape) {
  xy_t out{};
  // The middle of the bounding box, (5, 5), is 5 away from both legs; the point expected is on the
  // first.
  shape_center_point(make_shape(3, {{{0, 0}, {10, 0}, {10, 10}}}), &out);  // an L
  EXPECT_EQ(out.x, 5);
  EXPECT_EQ(out.y, 0);
  // Here the box's middle falls in the hole, so the answer moves to the hole's edge.
  shape_center_point(make_shape(5, {kSquare, kHole}), &out);  // a ring-shaped area
  EXPECT_EQ(out.x, 4);
  EXPECT_EQ(out.y, 5);
  shape_center_point(make_shape(5, {kSquare}), &out);
  EXPECT_EQ(out.x, 5);
  EXPECT_EQ(out.y, 5);
}

}  // namespace

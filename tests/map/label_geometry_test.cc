// test-label: map
#include "map/label_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include "tests/map/label_scene.h"

namespace {

// Checks the geometry that label placement rests on: segments cut at a rectangle, glyph boxes
// sampled on a grid of occupied cells, and shapes reduced to one point, line or polygon in device
// coordinates. Shapes go from a LabelScene through label_geometry_from_shape, which returns an
// empty Ref when nothing usable is left in the view, so the tests look at the Ref and its kind
// before they cast. The grid tests size a grid first, then query it, mark boxes and clear it
// again.
TEST(ClipSegment, CodesAndPoints) {
  const RectF r{0, 0, 100, 100};
  struct Case {
    PointF a, b;
    int32_t code;
    PointF a_out, b_out;
  } cases[] = {
      {{-10, 50}, {50, 50}, 1, {0, 50}, {50, 50}},
      {{10, 10}, {20, 20}, 0, {10, 10}, {20, 20}},
      {{-10, -5}, {-1, 200}, 4, {}, {}},
      {{150, 50}, {50, 110}, 3, {100, 80}, {66.6667f, 100}},
      {{150, 50}, {50, 150}, 4, {}, {}},  // touches the corner (100, 100) only
      {{50, 50}, {50, 150}, 2, {50, 50}, {50, 100}},
      // Passes by the corner (0, 0) outside: no shared outcode bit, yet nothing inside.
      {{-10, 5}, {5, -10}, 4, {}, {}},
  };
  for (const Case& c : cases) {
    // clip_segment moves its points in place, so it works on copies and the trace below can still
    // print the original ends.
    PointF a = c.a, b = c.b;
    // The code tells which end was moved: 1 the first, 2 the second, 3 both, 0 neither; 4 means
    // nothing is inside. From (150, 50) to (50, 110) the segment enters at x = 100, y = 50 + 60 /
    // 2 = 80, and leaves at y = 100, x = 150 - 100 * 50 / 60 = 66.67.
    const int32_t code = clip_segment(r, a, b);
    SCOPED_TRACE(testing::Message() << "(" << c.a.x << "," << c.a.y << ")-(" << c.b.x << "," << c.b.y << ")");
    EXPECT_EQ(code, c.code);
    // After code 4 the points have no expected value, so just the code is compared.
    if (c.code != 4) {
      EXPECT_NEAR(a.x, c.a_out.x, 0.01);
      EXPECT_NEAR(a.y, c.a_out.y, 0.01);
      EXPECT_NEAR(b.x, c.b_out.x, 0.01);
      EXPECT_NEAR(b.y, c.b_out.y, 0.01);
    }
  }
}

TEST(LabelCollisionGrid, SamplesOfTheSmallView) {
  LabelCollisionGrid grid;
  // Cells are 5 units wide, plus one for the far edge: 100 / 5 + 1 = 21 columns and 50 / 5 + 1 =
  // 11 rows.
  grid.Resize(100, 50);
  EXPECT_EQ(grid.Columns(), 21);
  EXPECT_EQ(grid.Rows(), 11);
  std::set<int64_t> columns, rows;
  // A box hangs on its bottom left corner, so rows count upwards from 40 / 5 = 8. The samples go
  // one step past the box: it ends at x = 30, column 6, yet column 7 is visited too.
  LabelCollisionGrid::ForEachSample(GlyphBox{10, 40, 20, 8, 0}, [&](int64_t c, int64_t r) {
    columns.insert(c);
    rows.insert(r);
    return true;
  });
  EXPECT_EQ(columns, (std::set<int64_t>{2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(rows, (std::set<int64_t>{5, 6, 7, 8}));
  EXPECT_TRUE(grid.IsFree({GlyphBox{10, 40, 20, 8, 0}}));
  EXPECT_FALSE(grid.IsFree({GlyphBox{10, 4, 20, 8, 0}}));  // rows below 0

  grid.Mark({GlyphBox{10, 40, 20, 8, 0}});
  for (int64_t c = 2; c <= 7; ++c) {
    for (int64_t r = 5; r <= 8; ++r) EXPECT_EQ(grid.Cell(static_cast<int32_t>(c), static_cast<int32_t>(r)), 1);
  }
  // The cells just past the sampled range, to the right and above, must stay empty.
  EXPECT_EQ(grid.Cell(8, 8), 0);
  EXPECT_EQ(grid.Cell(2, 4), 0);
  EXPECT_FALSE(grid.IsFree({GlyphBox{35, 45, 20, 8, 0}}));  // shares cell (7, 8)
  EXPECT_TRUE(grid.IsFree({GlyphBox{50, 45, 20, 8, 0}}));
  // Every box must be free, not only the first.
  EXPECT_FALSE(grid.IsFree({GlyphBox{50, 45, 20, 8, 0}, GlyphBox{10, 40, 5, 5, 0}}));

  grid.Clear();
  EXPECT_EQ(grid.Columns(), 0);
  // With no cells left, no sample can lie inside, so a cleared grid refuses boxes until it is
  // sized again.
  EXPECT_FALSE(grid.IsFree({GlyphBox{10, 40, 20, 8, 0}}));
}

TEST(LabelCollisionGrid, TurnedBoxesStepAlongTheirBaseline) {
  // At 90 degrees the baseline runs down the screen and the up direction to the right.
  std::vector<std::pair<int64_t, int64_t>> samples;
  LabelCollisionGrid::ForEachSample(GlyphBox{50, 10, 10, 5, 90}, [&](int64_t c, int64_t r) {
    samples.emplace_back(c, r);
    return true;
  });
  ASSERT_FALSE(samples.empty());
  EXPECT_EQ(samples.front(), (std::pair<int64_t, int64_t>{10, 2}));
  // Width 10 gives steps up to i = 3 and height 5 up to j = 2. Turned by 90 degrees, i adds to the
  // row and j to the column.
  EXPECT_EQ(samples.back(), (std::pair<int64_t, int64_t>{10 + 2, 2 + 3}));  // i = 3, j = 2
  // Sines and cosines are integers scaled by 10000, and angles outside a single turn wrap: 450
  // counts as 90.
  EXPECT_EQ(grid_sine(-90), -10000);
  EXPECT_EQ(grid_cosine(-90), 0);
  EXPECT_EQ(grid_sine(450), 10000);
}

TEST(LabelCollisionGrid, NoBoxReachesPastTheView) {
  LabelCollisionGrid grid;
  grid.Resize(100, 50);
  // The truncating divisions alone would accept these: each is cut at the view's edge.
  EXPECT_FALSE(grid.IsFree({GlyphBox{-3, 40, 20, 8, 0}}));
  // 53 / 5 gives row 10, which exists, although y = 53 lies below the view's edge at 50.
  EXPECT_FALSE(grid.IsFree({GlyphBox{10, 53, 20, 8, 0}}));
  EXPECT_TRUE(grid.IsFree({GlyphBox{0, 50, 20, 8, 0}}));
  // The box ends at 99, and its extra sample at 79 + 25 = 104 still falls in column 20, the last
  // one.
  EXPECT_TRUE(grid.IsFree({GlyphBox{79, 20, 20, 8, 0}}));
}

// One shape in device points and the figure expected from it; `points` stays empty when no figure
// is expected.
struct GeometryCase {
  const char* name;
  std::vector<std::vector<PointF>> parts;
  bool polygon;
  int32_t kind;  // -1: none
  std::vector<LabelXY> points;  // the line or ring
};

TEST(LabelGeometryFromShape, ReducesShapesToOneFigureInTheView) {
  LabelScene scene(100, 100);
  const GeometryCase cases[] = {
      {"line inside", {{{10, 10}, {90, 10}, {90, 90}}}, false, kLabelLine, {{10, 10}, {90, 10}, {90, 90}}},
      {"line outside", {{{-50, -50}, {-10, 200}}}, false, -1, {}},
      // Crosses the view twice: 20 + 80 units the first time, 50 + 60 + 10 the second.
      {"line crossing twice",
       {{{-10, 20}, {20, 20}, {20, 150}, {30, 150}, {30, 50}, {90, 50}, {150, 50}}},
       false,
       kLabelLine,
       {{30, 100}, {30, 50}, {90, 50}, {100, 50}}},
      {"main part is the longest",
       {{{1, 1}, {2, 2}}, {{10, 10}, {20, 10}, {30, 10}}},
       false,
       kLabelLine,
       {{10, 10}, {20, 10}, {30, 10}}},
      {"polygon around the view", {{{-10, -10}, {200, -10}, {200, 200}, {-10, 200}, {-10, -10}}}, true, kLabelPolygon,
       {{100, 100}, {100, 0}, {0, 0}, {0, 100}, {100, 100}}},
      {"polygon beside the view", {{{200, 200}, {300, 200}, {300, 300}, {200, 300}, {200, 200}}}, true, -1, {}},
      // Two rings: the one enclosing more of the view comes first.
      {"multipart polygon",
       {{{10, 10}, {20, 10}, {20, 20}, {10, 20}, {10, 10}}, {{50, 50}, {150, 50}, {150, 80}, {50, 80}, {50, 50}}},
       true,
       kLabelPolygon,
       {{50, 50}, {100, 50}, {100, 80}, {50, 80}, {50, 50}}},
  };
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Ref<LabelGeometry> g = label_geometry_from_shape(scene.ctx, scene.shape(c.parts, c.polygon));
    if (c.kind < 0) {
      EXPECT_FALSE(g);
      continue;
    }
    // These must be ASSERTs: the lines below dereference g and cast it by its kind.
    ASSERT_TRUE(g);
    ASSERT_EQ(g->Kind(), c.kind);
    if (c.kind == kLabelLine) {
      EXPECT_EQ(static_cast<LabelLine&>(*g).points, c.points);
    } else {
      const auto& rings = static_cast<LabelPolygon&>(*g).rings;
      ASSERT_GE(rings.size(), 1u);
      // The same closed ring, whichever point it starts from.
      std::vector<LabelXY> got(rings[0].begin(), rings[0].end() - 1), want(c.points.begin(), c.points.end() - 1);
      // The comparison drops the closing point of both rings, so closure needs its own check.
      ASSERT_EQ(rings[0].front(), rings[0].back());
      ASSERT_EQ(got.size(), want.size());
      auto start = std::find(got.begin(), got.end(), want.front());
      ASSERT_NE(start, got.end());
      std::rotate(got.begin(), start, got.end());
      std::vector<LabelXY> reversed(want.rbegin(), want.rend());
      // Reversing a b c d gives d c b a; moving the last point to the front gives a d c b, the
      // opposite direction from the same start.
      std::rotate(reversed.begin(), reversed.end() - 1, reversed.end());
      EXPECT_TRUE(got == want || got == reversed);
    }
  }
}

TEST(LabelGeometryFromShape, RingsComeInOrderOfTheAreaTheyEnclose) {
  // A county of a thin barrier island (a long diagonal sliver: the larger bounding box) and a
  // compact mainland, and a ring flattened to a line: the mainland first, then the island;
  // the line encloses nothing and is left out.
  LabelScene scene(100, 100);
  const std::vector<std::vector<PointF>> parts = {
      {{5, 90}, {90, 5}, {92, 7}, {7, 92}, {5, 90}},     // island: box 87 x 87, area about 340
      {{10, 10}, {40, 10}, {40, 40}, {10, 40}, {10, 10}},  // mainland: box and area 900
      {{50, 50}, {60, 50}, {50, 50}},                      // no area
  };
  const Ref<LabelGeometry> g = label_geometry_from_shape(scene.ctx, scene.shape(parts, true));
  ASSERT_TRUE(g);
  ASSERT_EQ(g->Kind(), kLabelPolygon);
  const auto& rings = static_cast<LabelPolygon&>(*g).rings;
  // Two of three rings remain. Bounding boxes would put the island first, with 87 * 87 = 7569
  // against 900.
  ASSERT_EQ(rings.size(), 2u);
  EXPECT_EQ(rings[0].size(), 5u);
  // The rings are told apart by a corner found anywhere in them, since the start point is not
  // fixed.
  EXPECT_NE(std::find(rings[0].begin(), rings[0].end(), LabelXY{40, 40}), rings[0].end());
  EXPECT_NE(std::find(rings[1].begin(), rings[1].end(), LabelXY{92, 7}), rings[1].end());
  for (const auto& ring : rings) EXPECT_EQ(ring.front(), ring.back());
}

TEST(LabelGeometryFromShape, PointsAndUnreadableShapes) {
  LabelScene scene(100, 100);
  Ref<LabelGeometry> g = label_geometry_from_shape(scene.ctx, scene.point({40.7f, 30.2f}));
  ASSERT_TRUE(g);
  ASSERT_EQ(g->Kind(), kLabelPoint);
  EXPECT_EQ(static_cast<LabelPoint&>(*g).x, 40);
  EXPECT_EQ(static_cast<LabelPoint&>(*g).y, 30);  // device 30.2, truncated
  // A point on the right edge is refused, while clipped lines and rings above may keep points at x
  // = 100.
  EXPECT_FALSE(label_geometry_from_shape(scene.ctx, scene.point({100, 30})));  // right edge is outside
  EXPECT_FALSE(label_geometry_from_shape(scene.ctx, sunvex::shp_t()));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(label_geometry_from_shape(scene.ctx, sunvex::make_point_shape(nan, 10)));
  // One vertex that is not a number refuses the whole line; it is not skipped to join its
  // neighbours.
  EXPECT_FALSE(label_geometry_from_shape(scene.ctx, scene.shape({{{10, 10}, {static_cast<float>(nan), 20}, {30, 30}}})));
  EXPECT_FALSE(label_geometry_from_shape(
      scene.ctx, scene.shape({{{10, 10}, {std::numeric_limits<float>::infinity(), 20}, {30, 30}, {10, 10}}}, true)));
  DrawContext no_transform{&scene.canvas, nullptr};
  EXPECT_FALSE(label_geometry_from_shape(no_transform, scene.point({10, 10})));
}

TEST(LabelGeometry, CloneCopiesAndVisitorsUpdate) {
  struct Shift final : PointVisitor {
    void Visit(LabelXY& p) override { p.x += 1; }
  } shift;
  Ref<LabelGeometry> ring = label_ring({{0, 0}, {10, 0}, {10, 10}, {0, 0}});
  Ref<LabelGeometry> copy = ring->Clone();
  copy->ForEachPoint(shift);
  // The clone owns its points: shifting the copy leaves the source ring as it was.
  EXPECT_EQ(static_cast<LabelPolygon&>(*ring).rings[0][1], (LabelXY{10, 0}));
  EXPECT_EQ(static_cast<LabelPolygon&>(*copy).rings[0][1], (LabelXY{11, 0}));
  Ref<LabelGeometry> point(new LabelPoint(3, 4));
  point->ForEachPoint(shift);
  EXPECT_EQ(static_cast<LabelPoint&>(*point).x, 4);
  LabelXY anchor;
  ASSERT_TRUE(label_geometry_anchor(*copy, &anchor));
  // The anchor of a polygon is the first point of its first ring, here (0, 0) after the shift by
  // 1.
  EXPECT_EQ(anchor, (LabelXY{1, 0}));
  // A line without points has no anchor, which the return value reports.
  EXPECT_FALSE(label_geometry_anchor(LabelLine(), &anchor));
  EXPECT_EQ(point->RefCount(), 1);
}

}  // namespace

// test-label: draw
#include "draw/line_geometry.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(LineGeometry, TolerantComparisons) {
  EXPECT_TRUE(le_tol(1, 2));
  EXPECT_TRUE(le_tol(1.00005f, 1));
  EXPECT_FALSE(le_tol(1.001f, 1));
  EXPECT_TRUE(between_tol(10, 0, 5));
  EXPECT_TRUE(between_tol(0, 10, 10.00005f));
  EXPECT_FALSE(between_tol(0, 10, 10.01f));
  EXPECT_TRUE(in_segment_box({0, 0}, {5, 5}, {10, 10}));
  EXPECT_FALSE(in_segment_box({0, 0}, {5, 11}, {10, 10}));
}

TEST(LineGeometry, SegmentIntersection) {
  PointF x;
  ASSERT_TRUE(segment_intersection({0, 0}, {10, 10}, {0, 10}, {10, 0}, &x));
  EXPECT_FLOAT_EQ(x.x, 5);
  EXPECT_FLOAT_EQ(x.y, 5);
  EXPECT_FALSE(segment_intersection({0, 0}, {10, 10}, {0, 1}, {10, 11}, &x));  // parallel
  EXPECT_FALSE(segment_intersection({0, 0}, {1, 1}, {0, 10}, {10, 0}, &x));    // crossing beyond AB
  EXPECT_FALSE(segment_intersection({5, 0}, {5, 10}, {0, 5}, {10, 5}, &x));    // vertical: no slope
}

TEST(LineGeometry, CircleSegmentIntersection) {
  PointF p1, p2;
  ASSERT_EQ(circle_segment_intersection({0, 0}, {3, -10}, {3, 10}, 5, &p1, &p2), 2);
  EXPECT_FLOAT_EQ(p1.x, 3);
  EXPECT_FLOAT_EQ(p1.y, 4);
  EXPECT_FLOAT_EQ(p2.x, 3);
  EXPECT_FLOAT_EQ(p2.y, -4);
  // One crossing: only the second root lies on the segment, and it is reported first.
  ASSERT_EQ(circle_segment_intersection({0, 0}, {-10, 0}, {0, 0.5f}, 5, &p1, &p2), 1);
  EXPECT_NEAR(p1.x, -4.99f, 0.02f);
  EXPECT_EQ(circle_segment_intersection({0, 0}, {10, 10}, {20, 10}, 5, &p1, &p2), 0);
}

std::vector<PointF> offset(float d, std::vector<PointF> in, int32_t* count_out = nullptr) {
  PointF* p = in.data();
  int32_t count = static_cast<int32_t>(in.size());
  offset_polyline(d, p, &count, 1);
  if (count_out) *count_out = count;
  return std::vector<PointF>(p, p + count);
}

TEST(LineGeometry, OffsetPolyline) {
  EXPECT_EQ(offset(2, {{0, 0}, {10, 0}}), (std::vector<PointF>{{0, -2}, {10, -2}}));  // upwards on the screen
  EXPECT_EQ(offset(1, {{0, 0}, {10, 0}, {10, 10}}), (std::vector<PointF>{{0, -1}, {11, -1}, {11, 10}}));
  // Repeated points are skipped; a straight run keeps its middle point.
  EXPECT_EQ(offset(1, {{0, 0}, {0, 0}, {5, 0}, {10, 0}}), (std::vector<PointF>{{0, -1}, {5, -1}, {10, -1}}));
  EXPECT_TRUE(offset(1, {{3, 3}, {3, 3}}).empty());
  EXPECT_TRUE(offset(1, {{3, 3}}).empty());
  // A sharp spike: the mitre is pulled back to |AB| + |d| from A'.
  const auto spike = offset(2, {{0, 0}, {10, 0}, {0, 0.5f}});
  ASSERT_GE(spike.size(), 3u);
  for (const PointF& p : spike) EXPECT_LT(p.x, 13.0f);

  // Several parts, counts rewritten per part.
  std::vector<PointF> pts = {{0, 0}, {10, 0}, {5, 5}, {0, 10}, {0, 20}};
  int32_t counts[3] = {2, 1, 2};
  PointF* p = pts.data();
  offset_polyline(1, p, counts, 3);
  EXPECT_EQ(counts[0], 2);
  EXPECT_EQ(counts[1], 0);
  EXPECT_EQ(counts[2], 2);
  EXPECT_EQ(p[2], (PointF{1, 10}));  // the vertical part moves to its left: +x on screen
}

TEST(LineGeometry, AlongLineLayoutOnAStraightLine) {
  const float widths[3] = {5, 7, 4};
  auto measure = [&](const char16_t* unit, int32_t, float* w, float* h) {
    *w = widths[*unit - u'a'];
    *h = 10;
  };
  const PointF line[2] = {{0, 50}, {100, 50}};
  AlongLineLayout layout(u"abc", 3, measure, line, 2);
  float x, y;
  double angle;
  int32_t first, count;
  const float want_x[3] = {0, 5, 12};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(along_line_next(layout, &x, &y, &angle, &first, &count)) << i;
    EXPECT_NEAR(x, want_x[i], 1e-4) << i;
    EXPECT_NEAR(y, 50, 1e-4);
    EXPECT_NEAR(angle, 0, 1e-6);
    EXPECT_EQ(first, i);
    EXPECT_EQ(count, 1);
  }
  EXPECT_FALSE(along_line_next(layout, &x, &y, &angle, &first, &count));
}

// A character outside the basic plane is one piece of two units, measured whole: the
// layout never hands the measure or the drawing half a surrogate pair.
TEST(LineGeometry, AlongLineLayoutKeepsASurrogatePairInOnePiece) {
  std::vector<int32_t> measured;
  auto measure = [&](const char16_t* unit, int32_t units, float* w, float* h) {
    measured.push_back(units);
    *w = units == 2 && unit[0] >= 0xD800 && unit[0] <= 0xDBFF ? 9 : 5;
    *h = 10;
  };
  const PointF line[2] = {{0, 50}, {100, 50}};
  const char16_t text[] = u"a\U0001F600b";  // a, an emoji (two units), b
  AlongLineLayout layout(text, 4, measure, line, 2);
  float x, y;
  double angle;
  int32_t first, count;
  const struct {
    float x;
    int32_t first, count;
  } want[] = {{0, 0, 1}, {5, 1, 2}, {14, 3, 1}};
  for (const auto& w : want) {
    ASSERT_TRUE(along_line_next(layout, &x, &y, &angle, &first, &count)) << w.first;
    EXPECT_NEAR(x, w.x, 1e-4) << w.first;
    EXPECT_EQ(first, w.first);
    EXPECT_EQ(count, w.count);
  }
  EXPECT_FALSE(along_line_next(layout, &x, &y, &angle, &first, &count));
  EXPECT_EQ(measured, (std::vector<int32_t>{1, 2, 1}));
}

TEST(LineGeometry, AlongLineLayoutEndsAtTheLineEnd) {
  auto measure = [](const char16_t*, int32_t, float* w, float* h) {
    *w = 6;
    *h = 10;
  };
  const PointF line[3] = {{0, 0}, {20, 0}, {20, 20}};  // a right angle after 20 px
  AlongLineLayout layout(u"abcdefghij", 10, measure, line, 3);
  // Units run round the corner but stop once no point of the line is left.
  EXPECT_GE(layout.pieces().size(), 3u);
  EXPECT_LT(layout.pieces().size(), 10u);
  EXPECT_NEAR(layout.pieces().back().angle, 90, 1e-3);
  // Zero-width units and an empty line end too.
  auto zero = [](const char16_t*, int32_t, float* w, float* h) { *w = 0, *h = 10; };
  AlongLineLayout flat(u"ab", 2, zero, line, 3);
  AlongLineLayout none(u"ab", 2, measure, line, 0);
  EXPECT_TRUE(none.pieces().empty());
}

TEST(LineGeometry, IntegerSquareRoots) {
  const struct { int64_t a; int64_t root; } cases[] = {
      {0, 0}, {1, 1}, {3, 1}, {4, 2}, {99, 9}, {100, 10}, {(1 << 30) - 1, 32767}, {-5, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(isqrt32(static_cast<int32_t>(c.a)), c.root) << c.a;
  EXPECT_EQ(isqrt64(0xFFFFFFFFull), 65535u);  // beyond the exact range of the 32-bit routine
  EXPECT_EQ(isqrt64(uint64_t(1) << 62), uint64_t(1) << 31);
  EXPECT_EQ(isqrt64(~uint64_t(0)), 0xFFFFFFFFull);
  EXPECT_EQ(isqrt64(1000000), 1000u);
}

}  // namespace

// test-label: map
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "map/line_label_strategy.h"
#include "map/point_label_strategy.h"
#include "tests/map/label_scene.h"

namespace {

// Every proposal of a strategy (at most `limit`).
std::vector<std::vector<GlyphBox>> proposals(CandidateStrategy& s, const char16_t* text, Ref<LabelGeometry> g,
                                             const Ref<TextMeasurer>& measurer, size_t limit = 1000) {
  // Setup hands over text, geometry and measurer before the first Next. The strategy is taken by
  // reference, so a test can still ask it about this setup afterwards.
  s.Setup(sunvex::str_t(text), g, measurer);
  std::vector<std::vector<GlyphBox>> out;
  // One candidate is refilled by each Next, so its boxes are copied out before the following call.
  // The size test comes first in the loop, so Next is not called once the limit is reached.
  LabelCandidate c;
  while (out.size() < limit && s.Next(c)) out.push_back(c.boxes);
  return out;
}

TEST(OffsetSequence, AlternatesOutwardFromTheMiddle) {
  // The second argument is the side of the first step away from the middle: -1 gives 0, -10, 10
  // and +1 gives 0, 10, -10.
  OffsetSequence line(10, -1), polygon(10, +1);
  std::vector<double> a, b;
  for (int i = 0; i < 6; ++i) {
    a.push_back(line.Next());
    b.push_back(polygon.Next());
  }
  EXPECT_EQ(a, (std::vector<double>{0, -10, 10, -20, 20, -30}));
  EXPECT_EQ(b, (std::vector<double>{0, 10, -10, 20, -20, 30}));
  line.Reset();
  EXPECT_EQ(line.Next(), 0);
}

// The position of a proposal, found from the anchors of the nine positions.
int32_t position_of(const PointLabelStrategy& s, const GlyphBox& b) {
  // The anchors depend on the last Setup, so this must run while the strategy still holds the same
  // text and point. -1 means that no anchor matches.
  for (int32_t p = 0; p < 9; ++p) {
    const LabelXY at = s.PositionAnchor(p);
    if (at.x == b.x && at.y == b.y) return p;
  }
  return -1;
}

TEST(PointLabelStrategy, ProposesPositionsByPriority) {
  LabelScene scene;
  struct Case {
    int32_t priorities[9];
    std::vector<int32_t> positions;
  } cases[] = {
      {{3, 3, 1, 2, 2, 3, 3, 3, 3}, {2, 3, 4, 0, 1, 5, 6, 7, 8}},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
      {{0, 2, 0, 1, 0, 0, 0, 0, 0}, {3, 1}},
      {{1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
  // A lower number is proposed earlier, equal numbers keep index order, and 0 leaves a position
  // out. With {0, 2, 0, 1, ...} position 3 comes before position 1.
  for (const Case& c : cases) {
    PointLabelStrategy s(c.priorities);
    std::vector<int32_t> got;
    for (const auto& boxes : proposals(s, u"abcd", Ref<LabelGeometry>(new LabelPoint(100, 100)), scene.measurer)) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].angle, 0);
      got.push_back(position_of(s, boxes[0]));
    }
    EXPECT_EQ(got, c.positions);
  }
}

TEST(PointLabelStrategy, AnchorsAroundThePoint) {
  // A text 40 x 12 ("abcd" at 10 x 12 a unit); "A" is 10 wide, so gx = 3 and gy = 1.
  LabelScene scene;
  PointLabelStrategy s(PointLabelStrategy::kDefaultPriorities);
  s.Setup(sunvex::str_t(u"abcd"), Ref<LabelGeometry>(new LabelPoint(100, 100)), scene.measurer);
  // The positions run clockwise from the upper left, with the centred one last. Anchors are bottom
  // left corners: position 0 is (100 - 3 - 40, 100 - 1) = (57, 99), position 4 is (100 + 3, 100 +
  // 1 + 12) = (103, 113).
  const LabelXY want[9] = {{57, 99}, {80, 99}, {103, 99}, {103, 106}, {103, 113},
                           {80, 113}, {57, 113}, {57, 106}, {80, 106}};
  for (int32_t p = 0; p < 9; ++p) EXPECT_EQ(s.PositionAnchor(p), want[p]) << p;
  LabelCandidate c;
  ASSERT_TRUE(s.Next(c));
  // The default priorities start at position 2, above and to the right of the point.
  EXPECT_EQ(c.boxes[0], (GlyphBox{103, 99, 40, 12, 0}));
  // A range is a start and a length, so a single box covers the four units.
  EXPECT_EQ(c.ranges[0], (TextRange{0, 4}));
}

TEST(SingleAnchorStrategy, OneProposalAtTheAnchor) {
  LabelScene scene;
  SingleAnchorStrategy s;
  auto on_line = proposals(s, u"ab", label_line({{30, 40}, {90, 40}}), scene.measurer);
  ASSERT_EQ(on_line.size(), 1u);
  // On a line the box sits exactly on the first point; for a point, below, it moves 3 units right
  // and 3 up.
  EXPECT_EQ(on_line[0][0], (GlyphBox{30, 40, 20, 12, 0}));
  auto at_point = proposals(s, u"ab", Ref<LabelGeometry>(new LabelPoint(30, 40)), scene.measurer);
  ASSERT_EQ(at_point.size(), 1u);
  EXPECT_EQ(at_point[0][0], (GlyphBox{33, 37, 20, 12, 0}));
  // Empty text yields no proposal, even though the line has a usable anchor.
  EXPECT_TRUE(proposals(s, u"", label_line({{30, 40}, {90, 40}}), scene.measurer).empty());
}

TEST(LineHorizontalStrategy, CentresFromTheMiddleOutward) {
  LabelScene scene;
  LineHorizontalStrategy s(10.0);
  // A line of length 200 (two segments) and a text 20 x 12.
  const auto got = proposals(s, u"ab", label_line({{0, 100}, {120, 100}, {200, 100}}), scene.measurer);
  std::vector<int32_t> centres;
  for (const auto& boxes : got) {
    ASSERT_EQ(boxes.size(), 1u);
    // The text is centred across the line: the bottom of the box lies half the height below it,
    // 100 + 12 / 2 = 106.
    EXPECT_EQ(boxes[0].y, 106);
    centres.push_back(boxes[0].x + 10);
  }
  std::vector<int32_t> want{100};
  // Distances count along the whole line, so centres past 120 lie on the second segment. Just the
  // centre must stay on the line: at centre 0 the box starts at -10.
  for (int32_t d = 10; d <= 100; d += 10) {
    want.push_back(100 - d);
    want.push_back(100 + d);
  }
  EXPECT_EQ(centres, want);  // ..., 0, 200, and no more (2 x 110 > 200)
  EXPECT_TRUE(proposals(s, u"ab", label_line({}), scene.measurer).empty());
}

TEST(LineFollowStrategy, StartsFromTheMiddleOutward) {
  LabelScene scene;
  LineFollowStrategy s(10.0);
  // A text 60 wide; each glyph takes 1.1 of its width along the line, so the start at 140
  // does not fit (140 + 66 > 200).
  const auto got = proposals(s, u"abcdef", label_line({{0, 100}, {200, 100}}), scene.measurer);
  std::vector<int32_t> starts;
  for (const auto& boxes : got) {
    ASSERT_EQ(boxes.size(), 6u);
    for (size_t i = 0; i < boxes.size(); ++i) {
      EXPECT_EQ(boxes[i].angle, 0);
      EXPECT_EQ(boxes[i].y, 100);
      EXPECT_EQ(boxes[i].height, 12);
      // A glyph 10 wide advances by 11; the tolerance of 1 allows for whole-number coordinates.
      if (i > 0) EXPECT_NEAR(boxes[i].x - boxes[i - 1].x, 11, 1);
    }
    starts.push_back(boxes[0].x);
  }
  // The first start centres the plain width: (200 - 60) / 2 = 70. The last start to the right is
  // 130, as 130 + 66 = 196 still fits; to the left the starts end at 0, the beginning of the line.
  EXPECT_EQ(starts, (std::vector<int32_t>{70, 60, 80, 50, 90, 40, 100, 30, 110, 20, 120, 10, 130, 0}));
}

TEST(PlaceTextOnLine, ReadsLeftToRightOnALineDrawnRightToLeft) {
  LabelScene scene;
  LabelCandidate c;
  // The offset 50 counts along the line as drawn, so it is x = 150. The four glyphs cover 4 * 11 =
  // 44 units, and that stretch is turned round to keep the text upright.
  ASSERT_TRUE(place_text_on_line(c, sunvex::str_t(u"abcd"), {{200, 100}, {0, 100}}, 50, *scene.measurer));
  ASSERT_EQ(c.boxes.size(), 4u);
  for (size_t i = 0; i < c.boxes.size(); ++i) {
    EXPECT_EQ(c.boxes[i].angle, 0);
    // Each unit of the text gets its own box, in reading order.
    EXPECT_EQ(c.ranges[i], (TextRange{static_cast<int32_t>(i), 1}));
    if (i > 0) EXPECT_GT(c.boxes[i].x, c.boxes[i - 1].x);
  }
  // The reversed stretch is the one the text covered: from 150 back to 106.
  EXPECT_NEAR(c.boxes[0].x, 106, 1);
}

TEST(PlaceTextOnLine, FollowsGentleBendsAndRefusesSharpOnes) {
  LabelScene scene;
  LabelCandidate c;
  // A bend of 10 degrees towards decreasing angles (upwards on the screen) is followed.
  const double up10 = std::tan(10 * 3.141592653589793 / 180);
  ASSERT_TRUE(place_text_on_line(c, sunvex::str_t(u"abcdef"),
                                 {{0, 300}, {100, 300}, {300, static_cast<int32_t>(300 - 200 * up10)}}, 70,
                                 *scene.measurer));
  // The first glyph spans 70 to 81, before the bend at 100, so it stays flat; the last ones lie
  // past the bend and take a negative angle.
  EXPECT_EQ(c.boxes.front().angle, 0);
  EXPECT_LT(c.boxes.back().angle, -5);
  // A turn of 90 degrees the same way refuses the glyph at the corner five times.
  EXPECT_FALSE(place_text_on_line(c, sunvex::str_t(u"abcdef"), {{0, 300}, {100, 300}, {100, 0}}, 70,
                                  *scene.measurer));
  // Too short for the text.
  EXPECT_FALSE(place_text_on_line(c, sunvex::str_t(u"abcdef"), {{0, 300}, {50, 300}}, 0, *scene.measurer));
  // A single point has no segment, hence no direction to set text along.
  EXPECT_FALSE(place_text_on_line(c, sunvex::str_t(u"ab"), {{0, 300}}, 0, *scene.measurer));
}

TEST(PolygonScanStrategy, SquareGetsItsFirstLabelInTheMiddle) {
  LabelScene scene;
  // The first argument allows labels to overhang the outline; the second is the step between
  // centres and between scan lines.
  PolygonScanStrategy s(false, 10.0);
  const auto got = proposals(s, u"abcd", label_ring({{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}}), scene.measurer);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0][0], (GlyphBox{30, 56, 40, 12, 0}));  // centred on (50, 50)
  // The first scan line (from 20 to 80) holds centres 50, 40, 60, 30, 70, 20, 80; the next
  // one (y 60) starts again at the middle.
  ASSERT_GT(got.size(), 8u);
  // Seven centres fit on the first scan line, because half the text width, 20, is kept free at
  // both sides. Index 6 is therefore the last of them and index 7 opens the next line.
  EXPECT_EQ(got[6][0].x + 20, 80);
  EXPECT_EQ(got[7][0], (GlyphBox{30, 66, 40, 12, 0}));
  for (const auto& boxes : got) {
    EXPECT_GE(boxes[0].x, 0);
    EXPECT_LE(boxes[0].x + boxes[0].width, 100);
  }
}

TEST(PolygonScanStrategy, NarrowPolygonOverhangsOnlyWhenAllowed) {
  LabelScene scene;
  const Ref<LabelGeometry> narrow = label_ring({{100, 0}, {120, 0}, {120, 100}, {100, 100}, {100, 0}});
  PolygonScanStrategy inside(false, 10.0);
  // No centre leaves room for a text 40 wide in a polygon 20 wide, so nothing is proposed.
  EXPECT_TRUE(proposals(inside, u"abcd", narrow, scene.measurer).empty());
  PolygonScanStrategy outside(true, 10.0);
  const auto got = proposals(outside, u"abcd", narrow, scene.measurer);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0][0], (GlyphBox{90, 56, 40, 12, 0}));  // centred on (110, 50), overhanging
}

TEST(PolygonAxisStrategy, TurnsTheLabelWithTheMainAxis) {
  LabelScene scene;
  // A rectangle 300 x 40 turned by 30 degrees about (500, 500), in both ring orientations.
  const double a = 30 * 3.141592653589793 / 180;
  auto corner = [&](double u, double v) {
    // Turns a corner given along (u) and across (v) the rectangle into device coordinates. With y
    // growing downwards, a positive angle turns clockwise on the screen.
    return LabelXY{static_cast<int32_t>(std::lround(500 + u * std::cos(a) - v * std::sin(a))),
                   static_cast<int32_t>(std::lround(500 + u * std::sin(a) + v * std::cos(a)))};
  };
  std::vector<LabelXY> ring{corner(-150, -20), corner(150, -20), corner(150, 20), corner(-150, 20), corner(-150, -20)};
  for (int orientation = 0; orientation < 2; ++orientation) {
    SCOPED_TRACE(orientation);
    // The ring is closed, so reversing it keeps its first and last points equal and changes just
    // the direction.
    if (orientation == 1) std::reverse(ring.begin(), ring.end());
    PolygonAxisStrategy s(false, 10.0);
    const auto got = proposals(s, u"abcdefgh", label_ring(ring), scene.measurer, 1);
    ASSERT_EQ(got.size(), 1u);
    // Brings the angle into the range above -180 up to 180, so that 390 and 30 compare alike while
    // an upside-down 210 becomes -150 and fails.
    int32_t angle = got[0][0].angle % 360;
    if (angle > 180) angle -= 360;
    if (angle <= -180) angle += 360;
    EXPECT_NEAR(angle, 30, 1);  // upright: never turned to 210
    // The text's centre lies near the rectangle's centre.
    const GlyphBox& b = got[0][0];
    const double rad = b.angle * 3.141592653589793 / 180;
    // From the bottom left anchor, go half the width along the baseline (cos, sin) and half the
    // height along the up direction (sin, -cos). At angle 0 this is plainly x + width / 2 and y -
    // height / 2.
    const double cx = b.x + b.width / 2.0 * std::cos(rad) + b.height / 2.0 * std::sin(rad);
    const double cy = b.y + b.width / 2.0 * std::sin(rad) - b.height / 2.0 * std::cos(rad);
    EXPECT_NEAR(cx, 500, 4);
    EXPECT_NEAR(cy, 500, 4);
  }
  // A square has no main axis: the text stays horizontal.
  PolygonAxisStrategy square(false, 10.0);
  const auto flat =
      proposals(square, u"ab", label_ring({{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}}), scene.measurer, 1);
  ASSERT_EQ(flat.size(), 1u);
  EXPECT_EQ(flat[0][0].angle, 0);
  // AxisAngle belongs to the last Setup, so it is read after the proposal.
  EXPECT_EQ(square.AxisAngle(), 0);
}

TEST(FitLineLeastSquares, AxesOfSimpleRings) {
  const LabelXY wide[] = {{0, 0}, {100, 0}, {100, 10}, {0, 10}, {0, 0}};
  // The closing point must not add weight. A plain fit of the five points, with (0, 0) counted
  // twice, would have the mixed sum 1000 - 5 * 40 * 4 = 200 and tilt the axis.
  auto axis = fit_line_least_squares(wide, 5, 0.01);
  ASSERT_TRUE(axis);
  // The direction matters as well: an axis pointing left would give 180 here.
  EXPECT_NEAR(std::atan2(axis->dy, axis->dx) * 180 / 3.141592653589793, 0, 1e-9);
  const LabelXY square[] = {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}};
  // A square spreads equally in both directions, so no axis is returned and the caller must handle
  // an empty result.
  EXPECT_FALSE(fit_line_least_squares(square, 5, 0.01));
  // Far from the origin the same ring has the same axis.
  const LabelXY far[] = {{5000, 7000}, {5100, 7000}, {5100, 7010}, {5000, 7010}, {5000, 7000}};
  axis = fit_line_least_squares(far, 5, 0.01);
  ASSERT_TRUE(axis);
  EXPECT_NEAR(std::atan2(axis->dy, axis->dx) * 180 / 3.141592653589793, 0, 1e-9);
  const LabelXY same[] = {{5, 5}, {5, 5}, {5, 5}, {5, 5}};
  // Coinciding points have no spread at all, which also gives no axis.
  EXPECT_FALSE(fit_line_least_squares(same, 4, 0.01));
}

}  // namespace

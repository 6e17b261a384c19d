// test-label: core
#include "core/point_rect.h"

#include <gtest/gtest.h>

namespace {

// The range is half-open on both axes. For {10, 20, 30, 40}, x = 10 and y = 20 are inside while x
// = 30 and y = 40 are outside, so two rectangles sharing an edge never both hold a point.
TEST(RectF, ContainsTakesTheLeftAndTopEdgesOnly) {
  const RectF r{10, 20, 30, 40};
  const struct { PointF p; bool in; } cases[] = {
      {{10, 20}, true},      {{29.999f, 39.999f}, true}, {{30, 25}, false}, {{15, 40}, false},
      {{9.999f, 25}, false}, {{15, 19.999f}, false},     {{20, 30}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(r.Contains(c.p), c.in) << c.p.x << "," << c.p.y;
    EXPECT_EQ(r.Contains(c.p.x, c.p.y), c.in);
  }
  // The empty value and a zero-size rectangle hold no point.
  EXPECT_FALSE(RectF::EmptyValue().Contains(0, 0));
  EXPECT_FALSE(RectF::EmptyValue().Contains(-0.5f, -0.5f));
  EXPECT_FALSE((RectF{5, 5, 5, 5}).Contains(5, 5));
}

}  // namespace

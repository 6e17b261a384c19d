// test-label: core
#include "core/bbox.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using sunvex::bbox_t;

// The arguments come as two corners, xmin and ymin before xmax and ymax, but Z and M come as min
// and max pairs.
bbox_t box(int32_t kind, double xmin, double ymin, double xmax, double ymax, double zmin = 0,
           double zmax = 0, double mmin = 0, double mmax = 0) {
  bbox_t b;
  b.kind = kind;
  b.xmin = xmin, b.xmax = xmax, b.ymin = ymin, b.ymax = ymax;
  b.zmin = zmin, b.zmax = zmax, b.mmin = mmin, b.mmax = mmax;
  return b;
}

// The comparison is exact, and NaN never equals itself, so an expected box must not contain NaN.
void expect_same(const bbox_t& got, const bbox_t& want, const char* name) {
  EXPECT_EQ(got.kind, want.kind) << name;
  EXPECT_EQ(got.xmin, want.xmin) << name;
  EXPECT_EQ(got.xmax, want.xmax) << name;
  EXPECT_EQ(got.ymin, want.ymin) << name;
  EXPECT_EQ(got.ymax, want.ymax) << name;
  EXPECT_EQ(got.zmin, want.zmin) << name;
  EXPECT_EQ(got.zmax, want.zmax) << name;
  EXPECT_EQ(got.mmin, want.mmin) << name;
  EXPECT_EQ(got.mmax, want.mmax) << name;
}

constexpr int32_t kFiniteZ = sunvex::kBoxFinite | sunvex::kBoxHasZ;
constexpr int32_t kFiniteM = sunvex::kBoxFinite | sunvex::kBoxHasM;

TEST(BBox, Expand) {
  struct Case {
    const char* name;
    bbox_t self, other, want;
  };
  // The kinds decide first, and ranges are merged only between two finite boxes. In the widening
  // case x 0..1 with -1..0.5 gives -1..1 and y 0..1 with 0.5..3 gives 0..3. Z and M are widened
  // too, although the box does not take on the other's Z bit.
  const Case cases[] = {
      {"empty takes the other's Z bit and values", box(0, 9, 9, 9, 9),
       box(kFiniteZ, 1, 2, 3, 4, 5, 6), box(kFiniteZ, 1, 2, 3, 4, 5, 6)},
      {"invalid takes the other", box(-1, 0, 0, 0, 0), box(kFiniteM, 1, 2, 3, 4, 0, 0, 7, 8),
       box(kFiniteM, 1, 2, 3, 4, 0, 0, 7, 8)},
      {"unbounded stays unbounded", box(1, 0, 0, 0, 0), box(2, -5, -5, 5, 5),
       box(1, 0, 0, 0, 0)},
      {"unbounded other makes it unbounded, values kept", box(kFiniteZ, 0, 0, 1, 1),
       box(1, -9, -9, 9, 9), box(1, 0, 0, 1, 1)},
      {"empty other: nothing", box(2, 0, 0, 1, 1), box(0, -9, -9, 9, 9), box(2, 0, 0, 1, 1)},
      {"invalid other: nothing", box(2, 0, 0, 1, 1), box(-1, -9, -9, 9, 9),
       box(2, 0, 0, 1, 1)},
      {"finite widens every range and keeps its kind", box(2, 0, 0, 1, 1, 0, 1, 0, 1),
       box(kFiniteZ, -1, 0.5, 0.5, 3, -2, 0.5, 0.5, 4), box(2, -1, 0, 1, 3, -2, 1, 0, 4)},
      {"NaN on the other side never wins", box(2, 0, 0, 1, 1, 0, 1, 0, 1),
       box(2, NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN), box(2, 0, 0, 1, 1, 0, 1, 0, 1)},
  };
  for (const auto& c : cases) {
    // `expand` changes the box in place, so it works on a copy of the constant case.
    bbox_t b = c.self;
    b.expand(c.other);
    expect_same(b, c.want, c.name);
  }
}

TEST(BBox, ExpandBySelfIsNoOp) {
  bbox_t b = box(2, 0, 0, 1, 1);
  // Here the argument is the very box being changed, so reading it after a partial update must do
  // no harm.
  b.expand(b);
  expect_same(b, box(2, 0, 0, 1, 1), "self");
}

TEST(BBox, ContainsIsStrict) {
  const bbox_t finite = box(2, 0, 0, 10, 5);
  struct Case {
    const char* name;
    bbox_t b;
    double x, y;
    bool want;
  };
  // The kind outranks the ranges: the empty and invalid boxes hold numbers that surround the point
  // and still answer false, while the unbounded one answers true with all its ranges at 0.
  const Case cases[] = {
      {"inside", finite, 5, 2, true},
      {"on the left edge", finite, 0, 2, false},
      {"on the top edge", finite, 5, 5, false},
      {"outside", finite, 11, 2, false},
      {"finite with Z", box(kFiniteZ, 0, 0, 10, 5), 5, 2, true},
      {"empty", box(0, 0, 0, 10, 5), 5, 2, false},
      {"invalid", box(-1, 0, 0, 10, 5), 5, 2, false},
      {"unbounded", box(1, 0, 0, 0, 0), 1e300, -1e300, true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.b.contains(c.x, c.y), c.want) << c.name;
}

TEST(BBox, Intersect) {
  const bbox_t a = box(2, 0, 0, 10, 10, 0, 5, 1, 2);
  // Each range takes the larger minimum and the smaller maximum: x 0..10 with 5..15 gives 5..10,
  // and y 0..10 with -5..8 gives 0..8. The resulting kind is 0 even for boxes that overlap, so a
  // caller has to look at the ranges and not at the kind.
  const bbox_t overlap = sunvex::bbox_intersect(a, box(2, 5, -5, 15, 8, 2, 9, 0, 1.5));
  expect_same(overlap, box(0, 5, 0, 10, 8, 2, 5, 1, 1.5), "overlapping");

  // Boxes that do not meet give a reversed range, here x from 20 to 10, while y stays in order.
  const bbox_t apart = sunvex::bbox_intersect(a, box(2, 20, 0, 30, 10));
  EXPECT_EQ(apart.kind, 0);
  EXPECT_LT(apart.xmax, apart.xmin);
  EXPECT_GE(apart.ymax, apart.ymin);

  const bbox_t above = sunvex::bbox_intersect(a, box(2, 0, 20, 10, 30));
  EXPECT_LT(above.ymax, above.ymin);
}

TEST(BBox, ClearEmpties) {
  bbox_t b = box(kFiniteZ, 0, 0, 1, 1);
  b.clear();
  EXPECT_EQ(b.kind, sunvex::kBoxEmpty);
  // The point lies inside the former ranges, so this shows that the cleared kind alone is enough
  // to exclude it.
  EXPECT_FALSE(b.contains(0.5, 0.5));
}

}  // namespace

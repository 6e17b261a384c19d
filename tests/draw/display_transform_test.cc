// test-label: draw
#include "draw/display_transform.h"

#include <gtest/gtest.h>

#include <cmath>

#include <vector>

#include "tests/support/shape_builder.h"

namespace {

// A one-part shape of the given shapefile code (3 polyline, 5 polygon).
sunvex::shp_t make_shape(uint32_t code, std::vector<double> xy) {
  shape_test::Shape s;
  s.code = code;
  s.kind = code == 3 ? 50 : 51;
  s.parts = {0};
  s.xy = std::move(xy);
  const std::vector<uint8_t> bytes = shape_test::build(s);
  sunvex::shp_t shape;
  shape.assign_bytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return shape;
}

struct RotationCounter {
  int calls = 0;
  void OnRotation(DisplayTransform*) { ++calls; }
};

TEST(DisplayTransform, UnitsAndResolution) {
  const struct { int32_t units; double inch; } cases[] = {{0, 2.54000508}, {1, 1}, {9, 0.0254000508}, {7, 25.4000508}};
  for (const auto& c : cases) {
    DisplayTransform t({0, 0, 100, 100}, c.units, 96, 1);
    EXPECT_NEAR(t.InchInMapUnits(), c.inch, 1e-12) << c.units;
    EXPECT_NEAR(t.resolution, c.inch / 96, 1e-15);
  }
  EXPECT_EQ(metres_to_units(6, 72963.24), 39.37);
  EXPECT_EQ(metres_to_units(99, 5), 5);
}

TEST(DisplayTransform, MapToDeviceAndBack) {
  DisplayTransform t({0, 0, 200, 100}, 9, 96, 1000);
  t.SetCentreAndScale(500, 300, 0);
  const double r = t.resolution;
  const double xy[] = {500 + r, 300, 500, 300 + r, 1e12, -1e12};
  PointF p[3];
  t.MapToDevice(xy, 3, p);
  EXPECT_NEAR(p[0].x, 101, 1e-3);  // one step east: one pixel right of the centre
  EXPECT_NEAR(p[0].y, 50, 1e-3);
  EXPECT_NEAR(p[1].x, 100, 1e-3);  // one step north: one pixel up
  EXPECT_NEAR(p[1].y, 49, 1e-3);
  EXPECT_EQ(p[2].x, 500000.0f);    // clamped
  EXPECT_EQ(p[2].y, 500000.0f);
  double back[4];
  t.DeviceToMap(2, back, p);
  EXPECT_NEAR(back[0], 500 + r, 1e-6);
  EXPECT_NEAR(back[3], 300 + r, 1e-6);
  EXPECT_NEAR(t.visible_extent.xmin, 500 - 100 * r, 1e-6);
  EXPECT_NEAR(t.visible_extent.ymax, 300 + 50 * r, 1e-6);
}

TEST(DisplayTransform, RotationEventAndReferenceScale) {
  DisplayTransform t({0, 0, 100, 100}, 9, 96, 1);
  RotationCounter counter;
  event_subscribe(t.rotation_changed, make_member_delegate(&counter, &RotationCounter::OnRotation));
  t.SetRotation(90);
  t.SetRotation(90);  // the same value still raises the event
  EXPECT_EQ(counter.calls, 2);
  const double xy[] = {t.resolution, 0};
  PointF p;
  t.MapToDevice(xy, 1, &p);
  EXPECT_NEAR(p.x, 50, 1e-3);  // east turned clockwise: downwards
  EXPECT_NEAR(p.y, 51, 1e-3);
  EXPECT_FALSE(t.HasReferenceScale());
  t.reference_scale = 5000;
  EXPECT_TRUE(t.HasReferenceScale());
  t.units = 0;
  EXPECT_FALSE(t.HasReferenceScale());
}

TEST(DisplayTransform, FitExtent) {
  DisplayTransform t({0, 0, 200, 100}, 9, 96, 1);
  sunvex::bbox_t box;
  box.kind = sunvex::kBoxFinite;
  box.xmin = 0, box.xmax = 1000, box.ymin = 0, box.ymax = 100;
  t.FitExtent(box);
  EXPECT_NEAR(t.resolution, 5, 1e-9);  // 1000 map units over 200 pixels
  EXPECT_NEAR(t.centre[0], 500, 1e-9);
  const double before = t.resolution;
  box.xmax = box.xmin;  // no width: nothing happens
  t.FitExtent(box);
  EXPECT_EQ(t.resolution, before);
}

TEST(DisplayTransform, ShapeToDeviceKeepsMinimumCountsAndNesting) {
  DisplayTransform t({0, 0, 100, 100}, 9, 96, 1e9);  // everything falls on one device point
  const sunvex::shp_t ring = make_shape(5, {0, 0, 1, 0, 1, 1, 0, 0});
  PointF* points;
  int32_t* counts;
  int32_t parts;
  t.ShapeToDevice(ring, &points, &counts, &parts);
  ASSERT_EQ(parts, 1);
  EXPECT_EQ(counts[0], 4);  // a ring keeps four points
  EXPECT_EQ(t.points_key, DisplayTransform::kPointsKeyBase + 1);
  PointF* inner;
  int32_t* inner_counts;
  t.ShapeToDevice(ring, &inner, &inner_counts, &parts);
  EXPECT_NE(inner, points);  // a nested call gets arrays of its own
  t.ReleaseShapeBuffers();
  t.ReleaseShapeBuffers();
  EXPECT_EQ(t.points_key, DisplayTransform::kPointsKeyBase);
  EXPECT_EQ(t.parts_key, DisplayTransform::kPartsKeyBase);

  DisplayTransform plain({0, 0, 100, 100}, 9, 96, 1);
  const sunvex::shp_t line = make_shape(3, {0, 0, 0, 0, 1e-9, 0});
  plain.ShapeToDevice(line, &points, &counts, &parts);
  EXPECT_EQ(counts[0], 2);  // a polyline keeps two
  plain.ReleaseShapeBuffers();
}

}  // namespace

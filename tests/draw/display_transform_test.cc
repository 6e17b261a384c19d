// test-label: draw
#include "draw/display_transform.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>
#include <vector>

#include "core/scratch_buffer.h"
#include "draw/line_symbols.h"
#include "tests/support/shape_builder.h"
#include "tests/support/symbol_scene.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A shape of the given shapefile code (1 point, 3 polyline, 5 polygon, 8 multipoint) with
// the given part starts (none for points and multipoints).
sunvex::shp_t make_shape(uint32_t code, std::vector<double> xy, std::vector<int32_t> parts = {0}) {
  shape_test::Shape s;
  s.code = code;
  s.kind = code == 1 ? 52 : code == 3 ? 50 : code == 5 ? 51 : 53;
  if (code == 3 || code == 5) s.parts = std::move(parts);
  s.xy = std::move(xy);
  const std::vector<uint8_t> bytes = shape_test::build(s);
  sunvex::shp_t shape;
  shape.assign_bytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return shape;
}

sunvex::bbox_t box(double xmin, double ymin, double xmax, double ymax) {
  return sunvex::finite_bbox(xmin, ymin, xmax, ymax);
}

struct RotationCounter {
  int calls = 0;
  void OnRotation(DisplayTransform*) { ++calls; }
};

// Counts every event of a transform.
struct EventCounter {
  int device = 0, dpi = 0, rotation = 0, extent = 0;
  void OnDevice(DisplayTransform*) { ++device; }
  void OnDpi(DisplayTransform*) { ++dpi; }
  void OnRotation(DisplayTransform*) { ++rotation; }
  void OnExtent(DisplayTransform*) { ++extent; }
  void Listen(DisplayTransform& t) {
    event_subscribe(t.device_rect_changed, make_member_delegate(this, &EventCounter::OnDevice));
    event_subscribe(t.dpi_changed, make_member_delegate(this, &EventCounter::OnDpi));
    event_subscribe(t.rotation_changed, make_member_delegate(this, &EventCounter::OnRotation));
    event_subscribe(t.extent_changed, make_member_delegate(this, &EventCounter::OnExtent));
  }
};

// Resolution 1 (inches, scale = DPI), rotation 0: a map offset (dx, dy) from the centre is
// the device offset (dx, -dy) before any tilt.
std::unique_ptr<DisplayTransform> unit_transform(RectF device, double cx = 1000, double cy = 2000) {
  auto t = std::make_unique<DisplayTransform>(device, 1, 96, 96);
  t->SetCentreAndScale(cx, cy, 0);
  return t;
}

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

TEST(DisplayTransform, UnitsTable) {
  const struct {
    int32_t code;
    double metres_2;  // two metres in the code's units
  } cases[] = {{0, 2},       {1, 78.74},          {2, 5669.28},          {3, 6.561666666666667},
               {4, 2.187222222222222}, {5, 0.0012427398989898991}, {6, 0.001079173567401886},
               {7, 2000},    {8, 200},            {9, 2},                {10, 0.002},
               {11, 1.7986440586e-05}, {12, 20}, {13, 2}, {-1, 2}};
  for (const auto& c : cases) EXPECT_NEAR(metres_to_units(c.code, 2), c.metres_2, c.metres_2 * 1e-14) << c.code;

  const struct { int32_t units; double inch; } inches[] = {
      {0, 2.54000508}, {1, 1}, {9, 0.0254000508}, {7, 25.4000508}, {11, 2.2842825229779e-07}};
  for (const auto& c : inches) {
    DisplayTransform t({0, 0, 100, 100}, c.units, 96, 1);
    EXPECT_NEAR(t.InchInMapUnits(), c.inch, c.inch * 1e-12) << c.units;
    EXPECT_NEAR(t.resolution, c.inch / 96, c.inch * 1e-14);
  }
  EXPECT_EQ(DisplayTransform({0, 0, 1, 1}, 1, 96, 1).InchInMapUnits(), 1.0);  // exactly
}

TEST(DisplayTransform, ForwardAndInverseMatrices) {
  const double rotations[] = {0, 30, 90, -45, 180, 1234.5};
  for (double deg : rotations) {
    DisplayTransform t({0, 0, 200, 100}, 9, 96, 1000);
    t.SetRotation(deg);
    const double k = 1 / t.resolution, th = deg * kPi / 180;
    EXPECT_NEAR(t.forward[0], k * std::cos(th), 1e-9) << deg;
    EXPECT_NEAR(t.forward[1], k * std::sin(th), 1e-9) << deg;
    EXPECT_NEAR(t.forward[2], k * std::sin(th), 1e-9) << deg;
    EXPECT_NEAR(t.forward[3], -k * std::cos(th), 1e-9) << deg;
    // The inverse undoes the forward matrix.
    const double* f = t.forward;
    const double* i = t.inverse;
    EXPECT_NEAR(i[0] * f[0] + i[1] * f[2], 1, 1e-12);
    EXPECT_NEAR(i[0] * f[1] + i[1] * f[3], 0, 1e-12);
    EXPECT_NEAR(i[2] * f[0] + i[3] * f[2], 0, 1e-12);
    EXPECT_NEAR(i[2] * f[1] + i[3] * f[3], 1, 1e-12);
    // And device points go back to the map points they came from.
    const double xy[] = {t.centre[0] + 3.7, t.centre[1] - 1.25};
    PointF p;
    t.MapToDevice(xy, 1, &p);
    double back[2];
    t.DeviceToMap(1, back, &p);
    EXPECT_NEAR(back[0], xy[0], 1e-4);
    EXPECT_NEAR(back[1], xy[1], 1e-4);
  }
  // A zero resolution takes k = 1.
  DisplayTransform z({0, 0, 10, 10}, 9, 96, 0);
  EXPECT_EQ(z.forward[0], 1);
  EXPECT_EQ(z.forward[3], -1);
}

TEST(DisplayTransform, OnlyMapToDeviceClamps) {
  {
    auto t = unit_transform({0, 0, 100, 100}, 0, 0);
    const double far[] = {1e7, -1e7, -1e12, 1e12};
    PointF p[2];
    t->MapToDevice(far, 2, p);
    EXPECT_EQ(p[0].x, 500000.0f);
    EXPECT_EQ(p[0].y, 500000.0f);
    EXPECT_EQ(p[1].x, -500000.0f);
    EXPECT_EQ(p[1].y, -500000.0f);
    const RectF r = t->MapRectToDevice(box(-1e12, -1e12, 1e12, 1e12));
    EXPECT_EQ(r, (RectF{-500000, -500000, 500000, 500000}));
  }
  // Shapes are not clamped, nor are device points taken back to the map.
  auto t = unit_transform({0, 0, 100, 100}, 0, 0);
  const sunvex::shp_t line = make_shape(3, {0, 0, 1e7, 0});
  PointF* points;
  int32_t* counts;
  int32_t parts;
  t->ShapeToDevice(line, &points, &counts, &parts);
  ASSERT_EQ(counts[0], 2);
  EXPECT_EQ(points[1].x, 1e7f + 50);
  t->ReleaseShapeBuffers();
  const PointF far_device{3e6f, 50};
  double back[2];
  t->DeviceToMap(1, back, &far_device);
  EXPECT_EQ(back[0], 3e6 - 50);
}

TEST(DisplayTransform, BulkAndSinglePointsAgree) {
  // Points converted in bulk give the bits that each converted alone gives, clamps and NaN
  // included.
  DisplayTransform t({0, 0, 900, 600}, 9, 96, 12345.678);
  t.SetRotation(33.3);
  t.SetCentreAndScale(512345.25, 6712345.5, 0);
  const double xy[] = {512345.25, 6712345.5, 512999.1, 6711000.7, -1e12, 5, 512000.33, 1e15, NAN, 6712345.5,
                       512345.26, 6712345.49, 0.1, 0.2};
  constexpr int32_t kCount = 7;
  PointF bulk[kCount];
  t.MapToDevice(xy, kCount, bulk);
  for (int32_t i = 0; i < kCount; ++i) {
    PointF one;
    t.MapToDevice(xy + 2 * i, 1, &one);
    EXPECT_EQ(std::bit_cast<uint64_t>(bulk[i]), std::bit_cast<uint64_t>(one)) << i;
  }
  EXPECT_EQ(bulk[2].x, -500000.0f);
  EXPECT_TRUE(std::isnan(bulk[4].x));
}

TEST(DisplayTransform, TiltForwardRounding) {
  // Device 100 high: h2 = 200. Offsets (u, v) from the device centre (50, 50) and where the
  // tilt puts them (worked by hand: e.g. u 33, v -50: Y 50, A 17, B 46, K 8130,
  // u' = (268290 + 5000) / 10000 = 27, v' = -((138210 + 5000) / 10000) = -14).
  const struct { float u, v, tu, tv; } cases[] = {
      {0, 0, 0, 0},         // the centre stays
      {30, -50, 24, -14},   // above the centre: pulled in
      {33, -50, 27, -14},   // 26.829 rounds up
      {-33, -50, -27, -14}, // and away from zero below 0
      {30, 50, 39, 22},     // below the centre: pushed out
      {250, -50, 163, -14}, // u first clamped to h2
      {10, -400, 3, -47},   // v first clamped to -2 h2
      {10, 150, 33, 170},   // v clamped to h2
      {-7.9f, -20.6f, -6, -6},
      {3, -1, 3, 0},
  };
  for (const bool through_shape : {false, true}) {
    for (const auto& c : cases) {
      auto t = unit_transform({0, 0, 100, 100});
      t->SetTilted(true);
      const double xy[] = {t->centre[0] + c.u, t->centre[1] - c.v};
      PointF p;
      if (through_shape) {
        p = {};
        ASSERT_EQ(t->ShapePointsToDevice(xy, 1, &p, 52), 1);
      } else {
        t->MapToDevice(xy, 1, &p);
      }
      EXPECT_EQ(p.x, 50 + c.tu) << c.u << "," << c.v << " shape " << through_shape;
      EXPECT_EQ(p.y, 50 + c.tv) << c.u << "," << c.v << " shape " << through_shape;
    }
  }
  // Further up, the same horizontal offset shrinks towards the centre line.
  auto t = unit_transform({0, 0, 100, 100});
  t->SetTilted(true);
  float previous = 1e9f;
  for (int up = 0; up <= 200; up += 20) {
    const double xy[] = {t->centre[0] + 40, t->centre[1] + up};
    PointF p;
    t->MapToDevice(xy, 1, &p);
    EXPECT_LE(p.x - 50, previous) << up;
    EXPECT_LE(p.y, 50) << up;
    previous = p.x - 50;
  }
  EXPECT_LT(previous, 40);
  // SetTilted recomputes nothing and raises nothing.
  EventCounter events;
  events.Listen(*t);
  const sunvex::bbox_t before = t->visible_extent;
  t->SetTilted(false);
  EXPECT_FALSE(t->IsTilted());
  EXPECT_EQ(t->visible_extent.xmin, before.xmin);
  EXPECT_EQ(events.device + events.dpi + events.rotation + events.extent, 0);
}

TEST(DisplayTransform, TiltInverse) {
  // Device offsets on a tilted 100-high device and the map offsets (east, north) they come
  // back to; at or above the horizon (D <= 0) the offsets are kept as they are.
  const struct { float u, v; double east, north; } cases[] = {
      {0, 0, 0, 0},
      {27, -14, 33, 49},       // the tilt of (33, -50), back within the integer rounding
      {24, -14, 30, 49},
      {39, 22, 31, -45},
      {-20, -30, -34, 149},
      {5, 60, 3, -92},
      {10, -72, 10, 19414},    // just below the horizon: |R| > 4 h2 keeps u
      {10, -73, 10, 73},       // at the horizon: kept
      {10, -5000, 10, 5000},   // far above it: kept
      {900, 40, 900, -72},     // |u| > 4 h2 keeps u
      {1000, -10, 1000, 31},
  };
  for (const auto& c : cases) {
    auto t = unit_transform({0, 0, 100, 100});
    t->SetTilted(true);
    const PointF p{50 + c.u, 50 + c.v};
    double xy[2];
    t->DeviceToMap(1, xy, &p);
    EXPECT_EQ(xy[0] - t->centre[0], c.east) << c.u << "," << c.v;
    EXPECT_EQ(xy[1] - t->centre[1], c.north) << c.u << "," << c.v;
  }
  // A device of height 0 and points far outside: defined answers, no failure.
  auto flat = unit_transform({0, 50, 100, 50});
  flat->SetTilted(true);
  const PointF odd[] = {{50, 60}, {50, 40}, {3e38f, -3e38f}, {-3e38f, 3e38f}, {NAN, 1}};
  double xy[10];
  flat->DeviceToMap(5, xy, odd);
  EXPECT_EQ(xy[0] - flat->centre[0], 0);
  EXPECT_EQ(xy[1] - flat->centre[1], 0);  // v becomes -R = 0
  EXPECT_TRUE(std::isfinite(xy[4]) && std::isfinite(xy[5]));
  EXPECT_TRUE(std::isfinite(xy[6]) && std::isfinite(xy[7]));
  PointF fwd[2];
  const double map_xy[] = {flat->centre[0] + 5, flat->centre[1] + 5, 1e300, -1e300};
  flat->MapToDevice(map_xy, 2, fwd);
  EXPECT_EQ(fwd[0], (PointF{50, 50}));  // everything meets at the centre
  // The visible extent of a tilted view reaches further up than the untilted one.
  auto t = unit_transform({0, 0, 100, 100});
  const double plain_top = t->visible_extent.ymax;
  t->SetTilted(true);
  t->UpdateVisibleExtent();
  EXPECT_GT(t->visible_extent.ymax, plain_top);
}

TEST(DisplayTransform, FitExtentRefusesWithoutEvents) {
  sunvex::bbox_t not_finite = box(0, 0, 1000, 100);
  not_finite.kind = 0;
  const struct {
    RectF device;
    sunvex::bbox_t extent;
  } refused[] = {
      {{0, 0, 200, 100}, not_finite},
      {{0, 0, 200, 100}, box(5, 0, 5, 100)},  // no width
      {{0, 0, 200, 100}, box(0, 7, 1000, 7)}, // no height
      {{10, 0, 5, 100}, box(0, 0, 1000, 100)},  // empty device rectangle
      {RectF::EmptyValue(), box(0, 0, 1000, 100)},
  };
  for (const auto& c : refused) {
    DisplayTransform t(c.device, 9, 96, 1);
    EventCounter events;
    events.Listen(t);
    const double resolution = t.resolution, scale = t.scale, cx = t.centre[0];
    t.FitExtent(c.extent);
    EXPECT_EQ(t.resolution, resolution);
    EXPECT_EQ(t.scale, scale);
    EXPECT_EQ(t.centre[0], cx);
    EXPECT_EQ(events.extent, 0);
  }
  DisplayTransform t({0, 0, 200, 100}, 9, 96, 1);
  EventCounter events;
  events.Listen(t);
  t.FitExtent(box(0, 0, 1000, 100));
  EXPECT_NEAR(t.resolution, 5, 1e-9);  // 1000 map units over 200 pixels
  EXPECT_NEAR(t.scale, 5 * 96 / 0.0254000508, 1e-6);
  EXPECT_EQ(t.centre[0], 500);
  EXPECT_EQ(t.centre[1], 50);
  EXPECT_EQ(events.extent, 1);
  // Turned by 90 degrees the long side stands upright: 1000 map units over 100 pixels.
  t.SetRotation(90);
  t.FitExtent(box(0, 0, 1000, 100));
  EXPECT_NEAR(t.resolution, 10, 1e-9);
}

TEST(DisplayTransform, SetDeviceRectModes) {
  struct Case {
    const char* what;
    RectF from, to;
    int32_t mode;
    double rotation;
    double scale_factor;  // new scale / old scale; 0: refitted
    bool changes_rect;
  };
  const Case cases[] = {
      {"mode 0 keeps resolution and centre", {0, 0, 400, 300}, {0, 0, 800, 600}, 0, 0, 1, true},
      {"mode 1 keeps what is shown", {0, 0, 400, 300}, {0, 0, 800, 600}, 1, 0, 0.5, true},
      {"mode 1 follows the shorter side", {0, 0, 400, 300}, {10, 10, 310, 1010}, 1, 0, 1, true},
      {"mode 1 from the empty value", RectF::EmptyValue(), {0, 0, 800, 600}, 1, 0, -1.0 / 600, true},
      {"mode 1 to a zero side acts as mode 0", {0, 0, 400, 300}, {0, 0, 400, 0}, 1, 0, 1, true},
      {"mode 1 from a zero side refits", {0, 0, 400, 0}, {0, 0, 800, 600}, 1, 30, 0, true},
      {"other modes change nothing", {0, 0, 400, 300}, {0, 0, 800, 600}, 2, 0, 1, false},
  };
  for (const Case& c : cases) {
    DisplayTransform t(c.from, 9, 96, 1);
    t.SetRotation(c.rotation);
    t.SetCentreAndScale(100, 200, 5000);
    const sunvex::bbox_t before = t.visible_extent;
    const double scale = t.scale, resolution = t.resolution;
    EventCounter events;
    events.Listen(t);
    t.SetDeviceRect(c.to, c.mode);
    EXPECT_EQ(events.device, 1) << c.what;
    EXPECT_EQ(t.device_rect, c.changes_rect ? c.to : c.from) << c.what;
    EXPECT_EQ(t.frame_rect, c.from) << c.what;  // the frame rectangle is the owner's
    if (c.changes_rect) {
      EXPECT_EQ(t.device_centre[0], (c.to.x0 + c.to.x1) / 2) << c.what;
      EXPECT_EQ(t.device_centre[1], (c.to.y0 + c.to.y1) / 2) << c.what;
    }
    if (c.scale_factor == 0) {
      // The previous extent shown again, whole, about its centre.
      EXPECT_EQ(events.extent, 1) << c.what;
      EXPECT_NEAR(t.centre[0], (before.xmin + before.xmax) / 2, 1e-9) << c.what;
      EXPECT_NEAR(t.centre[1], (before.ymin + before.ymax) / 2, 1e-9) << c.what;
      EXPECT_LE(t.visible_extent.xmin, before.xmin + 1e-9) << c.what;
      EXPECT_GE(t.visible_extent.ymax, before.ymax - 1e-9) << c.what;
    } else {
      EXPECT_EQ(events.extent, 0) << c.what;
      EXPECT_NEAR(t.scale, scale * c.scale_factor, std::fabs(scale) * 1e-12) << c.what;
      if (c.scale_factor == 1) {
        EXPECT_EQ(t.resolution, resolution) << c.what;
      }
      EXPECT_EQ(t.centre[0], 100) << c.what;
    }
  }
  // Mode 0 shows more of the map in a larger rectangle.
  DisplayTransform t({0, 0, 400, 300}, 9, 96, 5000);
  const double width = t.visible_extent.xmax - t.visible_extent.xmin;
  t.SetDeviceRect({0, 0, 800, 600}, 0);
  EXPECT_NEAR(t.visible_extent.xmax - t.visible_extent.xmin, 2 * width, 1e-9);
  t.SetFrameRect({1, 2, 3, 4});
  EXPECT_EQ(t.frame_rect, (RectF{1, 2, 3, 4}));
  EXPECT_EQ(t.device_rect, (RectF{0, 0, 800, 600}));
}

TEST(DisplayTransform, SettersAndTheirEvents) {
  DisplayTransform t({0, 0, 100, 100}, 9, 96, 1000);
  EventCounter events;
  events.Listen(t);
  t.SetRotation(90);
  const double f1 = t.forward[1];
  t.SetRotation(90);  // the same value: the event, no recomputation
  EXPECT_EQ(events.rotation, 2);
  EXPECT_EQ(t.forward[1], f1);

  for (const double scale : {0.0, -5.0, 1000.0}) {  // moves the centre only
    t.SetCentreAndScale(7, 8, scale);
    EXPECT_EQ(t.scale, 1000);
    EXPECT_EQ(t.centre[0], 7);
  }
  t.SetCentreAndScale(7, 8, 2000);
  EXPECT_EQ(t.scale, 2000);
  EXPECT_EQ(events.extent, 4);

  t.SetDpi(192);
  EXPECT_EQ(events.dpi, 1);
  EXPECT_NEAR(t.resolution, 0.0254000508 * 2000 / 192, 1e-15);
}

TEST(DisplayTransform, PointCountPadding) {
  // Every point falls on one device point at this scale (a map unit is 4e-12 pixels).
  DisplayTransform t({0, 0, 100, 100}, 9, 96, 1e13);
  const struct {
    const char* what;
    sunvex::shp_t shape;
    std::vector<int32_t> counts;
  } cases[] = {
      {"polyline", make_shape(3, {0, 0, 1, 0, 1, 1}), {2}},
      {"polygon ring", make_shape(5, {0, 0, 1, 0, 1, 1, 0, 0}), {4}},
      {"point", make_shape(1, {3, 4}), {1}},
      {"multipoint", make_shape(8, {0, 0, 1, 1, 2, 2}), {1}},
      {"one-point polyline", make_shape(3, {0, 0}), {1}},
      {"polyline of two parts", make_shape(3, {0, 0, 1, 1, 2, 2, 0, 0, 1, 1}, {0, 3}), {2, 2}},
      {"three-point ring and an empty part", make_shape(5, {0, 0, 1, 0, 1, 1}, {0, 3}), {3, 0}},
  };
  for (const auto& c : cases) {
    PointF* points;
    int32_t* counts;
    int32_t parts;
    t.ShapeToDevice(c.shape, &points, &counts, &parts);
    ASSERT_EQ(parts, static_cast<int32_t>(c.counts.size())) << c.what;
    int32_t total = 0;
    for (int32_t i = 0; i < parts; ++i) {
      EXPECT_EQ(counts[i], c.counts[i]) << c.what << " part " << i;
      total += counts[i];
    }
    for (int32_t i = 1; i < total; ++i) EXPECT_EQ(points[i], points[0]) << c.what;
    t.ReleaseShapeBuffers();
  }
  // Distinct device points are all kept; consecutive duplicates (as floats) are dropped.
  DisplayTransform plain({0, 0, 100, 100}, 1, 96, 96);
  const double xy[] = {0, 0, 1, 0, 1, 1e-9, 2, 0, 2, 0, 3, 0};
  PointF out[8];
  EXPECT_EQ(plain.ShapePointsToDevice(xy, 6, out, 50), 4);
  EXPECT_EQ(out[3], (PointF{53, 50}));
}

TEST(DisplayTransform, DrawingManyShapesKeepsOneScratchBufferAtTheLargest) {
  // 10,000 polylines of 2 to 51 points and one of 3,000 in the middle, each drawn by a line
  // symbol: the thread's point buffer ends at the largest request, and no deeper level is
  // ever used. (Nothing else in this program asks for more than the 4096-byte minimum.)
  struct CountingCanvas : RecordingCanvas {
    int lines = 0;
    void DrawPolyline(const Pen*, const PointF*, int32_t) override { ++lines; }
  } canvas;
  SymbolScene scene;
  scene.ctx.canvas = &canvas;
  SimpleLineSymbol symbol;
  symbol.Width = 1;
  symbol.Color = 0xff0000ff;
  constexpr int32_t kLargest = 3000;
  auto line_of = [](int32_t n) {
    std::vector<PointF> part;
    for (int32_t k = 0; k < n; ++k) part.push_back({static_cast<float>(k % 200), static_cast<float>((k * 7) % 200)});
    return SymbolScene::shape({part});
  };
  std::vector<sunvex::shp_t> lines;
  for (int32_t n = 2; n < 52; ++n) lines.push_back(line_of(n));
  const sunvex::shp_t largest = line_of(kLargest);
  for (int i = 0; i < 10000; ++i) {
    symbol.Draw(scene.ctx, i == 5000 ? largest : lines[static_cast<size_t>(i) % lines.size()]);
    ASSERT_EQ(scene.transform.points_key, DisplayTransform::kPointsKeyBase);
    if (i % 1000 == 0) canvas.calls.clear();
  }
  EXPECT_EQ(canvas.lines, 10000);
  EXPECT_EQ(thread_scratch_buffer_size(DisplayTransform::kPointsKeyBase), (kLargest + 4) * sizeof(PointF));
  EXPECT_LE(thread_scratch_buffer_size(DisplayTransform::kPointsKeyBase + 1), 4096u);
  EXPECT_EQ(thread_scratch_buffer_size(DisplayTransform::kPartsKeyBase), 4096u);
}

TEST(SphericalDistance, LawOfCosines) {
  const struct { double lat1, lon1, lat2, lon2, metres; } cases[] = {
      {0, 0, 0, 1, 111194.8742964},     // one degree of the equator
      {0, 0, 1, 0, 111194.8742964},     // one degree of a meridian
      {10, 20, 10, 20, 0},
      {0, 0, 0, 180, 180 * 111194.8742964},
      {0, 0, 90, 0, 90 * 111194.8742964},
      {60, 0, 60, 1, 55596.9079},       // shorter than the parallel's 55597.44
      {51.5, -0.12, 48.85, 2.35, 343127.7163},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(spherical_distance_deg(c.lat1, c.lon1, c.lat2, c.lon2), c.metres, 0.01) << c.lat1 << "," << c.lon1;
  EXPECT_NEAR(spherical_distance(0, 0, 0, kPi / 2), kPi / 2, 1e-15);
  EXPECT_NEAR(spherical_distance(kPi / 2, 0, -kPi / 2, 1), kPi, 1e-7);
}

}  // namespace

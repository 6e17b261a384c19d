// test-label: mapwindow
// Where the identify callout's tail points: on the clicked feature as seen on the screen.
#include "ui/mapwindow/elements/snap_to_feature.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "draw/display_transform.h"
#include "geodata/spatial_reference.h"
#include "tests/support/memory_dataset.h"
#include "tests/support/symbol_scene.h"

namespace {

using Pexlor::UI::MapPoint;
using Pexlor::UI::snap_to_feature;

// One feature class holding one feature; the view maps device (x, y) to map (x, 200 - y).
struct Snap {
  Snap() : table(&workspace, sunvex::str_t(u"t"), {u"Shape"}) {
    table.Field(0)->Type = static_cast<int32_t>(Pexlor::GeoDatabase::FieldType::Geometry);
    table.SetShapeFieldName(sunvex::str_t(u"Shape"));
  }
  void Hold(const sunvex::shp_t& shape) { table.rows = {{qzd::qzd_variant_t::from_shape(shape)}}; }
  // Snaps a click given in device pixels; the answer in device pixels too.
  PointF At(PointF click) {
    const MapPoint map = snap_to_feature(&table, 1, scene.transform, {click.x, 200.0 - click.y});
    return {static_cast<float>(map.x), static_cast<float>(200.0 - map.y)};
  }

  geo_test::MemoryWorkspace workspace{false};
  geo_test::MemoryTable table;
  SymbolScene scene;
};

void expect_near(PointF got, PointF want) {
  EXPECT_NEAR(got.x, want.x, 1e-3);
  EXPECT_NEAR(got.y, want.y, 1e-3);
}

TEST(SnapToFeature, LinesGiveTheNearestVertexOrPerpendicularFoot) {
  Snap s;
  s.Hold(SymbolScene::shape({{{20, 20}, {180, 20}, {180, 120}}}));
  struct Case {
    const char* what;
    PointF click;
    PointF anchor;
  } cases[] = {
      {"on a vertex", {180, 20}, {180, 20}},
      {"beside the middle of a long segment", {100, 27}, {100, 20}},
      {"beside the second segment", {170, 70}, {180, 70}},
      {"beyond the end: the end vertex", {200, 140}, {180, 120}},
      {"before the start", {5, 5}, {20, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_near(s.At(c.click), c.anchor);
  }
}

TEST(SnapToFeature, PolygonsKeepAClickInsideAndSnapOneOutsideToTheOpenChain) {
  Snap s;
  // A square ring whose first and last vertices are (20, 20) and (20, 180): the closing
  // segment is the left edge, which is reached only through those two vertices.
  s.Hold(SymbolScene::shape({{{20, 20}, {180, 20}, {180, 180}, {20, 180}}}, true));
  expect_near(s.At({100, 100}), {100, 100});  // inside: the click itself
  expect_near(s.At({100, 10}), {100, 20});    // outside above: the top edge's foot
  expect_near(s.At({190, 60}), {180, 60});    // outside right
  // Left of the left edge at its middle: the nearest end vertex of the closing segment.
  const PointF left = s.At({10, 90});
  EXPECT_NEAR(left.x, 20, 1e-3);
  EXPECT_TRUE(std::fabs(left.y - 20) < 1e-3 || std::fabs(left.y - 180) < 1e-3) << left.y;

  // A ring with a hole: a click in the hole is outside (even-odd) and snaps to the hole.
  s.Hold(SymbolScene::shape({{{20, 20}, {180, 20}, {180, 180}, {20, 180}}, {{80, 80}, {120, 80}, {120, 120}, {80, 120}}},
                            true));
  expect_near(s.At({100, 84}), {100, 80});
  expect_near(s.At({50, 50}), {50, 50});
}

TEST(SnapToFeature, PointsGiveThePointAndAnythingElseTheClick) {
  Snap s;
  s.Hold(SymbolScene::point({60, 70}));
  expect_near(s.At({90, 90}), {60, 70});

  // A multipoint, a missing row, a value that is no shape, no feature class: the click.
  shape_test::Shape multi;
  multi.code = 8;
  multi.kind = 53;
  multi.xy = {10, 10, 20, 20};
  const std::vector<uint8_t> bytes = shape_test::build(multi);
  sunvex::shp_t multipoint;
  multipoint.assign_bytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  s.Hold(multipoint);
  expect_near(s.At({90, 90}), {90, 90});
  s.table.rows.clear();
  expect_near(s.At({90, 90}), {90, 90});
  s.table.rows = {{qzd::qzd_variant_t()}};
  expect_near(s.At({90, 90}), {90, 90});
  const MapPoint click{3, 4};
  EXPECT_EQ(snap_to_feature(nullptr, 1, s.scene.transform, click), click);
}

TEST(SnapToFeature, AFeatureInAnotherReferenceIsSnappedAsDrawn) {
  // The view in Mercator metres, the data in geographic degrees: the anchor is the point in
  // the view's coordinates.
  Snap s;
  auto& cache = Pexlor::GeoDatabase::SpatialReferenceCache::Instance();
  auto* mercator = cache.Get(sunvex::str_t(u"+proj=merc +ellps=WGS84 +units=m +no_defs"));
  ASSERT_NE(mercator, nullptr);
  s.table.Geo().spatial_reference = cache.DefaultGeographic();
  s.scene.transform.spatial_reference = mercator;
  s.Hold(sunvex::make_point_shape(10, 0));
  const MapPoint anchor = snap_to_feature(&s.table, 1, s.scene.transform, {0, 0});
  EXPECT_NEAR(anchor.x, 1113194.9, 1.0);
  EXPECT_NEAR(anchor.y, 0, 1e-6);
}

}  // namespace

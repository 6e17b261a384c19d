// test-label: map
// Identify over real areas read from the shapefiles (the Natural Earth countries, the North
// Carolina counties), drawn as the demo map draws them: a click just inside an area's border
// names that area, never the neighbour across the border, however near that one's outline
// lies. The click points are computed from the shapes: 2 pixels in from the middle of a
// border that the area shares with a neighbour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "draw/display_transform.h"
#include "geodata/shape_geometry.h"
#include "geodata/shape_workspace.h"
#include "map/feature_layer.h"
#include "map/map_object.h"
#include "map/xml_project.h"
#include "tests/support/border_clicks.h"

namespace {

using testsupport::Areas;
using testsupport::Click;
using testsupport::clicks_inside_borders;
using testsupport::holders;
using testsupport::read_areas;
using sunvex::str_t;
using sunvex::xy_t;

// One polygon layer of the demo map over the shapefile `table`, outlined `width_mm` wide.
std::string project(const char* table, const char* name_field, const char* width_mm) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<Tavrun><Map Name="m" MapUnits="11"><CoordSys Proj4String="+proj=longlat +datum=WGS84 +no_defs"/><Layers>
<FeatureLayer Name="areas" DisplayField=")") +
         name_field + R"("><FeatureClass Name=")" + table + R"("/><Renderers><ShapeRenderer>
<SimpleSymbolAssigner Label="areas"><SimpleFillSymbol Type="1" Color="0,0,0,0" ColorBack="0,0,0,0">
<Border><SimpleLineSymbol Width=")" +
         width_mm + R"(" Color="110,70,40,255"/></Border></SimpleFillSymbol></SimpleSymbolAssigner>
</ShapeRenderer></Renderers></FeatureLayer></Layers></Map></Tavrun>)";
}

class IdentifyBordersTest : public ::testing::Test {
 protected:
  // The map of one layer, shown in a view `width` x `height` pixels at 96 DPI over `extent`.
  void Load(const char* table, const char* name_field, const char* width_mm, int width, int height,
            const sunvex::bbox_t& extent) {
    const std::filesystem::path data = std::filesystem::canonical(TRELMOSS_DATA_DIR);
    auto* folder = Pexlor::GeoDatabaseShape::GetWorkspaceForFolder(str_t(data.string().c_str()));
    ASSERT_NE(folder, nullptr);
    const std::string text = project(table, name_field, width_mm);
    ASSERT_TRUE(read_xml_project({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, folder, 1, maps_));
    ASSERT_EQ(maps_.size(), 1u);
    transform_ = std::make_unique<DisplayTransform>(
        RectF{0, 0, static_cast<float>(width), static_cast<float>(height)}, 11, 96, 1);
    transform_->FitExtent(extent);
    transform_->spatial_reference = maps_[0]->GetSpatialReference();
  }
  // The label of the first hit at the point, or "(nothing)".
  std::string FirstHit(xy_t p) {
    std::vector<IdentifyHit> hits;
    EXPECT_TRUE(maps_[0]->Identify(hits, p.x, p.y, *transform_));
    return hits.empty() ? std::string("(nothing)") : sunvex::to_utf8_std_string(hits[0].label);
  }
  // Every click names the area it lies in; the neighbour across the border is found too
  // (it lies within the tolerance), only later.
  void ExpectClicksNameTheirArea(const Areas& areas, size_t at_least) {
    const std::vector<Click> clicks = clicks_inside_borders(areas, 2 * transform_->resolution);
    ASSERT_GE(clicks.size(), at_least);
    size_t neighbours_found = 0;
    for (const Click& c : clicks) {
      std::vector<IdentifyHit> hits;
      ASSERT_TRUE(maps_[0]->Identify(hits, c.at.x, c.at.y, *transform_));
      ASSERT_FALSE(hits.empty()) << areas.names[c.area];
      EXPECT_EQ(sunvex::to_utf8_std_string(hits[0].label), areas.names[c.area])
          << "2 px inside " << areas.names[c.area] << " at (" << c.at.x << ", " << c.at.y << "), next to "
          << areas.names[c.neighbour];
      EXPECT_EQ(hits[0].distance, 0);
      for (size_t k = 1; k < hits.size(); ++k) {
        EXPECT_GT(hits[k].distance, 0) << areas.names[c.area];
        if (sunvex::to_utf8_std_string(hits[k].label) == areas.names[c.neighbour]) ++neighbours_found;
      }
    }
    // The neighbour's outline lies within a millimetre: identify does see it.
    EXPECT_GE(neighbours_found, clicks.size() / 2);
  }

  std::vector<std::unique_ptr<MapObject>> maps_;
  std::unique_ptr<DisplayTransform> transform_;
};

TEST_F(IdentifyBordersTest, AClickJustInsideACountysBorderNamesThatCounty) {
  // The North Carolina view of a window 800 pixels wide.
  Load("nc", "NAME", "0.2", 800, 450, sunvex::finite_bbox(-84.4, 33.8, -75.4, 36.6));
  ExpectClicksNameTheirArea(read_areas("nc", "NAME"), 50);
}

TEST_F(IdentifyBordersTest, AClickJustInsideACountrysBorderNamesThatCountry) {
  // The whole world in a window 1600 pixels wide.
  Load("naturalearth_lowres", "name", "0.3", 1600, 900, sunvex::finite_bbox(-180, -90, 180, 90));
  const Areas countries = read_areas("naturalearth_lowres", "name");
  ExpectClicksNameTheirArea(countries, 50);

  // Two clicks near a border, each checked against the shapes first.
  struct Case {
    const char* what;
    xy_t at;
    const char* country;
  } cases[] = {
      {"Gabon near Equatorial Guinea", {11.0, 0.8}, "Gabon"},
      {"Swedish Lapland, 19 deg 30' E 67 deg 30' N", {19.5, 67.5}, "Sweden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<size_t> in = holders(countries, c.at);
    ASSERT_EQ(in.size(), 1u);
    ASSERT_EQ(countries.names[in[0]], c.country);
    EXPECT_EQ(FirstHit(c.at), c.country);
  }
}

}  // namespace

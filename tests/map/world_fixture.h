// The map tests' XML project fixture (tests/map/data/world_project.xml) and the in-memory
// workspace it reads from: the feature classes "countries" and "cities" and the raster
// datasets "relief_1" (resolution 1) and "imagery_1", "imagery_4", "imagery_16" (their
// resolutions), each over the whole world.
#pragma once

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "map/map_object.h"
#include "map/xml_project.h"
#include "tests/support/memory_dataset.h"
#include "tests/support/memory_raster.h"

namespace world_test {

using Pexlor::GeoDatabase::FieldType;
using sunvex::str_t;

class WorldWorkspace {
 public:
  WorldWorkspace()
      : countries_(&workspace, str_t(u"countries"), {u"NAME", u"POP", u"AREA", u"Shape"}),
        cities_(&workspace, str_t(u"cities"), {u"NAME", u"RANK", u"Shape"}) {
    const FieldType country_types[] = {FieldType::String, FieldType::Integer, FieldType::Double, FieldType::Geometry};
    for (int i = 0; i < 4; ++i) countries_.Field(i)->Type = static_cast<int32_t>(country_types[i]);
    const FieldType city_types[] = {FieldType::String, FieldType::Short, FieldType::Geometry};
    for (int i = 0; i < 3; ++i) cities_.Field(i)->Type = static_cast<int32_t>(city_types[i]);
    countries_.SetShapeFieldName(str_t(u"Shape"));
    cities_.SetShapeFieldName(str_t(u"Shape"));
    workspace.datasets[str_t(u"countries")] = &countries_;
    workspace.datasets[str_t(u"cities")] = &cities_;
    const std::pair<const char16_t*, double> rasters[] = {
        {u"relief_1", 1}, {u"imagery_1", 1}, {u"imagery_4", 4}, {u"imagery_16", 16}};
    for (const auto& [name, resolution] : rasters) {
      auto raster = std::make_unique<geo_test::MemoryRasterDataset>(&workspace, str_t(name), resolution,
                                                                     sunvex::finite_bbox(-180, -90, 180, 90));
      workspace.datasets[str_t(name)] = raster.get();
      rasters_[str_t(name)] = std::move(raster);
    }
  }
  geo_test::MemoryTable* countries() { return &countries_; }
  geo_test::MemoryTable* cities() { return &cities_; }
  geo_test::MemoryRasterDataset* raster(const char16_t* name) { return rasters_.at(str_t(name)).get(); }

  geo_test::MemoryWorkspace workspace{false};

 private:
  geo_test::MemoryTable countries_;
  geo_test::MemoryTable cities_;
  std::map<str_t, std::unique_ptr<geo_test::MemoryRasterDataset>> rasters_;
};

inline std::string fixture_text() {
  std::ifstream in(std::string(TRELMOSS_SOURCE_DIR) + "/tests/map/data/world_project.xml", std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The fixture with its "Land" group written `repeat` times (a larger project of the same
// kind, for benchmarks); empty when the group is missing.
inline std::string fixture_text_with_land(int repeat) {
  std::string text = fixture_text();
  const size_t begin = text.find("<GroupLayer Name=\"Land\">");
  const size_t end = text.find("</GroupLayer>", begin);
  if (begin == std::string::npos || end == std::string::npos) return {};
  const std::string group = text.substr(begin, end + 13 - begin);
  std::string groups;
  for (int i = 0; i < repeat; ++i) groups += group;
  return text.replace(begin, group.size(), groups);
}

// `count` copies of the fixture's map read from the workspace.
inline std::vector<std::unique_ptr<MapObject>> load_fixture(WorldWorkspace& ws, int32_t count) {
  const std::string text = fixture_text();
  std::vector<std::unique_ptr<MapObject>> maps;
  read_xml_project({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, &ws.workspace, count, maps);
  return maps;
}

}  // namespace world_test

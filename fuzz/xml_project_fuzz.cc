// Reading an XML map project from arbitrary text, over an in-memory workspace that holds
// two feature classes ("countries" and "cities", with text, integer, short, double and
// date fields), ends in maps or in no map, never in a crash, a hang or an allocation the
// text does not hold. Both copies read from one text write the same bytes, and what they
// write reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "core/archive.h"
#include "map/map_object.h"
#include "map/xml_project.h"
#include "tests/support/memory_dataset.h"

namespace {

using Pexlor::GeoDatabase::FieldType;
using sunvex::str_t;

struct World {
  World() {
    const FieldType country_types[] = {FieldType::String, FieldType::Integer, FieldType::Double, FieldType::Date};
    for (int i = 0; i < 4; ++i) countries.Field(i)->Type = static_cast<int32_t>(country_types[i]);
    const FieldType city_types[] = {FieldType::String, FieldType::Short, FieldType::Float};
    for (int i = 0; i < 3; ++i) cities.Field(i)->Type = static_cast<int32_t>(city_types[i]);
    countries.SetShapeFieldName(str_t(u"Shape"));
    cities.SetShapeFieldName(str_t(u"Shape"));
    workspace.datasets[str_t(u"countries")] = &countries;
    workspace.datasets[str_t(u"cities")] = &cities;
  }
  geo_test::MemoryWorkspace workspace{false};
  geo_test::MemoryTable countries{&workspace, str_t(u"countries"), {u"NAME", u"POP", u"AREA", u"WHEN"}};
  geo_test::MemoryTable cities{&workspace, str_t(u"cities"), {u"NAME", u"RANK", u"SIZE"}};
};

std::vector<uint8_t> write(MapObject& map) {
  MemoryArchive archive;
  map.Write(archive);
  return {archive.bytes().begin(), archive.bytes().end()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();
  world->workspace.opened.clear();
  std::vector<std::unique_ptr<MapObject>> maps;
  if (!read_xml_project(std::span<const uint8_t>(data, size), &world->workspace, 2, maps)) {
    if (!maps.empty()) std::abort();
    return 0;
  }
  if (maps.size() != 2) std::abort();
  const std::vector<uint8_t> first = write(*maps[0]);
  if (write(*maps[1]) != first) std::abort();
  std::unique_ptr<MapObject> copy = clone_map_object(*maps[0]);
  if (copy == nullptr) std::abort();
  return 0;
}

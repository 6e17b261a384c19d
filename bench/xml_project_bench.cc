// Loading an XML map project into the six map copies the viewer draws with, beside
// TinyXML's bare parse of the same text (the floor: parsing once, building nothing). The
// project is the map tests' world fixture, and the same with its "Land" group repeated 50
// times (about 0.16 MB of text, 50 feature layers a copy). The datasets are in memory.
#include <benchmark/benchmark.h>

#include <tinyxml.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "map/map_object.h"
#include "map/xml_project.h"
#include "tests/support/memory_dataset.h"

namespace {

using Pexlor::GeoDatabase::FieldType;
using sunvex::str_t;

struct World {
  World() {
    const FieldType country_types[] = {FieldType::String, FieldType::Integer, FieldType::Double, FieldType::Geometry};
    for (int i = 0; i < 4; ++i) countries.Field(i)->Type = static_cast<int32_t>(country_types[i]);
    const FieldType city_types[] = {FieldType::String, FieldType::Short, FieldType::Geometry};
    for (int i = 0; i < 3; ++i) cities.Field(i)->Type = static_cast<int32_t>(city_types[i]);
    countries.SetShapeFieldName(str_t(u"Shape"));
    cities.SetShapeFieldName(str_t(u"Shape"));
    workspace.datasets[str_t(u"countries")] = &countries;
    workspace.datasets[str_t(u"cities")] = &cities;
  }
  geo_test::MemoryWorkspace workspace{false};
  geo_test::MemoryTable countries{&workspace, str_t(u"countries"), {u"NAME", u"POP", u"AREA", u"Shape"}};
  geo_test::MemoryTable cities{&workspace, str_t(u"cities"), {u"NAME", u"RANK", u"Shape"}};
};

// The fixture with its "Land" group written `repeat` times.
std::string project_text(int repeat) {
  std::ifstream in(std::string(TRELMOSS_SOURCE_DIR) + "/tests/map/data/world_project.xml", std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  std::string text = out.str();
  const size_t begin = text.find("<GroupLayer Name=\"Land\">");
  const size_t end = text.find("</GroupLayer>", begin);
  if (begin == std::string::npos || end == std::string::npos) return {};
  const std::string group = text.substr(begin, end + 13 - begin);
  std::string groups;
  for (int i = 0; i < repeat; ++i) groups += group;
  return text.replace(begin, group.size(), groups);
}

void BM_XmlProjectSixCopies(benchmark::State& state) {
  World world;
  const std::string text = project_text(static_cast<int>(state.range(0)));
  if (text.empty()) {
    state.SkipWithError("tests/map/data/world_project.xml is missing");
    return;
  }
  for (auto _ : state) {
    std::vector<std::unique_ptr<MapObject>> maps;
    world.workspace.opened.clear();
    if (!read_xml_project({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, &world.workspace, 6, maps)) {
      state.SkipWithError("the project did not load");
      break;
    }
    benchmark::DoNotOptimize(maps.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_XmlProjectSixCopies)->Arg(1)->Arg(50)->Unit(benchmark::kMicrosecond);

void BM_TinyXmlParseOnly(benchmark::State& state) {
  const std::string text = project_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    TiXmlDocument doc;
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (doc.Error()) {
      state.SkipWithError("the project does not parse");
      break;
    }
    benchmark::DoNotOptimize(doc.RootElement());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TinyXmlParseOnly)->Arg(1)->Arg(50)->Unit(benchmark::kMicrosecond);

}  // namespace

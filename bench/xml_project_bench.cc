// Loading an XML map project into the six map copies the viewer draws with, beside
// TinyXML's bare parse of the same text (the floor: parsing once, building nothing). The
// project is the map tests' world fixture, and the same with its "Land" group repeated 50
// times (about 0.16 MB of text, 50 feature layers a copy). The datasets are in memory.
#include <benchmark/benchmark.h>

#include <tinyxml.h>

#include <memory>
#include <string>
#include <vector>

#include "map/map_object.h"
#include "map/xml_project.h"
#include "tests/map/world_fixture.h"

namespace {


using World = world_test::WorldWorkspace;

std::string project_text(int repeat) { return world_test::fixture_text_with_land(repeat); }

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

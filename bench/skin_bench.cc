// The start-up step that reads the skin and the three languages, beside TinyXML's bare
// parse of the same four built-in texts. It runs once before the first window.
#include <benchmark/benchmark.h>

#include <tinyxml.h>

#include <string>

#include "platform/resources.h"
#include "platform/settings_store.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/skin.h"

namespace {

// Settings in memory, so that the benchmark reads and writes no file of the user's.
platform::SettingsStore& memory_settings() {
  static platform::SettingsStore store;
  return store;
}

void BM_LoadSkin(benchmark::State& state) {
  platform::set_user_settings(&memory_settings());
  for (auto _ : state) {
    const Pexlor::UI::SkinLoadReport report = Pexlor::UI::load_skin("/nonexistent/skin.xml");
    if (report.source != Pexlor::UI::SkinSource::kBuiltIn || Pexlor::UI::languages().infos.size() != 3) {
      state.SkipWithError("the built-in resources did not load");
      break;
    }
    benchmark::DoNotOptimize(Pexlor::UI::skin().size());
  }
  platform::set_user_settings(nullptr);
}
BENCHMARK(BM_LoadSkin)->Unit(benchmark::kMicrosecond);

void BM_TinyXmlParseOnly(benchmark::State& state) {
  std::string texts[4];
  const uint32_t ids[4] = {129, 131, 130, 280};
  for (int i = 0; i < 4; ++i) {
    const auto bytes = platform::find_resource("XML", ids[i]);
    if (!bytes) {
      state.SkipWithError("missing resource");
      return;
    }
    texts[i].assign(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  }
  for (auto _ : state) {
    for (const std::string& text : texts) {
      TiXmlDocument doc;
      doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
      benchmark::DoNotOptimize(doc.RootElement());
    }
  }
}
BENCHMARK(BM_TinyXmlParseOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

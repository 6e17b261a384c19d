// The left panel's free-text search over the demo map (Natural Earth countries and cities
// with their full-text index, made by scripts/make-demo with the built tools), beside SQLite
// FTS5 with the trigram tokenizer over the same label texts, in one run.
//
// trelmoss   `fill_search_results` as the panel runs it for a typed text: the document's
//            locator (at most 200 hits, minimum score 30), then per hit the layer's label
//            (`GetFeatureLabel`), the similarity to the typed text and the ordered vector
//            of hits
// sqlite     the same labels in an in-memory FTS5 table (one row per feature: layer index,
//            object id, label); per text `MATCH` on the text as a phrase, best first
//            (`ORDER BY rank`), at most 200 rows, each with its label
// Argument 0: twelve place names; 1: six word pieces that match many labels. Both count
// the hits and the label units they return; the counts differ because the
// locator also finds misspellings (scores below 100) that the trigram match does not.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/search_results.h"
#include "bench/bench_setup.h"
#include "geodata/geodatabase.h"
#include "geodata/query_filter.h"
#include "map/feature_layer.h"
#include "map/map_object.h"
#include "platform/headless_window.h"
#include "platform/text_convert.h"
#include "ui/mapwindow/map_host.h"
#include "ui/mapwindow/map_wnd.h"
#include "ui/toolkit/skin.h"

namespace {

// Place names typed as a user would (mostly one exact hit each), and word pieces that
// match many labels (up to the 200-hit limit).
const std::vector<const char16_t*> kNames = {u"London", u"Paris",  u"Tokyo",  u"Buenos Aires", u"Brazil", u"lon",
                                             u"Germany", u"Kingston", u"Rio de Janeiro", u"Lagos", u"Mexico", u"Cairo"};
const std::vector<const char16_t*> kPieces = {u"San", u"ina", u"land", u"ville", u"ton", u"ia"};
const std::vector<const char16_t*>& texts(const benchmark::State& state) { return state.range(0) == 0 ? kNames : kPieces; }

struct Fixture {
  BenchFolder folder{"trelmoss-search-bench-"};  // first: removed also when the constructor throws
  Fixture() : dir(folder.path()) {
    bench_make_demo(MKDB_PATH, folder);
    Pexlor::UI::load_skin("/nonexistent/trelmoss/skin.xml");
    wnd = std::make_unique<Pexlor::UI::MapWnd>();
    platform::WindowOptions o;
    o.rect = {0, 0, 640, 480};
    window = system.create_window(o, wnd.get());
    wnd->SetDocumentPath(sunvex::str_t(platform::utf8_to_utf16(dir + "/demo.map")));
    if (!wnd->OpenDocument(sunvex::str_t(u""))) throw std::runtime_error("the demo document did not open");
    MakeSqlite();
  }
  ~Fixture() {
    if (db != nullptr) sqlite3_close(db);
    wnd.reset();
  }

  // One FTS5 row per feature of every feature layer: its label.
  void MakeSqlite() {
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE VIRTUAL TABLE t USING fts5(label, layer UNINDEXED, oid UNINDEXED, tokenize='trigram')",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t(label, layer, oid) VALUES (?, ?, ?)", -1, &insert, nullptr);
    std::vector<FeatureLayer*> layers;
    Pexlor::UI::collect_feature_layers(wnd->GetMap()->GetLayers(), layers, true);
    for (size_t l = 0; l < layers.size(); ++l) {
      Pexlor::GeoDatabase::FeatureClass* fc = layers[l]->GetFeatureClass();
      if (fc == nullptr) continue;
      Pexlor::GeoDatabase::QueryFilter filter;
      filter.SubFields.insert(fc->OIDFieldName());
      Pexlor::GeoDatabase::CursorRef cursor(fc, fc->OpenCursor(&filter));
      if (!cursor || !cursor->Reset()) continue;
      std::vector<int64_t> ids;
      const int32_t oid = cursor->FieldIndex(fc->OIDFieldName());
      while (cursor->MoveNext()) {
        qzd::qzd_variant_t v;
        cursor->GetValue(oid, v);
        ids.push_back(v.type() == qzd::variant_type::kInt32 ? v.Get<int32_t>() : v.Get<int64_t>());
      }
      for (const int64_t id : ids) {
        const std::string label = platform::utf16_to_utf8(std::u16string(layers[l]->GetFeatureLabel(id).view()));
        sqlite3_bind_text(insert, 1, label.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 2, static_cast<int64_t>(l));
        sqlite3_bind_int64(insert, 3, id);
        sqlite3_step(insert);
        sqlite3_reset(insert);
        ++rows;
      }
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }

  std::string dir;
  platform::HeadlessWindowSystem system;
  std::unique_ptr<Pexlor::UI::MapWnd> wnd;
  platform::WindowId window = 0;
  sqlite3* db = nullptr;
  int64_t rows = 0;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_PanelSearch(benchmark::State& state) {
  Fixture* f_setup = bench_setup(state, [&]() -> Fixture& { return fixture(); });
  if (f_setup == nullptr) return;
  Fixture& f = *f_setup;
  Pexlor::App::SearchResults results;
  int64_t hits = 0, units = 0;
  for (auto _ : state) {
    for (const char16_t* text : texts(state)) {
      Pexlor::App::fill_search_results(f.wnd.get(), sunvex::str_t(text), sunvex::str_t(), false, results);
      hits += static_cast<int64_t>(results.Count());
      for (const IdentifyHit& h : results.hits()) units += h.label.length();
    }
  }
  state.counters["hits/iter"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
  state.counters["label_units/iter"] = static_cast<double>(units) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PanelSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SqliteFts5(benchmark::State& state) {
  Fixture* f_setup = bench_setup(state, [&]() -> Fixture& { return fixture(); });
  if (f_setup == nullptr) return;
  Fixture& f = *f_setup;
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(f.db, "SELECT layer, oid, label FROM t WHERE t MATCH ? ORDER BY rank LIMIT 200", -1, &query,
                     nullptr);
  int64_t hits = 0, units = 0;
  for (auto _ : state) {
    for (const char16_t* text : texts(state)) {
      const std::string phrase = "\"" + platform::utf16_to_utf8(text) + "\"";
      sqlite3_bind_text(query, 1, phrase.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(query) == SQLITE_ROW) {
        ++hits;
        units += sqlite3_column_bytes(query, 2);
      }
      sqlite3_reset(query);
    }
  }
  sqlite3_finalize(query);
  state.counters["hits/iter"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
  state.counters["label_bytes/iter"] = static_cast<double>(units) / static_cast<double>(state.iterations());
  state.counters["rows"] = static_cast<double>(f.rows);
}
BENCHMARK(BM_SqliteFts5)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The cost of keeping pushpins safe: 1,000 pins added one by one through the pushpin store
// (each insert inside the copy-aside journal: three files copied and synced, a marker
// written and removed) beside shapelib writing the same rows in place (SHPWriteObject,
// DBFWrite*) with nothing synced; and opening a store of 10,000 pins, its point index made
// anew (the index file removed first); and a KML file of 100,000 placemarks imported into
// an empty store (parsing, the rows and their point index, all in one journalled change);
// and opening a store of 100,000 pins, its index kept (the check of the index against the
// live rows runs at every opening), once with the pins spread over the world and once with
// every pin at one place: the two cost about the same.
#include <benchmark/benchmark.h>
#include <shapefil.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_setup.h"
#include "core/shape.h"
#include "geodata/shape_dataset.h"
#include "geodata/shape_workspace.h"
#include "platform/text_convert.h"
#include "pushpins/kml_import.h"
#include "pushpins/pushpin_store.h"

namespace {

namespace fs = std::filesystem;
using qzd::qzd_variant_t;
using sunvex::str_t;


std::vector<qzd_variant_t> pin(int i) {
  std::vector<qzd_variant_t> v(7);
  v[0].set_int32(0);
  v[1].set_shape(sunvex::make_point_shape(-180 + (i * 7) % 360, -80 + (i * 3) % 160));
  v[2].set_string(str_t(u"Pushpin"));
  v[3].set_string(str_t(u"a description of this place"));
  v[4].set_int32(i % 10);
  v[5].set_datetime(sunvex::datetime_t(2026, 12, 15, 22, 0, 0));
  v[6].set_datetime(sunvex::datetime_t(2026, 12, 15, 22, 0, 0));
  return v;
}

struct Store {
  BenchFolder folder_made{"pushpin_bench_"};
  std::string root = folder_made.path();
  str_t file_name, folder;
  std::unique_ptr<Pexlor::Pushpins::PushpinStore> store;
  void Open() {
    Pexlor::Pushpins::PushpinStoreOptions options;
    options.encoded_guid = std::u16string(u"{bench}");
    options.file_name = &file_name;
    options.folder = &folder;
    options.data_home = root;
    store = Pexlor::Pushpins::PushpinStore::Open(options);
    if (store == nullptr) throw std::runtime_error("the pushpin store does not open in " + root);
  }
  void Close() {
    store.reset();
    Pexlor::GeoDatabaseShape::GetWorkspaceForFolder(folder)->Close();
  }
  ~Store() {
    if (store != nullptr) Close();
  }
};

void BM_AddPinsJournaled(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Store s;
    s.Open();
    state.ResumeTiming();
    for (int i = 0; i < 1000; ++i) s.store->Insert(pin(i).data(), 7);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_AddPinsJournaled)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AddPinsShapelibInPlace(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const BenchFolder made("pushpin_bench_");
    const std::string& root = made.path();
    const std::string base = root + "/bookmark";
    SHPHandle shp = SHPCreate((base + ".shp").c_str(), SHPT_POINT);
    DBFHandle dbf = DBFCreate((base + ".dbf").c_str());
    DBFAddField(dbf, "NAME", FTString, 255, 0);
    DBFAddField(dbf, "DESCRIPTIO", FTString, 255, 0);
    DBFAddField(dbf, "TYPE", FTInteger, 4, 0);
    DBFAddField(dbf, "dCR_DATE", FTString, 25, 0);
    DBFAddField(dbf, "dUP_DATE", FTString, 25, 0);
    DBFAddField(dbf, "VALID", FTInteger, 4, 0);
    SHPClose(shp);
    DBFClose(dbf);
    state.ResumeTiming();
    for (int i = 0; i < 1000; ++i) {
      // Opened and closed per pin, as the store's table does.
      shp = SHPOpen((base + ".shp").c_str(), "r+b");
      dbf = DBFOpen((base + ".dbf").c_str(), "r+b");
      double x = -180 + (i * 7) % 360, y = -80 + (i * 3) % 160;
      SHPObject* o = SHPCreateSimpleObject(SHPT_POINT, 1, &x, &y, nullptr);
      const int record = SHPWriteObject(shp, -1, o);
      SHPDestroyObject(o);
      DBFWriteStringAttribute(dbf, record, 0, "Pushpin");
      DBFWriteStringAttribute(dbf, record, 1, "a description of this place");
      DBFWriteIntegerAttribute(dbf, record, 2, i % 10);
      DBFWriteStringAttribute(dbf, record, 3, "2026-12-15T22:00:00");
      DBFWriteStringAttribute(dbf, record, 4, "2026-12-15T22:00:00");
      DBFWriteIntegerAttribute(dbf, record, 5, 1);
      SHPClose(shp);
      DBFClose(dbf);
    }
    state.PauseTiming();
    fs::remove_all(root);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_AddPinsShapelibInPlace)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_OpenStoreOf10000(benchmark::State& state) {
  Store s;
  s.Open();
  std::vector<std::vector<qzd_variant_t>> rows;
  for (int i = 0; i < 10000; ++i) rows.push_back(pin(i));
  s.store->InsertBatch(rows);
  const std::string index = platform::utf16_to_utf8(s.folder.view()) + "bookmark.shp.index";
  for (auto _ : state) {
    state.PauseTiming();
    s.Close();
    fs::remove(index);
    state.ResumeTiming();
    s.Open();
    benchmark::DoNotOptimize(s.store->table());
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_OpenStoreOf10000)->Unit(benchmark::kMillisecond);

void BM_ImportKmlOf100000(benchmark::State& state) {
  constexpr int kPins = 100000;
  Store s;
  const std::string path = s.root + "/pins.kml";
  {
    std::ofstream out(path, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>\n";
    for (int i = 0; i < kPins; ++i) {
      out << "<Placemark><name>Pin " << i << "</name><description>place " << i << "</description><Point><coordinates>"
          << (-180 + (int64_t{i} * 7919) % 36000 / 100.0) << "," << (-80 + (int64_t{i} * 104729) % 16000 / 100.0)
          << "</coordinates></Point></Placemark>\n";
    }
    out << "</Document></kml>\n";
  }
  s.Open();
  for (auto _ : state) {
    Pexlor::Pushpins::KmlImporter importer;
    if (importer.Import(path, *s.store, false) != kPins) {
      state.SkipWithError("the import did not bring every pin");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kPins);
}
BENCHMARK(BM_ImportKmlOf100000)->Unit(benchmark::kMillisecond)->Iterations(1);

// A store of 100,000 pins written once per shape of places: spread over the world (0) or
// all at one place (1).
Store* stores_of_100000[2] = {nullptr, nullptr};

Store& store_of_100000(bool one_place) {
  Store*& s = stores_of_100000[one_place ? 1 : 0];
  if (s == nullptr) {
    auto made = std::make_unique<Store>();
    made->Open();
    std::vector<std::vector<qzd_variant_t>> rows;
    rows.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
      rows.push_back(pin(i));
      if (one_place) rows.back()[1].set_shape(sunvex::make_point_shape(37.6208, 55.7539));
    }
    made->store->InsertBatch(rows);
    if (!made->store->table()->IndexMatchesLiveRecords())
      throw std::runtime_error("the spatial index does not match the pins written");
    // Removed at exit, before the workspaces it opened are.
    static const bool removal = [] {
      std::atexit([] {
        for (Store*& kept : stores_of_100000) {
          delete kept;
          kept = nullptr;
        }
      });
      return true;
    }();
    (void)removal;
    s = made.release();
  }
  return *s;
}

void BM_OpenStoreOf100000(benchmark::State& state) {
  Store* s_setup = bench_setup(state, [&]() -> Store& { return store_of_100000(state.range(0) != 0); });
  if (s_setup == nullptr) return;
  Store& s = *s_setup;
  for (auto _ : state) {
    state.PauseTiming();
    s.Close();
    state.ResumeTiming();
    s.Open();
    benchmark::DoNotOptimize(s.store->table());
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_OpenStoreOf100000)->ArgName("one_place")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

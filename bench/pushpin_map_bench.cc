// The map with many pushpins: the pushpin layer of a table of 20,000 and of 100,000 pins
// drawn over the demo view (the whole world in degrees at 1600 x 900, 96 DPI), as the
// viewer draws it: each pin's picture (its TYPE's tinted pin, 0.55 x the picture's width,
// moved right by 0.2 x that) and its NAME in the pin's colour on a white halo, no two names
// overlapping. The table is the store's own (made through the pushpin store, its point
// index beside it), and the drawing goes through the map model into a 32-bit canvas.
//
// Where Mapnik is found (`scripts/install-deps --bench`), Mapnik's AGG renderer draws the
// same points from the pushpin table's shapefile with the same pictures (written as PNG
// files), the same sizes and the same caption rule, into an image of the same size in the
// same run. Every picture enters Mapnik's collision detector, which slows down where
// thousands of them overlap: its 100,000 pins take the better part of a minute.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_setup.h"
#include "core/gis_exception.h"
#include "core/shape.h"
#include "draw/agg_canvas.h"
#include "draw/display_transform.h"
#include "draw/surface_png.h"
#include "geodata/shape_dataset.h"
#include "geodata/shape_workspace.h"
#include "map/map_object.h"
#include "platform/text_convert.h"
#include "pushpins/pin_set.h"
#include "pushpins/pushpin_layer.h"
#include "pushpins/pushpin_store.h"

#ifdef TRELMOSS_WITH_MAPNIK
#include "bench/peers/mapnik_pins.h"
#endif

namespace {

namespace fs = std::filesystem;
using qzd::qzd_variant_t;
using sunvex::str_t;

constexpr int kWidth = 1600, kHeight = 900;
constexpr double kDpi = 96;

// A store of `pins` pushpins in a folder of its own, spread over the world (names "Pin i",
// TYPE i mod 10), removed at exit.
struct PinTable {
  BenchFolder made{"pushpin_map_bench_"};  // first: removed also when the constructor throws
  std::string root = made.path();
  str_t file_name, folder;
  std::unique_ptr<Pexlor::Pushpins::PushpinStore> store;

  explicit PinTable(int pins) {
    Pexlor::Pushpins::PushpinStoreOptions options;
    options.encoded_guid = std::u16string(u"{bench}");
    options.file_name = &file_name;
    options.folder = &folder;
    options.data_home = root;
    store = Pexlor::Pushpins::PushpinStore::Open(options);
    if (store == nullptr) throw std::runtime_error("the pushpin store does not open in " + root);
    std::vector<std::vector<qzd_variant_t>> rows;
    rows.reserve(static_cast<size_t>(pins));
    const sunvex::datetime_t when(2026, 12, 15, 22, 0, 0);
    for (int i = 0; i < pins; ++i) {
      std::vector<qzd_variant_t> v(7);
      v[0].set_int32(0);
      // A scatter over the inhabited latitudes, every pin at a place of its own.
      const double x = -179.5 + (int64_t{i} * 7919 % 35900) / 100.0;
      const double y = -60 + (int64_t{i} * 104729 % 14000) / 100.0;
      v[1].set_shape(sunvex::make_point_shape(x, y));
      v[2].set_string(str_t(std::u16string_view(platform::utf8_to_utf16("Pin " + std::to_string(i)))));
      v[3].set_string(str_t(u"a place"));
      v[4].set_int32(i % 10);
      v[5].set_datetime(when);
      v[6].set_datetime(when);
      rows.push_back(std::move(v));
    }
    try {
      store->InsertBatch(rows);
    } catch (const Pexlor::UserMessageException& e) {
      throw std::runtime_error("the pins cannot be written: " + platform::utf16_to_utf8(e.message.view()));
    }
  }
  ~PinTable() {
    store.reset();
    Pexlor::GeoDatabaseShape::GetWorkspaceForFolder(folder)->Close();
  }
  std::string shapefile() const { return platform::utf16_to_utf8(folder.view()) + "bookmark.shp"; }
};

PinTable& table_of(int pins) {
  static std::map<int, std::unique_ptr<PinTable>> tables;
  std::unique_ptr<PinTable>& t = tables[pins];
  if (t == nullptr) t = std::make_unique<PinTable>(pins);
  return *t;
}

const Pexlor::Pushpins::PinSet& pins() {
  static const Pexlor::Pushpins::PinSet set = Pexlor::Pushpins::PinSet::Build();
  return set;
}

void keep_png(Canvas& canvas, const std::string& name) {
  if (const char* dir = std::getenv("TRELMOSS_DRAW_PNG"); dir != nullptr && *dir != 0)
    write_canvas_png(canvas, std::string(dir) + "/" + name);
}

void BM_Trelmoss(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  PinTable* table_setup = bench_setup(state, [&]() -> PinTable& { return table_of(count); });
  if (table_setup == nullptr) return;
  PinTable& table = *table_setup;
  MapObject map;
  // The demo map's reference and units (degrees), as the pushpin table's.
  map.SetSpatialReference(table.store->table()->Geo().spatial_reference);
  map.SetMapUnits(11);
  std::unique_ptr<FeatureLayer> layer =
      Pexlor::Pushpins::make_pushpin_layer(table.store->table(), pins(), kDpi, str_t(u"Pushpins"));
  layer->SetVisible(true);
  map.GetLayers().Add(std::move(layer));
  DisplayTransform t({0, 0, kWidth, kHeight}, map.GetMapUnits(), kDpi, 1);
  t.spatial_reference = map.GetSpatialReference();
  sunvex::bbox_t world;
  world.kind = sunvex::kBoxFinite;
  world.xmin = -180, world.xmax = 180, world.ymin = -90, world.ymax = 90;
  t.FitExtent(world);
  BitmapCanvas canvas(kWidth, kHeight, false);
  DrawContext ctx;
  ctx.canvas = &canvas;
  ctx.transformation = &t;
  for (auto _ : state) {
    DrawProgress progress;
    map.Draw(kDrawAll, ctx, &progress);
    benchmark::ClobberMemory();
  }
  for (const std::string& error : map.TakeErrors()) state.SkipWithError(error.c_str());
  state.SetItemsProcessed(state.iterations() * count);
  keep_png(canvas, "pushpins_trelmoss_" + std::to_string(count) + ".png");
  map.GetLayers().Clear();
}
BENCHMARK(BM_Trelmoss)->ArgName("pins")->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef TRELMOSS_WITH_MAPNIK

// The ten pictures as PNG files in the table's folder (straight RGBA, rows top-down).
std::vector<mapnik_peer::PinClass> pin_classes(const PinTable& table) {
  std::vector<mapnik_peer::PinClass> classes;
  for (int k = 0; k < Pexlor::Pushpins::kPinCount; ++k) {
    const Bitmap& b = *pins().pictures[static_cast<size_t>(k)];
    std::vector<uint8_t> rgba(static_cast<size_t>(b.width) * b.height * 4);
    for (int y = 0; y < b.height; ++y) {
      const uint8_t* row = b.pixels + b.Stride() * static_cast<size_t>(b.height - 1 - y);
      for (int x = 0; x < b.width; ++x) {
        uint8_t* out = &rgba[(static_cast<size_t>(y) * b.width + x) * 4];
        out[0] = row[x * 4 + 2], out[1] = row[x * 4 + 1], out[2] = row[x * 4], out[3] = row[x * 4 + 3];
      }
    }
    mapnik_peer::PinClass c;
    c.type = k;
    c.icon_png = table.root + "/pin" + std::to_string(k) + ".png";
    if (!mapnik_peer::MapnikPins::WritePng(c.icon_png, b.width, b.height, rgba))
      throw std::runtime_error("the pin picture cannot be written: " + c.icon_png);
    const Colour colour = pins().colours[static_cast<size_t>(k)];
    c.r = static_cast<uint8_t>(colour), c.g = static_cast<uint8_t>(colour >> 8), c.b = static_cast<uint8_t>(colour >> 16);
    classes.push_back(c);
  }
  return classes;
}

void BM_Mapnik(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const PinTable* table_setup = bench_setup(state, [&]() -> const PinTable& { return table_of(count); });
  if (table_setup == nullptr) return;
  const PinTable& table = *table_setup;
  const auto classes = bench_setup(state, [&] { return pin_classes(table); });
  if (classes == nullptr) return;
  const double mm = kDpi * 0.03937;
  const double marker_px = Pexlor::Pushpins::pushpin_marker_size(pins().pictures[0]->width, kDpi) * mm;
  // The demo view's box: the world fitted into 1600 x 900 (wider than high: the longitudes
  // fill the width).
  const double half_height = 180.0 * kHeight / kWidth;
  mapnik_peer::MapnikPins render(table.shapefile(), *classes, kWidth, kHeight, marker_px, 0.2 * marker_px,
                                 3.0 * mm, 0.1 * mm, -180, -half_height, 180, half_height);
  for (auto _ : state) {
    render.Render();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * count);
  if (const char* dir = std::getenv("TRELMOSS_DRAW_PNG"); dir != nullptr && *dir != 0)
    render.SavePng(std::string(dir) + "/pushpins_mapnik_" + std::to_string(count) + ".png");
}
BENCHMARK(BM_Mapnik)->ArgName("pins")->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

#endif

}  // namespace

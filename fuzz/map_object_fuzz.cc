// Reading a map object (its layer tree, feature layers with their dataset references and
// renderers, raster layers with their tiers and renderer, reference, symbols and properties) from arbitrary bytes ends in a map or in a
// clean GisException, never in a crash, a hang or an allocation the bytes do not hold. A map
// that was read writes bytes that read back to the same bytes, draws into a small canvas and
// answers identify. Nothing here opens a file: dataset references resolve only to an
// in-memory workspace holding one feature class, "nc", and one raster dataset of two tiles,
// "tiles".
//
// The seeds of each chunk form are made by the target itself:
//   TRELMOSS_MAKE_SEEDS=fuzz/corpus/map_object_fuzz map_object_fuzz -runs=0
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/archive.h"
#include "core/blob.h"
#include "core/gis_exception.h"
#include "draw/agg_canvas.h"
#include "draw/display_transform.h"
#include "draw/fill_symbols.h"
#include "draw/line_symbols.h"
#include "draw/marker_symbols.h"
#include "draw/text_symbol.h"
#include "geodata/geodatabase_ids.h"
#include "map/dataset_ref.h"
#include "map/feature_layer.h"
#include "map/group_layer.h"
#include "map/map_object.h"
#include "map/raster_layer.h"
#include "map/renderer.h"
#include "map/unique_value_assigner.h"
#include "tests/map/feature_fixture.h"
#include "tests/support/memory_dataset.h"
#include "tests/support/memory_raster.h"

namespace {

using sunvex::str_t;

// The in-memory workspace, written as a database (kind 1) or a folder (kind 2) reference.
class FuzzWorkspace final : public Pexlor::GeoDatabase::Workspace {
 public:
  explicit FuzzWorkspace(int32_t type) : type_(type) {}
  int32_t TypeId() const override { return type_; }
  void Write(Archive& archive) override {
    const ChunkMarker chunk = begin_chunk_write(1, archive);
    if (type_ == Pexlor::GeoDatabase::geo_type_ids::kDbWorkspace) {
      archive_write_u8(archive, own_ ? 1 : 0);
      archive_write_string(archive, str_t(own_ ? u"" : u"maps\\nc.db"));
      archive_write_bytes(archive, nullptr, 0);
    } else {
      archive_write_string(archive, str_t(u"shapes"));
    }
    end_chunk_write(chunk);
  }
  void Read(Archive&) override {}
  Pexlor::GeoDatabase::Dataset* OpenDataset(const str_t& name, int32_t) override {
    if (name.view() == u"tiles") return raster;
    return name.view() == u"nc" ? fc : nullptr;
  }
  void Close() override {}
  void FirstEntry() override {}
  bool NextEntry() override { return false; }
  void EndEntries() override {}
  str_t* EntryName() override { return nullptr; }
  qzd::blob_io_t* EntryBody() override { return nullptr; }

  Pexlor::GeoDatabase::Dataset* fc = nullptr;
  Pexlor::GeoDatabase::Dataset* raster = nullptr;
  bool own_ = true;

 private:
  int32_t type_;
};

// A feature class that stays put for the whole run: areas and points over 0..100.
struct World {
  World() {
    fc = std::make_unique<map_test::FakeFeatureClass>();
    for (int i = 0; i < 5; ++i) {
      fc->Add(i + 1, u"area", i, map_test::square(10 + 20 * i, 50, 8));
      fc->Add(i + 11, u"point", i, sunvex::make_point_shape(10 + 20 * i, 80));
    }
    resolver_ws.fc = fc.get();
    tiles = std::make_unique<geo_test::MemoryRasterDataset>(&resolver_ws, str_t(u"tiles"), 0.5,
                                                            sunvex::finite_bbox(0, 0, 100, 100));
    tiles->tiles.push_back({sunvex::finite_bbox(0, 0, 50, 100), geo_test::raw_tile(4, 8, 3, 90)});
    tiles->tiles.push_back({sunvex::finite_bbox(50, 0, 100, 100), geo_test::raw_tile(4, 8, 3, 200, 32)});
    resolver_ws.raster = tiles.get();
    set_document_folder("/fuzz");
    set_workspace_resolver([](const WorkspaceRef&) -> Pexlor::GeoDatabase::Workspace* { return &world().resolver_ws; });
  }
  static World& world();

  std::unique_ptr<map_test::FakeFeatureClass> fc;
  std::unique_ptr<geo_test::MemoryRasterDataset> tiles;
  FuzzWorkspace resolver_ws{Pexlor::GeoDatabase::geo_type_ids::kDbWorkspace};
};

World& World::world() {
  static World w;
  return w;
}

std::vector<uint8_t> write(MapObject& map) {
  MemoryArchive archive;
  map.Write(archive);
  return {archive.bytes().begin(), archive.bytes().end()};
}

// ---- seeds

SymbolPtr fill(Colour colour) {
  auto f = std::make_unique<SimpleFillSymbol>();
  f->Color = colour;
  auto line = std::make_unique<SimpleLineSymbol>();
  line->Width = 0.4;
  f->SetOutline(std::move(line));
  return f;
}

// A map with one feature layer over "nc" of a workspace of `type`; `kind` of its shape
// renderer's assigner: 1 simple, 3 unique value; with a label renderer when `labels`.
std::vector<uint8_t> seed(int32_t type, bool own, int assigner, bool labels) {
  FuzzWorkspace ws(type);
  ws.own_ = own;
  MapObject map;
  map.SetName(str_t(u"Seed"));
  auto layer = std::make_unique<FeatureLayer>();
  layer->SetName(str_t(u"nc"));
  layer->SetDisplayField(str_t(u"NAME"));
  auto renderer = std::make_unique<ShapeRenderer>();
  renderer->ShapeField = str_t(u"Shape");
  if (assigner == 3) {
    auto unique = std::make_unique<UniqueValueSymbolAssigner<int32_t>>();
    unique->FieldName = str_t(u"CODE");
    unique->SetDefaultSymbol(fill(0xFF80C0E0));
    unique->AddEntry(1, str_t(u"one"), fill(0xFF2040A0));
    auto m = std::make_unique<SimpleMarkerSymbol>();
    m->Size = 3;
    unique->AddEntry(2, str_t(u"two"), std::move(m));
    renderer->SetAssigner(std::move(unique));
  } else {
    auto simple = std::make_unique<SimpleSymbolAssigner>();
    simple->SetSymbol(fill(0xFF60A060));
    renderer->SetAssigner(std::move(simple));
  }
  layer->AddRenderer(std::move(renderer));
  if (labels) {
    auto label = std::make_unique<LabelRenderer>(layer.get());
    label->ShapeField = str_t(u"Shape");
    label->LabelField = str_t(u"NAME");
    label->Options.DuplicateStrategy = 1;
    auto simple = std::make_unique<SimpleSymbolAssigner>();
    simple->SetSymbol(std::make_unique<TextSymbol>());
    label->SetAssigner(std::move(simple));
    layer->AddRenderer(std::move(label));
  }
  layer->SetFeatureIds({1, 11});
  layer->SetOwnReferenceScale(true, 50000);
  // A feature class of this workspace (a table: its subtype data is written too).
  geo_test::MemoryTable table(&ws, str_t(u"nc"), {u"OID"});
  table.SetSubtypeFieldName(str_t(u"CODE"));
  table.SubtypeNames[1] = str_t(u"One");
  layer->SetFeatureClass(&table);
  auto group = std::make_unique<GroupLayer>();
  group->GetLayers().Add(std::move(layer));
  map.GetLayers().Add(std::move(group));
  return write(map);
}

// A map with a raster layer of one tier ("tiles" of a database workspace) and a renderer
// of half opacity, and one without either.
std::vector<uint8_t> raster_seed() {
  FuzzWorkspace ws(Pexlor::GeoDatabase::geo_type_ids::kDbWorkspace);
  geo_test::MemoryRasterDataset tier(&ws, str_t(u"tiles"), 0.5, sunvex::finite_bbox(0, 0, 100, 100));
  MapObject map;
  auto layer = std::make_unique<RasterLayer>();
  layer->SetName(str_t(u"imagery"));
  layer->AddTier(&tier);
  auto renderer = std::make_unique<RasterRGBRenderer>();
  renderer->SetOpacity(128);
  layer->SetRenderer(std::move(renderer));
  map.GetLayers().Add(std::move(layer));
  map.GetLayers().Add(std::make_unique<RasterLayer>());
  return write(map);
}

void make_seeds(const std::string& dir) {
  const auto save = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                            static_cast<std::streamsize>(bytes.size()));
  };
  using Pexlor::GeoDatabase::geo_type_ids::kDbWorkspace;
  using Pexlor::GeoDatabase::geo_type_ids::kShapeWorkspace;
  save("feature_own_database", seed(kDbWorkspace, true, 1, false));
  save("feature_database_path", seed(kDbWorkspace, false, 3, true));
  save("feature_shape_folder", seed(kShapeWorkspace, false, 1, true));
  save("feature_no_dataset", seed(0, false, 3, false));
  save("raster", raster_seed());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("TRELMOSS_MAKE_SEEDS"); dir != nullptr && *dir != 0) make_seeds(dir);
  World::world();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World::world();
  MemoryArchive in(sunvex::blob_t(data, size));
  MapObject map;
  try {
    map.Read(in);
  } catch (const Pexlor::GisException&) {
    return 0;
  }
  const std::vector<uint8_t> once = write(map);
  MemoryArchive again(sunvex::blob_t(once.data(), once.size()));
  MapObject copy;
  copy.Read(again);
  if (write(copy) != once) std::abort();

  // Draw and identify what was read (failing layers are kept as errors).
  DisplayTransform t({0, 0, 64, 64}, 0, 96, 1);
  t.FitExtent(sunvex::finite_bbox(0, 0, 100, 100));
  BitmapCanvas canvas(64, 64, false);
  DrawContext ctx;
  ctx.canvas = &canvas;
  ctx.transformation = &t;
  DrawProgress progress;
  map.Draw(kDrawAll, ctx, &progress);
  std::vector<IdentifyHit> hits;
  map.Identify(hits, 50, 50, t);
  map.TakeErrors();
  return 0;
}

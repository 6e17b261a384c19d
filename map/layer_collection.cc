#include "map/layer_collection.h"

#include <utility>

#include "draw/symbol_archive.h"
#include "map/feature_layer.h"
#include "map/group_layer.h"

namespace {

// How many collections the calling thread is reading inside one another: the map's own is
// the first, each group adds one.
thread_local int collection_depth = 0;

class DepthGuard {
 public:
  explicit DepthGuard(Archive& archive) {
    if (collection_depth > kMaxLayerNesting) archive_fail("layer groups nested too deep", archive.Tell());
    ++collection_depth;
  }
  ~DepthGuard() { --collection_depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};

// The layer of a version-1 kind byte; raster layers (2) are not created here.
std::unique_ptr<MapLayer> create_legacy_layer(uint8_t kind) {
  if (kind == 1) return create_layer(map_type_ids::kFeatureLayer);
  if (kind == 3) return create_layer(map_type_ids::kGroupLayer);
  return nullptr;
}

}  // namespace

std::unique_ptr<MapLayer> create_layer(int32_t type_id) {
  switch (type_id) {
    case map_type_ids::kGroupLayer: return std::make_unique<GroupLayer>();
    case map_type_ids::kFeatureLayer: return std::make_unique<FeatureLayer>();
    default: break;
  }
  std::unique_ptr<TypedObject> made(ObjectFactoryRegistry::Create(type_id));
  auto* layer = query_type<MapLayer>(made.get(), map_type_ids::kMapLayer);
  // Only an object that is itself the layer part can be owned as a layer.
  if (layer == nullptr || static_cast<TypedObject*>(layer) != made.get()) return nullptr;
  made.release();
  return std::unique_ptr<MapLayer>(layer);
}

LayerCollection::~LayerCollection() { Clear(); }

void LayerCollection::Add(std::unique_ptr<MapLayer> layer) {
  if (layer == nullptr) return;
  MapLayer* added = layer.get();
  layers_.push_back(std::move(layer));
  event_raise(layer_added, this, added);
}

void LayerCollection::Clear() {
  layers_.clear();
  event_raise(cleared, this);
}

void LayerCollection::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(2, archive);
  archive_write_vluint7(archive, static_cast<uint32_t>(layers_.size()));
  for (const auto& layer : layers_) {
    archive_write_i32(archive, layer->TypeId());
    layer->Write(archive);
  }
  end_chunk_write(chunk);
}

void LayerCollection::Read(Archive& archive) {
  DepthGuard depth(archive);
  const ChunkMarker chunk = begin_chunk_read(archive);
  // Each element holds at least its id (or kind byte) and a 5-byte chunk header.
  const uint32_t n = archive_read_count(archive, chunk.version >= 2 ? 9 : 6);
  for (uint32_t i = 0; i < n; ++i) {
    std::unique_ptr<MapLayer> layer;
    if (chunk.version >= 2) layer = create_layer(archive_read_i32(archive));
    else layer = create_legacy_layer(archive_read_u8(archive));
    if (layer == nullptr) {
      end_chunk_read(begin_chunk_read(archive));  // skip the element whole
      continue;
    }
    layer->Read(archive);
    Add(std::move(layer));
  }
  end_chunk_read(chunk);
}

void collect_layers(std::vector<MapLayer*>& out, const LayerCollection& collection, bool recurse) {
  for (int32_t i = 0; i < collection.Count(); ++i) {
    MapLayer* layer = collection.At(i);
    if (layer->QueryType(map_type_ids::kMapLayer) == nullptr) continue;
    out.push_back(layer);
    if (!recurse) continue;
    auto* group = query_type<GroupLayer>(layer, map_type_ids::kGroupLayer);
    if (group == nullptr) continue;
    platform::CriticalSectionLock hold(group->Lock());
    collect_layers(out, group->GetLayers(), true);
  }
}

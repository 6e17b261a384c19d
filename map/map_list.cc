/*
 * Keeps several copies of one map in step. A build step pairs layers by their position in each
 * copy's depth-first list, gives feature layers at the same position one shared selection, and
 * records the siblings of each layer. A visibility event then looks its layer up in that record
 * and repeats the change on the siblings. Adding a layer clones it for the other copies and runs
 * the build step again, because positions may have shifted.
 */
#include "map/map_list.h"

#include <utility>

#include "core/delegate.h"
#include "core/archive.h"
#include "map/feature_layer.h"

void collect_feature_layers(std::vector<MapLayer*>& out, const LayerCollection& collection) {
  std::vector<MapLayer*> all;
  collect_layers(all, collection, true);
  for (MapLayer* layer : all)
    if (layer->QueryType(map_type_ids::kFeatureLayer) != nullptr) out.push_back(layer);
}

std::unique_ptr<MapLayer> clone_layer(MapLayer& layer) {
  std::unique_ptr<MapLayer> copy = create_layer(layer.TypeId());
  if (copy == nullptr) return nullptr;
  MemoryArchive archive;
  layer.Write(archive);
  // Writing leaves the archive at its end, so it is rewound before the copy reads.
  archive.Seek(0, 0);
  copy->Read(archive);
  return copy;
}

MapList::MapList(std::vector<std::unique_ptr<MapObject>> maps) : maps_(std::move(maps)) { BuildLayerStates(); }

MapList::~MapList() {
  // The maps go first: their layers point at the selections.
  maps_.clear();
  selections_.clear();
}

MapObject* MapList::GetMap(int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return maps_[static_cast<size_t>(index)].get();
}

// The result points into siblings_, and the next rebuild replaces that list's contents, so it
// should not be kept across AddLayerToAllMaps.
const std::vector<MapLayer*>* MapList::FindSiblingLayers(MapLayer* layer) {
  platform::CriticalSectionLock hold(lock_);
  auto found = siblings_.find(layer);
  return found == siblings_.end() ? nullptr : &found->second;
}

MapLayer* MapList::AddLayerToAllMaps(std::unique_ptr<MapLayer> layer) {
  if (layer == nullptr || maps_.empty()) return nullptr;
  MapLayer* added = layer.get();
  for (size_t i = 1; i < maps_.size(); ++i) {
    std::unique_ptr<MapLayer> copy = clone_layer(*added);
    if (copy != nullptr) maps_[i]->GetLayers().Add(std::move(copy));
  }
  maps_.front()->GetLayers().Add(std::move(layer));
  BuildLayerStates();
  return added;
}

void MapList::BuildLayerStates() {
  if (maps_.empty()) return;
  // Selections: one per feature layer of copy 0, shared by the same position in the others.
  std::vector<std::vector<MapLayer*>> features(maps_.size());
  for (size_t i = 0; i < maps_.size(); ++i) collect_feature_layers(features[i], maps_[i]->GetLayers());
  // Selections of earlier builds stay in the vector, so this build's start here. With 3 already
  // present, the feature layer at position 2 uses selections_[5].
  const size_t first_new = selections_.size();
  for (MapLayer* layer : features.front()) {
    selections_.push_back(std::make_unique<LayerSelection>());
    query_type<FeatureLayer>(layer, map_type_ids::kFeatureLayer)->SetSelection(selections_.back().get());
  }
  for (size_t i = 1; i < maps_.size(); ++i)
    for (size_t j = 0; j < features[i].size() && j < features.front().size(); ++j)
      query_type<FeatureLayer>(features[i][j], map_type_ids::kFeatureLayer)->SetSelection(selections_[first_new + j].get());

  std::vector<std::vector<MapLayer*>> layers(maps_.size());
  for (size_t i = 0; i < maps_.size(); ++i) collect_layers(layers[i], maps_[i]->GetLayers(), true);
  std::vector<MapLayer*> to_subscribe;
  {
    platform::CriticalSectionLock hold(lock_);
    for (size_t i = 0; i < maps_.size(); ++i) {
      for (size_t p = 0; p < layers[i].size(); ++p) {
        std::vector<MapLayer*> others;
        for (size_t k = 0; k < maps_.size(); ++k)
          if (k != i && p < layers[k].size()) others.push_back(layers[k][p]);
        MapLayer* layer = layers[i][p];
        siblings_[layer] = std::move(others);
        // insert reports true only for a layer not seen before, so a rebuild does not subscribe
        // the older layers a second time.
        if (subscribed_.insert(layer).second) to_subscribe.push_back(layer);
      }
    }
  }
  // Subscribing waits until the list's lock has been released.
  for (MapLayer* layer : to_subscribe)
    event_subscribe(layer->visibility_changed, make_member_delegate(this, &MapList::OnLayerVisibilityChanged));
}

// SetVisible on a sibling raises that sibling's event, which re-enters here on the same thread and
// returns at the mirroring_ test. Other threads wait at the lock, so they do not see the flag set
// and lose their change.
void MapList::OnLayerVisibilityChanged(MapLayer* layer, bool visible) {
  platform::CriticalSectionLock hold(lock_);
  if (mirroring_) return;
  auto found = siblings_.find(layer);
  if (found == siblings_.end()) return;
  mirroring_ = true;
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{mirroring_};
  for (MapLayer* sibling : found->second) sibling->SetVisible(visible);
}

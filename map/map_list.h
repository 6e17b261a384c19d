// `MapList`: the identical copies of one map that the drawing threads need, kept together
// and in step. Drawing a map holds its lock and label context for the whole drawing, so
// every thread draws a copy of its own: copies 0 to 3 serve the tile render pool, copy 4 the
// redraw thread and the last copy (5) the user-interface thread (`MapView::GetMap`).
//
// Layers of the copies correspond by their position in the depth-first list of all layers
// (groups included, children after their group); feature layers by their position among
// the feature layers. Corresponding feature layers share one `LayerSelection`, owned here.
// Hiding or showing a layer shows or hides its siblings in every other copy (a re-entry
// guard keeps the siblings' own events from mirroring again). A layer made at run time is
// added to every copy: the object itself to copy 0, copies of it (written and read back
// through a memory archive) to the others.
//
// Visibility changes take the list's lock, then the siblings' visibility locks; they do not
// wait for a copy that is drawing (MapLayer's visible flag is an atomic).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "map/layer_selection.h"
#include "map/map_layer.h"
#include "map/map_object.h"
#include "platform/sync.h"

class MapList {
 public:
  // Takes the copies, in load order.
  explicit MapList(std::vector<std::unique_ptr<MapObject>> maps);
  ~MapList();
  MapList(const MapList&) = delete;
  MapList& operator=(const MapList&) = delete;

  int32_t Count() const { return static_cast<int32_t>(maps_.size()); }
  // The copy at `index`, or null outside 0 .. Count - 1.
  MapObject* GetMap(int32_t index) const;
  // The layers corresponding to `layer` in the other copies, in copy order; null when the
  // layer is in no copy.
  const std::vector<MapLayer*>* FindSiblingLayers(MapLayer* layer);
  // Appends `layer` to copy 0's top-level layers and a copy of it to every other copy's (a
  // layer that cannot be copied is left out of that copy), then rebuilds the
  // correspondence. Returns the layer (null for a null layer).
  MapLayer* AddLayerToAllMaps(std::unique_ptr<MapLayer> layer);

  // The selections, one per feature layer of copy 0.
  int32_t SelectionCount() const { return static_cast<int32_t>(selections_.size()); }

 private:
  void BuildLayerStates();
  void OnLayerVisibilityChanged(MapLayer* layer, bool visible);

  std::vector<std::unique_ptr<MapObject>> maps_;
  std::vector<std::unique_ptr<LayerSelection>> selections_;
  std::map<MapLayer*, std::vector<MapLayer*>> siblings_;
  std::set<MapLayer*> subscribed_;
  bool mirroring_ = false;
  platform::CriticalSection lock_;
};

// The feature layers of a collection in depth-first order (groups searched).
void collect_feature_layers(std::vector<MapLayer*>& out, const LayerCollection& collection);

// A new layer equal to `layer` (written to a memory archive and read back), chosen by its
// type id: 5001 feature, 5011 raster, 5002 group (with its children), any other id through
// the object factory; null when the id is unknown.
std::unique_ptr<MapLayer> clone_layer(MapLayer& layer);

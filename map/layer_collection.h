// `LayerCollection`: the ordered, owned layers of a map or of a group layer, drawn in list
// order (index 0 first, later layers on top).
//
// Stored form (core/archive.h), one chunk:
//   version 2 (written): vluint7 count n | n x (i32 type id | the layer's own chunk)
//   version 1: vluint7 count n | n x (u8 kind: 1 feature, 2 raster, 3 group | layer chunk)
// An empty collection is 02 05000000 00.
//
// Reading creates the layer classes it knows by their id (5001 `FeatureLayer`, 5002
// `GroupLayer`; raster layers join when their class is added), and asks the object-factory registry for
// any other id, keeping what answers 5000. An element that yields no layer is skipped whole
// by its own chunk length, so the elements after it are read from their own start. Counts
// are checked against the bytes left, and groups nest at most `kMaxLayerNesting` deep (a
// deeper one fails with the archive's error). After the elements the archive stands at the
// collection chunk's end.
//
// The collection has no lock: its owner (map object or group layer) guards it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/archive.h"
#include "core/delegate.h"
#include "core/event.h"
#include "core/typed_object.h"
#include "map/map_layer.h"

inline constexpr int kMaxLayerNesting = 32;

class LayerCollection final : public Pexlor::System::StreamSerialize {
 public:
  using cleared_event = event_t<Pexlor::delegate1_t<LayerCollection*>>;
  using added_event = event_t<Pexlor::delegate2_t<LayerCollection*, MapLayer*>>;

  LayerCollection() = default;
  ~LayerCollection() override;
  LayerCollection(const LayerCollection&) = delete;
  LayerCollection& operator=(const LayerCollection&) = delete;

  int32_t Count() const { return static_cast<int32_t>(layers_.size()); }
  // `index` must be below `Count`.
  MapLayer* At(int32_t index) const { return layers_[static_cast<size_t>(index)].get(); }
  // Appends and takes the layer, then raises `layer_added`; a null layer is ignored.
  void Add(std::unique_ptr<MapLayer> layer);
  // Deletes every layer, then raises `cleared`.
  void Clear();

  void Write(Archive& archive) override;
  void Read(Archive& archive) override;

  cleared_event cleared;
  added_event layer_added;

 private:
  std::vector<std::unique_ptr<MapLayer>> layers_;
};

// Appends the collection's layers in order; with `recurse`, each group's layers follow the
// group itself (pre-order).
void collect_layers(std::vector<MapLayer*>& out, const LayerCollection& collection, bool recurse);

// A new layer of a stored type id (5001, 5002, or what the registry creates and answers 5000),
// or null.
std::unique_ptr<MapLayer> create_layer(int32_t type_id);

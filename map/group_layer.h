// Format: doc/file-format.md, section 20 'The binary project'.
// `GroupLayer` (5002): a layer that holds a collection of layers of its own and draws them
// in order.
// Stored form, one chunk of version 2: the `MapLayer` chunk, then the child collection's
// chunk. Version 1 has one more byte between them: expanded (1 = true). An empty visible
// group named "G", not expanded, with scales 0:
//   02 2a000000 | 03 1f000000 00x8 00x8 01 4700 01 01 05000000 00 00 | 02 05000000 00
#pragma once

#include <cstdint>

#include "map/layer_collection.h"
#include "map/map_layer.h"

class GroupLayer final : public MapLayer {
 public:
  GroupLayer() = default;

  // Answers 5002, 5000 and 1002.
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return map_type_ids::kGroupLayer; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;

  // Draws each child in order.
  void DrawContent(uint32_t flags, DrawContext& ctx, DrawProgress* progress) override;
  // The union of the children's passes.
  uint32_t DrawPasses() override;
  // True when any child is valid: an empty group never draws.
  bool IsValid() override;

  LayerCollection& GetLayers() { return layers_; }

 private:
  LayerCollection layers_;
};

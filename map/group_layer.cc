/*
 * Saves, loads and draws a layer made of child layers: the base class handles the common state,
 * and everything else is forwarded to the child collection in its order.
 */
#include "map/group_layer.h"

#include "draw/symbol_archive.h"

void* GroupLayer::QueryType(int32_t id) {
  if (id == map_type_ids::kGroupLayer) return this;
  return MapLayer::QueryType(id);
}

void GroupLayer::Write(Archive& archive) {
  platform::CriticalSectionLock hold(Lock());
  const ChunkMarker chunk = begin_chunk_write(2, archive);
  MapLayer::Write(archive);
  layers_.Write(archive);
  end_chunk_write(chunk);
}

void GroupLayer::Read(Archive& archive) {
  platform::CriticalSectionLock hold(Lock());
  const ChunkMarker chunk = begin_chunk_read(archive);
  MapLayer::Read(archive);
  // A version 1 chunk holds the expanded flag at this point, so it must be consumed before the
  // collection is read; otherwise the children would start one byte early.
  if (chunk.version < 2) SetExpanded(archive_read_bool(archive));
  layers_.Read(archive);
  end_chunk_read(chunk);
}

void GroupLayer::DrawContent(uint32_t flags, DrawContext& ctx, DrawProgress* progress) {
  for (int32_t i = 0; i < layers_.Count(); ++i) layers_.At(i)->Draw(flags, &ctx, progress);
}

uint32_t GroupLayer::DrawPasses() {
  platform::CriticalSectionLock hold(Lock());
  uint32_t passes = 0;
  for (int32_t i = 0; i < layers_.Count(); ++i) passes |= layers_.At(i)->DrawPasses();
  return passes;
}

bool GroupLayer::IsValid() {
  platform::CriticalSectionLock hold(Lock());
  for (int32_t i = 0; i < layers_.Count(); ++i)
    if (layers_.At(i)->IsValid()) return true;
  return false;
}

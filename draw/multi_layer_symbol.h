// `MultiLayerSymbol` (4007): a stack of symbols drawn for the same shape, first child first (a
// cased road is two lines, a pin a circle with a glyph, a label a text with a background).
// Batched drawing goes layer by layer over all features, draws all text halos before any
// text, and character-marker halos before their glyphs.
//
// Stored chunk, version 1: Symbol chunk; count n; n symbol references, first layer first.
// Children that read as null (kinds this reader does not create) stay in the list as null
// entries and are passed over by every operation.
#pragma once

#include <cstdint>
#include <vector>

#include "draw/symbol.h"

class MultiLayerSymbol final : public Symbol {
 public:
  MultiLayerSymbol() = default;
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return type_ids::kMultiLayerSymbol; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;
  // Every child's `Prepare`; a stack of two or more whose first child is a line is batched.
  void Prepare(DrawContext& ctx) override;
  bool CanDraw(const sunvex::shp_t& shape) override;
  void DrawDevice(DrawContext& ctx, const PointF* points, const int32_t* counts, int32_t parts) override;
  void Flush(DrawContext& ctx, DrawProgress* progress) override;
  void GetDeviceBounds(const PointF* points, const int32_t* counts, int32_t parts, DrawContext& ctx,
                       RectF& bounds) override;
  void PrepareDecorations(const sunvex::shp_t& shape) override;

  int32_t Count() const { return static_cast<int32_t>(children_.size()); }
  Symbol* Child(int32_t i) const { return children_[static_cast<size_t>(i)].get(); }
  // Appends a child (null is kept as a null entry).
  void Add(SymbolPtr child);

 private:
  // Replays the batch through one child; false when the progress asked to stop.
  bool Replay(DrawContext& ctx, Symbol* child, DrawProgress* progress);

  std::vector<SymbolPtr> children_;
};

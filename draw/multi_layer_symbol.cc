/*
 * Draws a stack of child symbols as one symbol, passing most calls on to the children in list
 * order, so later ones land on top. A shape is either drawn at once by `DrawDevice` or, when
 * records were batched, drawn in `Flush`, which replays the whole batch for one child before
 * starting the next. Both paths put halos down in an earlier round than glyphs, so no layer's halo
 * covers another layer's text. Child slots may be null, and the drawing loops skip them.
 */
#include "draw/multi_layer_symbol.h"

#include "core/archive.h"
#include "draw/marker_symbols.h"
#include "draw/symbol_archive.h"
#include "draw/text_symbol.h"

void* MultiLayerSymbol::QueryType(int32_t id) {
  return id == type_ids::kMultiLayerSymbol ? this : Symbol::QueryType(id);
}

void MultiLayerSymbol::Add(SymbolPtr child) {
  children_.push_back(std::move(child));
  SetDirty();
}

// The count comes before the children, and list order is kept because it is the drawing order;
// `Read` must take the fields in this same sequence.
void MultiLayerSymbol::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  Symbol::Write(archive);
  archive_write_vluint7(archive, static_cast<uint32_t>(children_.size()));
  for (const SymbolPtr& child : children_) write_symbol_ref(child.get(), archive);
  end_chunk_write(chunk);
}

void MultiLayerSymbol::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  Symbol::Read(archive);
  children_.clear();
  const uint32_t n = archive_read_count(archive, 5);
  for (uint32_t i = 0; i < n; ++i) children_.push_back(read_symbol(archive));
  end_chunk_read(chunk);
}

void MultiLayerSymbol::Prepare(DrawContext& ctx) {
  for (const SymbolPtr& child : children_) {
    if (child != nullptr) child->Prepare(ctx);
  }
  // Batching needs a line symbol at the bottom and at least one layer above it: each layer then
  // covers all shapes before the next starts, so where lines meet, a lower layer does not cut
  // across an upper one.
  if (children_.size() >= 2 && children_[0] != nullptr && children_[0]->QueryType(type_ids::kLineSymbol) != nullptr) {
    Batched = true;
  }
}

bool MultiLayerSymbol::CanDraw(const sunvex::shp_t& shape) {
  for (const SymbolPtr& child : children_) {
    if (child != nullptr && child->CanDraw(shape)) return true;
  }
  return false;
}

void MultiLayerSymbol::DrawDevice(DrawContext& ctx, const PointF* points, const int32_t* counts, int32_t parts) {
  bool glyphs = false;
  for (const SymbolPtr& child : children_) {
    if (child == nullptr) continue;
    // For children character A, marker B, character C the order is halo A, B, halo C, glyph A,
    // glyph C.
    if (auto* character = symbol_as<CharacterMarkerSymbol>(child.get(), type_ids::kCharacterMarkerSymbol)) {
      character->DrawHalos(ctx, points, counts, parts);
      glyphs = true;
    } else {
      child->DrawDevice(ctx, points, counts, parts);
    }
  }
  if (!glyphs) return;
  for (const SymbolPtr& child : children_) {
    if (auto* character = symbol_as<CharacterMarkerSymbol>(child.get(), type_ids::kCharacterMarkerSymbol)) {
      character->DrawGlyphs(ctx, points, counts, parts);
    }
  }
}

void MultiLayerSymbol::GetDeviceBounds(const PointF* points, const int32_t* counts, int32_t parts, DrawContext& ctx,
                                       RectF& bounds) {
  for (const SymbolPtr& child : children_) {
    if (child == nullptr) continue;
    // Each child fills its own empty box, so it cannot overwrite what `bounds` already holds.
    RectF one = RectF::EmptyValue();
    child->GetDeviceBounds(points, counts, parts, ctx, one);
    RectF::Union(bounds, one);
  }
}

void MultiLayerSymbol::PrepareDecorations(const sunvex::shp_t& shape) {
  for (const SymbolPtr& child : children_) {
    if (child != nullptr) child->PrepareDecorations(shape);
  }
}

// Expects the canvas locked and leaves it locked. Rewinding first lets every child see the batch
// from its start; false means progress stopped it.
bool MultiLayerSymbol::Replay(DrawContext& ctx, Symbol* child, DrawProgress* progress) {
  Canvas* canvas = ctx.canvas;
  RewindBatch();
  const PointF* points;
  const int32_t* counts;
  int32_t parts;
  for (int32_t k = 0;; ++k) {
    if (progress != nullptr && k % 10 == 0 && !progress->Poll()) return false;
    if (!NextBatchRecord(&points, &counts, &parts)) return true;
    child->DrawDevice(ctx, points, counts, parts);
    // Gives up the lock briefly after records 0, 100, 200 and so on.
    if (k % 100 == 0) {
      canvas->Unlock();
      canvas->Lock();
    }
  }
}

void MultiLayerSymbol::Flush(DrawContext& ctx, DrawProgress* progress) {
  if (BatchCount() == 0) {
    for (const SymbolPtr& child : children_) {
      if (child != nullptr) child->Flush(ctx, progress);
    }
    return;
  }
  Canvas* canvas = ctx.canvas;
  canvas->Lock();
  try {
    bool first = true;
    bool done = false;
    // One pass normally, two when a text has a halo: flag 1 in the first, 2 in the second. The
    // second pass replays all children again, not just the texts.
    while (!done) {
      done = true;
      for (const SymbolPtr& child : children_) {
        if (child == nullptr) continue;
        auto* text = symbol_as<TextSymbol>(child.get(), type_ids::kTextSymbol);
        const bool haloed = text != nullptr && text->HaloSize != 0;
        if (haloed) {
          text->DrawFlags = first ? 1 : 2;
          if (first) done = false;
        }
        Replay(ctx, child.get(), progress);
        if (progress != nullptr && !progress->Poll()) {
          // A stopped flush leaves no text drawing halos only or glyphs only.
          if (haloed) text->DrawFlags = 3;
          done = true;
          break;
        }
        if (haloed && !first) text->DrawFlags = 3;
        child->Flush(ctx, progress);
      }
      first = false;
    }
  } catch (...) {
    canvas->Unlock();
    // The batch is emptied on failure too, so its records are not replayed by the next flush.
    ClearBatch();
    throw;
  }
  canvas->Unlock();
  ClearBatch();
}

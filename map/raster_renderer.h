// Format: doc/file-format.md, section 20 'The binary project'.
// Raster renderers: `RasterRenderer` (5012), what draws one tile of a raster layer, and
// `RasterRGBRenderer` (5013), the one kind there is.
//
// `RasterRGBRenderer` draws tiles of kind 1 with three 8-bit bands (24 bits per pixel): the
// samples are copied in storage order into a 32-bit conversion bitmap, the three band bytes
// unchanged (tiles are stored in the screen's blue, green, red order, rows top-down) and
// the fourth byte from the tile's mask (one alpha byte per pixel) or 255 without one. The
// bitmap is drawn centred on the tile's device rectangle, turned by the negative of the
// view's rotation, scaled from tile pixels to device pixels, with the renderer's opacity,
// its corners snapped to whole device pixels and its edge samples clamped, so that
// neighbouring tiles join without seams.
// A tile whose samples or mask do not hold width x height x 3 (and width x height) bytes
// draws nothing. The conversion bitmap is kept for the next tile of the same size.
//
// Stored form (core/archive.h), one chunk of version 1: u8 opacity.
//
// One renderer belongs to one raster layer of one map copy and is used by the thread that
// draws that copy only.
#pragma once

#include <cstdint>
#include <memory>

#include "core/archive.h"
#include "core/bitmap.h"
#include "core/canvas.h"
#include "core/typed_object.h"
#include "map/map_type_ids.h"

namespace Pexlor::GeoDatabase {
class RasterTileCursor;
}

class RasterRenderer : public Pexlor::System::StreamSerialize {
 public:
  // Answers 5012 and 1002.
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return map_type_ids::kRasterRenderer; }
  // Draws the cursor's current tile.
  virtual void DrawTile(Pexlor::GeoDatabase::RasterTileCursor& cursor, DrawContext& ctx) = 0;
};

class RasterRGBRenderer final : public RasterRenderer {
 public:
  RasterRGBRenderer() = default;
  RasterRGBRenderer(const RasterRGBRenderer&) = delete;
  RasterRGBRenderer& operator=(const RasterRGBRenderer&) = delete;

  // Answers 5013, 5012 and 1002.
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return map_type_ids::kRasterRGBRenderer; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;

  void DrawTile(Pexlor::GeoDatabase::RasterTileCursor& cursor, DrawContext& ctx) override;

  uint8_t GetOpacity() const { return opacity_; }
  void SetOpacity(uint8_t opacity) { opacity_ = opacity; }
  // The conversion bitmap of the last tile drawn, or null.
  const Bitmap* ConversionBitmap() const { return bitmap_.get(); }

 private:
  std::unique_ptr<Bitmap> bitmap_;
  uint8_t opacity_ = 255;
};

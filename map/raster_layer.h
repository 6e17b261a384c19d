// Format: doc/file-format.md, section 20 'The binary project'.
// `RasterLayer` (5011): an image layer stored as a pyramid of raster datasets, each tier the
// same image at one resolution (map units per pixel) cut into tiles. Drawing picks the tier
// that suits the display: among the tiers finer than the display's map units per device
// unit, the coarsest (the first of equals); the first tier when none is finer. It asks that
// tier for the tiles in the visible part of its extent and hands each to the renderer.
//
// Interfaces: 5011, 5019, 5000 and 1002.
//
// Stored form (core/archive.h), one chunk of version 1:
//   MapLayer chunk | vluint7 tier count | per tier a dataset reference chunk
//   (map/dataset_ref.h) | u8 renderer follows (1) | the renderer's chunk (RasterRGBRenderer)
// A reference that does not open a raster dataset adds no tier; the count is checked
// against the bytes left.
//
// Drawing (`DrawContent`, holding the layer's lock) holds the canvas lock and hands it over
// after every fifth tile, polling the progress then and stopping when asked to. The tiers
// are not owned (their workspace keeps them); the renderer is. A tile walk that ended on an
// engine error, or met a tile that does not decode, draws the rest and then throws
// `LayerReadError` naming the tier's table (the map keeps it as the layer's fault).
//
// Tiers in another coordinate system than the view's (`SpatialReference::IsSameAs`) are
// drawn reprojected: the view's area reprojected into the tiers' reference chooses the
// tier (its units per view pixel) and the tiles under it, which are gathered into one
// mosaic (at most `kMaxMosaicPixels`, coarser beyond); each view pixel is then sampled
// from the mosaic bilinearly through the inverse transformation, computed exactly every
// 8 pixels and interpolated between (pixel by pixel where the imagery's reach ends), and
// the picture is drawn with the renderer's opacity. A view beyond the imagery's reach draws
// nothing; tiers whose reference has no transformation into the view's fail with "its
// coordinate system cannot be reprojected into the map's" (kept by the map as the layer's
// error). A layer in the view's own reference is drawn tile by tile as before.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "map/map_layer.h"
#include "map/raster_renderer.h"

namespace Pexlor::GeoDatabase {
class RasterDataset;
}

class RasterLayer final : public DatasetLayer {
 public:
  using RasterDataset = Pexlor::GeoDatabase::RasterDataset;

  RasterLayer() = default;
  ~RasterLayer() override;

  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return map_type_ids::kRasterLayer; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;

  void DrawContent(uint32_t flags, DrawContext& ctx, DrawProgress* progress) override;
  // Shapes only.
  uint32_t DrawPasses() override { return kDrawPassShapes; }
  // At least one tier and a renderer.
  bool IsValid() override;
  // The union of the tiers' extents (empty without tiers), reprojected into `target` when
  // that is another system than the first tier's (empty when it cannot be).
  sunvex::bbox_t GetExtent(Pexlor::GeoDatabase::SpatialReference* target) override;
  // The first tier's reference, or null.
  Pexlor::GeoDatabase::SpatialReference* GetSpatialReference() override;

  // Takes the renderer (null: none); the previous one is deleted.
  void SetRenderer(std::unique_ptr<RasterRenderer> renderer);
  RasterRenderer* GetRenderer();
  // Appends a tier (not owned); null is ignored.
  void AddTier(RasterDataset* tier);
  int32_t TierCount();
  RasterDataset* TierAt(int32_t index);
  // The tier drawn at `resolution` map units per device unit, or null without tiers.
  RasterDataset* ChooseTier(double resolution);

 private:
  // Draws the tiers reprojected into the view's reference (holding the layer's lock).
  void DrawReprojected(DrawContext& ctx, DrawProgress* progress);

  std::vector<RasterDataset*> tiers_;
  std::unique_ptr<RasterRenderer> renderer_;
};

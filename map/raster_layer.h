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
// are not owned (their workspace keeps them); the renderer is.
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
  // The union of the tiers' extents (empty without tiers); the tiers are not reprojected.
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
  std::vector<RasterDataset*> tiers_;
  std::unique_ptr<RasterRenderer> renderer_;
};

// An in-memory raster dataset for the map tests: a resolution, an extent and raw tiles
// (records with their footprints); its tile cursor yields the tiles whose footprint
// overlaps the requested extent, in the order added, and records every request.
#pragma once

#include <utility>
#include <vector>

#include "core/bbox.h"
#include "core/variant.h"
#include "geodata/geodatabase.h"

namespace geo_test {

struct MemoryTile {
  sunvex::bbox_t extent;
  qzd::raster_record_t raster;
  bool has_raster = true;  // false: the cursor's Raster() answers null for this tile
  // A stored tile that does not decode: Raster() answers null and the cursor keeps this
  // reason (the walk goes on).
  const char* undecodable = nullptr;
  // The walk ends here on an engine error with this text (as over a damaged page).
  const char* cut = nullptr;
};

// A raw tile of kind 1 (w6 = 0: samples not coded): `width` x `height` pixels of `bands`
// bytes each, every sample `value`, with a mask of `mask_size` bytes of 128 (none for 0).
inline qzd::raster_record_t raw_tile(int32_t width, int32_t height, int32_t bands, uint8_t value,
                                     size_t mask_size = 0) {
  qzd::raster_record_t r;
  r.set_width(width);
  r.set_height(height);
  r.set_bands(bands);
  r.set_bits(bands * 8);
  r.set_kind(1);
  std::vector<uint8_t> samples(static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(bands),
                               value);
  r.samples = sunvex::blob_t(samples.data(), static_cast<uint32_t>(samples.size()));
  if (mask_size != 0) {
    std::vector<uint8_t> mask(mask_size, 128);
    r.mask = sunvex::blob_t(mask.data(), static_cast<uint32_t>(mask.size()));
  }
  return r;
}

class MemoryRasterDataset;

class MemoryTileCursor final : public RasterTileCursor {
 public:
  MemoryTileCursor(const std::vector<MemoryTile>& tiles, const sunvex::bbox_t& area) : tiles_(tiles), area_(area) {}
  bool Reset() override {
    next_ = 0;
    current_ = nullptr;
    ClearError();
    return true;
  }
  bool MoveNext() override {
    while (next_ < tiles_.size()) {
      const MemoryTile& t = tiles_[next_++];
      if (t.extent.xmax <= area_.xmin || t.extent.xmin >= area_.xmax || t.extent.ymax <= area_.ymin ||
          t.extent.ymin >= area_.ymax)
        continue;
      if (t.cut != nullptr) {
        KeepError(t.cut);
        break;
      }
      current_ = &t;
      raster_ = t.raster;
      extent_ = t.extent;
      return true;
    }
    current_ = nullptr;
    return false;
  }
  const qzd::raster_record_t* Raster() override {
    if (current_ != nullptr && current_->undecodable != nullptr) {
      KeepError(current_->undecodable);
      return nullptr;
    }
    return current_ != nullptr && current_->has_raster ? &raster_ : nullptr;
  }
  sunvex::bbox_t* TileExtent() override { return current_ != nullptr ? &extent_ : nullptr; }

 private:
  const std::vector<MemoryTile>& tiles_;
  sunvex::bbox_t area_;
  size_t next_ = 0;
  const MemoryTile* current_ = nullptr;
  qzd::raster_record_t raster_;
  sunvex::bbox_t extent_;
};

class MemoryRasterDataset final : public RasterDataset {
 public:
  MemoryRasterDataset(Workspace* workspace, const str_t& name, double resolution, const sunvex::bbox_t& extent)
      : RasterDataset(workspace, name) {
    Resolution = resolution;
    Geo().extent = extent;
  }
  RasterTileCursor* OpenTileCursor(const RasterRequest& request) override {
    requests.push_back(request.Extent);
    return new MemoryTileCursor(tiles, request.Extent);
  }

  std::vector<MemoryTile> tiles;
  std::vector<sunvex::bbox_t> requests;
};

}  // namespace geo_test

// A raster layer of the map database: an engine table of tiles, each row a tile's footprint
// in a geometry column and its coded pixels in a raster column (type id 3005).
//
// Column parameter read here: "resolution" of the first raster column (1.0 when absent).
// A tile cursor walks the tiles whose footprint overlaps the requested extent, through the
// tile table's own database cursor (no clipping), and decodes each tile on demand, once per
// process: the decoded pictures are shared by all readers (geodata/raster_tile_cache.h).
// A tile stored as raw samples is handed out as the row holds it. The tile cursor keeps the
// reason a walk ended early (the table cursor's engine error) or a stored tile gave no
// picture (`RasterTileCursor::Error`).
#pragma once

#include <cstdint>

#include "core/bbox.h"
#include "core/variant.h"
#include "geodata/geodatabase.h"
#include "geodata/query_filter.h"
#include "geodata/raster_tile_cache.h"
#include "platform/sync.h"

namespace Pexlor::GeoDatabase {

class DbWorkspace;

class DbRasterDataset final : public RasterDataset {
 public:
  DbRasterDataset(DbWorkspace* workspace, const sunvex::str_t& name);

  // False when the tile table is no feature class, has no raster field or is unknown.
  bool Open();
  RasterTileCursor* OpenTileCursor(const RasterRequest& request) override;

  FeatureClass* TileTable() const { return tile_table_; }
  int32_t RasterField() const { return raster_field_; }

 private:
  DbWorkspace* owner_;
  FeatureClass* tile_table_ = nullptr;  // owned by the workspace
  int32_t raster_field_ = -1;
  SpatialFilter tile_filter_;
  platform::CriticalSection lock_;  // the tile filter and the opening of tile cursors
};

class DbTileCursor final : public RasterTileCursor {
 public:
  DbTileCursor(Cursor* inner, FeatureClass* tile_table, int32_t raster_index, int32_t shape_index);
  ~DbTileCursor() override;

  bool Reset() override;
  bool MoveNext() override;
  const qzd::raster_record_t* Raster() override;
  sunvex::bbox_t* TileExtent() override;

  uint8_t reduce = 0;  // finest levels dropped when decoding

 private:
  Cursor* inner_;
  FeatureClass* tile_table_;
  int32_t raster_index_;
  int32_t shape_index_;
  sunvex::bbox_t extent_;
  // The current tile's picture, shared through `RasterTileCache::Shared()` with every other
  // reader of the same stored tile (the map copies on the other render threads).
  RasterTileCache::Picture raster_;
};

}  // namespace Pexlor::GeoDatabase

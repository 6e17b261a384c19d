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
//
// A damaged page costs only the tiles it holds: when the walk over the extent meets a page
// it cannot read, the cursor gathers the ids of the tiles in the extent (through the grid
// index with the footprint column, else with the pixel column, else from every footprint
// of the table), and reads those not yet handed out by their ids. A select by ids that fails is split in two halves that are read on their own,
// down to the single tile that cannot be read, which is passed over. Every split halves a
// list of ids the table really holds, so the selects stay within twice the tiles' count;
// the first reason is kept.
#pragma once

#include <cstdint>
#include <vector>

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
  // `inner` walks the tiles over `request`'s extent, delivering the table's row ids (when the
  // table has them), footprints and pixels.
  DbTileCursor(Cursor* inner, FeatureClass* tile_table, const sunvex::str_t& raster_name,
               const RasterRequest& request);
  ~DbTileCursor() override;

  bool Reset() override;
  bool MoveNext() override;
  const qzd::raster_record_t* Raster() override;
  sunvex::bbox_t* TileExtent() override;

  uint8_t reduce = 0;  // finest levels dropped when decoding

 private:
  // The cursor the current tile comes from.
  Cursor* Current() const { return ids_cursor_ != nullptr ? ids_cursor_ : inner_; }
  void TakeIndexes(Cursor* cursor);
  // The row id in field `index` of the cursor's current row.
  static bool RowIdAt(Cursor& cursor, int32_t index, int64_t& id);
  // The next tile of the walk over the extent, or of the selects by id after it was cut.
  bool Step();
  // After the walk over the extent was cut: the ids of the extent's tiles not yet handed
  // out, as one list to read by id. False when no list of ids could be read.
  bool StartOver();
  // The ids of the tiles over the extent, read with `column`: through the grid index, or
  // over the whole table; false when the read did not end whole.
  bool GatherIds(const sunvex::str_t& column, bool by_index, std::vector<int64_t>& ids);
  bool NextById();
  void CloseIds();

  Cursor* inner_;
  FeatureClass* tile_table_;
  sunvex::str_t raster_name_;
  sunvex::bbox_t request_extent_;
  SpatialReference* request_reference_ = nullptr;
  int32_t raster_index_ = -1;
  int32_t shape_index_ = -1;
  int32_t oid_index_ = -1;
  sunvex::bbox_t extent_;
  bool by_ids_ = false;  // the walk over the extent was cut: tiles come by their ids
  bool primed_ = false;  // `Reset` made a tile current that `MoveNext` has not handed out
  std::vector<int64_t> walked_;               // ids handed out by the walk over the extent
  std::vector<std::vector<int64_t>> lists_;   // lists of ids still to read, the next last
  std::vector<int64_t> list_;                 // the ids of the open select by ids
  std::vector<int64_t> list_read_;            // those of them handed out
  QueryFilter ids_filter_;
  Cursor* ids_cursor_ = nullptr;
  // The current tile's picture, shared through `RasterTileCache::Shared()` with every other
  // reader of the same stored tile (the map copies on the other render threads).
  RasterTileCache::Picture raster_;
};

}  // namespace Pexlor::GeoDatabase

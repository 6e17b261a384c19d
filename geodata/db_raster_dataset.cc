#include "geodata/db_raster_dataset.h"

#include <algorithm>
#include <iterator>
#include <set>

#include "core/wide_format.h"
#include "db/catalog/connection.h"
#include "geodata/db_workspace.h"

namespace Pexlor::GeoDatabase {

using sunvex::str_t;

DbRasterDataset::DbRasterDataset(DbWorkspace* workspace, const str_t& name)
    : RasterDataset(workspace, name),
      owner_(workspace),
      tile_filter_(str_t(), sunvex::bbox_t(), nullptr, str_t(), 0, 1) {}

bool DbRasterDataset::Open() {
  Dataset* dataset = owner_->OpenDataset(Name(), 2);
  tile_table_ = query_type<FeatureClass>(dataset, geo_type_ids::kFeatureClass);
  if (tile_table_ == nullptr) return false;
  raster_field_ = -1;
  for (int32_t i = 0; i < tile_table_->FieldCount(); ++i) {
    if (tile_table_->Field(i)->Type == static_cast<int32_t>(FieldType::Raster)) {
      raster_field_ = i;
      break;
    }
  }
  if (raster_field_ < 0) return false;
  qzd::IConnection* connection = owner_->Connection();
  qzd::table_ref_t table;
  connection->open_table(table.out(), Name().c_str());
  if (!table) return false;
  Geo().extent = tile_table_->Extent();
  Geo().spatial_reference = tile_table_->Geo().spatial_reference;

  // The tiles' resolution is a parameter of the raster column's description. The table
  // describes its columns from the catalogue: nothing of the tiles is read until they are
  // drawn (a select would open every column tree and check their ends first).
  for (int32_t i = 0; i < table->column_count(); ++i) {
    qzd::field_desc_t desc;
    if (!table->column_desc(i, desc) || desc.type != 10) continue;
    str_t text;
    Resolution = desc.get_param(u"resolution", text) ? sunvex::wcs_to_double(text.c_str()) : 1.0;
    break;
  }
  return true;
}

RasterTileCursor* DbRasterDataset::OpenTileCursor(const RasterRequest& request) {
  platform::CriticalSectionLock hold(lock_);
  const str_t raster_name = tile_table_->Field(raster_field_)->Name;
  tile_filter_.Rectangle = request.Extent;
  tile_filter_.SpatialReference = request.SpatialReference;
  tile_filter_.GeometryField = tile_table_->ShapeFieldName();
  tile_filter_.SubFields.clear();
  // The row ids let a walk cut by a damaged page go on with the tiles it did not reach.
  if (!tile_table_->OIDFieldName().empty()) tile_filter_.SubFields.insert(tile_table_->OIDFieldName());
  tile_filter_.SubFields.insert(tile_table_->ShapeFieldName());
  tile_filter_.SubFields.insert(raster_name);
  tile_filter_.ClipShapes = 0;
  Cursor* inner = tile_table_->OpenCursor(&tile_filter_);
  if (inner == nullptr) return nullptr;
  return new DbTileCursor(inner, tile_table_, raster_name, request);
}

DbTileCursor::DbTileCursor(Cursor* inner, FeatureClass* tile_table, const str_t& raster_name,
                           const RasterRequest& request)
    : inner_(inner),
      tile_table_(tile_table),
      raster_name_(raster_name),
      request_extent_(request.Extent),
      request_reference_(request.SpatialReference) {
  TakeIndexes(inner_);
}

DbTileCursor::~DbTileCursor() {
  CloseIds();
  tile_table_->ReleaseCursor(inner_);
}

void DbTileCursor::TakeIndexes(Cursor* cursor) {
  raster_index_ = cursor->FieldIndex(raster_name_);
  shape_index_ = cursor->FieldIndex(tile_table_->ShapeFieldName());
  oid_index_ = tile_table_->OIDFieldName().empty() ? -1 : cursor->FieldIndex(tile_table_->OIDFieldName());
}

bool DbTileCursor::RowIdAt(Cursor& cursor, int32_t index, int64_t& id) {
  const qzd::qzd_variant_t* cell = index >= 0 ? cursor.ValueCell(index) : nullptr;
  if (cell == nullptr) return false;
  if (cell->type() == qzd::variant_type::kInt64) id = cell->Get<int64_t>();
  else if (cell->type() == qzd::variant_type::kInt32) id = cell->Get<int32_t>();
  else return false;
  return true;
}

void DbTileCursor::CloseIds() {
  if (ids_cursor_ != nullptr) tile_table_->ReleaseCursor(ids_cursor_);
  ids_cursor_ = nullptr;
}

bool DbTileCursor::Reset() {
  ClearError();
  CloseIds();
  TakeIndexes(inner_);
  by_ids_ = primed_ = false;
  walked_.clear();
  lists_.clear();
  if (inner_->Reset()) return true;
  if (inner_->Error().empty()) return false;
  // The first tile's page cannot be read: the others may still be.
  KeepError(inner_->Error());
  if (!StartOver() || !NextById()) return false;
  primed_ = true;
  return true;
}

bool DbTileCursor::MoveNext() {
  if (raster_index_ < 0 || shape_index_ < 0) return false;
  if (primed_) {
    primed_ = false;
    return true;
  }
  return Step();
}

bool DbTileCursor::Step() {
  if (!by_ids_) {
    if (inner_->MoveNext()) {
      int64_t id = 0;
      if (RowIdAt(*inner_, oid_index_, id)) walked_.push_back(id);
      return true;
    }
    if (inner_->Error().empty()) return false;
    KeepError(inner_->Error());
    if (!StartOver()) return false;
  }
  return NextById();
}

bool DbTileCursor::StartOver() {
  by_ids_ = true;
  if (oid_index_ < 0) return false;
  // Through the grid index: the footprints are small and read first; when their pages are
  // the damaged ones, the pixels' column names the ids as well. When the index itself is
  // damaged, every footprint of the table is read and those over the extent are kept.
  std::vector<int64_t> ids;
  if (!GatherIds(tile_table_->ShapeFieldName(), true, ids) && !GatherIds(raster_name_, true, ids) &&
      !GatherIds(tile_table_->ShapeFieldName(), false, ids))
    return false;
  std::sort(walked_.begin(), walked_.end());
  std::vector<int64_t> left;
  std::set_difference(ids.begin(), ids.end(), walked_.begin(), walked_.end(), std::back_inserter(left));
  walked_.clear();
  walked_.shrink_to_fit();
  if (!left.empty()) lists_.push_back(std::move(left));
  return true;
}

bool DbTileCursor::GatherIds(const str_t& column, bool by_index, std::vector<int64_t>& ids) {
  ids.clear();
  SpatialFilter over(tile_table_->ShapeFieldName(), request_extent_, nullptr, str_t(), 0, 0);
  QueryFilter every;
  QueryFilter& filter = by_index ? over : every;
  filter.SubFields.insert(tile_table_->OIDFieldName());
  filter.SubFields.insert(column);
  CursorRef cursor(tile_table_, tile_table_->OpenCursor(&filter));
  if (!cursor) return false;
  const int32_t oid = cursor->FieldIndex(tile_table_->OIDFieldName());
  const int32_t shape = cursor->FieldIndex(tile_table_->ShapeFieldName());
  if (oid < 0 || (!by_index && shape < 0)) return false;
  if (cursor->Reset()) {
    while (cursor->MoveNext()) {
      if (!by_index) {
        // Without the index: the footprint must overlap the extent.
        const qzd::qzd_variant_t* footprint = cursor->ValueCell(shape);
        if (footprint == nullptr || footprint->type() != qzd::variant_type::kShape) continue;
        sunvex::shp_t shape = footprint->Get<sunvex::shp_t>();
        const sunvex::bbox_t box = shape.extent();
        if (box.xmin > request_extent_.xmax || box.xmax < request_extent_.xmin || box.ymin > request_extent_.ymax ||
            box.ymax < request_extent_.ymin)
          continue;
      }
      int64_t id = 0;
      if (RowIdAt(*cursor.get(), oid, id)) ids.push_back(id);
    }
  }
  if (!cursor->Error().empty()) return false;
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return true;
}

bool DbTileCursor::NextById() {
  for (;;) {
    if (ids_cursor_ != nullptr) {
      if (ids_cursor_->MoveNext()) {
        int64_t id = 0;
        if (RowIdAt(*ids_cursor_, oid_index_, id)) list_read_.push_back(id);
        return true;
      }
      const std::string error = ids_cursor_->Error();
      CloseIds();
      if (!error.empty()) {
        KeepError(error);
        // The list's ids not handed out: a single one is the tile that cannot be read, and
        // is passed over; more are read again in two halves.
        std::sort(list_read_.begin(), list_read_.end());
        std::vector<int64_t> left;
        std::set_difference(list_.begin(), list_.end(), list_read_.begin(), list_read_.end(),
                            std::back_inserter(left));
        if (left.size() > 1) {
          const auto half = left.begin() + static_cast<std::ptrdiff_t>(left.size() / 2);
          lists_.emplace_back(half, left.end());
          lists_.emplace_back(left.begin(), half);
        }
      }
    }
    if (lists_.empty()) return false;
    list_ = std::move(lists_.back());
    lists_.pop_back();
    list_read_.clear();
    ids_filter_.ObjectIds = std::set<int64_t>(list_.begin(), list_.end());
    ids_filter_.SubFields.clear();
    ids_filter_.SubFields.insert(tile_table_->OIDFieldName());
    ids_filter_.SubFields.insert(tile_table_->ShapeFieldName());
    ids_filter_.SubFields.insert(raster_name_);
    ids_filter_.SpatialReference = request_reference_;
    ids_cursor_ = tile_table_->OpenCursor(&ids_filter_);
    if (ids_cursor_ == nullptr) return false;
    TakeIndexes(ids_cursor_);
    if (raster_index_ < 0 || shape_index_ < 0 || oid_index_ < 0) return false;
    // A select whose first row cannot be read keeps its error for the step above.
    ids_cursor_->Reset();
  }
}

const qzd::raster_record_t* DbTileCursor::Raster() {
  raster_.reset();
  const qzd::qzd_variant_t* cell = Current()->ValueCell(raster_index_);
  if (cell == nullptr || cell->type() != qzd::variant_type::kRaster) return nullptr;
  const qzd::raster_record_t& stored = cell->Get<qzd::raster_record_t>();
  // Raw samples are their own picture: handed out as the row holds them, no copy made.
  if (RasterTileCache::IsPlain(stored, reduce)) return &stored;
  std::string why;
  raster_ = RasterTileCache::Shared().Get(stored, reduce, &why);
  if (raster_ == nullptr) KeepError("a raster tile does not decode (" + why + ")");
  return raster_.get();
}

sunvex::bbox_t* DbTileCursor::TileExtent() {
  const qzd::qzd_variant_t* cell = Current()->ValueCell(shape_index_);
  if (cell != nullptr && cell->type() == qzd::variant_type::kShape) {
    sunvex::shp_t shape = cell->Get<sunvex::shp_t>();
    extent_ = shape.extent();
  }
  return &extent_;
}

}  // namespace Pexlor::GeoDatabase

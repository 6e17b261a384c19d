#include "geodata/db_raster_dataset.h"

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
  tile_filter_.SubFields.insert(tile_table_->ShapeFieldName());
  tile_filter_.SubFields.insert(raster_name);
  tile_filter_.ClipShapes = 0;
  Cursor* inner = tile_table_->OpenCursor(&tile_filter_);
  if (inner == nullptr) return nullptr;
  const int32_t raster_index = inner->FieldIndex(raster_name);
  const int32_t shape_index = inner->FieldIndex(tile_table_->ShapeFieldName());
  return new DbTileCursor(inner, tile_table_, raster_index, shape_index);
}

DbTileCursor::DbTileCursor(Cursor* inner, FeatureClass* tile_table, int32_t raster_index, int32_t shape_index)
    : inner_(inner), tile_table_(tile_table), raster_index_(raster_index), shape_index_(shape_index) {}

DbTileCursor::~DbTileCursor() {
  tile_table_->ReleaseCursor(inner_);
}

bool DbTileCursor::Reset() {
  ClearError();
  if (inner_->Reset()) return true;
  if (!inner_->Error().empty()) KeepError(inner_->Error());
  return false;
}

bool DbTileCursor::MoveNext() {
  if (raster_index_ < 0 || shape_index_ < 0) return false;
  if (inner_->MoveNext()) return true;
  if (!inner_->Error().empty()) KeepError(inner_->Error());
  return false;
}

const qzd::raster_record_t* DbTileCursor::Raster() {
  raster_.reset();
  const qzd::qzd_variant_t* cell = inner_->ValueCell(raster_index_);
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
  const qzd::qzd_variant_t* cell = inner_->ValueCell(shape_index_);
  if (cell != nullptr && cell->type() == qzd::variant_type::kShape) {
    sunvex::shp_t shape = cell->Get<sunvex::shp_t>();
    extent_ = shape.extent();
  }
  return &extent_;
}

}  // namespace Pexlor::GeoDatabase

/*
 * Builds field definitions, spatial reference and extent from the column descriptions of an engine
 * select, and turns queries on the table into cursors. Open fills these in, and QueryType and
 * TypeId then answer according to whether it met a geometry column. OpenCursor and ForEach share
 * one query builder; ForEach adds a callback and walks the cursor to its end. The remaining
 * methods pass a prepared select by ids from cursor to cursor under a lock: it is taken out, given
 * back, then joined by its still open record set.
 */
#include "geodata/db_table.h"

#include <algorithm>
#include <memory>

#include "core/gis_exception.h"
#include "core/wide_format.h"
#include "db/catalog/engine_interfaces.h"
#include "geodata/db_cursor.h"
#include "geodata/db_workspace.h"
#include "geodata/draw_query.h"
#include "geodata/spatial_reference.h"

namespace Pexlor::GeoDatabase {

using sunvex::str_t;

int32_t field_type_of_column(int32_t column_type) {
  switch (column_type) {
    case 1: return static_cast<int32_t>(FieldType::Short);
    case 2: return static_cast<int32_t>(FieldType::Integer);
    case 4: return static_cast<int32_t>(FieldType::OID);
    case 5: return static_cast<int32_t>(FieldType::Float);
    case 6: return static_cast<int32_t>(FieldType::Double);
    case 7: return static_cast<int32_t>(FieldType::String);
    case 8: return static_cast<int32_t>(FieldType::Geometry);
    case 9: return static_cast<int32_t>(FieldType::BLOB);
    case 10: return static_cast<int32_t>(FieldType::Raster);
    case 12: return static_cast<int32_t>(FieldType::Annotation);
    default: return 0;
  }
}

DbTable::DbTable(DbWorkspace* workspace, const str_t& name, int32_t kind)
    : FeatureClass(workspace, name, kind, sizeof(DbCursor)), owner_(workspace) {}

// The feature class id is answered here, so that a plain table gives null for it although the
// object derives from FeatureClass.
void* DbTable::QueryType(int32_t id) {
  if (id == geo_type_ids::kFeatureClass) return has_geometry_ ? this : nullptr;
  return FeatureClass::QueryType(id);
}

int32_t DbTable::TypeId() const { return has_geometry_ ? geo_type_ids::kFeatureClass : geo_type_ids::kTable; }

namespace {

// The visible extent from the four parameters, or false when one is missing.
bool visible_extent(const qzd::field_desc_t& desc, sunvex::bbox_t& box) {
  static constexpr const char16_t* kKeys[4] = {u"xminvis", u"xmaxvis", u"yminvis", u"ymaxvis"};
  double v[4];
  for (int i = 0; i < 4; ++i) {
    str_t text;
    if (!desc.get_param(kKeys[i], text)) return false;
    v[i] = sunvex::wcs_to_double(text.c_str());
  }
  // The keys are listed axis by axis while the box takes the low corner and then the high one,
  // hence the swapped middle pair: values 1, 9, 2, 8 go in as 1, 2, 9, 8.
  box = sunvex::finite_bbox(v[0], v[2], v[1], v[3]);
  return true;
}

}  // namespace

// An engine text exception is not caught here: DbWorkspace::OpenDataset turns it into a null
// dataset and discards the half-read table.
bool DbTable::Open() {
  qzd::IConnection* connection = owner_->Connection();
  if (connection == nullptr) return false;
  qzd::table_ref_t table;
  connection->open_table(table.out(), Name().c_str());
  if (!table) return false;
  qzd::query_ref_t query;
  // The select is made for its column descriptions and is not executed here.
  table->new_select(query.out());
  if (!query) return false;

  const int32_t count = query->column_count();
  for (int32_t i = 0; i < count; ++i) {
    qzd::field_desc_t desc;
    if (!query->column_desc(i, desc)) continue;
    auto def = std::make_unique<FieldDef>();
    def->Name = desc.name;
    def->Alias = desc.name;
    def->Computed = 0;
    def->Nullable = desc.flags;
    def->System = 0;
    def->Type = field_type_of_column(desc.type);
    if (def->Type == static_cast<int32_t>(FieldType::OID)) {
      def->Nullable = 0;
      def->System = 1;
      SetOIDFieldName(desc.name);
    } else if (def->Type == static_cast<int32_t>(FieldType::Geometry)) {
      def->System = 1;
      str_t definition;
      // A definition the cache cannot resolve leaves the reference null, so a later geometry
      // column may still supply it.
      if (Geo().spatial_reference == nullptr && desc.get_param(u"projection_string_proj4", definition) &&
          !definition.empty()) {
        if (SpatialReference* reference = SpatialReferenceCache::Instance().Get(definition))
          Geo().spatial_reference = reference;
      }
      if (ShapeKinds == kShapeKindNull) ShapeKinds = 15;
      has_geometry_ = 1;
      if (ShapeFieldName().empty()) SetShapeFieldName(desc.name);
      sunvex::bbox_t box;
      if (!visible_extent(desc, box)) {
        double e[4] = {0, 0, 0, 0};
        table->extent(e);
        box = sunvex::finite_bbox(e[0], e[1], e[2], e[3]);
      }
      Geo().extent = box;
    }
    str_t domain_name;
    if (desc.get_param(u"DomainName", domain_name)) def->Domain = owner_->Domains().Find(domain_name);
    AddField(def);
  }
  return true;
}

Cursor* DbTable::OpenCursor(QueryFilter* filter) { return build_draw_query(this, filter, nullptr); }

// Moving the select out under the lock gives it to one cursor at a time; a second one asking
// meanwhile gets null and has to make its own. A mismatch leaves the kept select in place.
std::unique_ptr<DbTable::IdsSelect> DbTable::TakeIdsSelect(qzd::IConnection* connection,
                                                           const std::vector<sunvex::str_t>& columns) {
  platform::CriticalSectionLock hold(ids_lock_);
  if (!ids_select_ || ids_select_->connection != connection || ids_select_->columns != columns) return nullptr;
  return std::move(ids_select_);
}

void DbTable::GiveBackIdsSelect(std::unique_ptr<IdsSelect> select) {
  platform::CriticalSectionLock hold(ids_lock_);
  ids_select_ = std::move(select);
}

// The select must be given back before its record set, since with no select kept this returns at
// once. On an early return the caller still holds the record set; the detach below is what moves
// it.
void DbTable::KeepIdsRecordSet(qzd::IConnection* connection, std::span<const sunvex::str_t> columns,
                               qzd::recordset_ref_t& record_set) {
  auto* reselect = dynamic_cast<qzd::ids_reselectable_t*>(record_set.get());
  if (reselect == nullptr) return;
  platform::CriticalSectionLock hold(ids_lock_);
  if (!ids_select_ || ids_select_->connection != connection || ids_select_->record_set ||
      !std::equal(columns.begin(), columns.end(), ids_select_->columns.begin(), ids_select_->columns.end()))
    return;
  // The raw reselect pointer is another view of this same object, so it is valid just as long as
  // record_set holds it.
  ids_select_->record_set.reset(record_set.detach());
  ids_select_->reselect = reselect;
}

void DbTable::ForEach(QueryFilter* filter, RowCallback& callback) {
  CursorRef cursor(this, build_draw_query(this, filter, &callback));
  if (!cursor) return;
  cursor->Reset();
  // Bounded by the statement's rows: each step reads a row the engine produced.
  while (cursor->MoveNext()) {
  }
  // A walk cut by the engine (a damaged page, a refused read) is not the end of the rows.
  if (!cursor->Error().empty()) throw GisException(sunvex::string_from_utf8(cursor->Error().c_str()));
}

}  // namespace Pexlor::GeoDatabase

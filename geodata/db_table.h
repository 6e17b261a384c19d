// A table of the map database as a geodatabase table, and as a feature class when it has a
// geometry column.
//
// Opening reads the engine's column descriptions into field definitions:
//   column type   1 short  2 int  3 int64  4 row id  5 float  6 double  7 string  8 shape
//   field type    1        2      0        7 (OID)   3        4         5         8
//   column type   9 blob  10 raster  11 rect  12 serialized object  other
//   field type    9       12         0        11 (Annotation)         0
// Column parameters ("name=value;" text) read here:
//   projection_string_proj4   PROJ definition of the table's reference (first geometry
//                             column that names a usable one)
//   xminvis xmaxvis yminvis ymaxvis   the visible extent; all four or the engine's extent
//   DomainName                the coded-value domain of the field (workspace's domain set)
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "db/catalog/engine_interfaces.h"
#include "geodata/geodatabase.h"
#include "platform/sync.h"

namespace Pexlor::GeoDatabase {

class DbWorkspace;

class DbTable final : public FeatureClass {
 public:
  DbTable(DbWorkspace* workspace, const sunvex::str_t& name, int32_t kind);

  // Answers 3000, 3001 and 3007 always, 3002 only with a geometry column.
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override;

  // Reads the fields; false when the engine has no table of this name.
  bool Open();

  Cursor* OpenCursor(QueryFilter* filter) override;
  // The rows reach the callback from inside the running statement.
  void ForEach(QueryFilter* filter, RowCallback& callback) override;

  DbWorkspace* Owner() const { return owner_; }
  bool HasGeometry() const { return has_geometry_ != 0; }

  // The engine's select by ids for one list of columns, kept prepared between cursors (the
  // labels of a search's hits, read layer by layer, search after search): a cursor takes
  // it, gives it its ids and gives it back, so that the query and the columns' types are
  // made once. One is kept, for the columns asked for last.
  struct IdsSelect {
    qzd::IConnection* connection = nullptr;  // the connection it was made under (not held)
    std::vector<sunvex::str_t> columns;      // the cursor's columns after its first
    std::vector<int32_t> types;              // their engine types
    qzd::query_ref_t query;
    qzd::ids_settable_t* ids = nullptr;      // the query's
    // The record set of the last cursor that read through this select and ended without
    // an error, its server cursor still open: the next cursor gives it its ids (one request
    // that positions it and brings the rows) instead of opening and closing another.
    qzd::recordset_ref_t record_set;
    qzd::ids_reselectable_t* reselect = nullptr;  // the record set's
  };
  // The kept select when it was made for `columns` under `connection` (null otherwise); it
  // is no longer kept until given back.
  std::unique_ptr<IdsSelect> TakeIdsSelect(qzd::IConnection* connection, const std::vector<sunvex::str_t>& columns);
  void GiveBackIdsSelect(std::unique_ptr<IdsSelect> select);
  // A cursor that read through the kept select gives back its record set for the next one;
  // it is released (its server cursor closed) when the select kept now is for other
  // columns or another connection, or already keeps one.
  void KeepIdsRecordSet(qzd::IConnection* connection, std::span<const sunvex::str_t> columns,
                        qzd::recordset_ref_t& record_set);

 private:
  DbWorkspace* owner_;
  uint8_t has_geometry_ = 0;
  platform::CriticalSection ids_lock_;
  std::unique_ptr<IdsSelect> ids_select_;
};

// The geodatabase field type of an engine column type.
int32_t field_type_of_column(int32_t column_type);

}  // namespace Pexlor::GeoDatabase

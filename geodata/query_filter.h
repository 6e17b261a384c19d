// Query and spatial filters: which rows and which fields a cursor delivers.
//
// A `QueryFilter` (type id 3003) carries a WHERE clause, object ids, field names, and the
// rectangle and precision to which shapes are clipped; a `SpatialFilter` (3004, also
// answering 3003) adds the geometry field and the rectangle that rows' shapes must overlap.
// Cursors recognise a spatial filter only through `QueryType (3004)`. The caller owns a
// filter and keeps it alive until the last cursor opened on it is released; a cursor's
// constructor rewrites `SubFields` in place to the table's own spelling of the names.
//
// How the two cursor families use the fields:
//   field                     database cursors            shapefile cursors
//   SubFields                 columns selected            fields read per row
//   ObjectIds                 select by ids               records visited, ascending
//   WhereClause               translated to the engine    not used
//   Rectangle, GeometryField  overlap condition           spatial index search
//   Extent, ClipPrecision,    shapes clipped              not used
//     ClipShapes
//   SpatialReference          shapes reprojected into it  shapes reprojected into it
//
// `Rectangle`, `Extent` and `ClipPrecision` are in the data's own reference: a caller that
// wants coordinates in another reprojects its rectangle into the data's first (and gives
// the precision in the data's units); the rows' shapes then come back in `SpatialReference`.
#pragma once

#include <cstdint>
#include <set>

#include "core/bbox.h"
#include "core/str.h"
#include "core/typed_object.h"
#include "geodata/geodatabase_ids.h"

namespace Pexlor::GeoDatabase {

class SpatialReference;

class QueryFilter : public TypedObject {
 public:
  explicit QueryFilter(const sunvex::str_t& where = sunvex::str_t());

  void* QueryType(int32_t id) override { return id == geo_type_ids::kQueryFilter ? this : nullptr; }
  int32_t TypeId() const override { return geo_type_ids::kQueryFilter; }

  void SetWhereClause(const sunvex::str_t& text) { WhereClause = text; }
  // Whether shapes are clipped: `ClipShapes` is 1 and `Extent` is not empty.
  bool ClipApplies() const { return ClipShapes == 1 && Extent.kind != sunvex::kBoxEmpty; }

  // Field names to deliver, in set order, compared without regard to case.
  std::set<sunvex::str_t, nocase_less> SubFields;
  // Object ids to deliver, ascending; empty: no selection by id. Row ids are 64-bit.
  std::set<int64_t> ObjectIds;
  // A condition in SQL WHERE syntax; empty: none.
  sunvex::str_t WhereClause;
  // The rectangle shapes are clipped to (empty when created).
  sunvex::bbox_t Extent;
  double ClipPrecision = 0;
  uint8_t ClipShapes = 0;
  // The reference the caller wants coordinates in (shared, not owned); null when created.
  GeoDatabase::SpatialReference* SpatialReference = nullptr;
};

class SpatialFilter : public QueryFilter {
 public:
  SpatialFilter(const sunvex::str_t& geometry_field, const sunvex::bbox_t& rectangle,
                GeoDatabase::SpatialReference* reference, const sunvex::str_t& where,
                double clip_precision, int32_t clip_flag);

  void* QueryType(int32_t id) override {
    return id == geo_type_ids::kSpatialFilter || id == geo_type_ids::kQueryFilter ? this : nullptr;
  }
  int32_t TypeId() const override { return geo_type_ids::kSpatialFilter; }

  void SetGeometryField(const sunvex::str_t& name) { GeometryField = name; }
  // Replaces `Rectangle` only: clipping keeps the `Extent` the filter was built with.
  void SetShape(const sunvex::bbox_t& rectangle) { Rectangle = rectangle; }

  sunvex::str_t GeometryField;
  sunvex::bbox_t Rectangle;
};

}  // namespace Pexlor::GeoDatabase

/*
 * Builds the filters; a spatial filter's one rectangle starts as both search area and clip extent.
 */
#include "geodata/query_filter.h"

namespace Pexlor::GeoDatabase {

QueryFilter::QueryFilter(const sunvex::str_t& where) : WhereClause(where) {}

SpatialFilter::SpatialFilter(const sunvex::str_t& geometry_field, const sunvex::bbox_t& rectangle,
                             GeoDatabase::SpatialReference* reference, const sunvex::str_t& where,
                             double clip_precision, int32_t clip_flag)
    : QueryFilter(where), GeometryField(geometry_field), Rectangle(rectangle) {
  Extent = rectangle;
  ClipPrecision = clip_precision;
  // `ClipApplies` tests for exactly 1, so other nonzero flags are normalised; 256 would otherwise
  // narrow to 0.
  ClipShapes = clip_flag != 0 ? 1 : 0;
  SpatialReference = reference;
}

}  // namespace Pexlor::GeoDatabase

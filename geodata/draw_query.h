// The draw query: turns a `QueryFilter` into a statement of the engine's query language and
// builds the database cursor that reads its rows.
//
// Statement text, in this order (T table, G geometry field, W the WHERE clause translated
// from SQL, N1..Nk the requested fields, R the spatial rectangle, E the clip extent, P the
// clip precision; numbers of R and E as "%15.10g", P as "%g", always with '.'):
//   select "T"                                            always, then one space
//    where sp_overlap("G",R.xmin,R.ymin,R.xmax,R.ymax)    spatial filters
//      and (W)                                              ... with a clause
//    where W                                              other filters with a clause
//    AND ("OID" = 3 OR "OID" = 7)                         object ids, ascending
//   chew { "N1":="N1","G":=clip_shape("G",E...,P) };      without a row callback
//   { "N1", "N2" } chew { "ret" integer }                 with a row callback, followed by
//     hook "row" { call C(A, "N1", clip_shape(...)); };
// The geometry field is clipped when a field's name equals G exactly, clipping is on and E
// is not empty. C is the calling thread's procedure name, "my_callback_" + thread number;
// A is the cursor's row-callback handle (db_cursor.h), a number that is only looked up,
// never read as an address.
//
// When the cursor reprojects its shapes (db_cursor.h), R and E stay in the table's
// reference and E is grown by `kReprojectionClipMargin` of its width and height on each
// side: E is the box of the caller's rectangle reprojected from sampled points, and the
// straight cuts made in the table's coordinates bend once reprojected, so a shape cut
// exactly at E could stop short of the caller's rectangle. In a longitude and latitude
// table the shapes are not clipped at all when the grown E, with the clipper's corner
// points, reaches the antimeridian or a pole: a cut there, or a corner beyond it, would come
// back from the reprojection wrapped around to the other side of the world (a band across
// the picture) or not at all.
//
// Object ids with no WHERE clause do not become text: the table's select-by-ids query
// delivers those rows (no spatial condition, no clipping, no row hook). The table keeps that
// query prepared for the columns asked for last (`DbTable::TakeIdsSelect`), and a cursor
// for the same columns gives it its ids instead of making another.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/bbox.h"
#include "core/delegate.h"
#include "geodata/geodatabase.h"

namespace Pexlor::GeoDatabase {

class DbCursor;
class DbTable;
class QueryFilter;

// printf's "%<width>.<precision>g" of the value, independent of the C locale: at most
// `precision` significant digits (6 when negative), trailing zeros dropped, right-aligned
// with spaces to `width`.
std::u16string format_query_number(double value, int width = 0, int precision = -1);

inline constexpr double kReprojectionClipMargin = 0.05;

// The clip extent of a reprojecting cursor: `extent` grown as above.
sunvex::bbox_t grow_for_reprojection(const sunvex::bbox_t& extent);

// Whether a rectangle of a longitude and latitude table, with the clipper's corner points
// around it, stays strictly inside -180..180 and -90..90.
bool clips_within_longlat(const sunvex::bbox_t& extent);

// What the statement text is built from.
struct DrawQueryText {
  std::u16string table;             // T
  std::u16string geometry;          // G; empty for none
  bool spatial = false;             // the filter is a spatial filter
  sunvex::bbox_t rectangle;         // R
  std::u16string where;             // W, already translated; empty for none
  std::vector<int64_t> ids;         // ascending
  std::u16string oid_field;         // the table's object-id field
  std::vector<std::u16string> fields;  // N1..Nk
  bool clip = false;                // clipping on and E not empty
  sunvex::bbox_t extent;            // E
  double precision = 0;             // P
  std::u16string callback;          // C; empty without a row callback
  int64_t handle = 0;               // A
};

// The statement text; false (and `out` empty) when a name holds a double quote, which
// would end the quoted name early and let the rest of it become statement text.
bool draw_query_text(const DrawQueryText& q, std::u16string& out);

// "my_callback_" + the calling thread's number.
std::u16string row_callback_name();

// Builds the cursor of `table` for `filter` in one of the table's cursor blocks (null when
// none can be had). The cursor has no record set, and so no rows, when the query cannot be
// built: an untranslatable WHERE clause, a name that cannot be quoted, or an engine error
// while preparing or executing; the engine's error is kept as the cursor's `Error`.
DbCursor* build_draw_query(DbTable* table, QueryFilter* filter, RowCallback* callback);

}  // namespace Pexlor::GeoDatabase

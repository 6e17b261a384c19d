// Shapefiles through shapelib: opening and creating by UTF-8 paths with shapelib's error
// output silenced (failures reach callers as null handles and our own messages), owning
// handles, the conversions between shapelib objects and shape buffers, and the date text
// stored in attribute tables.
//
// Shapefile type <-> shape type (general kinds of core/shape_buffer.h):
//   0 -> 0 (null) | 1, 11, 21 -> point | 3, 13, 23 -> polyline | 5, 15, 25 -> polygon
//   8, 18, 28 -> multipoint | 31 -> multipatch (Z); the 1x types carry Z, the 2x types M.
//   Written back: Z wins over M (a polygon with Z and M is type 15); 0, 1, 3, 5 and 8 as
//   codes stay as they are.
// Dates are stored as text "YYYY-MM-DDThh:mm:ss".
#pragma once

#include <array>

#include <shapefil.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/datetime.h"
#include "core/shape.h"
#include "core/str.h"

namespace Pexlor::GeoDatabaseShape {

struct ShpCloser {
  void operator()(SHPInfo* h) const { SHPClose(h); }
};
struct DbfCloser {
  void operator()(DBFInfo* h) const { DBFClose(h); }
};
struct ShpObjectDeleter {
  void operator()(SHPObject* o) const { SHPDestroyObject(o); }
};
using ShpHandle = std::unique_ptr<SHPInfo, ShpCloser>;
using DbfHandle = std::unique_ptr<DBFInfo, DbfCloser>;
using ShpObject = std::unique_ptr<SHPObject, ShpObjectDeleter>;

// The UTF-8 path of a wide path; '\' becomes '/'.
std::string os_path(const sunvex::str_t& path);

// Shapefiles are written through handles that gather consecutive writes and hand them to
// the file later (at the latest when the handle closes, where shapelib looks at no
// result): how many times, on this thread, gathered bytes were refused by their file. A
// writer compares the count before and after closing its handles.
uint64_t shape_file_write_failures();

ShpHandle shp_open(const sunvex::str_t& path, const char* mode);
DbfHandle dbf_open(const sunvex::str_t& path, const char* mode);
ShpHandle shp_create(const sunvex::str_t& path, int shapefile_type);
DbfHandle dbf_create(const sunvex::str_t& path);

// Shape code (as `shp_t::create` takes it) of a shapefile type; throws
// UserMessageException "Invalid shape type" for any other type.
int32_t shape_code_of_shapefile_type(int shapefile_type);
// Shapefile type of a shape code or general type with its flags; "Invalid shape type".
int shapefile_type_of_shape(int32_t code);

// The shapelib object as a shape buffer (a single part at 0 when the object has none).
void ShapeToGeometry(const SHPObject* object, sunvex::shp_t& shape);

// The point of a record of a point shapefile (type 1), read straight from its 28 bytes:
//   0  i32 BE record number   4  i32 BE content length (words)
//   8  i32 LE shape type (1)  12 f64 LE x   20 f64 LE y
// True with x and y when the record is such a point; false for anything else (a null
// record, another type, a record the index does not place or the file does not hold),
// which the caller reads through `SHPReadObject` instead. Spares the object shapelib
// allocates per record where thousands of points are read.
bool read_point_record(SHPHandle shp, int record, double* x, double* y);
// The text of character field `column` of `record` as shapelib's `DBFReadStringAttribute`
// gives it (leading blanks skipped, cut at the first NUL, trailing blanks dropped), copied
// into `buffer` from the record shapelib holds in place; null where shapelib gives null (a
// record or field the table does not hold, a record it cannot read). Spares shapelib's copy
// of the whole field byte by byte where thousands of short texts in wide fields are read.
const char* read_dbf_text(DBFHandle dbf, int record, int column, std::string& buffer);
// The shape `ShapeToGeometry` makes of a shapelib point object at x, y.
void point_geometry(double x, double y, sunvex::shp_t& shape);
// A new shapelib object holding the shape; "Invalid shape type".
ShpObject GeometryToShape(int record, const sunvex::shp_t& shape);

// "YYYY-MM-DDTHH:MM:SS" (wider numbers where the date holds them).
sunvex::str_t FormatIsoDate(const sunvex::datetime_t& value);
// The same text in ASCII, NUL-terminated, for writers that take bytes.
using IsoDateText = std::array<char, 64>;
void FormatIsoDate(const sunvex::datetime_t& value, IsoDateText& text);
// The six numbers of a date text, milliseconds 0; missing numbers read as 0.
sunvex::datetime_t ParseIsoDate(const sunvex::str_t& text);

}  // namespace Pexlor::GeoDatabaseShape

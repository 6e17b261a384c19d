// The map builder's databases from shapefiles, for the mkdb tool, the tests and the
// benchmarks (never part of the viewer).
//
// Each shapefile (the .shp with its .shx and .dbf beside it, the .prj when there is one)
// becomes one table named after the file (its base name without the extension), one row
// per record in record order (row id = record number + 1), a record's shape and attributes
// always in the same row:
//   - one column per attribute of the .dbf, in field order, by the field's native letter:
//       'N', 'F' without decimals and at most 9 wide   int (2)
//       'N', 'F' otherwise                              double (6)
//       any other letter ('C', 'D', 'L', ...)            string (7)
//     a null attribute (as shapelib reports it) is a null value; texts are read as UTF-8
//     when they are well-formed UTF-8 (shortest forms, no surrogates), else as Latin-1;
//   - the shape column "Shape" (8) last, a null shape record a null value (the engine's
//     shape coder stores the two-dimensional geometry snapped to a fine grid of its own:
//     points read back within a grid cell, Z and M values dropped); its parameters
//     are the data's extent ("xmin", "xmax", "ymin", "ymax") and, when the .prj file is
//     there and PROJ reads it, "projection_string_proj4" with its PROJ.4 definition;
//   - a grid spatial index "<table>$$Shape" over the shape column, its grid laid over the
//     data's extent (parameters "xmin", "ymin", "xmax", "ymax", "ncells"; a flat axis is
//     widened by half a unit each way).
// One full-text index "FullText" covers the text columns of the shapefiles' tables (tables
// without text columns are left out; no text columns at all: no index).
//
// The shapefiles are read strictly: a missing .shx or .dbf, a header that disagrees with its
// file's size, a .dbf whose record count differs from the shapes', an index entry pointing
// past the end of the .shp, a record shapelib cannot read, a shape type other than null,
// point, polyline, polygon and multipoint (plain, Z or M), or a shape record above 64 MiB
// (refused before it is read) is an error naming the file and the record. shapelib's own
// messages are collected into that error, or into the warnings, never printed.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/mapbuild/catalog_writer.h"

namespace mapbuild {

// Errors of the builder (unreadable shapefile, clashing names, bad options, an output it
// may not write).
class shapefile_database_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct shapefile_database_options_t {
  Bytes key;                 // empty: pages in the clear
  uint32_t page_size = 8192;
  int32_t ncells = 1000000;  // grid cells per axis of the spatial indexes
  bool overwrite = false;    // the path form replaces an existing output (never an input)
  // Called with the description of the database before it is written, to add tables (a
  // "$$Projects$$" table, raster tiles), indexes, registry entries or sections of its own
  // (`more`, run before the full-text index is written).
  std::function<void(database_spec_t&)> extend;
};

// One table as it was built.
struct shapefile_table_info_t {
  std::u16string name;
  size_t rows = 0;
  std::vector<column_spec_t> columns;  // the shape column last
  sunvex::bbox_t extent;               // of the non-null shapes
  std::u16string projection;           // PROJ.4 definition, empty without one
};

struct shapefile_database_t {
  Bytes bytes;  // the database file (empty where the path form wrote it to its file)
  std::vector<shapefile_table_info_t> tables;
  std::vector<std::string> warnings;  // e.g. a .prj that PROJ does not read
};

// The name of the shape column and of a table's spatial index, and of the full-text index.
inline constexpr char16_t kShapeColumnName[] = u"Shape";
inline constexpr char16_t kFulltextIndexName[] = u"FullText";
std::u16string spatial_index_name(const std::u16string& table);

// The table of one shapefile (path to the .shp; the .dbf and .prj beside it).
table_spec_t shapefile_table(const std::string& shp_path, shapefile_table_info_t* info = nullptr,
                             std::vector<std::string>* warnings = nullptr);

// The database of the shapefiles, in memory; without shapefiles only when `options.extend`
// adds tables of its own.
shapefile_database_t build_shapefile_database(const std::vector<std::string>& shapefiles,
                                              const shapefile_database_options_t& options = {});
// Writes the database of the shapefiles to `path_out`: through a temporary file in the same
// folder, renamed over `path_out` once whole. Refuses (nothing written) an output that is
// one of the inputs, a folder, or an existing file without `options.overwrite`.
shapefile_database_t build_shapefile_database(const std::string& path_out, const std::vector<std::string>& shapefiles,
                                              const shapefile_database_options_t& options = {});

}  // namespace mapbuild

// Test-side builder of map databases from shapefiles, for tests, benchmarks and the mkdb
// tool (never part of the viewer).
//
// Each shapefile becomes one table named after the file (its base name without the
// extension), rows in record order (row id = record number + 1):
//   - one column per attribute of the .dbf, in field order, by the field's native letter:
//       'N', 'F' without decimals and at most 9 wide   int (2)
//       'N', 'F' otherwise                              double (6)
//       any other letter ('C', 'D', 'L', ...)            string (7)
//     a null attribute (as shapelib reports it) is a null value; texts are read as UTF-8
//     when they are well-formed UTF-8, else as Latin-1;
//   - the shape column "Shape" (8) last, a null shape record a null value (the engine's
//     shape coder stores the two-dimensional geometry snapped to a fine grid of its own:
//     points read back within a grid cell, Z and M values dropped); its parameters
//     are the data's extent ("xmin", "xmax", "ymin", "ymax") and, when the .prj file is
//     there and PROJ reads it, "projection_string_proj4" with its PROJ.4 definition;
//   - a grid spatial index "<table>$$Shape" over the shape column, its grid laid over the
//     data's extent (parameters "xmin", "ymin", "xmax", "ymax", "ncells"; a flat axis is
//     widened by half a unit each way).
// One full-text index "FullText" covers the text columns of every table (tables without
// text columns are left out; no text columns at all: no index).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/catalog_writer.h"

namespace testsupport {

// Errors of the builder (unreadable shapefile, clashing names, bad options).
class shapefile_database_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct shapefile_database_options_t {
  Bytes key;                 // empty: pages in the clear
  uint32_t page_size = 8192;
  int32_t ncells = 1000000;  // grid cells per axis of the spatial indexes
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
  Bytes bytes;  // the database file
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

// The database of the shapefiles, in memory.
shapefile_database_t build_shapefile_database(const std::vector<std::string>& shapefiles,
                                              const shapefile_database_options_t& options = {});
// Writes the database of the shapefiles to `path_out` (replaced when it exists).
shapefile_database_t build_shapefile_database(const std::string& path_out, const std::vector<std::string>& shapefiles,
                                              const shapefile_database_options_t& options = {});

}  // namespace testsupport

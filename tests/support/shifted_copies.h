// A shapefile of shifted copies of another, for tests and benchmarks of the database
// builder: copy k of every record moved by (k·0.37, k·0.21) map units, so that no two copies
// share a coordinate; the attribute rows copied with their records.
#pragma once

#include <shapefil.h>

#include <string>

#include "geodata/shape_io.h"

namespace testsupport {

// Writes `copies` copies of "<from_stem>.shp/.shx/.dbf" as "<to_stem>.shp/.shx/.dbf".
// Returns the number of records written, or -1 with `*error` saying what failed.
inline int write_shifted_copies(const std::string& from_stem, const std::string& to_stem, int copies,
                                std::string* error) {
  using Pexlor::GeoDatabaseShape::DbfHandle;
  using Pexlor::GeoDatabaseShape::ShpHandle;
  using Pexlor::GeoDatabaseShape::ShpObject;
  const auto fail = [&](const std::string& what) {
    if (error != nullptr) *error = what;
    return -1;
  };
  ShpHandle in_shp(SHPOpen((from_stem + ".shp").c_str(), "rb"));
  DbfHandle in_dbf(DBFOpen((from_stem + ".dbf").c_str(), "rb"));
  if (!in_shp || !in_dbf) return fail(from_stem + ".shp or .dbf not found (scripts/fetch-test-data)");
  int count = 0, type = 0;
  SHPGetInfo(in_shp.get(), &count, &type, nullptr, nullptr);
  ShpHandle out_shp(SHPCreate((to_stem + ".shp").c_str(), type));
  DbfHandle out_dbf(DBFCloneEmpty(in_dbf.get(), (to_stem + ".dbf").c_str()));
  if (!out_shp || !out_dbf) return fail("cannot write " + to_stem + ".shp");
  int records = 0;
  for (int copy = 0; copy < copies; ++copy) {
    for (int i = 0; i < count; ++i) {
      ShpObject o(SHPReadObject(in_shp.get(), i));
      if (!o) return fail("cannot read record " + std::to_string(i + 1) + " of " + from_stem + ".shp");
      for (int v = 0; v < o->nVertices; ++v) {
        o->padfX[v] += copy * 0.37;
        o->padfY[v] += copy * 0.21;
      }
      SHPComputeExtents(o.get());
      const int written = SHPWriteObject(out_shp.get(), -1, o.get());
      if (written < 0 || !DBFWriteTuple(out_dbf.get(), written, const_cast<char*>(DBFReadTuple(in_dbf.get(), i))))
        return fail("cannot write " + to_stem + ".shp");
      ++records;
    }
  }
  return records;
}

}  // namespace testsupport

// Map databases the drawing benchmarks build once from the fetched shapefiles, in a folder
// of their own under the temporary directory that goes when the program ends.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_data.h"
#include "bench/bench_setup.h"
#include "tools/mapbuild/shapefile_database.h"

// The database made from `base`.shp of the data folder (built on first use); throws when the
// shapefile is missing or does not build.
inline const std::string& bench_database_of(const std::string& base) {
  struct Databases {
    std::unique_ptr<BenchFolder> folder;
    std::vector<std::pair<std::string, std::string>> made;
  };
  static Databases d;
  for (const auto& [name, path] : d.made)
    if (name == base) return path;
  const std::string shapefile = bench_shapefile(base);
  if (d.folder == nullptr) d.folder = std::make_unique<BenchFolder>("trelmoss-bench-");
  const std::string path = *d.folder / (base + ".db");
  mapbuild::shapefile_database_options_t options;
  options.overwrite = true;
  mapbuild::build_shapefile_database(path, {shapefile}, options);
  d.made.emplace_back(base, path);
  return d.made.back().second;
}

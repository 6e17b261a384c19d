// Map databases the drawing benchmarks build once from the fetched shapefiles, in a folder
// of their own under the temporary directory that goes when the program ends.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "bench/bench_data.h"
#include "tools/mapbuild/shapefile_database.h"

// The database made from `base`.shp of the data folder (built on first use).
inline const std::string& bench_database_of(const std::string& base) {
  struct Databases {
    ~Databases() {
      std::error_code ignored;
      if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
    std::string dir;
    std::vector<std::pair<std::string, std::string>> made;
  };
  static Databases d;
  for (const auto& [name, path] : d.made)
    if (name == base) return path;
  if (d.dir.empty()) {
    d.dir = (std::filesystem::temp_directory_path() / ("trelmoss-bench-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(d.dir);
  }
  const std::string path = d.dir + "/" + base + ".db";
  mapbuild::shapefile_database_options_t options;
  options.overwrite = true;
  mapbuild::build_shapefile_database(path, {bench_data_dir() + "/" + base + ".shp"}, options);
  d.made.emplace_back(base, path);
  return d.made.back().second;
}

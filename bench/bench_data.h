// Where the benchmarks find the fetched map data: the folder named by the environment
// variable TRELMOSS_DATA_DIR when it is set, else the one the build was configured with.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

inline std::string bench_data_dir() {
  const char* from_environment = std::getenv("TRELMOSS_DATA_DIR");
  return from_environment != nullptr && *from_environment != '\0' ? std::string(from_environment)
                                                                   : std::string(TRELMOSS_DATA_DIR);
}

// The path of `name` in the data folder; throws, saying which file and how to get it, when it
// is not there. Every read of the data goes through here, so that a benchmark without its data
// fails its case (see bench_setup.h) instead of measuring nothing.
inline std::string bench_data_file(const std::string& name) {
  const std::string path = bench_data_dir() + "/" + name;
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error))
    throw std::runtime_error("the benchmark data file " + path +
                             " is missing (scripts/fetch-test-data fetches it; TRELMOSS_DATA_DIR names its folder)");
  return path;
}

// Checks that every file of the shapefile `base` (.shp, .shx, .dbf) is in the data folder and
// returns the path of its .shp.
inline std::string bench_shapefile(const std::string& base) {
  std::string shp = bench_data_file(base + ".shp");
  bench_data_file(base + ".shx");
  bench_data_file(base + ".dbf");
  return shp;
}

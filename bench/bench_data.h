// Where the benchmarks find the fetched map data: the folder named by the environment
// variable TRELMOSS_DATA_DIR when it is set, else the one the build was configured with.
#pragma once

#include <cstdlib>
#include <string>

inline std::string bench_data_dir() {
  const char* from_environment = std::getenv("TRELMOSS_DATA_DIR");
  return from_environment != nullptr && *from_environment != '\0' ? std::string(from_environment)
                                                                   : std::string(TRELMOSS_DATA_DIR);
}

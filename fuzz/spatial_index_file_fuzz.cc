// Opening a shapefile's spatial index file over arbitrary bytes, then searching it, adding a
// point and removing one: each step either works or fails with the index's own message,
// never reading or writing outside the file's blocks.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/gis_exception.h"
#include "geodata/spatial_index_file.h"

namespace {

// One scratch file per process, rewritten for every input.
const std::string& scratch_path() {
  static const std::string& path = *new std::string([] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/spatial_index_fuzz_XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) std::abort();
    close(fd);
    std::atexit([] { std::remove(scratch_path().c_str()); });
    return pattern;
  }());  // kept to the end: the exit handler reads it
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(scratch_path().c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  Pexlor::GeoDatabaseShape::SpatialIndexFile index;
  try {
    index.Open(sunvex::str_t(scratch_path().c_str()));
    std::vector<int32_t> ids;
    const auto header = index.header();
    index.Search(ids, header.xmin, header.ymin, header.xmax, header.ymax);
    index.Insert(42, (header.xmin + header.xmax) / 2, (header.ymin + header.ymax) / 2);
    index.Remove(ids.empty() ? 42 : ids.front());
    index.Close();
  } catch (const Pexlor::UserMessageException&) {
  }
  return 0;
}

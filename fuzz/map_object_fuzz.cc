// Reading a map object (its layer tree, reference, symbols and properties) from arbitrary
// bytes ends in a map or in a clean GisException, never in a crash, a hang or an allocation
// the bytes do not hold. A map that was read writes bytes that read back to the same bytes.
// Nothing here opens a file: the layer kinds read so far name no dataset.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/archive.h"
#include "core/blob.h"
#include "core/gis_exception.h"
#include "map/map_object.h"

namespace {

std::vector<uint8_t> write(MapObject& map) {
  MemoryArchive archive;
  map.Write(archive);
  return {archive.bytes().begin(), archive.bytes().end()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryArchive in(sunvex::blob_t(data, size));
  MapObject map;
  try {
    map.Read(in);
  } catch (const Pexlor::GisException&) {
    return 0;
  }
  const std::vector<uint8_t> once = write(map);
  MemoryArchive again(sunvex::blob_t(once.data(), once.size()));
  MapObject copy;
  copy.Read(again);
  if (write(copy) != once) std::abort();
  return 0;
}

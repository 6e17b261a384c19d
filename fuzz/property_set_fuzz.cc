// Reading a property set from arbitrary bytes, through both archive kinds, ends in a set or
// in a clean GisException; a set that was read writes bytes that read back to the same set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/archive.h"
#include "core/blob.h"
#include "core/blob_io.h"
#include "core/gis_exception.h"
#include "core/property_set.h"
#include "core/stream_archive.h"

namespace {

bool read_set(Archive& archive, PropertySet& set) {
  try {
    set.Read(archive);
    return true;
  } catch (const Pexlor::GisException&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PropertySet from_memory;
  MemoryArchive memory(sunvex::blob_t(data, size));
  const bool read = read_set(memory, from_memory);

  qzd::blob_io_t stream = qzd::blob_io_t::from_bytes(std::span<const uint8_t>(data, size));
  StreamArchive streamed(stream);
  PropertySet from_stream;
  // Both archives accept exactly the same bytes and read the same set.
  if (read_set(streamed, from_stream) != read) std::abort();
  if (!read) return 0;
  if (memory.Tell() != streamed.Tell()) std::abort();
  if (!serialized_equal(from_memory, from_stream)) std::abort();

  // What was read survives a round trip unchanged.
  MemoryArchive written;
  from_memory.Write(written);
  written.Seek(0, 0);
  PropertySet again;
  again.Read(written);
  if (!serialized_equal(from_memory, again)) std::abort();
  return 0;
}

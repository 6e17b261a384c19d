// The ZIP reader over arbitrary bytes: the scan and every entry's opening must stay inside
// the input, allocate in proportion to it, and give streams whose size matches what they read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/data_stream.h"
#include "core/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  const int32_t n = static_cast<int32_t>(size);
  for (const bool folded : {false, true}) {
    sunvex::MemoryInputStream archive(data, n, sunvex::str_t());
    sunvex::ZipReader zip(folded, folded, &archive);
    for (int32_t i = 0; i < zip.Count(); ++i) {
      const sunvex::ZipEntry& e = zip.EntryAt(i);
      if (e.data_offset < 0 || int64_t{e.data_offset} + e.compressed_size > n) std::abort();
      if (i > 0 && zip.EntryAt(i - 1).lookup_name.compare(e.lookup_name) > 0) std::abort();
      auto s = zip.OpenAt(i);
      if (!s) continue;
      if (static_cast<uint32_t>(s->Size()) != e.uncompressed_size) std::abort();
      uint8_t buf[4096];
      int64_t total = 0;
      for (int32_t got; (got = s->Read(buf, sizeof buf)) > 0;) total += got;
      if (total != s->Size()) std::abort();
    }
  }
  return 0;
}

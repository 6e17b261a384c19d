// The stream readers on arbitrary bytes: numbers and texts must be read without passing the
// stream's end, fail only with the engine error, and texts read back must write and read
// again to the same units.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "db/base/engine_heap.h"
#include "db/base/memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the readers in turn (two bits each); the rest is the stream.
  const unsigned plan = data[0];
  qzd::memses_t stream;
  stream.write(data + 1, size - 1);
  for (int step = 0; step < 64; ++step) {
    try {
      switch ((plan >> (2 * (step % 4))) & 3) {
        case 0:
          qzd::readVluint7(stream);
          break;
        case 1: {
          uint32_t v;
          qzd::read_vl_u32(stream, &v);
          break;
        }
        default: {
          char16_t* text = qzd::read_vl_wstr(stream);
          if (!text) break;
          const std::u16string units(text);
          qzd::engine_free(text);
          qzd::memses_t again;
          if (qzd::write_vl_wstr(again, units.c_str()) != 0) std::abort();
          char16_t* back = qzd::read_vl_wstr(again);
          if (!back || units != back) std::abort();
          qzd::engine_free(back);
          break;
        }
      }
    } catch (const char*) {
      return 0;
    }
  }
  return 0;
}

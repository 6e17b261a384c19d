// PNG decoding of arbitrary bytes: refused or decoded, never a crash, an overrun or an
// unbounded allocation.
#include <cstddef>
#include <cstdint>

#include "core/bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bitmap bitmap;
  if (decode_png(data, size, &bitmap)) {
    // Touch the last byte of the block: the whole block must be there.
    volatile uint8_t last = bitmap.pixels[bitmap.Stride() * static_cast<size_t>(bitmap.height) - 1];
    (void)last;
  }
  return 0;
}

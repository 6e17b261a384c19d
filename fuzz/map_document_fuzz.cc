// The map document's block scan over arbitrary bytes behind a fixed program prefix: the
// layout scan, the property block and the key-block walk end cleanly, agree with each other
// and stay inside the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/blob_io.h"
#include "map/map_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One block of program, then the input.
  std::vector<uint8_t> bytes(512, 0x7f);
  bytes.insert(bytes.end(), data, data + size);
  const qzd::memory_blob_source_t file(bytes);
  const int64_t total = static_cast<int64_t>(bytes.size());

  const MapDocumentLayout layout = scan_map_document(file);
  if (layout.database_block >= total || layout.property_block >= total) std::abort();
  if (layout.property_block >= 0) {
    if (layout.property_block + 8 + static_cast<int64_t>(layout.property_length) > total) std::abort();
    if (layout.database_block >= 0 && layout.database_block < layout.property_block) std::abort();
  }
  read_overlay_properties(file);

  // The walk finds exactly the key blocks the scan lists, in order.
  MapKeyBlocks blocks(file);
  uint8_t digest[kMapKeySize] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  uint8_t key[kMapKeySize];
  size_t found = 0;
  while (blocks.combine_map_key(digest, key)) {
    if (found >= layout.key_blocks.size()) std::abort();
    if (blocks.position() != layout.key_blocks[found] + kDocumentBlockSize) std::abort();
    const uint8_t* material = bytes.data() + layout.key_blocks[found] + 4;
    for (int i = 0; i < kMapKeySize; ++i)
      if (key[i] != (material[i] ^ digest[i])) std::abort();
    ++found;
  }
  if (found != layout.key_blocks.size()) std::abort();
  return 0;
}

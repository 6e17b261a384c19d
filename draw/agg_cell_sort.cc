#include "draw/agg_cell_sort.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace agg {

template <>
void qsort_cells<cell_aa>(cell_aa** start, unsigned num) {
  if (num < 2) return;
  // Up to this many cells the keys and the pointers' copy live on the stack.
  constexpr unsigned kOnStack = 256;
  uint64_t keys_here[kOnStack];
  cell_aa* cells_here[kOnStack];
  std::unique_ptr<uint64_t[]> keys_heap;
  std::unique_ptr<cell_aa*[]> cells_heap;
  uint64_t* keys = keys_here;
  cell_aa** cells = cells_here;
  if (num > kOnStack) {
    keys_heap = std::make_unique<uint64_t[]>(num);
    cells_heap = std::make_unique<cell_aa*[]>(num);
    keys = keys_heap.get();
    cells = cells_heap.get();
  }
  // The key: x (moved to unsigned order) above the cell's place in the scanline.
  for (unsigned i = 0; i < num; ++i) {
    cells[i] = start[i];
    keys[i] = uint64_t{static_cast<uint32_t>(start[i]->x) ^ 0x80000000u} << 32 | i;
  }
  std::sort(keys, keys + num);
  for (unsigned i = 0; i < num; ++i) start[i] = cells[static_cast<uint32_t>(keys[i])];
}

}  // namespace agg

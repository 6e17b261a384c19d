// Room in the C library's heap for programs that make tens of megabytes of small and large
// blocks in a burst (the viewer's start-up, a database build).
//
// On virtual machines each first touch of a fresh 4 KiB page costs some 5 to 20 µs; a heap
// that grows page by page while a thread decodes pages and rows pays that for every page it
// grows by, and a block the heap maps on its own pays it again each time it is made. So:
// - `prefer_heap_blocks` lets the heaps serve blocks of every size up to 32 MiB (none mapped
//   on their own) and keep up to `keep` bytes of free room at their top instead of giving it
//   back to the system;
// - `reserve_heap_room` grows the calling thread's heap by `bytes` at once and offers that
//   room to the kernel for huge pages, so that it is filled one 2 MiB page at a time when the
//   thread first writes it (512 times fewer faults). The room is only reserved: pages the
//   thread never writes cost no memory;
// - `reserve_heap_span` does the same for room of any size (made of blocks below the size the
//   heap maps on its own, laid end to end), and starts the room on a huge page's boundary:
//   the heap's bytes below it are kept in a block that is never written, so that no block is
//   placed where a fresh 4 KiB page would cost a fault of its own;
// - `limit_heaps` lets at most one heap per processor the program may run on (2 to 8) serve its
//   threads: a heap of its own for each of a dozen threads would keep a dozen partly used
//   stretches (and partly used huge pages) of memory.
// All are advice: where the kernel has huge pages off, or under a sanitizer's allocator,
// they change nothing that matters (and under a sanitizer they do nothing).
#pragma once

#include <cstddef>

namespace platform {

void prefer_heap_blocks(size_t keep);
void reserve_heap_room(size_t bytes);
void reserve_heap_span(size_t bytes);
void limit_heaps();

}  // namespace platform

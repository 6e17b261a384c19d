// The engine heap: zero-filled blocks from one process-wide allocator.
//
// Static initialisation puts the engine allocator (a client of the C-heap general
// allocator) in service; process exit takes it out again. While it is out of service the C
// heap serves directly. Both draw on the same heap, so a block may be freed in either state.
#pragma once

#include <cstddef>

#include "core/buffer_allocator.h"

namespace qzd {

// A zero-filled block of `size` bytes, or null (also for 0 and for sizes of 4 GiB or more).
void* engine_alloc(size_t size);

// Gives back a block from `engine_alloc`; null is ignored.
void engine_free(void* p);

// The process-wide engine allocator (null outside its service time).
sunvex::BasicChildAllocator* engine_allocator();

}  // namespace qzd

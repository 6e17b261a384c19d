/*
 * Hands out zero-filled blocks, from the engine allocator while it is in service and from the C
 * heap before and after.
 */
#include "db/base/engine_heap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace qzd {
namespace {

sunvex::BasicChildAllocator* g_allocator = nullptr;
bool g_in_service = false;

// Puts the engine allocator in service during static initialisation and takes it out at
// process exit.
struct EngineHeapService {
  EngineHeapService() {
    g_allocator = new sunvex::BasicChildAllocator(crt_general_allocator());
    g_in_service = true;
  }
  ~EngineHeapService() {
    // The flag drops before the allocator is deleted, so engine_free falls back to the C heap from
    // here on.
    g_in_service = false;
    delete g_allocator;
    g_allocator = nullptr;
  }
};
EngineHeapService g_service;

}  // namespace

void* engine_alloc(size_t size) {
  // The allocator takes a 32-bit size, so a larger one would be truncated.
  if (size == 0 || size > UINT32_MAX) return nullptr;
  if (!g_in_service) return std::calloc(1, size);
  void* p = g_allocator->alloc(static_cast<uint32_t>(size));
  if (p) std::memset(p, 0, size);
  return p;
}

void engine_free(void* p) {
  if (!p) return;
  if (g_in_service) {
    g_allocator->free(p);
  } else {
    std::free(p);
  }
}

sunvex::BasicChildAllocator* engine_allocator() { return g_in_service ? g_allocator : nullptr; }

}  // namespace qzd

#include "platform/heap_room.h"

#include <malloc.h>
#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace platform {

namespace {

constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

void prefer_heap_blocks(size_t keep) {
  if (kSanitized) return;
  // 32 MiB is the largest threshold the C library takes for blocks mapped on their own.
  constexpr size_t kThreshold = size_t{32} << 20;
  if (mallopt(M_MMAP_THRESHOLD, static_cast<int>(kThreshold)) == 0) return;
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(keep < INT_MAX ? keep : INT_MAX));
}

void reserve_heap_room(size_t bytes) {
  if (kSanitized || bytes < kHugePage) return;
  void* room = std::malloc(bytes);
  if (room == nullptr) return;
  const auto start = reinterpret_cast<uintptr_t>(room);
  const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1), end = (start + bytes) & ~(kHugePage - 1);
  if (end > first) (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
  // Freed at the heap's top, the room stays the heap's (up to the kept size).
  std::free(room);
}

void reserve_heap_span(size_t bytes) {
  if (kSanitized || bytes < kHugePage) return;
  // One block, taken from the heap whatever its size (blocks mapped on their own are off
  // while it is made, then back to the C library's default count): room made of several
  // blocks would have the heap's top written between them before the advice, and the
  // 2 MiB around each such write would stay in 4 KiB pages.
  if (mallopt(M_MMAP_MAX, 0) == 0) return;
  void* room = std::malloc(bytes);
  mallopt(M_MMAP_MAX, 65536);
  if (room == nullptr) return;
  const auto start = reinterpret_cast<uintptr_t>(room);
  const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1), end = (start + bytes) & ~(kHugePage - 1);
  if (end <= first) {
    std::free(room);
    return;
  }
  (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
  // The block keeps the bytes below the boundary, shrunk in place (its end within a block
  // header of the boundary) and never freed nor written: the rest joins the heap's top (up
  // to the kept size), and the room handed out next starts on the boundary.
  if (first - start < kHugePage / 64 || std::realloc(room, first - start) == nullptr) std::free(room);
}

void limit_heaps() {
  if (kSanitized) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  const int processors = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 8;
  mallopt(M_ARENA_MAX, std::clamp(processors, 2, 8));
}

}  // namespace platform

#include "platform/pixel_memory.h"

#include <sys/mman.h>

#include <cstdlib>

namespace platform {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

// Under AddressSanitizer every block comes from the heap, where its bounds are checked.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kLargeBlock = SIZE_MAX;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr size_t kLargeBlock = SIZE_MAX;
#else
constexpr size_t kLargeBlock = kHugePage;
#endif
#else
constexpr size_t kLargeBlock = kHugePage;
#endif

size_t round_to_huge(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

// Blocks from this size up to a huge page (map tiles, mostly) are mapped with all their pages
// at once: each is written in full as soon as it is made, and one call that fills every page
// costs far less than a fault at each of them.
constexpr size_t kMidBlock = kLargeBlock == SIZE_MAX ? SIZE_MAX : size_t{256} << 10;
constexpr size_t kPage = 4096;
size_t round_to_page(size_t bytes) { return (bytes + kPage - 1) & ~(kPage - 1); }

// A large zeroed block ends in a huge page only when it fills three quarters of it or more;
// a shorter tail keeps small pages (a huge page would hold up to 1.5 MiB that is never used:
// a 1406 x 900 view's 5.06 MB took 6 MiB).
size_t round_to_large(size_t bytes) {
  const size_t tail = bytes % kHugePage;
  return tail == 0 || tail >= kHugePage / 4 * 3 ? round_to_huge(bytes) : round_to_page(bytes);
}
// The whole huge pages of a block of `rounded` bytes.
size_t huge_part(size_t rounded) { return rounded & ~(kHugePage - 1); }

}  // namespace

uint8_t* allocate_pixels(size_t bytes) {
  if (bytes < kLargeBlock) return static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1));
  if (bytes > SIZE_MAX - kHugePage) return nullptr;
  const size_t rounded = round_to_huge(bytes);
  auto* p = static_cast<uint8_t*>(std::aligned_alloc(kHugePage, rounded));
  // Only advice: where huge pages are off or not to be had, the block works as it is.
  if (p) (void)madvise(p, rounded, MADV_HUGEPAGE);
  return p;
}

namespace {

uint8_t* allocate_zeroed(size_t bytes, bool populate) {
  if (bytes < kMidBlock) return static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1));
  if (bytes < kLargeBlock) {
    void* p = mmap(nullptr, round_to_page(bytes), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | (populate ? MAP_POPULATE : 0), -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
  }
  if (bytes > SIZE_MAX - 2 * kHugePage) return nullptr;
  const size_t rounded = round_to_large(bytes);
  // Map one huge page more than needed and give back the parts before and after the
  // aligned block.
  void* raw = mmap(nullptr, rounded + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + rounded + kHugePage;
  if (end > aligned + rounded) munmap(reinterpret_cast<void*>(aligned + rounded), end - (aligned + rounded));
  auto* p = reinterpret_cast<uint8_t*>(aligned);
  (void)madvise(p, huge_part(rounded), MADV_HUGEPAGE);
  return p;
}

}  // namespace

uint8_t* allocate_zeroed_pixels(size_t bytes) { return allocate_zeroed(bytes, true); }

uint8_t* allocate_unpopulated_pixels(size_t bytes) { return allocate_zeroed(bytes, false); }

void populate_pixels(uint8_t* block, size_t bytes) {
#ifndef MADV_POPULATE_WRITE
  constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14; older kernels refuse it, harmlessly
#endif
  if (block == nullptr || bytes < kMidBlock) return;
  (void)madvise(block, bytes < kLargeBlock ? round_to_page(bytes) : round_to_large(bytes), MADV_POPULATE_WRITE);
}

void release_zeroed_pixels(uint8_t* block, size_t bytes) {
  if (!block) return;
  if (bytes < kMidBlock) {
    std::free(block);
    return;
  }
  if (bytes < kLargeBlock) {
    munmap(block, round_to_page(bytes));
    return;
  }
  munmap(block, round_to_large(bytes));
}

}  // namespace platform

// The small-block pool: per-size-class caches of freed blocks, so that page-sized blocks
// (arena chunks among them) are recycled without touching the heap.
//
// A request of n bytes belongs to class (n + 3) / 4, whose blocks are n rounded up to a
// multiple of 4 bytes, when that class number is below 10,000 (blocks up to 39,996 bytes);
// larger requests go straight to the engine heap. A class is created on first use with room
// for 0x20000 cached blocks and may grow to 16 times that when freed blocks overflow it
// more often than it runs dry. Fresh blocks are zero-filled; recycled ones keep their old
// contents.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "db/base/engine_services.h"

namespace qzd {

// A stack of cached blocks of one size class.
class free_list_cache_t {
 public:
  using alloc_fn = void* (*)(uintptr_t user_data);
  using free_fn = void (*)(void* block);
  using push_fn = void (*)(void* block);

  // `alloc` may be null (a pop from an empty cache then gives null); `free` takes blocks
  // that do not fit; `on_push` (may be null) sees every block that is cached.
  free_list_cache_t(int32_t capacity, uintptr_t user_data, alloc_fn alloc, free_fn free,
                    push_fn on_push);
  ~free_list_cache_t();  // frees the cached blocks with the free function
  free_list_cache_t(const free_list_cache_t&) = delete;
  free_list_cache_t& operator=(const free_list_cache_t&) = delete;

  // The most recently cached block, or (counting a miss) the allocate function's block.
  void* pop();
  // Caches the block and returns true, or, when the cache is full, counts an overflow,
  // hands the block to the free function and returns false.
  bool push(void* block);

  int32_t top() const { return top_; }
  int32_t capacity() const { return capacity_; }
  int32_t max_capacity() const { return max_capacity_; }
  uintptr_t user_data() const { return user_data_; }

 private:
  void adjust_capacity();

  int32_t top_ = 0;
  int32_t capacity_;
  void** items_;
  uintptr_t user_data_;
  alloc_fn alloc_;
  free_fn free_;
  push_fn on_push_;
  uint32_t pushes_ = 0;
  uint32_t misses_ = 0;
  uint32_t overflows_ = 0;
  int32_t max_capacity_;
};

class small_pool_t {
 public:
  static constexpr int kClassCount = 10000;
  static constexpr int32_t kClassCapacity = 0x20000;

  small_pool_t();
  ~small_pool_t();  // destroys every class, freeing its cached blocks
  small_pool_t(const small_pool_t&) = delete;
  small_pool_t& operator=(const small_pool_t&) = delete;

  // A block of at least n bytes, or null when the heap has none.
  void* alloc(size_t n);
  // Gives back a block; n must be the size asked for at allocation. With n = 0 the block
  // goes to the heap whatever its size.
  void free(void* block, size_t n);

  // Creates the class of blocks of `rounded_size` bytes (a multiple of 4 below 40,000)
  // with the given capacity, or returns the existing one; null for other sizes.
  free_list_cache_t* add_class(size_t rounded_size, int32_t capacity);

  // Statistics (updated outside the lock).
  int32_t hits() const { return hits_.load(std::memory_order_relaxed); }
  int32_t misses() const { return misses_.load(std::memory_order_relaxed); }
  // Bytes asked for by blocks handed out from size classes and not yet given back.
  int64_t bytes_outstanding() const { return outstanding_.load(std::memory_order_relaxed); }
  // Blocks cached in the class of n-byte requests (0 when it has no class).
  int32_t cached_blocks(size_t n);

 private:
  free_list_cache_t* classes_[kClassCount] = {};
  std::atomic<int32_t> hits_{0};
  std::atomic<int32_t> misses_{0};
  std::atomic<int64_t> outstanding_{0};
  mutex_t lock_;
};

}  // namespace qzd

/*
 * Recycles small heap blocks through one bounded stack of free blocks per 4-byte size class. An
 * allocation takes a block from its class or falls back to the engine heap, and a free puts it
 * back or releases it when the stack is full. One lock guards all the classes, while the counters
 * are atomic. The stacks do no locking themselves and grow when misses and overflows show that
 * they are too small.
 */
#include "db/base/small_pool.h"

#include <cstdlib>

#include "db/base/engine_heap.h"

namespace qzd {

namespace {

constexpr uint32_t kAdjustEvery = 10000;
// Highest growth over the starting capacity: 32 can double four times, to 512.
constexpr int32_t kGrowthLimit = 16;

// The class number of an n-byte request; kClassCount or more means no class.
constexpr size_t class_of(size_t n) { return n / 4 + (n % 4 != 0); }

}  // namespace

// The item array and the limit are computed from capacity_, so that member must be declared before
// both.
free_list_cache_t::free_list_cache_t(int32_t capacity, uintptr_t user_data, alloc_fn alloc,
                                     free_fn free, push_fn on_push)
    : capacity_(capacity > 0 ? capacity : 1),
      items_(static_cast<void**>(std::malloc(sizeof(void*) * static_cast<size_t>(capacity_)))),
      user_data_(user_data),
      alloc_(alloc),
      free_(free),
      on_push_(on_push),
      max_capacity_(capacity_ * kGrowthLimit) {
  // Without an item array the cache holds nothing and every push overflows.
  if (!items_) capacity_ = 0;
}

free_list_cache_t::~free_list_cache_t() {
  while (top_ > 0) free_(items_[--top_]);
  std::free(items_);
}

// Hands out the block pushed last. When empty, it counts a miss and returns null if there is no
// allocator function.
void* free_list_cache_t::pop() {
  if (top_ > 0) return items_[--top_];
  if (++misses_ % kAdjustEvery == 0) adjust_capacity();
  return alloc_ ? alloc_(user_data_) : nullptr;
}

// Takes over the block in either case: false means it has already been freed, so the caller must
// not touch it.
bool free_list_cache_t::push(void* block) {
  ++pushes_;
  if (top_ >= capacity_) {
    ++overflows_;
    free_(block);
    return false;
  }
  if (on_push_) on_push_(block);
  items_[top_++] = block;
  return true;
}

// Runs only while the cache is empty, so the item array is replaced without copying.
void free_list_cache_t::adjust_capacity() {
  // Grows only if overflows exceed half the misses: at 10000 misses, 5001 overflows double the
  // capacity and 5000 do not.
  if (capacity_ >= max_capacity_ || overflows_ <= misses_ / 2) return;
  const int32_t grown = capacity_ * 2;
  void** items = static_cast<void**>(std::malloc(sizeof(void*) * static_cast<size_t>(grown)));
  if (!items) return;
  std::free(items_);
  items_ = items;
  capacity_ = grown;
  // The next decision then counts only what happens at the new capacity.
  pushes_ = misses_ = overflows_ = 0;
}

small_pool_t::small_pool_t() { mutex_init(&lock_); }

small_pool_t::~small_pool_t() {
  for (free_list_cache_t*& c : classes_) {
    delete c;
    c = nullptr;
  }
  mutex_destroy(&lock_);
}

// An existing class is returned unchanged, whatever capacity is asked for.
free_list_cache_t* small_pool_t::add_class(size_t rounded_size, int32_t capacity) {
  if (rounded_size % 4 != 0 || class_of(rounded_size) >= kClassCount) return nullptr;
  mutex_hold_t hold(&lock_);
  free_list_cache_t*& slot = classes_[class_of(rounded_size)];
  // With no allocator function, an empty cache returns null and alloc goes to the heap itself,
  // after releasing the lock.
  if (!slot) slot = new free_list_cache_t(capacity, rounded_size, nullptr, &engine_free, nullptr);
  return slot;
}

void* small_pool_t::alloc(size_t n) {
  const size_t cls = class_of(n);
  if (cls >= kClassCount) return engine_alloc(cls * 4);
  const size_t rounded = cls * 4;
  void* block;
  {
    mutex_hold_t hold(&lock_);
    free_list_cache_t* cache = classes_[cls];
    // add_class takes lock_ again on this thread, so the lock must be recursive.
    if (!cache) cache = add_class(rounded, kClassCapacity);
    block = cache->pop();
  }
  if (block) {
    hits_.fetch_add(1, std::memory_order_relaxed);
  } else {
    block = engine_alloc(rounded);
    misses_.fetch_add(1, std::memory_order_relaxed);
    if (!block) return nullptr;
  }
  // Counts the requested size, not the rounded one: 10 bytes take a 12-byte block of class 3 but
  // add 10.
  outstanding_.fetch_add(static_cast<int64_t>(n), std::memory_order_relaxed);
  return block;
}

// The size must be the one given to alloc, since it selects the class and is subtracted from the
// outstanding bytes.
void small_pool_t::free(void* block, size_t n) {
  if (!block) return;
  const size_t cls = class_of(n);
  if (n != 0 && cls < kClassCount) {
    // Only blocks of a size class were counted when they were handed out.
    outstanding_.fetch_sub(static_cast<int64_t>(n), std::memory_order_relaxed);
    mutex_hold_t hold(&lock_);
    if (free_list_cache_t* cache = classes_[cls]) {
      cache->push(block);  // a full cache frees the block itself
      return;
    }
  }
  engine_free(block);
}

// Sizes 9 to 12 share class 3 and give the same answer.
int32_t small_pool_t::cached_blocks(size_t n) {
  const size_t cls = class_of(n);
  if (cls >= kClassCount) return 0;
  mutex_hold_t hold(&lock_);
  return classes_[cls] ? classes_[cls]->top() : 0;
}

}  // namespace qzd

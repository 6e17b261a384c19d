// Counted arrays on the engine heap: the element count sits in a header directly before
// the first element, so the array is handed around as a plain pointer to its elements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "db/base/engine_heap.h"

namespace qzd {

template <class T>
struct counted_array {
  struct header_t {
    alignas(T) int32_t count;
  };

  // `count` default-constructed elements, or null for a negative count or no memory.
  static T* make(int32_t count) {
    if (count < 0) return nullptr;
    void* block = engine_alloc(sizeof(header_t) + sizeof(T) * static_cast<size_t>(count));
    if (!block) return nullptr;
    auto* header = static_cast<header_t*>(block);
    header->count = count;
    T* first = reinterpret_cast<T*>(header + 1);
    for (int32_t i = 0; i < count; ++i) new (first + i) T();
    return first;
  }
  static int32_t count(const T* array) {
    return array ? (reinterpret_cast<const header_t*>(array) - 1)->count : 0;
  }
  // Destroys every element and frees the block; null is ignored.
  static void destroy(T* array) {
    if (!array) return;
    auto* header = reinterpret_cast<header_t*>(array) - 1;
    for (int32_t i = 0; i < header->count; ++i) array[i].~T();
    engine_free(header);
  }
};

}  // namespace qzd

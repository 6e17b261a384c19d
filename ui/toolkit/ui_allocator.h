// The allocator of the user-interface containers (the skin table, the language tables, the
// style sheets): one client of the process's C-heap general allocator, created on first use
// and never destroyed, so tables in static storage can still free their nodes at exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "core/buffer_allocator.h"

namespace Pexlor::UI {

sunvex::BasicChildAllocator* ui_default_allocator();

// A standard-library allocator over `ui_default_allocator()`.
template <class T>
struct ui_allocator {
  using value_type = T;
  ui_allocator() = default;
  template <class U>
  ui_allocator(const ui_allocator<U>&) {}
  T* allocate(size_t n) {
    if (n > UINT32_MAX / sizeof(T)) throw std::bad_alloc();
    void* p = ui_default_allocator()->alloc(static_cast<uint32_t>(n * sizeof(T)));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { ui_default_allocator()->free(p); }
  template <class U>
  friend bool operator==(const ui_allocator&, const ui_allocator<U>&) {
    return true;
  }
};

}  // namespace Pexlor::UI

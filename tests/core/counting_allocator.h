// Buffer allocators for tests: one that counts what it hands out and gets back, one that
// never has memory.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "core/buffer_allocator.h"

class CountingAllocator : public BufferAllocator {
 public:
  void* alloc(uint32_t size) override {
    ++allocs;
    return std::malloc(size);
  }
  void free(void* p) override {
    if (p) ++frees;
    std::free(p);
  }
  int live() const { return allocs - frees; }

  int allocs = 0;
  int frees = 0;
};

class FailingAllocator : public BufferAllocator {
 public:
  void* alloc(uint32_t) override { return nullptr; }
  void free(void*) override {}
};

// Arena allocation against the C heap and the standard monotonic resource, on the same
// work: 1000 zero-filled blocks of 8 to 120 bytes, then everything released at once.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory_resource>
#include <vector>

#include "db/base/arena.h"
#include "db/base/small_pool.h"

namespace {

constexpr int kBlocks = 1000;

size_t block_size(int i) { return 8 + (i * 37) % 113; }

void BM_Arena(benchmark::State& state) {
  qzd::arena_t arena;
  for (auto _ : state) {
    for (int i = 0; i < kBlocks; ++i) benchmark::DoNotOptimize(arena.alloc(block_size(i)));
    arena.clear();
  }
  state.SetItemsProcessed(state.iterations() * kBlocks);
}
BENCHMARK(BM_Arena);

// Chunks recycled through the pool, as the engine's page decoders use it.
void BM_ArenaPooled(benchmark::State& state) {
  qzd::small_pool_t pool;
  qzd::arena_t arena(&pool);
  for (auto _ : state) {
    for (int i = 0; i < kBlocks; ++i) benchmark::DoNotOptimize(arena.alloc(block_size(i)));
    arena.clear();
  }
  state.SetItemsProcessed(state.iterations() * kBlocks);
}
BENCHMARK(BM_ArenaPooled);

// The same blocks from the C heap, zero-filled, each freed singly.
void BM_Calloc(benchmark::State& state) {
  std::vector<void*> blocks(kBlocks);
  for (auto _ : state) {
    for (int i = 0; i < kBlocks; ++i) {
      blocks[i] = std::calloc(1, block_size(i));
      benchmark::DoNotOptimize(blocks[i]);
    }
    for (void* p : blocks) std::free(p);
  }
  state.SetItemsProcessed(state.iterations() * kBlocks);
}
BENCHMARK(BM_Calloc);

// Malloc without zero-filling, for scale.
void BM_Malloc(benchmark::State& state) {
  std::vector<void*> blocks(kBlocks);
  for (auto _ : state) {
    for (int i = 0; i < kBlocks; ++i) {
      blocks[i] = std::malloc(block_size(i));
      benchmark::DoNotOptimize(blocks[i]);
    }
    for (void* p : blocks) std::free(p);
  }
  state.SetItemsProcessed(state.iterations() * kBlocks);
}
BENCHMARK(BM_Malloc);

void BM_PmrMonotonic(benchmark::State& state) {
  std::pmr::monotonic_buffer_resource resource(4096);
  for (auto _ : state) {
    for (int i = 0; i < kBlocks; ++i) {
      const size_t n = block_size(i);
      void* p = resource.allocate(n, 8);
      std::memset(p, 0, n);
      benchmark::DoNotOptimize(p);
    }
    resource.release();
  }
  state.SetItemsProcessed(state.iterations() * kBlocks);
}
BENCHMARK(BM_PmrMonotonic);

// Typed cells: list nodes built with push_front, then flattened.
void BM_ArenaListToArray(benchmark::State& state) {
  qzd::small_pool_t pool;
  qzd::arena_t arena(&pool);
  for (auto _ : state) {
    qzd::list_node_t* list = nullptr;
    for (int i = 0; i < kBlocks; ++i) arena.push_front(&list, i);
    benchmark::DoNotOptimize(arena.list_to_array_rev(list));
    arena.clear();
  }
  state.SetItemsProcessed(state.iterations() * kBlocks);
}
BENCHMARK(BM_ArenaListToArray);

}  // namespace

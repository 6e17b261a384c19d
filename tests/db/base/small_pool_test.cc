// test-label: engine
#include "db/base/small_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "db/base/engine_heap.h"

namespace {

using qzd::small_pool_t;

TEST(SmallPool, FreedBlocksAreRecycledByClass) {
  small_pool_t pool;
  void* a = pool.alloc(10);  // class of 12-byte blocks
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(pool.misses(), 1);
  EXPECT_EQ(pool.bytes_outstanding(), 10);
  std::memset(a, 0x5A, 12);
  pool.free(a, 10);
  EXPECT_EQ(pool.cached_blocks(10), 1);
  EXPECT_EQ(pool.cached_blocks(12), 1);  // same class
  EXPECT_EQ(pool.bytes_outstanding(), 0);
  // 9 bytes round to the same 12-byte class.
  void* b = pool.alloc(9);
  EXPECT_EQ(b, a);
  EXPECT_EQ(pool.hits(), 1);
  EXPECT_EQ(static_cast<unsigned char*>(b)[11], 0x5A);  // recycled blocks keep their bytes
  pool.free(b, 9);
}

TEST(SmallPool, FreeWithSizeZeroBypassesTheCache) {
  small_pool_t pool;
  void* a = pool.alloc(64);
  pool.free(a, 64);
  ASSERT_EQ(pool.cached_blocks(64), 1);
  void* b = pool.alloc(64);
  void* c = pool.alloc(64);
  pool.free(b, 0);  // to the heap, although the class exists
  EXPECT_EQ(pool.cached_blocks(64), 0);
  pool.free(c, 64);
  EXPECT_EQ(pool.cached_blocks(64), 1);
}

TEST(SmallPool, ClassBoundaryAndLargeBlocks) {
  small_pool_t pool;
  struct Case {
    size_t n;
    bool pooled;
  };
  const Case cases[] = {{4, true}, {39996, true}, {39997, false}, {40000, false}, {1 << 20, false}};
  for (const Case& c : cases) {
    void* p = pool.alloc(c.n);
    ASSERT_NE(p, nullptr) << c.n;
    pool.free(p, c.n);
    EXPECT_EQ(pool.cached_blocks(c.n), c.pooled ? 1 : 0) << c.n;
  }
  // Large blocks are neither counted out nor back in.
  EXPECT_EQ(pool.bytes_outstanding(), 0);
  EXPECT_EQ(pool.add_class(40000, 8), nullptr);
  EXPECT_EQ(pool.add_class(10, 8), nullptr);  // not a multiple of 4
}

int g_freed = 0;
void count_free(void*) { ++g_freed; }

TEST(FreeListCache, OverflowAndCapacityDoubling) {
  g_freed = 0;
  int blocks[3];
  qzd::free_list_cache_t cache(1, 0, nullptr, &count_free, nullptr);
  EXPECT_EQ(cache.max_capacity(), 16);
  EXPECT_TRUE(cache.push(&blocks[0]));
  EXPECT_FALSE(cache.push(&blocks[1]));
  EXPECT_EQ(g_freed, 1);
  EXPECT_EQ(cache.pop(), &blocks[0]);
  // Every round: a miss, a cached push, an overflowing push, a hit. At the 10,000th miss
  // overflows dominate misses and the capacity doubles.
  for (int round = 0; round < 10000; ++round) {
    EXPECT_EQ(cache.pop(), nullptr);
    cache.push(&blocks[1]);
    cache.push(&blocks[2]);
    cache.pop();
  }
  EXPECT_EQ(cache.capacity(), 2);
  // The last round already cached both of its pushes and popped one.
  EXPECT_EQ(cache.top(), 1);
  EXPECT_TRUE(cache.push(&blocks[0]));
  EXPECT_FALSE(cache.push(&blocks[2]));
  EXPECT_EQ(cache.top(), 2);
  g_freed = 0;
}

TEST(EngineHeap, ZeroFilledBlocks) {
  ASSERT_NE(qzd::engine_allocator(), nullptr);
  EXPECT_EQ(qzd::engine_alloc(0), nullptr);
  auto* p = static_cast<unsigned char*>(qzd::engine_alloc(1000));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(p[i], 0) << i;
  qzd::engine_free(p);
  qzd::engine_free(nullptr);
}

}  // namespace

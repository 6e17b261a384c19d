// test-label: core threads
#include "core/buffer_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// A general allocator over the C heap that reports its own destruction.
class ProbeGeneral : public sunvex::CRTGeneralAllocator {
 public:
  ProbeGeneral(bool* destroyed, Lifetime lifetime) : CRTGeneralAllocator(lifetime), destroyed_(destroyed) {}
  ~ProbeGeneral() override { *destroyed_ = true; }

 private:
  bool* destroyed_;
};

// A client that records the order in which it was asked to compact.
class RecordingClient : public sunvex::BasicChildAllocator {
 public:
  RecordingClient(sunvex::GeneralAllocator* parent, int id, std::vector<int>* log)
      : BasicChildAllocator(parent), id_(id), log_(log) {}
  int compact(int) override {
    log_->push_back(id_);
    return 0;
  }

 private:
  int id_;
  std::vector<int>* log_;
};

TEST(GeneralAllocator, CrtAllocOfZeroIsNullAndFreeIgnoresNull) {
  sunvex::CRTGeneralAllocator* crt = crt_general_allocator();
  EXPECT_EQ(crt->alloc(nullptr, 0), nullptr);
  void* p = crt->alloc(nullptr, 24);
  ASSERT_NE(p, nullptr);
  crt->free(nullptr, p);
  crt->free(nullptr, nullptr);
}

TEST(GeneralAllocator, RegistryIsCappedAt32AndKeepsOrderOnRemoval) {
  bool destroyed = false;
  ProbeGeneral general(&destroyed, sunvex::BaseGeneralAllocator::kImmortal);
  std::vector<int> log;
  std::vector<std::unique_ptr<RecordingClient>> clients;
  for (int i = 0; i < 32; ++i) clients.push_back(std::make_unique<RecordingClient>(&general, i, &log));
  EXPECT_EQ(general.client_count(), 32);
  {
    RecordingClient extra(&general, 99, &log);  // ignored: the registry is full
    EXPECT_EQ(general.client_count(), 32);
  }
  EXPECT_EQ(general.client_count(), 32);  // unregistering an unknown client changes nothing

  clients.erase(clients.begin() + 1);  // later entries move down one place
  EXPECT_EQ(general.client_count(), 31);
  general.compact_clients();
  ASSERT_EQ(log.size(), 31u);
  EXPECT_EQ(log[0], 0);
  EXPECT_EQ(log[1], 2);
  EXPECT_EQ(log[30], 31);
  clients.clear();
  EXPECT_EQ(general.client_count(), 0);
  EXPECT_FALSE(destroyed);  // immortal
}

TEST(GeneralAllocator, DeletesItselfWhenItsLastClientLeaves) {
  bool destroyed = false;
  auto* general = new ProbeGeneral(&destroyed, sunvex::BaseGeneralAllocator::kDeleteWhenUnused);
  {
    sunvex::BasicChildAllocator a(general);
    sunvex::BasicChildAllocator b(general);
    void* p = a.alloc(10);
    ASSERT_NE(p, nullptr);
    a.free(p);
  }
  EXPECT_TRUE(destroyed);
}

TEST(GeneralAllocator, ClientWithoutParentGivesNull) {
  sunvex::BasicChildAllocator orphan(nullptr);
  EXPECT_EQ(orphan.alloc(16), nullptr);
  orphan.free(nullptr);
  EXPECT_EQ(orphan.compact(0), 0);
  EXPECT_EQ(orphan.in_use(), 0);
}

TEST(DefaultAllocators, OutliveTheirTemporaryClients) {
  sunvex::CRTGeneralAllocator* crt = crt_general_allocator();
  // The containers' client and the two record defaults are registered for good.
  ASSERT_NE(default_allocator(), nullptr);
  EXPECT_EQ(default_allocator()->parent(), crt);
  install_default_allocators();
  const int before = crt->client_count();
  EXPECT_GE(before, 3);
  {
    ChildBufferAllocator temporary;
    EXPECT_EQ(crt->client_count(), before + 1);
    void* p = temporary.alloc(100);
    ASSERT_NE(p, nullptr);
    temporary.free(p);
  }
  EXPECT_EQ(crt->client_count(), before);
  EXPECT_EQ(crt_general_allocator(), crt);
  EXPECT_NE(default_string_allocator(), default_blob_allocator());
  void* p = default_string_allocator()->alloc(8);
  ASSERT_NE(p, nullptr);
  default_string_allocator()->free(p);
}

TEST(Arena, CarvesAlignedAndOpensBlocksStrictly) {
  ArenaBufferAllocator arena;
  EXPECT_EQ(arena.block_count(), 0u);
  char* a = static_cast<char*>(arena.alloc(1));
  char* b = static_cast<char*>(arena.alloc(3));
  char* c = static_cast<char*>(arena.alloc(9));
  ASSERT_EQ(arena.block_count(), 1u);
  EXPECT_EQ(addr(a) % 8, 0u);
  EXPECT_EQ(b, a + 8);
  EXPECT_EQ(c, b + 8);
  EXPECT_EQ(arena.remaining(), 65536u - 32u);

  arena.free(b);  // does nothing
  char* d = static_cast<char*>(arena.alloc(8));
  EXPECT_EQ(d, c + 16);
  EXPECT_EQ(arena.remaining(), 65536u - 40u);

  // A request of exactly the space left does not fit: the test is strict.
  char* e = static_cast<char*>(arena.alloc(arena.remaining()));
  EXPECT_EQ(arena.block_count(), 2u);
  EXPECT_EQ(arena.block_size(1), 65536u);
  EXPECT_EQ(arena.remaining(), 40u);
  e[65535 - 40] = 1;
}

TEST(Arena, LargeRequestGetsAnExactBlockOfItsOwn) {
  ArenaBufferAllocator arena;
  arena.alloc(16);
  char* big = static_cast<char*>(arena.alloc(70000));
  ASSERT_EQ(arena.block_count(), 2u);
  EXPECT_EQ(arena.block_size(1), 70000u);
  EXPECT_EQ(arena.remaining(), 0u);
  big[69999] = 1;
  // The next request opens a fresh 64 KiB block.
  arena.alloc(1);
  ASSERT_EQ(arena.block_count(), 3u);
  EXPECT_EQ(arena.block_size(2), 65536u);

  // An odd large size still leaves nothing to carve from its block.
  arena.alloc(70001);
  EXPECT_EQ(arena.block_size(3), 70001u);
  EXPECT_EQ(arena.remaining(), 0u);
}

// On 64-bit the pool header holds two pointers and two 32-bit fields without padding.
static_assert(sizeof(void*) != 8 || PoolBufferAllocator::kHeaderSize == 24);
static_assert(sizeof(void*) != 4 || PoolBufferAllocator::kHeaderSize == 16);

TEST(Pool, AlignsByRequestSizeAfterTheHeader) {
  PoolBufferAllocator pool(0x100000);
  char* p1 = static_cast<char*>(pool.alloc(1));
  char* p5 = static_cast<char*>(pool.alloc(5));
  char* p9 = static_cast<char*>(pool.alloc(9));
  auto blocks = pool.blocks();
  ASSERT_EQ(blocks.size(), 1u);
  const char* start = blocks[0].start;
  ASSERT_EQ(addr(start) % 16, 0u);
  EXPECT_EQ(blocks[0].size, 0x100000u);
  EXPECT_EQ(blocks[0].live, 3);
  // Alignment 1 below 4 bytes, 4 from 4 to 7, 16 from 8: the first request lands right
  // after the header, the next at the following multiple of 4, the third of 16.
  const uint32_t h = PoolBufferAllocator::kHeaderSize;
  const uint32_t at5 = (h + 1 + 3) / 4 * 4;
  const uint32_t at9 = (at5 + 5 + 15) / 16 * 16;
  EXPECT_EQ(p1 - start, h);
  EXPECT_EQ(p5 - start, at5);
  EXPECT_EQ(p9 - start, at9);
  if (sizeof(void*) == 8) {
    EXPECT_EQ(p1 - start, 24);
    EXPECT_EQ(p5 - start, 28);
    EXPECT_EQ(p9 - start, 48);
  }
}

TEST(Pool, BlockSizeRule) {
  PoolBufferAllocator pool(0x100000);
  const uint32_t h = PoolBufferAllocator::kHeaderSize;
  // A normal block holds a request as long as the header and 16 bytes of padding fit too.
  EXPECT_EQ(pool.new_block_size(0x100000 - h - 16), 0x100000u);
  EXPECT_EQ(pool.new_block_size(0x100000 - h - 15), 2u * 0x100000u);
  EXPECT_EQ(pool.new_block_size(0x200000), 3u * 0x100000u);
  EXPECT_EQ(pool.new_block_size(0xFFFFFFF0u), 0u);  // would pass 4 GiB

  char* big = static_cast<char*>(pool.alloc(0x200000));
  ASSERT_NE(big, nullptr);
  big[0x1FFFFF] = 1;
  auto blocks = pool.blocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].size, 3u * 0x100000u);
  EXPECT_EQ(pool.alloc(0xFFFFFFF0u), nullptr);
}

TEST(Pool, TriesBlocksInOrderAndFreesAWholeBlockAtLiveZero) {
  PoolBufferAllocator pool(4096);
  void* a = pool.alloc(3000);
  void* b = pool.alloc(3000);  // does not fit the first block
  void* c = pool.alloc(500);   // still fits the first block
  auto blocks = pool.blocks();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].live, 2);
  EXPECT_EQ(blocks[1].live, 1);
  EXPECT_GT(static_cast<const char*>(c), blocks[0].start);
  EXPECT_LT(static_cast<const char*>(c), blocks[0].start + 4096);

  int foreign = 0;
  pool.free(&foreign);  // not from this pool: ignored
  pool.free(nullptr);
  pool.free(a);
  EXPECT_EQ(pool.blocks().size(), 2u);
  pool.free(c);  // the first block's last allocation: the block goes back to the heap
  blocks = pool.blocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].live, 1);
  pool.free(b);
  EXPECT_TRUE(pool.blocks().empty());
}

TEST(Pool, ServesSeveralThreads) {
  PoolBufferAllocator pool(0x10000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&pool, t] {
      std::vector<char*> mine;
      for (int i = 0; i < 2000; ++i) {
        const uint32_t n = 1 + (i * 7 + t) % 200;
        char* p = static_cast<char*>(pool.alloc(n));
        ASSERT_NE(p, nullptr);
        p[0] = static_cast<char>(t);
        p[n - 1] = static_cast<char>(t);
        mine.push_back(p);
        if (i % 3 == 0) {
          pool.free(mine.front());
          mine.erase(mine.begin());
        }
      }
      for (char* p : mine) pool.free(p);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_TRUE(pool.blocks().empty());
}

}  // namespace

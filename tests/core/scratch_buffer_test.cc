// test-label: runtime threads
#include "core/scratch_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

TEST(ScratchBuffer, ReusedPerSlotAndGrownExactly) {
  // A fresh thread starts with no buffers, whatever earlier cases left in this one.
  std::thread([] {
    void* first = thread_scratch_buffer(100, 1000);
    EXPECT_EQ(thread_scratch_buffer(100, 1000), first);
    EXPECT_EQ(thread_scratch_buffer_size(1000), 4096u);
    EXPECT_EQ(thread_scratch_buffer(4096, 1000), first);

    // Contents stay from call to call and through growth.
    std::memset(first, 0xA5, 4096);
    auto* grown = static_cast<uint8_t*>(thread_scratch_buffer(5000, 1000));
    EXPECT_EQ(thread_scratch_buffer_size(1000), 5000u);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(grown[i], 0xA5) << i;

    // A smaller request returns the buffer unchanged; buffers never shrink.
    EXPECT_EQ(thread_scratch_buffer(10, 1000), grown);
    EXPECT_EQ(thread_scratch_buffer_size(1000), 5000u);

    // A first request above the minimum gets exactly what it asked for.
    thread_scratch_buffer(10000, 1234);
    EXPECT_EQ(thread_scratch_buffer_size(1234), 10000u);
  }).join();
}

TEST(ScratchBuffer, SlotsAreSeparate) {
  void* a = thread_scratch_buffer(16, 1000);
  void* b = thread_scratch_buffer(16, 1100);
  EXPECT_NE(a, b);
  std::memset(a, 1, 16);
  std::memset(b, 2, 16);
  EXPECT_EQ(static_cast<uint8_t*>(a)[0], 1);
  EXPECT_EQ(thread_scratch_buffer_size(4242), 0u);
}

TEST(ScratchBuffer, ThreadsGetTheirOwnBuffersAndGiveThemBackOnExit) {
  void* mine = thread_scratch_buffer(100, 1000);
  const size_t holders = scratch_buffer_thread_count();
  void* theirs = nullptr;
  size_t holders_while_running = 0;
  size_t their_size = 0;
  std::thread([&] {
    theirs = thread_scratch_buffer(100, 1000);
    their_size = thread_scratch_buffer_size(1000);
    holders_while_running = scratch_buffer_thread_count();
  }).join();
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(their_size, 4096u);
  EXPECT_EQ(holders_while_running, holders + 1);
  EXPECT_EQ(scratch_buffer_thread_count(), holders);
  EXPECT_EQ(thread_scratch_buffer(100, 1000), mine);
}

// Four threads grow and fill their buffers of the same slots at once; each must find only
// its own bytes.
TEST(ScratchBuffer, ConcurrentThreadsDoNotShareBytes) {
  constexpr int kThreads = 4;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      const uint8_t mark = static_cast<uint8_t>(0x10 + t);
      for (uint32_t size = 4096; size <= 4096 * 16; size += 4096) {
        for (int slot : {1000, 1100}) {
          auto* p = static_cast<uint8_t*>(thread_scratch_buffer(size, slot));
          std::memset(p, mark + slot % 7, size);
        }
        for (int slot : {1000, 1100}) {
          auto* p = static_cast<uint8_t*>(thread_scratch_buffer(size, slot));
          for (uint32_t i = 0; i < size; i += 61)
            if (p[i] != static_cast<uint8_t>(mark + slot % 7)) ++failures[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace

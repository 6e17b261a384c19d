// test-label: runtime threads
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <vector>

namespace {

// Shared with the thread by pointer. The tests read the seen fields only after join(), so plain
// integers are enough.
struct Job {
  uint32_t seen_id = 0;
  uint32_t seen_id_again = 0;
  uint32_t result = 0;
};

// Asks for the number twice, so a number that changed within one thread would show up as two
// different fields.
uint32_t record_id(void* arg) {
  auto* job = static_cast<Job*>(arg);
  job->seen_id = platform::current_thread_id();
  job->seen_id_again = platform::current_thread_id();
  return job->result;
}

TEST(Thread, RunsRoutineWithItsNumberAndReturnsExitCode) {
  const uint32_t main_id = platform::current_thread_id();
  EXPECT_NE(main_id, 0u);
  EXPECT_EQ(platform::current_thread_id(), main_id);

  Job job;
  job.result = 0xC0FFEEu;
  platform::Thread t(record_id, &job);
  const uint32_t id = t.id();
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, main_id);
  EXPECT_TRUE(t.joinable());
  EXPECT_EQ(t.join(), 0xC0FFEEu);
  EXPECT_FALSE(t.joinable());
  EXPECT_EQ(t.join(), 0u);  // nothing left to wait for
  EXPECT_EQ(job.seen_id, id);
  EXPECT_EQ(job.seen_id_again, id);
}

// Four threads are alive together in each round, and the second round starts only after the first
// is joined, so reusing an ended thread's number would also be caught. Eight threads and the main
// one make 9.
TEST(Thread, NumbersAreDistinctAcrossLiveAndEndedThreads) {
  // Sized up front because the threads keep pointers to the elements.
  std::vector<Job> jobs(8);
  std::set<uint32_t> ids{platform::current_thread_id()};
  for (int round = 0; round < 2; ++round) {
    std::vector<platform::Thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back(record_id, &jobs[round * 4 + i]);
    for (auto& t : threads) t.join();
  }
  for (const Job& j : jobs) ids.insert(j.seen_id);
  EXPECT_EQ(ids.size(), 9u) << "a number was handed out twice";
}

// Spins until the flag is set, which keeps the thread running while its object is moved.
uint32_t wait_for_go(void* arg) {
  auto* go = static_cast<std::atomic<bool>*>(arg);
  while (!go->load()) {
  }
  return 7;
}

TEST(Thread, MovedAndDestroyedObjectsJoin) {
  std::atomic<bool> go{false};
  platform::Thread a(wait_for_go, &go);
  const uint32_t id = a.id();
  platform::Thread b(std::move(a));
  EXPECT_FALSE(a.joinable());
  EXPECT_EQ(a.id(), 0u);
  EXPECT_EQ(b.id(), id);
  // Must come before the join, which would otherwise never return.
  go = true;
  EXPECT_EQ(b.join(), 7u);

  // Move-assigning onto a running thread waits for it first; destruction joins too.
  std::atomic<bool> go2{true};
  platform::Thread c(wait_for_go, &go2);
  // The flag is already true, so the wait for the old thread ends.
  c = platform::Thread(wait_for_go, &go2);
  EXPECT_TRUE(c.joinable());
}

}  // namespace

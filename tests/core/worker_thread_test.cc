// test-label: runtime
#include "core/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/delegate.h"
#include "platform/thread.h"

namespace {

// The owner of a worker thread: its member function is the thread's body.
class Counter {
 public:
  // Records the thread first and sets done last, so done being true implies that the count is
  // finished. The optional sleep makes it likely that a caller that failed to wait would see done
  // still false.
  void Run() {
    ran_on = platform::current_thread_id();
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    for (int i = 0; i < 1000; ++i) ++count;
    done = true;
  }
  int delay_ms = 0;
  uint32_t ran_on = 0;
  int count = 0;
  std::atomic<bool> done{false};
};

// A body that reports its own destruction.
class WatchedBody final : public Pexlor::delegate_t {
 public:
  WatchedBody(std::atomic<int>* calls, bool* destroyed) : calls(calls), destroyed(destroyed) {}
  ~WatchedBody() override { *destroyed = true; }
  // Runs on the worker thread, hence the atomic counter.
  void invoke() override { ++*calls; }
  bool equals(const Pexlor::delegate_t&) const override { return false; }
  std::atomic<int>* calls;
  bool* destroyed;
};

TEST(WorkerThread, RunsMemberDelegateOnItsOwnThreadAndJoins) {
  Counter owner;
  WorkerThread t(make_member_delegate(&owner, &Counter::Run));
  EXPECT_NE(t.id(), 0u);
  EXPECT_NE(t.id(), platform::current_thread_id());
  thread_join(t);
  EXPECT_FALSE(t.running());
  EXPECT_TRUE(owner.done);
  EXPECT_EQ(owner.count, 1000);
  EXPECT_EQ(owner.ran_on, t.id());
  thread_join(t);  // a second join does nothing
}

TEST(WorkerThread, JoinDestroysTheBodyOnceAfterItRan) {
  std::atomic<int> calls{0};
  bool destroyed = false;
  {
    // Ownership of the body moves into the thread; the two outside variables let the test observe
    // it after its destruction.
    WorkerThread t(std::make_unique<WatchedBody>(&calls, &destroyed));
    thread_join(t);
    EXPECT_EQ(calls, 1);
    // Checked while the thread object still exists, so the destruction is due to the join and not
    // to the destructor.
    EXPECT_TRUE(destroyed);
  }
  EXPECT_EQ(calls, 1);
}

TEST(WorkerThread, DeletingTheRecordWaitsForTheBody) {
  Counter owner;
  owner.delay_ms = 20;
  auto t = std::make_unique<WorkerThread>(make_member_delegate(&owner, &Counter::Run));
  // No join comes first: destroying the object has to wait by itself, or the owner could go away
  // under a running body.
  t.reset();
  EXPECT_TRUE(owner.done);
  EXPECT_EQ(owner.count, 1000);
}

TEST(WorkerThread, SeveralRunAtOnceWithDistinctIds) {
  Counter owners[4];
  std::vector<std::unique_ptr<WorkerThread>> threads;
  for (auto& o : owners) threads.push_back(std::make_unique<WorkerThread>(make_member_delegate(&o, &Counter::Run)));
  std::set<uint32_t> ids;
  // The ids are collected before clear, which destroys the thread objects and waits for their
  // bodies.
  for (auto& t : threads) ids.insert(t->id());
  threads.clear();
  EXPECT_EQ(ids.size(), 4u);
  for (auto& o : owners) {
    EXPECT_EQ(o.count, 1000);
    EXPECT_EQ(ids.count(o.ran_on), 1u);
  }
}

TEST(WorkerThread, NullBodyIsRefused) {
  EXPECT_THROW(WorkerThread(nullptr), std::invalid_argument);
}

TEST(WorkerThread, TrampolineInvokesTheDelegateAndReturnsZero) {
  std::atomic<int> calls{0};
  bool destroyed = false;
  WatchedBody body(&calls, &destroyed);
  EXPECT_EQ(thread_trampoline(&body), 0u);
  EXPECT_EQ(calls, 1);
  // The trampoline borrows the delegate: this one lives on the stack, so deleting it would be an
  // error.
  EXPECT_FALSE(destroyed);
}

}  // namespace

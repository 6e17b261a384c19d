/*
 * Numbers threads from one atomic counter and runs a routine on a joined std::thread. The starter
 * draws the number and hands it to the new thread, which stores it before calling the routine. The
 * exit code travels back through a heap cell that is read after the join.
 */
#include "platform/thread.h"

#include <atomic>
#include <utility>

namespace platform {
namespace {

std::atomic<uint32_t> next_thread_id{1};
// 0 means no number has been drawn yet, which is why `new_thread_id` skips 0 on wrap-around.
thread_local uint32_t this_thread_id = 0;

uint32_t new_thread_id() {
  uint32_t id = next_thread_id.fetch_add(1, std::memory_order_relaxed);
  if (id == 0) id = next_thread_id.fetch_add(1, std::memory_order_relaxed);  // after 2^32 threads
  return id;
}

}  // namespace

uint32_t current_thread_id() {
  if (this_thread_id == 0) this_thread_id = new_thread_id();
  return this_thread_id;
}

Thread::Thread(Routine routine, void* arg) : exit_code_(std::make_unique<uint32_t>(0)) {
  const uint32_t id = new_thread_id();
  // The thread writes through this pointer, not through the `Thread` object, so the object can be
  // moved while the routine runs.
  uint32_t* exit_code = exit_code_.get();
  thread_ = std::thread([=] {
    this_thread_id = id;
    *exit_code = routine(arg);
  });
  id_ = id;
}

Thread::~Thread() { join(); }

Thread::Thread(Thread&& other) noexcept
    : thread_(std::move(other.thread_)), id_(std::exchange(other.id_, 0)), exit_code_(std::move(other.exit_code_)) {}

Thread& Thread::operator=(Thread&& other) {
  if (this != &other) {
    // Assigning over a std::thread that is still joinable would end the process.
    join();
    thread_ = std::move(other.thread_);
    id_ = std::exchange(other.id_, 0);
    exit_code_ = std::move(other.exit_code_);
  }
  return *this;
}

uint32_t Thread::join() {
  if (!thread_.joinable()) return 0;
  thread_.join();
  return *exit_code_;
}

}  // namespace platform

// Threads that run one routine and are joined.
//
// `Thread` owns one running thread that calls `routine(arg)` once; `join` waits for it
// without a time limit. Destroying a `Thread` joins it first, so a thread never outlives
// the object that started it.
//
// Every thread has a number of our own, `current_thread_id`: 1, 2, 3, ... in the order
// threads first need one, never 0 and never given to another thread while the process
// runs. A thread started through `Thread` gets its number before it runs, so its starter
// knows it at once (`Thread::id`).
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

namespace platform {

// The calling thread's number (assigned on first use; stable for the thread's life).
uint32_t current_thread_id();

class Thread {
 public:
  using Routine = uint32_t (*)(void* arg);

  Thread() = default;
  // Starts a thread that runs `routine(arg)`; its result becomes the exit code. Throws
  // std::system_error when no thread can be started.
  Thread(Routine routine, void* arg);
  ~Thread();  // joins a thread still running
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other);  // joins this object's own thread first
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Waits for the thread to end (no time limit) and returns its exit code; 0 when no thread
  // runs. Must not be called from the thread itself.
  uint32_t join();

  bool joinable() const { return thread_.joinable(); }
  // The started thread's `current_thread_id`; 0 for an empty object.
  uint32_t id() const { return id_; }

 private:
  std::thread thread_;
  uint32_t id_ = 0;
  std::unique_ptr<uint32_t> exit_code_;  // written by the thread before it ends
};

}  // namespace platform

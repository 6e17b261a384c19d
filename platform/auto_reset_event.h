// An auto-reset event: a flag with a condition variable. `Set` raises the flag and wakes one
// waiter; `Wait` blocks until the flag is up and lowers it again, so every wake-up is used
// by exactly one wait, and several `Set` calls before a wait count as one. Worker threads
// sleep on one of these between requests (no time-out).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

class AutoResetEvent {
 public:
  AutoResetEvent() = default;
  AutoResetEvent(const AutoResetEvent&) = delete;
  AutoResetEvent& operator=(const AutoResetEvent&) = delete;

  void Set() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      signalled_ = true;
    }
    wake_.notify_one();
  }
  void Wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    wake_.wait(hold, [this] { return signalled_; });
    signalled_ = false;
  }
  // As `Wait`, giving up after `ms` milliseconds; true when the event was signalled.
  bool WaitFor(uint32_t ms) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (!wake_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return signalled_; })) return false;
    signalled_ = false;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool signalled_ = false;
};

}  // namespace platform

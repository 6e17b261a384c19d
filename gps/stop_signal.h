// The stop request of a reader thread: a flag the reader polls, and pauses that end early
// when the flag is set.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Pexlor::GPS {

class StopSignal {
 public:
  void request() {
    {
      std::lock_guard<std::mutex> g(mutex_);
      requested_.store(true);
    }
    wake_.notify_all();
  }
  void clear() {
    std::lock_guard<std::mutex> g(mutex_);
    requested_.store(false);
  }
  bool requested() const { return requested_.load(); }

  // Pauses `ms` milliseconds, or less when a stop is requested; returns `requested()`.
  bool wait(uint32_t ms) {
    std::unique_lock<std::mutex> g(mutex_);
    wake_.wait_for(g, std::chrono::milliseconds(ms), [this] { return requested_.load(); });
    return requested_.load();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> requested_{false};
};

}  // namespace Pexlor::GPS

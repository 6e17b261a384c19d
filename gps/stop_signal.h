// The stop request of a reader thread: a flag the reader polls, pauses that end early when
// the flag is set, and an eventfd that is readable while it is set, so that a reader waiting
// in poll on a device wakes at once.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Pexlor::GPS {

class StopSignal {
 public:
  StopSignal() : event_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~StopSignal() {
    if (event_fd_ >= 0) ::close(event_fd_);
  }
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void request() {
    {
      std::lock_guard<std::mutex> g(mutex_);
      requested_.store(true);
      if (event_fd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(event_fd_, &one, sizeof one);
      }
    }
    wake_.notify_all();
  }
  void clear() {
    std::lock_guard<std::mutex> g(mutex_);
    requested_.store(false);
    if (event_fd_ >= 0) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(event_fd_, &count, sizeof count);
    }
  }
  bool requested() const { return requested_.load(); }
  // Readable (POLLIN) while a stop is requested; -1 when no eventfd could be made (the
  // reader then notices the request within one read wait).
  int wake_fd() const { return event_fd_; }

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
  int event_fd_ = -1;
};

}  // namespace Pexlor::GPS

// The tick count: milliseconds since an arbitrary start, as a wrapping 32-bit value,
// read from CLOCK_MONOTONIC. Tests replace the clock with one they advance by hand.
#pragma once

#include <cstdint>
#include <atomic>
#include <functional>

namespace platform {

uint32_t tick_count();

// Replaces the clock behind tick_count for the whole process; an empty function
// restores the monotonic clock.
void set_tick_source(std::function<uint32_t()> source);

// A clock for tests: starts at `start` and moves only when advanced.
class ManualTickSource {
 public:
  explicit ManualTickSource(uint32_t start = 0);
  ~ManualTickSource();  // restores the monotonic clock
  ManualTickSource(const ManualTickSource&) = delete;
  ManualTickSource& operator=(const ManualTickSource&) = delete;

  void advance(uint32_t ms);
  void set(uint32_t now);
  uint32_t now() const;

 private:
  std::atomic<uint32_t>* now_;
};

}  // namespace platform

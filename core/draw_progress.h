// Progress of long drawing loops.
//
// A drawing loop polls its `DrawProgress` now and then (every tenth feature) and stops when
// `Poll` answers false. Polling also calls the owner's callback, at most once per
// `interval` milliseconds of the tick count, so the owner can show progress or decide to
// stop. Another thread asks the loop to stop by clearing `keep_going`.
#pragma once

#include <atomic>
#include <cstdint>

struct DrawProgress {
  using Callback = void (*)(void* user_data);

  // 1 while the work should go on; cleared (by any thread) to ask for a stop.
  std::atomic<uint8_t> keep_going{1};
  void* user_data = nullptr;  // passed to the callback
  Callback callback = nullptr;
  uint32_t interval = 0;   // milliseconds between callback calls
  uint32_t last_tick = 0;  // tick count of the last callback call

  // When a callback is set and at least `interval` milliseconds have passed since
  // `last_tick` (unsigned difference, so the wrap of the tick count is harmless), calls it
  // and sets `last_tick` to the tick count. Returns whether the work should go on, read
  // after the callback. Without a callback the clock is not read.
  bool Poll();
};

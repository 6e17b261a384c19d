// Window-less timers: periodic callbacks dispatched on the thread that runs the user
// interface loop.
//
// A timer is set with an interval and a procedure and is named by a non-zero id. It comes
// due `interval` milliseconds after it was set or last dispatched, by the tick count
// (platform/tick.h, unsigned 32-bit arithmetic, so deadlines across the wrap-around of the
// count are right). A dispatch runs every due timer's procedure once and re-arms it from
// the time of that dispatch: a timer has at most one pending tick, however long the loop
// was kept away, and missed ticks are not made up.
//
// Two services implement the interface:
// - `LoopTimerService`, the real one: the user interface loop calls `dispatch_due` and
//   sleeps at most `time_to_next_tick` between its turns;
// - `ManualTimerService`, for tests: `advance` moves a `ManualTickSource` and dispatches at
//   once what came due.
// `timer_service()` is the one that timers of the process are set on: the installed one,
// else the process's `LoopTimerService`.
//
// Ids are unique across all services for the life of the process, so killing an id on the
// wrong service, or an id that has ended, does nothing.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "platform/tick.h"

namespace platform {

using TimerId = uintptr_t;
// Called on the dispatching thread with the timer's id and the tick count of the dispatch.
using TimerProc = void (*)(TimerId id, uint32_t tick);

class TimerService {
 public:
  // Intervals are clamped to [kMinInterval, kMaxInterval] milliseconds.
  static constexpr uint32_t kMinInterval = 10;
  static constexpr uint32_t kMaxInterval = 0x7FFFFFFF;

  virtual ~TimerService() = default;
  // Starts a periodic timer; returns its id, or 0 when it could not be set.
  virtual TimerId set_timer(uint32_t interval_ms, TimerProc proc) = 0;
  // Stops the timer; a tick of it not yet dispatched is dropped. False for an unknown id.
  virtual bool kill_timer(TimerId id) = 0;
};

// The service every timer of the process is set on.
TimerService& timer_service();
// Installs `service` as `timer_service()`; null restores the process's loop service.
void set_timer_service(TimerService* service);

// Timers kept in a table by deadline; time is read from `tick_count()`. All operations
// lock the table, so timers may be set and killed from any thread; procedures run on the
// thread that calls `dispatch_due`, with no lock held, and may set and kill timers (their
// own too) and dispatch again (a nested loop).
class LoopTimerService final : public TimerService {
 public:
  TimerId set_timer(uint32_t interval_ms, TimerProc proc) override;
  bool kill_timer(TimerId id) override;

  // Runs the procedure of every timer due now, earliest deadline first (a tie in the order
  // the timers were set), and returns how many ran. A timer killed by an earlier procedure of the same dispatch does not run.
  uint32_t dispatch_due();
  // Milliseconds until the next timer comes due (0 when one is due), or nothing when no
  // timer is set.
  std::optional<uint32_t> time_to_next_tick() const;
  // Number of timers set.
  size_t timer_count() const;

 private:
  struct Timer {
    uint32_t interval;
    uint32_t armed_at;  // tick count when set or last dispatched
    TimerProc proc;
  };
  mutable std::mutex lock_;
  std::map<TimerId, Timer> timers_;
};

// The process's loop service (created on first use, never destroyed).
LoopTimerService& loop_timer_service();

// A service for tests. Construction installs it as `timer_service()`, destruction restores
// the loop service. Time is the given manual clock.
class ManualTimerService final : public TimerService {
 public:
  explicit ManualTimerService(ManualTickSource& clock);
  ~ManualTimerService() override;
  ManualTimerService(const ManualTimerService&) = delete;
  ManualTimerService& operator=(const ManualTimerService&) = delete;

  TimerId set_timer(uint32_t interval_ms, TimerProc proc) override;
  bool kill_timer(TimerId id) override;

  // Moves the clock on by `ms`, then dispatches what is due; returns how many ticks ran.
  uint32_t advance(uint32_t ms);
  // Dispatches what is due at the clock's present time.
  uint32_t dispatch_due() { return timers_.dispatch_due(); }
  std::optional<uint32_t> time_to_next_tick() const { return timers_.time_to_next_tick(); }
  size_t timer_count() const { return timers_.timer_count(); }
  // The next `n` calls of `set_timer` fail (return 0).
  void fail_next_set_timer(int n = 1) { failures_ = n; }

 private:
  ManualTickSource& clock_;
  LoopTimerService timers_;
  int failures_ = 0;
};

}  // namespace platform

/*
 * Keeps periodic callbacks in a table and runs those whose interval has elapsed. A dispatch first
 * collects the due ids under the lock, then looks each one up again before calling its procedure
 * unlocked, so procedures may change the table freely. The manual service wraps a loop service of
 * its own, adding a clock it moves and failures on request. The id counter and the
 * installed-service pointer are shared by all instances.
 */
#include "platform/timer_service.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

namespace platform {
namespace {

// Starts at 1 because 0 is what set_timer returns on failure.
std::atomic<TimerId> next_timer_id{1};
std::atomic<TimerService*> installed_service{nullptr};

uint32_t clamp_interval(uint32_t ms) {
  return std::clamp(ms, TimerService::kMinInterval, TimerService::kMaxInterval);
}

}  // namespace

TimerService& timer_service() {
  TimerService* s = installed_service.load();
  return s != nullptr ? *s : loop_timer_service();
}

void set_timer_service(TimerService* service) { installed_service.store(service); }

LoopTimerService& loop_timer_service() {
  static LoopTimerService* service = new LoopTimerService;
  return *service;
}

TimerId LoopTimerService::set_timer(uint32_t interval_ms, TimerProc proc) {
  if (proc == nullptr) return 0;
  const TimerId id = next_timer_id.fetch_add(1);
  std::lock_guard<std::mutex> g(lock_);
  timers_.emplace(id, Timer{clamp_interval(interval_ms), tick_count(), proc});
  return id;
}

bool LoopTimerService::kill_timer(TimerId id) {
  std::lock_guard<std::mutex> g(lock_);
  return timers_.erase(id) != 0;
}

uint32_t LoopTimerService::dispatch_due() {
  const uint32_t now = tick_count();
  struct Due {
    uint32_t overdue;   // milliseconds past the deadline
    TimerId id;
    uint32_t armed_at;  // as seen when the dispatch began
  };
  std::vector<Due> due;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& [id, t] : timers_) {
      // Armed at 0xFFFFFFF0 with now at 0x10, the subtraction gives 0x20, so 32 ms have passed.
      const uint32_t elapsed = now - t.armed_at;
      if (elapsed >= t.interval) due.push_back({elapsed - t.interval, id, t.armed_at});
    }
  }
  // Overdue time stands in for the deadline: 35 ms elapsed of 10 is 25 overdue and runs before 40
  // elapsed of 30, which is 10.
  std::sort(due.begin(), due.end(), [](const Due& a, const Due& b) {
    return a.overdue != b.overdue ? a.overdue > b.overdue : a.id < b.id;
  });
  uint32_t ran = 0;
  for (const Due& d : due) {
    TimerProc proc;
    {
      std::lock_guard<std::mutex> g(lock_);
      auto it = timers_.find(d.id);
      // Killed by an earlier procedure, or already run by a dispatch nested in one.
      if (it == timers_.end() || it->second.armed_at != d.armed_at) continue;
      // Must precede the call, or a dispatch nested in the procedure would find the same tick
      // still due and run it again.
      it->second.armed_at = now;
      proc = it->second.proc;
    }
    proc(d.id, now);
    ++ran;
  }
  return ran;
}

std::optional<uint32_t> LoopTimerService::time_to_next_tick() const {
  const uint32_t now = tick_count();
  std::lock_guard<std::mutex> g(lock_);
  std::optional<uint32_t> next;
  for (const auto& [id, t] : timers_) {
    const uint32_t elapsed = now - t.armed_at;
    const uint32_t left = elapsed >= t.interval ? 0 : t.interval - elapsed;
    if (!next || left < *next) next = left;
  }
  return next;
}

size_t LoopTimerService::timer_count() const {
  std::lock_guard<std::mutex> g(lock_);
  return timers_.size();
}

ManualTimerService::ManualTimerService(ManualTickSource& clock) : clock_(clock) { set_timer_service(this); }

ManualTimerService::~ManualTimerService() {
  TimerService* self = this;
  // Clears the pointer only while it still names this service, so one installed later stays in
  // place.
  installed_service.compare_exchange_strong(self, nullptr);
}

TimerId ManualTimerService::set_timer(uint32_t interval_ms, TimerProc proc) {
  if (failures_ > 0) {
    --failures_;
    return 0;
  }
  return timers_.set_timer(interval_ms, proc);
}

bool ManualTimerService::kill_timer(TimerId id) { return timers_.kill_timer(id); }

uint32_t ManualTimerService::advance(uint32_t ms) {
  clock_.advance(ms);
  return timers_.dispatch_due();
}

}  // namespace platform

/*
 * Connects timers of the platform service to objects through a locked table keyed by timer id.
 * Start sets the timer and enters the object, a tick finds it again through timer_proc, and Stop
 * undoes both steps.
 */
#include "core/timer_object.h"

#include <map>

#include "platform/sync.h"
#include "platform/tick.h"

namespace {

struct TimerTable {
  platform::CriticalSection lock;
  std::map<uintptr_t, TimerObject*> objects;
};

// Created on first use and never destroyed, so timers stopped while the process exits
// still find it.
TimerTable& timer_table() {
  static TimerTable* table = new TimerTable;
  return *table;
}

}  // namespace

TimerObject::~TimerObject() { Stop(); }

void TimerObject::Start() {
  Stop();
  const platform::TimerId id = platform::timer_service().set_timer(interval_ms, timer_proc);
  if (id == 0) return;
  try {
    TimerTable& t = timer_table();
    platform::CriticalSectionLock g(t.lock);
    t.objects.emplace(id, this);
  } catch (...) {
    platform::timer_service().kill_timer(id);  // no one could receive its ticks
    throw;
  }
  // Set only once the table entry exists, so a failed insertion leaves the object stopped.
  timer_id_ = id;
}

uintptr_t TimerObject::Stop() {
  if (timer_id_ == 0) return 0;
  const uintptr_t id = timer_id_;
  platform::timer_service().kill_timer(id);
  {
    TimerTable& t = timer_table();
    platform::CriticalSectionLock g(t.lock);
    t.objects.erase(id);
  }
  timer_id_ = 0;
  return id;
}

TimerObject* timer_table_find(uintptr_t id) {
  TimerTable& t = timer_table();
  // The lock covers the lookup only; the returned pointer stays valid because objects are
  // destroyed on the dispatching thread.
  platform::CriticalSectionLock g(t.lock);
  auto it = t.objects.find(id);
  return it == t.objects.end() ? nullptr : it->second;
}

size_t timer_table_size() {
  TimerTable& t = timer_table();
  platform::CriticalSectionLock g(t.lock);
  return t.objects.size();
}

void timer_proc(platform::TimerId id, uint32_t) {
  TimerObject* object = timer_table_find(id);
  if (object != nullptr) event_raise(object->tick, object);
}

uint32_t tick_delta(uint32_t* last) {
  // Unsigned subtraction survives the wrap: from 0xFFFFFFF0 to 0x10 gives 0x20, that is 32 ms.
  const uint32_t elapsed = platform::tick_count() - *last;
  *last = platform::tick_count();
  return elapsed;
}

// Timers that raise an event: periodic or delayed work without a window of one's own (the
// main window's start-up step, scrolling animations, the map view's repaints, the overlay
// elements' timed actions).
//
// A `TimerObject` holds at most one timer of the process's timer service
// (platform/timer_service.h). Each expiry raises `tick` on the thread that dispatches the
// service (the user interface thread), with the `TimerObject` itself as the argument, so
// one handler can serve several timers:
//
//   refresh_.interval_ms = 50;
//   event_subscribe(refresh_.tick, make_member_delegate(this, &MapView::OnRefresh));
//   refresh_.Start();
//   ...
//   void MapView::OnRefresh(TimerObject* timer) { timer->Stop(); Redraw(); }
//
// The service reports only a timer's id, so every running timer is entered in one
// process-wide table from id to object, guarded by one lock; `timer_proc` looks ticks up
// there. The tick is raised outside the lock: a handler may start and stop timers, its own
// included, and may destroy its own `TimerObject` (the event survives that, core/event.h).
//
// Start, stop and destruction happen on the dispatching thread.
#pragma once

#include <cstdint>

#include "core/delegate.h"
#include "core/event.h"
#include "platform/timer_service.h"

class TimerObject {
 public:
  using tick_event = event_t<Pexlor::delegate1_t<TimerObject*>>;

  TimerObject() = default;
  // Stops the timer, then destroys `tick` with its delegates.
  ~TimerObject();
  TimerObject(const TimerObject&) = delete;
  TimerObject& operator=(const TimerObject&) = delete;

  // Starts a timer of `interval_ms` and enters it in the table. A running timer is stopped
  // first, so the object never holds two. When the service sets no timer, the object stays
  // stopped (`timer_id` 0) and nothing enters the table.
  void Start();
  // Stops the timer and removes it from the table; returns the id it had, 0 when it was not
  // running (then nothing is called).
  uintptr_t Stop();

  uintptr_t timer_id() const { return timer_id_; }
  bool running() const { return timer_id_ != 0; }

  tick_event tick;
  uint32_t interval_ms = 0;  // the period, set before starting

 private:
  uintptr_t timer_id_ = 0;
};

// The procedure the service calls for every timer tick: raises `tick` of the object
// running under `id`. An id not in the table (a timer stopped meanwhile) raises nothing.
void timer_proc(platform::TimerId id, uint32_t tick_count);

// The object running under `id`, or null.
TimerObject* timer_table_find(uintptr_t id);
// Number of running timers in the table.
size_t timer_table_size();

// Milliseconds since the tick count `*last` (unsigned 32-bit difference, right across the
// wrap of the count); `*last` is then set to the tick count read again.
uint32_t tick_delta(uint32_t* last);

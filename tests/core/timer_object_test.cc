// test-label: runtime
#include "core/timer_object.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/delegate.h"
#include "platform/tick.h"
#include "platform/timer_service.h"

namespace {

using platform::ManualTickSource;
using platform::ManualTimerService;

// A listener with one handler for all its timers; records which timer ticked and when.
class Listener {
 public:
  // The tick is logged before the action runs, because the action may stop, restart or delete the
  // timer. Nothing here may touch the timer after the action returns.
  void OnTick(TimerObject* timer) {
    log.push_back({timer, platform::tick_count()});
    if (action) action(timer);
  }
  // The delegate is bound to this listener's address, so the listener has to stay in place for as
  // long as the timer can tick.
  void Listen(TimerObject& t) { event_subscribe(t.tick, make_member_delegate(this, &Listener::OnTick)); }

  struct Tick {
    TimerObject* timer;
    uint32_t at;
    bool operator==(const Tick&) const = default;
  };
  std::vector<Tick> log;
  std::function<void(TimerObject*)> action;

  // Each comparison adds 0 or 1, so the sum is the number of ticks logged for that one timer.
  size_t count(const TimerObject* t) const {
    size_t n = 0;
    for (const Tick& k : log) n += k.timer == t;
    return n;
  }
};

class TimerObjectTest : public ::testing::Test {
 protected:
  // Declaration order matters: the service is built on the clock, so the clock must come first.
  // Members are destroyed in reverse, so the clock also goes last.
  ManualTickSource clock{0};
  ManualTimerService service{clock};
  Listener listener;
  // The timer table is reached through free functions and is not owned by the fixture, so tests
  // compare with its size at set-up instead of assuming it is empty.
  size_t table_before = timer_table_size();
};

// A service that only records what it is asked.
class RecordingService : public platform::TimerService {
 public:
  platform::TimerId set_timer(uint32_t, platform::TimerProc) override {
    calls.push_back("set");
    return 0;
  }
  bool kill_timer(platform::TimerId) override {
    calls.push_back("kill");
    return false;
  }
  std::vector<std::string> calls;
};

TEST(TimerObject, StopOfATimerNeverStartedCallsNothing) {
  RecordingService recorder;
  // The recorder stays installed until the inner block has ended, so a call made by the timer's
  // destructor would be logged too. It is uninstalled before it goes out of scope itself.
  platform::set_timer_service(&recorder);
  {
    TimerObject t;
    t.interval_ms = 100;
    EXPECT_EQ(t.Stop(), 0u);
    EXPECT_FALSE(t.running());
  }  // destruction stops too: still nothing to stop
  platform::set_timer_service(nullptr);
  EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(TimerObjectTest, TwoTimersRaiseTheirOwnTickWithTheirOwnObject) {
  TimerObject fast, slow;
  fast.interval_ms = 30;
  slow.interval_ms = 50;
  listener.Listen(fast);
  listener.Listen(slow);
  fast.Start();
  slow.Start();
  EXPECT_NE(fast.timer_id(), 0u);
  EXPECT_NE(fast.timer_id(), slow.timer_id());
  EXPECT_EQ(timer_table_find(fast.timer_id()), &fast);
  EXPECT_EQ(timer_table_find(slow.timer_id()), &slow);
  EXPECT_EQ(timer_table_size(), table_before + 2);
  // Small steps are needed: a single advance raises at most one tick for an overdue timer, so one
  // jump of 150 ms would lose the ticks in between.
  for (int i = 0; i < 15; ++i) service.advance(10);  // to 150 ms
  // At 150 ms both are due; the tie goes to the timer started first.
  const std::vector<Listener::Tick> expected = {{&fast, 30},  {&slow, 50},  {&fast, 60},  {&fast, 90},
                                                {&slow, 100}, {&fast, 120}, {&fast, 150}, {&slow, 150}};
  EXPECT_EQ(listener.log, expected);
}

TEST_F(TimerObjectTest, DueAcrossTheWrapOfTheTickCount) {
  // Starts 32 ms before the 32-bit count wraps. The due time is 0xFFFFFFE0 + 50, which wraps to
  // 0x12, a smaller number than the start, so a plain comparison of tick values would find the
  // timer due at once.
  clock.set(0xFFFFFFE0u);
  TimerObject t;
  t.interval_ms = 50;
  listener.Listen(t);
  t.Start();
  // advance returns how many ticks were raised.
  EXPECT_EQ(service.advance(0x31), 0u);  // 0x00000011: 49 ms
  EXPECT_EQ(service.advance(1), 1u);     // 0x00000012: 50 ms, past the wrap
  EXPECT_EQ(listener.log, (std::vector<Listener::Tick>{{&t, 0x12u}}));
}

TEST_F(TimerObjectTest, OnePendingTickHoweverLate) {
  TimerObject t;
  t.interval_ms = 100;
  listener.Listen(t);
  t.Start();
  // Ten intervals pass in one step but a single tick comes out; the missed ones are not made up
  // later. The next is due at 1100, so 99 ms more is still too early.
  service.advance(1000);
  EXPECT_EQ(listener.count(&t), 1u);
  service.advance(99);
  EXPECT_EQ(listener.count(&t), 1u);
  service.advance(1);
  EXPECT_EQ(listener.count(&t), 2u);
}

TEST_F(TimerObjectTest, HandlerStopsItsOwnTimer) {
  TimerObject t;  // a one-shot, as the main window's start-up step uses it
  t.interval_ms = 50;
  listener.Listen(t);
  uintptr_t stopped_id = 0;
  // Stop returns the id of the timer it ended, which lets the test check that the stop made inside
  // the handler hit the right one.
  listener.action = [&](TimerObject* timer) { stopped_id = timer->Stop(); };
  t.Start();
  const uintptr_t id = t.timer_id();
  service.advance(50);
  EXPECT_EQ(stopped_id, id);
  EXPECT_FALSE(t.running());
  // Both records must go: the table entry that leads from id to object, and the service's own
  // timer.
  EXPECT_EQ(timer_table_find(id), nullptr);
  EXPECT_EQ(timer_table_size(), table_before);
  EXPECT_EQ(service.timer_count(), 0u);
  service.advance(500);
  EXPECT_EQ(listener.count(&t), 1u);
}

TEST_F(TimerObjectTest, HandlerMayDestroyItsOwnTimer) {
  // Created on the heap because the handler deletes it.
  auto* t = new TimerObject;
  t->interval_ms = 20;
  listener.Listen(*t);
  // The object disappears while its own tick event is being raised, so the code that raises the
  // tick must not use the timer once the handlers have returned. The destructor has to clear the
  // table entry and the service timer.
  listener.action = [](TimerObject* timer) { delete timer; };
  t->Start();
  service.advance(20);
  EXPECT_EQ(listener.log.size(), 1u);
  EXPECT_EQ(timer_table_size(), table_before);
  EXPECT_EQ(service.timer_count(), 0u);
}

TEST_F(TimerObjectTest, StartOnARunningTimerRestartsIt) {
  TimerObject t;
  t.interval_ms = 100;
  listener.Listen(t);
  t.Start();
  const uintptr_t old_id = t.timer_id();
  service.advance(60);
  t.interval_ms = 40;
  // Started at 60 with 40 ms, the new timer is due at 100, which is also when the old one would
  // have ticked. The single log entry at 100 therefore shows that the old one is really gone.
  t.Start();  // the old timer goes; the new one counts from now
  const uintptr_t new_id = t.timer_id();
  EXPECT_NE(new_id, old_id);
  EXPECT_EQ(timer_table_find(old_id), nullptr);
  EXPECT_EQ(timer_table_size(), table_before + 1);
  EXPECT_EQ(service.timer_count(), 1u);
  // timer_proc gets only an id, so a late call for a stopped timer must find no table entry and do
  // nothing.
  timer_proc(old_id, clock.now());  // a tick of the old id already under way raises nothing
  EXPECT_TRUE(listener.log.empty());
  service.advance(39);
  EXPECT_TRUE(listener.log.empty());
  service.advance(1);
  EXPECT_EQ(listener.log, (std::vector<Listener::Tick>{{&t, 100}}));
}

TEST_F(TimerObjectTest, HandlerRestartsWithAnotherInterval) {
  TimerObject t;
  t.interval_ms = 30;
  listener.Listen(t);
  // The interval doubles at every tick: 30, then 30 + 60 = 90, then 90 + 120 = 210. The last tick
  // starts the timer once more with 240 ms, which is why one table entry and one service timer
  // remain at the end.
  listener.action = [](TimerObject* timer) {
    timer->Stop();
    timer->interval_ms *= 2;
    timer->Start();
  };
  t.Start();
  for (int i = 0; i < 21; ++i) service.advance(10);  // to 210 ms
  EXPECT_EQ(listener.log, (std::vector<Listener::Tick>{{&t, 30}, {&t, 90}, {&t, 210}}));
  EXPECT_EQ(timer_table_size(), table_before + 1);
  EXPECT_EQ(service.timer_count(), 1u);
}

TEST_F(TimerObjectTest, FailedStartLeavesNoTableEntry) {
  TimerObject t;
  t.interval_ms = 100;
  listener.Listen(t);
  // Makes only the next set_timer call fail; the later Start in this test succeeds again.
  service.fail_next_set_timer();
  t.Start();
  EXPECT_FALSE(t.running());
  EXPECT_EQ(t.timer_id(), 0u);
  EXPECT_EQ(timer_table_size(), table_before);
  // Id 0 means no timer. Were a failed start stored under it, timer_proc(0) would find this object
  // and raise its tick.
  EXPECT_EQ(timer_table_find(0), nullptr);
  service.advance(1000);
  timer_proc(0, clock.now());
  EXPECT_TRUE(listener.log.empty());
  EXPECT_EQ(t.Stop(), 0u);

  // A failed restart of a running timer leaves it stopped, not half running.
  t.Start();
  ASSERT_TRUE(t.running());
  // The restart gives up the old timer before asking for a new one, so when that request fails
  // neither is left.
  service.fail_next_set_timer();
  t.Start();
  EXPECT_FALSE(t.running());
  EXPECT_EQ(timer_table_size(), table_before);
  EXPECT_EQ(service.timer_count(), 0u);
}

TEST_F(TimerObjectTest, StoppedIdRaisesNothingAndDestructionStops) {
  uintptr_t id = 0;
  {
    TimerObject t;
    t.interval_ms = 10;
    listener.Listen(t);
    t.Start();
    id = t.timer_id();
    EXPECT_EQ(t.Stop(), id);
    // A second Stop has nothing to end and returns 0.
    EXPECT_EQ(t.Stop(), 0u);
    timer_proc(id, clock.now());
    EXPECT_TRUE(listener.log.empty());
    // Started again so that the destructor meets a running timer. The id is kept outside the block
    // because the object is gone when it is looked up.
    t.Start();
    id = t.timer_id();
  }
  EXPECT_EQ(timer_table_find(id), nullptr);
  EXPECT_EQ(timer_table_size(), table_before);
  EXPECT_EQ(service.timer_count(), 0u);
  EXPECT_EQ(service.advance(100), 0u);
}

TEST(TickDelta, MeasuresAndMovesTheStoredTick) {
  ManualTickSource clock(7000);
  uint32_t last = platform::tick_count();
  clock.advance(50);
  // tick_delta returns the time since the stored tick and moves that tick to now, so calling it
  // again at once gives 0.
  EXPECT_EQ(tick_delta(&last), 50u);
  EXPECT_EQ(last, 7050u);
  EXPECT_EQ(tick_delta(&last), 0u);

  clock.set(0x00000020u);
  last = 0xFFFFFFE0u;
  // Unsigned subtraction wraps: 0x20 - 0xFFFFFFE0 is 0x40, that is 32 ms before the wrap and 32
  // after it.
  EXPECT_EQ(tick_delta(&last), 0x40u);  // across the wrap
  EXPECT_EQ(last, 0x20u);
}

}  // namespace

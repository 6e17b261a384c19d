// test-label: runtime
#include "platform/timer_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "platform/tick.h"

namespace {

using platform::ManualTickSource;
using platform::ManualTimerService;
using platform::TimerId;

// Every tick dispatched, in order, and an optional action run inside the procedure.
std::vector<std::pair<TimerId, uint32_t>> ticks;
// Tests store lambdas here that capture their locals by reference, so it is cleared after each
// test as well as before.
std::function<void(TimerId)> on_tick;

// Logs before running the action, so ticks from a nested dispatch land after the tick that caused
// them.
void record(TimerId id, uint32_t tick) {
  ticks.emplace_back(id, tick);
  if (on_tick) on_tick(id);
}

class TimerServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ticks.clear();
    on_tick = nullptr;
  }
  void TearDown() override { on_tick = nullptr; }
  // Counts by adding the comparison's result, 0 or 1, for each recorded tick.
  size_t ticks_of(TimerId id) const {
    size_t n = 0;
    for (const auto& t : ticks) n += t.first == id;
    return n;
  }
};

TEST_F(TimerServiceTest, IdsAreUniqueAndKillingIsExact) {
  ManualTickSource clock(0);
  ManualTimerService service(clock);
  const TimerId a = service.set_timer(100, record);
  const TimerId b = service.set_timer(100, record);
  EXPECT_NE(a, 0u);
  EXPECT_NE(b, 0u);
  EXPECT_NE(a, b);
  // Without a procedure no timer is made: 0 is the failure value, and the count below stays at 1
  // for b alone.
  EXPECT_EQ(service.set_timer(100, nullptr), 0u);
  EXPECT_TRUE(service.kill_timer(a));
  EXPECT_FALSE(service.kill_timer(a));
  EXPECT_FALSE(service.kill_timer(0));
  EXPECT_EQ(service.timer_count(), 1u);
  EXPECT_EQ(service.advance(100), 1u);
  EXPECT_EQ(ticks, (std::vector<std::pair<TimerId, uint32_t>>{{b, 100}}));
}

// The deadline is 0xFFFFFFC0 + 100, which wraps to 0x24 and is then numerically below the current
// tick. A plain comparison of the two would fire at once; the remaining time has to come from
// wrapping subtraction.
TEST_F(TimerServiceTest, DueAcrossTheWrapOfTheTickCount) {
  ManualTickSource clock(0xFFFFFFC0u);
  ManualTimerService service(clock);
  const TimerId id = service.set_timer(100, record);
  EXPECT_EQ(service.advance(50), 0u);  // 0xFFFFFFF2
  EXPECT_EQ(service.time_to_next_tick(), 50u);
  EXPECT_EQ(service.advance(49), 0u);  // 0x00000023, one short
  EXPECT_EQ(service.advance(1), 1u);   // 0x00000024: 100 ms after 0xFFFFFFC0
  ASSERT_EQ(ticks.size(), 1u);
  EXPECT_EQ(ticks[0], std::make_pair(id, 0x24u));
  EXPECT_EQ(service.time_to_next_tick(), 100u);
}

// The late tick is dispatched at 6000 and the next deadline counts from there: nothing at 6099,
// one tick at 6100.
TEST_F(TimerServiceTest, AtMostOnePendingTickPerTimer) {
  ManualTickSource clock(5000);
  ManualTimerService service(clock);
  const TimerId id = service.set_timer(100, record);
  EXPECT_EQ(service.advance(1000), 1u);  // ten periods late: one tick
  EXPECT_EQ(service.dispatch_due(), 0u);
  EXPECT_EQ(service.advance(99), 0u);   // re-armed from the late dispatch
  EXPECT_EQ(service.advance(1), 1u);
  EXPECT_EQ(ticks_of(id), 2u);
  EXPECT_EQ(ticks.back().second, 6100u);
}

// An interval of 0 becomes 10 ms, and 0xFFFFFFFF becomes 0x7FFFFFFF.
TEST_F(TimerServiceTest, IntervalsAreClamped) {
  ManualTickSource clock(0);
  ManualTimerService service(clock);
  service.set_timer(0, record);
  EXPECT_EQ(service.time_to_next_tick(), 10u);
  EXPECT_EQ(service.advance(9), 0u);
  EXPECT_EQ(service.advance(1), 1u);
  service.set_timer(0xFFFFFFFFu, record);
  EXPECT_EQ(service.time_to_next_tick(), 10u);
  // The long timer was set at tick 10, so it is due at 0x80000009. This step ends at 0x80000008,
  // one short of it, while the short timer has long been due and ticks once.
  EXPECT_EQ(service.advance(0x7FFFFFFEu), 1u);  // the short timer only
  EXPECT_EQ(service.time_to_next_tick(), 1u);   // 0x7FFFFFFF after being set
}

// The slower timer is set first, so running in order of creation would fail here.
TEST_F(TimerServiceTest, EarliestDeadlineRunsFirst) {
  ManualTickSource clock(0);
  ManualTimerService service(clock);
  const TimerId slow = service.set_timer(50, record);
  const TimerId fast = service.set_timer(30, record);
  EXPECT_EQ(service.advance(100), 2u);
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_EQ(ticks[0].first, fast);
  EXPECT_EQ(ticks[1].first, slow);
}

// Both timers are due at 100, but the first one's procedure removes the second before its turn.
// The timer it adds is due at 110, so it stays out of this dispatch and is the only one left.
TEST_F(TimerServiceTest, ProceduresMayKillAndSetTimers) {
  ManualTickSource clock(0);
  ManualTimerService service(clock);
  const TimerId first = service.set_timer(30, record);
  const TimerId second = service.set_timer(50, record);  // due in the same dispatch
  TimerId added = 0;
  on_tick = [&](TimerId id) {
    if (id != first) return;
    EXPECT_TRUE(service.kill_timer(second));  // its pending tick is dropped
    EXPECT_TRUE(service.kill_timer(first));   // and its own timer
    added = service.set_timer(10, record);    // not due in this dispatch
  };
  EXPECT_EQ(service.advance(100), 1u);
  EXPECT_EQ(ticks_of(second), 0u);
  on_tick = nullptr;
  EXPECT_EQ(service.timer_count(), 1u);
  EXPECT_EQ(service.advance(10), 1u);
  EXPECT_EQ(ticks.back().first, added);
}

TEST_F(TimerServiceTest, NestedDispatchRunsEachDueTimerOnce) {
  ManualTickSource clock(0);
  ManualTimerService service(clock);
  const TimerId outer = service.set_timer(30, record);
  const TimerId other = service.set_timer(50, record);
  int nested = 0;
  on_tick = [&](TimerId id) {
    // The counter limits nesting to one level, even if the outer timer were wrongly dispatched
    // again inside.
    if (id == outer && nested++ == 0) service.dispatch_due();  // a modal loop inside a handler
  };
  // The result covers only the outer dispatch; the tick run by the nested call belongs to that
  // call's own result, which the lambda drops.
  EXPECT_EQ(service.advance(100), 1u);  // `other` ran inside, not again outside
  EXPECT_EQ(ticks_of(outer), 1u);
  EXPECT_EQ(ticks_of(other), 1u);
}

// The manual service replaces the global one for as long as it lives, and the end of the inner
// scope brings the loop service back.
TEST_F(TimerServiceTest, ManualServiceInstallsItselfAndCanFail) {
  EXPECT_EQ(&platform::timer_service(), &platform::loop_timer_service());
  ManualTickSource clock(0);
  {
    ManualTimerService service(clock);
    EXPECT_EQ(&platform::timer_service(), &service);
    // Affects one call only: the next set_timer returns 0 and adds nothing, and the one after it
    // succeeds.
    service.fail_next_set_timer();
    EXPECT_EQ(platform::timer_service().set_timer(100, record), 0u);
    EXPECT_EQ(service.timer_count(), 0u);
    EXPECT_NE(platform::timer_service().set_timer(100, record), 0u);
  }
  EXPECT_EQ(&platform::timer_service(), &platform::loop_timer_service());
}

TEST_F(TimerServiceTest, LoopServiceDispatchesByTheTickCount) {
  // The loop service is not handed this clock, yet follows it: the manual source stands in for the
  // program's tick count, so it must exist before the timer is set.
  ManualTickSource clock(1000);
  platform::LoopTimerService loop;
  EXPECT_EQ(loop.time_to_next_tick(), std::nullopt);
  const TimerId id = loop.set_timer(40, record);
  EXPECT_EQ(loop.dispatch_due(), 0u);
  clock.advance(25);
  EXPECT_EQ(loop.time_to_next_tick(), 15u);
  clock.advance(20);
  // The deadline was 1040 and the clock reads 1045: an overdue timer reports 0, not a wrapped
  // negative number.
  EXPECT_EQ(loop.time_to_next_tick(), 0u);
  EXPECT_EQ(loop.dispatch_due(), 1u);
  // The procedure receives the tick of the dispatch, 1045, not the deadline.
  EXPECT_EQ(ticks, (std::vector<std::pair<TimerId, uint32_t>>{{id, 1045}}));
  // Killing it on another service does nothing: ids are unique across services.
  EXPECT_FALSE(platform::loop_timer_service().kill_timer(id));
  // Succeeds because the attempt on the other service left this timer in place.
  EXPECT_TRUE(loop.kill_timer(id));
  EXPECT_EQ(loop.time_to_next_tick(), std::nullopt);
}

}  // namespace

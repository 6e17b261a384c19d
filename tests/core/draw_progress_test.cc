// test-label: runtime
#include "core/draw_progress.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/tick.h"

namespace {

struct Calls {
  int count = 0;
  DrawProgress* stop_at_call = nullptr;  // clears keep_going from inside the callback
  int stop_after = 0;
};

void on_progress(void* user_data) {
  auto* calls = static_cast<Calls*>(user_data);
  ++calls->count;
  if (calls->stop_at_call != nullptr && calls->count == calls->stop_after) calls->stop_at_call->keep_going = 0;
}

TEST(DrawProgress, WithoutCallbackReadsNoClock) {
  int reads = 0;
  platform::set_tick_source([&reads] {
    ++reads;
    return 12345u;
  });
  DrawProgress p;
  EXPECT_TRUE(p.Poll());
  EXPECT_TRUE(p.Poll());
  std::thread([&p] { p.keep_going = 0; }).join();  // a stop asked from another thread
  EXPECT_FALSE(p.Poll());
  platform::set_tick_source({});
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(p.last_tick, 0u);
}

TEST(DrawProgress, CallsBackOncePerIntervalAcrossTheWrap) {
  platform::ManualTickSource clock(0xFFFFFFB0u);
  Calls calls;
  DrawProgress p;
  p.callback = on_progress;
  p.user_data = &calls;
  p.interval = 100;
  p.last_tick = 0xFFFFFFB0u;

  struct Step {
    uint32_t advance;
    int calls;
    uint32_t last_tick;
  };
  const Step steps[] = {
      {0, 0, 0xFFFFFFB0u},   // nothing has passed
      {99, 0, 0xFFFFFFB0u},  // one short of the interval
      {1, 1, 0x00000014u},   // exactly the interval, across the wrap of the count
      {50, 1, 0x00000014u},
      {150, 2, 0x000000DCu},  // late: one call, measured from now
      {100, 3, 0x00000140u},
  };
  for (const Step& s : steps) {
    clock.advance(s.advance);
    EXPECT_TRUE(p.Poll());
    EXPECT_EQ(calls.count, s.calls) << "at " << clock.now();
    EXPECT_EQ(p.last_tick, s.last_tick) << "at " << clock.now();
  }
}

TEST(DrawProgress, CallbackMayAskForTheStop) {
  platform::ManualTickSource clock(1000);
  Calls calls;
  DrawProgress p;
  p.callback = on_progress;
  p.user_data = &calls;
  p.interval = 0;  // every poll calls back
  calls.stop_at_call = &p;
  calls.stop_after = 3;
  int polls = 0;
  while (p.Poll()) ++polls;
  EXPECT_EQ(polls, 2);
  EXPECT_EQ(calls.count, 3);
}

}  // namespace

// Raising an event against a plain loop of std::function calls on the same handlers.
#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

#include "core/event.h"

namespace {

// Each handler does only this one addition, so what the timings compare is mainly the cost of
// reaching it.
struct Counter {
  void Add(int v) { total += v; }
  long total = 0;
};

void BM_EventRaise(benchmark::State& state) {
  std::vector<Counter> counters(state.range(0));
  event_t<Pexlor::delegate1_t<int>> e;
  // Each delegate is made from a pointer to a vector element, so `counters` is sized up front and
  // must not grow while `e` is in use.
  for (Counter& c : counters) event_subscribe(e, make_member_delegate(&c, &Counter::Add));
  for (auto _ : state) event_raise(e, 1);
  benchmark::DoNotOptimize(counters.front().total);
  // Items are handler calls, not raises: with 64 subscribers, one iteration counts 64 items.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EventRaise)->Arg(1)->Arg(8)->Arg(64);

void BM_FunctionVectorCall(benchmark::State& state) {
  std::vector<Counter> counters(state.range(0));
  std::vector<std::function<void(int)>> handlers;
  // `c` names the vector element, not a loop copy, so the captured reference stays valid after
  // this loop ends.
  for (Counter& c : counters) handlers.emplace_back([&c](int v) { c.Add(v); });
  for (auto _ : state)
    for (auto& h : handlers) h(1);
  benchmark::DoNotOptimize(counters.front().total);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FunctionVectorCall)->Arg(1)->Arg(8)->Arg(64);

// Subscribe and unsubscribe one listener among `range` others (a linear search).
void BM_SubscribeUnsubscribe(benchmark::State& state) {
  std::vector<Counter> counters(state.range(0));
  event_t<Pexlor::delegate1_t<int>> e;
  for (Counter& c : counters) event_subscribe(e, make_member_delegate(&c, &Counter::Add));
  Counter last;
  for (auto _ : state) {
    event_subscribe(e, make_member_delegate(&last, &Counter::Add));
    // The delegate is built afresh from the same object and method, not kept from the subscribe
    // call.
    event_unsubscribe(e, make_member_delegate(&last, &Counter::Add));
  }
}
BENCHMARK(BM_SubscribeUnsubscribe)->Arg(8)->Arg(64);

}  // namespace

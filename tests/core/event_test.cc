// test-label: persist
#include "core/event.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/delegate.h"
#include "core/str.h"

namespace {

using Pexlor::basic_delegate;
using Pexlor::delegate1_t;
using Pexlor::delegate3_t;
using Pexlor::delegate_t;

using Log = std::vector<std::string>;

// Node allocator that counts and can be told to fail.
class CountingAllocator : public sunvex::BasicChildAllocator {
 public:
  CountingAllocator() : BasicChildAllocator(crt_general_allocator()) {}
  void* alloc(uint32_t size) override {
    // A refused request returns before it is counted, so allocs covers only requests handed on to
    // the base allocator.
    if (fail) return nullptr;
    ++allocs;
    return BasicChildAllocator::alloc(size);
  }
  void free(void* p) override {
    // Freeing null is left out of the count; otherwise allocs and frees could not be compared to
    // find a leaked node.
    if (p != nullptr) ++frees;
    BasicChildAllocator::free(p);
  }
  int allocs = 0;
  int frees = 0;
  bool fail = false;
};

// A delegate that logs its calls and its destruction; equal when the keys match. It lets
// the tests tell apart delegates that compare equal.
template <class... Args>
class Tagged final : public basic_delegate<Args...> {
 public:
  Tagged(int key, std::string tag, Log* log) : key(key), tag(std::move(tag)), log(log) {}
  ~Tagged() override { log->push_back("~" + tag); }
  // The tag is logged before the hook runs, so whatever the hook causes appears after it in the
  // log. Nothing of the object is touched once the hook returns.
  void invoke(Args...) override {
    log->push_back(tag);
    if (on_invoke) on_invoke();
  }
  // The tag plays no part in equality, so a key delegate with number 1 matches a subscribed one
  // with number 1 while the log still shows which of them was destroyed. A delegate of another
  // class fails the cast and compares unequal.
  bool equals(const basic_delegate<Args...>& other) const override {
    const auto* t = dynamic_cast<const Tagged*>(&other);
    return t != nullptr && t->key == key;
  }
  int key;
  std::string tag;
  Log* log;
  std::function<void()> on_invoke;
};

using Tag0 = Tagged<>;

// An empty function, the default or a nullptr argument, means that invoke only logs.
std::unique_ptr<delegate_t> tagged(int key, const std::string& tag, Log* log,
                                   std::function<void()> on_invoke = {}) {
  auto d = std::make_unique<Tag0>(key, tag, log);
  d->on_invoke = std::move(on_invoke);
  return d;
}

// A listener with several handlers.
struct Listener {
  explicit Listener(std::string name, Log* log) : name(std::move(name)), log(log) {}
  void OnA() { log->push_back(name + ".A"); }
  void OnB() { log->push_back(name + ".B"); }
  void OnValue(int v) { log->push_back(name + ".value " + std::to_string(v)); }
  std::string name;
  Log* log;
};

TEST(Delegate, MemberDelegateCallsOwnerWithArgumentsUnchanged) {
  struct Sink {
    void On(int* p, const char* text, unsigned n) {
      got_p = p;
      got_text = text;
      got_n = n;
    }
    int* got_p = nullptr;
    const char* got_text = nullptr;
    unsigned got_n = 0;
  } sink;
  int x = 0;
  const char* text = "NMEA";
  std::unique_ptr<delegate3_t<int*, const char*, unsigned>> d = make_member_delegate(&sink, &Sink::On);
  d->invoke(&x, text, 0xFFFFFFFFu);
  EXPECT_EQ(sink.got_p, &x);
  // Both sides are const char*, so this compares addresses: the text must arrive as the same
  // pointer, not as an equal copy.
  EXPECT_EQ(sink.got_text, text);
  EXPECT_EQ(sink.got_n, 0xFFFFFFFFu);
}

// Bases of a listener with two bases: the second sits at a non-zero offset, so calling its
// member function needs an adjusted object pointer.
struct First {
  virtual ~First() = default;
  void Ping() { ++first_calls; }
  int first_calls = 0;
};
// Ping exists in both bases with separate counters, so a call made with an unadjusted object
// pointer would not be counted where the tests expect it.
struct Second {
  virtual ~Second() = default;
  void Ping() { ++second_calls; }
  void Pong() { ++second_calls; }
  int second_calls = 0;
};
struct Both : First, Second {};

TEST(Delegate, EqualityIsSameOwnerAndSameMethod) {
  Log log;
  Listener a("a", &log), b("b", &log);
  Both both;
  struct Case {
    const char* name;
    std::unique_ptr<delegate_t> left, right;
    bool equal;
  };
  // In the row with both bases the owner object and the method name are the same, yet the
  // delegates differ, because First::Ping and Second::Ping are different functions on different
  // subobjects.
  Case cases[] = {
      {"same owner, same method", make_member_delegate(&a, &Listener::OnA), make_member_delegate(&a, &Listener::OnA), true},
      {"same owner, other method", make_member_delegate(&a, &Listener::OnA), make_member_delegate(&a, &Listener::OnB), false},
      {"other owner, same method", make_member_delegate(&a, &Listener::OnA), make_member_delegate(&b, &Listener::OnA), false},
      {"second base, same method", make_member_delegate(&both, &Second::Ping), make_member_delegate(&both, &Second::Ping), true},
      {"second base, other method", make_member_delegate(&both, &Second::Ping), make_member_delegate(&both, &Second::Pong), false},
      {"first and second base", make_member_delegate(&both, &First::Ping), make_member_delegate(&both, &Second::Ping), false},
      {"other kind of delegate", make_member_delegate(&a, &Listener::OnA), tagged(1, "t", &log), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.left->equals(*c.right), c.equal) << c.name;
    // Equality is checked from both sides because left and right may be different classes, each
    // with its own equals, and must still agree.
    EXPECT_EQ(c.right->equals(*c.left), c.equal) << c.name;
  }
}

TEST(Delegate, MethodOfSecondBaseReachesThatBase) {
  Both both;
  auto d = make_member_delegate(&both, &Second::Ping);
  d->invoke();
  d->invoke();
  EXPECT_EQ(both.second_calls, 2);
  EXPECT_EQ(both.first_calls, 0);
}

TEST(Event, RaiseWithoutDelegatesCallsNothing) {
  CountingAllocator alloc;
  {
    // The inner block ends the event's life before the frees are counted, while the allocator it
    // uses is still alive.
    event_t<delegate_t> e(&alloc);
    event_raise(e);
    EXPECT_EQ(e.count(), 0u);
    EXPECT_EQ(alloc.allocs, 1);  // the sentinel only
  }
  EXPECT_EQ(alloc.frees, 1);
}

TEST(Event, RaiseCallsInSubscriptionOrderWithTheSameArgument) {
  Log log;
  Listener a("a", &log), b("b", &log), c("c", &log);
  event_t<delegate1_t<int>> e;
  // The order b, a, c is not alphabetical, so a list sorted by name would fail the expectation
  // just as a reversed one would.
  event_subscribe(e, make_member_delegate(&b, &Listener::OnValue));
  event_subscribe(e, make_member_delegate(&a, &Listener::OnValue));
  event_subscribe(e, make_member_delegate(&c, &Listener::OnValue));
  event_raise(e, 7);
  EXPECT_EQ(log, (Log{"b.value 7", "a.value 7", "c.value 7"}));
}

// A position record passed by reference and a text passed by value, as the GPS layer does.
struct Position {
  double x, y;
};
struct Track {
  // Keeping the address rather than the values lets the test prove that each delegate got the
  // caller's own object and no copy.
  void OnPosition(const Position& p) { seen.push_back(&p); }
  void OnName(sunvex::str_t name) { names.push_back(std::u16string(name.view())); }
  std::vector<const Position*> seen;
  std::vector<std::u16string> names;
};

TEST(Event, ReferenceAndByValueArgumentsReachEveryDelegate) {
  Track first, second;
  event_t<delegate1_t<const Position&>> moved;
  event_subscribe(moved, make_member_delegate(&first, &Track::OnPosition));
  event_subscribe(moved, make_member_delegate(&second, &Track::OnPosition));
  const Position p{12.5, -3.25};
  event_raise(moved, p);
  EXPECT_EQ(first.seen, (std::vector<const Position*>{&p}));
  EXPECT_EQ(second.seen, (std::vector<const Position*>{&p}));

  event_t<delegate1_t<sunvex::str_t>> renamed;
  event_subscribe(renamed, make_member_delegate(&first, &Track::OnName));
  event_subscribe(renamed, make_member_delegate(&second, &Track::OnName));
  sunvex::str_t name(u"Pin 1");
  event_raise(renamed, name);
  // The handlers copied the characters during the raise, so changing the caller's string
  // afterwards must leave the recorded names alone.
  name = u"changed after the raise";
  EXPECT_EQ(first.names, (std::vector<std::u16string>{u"Pin 1"}));
  EXPECT_EQ(second.names, (std::vector<std::u16string>{u"Pin 1"}));
}

TEST(Event, SameDelegateTwiceIsCalledTwiceAndUnsubscribedOnce) {
  Log log;
  Listener a("a", &log);
  event_t<delegate_t> e;
  event_subscribe(e, make_member_delegate(&a, &Listener::OnA));
  event_subscribe(e, make_member_delegate(&a, &Listener::OnA));
  event_raise(e);
  EXPECT_EQ(log, (Log{"a.A", "a.A"}));
  // Equal subscriptions are not merged. One unsubscribe takes away a single entry, so a listener
  // added twice has to be removed twice.
  event_unsubscribe(e, make_member_delegate(&a, &Listener::OnA));
  EXPECT_EQ(e.count(), 1u);
  log.clear();
  event_raise(e);
  EXPECT_EQ(log, (Log{"a.A"}));
}

TEST(Event, UnsubscribeRemovesTheFirstEqualAndDestroysTheKey) {
  Log log;
  CountingAllocator alloc;
  event_t<delegate_t> e(&alloc);
  event_subscribe(e, tagged(1, "A", &log));
  event_subscribe(e, tagged(2, "B", &log));
  event_subscribe(e, tagged(1, "C", &log));
  event_unsubscribe(e, tagged(1, "key", &log));
  // A and C both equal the key, and the search stops at A, the earlier one. Outside a raise the
  // removed delegate is destroyed at once, and the key follows it.
  EXPECT_EQ(log, (Log{"~A", "~key"}));
  // Only list nodes come from this allocator; the delegates are made with make_unique. One free
  // therefore means one node left the list.
  EXPECT_EQ(alloc.frees, 1);
  log.clear();
  event_raise(e);
  EXPECT_EQ(log, (Log{"B", "C"}));
}

TEST(Event, UnsubscribeThatMatchesNothingOnlyDestroysTheKey) {
  Log log;
  {
    event_t<delegate_t> empty;
    // On an empty event there is only the sentinel to meet, and the key, whose ownership was
    // handed over, must still be destroyed.
    event_unsubscribe(empty, tagged(1, "key on empty", &log));
    EXPECT_EQ(log, (Log{"~key on empty"}));
  }
  log.clear();
  event_t<delegate_t> e;
  event_subscribe(e, tagged(1, "A", &log));
  event_subscribe(e, tagged(2, "B", &log));
  event_unsubscribe(e, tagged(3, "key", &log));
  EXPECT_EQ(log, (Log{"~key"}));
  EXPECT_EQ(e.count(), 2u);
  log.clear();
  event_raise(e);
  EXPECT_EQ(log, (Log{"A", "B"}));
}

TEST(Event, DestroyingDestroysEveryDelegateAndFreesEveryNode) {
  Log log;
  CountingAllocator alloc;
  {
    event_t<delegate_t> e(&alloc);
    event_subscribe(e, tagged(1, "A", &log));
    event_subscribe(e, tagged(2, "B", &log));
    event_subscribe(e, tagged(3, "C", &log));
    // Three nodes and the sentinel make four allocations, and the four frees after the block show
    // that the sentinel is released too.
    EXPECT_EQ(alloc.allocs, 4);
    EXPECT_EQ(alloc.frees, 0);
  }
  EXPECT_EQ(log, (Log{"~A", "~B", "~C"}));
  EXPECT_EQ(alloc.frees, 4);
}

TEST(Event, SubscribeWithoutMemoryLeavesTheListAndDestroysTheDelegate) {
  Log log;
  CountingAllocator alloc;
  event_t<delegate_t> e(&alloc);
  event_subscribe(e, tagged(1, "A", &log));
  alloc.fail = true;
  // Ownership passes to event_subscribe even when it throws: B is destroyed during the failed
  // call, and the list must stay as it was, with A still callable.
  EXPECT_THROW(event_subscribe(e, tagged(2, "B", &log)), std::bad_alloc);
  alloc.fail = false;
  EXPECT_EQ(log, (Log{"~B"}));
  EXPECT_EQ(e.count(), 1u);
  log.clear();
  event_raise(e);
  EXPECT_EQ(log, (Log{"A"}));
}

// A fixture whose handlers change the event while it is being raised.
class EventDuringRaise : public ::testing::Test {
 protected:
  // The event lives on the heap so that a handler can destroy it in the middle of a raise with
  // e.reset().
  EventDuringRaise() : e(std::make_unique<event_t<delegate_t>>(&alloc)) {}
  void add(int key, const std::string& tag, std::function<void()> on_invoke = {}) {
    event_subscribe(*e, tagged(key, tag, &log, std::move(on_invoke)));
  }
  void remove(int key) { event_unsubscribe(*e, tagged(key, "key" + std::to_string(key), &log)); }

  // The member order matters. Members are destroyed in reverse, so e goes first, while the log its
  // delegates write to and the allocator that takes back its nodes still exist.
  Log log;
  CountingAllocator alloc;
  std::unique_ptr<event_t<delegate_t>> e;
};

TEST_F(EventDuringRaise, SubscribedDelegateIsCalledLaterInTheSameRaise) {
  // The raise walks the live list, not a snapshot, so an entry appended by A is reached at the end
  // of the same pass. A handler that subscribes a copy of itself on each call would therefore keep
  // the raise going.
  add(1, "A", [&] { add(9, "new", nullptr); });
  add(2, "B");
  event_raise(*e);
  EXPECT_EQ(log, (Log{"A", "B", "new"}));
  log.clear();
  event_raise(*e);  // A subscribes another one; both new ones run, in order
  EXPECT_EQ(log, (Log{"A", "B", "new", "new"}));
  EXPECT_EQ(e->count(), 4u);
}

TEST_F(EventDuringRaise, DelegateUnsubscribedAheadIsNotCalled) {
  add(1, "A", [&] { remove(3); });
  add(2, "B");
  add(3, "C");
  event_raise(*e);
  // The key goes at once; C itself when the raise has ended.
  EXPECT_EQ(log, (Log{"A", "~key3", "B", "~C"}));
  EXPECT_EQ(e->count(), 2u);
  // One free shows that C's node was given back once the raise ended, not merely marked as
  // removed.
  EXPECT_EQ(alloc.frees, 1);
}

TEST_F(EventDuringRaise, HandlerMayUnsubscribeItself) {
  add(1, "A");
  add(2, "B", [&] { remove(2); });
  add(3, "C");
  event_raise(*e);
  // B is still executing when it removes itself, so destroying it there would pull the function
  // object from under its own call. Its destruction is put off until C has run.
  EXPECT_EQ(log, (Log{"A", "B", "~key2", "C", "~B"}));
  log.clear();
  event_raise(*e);
  EXPECT_EQ(log, (Log{"A", "C"}));
  EXPECT_EQ(alloc.allocs - alloc.frees, 3);  // sentinel, A, C
}

TEST_F(EventDuringRaise, HandlerMayUnsubscribeOneThatAlreadyRan) {
  add(1, "A");
  add(2, "B", [&] { remove(1); });
  add(3, "C");
  event_raise(*e);
  EXPECT_EQ(log, (Log{"A", "B", "~key1", "C", "~A"}));
  log.clear();
  event_raise(*e);
  // B asks for the removal on every raise. The second time only the key is destroyed, and the
  // count of entries does not change.
  EXPECT_EQ(log, (Log{"B", "~key1", "C"}));  // nothing equal to 1 is left
}

TEST_F(EventDuringRaise, RemovalsInANestedRaiseWaitForTheOutermost) {
  bool nested = false;
  add(1, "A", [&] {
    if (nested) return;
    nested = true;
    // A is marked as removed while its own handler runs, and the inner raise skips it. If the end
    // of the inner raise cleaned up, A would be destroyed with its handler still on the stack, so
    // "~A" must come after the outer raise has also called B.
    remove(1);
    event_raise(*e);  // A is already removed: only B runs
    log.push_back("inner done");
  });
  add(2, "B");
  event_raise(*e);
  EXPECT_EQ(log, (Log{"A", "~key1", "B", "inner done", "B", "~A"}));
}

TEST_F(EventDuringRaise, HandlerMayDestroyTheEvent) {
  add(1, "A");
  // The reset destroys A and C immediately, but B is the delegate being run, so it outlives the
  // event until its invoke returns. The raise must then stop without touching the list, which no
  // longer exists.
  add(2, "B", [&] { e.reset(); });
  add(3, "C");
  event_raise(*e);
  // B's own delegate is destroyed after its invoke returned, C is never called.
  EXPECT_EQ(log, (Log{"A", "B", "~A", "~C", "~B"}));
  EXPECT_EQ(alloc.allocs, alloc.frees);
}

TEST_F(EventDuringRaise, NestedRaiseWhoseHandlerDestroysTheEvent) {
  int depth = 0;
  add(1, "A", [&] {
    // The first call of A raises again, and the second call, inside that raise, destroys the
    // event. A is then active in two frames, so it is destroyed last, after both have returned. B
    // is never invoked, because both raises have to notice that the event is gone.
    if (++depth == 1) event_raise(*e);
    else e.reset();
  });
  add(2, "B");
  event_raise(*e);
  EXPECT_EQ(log, (Log{"A", "A", "~B", "~A"}));
  EXPECT_EQ(alloc.allocs, alloc.frees);
}

TEST_F(EventDuringRaise, ThrowingHandlerEndsTheRaiseAndRemovalsStillHappen) {
  add(1, "A", [&] {
    remove(2);
    throw std::runtime_error("handler failed");
  });
  add(2, "B");
  add(3, "C");
  EXPECT_THROW(event_raise(*e), std::runtime_error);
  // The exception leaves before C is called, yet B, removed just before the throw, is still
  // destroyed. Cleaning up must therefore happen during unwinding too, not only on the normal way
  // out.
  EXPECT_EQ(log, (Log{"A", "~key2", "~B"}));
  EXPECT_EQ(e->count(), 2u);
  // What remains allocated is the sentinel, A and C.
  EXPECT_EQ(alloc.allocs - alloc.frees, 3);
}

}  // namespace

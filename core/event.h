// Events: an ordered list of delegates that the event owns.
//
// `event_t<D>` exists per delegate interface D (core/delegate.h), for example
// `event_t<Pexlor::delegate1_t<int>>`. The object that sends a notification holds the event
// as a member; listeners subscribe member delegates and unsubscribe with a freshly made
// delegate that compares equal.
//
//   event_subscribe (e, d)    appends d at the end; the same owner and method may be
//                             subscribed more than once.
//   event_unsubscribe (e, k)  removes the first delegate equal to k; k only serves as the key
//                             and is destroyed in every case.
//   event_raise (e, args...)  calls every delegate in list order with the same arguments.
//   ~event_t                  destroys every delegate, front to back.
//
// The list is doubly linked around a sentinel node; the sentinel and every node come from
// a `ChildAllocator` (the process-wide `default_allocator()` unless one is given).
//
// Changes during a raise. A handler may subscribe, unsubscribe (its own delegate too) and
// destroy the event or its owner while the event is being raised:
// - delegates subscribed before the raise run in list order, each at most once;
// - a delegate subscribed during the raise is appended behind every existing one and is
//   called later in the same raise;
// - a delegate unsubscribed during the raise is not called afterwards in that raise (or in a
//   raise nested inside it); its node stays linked, marked removed, until the outermost raise
//   of the event ends, and only then is the delegate destroyed and the node freed. A running
//   delegate is therefore never destroyed under its own `invoke`;
// - when a handler destroys the event, the raise calls no further delegate and returns as
//   soon as that handler does; a delegate that was running at that moment is destroyed by
//   the outermost raise that was running it, after its `invoke` has returned.
// A handler that throws ends the raise: the remaining delegates are not called and the
// exception reaches the raiser.
//
// No lock: subscribe, unsubscribe, raise and destruction of one event happen on one thread.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "core/buffer_allocator.h"
#include "core/delegate.h"

template <class Delegate>
class event_t;

template <class... Args>
class event_t<Pexlor::basic_delegate<Args...>> {
 public:
  using delegate_type = Pexlor::basic_delegate<Args...>;
  using delegate_ptr = std::unique_ptr<delegate_type>;

  // Allocates the sentinel; throws std::bad_alloc when the allocator has no memory.
  explicit event_t(sunvex::ChildAllocator* allocator = default_allocator()) : allocator_(allocator) {
    sentinel_ = new_node(nullptr);
    sentinel_->next = sentinel_;
    sentinel_->prev = sentinel_;
  }

  ~event_t() {
    // Raises that are still running stop after their current handler; each keeps the
    // delegate it is running and destroys it once its `invoke` has returned.
    for (raise_frame* f = frames_; f != nullptr; f = f->outer) f->event_gone = true;
    node* n = sentinel_->next;
    while (n != sentinel_) {
      node* next = n->next;
      if (n->delegate != nullptr) {
        raise_frame* keeper = nullptr;
        for (raise_frame* f = frames_; f != nullptr; f = f->outer)
          if (f->running == n->delegate) keeper = f;  // the outermost one running it
        if (keeper != nullptr)
          keeper->orphan = n->delegate;
        else
          delete n->delegate;
      }
      allocator_->free(n);
      n = next;
    }
    allocator_->free(sentinel_);
  }

  event_t(const event_t&) = delete;
  event_t& operator=(const event_t&) = delete;

  // Number of subscribed delegates (those unsubscribed during a running raise not counted).
  uint32_t count() const { return count_; }

  // Takes ownership of `d` and appends it. When no node can be had (or the count would pass
  // its maximum) the exception propagates and `d` is destroyed; the list is unchanged.
  friend void event_subscribe(event_t& e, delegate_ptr d) {
    if (e.count_ == std::numeric_limits<uint32_t>::max()) throw std::length_error("event_t: too many delegates");
    node* n = e.new_node(d.get());
    d.release();
    n->prev = e.sentinel_->prev;
    n->next = e.sentinel_;
    e.sentinel_->prev->next = n;
    e.sentinel_->prev = n;
    ++e.count_;
  }

  // Removes the first subscribed delegate equal to `key`, then destroys `key`.
  friend void event_unsubscribe(event_t& e, delegate_ptr key) {
    if (e.count_ == 0 || key == nullptr) return;
    for (node* n = e.sentinel_->next; n != e.sentinel_; n = n->next) {
      if (n->removed || !n->delegate->equals(*key)) continue;
      --e.count_;
      if (e.frames_ != nullptr) {
        n->removed = true;  // unlinked when the outermost raise ends
        e.has_removed_ = true;
      } else {
        e.unlink_and_destroy(n);
      }
      return;
    }
  }

  // Calls `invoke` of every delegate in list order with these arguments.
  friend void event_raise(event_t& e, Args... args) {
    if (e.count_ == 0) return;
    raise_frame frame;
    frame.outer = e.frames_;
    // The event points at this frame only while the raise runs: `exit` unlinks it on every
    // way out (g++ cannot see that through the event-gone case, where nothing is left to
    // point at it).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
    e.frames_ = &frame;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    raise_exit exit{&e, &frame};
    for (node* n = e.sentinel_->next; n != e.sentinel_; n = n->next) {
      if (n->removed) continue;
      frame.running = n->delegate;
      n->delegate->invoke(args...);
      frame.running = nullptr;
      if (frame.event_gone) return;  // neither the event nor its nodes exist any more
    }
  }

 private:
  struct node {
    node* next;
    node* prev;
    delegate_type* delegate;  // null only in the sentinel
    bool removed;             // unsubscribed during a raise, awaiting removal
  };

  // One running raise; lives on the raising thread's stack.
  struct raise_frame {
    raise_frame* outer = nullptr;        // the raise this one runs inside, if any
    delegate_type* running = nullptr;    // the delegate whose `invoke` is running
    delegate_type* orphan = nullptr;     // a running delegate left to this raise to destroy
    bool event_gone = false;             // the event was destroyed by a handler
  };

  // Ends a raise, also when a handler throws: the outermost raise removes the delegates
  // unsubscribed meanwhile.
  struct raise_exit {
    event_t* e;
    raise_frame* frame;
    ~raise_exit() {
      if (frame->event_gone) {
        delete frame->orphan;
        return;
      }
      e->frames_ = frame->outer;
      if (e->frames_ == nullptr && e->has_removed_) e->sweep_removed();
    }
  };

  node* new_node(delegate_type* d) {
    void* p = allocator_->alloc(sizeof(node));
    if (p == nullptr) throw std::bad_alloc();
    return new (p) node{nullptr, nullptr, d, false};
  }

  void unlink_and_destroy(node* n) {
    n->prev->next = n->next;
    n->next->prev = n->prev;
    delete n->delegate;
    allocator_->free(n);
  }

  void sweep_removed() {
    has_removed_ = false;
    node* n = sentinel_->next;
    while (n != sentinel_) {
      node* next = n->next;
      if (n->removed) unlink_and_destroy(n);
      n = next;
    }
  }

  sunvex::ChildAllocator* allocator_;
  node* sentinel_ = nullptr;
  uint32_t count_ = 0;
  raise_frame* frames_ = nullptr;  // innermost running raise
  bool has_removed_ = false;
};

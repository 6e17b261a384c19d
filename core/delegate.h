// Delegates: small heap objects that call one member function of one owner.
//
// A delegate interface exists per argument list and has three virtual operations, in this
// order: `invoke` (call with the arguments), `equals` (compare with another delegate of the
// same interface) and the destructor. `Pexlor::delegate_t` takes no argument,
// `delegate1_t<A>` one, `delegate2_t<A, B>` two and `delegate3_t<A, B, C>` three; all four
// are spellings of one variadic template.
//
// A member delegate binds an owner (not owned) and a member function of it. Two member
// delegates are equal when they bind the same owner and the same member function. Whoever
// holds a delegate owns it: events (core/event.h) and worker threads take them as
// `std::unique_ptr`. Destroying a delegate never touches its owner, but a delegate may
// outlive its owner, so a listener unsubscribes before it is destroyed.
//
//   event_subscribe(view_changed, make_member_delegate(this, &Overview::OnViewChanged));
//   ...
//   event_unsubscribe(view_changed, make_member_delegate(this, &Overview::OnViewChanged));
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace Pexlor {

// The callback interface for one argument list.
template <class... Args>
class basic_delegate {
 public:
  virtual void invoke(Args... args) = 0;
  // True when `other` calls the same thing. A delegate of another kind is never equal.
  virtual bool equals(const basic_delegate& other) const = 0;
  virtual ~basic_delegate() = default;

  basic_delegate(const basic_delegate&) = delete;
  basic_delegate& operator=(const basic_delegate&) = delete;

 protected:
  basic_delegate() = default;
};

using delegate_t = basic_delegate<>;
template <class A>
using delegate1_t = basic_delegate<A>;
template <class A, class B>
using delegate2_t = basic_delegate<A, B>;
template <class A, class B, class C>
using delegate3_t = basic_delegate<A, B, C>;

// Calls `method` on `owner`. `Owner` is the class that declares the method:
// `make_member_delegate` converts the listener's pointer to that class first, so a method of
// a base that sits inside the listener (one of several bases) is called with the adjusted
// object pointer, and two delegates are equal exactly when they call the same method on the
// same object.
template <class Owner, class... Args>
class member_delegate final : public basic_delegate<Args...> {
 public:
  using method_type = void (Owner::*)(Args...);

  member_delegate(Owner* owner, method_type method) : owner(owner), method(method) {}

  void invoke(Args... args) override { (owner->*method)(std::forward<Args>(args)...); }

  bool equals(const basic_delegate<Args...>& other) const override {
    const auto* same_kind = dynamic_cast<const member_delegate*>(&other);
    return same_kind != nullptr && same_kind->owner == owner && same_kind->method == method;
  }

  Owner* const owner;
  const method_type method;
};

template <class Owner>
using delegateimpl_t = member_delegate<Owner>;
template <class Owner, class A>
using delegateimpl1_t = member_delegate<Owner, A>;
template <class Owner, class A, class B>
using delegateimpl2_t = member_delegate<Owner, A, B>;
template <class Owner, class A, class B, class C>
using delegateimpl3_t = member_delegate<Owner, A, B, C>;

}  // namespace Pexlor

// A new member delegate calling `method` on `owner`; the method may be declared in a base
// class of `Listener`. Memory exhaustion throws std::bad_alloc.
template <class Listener, class Owner, class... Args>
  requires std::is_base_of_v<Owner, Listener>
std::unique_ptr<Pexlor::basic_delegate<Args...>> make_member_delegate(Listener* owner,
                                                                      void (Owner::*method)(Args...)) {
  return std::make_unique<Pexlor::member_delegate<Owner, Args...>>(static_cast<Owner*>(owner), method);
}

// The type-id protocol of the object framework, and the small helpers its classes share.
//
// Polymorphic classes of the framework identify themselves by number instead of by the
// compiler's type information. Every such class derives from `TypedObject`:
// - `QueryType (id)` returns the part of the object that implements interface `id`, or null.
//   The object answers its own class id with itself, and the ids of the interfaces it is
//   meant to be found by with a pointer to that interface's part (a class with several
//   interfaces returns a different pointer for each). The pointer is untyped: the caller
//   casts it back to exactly the interface or class that the id names (`query_type` does).
// - `TypeId ()` returns the number of the object's own class; readers of persisted
//   collections switch on it to know which class to create.
// Which base ids a class answers is part of its definition; any other id gives null.
//
// Ids of the core framework are in `type_ids`; other subsystems number their classes in
// families of their own (3000 geodatabase, 4000 symbols and canvases, 5000 layers and
// renderers, 6000 widgets, 7001 overlay elements, 8000 database workspace, 10000 GPS,
// 11000 shapefile workspace).
#pragma once

#include <cstdint>

#include "core/str.h"
#include "platform/sync.h"

class Archive;

class TypedObject {
 public:
  virtual void* QueryType(int32_t id) = 0;
  virtual int32_t TypeId() const = 0;
  virtual ~TypedObject() = default;

 protected:
  TypedObject() = default;
  TypedObject(const TypedObject&) = default;
  TypedObject& operator=(const TypedObject&) = default;
};

namespace type_ids {
inline constexpr int32_t kArchive = 1000;  // answered by both archive kinds
// 1001 is not used.
inline constexpr int32_t kStreamSerialize = 1002;
inline constexpr int32_t kNumberFormat = 1003;
inline constexpr int32_t kDecimalFormat = 1004;
inline constexpr int32_t kAngleFormat = 1005;
inline constexpr int32_t kCurrencyFormat = 1006;
inline constexpr int32_t kFractionFormat = 1007;
inline constexpr int32_t kPercentFormat = 1008;
inline constexpr int32_t kScientificFormat = 1009;
inline constexpr int32_t kScaledUnitFormat = 1010;
inline constexpr int32_t kPropertyHolder = 1011;
}  // namespace type_ids

// `object->QueryType(id)` as a `T*`, where T is the interface or class that `id` names;
// null for a null object.
template <class T>
T* query_type(TypedObject* object, int32_t id) {
  return object == nullptr ? nullptr : static_cast<T*>(object->QueryType(id));
}

namespace Pexlor::System {

// The persistence interface (id 1002). A class that derives from it without answering the
// protocol itself answers 1002 only and reports 1002. How objects write and read themselves
// is described with `Archive`.
class StreamSerialize : public TypedObject {
 public:
  void* QueryType(int32_t id) override { return id == type_ids::kStreamSerialize ? this : nullptr; }
  int32_t TypeId() const override { return type_ids::kStreamSerialize; }

  // Writes the object's persistent state.
  virtual void Write(Archive& archive) = 0;
  // Replaces the object's persistent state by what the archive holds.
  virtual void Read(Archive& archive) = 0;
};

}  // namespace Pexlor::System

// The process-wide map from class ids to functions that create an object of that class.
// Nothing in the system registers a creator, so `Create` returns null for every id; readers
// of persisted collections create the classes they know themselves and skip the rest.
class ObjectFactoryRegistry {
 public:
  using creator = TypedObject* (*)();

  // A new object from the creator registered for `id`, or null when there is none. The
  // registry's lock is held while the creator runs (it may itself call `Create`).
  static TypedObject* Create(int32_t id);
  // Registers `make` for `id`, replacing an earlier creator; a null `make` removes it.
  static void Register(int32_t id, creator make);
};

// The ordering of maps keyed by names: case-insensitive, as `str_t::compare` without case.
struct nocase_less {
  bool operator()(const sunvex::str_t& a, const sunvex::str_t& b) const { return a.compare(b, false) < 0; }
};

// Leaves a critical section that its creator has already entered, when the guard goes out
// of scope, so the section is also left when an exception passes. (Code that enters and
// leaves in one scope uses `platform::CriticalSectionLock`.)
class LockGuard {
 public:
  explicit LockGuard(platform::CriticalSection* entered) : section_(entered) {}
  ~LockGuard() {
    if (section_ != nullptr) section_->unlock();
  }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  platform::CriticalSection* section_;
};

// Owns a file descriptor (a file, a serial port, a lock file) and closes it when it goes out
// of scope. -1 holds nothing.
class HandleGuard {
 public:
  HandleGuard() = default;
  explicit HandleGuard(int fd) : fd_(fd) {}
  ~HandleGuard() { reset(); }
  HandleGuard(HandleGuard&& other) noexcept : fd_(other.release()) {}
  HandleGuard& operator=(HandleGuard&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the held descriptor (if any) and holds `fd` instead.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

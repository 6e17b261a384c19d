/*
 * Keeps two process-wide records, the list of live interface instances and the installed log sink,
 * each behind its own lock, and builds critical sections inside caller-owned storage. Both records
 * are read the same way: the needed pointers are copied out under the lock, and the callbacks run
 * after it is released. The memory release is a walk over that instance list, so a catalogue is
 * reached only while its record is listed under "SERVER".
 */
#include "db/base/engine_services.h"

#include <cstdarg>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/wide_format.h"

namespace qzd {

int mutex_init(mutex_t* m) {
  new (m->storage) platform::CriticalSection();
  return 0;
}

int mutex_destroy(mutex_t* m) {
  std::destroy_at(&m->section());
  return 0;
}

int mutex_lock(mutex_t* m) {
  m->section().lock();
  return 0;
}

int mutex_unlock(mutex_t* m) {
  m->section().unlock();
  return 0;
}

namespace {

struct InstanceEntry {
  std::u16string interface_name;
  void* instance;
};

// Created on first use and never destroyed, so allocators may still ask for a release while
// the process exits.
struct Registry {
  platform::CriticalSection lock;
  std::vector<InstanceEntry> instances;
};

Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

}  // namespace

void itf_for_each_instance(const char16_t* interface_name, itf_instance_fn fn, void* context) {
  if (!interface_name || !fn) return;
  const std::u16string_view name(interface_name);
  // Matches are gathered first so that `fn` can add or drop instances without disturbing the loop.
  // This is a snapshot: an instance added during the calls is not visited, and one dropped
  // meanwhile is still passed to `fn`.
  std::vector<void*> found;
  {
    Registry& r = registry();
    platform::CriticalSectionLock hold(r.lock);
    for (const InstanceEntry& e : r.instances)
      if (e.interface_name == name) found.push_back(e.instance);
  }
  for (void* instance : found) fn(instance, context);
}

int itf_add_instance(const char16_t* interface_name, void* instance) {
  if (!interface_name || !instance) return -1;
  Registry& r = registry();
  platform::CriticalSectionLock hold(r.lock);
  r.instances.push_back({interface_name, instance});
  return 0;
}

int itf_drop_instance(const char16_t* interface_name, void* instance) {
  if (!interface_name) return -1;
  const std::u16string_view name(interface_name);
  Registry& r = registry();
  platform::CriticalSectionLock hold(r.lock);
  for (auto it = r.instances.begin(); it != r.instances.end(); ++it) {
    // Adding does not check for duplicates, so an instance listed twice needs two drops; each
    // removes the earliest match and keeps the order of the rest.
    if (it->instance == instance && it->interface_name == name) {
      r.instances.erase(it);
      return 0;
    }
  }
  return -1;
}

void engine_release_memory() {
  itf_for_each_instance(
      u"SERVER",
      [](void* instance, void*) {
        auto* server = static_cast<server_instance_t*>(instance);
        if (server->schema) server->schema->release_memory();
      },
      nullptr);
}

namespace {

struct LogSink {
  platform::CriticalSection lock;
  log_sink_fn fn = nullptr;
  void* context = nullptr;
};

LogSink& log_sink() {
  static LogSink* sink = new LogSink();
  return *sink;
}

// Collects formatted units up to the line limit.
class LineSink final : public sunvex::wide_sink {
 public:
  static constexpr size_t kMaxUnits = 4096;
  void write(const char16_t* units, size_t count) override {
    // `length_` never passes the limit, so this cannot wrap: with 4090 units held, a write of 10
    // stores 6 and drops 4.
    const size_t room = kMaxUnits - length_;
    if (count > room) count = room;
    for (size_t i = 0; i < count; ++i) line_[length_++] = units[i];
  }
  const char16_t* finish() {
    line_[length_] = 0;
    return line_;
  }

 private:
  char16_t line_[kMaxUnits + 1];
  size_t length_ = 0;
};

}  // namespace

log_sink_fn set_log_sink(log_sink_fn sink, void* context) {
  LogSink& s = log_sink();
  platform::CriticalSectionLock hold(s.lock);
  const log_sink_fn previous = s.fn;
  s.fn = sink;
  s.context = sink ? context : nullptr;
  return previous;
}

void engine_log_line(bool error, const char16_t* format, ...) {
  if (!format) return;
  LogSink& s = log_sink();
  log_sink_fn fn;
  void* context;
  {
    // Function and context are read as a pair, so a concurrent set_log_sink cannot join one sink
    // with another's context.
    platform::CriticalSectionLock hold(s.lock);
    fn = s.fn;
    context = s.context;
  }
  if (!fn) return;
  LineSink line;
  va_list args;
  va_start(args, format);
  sunvex::vformat_wide(line, format, args);
  va_end(args);
  fn(error, line.finish(), context);
}

}  // namespace qzd

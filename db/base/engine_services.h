// Engine services used by the storage layer: critical sections, the interface registry's
// instance walk, the memory-release retry and the engine's diagnostic line.
//
// These are the least forms the storage layer needs; the catalogue and request layer
// extend the registry with declarations, implementations and instance memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/sync.h"

namespace qzd {

// A critical section in caller-owned storage: `mutex_init` constructs it in place and
// `mutex_destroy` ends it, so it can live inside plain engine records. Re-entrant for the
// owning thread. Every operation returns 0.
struct mutex_t {
  alignas(platform::CriticalSection) unsigned char storage[sizeof(platform::CriticalSection)];
  platform::CriticalSection& section() {
    return *std::launder(reinterpret_cast<platform::CriticalSection*>(storage));
  }
};

int mutex_init(mutex_t* m);
int mutex_destroy(mutex_t* m);
int mutex_lock(mutex_t* m);
int mutex_unlock(mutex_t* m);

// Holds a critical section for a scope.
class mutex_hold_t {
 public:
  explicit mutex_hold_t(mutex_t* m) : m_(m) { mutex_lock(m_); }
  ~mutex_hold_t() { mutex_unlock(m_); }
  mutex_hold_t(const mutex_hold_t&) = delete;
  mutex_hold_t& operator=(const mutex_hold_t&) = delete;

 private:
  mutex_t* m_;
};

// Interface registry: live instances per interface name (names compare exactly). The
// registry's walk over implementations (db/base/interface_registry.h) shares the name.
using itf_instance_fn = void (*)(void* instance, void* context);

// Calls `fn` for every instance of the interface, in the order they were added. The
// registry's lock is not held during the calls, so `fn` may use the registry.
void itf_for_each_instance(const char16_t* interface_name, itf_instance_fn fn, void* context);

// Adds an instance to / removes it from the registry's instance list of an interface.
// `itf_add_instance` returns 0 (-1 for a null name or instance); `itf_drop_instance`
// returns 0, or -1 when the instance is not listed.
int itf_add_instance(const char16_t* interface_name, void* instance);
int itf_drop_instance(const char16_t* interface_name, void* instance);

// What the memory-release retry asks of a database's catalogue: give back memory it holds
// only as a cache (decoded pages and the like).
class memory_releaser_t {
 public:
  virtual void release_memory() = 0;

 protected:
  ~memory_releaser_t() = default;
};

// The instance record of the "SERVER" interface (one implementation per open database,
// named by the database path): the request handler of the catalogue layer, the interface
// name "SERVER", the database path and the catalogue of the database it serves (null while
// none is attached).
struct server_instance_t {
  void* server;
  const char16_t* interface_name;
  const char16_t* path;
  memory_releaser_t* schema;
};

// Asks every "SERVER" instance's catalogue to release memory. Allocators call it once when
// an allocation fails, then try again.
void engine_release_memory();

// Diagnostic lines. The engine formats a line (wide formatter, at most 4096 units) and
// hands it to the process-wide sink with its error flag; with no sink installed, which is
// the default, the line is discarded. Nothing here ends the process.
using log_sink_fn = void (*)(bool error, const char16_t* line, void* context);

// Installs a sink (null restores the default) and returns the previous one.
log_sink_fn set_log_sink(log_sink_fn sink, void* context);

void engine_log_line(bool error, const char16_t* format, ...);

}  // namespace qzd

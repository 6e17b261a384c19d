/*
 * Keeps a process-wide table of named interfaces, with named implementations under each, and hands
 * out guarded memory blocks filled from an implementation's prototype bytes. Apart from start-up
 * and shutdown, the itf_ functions reach the table through with_registry, which holds the lifetime
 * mutex and the registry lock while the work runs. The expected order is declare, instantiate,
 * enable, then allocate, fill and free instances, and finally remove implementations before
 * undeclaring. A use count ties allocation to freeing and blocks removal in between. A separate
 * name-to-function table at the end has its own lock and does not depend on the registry being
 * started.
 */
#include "db/base/interface_registry.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "db/base/engine_heap.h"
#include "db/base/engine_log.h"
#include "db/base/engine_services.h"
#include "db/base/hash_table.h"

namespace qzd {

namespace {

// Both guards are 8 bytes including the final NUL, so kGuardSize serves for either one. The front
// guard's length is also the offset from the chunk to the address callers hold, so allocation and
// freeing must agree on it.
constexpr char kFrontGuard[8] = {'i', 't', 'f', 'b', 'r', 'a', '[', 0};
constexpr char kBackGuard[8] = {']', 'i', 't', 'f', 'k', 'e', 't', 0};
constexpr size_t kGuardSize = sizeof kFrontGuard;

// One named implementation. Its size equals the instance size of the interface that owns it,
// because itf_instantiate insists on equality and itf_instantiate_from copies the size from such a
// record.
struct implementation_t {
  std::u16string name;
  int32_t size = 0;
  unsigned char* prototype = nullptr;  // size + 1 bytes, engine heap
  uint32_t flags = 0;
  name_text_map_t params;
  // Instances allocated and not yet freed; itf_remove_instance refuses while this is not 0.
  int32_t uses = 0;
  itf_construct_fn construct = nullptr;
  itf_destroy_fn destroy = nullptr;

  ~implementation_t() {
    // The destroy callback needs the prototype's contents, so it runs before the memory is
    // released. A prototype registered by itf_instantiate is a plain byte copy without the flag,
    // so its callback is stored but not run on it.
    if ((flags & kItfDestroyPrototype) && destroy) destroy(prototype);
    engine_free(prototype);
  }
};

// Owns its implementation records: deleting the interface deletes them, whatever their use counts
// are.
struct interface_t {
  int32_t instance_size;
  // Ordered by name so that walks are repeatable.
  std::map<std::u16string, implementation_t*> implementations;

  ~interface_t() {
    for (auto& entry : implementations) delete entry.second;
  }
};

struct registry_t {
  std::recursive_mutex lock;
  std::map<std::u16string, interface_t*> interfaces;
};

registry_t* g_registry = nullptr;
// Guards the g_registry pointer itself, which the lock inside the registry cannot do because it
// disappears together with the registry.
std::mutex g_registry_lifetime;

// Runs `body` on the registry under its lock; `fallback` without a registry.
template <class Body, class Result>
Result with_registry(Result fallback, Body body) {
  // Held until the body returns, so shutdown cannot detach the registry in the middle of an
  // operation. This mutex is not recursive: a body, or a callback it runs, must not call another
  // function that takes it, even though the inner lock is recursive.
  std::lock_guard<std::mutex> lifetime(g_registry_lifetime);
  if (!g_registry) return fallback;
  std::lock_guard<std::recursive_mutex> guard(g_registry->lock);
  return body(*g_registry);
}

interface_t* find_interface(registry_t& registry, const char16_t* name) {
  // A null name has to be stopped here because the map lookup builds a string from it.
  if (!name) return nullptr;
  auto it = registry.interfaces.find(name);
  return it == registry.interfaces.end() ? nullptr : it->second;
}

implementation_t* find_implementation(interface_t* itf, const char16_t* name) {
  // Accepting a null interface lets callers pass the result of find_interface straight in and
  // check once for both failures.
  if (!itf || !name) return nullptr;
  auto it = itf->implementations.find(name);
  return it == itf->implementations.end() ? nullptr : it->second;
}

const char16_t* text_or_empty(const char16_t* text) { return text ? text : u""; }

// Adds an implementation whose prototype memory the caller has filled; takes ownership.
int add_implementation(interface_t* itf, implementation_t* impl) {
  // On a duplicate name the record is deleted here, which also runs its destroy callback if the
  // flag is set. Callers must not touch the pointer after this call, whatever it returns.
  if (itf->implementations.count(impl->name) != 0) {
    delete impl;
    return -1;
  }
  itf->implementations.emplace(impl->name, impl);
  return 0;
}

}  // namespace

int itf_registry_startup() {
  std::lock_guard<std::mutex> lifetime(g_registry_lifetime);
  if (!g_registry) g_registry = new registry_t;
  return 0;
}

void itf_registry_shutdown() {
  registry_t* registry;
  {
    // Once the pointer is cleared under this mutex, no operation is still running and later ones
    // get their fallback value. The deletion below therefore needs no lock, and destroy callbacks
    // run without one held.
    std::lock_guard<std::mutex> lifetime(g_registry_lifetime);
    registry = g_registry;
    g_registry = nullptr;
  }
  if (!registry) return;
  if (!registry->interfaces.empty()) log_print(u"Interfaces map is not empty\n");
  for (auto& entry : registry->interfaces) delete entry.second;
  delete registry;
}

int itf_declare(const char16_t* interface_name, int32_t instance_size) {
  return with_registry(-1, [&](registry_t& registry) {
    // A size of 0 is accepted. A repeated declaration is refused even with the same size, so the
    // size never changes while the interface exists and existing chunks can be measured by it.
    if (!interface_name || instance_size < 0 || find_interface(registry, interface_name))
      return -1;
    registry.interfaces.emplace(interface_name, new interface_t{instance_size, {}});
    return 0;
  });
}

bool itf_is_declared(const char16_t* interface_name) {
  return with_registry(false, [&](registry_t& registry) {
    return find_interface(registry, interface_name) != nullptr;
  });
}

int itf_undeclare(const char16_t* interface_name) {
  return with_registry(-1, [&](registry_t& registry) {
    interface_t* itf = find_interface(registry, interface_name);
    if (!itf) {
      log_print(u"Attempt to undeclare unexistant interface:%ls", text_or_empty(interface_name));
      return -1;
    }
    if (!itf->implementations.empty()) {
      log_print(u"Removing interface declaration which is not empty:%ls", interface_name);
      return -1;
    }
    // Erasing drops the map's pointer but not the record, which is deleted separately on the next
    // line.
    registry.interfaces.erase(interface_name);
    delete itf;
    return 0;
  });
}

int32_t itf_instance_size(const char16_t* interface_name) {
  return with_registry(int32_t{-1}, [&](registry_t& registry) {
    interface_t* itf = find_interface(registry, interface_name);
    return itf ? itf->instance_size : int32_t{-1};
  });
}

int itf_instantiate(const char16_t* interface_name, const char16_t* implementation_name,
                    const void* prototype, int32_t instance_size, itf_construct_fn construct,
                    itf_destroy_fn destroy) {
  return with_registry(-1, [&](registry_t& registry) {
    interface_t* itf = find_interface(registry, interface_name);
    if (!itf || !implementation_name) return -1;
    // Equality matters in both directions: the size is the number of bytes read from the caller's
    // prototype here and later written into instances of the declared size.
    if (itf->instance_size != instance_size) {
      log_print(u"Incorrect interface instance size\n");
      return -1;
    }
    if (find_implementation(itf, implementation_name)) return -1;
    auto* impl = new implementation_t;
    impl->name = implementation_name;
    impl->size = instance_size;
    // The extra byte past the prototype is included in the copy that itf_for_each_instance passes
    // on. It also keeps the request above zero for an interface of size 0.
    impl->prototype = static_cast<unsigned char*>(engine_alloc(static_cast<size_t>(instance_size) + 1));
    if (!impl->prototype) {
      delete impl;
      return -1;
    }
    if (prototype) std::memcpy(impl->prototype, prototype, static_cast<size_t>(instance_size));
    // Neither callback is called here. The construct callback is kept for itf_instantiate_from,
    // which uses this implementation as a class.
    impl->construct = construct;
    impl->destroy = destroy;
    return add_implementation(itf, impl);
  });
}

int itf_instantiate_from(const char16_t* interface_name, const char16_t* class_name,
                         const char16_t* implementation_name) {
  return with_registry(-1, [&](registry_t& registry) {
    interface_t* itf = find_interface(registry, interface_name);
    // The class is an ordinary implementation of the same interface. An unknown interface also
    // ends up here as a null class, so one check covers both.
    implementation_t* cls = find_implementation(itf, class_name);
    if (!cls || !cls->construct || !implementation_name) {
      log_print(u"Incorrect interface instance\n");
      return -1;
    }
    // Checked before the construct callback runs, so a duplicate name creates nothing that would
    // have to be destroyed again.
    if (find_implementation(itf, implementation_name)) return -1;
    auto* impl = new implementation_t;
    impl->name = implementation_name;
    impl->size = cls->size;
    impl->prototype = static_cast<unsigned char*>(engine_alloc(static_cast<size_t>(cls->size) + 1));
    if (!impl->prototype) {
      delete impl;
      return -1;
    }
    // Handing on both callbacks lets the new implementation serve as a class in turn.
    impl->construct = cls->construct;
    impl->destroy = cls->destroy;
    cls->construct(impl->prototype, cls->prototype);
    // Set only after the construct callback has run, so that the destroy callback is never applied
    // to memory that was not constructed. From here on, deleting the record runs the destroy
    // callback first.
    impl->flags = kItfDestroyPrototype;
    return add_implementation(itf, impl);
  });
}

int itf_enable(const char16_t* interface_name, const char16_t* implementation_name) {
  return with_registry(-1, [&](registry_t& registry) {
    implementation_t* impl =
        find_implementation(find_interface(registry, interface_name), implementation_name);
    if (!impl) return -1;
    impl->flags |= kItfEnabled;
    return 0;
  });
}

int itf_set_param(const char16_t* interface_name, const char16_t* implementation_name,
                  const char16_t* name, const char16_t* value) {
  return with_registry(-1, [&](registry_t& registry) {
    implementation_t* impl =
        find_implementation(find_interface(registry, interface_name), implementation_name);
    if (!impl || !name) return -1;
    return impl->params.set(name, value) ? 0 : -1;
  });
}

const name_text_map_t* itf_params(const char16_t* interface_name,
                                  const char16_t* implementation_name) {
  return with_registry(static_cast<const name_text_map_t*>(nullptr), [&](registry_t& registry) {
    implementation_t* impl =
        find_implementation(find_interface(registry, interface_name), implementation_name);
    // The map lives inside the record, and the caller reads it after the locks are released. The
    // caller must keep the implementation registered, and its parameters unchanged, while using
    // the pointer.
    return impl ? &impl->params : nullptr;
  });
}

int32_t itf_flags(const char16_t* interface_name, const char16_t* implementation_name) {
  return with_registry(int32_t{-1}, [&](registry_t& registry) {
    implementation_t* impl =
        find_implementation(find_interface(registry, interface_name), implementation_name);
    // An implementation made by itf_instantiate_from and then enabled gives 1 + 2 = 3; one
    // registered by itf_instantiate gives 0 until it is enabled.
    return impl ? static_cast<int32_t>(impl->flags) : int32_t{-1};
  });
}

int32_t itf_implementation_count(const char16_t* interface_name) {
  return with_registry(int32_t{0}, [&](registry_t& registry) {
    interface_t* itf = find_interface(registry, interface_name);
    return itf ? static_cast<int32_t>(itf->implementations.size()) : int32_t{0};
  });
}

int itf_remove_instance(const char16_t* interface_name, const char16_t* implementation_name) {
  return with_registry(-1, [&](registry_t& registry) {
    interface_t* itf = find_interface(registry, interface_name);
    implementation_t* impl = find_implementation(itf, implementation_name);
    if (!impl) return -1;
    if (impl->uses != 0) {
      log_print(u"Attempt to remove busy interface instance:%ls", implementation_name);
      return -1;
    }
    // The name is taken out of the map first so that the map never holds a deleted record.
    // Deleting then runs a flagged prototype's destroy callback while the registry locks are held.
    itf->implementations.erase(implementation_name);
    delete impl;
    return 0;
  });
}

void* itf_alloc_instance(const char16_t* interface_name, const char16_t* implementation_name) {
  return with_registry(static_cast<void*>(nullptr), [&](registry_t& registry) -> void* {
    interface_t* itf = find_interface(registry, interface_name);
    if (!itf) {
      log_print(u"No such interface:%ls", text_or_empty(interface_name));
      return nullptr;
    }
    implementation_t* impl = find_implementation(itf, implementation_name);
    if (!impl) return nullptr;
    const size_t size = static_cast<size_t>(itf->instance_size);
    // For an instance size of 24 the chunk is 40 bytes: front guard at 0 to 7, instance at 8 to
    // 31, back guard at 32 to 39. The caller gets block + 8.
    auto* block = static_cast<char*>(engine_alloc(size + 2 * kGuardSize));
    if (!block) return nullptr;
    std::memcpy(block, kFrontGuard, kGuardSize);
    std::memcpy(block + kGuardSize + size, kBackGuard, kGuardSize);
    // Counted only after the allocation has succeeded, so a failed call leaves nothing to undo.
    // The enabled flag is not looked at here; a disabled implementation is refused when the
    // instance is filled.
    ++impl->uses;
    void* instance = block + kGuardSize;
    itf_add_instance(interface_name, instance);
    return instance;
  });
}

int itf_fill_instance(const char16_t* interface_name, const char16_t* implementation_name,
                      void* instance, int32_t capacity) {
  return with_registry(-1, [&](registry_t& registry) {
    interface_t* itf = find_interface(registry, interface_name);
    if (!itf || !instance) return -1;
    if (capacity < itf->instance_size) {
      log_print(u"Incorrect interface instance size\n");
      return -1;
    }
    implementation_t* impl = find_implementation(itf, implementation_name);
    if (!impl) return -1;
    if (!(impl->flags & kItfEnabled)) {
      log_print(u"Attempt to use disabled interface implementation:%ls", implementation_name);
      return -1;
    }
    // This is a byte copy, so pointers in the prototype are shared by all instances filled from
    // it. For an interface of size 0 nothing is copied and the result is 0, not -1.
    std::memcpy(instance, impl->prototype, static_cast<size_t>(impl->size));
    return static_cast<int>(impl->size);
  });
}

// The interface must be known because its size locates the back guard. The implementation name
// only selects the use count, so it must be the one given to itf_alloc_instance or the counts go
// wrong.
int itf_free_instance(const char16_t* interface_name, const char16_t* implementation_name,
                      void** instance) {
  return with_registry(-1, [&](registry_t& registry) {
    interface_t* itf = find_interface(registry, interface_name);
    if (!itf || !instance || !*instance) return -1;
    implementation_t* impl = find_implementation(itf, implementation_name);
    const int result = impl ? --impl->uses : -1;
    // Steps back over the front guard to the address engine_alloc returned, which is the one
    // engine_free needs. With size 24 the back guard is then compared at block + 32.
    char* block = static_cast<char*>(*instance) - kGuardSize;
    const size_t size = static_cast<size_t>(itf->instance_size);
    // Takes the same address that itf_add_instance was given, and comes before the caller's
    // pointer is cleared and the chunk is freed.
    itf_drop_instance(interface_name, *instance);
    *instance = nullptr;
    // The result is kept in a variable because the guards cannot be read any more once the chunk
    // is freed.
    const bool intact = std::memcmp(block, kFrontGuard, kGuardSize) == 0 &&
                        std::memcmp(block + kGuardSize + size, kBackGuard, kGuardSize) == 0;
    engine_free(block);
    if (!intact) log_fatal_exit(u"Corrupted interface chunk");
    return result;
  });
}

void itf_for_each_instance(const char16_t* interface_name, itf_implementation_fn fn,
                           void* context) {
  if (!fn) return;
  with_registry(0, [&](registry_t& registry) {
    interface_t* itf = find_interface(registry, interface_name);
    if (!itf) return 0;
    // The buffer is reused from one implementation to the next, so the pointer given to the
    // callback is good only during that call. Changes made through it do not reach the registered
    // prototype. Disabled implementations are visited too.
    std::vector<unsigned char> copy;
    for (auto& entry : itf->implementations) {
      implementation_t* impl = entry.second;
      // One byte more than the size is taken, matching the size + 1 allocation, so data() points
      // to at least one byte even at size 0.
      copy.assign(impl->prototype, impl->prototype + impl->size + 1);
      fn(impl->name.c_str(), copy.data(), context);
    }
    // The value is unused; with_registry needs some result type.
    return 0;
  });
}

// --- Resource registry -----------------------------------------------------------------

namespace {

struct resources_t {
  std::mutex lock;
  std::map<std::u16string, resource_fn> functions;
};

resources_t& resources() {
  // Created on first use, with initialization that C++ makes thread-safe, and never deleted, so it
  // stays usable while static objects are being destroyed at process exit.
  static resources_t* r = new resources_t;
  return *r;
}

}  // namespace

int resource_register(const char16_t* name, resource_fn function) {
  if (!name) return -1;
  resources_t& r = resources();
  std::lock_guard<std::mutex> guard(r.lock);
  // emplace leaves an existing entry alone, so the first function registered under a name stays
  // until it is unregistered.
  if (!r.functions.emplace(name, function).second) {
    log_print(u"Resource is already registered: %ls", name);
    return -1;
  }
  return 0;
}

int resource_unregister(const char16_t* name) {
  resources_t& r = resources();
  std::lock_guard<std::mutex> guard(r.lock);
  // The null test comes first because erase would build a string from the name.
  if (!name || r.functions.erase(name) == 0) {
    log_print(u"Resource is not registered: %ls", text_or_empty(name));
    return -1;
  }
  return 0;
}

resource_fn resource_lookup(const char16_t* name) {
  if (!name) return nullptr;
  resources_t& r = resources();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.functions.find(name);
  // The lock ends with this call. Unregistering the name later does not stop a caller who already
  // holds the pointer, so the function must outlive such callers.
  return it == r.functions.end() ? nullptr : it->second;
}

int32_t resource_count() {
  resources_t& r = resources();
  std::lock_guard<std::mutex> guard(r.lock);
  return static_cast<int32_t>(r.functions.size());
}

}  // namespace qzd

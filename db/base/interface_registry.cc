#include "db/base/interface_registry.h"

#include <cstring>
#include <mutex>

#include "db/base/engine_heap.h"
#include "db/base/engine_log.h"
#include "db/base/engine_services.h"
#include "db/base/hash_table.h"

namespace qzd {

namespace {

constexpr char kFrontGuard[8] = {'i', 't', 'f', 'b', 'r', 'a', '[', 0};
constexpr char kBackGuard[8] = {']', 'i', 't', 'f', 'k', 'e', 't', 0};
constexpr size_t kGuardSize = sizeof kFrontGuard;

struct implementation_t {
  const void* method_table;
  itf_construct_fn construct;
  itf_destruct_fn destruct;
  int32_t instances = 0;
};

struct interface_t {
  int32_t instance_size;
  name_map_t implementations;  // name -> implementation_t*
};

struct registry_t {
  std::mutex lock;
  name_map_t interfaces;  // name -> interface_t*
};

registry_t* g_registry = nullptr;
std::mutex g_registry_lifetime;

void delete_implementation(const char16_t*, void* value, void*) {
  delete static_cast<implementation_t*>(value);
}

void delete_interface(const char16_t*, void* value, void*) {
  auto* itf = static_cast<interface_t*>(value);
  itf->implementations.for_each(delete_implementation, nullptr);
  delete itf;
}

// Runs `body` on the registry under its lock; `fallback` without a registry.
template <class Body, class Result>
Result with_registry(Result fallback, Body body) {
  std::lock_guard<std::mutex> lifetime(g_registry_lifetime);
  if (!g_registry) return fallback;
  std::lock_guard<std::mutex> guard(g_registry->lock);
  return body(*g_registry);
}

interface_t* find_interface(registry_t& registry, const char16_t* name) {
  return name ? static_cast<interface_t*>(registry.interfaces.get(name)) : nullptr;
}

implementation_t* find_implementation(interface_t* itf, const char16_t* name) {
  return itf && name ? static_cast<implementation_t*>(itf->implementations.get(name)) : nullptr;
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
    std::lock_guard<std::mutex> lifetime(g_registry_lifetime);
    registry = g_registry;
    g_registry = nullptr;
  }
  if (!registry) return;
  if (!registry->interfaces.is_empty()) log_print(u"Interfaces map is not empty\n");
  registry->interfaces.for_each(delete_interface, nullptr);
  delete registry;
}

int itf_declare(const char16_t* interface_name, int32_t instance_size) {
  return with_registry(-1, [&](registry_t& registry) {
    if (!interface_name || find_interface(registry, interface_name)) return -1;
    auto* itf = new interface_t{instance_size, name_map_t()};
    if (!registry.interfaces.insert(interface_name, itf)) {
      delete itf;
      return -1;
    }
    return 0;
  });
}

int itf_undeclare(const char16_t* interface_name) {
  return with_registry(-1, [&](registry_t& registry) {
    interface_t* itf = find_interface(registry, interface_name);
    if (!itf || !itf->implementations.is_empty()) return -1;
    registry.interfaces.remove(interface_name);
    delete itf;
    return 0;
  });
}

int itf_instantiate(const char16_t* interface_name, const char16_t* implementation_name,
                    const void* method_table, int32_t instance_size, itf_construct_fn construct,
                    itf_destruct_fn destruct) {
  return with_registry(-1, [&](registry_t& registry) {
    interface_t* itf = find_interface(registry, interface_name);
    if (!itf) return -1;
    if (itf->instance_size != instance_size) {
      log_print(u"Incorrect interface instance size\n");
      return -1;
    }
    if (!implementation_name || find_implementation(itf, implementation_name)) return -1;
    auto* impl = new implementation_t{method_table, construct, destruct};
    if (!itf->implementations.insert(implementation_name, impl)) {
      delete impl;
      return -1;
    }
    return 0;
  });
}

int itf_remove_instance(const char16_t* interface_name, const char16_t* implementation_name) {
  return with_registry(-1, [&](registry_t& registry) {
    interface_t* itf = find_interface(registry, interface_name);
    implementation_t* impl = find_implementation(itf, implementation_name);
    if (!impl) return -1;
    if (impl->instances > 0) {
      log_print(u"Attempt to remove busy interface instance:%ls", implementation_name);
      return -1;
    }
    itf->implementations.remove(implementation_name);
    delete impl;
    return 0;
  });
}

void* itf_alloc_instance(const char16_t* interface_name, const char16_t* implementation_name) {
  return with_registry(static_cast<void*>(nullptr), [&](registry_t& registry) -> void* {
    interface_t* itf = find_interface(registry, interface_name);
    if (!itf) {
      log_print(u"No such interface:%ls", interface_name ? interface_name : u"");
      return nullptr;
    }
    implementation_t* impl = find_implementation(itf, implementation_name);
    if (!impl || itf->instance_size < 0) return nullptr;
    const size_t size = static_cast<size_t>(itf->instance_size);
    auto* block = static_cast<char*>(engine_alloc(size + 2 * kGuardSize));
    if (!block) return nullptr;
    std::memcpy(block, kFrontGuard, kGuardSize);
    std::memcpy(block + kGuardSize + size, kBackGuard, kGuardSize);
    ++impl->instances;
    void* instance = block + kGuardSize;
    itf_add_instance(interface_name, instance);
    return instance;
  });
}

int itf_free_instance(const char16_t* interface_name, const char16_t* implementation_name,
                      void** instance) {
  return with_registry(-1, [&](registry_t& registry) {
    interface_t* itf = find_interface(registry, interface_name);
    implementation_t* impl = find_implementation(itf, implementation_name);
    if (!impl || !instance || !*instance || impl->instances <= 0) return -1;
    char* block = static_cast<char*>(*instance) - kGuardSize;
    const size_t size = static_cast<size_t>(itf->instance_size);
    if (std::memcmp(block, kFrontGuard, kGuardSize) != 0 ||
        std::memcmp(block + kGuardSize + size, kBackGuard, kGuardSize) != 0) {
      log_print(u"Interface instance memory damaged:%ls", implementation_name);
    }
    itf_drop_instance(interface_name, *instance);
    engine_free(block);
    *instance = nullptr;
    return --impl->instances;
  });
}

void* itf_create_instance(const char16_t* interface_name, const char16_t* implementation_name) {
  void* instance = itf_alloc_instance(interface_name, implementation_name);
  if (!instance) return nullptr;
  itf_construct_fn construct = with_registry(itf_construct_fn{}, [&](registry_t& registry) {
    implementation_t* impl =
        find_implementation(find_interface(registry, interface_name), implementation_name);
    return impl ? impl->construct : nullptr;
  });
  if (construct) construct(instance);
  return instance;
}

int itf_destroy_instance(const char16_t* interface_name, const char16_t* implementation_name,
                         void** instance) {
  if (!instance || !*instance) return -1;
  itf_destruct_fn destruct = with_registry(itf_destruct_fn{}, [&](registry_t& registry) {
    implementation_t* impl =
        find_implementation(find_interface(registry, interface_name), implementation_name);
    return impl ? impl->destruct : nullptr;
  });
  if (destruct) destruct(*instance);
  return itf_free_instance(interface_name, implementation_name, instance);
}

const void* itf_method_table(const char16_t* interface_name,
                             const char16_t* implementation_name) {
  return with_registry(static_cast<const void*>(nullptr), [&](registry_t& registry) {
    implementation_t* impl =
        find_implementation(find_interface(registry, interface_name), implementation_name);
    return impl ? impl->method_table : nullptr;
  });
}

}  // namespace qzd

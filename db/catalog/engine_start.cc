/*
 * Brings the process-wide services up on the first engine_start and takes them down in engine_stop
 * once the count is back to 0. g_start_count follows the callers and g_running the services, both
 * under one recursive lock. The two differ between engine_stop_clients and engine_stop, when the
 * count is 0 but the services still run. The VM-slot map has locks of its own, and its functions
 * are reached directly or, for adding and removing, through resource names registered at start.
 */
#include "db/catalog/engine_start.h"

#include <atomic>
#include <map>
#include <mutex>

#include "db/base/config_profile.h"
#include "db/base/engine_log.h"
#include "db/base/interface_registry.h"
#include "db/catalog/client_inproc.h"
#include "db/catalog/server_interface.h"

namespace qzd {

namespace {

// The mutex is allocated once and never freed, so it still works for calls made while static
// objects are destroyed. Being recursive, it lets a start or stop step call back into these
// functions on the same thread.
std::recursive_mutex& engine_lock() {
  static std::recursive_mutex* lock = new std::recursive_mutex;
  return *lock;
}

int32_t g_start_count = 0;
bool g_running = false;

// --- VM-slot resources ---

struct vm_slots_t {
  std::mutex lock;
  std::map<std::u16string, void (*)()> functions;
};
vm_slots_t* g_vm_slots = nullptr;
// Guards the pointer g_vm_slots. It is taken before the map's own lock and held for the whole
// operation, so shutdown cannot delete the map under a running lookup.
std::mutex g_vm_slots_lifetime;

std::u16string slot_name(const char16_t* a, const char16_t* b) {
  return std::u16string(a ? a : u"") + u"$$" + (b ? b : u"");
}

std::atomic<add_shcall_fn> g_add_shcall{nullptr};

int add_shcall(const char16_t* name, void* function, int32_t kind) {
  const add_shcall_fn handler = g_add_shcall.load();
  return handler ? handler(name, function, kind) : -1;
}

template <class F>
resource_fn as_resource(F* function) {
  // The cast drops the signature: whoever fetches the resource must cast it back to the exact
  // function type before calling it.
  return reinterpret_cast<resource_fn>(function);
}

constexpr const char16_t* kVmResources[] = {u"RegisterVMSlotResource",
                                            u"UnregisterVMSlotResource", u"add_shcall"};
constexpr const char16_t* kRegistryResources[] = {
    u"InstantiateInterface", u"EnableInterfaceInstance", u"RemoveInterfaceInstance"};

void vm_slots_startup() {
  {
    std::lock_guard<std::mutex> guard(g_vm_slots_lifetime);
    if (!g_vm_slots) g_vm_slots = new vm_slots_t;
  }
  // The map exists before the names are registered, so a function fetched by name finds it.
  resource_register(kVmResources[0], as_resource(vm_slot_register));
  resource_register(kVmResources[1], as_resource(vm_slot_unregister));
  resource_register(kVmResources[2], as_resource(add_shcall));
}

void vm_slots_shutdown() {
  // The names go first. A caller still holding vm_slot_register from an earlier fetch then meets a
  // null map and gets -1.
  for (const char16_t* name : kVmResources) resource_unregister(name);
  std::lock_guard<std::mutex> guard(g_vm_slots_lifetime);
  delete g_vm_slots;
  g_vm_slots = nullptr;
}

void registry_startup() {
  itf_registry_startup();
  resource_register(kRegistryResources[0], as_resource(itf_instantiate));
  resource_register(kRegistryResources[1], as_resource(itf_enable));
  resource_register(kRegistryResources[2], as_resource(itf_remove_instance));
}

void registry_shutdown() {
  for (const char16_t* name : kRegistryResources) resource_unregister(name);
  itf_registry_shutdown();
}

}  // namespace

int vm_slot_register(const char16_t* a, const char16_t* b, void (*function)()) {
  std::lock_guard<std::mutex> lifetime(g_vm_slots_lifetime);
  if (!g_vm_slots) return -1;
  std::lock_guard<std::mutex> guard(g_vm_slots->lock);
  // emplace leaves an existing entry alone, so a duplicate keeps the first function.
  return g_vm_slots->functions.emplace(slot_name(a, b), function).second ? 0 : -1;
}

int vm_slot_unregister(const char16_t* a, const char16_t* b) {
  std::lock_guard<std::mutex> lifetime(g_vm_slots_lifetime);
  if (!g_vm_slots) return -1;
  std::lock_guard<std::mutex> guard(g_vm_slots->lock);
  return g_vm_slots->functions.erase(slot_name(a, b)) == 1 ? 0 : -1;
}

void (*vm_slot_lookup(const char16_t* a, const char16_t* b))() {
  std::lock_guard<std::mutex> lifetime(g_vm_slots_lifetime);
  if (!g_vm_slots) return nullptr;
  std::lock_guard<std::mutex> guard(g_vm_slots->lock);
  auto it = g_vm_slots->functions.find(slot_name(a, b));
  return it == g_vm_slots->functions.end() ? nullptr : it->second;
}

void set_add_shcall_handler(add_shcall_fn handler) { g_add_shcall.store(handler); }

// --- SERVER ---

void server_itf_declare() {
  if (itf_declare(kServerInterface, kServerInstanceSize) != 0) log_fatal(u"Can't declare interface");
}

void server_itf_undeclare() { itf_undeclare(kServerInterface); }

int server_itf_register(const char16_t* path, server_stub_t* server, memory_releaser_t* schema) {
  const server_instance_t prototype{server, kServerInterface, path, schema};
  if (itf_instantiate(kServerInterface, path, &prototype, kServerInstanceSize, nullptr, nullptr) != 0)
    return -1;
  return itf_enable(kServerInterface, path);
}

int server_itf_unregister(const char16_t* path) { return itf_remove_instance(kServerInterface, path); }

bool server_itf_registered(const char16_t* path) { return itf_flags(kServerInterface, path) >= 0; }

int server_itf_fill(const char16_t* implementation, server_instance_t* instance) {
  return itf_fill_instance(kServerInterface, implementation, instance, kServerInstanceSize);
}

// --- Start and stop ---

int engine_start() {
  std::lock_guard<std::recursive_mutex> guard(engine_lock());
  // The steps need both a count of 0 and stopped services. If a start comes between another
  // caller's engine_stop_clients and engine_stop, the count goes 1, 0, 1 with g_running still
  // true: the steps are skipped, and the late engine_stop sees 1 and returns.
  if (g_start_count++ == 0 && !g_running) {
    vm_slots_startup();
    registry_startup();
    log_startup();
    plugin_startup();
    server_itf_declare();
    g_running = true;
  }
  return 0;
}

void engine_start_clients() {
  std::lock_guard<std::recursive_mutex> guard(engine_lock());
  if (g_start_count == 1) client_startup();
}

void engine_stop_clients() {
  std::lock_guard<std::recursive_mutex> guard(engine_lock());
  // An extra call must not take the count to -1: the next engine_start would then not see 0 and
  // would skip its steps.
  if (g_start_count <= 0) return;
  if (--g_start_count == 0) client_shutdown();
}

void engine_stop() {
  std::lock_guard<std::recursive_mutex> guard(engine_lock());
  if (g_start_count != 0 || !g_running) return;
  g_running = false;
  server_itf_undeclare();
  plugin_shutdown();
  log_shutdown();
  registry_shutdown();
  vm_slots_shutdown();
  config_profile_t::free(nullptr);
}

int32_t engine_start_count() {
  std::lock_guard<std::recursive_mutex> guard(engine_lock());
  return g_start_count;
}

bool engine_running() {
  std::lock_guard<std::recursive_mutex> guard(engine_lock());
  return g_running;
}

}  // namespace qzd

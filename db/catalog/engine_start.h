// Start and stop of the engine's process-wide services.
//
// engine_start counts its calls; the first runs the start steps under the engine-wide lock:
//   1. VM-slot resources: their map and the resources "RegisterVMSlotResource",
//      "UnregisterVMSlotResource" and "add_shcall";
//   2. the interface registry and its resources "InstantiateInterface",
//      "EnableInterfaceInstance" and "RemoveInterfaceInstance";
//   3. the loggers ("LOG", the default logger "LOG-dflt");
//   4. plug-ins named by the profile (db/catalog/plugin_loader.h); the process-wide profile
//      is never filled from a file, so none is loaded;
//   5. the declaration of "SERVER".
// engine_start_clients starts the clients ("CLIENT", "client_inproc") when the count is 1;
// engine_stop_clients counts down and stops them when it reaches 0; engine_stop runs the
// stop steps in reverse when the count is 0, then frees the configuration profile.
// Database open and close use the four in that order.
#pragma once

#include <cstdint>
#include <string>

#include "db/catalog/plugin_loader.h"

namespace qzd {

// 0.
int engine_start();
void engine_start_clients();
void engine_stop_clients();
void engine_stop();
// The number of engine_start calls not yet balanced by engine_stop_clients.
int32_t engine_start_count();
// Whether the start steps have run and the stop steps not yet.
bool engine_running();

// VM-slot resources: the resource named a + "$$" + b. 0, or -1 for a duplicate or, when
// removing, an unknown name.
int vm_slot_register(const char16_t* a, const char16_t* b, void (*function)());
int vm_slot_unregister(const char16_t* a, const char16_t* b);
void (*vm_slot_lookup(const char16_t* a, const char16_t* b))();

// The handler behind the resource "add_shcall": the query language's built-in registry
// installs it; without one, adding a built-in answers -1.
using add_shcall_fn = int (*)(const char16_t* name, void* function, int32_t kind);
void set_add_shcall_handler(add_shcall_fn handler);

}  // namespace qzd

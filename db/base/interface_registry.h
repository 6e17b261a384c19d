// The interface registry: named interfaces, their implementations and instance memory.
//
// An interface ("LOG", "SERVER", ...) is declared with the size of its instances. An
// implementation of it ("log_file", ...) is registered with a method table, the same
// instance size and an in-place constructor and destructor. Instances are allocated per
// implementation, which counts them; an implementation with live instances cannot be
// removed.
//
// Instance memory (engine heap): 8 guard bytes "itfbra[" + NUL, the instance, 8 guard bytes
// "]itfket" + NUL. Freeing checks both guards, so an instance that wrote outside its size
// is reported. Live instances are also listed for itf_for_each_instance
// (db/base/engine_services.h).
//
// The registry takes its own lock; the engine's start-up and shutdown run it under the
// engine lock as well.
#pragma once

#include <cstdint>

namespace qzd {

using itf_construct_fn = void (*)(void* instance);
using itf_destruct_fn = void (*)(void* instance);

// Creates the empty registry (0), or does nothing when it exists (0).
int itf_registry_startup();
// Removes the registry; "Interfaces map is not empty\n" is printed (log_print) when
// interfaces are still declared, and their records are dropped with it.
void itf_registry_shutdown();

// 0, or -1 without a registry or when the interface is declared already.
int itf_declare(const char16_t* interface_name, int32_t instance_size);
// 0, or -1 when the interface is missing or still has implementations.
int itf_undeclare(const char16_t* interface_name);

// Registers an implementation of a declared interface: 0, or -1 when the interface is not
// declared, its instance size differs ("Incorrect interface instance size\n" printed), or
// the implementation is registered already.
int itf_instantiate(const char16_t* interface_name, const char16_t* implementation_name,
                    const void* method_table, int32_t instance_size, itf_construct_fn construct,
                    itf_destruct_fn destruct);
// 0 when the implementation was removed; -1 when the interface or the implementation is
// missing, or the implementation still has instances ("Attempt to remove busy interface
// instance:%ls" printed; nothing is removed).
int itf_remove_instance(const char16_t* interface_name, const char16_t* implementation_name);

// Zero-filled memory for one more instance of the implementation, between its guards;
// null when the interface ("No such interface:%ls" printed) or the implementation is
// missing.
void* itf_alloc_instance(const char16_t* interface_name, const char16_t* implementation_name);
// Counts one instance less, checks the guards, frees the memory and nulls the pointer.
// The implementation's remaining instance count, or -1 when the registry, interface,
// implementation or instance is missing.
int itf_free_instance(const char16_t* interface_name, const char16_t* implementation_name,
                      void** instance);

// Instance memory with the implementation's constructor run on it (null as above), and
// the reverse: destructor, then itf_free_instance.
void* itf_create_instance(const char16_t* interface_name, const char16_t* implementation_name);
int itf_destroy_instance(const char16_t* interface_name, const char16_t* implementation_name,
                         void** instance);

// The method table an implementation was registered with, or null.
const void* itf_method_table(const char16_t* interface_name,
                             const char16_t* implementation_name);

}  // namespace qzd

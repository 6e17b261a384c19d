// The interface registry: named interfaces, their implementations, instance memory and the
// process-wide resource registry.
//
// An interface ("LOG", "SERVER", "CLIENT") is declared with the size of its instances. An
// implementation of it is registered under a name with a prototype of that size; users
// allocate an instance, fill it from an implementation's prototype, use it and free it.
// Prototypes and instances are plain, trivially copyable records (typically a pointer to
// the implementation's object and a few words): filling copies the prototype's bytes.
//
// Implementation record: name, instance size, prototype (a copy of the size bytes plus one
// zero byte), flags (bit 0 enabled; bit 1 the prototype goes through the destroy callback
// when the implementation is removed), parameter map (name -> text), use count, construct
// callback (copies a prototype into new prototype memory) and destroy callback.
//
// Instance chunk (engine heap): 8 guard bytes "itfbra[" + NUL, the instance, 8 guard bytes
// "]itfket" + NUL. Callers hold the address of the instance. Freeing checks both guards; a
// damaged guard prints "Corrupted interface chunk" and ends the process with exit code 1:
// something wrote past an instance, and nothing after that can be trusted. Live instances
// are also listed for the memory-release walk (db/base/engine_services.h).
//
// The registry takes its own lock; the engine's start-up and shutdown run it under the
// engine lock as well. Refusals print their message (log_print) and return -1.
#pragma once

#include <cstdint>

namespace qzd {

class name_text_map_t;

// Copies `prototype` (the registered bytes) into `target` (memory of the instance size).
using itf_construct_fn = void (*)(void* target, const void* prototype);
// Ends a prototype made by a construct callback.
using itf_destroy_fn = void (*)(void* prototype);

inline constexpr uint32_t kItfEnabled = 1;
inline constexpr uint32_t kItfDestroyPrototype = 2;

// Creates the empty registry (0), or does nothing when it exists (0).
int itf_registry_startup();
// Removes the registry; "Interfaces map is not empty\n" is printed when interfaces are
// still declared, and their records are dropped with it.
void itf_registry_shutdown();

// 0, or -1 without a registry or when the interface is declared already.
int itf_declare(const char16_t* interface_name, int32_t instance_size);
bool itf_is_declared(const char16_t* interface_name);
// 0; -1 with "Removing interface declaration which is not empty:%ls" while implementations
// exist, "Attempt to undeclare unexistant interface:%ls" for an unknown interface.
int itf_undeclare(const char16_t* interface_name);
// The declared instance size, or -1.
int32_t itf_instance_size(const char16_t* interface_name);

// Registers an implementation with a copy of `prototype` (size bytes; null gives zeros):
// 0, or -1 when the interface is not declared, the size differs from the declared one
// ("Incorrect interface instance size\n") or the name is registered already. The new
// implementation is disabled.
int itf_instantiate(const char16_t* interface_name, const char16_t* implementation_name,
                    const void* prototype, int32_t instance_size, itf_construct_fn construct,
                    itf_destroy_fn destroy);
// Registers `name` with a prototype that the construct callback of implementation
// `class_name` makes from that implementation's prototype (flag bit 1 set, same callbacks):
// 0; -1 with "Incorrect interface instance\n" when the class or its construct callback is
// missing, -1 when the name is registered already.
int itf_instantiate_from(const char16_t* interface_name, const char16_t* class_name,
                         const char16_t* implementation_name);
// Sets the enabled flag: 0, or -1 for an unknown implementation.
int itf_enable(const char16_t* interface_name, const char16_t* implementation_name);
// Sets one parameter of the implementation (an empty value removes it): 0 or -1.
int itf_set_param(const char16_t* interface_name, const char16_t* implementation_name,
                  const char16_t* name, const char16_t* value);
// The implementation's parameter map, or null. Valid until the implementation is removed.
const name_text_map_t* itf_params(const char16_t* interface_name,
                                  const char16_t* implementation_name);
// The implementation's flags, or -1 for an unknown one.
int32_t itf_flags(const char16_t* interface_name, const char16_t* implementation_name);
// The number of implementations of the interface (0 for an unknown interface).
int32_t itf_implementation_count(const char16_t* interface_name);

// 0 when removed; -1 for an unknown interface or implementation, and with "Attempt to remove
// busy interface instance:%ls" while its use count is not 0. The prototype goes through the
// destroy callback when flag bit 1 is set.
int itf_remove_instance(const char16_t* interface_name, const char16_t* implementation_name);

// A new zero-filled instance between its guards, counted as a use of the implementation;
// null with "No such interface:%ls" for an unknown interface, null for an unknown
// implementation.
void* itf_alloc_instance(const char16_t* interface_name, const char16_t* implementation_name);
// Copies the prototype into `instance` (`capacity` bytes) and returns the size copied; -1
// (the instance untouched) when the capacity is below the declared size ("Incorrect
// interface instance size\n"), the implementation is unknown, or it is disabled ("Attempt
// to use disabled interface implementation:%ls").
int itf_fill_instance(const char16_t* interface_name, const char16_t* implementation_name,
                      void* instance, int32_t capacity);
// Counts one use less and returns the new count, checks the guards (the process ends when
// one is damaged), frees the chunk and nulls the pointer. -1 and nothing freed for an
// unknown interface or a null instance; for an unknown implementation the chunk is still
// checked and freed and the result is -1.
int itf_free_instance(const char16_t* interface_name, const char16_t* implementation_name,
                      void** instance);

// Calls `fn` with every implementation's name and a copy of its prototype (implementations
// may not be added or removed from inside `fn`).
using itf_implementation_fn = void (*)(const char16_t* implementation_name,
                                       const void* prototype, void* context);
void itf_for_each_instance(const char16_t* interface_name, itf_implementation_fn fn,
                           void* context);

// --- Resource registry -----------------------------------------------------------------
//
// Names to function addresses, published for plug-ins. Created by the registry's start-up
// and removed by its shutdown; it has its own lock.
using resource_fn = void (*)();
// 0; -1 with "Resource is already registered: %ls" for a duplicate, -1 without the
// registry.
int resource_register(const char16_t* name, resource_fn function);
// 0; -1 with "Resource is not registered: %ls".
int resource_unregister(const char16_t* name);
// The function registered under the name, or null.
resource_fn resource_lookup(const char16_t* name);
// The number of registered resources.
int32_t resource_count();

}  // namespace qzd

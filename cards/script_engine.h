// Helpers shared by the script host and the script object model (inside this library
// only: it includes the engine's header).
#pragma once

#include <string>

#include "cards/script_host.h"
#include "core/str.h"
#include "duktape.h"

namespace Pexlor::Cards::engine {

// What the heap's user data points at. The budget comes first: the engine's budget check
// reads it there.
struct HeapState {
  trelmoss_duk_budget budget;
  size_t used = 0;
  size_t limit = kScriptHeapLimit;
  ScriptEnv* env = nullptr;
  bool stopped = false;  // a native stopped the script without an error
};

HeapState& heap_state(duk_context* ctx);
inline ScriptEnv& env_of(duk_context* ctx) { return *heap_state(ctx).env; }

// Texts between the host (UTF-16) and the engine (its CESU-8 form, one code unit at a time).
void push_str(duk_context* ctx, const sunvex::str_t& text);
void push_u16(duk_context* ctx, std::u16string_view text);
// The string value of the value at `index` (ToString: may throw a script error).
sunvex::str_t to_str(duk_context* ctx, duk_idx_t index);
std::u16string from_engine(const char* bytes, size_t length);

// Throws the global StopIteration.
[[noreturn]] void throw_stop_iteration(duk_context* ctx);

// Defines the document objects on the global object (at the top of the stack).
void register_document_objects(duk_context* ctx);

}  // namespace Pexlor::Cards::engine

// Helpers shared by the script host and the script object model (inside this library
// only: it includes the engine's header).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "cards/script_host.h"
#include "core/str.h"
#include "duktape.h"

namespace Pexlor::Cards::engine {

// Host records that script objects hold (cursors, lists), owned by the run: a finalizer
// frees its record early; whatever is left (a finalizer that could not run, an object
// half made when an error struck) is freed after the heap is destroyed.
class HostRecords {
 public:
  HostRecords() = default;
  HostRecords(const HostRecords&) = delete;
  HostRecords& operator=(const HostRecords&) = delete;
  ~HostRecords() {
    for (auto& [record, free] : records_) free(record);
  }
  template <class T>
  T* Adopt(std::unique_ptr<T> record) {
    T* p = record.get();
    if (p != nullptr) records_.emplace(p, [](void* q) { delete static_cast<T*>(q); });
    record.release();
    return p;
  }
  // Frees a record the run still owns (a second call, or an unknown pointer, does nothing).
  void Free(void* record) {
    const auto it = records_.find(record);
    if (it == records_.end()) return;
    void (*free)(void*) = it->second;
    records_.erase(it);
    free(record);
  }

 private:
  std::map<void*, void (*)(void*)> records_;
};

class BudgetTimer;

// What the heap's user data points at. The budget comes first: the engine's budget checks
// read it there.
struct HeapState {
  trelmoss_duk_budget budget;
  size_t used = 0;
  size_t limit = kScriptHeapLimit;
  long long budget_ns = 0;  // the script's processor time, metered from its compilation on
  ScriptEnv* env = nullptr;
  bool stopped = false;  // a native stopped the script without an error
  HostRecords* records = nullptr;  // outlives the heap
  BudgetTimer* timer = nullptr;    // the run's processor-time timer, armed when the budget starts
};

HeapState& heap_state(duk_context* ctx);
// Charges the work of a native (about `chars` characters handled) to the run's budget; a
// spent budget stops the script here.
void charge_work(duk_context* ctx, size_t chars);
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

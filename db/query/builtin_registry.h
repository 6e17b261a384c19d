// Registry of built-in procedures and functions: every operator invocation of the query
// language is resolved here by name (case-insensitive).
//
// The registry is shared by every thread (render threads register their row procedures while
// others compile), so it takes a lock. Compiled statements keep pointers to entries, so an
// entry is never freed before shutdown: registering a name again with the same signature
// updates the entry in place, and a different signature installs a new entry while the old
// one stays valid for the statements that still use it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "db/query/vm.h"

namespace qzd {

// Fills the result cell from the argument cells (args[0] is the first argument; a parameter
// of any type is followed by its type tag cell). The machine frees the arguments.
using builtin_handler_t = vm_cell_t* (*)(vm_cell_t* result, vm_t& vm, vm_cell_t* args);

inline constexpr int kBuiltinProcedure = 1;
inline constexpr int kBuiltinIndexPredicate = 3;

struct builtin_param_t {
  const char16_t* name;
  int type;  // column type code; 0 any
};

struct builtin_entry_t {
  builtin_handler_t handler = nullptr;
  int result_type = 0;
  int kind = kBuiltinProcedure;
  std::u16string name;  // upper case
  int arity = 0;
  int cells = 0;  // argument cells: the arity plus one type tag per parameter of any type
  std::vector<std::u16string> param_names;
  std::vector<int> param_types;
};

void builtin_register(std::u16string_view name, int kind, int result_type,
                      std::initializer_list<builtin_param_t> params, builtin_handler_t handler);
void builtin_register(std::u16string_view name, int kind, int result_type,
                      const std::vector<builtin_param_t>& params, builtin_handler_t handler);
// The entry of the name in any case, or null.
const builtin_entry_t* builtin_lookup(std::u16string_view name);

// Markup text as indented HTML for a page ("http_encode"): blanks, quotes and ampersands as
// entities, each tag on a new line indented by its nesting level.
std::u16string http_encode_text(std::u16string_view text);
// The number of UTF-16 units `http_encode_text` makes of the text.
uint64_t http_encode_length(std::u16string_view text);

// Handles of the integer hash tables of "hti_alloc": numbers that map back to a table of
// the running statement only while it lives, so a handle from a query text can never reach
// memory, and the tables end with the statement that made them. Their entries count against
// the statement's byte budget (each table and entry as `kHtiTableBytes` and
// `kHtiEntryBytes`).
namespace hti {
inline constexpr int64_t kHtiTableBytes = 128;
inline constexpr int64_t kHtiEntryBytes = 48;
int64_t alloc(statement_budget_t& owner);
bool free(statement_budget_t& owner, int64_t handle);
bool get(statement_budget_t& owner, int64_t handle, int32_t key, int32_t* value);
bool set(statement_budget_t& owner, int64_t handle, int32_t key, int32_t value);
}  // namespace hti

}  // namespace qzd

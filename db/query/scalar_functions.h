// Scalar functions of the query language (tests for null, text, integer and floating-point
// arithmetic), entered into the built-in registry after its procedures.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "db/query/builtin_registry.h"

namespace qzd {

struct builtin_definition_t {
  const char16_t* name;
  int result_type;
  builtin_param_t params[6];
  size_t param_count;
  builtin_handler_t handler;
};

// The scalar functions in registration order.
std::span<const builtin_definition_t> scalar_functions();

// "like": whether the text matches the pattern ('%' any run, '_' any one character, the
// escape character making the next pattern character literal; 0 for none). Characters
// compare equal when they or their upper-case forms are equal. Runs in O(text × pattern).
bool like_match(std::u16string_view text, std::u16string_view pattern, char16_t escape);

}  // namespace qzd

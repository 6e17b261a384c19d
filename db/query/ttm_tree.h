// Reading statement trees of the query language (see ttm_driver.h for the cells).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "db/base/arena.h"

namespace qzd {

// Operand layout of a node kind: one letter per word after the kind, 'v' a value (node,
// name, literal, keyword text or 0), 'a' a word array of values or 0, 'A' a word array of
// such arrays, 'i' a plain integer. Null for kinds that are no node of their own (2 and 3
// are names; 18 is not used).
const char* ttm_node_layout(int kind);

// Deepest nesting of nodes and arrays under the value (an iterative walk).
size_t ttm_tree_depth(cell_word_t value);
// The same for a program's statement array.
size_t ttm_program_depth(const cell_word_t* program);

// The tree as text: a node "kind(operand, ...)", an array "[a, b]", a name as written, a
// string 'text', an integer in decimal, a float with a trailing "f" ("%g"), a keyword by
// its text, and 0 for none.
std::string dump_ttm_tree(cell_word_t value);
// The statements of a program array, one dump per line.
std::string dump_ttm_program(const cell_word_t* program);

}  // namespace qzd

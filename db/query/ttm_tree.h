// Reading statement trees of the query language (see ttm_driver.h for the cells).
#pragma once

#include <cstddef>
#include <string>
#include <vector>
#include <string_view>

#include "db/base/arena.h"

namespace qzd {

// Operand layout of a node kind: one letter per word after the kind, 'v' a value (node,
// name, literal, keyword text or 0), 'a' a word array of values or 0, 'A' a word array of
// such arrays, 'i' a plain integer. Null for kinds that are no node of their own (2 and 3
// are names; 18 is not used).
const char* ttm_node_layout(int kind);

// Reading a tree: the kind of a node (-1 for a value that is no node), operand i (from 1)
// of a node (0 when the node is shorter), and the values of a word array (empty for 0 and
// for anything that is no array).
int ttm_node_kind(cell_word_t value);
cell_word_t ttm_operand(cell_word_t node, size_t i);
std::vector<cell_word_t> ttm_array_values(cell_word_t value);
// The operands of a chain of nodes of one kind (an AND or OR chain), left to right, gathered
// without recursing down it: an id filter holds thousands. The first operand may itself be
// a node of another kind; only nodes of `kind` are opened.
std::vector<cell_word_t> ttm_chain_operands(int kind, cell_word_t node);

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

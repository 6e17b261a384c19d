/*
 * Tells the nodes, arrays, names and literals of a statement tree apart, prints a tree as text and
 * measures how deeply it nests. Both walks are led by a table that gives the shape of each operand
 * per node kind, because a word alone does not say whether it is a value, an array or a plain
 * integer. Printing recurses, while the depth count and the gathering of chain operands keep their
 * own stack, so long or deep input does not use up the call stack there. The tree itself is only
 * read.
 */
#include "db/query/ttm_tree.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "db/query/ttm_lexer.h"
#include "db/base/engine_text.h"

namespace qzd {

namespace {

constexpr int kMaxKind = 47;

// The index is the node kind, so an entry must keep its place. Kind 40, "ivv", has a plain integer
// in word 1 and values in words 2 and 3. A null entry ends the depth walk at that node.
constexpr std::array<const char*, kMaxKind + 1> kLayouts = {
    "vv",   "vai",  nullptr, nullptr, "vva", "vav", "vv",  "a",    // 0-7
    "a",    "vvA",  "vav",   "vava",  "av",  "av",  "va",  "va",   // 8-15
    "av",   "ava",  nullptr, "vv",    "vv",  "vv",  "vv",  "vv",   // 16-23
    "vv",   "vv",   "vv",    "v",     "vv",  "vv",  "vv",  "vv",   // 24-31
    "vv",   "v",    "vai",   "vv",    "va",  "vv",  "va",  "vva",  // 32-39
    "ivv",  "v",    "va",    "vv",    "vvv", "vv",  "vv",  "av",   // 40-47
};

// Node kind of a 0x21 cell, or -1 when the value is no node.
int node_kind(cell_word_t w) {
  // These words are ruled out before cell_type is asked, as it is meant for cells alone. A plain
  // array whose first word lies in 0 to 47 passes for a node here, which is why array operands
  // must be recognized by their layout letter first.
  if (w == 0 || is_inline_word(w) || is_ttm_keyword_text(reinterpret_cast<const void*>(w))) return -1;
  const auto* cell = reinterpret_cast<const cell_word_t*>(w);
  if (cell_type(cell) != kCellIntArray || int_array_count(cell) == 0) return -1;
  const cell_word_t k = cell[0];
  return (k >= 0 && k <= kMaxKind) ? static_cast<int>(k) : -1;
}

const cell_word_t* as_array(cell_word_t w) {
  if (w == 0 || is_inline_word(w)) return nullptr;
  const auto* cell = reinterpret_cast<const cell_word_t*>(w);
  return cell_type(cell) == kCellIntArray ? cell : nullptr;
}

void append_wide(std::string& out, const char16_t* text) {
  for (; *text; ++text) {
    const char16_t u = *text;
    if (u >= 0x20 && u < 0x7F) {
      out += static_cast<char>(u);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(u));
      out += buf;
    }
  }
}

void dump_value(std::string& out, cell_word_t w, char shape);

void dump_array(std::string& out, cell_word_t w, char element_shape) {
  const cell_word_t* a = as_array(w);
  if (!a) {
    out += "0";
    return;
  }
  out += "[";
  for (size_t i = 0; i < int_array_count(a); ++i) {
    if (i) out += ", ";
    dump_value(out, a[i], element_shape);
  }
  out += "]";
}

void dump_value(std::string& out, cell_word_t w, char shape) {
  if (shape == 'a') return dump_array(out, w, 'v');
  if (shape == 'A') return dump_array(out, w, 'a');
  if (shape == 'i' || is_inline_word(w)) {
    out += std::to_string(shape == 'i' ? w : w);
    return;
  }
  if (is_ttm_keyword_text(reinterpret_cast<const void*>(w))) {
    out += reinterpret_cast<const char*>(w);
    return;
  }
  const void* cell = reinterpret_cast<const void*>(w);
  switch (cell_type(cell)) {
    case kCellBoxedInt:
      out += std::to_string(cell_int(w));
      return;
    case kCellInt64: {
      // The eight bytes of this cell are the bits of a double, so they are copied out as one: 1.5
      // prints as 1.5f.
      double d;
      std::memcpy(&d, cell, sizeof d);
      char buf[40];
      format_double(buf, sizeof buf, "%g", d);
      out += buf;
      out += "f";
      return;
    }
    case kCellText:
      out += "'";
      append_wide(out, static_cast<const char16_t*>(cell));
      out += "'";
      return;
    case kCellIntArray: {
      const auto* node = static_cast<const cell_word_t*>(cell);
      const int kind = node_kind(w);
      // Names have no layout, so they must be handled before the lookup below, which would print
      // them as "?".
      if (kind == 2 || kind == 3) {
        if (int_array_count(node) > 1 && node[1])
          append_wide(out, reinterpret_cast<const char16_t*>(node[1]));
        return;
      }
      const char* layout = kind >= 0 ? kLayouts[static_cast<size_t>(kind)] : nullptr;
      if (!layout) {
        out += "?";
        return;
      }
      out += std::to_string(kind);
      out += "(";
      // The count includes the kind word: a kind 12 node ("av") of three words has two operands
      // and prints like 12([1, 2], 5).
      const size_t n = int_array_count(node) - 1;
      for (size_t i = 0; i < n; ++i) {
        if (i) out += ", ";
        dump_value(out, node[i + 1], layout[i] ? layout[i] : 'v');
      }
      out += ")";
      return;
    }
    default:
      out += "?";
  }
}

}  // namespace

const char* ttm_node_layout(int kind) {
  return (kind >= 0 && kind <= kMaxKind) ? kLayouts[static_cast<size_t>(kind)] : nullptr;
}

namespace {

size_t tree_depth(cell_word_t value, char shape) {
  // Pending (value, shape, depth); arrays and nodes push their operands.
  struct item {
    cell_word_t value;
    char shape;
    size_t depth;
  };
  std::vector<item> pending{{value, shape, 1}};
  size_t deepest = 0;
  while (!pending.empty()) {
    // Taken by copy, since the pushes below may move the vector's storage.
    const item it = pending.back();
    pending.pop_back();
    // A plain integer must not be examined further, as its bits could look like a cell.
    if (it.shape == 'i') continue;
    if (it.shape == 'a' || it.shape == 'A') {
      const cell_word_t* a = as_array(it.value);
      if (!a) continue;
      deepest = std::max(deepest, it.depth);
      for (size_t i = 0; i < int_array_count(a); ++i)
        pending.push_back({a[i], it.shape == 'A' ? 'a' : 'v', it.depth + 1});
      continue;
    }
    const int kind = node_kind(it.value);
    const char* layout = kind >= 0 ? kLayouts[static_cast<size_t>(kind)] : nullptr;
    if (kind < 0) continue;
    // A name counts as a level although it has no operands to follow; literals and keywords were
    // skipped above and add none.
    deepest = std::max(deepest, it.depth);
    if (!layout) continue;
    const auto* node = reinterpret_cast<const cell_word_t*>(it.value);
    const size_t n = int_array_count(node) - 1;
    // A chain of AND or OR (an id filter, an IN list) is a flat list however long: an
    // operand of the same operator adds no level (the compiler and the restriction walk
    // such chains without recursing down them).
    const bool chain = kind == 30 || kind == 31;
    for (size_t i = 0; i < n && layout[i]; ++i) {
      // With names a, b and c, 30(30(a, b), c) has depth 2: both kind 30 nodes stand at level 1
      // and the names at level 2. A kind 31 node under a kind 30 node does add a level.
      const bool same = chain && node_kind(node[i + 1]) == kind;
      pending.push_back({node[i + 1], layout[i], same ? it.depth : it.depth + 1});
    }
  }
  return deepest;
}

}  // namespace

size_t ttm_tree_depth(cell_word_t value) { return tree_depth(value, 'v'); }

// The statement array is itself level 1, so a program whose one statement holds only literals has
// depth 2, and a null program has depth 0.
size_t ttm_program_depth(const cell_word_t* program) {
  return tree_depth(reinterpret_cast<cell_word_t>(program), 'a');
}

std::string dump_ttm_tree(cell_word_t value) {
  std::string out;
  dump_value(out, value, 'v');
  return out;
}

std::string dump_ttm_program(const cell_word_t* program) {
  std::string out;
  if (!program) return out;
  for (size_t i = 0; i < int_array_count(program); ++i) {
    out += dump_ttm_tree(program[i]);
    out += "\n";
  }
  return out;
}

int ttm_node_kind(cell_word_t value) { return node_kind(value); }

std::vector<cell_word_t> ttm_chain_operands(int kind, cell_word_t node) {
  std::vector<cell_word_t> operands;
  std::vector<cell_word_t> pending{node};
  while (!pending.empty()) {
    const cell_word_t n = pending.back();
    pending.pop_back();
    if (node_kind(n) == kind) {
      // The right operand is pushed first so that the left one is popped first. For 30(30(a, b),
      // c) the results come out as a, b, c; a node of another kind comes back as its own single
      // operand.
      pending.push_back(ttm_operand(n, 2));
      pending.push_back(ttm_operand(n, 1));
    } else {
      operands.push_back(n);
    }
  }
  return operands;
}

// The word must already be known to be a node or array, as it is not checked here. Index 0 gives
// the kind.
cell_word_t ttm_operand(cell_word_t node, size_t i) {
  const auto* n = reinterpret_cast<const cell_word_t*>(node);
  return i < int_array_count(n) ? n[i] : 0;
}

std::vector<cell_word_t> ttm_array_values(cell_word_t value) {
  const cell_word_t* a = as_array(value);
  if (a == nullptr || is_ttm_keyword_text(reinterpret_cast<const void*>(value))) return {};
  return {a, a + int_array_count(a)};
}

}  // namespace qzd

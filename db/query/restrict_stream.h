// Restriction of a stream by a WHERE condition, and the choice of index cursors for it.
//
// The condition is compiled to code that every delivered row must pass. At compile time it
// is also read as a tree of AND, OR and NOT over leaf predicates, brought into disjunctive
// normal form (an OR of ANDs of literals, a literal being a leaf under zero or more NOTs),
// and planned: comparisons of an indexed column with a value and calls of the index
// predicates ("sp_", "ft_", "rx_") become index lookups, combined by intersection within a
// conjunction and by union across disjuncts. A disjunct without a lookup leaves the whole
// condition without one. Leaves are the same predicate only when they stand for the same
// expression node (normalisation copies leaves; it never merges equal texts).
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "db/base/arena.h"
#include "db/query/cstream.h"

namespace qzd {

// --- condition trees --------------------------------------------------------------------

struct condition_node_t {
  enum kind_t { kLeaf = 0, kAnd = 1, kOr = 2, kNot = 3 };
  int kind = kLeaf;
  cell_word_t leaf = 0;  // the expression node a leaf stands for (0 for none)
  condition_node_t* left = nullptr;
  condition_node_t* right = nullptr;  // a NOT keeps its operand here
};

// Owns the nodes of one analysis; they all go when the pool goes.
class condition_pool_t {
 public:
  condition_node_t* make(int kind, cell_word_t leaf = 0, condition_node_t* left = nullptr,
                         condition_node_t* right = nullptr);
  // A copy whose leaves stand for the same expressions.
  condition_node_t* copy(const condition_node_t* node);
  size_t size() const { return nodes_.size(); }

 private:
  std::deque<condition_node_t> nodes_;
};

// Conjunctions that the negation of a normal form may build at most.
inline constexpr long kNegationCombinationCap = 10000;

condition_node_t* build_condition_tree(condition_pool_t& pool, cell_word_t expression);
bool is_normal_form(const condition_node_t* node);
// NOT of a normal form as a normal form; null when it would need more than the cap of
// conjunctions, or when it is always true.
condition_node_t* negate_dnf(condition_pool_t& pool, condition_node_t* dnf);
// The equivalent normal form without contradictory disjuncts; null when there is none (no
// index can be used).
condition_node_t* normalise_condition(condition_pool_t& pool, condition_node_t* node);
// The tree as text: leaves by the number of their first appearance in `leaves` (which the
// call fills), "!x", "(a & b)", "(a | b)".
std::string dump_condition(const condition_node_t* node, std::vector<cell_word_t>& leaves);

// --- index plans ------------------------------------------------------------------------

struct index_plan_t {
  enum kind_t { kComparison, kRowId, kSpatial, kFullText, kRouting, kUnion, kIntersection };
  kind_t kind = kComparison;
  int column = -1;        // source column, -1 for the source as a whole
  int comparison = 0;     // 19 = .. 24 <=, as applied to the column
  std::u16string predicate;  // upper-case built-in name for the predicate lookups
  std::vector<cell_word_t> values;  // expression nodes of the operands, in order
  std::vector<int> value_types;     // the type each operand is converted to
  bool field_only = false;          // full text: only the field of the column named
  // The operands' compiled code (each leaves one cell of its type), filled by the compiler.
  std::vector<const code_word_t*> codes;
  std::vector<std::unique_ptr<index_plan_t>> subs;
};

// The index plan of a WHERE condition over the source; null when no index answers it.
// Raises the compile errors of the lookups. Disables a spatial column that its index
// answers only when the predicate is not tested on the rows (never here: the predicates
// test their rows exactly).
std::unique_ptr<index_plan_t> plan_restriction(cstream_t& source, cell_word_t condition);
// The plan as text, for logs and tests: "=COL", "sp(COL)", "ft(COL)", "rx(COL)", "and(..)",
// "or(..)"; "none" for null.
std::string dump_index_plan(const index_plan_t* plan, cstream_t& source);

// --- the stream -------------------------------------------------------------------------

class planned_search_t;
class result_cursor_t;

// Delivers the source rows for which the condition code leaves a non-null, non-zero int.
//
// With an index plan over a stored table, `open` runs the plan's index cursors and collects
// the candidate row ids, sorted ascending (except a route's edges, which keep route order);
// `next` positions the source on each candidate in turn and tests the condition there. A
// candidate the table does not hold is passed over. Over a stream that cannot be positioned
// by row id (an index or choice stream), the plan's search cursor is handed to that stream at
// construction, and the restriction tests the rows it delivers.
class restrict_cstream_t final : public forwarding_cstream_t {
 public:
  restrict_cstream_t(cstream_t& source, const code_word_t* condition, std::unique_ptr<index_plan_t> plan);
  ~restrict_cstream_t() override;
  int64_t row_id() override { return rejected_ ? -1 : source_.row_id(); }
  bool open(vm_t& vm) override;
  bool seek(int64_t row_id) override;
  bool next(vm_t& vm) override;
  bool close(vm_t& vm) override;
  const index_plan_t* plan() const { return plan_.get(); }
  // The candidates of the last open, or -1 when it scanned the source.
  long candidate_count() const;

 private:
  bool pass(vm_t& vm);

  const code_word_t* condition_;
  std::unique_ptr<index_plan_t> plan_;
  std::unique_ptr<planned_search_t> search_;
  std::unique_ptr<result_cursor_t> results_;  // the search handed to the source
  vm_t* vm_ = nullptr;                        // the machine of the current open
  bool rejected_ = false;                     // the row sought fails the condition
  bool handed_ = false;
  bool use_index_ = false;
  std::vector<int64_t> candidates_;
  size_t position_ = 0;
};

}  // namespace qzd

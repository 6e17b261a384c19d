/*
 * Narrows a row stream to the rows whose compiled condition is non-null and non-zero, using
 * indexes where it can. Planning turns the condition into a tree, brings it to an OR of ANDs
 * within a size cap, and derives index lookups from it. Opening the stream runs those lookups on
 * the caller's machine and gathers row ids, and the condition is run again on the rows they lead
 * to, because a plan may give more rows than match. The plan's operands must be compiled before
 * the first open that uses an index.
 */
#include "db/query/restrict_stream.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/engine_error.h"
#include "db/index/index_cursors.h"
#include "core/str.h"
#include "db/query/builtin_registry.h"
#include "db/query/chew_stream.h"
#include "db/query/shape_clip.h"
#include "db/query/ttm_lexer.h"
#include "db/query/ttm_tree.h"

namespace qzd {

namespace {

// --- reading expression nodes -----------------------------------------------------------


// The name of a name node (kind 2 or 3); empty for anything else.
std::u16string_view reference_name(cell_word_t node) {
  const int kind = ttm_node_kind(node);
  if (kind != 2 && kind != 3) return {};
  const auto* text = reinterpret_cast<const char16_t*>(ttm_operand(node, 1));
  // The view points into the text the node refers to, so it must not be kept longer than the
  // expression tree.
  return text ? std::u16string_view(text) : std::u16string_view();
}

// The built-in a call node names, when the registry knows it as an index predicate.
const builtin_entry_t* index_predicate_of(cell_word_t leaf) {
  if (ttm_node_kind(leaf) != 1) return nullptr;
  const std::u16string_view name = reference_name(ttm_operand(leaf, 1));
  if (name.empty()) return nullptr;
  const builtin_entry_t* entry = builtin_lookup(name);
  // An unknown name and a built-in of another kind both give null, so such a call gets no plan and
  // stays a filter for the condition to evaluate.
  return entry && (entry->kind == 2 || entry->kind == kBuiltinIndexPredicate) ? entry : nullptr;
}

// --- normal forms as lists: an OR of ANDs of (leaf, negated) literals --------------------

using literal_t = std::pair<const condition_node_t*, bool>;
using conjunction_t = std::vector<literal_t>;
using dnf_t = std::vector<conjunction_t>;

// Leaves are matched by node or by their non-zero leaf word, not by comparing expressions. Two
// nodes made for the same leaf word count as equal, while two equal-looking expressions held under
// different words do not.
bool same_leaf(const condition_node_t* a, const condition_node_t* b) { return a == b || (a->leaf && a->leaf == b->leaf); }

bool contains(const conjunction_t& c, const literal_t& l) {
  return std::any_of(c.begin(), c.end(),
                     [&](const literal_t& x) { return x.second == l.second && same_leaf(x.first, l.first); });
}

// Looks for a literal together with its own negation, such as a AND NOT a, which no row can
// satisfy. The search is quadratic in the length of the conjunction.
bool contradictory(const conjunction_t& c) {
  for (const literal_t& l : c)
    if (contains(c, {l.first, !l.second})) return true;
  return false;
}

// NOT of D: one literal negated from each kept conjunction, every combination; nullopt when
// more than the cap of combinations would be built or when NOT D is always true.
std::optional<dnf_t> negate_lists(const dnf_t& d) {
  std::vector<conjunction_t> lists;
  long product = 1;
  for (const conjunction_t& c : d) {
    // A conjunction that is always false adds nothing to D, so leaving it out does not change NOT
    // D and keeps the number of combinations down.
    if (contradictory(c)) continue;
    conjunction_t negated;
    for (const literal_t& l : c) negated.push_back({l.first, !l.second});
    const long n = static_cast<long>(negated.size());
    if (n == 0) return std::nullopt;  // an empty conjunction is true; its negation false
    // Dividing the cap instead of multiplying the product keeps the test free of overflow: with
    // integers, cap / n < product holds exactly when product * n would exceed the cap.
    if (kNegationCombinationCap / n < product) return std::nullopt;
    product *= n;
    lists.push_back(std::move(negated));
  }
  // Nothing was kept, so D is false for all rows and NOT D is always true, which an OR of ANDs
  // without an empty conjunction cannot express.
  if (lists.empty()) return std::nullopt;
  dnf_t out;
  // Works like an odometer with one wheel per kept conjunction, the last wheel turning fastest.
  // For (a AND b) OR c the wheels are [!a, !b] and [!c], and the result is (!a AND !c) OR (!b AND
  // !c).
  std::vector<size_t> pick(lists.size(), 0);
  for (;;) {
    conjunction_t c;
    for (size_t i = 0; i < lists.size(); ++i)
      if (!contains(c, lists[i][pick[i]])) c.push_back(lists[i][pick[i]]);
    out.push_back(std::move(c));
    // A wheel that reaches its size goes back to 0 and carries into the wheel on its left. When
    // the carry runs off the first wheel, i is 0 and all combinations have been built.
    size_t i = lists.size();
    while (i > 0 && ++pick[i - 1] == lists[i - 1].size()) pick[--i] = 0;
    if (i == 0) break;
  }
  return out;
}

// Works bottom up and gives nullopt as soon as a part is missing or too large, so one oversized
// branch gives up the whole normal form. The literals point at nodes of the tree without owning
// them, so the pool has to outlive the lists.
std::optional<dnf_t> to_lists(const condition_node_t* n) {
  if (!n) return std::nullopt;
  switch (n->kind) {
    case condition_node_t::kLeaf:
      return dnf_t{{{n, false}}};
    case condition_node_t::kNot: {
      const condition_node_t* r = n->right;
      if (!r) return std::nullopt;
      // Two NOTs in a row cancel, so the walk goes on below both. This avoids expanding and
      // negating the same subtree twice, which could hit the cap for no gain.
      if (r->kind == condition_node_t::kNot) return to_lists(r->right);
      if (r->kind == condition_node_t::kLeaf) return dnf_t{{{r, true}}};
      std::optional<dnf_t> inner = to_lists(r);
      if (!inner) return std::nullopt;
      return negate_lists(*inner);
    }
    case condition_node_t::kOr: {
      std::optional<dnf_t> l = to_lists(n->left);
      std::optional<dnf_t> r = to_lists(n->right);
      if (!l || !r) return std::nullopt;
      // An OR just puts the two lists one after the other, so its size is the sum of the sides: 3
      // and 4 conjunctions give 7.
      if (l->size() + r->size() > static_cast<size_t>(kNegationCombinationCap)) return std::nullopt;
      l->insert(l->end(), r->begin(), r->end());
      return l;
    }
    case condition_node_t::kAnd: {
      std::optional<dnf_t> l = to_lists(n->left);
      std::optional<dnf_t> r = to_lists(n->right);
      if (!l || !r) return std::nullopt;
      // Distribution multiplies the disjuncts: bounded like a negation.
      if (l->size() * r->size() > static_cast<size_t>(kNegationCombinationCap)) return std::nullopt;
      // Pairs each conjunction on the left with each on the right: (a OR b) AND (c OR d) becomes
      // ac, ad, bc, bd. A literal already present is not added again, but contradictory results
      // stay in and are left for the callers to drop.
      dnf_t out;
      for (const conjunction_t& a : *l)
        for (const conjunction_t& b : *r) {
          conjunction_t c = a;
          for (const literal_t& x : b)
            if (!contains(c, x)) c.push_back(x);
          out.push_back(std::move(c));
        }
      return out;
    }
    default:
      return std::nullopt;
  }
}

// Runs of at most this many operands of one operator are built left-deep; longer runs
// become balanced trees of such runs, so that every walk over a condition recurses only
// logarithmically deep in the length of an id filter or an IN list.
constexpr size_t kLeftDeepRun = 32;

condition_node_t* join_nodes(condition_pool_t& pool, int kind, const std::vector<condition_node_t*>& items,
                             size_t from, size_t to) {
  // The range must not be empty, since items[from] is read at once. The overload without a range
  // checks for that, and splitting a range longer than the run length leaves both halves
  // non-empty.
  if (to - from <= kLeftDeepRun) {
    condition_node_t* out = items[from];
    for (size_t i = from + 1; i < to; ++i) out = pool.make(kind, 0, out, items[i]);
    return out;
  }
  // The left half gets the extra operand of an odd count: 33 operands split into 17 and 16, each
  // then built left-deep. The order of the operands is kept, so flattening the tree again gives
  // them in their original sequence.
  const size_t middle = from + (to - from + 1) / 2;
  condition_node_t* left = join_nodes(pool, kind, items, from, middle);
  condition_node_t* right = join_nodes(pool, kind, items, middle, to);
  return pool.make(kind, 0, left, right);
}

condition_node_t* join_nodes(condition_pool_t& pool, int kind, const std::vector<condition_node_t*>& items) {
  return items.empty() ? nullptr : join_nodes(pool, kind, items, 0, items.size());
}

condition_node_t* literal_tree(condition_pool_t& pool, const literal_t& l) {
  // Builds new nodes instead of reusing the literal's own, so the resulting tree shares no nodes
  // with the one it was derived from. The leaf word is carried over, which keeps same_leaf true
  // between the two.
  condition_node_t* leaf = pool.make(condition_node_t::kLeaf, l.first->leaf);
  return l.second ? pool.make(condition_node_t::kNot, 0, nullptr, leaf) : leaf;
}

// AND of each conjunction, OR of the conjunctions (left-deep runs, see join_nodes).
condition_node_t* lists_tree(condition_pool_t& pool, const dnf_t& d) {
  std::vector<condition_node_t*> disjuncts;
  for (const conjunction_t& c : d) {
    std::vector<condition_node_t*> literals;
    for (const literal_t& l : c) literals.push_back(literal_tree(pool, l));
    // An empty conjunction has no tree and is skipped, and an empty list of disjuncts gives null.
    // Callers therefore get null both for a failed conversion and for a condition with nothing
    // left in it.
    if (condition_node_t* conj = join_nodes(pool, condition_node_t::kAnd, literals)) disjuncts.push_back(conj);
  }
  return join_nodes(pool, condition_node_t::kOr, disjuncts);
}

// --- planning ---------------------------------------------------------------------------

int mirror(int op) {
  switch (op) {
    case 21: return 22;
    case 22: return 21;
    case 23: return 24;
    case 24: return 23;
    default: return op;
  }
}

std::unique_ptr<index_plan_t> plan_comparison(cstream_t& source, cell_word_t leaf, bool negated) {
  int op = ttm_node_kind(leaf);
  cell_word_t column_side = ttm_operand(leaf, 1);
  cell_word_t value_side = ttm_operand(leaf, 2);
  // The plan is always written as column, operator, value. When the left side is not a kind 2 name
  // the sides are swapped, and when neither side is one no index can serve the comparison.
  if (ttm_node_kind(column_side) != 2) {
    if (ttm_node_kind(value_side) != 2) return nullptr;
    std::swap(column_side, value_side);
    op = mirror(op);
  }
  const int column = source.find_column(reference_name(column_side));
  // An unknown column is an error here, not merely a comparison without an index, so a misspelt
  // name is reported while planning.
  if (column < 0) raise_error("illegal colname in restrict");
  const int type = source.column_type(column);
  const int index = source.index_kind(column);
  // The row id itself is answered by walking the table's ids; an object-id column of the
  // data holds other values and goes through its key index like any other column.
  const bool row_id = type == kTypeObjectId && index == 6;
  if (!row_id && index != 1 && index != 3) return nullptr;
  auto plan = std::make_unique<index_plan_t>();
  plan->kind = row_id ? index_plan_t::kRowId : index_plan_t::kComparison;
  plan->column = column;
  // The cursor has no separate flag for a negation, so a NOT around the comparison is folded into
  // the operator itself.
  plan->comparison = negated ? negate_comparison(op) : op;
  plan->values.push_back(value_side);
  plan->value_types.push_back(type);
  return plan;
}

// The source column that argument 0 names, checked with the lookup's messages.
int column_argument(cstream_t& source, const std::vector<cell_word_t>& args, const char* not_a_name,
                    const char* unknown) {
  // Checks that there is an argument before looking at it, so an empty argument list is reported
  // with the same message as a first argument that is not a name.
  if (args.empty() || ttm_node_kind(args[0]) != 2) raise_error(not_a_name);
  const int column = source.find_column(reference_name(args[0]));
  if (column < 0) raise_error(unknown);
  return column;
}

std::unique_ptr<index_plan_t> plan_predicate(cstream_t& source, cell_word_t leaf, const builtin_entry_t& entry) {
  // The first three characters of the registered name choose the index family. Malformed arguments
  // raise an error, while a named column that lacks the right index gives null, which leaves the
  // predicate to the condition.
  const std::vector<cell_word_t> args = ttm_array_values(ttm_operand(leaf, 2));
  const std::u16string_view prefix = std::u16string_view(entry.name).substr(0, 3);
  auto plan = std::make_unique<index_plan_t>();
  plan->predicate = entry.name;
  if (prefix == u"SP_") {
    if ((entry.arity != 5 && entry.arity != 2) || (args.size() != 5 && args.size() != 2))
      raise_error("illegal args in spatial lookup");
    const int column = column_argument(source, args, "first arg in spatial predicat should be spatial column name",
                                       "illegal colname in spatial lookup");
    const int index = source.index_kind(column);
    if (index != 3 && index != 5) return nullptr;
    plan->kind = index_plan_t::kSpatial;
    plan->column = column;
    // The first argument has already been resolved to the column, so the rest are the operands:
    // one for the two-argument form and four for the five-argument form. The planned search later
    // tells the two apart by this count.
    plan->values.assign(args.begin() + 1, args.end());
    plan->value_types.assign(plan->values.size(), entry.arity == 5 ? 6 : 8);
    return plan;
  }
  if (prefix == u"FT_") {
    plan->kind = index_plan_t::kFullText;
    plan->value_types.push_back(7);
    // For these sources the first argument is taken as the operand and no column is resolved. The
    // column stays negative, which makes fulltext_mask ask the source for the fields it has
    // chosen.
    if (source.kind() != 1) {
      if (args.empty()) raise_error("illegal args in freetext lookup");
      plan->values.push_back(args[0]);
      return plan;
    }
    if (args.size() == 1) {
      // Without a named column the first one carrying a full-text index is used. The test on
      // plan->column in the loop header stops the scan at that first hit.
      for (int c = 0; c < source.column_count() && plan->column < 0; ++c)
        if (source.index_kind(c) == 4) plan->column = c;
      if (plan->column < 0) raise_error("table doesn't have any freetext index");
      plan->values.push_back(args[0]);
      return plan;
    }
    if (args.size() != 2) raise_error("illegal args in freetext lookup");
    const int column = column_argument(source, args, "first arg in freetext predicat should be spatial column name",
                                       "illegal colname in freetext lookup");
    if (source.index_kind(column) != 4) return nullptr;
    plan->column = column;
    // With a named column the search is limited to that field. With the one-argument form the
    // column just locates the index, and all fields of the matching tables are searched.
    plan->field_only = true;
    plan->values.push_back(args[1]);
    return plan;
  }
  if (prefix == u"RX_") {
    plan->kind = index_plan_t::kRouting;
    plan->value_types.assign(entry.param_types.begin(), entry.param_types.end());
    // The routing cursor is built from exactly four operands, so the list of types is cut or
    // padded to match.
    plan->value_types.resize(4, 6);
    if (args.size() == 4) {
      plan->values = args;
      return plan;
    }
    if (args.size() != 5) raise_error("illegal args in routing lookup");
    const int column = column_argument(source, args, "first arg in freetext predicat should be spatial column name",
                                       "illegal colname in freetext lookup");
    if (source.index_kind(column) != 5) return nullptr;
    plan->column = column;
    plan->values.assign(args.begin() + 1, args.end());
    return plan;
  }
  return nullptr;
}

std::unique_ptr<index_plan_t> plan_literal(cstream_t& source, const condition_node_t* node) {
  bool negated = false;
  // Peels off nested NOTs and keeps their parity, so NOT NOT x > 5 is planned as x > 5. Anything
  // other than a leaf under them, such as a NOT over an OR, gives no plan.
  while (node && node->kind == condition_node_t::kNot) {
    negated = !negated;
    node = node->right;
  }
  if (!node || node->kind != condition_node_t::kLeaf || !node->leaf) return nullptr;
  const int kind = ttm_node_kind(node->leaf);
  if (kind == 1) {
    const builtin_entry_t* entry = index_predicate_of(node->leaf);
    // The parity is not passed on for a call. plan_restriction runs check_negations first, so an
    // index predicate that gets here stands under an even number of NOTs.
    return entry ? plan_predicate(source, node->leaf, *entry) : nullptr;
  }
  if (kind >= 19 && kind <= 24) return plan_comparison(source, node->leaf, negated);
  return nullptr;
}

// Flattens nested nodes of one operator into their operands from left to right, so (a AND b) AND c
// gives a, b, c. Nodes of the given kind need both children, as they are followed without a null
// check.
void collect(const condition_node_t* node, int kind, std::vector<const condition_node_t*>& out) {
  if (node->kind == kind) {
    collect(node->left, kind, out);
    collect(node->right, kind, out);
  } else {
    out.push_back(node);
  }
}

std::unique_ptr<index_plan_t> combine(index_plan_t::kind_t kind, std::vector<std::unique_ptr<index_plan_t>> subs) {
  // An empty list means no index applies, and a single sub-plan is returned bare. A union or
  // intersection therefore has at least two branches.
  if (subs.empty()) return nullptr;
  if (subs.size() == 1) return std::move(subs.front());
  auto plan = std::make_unique<index_plan_t>();
  plan->kind = kind;
  plan->subs = std::move(subs);
  return plan;
}

std::unique_ptr<index_plan_t> plan_conjunction(cstream_t& source, const condition_node_t* node) {
  std::vector<const condition_node_t*> operands;
  collect(node, condition_node_t::kAnd, operands);
  std::vector<std::unique_ptr<index_plan_t>> subs;
  // Operands without an index are left out instead of failing the plan. For a = 1 AND f(b) with an
  // index on a alone, the plan is the lookup on a; it yields too many rows, never too few, and the
  // condition removes the excess.
  for (const condition_node_t* o : operands)
    if (auto p = plan_literal(source, o)) subs.push_back(std::move(p));
  return combine(index_plan_t::kIntersection, std::move(subs));
}

std::unique_ptr<index_plan_t> plan_disjunction(cstream_t& source, const condition_node_t* node) {
  if (!node) return nullptr;
  std::vector<const condition_node_t*> disjuncts;
  collect(node, condition_node_t::kOr, disjuncts);
  std::vector<std::unique_ptr<index_plan_t>> subs;
  for (const condition_node_t* d : disjuncts) {
    auto p = plan_conjunction(source, d);
    // Leaving a branch out of a union would lose rows that match through that branch alone, and
    // running the condition later cannot bring them back.
    if (!p) return nullptr;  // a union needs every branch
    subs.push_back(std::move(p));
  }
  return combine(index_plan_t::kUnion, std::move(subs));
}

// A plan over any AND/OR tree, used where the normal form would be too large: an AND
// intersects what its operands' indexes give (operands without one only filter), an OR
// unites its operands' (each needs one).
std::unique_ptr<index_plan_t> plan_tree(cstream_t& source, const condition_node_t* node) {
  if (!node) return nullptr;
  if (node->kind == condition_node_t::kOr || node->kind == condition_node_t::kAnd) {
    const bool any = node->kind == condition_node_t::kOr;
    std::vector<const condition_node_t*> operands;
    collect(node, node->kind, operands);
    std::vector<std::unique_ptr<index_plan_t>> subs;
    for (const condition_node_t* o : operands) {
      auto p = plan_tree(source, o);
      if (p) subs.push_back(std::move(p));
      else if (any) return nullptr;
    }
    return combine(any ? index_plan_t::kUnion : index_plan_t::kIntersection, std::move(subs));
  }
  // Leaves and NOTs end here. A NOT over an AND or OR gets no plan, since the tree is not
  // rewritten on this path; under an AND it then just filters, and under an OR it gives up the
  // union.
  return plan_literal(source, node);
}

// Refuses an index predicate under an odd number of NOTs: its index cannot give the rows
// that do not match, and answering "true" there would turn the NOT into "false".
void check_negations(const condition_node_t* node, bool negated) {
  if (!node) return;
  switch (node->kind) {
    case condition_node_t::kLeaf:
      // The walk covers the tree as it was written, before any rewriting, so a predicate is
      // refused even where no index would have been used for it. An even number of NOTs is
      // allowed.
      if (negated && index_predicate_of(node->leaf)) raise_error("index predicate can not be negated");
      return;
    case condition_node_t::kNot:
      check_negations(node->right, !negated);
      return;
    default:
      check_negations(node->left, negated);
      check_negations(node->right, negated);
  }
}

}  // namespace

condition_node_t* condition_pool_t::make(int kind, cell_word_t leaf, condition_node_t* left,
                                         condition_node_t* right) {
  // The address returned is stored as a child link in other nodes, so nodes_ must keep its
  // elements in place as it grows.
  nodes_.push_back({kind, leaf, left, right});
  return &nodes_.back();
}

condition_node_t* condition_pool_t::copy(const condition_node_t* node) {
  if (!node) return nullptr;
  // The left side first, in statements of their own: the pool's order does not depend on
  // the compiler's order of evaluating arguments.
  condition_node_t* left = copy(node->left);
  condition_node_t* right = copy(node->right);
  return make(node->kind, node->leaf, left, right);
}

// Node kinds 30, 31 and 33 become AND, OR and NOT. Anything else is kept whole as a leaf holding
// the expression word, to be looked at when the plan is made.
condition_node_t* build_condition_tree(condition_pool_t& pool, cell_word_t e) {
  switch (ttm_node_kind(e)) {
    case 30:
    case 31: {
      // The operands of the whole chain of this operator in order, gathered without
      // recursing down it (an id filter holds thousands).
      const int kind = ttm_node_kind(e);
      std::vector<condition_node_t*> operands;
      for (const cell_word_t n : ttm_chain_operands(kind, e)) operands.push_back(build_condition_tree(pool, n));
      return join_nodes(pool, kind == 30 ? condition_node_t::kAnd : condition_node_t::kOr, operands);
    }
    case 33:
      return pool.make(condition_node_t::kNot, 0, nullptr, build_condition_tree(pool, ttm_operand(e, 1)));
    default:
      return pool.make(condition_node_t::kLeaf, e);
  }
}

bool is_normal_form(const condition_node_t* n) {
  if (!n) return false;
  switch (n->kind) {
    case condition_node_t::kLeaf:
      return !n->left && !n->right;
    case condition_node_t::kNot:
      // The recursive test comes first because it rejects a null child, which makes the look at
      // the child's kind valid. Stacked NOTs over a leaf are accepted, since plan_literal resolves
      // them.
      return !n->left && is_normal_form(n->right) &&
             (n->right->kind == condition_node_t::kLeaf || n->right->kind == condition_node_t::kNot);
    case condition_node_t::kAnd:
      // Both sides must themselves be in normal form, so checking the direct children is enough to
      // rule out an OR at any depth below an AND.
      return is_normal_form(n->left) && is_normal_form(n->right) && n->left->kind != condition_node_t::kOr &&
             n->right->kind != condition_node_t::kOr;
    case condition_node_t::kOr:
      return is_normal_form(n->left) && is_normal_form(n->right);
    default:
      return false;
  }
}

// Null has several causes: the input could not be turned into lists, the negation would pass the
// cap, or the negation is always true or always false. Callers cannot tell these apart from the
// result.
condition_node_t* negate_dnf(condition_pool_t& pool, condition_node_t* dnf) {
  std::optional<dnf_t> d = to_lists(dnf);
  if (!d) return nullptr;
  std::optional<dnf_t> n = negate_lists(*d);
  return n ? lists_tree(pool, *n) : nullptr;
}

condition_node_t* normalise_condition(condition_pool_t& pool, condition_node_t* node) {
  std::optional<dnf_t> d = to_lists(node);
  if (!d) return nullptr;
  // Conjunctions that contradict themselves match no rows, and dropping them before planning keeps
  // them from needing an index. If none remain, the result is null, just as it is past the cap.
  std::erase_if(*d, contradictory);
  return lists_tree(pool, *d);
}

std::string dump_condition(const condition_node_t* n, std::vector<cell_word_t>& leaves) {
  if (!n) return "none";
  switch (n->kind) {
    case condition_node_t::kLeaf: {
      // A leaf gets the number of its position in the caller's list and keeps it when it is met
      // again. Passing the same list to several dumps makes their labels comparable, for instance
      // (L1 & !L2) before and (!L1 | L2) after a negation.
      auto it = std::find(leaves.begin(), leaves.end(), n->leaf);
      if (it == leaves.end()) it = leaves.insert(leaves.end(), n->leaf);
      std::string out = "L";
      out += std::to_string(it - leaves.begin() + 1);
      return out;
    }
    case condition_node_t::kNot: {
      std::string out = "!";
      out += dump_condition(n->right, leaves);
      return out;
    }
    default: {
      // Leaves are numbered in the order they are met: the left side first, in statements
      // of their own (the operands of one expression may be evaluated in either order).
      const std::string left = dump_condition(n->left, leaves);
      const std::string right = dump_condition(n->right, leaves);
      return "(" + left + (n->kind == condition_node_t::kAnd ? " & " : " | ") + right + ")";
    }
  }
}

std::unique_ptr<index_plan_t> plan_restriction(cstream_t& source, cell_word_t condition) {
  // The nodes live just for this call. That is enough because a plan holds expression words and
  // column numbers and has no pointers to the nodes.
  condition_pool_t pool;
  condition_node_t* tree = build_condition_tree(pool, condition);
  // Has to run before planning, because the later steps drop the parity of an index predicate and
  // would otherwise plan it as if it were not negated.
  check_negations(tree, false);
  if (!is_normal_form(tree)) {
    condition_node_t* normal = normalise_condition(pool, tree);
    // Past the cap of the normal form (an id filter under an AND), plan the tree as it is.
    if (!normal) return plan_tree(source, tree);
    tree = normal;
  }
  return plan_disjunction(source, tree);
}

std::string dump_index_plan(const index_plan_t* plan, cstream_t& source) {
  if (!plan) return "none";
  auto column = [&]() -> std::string {
    if (plan->column < 0) return "*";
    std::string out;
    // Characters outside ASCII are printed as a question mark, which keeps the dump single-byte
    // whatever the column is called.
    for (char16_t c : source.column_name(plan->column)) out += static_cast<char>(c < 0x80 ? c : '?');
    return out;
  };
  // Indexed by the comparison code less 19, so code 23 prints as >=. The codes stored in a plan
  // have to stay within 19 to 24.
  static constexpr const char* kOps[] = {"=", "<>", ">", "<", ">=", "<="};
  switch (plan->kind) {
    case index_plan_t::kComparison:
    case index_plan_t::kRowId:
      return std::string(kOps[plan->comparison - 19]) + column();
    case index_plan_t::kSpatial:
      return "sp(" + column() + ")";
    case index_plan_t::kFullText:
      return "ft(" + column() + ")";
    case index_plan_t::kRouting:
      return "rx(" + column() + ")";
    default: {
      std::string out = plan->kind == index_plan_t::kUnion ? "or(" : "and(";
      for (size_t i = 0; i < plan->subs.size(); ++i) {
        if (i) out += ',';
        out += dump_index_plan(plan->subs[i].get(), source);
      }
      return out + ")";
    }
  }
}

// --- running a plan ---------------------------------------------------------------------

namespace {

// The source stream as index cursors read it: each column's index through the stream's
// `open_index`, so that streams which renumber columns pass the right one down.
class stream_relation_t final : public relation_t {
 public:
  explicit stream_relation_t(cstream_t& stream) : stream_(stream) {}

  // Column numbers passed to this class are the stream's own. The lookups below translate them
  // through the entry that open_index returns and use at->column on the stored relation, so the
  // two numberings must not be mixed.
  int32_t column_number(const std::u16string& name) const override { return stream_.find_column(name); }
  int32_t value_kind(int32_t column) const override { return stream_.column_type(column); }
  ABTreeEntry* key_tree(int32_t column) override {
    const stream_index_t* at = index(column, 1);
    return at ? at->relation->key_tree(at->column) : nullptr;
  }
  BTree2dRectSpatial* spatial_index(int32_t column) override {
    const stream_index_t* at = index(column, 3);
    return at ? at->relation->spatial_index(at->column) : nullptr;
  }
  server_trx* transaction() override {
    const stream_index_t* at = index(-1, 0);
    return at ? at->relation->transaction() : nullptr;
  }
  bool next_existing_id(int64_t from, int64_t* id) override {
    const stream_index_t* at = index(-1, 6);
    return at && at->relation->next_existing_id(from, id);
  }
  std::unique_ptr<fulltext_index_t> open_fulltext_index(int32_t column) override {
    const stream_index_t* at = index(column, 4);
    return at ? at->relation->open_fulltext_index(at->column) : nullptr;
  }
  std::unique_ptr<routing_index_t> open_routing_index(int32_t column, const std::u16string& locator) override {
    const stream_index_t* at = index(column, 5);
    return at ? at->relation->open_routing_index(at->column, locator) : nullptr;
  }
  bool fulltext_parts(int32_t column, std::vector<fulltext_part_t>& parts) override {
    const stream_index_t* at = index(column, 4);
    return at && at->relation->fulltext_parts(at->column, parts);
  }
  // Whether the stream reaches a stored relation at all.
  bool available() { return index(-1, 0) != nullptr; }

 private:
  const stream_index_t* index(int32_t column, int kind) {
    // The stream is asked afresh on each call and nothing is cached here. An entry without a
    // relation counts as no index; column -1 is passed where no particular column is meant.
    const auto* at = static_cast<const stream_index_t*>(stream_.open_index(column, kind));
    return at && at->relation ? at : nullptr;
  }

  cstream_t& stream_;
};

// The value of a machine cell of the type as an index operand; the cell keeps its value.
operand_cell_t operand_of_cell(const vm_cell_t& cell, int type) {
  operand_cell_t out;
  // A null cell, a class not handled below, or a pointer that is null or of another type leaves
  // the operand as it was default-constructed.
  if (cell.null) return out;
  switch (type_class_of(type)) {
    case kClassInt32:
      out.kind = operand_cell_t::kind_t::kInt;
      out.i = cell.i32();
      break;
    case kClassInt64:
      out.kind = operand_cell_t::kind_t::kInt;
      out.i = cell.i64();
      break;
    case kClassDouble:
      out.kind = operand_cell_t::kind_t::kDouble;
      out.d = cell.real();
      break;
    case kClassString:
      if (const auto* text = cell.ptr<sunvex::str_t>()) {
        out.kind = operand_cell_t::kind_t::kText;
        out.text = text->c_str();
      }
      break;
    case kClassShape:
      if (const auto* value = dynamic_cast<const shape_value_t*>(cell.ptr<vm_object_t>())) {
        out.kind = operand_cell_t::kind_t::kShape;
        // A shape already in memory is used directly, while a stored one is loaded at this point.
        // If the load fails, the operand becomes null instead of carrying an incomplete shape.
        if (!value->stored) out.shape = value->shape;
        else if (!value->stored->load_shape(out.shape, nullptr)) out.kind = operand_cell_t::kind_t::kNull;
      }
      break;
    default:
      break;
  }
  return out;
}

bool plan_has_route(const index_plan_t& plan) {
  if (plan.kind == index_plan_t::kRouting) return true;
  return std::any_of(plan.subs.begin(), plan.subs.end(), [](const auto& sub) { return plan_has_route(*sub); });
}

}  // namespace

// The index cursors of a plan over one source, with the operand machine their operands run
// on. Cursors are made at the first open, when the source can reach its stored relation.
class planned_search_t {
 public:
  // The cursors hold pointers to relation_ and closures over this object, so it must stay at one
  // address while they exist. The plan is held by reference and must outlive the search as well.
  planned_search_t(cstream_t& source, const index_plan_t& plan) : source_(source), plan_(plan), relation_(source) {}

  bool available() { return relation_.available(); }

  // Collects the candidates of the current operand values.
  void collect(vm_t& vm, bool sort, std::vector<int64_t>& out) {
    start(vm);
    out.clear();
    int64_t id = 0;
    while (cursor_->next(machine_, &id)) out.push_back(id);
    cursor_->close(machine_);
    // A union or a multi-part index may give an id more than once, and the row would then be
    // returned twice. Sorting also makes the rows come in id order. Without the flag the cursor's
    // own order is kept.
    if (sort) {
      std::sort(out.begin(), out.end());
      out.erase(std::unique(out.begin(), out.end()), out.end());
    }
  }

  void start(vm_t& vm) {
    // Set before the cursor opens, because the operand closures run their code on whatever machine
    // vm_ points to. Later opens reuse the cursor and evaluate the operands again.
    vm_ = &vm;
    if (!cursor_) cursor_ = build(plan_);
    cursor_->open(machine_);
  }
  idx_cursor_t& cursor() { return *cursor_; }
  operand_machine_t& machine() { return machine_; }
  void set_vm(vm_t& vm) { vm_ = &vm; }

 private:
  operand_code_t ttm_operand(const index_plan_t& plan, size_t i) {
    // Inside this class the name hides the free function ttm_operand. This one returns a closure
    // that runs operand i of the plan on the machine. Planning fills in values but not codes, so
    // an operand that was not compiled in between is reported here.
    if (i >= plan.codes.size() || !plan.codes[i]) raise_error("index operand not compiled");
    const code_word_t* code = plan.codes[i];
    const int type = i < plan.value_types.size() ? plan.value_types[i] : 0;
    return [this, code, type](operand_machine_t& machine) {
      vm_t& vm = *vm_;
      const size_t depth = vm.depth();
      vm.run_nested(code);
      // Operand code has to leave exactly one cell on the stack; anything else would make the pop
      // below take a cell that belongs to the surrounding program.
      if (vm.depth() != depth + 1) raise_error("index operand not on the stack");
      vm_cell_t& cell = vm.top();
      // The cell is converted first and freed afterwards, since the conversion reads text or a
      // shape through the cell's pointer.
      operand_cell_t value = operand_of_cell(cell, type);
      free_typed_cell(cell, type);
      vm.pop();
      machine.push(std::move(value));
    };
  }

  // The searchable fields of the full-text index for the source: every field (one operand)
  // or the column's field (two operands) of each part whose table the source's name
  // contains; over a choice stream, the fields it chose.
  ft_column_mask_t fulltext_mask(const index_plan_t& plan) {
    ft_column_mask_t mask;
    // A plan without a column relies on the source's choice. If the source has none, the mask goes
    // back as it was default-constructed.
    if (plan.column < 0) {
      size_t size = 0;
      const uint8_t* bits = source_.choice_bits(&size);
      if (bits) {
        mask.bits.assign(bits, bits + size);
        mask.tables = std::max(1, source_.choice_width());
      }
      return mask;
    }
    std::vector<fulltext_part_t> parts;
    if (!relation_.fulltext_parts(plan.column, parts) || parts.empty()) return mask;
    const size_t n = parts.size();
    size_t fields = 0;
    for (const fulltext_part_t& part : parts) fields = std::max(fields, part.fields.size());
    // Sized by the widest part, so a part with fewer fields leaves its remaining bits at 0. With 3
    // tables and up to 4 fields there are 12 bits, and 12 / 8 + 1 gives 2 bytes.
    mask.bits.assign(n * fields / 8 + 1, 0);
    mask.tables = static_cast<int32_t>(n);
    const std::u16string_view name = source_.name();
    const bool one_field = plan.field_only;
    const std::u16string_view column_name = one_field ? source_.column_name(plan.column) : std::u16string_view();
    for (size_t j = 0; j < n; ++j) {
      if (parts[j].table.empty() || name.find(parts[j].table) == std::u16string_view::npos) continue;
      for (size_t k = 0; k < parts[j].fields.size(); ++k) {
        if (one_field && parts[j].fields[k] != column_name) continue;
        // Bits are grouped by field, with one bit per table inside each group. For 3 tables, field
        // 2 of table 1 is bit 1 + 2 * 3 = 7, the top bit of byte 0.
        const size_t bit = j + k * n;
        mask.bits[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
      }
    }
    return mask;
  }

  std::unique_ptr<idx_cursor_t> build(const index_plan_t& plan) {
    // Turns the plan into a matching tree of cursors, recursing into the branches of a union or
    // intersection. All of them share the one relation and, when run, the one operand machine.
    switch (plan.kind) {
      case index_plan_t::kComparison:
        return std::make_unique<reg_idx_cursor_t>(ttm_operand(plan, 0), &relation_, plan.column, plan.comparison);
      case index_plan_t::kRowId:
        return std::make_unique<oid_idx_cursor_t>(ttm_operand(plan, 0), &relation_, plan.comparison);
      case index_plan_t::kSpatial:
        // Four values are taken as an extent with one operand code per value; otherwise the first
        // value is the single operand of the search.
        if (plan.values.size() == 4) {
          std::vector<operand_code_t> extent;
          for (size_t i = 0; i < 4; ++i) extent.push_back(ttm_operand(plan, i));
          return std::make_unique<sp_idx_cursor_t>(std::move(extent), &relation_, plan.column);
        }
        return std::make_unique<sp_idx_cursor_t>(ttm_operand(plan, 0), &relation_, plan.column);
      case index_plan_t::kFullText:
        return std::make_unique<ft_idx_cursor_t>(ttm_operand(plan, 0), &relation_, plan.column, fulltext_mask(plan));
      case index_plan_t::kRouting:
        return std::make_unique<rx_idx_cursor_t>(
            std::array<operand_code_t, 4>{ttm_operand(plan, 0), ttm_operand(plan, 1), ttm_operand(plan, 2), ttm_operand(plan, 3)},
            &relation_, plan.column, std::u16string(source_.name()), plan.predicate == u"RX_IS_EXACT_ROUTE");
      case index_plan_t::kUnion:
      case index_plan_t::kIntersection: {
        std::vector<std::unique_ptr<idx_cursor_t>> subs;
        for (const auto& sub : plan.subs) subs.push_back(build(*sub));
        if (plan.kind == index_plan_t::kUnion) return std::make_unique<orer_idx_cursor_t>(std::move(subs));
        return std::make_unique<ander_idx_cursor_t>(std::move(subs));
      }
    }
    raise_error("unknown index plan");
  }

  cstream_t& source_;
  const index_plan_t& plan_;
  stream_relation_t relation_;
  operand_machine_t machine_;
  // Declared after relation_ and machine_, so it is destroyed before the objects its cursors refer
  // to.
  std::unique_ptr<idx_cursor_t> cursor_;
  vm_t* vm_ = nullptr;
};

namespace {

// A search's result records as an index or choice stream reads them.
class search_result_cursor_t final : public result_cursor_t {
 public:
  // The flag must agree with the search's plan, because next_record casts the cursor to the
  // routing or the full-text type on the strength of it alone. The plan must be that lookup
  // itself, not a union or intersection containing it.
  search_result_cursor_t(planned_search_t& search, bool routing) : search_(search), routing_(routing) {}

  bool open(vm_t& vm) override {
    search_.start(vm);
    open_ = true;
    return true;
  }
  bool next_record(vm_t& vm) override {
    if (!open_) return false;
    // Operand code may run while records are read, so the search is pointed at the machine of the
    // current call, which need not be the one used at open.
    search_.set_vm(vm);
    if (routing_) return static_cast<rx_idx_cursor_t&>(search_.cursor()).next_row(search_.machine(), &route_row_);
    return static_cast<ft_idx_cursor_t&>(search_.cursor()).next_row(search_.machine(), &text_row_);
  }
  bool close(vm_t& vm) override {
    // Closing twice, or closing without an open, does nothing and reports success.
    if (!open_) return true;
    open_ = false;
    search_.set_vm(vm);
    return search_.cursor().close(search_.machine());
  }
  int column_count() const override { return routing_ ? 5 : 3; }
  int column_type(int column) const override { return routing_ ? rx_column_type(column) : ft_column_type(column); }
  std::u16string_view column_name(int column) const override {
    const char16_t* name = routing_ ? rx_column_name(column) : ft_column_name(column);
    return name ? std::u16string_view(name) : std::u16string_view();
  }
  void fetch(int column, vm_cell_t& out) override {
    // Starts from a blank cell and reads the record that the latest next_record left behind. A
    // column outside the range, or a route value that cannot be found, comes out as null.
    out = vm_cell_t{};
    if (!routing_) {
      switch (column) {
        case 0: out.set_i32(text_row_.tabid); return;
        case 1: out.set_i64(text_row_.oid); return;
        case 2: out.set_i32(text_row_.score); return;
        default: out.null = 1; return;
      }
    }
    const aggr_t& layout = route_result_layout();
    void* slot = nullptr;
    if (!route_row_ || !layout.value_ptr(*route_row_, column, &slot) || !slot) {
      out.null = 1;
      return;
    }
    switch (rx_column_type(column)) {
      // Type 2 values are held as 64-bit integers in the route row, like type 3, and are narrowed
      // to 32 bits on the way out.
      case 2: out.set_i32(static_cast<int32_t>(*static_cast<const int64_t*>(slot))); return;
      case 3: out.set_i64(*static_cast<const int64_t*>(slot)); return;
      case 6: out.set_real(static_cast<const double_value_t*>(slot)->value); return;
      default: out.null = 1; return;
    }
  }

 private:
  planned_search_t& search_;
  bool routing_;
  bool open_ = false;
  ft_result_t text_row_;
  const row_t* route_row_ = nullptr;
};

}  // namespace

restrict_cstream_t::restrict_cstream_t(cstream_t& source, const code_word_t* condition,
                                       std::unique_ptr<index_plan_t> plan)
    : forwarding_cstream_t(source), condition_(condition), plan_(std::move(plan)) {
  if (!plan_) return;
  search_ = std::make_unique<planned_search_t>(source_, *plan_);
  if (!(source_.kind() & 1)) {
    // The source reads the search's result records itself; another search over a stream
    // that cannot be positioned is left to the condition.
    handed_ = true;
    // handed_ is already set at this point, so for the other kinds of plan open collects no
    // candidates and the rows are filtered by the condition alone.
    if (plan_->kind != index_plan_t::kFullText && plan_->kind != index_plan_t::kRouting) return;
    results_ = std::make_unique<search_result_cursor_t>(*search_, plan_->kind == index_plan_t::kRouting);
    // The source receives a plain pointer while this stream keeps ownership, so results_ must
    // exist for as long as the source reads from it.
    source_.take_index_cursor(results_.get());
  }
}

// Defined in this file because planned_search_t is a complete type here, which deleting it through
// a smart pointer requires.
restrict_cstream_t::~restrict_cstream_t() = default;

long restrict_cstream_t::candidate_count() const {
  // The value -1 means the rows are being scanned without an index, which differs from 0, an index
  // search that found nothing.
  return use_index_ ? static_cast<long>(candidates_.size()) : -1;
}

bool restrict_cstream_t::open(vm_t& vm) {
  vm_ = &vm;
  rejected_ = false;
  use_index_ = false;
  candidates_.clear();
  position_ = 0;
  // Without a usable search, next walks the source and the condition does all the filtering, so
  // the result is the same and only the cost differs.
  if (!search_ || handed_ || !search_->available()) return true;
  // Operands are evaluated here, once per open, so the candidates reflect their values at this
  // moment. A plan with a route keeps the order in which the search delivers its rows instead of
  // sorting by id.
  search_->collect(vm, !plan_has_route(*plan_), candidates_);
  use_index_ = true;
  return true;
}

bool restrict_cstream_t::pass(vm_t& vm) {
  const size_t depth = vm.depth();
  vm.run_nested(condition_);
  if (vm.depth() != depth + 1) raise_error("restriction condition not on the stack");
  const vm_cell_t& cell = vm.top();
  // A null result counts as not matching, as a WHERE clause treats an unknown condition.
  const bool pass = !cell.null && cell.i32() != 0;
  vm.pop();
  return pass;
}

bool restrict_cstream_t::seek(int64_t row_id) {
  rejected_ = false;
  if (!source_.seek(row_id)) return false;
  // A restriction over this one positions rows through it: a row that fails this condition
  // shows no row id, and the caller passes it over like a row the table does not hold.
  if (source_.row_id() == row_id && vm_ && !pass(*vm_)) rejected_ = true;
  return true;
}

bool restrict_cstream_t::next(vm_t& vm) {
  rejected_ = false;
  for (;;) {
    if (use_index_) {
      if (position_ >= candidates_.size()) return false;
      // The position moves on before the candidate is checked, so a candidate that is skipped or
      // fails the condition is not tried again.
      const int64_t id = candidates_[position_++];
      if (!source_.seek(id)) return false;
      // A candidate the table does not hold (the seek went on to a later row) is passed over.
      if (source_.row_id() != id) continue;
    } else if (!source_.next(vm)) {
      return false;
    }
    // Runs for index candidates as well as scanned rows. The plan may have left out operands that
    // had no index, so being a candidate does not yet mean that the row matches.
    if (pass(vm)) return true;
  }
}

bool restrict_cstream_t::close(vm_t& vm) {
  candidates_.clear();
  return source_.close(vm);
}

}  // namespace qzd

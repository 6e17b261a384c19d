#include "db/query/restrict_stream.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/engine_error.h"
#include "db/index/index_cursors.h"
#include "db/query/builtin_registry.h"
#include "db/query/ttm_lexer.h"
#include "db/query/ttm_tree.h"

namespace qzd {

namespace {

// --- reading expression nodes -----------------------------------------------------------

constexpr auto node_kind = ttm_node_kind;
constexpr auto operand = ttm_operand;
constexpr auto array_values = ttm_array_values;

// The name of a name node (kind 2 or 3); empty for anything else.
std::u16string_view reference_name(cell_word_t node) {
  const int kind = node_kind(node);
  if (kind != 2 && kind != 3) return {};
  const auto* text = reinterpret_cast<const char16_t*>(operand(node, 1));
  return text ? std::u16string_view(text) : std::u16string_view();
}

// The built-in a call node names, when the registry knows it as an index predicate.
const builtin_entry_t* index_predicate_of(cell_word_t leaf) {
  if (node_kind(leaf) != 1) return nullptr;
  const std::u16string_view name = reference_name(operand(leaf, 1));
  if (name.empty()) return nullptr;
  const builtin_entry_t* entry = builtin_lookup(name);
  return entry && (entry->kind == 2 || entry->kind == kBuiltinIndexPredicate) ? entry : nullptr;
}

// --- normal forms as lists: an OR of ANDs of (leaf, negated) literals --------------------

using literal_t = std::pair<const condition_node_t*, bool>;
using conjunction_t = std::vector<literal_t>;
using dnf_t = std::vector<conjunction_t>;

bool same_leaf(const condition_node_t* a, const condition_node_t* b) { return a == b || (a->leaf && a->leaf == b->leaf); }

bool contains(const conjunction_t& c, const literal_t& l) {
  return std::any_of(c.begin(), c.end(),
                     [&](const literal_t& x) { return x.second == l.second && same_leaf(x.first, l.first); });
}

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
    if (contradictory(c)) continue;
    conjunction_t negated;
    for (const literal_t& l : c) negated.push_back({l.first, !l.second});
    const long n = static_cast<long>(negated.size());
    if (n == 0) return std::nullopt;  // an empty conjunction is true; its negation false
    if (kNegationCombinationCap / n < product) return std::nullopt;
    product *= n;
    lists.push_back(std::move(negated));
  }
  if (lists.empty()) return std::nullopt;
  dnf_t out;
  std::vector<size_t> pick(lists.size(), 0);
  for (;;) {
    conjunction_t c;
    for (size_t i = 0; i < lists.size(); ++i)
      if (!contains(c, lists[i][pick[i]])) c.push_back(lists[i][pick[i]]);
    out.push_back(std::move(c));
    size_t i = lists.size();
    while (i > 0 && ++pick[i - 1] == lists[i - 1].size()) pick[--i] = 0;
    if (i == 0) break;
  }
  return out;
}

std::optional<dnf_t> to_lists(const condition_node_t* n) {
  if (!n) return std::nullopt;
  switch (n->kind) {
    case condition_node_t::kLeaf:
      return dnf_t{{{n, false}}};
    case condition_node_t::kNot: {
      const condition_node_t* r = n->right;
      if (!r) return std::nullopt;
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

condition_node_t* literal_tree(condition_pool_t& pool, const literal_t& l) {
  condition_node_t* leaf = pool.make(condition_node_t::kLeaf, l.first->leaf);
  return l.second ? pool.make(condition_node_t::kNot, 0, nullptr, leaf) : leaf;
}

// Left-deep AND of each conjunction, left-deep OR of the conjunctions.
condition_node_t* lists_tree(condition_pool_t& pool, const dnf_t& d) {
  condition_node_t* out = nullptr;
  for (const conjunction_t& c : d) {
    condition_node_t* conj = nullptr;
    for (const literal_t& l : c) {
      condition_node_t* lit = literal_tree(pool, l);
      conj = conj ? pool.make(condition_node_t::kAnd, 0, conj, lit) : lit;
    }
    if (!conj) continue;
    out = out ? pool.make(condition_node_t::kOr, 0, out, conj) : conj;
  }
  return out;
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
  int op = node_kind(leaf);
  cell_word_t column_side = operand(leaf, 1);
  cell_word_t value_side = operand(leaf, 2);
  if (node_kind(column_side) != 2) {
    if (node_kind(value_side) != 2) return nullptr;
    std::swap(column_side, value_side);
    op = mirror(op);
  }
  const int column = source.find_column(reference_name(column_side));
  if (column < 0) raise_error("illegal colname in restrict");
  const int type = source.column_type(column);
  const int index = source.index_kind(column);
  const bool row_id = type == kTypeObjectId && (index == 1 || index == 3 || index == 6);
  if (!row_id && index != 1 && index != 3) return nullptr;
  auto plan = std::make_unique<index_plan_t>();
  plan->kind = row_id ? index_plan_t::kRowId : index_plan_t::kComparison;
  plan->column = column;
  plan->comparison = negated ? negate_comparison(op) : op;
  plan->value_type = type;
  plan->values.push_back(value_side);
  return plan;
}

// The source column that argument 0 names, checked with the lookup's messages.
int column_argument(cstream_t& source, const std::vector<cell_word_t>& args, const char* not_a_name,
                    const char* unknown) {
  if (args.empty() || node_kind(args[0]) != 2) raise_error(not_a_name);
  const int column = source.find_column(reference_name(args[0]));
  if (column < 0) raise_error(unknown);
  return column;
}

std::unique_ptr<index_plan_t> plan_predicate(cstream_t& source, cell_word_t leaf, const builtin_entry_t& entry) {
  const std::vector<cell_word_t> args = array_values(operand(leaf, 2));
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
    plan->values.assign(args.begin() + 1, args.end());
    return plan;
  }
  if (prefix == u"FT_") {
    plan->kind = index_plan_t::kFullText;
    if (source.kind() != 1) {
      if (args.empty()) raise_error("illegal args in freetext lookup");
      plan->values.push_back(args[0]);
      return plan;
    }
    if (args.size() == 1) {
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
    plan->values.push_back(args[1]);
    return plan;
  }
  if (prefix == u"RX_") {
    plan->kind = index_plan_t::kRouting;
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
  while (node && node->kind == condition_node_t::kNot) {
    negated = !negated;
    node = node->right;
  }
  if (!node || node->kind != condition_node_t::kLeaf || !node->leaf) return nullptr;
  const int kind = node_kind(node->leaf);
  if (kind == 1) {
    const builtin_entry_t* entry = index_predicate_of(node->leaf);
    return entry ? plan_predicate(source, node->leaf, *entry) : nullptr;
  }
  if (kind >= 19 && kind <= 24) return plan_comparison(source, node->leaf, negated);
  return nullptr;
}

void collect(const condition_node_t* node, int kind, std::vector<const condition_node_t*>& out) {
  if (node->kind == kind) {
    collect(node->left, kind, out);
    collect(node->right, kind, out);
  } else {
    out.push_back(node);
  }
}

std::unique_ptr<index_plan_t> combine(index_plan_t::kind_t kind, std::vector<std::unique_ptr<index_plan_t>> subs) {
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
    if (!p) return nullptr;  // a union needs every branch
    subs.push_back(std::move(p));
  }
  return combine(index_plan_t::kUnion, std::move(subs));
}

// Refuses an index predicate under an odd number of NOTs: its index cannot give the rows
// that do not match, and answering "true" there would turn the NOT into "false".
void check_negations(const condition_node_t* node, bool negated) {
  if (!node) return;
  switch (node->kind) {
    case condition_node_t::kLeaf:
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
  nodes_.push_back({kind, leaf, left, right});
  return &nodes_.back();
}

condition_node_t* condition_pool_t::copy(const condition_node_t* node) {
  if (!node) return nullptr;
  return make(node->kind, node->leaf, copy(node->left), copy(node->right));
}

condition_node_t* build_condition_tree(condition_pool_t& pool, cell_word_t e) {
  switch (node_kind(e)) {
    case 30:
      return pool.make(condition_node_t::kAnd, 0, build_condition_tree(pool, operand(e, 1)),
                       build_condition_tree(pool, operand(e, 2)));
    case 31:
      return pool.make(condition_node_t::kOr, 0, build_condition_tree(pool, operand(e, 1)),
                       build_condition_tree(pool, operand(e, 2)));
    case 33:
      return pool.make(condition_node_t::kNot, 0, nullptr, build_condition_tree(pool, operand(e, 1)));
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
      return !n->left && is_normal_form(n->right) &&
             (n->right->kind == condition_node_t::kLeaf || n->right->kind == condition_node_t::kNot);
    case condition_node_t::kAnd:
      return is_normal_form(n->left) && is_normal_form(n->right) && n->left->kind != condition_node_t::kOr &&
             n->right->kind != condition_node_t::kOr;
    case condition_node_t::kOr:
      return is_normal_form(n->left) && is_normal_form(n->right);
    default:
      return false;
  }
}

condition_node_t* negate_dnf(condition_pool_t& pool, condition_node_t* dnf) {
  std::optional<dnf_t> d = to_lists(dnf);
  if (!d) return nullptr;
  std::optional<dnf_t> n = negate_lists(*d);
  return n ? lists_tree(pool, *n) : nullptr;
}

condition_node_t* normalise_condition(condition_pool_t& pool, condition_node_t* node) {
  std::optional<dnf_t> d = to_lists(node);
  if (!d) return nullptr;
  std::erase_if(*d, contradictory);
  return lists_tree(pool, *d);
}

std::string dump_condition(const condition_node_t* n, std::vector<cell_word_t>& leaves) {
  if (!n) return "none";
  switch (n->kind) {
    case condition_node_t::kLeaf: {
      auto it = std::find(leaves.begin(), leaves.end(), n->leaf);
      if (it == leaves.end()) it = leaves.insert(leaves.end(), n->leaf);
      return "L" + std::to_string(it - leaves.begin() + 1);
    }
    case condition_node_t::kNot:
      return "!" + dump_condition(n->right, leaves);
    default:
      return "(" + dump_condition(n->left, leaves) + (n->kind == condition_node_t::kAnd ? " & " : " | ") +
             dump_condition(n->right, leaves) + ")";
  }
}

std::unique_ptr<index_plan_t> plan_restriction(cstream_t& source, cell_word_t condition) {
  condition_pool_t pool;
  condition_node_t* tree = build_condition_tree(pool, condition);
  check_negations(tree, false);
  if (!is_normal_form(tree)) tree = normalise_condition(pool, tree);
  return plan_disjunction(source, tree);
}

std::string dump_index_plan(const index_plan_t* plan, cstream_t& source) {
  if (!plan) return "none";
  auto column = [&]() -> std::string {
    if (plan->column < 0) return "*";
    std::string out;
    for (char16_t c : source.column_name(plan->column)) out += static_cast<char>(c < 0x80 ? c : '?');
    return out;
  };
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
      for (size_t i = 0; i < plan->subs.size(); ++i)
        out += (i ? "," : "") + dump_index_plan(plan->subs[i].get(), source);
      return out + ")";
    }
  }
}

bool restrict_cstream_t::next(vm_t& vm) {
  for (;;) {
    if (!source_.next(vm)) return false;
    const size_t depth = vm.depth();
    vm.run_nested(condition_);
    if (vm.depth() != depth + 1) raise_error("restriction condition not on the stack");
    const vm_cell_t& cell = vm.top();
    const bool pass = !cell.null && cell.i32() != 0;
    vm.pop();
    if (pass) return true;
  }
}

}  // namespace qzd

// test-label: query
// WHERE restrictions: the normal form of conditions, the index plan chosen for them, the
// planning errors, and the rows a restriction delivers over small in-memory tables.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/str.h"
#include "db/base/arena.h"
#include "db/query/cstream.h"
#include "db/query/restrict_stream.h"
#include "db/query/ttm_compiler.h"
#include "db/query/ttm_driver.h"
#include "db/query/ttm_lexer.h"
#include "tests/support/memory_table.h"

namespace qzd {
namespace {

using test_support::memory_column_t;
using test_support::memory_schema_t;
using test_support::memory_table_t;

// T: A int (key index), B int (key index), C int (no index), S shape (spatial index),
// W string (full-text index), G shape (no index); rows 1..6 with A = id, B = id % 3,
// C = 10 * id.
memory_schema_t make_schema() {
  memory_schema_t schema;
  auto& t = schema.add(std::make_unique<memory_table_t>(
      u"T", std::vector<memory_column_t>{{u"A", 2}, {u"B", 2}, {u"C", 2}, {u"S", 8}, {u"W", 7}, {u"G", 8}}));
  t.index_kinds = {1, 1, 0, 3, 4, 0};
  for (int64_t id = 1; id <= 6; ++id)
    t.add(id, {id, id % 3, 10 * id, std::monostate{}, std::u16string(u"w"), std::monostate{}});
  return schema;
}

bool is_node(cell_word_t w) {
  if (w == 0 || (w >= -kBoxedLimit && w <= kBoxedLimit)) return false;
  if (is_ttm_keyword_text(reinterpret_cast<const void*>(w))) return false;
  return cell_type(reinterpret_cast<const void*>(w)) == kCellIntArray;
}

// The first node of the kind under the value (depth first).
cell_word_t find_kind(cell_word_t w, cell_word_t kind) {
  if (!is_node(w)) return 0;
  const auto* words = reinterpret_cast<const cell_word_t*>(w);
  const size_t n = int_array_count(words);
  if (n > 0 && words[0] == kind) return w;
  for (size_t i = 0; i < n; ++i)
    if (cell_word_t found = find_kind(words[i], kind)) return found;
  return 0;
}

// Parses "select T where <condition>;" and keeps the tree while the fixture lives.
struct parsed_t {
  ttm_driver driver;
  cell_word_t condition = 0;
  explicit parsed_t(const std::string& condition_text) {
    driver.set_text_utf8("select T where " + condition_text + ";");
    if (driver.parse() != 0) return;
    const cell_word_t where = find_kind(driver.program()[0], 35);
    if (where) condition = reinterpret_cast<const cell_word_t*>(where)[2];
  }
};

TEST(RestrictCondition, NormalFormsKeepLeafIdentity) {
  struct case_t {
    const char* condition;
    const char* normal;
  };
  const case_t cases[] = {
      {"A = 1", "L1"},
      {"NOT (NOT A = 1)", "L1"},
      {"NOT (A = 1 AND B = 2)", "(!L1 | !L2)"},
      {"NOT (A = 1 OR B = 2)", "(!L1 & !L2)"},
      {"A = 1 AND (B = 2 OR C = 3)", "((L1 & L2) | (L1 & L3))"},
      {"(A = 1 OR B = 2) AND C = 3", "((L1 & L2) | (L3 & L2))"},
      // The same text twice is two leaves: nothing is contradictory here.
      {"(A = 1 AND NOT A = 1) OR B = 2", "((L1 & !L2) | L3)"},
      // A copied leaf is the same leaf: (x | y) & !x keeps only y & !x.
      {"NOT (NOT (A = 1 OR B = 2) OR A = 3)", "((L1 & !L2) | (L3 & !L2))"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.condition);
    parsed_t p(c.condition);
    ASSERT_NE(p.condition, 0);
    condition_pool_t pool;
    condition_node_t* tree = normalise_condition(pool, build_condition_tree(pool, p.condition));
    ASSERT_TRUE(tree);
    EXPECT_TRUE(is_normal_form(tree));
    std::vector<cell_word_t> leaves;
    EXPECT_EQ(dump_condition(tree, leaves), c.normal);
  }
}

TEST(RestrictCondition, ContradictionsAreDroppedAndNegationIsCapped) {
  condition_pool_t pool;
  condition_node_t* x = pool.make(condition_node_t::kLeaf, 1);
  condition_node_t* y = pool.make(condition_node_t::kLeaf, 2);
  // (x & !x) | y: the first disjunct can never hold.
  condition_node_t* tree =
      pool.make(condition_node_t::kOr, 0,
                pool.make(condition_node_t::kAnd, 0, x, pool.make(condition_node_t::kNot, 0, nullptr, pool.copy(x))), y);
  std::vector<cell_word_t> leaves;
  EXPECT_EQ(dump_condition(normalise_condition(pool, tree), leaves), "L1");
  // x & !x alone: nothing is left.
  EXPECT_EQ(normalise_condition(pool, pool.make(condition_node_t::kAnd, 0, x,
                                                pool.make(condition_node_t::kNot, 0, nullptr, x))),
            nullptr);

  // NOT of k disjuncts of n literals builds n^k conjunctions: 10^4 is allowed, 10^4 * 2 is not.
  auto disjunction = [&](int k, int n) {
    condition_node_t* d = nullptr;
    cell_word_t leaf = 100;
    for (int i = 0; i < k; ++i) {
      condition_node_t* c = nullptr;
      for (int j = 0; j < n; ++j) {
        condition_node_t* l = pool.make(condition_node_t::kLeaf, leaf++);
        c = c ? pool.make(condition_node_t::kAnd, 0, c, l) : l;
      }
      d = d ? pool.make(condition_node_t::kOr, 0, d, c) : c;
    }
    return d;
  };
  condition_node_t* at_cap = negate_dnf(pool, disjunction(4, 10));
  ASSERT_TRUE(at_cap);
  // The conjunctions under the ORs (long lists are built as balanced trees).
  size_t conjunctions = 0;
  std::vector<const condition_node_t*> pending{at_cap};
  while (!pending.empty()) {
    const condition_node_t* n = pending.back();
    pending.pop_back();
    if (n->kind == condition_node_t::kOr) {
      pending.push_back(n->left);
      pending.push_back(n->right);
    } else {
      ++conjunctions;
    }
  }
  EXPECT_EQ(conjunctions, 10000u);
  EXPECT_EQ(negate_dnf(pool, pool.make(condition_node_t::kOr, 0, disjunction(4, 10), disjunction(1, 2))), nullptr);
}

TEST(RestrictPlan, IndexChoice) {
  struct case_t {
    const char* condition;
    const char* plan;
  };
  const case_t cases[] = {
      {"A = 1", "=A"},
      {"A = 1 OR C = 2", "none"},  // the second disjunct has no index: every row is scanned
      {"A = 1 AND B = 2", "and(=A,=B)"},
      {"A = 1 AND C = 2", "=A"},
      {"5 < A", ">A"},
      {"A > 5", ">A"},
      {"5 >= A", "<=A"},
      {"NOT (NOT A = 1)", "=A"},
      {"NOT A = 1", "<>A"},
      {"NOT A < 1", ">=A"},
      {"NOT (A = 1 OR B = 2)", "and(<>A,<>B)"},
      {"(A = 1 AND NOT A = 1) OR B = 2", "or(and(=A,<>A),=B)"},
      {"\"$OBJECTID$\" > 3", ">$OBJECTID$"},
      {"sp_overlap(S, 0, 0, 1, 1)", "sp(S)"},
      {"sp_overlap(G, 0, 0, 1, 1)", "none"},
      {"sp_overlap(S, 0, 0, 1, 1) AND A = 2", "and(sp(S),=A)"},
      {"sp_overlap(S, 0, 0, 1, 1) OR C = 2", "none"},
      {"ft_contains('x')", "ft(W)"},
      {"ft_contains(W, 'x')", "ft(W)"},
      {"ft_contains(A, 'x')", "none"},
      {"rx_is_route(0, 0, 1, 1)", "rx(*)"},
      {"upper(W) = 'X'", "none"},
      // The draw query's shape: a window and a chain of row ids.
      {"sp_overlap(\"S\", 0, 0, 1, 1) AND (\"$OBJECTID$\" = 5 OR \"$OBJECTID$\" = 7)",
       "or(and(sp(S),=$OBJECTID$),and(sp(S),=$OBJECTID$))"},
  };
  memory_schema_t schema = make_schema();
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.condition);
    parsed_t p(c.condition);
    ASSERT_NE(p.condition, 0) << p.driver.errors();
    table_cstream_t source(*schema.find_table(u"T"));
    try {
      EXPECT_EQ(dump_index_plan(plan_restriction(source, p.condition).get(), source), c.plan);
    } catch (const char* message) {
      ADD_FAILURE() << message;
    }
  }
}

TEST(RestrictPlan, Errors) {
  struct case_t {
    const char* condition;
    const char* error;
  };
  const case_t cases[] = {
      {"Z = 1", "illegal colname in restrict"},
      {"sp_overlap(S, 0, 0)", "illegal args in spatial lookup"},
      {"sp_overlap(1, 0, 0, 1, 1)", "first arg in spatial predicat should be spatial column name"},
      {"sp_overlap(Q, 0, 0, 1, 1)", "illegal colname in spatial lookup"},
      {"ft_contains(Q, 'x')", "illegal colname in freetext lookup"},
      {"ft_contains(W, 'x', 1)", "illegal args in freetext lookup"},
      {"rx_is_route(0, 0, 1)", "illegal args in routing lookup"},
      {"NOT sp_overlap(S, 0, 0, 1, 1)", "index predicate can not be negated"},
      {"NOT (A = 1 AND sp_overlap(S, 0, 0, 1, 1))", "index predicate can not be negated"},
  };
  memory_schema_t schema = make_schema();
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.condition);
    parsed_t p(c.condition);
    ASSERT_NE(p.condition, 0) << p.driver.errors();
    table_cstream_t source(*schema.find_table(u"T"));
    std::string error;
    try {
      plan_restriction(source, p.condition);
    } catch (const char* message) {
      error = message;
    }
    EXPECT_EQ(error, c.error);
  }

  // The full-text form over a table without a full-text index.
  memory_schema_t plain;
  plain.add(std::make_unique<memory_table_t>(u"T", std::vector<memory_column_t>{{u"A", 2}}));
  parsed_t p("ft_contains('x')");
  table_cstream_t source(*plain.find_table(u"T"));
  std::string error;
  try {
    plan_restriction(source, p.condition);
  } catch (const char* message) {
    error = message;
  }
  EXPECT_EQ(error, "table doesn't have any freetext index");
}

// Row ids the statement "select T where <condition>;" delivers.
std::string run_where(memory_schema_t& schema, const std::string& condition) {
  ttm_driver driver;
  driver.set_text_utf8("select T where " + condition + ";");
  if (driver.parse() != 0) return "parse: " + driver.errors();
  ttm_compiler_t compiler(schema);
  vm_t vm;
  std::string out;
  try {
    int state = vm.run(compiler.compile_program(driver.program()));
    for (int stops = 0; state == vm_t::kInterrupted && stops < 100; ++stops) {
      out += (out.empty() ? "" : ",") + std::to_string(vm.row.cells[0].i64());
      vm.row.clear();
      state = vm.run(vm.ip());
    }
  } catch (const char* message) {
    compiler.run_close_blocks(vm);
    return message;
  }
  return out;
}

TEST(RestrictStream, DeliversTheRowsTheConditionHolds) {
  struct case_t {
    const char* condition;
    const char* rows;
  };
  const case_t cases[] = {
      {"A = 2", "2"},
      {"5 < A", "6"},
      {"A > 5", "6"},
      {"NOT (NOT A = 1)", "1"},
      {"NOT A = 1", "2,3,4,5,6"},
      {"A = 1 OR C = 30", "1,3"},
      {"A > 1 AND B = 0", "3,6"},
      {"(A = 1 AND NOT A = 1) OR B = 2", "2,5"},
      {"C >= 40 AND NOT (A = 5 OR B = 0)", "4"},
      {"A = 99", ""},
      // Row-id lookups seek the candidates in ascending order, each once.
      {"\"$OBJECTID$\" = 5 OR \"$OBJECTID$\" = 2 OR \"$OBJECTID$\" = 5", "2,5"},
      {"\"$OBJECTID$\" > 4", "5,6"},
      {"NOT \"$OBJECTID$\" >= 2", "1"},
      {"\"$OBJECTID$\" = 3 AND A = 3", "3"},
      {"\"$OBJECTID$\" = 3 AND A = 4", ""},
      {"\"$OBJECTID$\" = 99", ""},
      {"\"$OBJECTID$\" = A", "1,2,3,4,5,6"},
      {"\"$OBJECTID$\" = A + 1", ""},
      {"sp_overlap(\"S\", 0, 0, 1, 1) AND (\"$OBJECTID$\" = 5 OR \"$OBJECTID$\" = 7)", ""},
      // Without shapes no row overlaps: the predicate tests, it does not pass every row.
      {"sp_overlap(G, 0, 0, 1, 1)", ""},
      {"sp_overlap(G, 0, 0, 1, 1) OR A = 4", "4"},
      // A string operand of a truth test holds where there is a string; none is leaked.
      {"W AND A = 2", "2"},
      {"NOT W", ""},
      {"A = 9 OR W", "1,2,3,4,5,6"},
      {"W XOR A = 2", "1,3,4,5,6"},
  };
  memory_schema_t schema = make_schema();
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.condition);
    EXPECT_EQ(run_where(schema, c.condition), c.rows);
  }
  EXPECT_EQ(run_where(schema, "Z = 1"), "illegal colname in restrict");
}

}  // namespace
}  // namespace qzd

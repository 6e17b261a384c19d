// test-label: query
// The statement compiler, name lookup and the table, tuple, projection and rename streams,
// run over small in-memory tables.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/str.h"
#include "db/query/builtin_registry.h"
#include "db/query/cstream.h"
#include "db/query/ttm_compiler.h"
#include "db/query/ttm_driver.h"
#include "tests/support/memory_table.h"

namespace qzd {
namespace {

using test_support::memory_column_t;
using test_support::memory_schema_t;
using test_support::memory_table_t;
using test_support::value_t;
using sunvex::str_t;

// Towns: ID (int), NAME (string), POP (double), rows 10, 20, 30.
memory_schema_t towns_schema() {
  memory_schema_t schema;
  auto& towns = schema.add(std::make_unique<memory_table_t>(
      u"towns", std::vector<memory_column_t>{{u"ID", 2}, {u"NAME", 7}, {u"POP", 6}}));
  towns.add(10, {int64_t{1}, std::u16string(u"Ash"), 1.5});
  towns.add(20, {int64_t{2}, std::u16string(u"Birch"), 2.5});
  // The monostate makes this NAME null, the one null cell among the towns.
  towns.add(30, {int64_t{3}, std::monostate{}, 3.5});
  return schema;
}

// The type number is reduced to its class, and the class picks the accessor, so the caller has to
// pass the type that belongs to this very cell.
std::string cell_text(int type, const vm_cell_t& c) {
  if (c.null) return "null";
  switch (type_class_of(type)) {
    case kClassInt32:
      return std::to_string(c.i32());
    case kClassInt64:
      return std::to_string(c.i64());
    case kClassDouble: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%g", c.real());
      return buf;
    }
    case kClassString:
      // A null string pointer in a cell not flagged null prints as empty text, which keeps it
      // apart from a null cell.
      return c.ptr<str_t>() ? c.ptr<str_t>()->narrow() : "";
    default:
      return "?";
  }
}

std::string narrow(std::u16string_view s) { return str_t(s).narrow(); }

// An outcome can hold an error and earlier results together: columns and params are filled once
// compiling succeeds, and rows gathered before a run error stay in place.
struct outcome_t {
  std::vector<std::string> rows;  // tab-separated values
  std::string columns;            // "NAME:type,..." of the result columns
  std::string params;             // "name:type,..." in order of first use
  std::string error;              // compile or run error, "" when none
  int stops = 0;                  // times the machine stopped with a row
};

// Parses, compiles, binds the integer parameters and runs the program, collecting one row per
// stop. Parse errors get the prefix "parse: ", while compile and run messages are kept as thrown,
// so a test can tell the stages apart.
outcome_t run_text(query_schema_t& schema, std::string_view text,
                   const std::vector<std::pair<std::u16string, int64_t>>& int_params = {}) {
  outcome_t out;
  ttm_driver driver;
  driver.set_text_utf8(text);
  if (driver.parse() != 0) {
    out.error = "parse: " + driver.errors();
    return out;
  }
  // Compiler and machine live outside the try block because the handler below needs both to run
  // the close blocks.
  ttm_compiler_t compiler(schema);
  vm_t vm;
  try {
    const code_word_t* code = compiler.compile_program(driver.program());
    for (const auto& r : compiler.results())
      out.columns += (out.columns.empty() ? "" : ",") + narrow(r.name) + ":" + std::to_string(r.type);
    // Taken by reference, since the value must land in the compiler's own record; writing to a
    // copy would leave the parameter unbound.
    for (auto& p : compiler.params()) {
      out.params += (out.params.empty() ? "" : ",") + narrow(p.name) + ":" + std::to_string(p.record.type);
      // A parameter without an entry in int_params keeps the cell the compiler gave it: with only
      // id bound to 7, [char:name] reads as null.
      for (const auto& [name, value] : int_params)
        if (name == p.name) {
          p.record.cell.set_i64(value);
          p.record.cell.null = 0;
        }
    }
    int state = vm.run(code);
    // An interrupted state means a row is ready. The limit of 1000 stops ends a program that would
    // send rows forever; reaching it sets no error.
    while (state == vm_t::kInterrupted && out.stops < 1000) {
      ++out.stops;
      std::string row;
      for (size_t i = 0; i < vm.row.cells.size(); ++i)
        row += (i ? "\t" : "") + cell_text(vm.row.types[i], vm.row.cells[i]);
      out.rows.push_back(row);
      // The row is cleared after it has been read and before the machine goes on, so cells of one
      // stop don't show up in the next.
      vm.row.clear();
      // Resuming from vm.ip() carries on from the stop; passing code again would restart the
      // program.
      state = vm.run(vm.ip());
    }
  } catch (const char* message) {
    out.error = message;
    // A throw leaves the program before its normal end, so the close blocks are run here, on the
    // same machine.
    compiler.run_close_blocks(vm);
  }
  return out;
}

TEST(TtmCompiler, SelectOfATableSendsEveryRowWithItsColumns) {
  memory_schema_t schema = towns_schema();
  const outcome_t r = run_text(schema, "select towns;");
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.columns, "$OBJECTID$:4,ID:2,NAME:7,POP:6");
  EXPECT_EQ(r.stops, 3);
  EXPECT_EQ(r.rows, (std::vector<std::string>{"10\t1\tAsh\t1.5", "20\t2\tBirch\t2.5", "30\t3\tnull\t3.5"}));
}

// A projection sends just the named columns in the order given, without adding the row id, whereas
// ALL BUT keeps $OBJECTID$ along with the rest.
TEST(TtmCompiler, ProjectionAndRename) {
  struct case_t {
    const char* text;
    const char* columns;
    const char* first_row;
    const char* error;
  };
  // Prefix and suffix renames swap the matched part: NAME with 'NA' as 'TOWN_' becomes TOWN_ME,
  // and POP with 'OP' as 'EOPLE' becomes PEOPLE. A pattern that matches no column changes nothing,
  // whereas a plain rename of an unknown name is an error. Once NAME is renamed to TITLE, the old
  // name still finds the column, which is reported as TITLE.
  const case_t cases[] = {
      {"select towns {\"$OBJECTID$\", NAME};", "$OBJECTID$:4,NAME:7", "10\tAsh", ""},
      {"select towns {ALL BUT NAME};", "$OBJECTID$:4,ID:2,POP:6", "10\t1\t1.5", ""},
      {"select towns RENAME (NAME AS TITLE) {TITLE, ID};", "TITLE:7,ID:2", "Ash\t1", ""},
      {"select towns RENAME (NAME AS TITLE) {NAME};", "TITLE:7", "Ash", ""},
      {"select towns RENAME (NAME AS A, NAME AS B) {B};", "B:7", "Ash", ""},
      {"select towns {NOPE};", "", "", "illegal column in project"},
      {"select towns {ALL BUT NOPE};", "", "", "illegal colname in project"},
      {"select towns RENAME (PREFIX 'NA' AS 'TOWN_') {TOWN_ME, ID};", "TOWN_ME:7,ID:2", "Ash\t1", ""},
      {"select towns RENAME (SUFFIX 'OP' AS 'EOPLE') {PEOPLE};", "PEOPLE:6", "1.5", ""},
      {"select towns RENAME (PREFIX 'Z' AS 'Y');", "$OBJECTID$:4,ID:2,NAME:7,POP:6", "10\t1\tAsh\t1.5", ""},
      {"select towns RENAME (NOPE AS X);", "", "", "illegal colname in rename"},
      {"select nowhere;", "", "", "select from inexistent object"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.text);
    memory_schema_t schema = towns_schema();
    const outcome_t r = run_text(schema, c.text);
    EXPECT_EQ(r.error, c.error);
    if (*c.error) continue;
    EXPECT_EQ(r.columns, c.columns);
    ASSERT_FALSE(r.rows.empty());
    EXPECT_EQ(r.rows[0], c.first_row);
  }
}

// With no column value wanted, the stream still has to walk some column's tree to find the row
// ids. The cases expect the first column that isn't a string, and a string column where the table
// has nothing else.
TEST(TtmCompiler, ReadingOnlyTheRowIdScansThroughOneColumnTree) {
  struct case_t {
    std::vector<memory_column_t> columns;
    // Index among the declared columns, counted from 0 without the row id: for S, H, D the
    // expected 1 is H.
    int driver;
  };
  const case_t cases[] = {
      {{{u"S", 7}, {u"H", 1}, {u"D", 6}}, 1},
      {{{u"S", 7}, {u"D", 6}}, 1},
      {{{u"S", 7}}, 0},
  };
  for (const case_t& c : cases) {
    memory_schema_t schema;
    auto& t = schema.add(std::make_unique<memory_table_t>(u"t", c.columns));
    std::vector<value_t> values;
    for (const auto& column : c.columns)
      values.push_back(column.type == 7 ? value_t(std::u16string(u"x"))
                                        : column.type == 6 ? value_t(1.0) : value_t(int64_t{1}));
    t.add(5, values);
    t.add(7, values);
    const outcome_t r = run_text(schema, "select t {\"$OBJECTID$\"};");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.rows, (std::vector<std::string>{"5", "7"}));
    // Comparing the whole vector also proves that no second column tree was opened.
    EXPECT_EQ(t.opened, std::vector<int>{c.driver});
  }
}

// Drives the stream directly, without the compiler. Column 0 is the row id, so ID, NAME and POP
// are 1 to 3; only column 1 is enabled, which makes the later read of column 2 fail.
TEST(TableStream, SeekColumnChecksAndEmptyTables) {
  memory_schema_t schema = towns_schema();
  table_cstream_t s(*schema.find_table(u"towns"));
  vm_t vm;
  s.enable_column(1, true);
  ASSERT_TRUE(s.open(vm));
  vm_cell_t cell;
  ASSERT_TRUE(s.get(vm, 0, cell));
  EXPECT_EQ(cell.i64(), 0);  // before the first row
  EXPECT_TRUE(s.seek(15));   // a missing id below the last row: the next stored row
  EXPECT_EQ(s.row_id(), 20);  // the row the stream stands on, not the id asked for
  s.get(vm, 1, cell);
  EXPECT_EQ(cell.i32(), 2);
  // 31 lies past the last row, 30: the seek fails and leaves the stream on row 20.
  EXPECT_FALSE(s.seek(31));
  EXPECT_EQ(s.row_id(), 20);
  EXPECT_THROW(s.get(vm, 4, cell), const char*);
  try {
    s.get(vm, 2, cell);
    // Reached when the call returns without throwing. A try block is used because EXPECT_THROW
    // checks the type of an exception but not its text.
    ADD_FAILURE();
  } catch (const char* m) {
    EXPECT_STREQ(m, "disabled col value retrieved");
  }
  try {
    s.column_type(-1);
    ADD_FAILURE();
  } catch (const char* m) {
    EXPECT_STREQ(m, "illegal col index");
  }
  try {
    s.open_index(1, 1);
    ADD_FAILURE();
  } catch (const char* m) {
    EXPECT_STREQ(m, "illegal col index idx");
  }
  s.close(vm);
  EXPECT_EQ(s.choice_bits(nullptr), nullptr);

  memory_schema_t empty;
  empty.add(std::make_unique<memory_table_t>(u"e", std::vector<memory_column_t>{{u"A", 2}}));
  const outcome_t r = run_text(empty, "select e;");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.stops, 0);
}

TEST(TtmCompiler, TuplesVariablesAndParameters) {
  struct case_t {
    const char* text;
    const char* rows;
    const char* params;
    const char* error;
  };
  // 2.7 assigned to an integer is cut to 2, not rounded. The unknown procedure's name is cut to 30
  // characters in the message. The while loop raises i before adding it, so it sums 1 + 2 + 3 + 4
  // = 10, and the loop over towns sums the IDs 1 + 2 + 3 = 6.
  const case_t cases[] = {
      {"select tuple {A 1, B 'x', C 2.5};", "1\tx\t2.5", "", ""},
      {"var n integer; n := 2.7; select tuple {N n};", "2", "", ""},
      {"var s char; s := 'a' + 'b'; select tuple {S s};", "ab", "", ""},
      {"n := 1;", "", "", "unresolved symbol"},
      {"select tuple {A zz};", "", "", "unresolved symbol"},
      {"select tuple {A [INTEGER:id], B [char:name], C [integer:id] + 1};", "7\tnull\t8", "id:2,name:7", ""},
      {"select tuple {A [NUMBER:id]};", "", "", "unknown type in parameter definition"},
      {"select tuple {A [DECIMAL:id]};", "", "", "unsupported type in parameter definition"},
      {"call print('a', 'b');", "", "", "'print' requires 1 args but not 2"},
      {"call nosuch();", "", "", "Unresolved symbol:'nosuch'"},
      {"call abcdefghijabcdefghijabcdefghijabcdefghij();", "", "",
       "Unresolved symbol:'abcdefghijabcdefghijabcdefghij'"},
      {"var v integer; if 1 > 2 then v := 1; else v := 2; end if; select tuple {V v};", "2", "", ""},
      {"var i integer; var s integer; i := 0; s := 0; while i < 4; { i := i + 1; s := s + i; }; "
       "end while; select tuple {S s};",
       "10", "", ""},
      {"var t integer; t := 0; for (select towns) do { t := t + ID; }; select tuple {T t};", "6", "", ""},
      // Inside the loop the column hides the variable of the same name.
      {"var ID integer; ID := 100; var t integer; t := 0; for (select towns) do { t := t + ID; }; "
       "select tuple {T t, I ID};",
       "6\t100", "", ""},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.text);
    memory_schema_t schema = towns_schema();
    // The id binding is passed with each text and matters just where the text names it. Two uses
    // of id share one entry, so params lists it once.
    const outcome_t r = run_text(schema, c.text, {{u"id", 7}});
    EXPECT_EQ(r.error, c.error);
    if (*c.error) continue;
    std::string rows;
    for (const auto& row : r.rows) rows += (rows.empty() ? "" : "|") + row;
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(r.params, c.params);
  }
}

// A global because the handler is a plain function with no place for test state; it has to be
// reset before each run.
int g_calls = 0;
// Hands back its first argument, so the text decides the operand's value while the counter shows
// whether it was evaluated.
vm_cell_t* counting_call(vm_cell_t* result, vm_t&, vm_cell_t* args) {
  ++g_calls;
  *result = args[0];
  return result;
}

TEST(TtmCompiler, AndOrSkipTheRightOperand) {
  // Registered before the first text is compiled, since a call to an unknown name fails as an
  // unresolved symbol.
  builtin_register(u"test_seen", kBuiltinProcedure, 2, {{u"v", 2}}, counting_call);
  struct case_t {
    const char* text;
    const char* row;
    int calls;
  };
  // The row alone wouldn't show a skipped operand: 0 and 1 is 0 whether or not the right side
  // runs, so the call count is what decides.
  const case_t cases[] = {
      {"select tuple {A 0 and test_seen(1)};", "0", 0},
      {"select tuple {A 1 and test_seen(1)};", "1", 1},
      {"select tuple {A 1 or test_seen(0)};", "1", 0},
      {"select tuple {A 0 or test_seen(0)};", "0", 1},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.text);
    g_calls = 0;
    memory_schema_t schema = towns_schema();
    const outcome_t r = run_text(schema, c.text);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0], c.row);
    EXPECT_EQ(g_calls, c.calls);
  }
}

TEST(TtmCompiler, WriteStatementsAnswerAsAReadOnlyEngine) {
  memory_schema_t schema = towns_schema();
  EXPECT_EQ(run_text(schema, "delete towns;").error, kReadOnlyEngine);
  // Inserts map their source columns by name and check the types before they are refused.
  struct case_t {
    const char* text;
    const char* error;
  };
  // Columns may be left out, as ID is in the second case. Types must match without widening: the
  // integer 4 is refused for the double column POP.
  const case_t inserts[] = {
      {"insert towns tuple {ID 4, NAME 'Oak'};", kReadOnlyEngine},
      {"insert towns tuple {NAME 'Oak', POP 2.5};", kReadOnlyEngine},
      {"insert nowhere tuple {ID 4};", "insert into inexistent table"},
      {"insert towns tuple {ID 4, NOPE 1};", "inexistent column"},
      {"insert towns tuple {ID 'x'};", "type mismatch in insert"},
      {"insert towns tuple {POP 4};", "type mismatch in insert"},
  };
  for (const case_t& c : inserts) {
    SCOPED_TRACE(c.text);
    const outcome_t r = run_text(schema, c.text);
    EXPECT_EQ(r.error, c.error);
    // run_text fills columns after compile_program returns, so a known result column shows that
    // the refusal comes from the run. The std::string makes the condition compare text and not
    // pointers.
    if (std::string(c.error) == kReadOnlyEngine) EXPECT_EQ(r.columns, "ObjectID:3");
  }
  EXPECT_EQ(run_text(schema, "delete nowhere;").error, "delete from inexistent table");
  EXPECT_EQ(run_text(schema, "update nowhere set (X := 1);").error, "update of inexistent table");
}

TEST(TtmCompiler, DeepExpressionsOverflowTheTypeStack) {
  std::string text = "select tuple {A ";
  // Builds 1 + (1 + (1 + ..., which leaves 257 left operands waiting for their right side at once.
  for (int i = 0; i < 257; ++i) text += "1 + (";
  text += "1";
  for (int i = 0; i < 257; ++i) text += ")";
  text += "};";
  memory_schema_t schema = towns_schema();
  const outcome_t r = run_text(schema, text);
  // The missing "parse: " prefix shows that the grammar accepted the text and a later stage turned
  // it down.
  EXPECT_EQ(r.error, "tstack too deep");
}

}  // namespace
}  // namespace qzd

namespace qzd {
namespace {

// Without a row hook, chew sends each source row. With one, the hook's __INTERRUPT calls do the
// sending: two calls give each row twice, and none gives no rows, although the columns are still
// known.
TEST(TtmCompiler, ChewComputesColumnsAndItsRowHookDecidesTheRows) {
  struct case_t {
    const char* text;
    std::vector<std::string> rows;
    std::string columns;
    std::string error;
  };
  // For the first town, big is 1.5 * 2 = 3 and has the double type 6, while n is declared integer,
  // type 3, and gets 1 * 10 = 10.
  const std::vector<case_t> cases = {
      {R"(select towns chew { "ID", "big" := POP * 2 };)", {"1\t3", "2\t5", "3\t7"}, "ID:2,big:6", ""},
      {R"(select towns chew { "ID", "n" integer } hook "row" { n := ID * 10; call __INTERRUPT(); };)",
       {"1\t10", "2\t20", "3\t30"},
       "ID:2,n:3",
       ""},
      {R"(select towns chew { "ID" } hook "row" { call __INTERRUPT(); call __INTERRUPT(); };)",
       {"1", "1", "2", "2", "3", "3"},
       "ID:2",
       ""},
      {R"(select towns chew { "ID", "n" integer } hook "row" { n := ID; };)", {}, "ID:2,n:3", ""},
      {R"(select towns chew { "nope" };)", {}, "", "illegal colname in chew"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.text);
    memory_schema_t schema = towns_schema();
    const outcome_t r = run_text(schema, c.text);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.rows, c.rows);
    if (c.error.empty()) EXPECT_EQ(r.columns, c.columns);
  }
}

}  // namespace
}  // namespace qzd

// test-label: query threads
// Query texts are outside input (map documents carry them): no statement may crash the
// engine, hold it or take all memory. Each hostile statement ends in an engine error within
// its session's budgets, with what it made released; flat lists of any length pass; rows
// keep the statement's declared shape; a looping statement does not hold up another
// connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "db/catalog/connection.h"
#include "db/catalog/db_handle.h"
#include "db/catalog/schema.h"
#include "db/catalog/select_recordset.h"
#include "db/catalog/table_query.h"
#include "db/query/catalog_schema.h"
#include "db/query/sqlwhere_driver.h"
#include "db/query/ttm_record_set.h"
#include "tests/support/catalog_writer.h"
#include "tests/support/lossless_tile_encoder.h"
#include "tests/support/record_set_text.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using namespace qzd;

constexpr uint32_t kTestSteps = 2'000'000;
constexpr uint32_t kTestBytes = 4u << 20;

testsupport::database_spec_t safety_spec() {
  testsupport::database_spec_t spec;
  testsupport::table_spec_t roads{u"ROADS", u"", {{u"NAME", 7, u""}, {u"CLASS", 2, u""}}, {}};
  for (int i = 0; i < 4; ++i) roads.rows.push_back({std::u16string(u"road ") + char16_t(u'A' + i), int64_t{i}});
  // A text that runs itself through "exec" again.
  testsupport::table_spec_t scripts{u"SCRIPTS", u"", {{u"CODE", 7, u""}}, {}};
  scripts.rows.push_back({std::u16string(u"for (select SCRIPTS) do { call exec(CODE); };")});
  // A rectangle column between two others: it carries no value in rows.
  testsupport::table_spec_t boxes{u"BOXES", u"", {{u"A", 2, u""}, {u"R", 11, u""}, {u"B", 7, u""}}, {}};
  for (int i = 0; i < 3; ++i) boxes.rows.push_back({int64_t{i + 1}, std::monostate{}, std::u16string(1, char16_t(u'x' + i))});
  // A raster column between two others.
  testsupport::table_spec_t tiles{u"TILES", u"", {{u"N", 2, u""}, {u"T", 10, u""}, {u"M", 7, u""}}, {}};
  std::vector<uint8_t> pixels(16 * 16);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);
  tiles.rows.push_back(
      {int64_t{5}, testsupport::raster_value_t{raster_test::lossless_record(pixels.data(), 16, 1, 8, 1)}, std::u16string(u"after")});
  spec.tables = {roads, scripts, boxes, tiles};
  return spec;
}

class StatementSafetyTest : public testing::Test {
 protected:
  void SetUp() override {
    install_query_language();
    path = dir.file("safety.db");
    storage_test::write_bytes(path, testsupport::build_database(safety_spec()));
    wpath = dir.wfile("safety.db");
    db.open(wpath.c_str(), nullptr, 0, 0, 0, 0);
    connection = connect();
  }
  void TearDown() override {
    connection->disconnect();
    connection->release();
    db.close();
  }

  Connection* connect() {
    Connection* c = nullptr;
    new_connection(&c);
    EXPECT_TRUE(c->connect(wpath.c_str()));
    return c;
  }

  // The rows of the text (tab-separated values), or "error: " and the engine error.
  static std::string run(Connection& on, const std::string& text) {
    try {
      IHQuery* raw = nullptr;
      on.prepare_utf8(&raw, text.c_str(), false);
      ref_holder<IHQuery> q(raw);
      if (!q) return "error: no query";
      ref_holder<IRecordSet> rs(q->execute(nullptr));
      std::string out;
      for (const std::string& row : testsupport::record_set_rows(*rs.get(), 100000))
        out += (out.empty() ? "" : "|") + row;
      return out;
    } catch (const char* message) {
      return std::string("error: ") + message;
    }
  }
  std::string run(const std::string& text) { return run(*connection, text); }

  storage_test::temp_dir_t dir;
  std::string path;
  std::u16string wpath;
  db_handle_t db;
  Connection* connection = nullptr;
};

TEST_F(StatementSafetyTest, HostileStatementsEndInAnEngineErrorWithinTheBudgets) {
  struct case_t {
    const char* text;
    const char* result;
    uint32_t steps = kTestSteps;
  };
  const case_t cases[] = {
      // One parameter read as two types would reinterpret its bytes.
      {"select tuple {A [INTEGER:p], B [CHAR:p]};", "parameter type mismatch"},
      {"select tuple {A [CHAR:p], B [INTEGER:p]};", "parameter type mismatch"},
      // A text that runs itself through "exec".
      {"for (select SCRIPTS) do { call exec(CODE); };", "exec nested too deeply"},
      // Loops run out of steps.
      {"var i integer; while 1; { i := 1; }; end while;", kStepBudgetExceeded},
      {"var i integer; i := 0; while 1; { i := i + 1; call __interrupt(); }; end while;", kStepBudgetExceeded},
      // What loops make runs out of bytes: strings, page output, hash tables, transactions.
      {"var s char; s := 'x'; while 1; { s := s + s; }; end while;", kByteBudgetExceeded},
      {"var s char; s := 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx'; call http_bra(); "
       "while 1; { call http_puts(s); }; end while;",
       kByteBudgetExceeded},
      {"var h integer; while 1; { h := hti_alloc(0); }; end while;", kByteBudgetExceeded},
      {"var h integer; var i integer; h := hti_alloc(0); i := 0; "
       "while 1; { call hti_set(h, i, i); i := i + 1; }; end while;",
       kByteBudgetExceeded},
      // A statement holds one transaction of its own at a time: such a loop only runs out
      // of steps.
      {"while 1; { call __start_trx(); }; end while;", kStepBudgetExceeded, 40000},
      // Beginning a transaction costs many steps: one fits in a budget of 100, two do not.
      {"call __start_trx(); call __start_trx(); select tuple {A 1};", kStepBudgetExceeded, 100},
      // A string too large for the budget in one step.
      {"var s char; var i integer; s := 'x'; i := 0; while i < 23; { s := s + s; i := i + 1; }; end while; "
       "call http_bra(); call http_encode(s + s + s + s);",
       kByteBudgetExceeded},
  };
  Schema& schema = *db.schema();
  const size_t handles_before = schema.handles().size();
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(connection->set_statement_budget(c.steps, kTestBytes));
    EXPECT_EQ(run(c.text), std::string("error: ") + c.result);
    // The statement's transactions and cursors are gone with it.
    EXPECT_EQ(schema.handles().size(), handles_before);
  }
  // The connection answers normally afterwards.
  EXPECT_EQ(run("select tuple {A 1};"), "1");
}

// A join of two joins of tuples, and so on: LEVEL levels, 2^LEVEL tuples {K 1, An s}.
std::string join_tree(int level, int& next) {
  if (level == 0) return "tuple {K 1, A" + std::to_string(next++) + " s}";
  const std::string left = join_tree(level - 1, next);
  const std::string right = join_tree(level - 1, next);
  return "(" + left + " join " + right + ")";
}

TEST_F(StatementSafetyTest, CopiedJoinsCountAgainstTheStatementBytes) {
  // A join whose operands are both joins copies its right operand; the copies of one
  // statement share its byte budget.
  int next = 0;
  const std::string text =
      "var s char; var i integer; s := 'x'; i := 0; while i < 16; { s := s + s; i := i + 1; }; end while; "
      "select " + join_tree(4, next) + ";";
  ASSERT_TRUE(connection->set_statement_budget(kTestSteps, 1u << 20));
  EXPECT_EQ(run(text), std::string("error: ") + kByteBudgetExceeded);
  // With room enough the same statement runs: one row of K and sixteen strings of 65536 units.
  ASSERT_TRUE(connection->set_statement_budget(kTestSteps, 64u << 20));
  const std::string rows = run(text);
  EXPECT_EQ(rows.size(), 1 + 16 * (1 + 65536u)) << rows.substr(0, 100);
}

TEST_F(StatementSafetyTest, BudgetsAreTheSessions) {
  Connection* other = connect();
  ASSERT_TRUE(connection->set_statement_budget(1000, 0));
  const char* loop = "var i integer; i := 0; while i < 10000; { i := i + 1; }; end while; select tuple {I i};";
  EXPECT_EQ(run(loop), std::string("error: ") + kStepBudgetExceeded);
  EXPECT_EQ(run(*other, loop), "10000");
  // 0 restores the default.
  ASSERT_TRUE(connection->set_statement_budget(0, 0));
  EXPECT_EQ(run(loop), "10000");
  other->disconnect();
  other->release();
}

TEST_F(StatementSafetyTest, RowsAreTheOnesTheStatementProducedInItsDeclaredShape) {
  struct case_t {
    const char* text;
    const char* rows;
  };
  const case_t cases[] = {
      // An interrupt without a row sends none.
      {"call __interrupt(); select tuple {A 1};", "1"},
      {"call __interrupt(); call __interrupt();", ""},
      // Every row has the columns of every SELECT; those of the others are null.
      {"select tuple {A 1}; select tuple {B 'x'};", "1\tnull|null\tx"},
      {"select ROADS {CLASS} where CLASS < 2; select tuple {N 'end'};", "0\tnull|1\tnull|null\tend"},
      // A rectangle column carries nothing: the columns after it stay in place.
      {"select BOXES {A, R, B};", "1\tnull\tx|2\tnull\ty|3\tnull\tz"},
      {"select BOXES;", "1\t1\tnull\tx|2\t2\tnull\ty|3\t3\tnull\tz"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(run(c.text), c.rows);
  }
}

TEST_F(StatementSafetyTest, TableSelectsOfARectangleColumnStayAligned) {
  ref_holder<ITable> table;
  connection->open_table(table.out(), u"BOXES");
  ASSERT_TRUE(table);
  ref_holder<IQuery> query;
  table->new_select(query.out());
  ASSERT_TRUE(query);
  ref_holder<IRecordSet> rs(query->execute(nullptr));
  ASSERT_TRUE(rs);
  EXPECT_EQ(testsupport::record_set_rows(*rs.get()),
            (std::vector<std::string>{"1\t1\tnull\tx", "2\t2\tnull\ty", "3\t3\tnull\tz"}));
}

TEST_F(StatementSafetyTest, TableSelectsCarryRastersAsTheirCodedRecords) {
  ref_holder<ITable> table;
  connection->open_table(table.out(), u"TILES");
  ASSERT_TRUE(table);
  ref_holder<IQuery> query;
  table->new_select(query.out());
  ref_holder<IRecordSet> rs(query->execute(nullptr));
  ASSERT_TRUE(rs);
  ASSERT_TRUE(rs->execute(false));
  EXPECT_EQ(rs->value_cell(1)->Get<int32_t>(), 5);
  EXPECT_EQ(rs->value_cell(2)->type(), variant_type::kRaster);
  EXPECT_EQ(std::string(rs->value_cell(3)->Get<sunvex::str_t>().narrow()), "after");
  EXPECT_FALSE(rs->next());
}

TEST_F(StatementSafetyTest, FlatListsOfAnyLengthPass) {
  // The draw query's id filter: ten thousand ids in one OR chain.
  std::string ids = "select ROADS where \"$OBJECTID$\" = 2";
  for (int i = 0; i < 10000; ++i) ids += " OR \"$OBJECTID$\" = " + std::to_string(100000 + i);
  ids += " OR \"$OBJECTID$\" = 4;";
  EXPECT_EQ(run(ids), "2\troad B\t1|4\troad D\t3");
  // Under an AND, as the draw query writes it after its window condition.
  std::string anded = "select ROADS where CLASS >= 0 AND (\"$OBJECTID$\" = 1";
  for (int i = 0; i < 10000; ++i) anded += " OR \"$OBJECTID$\" = " + std::to_string(100000 + i);
  anded += ");";
  EXPECT_EQ(run(anded), "1\troad A\t0");
  // WHERE clauses through the translator: 200 OR terms, an IN list of 1,000 values.
  const auto where = [&](const std::u16string& clause) {
    SQLWhereDriver driver;
    driver.set_input(clause);
    std::u16string out;
    EXPECT_TRUE(driver.translate(out)) << driver.error();
    std::string text = "select ROADS {CLASS} where ";
    for (char16_t u : out) text += static_cast<char>(u);
    return run(text + ";");
  };
  std::u16string ors = u"CLASS = 3";
  for (int i = 0; i < 200; ++i) ors += u" OR CLASS = " + std::u16string(1, char16_t(u'5' + i % 3));
  EXPECT_EQ(where(ors), "3");
  std::u16string in = u"CLASS IN (1";
  for (int i = 0; i < 1000; ++i) in += u", 100" + std::u16string(1, char16_t(u'0' + i % 10));
  EXPECT_EQ(where(in + u")"), "1");
  // Real nesting is still refused.
  std::string nested = "select tuple {A ";
  for (int i = 0; i < 2000; ++i) nested += "-(";
  nested += "1";
  for (int i = 0; i < 2000; ++i) nested += ")";
  const std::string refused = run(nested + "};");
  EXPECT_NE(refused.find("nested too deeply"), std::string::npos) << refused.substr(0, 100);
}

TEST_F(StatementSafetyTest, ALoopingStatementDoesNotHoldUpAnotherConnection) {
  Connection* looping = connect();
  // Enough steps to run for a while, not forever.
  ASSERT_TRUE(looping->set_statement_budget(20'000'000, 0));
  std::atomic<bool> done{false};
  std::string result;
  std::thread runner([&] {
    result = run(*looping, "var i integer; while 1; { i := 1; }; end while;");
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The other connection is answered while the loop runs.
  EXPECT_EQ(run("select tuple {X 1};"), "1");
  EXPECT_EQ(run("select ROADS {CLASS} where CLASS = 2;"), "2");
  const bool answered_while_running = !done;
  runner.join();
  EXPECT_TRUE(answered_while_running) << "the loop ended first; nothing was shown";
  EXPECT_EQ(result, std::string("error: ") + kStepBudgetExceeded);
  looping->disconnect();
  looping->release();
}

}  // namespace

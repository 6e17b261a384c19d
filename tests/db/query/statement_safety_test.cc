// test-label: query threads
// Query texts are outside input (map documents carry them): no statement may crash the
// engine, hold it or take all memory. Each hostile statement ends in an engine error within
// its session's budgets, with what it made released; flat lists of any length pass; rows
// keep the statement's declared shape; a looping statement does not hold up another
// connection. One connection shared by threads: a transaction one thread begins and ends
// never reaches another thread's statements.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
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
#include "tests/support/roads_database.h"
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

// The road database (tests/support/roads_database.h) on one connection that several
// threads use, as the map's render threads and its search share the workspace's.
class SharedConnectionTest : public testing::Test {
 protected:
  void SetUp() override {
    install_query_language();
    path = dir.file("roads.db");
    storage_test::write_bytes(path, testsupport::build_database(testsupport::roads_database({})));
    before = storage_test::read_bytes(path);
    const std::u16string wpath = dir.wfile("roads.db");
    db.open(wpath.c_str(), nullptr, 0, 0, 0, 0);
    ASSERT_TRUE(db.is_open());
    new_connection(&connection);
    ASSERT_TRUE(connection->connect(wpath.c_str()));
  }
  void TearDown() override {
    connection->disconnect();
    connection->release();
    db.close();
    EXPECT_EQ(storage_test::read_bytes(path), before) << "the file changed";
  }

  // The rows of a statement prepared now, run in the given transaction (none for null),
  // with an optional text parameter; "error: " and the engine error when it fails.
  std::string run(const char* text, Trx* trx, const char16_t* param = nullptr) {
    try {
      IHQuery* raw = nullptr;
      connection->prepare_utf8(&raw, text, false);
      ref_holder<IHQuery> q(raw);
      if (!q) return "error: no query";
      return rows_of(*q.get(), trx, param);
    } catch (const char* message) {
      return std::string("error: ") + message;
    }
  }
  static std::string rows_of(IHQuery& q, Trx* trx, const char16_t* param = nullptr) {
    try {
      ref_holder<IRecordSet> rs(q.execute(trx));
      if (param) rs->param_cell(0)->set_string(sunvex::str_t(param));
      std::string out;
      for (const std::string& row : testsupport::record_set_rows(*rs.get(), 100)) out += (out.empty() ? "" : "|") + row;
      return out;
    } catch (const char* message) {
      return std::string("error: ") + message;
    }
  }
  // The names of a table select over ROADS (no statement text: the table's own query).
  std::string table_names(Trx* trx) {
    try {
      table_ref_t table;
      connection->open_table(table.out(), u"ROADS");
      if (!table) return "error: no table";
      ref_holder<IQuery> query;
      table->new_select(query.out());
      const char16_t* columns[] = {u"NAME"};
      if (!query || !query->set_columns(1, columns)) return "error: no select";
      ref_holder<IRecordSet> rs(query->execute(trx));
      std::string out;
      for (const std::string& row : testsupport::record_set_rows(*rs.get(), 100)) out += (out.empty() ? "" : "|") + row;
      return out;
    } catch (const char* message) {
      return std::string("error: ") + message;
    }
  }

  static constexpr const char* kSearch = "select \"NAMES\"  where ft_contains([char:par1]);";
  static constexpr const char* kFound = "0\t1\t100|0\t3\t100";  // "harbour": roads 1 and 3
  static constexpr const char* kSelect = "select ROADS where CLASS = 20 {NAME};";

  storage_test::temp_dir_t dir;
  std::string path;
  storage_test::bytes_t before;
  db_handle_t db;
  Connection* connection = nullptr;
};

// On its own, a thread's statements with no transaction run in the transaction it began,
// until it ends: the server refuses them once that transaction is gone, never runs them
// without it.
TEST_F(SharedConnectionTest, AStatementWithNoTransactionRunsInTheOneTheThreadBegan) {
  struct attached_t : trx_attachable_t {
    int attached() override { return 0; }
  };
  trx_ref_t trx;
  connection->begin(trx.out());
  ASSERT_TRUE(trx);
  const uint32_t handle = trx->handle();
  EXPECT_EQ(connection->current_transaction(), handle);
  attached_t object;
  connection->attach_transaction(&object);
  EXPECT_EQ(object.transaction_handle, handle);
  EXPECT_EQ(run(kSearch, nullptr, u"harbour"), kFound);
  EXPECT_EQ(run(kSelect, nullptr), "Mill Lane");
  EXPECT_TRUE(connection->commit(trx.get()));
  EXPECT_EQ(connection->current_transaction(), 0u);
  EXPECT_EQ(run(kSelect, nullptr), "Mill Lane");

  // A transaction the server ended behind the connection's back: the thread's statements
  // were in it, and are refused.
  connection->begin(trx.out());
  ASSERT_TRUE(trx);
  uint32_t ended = trx->handle();
  ASSERT_TRUE(db.schema()->rollback(&ended));
  EXPECT_EQ(run(kSelect, nullptr), std::string("error: ") + kRequestTransactionEnded);
  connection->set_transaction(0);
  EXPECT_EQ(run(kSelect, nullptr), "Mill Lane");
}

// Two threads in lockstep on one connection: what one begins is not the other's current
// transaction, and the other's statements never run in it, also when the server ends it
// while the first still names it.
TEST_F(SharedConnectionTest, AnotherThreadsTransactionIsNotTheCallers) {
  trx_ref_t theirs;
  uint32_t their_handle = 0;
  std::latch begun(1), looked(1), server_ended(1), checked(1);
  std::thread other([&] {
    connection->begin(theirs.out());
    their_handle = theirs ? theirs->handle() : 0;
    begun.count_down();
    looked.wait();
    // The server ends it; this thread still names it.
    uint32_t ended = their_handle;
    EXPECT_TRUE(db.schema()->rollback(&ended));
    EXPECT_EQ(connection->current_transaction(), their_handle);
    server_ended.count_down();
    checked.wait();
    EXPECT_EQ(connection->current_transaction(), their_handle);
    connection->set_transaction(0);
  });
  begun.wait();
  EXPECT_NE(their_handle, 0u);  // no ASSERT: the other thread waits for this one
  EXPECT_EQ(connection->current_transaction(), 0u);
  looked.count_down();
  server_ended.wait();
  EXPECT_EQ(run(kSearch, nullptr, u"harbour"), kFound);
  EXPECT_EQ(run(kSelect, nullptr), "Mill Lane");
  trx_ref_t mine;
  connection->begin(mine.out());
  const uint32_t my_handle = mine ? mine->handle() : 0;
  EXPECT_NE(my_handle, 0u);
  EXPECT_EQ(connection->current_transaction(), my_handle);
  EXPECT_EQ(run(kSearch, mine.get(), u"harbour"), kFound);
  checked.count_down();
  other.join();
  ASSERT_TRUE(mine);
  EXPECT_TRUE(connection->commit(mine.get()));
  EXPECT_EQ(connection->current_transaction(), 0u);
  EXPECT_EQ(run(kSelect, nullptr), "Mill Lane");
}

// One thread begins and ends transactions (commit and rollback in turn) while another runs
// the free-text search, statements and table selects on the same connection, with no
// transaction and in one of its own: every run gives its rows, every end is answered.
TEST_F(SharedConnectionTest, BeginningAndEndingOnOneThreadNeverEndsAnothersStatements) {
  constexpr int kReads = 40;
  // The ender keeps at most a few transactions ahead of the reader's steps, so that the
  // two take turns instead of one holding the catalogue.
  constexpr int kEndsPerStep = 10;
  // A statement prepared before, run again and again (the search keeps its statement).
  IHQuery* raw = nullptr;
  connection->prepare_utf8(&raw, kSearch, false);
  ref_holder<IHQuery> kept(raw);
  ASSERT_TRUE(kept);
  std::latch start(2);
  std::atomic<bool> reading{true};
  std::atomic<int> steps{0};
  int ends = 0, refused = 0;
  std::thread ender([&] {
    start.arrive_and_wait();
    while (reading.load(std::memory_order_relaxed)) {
      if (ends >= kEndsPerStep * (steps.load(std::memory_order_relaxed) + 1)) {
        std::this_thread::yield();
        continue;
      }
      trx_ref_t trx;
      connection->begin(trx.out());
      if (!trx) {
        ++ends, ++refused;
        continue;
      }
      if (!(ends++ % 2 ? connection->rollback(trx.get()) : connection->commit(trx.get()))) ++refused;
    }
    EXPECT_EQ(connection->current_transaction(), 0u);
  });
  std::vector<std::string> wrong;
  start.arrive_and_wait();
  for (int i = 0; i < kReads; ++i) {
    const auto check = [&](const std::string& got, const std::string& want, const char* what) {
      if (got != want) wrong.push_back(std::to_string(i) + " " + what + ": " + got);
      steps.fetch_add(1, std::memory_order_relaxed);
    };
    check(run(kSearch, nullptr, u"harbour"), kFound, "search");
    check(rows_of(*kept.get(), nullptr, u"harbour"), kFound, "kept search");
    check(run(kSelect, nullptr), "Mill Lane", "select");
    check(table_names(nullptr), "Harbour Road|Mill Lane|Harbour Hill", "table select");
    trx_ref_t mine;
    connection->begin(mine.out());
    if (!mine) {
      wrong.push_back(std::to_string(i) + " no transaction");
      continue;
    }
    check(run(kSearch, mine.get(), u"harbour"), kFound, "own search");
    check(rows_of(*kept.get(), mine.get(), u"harbour"), kFound, "own kept search");
    check(run(kSelect, mine.get()), "Mill Lane", "own select");
    check(table_names(mine.get()), "Harbour Road|Mill Lane|Harbour Hill", "own table select");
    if (!(i % 2 ? connection->rollback(mine.get()) : connection->commit(mine.get())))
      wrong.push_back(std::to_string(i) + " own end refused");
    check(std::to_string(connection->current_transaction()), "0", "current after own end");
  }
  reading = false;
  ender.join();
  kept.reset();
  EXPECT_EQ(refused, 0) << "of " << ends;
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << kReads * 9 << ", first: " << wrong.front();
}

}  // namespace

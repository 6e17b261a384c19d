// test-label: query
// What a record set gives when its reading is cut: every row of its result, or an engine
// error that says why, never a short list taken for a whole one. Table selects (all rows and
// by ids) and query-language statements are read on a map file (opened read-only) and, at a
// row, their transaction is committed or rolled back, their connection is closed (and
// opened again), a second record set of the same query is run, a statement of the same
// `Trx` starts a transaction, or another connection tries to commit the `Trx`. A statement that commits,
// rolls back or starts a transaction inside the caller's moves the caller's `Trx` to the
// transaction it goes on in, so the caller's commit ends that one. The file stays byte for
// byte as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/catalog/connection.h"
#include "db/catalog/db_handle.h"
#include "db/catalog/schema.h"
#include "db/query/catalog_schema.h"
#include "db/query/ttm_record_set.h"
#include "tests/support/catalog_writer.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/points_table.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using namespace qzd;
using test_hex::engine_error_of;

constexpr int kRows = 300;

class RecordSetEndsTest : public testing::Test {
 protected:
  void SetUp() override {
    install_query_language();
    path = dir.file("full.db");
    storage_test::write_bytes(path, testsupport::build_database(testsupport::points_table_spec(kRows)));
    before = storage_test::read_bytes(path);
    wpath = dir.wfile("full.db");
    db.open(wpath.c_str(), nullptr, 0, 0, 0, 0);
    ASSERT_TRUE(db.is_open());
  }
  void TearDown() override {
    db.close();
    EXPECT_EQ(storage_test::read_bytes(path), before) << "the map file changed";
  }

  Connection* connect() {
    Connection* c = nullptr;
    new_connection(&c);
    EXPECT_TRUE(c->connect(wpath.c_str()));
    return c;
  }

  storage_test::temp_dir_t dir;
  std::string path;
  std::u16string wpath;
  storage_test::bytes_t before;
  db_handle_t db;
};

enum class kind_t { select, select_by_ids, select_extent, statement, statement_again };
enum class end_t { none, commit, rollback, disconnect, reconnect, second, statement_starts, other_commits };

const char* kind_name(kind_t k) {
  switch (k) {
    case kind_t::select: return "select";
    case kind_t::select_by_ids: return "select by ids";
    case kind_t::select_extent: return "select by extent";
    case kind_t::statement: return "statement";
    case kind_t::statement_again: return "statement run again";
  }
  return "?";
}

const char* end_name(end_t e) {
  switch (e) {
    case end_t::none: return "nothing";
    case end_t::commit: return "commit";
    case end_t::rollback: return "rollback";
    case end_t::disconnect: return "disconnect";
    case end_t::reconnect: return "disconnect and connect again";
    case end_t::second: return "a second record set of the query";
    case end_t::statement_starts: return "a statement of the same Trx starts a transaction";
    case end_t::other_commits: return "another connection commits the Trx";
  }
  return "?";
}

int32_t value_of(IRecordSet& rs) { return rs.value_cell(0)->Get<int32_t>(); }

TEST_F(RecordSetEndsTest, EveryRowOrAnErrorThatSaysWhyNeverAShortList) {
  struct case_t {
    kind_t kind;
    end_t end;
    size_t after;       // rows read when the end comes
    const char* error;  // null: every row
  };
  const std::vector<case_t> cases = {
      // Table selects: their server cursor closes with the transaction or the session.
      {kind_t::select, end_t::none, 10, nullptr},
      {kind_t::select, end_t::commit, 10, kRecordSetTransactionEnded},
      {kind_t::select, end_t::rollback, 70, kRecordSetTransactionEnded},
      {kind_t::select, end_t::disconnect, 10, kRecordSetConnectionClosed},
      {kind_t::select, end_t::reconnect, 70, kRecordSetConnectionClosed},
      {kind_t::select, end_t::second, 10, nullptr},
      {kind_t::select_by_ids, end_t::commit, 10, kRecordSetTransactionEnded},
      {kind_t::select_by_ids, end_t::rollback, 64, kRecordSetTransactionEnded},
      {kind_t::select_by_ids, end_t::disconnect, 70, kRecordSetConnectionClosed},
      {kind_t::select_by_ids, end_t::second, 10, nullptr},
      {kind_t::select_extent, end_t::rollback, 10, kRecordSetTransactionEnded},
      {kind_t::select_extent, end_t::reconnect, 70, kRecordSetConnectionClosed},
      {kind_t::select_extent, end_t::second, 70, nullptr},
      // The Trx moves on to a transaction a statement started inside it: the select's own
      // transaction is still open, and so is its cursor, rows read ahead and all. Another
      // connection's commit of the Trx is refused and changes nothing.
      {kind_t::select, end_t::statement_starts, 10, nullptr},
      {kind_t::select, end_t::statement_starts, 64, nullptr},
      {kind_t::select, end_t::other_commits, 10, nullptr},
      {kind_t::select_by_ids, end_t::statement_starts, 10, nullptr},
      {kind_t::select_by_ids, end_t::other_commits, 70, nullptr},
      {kind_t::select_extent, end_t::statement_starts, 70, nullptr},
      {kind_t::select_extent, end_t::other_commits, 10, nullptr},
      // Statements: the rows in the ring come first, then the server's word on the run.
      {kind_t::statement, end_t::none, 10, nullptr},
      {kind_t::statement, end_t::commit, 10, kRecordSetTransactionEnded},
      {kind_t::statement, end_t::rollback, 70, kRecordSetTransactionEnded},
      {kind_t::statement, end_t::commit, 64, kRecordSetTransactionEnded},
      {kind_t::statement, end_t::disconnect, 10, kRecordSetConnectionClosed},
      {kind_t::statement, end_t::reconnect, 70, kRecordSetConnectionClosed},
      {kind_t::statement, end_t::second, 10, kRecordSetRunAgain},
      // A statement run whole in a transaction that ended runs whole again in the next.
      {kind_t::statement_again, end_t::none, 10, nullptr},
      {kind_t::statement_again, end_t::commit, 70, kRecordSetTransactionEnded},
      {kind_t::statement_again, end_t::second, 70, kRecordSetRunAgain},
  };
  std::vector<int64_t> all_ids;
  for (int i = 1; i <= kRows; ++i) all_ids.push_back(i);
  for (const case_t& c : cases) {
    SCOPED_TRACE(std::string(kind_name(c.kind)) + ", " + end_name(c.end) + " after row " + std::to_string(c.after));
    Connection* connection = connect();
    {
      trx_ref_t trx;
      connection->begin(trx.out());
      ASSERT_TRUE(trx);
      table_ref_t table;
      ref_holder<IQuery> query;
      const bool statement = c.kind == kind_t::statement || c.kind == kind_t::statement_again;
      if (statement) {
        IHQuery* prepared = nullptr;
        connection->prepare_utf8(&prepared, "select FULL {N};", false);
        ASSERT_NE(prepared, nullptr);
        query.reset(prepared);
      } else {
        connection->open_table(table.out(), u"FULL");
        ASSERT_TRUE(table);
        const double everywhere[4] = {0, 0, 400, 400};
        if (c.kind == kind_t::select) table->new_select(query.out());
        else if (c.kind == kind_t::select_extent) table->new_select_spatial(query.out(), everywhere);
        else table->new_select_by_ids(query.out(), all_ids.data(), kRows);
        const char16_t* columns[] = {u"N"};
        ASSERT_TRUE(query->set_columns(1, columns));
      }
      if (c.kind == kind_t::statement_again) {
        // A whole run in a transaction of its own, which then commits.
        trx_ref_t first;
        connection->begin(first.out());
        recordset_ref_t earlier(query->execute(first.get()));
        int n = 0;
        for (bool more = earlier->execute(false); more; more = earlier->next()) ++n;
        EXPECT_EQ(n, kRows);
        EXPECT_TRUE(connection->commit(first.get()));
      }
      recordset_ref_t rs(query->execute(trx.get()));
      recordset_ref_t second;
      std::vector<int32_t> rows;
      const std::string error = engine_error_of([&] {
        for (bool more = rs->execute(false); more && rows.size() <= kRows; more = rs->next()) {
          rows.push_back(value_of(*rs.get()));
          if (rows.size() != c.after) continue;
          switch (c.end) {
            case end_t::none: break;
            case end_t::commit: EXPECT_TRUE(connection->commit(trx.get())); break;
            case end_t::rollback: EXPECT_TRUE(connection->rollback(trx.get())); break;
            case end_t::disconnect: connection->disconnect(); break;
            case end_t::reconnect:
              connection->disconnect();
              ASSERT_TRUE(connection->connect(wpath.c_str()));
              break;
            case end_t::second:
              // Read interleaved: the second's first rows, then the first goes on.
              second.reset(query->execute(trx.get()));
              ASSERT_TRUE(second->execute(false));
              for (int i = 2; i <= 5; ++i) ASSERT_TRUE(second->next());
              EXPECT_EQ(value_of(*second.get()), 5);
              break;
            case end_t::statement_starts: {
              const uint32_t before = trx->handle();
              IHQuery* prepared = nullptr;
              connection->prepare_utf8(&prepared, "start transaction; select FULL {N};", false);
              ASSERT_NE(prepared, nullptr);
              ref_holder<IHQuery> statement(prepared);
              recordset_ref_t run(statement->execute(trx.get()));
              int n = 0;
              for (bool more = run->execute(false); more; more = run->next()) ++n;
              EXPECT_GE(n, kRows);
              EXPECT_NE(trx->handle(), before);
              break;
            }
            case end_t::other_commits: {
              const uint32_t before = trx->handle();
              Connection* other = connect();
              EXPECT_EQ(engine_error_of([&] { other->commit(trx.get()); }), kTransactionOfAnotherConnection);
              EXPECT_EQ(engine_error_of([&] { other->rollback(trx.get()); }), kTransactionOfAnotherConnection);
              other->disconnect();
              other->release();
              EXPECT_EQ(trx->handle(), before);
              EXPECT_EQ(connection->current_transaction(), before);
              EXPECT_NE(db.schema()->transaction(before), nullptr);
              break;
            }
          }
        }
      });
      // Whatever came, came in order from the first row.
      for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i], static_cast<int32_t>(i + 1)) << i;
      if (c.error == nullptr) {
        EXPECT_EQ(error, "");
        EXPECT_EQ(rows.size(), static_cast<size_t>(kRows));
      } else {
        EXPECT_EQ(error, c.error) << rows.size() << " rows";
        EXPECT_GE(rows.size(), c.after);
        EXPECT_LT(rows.size(), static_cast<size_t>(kRows));
        // Asking again gives the same answer, not an end.
        EXPECT_EQ(engine_error_of([&] { rs->next(); }), c.error);
      }
      if (second) {
        // The second record set reads its own run whole.
        int n = 5;
        while (second->next()) ASSERT_EQ(value_of(*second.get()), ++n);
        EXPECT_EQ(n, kRows);
      }
      if (c.end == end_t::statement_starts || c.end == end_t::other_commits) {
        // The Trx's own commit ends what it names: the statement's transaction and the
        // select's.
        rs.reset();
        const uint32_t now = trx->handle();
        EXPECT_TRUE(connection->commit(trx.get()));
        EXPECT_EQ(trx->handle(), 0u);
        EXPECT_EQ(db.schema()->transaction(now), nullptr);
      }
    }
    connection->disconnect();
    connection->release();
  }
  // No transaction and no cursor of the closed connections stays behind.
  EXPECT_EQ(db.schema()->cursor_count(), 0u);
}

// A select read to its end answers false again when asked for more, and says nothing of
// damage: the walk does not start over.
TEST_F(RecordSetEndsTest, NextAfterTheEndAnswersFalseAgain) {
  std::vector<int64_t> all_ids;
  for (int i = 1; i <= kRows; ++i) all_ids.push_back(i);
  Connection* connection = connect();
  for (kind_t kind : {kind_t::select, kind_t::select_by_ids, kind_t::select_extent}) {
    SCOPED_TRACE(kind_name(kind));
    table_ref_t table;
    connection->open_table(table.out(), u"FULL");
    ASSERT_TRUE(table);
    ref_holder<IQuery> query;
    const double everywhere[4] = {0, 0, 400, 400};
    if (kind == kind_t::select) table->new_select(query.out());
    else if (kind == kind_t::select_extent) table->new_select_spatial(query.out(), everywhere);
    else table->new_select_by_ids(query.out(), all_ids.data(), kRows);
    // A number column and a shape column (whose replies are cut by their bytes).
    for (const char16_t* column : {u"N", u"SHAPE"}) {
      const char16_t* columns[] = {column};
      ASSERT_TRUE(query->set_columns(1, columns));
      recordset_ref_t rs(query->execute(nullptr));
      int n = 0;
      const std::string error = engine_error_of([&] {
        for (bool more = rs->execute(false); more; more = rs->next()) ++n;
        for (int again = 0; again < 3; ++again) EXPECT_FALSE(rs->next());
      });
      EXPECT_EQ(error, "");
      EXPECT_EQ(n, kRows);
    }
  }
  connection->disconnect();
  connection->release();
}

// A statement that ends or starts a transaction inside the caller's goes on in a new one:
// the caller's `Trx` names it from then on, so the caller's commit (or rollback) ends the
// transaction the work is really in, and the one the statement started from with it; the
// connection then sends neither. Another connection reads the table in a transaction after.
TEST_F(RecordSetEndsTest, AStatementsOwnTransactionIsTheOneTheCallersTrxEnds) {
  struct case_t {
    const char* text;
    bool commit;  // the caller commits (else rolls back)
  };
  const case_t cases[] = {
      {"commit transaction; select FULL {N};", true},
      {"abort transaction; select FULL {N};", false},
      {"start transaction; select FULL {N};", true},
      {"select FULL {N}; commit transaction; select FULL {N};", false},
  };
  Schema& schema = *db.schema();
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.text);
    Connection* connection = connect();
    trx_ref_t trx;
    connection->begin(trx.out());
    ASSERT_TRUE(trx);
    const uint32_t old = trx->handle();
    {
      IHQuery* prepared = nullptr;
      connection->prepare_utf8(&prepared, c.text, false);
      ASSERT_NE(prepared, nullptr);
      ref_holder<IHQuery> query(prepared);
      recordset_ref_t rs(query->execute(trx.get()));
      int n = 0;
      for (bool more = rs->execute(false); more; more = rs->next()) ++n;
      EXPECT_GE(n, kRows);
    }
    const uint32_t now = trx->handle();
    EXPECT_NE(now, old);
    EXPECT_EQ(connection->current_transaction(), now);
    ASSERT_NE(schema.transaction(now), nullptr);
    EXPECT_TRUE(c.commit ? connection->commit(trx.get()) : connection->rollback(trx.get()));
    // Neither the statement's transaction nor the one it started from is left.
    EXPECT_EQ(schema.transaction(now), nullptr);
    EXPECT_EQ(schema.transaction(old), nullptr);
    EXPECT_EQ(connection->current_transaction(), 0u);
    EXPECT_EQ(trx->handle(), 0u);
    // A finished Trx's second commit answers false.
    EXPECT_FALSE(connection->commit(trx.get()));

    Connection* other = connect();
    {
      trx_ref_t theirs;
      other->begin(theirs.out());
      table_ref_t table;
      other->open_table(table.out(), u"FULL");
      ASSERT_TRUE(table);
      ref_holder<IQuery> query;
      table->new_select(query.out());
      recordset_ref_t rs(query->execute(theirs.get()));
      int n = 0;
      const std::string error = engine_error_of([&] {
        for (bool more = rs->execute(false); more; more = rs->next()) ++n;
      });
      EXPECT_EQ(error, "");
      EXPECT_EQ(n, kRows);
      EXPECT_TRUE(other->commit(theirs.get()));
    }
    other->disconnect();
    other->release();
    trx.reset();
    connection->disconnect();
    connection->release();
  }
}

// Runs a statement in the `Trx` and reads all its rows: how many.
int run_statement(Connection& connection, Trx* trx, const char* text) {
  IHQuery* prepared = nullptr;
  connection.prepare_utf8(&prepared, text, false);
  EXPECT_NE(prepared, nullptr);
  if (!prepared) return -1;
  ref_holder<IHQuery> query(prepared);
  recordset_ref_t rs(query->execute(trx));
  int n = 0;
  for (bool more = rs->execute(false); more; more = rs->next()) ++n;
  return n;
}

// A statement that begins, reads and ends a transaction of its own inside the caller's:
// the caller's commit or rollback answers true (the transaction it named ended as asked),
// and no transaction of the session is left open, the one the statement ended in included
// (the statement tells the client of it with its last entry, though no row carried it).
// The transaction the statement ended itself answers for how it ended: the same end again
// is true, the other one is refused in words.
TEST_F(RecordSetEndsTest, TheCallersCommitAfterAStatementsOwnTransactionAnswersForIt) {
  Schema& schema = *db.schema();
  const struct {
    const char* text;
    bool caller_commits;
  } whole[] = {
      {"start transaction; select FULL {N}; commit transaction;", true},
      {"start transaction; select FULL {N}; commit transaction;", false},
      {"start transaction; select FULL {N}; abort transaction;", true},
      {"start transaction; commit transaction;", true},
      {"commit transaction;", true},
  };
  for (const auto& c : whole) {
    SCOPED_TRACE(std::string(c.text) + (c.caller_commits ? " then commit" : " then rollback"));
    Connection* connection = connect();
    trx_ref_t trx;
    connection->begin(trx.out());
    ASSERT_TRUE(trx);
    const uint32_t old = trx->handle();
    const int rows = run_statement(*connection, trx.get(), c.text);
    EXPECT_EQ(rows, std::string(c.text).find("select") == std::string::npos ? 0 : kRows);
    // The `Trx` names the transaction the statement ended in, which is open.
    const uint32_t last = trx->handle();
    EXPECT_NE(last, old);
    EXPECT_NE(schema.transaction(last), nullptr);
    EXPECT_EQ(connection->current_transaction(), last);
    std::vector<uint32_t> named = trx->earlier();
    named.push_back(last);
    EXPECT_TRUE(c.caller_commits ? connection->commit(trx.get()) : connection->rollback(trx.get()));
    for (uint32_t h : named) EXPECT_EQ(schema.transaction(h), nullptr) << h;
    EXPECT_EQ(trx->handle(), 0u);
    EXPECT_TRUE(trx->earlier().empty());
    EXPECT_FALSE(connection->commit(trx.get()));
    trx.reset();
    connection->disconnect();
    connection->release();
  }

  // Asked again by its handle, a transaction a statement ended answers for how it ended.
  const struct {
    const char* text;  // ends the caller's transaction
    request_kind asked;
    std::string error;  // "" for true
  } again[] = {
      {"commit transaction;", request_kind::commit, ""},
      {"commit transaction;", request_kind::rollback, kTransactionCommittedByStatement},
      {"abort transaction;", request_kind::rollback, ""},
      {"abort transaction;", request_kind::commit, kTransactionRolledBackByStatement},
  };
  for (const auto& c : again) {
    SCOPED_TRACE(std::string(c.text) + (c.asked == request_kind::commit ? " commit" : " rollback") + " again");
    Connection* connection = connect();
    trx_ref_t trx;
    connection->begin(trx.out());
    ASSERT_TRUE(trx);
    const uint32_t old = trx->handle();
    EXPECT_EQ(run_statement(*connection, trx.get(), c.text), 0);
    ASSERT_EQ(schema.transaction(old), nullptr);
    bool performed = false;
    const std::string error = engine_error_of([&] {
      arena_t arena;
      request_holder_t reply = connection->send(arena, c.asked, old, {}, &performed);
    });
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(performed, c.error.empty());
    // Told once: asked a third time, nothing is known of it.
    arena_t arena;
    bool again_performed = true;
    request_holder_t reply = connection->send(arena, c.asked, old, {}, &again_performed);
    EXPECT_FALSE(again_performed);
    EXPECT_TRUE(connection->commit(trx.get()));
    trx.reset();
    connection->disconnect();
    connection->release();
  }
}

}  // namespace

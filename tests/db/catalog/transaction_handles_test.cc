// test-label: catalog
// A transaction handle names one transaction of one session: a handle kept across a
// catalogue closed and opened again, or one another session began, ends nothing (requests 4
// and 5 answer false) and leaves the other connection's transaction and record set whole.
// A session that closes with a transaction open rolls it back, so every other session reads
// the tables that transaction opened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/catalog/connection.h"
#include "db/catalog/db_handle.h"
#include "db/catalog/request.h"
#include "db/catalog/schema.h"
#include "db/catalog/select_recordset.h"
#include "db/catalog/table_def.h"
#include "tests/support/catalog_writer.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/support/writable_database.h"

namespace {

using namespace qzd;
using test_hex::engine_error_of;

constexpr int kRows = 300;

// FULL {N int}: N = 1..kRows in row order.
testsupport::database_spec_t numbers_table() {
  testsupport::database_spec_t spec;
  testsupport::table_spec_t full{u"FULL", u"", {{u"N", 2, u""}}, {}};
  for (int i = 1; i <= kRows; ++i) full.rows.push_back({int64_t{i}});
  spec.tables = {full};
  return spec;
}

Connection* connect(const std::u16string& path) {
  Connection* c = nullptr;
  new_connection(&c);
  EXPECT_TRUE(c->connect(path.c_str()));
  return c;
}

void close(Connection* c) {
  c->disconnect();
  c->release();
}

// Reads `rows` rows of the record set (from its start when `from_start`), or to its end
// when `rows` is 0; answers how many it read and the engine error that stopped it ("" for
// none).
std::pair<int, std::string> read(IRecordSet& rs, bool from_start, int rows) {
  int n = 0;
  const std::string error = engine_error_of([&] {
    bool more = from_start ? rs.execute(false) : rs.next();
    while (more) {
      ++n;
      if (n == rows) return;
      more = rs.next();
    }
  });
  return {n, error};
}

recordset_ref_t select_all(Connection& c, const char16_t* table_name, Trx* trx) {
  table_ref_t table;
  c.open_table(table.out(), table_name);
  EXPECT_TRUE(table);
  if (!table) return {};
  ref_holder<IQuery> query;
  table->new_select(query.out());
  return recordset_ref_t(query->execute(trx));
}

// A's transaction handle, kept while A disconnects and the catalogue closes and opens
// again, then used on B's transaction (and a handle naming B's transaction outright, made
// on A): each answers false, B's record set reads every row and B's commit answers true.
TEST(TransactionHandles, AKeptOrForeignHandleEndsNothing) {
  storage_test::temp_dir_t dir;
  const std::string file = dir.file("full.db");
  storage_test::write_bytes(file, testsupport::build_database(numbers_table()));
  const storage_test::bytes_t before = storage_test::read_bytes(file);
  const std::u16string path = dir.wfile("full.db");

  enum class act_t { rollback_kept, commit_kept, rollback_foreign, commit_foreign };
  for (act_t act : {act_t::rollback_kept, act_t::commit_kept, act_t::rollback_foreign, act_t::commit_foreign}) {
    SCOPED_TRACE(static_cast<int>(act));
    db_handle_t db;
    db.open(path.c_str(), nullptr, 0, 0, 0, 0);
    Connection* a = connect(path);
    trx_ref_t kept;
    a->begin(kept.out());
    ASSERT_TRUE(kept);
    const uint32_t handle = kept->handle();
    a->disconnect();
    db.close();
    db.open(path.c_str(), nullptr, 0, 0, 0, 0);

    Connection* b = connect(path);
    trx_ref_t theirs;
    b->begin(theirs.out());
    ASSERT_TRUE(theirs);
    EXPECT_NE(theirs->handle(), handle) << "a handle of the closed catalogue was given again";
    ASSERT_TRUE(a->connect(path.c_str()));
    {
      recordset_ref_t rs = select_all(*b, u"FULL", theirs.get());
      ASSERT_TRUE(rs);
      EXPECT_EQ(read(*rs.get(), true, 65), (std::pair<int, std::string>{65, ""}));
      switch (act) {
        case act_t::rollback_kept: EXPECT_FALSE(a->rollback(kept.get())); break;
        case act_t::commit_kept: EXPECT_FALSE(a->commit(kept.get())); break;
        case act_t::rollback_foreign:
        case act_t::commit_foreign: {
          // A handle that names B's live transaction, sent over A's session.
          trx_ref_t forged(new Trx(a, theirs->handle()));
          EXPECT_FALSE(act == act_t::commit_foreign ? a->commit(forged.get()) : a->rollback(forged.get()));
          break;
        }
      }
      ASSERT_NE(db.schema()->transaction(theirs->handle()), nullptr);
      EXPECT_EQ(read(*rs.get(), false, 0), (std::pair<int, std::string>{kRows - 65, ""}));
    }
    EXPECT_TRUE(b->commit(theirs.get()));
    EXPECT_FALSE(b->commit(theirs.get()));
    kept.reset();
    theirs.reset();
    close(a);
    close(b);
    db.close();
    EXPECT_EQ(storage_test::read_bytes(file), before);
  }
}

// A cursor is run and closed only by the session that opened it: A naming B's cursor in
// requests 15, 16 and 17 is refused (no rows, nothing closed), and B reads every row.
TEST(TransactionHandles, ACursorOfAnotherSessionIsNeitherReadNorClosed) {
  storage_test::temp_dir_t dir;
  storage_test::write_bytes(dir.file("full.db"), testsupport::build_database(numbers_table()));
  const std::u16string path = dir.wfile("full.db");
  db_handle_t db;
  db.open(path.c_str(), nullptr, 0, 0, 0, 0);
  Connection* a = connect(path);
  Connection* b = connect(path);
  {
    recordset_ref_t rs = select_all(*b, u"FULL", nullptr);
    ASSERT_TRUE(rs);
    EXPECT_EQ(read(*rs.get(), true, 10), (std::pair<int, std::string>{10, ""}));
    const auto cursor = static_cast<int32_t>(static_cast<ExtSelectRecordSet*>(rs.get())->cursor_handle());
    for (request_kind kind : {request_kind::execute_cursor, request_kind::next_batch, request_kind::close_cursor}) {
      arena_t arena;
      bool performed = false;
      request_holder_t request = a->send(arena, kind, 0, {arena.box_int(cursor), 0, 0}, &performed);
      int32_t flag = 0;
      EXPECT_FALSE(performed) << static_cast<int>(kind);
      EXPECT_FALSE(request && request->read_int(flag) && flag > 0) << static_cast<int>(kind);
    }
    EXPECT_EQ(db.schema()->cursor_count(), 1u);
    EXPECT_EQ(read(*rs.get(), false, 0), (std::pair<int, std::string>{kRows - 10, ""}));
  }
  close(a);
  close(b);
}

// A connection whose current transaction is another session's is refused in words by
// every request that names it (a prepare, a table's description), and B's transaction and
// record set stay whole.
TEST(TransactionHandles, ARequestNamingAnotherSessionsTransactionSaysSo) {
  storage_test::temp_dir_t dir;
  storage_test::write_bytes(dir.file("full.db"), testsupport::build_database(numbers_table()));
  const std::u16string path = dir.wfile("full.db");
  db_handle_t db;
  db.open(path.c_str(), nullptr, 0, 0, 0, 0);
  Connection* a = connect(path);
  Connection* b = connect(path);
  {
    trx_ref_t theirs;
    b->begin(theirs.out());
    ASSERT_TRUE(theirs);
    recordset_ref_t rs = select_all(*b, u"FULL", theirs.get());
    ASSERT_TRUE(rs);
    EXPECT_EQ(read(*rs.get(), true, 10), (std::pair<int, std::string>{10, ""}));
    a->set_transaction(theirs->handle());
    EXPECT_EQ(engine_error_of([&] {
                IHQuery* query = nullptr;
                a->prepare_utf8(&query, "select FULL {N};", false);
                if (query) query->release();
              }),
              kTransactionOfAnotherSession);
    EXPECT_EQ(engine_error_of([&] {
                table_ref_t table;
                a->open_table(table.out(), u"FULL");
              }),
              kTransactionOfAnotherSession);
    a->set_transaction(0);
    EXPECT_EQ(read(*rs.get(), false, 0), (std::pair<int, std::string>{kRows - 10, ""}));
    EXPECT_TRUE(b->commit(theirs.get()));
  }
  close(a);
  close(b);
}

// The last handle on a catalogue does not close it while a connection has a session on it:
// the close is refused in words at once (the caller may be the reader), the reader goes on
// whole, and the close goes through once the connection is gone, also when its owner
// released it after opening a table without disconnecting.
TEST(TransactionHandles, TheCatalogueIsNotClosedUnderAConnection) {
  storage_test::temp_dir_t dir;
  const std::string file = dir.file("full.db");
  storage_test::write_bytes(file, testsupport::build_database(numbers_table()));
  const storage_test::bytes_t before = storage_test::read_bytes(file);
  const std::u16string path = dir.wfile("full.db");
  db_handle_t db;
  db.open(path.c_str(), nullptr, 0, 0, 0, 0);
  db_handle_t second;
  second.open(path.c_str(), nullptr, 0, 0, 0, 0);
  Schema& schema = *db.schema();
  Connection* a = connect(path);
  {
    trx_ref_t trx;
    a->begin(trx.out());
    ASSERT_TRUE(trx);
    recordset_ref_t rs = select_all(*a, u"FULL", trx.get());
    ASSERT_TRUE(rs);
    EXPECT_EQ(read(*rs.get(), true, 10), (std::pair<int, std::string>{10, ""}));
    // Not the last handle: it closes.
    EXPECT_TRUE(second.close());
    EXPECT_EQ(engine_error_of([&] { db.close(); }), kDatabaseHasConnections);
    EXPECT_FALSE(db.close_if_open());
    EXPECT_TRUE(db.is_open());
    EXPECT_EQ(read(*rs.get(), false, 0), (std::pair<int, std::string>{kRows - 10, ""}));
    rs.reset();
    EXPECT_TRUE(a->commit(trx.get()));
  }
  {
    table_ref_t table;
    a->open_table(table.out(), u"FULL");
    ASSERT_TRUE(table);
  }
  EXPECT_EQ(schema.client_session_count(), 1u);
  // Released without a disconnect: the cached table and the connection end, and with them
  // the session.
  a->release();
  EXPECT_EQ(schema.client_session_count(), 0u);
  EXPECT_TRUE(db.close());
  EXPECT_FALSE(db.is_open());
  EXPECT_EQ(storage_test::read_bytes(file), before);
}

field_desc_t field(const char16_t* name, int32_t type) {
  field_desc_t f;
  f.name = str_t(name);
  f.type = type;
  return f;
}

// On a catalogue the test made writable: A begins, selects T3 (a table made but never read,
// so its column trees are first opened in A's transaction), and its session closes with the
// transaction open, by a disconnect or by connecting again. The transaction is rolled back
// then: A's later rollback answers false, and another session reads T3 in and out of a
// transaction.
TEST(TransactionHandles, ASessionClosedWithItsTransactionOpenLeavesNothingBehind) {
  enum class close_t { disconnect, connect_again };
  for (close_t how : {close_t::disconnect, close_t::connect_again}) {
    SCOPED_TRACE(how == close_t::disconnect ? "disconnect" : "connect again");
    storage_test::temp_dir_t dir;
    const std::u16string path = dir.wfile("made.db");
    testsupport::writable_route_t::create_empty(path);
    testsupport::writable_database_t w;
    ASSERT_TRUE(w.open(path));
    const field_desc_t columns[] = {field(u"N", 2), field(u"NAME", 7)};
    ASSERT_TRUE(w.connection->create_table(u"T3", 2, columns, u""));
    Schema& schema = *w.schema();

    Connection* a = connect(path);
    trx_ref_t open_trx;
    a->begin(open_trx.out());
    ASSERT_TRUE(open_trx);
    const uint32_t handle = open_trx->handle();
    {
      recordset_ref_t rs = select_all(*a, u"T3", open_trx.get());
      ASSERT_TRUE(rs);
      EXPECT_EQ(read(*rs.get(), true, 0), (std::pair<int, std::string>{0, ""}));
    }
    if (how == close_t::disconnect) a->disconnect();
    else ASSERT_TRUE(a->connect(path.c_str()));
    EXPECT_EQ(schema.transaction(handle), nullptr) << "the closed session's transaction is still open";
    EXPECT_FALSE(a->rollback(open_trx.get()));
    open_trx.reset();

    Connection* b = connect(path);
    for (bool in_transaction : {false, true}) {
      SCOPED_TRACE(in_transaction ? "in a transaction" : "without a transaction");
      trx_ref_t trx;
      if (in_transaction) b->begin(trx.out());
      recordset_ref_t rs = select_all(*b, u"T3", trx.get());
      ASSERT_TRUE(rs);
      EXPECT_EQ(read(*rs.get(), true, 0), (std::pair<int, std::string>{0, ""}));
      rs.reset();
      if (trx) EXPECT_TRUE(b->commit(trx.get()));
    }
    close(b);
    close(a);
  }
}

}  // namespace

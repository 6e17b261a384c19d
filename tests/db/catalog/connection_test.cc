// test-label: catalog threads
#include "db/catalog/connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "db/catalog/table_def.h"
#include "tests/db/catalog/stub_server.h"

namespace {

using Words = std::vector<std::string>;

// A table description: "roads" with a short, a shape column and one grid index.
void write_roads(qzd::cli_request_t& r, const char16_t* name = u"roads") {
  // The writes follow the order in which the client reads a table description, so a value added or
  // moved here shifts everything after it.
  r.write_wstr(name);
  r.write_wstr(u"srid=4326;");
  // The column count comes first, then name, type and meta text for each column; the 2 must match
  // the two groups below.
  r.write_int(2);
  r.write_wstr(u"lanes");
  r.write_int(1);
  r.write_wstr(u"");
  r.write_wstr(u"geom");
  r.write_int(8);
  r.write_wstr(u"xmin=0;");
  // The extent follows the columns, in the order the caller gets it back: extent[3] is the 4.0
  // written last.
  for (double v : {1.0, 2.0, 3.0, 4.0}) r.write_double(v);
  // One index follows. Its entry begins with the kind, 3, which the test reads back through
  // index_desc.
  r.write_int(1);
  r.write_int(3);
  r.write_int(8);
  r.write_wstr(u"roads_geom");
  // The index entry repeats the table's name, so it takes the parameter and the "rivers"
  // description stays consistent with itself.
  r.write_wstr(name);
  r.write_wstr(u"geom");
  r.write_wstr(u"ncells=1000000;");
}

// Gives each test a connection with an open session on "stub.db". The stub server records a
// request as words in `sent`: request number, session id, transaction handle, then the arguments.
// `replies`, keyed by request number, supplies the answer.
class ConnectionTest : public testing::Test {
 protected:
  void SetUp() override {
    qzd::new_connection(&connection);
    ASSERT_TRUE(connection->connect(u"stub.db"));
  }
  // Cached tables hold a reference on their connection: the owner disconnects first.
  void TearDown() override {
    // Null after a test has released the connection itself, or when SetUp failed before making
    // one.
    if (!connection) return;
    connection->disconnect();
    // The count must reach 0 here: a test's table references are locals of its body and are gone
    // by now, so any other result means a leaked reference.
    EXPECT_EQ(connection->release(), 0);
  }

  stub::Server server;
  // Declared after the server it refers to, so it is destroyed before it.
  stub::Engine engine{server};
  qzd::Connection* connection = nullptr;
};

TEST_F(ConnectionTest, ConnectOpensASessionAndDestructionClosesIt) {
  // No session exists yet when request 1 is sent, so its session and transaction words are both 0.
  EXPECT_EQ(server.sent, (std::vector<Words>{{"1", "0", "0"}}));
  EXPECT_EQ(connection->session_id(), 10001u);
  EXPECT_TRUE(connection->is_connected());
  // This drops the last reference without a disconnect, so the destructor itself has to close the
  // session with request 2.
  connection->release();
  // Keeps TearDown from using the destroyed object.
  connection = nullptr;
  EXPECT_EQ(server.sent.back(), (Words{"2", "10001", "0"}));
}

TEST_F(ConnectionTest, OpenTableSendsTheNameAndCachesTheTable) {
  server.replies[7] = [](qzd::cli_request_t& r) {
    // A leading 1 says the table exists and its description follows; a 0 stands alone.
    r.write_int(1);
    write_roads(r);
    return true;
  };
  qzd::table_ref_t table;
  connection->open_table(table.out(), u"roads");
  ASSERT_TRUE(table);
  EXPECT_EQ(server.sent.back(), (Words{"7", "10001", "0", "'roads'"}));
  EXPECT_EQ(table->name(), u"roads");
  EXPECT_EQ(table->meta(), u"srid=4326;");
  ASSERT_EQ(table->column_count(), 2);
  qzd::field_desc_t column;
  // Fills `column` and returns true when the name is found.
  ASSERT_TRUE(table->column_by_name(u"geom", column));
  EXPECT_EQ(column.type, 8);
  // The description has no place for flags, so they read as 0.
  EXPECT_EQ(column.flags, 0);
  EXPECT_FALSE(table->column_by_name(u"GEOM", column));  // names compare exactly
  double extent[4];
  EXPECT_TRUE(table->extent(extent));
  EXPECT_EQ(extent[3], 4.0);
  qzd::index_desc_t index;
  ASSERT_TRUE(table->index_desc(0, index));
  EXPECT_EQ(index.kind, 3);
  EXPECT_EQ(index.first_column, u"geom");
  EXPECT_EQ(index.params, u"ncells=1000000;");

  // The second open is answered from the cache: the same object, no request.
  const size_t requests = server.sent.size();
  qzd::table_ref_t again;
  connection->open_table(again.out(), u"roads");
  EXPECT_EQ(again.get(), table.get());
  EXPECT_EQ(server.sent.size(), requests);

  // list_tables hands out the cached object for a table opened before.
  server.replies[6] = [](qzd::cli_request_t& r) {
    // A list starts with its length, and the descriptions follow without the leading 1 that a
    // reply to request 7 has.
    r.write_int(2);
    write_roads(r);
    write_roads(r, u"rivers");
    return true;
  };
  qzd::IEnum* tables = nullptr;
  connection->list_tables(&tables, u"ignored");
  ASSERT_NE(tables, nullptr);
  EXPECT_EQ(server.sent.back(), (Words{"6", "10001", "0", "'ignored'"}));
  qzd::IRefCnt* item = nullptr;
  ASSERT_TRUE(tables->next(&item));
  // Compared as IRefCnt pointers, because that is the base the enumerator hands out and a pointer
  // to another base may hold a different address.
  EXPECT_EQ(item, static_cast<qzd::IRefCnt*>(table.get()));
  ASSERT_TRUE(tables->next(&item));  // releases the first before taking the second
  // IRefCnt is not related to ITable directly, so the cast goes down to ExtTableDef first and then
  // up to ITable.
  EXPECT_EQ(static_cast<qzd::ITable*>(static_cast<qzd::ExtTableDef*>(item))->name(), u"rivers");
  EXPECT_FALSE(tables->next(&item));
  // The failed next left `item` on the "rivers" table, so that reference still has to be given
  // back.
  item->release();
  tables->release();

  // After disconnect the cache is empty: the next open asks the server again.
  connection->disconnect();
  ASSERT_TRUE(connection->connect(u"stub.db"));
  qzd::table_ref_t third;
  connection->open_table(third.out(), u"roads");
  ASSERT_TRUE(third);
  // `table` still keeps the old object alive, so its address cannot have been reused and a
  // different pointer proves a new object.
  EXPECT_NE(third.get(), table.get());
  EXPECT_EQ(server.sent.back()[0], "7");
}

TEST_F(ConnectionTest, UnknownTableAndTableWithoutColumns) {
  server.replies[7] = [](qzd::cli_request_t& r) {
    // 0 means not found: no description follows and the reference stays empty.
    r.write_int(0);
    return true;
  };
  qzd::table_ref_t table;
  connection->open_table(table.out(), u"none");
  EXPECT_FALSE(table);

  // A table without columns is described without the four extent values.
  server.replies[7] = [](qzd::cli_request_t& r) {
    r.write_int(1);
    r.write_wstr(u"empty");
    r.write_wstr(u"");
    // Zero columns, then directly zero indexes. Four doubles written between them would be read as
    // the index count and what comes after it.
    r.write_int(0);
    r.write_int(0);
    return true;
  };
  connection->open_table(table.out(), u"empty");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->column_count(), 0);
  EXPECT_EQ(table->index_count(), 0);
  EXPECT_EQ(static_cast<qzd::ExtTableDef*>(table.get())->extent_kind(), 0);
}

TEST_F(ConnectionTest, TransactionsBeginCommitRollback) {
  qzd::Trx* trx = nullptr;
  connection->begin(&trx);
  ASSERT_NE(trx, nullptr);
  EXPECT_EQ(server.sent.back(), (Words{"3", "10001", "0"}));
  // The stub numbers transactions from 42, so the next begin in this test gets 43.
  EXPECT_EQ(trx->handle(), 42u);
  EXPECT_EQ(connection->current_transaction(), 42u);

  // Later requests carry the current transaction.
  server.replies[21] = [](qzd::cli_request_t&) { return true; };
  EXPECT_TRUE(connection->alter_table_meta(u"roads", u"a=1;"));
  // The third word was 0 before begin and is now 42, though the caller passed no transaction.
  EXPECT_EQ(server.sent.back(), (Words{"21", "10001", "42", "'roads'", "'a=1;'"}));

  EXPECT_TRUE(connection->commit(trx));
  EXPECT_EQ(server.sent.back(), (Words{"4", "10001", "42"}));
  // Handle 0 marks a finished transaction; it is what makes the second commit below return false
  // without a request.
  EXPECT_EQ(trx->handle(), 0u);
  // A second commit sends nothing.
  const size_t requests = server.sent.size();
  EXPECT_FALSE(connection->commit(trx));
  EXPECT_FALSE(connection->commit(nullptr));
  EXPECT_EQ(server.sent.size(), requests);
  // Rolling back a finished transaction still sends request 5, with handle 0.
  EXPECT_TRUE(connection->rollback(trx));
  EXPECT_EQ(server.sent.back(), (Words{"5", "10001", "0"}));
  // Commit and rollback clear the Trx's handle, and the connection no longer sends the
  // ended transaction.
  EXPECT_EQ(connection->current_transaction(), 0u);
  trx->release();
  // The one extra request is the rollback above; releasing the Trx added none.
  EXPECT_EQ(server.sent.size(), requests + 1);  // a finished Trx ends without a request

  // An open Trx rolls itself back when it is destroyed.
  connection->begin(&trx);
  ASSERT_NE(trx, nullptr);
  EXPECT_EQ(trx->handle(), 43u);
  // Releasing the last reference destroys the Trx while its handle is still 43, so the destructor
  // sends request 5 for it.
  trx->release();
  EXPECT_EQ(server.sent.back(), (Words{"5", "10001", "43"}));
}

TEST_F(ConnectionTest, PrepareSendsTheTextAndTheServerPageFlag) {
  connection->set_transaction(10500);  // a handle beyond the inline range travels boxed
  qzd::IHQuery* query = nullptr;
  connection->prepare(&query, u"select roads", false);
  EXPECT_EQ(query, nullptr);  // no query layer installed
  EXPECT_EQ(server.sent.back(), (Words{"22", "10001", "10500", "'select roads'", "0"}));
  // The two bytes C3 A9 are one character in UTF-8, so the record shows a single "?" for them; the
  // true travels as 1.
  connection->prepare_utf8(&query, "print \xC3\xA9", true);
  EXPECT_EQ(server.sent.back(), (Words{"22", "10001", "10500", "'print ?'", "1"}));

  // The installed reader sees the reply.
  static std::u16string seen;
  qzd::set_prepare_reply_reader([](qzd::Connection&, qzd::cli_request_t& reply) -> qzd::IHQuery* {
    qzd::str_t text;
    if (reply.read_wstr(text)) seen = text.c_str();
    return nullptr;
  });
  server.replies[22] = [](qzd::cli_request_t& r) {
    r.write_wstr(u"compiled");
    return true;
  };
  connection->prepare(&query, u"x", false);
  // The reader is set for the whole process, not for this connection, so it is taken out again
  // before other tests prepare queries.
  qzd::set_prepare_reply_reader(nullptr);
  EXPECT_EQ(seen, u"compiled");
}

TEST_F(ConnectionTest, DefinitionRequestsAndTheServersAnswer) {
  qzd::field_desc_t fields[2];
  fields[0].name = u"id";
  fields[0].type = 2;
  fields[0].flags = 7;  // flags do not travel
  fields[1].name = u"shape";
  fields[1].type = 8;
  fields[1].meta = u"xmin=0;";
  EXPECT_TRUE(connection->create_table(u"t", 2, fields, u"m=1;"));
  EXPECT_EQ(server.sent.back(),
            (Words{"8", "10001", "0", "'t'", "'m=1;'", "2", "[['id' 2 ''] ['shape' 8 'xmin=0;']]"}));
  const char16_t* columns[] = {u"shape"};
  EXPECT_TRUE(connection->create_index(u"t", 1, columns, nullptr));
  // The null parameter text travels as 0, unlike an empty text, which is recorded as ''.
  EXPECT_EQ(server.sent.back(), (Words{"19", "10001", "0", "'t'", "1", "['shape']", "0"}));
  EXPECT_TRUE(connection->alter_field_meta(u"t", 1, fields[1]));
  // The field's name goes before its number, and its type is not sent.
  EXPECT_EQ(server.sent.back(), (Words{"20", "10001", "0", "'t'", "'shape'", "1", "'xmin=0;'"}));
  EXPECT_TRUE(connection->create_view(u"v", u"t", u""));
  EXPECT_EQ(server.sent.back(), (Words{"27", "10001", "0", "'v'", "'t'", "''"}));

  // A request the server refuses (an unknown table) is reported as failed.
  server.replies[21] = [](qzd::cli_request_t&) { return false; };
  EXPECT_FALSE(connection->alter_table_meta(u"none", u""));

  // Slots without an operation.
  EXPECT_FALSE(connection->unused_slot15());
  EXPECT_FALSE(connection->unused_slot20());
  EXPECT_FALSE(connection->unused_slot21());
  // Starts as a non-null value that must not be dereferenced, so the check below proves that
  // list_views stored a null.
  qzd::IEnum* views = reinterpret_cast<qzd::IEnum*>(1);
  connection->list_views(&views);
  EXPECT_EQ(views, nullptr);
}

TEST_F(ConnectionTest, LocatorsAreReadFromTheirDescriptions) {
  server.replies[24] = [](qzd::cli_request_t& r) {
    // The leading 1 means found. Then come the kind 4, the name, the parameters and the key count
    // with one value per key.
    r.write_int(1);
    r.write_int(4);
    r.write_wstr(u"names");
    r.write_wstr(u"p=1;");
    r.write_int(1);
    r.write_int(7);
    // One table follows: its name, a text, then the column count 2 and the two column names.
    r.write_int(1);
    r.write_wstr(u"places");
    r.write_wstr(u"");
    r.write_int(2);
    r.write_wstr(u"name");
    r.write_wstr(u"alt");
    return true;
  };
  qzd::ILocator* locator = nullptr;
  connection->get_locator(&locator, u"names");
  ASSERT_NE(locator, nullptr);
  EXPECT_EQ(server.sent.back(), (Words{"24", "10001", "0", "'names'"}));
  EXPECT_EQ(locator->kind(), 4);
  EXPECT_EQ(locator->key_count(), 1);
  EXPECT_EQ(locator->table_column(0, 1), u"alt");
  // The table has columns 0 and 1; an index past the end gives an empty text, not a failure.
  EXPECT_EQ(locator->table_column(0, 2), u"");
  locator->release();
}

TEST_F(ConnectionTest, ParametersLastErrorAndAttachedTransactions) {
  connection->set_param(u"user", u"me");
  EXPECT_EQ(connection->get_param(u"user"), u"me");
  connection->set_param(u"user", u"");
  // An empty value and a parameter that was never set read the same.
  EXPECT_EQ(connection->get_param(u"user"), u"");
  connection->set_param(u"a", u"1");
  connection->clear_params();
  EXPECT_EQ(connection->get_param(u"a"), u"");

  char16_t buffer[4];
  EXPECT_FALSE(connection->last_error(buffer, 4));
  connection->set_last_error(u"failure");
  ASSERT_TRUE(connection->last_error(buffer, 4));
  // The buffer holds 4 units including the closing zero, so "failure" is cut to its first 3
  // characters.
  EXPECT_EQ(std::u16string(buffer), u"fai");

  struct Attached : qzd::trx_attachable_t {
    int calls = 0;
    int attached() override { return ++calls; }
  } object;
  connection->set_transaction(77);
  connection->attach_transaction(&object);
  // Attaching copies the current handle into the object and calls attached() once.
  EXPECT_EQ(object.transaction_handle, 77u);
  EXPECT_EQ(object.calls, 1);
  // A null object has to be accepted.
  connection->attach_transaction(nullptr);
}

TEST_F(ConnectionTest, WithoutAnImplementation) {
  // TearDown will disconnect once more, so a repeated disconnect must be harmless.
  connection->disconnect();
  EXPECT_FALSE(connection->is_connected());
  EXPECT_EQ(connection->session_id(), 0u);
  qzd::Trx* trx = nullptr;
  try {
    // begin throws a plain character pointer when there is no connection, while the calls further
    // down report the same state through their results.
    connection->begin(&trx);
    ADD_FAILURE() << "begin without a connection";
  } catch (const char* message) {
    EXPECT_STREQ(message, "Connection closed");
  }
  EXPECT_FALSE(connection->alter_table_meta(u"t", u""));
  qzd::table_ref_t table;
  connection->open_table(table.out(), u"t");
  EXPECT_FALSE(table);
}

TEST_F(ConnectionTest, BindingFailures) {
  qzd::Connection* other = nullptr;
  qzd::new_connection(&other);
  try {
    // No server is registered under this path, so binding fails before a session can be opened.
    other->connect(u"missing.db");
    ADD_FAILURE() << "connected to a database without a server";
  } catch (const char* message) {
    EXPECT_STREQ(message, "Impossible to get server in inproc connection");
  }
  EXPECT_FALSE(other->is_connected());
  other->release();
}

// Starts the engine itself instead of using the fixture, because it needs a registered server
// while the clients are not started.
TEST(ConnectionBinding, WithoutTheClientsNoConnectionIsMade) {
  stub::Server server;
  qzd::engine_start();  // a database open that has not started the clients yet
  ASSERT_EQ(qzd::server_itf_register(u"stub.db", &server, nullptr), 0);
  qzd::Connection* connection = nullptr;
  qzd::new_connection(&connection);
  try {
    connection->connect(u"stub.db");
    ADD_FAILURE() << "connected without a client";
  } catch (const char* message) {
    EXPECT_STREQ(message, "Impossible to get client in inproc connection");
  }
  // The SERVER instance bound on the way was freed again.
  EXPECT_EQ(qzd::server_itf_unregister(u"stub.db"), 0);
  EXPECT_TRUE(server.sent.empty());
  connection->release();
  qzd::engine_stop_clients();
  qzd::engine_stop();
}

TEST_F(ConnectionTest, RenderThreadsShareOneConnection) {
  server.replies[7] = [](qzd::cli_request_t& r) {
    r.write_int(1);
    write_roads(r);
    return true;
  };
  // The stub's record is not guarded, so the threads open the cached table only.
  qzd::table_ref_t first;
  // The only open that reaches the server; it fills the cache before the threads start.
  connection->open_table(first.out(), u"roads");
  std::vector<std::thread> threads;
  std::atomic<int> same{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        qzd::ITable* table = nullptr;
        connection->open_table(&table, u"roads");
        // Writes the shared parameters while other threads open tables, so both paths run at the
        // same time.
        connection->set_param(u"k", u"v");
        if (table == first.get()) ++same;
        // Each open hands out its own reference, even for a cached table.
        if (table) table->release();
      }
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads x 200 opens = 800, so one open that missed the cached object would show.
  EXPECT_EQ(same.load(), 800);
}

}  // namespace

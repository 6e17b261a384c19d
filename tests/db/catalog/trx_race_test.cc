// test-label: catalog threads
// A commit or rollback on one thread while another thread reads a table select in the same
// `Trx` on the same connection: the reader gets every row, in order, or the rows from the
// first on and then "the transaction of this record set has ended", never fewer rows taken
// for all of them. The committer waits at a latch until the reader has read a given number
// of rows; the reader then either goes on at once (the two race) or waits until the commit
// was answered (then it must be told). The map file stays as it was.
//
// A select opened while the commit or rollback is on its way is never opened without the
// transaction: it is refused with the same words, or opened before the end and read as
// above. The server itself refuses every request that would open a cursor in a transaction
// it no longer holds.
#include <gtest/gtest.h>

#include <bit>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/catalog/connection.h"
#include "db/catalog/db_handle.h"
#include "db/catalog/request.h"
#include "db/catalog/schema.h"
#include "tests/support/catalog_writer.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/points_table.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using namespace qzd;
using test_hex::engine_error_of;

constexpr int kRows = 300;

enum class kind_t { select, select_by_ids, select_extent };

recordset_ref_t open_select(Connection& connection, kind_t kind, Trx* trx, const std::vector<int64_t>& ids) {
  table_ref_t table;
  connection.open_table(table.out(), u"FULL");
  EXPECT_TRUE(table);
  if (!table) return {};
  ref_holder<IQuery> query;
  const double everywhere[4] = {0, 0, 400, 400};
  if (kind == kind_t::select) table->new_select(query.out());
  else if (kind == kind_t::select_extent) table->new_select_spatial(query.out(), everywhere);
  else table->new_select_by_ids(query.out(), ids.data(), static_cast<int32_t>(ids.size()));
  const char16_t* columns[] = {u"N"};
  EXPECT_TRUE(query->set_columns(1, columns));
  return recordset_ref_t(query->execute(trx));
}

TEST(TrxRace, ACommitOnAnotherThreadGivesTheReaderEveryRowOrTheReason) {
  storage_test::temp_dir_t dir;
  const std::string path = dir.file("full.db");
  storage_test::write_bytes(path, testsupport::build_database(testsupport::points_table_spec(kRows)));
  const storage_test::bytes_t before = storage_test::read_bytes(path);
  const std::u16string wpath = dir.wfile("full.db");
  db_handle_t db;
  db.open(wpath.c_str(), nullptr, 0, 0, 0, 0);
  Connection* connection = nullptr;
  new_connection(&connection);
  ASSERT_TRUE(connection->connect(wpath.c_str()));
  std::vector<int64_t> ids;
  for (int i = 1; i <= kRows; ++i) ids.push_back(i);

  int told = 0, whole = 0;
  for (kind_t kind : {kind_t::select, kind_t::select_by_ids, kind_t::select_extent}) {
    for (bool commit : {true, false}) {
      // Rows read before the commit: the first row (request 15), the first reply read
      // ahead used up, one row into the next, and most of the table.
      for (int after : {1, 64, 66, 250}) {
        // The first round waits for the commit's answer; the others race it.
        for (int round = 0; round < 6; ++round) {
          const bool wait = round == 0;
          SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + (commit ? " commit" : " rollback") + " after " +
                       std::to_string(after) + (wait ? " waiting" : " racing"));
          trx_ref_t trx;
          connection->begin(trx.out());
          ASSERT_TRUE(trx);
          const uint32_t handle = trx->handle();
          recordset_ref_t rs = open_select(*connection, kind, trx.get(), ids);
          ASSERT_TRUE(rs);
          std::latch at_row(1);
          std::latch ended(1);
          bool answer = false;
          std::thread ender([&] {
            at_row.wait();
            answer = commit ? connection->commit(trx.get()) : connection->rollback(trx.get());
            ended.count_down();
          });
          std::vector<int32_t> rows;
          const std::string error = engine_error_of([&] {
            for (bool more = rs->execute(false); more && rows.size() <= kRows; more = rs->next()) {
              rows.push_back(rs->value_cell(0)->Get<int32_t>());
              if (rows.size() != static_cast<size_t>(after)) continue;
              at_row.count_down();
              if (wait) ended.wait();
            }
          });
          if (rows.size() < static_cast<size_t>(after)) at_row.count_down();
          ender.join();
          EXPECT_TRUE(answer);
          EXPECT_EQ(trx->handle(), 0u);
          EXPECT_EQ(db.schema()->transaction(handle), nullptr);
          for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i], static_cast<int32_t>(i + 1)) << i;
          if (error.empty()) {
            EXPECT_FALSE(wait) << "read on after the commit was answered";
            EXPECT_EQ(rows.size(), static_cast<size_t>(kRows));
            ++whole;
          } else {
            // Waiting for the commit's answer, the reader is told the transaction ended. Racing
            // it, the server may close the cursor with its transaction before the reader can
            // see the end on its way: then it is told the cursor closed. Either way the rows
            // it gave came whole and in order.
            if (wait) EXPECT_EQ(error, kRecordSetTransactionEnded) << rows.size() << " rows";
            else
              EXPECT_TRUE(error == kRecordSetTransactionEnded || error == kRecordSetCursorClosed)
                  << error << " after " << rows.size() << " rows";
            EXPECT_GE(rows.size(), static_cast<size_t>(after));
            // A commit after row 250 may come when the rest of the table is already read
            // ahead: every row is served, and asking the server for the end then meets the
            // ended transaction.
            EXPECT_LE(rows.size(), static_cast<size_t>(kRows));
            ++told;
          }
        }
      }
    }
  }
  // The waiting rounds are told at least.
  EXPECT_GE(told, 24);
  RecordProperty("whole", whole);
  EXPECT_EQ(db.schema()->cursor_count(), 0u);
  connection->disconnect();
  connection->release();
  db.close();
  EXPECT_EQ(storage_test::read_bytes(path), before);
}

// Reads a record set to its end: the rows' N values and the engine error that stopped it
// ("" for none).
std::pair<std::vector<int32_t>, std::string> read_all(IRecordSet& rs) {
  std::vector<int32_t> rows;
  const std::string error = engine_error_of([&] {
    for (bool more = rs.execute(false); more && rows.size() <= kRows; more = rs.next())
      rows.push_back(rs.value_cell(0)->Get<int32_t>());
  });
  return {rows, error};
}

// The in-process connection with its commits and rollbacks held on their way: `on_way` is
// counted down when one is held, and it goes on at `go`. Held before the server has it, or
// after the server ended the transaction but before the caller hears back.
class held_end_t final : public conn_impl_t {
 public:
  enum class at_t { before_server, after_server };
  held_end_t(Connection* owner, const std::u16string& path, at_t at) : inner_(path.c_str()), at_(at) {
    inner_.set_owner(owner);
  }
  bool new_request(cell_word_t* message, cli_request_t** out) override { return inner_.new_request(message, out); }
  bool perform(cli_request_t* request) override {
    const cell_word_t kind = request && request->message() ? request->message()[0] : 0;
    const bool ends = kind == kind_word(request_kind::commit) || kind == kind_word(request_kind::rollback);
    if (ends && at_ == at_t::before_server) hold();
    const bool answer = inner_.perform(request);
    if (ends && at_ == at_t::after_server) hold();
    return answer;
  }
  bool release_request(cli_request_t** request) override { return inner_.release_request(request); }
  uint32_t session_id() const override { return inner_.session_id(); }
  bool is_connected() const override { return true; }

  std::latch on_way{1};
  std::latch go{1};

 private:
  void hold() {
    on_way.count_down();
    go.wait();
  }
  conn_inproc_t inner_;
  at_t at_;
};

class SelectOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storage_test::write_bytes(dir.file("full.db"), testsupport::build_database(testsupport::points_table_spec(kRows)));
    before = storage_test::read_bytes(dir.file("full.db"));
    path = dir.wfile("full.db");
    db.open(path.c_str(), nullptr, 0, 0, 0, 0);
    for (int i = 1; i <= kRows; ++i) ids.push_back(i);
  }
  void TearDown() override {
    EXPECT_EQ(db.schema()->cursor_count(), 0u);
    db.close();
    EXPECT_EQ(storage_test::read_bytes(dir.file("full.db")), before);
  }

  storage_test::temp_dir_t dir;
  storage_test::bytes_t before;
  std::u16string path;
  db_handle_t db;
  std::vector<int64_t> ids;
};

// The commit or rollback is held on its way (before the server has it, and after the server
// ended the transaction but before the caller heard back) while a select of each kind is
// opened in the same `Trx`: the open is refused with "the transaction of this record set
// has ended" and leaves no server cursor; the end then goes through.
TEST_F(SelectOpenTest, ASelectOpenedWhileItsTransactionEndsIsRefused) {
  for (held_end_t::at_t at : {held_end_t::at_t::before_server, held_end_t::at_t::after_server}) {
    for (kind_t kind : {kind_t::select, kind_t::select_by_ids, kind_t::select_extent}) {
      for (bool commit : {true, false}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + (commit ? " commit" : " rollback") +
                     (at == held_end_t::at_t::before_server ? " before the server" : " after the server"));
        Connection* connection = nullptr;
        new_connection(&connection);
        auto impl = std::make_unique<held_end_t>(connection, path, at);
        held_end_t& held = *impl;
        connection->connect_with(std::move(impl));
        {
          // The table is opened first: only the select's own open meets the end.
          table_ref_t table;
          connection->open_table(table.out(), u"FULL");
          ASSERT_TRUE(table);
          trx_ref_t trx;
          connection->begin(trx.out());
          ASSERT_TRUE(trx);
          const uint32_t handle = trx->handle();
          bool answer = false;
          std::thread ender([&] { answer = commit ? connection->commit(trx.get()) : connection->rollback(trx.get()); });
          held.on_way.wait();
          EXPECT_EQ(engine_error_of([&] { recordset_ref_t rs = open_select(*connection, kind, trx.get(), ids); }),
                    kRecordSetTransactionEnded);
          EXPECT_EQ(db.schema()->cursor_count(), 0u);
          held.go.count_down();
          ender.join();
          EXPECT_TRUE(answer);
          EXPECT_EQ(trx->handle(), 0u);
          EXPECT_EQ(db.schema()->transaction(handle), nullptr);
          // Finished, the `Trx` opens no select either.
          EXPECT_EQ(engine_error_of([&] { recordset_ref_t rs = open_select(*connection, kind, trx.get(), ids); }),
                    kRecordSetTransactionEnded);
          // Without a transaction the select reads every row.
          recordset_ref_t rs = open_select(*connection, kind, nullptr, ids);
          ASSERT_TRUE(rs);
          const auto [rows, error] = read_all(*rs.get());
          EXPECT_EQ(error, "");
          EXPECT_EQ(rows.size(), static_cast<size_t>(kRows));
        }
        connection->disconnect();
        connection->release();
      }
    }
  }
}

// The select is opened as soon as the commit or rollback sets off on another thread, and
// read: the open is refused, or the select gives every row in order, or the rows from the
// first on and then "the transaction of this record set has ended" (never a short result
// taken for a whole one: the server never opens it without the transaction).
TEST_F(SelectOpenTest, ASelectOpenedWhileTheCommitIsOnItsWayGivesEveryRowOrTheReason) {
  Connection* connection = nullptr;
  new_connection(&connection);
  ASSERT_TRUE(connection->connect(path.c_str()));
  table_ref_t table;
  connection->open_table(table.out(), u"FULL");
  ASSERT_TRUE(table);
  int refused = 0, cut = 0, whole = 0;
  for (kind_t kind : {kind_t::select, kind_t::select_by_ids, kind_t::select_extent}) {
    for (bool commit : {true, false}) {
      for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + (commit ? " commit" : " rollback") + " round " +
                     std::to_string(round));
        trx_ref_t trx;
        connection->begin(trx.out());
        ASSERT_TRUE(trx);
        std::latch set_off(2);
        bool answer = false;
        std::thread ender([&] {
          set_off.arrive_and_wait();
          answer = commit ? connection->commit(trx.get()) : connection->rollback(trx.get());
        });
        set_off.arrive_and_wait();
        recordset_ref_t rs;
        const std::string opened = engine_error_of([&] { rs.reset(open_select(*connection, kind, trx.get(), ids).detach()); });
        std::vector<int32_t> rows;
        std::string error = opened;
        if (opened.empty()) {
          ASSERT_TRUE(rs);
          std::tie(rows, error) = read_all(*rs.get());
        }
        ender.join();
        EXPECT_TRUE(answer);
        for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i], static_cast<int32_t>(i + 1)) << i;
        if (!opened.empty()) {
          EXPECT_EQ(opened, kRecordSetTransactionEnded);
          ++refused;
        } else if (error.empty()) {
          EXPECT_EQ(rows.size(), static_cast<size_t>(kRows));
          ++whole;
        } else {
          EXPECT_EQ(error, kRecordSetTransactionEnded) << rows.size() << " rows";
          ++cut;
        }
        rs.reset();
      }
    }
  }
  RecordProperty("refused", refused);
  RecordProperty("cut", cut);
  RecordProperty("whole", whole);
  EXPECT_EQ(refused + cut + whole, 3 * 2 * 40);
  table.reset();
  connection->disconnect();
  connection->release();
}

// The server refuses every request that would open a cursor, or start one, in a
// transaction it no longer holds ("the transaction of this record set has ended"), and
// opens none; the same requests without a transaction go through.
TEST_F(SelectOpenTest, TheServerRefusesACursorInAnEndedTransaction) {
  Connection* connection = nullptr;
  new_connection(&connection);
  ASSERT_TRUE(connection->connect(path.c_str()));
  Schema& schema = *db.schema();
  trx_ref_t trx;
  connection->begin(trx.out());
  ASSERT_TRUE(trx);
  const uint32_t ended = trx->handle();
  ASSERT_TRUE(connection->commit(trx.get()));
  ASSERT_EQ(schema.transaction(ended), nullptr);

  arena_t arena;
  auto text = [&](const char16_t* t) { return reinterpret_cast<cell_word_t>(arena.copy_wstr(t)); };
  const cell_word_t names = reinterpret_cast<cell_word_t>(make_int_array_cell(arena, {text(u"N")}));
  std::vector<cell_word_t> bounds;
  for (double v : {0.0, 0.0, 400.0, 400.0}) bounds.push_back(reinterpret_cast<cell_word_t>(arena.make_int64(std::bit_cast<int64_t>(v))));
  const cell_word_t extent = reinterpret_cast<cell_word_t>(make_int_array_cell(arena, bounds));
  const cell_word_t id_pairs = reinterpret_cast<cell_word_t>(
      make_int_array_cell(arena, {reinterpret_cast<cell_word_t>(arena.make_int_pair(1, 0)),
                                  reinterpret_cast<cell_word_t>(arena.make_int_pair(2, 0))}));
  const struct {
    const char* what;
    request_kind kind;
    std::vector<cell_word_t> words;
  } cases[] = {
      {"select (12)", request_kind::open_select, {text(u"FULL"), arena.box_int(1), names, 0, 0, 0, 0}},
      {"select in an extent (13)", request_kind::open_select_extent,
       {text(u"FULL"), arena.box_int(1), names, text(u"FULL$$SHAPE"), extent, 0, 0}},
      {"select by ids (14)", request_kind::open_select_ids, {text(u"FULL"), arena.box_int(1), names, 0, 0, arena.box_int(2), id_pairs}},
      {"insert (9)", request_kind::open_insert, {text(u"FULL")}},
      {"update (10)", request_kind::open_update, {text(u"FULL")}},
      {"delete (11)", request_kind::open_delete, {text(u"FULL")}},
  };
  auto send = [&](request_kind kind, uint32_t transaction, const std::vector<cell_word_t>& words) {
    std::vector<cell_word_t> message{kind_word(kind), arena.box_int(static_cast<int32_t>(connection->session_id())),
                                     arena.box_int(static_cast<int32_t>(transaction))};
    message.insert(message.end(), words.begin(), words.end());
    return connection->send_message(make_int_array_cell(arena, message));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(engine_error_of([&] { send(c.kind, ended, c.words); }), kRecordSetTransactionEnded);
    EXPECT_EQ(schema.cursor_count(), 0u);
  }
  // Without a transaction the selects open their cursors, and one of them is not started
  // in the ended transaction either.
  std::vector<uint32_t> cursors;
  for (const auto& c : cases) {
    if (c.kind == request_kind::open_insert || c.kind == request_kind::open_update || c.kind == request_kind::open_delete)
      continue;
    SCOPED_TRACE(c.what);
    request_holder_t reply = send(c.kind, 0, c.words);
    ASSERT_TRUE(reply);
    uint32_t cursor = 0;
    ASSERT_TRUE(reply->read_word(cursor));
    EXPECT_NE(cursor, 0u);
    cursors.push_back(cursor);
  }
  EXPECT_EQ(schema.cursor_count(), cursors.size());
  EXPECT_EQ(engine_error_of([&] { send(request_kind::execute_cursor, ended, {arena.box_int(static_cast<int32_t>(cursors[0])), 0, 0}); }),
            kRecordSetTransactionEnded);
  for (uint32_t cursor : cursors) send(request_kind::close_cursor, 0, {arena.box_int(static_cast<int32_t>(cursor))});
  EXPECT_EQ(schema.cursor_count(), 0u);
  connection->disconnect();
  connection->release();
}

}  // namespace

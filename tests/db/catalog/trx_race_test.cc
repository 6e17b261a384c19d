// test-label: catalog threads
// A commit or rollback on one thread while another thread reads a table select in the same
// `Trx` on the same connection: the reader gets every row, in order, or the rows from the
// first on and then "the transaction of this record set has ended", never fewer rows taken
// for all of them. The committer waits at a latch until the reader has read a given number
// of rows; the reader then either goes on at once (the two race) or waits until the commit
// was answered (then it must be told). The map file stays as it was.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "db/catalog/connection.h"
#include "db/catalog/db_handle.h"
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

}  // namespace

// test-label: catalog threads
// The last handle on a database closes on one thread while another connects to it, opens a
// table and reads it, round after round. A connection counts from the moment it binds the
// catalogue's server, so either the close is refused while the connect is on its way or
// connected ("the database has open connections: ..."), and the reader reads every row; or
// the close came first and the connect is refused ("the database is closed"); or the
// reader was done before the close. Nothing reaches freed memory: the test runs under
// AddressSanitizer and ThreadSanitizer. Each round starts both threads together at a
// latch; nothing waits on a clock. The map file stays as it was.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>

#include "db/catalog/connection.h"
#include "db/catalog/db_handle.h"
#include "tests/support/catalog_writer.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/points_table.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using namespace qzd;
using test_hex::engine_error_of;

constexpr int kRows = 100;
constexpr int kRounds = 150;

// Connects to the database at `path`, reads table FULL whole and disconnects: the rows
// read, and the engine error that stopped it ("" for none).
std::pair<int, std::string> connect_and_read(const std::u16string& path) {
  Connection* connection = nullptr;
  new_connection(&connection);
  int rows = 0;
  const std::string error = engine_error_of([&] {
    connection->connect(path.c_str());
    table_ref_t table;
    connection->open_table(table.out(), u"FULL");
    if (!table) return;
    ref_holder<IQuery> query;
    table->new_select(query.out());
    recordset_ref_t rs(query->execute(nullptr));
    for (bool more = rs->execute(false); more; more = rs->next()) ++rows;
  });
  connection->disconnect();
  connection->release();
  return {rows, error};
}

TEST(CloseConnectRace, ACloseNeverFreesWhatAConnectUses) {
  storage_test::temp_dir_t dir;
  const std::string file = dir.file("full.db");
  storage_test::write_bytes(file, testsupport::build_database(testsupport::points_table_spec(kRows)));
  const storage_test::bytes_t before = storage_test::read_bytes(file);
  const std::u16string path = dir.wfile("full.db");
  int refused = 0, late = 0, done_first = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    db_handle_t db;
    db.open(path.c_str(), nullptr, 0, 0, 0, 0);
    std::latch start(2);
    std::string close_error;
    bool closed = false;
    std::thread closer([&] {
      start.arrive_and_wait();
      close_error = engine_error_of([&] { closed = db.close(); });
    });
    start.arrive_and_wait();
    const auto [rows, error] = connect_and_read(path);
    closer.join();
    if (!close_error.empty()) {
      // Refused: the connect was bound when the close looked, so it read every row.
      EXPECT_EQ(close_error, kDatabaseHasConnections);
      EXPECT_EQ(error, "");
      EXPECT_EQ(rows, kRows);
      EXPECT_TRUE(db.is_open());
      // Now that it is gone, the close goes through.
      EXPECT_TRUE(db.close());
      ++refused;
    } else if (!error.empty()) {
      EXPECT_TRUE(closed);
      EXPECT_EQ(error, kDatabaseClosed);
      EXPECT_EQ(rows, 0);
      ++late;
    } else {
      EXPECT_TRUE(closed);
      EXPECT_EQ(rows, kRows);
      ++done_first;
    }
    EXPECT_FALSE(db.is_open());
  }
  RecordProperty("refused", refused);
  RecordProperty("late", late);
  RecordProperty("done_first", done_first);
  // A connect after the close is told the database is closed; opened again, it connects.
  EXPECT_EQ(connect_and_read(path).second, kDatabaseClosed);
  {
    db_handle_t db;
    db.open(path.c_str(), nullptr, 0, 0, 0, 0);
    EXPECT_EQ(connect_and_read(path), (std::pair<int, std::string>{kRows, ""}));
    EXPECT_TRUE(db.close());
  }
  EXPECT_EQ(storage_test::read_bytes(file), before);
}

}  // namespace

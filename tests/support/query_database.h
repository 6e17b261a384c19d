// A database written by the table-level test writer (catalog_writer.h), opened in the
// engine with one connected connection, for query-language tests end to end. The file's
// bytes are kept from before the open, so that a test can prove the engine left it alone.
#pragma once

#include <string>

#include "db/catalog/connection.h"
#include "db/catalog/db_handle.h"
#include "db/query/catalog_schema.h"
#include "tests/support/catalog_writer.h"
#include "tests/support/storage_file_fixtures.h"

namespace test_support {

class query_database_t {
 public:
  explicit query_database_t(const testsupport::database_spec_t& spec, const std::string& name = "test.db") {
    qzd::install_query_language();
    path = dir.file(name);
    storage_test::write_bytes(path, testsupport::build_database(spec));
    before = storage_test::read_bytes(path);
    wpath = dir.wfile(name);
    db.open(wpath.c_str(), nullptr, 0, 0, 0, 0);
    qzd::new_connection(&connection);
    connected = connection->connect(wpath.c_str());
  }
  ~query_database_t() { close(); }
  // Disconnects and closes the database (once).
  void close() {
    if (!connection) return;
    connection->disconnect();
    connection->release();
    connection = nullptr;
    db.close();
  }
  query_database_t(const query_database_t&) = delete;
  query_database_t& operator=(const query_database_t&) = delete;

  // Whether the file holds the bytes it was written with.
  bool unchanged() const { return storage_test::read_bytes(path) == before; }

  storage_test::temp_dir_t dir;
  std::string path;
  std::u16string wpath;
  storage_test::bytes_t before;
  qzd::db_handle_t db;
  qzd::Connection* connection = nullptr;
  bool connected = false;
};

}  // namespace test_support

// A database written from a description into a temporary folder and opened through the
// engine handle and an in-process connection, as the catalogue and query tests use it.
// `close` releases the connection and the handle and tells whether the file is still
// byte for byte what was written (the engine never writes a database it opens).
#pragma once

#include <string>

#include "db/catalog/connection.h"
#include "db/catalog/db_handle.h"
#include "tests/support/catalog_writer.h"
#include "tests/support/storage_file_fixtures.h"

namespace testsupport {

class open_database_t {
 public:
  open_database_t() = default;
  ~open_database_t() { close(); }
  open_database_t(const open_database_t&) = delete;
  open_database_t& operator=(const open_database_t&) = delete;

  // Writes the file (again, when it was open before) and connects; false when the
  // connection fails.
  bool open(const database_spec_t& spec, const std::string& file = "test.db") {
    close();
    path_ = dir_.file(file);
    storage_test::write_bytes(path_, build_database(spec));
    before_ = storage_test::read_bytes(path_);
    wpath_ = dir_.wfile(file);
    db_.open(wpath_.c_str(), nullptr, 0, 0, 0, 0);
    qzd::new_connection(&connection);
    return connection->connect(wpath_.c_str());
  }

  // True when nothing was open or the file is unchanged.
  bool close() {
    if (!connection) return true;
    connection->disconnect();
    connection->release();
    connection = nullptr;
    db_.close();
    return storage_test::read_bytes(path_) == before_;
  }

  qzd::Connection* connection = nullptr;

 private:
  storage_test::temp_dir_t dir_;
  std::string path_;
  std::u16string wpath_;
  storage_test::bytes_t before_;
  qzd::db_handle_t db_;
};

}  // namespace testsupport

// The tests' one route to a writable catalogue.
//
// The program and the tools open every database read-only. Tests reach the steps that only
// a writable catalogue takes (tables and index definitions made, checkpoints that write)
// over a database file they made themselves: this route alone sets the open parameter that
// opens an existing file for writing (storage_params_t::opens_writable), and nothing outside
// the tests defines it.
#pragma once

#include <string>

#include "db/catalog/connection.h"
#include "db/catalog/db_handle.h"
#include "db/file/storage.h"

namespace testsupport {

class writable_route_t {
 public:
  // Parameters that open the existing file at `path` for writing.
  static qzd::storage_params_t params(const std::u16string& path) {
    qzd::storage_params_t p;
    p.path = sunvex::str_t(path.c_str());
    p.initial_page_count = 0;
    p.page_size = 0;
    p.writable_ = true;
    return p;
  }
  // A new, empty database file at `path`, made by the storage's create path.
  static void create_empty(const std::u16string& path) {
    qzd::storage_params_t p;
    p.path = sunvex::str_t(path.c_str());
    p.create = true;
    qzd::storage made(nullptr, p);
  }
};

// A file the test made, opened writable through the engine handle, with one connection.
class writable_database_t {
 public:
  writable_database_t() = default;
  ~writable_database_t() { close(); }
  writable_database_t(const writable_database_t&) = delete;
  writable_database_t& operator=(const writable_database_t&) = delete;

  // False when the connection fails.
  bool open(const std::u16string& path) {
    close();
    db_.open_params(writable_route_t::params(path));
    qzd::new_connection(&connection);
    return connection->connect(path.c_str());
  }
  // Closing writes what changed (the catalogue checkpoints its storage).
  void close() {
    if (connection) {
      connection->disconnect();
      connection->release();
      connection = nullptr;
    }
    db_.close_if_open();
  }
  qzd::Schema* schema() const { return db_.schema(); }

  qzd::Connection* connection = nullptr;

 private:
  qzd::db_handle_t db_;
};

}  // namespace testsupport

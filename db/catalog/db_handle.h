// The application's handle on one opened database.
//
// Opening starts the engine, then binds the SERVER implementation registered under the
// path when one exists (two handles on one path share one catalogue), else makes the
// catalogue, which opens the file read-only and registers itself. The last handle on a
// path to close destroys its catalogue; every close stops the engine once.
#pragma once

#include <cstdint>

#include "core/str.h"
#include "db/file/storage.h"

namespace qzd {

inline constexpr char kDatabaseHasConnections[] =
    "the database has open connections: disconnect them before closing it";
// A connect to a database whose last handle closed (and that was not opened again).
inline constexpr char kDatabaseClosed[] = "the database is closed";

// True when the database of that path was closed by its last handle and not opened since.
bool database_closed(const char16_t* path);

class Schema;
struct server_instance_t;

class db_handle_t {
 public:
  db_handle_t() = default;
  ~db_handle_t() { close_if_open(); }
  db_handle_t(const db_handle_t&) = delete;
  db_handle_t& operator=(const db_handle_t&) = delete;

  bool is_open() const { return opened_; }
  // Raises "QZD Database is already open" on an open handle, and the storage's errors (the
  // handle stays closed then).
  void open(const char16_t* path, const uint8_t* key, int32_t key_length, uint32_t base_low, uint32_t base_high,
            int32_t buffer_count);
  void open_params(const storage_params_t& params);
  // The last handle on a catalogue closes it only when no connection is bound to it: a
  // connection counts from the moment it binds the catalogue's SERVER instance (before its
  // session is open) until it lets the instance go. While one is, the close is refused with
  // kDatabaseHasConnections and the handle and the catalogue stay open (a connection's
  // later requests, and releasing its objects, would reach a freed catalogue). The close
  // takes the SERVER implementation away in the same step as it checks that none is bound,
  // so a connect that comes later finds no server and is refused with kDatabaseClosed. The
  // refusal never waits: the caller may be the one reading.
  bool close();
  // The same without raising: false when the close was refused (the catalogue then stays
  // open until the process ends).
  bool close_if_open();
  Schema* schema() const { return schema_; }

 private:
  bool opened_ = false;
  Schema* schema_ = nullptr;
};

}  // namespace qzd

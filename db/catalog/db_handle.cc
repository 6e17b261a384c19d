/*
 * Opens and closes handles on databases, so that handles on one path share one Schema, counted per
 * catalogue. Opening starts the engine, finds or makes the catalogue and adds to its count;
 * closing lowers the count, deletes the catalogue with its last handle, then stops the engine. The
 * counts and the set of closed paths are shared by the whole process and are read and changed only
 * under one lock.
 */
#include "db/catalog/db_handle.h"

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "core/engine_error.h"
#include "db/base/engine_log.h"
#include "db/catalog/engine_start.h"
#include "db/catalog/schema.h"

namespace qzd {

namespace {

// Handles per catalogue, under the lock that serialises opening and closing.
std::mutex& open_lock() {
  static std::mutex lock;
  return lock;
}
std::map<Schema*, int32_t>& handle_counts() {
  static std::map<Schema*, int32_t> counts;
  return counts;
}
// Paths whose catalogue the last handle closed, until one is opened again there.
std::set<std::u16string>& closed_paths() {
  static std::set<std::u16string> paths;
  return paths;
}

}  // namespace

bool database_closed(const char16_t* path) {
  std::lock_guard<std::mutex> guard(open_lock());
  return path != nullptr && closed_paths().count(path) != 0;
}

void db_handle_t::open(const char16_t* path, const uint8_t* key, int32_t key_length, uint32_t base_low,
                       uint32_t base_high, int32_t buffer_count) {
  storage_params_t params;
  params.path = sunvex::str_t(path ? path : u"");
  params.key = key;
  params.key_length = key_length;
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined; high 1 and low 2
  // give 4294967298.
  params.base = static_cast<int64_t>((static_cast<uint64_t>(base_high) << 32) | base_low);
  params.buffer_count = buffer_count;
  params.initial_page_count = 0;
  params.page_size = 0;
  open_params(params);
}

void db_handle_t::open_params(const storage_params_t& params) {
  if (opened_) raise_error("QZD Database is already open");
  std::lock_guard<std::mutex> guard(open_lock());
  engine_start();
  try {
    server_instance_t instance{};
    Schema* schema = nullptr;
    if (server_itf_fill(params.path.c_str(), &instance) > 0 && instance.schema)
      schema = dynamic_cast<Schema*>(instance.schema);
    if (!schema) {
      schema = new Schema(params);
      engine_start_clients();
    }
    // A catalogue new to the map starts from 0, so its first handle makes the count 1 and a second
    // one 2.
    ++handle_counts()[schema];
    closed_paths().erase(schema->path());
    schema_ = schema;
    opened_ = true;
  } catch (...) {
    engine_stop_clients();
    engine_stop();
    throw;
  }
}

bool db_handle_t::close() {
  if (!opened_) return true;
  std::lock_guard<std::mutex> guard(open_lock());
  auto it = handle_counts().find(schema_);
  // Tested before the count drops, so that a refusal leaves the count and this handle as they
  // were.
  if (it != handle_counts().end() && it->second == 1) {
    // The last handle: no connection may be bound (a connect on its way included), and
    // none can bind once the server is taken away.
    if (schema_->client_session_count() > 0 || !schema_->withdraw_server()) raise_error(kDatabaseHasConnections);
    // Must come before the delete below, because the path is read from the catalogue.
    closed_paths().insert(schema_->path());
  }
  if (it != handle_counts().end() && --it->second == 0) {
    handle_counts().erase(it);
    delete schema_;
  }
  engine_stop_clients();
  engine_stop();
  schema_ = nullptr;
  opened_ = false;
  return true;
}

bool db_handle_t::close_if_open() {
  if (!opened_) return true;
  try {
    return close();
  } catch (const char*) {
    log_print(u"the database has open connections: it stays open\n");
    return false;
  }
}

}  // namespace qzd

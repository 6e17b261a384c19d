/*
 * Holds the process-wide table writer as an atomic pointer that it does not own.
 */
#include "db/catalog/table_writer.h"

#include <atomic>

#include "core/engine_error.h"

namespace qzd {

namespace {
std::atomic<table_writer_t*> g_writer{nullptr};
}  // namespace

void set_table_writer(table_writer_t* writer) { g_writer.store(writer); }

table_writer_t* installed_table_writer() { return g_writer.load(); }

table_writer_t& table_writer_or_refuse() {
  table_writer_t* writer = g_writer.load();
  // The pointer tested is the one returned, even if another thread replaces the writer meanwhile.
  if (!writer) raise_error("this file is read only");
  return *writer;
}

}  // namespace qzd

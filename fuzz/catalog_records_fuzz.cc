// The registry bodies of table and index definitions, and whole databases read table by
// table. The first byte picks the form: 0 a table record, 1 an index record (form 261), 2
// an index record (form 260), each the rest of the input; 3 a database file (the rest, as
// a plain page file), opened as the engine opens a map, each of its tables read through a
// select of every column and through a select of each column alone.
//
// A select that succeeds returns strictly increasing object ids, all below the table's
// next object id, and as many rows as every other select of the same table that
// succeeds: damage the catalogue cannot read as consistent ends in the engine's error.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "db/base/memory_stream.h"
#include "db/catalog/db_handle.h"
#include "db/catalog/request.h"
#include "db/catalog/schema.h"
#include "db/catalog/schema_objects.h"
#include "db/catalog/select_cursor.h"
#include "fuzz/fuzz_temp_file.h"

namespace {

constexpr int64_t kMaxRows = 4096;
constexpr size_t kMaxTables = 4;
constexpr int32_t kMaxColumns = 8;

// The rows of a select of `columns` (the object id first): their count, or -1 when the
// engine refused or the walk was cut at kMaxRows. Aborts when the ids do not ascend or
// reach the table's next object id.
int64_t select_rows(qzd::Schema& schema, const qzd::TableDef& table, const std::vector<std::u16string>& columns) {
  try {
    qzd::select_cursor_t cursor(schema, 0, table.name(), columns, nullptr);
    qzd::inproc_request_t reply;
    int64_t rows = 0;
    int64_t previous = 0;
    for (bool more = cursor.execute(reply); more; more = cursor.fetch(reply)) {
      int32_t flag = 0;
      if (!reply.read_int(flag) || flag <= 0) break;
      int64_t id = 0;
      if (!reply.read_int64(id)) abort();
      if ((rows > 0 && id <= previous) || id >= table.next_oid_value()) abort();
      previous = id;
      if (++rows >= kMaxRows) return -1;
    }
    return rows;
  } catch (const char*) {
    return -1;
  }
}

void read_tables(const uint8_t* data, size_t size) {
  const std::string& path = fuzz_temp_file("catalog_records_fuzz");
  unlink(path.c_str());
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  const bool written = fwrite(data, 1, size, f) == size;
  fclose(f);
  if (!written) return;
  qzd::db_handle_t handle;
  try {
    handle.open(std::u16string(path.begin(), path.end()).c_str(), nullptr, 0, 0, 0, 16);
    qzd::Schema& schema = *handle.schema();
    size_t tables = 0;
    for (const qzd::TableDef* table : schema.tables()) {
      if (++tables > kMaxTables) break;
      std::vector<std::u16string> all{u"$OBJECTID$"};
      for (int32_t i = 0; i < table->column_count() && i < kMaxColumns; ++i) all.push_back(table->column(i)->name);
      const int64_t whole = select_rows(schema, *table, all);
      for (size_t i = 1; i < all.size(); ++i) {
        const int64_t alone = select_rows(schema, *table, {u"$OBJECTID$", all[i]});
        if (whole >= 0 && alone >= 0 && alone != whole) abort();
      }
    }
  } catch (const char*) {
  }
  handle.close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] % 4 == 3) {
    read_tables(data + 1, size - 1);
    return 0;
  }
  qzd::memses_t body;
  body.write(data + 1, size - 1);
  const uint32_t length = static_cast<uint32_t>(size - 1);
  try {
    switch (data[0] % 4) {
      case 0:
        qzd::TableDef::read_record(body, length);
        break;
      case 1:
        qzd::MultiIndexDef::read_record(qzd::kIndexSection, body, length);
        break;
      default:
        qzd::MultiIndexDef::read_record(qzd::kIndexSectionOld, body, length);
        break;
    }
  } catch (const char*) {
  }
  return 0;
}

// The registry bodies of table and index definitions, and whole databases read table by
// table. The first byte picks the form: 0 a table record, 1 an index record (form 261), 2
// an index record (form 260), each the rest of the input; 3 a database file (the rest, as
// a plain page file), opened as the engine opens a map, each of its tables read through a
// select of every column and through a select of each column alone.
//
// A select that succeeds returns strictly increasing object ids, all below the table's
// next object id, and as many rows as every other select of the same table that
// succeeds: damage the catalogue cannot read as consistent ends in the engine's error.
// A select by ids of every column (the ids the whole select met, backwards, with ids
// beside them) gives the same rows and the same error whether the server reads 64 rows
// ahead (each window of ids sought in every column tree at once) or one row a request.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "db/base/memory_stream.h"
#include "db/catalog/db_handle.h"
#include "db/catalog/request.h"
#include "db/catalog/schema.h"
#include "db/catalog/schema_objects.h"
#include "db/catalog/select_cursor.h"
#include "db/catalog/value_cells.h"
#include "fuzz/fuzz_temp_file.h"

namespace {

constexpr int64_t kMaxRows = 4096;
constexpr size_t kMaxTables = 4;
constexpr int32_t kMaxColumns = 8;

// The rows of a select of `columns` (the object id first): their count, or -1 when the
// engine refused or the walk was cut at kMaxRows. Aborts when the ids do not ascend or
// reach the table's next object id.
int64_t select_rows(qzd::Schema& schema, const qzd::TableDef& table, const std::vector<std::u16string>& columns,
                    std::vector<int64_t>* seen = nullptr) {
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
      if (seen != nullptr) seen->push_back(id);
      if (++rows >= kMaxRows) return -1;
    }
    return rows;
  } catch (const char*) {
    return -1;
  }
}

// The ids of a select by `ids` of `columns` (types `types`), `ahead` rows a request, and
// the engine error that ended it ("" when none).
std::pair<std::vector<int64_t>, std::string> select_by_ids(qzd::Schema& schema, const qzd::TableDef& table,
                                                           const std::vector<std::u16string>& columns,
                                                           const std::vector<int32_t>& types,
                                                           const std::vector<int64_t>& ids, int32_t ahead) {
  std::vector<int64_t> out;
  try {
    qzd::select_cursor_t cursor(schema, 0, table.name(), columns, &ids);
    qzd::inproc_request_t reply;
    qzd::qzd_variant_t cell;
    bool more = cursor.execute(reply);
    while (more && out.size() <= ids.size()) {
      int32_t flag = 0;
      bool row = false;
      while (reply.read_int(flag) && flag > 0) {
        row = true;
        for (size_t i = 0; i < types.size(); ++i) {
          qzd::read_row_cell(reply, types[i], cell);
          if (i == 0) out.push_back(cell.empty() ? -1 : cell.Get<int64_t>());
        }
      }
      if (!row || flag <= 0) break;
      more = cursor.fetch_rows(reply, ahead);
    }
    return {out, ""};
  } catch (const char* error) {
    return {out, error};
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
      std::vector<int64_t> seen;
      const int64_t whole = select_rows(schema, *table, all, &seen);
      if (whole > 0) {
        std::vector<int64_t> ids;
        for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
          ids.push_back(*it);
          if (ids.size() % 5 == 0) ids.push_back(*it + 1);
        }
        std::vector<int32_t> types{4};
        for (size_t i = 1; i < all.size(); ++i) types.push_back(table->column(static_cast<int32_t>(i - 1))->type);
        if (select_by_ids(schema, *table, all, types, ids, 64) != select_by_ids(schema, *table, all, types, ids, 1))
          abort();
      }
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

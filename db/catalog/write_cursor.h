// Server cursors of table writes (requests 9, 10 and 11 open them, 15 writes one row each,
// 17 closes them).
//
// Request 15 stream and reply, by cursor:
//   insert  one value per table column in column order        reply: int64 the new row id
//   update  one value per table column, then the row id       reply: int64 the row id, or 0
//           (type 3) of the row to change                            when no such row is stored
//   delete  the row id (type 3)                               reply: int64 the row id, or 0
//                                                                    when no such row is stored
// Word 4 of the request states the value count; it must match what the cursor reads
// ("incorrect parameters number in insert", "... in update", "... in delete"). A value is
// read by its column type (db/catalog/value_cells.h); a null marker is a null value.
//
// A new row's id is the table's next object id. The rows go to the table writer
// (db/catalog/table_writer.h); without one the cursor cannot be opened at all ("this file
// is read only"), so no id is ever reported for a row that was not stored. Request 16 on a
// write cursor writes nothing.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "db/catalog/schema.h"

namespace qzd {

enum class write_kind { insert, update, remove };

class write_cursor_t final : public server_cursor_t {
 public:
  // Raises "insert into unknown table", "update of unknown table" or "delete from unknown
  // table" for a table the catalogue lacks, then "this file is read only" without a writer.
  write_cursor_t(Schema& schema, uint32_t transaction, std::u16string_view table, write_kind kind);

  bool execute(cli_request_t& request) override;
  bool fetch(cli_request_t&) override { return false; }

  // The id of the row the last execute wrote.
  int64_t current_id() const { return current_id_; }

 private:
  std::vector<qzd_variant_t> read_values(cli_request_t& request);

  Schema& schema_;
  TableDef* table_;
  write_kind kind_;
  std::vector<int32_t> types_;
  int64_t current_id_ = 0;
};

}  // namespace qzd

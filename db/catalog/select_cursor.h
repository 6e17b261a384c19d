// Server cursors of table selects: all rows, or the rows of given object ids.
//
// A table is stored column by column: each column's tree holds (object id, value) for
// every row, a null value as an entry without its value, so the trees hold the same ids in
// the same order and a row is the entries with one id. A plain select walks the requested
// columns' trees in step; the pseudo column "$OBJECTID$" (type 4) reads the row's id. A
// select of the pseudo column alone walks the table's first column tree for the ids.
//
// Replies (requests 15 and 16): int 1 and one row, or int 0 at the end. A row is one value
// per requested column: the id as a 64-bit integer for the pseudo column and type-4
// columns; null for a missing value; short and int as int, 64-bit as int64, float and
// double as double, strings as wide text, shapes as carried values; blobs and serialized
// objects held in the page chain as a server blob stream (its handle and size, read with
// request 29; the stream lives as long as this cursor), others whole as carried bytes;
// rasters and rectangles as null.
//
// Request 16 with a row count in word 4 reads ahead: the reply holds up to that many rows
// (at most 64), each as int 1 and the row, and int 0 when the end comes within them; it
// stops early after about 64 KiB of row bytes and carried shapes, and a select of blob or
// raster columns answers one row a request. An engine error met while reading ahead ends
// the reply after the rows before it and is raised by the next request, so the client sees
// the same rows and the same error, in the same order, as one row a request gives it.
//
// A select by ids serves the ids in the order given and skips an id the table lacks; request
// 18 gives it other ids and executes it at once, reading ahead as request 16 does. For a
// reply of many rows it seeks a window of ids in every column tree at once
// (ABTreeEntry::locate_keys), holding the leaves found pinned until the window's rows are
// written; an id the batched seek leaves undone is sought alone, as for a reply of one row.
//
// A select by extent takes its candidates from the table's grid index (rows whose grid
// rectangle overlaps the extent; no exact geometric test) in batches of at most 32768 ids,
// each sorted ascending with repeated ids dropped, so that the column trees are read in id
// order and consecutive ids cost a step instead of a seek. A table without a grid index
// refuses the select.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "db/base/arena.h"
#include "db/catalog/schema.h"
#include "db/catalog/schema_objects.h"
#include "db/tree/btree.h"

namespace qzd {

class spatial_search_t;

class select_cursor_t final : public server_cursor_t {
 public:
  // Raises "select from unknown table" and "incorrect field name in select". With ids,
  // the select by ids.
  select_cursor_t(Schema& schema, uint32_t trx, std::u16string_view table, const std::vector<std::u16string>& columns,
                  const std::vector<int64_t>* ids);
  // The select by extent (xmin, ymin, xmax, ymax). Raises "select by extent without a
  // spatial index" for a table without a grid index, and the grid's errors.
  select_cursor_t(Schema& schema, uint32_t trx, std::u16string_view table, const std::vector<std::u16string>& columns,
                  const std::array<double, 4>& extent);
  ~select_cursor_t() override;

  bool execute(cli_request_t& request) override;
  bool fetch(cli_request_t& request) override;
  bool fetch_rows(cli_request_t& request, int32_t rows) override;
  // Request 18: a select by ids over other ids, executed at once and answered as request
  // 16 with `rows` wanted; false (nothing changed) for a select not by ids.
  bool execute_ids(cli_request_t& request, std::vector<int64_t> ids, int32_t rows);

 private:
  struct column_t {
    int32_t type = 4;
    ABTreeEntry* tree = nullptr;  // null for the pseudo column
    tree_path_t* path = nullptr;
    const row_t* entry = nullptr;
    bool hidden = false;          // walked for the ids only
    std::unique_ptr<row_t> key;   // the seek key, made on the first seek
    std::vector<tree_hit_t> hits; // the batched seeks of a select by ids
  };
  // Lets go of the last run's positions: the next row is the first again.
  void restart();
  // fetch_rows through the request's own type (an in-process request's stream is written
  // directly).
  template <class Request>
  bool fetch_rows_to(Request& request, int32_t rows);
  // Advances and writes the flag and the row; false (after writing int 0) at the end.
  template <class Request>
  bool write_row(Request& request);
  bool advance();
  bool advance_ids();
  // Seeks the next `count` ids in every column tree at once, letting go of the last batch.
  void locate_ids(size_t count);
  // Lets go of the hits of the ids from index `from` on.
  void release_located(size_t from);
  // Positions every column tree on ids_[index] (from its hit when it has one); false when
  // a tree lacks it.
  bool position_at(size_t index, int64_t id);
  bool advance_extent();
  // Positions every column tree on `id` (stepping when `step`); false when a tree lacks it.
  bool position_on(int64_t id, bool step);
  void open_columns(std::u16string_view table, const std::vector<std::u16string>& columns);
  bool fill_batch();
  // Moves a column to the first entry whose id is not less than `id`; false at the end.
  bool seek(column_t& c, int64_t id);
  void release_paths();
  template <class Request>
  void write_value(Request& request, const column_t& c);
  int64_t entry_id(const column_t& c) const;
  // The id of a column's current entry from its leaf's key index (the row itself is not
  // read), else as entry_id.
  int64_t positioned_id(const column_t& c) const;

  Schema& schema_;
  server_trx* trx_ = nullptr;
  std::vector<column_t> columns_;
  bool by_ids_ = false;
  std::vector<int64_t> ids_;
  size_t next_id_ = 0;
  // Batched seeks of a select by ids: the ids in [located_from_, located_to_) were sought
  // together, each column's hits (leaves pinned) in column_t::hits from index 0; a reply of
  // many rows seeks the next window when it reaches it (0 for a reply of one row).
  static constexpr size_t kLocateWindow = 32;
  size_t locate_window_ = 0;
  size_t located_from_ = 0;
  size_t located_to_ = 0;
  int64_t current_ = 0;
  int64_t walked_ = 0;      // the last id the plain select gave
  bool has_walked_ = false;
  bool walk_ended_ = false;  // the plain select gave its last row
  arena_t arena_;
  std::u16string text_;  // the text value being written (its room kept from row to row)
  std::vector<uint32_t> blobs_;  // the server blob streams this cursor made
  const TableDef* table_ = nullptr;
  bool reads_ahead_ = true;      // no blob or raster column among the requested
  size_t carried_bytes_ = 0;     // shape bytes carried by the reply being written
  std::exception_ptr pending_;   // an error met while reading ahead, raised by the next request
  // The select by extent.
  static constexpr size_t kBatch = 32768;
  bool by_extent_ = false;
  double extent_[4] = {0, 0, 0, 0};
  column_index_t grid_;
  std::unique_ptr<spatial_search_t> search_;
  bool first_call_ = true;
  bool search_done_ = false;
  std::vector<int64_t> batch_;
  size_t batch_next_ = 0;
  int64_t previous_ = 0;
  bool has_previous_ = false;
};

}  // namespace qzd

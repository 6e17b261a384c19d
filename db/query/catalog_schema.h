// The catalogue of an open database as the schema the query language compiles against and
// runs on, and the server side of prepared statements.
//
// Tables: each table definition of the catalogue is a `query_table_t` whose columns are the
// table's columns in order; a column's cursor walks the column's value tree {object id,
// value} (db/catalog/select_cursor.h describes the trees). Cells get what the tree holds:
// short and int as 32-bit integers, 64-bit integers, float and double as doubles, strings
// decoded from UTF-8, shapes decoded, blobs and serialized objects read whole, rasters as
// their coded records (`raster_value_t`); rectangles read as null. Index cursors read a table's key, grid, full-text and routing
// indexes through its relation, and a full-text locator's index through the locator's.
//
// Transactions are named by the catalogue's transaction ids (cstream.h `transaction_word`);
// a cursor resolves the id at every step, so a transaction that ended under a running
// statement leaves its streams reading without one instead of holding a dead object.
//
// Prepared statements (request 22) become server cursors of the catalogue: the statement
// handle of the prepare reply is the cursor's id, requests 15, 16 and 17 find the statement
// through the catalogue's handle table (an unknown or closed handle finds nothing), and a
// statement belongs to no transaction until it is executed in one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/query/cstream.h"

namespace qzd {

class Schema;
class cli_request_t;
class TableDef;

class catalog_query_schema_t final : public query_schema_t {
 public:
  explicit catalog_query_schema_t(Schema& schema);
  ~catalog_query_schema_t() override;

  query_table_t* find_table(std::u16string_view name) override;
  // The catalogue's checkpoint of its main storage.
  bool checkpoint() override;
  bool has_object(std::u16string_view name) override;
  std::unique_ptr<relation_t> open_object_relation(std::u16string_view name, void* transaction) override;
  bool fulltext_parts(std::u16string_view name, std::vector<fulltext_part_t>& parts) override;
  uint32_t begin_transaction(uint32_t session, uint32_t cursor) override;
  bool end_transaction(uint32_t transaction, bool commit, uint32_t cursor) override;
  // Through the table writer (db/catalog/table_writer.h); "this file is read only" without one.
  void create_table(void* transaction, std::u16string_view name, const std::vector<std::pair<std::u16string, int>>& columns,
                    const std::vector<std::vector<std::u16string>>& keys) override;
  void create_index(void* transaction, std::u16string_view name, std::u16string_view options,
                    const std::vector<std::pair<std::u16string, std::vector<std::u16string>>>& tables) override;
  void index_row(void* transaction, std::u16string_view name, int table, int64_t row_id,
                 const std::vector<vm_cell_t>& cells, const std::vector<int>& types, int32_t route_class, double length,
                 int32_t direction) override;

  Schema& schema() { return schema_; }

 private:
  Schema& schema_;
  std::map<std::u16string, std::unique_ptr<query_table_t>, std::less<>> tables_;
};

// Request 22: compiles the text for the catalogue into a statement that the catalogue keeps
// as a cursor (a server page when `server_page`) and writes the prepare reply; true on
// success.
bool prepare_statement(Schema& schema, uint32_t session, uint32_t transaction, std::u16string_view text,
                       bool server_page, cli_request_t& reply);

// Installs the query language into the engine: request 22 compiles statements on the
// server, a connection's `prepare` builds query objects from the replies, and the HTTP
// request object compiles the pages it serves. Idempotent.
void install_query_language();

}  // namespace qzd

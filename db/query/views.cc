/*
 * Serves stored views on both ends of a request. On the catalogue side, get_view and create_view
 * both begin with find_view, which runs a parameterised lookup through a ttm session and copies
 * the row out; get_view then prepares the stored query and writes its description, while
 * create_view test-compiles the new text and inserts a row. On the client side,
 * read_view_description reads that description back in the same field order and wraps it in an
 * ExtViewDef, which forwards its query calls to one prepared query. install_views must run to
 * register both halves.
 */
#include "db/query/views.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/blob.h"
#include "core/engine_error.h"
#include "core/str.h"
#include "db/catalog/connection.h"
#include "db/catalog/request.h"
#include "db/catalog/schema.h"
#include "db/query/catalog_schema.h"
#include "db/query/ttm_record_set.h"
#include "db/query/ttm_session.h"
#include "platform/text_convert.h"

namespace qzd {

using sunvex::blob_t;

namespace {

constexpr char16_t kLookupText[] = u"select \"$SYS_VIEWS$\" where \"NAME\" = [char:name] ;";
constexpr char16_t kInsertText[] =
    u"insert \"$SYS_VIEWS$\" tuple {\"NAME\"  [char:name], \"META\"  [blob:meta], \"TEXT\" [blob:text]};";

// One row copied out of the lookup, so that it outlives the statement and the row cells it came
// from. A null column leaves its field empty.
struct stored_view_t {
  std::u16string name;
  std::u16string text;
  std::u16string meta;
};

// Stored text: UTF-8 bytes up to the terminating zero.
std::u16string blob_text(const blob_t* blob) {
  // A null blob reads as empty text. The scan is also bounded by the blob's size, so bytes without
  // a terminating zero are read to their end.
  if (!blob) return {};
  const auto* bytes = reinterpret_cast<const char*>(blob->data());
  size_t n = 0;
  while (n < blob->size() && bytes[n] != 0) ++n;
  return platform::utf8_to_utf16(std::string_view(bytes, n));
}

// The inverse of blob_text: the size + 1 takes in the terminator of c_str(). "ab" is stored as 3
// bytes, and blob_text stops at n = 2; an empty text still makes a blob of one byte.
blob_t* text_blob(std::u16string_view text) {
  const std::string utf8 = platform::utf16_to_utf8(text);
  return new blob_t(utf8.c_str(), utf8.size() + 1);
}

// Sets a parameter of a compiled statement to an owned value.
void set_param(stmt_t& statement, std::u16string_view name, void* value) {
  vm_param_t* p = statement.find_param(name);
  if (!p) raise_error("unresolved symbol");
  // The parameter owns its value, so the old one is freed by its type before the cell is reset.
  // The new value must be a heap object of the parameter's type, because a later free goes by that
  // type.
  free_typed_cell(p->cell, p->type);
  p->cell = vm_cell_t{};
  p->cell.set_ptr(value);
}

// The stored view of that name. `relation` says whether the database has the views
// relation (the lookup compiled).
std::optional<stored_view_t> find_view(Schema& schema, uint32_t transaction, std::u16string_view name,
                                       bool* relation) {
  catalog_query_schema_t view(schema);
  ttm_session_t session(view);
  session.set_text(kLookupText);
  std::unique_ptr<stmt_t> statement = session.compile(transaction_word(transaction));
  *relation = statement != nullptr;
  // By now *relation is set, so a caller can tell the two empty results apart: false means the
  // lookup did not compile, true means that it compiled but gave no row.
  if (!statement) return std::nullopt;
  set_param(*statement, u"name", new str_t(name));
  if (!statement->run(transaction_word(transaction))) return std::nullopt;
  const vm_row_t& row = statement->vm().row;
  const auto& results = statement->results();
  stored_view_t found;
  // Result descriptors and row cells are paired by index, up to the shorter of the two. The type
  // code is checked before each cast: 7 is a string and 9 a blob, as in type_class_of.
  for (size_t i = 0; i < results.size() && i < row.cells.size(); ++i) {
    const vm_cell_t& cell = row.cells[i];
    if (cell.null) continue;
    if (results[i].name == u"NAME" && row.types[i] == 7) found.name = cell.ptr<str_t>()->view();
    if (results[i].name == u"TEXT" && row.types[i] == 9) found.text = blob_text(cell.ptr<blob_t>());
    if (results[i].name == u"META" && row.types[i] == 9) found.meta = blob_text(cell.ptr<blob_t>());
  }
  return found;
}

// Reads a descriptor list (int count, then per entry wstr name and int type).
bool read_list(cli_request_t& reply, std::vector<std::pair<str_t, int32_t>>& out) {
  int32_t count = 0;
  if (!reply.read_int(count) || count < 0) return false;
  // Each entry takes at least 10 bytes of the stream.
  if (static_cast<size_t>(count) > reply.stream().size() / 10 + 1) return false;
  for (int32_t i = 0; i < count; ++i) {
    char16_t name[kDescriptorNameUnits] = {};
    int32_t type = 0;
    if (!reply.read_wstr_bounded(name, kDescriptorNameUnits) || !reply.read_int(type)) return false;
    out.emplace_back(str_t(name), type);
  }
  return true;
}

void write_list(cli_request_t& out, const std::vector<std::pair<str_t, int32_t>>& list) {
  out.write_int(static_cast<int32_t>(list.size()));
  for (const auto& [name, type] : list) {
    out.write_wstr(name.c_str());
    out.write_int(type);
  }
}

// Nothing but a single 0 is written until the stored query has been prepared and its descriptors
// read, so the client gets either that 0 or a whole description.
void get_view(Schema& schema, uint32_t session, uint32_t transaction, std::u16string_view name, cli_request_t& reply) {
  bool relation = false;
  const std::optional<stored_view_t> view = find_view(schema, transaction, name, &relation);
  if (!view) {
    reply.write_int(0);
    return;
  }
  // The view's statement, kept by the catalogue as a cursor.
  inproc_request_t prepared;
  const std::u16string text = u"select " + view->text + u";";
  uint32_t handle = 0;
  int32_t status = 1;
  std::vector<std::pair<str_t, int32_t>> params;
  std::vector<std::pair<str_t, int32_t>> columns;
  if (!prepare_statement(schema, session, transaction, text, false, prepared)) {
    reply.write_int(0);
    return;
  }
  // The prepared reply is read from its start: status, handle, parameters, then columns.
  prepared.rewind();
  if (!prepared.read_int(status) || status != 0 || !prepared.read_word(handle) || !read_list(prepared, params) ||
      !read_list(prepared, columns)) {
    // The client gets no handle on this path, so the cursor has to be closed here.
    schema.close_cursor(handle);
    reply.write_int(0);
    return;
  }
  reply.write_int(1);
  reply.write_wstr(view->name.c_str());
  reply.write_wstr(view->text.c_str());
  reply.write_wstr(view->meta.c_str());
  // Columns go before parameters here, the reverse of the prepared reply. read_view_description
  // relies on this order.
  write_list(reply, columns);
  write_list(reply, params);
  reply.write_word(handle);
}

// The lookup comes first because it answers two questions: a known name raises an error, and a
// lookup that does not compile returns false before the new text is checked.
bool create_view(Schema& schema, uint32_t, uint32_t transaction, std::u16string_view name, std::u16string_view text,
                 std::u16string_view meta) {
  bool relation = false;
  if (find_view(schema, transaction, name, &relation)) raise_error("Such a View already exists");
  if (!relation) return false;
  catalog_query_schema_t view(schema);
  {
    // The text must make a query.
    ttm_session_t check(view);
    // Wrapped just as get_view wraps the stored text, so what compiles here is the same statement
    // that a later lookup prepares. It is compiled but not run.
    check.set_text(u"select " + std::u16string(text) + u";");
    if (!check.compile(transaction_word(transaction))) {
      const std::string error = platform::utf16_to_utf8(check.error_text());
      raise_error(error.c_str());
    }
  }
  ttm_session_t session(view);
  session.set_text(kInsertText);
  std::unique_ptr<stmt_t> insert = session.compile(transaction_word(transaction));
  if (!insert) return false;
  set_param(*insert, u"name", new str_t(name));
  set_param(*insert, u"meta", text_blob(meta));
  set_param(*insert, u"text", text_blob(text));
  insert->run(transaction_word(transaction));
  return true;
}

constexpr view_service_t kViewService{get_view, create_view};

}  // namespace

// --- client -------------------------------------------------------------------------------

ExtViewDef::ExtViewDef(str_t name, str_t text, str_t meta, ExtTTMQuery* query)
    : name_(std::move(name)), text_(std::move(text)), meta_(std::move(meta)), query_(query) {}

// Gives back the reference taken over by the constructor. The forwarding methods use query_
// without a check, so it must not be null.
ExtViewDef::~ExtViewDef() { query_->release(); }

int32_t ExtViewDef::column_count() { return query_->column_count(); }
bool ExtViewDef::column_desc(int32_t i, field_desc_t& out) { return query_->column_desc(i, out); }

// The first column with an equal name wins. On a null or unknown name the result is false and
// `out` is left as it was.
bool ExtViewDef::column_by_name(const char16_t* name, field_desc_t& out) {
  if (!name) return false;
  const str_t wanted(name);
  for (const field_desc_t& d : query_->columns())
    if (d.name == wanted) {
      out = d;
      return true;
    }
  return false;
}

int32_t ExtViewDef::param_count() { return query_->param_count(); }
int32_t ExtViewDef::param_type(int32_t i) { return query_->param_type(i); }
str_t ExtViewDef::param_name(int32_t i) { return query_->param_name(i); }
IRecordSet* ExtViewDef::execute(Trx* transaction) { return query_->execute(transaction); }
IConnection* ExtViewDef::connection() { return query_->connection(); }
uint32_t ExtViewDef::statement_handle() { return query_->statement_handle(); }

IView* read_view_description(Connection& connection, cli_request_t& reply) {
  str_t name, text, meta;
  std::vector<std::pair<str_t, int32_t>> columns;
  std::vector<std::pair<str_t, int32_t>> params;
  uint32_t handle = 0;
  // The reads follow the order in which get_view writes, starting after its leading 1, which the
  // caller has already consumed.
  if (!reply.read_wstr(name) || !reply.read_wstr(text) || !reply.read_wstr(meta) || !read_list(reply, columns) ||
      !read_list(reply, params) || !reply.read_word(handle))
    return nullptr;
  // The view's statement as a prepared query (which closes it when released).
  inproc_request_t prepared;
  // Rebuilds the layout that get_view reads from a prepared statement: status 0, handle,
  // parameters, columns. The two lists therefore change places again, and the rewind lets the
  // query read from the start.
  prepared.write_int(0);
  prepared.write_word(handle);
  write_list(prepared, params);
  write_list(prepared, columns);
  prepared.rewind();
  auto* query = new ExtTTMQuery(connection, prepared);
  return new ExtViewDef(std::move(name), std::move(text), std::move(meta), query);
}

// The service is passed by address, which stays valid because kViewService has static storage.
void install_views() {
  set_view_service(&kViewService);
  set_view_reader(read_view_description);
}

}  // namespace qzd

/*
 * Turns a reply into client-side copies of a table or a locator, then answers name, column, index
 * and extent lookups from those copies. `read` takes the values strictly in the order the
 * description sends them and appends to the vectors, so it belongs once on a fresh object, before
 * the lookups; after a false result the copy is incomplete. A table also creates the query objects
 * over itself, and both classes hold a counted reference on their connection.
 */
#include "db/catalog/table_def.h"

#include "db/catalog/request.h"
#include "db/catalog/table_query.h"

namespace qzd {

ExtTableDef::ExtTableDef(IConnection* connection) : connection_(connection) {
  if (connection_) connection_->add_ref();
}

ExtTableDef::~ExtTableDef() {
  if (connection_) connection_->release();
}

int32_t ExtTableDef::release() {
  // The connection is held while the table lets go, so that the connection's release sees
  // the moment the table is left to its cache alone (see Connection::release).
  IConnection* connection = connection_;
  // Without a connection there is nothing to keep alive, so the plain counted release is enough.
  if (!connection) return ref_counted<ITable>::release();
  connection->add_ref();
  // This may delete the table, whose destructor drops its own connection reference. From here on
  // the code uses just the local pointer and the saved count, since the members may be gone.
  const int32_t left = ref_counted<ITable>::release();
  connection->release();
  return left;
}

void ExtTableDef::set_connection(IConnection* connection) {
  // The new connection is referenced before the old one is released: when both are the same
  // object, releasing first could drop its last reference and leave a dead pointer.
  if (connection) connection->add_ref();
  if (connection_) connection_->release();
  connection_ = connection;
}

bool ExtTableDef::read(cli_request_t& reply) {
  int32_t n = 0;
  // The || chain runs left to right, so it also fixes the order in which values leave the reply.
  if (!reply.read_wstr(name_) || !reply.read_wstr(meta_) || !reply.read_int(n) || n < 0)
    return false;
  // Each column takes several bytes of the reply, so a count beyond what arrived stops at
  // the first missing value instead of reserving for it.
  for (int32_t i = 0; i < n; ++i) {
    field_desc_t column;
    if (!reply.read_wstr(column.name) || !reply.read_int(column.type) ||
        !reply.read_wstr(column.meta))
      return false;
    columns_.push_back(std::move(column));
  }
  // A table without columns has no extent in the reply; reading four doubles here anyway would run
  // into the index count and what follows it.
  if (n != 0) {
    for (double& value : extent_)
      if (!reply.read_double(value)) return false;
    // An extent of 0, 0, 5, 5 gives kind 2; four zeros give 0, the same as a table without
    // columns.
    const bool all_zero = extent_[0] == 0 && extent_[1] == 0 && extent_[2] == 0 && extent_[3] == 0;
    extent_kind_ = all_zero ? 0 : 2;
  }
  int32_t m = 0;
  if (!reply.read_int(m) || m < 0) return false;
  for (int32_t i = 0; i < m; ++i) {
    index_desc_t index;
    if (!reply.read_int(index.kind) || !reply.read_int(index.key_type) ||
        !reply.read_wstr(index.name) || !reply.read_wstr(index.table) ||
        !reply.read_wstr(index.first_column) || !reply.read_wstr(index.params))
      return false;
    indexes_.push_back(std::move(index));
  }
  return true;
}

void ExtTableDef::new_insert(IQuery** out) {
  if (out) *out = new ExtInsertQuery(this);
}

void ExtTableDef::new_update(IQuery** out) {
  if (out) *out = new ExtUpdateQuery(this);
}

void ExtTableDef::new_delete(IQuery** out) {
  if (out) *out = new ExtDeleteQuery(this);
}

void ExtTableDef::new_select_by_ids(IQuery** out, const int64_t* ids, int32_t count) {
  if (out) *out = new ExtSelectQueryByIDs(this, ids, count);
}

void ExtTableDef::new_select_spatial(IQuery** out, const double rectangle[4]) {
  if (out) *out = new ExtSelectQuerySpatial(this, rectangle);
}

void ExtTableDef::new_select(IQuery** out) {
  if (out) *out = new ExtSelectQuery(this);
}

bool ExtTableDef::extent(double out[4]) {
  // Succeeds even when no extent was read, handing out four zeros; `extent_kind` is what tells the
  // caller so.
  for (int i = 0; i < 4; ++i) out[i] = extent_[i];
  return true;
}

namespace {

// The first of the items whose name equals `name` exactly, copied out.
template <class T>
bool find_by_name(const std::vector<T>& items, const char16_t* name, T& out) {
  // A null name finds nothing. On a miss `out` keeps its old contents, so callers must test the
  // result.
  if (!name) return false;
  const str_t wanted(name);
  for (const T& item : items) {
    if (item.name == wanted) {
      out = item;
      return true;
    }
  }
  return false;
}

// Item i, copied out.
template <class T>
bool item_at(const std::vector<T>& items, int32_t i, T& out) {
  // With 3 items, positions 0 to 2 succeed; -1 and 3 return false and leave `out` untouched.
  if (i < 0 || static_cast<size_t>(i) >= items.size()) return false;
  out = items[static_cast<size_t>(i)];
  return true;
}

}  // namespace

bool ExtTableDef::column_desc(int32_t i, field_desc_t& out) { return item_at(columns_, i, out); }

bool ExtTableDef::column_by_name(const char16_t* name, field_desc_t& out) {
  return find_by_name(columns_, name, out);
}

bool ExtTableDef::index_desc(int32_t i, index_desc_t& out) { return item_at(indexes_, i, out); }

bool ExtTableDef::index_by_name(const char16_t* name, index_desc_t& out) {
  return find_by_name(indexes_, name, out);
}

LocatorDef::LocatorDef(IConnection* connection) : connection_(connection) {
  if (connection_) connection_->add_ref();
}

LocatorDef::~LocatorDef() {
  if (connection_) connection_->release();
}

bool LocatorDef::read(cli_request_t& reply) {
  int32_t k = 0;
  if (!reply.read_int(kind_) || !reply.read_wstr(name_) || !reply.read_wstr(params_) ||
      !reply.read_int(k) || k < 0)
    return false;
  for (int32_t i = 0; i < k; ++i) {
    int32_t type;
    if (!reply.read_int(type)) return false;
    keys_.push_back(type);
  }
  int32_t t = 0;
  if (!reply.read_int(t) || t < 0) return false;
  for (int32_t i = 0; i < t; ++i) {
    // The table is built in a local and moved in after its last column, so a reply that ends
    // midway leaves no half-read table in `tables_`.
    table_t table;
    int32_t c = 0;
    if (!reply.read_wstr(table.name) || !reply.read_wstr(table.text) || !reply.read_int(c) || c < 0)
      return false;
    for (int32_t j = 0; j < c; ++j) {
      str_t column;
      if (!reply.read_wstr(column)) return false;
      table.columns.push_back(column);
    }
    tables_.push_back(std::move(table));
  }
  return true;
}

bool LocatorDef::key_desc(int32_t i, field_desc_t& out) {
  if (i < 0 || i >= key_count()) return false;
  // Clears whatever the caller's struct held, so fields not set below have their defaults.
  // Position 12 comes out as "COL_N12" with the type code of the thirteenth key.
  out = field_desc_t();
  // Locator keys have no names of their own: "COL_N" and the position.
  std::u16string name = u"COL_N";
  for (char c : std::to_string(i)) name += static_cast<char16_t>(c);
  out.name = str_t(name.c_str());
  out.type = keys_[static_cast<size_t>(i)];
  return true;
}

// Shared range check of the table accessors below, which turn its null into an empty string or 0.
// The pointer refers into `tables_`, so it must not be kept across another `read`.
const LocatorDef::table_t* LocatorDef::table(int32_t i) const {
  return i >= 0 && i < static_cast<int32_t>(tables_.size()) ? &tables_[static_cast<size_t>(i)] : nullptr;
}

str_t LocatorDef::table_name(int32_t i) {
  const table_t* t = table(i);
  return t ? t->name : str_t();
}

str_t LocatorDef::table_text(int32_t i) {
  const table_t* t = table(i);
  return t ? t->text : str_t();
}

int32_t LocatorDef::table_column_count(int32_t i) {
  const table_t* t = table(i);
  return t ? static_cast<int32_t>(t->columns.size()) : 0;
}

str_t LocatorDef::table_column(int32_t i, int32_t j) {
  const table_t* t = table(i);
  // Both positions are checked: a bad table or a bad column gives an empty string, which looks the
  // same as a column with an empty name.
  if (!t || j < 0 || j >= static_cast<int32_t>(t->columns.size())) return str_t();
  return t->columns[static_cast<size_t>(j)];
}

}  // namespace qzd

/*
 * Implements the select and write queries over a table: their column and parameter metadata, and
 * `execute`, which makes the record set. The base keeps the table alive and holds a copy of its
 * column types, against which parameters are checked. A select query answers column lookups from
 * the explicit list when one is set, otherwise from the row id plus the table's columns; its
 * subclasses change the record set that is made. The column list and the ids have to be in place
 * before `execute`.
 */
#include "db/catalog/table_query.h"

#include "core/engine_error.h"
#include "db/catalog/connection.h"
#include "db/catalog/select_recordset.h"
#include "db/catalog/table_def.h"
#include "db/catalog/write_recordset.h"

namespace qzd {

field_desc_t object_id_desc() {
  field_desc_t d;
  d.name = str_t(kObjectIdColumn);
  d.type = 4;
  return d;
}

// --- table_query_base_t ------------------------------------------------------------------

table_query_base_t::table_query_base_t(ExtTableDef* table) : table_(table) {
  // The table must not be null; this reference is given back in the destructor.
  table_->add_ref();
  const int32_t n = table_->column_count();
  types_.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    field_desc_t d;
    table_->column_desc(i, d);
    // Entry i belongs to table column i. The row id has no entry, so parameter 0 is the first
    // table column even where result column 0 is the row id.
    types_.push_back(d.type);
  }
}

table_query_base_t::~table_query_base_t() { table_->release(); }

void table_query_base_t::check_index(int32_t i) const {
  if (i < 0 || static_cast<size_t>(i) >= types_.size()) raise_error("Unknown parameter");
}

void table_query_base_t::check_param(int32_t i, int32_t type) {
  // The range check must come first, as the vector access below is unchecked.
  check_index(i);
  if (types_[static_cast<size_t>(i)] != type) raise_error("Illegal parameter type");
}

int32_t table_query_base_t::param_type(int32_t i) {
  check_index(i);
  return types_[static_cast<size_t>(i)];
}

str_t table_query_base_t::param_name(int32_t i) {
  // Parameters have no names: a valid index gives an empty string, a bad one still raises.
  check_index(i);
  return str_t();
}

IConnection* table_query_base_t::connection() {
  IConnection* c = table_->connection();
  // The caller gets a reference of its own and must release it; null means the table has no
  // connection.
  if (c) c->add_ref();
  return c;
}

// --- ExtSelectQuery ----------------------------------------------------------------------

int32_t ExtSelectQuery::column_count() {
  if (!listed_.empty()) return static_cast<int32_t>(listed_.size());
  // The extra column is the row id: a table of 5 columns gives 6.
  return table_->column_count() + 1;
}

bool ExtSelectQuery::column_desc(int32_t i, field_desc_t& out) {
  if (!listed_.empty()) {
    if (i < 0 || static_cast<size_t>(i) >= listed_.size()) return false;
    const str_t& name = listed_[static_cast<size_t>(i)];
    if (name == str_t(kObjectIdColumn)) {
      out = object_id_desc();
      return true;
    }
    // A listed name that is no column of the table was accepted by `set_columns` and shows up here
    // as false.
    return table_->column_by_name(name.c_str(), out);
  }
  if (i == 0) {
    out = object_id_desc();
    return true;
  }
  // The row id shifts the positions by one: result column 3 is table column 2.
  return table_->column_desc(i - 1, out);
}

bool ExtSelectQuery::column_by_name(const char16_t* name, field_desc_t& out) {
  if (!name) return false;
  const str_t wanted(name);
  // With a list in force, a table column left out of it is not found. A name listed twice resolves
  // to its first position.
  if (!listed_.empty()) {
    for (size_t i = 0; i < listed_.size(); ++i)
      if (listed_[i] == wanted) return column_desc(static_cast<int32_t>(i), out);
    return false;
  }
  if (wanted == str_t(kObjectIdColumn)) {
    out = object_id_desc();
    return true;
  }
  return table_->column_by_name(name, out);
}

bool ExtSelectQuery::set_columns(int32_t n, const char16_t* const* names) {
  std::vector<str_t> listed;
  // Null `names` or n <= 0 leaves the list empty, which brings back the default columns. A null
  // entry becomes an empty name, so later names keep their positions.
  for (int32_t i = 0; names && i < n; ++i) listed.emplace_back(names[i] ? names[i] : u"");
  listed_ = std::move(listed);
  listed_descriptions_.clear();
  listed_known_ = true;
  for (const str_t& name : listed_) {
    field_desc_t d;
    if (name == str_t(kObjectIdColumn)) {
      d = object_id_desc();
    } else if (!table_->column_by_name(name.c_str(), d)) {
      // One unknown name discards the descriptions gathered so far, so they either match the list
      // entry for entry or are empty.
      listed_known_ = false;
      listed_descriptions_.clear();
      break;
    }
    listed_descriptions_.push_back(std::move(d));
  }
  return true;
}

IRecordSet* ExtSelectQuery::make_record_set(Trx* transaction) { return new ExtSelectRecordSet(transaction, this); }

IRecordSet* ExtSelectQuery::execute(Trx* transaction) {
  IRecordSet* set = make_record_set(transaction);
  // An error opening the cursor passes on; the record set goes with it.
  try {
    set->open_server_cursor();
  } catch (...) {
    set->release();
    throw;
  }
  return set;
}

ExtSelectQuerySpatial::ExtSelectQuerySpatial(ExtTableDef* table, const double extent[4]) : ExtSelectQuery(table) {
  // A null extent becomes four zeros.
  for (int i = 0; i < 4; ++i) extent_[i] = extent ? extent[i] : 0;
}

IRecordSet* ExtSelectQuerySpatial::make_record_set(Trx* transaction) {
  return new ExtSelectRecordSetSpatial(transaction, this, extent_);
}

ExtSelectQueryByIDs::ExtSelectQueryByIDs(ExtTableDef* table, const int64_t* ids, int32_t count)
    : ExtSelectQuery(table) {
  if (ids && count > 0) ids_.assign(ids, ids + count);
}

void ExtSelectQueryByIDs::set_ids(const int64_t* ids, int32_t count) {
  // Replaces the earlier ids with a copy, order and duplicates kept; null or a count <= 0 empties
  // the list.
  if (ids && count > 0) ids_.assign(ids, ids + count);
  else ids_.clear();
}

IRecordSet* ExtSelectQueryByIDs::make_record_set(Trx* transaction) {
  return new ExtSelectRecordSetByIDs(transaction, this, ids_);
}

// --- write queries -----------------------------------------------------------------------

bool ExtWriteQuery::column_desc(int32_t i, field_desc_t& out) { return table_->column_desc(i, out); }

bool ExtWriteQuery::column_by_name(const char16_t* name, field_desc_t& out) {
  return table_->column_by_name(name, out);
}

IRecordSet* ExtWriteQuery::execute(Trx* transaction) {
  // Checked before the record set is made, so a refused call leaves nothing to release.
  if (!transaction || transaction->handle() == 0) raise_error("Illegal (null) transaction handle");
  return new ExtWriteRecordSet(transaction, this);
}

}  // namespace qzd

// Table query objects: what a table (`ExtTableDef`) hands out to read or write its rows.
//
// A query holds no server state. Its parameters are the table's columns (their type codes
// are read once, at construction); a select query's result columns are the pseudo column
// "$OBJECTID$" (type 4, the row id) followed by the table's columns, or an explicit list
// set with `set_columns`. Executing a select query makes a select record set
// (db/catalog/select_recordset.h), which opens its server cursor at once; the write
// queries refuse a missing transaction and then make a write record set
// (db/catalog/write_recordset.h), whose server cursor a read-only database refuses.
#pragma once

#include <cstdint>
#include <vector>

#include "db/catalog/engine_interfaces.h"

namespace qzd {

class ExtTableDef;

inline constexpr char16_t kObjectIdColumn[] = u"$OBJECTID$";

// The description of the row-id pseudo column.
field_desc_t object_id_desc();

// What every table query shares: the table (referenced) and its column types.
class table_query_base_t : public ref_counted<IQuery> {
 public:
  int32_t param_count() override { return static_cast<int32_t>(types_.size()); }
  // "Unknown parameter" for i out of range, "Illegal parameter type" for another type.
  void check_param(int32_t i, int32_t type) override;
  int32_t param_type(int32_t i) override;
  str_t param_name(int32_t i) override;
  IConnection* connection() override;

  ExtTableDef& table() const { return *table_; }

 protected:
  explicit table_query_base_t(ExtTableDef* table);
  ~table_query_base_t() override;
  // Raises "Unknown parameter" unless 0 <= i < the table's column count.
  void check_index(int32_t i) const;

  ExtTableDef* table_;
  std::vector<int32_t> types_;
};

class ExtSelectQuery : public table_query_base_t {
 public:
  explicit ExtSelectQuery(ExtTableDef* table) : table_query_base_t(table) {}

  int32_t column_count() override;
  bool column_desc(int32_t i, field_desc_t& out) override;
  bool column_by_name(const char16_t* name, field_desc_t& out) override;
  bool set_columns(int32_t n, const char16_t* const* names) override;
  int32_t kind() override { return kSelect; }
  IRecordSet* execute(Trx* transaction) override;

  // The explicit result columns (empty: none were set).
  const std::vector<str_t>& listed_columns() const { return listed_; }
  // Their descriptions, looked up once when they were set (the table's description does
  // not change): every record set of the query takes them as they are. False when a
  // listed name is no column of the table.
  bool listed_known() const { return listed_known_; }
  const std::vector<field_desc_t>& listed_descriptions() const { return listed_descriptions_; }

 protected:
  ~ExtSelectQuery() override = default;
  // The record set of this query's kind.
  virtual IRecordSet* make_record_set(Trx* transaction);

 private:
  std::vector<str_t> listed_;
  std::vector<field_desc_t> listed_descriptions_;
  bool listed_known_ = true;
};

class ExtSelectQuerySpatial final : public ExtSelectQuery {
 public:
  // `extent`: xmin, ymin, xmax, ymax.
  ExtSelectQuerySpatial(ExtTableDef* table, const double extent[4]);
  const double* extent() const { return extent_; }

 private:
  ~ExtSelectQuerySpatial() override = default;
  IRecordSet* make_record_set(Trx* transaction) override;
  double extent_[4];
};

class ExtSelectQueryByIDs final : public ExtSelectQuery, public ids_settable_t {
 public:
  ExtSelectQueryByIDs(ExtTableDef* table, const int64_t* ids, int32_t count);
  const std::vector<int64_t>& ids() const { return ids_; }
  // The ids the next `execute` selects.
  void set_ids(const int64_t* ids, int32_t count) override;

 private:
  ~ExtSelectQueryByIDs() override = default;
  IRecordSet* make_record_set(Trx* transaction) override;
  std::vector<int64_t> ids_;
};

// Insert, update and delete: the table's columns are both parameters and columns.
class ExtWriteQuery : public table_query_base_t {
 public:
  int32_t column_count() override { return param_count(); }
  bool column_desc(int32_t i, field_desc_t& out) override;
  bool column_by_name(const char16_t* name, field_desc_t& out) override;
  bool set_columns(int32_t, const char16_t* const*) override { return true; }
  int32_t kind() override { return kind_; }
  // "Illegal (null) transaction handle" without a transaction or with a finished one;
  // otherwise a write record set (db/catalog/write_recordset.h), which opens its server
  // cursor at once: a database without a table writer refuses it ("this file is read
  // only"), and the error passes on.
  IRecordSet* execute(Trx* transaction) override;

 protected:
  ExtWriteQuery(ExtTableDef* table, int32_t kind) : table_query_base_t(table), kind_(kind) {}
  ~ExtWriteQuery() override = default;

 private:
  int32_t kind_;
};

class ExtInsertQuery final : public ExtWriteQuery {
 public:
  explicit ExtInsertQuery(ExtTableDef* table) : ExtWriteQuery(table, kInsert) {}
};
class ExtUpdateQuery final : public ExtWriteQuery {
 public:
  explicit ExtUpdateQuery(ExtTableDef* table) : ExtWriteQuery(table, kUpdate) {}
};
class ExtDeleteQuery final : public ExtWriteQuery {
 public:
  explicit ExtDeleteQuery(ExtTableDef* table) : ExtWriteQuery(table, kDelete) {}
};

}  // namespace qzd

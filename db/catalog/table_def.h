// The client's copy of a stored table (`ExtTableDef`), built from a table description of
// a reply (requests 6 and 7).
//
// Table description, in reply values (strings '%', integers '#', doubles '&'):
//   name, meta text ("name=value;" pairs), column count n,
//   n x {column name, type code, meta text},
//   only when n != 0: xmin, ymin, xmax, ymax (the union of the shape columns' extents),
//   index count m,
//   m x {index kind, type code of the first key column, index name, table name,
//        name of this table's first indexed column, parameter text}.
// The columns' flags and the indexes' numbers do not travel and read 0.
#pragma once

#include <cstdint>
#include <vector>

#include "db/catalog/engine_interfaces.h"

namespace qzd {

class cli_request_t;

class ExtTableDef final : public ref_counted<ITable> {
 public:
  // Reads one description; false (and a partly filled object) when the reply ends early.
  bool read(cli_request_t& reply);

  // Holds one reference on the connection (may be null).
  explicit ExtTableDef(IConnection* connection);

  str_t name() override { return name_; }
  str_t meta() override { return meta_; }
  bool extent(double out[4]) override;
  int32_t column_count() override { return static_cast<int32_t>(columns_.size()); }
  bool column_desc(int32_t i, field_desc_t& out) override;
  bool column_by_name(const char16_t* name, field_desc_t& out) override;
  int32_t index_count() override { return static_cast<int32_t>(indexes_.size()); }
  bool index_desc(int32_t i, index_desc_t& out) override;
  bool index_by_name(const char16_t* name, index_desc_t& out) override;
  // Query objects over this table (db/catalog/table_query.h), each with one reference.
  void new_insert(IQuery** out) override;
  void new_update(IQuery** out) override;
  void new_delete(IQuery** out) override;
  void new_select_by_ids(IQuery** out, const int64_t* ids, int32_t count) override;
  void new_select_spatial(IQuery** out, const double rectangle[4]) override;
  void new_select(IQuery** out) override;
  void set_connection(IConnection* connection) override;
  int32_t release() override;

  IConnection* connection() const { return connection_; }
  // 2 when the table has columns and the four extent values are not all 0, else 0.
  int32_t extent_kind() const { return extent_kind_; }

 private:
  ~ExtTableDef() override;

  IConnection* connection_;
  str_t name_;
  str_t meta_;
  double extent_[4] = {0, 0, 0, 0};
  int32_t extent_kind_ = 0;
  std::vector<field_desc_t> columns_;
  std::vector<index_desc_t> indexes_;
};

// The client's copy of a locator definition, built from a locator description (requests
// 23 and 24):
//   index kind, name, parameter text, key count k, k key type codes, table count t,
//   t x {table name, second text, column count c, c column names}.
class LocatorDef final : public ref_counted<ILocator> {
 public:
  explicit LocatorDef(IConnection* connection);
  bool read(cli_request_t& reply);

  str_t name() override { return name_; }
  str_t params() override { return params_; }
  int32_t kind() override { return kind_; }
  int32_t key_count() override { return static_cast<int32_t>(keys_.size()); }
  // The key's type, named "COL_N<i>" (locator keys have no names of their own).
  bool key_desc(int32_t i, field_desc_t& out) override;
  int32_t table_count() override { return static_cast<int32_t>(tables_.size()); }
  str_t table_name(int32_t i) override;
  str_t table_text(int32_t i) override;
  int32_t table_column_count(int32_t i) override;
  str_t table_column(int32_t i, int32_t j) override;

 private:
  ~LocatorDef() override;
  struct table_t {
    str_t name;
    str_t text;
    std::vector<str_t> columns;
  };
  const table_t* table(int32_t i) const;

  IConnection* connection_;
  int32_t kind_ = 0;
  str_t name_;
  str_t params_;
  std::vector<int32_t> keys_;
  std::vector<table_t> tables_;
};

}  // namespace qzd

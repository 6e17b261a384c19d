// A fake engine for the database workspace tests: a connection that records the statement
// texts it is asked to prepare and the parameters it is given, tables with fixed column
// descriptions, and record sets over rows of variants.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/variant.h"
#include "db/catalog/engine_interfaces.h"

namespace geo_test {

using qzd::field_desc_t;
using qzd::qzd_variant_t;
using sunvex::str_t;

using fake_rows_t = std::vector<std::vector<qzd_variant_t>>;

// Column descriptions by position, shared by the fake query and record set.
class FakeColumns {
 public:
  explicit FakeColumns(std::vector<field_desc_t> columns) : columns_(std::move(columns)) {}
  int32_t count() const { return static_cast<int32_t>(columns_.size()); }
  // Returns false and leaves out unchanged for a position outside 0 to count() - 1.
  bool desc(int32_t i, field_desc_t& out) const {
    if (i < 0 || i >= count()) return false;
    out = columns_[static_cast<size_t>(i)];
    return true;
  }
  const std::vector<field_desc_t>& all() const { return columns_; }

 private:
  std::vector<field_desc_t> columns_;
};

// Holds its own copy of the rows and a position in them. execute() puts the position on the first
// row and next() moves on from there, so a reader takes the current row before it calls next().
class FakeRecordSet final : public qzd::ref_counted<qzd::IRecordSet> {
 public:
  FakeRecordSet(std::vector<field_desc_t> columns, fake_rows_t rows) : columns_(std::move(columns)), rows_(std::move(rows)) {}

  int32_t column_count() override { return columns_.count(); }
  bool column_desc(int32_t i, field_desc_t& out) override { return columns_.desc(i, out); }
  bool column_by_name(const char16_t*, field_desc_t&) override { return false; }
  int32_t param_count() override { return 1; }
  int32_t param_type(int32_t) override { return 7; }
  // Hands out the address of param_, so a value written through it can be read back from the
  // record set. Positions other than 0 have no cell.
  qzd_variant_t* param_cell(int32_t i) override { return i == 0 ? &param_ : nullptr; }
  // Returns whether there is a first row. Running again rewinds to the start of the same data and
  // raises the count; neither the argument nor param_ affects the rows.
  bool execute(bool) override {
    ++executions;
    row_ = 0;
    return !rows_.empty();
  }
  // Steps first and then compares: with two rows, the first call moves to row 1 and returns true,
  // the second moves to 2 and returns false. From then on value_cell() gives null until execute()
  // rewinds.
  bool next() override { return ++row_ < rows_.size(); }
  // The pointer leads into rows_, so it must not be used after the record set is gone, and a write
  // through it changes what later reads of that row give. Rows may differ in length; the column is
  // checked against the current row's own size.
  qzd_variant_t* value_cell(int32_t i) override {
    if (row_ >= rows_.size() || i < 0 || static_cast<size_t>(i) >= rows_[row_].size()) return nullptr;
    return &rows_[row_][static_cast<size_t>(i)];
  }
  bool get(int32_t i, qzd_variant_t& out) override {
    qzd_variant_t* cell = value_cell(i);
    if (cell == nullptr) return false;
    out = *cell;
    return true;
  }
  int open_server_cursor() override { return 0; }

  qzd_variant_t param_;
  int executions = 0;

 private:
  FakeColumns columns_;
  fake_rows_t rows_;
  size_t row_ = 0;
};

// Works in one of two ways, chosen by the constructor: on copies taken when it is made, or on
// lists owned elsewhere that are read anew when needed. In the second way both pointers must be
// non-null and outlive the query, since columns() tests one and execute() tests the other.
class FakeQuery final : public qzd::ref_counted<qzd::IHQuery> {
 public:
  FakeQuery(std::vector<field_desc_t> columns, fake_rows_t rows) : columns_(std::move(columns)), rows_(std::move(rows)) {}
  // A statement that delivers what these hold when it runs, as an engine reads its tables
  // at each execution (a statement prepared once and run again sees later rows).
  FakeQuery(const std::vector<field_desc_t>* columns, const fake_rows_t* rows)
      : columns_({}), live_columns_(columns), live_rows_(rows) {}

  int32_t column_count() override { return columns().count(); }
  bool column_desc(int32_t i, field_desc_t& out) override { return columns().desc(i, out); }
  bool column_by_name(const char16_t*, field_desc_t&) override { return false; }
  // Appends to names_sink without clearing it, so whoever attaches the sink empties it first.
  // Without a sink the names are dropped and the call still succeeds.
  bool set_columns(int32_t n, const char16_t* const* names) override {
    for (int32_t i = 0; i < n; ++i)
      if (names_sink != nullptr) names_sink->emplace_back(names[i]);
    return true;
  }
  int32_t param_count() override { return 0; }
  void check_param(int32_t, int32_t) override {}
  int32_t param_type(int32_t) override { return 0; }
  str_t param_name(int32_t) override { return str_t(); }
  int32_t kind() override { return kSelect; }
  qzd::IRecordSet* execute(qzd::Trx*) override {
    ++executions;
    // The lists are copied into the record set here, so rows added later appear in the next
    // execution but not in a record set already handed out.
    if (live_rows_ != nullptr) return new FakeRecordSet(*live_columns_, *live_rows_);
    return new FakeRecordSet(columns_.all(), rows_);
  }
  qzd::IConnection* connection() override { return nullptr; }
  uint32_t statement_handle() override { return 1; }

  std::vector<std::u16string>* names_sink = nullptr;  // receives the names of set_columns
  int executions = 0;

 private:
  FakeColumns columns_;
  fake_rows_t rows_;
  const std::vector<field_desc_t>* live_columns_ = nullptr;
  const fake_rows_t* live_rows_ = nullptr;
  // Builds a fresh copy for a live query, so the column count and descriptions follow changes made
  // to the list between calls.
  FakeColumns columns() const { return live_columns_ != nullptr ? FakeColumns(*live_columns_) : columns_; }
};

struct FakeTableSpec {
  std::vector<field_desc_t> columns;
  double extent[4] = {0, 0, 0, 0};
};

class FakeConnection;

// Keeps its own copy of the table description, so edits to the connection's tables after
// open_table() do not reach a table already open. owner_ is a plain pointer and takes no
// reference: the connection must still exist when new_select_by_ids() writes to it.
class FakeTable final : public qzd::ref_counted<qzd::ITable> {
 public:
  FakeTable(FakeConnection* owner, std::u16string name, const FakeTableSpec& spec)
      : owner_(owner), name_(std::move(name)), spec_(spec), columns_(spec.columns) {}

  str_t name() override { return str_t(name_); }
  str_t meta() override { return str_t(); }
  bool extent(double out[4]) override {
    for (int i = 0; i < 4; ++i) out[i] = spec_.extent[i];
    return true;
  }
  int32_t column_count() override { return columns_.count(); }
  bool column_desc(int32_t i, field_desc_t& out) override { return columns_.desc(i, out); }
  // Compares names as they are spelled, so a lookup must match the case. The first match wins, and
  // out is left alone when there is none.
  bool column_by_name(const char16_t* name, field_desc_t& out) override {
    for (const auto& c : spec_.columns) {
      if (c.name.view() == name) {
        out = c;
        return true;
      }
    }
    return false;
  }
  int32_t index_count() override { return 0; }
  bool index_desc(int32_t, qzd::index_desc_t&) override { return false; }
  bool index_by_name(const char16_t*, qzd::index_desc_t&) override { return false; }
  void new_insert(qzd::IQuery** out) override { *out = nullptr; }
  void new_update(qzd::IQuery** out) override { *out = nullptr; }
  void new_delete(qzd::IQuery** out) override { *out = nullptr; }
  void new_select_by_ids(qzd::IQuery** out, const int64_t* ids, int32_t count) override;
  void new_select_spatial(qzd::IQuery** out, const double*) override { *out = nullptr; }
  // Describes the table's own columns but delivers no rows, so execute() on the resulting record
  // set returns false.
  void new_select(qzd::IQuery** out) override { *out = new FakeQuery(spec_.columns, {}); }
  void set_connection(qzd::IConnection*) override {}

 private:
  FakeConnection* owner_;
  std::u16string name_;
  FakeTableSpec spec_;
  FakeColumns columns_;
};

class FakeLocator final : public qzd::ref_counted<qzd::ILocator> {
 public:
  FakeLocator(std::u16string name, int32_t kind, std::vector<std::pair<std::u16string, std::vector<std::u16string>>> tables)
      : name_(std::move(name)), kind_(kind), tables_(std::move(tables)) {}
  str_t name() override { return str_t(name_); }
  str_t params() override { return str_t(); }
  int32_t kind() override { return kind_; }
  int32_t key_count() override { return 0; }
  bool key_desc(int32_t, field_desc_t&) override { return false; }
  int32_t table_count() override { return static_cast<int32_t>(tables_.size()); }
  // Positions go straight into the vectors without a range test: i must be from 0 to table_count()
  // - 1 and, in table_column(), j from 0 to table_column_count(i) - 1.
  str_t table_name(int32_t i) override { return str_t(tables_[static_cast<size_t>(i)].first); }
  str_t table_text(int32_t) override { return str_t(); }
  int32_t table_column_count(int32_t i) override { return static_cast<int32_t>(tables_[static_cast<size_t>(i)].second.size()); }
  str_t table_column(int32_t i, int32_t j) override {
    return str_t(tables_[static_cast<size_t>(i)].second[static_cast<size_t>(j)]);
  }

 private:
  std::u16string name_;
  int32_t kind_;
  std::vector<std::pair<std::u16string, std::vector<std::u16string>>> tables_;
};

class FakeConnection final : public qzd::ref_counted<qzd::IConnection> {
 public:
  void set_param(const char16_t* name, const char16_t* value) override { params[name] = value; }
  // operator[] adds an empty entry for a name that was not set, so asking for such a parameter
  // gives an empty string and leaves the name in params.
  str_t get_param(const char16_t* name) override { return str_t(params[name]); }
  void clear_params() override { params.clear(); }
  bool connect(const char16_t* server_name) override {
    connected_to = server_name;
    return true;
  }
  // Counts the calls and changes no state: is_connected() still answers true afterwards.
  bool disconnect() override {
    ++disconnects;
    return true;
  }
  void list_tables(qzd::IEnum** out, const char16_t*) override { *out = nullptr; }
  // A name without an entry in tables gives null. Each successful call makes a separate FakeTable
  // that refers back to this connection.
  void open_table(qzd::ITable** out, const char16_t* name) override {
    const auto found = tables.find(name);
    *out = found == tables.end() ? nullptr : new FakeTable(this, name, found->second);
  }
  // Builds new locator objects from the specs at each call, in the order of locators, so specs
  // added between calls are picked up. The text argument has no effect.
  void list_locators(qzd::IEnum** out, const char16_t*) override {
    auto* list = new qzd::TablesEnum();
    for (const auto& l : locators) list->add(new FakeLocator(l.name, l.kind, l.tables));
    *out = list;
  }
  void get_locator(qzd::ILocator** out, const char16_t*) override { *out = nullptr; }
  void list_views(qzd::IEnum** out) override { *out = nullptr; }
  void get_view(qzd::IView** out, const char16_t*) override { *out = nullptr; }
  bool create_view(const char16_t*, const char16_t*, const char16_t*) override { return false; }
  bool create_table(const char16_t*, int32_t, const field_desc_t*, const char16_t*) override { return false; }
  bool alter_table_meta(const char16_t*, const char16_t*) override { return false; }
  bool alter_field_meta(const char16_t*, int32_t, const field_desc_t&) override { return false; }
  bool create_index(const char16_t*, int32_t, const char16_t* const*, const char16_t*) override { return false; }
  // The query made here points at result_columns and result_rows, so a test may fill them after
  // preparing, and the connection must outlive the query.
  void prepare(qzd::IHQuery** out, const char16_t* text, bool) override {
    // Recorded before the failure test, so a statement whose preparation throws is still listed.
    prepared.emplace_back(text);
    // Throws a plain string literal, which a handler for std::exception does not catch. out is not
    // assigned on this path.
    if (fail_prepare) throw "prepare failed";
    *out = new FakeQuery(&result_columns, &result_rows);
  }
  void prepare_utf8(qzd::IHQuery** out, const char*, bool) override { *out = nullptr; }
  void begin(qzd::Trx** out) override { *out = nullptr; }
  bool commit(qzd::Trx*) override { return true; }
  bool rollback(qzd::Trx*) override { return true; }
  uint32_t session_id() override { return 1; }
  void attach_transaction(qzd::trx_attachable_t*) override {}
  bool last_error(char16_t*, int32_t) override { return false; }
  bool is_connected() override { return true; }
  void set_transaction(uint32_t) override {}

  struct LocatorSpec {
    std::u16string name;
    int32_t kind = 4;
    // Pairs of a table name and the names of that table's columns.
    std::vector<std::pair<std::u16string, std::vector<std::u16string>>> tables;
  };

  std::map<std::u16string, FakeTableSpec> tables;
  std::vector<LocatorSpec> locators;
  std::map<std::u16string, std::u16string> params;
  std::u16string connected_to;
  int disconnects = 0;
  std::vector<std::u16string> prepared;
  bool fail_prepare = false;
  // What every prepared statement delivers.
  std::vector<field_desc_t> result_columns;
  fake_rows_t result_rows;
  // The ids and columns of the last select by ids.
  std::vector<int64_t> selected_ids;
  std::vector<std::u16string> selected_columns;
};

// Takes down the ids in the order given, repeats included. They select nothing: the query delivers
// all of result_rows whatever was asked.
inline void FakeTable::new_select_by_ids(qzd::IQuery** out, const int64_t* ids, int32_t count) {
  owner_->selected_ids.assign(ids, ids + count);
  // Unlike prepare(), this passes the lists by value, so the query keeps the results as they stand
  // now.
  auto* query = new FakeQuery(owner_->result_columns, owner_->result_rows);
  // Cleared before the sink is attached, so selected_columns holds the names of this select alone,
  // added when the caller runs set_columns().
  owner_->selected_columns.clear();
  query->names_sink = &owner_->selected_columns;
  *out = query;
}

inline field_desc_t column(const char16_t* name, int32_t type, const char16_t* meta = u"", uint8_t flags = 1) {
  field_desc_t d;
  d.name = name;
  d.type = type;
  d.flags = flags;
  d.meta = meta;
  return d;
}

}  // namespace geo_test

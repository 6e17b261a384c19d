// The engine's public interfaces: reference-counted objects that the geodata layer, the
// query-language built-ins and the HTTP side use, and the two description records that
// travel through them.
//
// Reference counting: a new object starts with one reference, owned by its creator; an
// object handed out through an out argument carries one reference for the receiver;
// `release` destroys the object when the count reaches 0. Counts are atomic; both
// operations return the new count.
//
// Column and parameter type codes: 1 short, 2 int, 3 and 4 64-bit integer, 5 float,
// 6 double, 7 string, 8 shape, 9 blob, 10 raster, 11 rectangle, 12 serialized object.
// Index kinds: 1 key, 2 multi-table key, 3 spatial grid, 4 free text, 5 routing.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/str.h"
#include "core/variant.h"

namespace qzd {

using sunvex::str_t;

class Trx;

class IRefCnt {
 public:
  virtual int32_t add_ref() = 0;
  virtual int32_t release() = 0;

 protected:
  virtual ~IRefCnt() = default;
};

// The counting shared by every engine object: an atomic count starting at 1.
template <class Base>
class ref_counted : public Base {
 public:
  int32_t add_ref() override { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  int32_t release() override {
    const int32_t left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }
  int32_t ref_count() const { return count_.load(std::memory_order_relaxed); }

 protected:
  ~ref_counted() override = default;

 private:
  std::atomic<int32_t> count_{1};
};

// Description of a column or parameter.
struct field_desc_t {
  str_t name;
  int32_t type = 0;
  uint8_t flags = 0;
  str_t meta;  // "name=value;" pairs

  // Looks a key up in the meta text.
  bool get_param(const char16_t* key, str_t& value) const;
};

// Description of one index of a table.
struct index_desc_t {
  int32_t kind = 0;
  int32_t number = 0;  // within the table
  str_t name;
  str_t table;
  str_t first_column;  // the table's first indexed column
  int32_t key_type = 0;  // type code of the first key column
  str_t params;
};

// Counted arrays of field descriptions (the count is kept ahead of the first element).
field_desc_t* field_desc_array_new(int32_t count);
void field_desc_array_delete(field_desc_t* array);
int32_t field_desc_array_count(const field_desc_t* array);

class IEnum : public IRefCnt {
 public:
  virtual void reset() = 0;
  // False at the end; otherwise releases what *object holds, stores the next object with a
  // new reference and advances.
  virtual bool next(IRefCnt** object) = 0;
  // Appends without taking a reference (the caller passes one in).
  virtual void add(IRefCnt* object) = 0;
};

// A record set's `execute` and `next` answer false only at the end of its rows. A fetch
// that is refused or cut short raises one of these engine errors instead, so that a short
// result is never taken for a whole one.
inline constexpr char kRecordSetTransactionEnded[] = "the transaction of this record set has ended";
inline constexpr char kRecordSetConnectionClosed[] = "the connection of this record set is closed";
inline constexpr char kRecordSetCursorClosed[] = "the server cursor of this record set is closed";
inline constexpr char kRecordSetRunAgain[] = "the statement of this record set was run again by another record set";
inline constexpr char kRecordSetNoRequest[] = "no request could be made for this record set";

// A client's rollback or commit of a transaction that a statement run in it had ended the
// other way (the `Trx` no longer names it then).
inline constexpr char kTransactionCommittedByStatement[] =
    "the transaction was committed by a statement run in it: it cannot be rolled back";
inline constexpr char kTransactionRolledBackByStatement[] =
    "the transaction was rolled back by a statement run in it: its work was not committed";

class IRecordSet : public IRefCnt {
 public:
  virtual int32_t column_count() = 0;
  virtual bool column_desc(int32_t i, field_desc_t& out) = 0;
  virtual bool column_by_name(const char16_t* name, field_desc_t& out) = 0;
  virtual int32_t param_count() = 0;
  virtual int32_t param_type(int32_t i) = 0;
  virtual qzd_variant_t* param_cell(int32_t i) = 0;
  virtual bool execute(bool use_client_arena) = 0;
  virtual bool next() = 0;
  virtual qzd_variant_t* value_cell(int32_t i) = 0;
  virtual bool get(int32_t i, qzd_variant_t& out) = 0;
  virtual int open_server_cursor() = 0;
};

class IConnection;

class IQuery : public IRefCnt {
 public:
  enum kind_t : int32_t { kSelect = 1, kInsert = 2, kUpdate = 3, kDelete = 4, kScript = 5, kView = 6 };
  virtual int32_t column_count() = 0;
  virtual bool column_desc(int32_t i, field_desc_t& out) = 0;
  virtual bool column_by_name(const char16_t* name, field_desc_t& out) = 0;
  virtual bool set_columns(int32_t n, const char16_t* const* names) = 0;
  virtual int32_t param_count() = 0;
  virtual void check_param(int32_t i, int32_t type) = 0;
  virtual int32_t param_type(int32_t i) = 0;
  virtual str_t param_name(int32_t i) = 0;
  virtual int32_t kind() = 0;
  virtual IRecordSet* execute(Trx* transaction) = 0;
  virtual IConnection* connection() = 0;
};

// A select by object ids (`ITable::new_select_by_ids`) given new ids: prepared once and run
// for one set of ids after another. A record set made before keeps the ids it was made with.
class ids_settable_t {
 public:
  virtual void set_ids(const int64_t* ids, int32_t count) = 0;

 protected:
  ~ids_settable_t() = default;
};

// A record set of a select by object ids that serves other ids through its open server
// cursor: `reselect` sends the ids and brings the first rows in one request (18), and the
// next `execute` starts from them (a later one runs the select again). False when it
// cannot: its cursor is not open, it was opened in a transaction or under another
// implementation of the connection (nothing is sent then), its columns are not read ahead,
// or the server refused; the caller executes the query again instead.
class ids_reselectable_t {
 public:
  virtual bool reselect(const int64_t* ids, int32_t count) = 0;

 protected:
  ~ids_reselectable_t() = default;
};

class IHQuery : public IQuery {
 public:
  // The server's compiled statement.
  virtual uint32_t statement_handle() = 0;
};

class IView : public IHQuery {
 public:
  virtual str_t name() = 0;
  virtual str_t meta() = 0;
  virtual bool unused_slot17(void*) { return false; }
};

class ITable : public IRefCnt {
 public:
  virtual str_t name() = 0;
  virtual str_t meta() = 0;
  // {xmin, ymin, xmax, ymax}; always true.
  virtual bool extent(double out[4]) = 0;
  virtual int32_t column_count() = 0;
  virtual bool column_desc(int32_t i, field_desc_t& out) = 0;
  virtual bool column_by_name(const char16_t* name, field_desc_t& out) = 0;
  virtual int32_t index_count() = 0;
  virtual bool index_desc(int32_t i, index_desc_t& out) = 0;
  virtual bool index_by_name(const char16_t* name, index_desc_t& out) = 0;
  virtual void new_insert(IQuery** out) = 0;
  virtual void new_update(IQuery** out) = 0;
  virtual void new_delete(IQuery** out) = 0;
  virtual void new_select_by_ids(IQuery** out, const int64_t* ids, int32_t count) = 0;
  virtual void new_select_spatial(IQuery** out, const double rectangle[4]) = 0;
  virtual void new_select(IQuery** out) = 0;
  virtual void set_connection(IConnection* connection) = 0;
};

class ILocator : public IRefCnt {
 public:
  virtual str_t name() = 0;
  virtual str_t params() = 0;
  virtual int32_t kind() = 0;
  virtual int32_t key_count() = 0;
  virtual bool key_desc(int32_t i, field_desc_t& out) = 0;
  virtual int32_t table_count() = 0;
  virtual str_t table_name(int32_t i) = 0;
  virtual str_t table_text(int32_t i) = 0;
  virtual int32_t table_column_count(int32_t i) = 0;
  virtual str_t table_column(int32_t i, int32_t j) = 0;
};

// An object that can be given the connection's current transaction (IConnection slot 28).
class trx_attachable_t {
 public:
  uint32_t transaction_handle = 0;
  // Called after the handle was stored.
  virtual int attached() = 0;

 protected:
  ~trx_attachable_t() = default;
};

class IConnection : public IRefCnt {
 public:
  virtual void set_param(const char16_t* name, const char16_t* value) = 0;
  virtual str_t get_param(const char16_t* name) = 0;
  virtual void clear_params() = 0;
  virtual bool connect(const char16_t* server_name) = 0;
  virtual bool disconnect() = 0;
  virtual void list_tables(IEnum** out, const char16_t* text) = 0;
  virtual void open_table(ITable** out, const char16_t* name) = 0;
  virtual void list_locators(IEnum** out, const char16_t* text) = 0;
  virtual void get_locator(ILocator** out, const char16_t* name) = 0;
  virtual void list_views(IEnum** out) = 0;
  virtual void get_view(IView** out, const char16_t* name) = 0;
  virtual bool create_view(const char16_t* name, const char16_t* query, const char16_t* meta) = 0;
  virtual bool unused_slot15() { return false; }
  virtual bool create_table(const char16_t* name, int32_t count, const field_desc_t* fields,
                            const char16_t* meta) = 0;
  virtual bool alter_table_meta(const char16_t* table, const char16_t* meta) = 0;
  virtual bool alter_field_meta(const char16_t* table, int32_t column, const field_desc_t& field) = 0;
  virtual bool create_index(const char16_t* table, int32_t count, const char16_t* const* columns,
                            const char16_t* params) = 0;
  virtual bool unused_slot20() { return false; }
  virtual bool unused_slot21() { return false; }
  virtual void prepare(IHQuery** out, const char16_t* text, bool server_page) = 0;
  virtual void prepare_utf8(IHQuery** out, const char* text, bool server_page) = 0;
  virtual void begin(Trx** out) = 0;
  virtual bool commit(Trx* transaction) = 0;
  virtual bool rollback(Trx* transaction) = 0;
  virtual uint32_t session_id() = 0;
  virtual void attach_transaction(trx_attachable_t* object) = 0;
  virtual bool last_error(char16_t* buffer, int32_t capacity) = 0;
  virtual bool is_connected() = 0;
  virtual void set_transaction(uint32_t handle) = 0;
};

// The enumerator of tables and locators.
class TablesEnum final : public ref_counted<IEnum> {
 public:
  void reset() override { position_ = 0; }
  bool next(IRefCnt** object) override;
  void add(IRefCnt* object) override { objects_.push_back(object); }
  size_t size() const { return objects_.size(); }

 private:
  ~TablesEnum() override;
  std::vector<IRefCnt*> objects_;
  size_t position_ = 0;
};

// Reference holders: one pointer; destroying the holder releases what it holds.
template <class T>
class ref_holder {
 public:
  ref_holder() = default;
  explicit ref_holder(T* object) : object_(object) {}
  ~ref_holder() { reset(); }
  ref_holder(const ref_holder&) = delete;
  ref_holder& operator=(const ref_holder&) = delete;
  ref_holder(ref_holder&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}

  void reset(T* object = nullptr) {
    if (object_) object_->release();
    object_ = object;
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // The address for an out argument; what was held is released first.
  T** out() {
    reset();
    return &object_;
  }
  T* detach() { return std::exchange(object_, nullptr); }

 private:
  T* object_ = nullptr;
};

using trx_ref_t = ref_holder<Trx>;
using query_ref_t = ref_holder<IQuery>;
using recordset_ref_t = ref_holder<IRecordSet>;
using table_ref_t = ref_holder<ITable>;
using itf_ref_t = ref_holder<IRefCnt>;

}  // namespace qzd

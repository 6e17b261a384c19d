// Cursor streams: a compiled query runs as a tree of streams, one per relational operator,
// each delivering the rows of its relation one at a time with its columns numbered from 0.
//
// Column type codes: 1 short, 2 int, 3 64-bit integer, 4 object id, 5 float, 6 double,
// 7 string, 8 shape, 9 blob, 10 raster, 11 rectangle, 12 serialized object.
// Index kinds: 0 none, 1 key index over one table, 2 key index over several tables,
// 3 spatial, 4 full-text, 5 routing, 6 the row id itself.
//
// Calling order: streams are built bottom-up (sources first) and each is opened in that
// order; only the top stream is closed, and its close closes its sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/index/index_cursors.h"
#include "db/query/vm.h"

namespace qzd {

inline constexpr char16_t kRowIdName[] = u"$OBJECTID$";
inline constexpr int kTypeObjectId = 4;

class cstream_t {
 public:
  virtual ~cstream_t() = default;
  virtual std::u16string_view name() = 0;
  virtual int column_count() = 0;
  // Bit 0: rows are stored rows that can be positioned by row id.
  virtual int kind() = 0;
  virtual int64_t row_id() = 0;
  virtual int column_type(int column) = 0;
  virtual std::u16string_view column_name(int column) = 0;
  // Exact, case-sensitive; -1 when no column has the name.
  virtual int find_column(std::u16string_view name) = 0;
  virtual bool enable_column(int column, bool on) = 0;
  virtual bool is_enabled(int column) = 0;
  virtual int index_kind(int column) = 0;
  // The index of the column as index cursors reach it: a `stream_index_t*` (below) that the
  // stream owns and keeps valid until its next open, or null when the column has no index.
  // Column -1 asks for the stored relation as a whole (row ids, locators).
  virtual void* open_index(int column, int index_kind) = 0;
  virtual void* transaction() = 0;
  virtual bool open(vm_t& vm) = 0;
  virtual bool seek(int64_t row_id) = 0;
  virtual bool next(vm_t& vm) = 0;
  virtual bool close(vm_t& vm) = 0;
  // The column's value in the current row; the cell receives a value it owns.
  virtual bool get(vm_t& vm, int column, vm_cell_t& out) = 0;
  virtual void take_index_cursor(void* cursor) = 0;
  virtual const uint8_t* choice_bits(size_t* size) {
    (void)size;
    return nullptr;
  }
  virtual int choice_width() { return 0; }

  // The stream built before this one in the same statement (ownership list, newest first).
  cstream_t* next_in_statement = nullptr;

 protected:
  // Raises "illegal col index" unless 0 <= column < column_count().
  void check_column(int column);
};

// --- what the streams need of stored tables (the schema catalogue provides it) ----------

// What `open_index` answers: the stored relation through which index cursors read the
// column's indexes, and the column's number there (-1 for the relation as a whole).
struct stream_index_t {
  relation_t* relation = nullptr;
  int32_t column = -1;
};

// The relation a stream opened for index cursors, opened again when the transaction the
// stream reads under changes; its `open_index` answers come from here.
struct relation_slot_t {
  std::unique_ptr<relation_t> relation;
  void* transaction = nullptr;
  stream_index_t index;

  // The answer for the column: `open()` makes the relation when there is none for the
  // transaction; null when it makes none.
  template <class Open>
  void* answer(void* current, int32_t column, Open open) {
    if (!relation || transaction != current) {
      relation = open();
      transaction = current;
    }
    if (!relation) return nullptr;
    index = {relation.get(), column};
    return &index;
  }
};

// A cursor over one column's tree: entries {row id, value} in row-id order.
class column_cursor_t {
 public:
  virtual ~column_cursor_t() = default;
  // Advances to the next entry; false at the end (the first call gives the first entry).
  virtual bool next() = 0;
  // Positions on the first entry whose row id is not below `row_id`; false when none.
  virtual bool seek(int64_t row_id) = 0;
  virtual int64_t row_id() const = 0;
  // The current entry's value into the cell (an owned value; null when the entry holds none).
  virtual void fetch(vm_cell_t& out) = 0;
};

class query_table_t {
 public:
  virtual ~query_table_t() = default;
  virtual std::u16string_view name() const = 0;
  // Data columns, numbered from 0 here (a table stream shows them from 1 on).
  virtual int column_count() const = 0;
  virtual int column_type(int column) const = 0;
  virtual std::u16string_view column_name(int column) const = 0;
  // The index covering the column: its ordinal (-1 none) and kind.
  virtual int index_ordinal(int column) const = 0;
  virtual int index_kind(int column) const = 0;
  // The table as index cursors read it under the transaction, its columns numbered as here;
  // null when the table offers no index searches.
  virtual std::unique_ptr<relation_t> open_relation(void* transaction) {
    (void)transaction;
    return nullptr;
  }
  // The cursor over the column's tree, or null when the table has no tree for it yet.
  virtual std::unique_ptr<column_cursor_t> open_column(int column, void* transaction) = 0;

  // Writes of the write statements. `values` holds one cell per data column, by the
  // column's type (a null cell stores null); the cells keep their values (the caller frees
  // them). A table that cannot be written raises the read-only error (the default).
  // The new row's id.
  virtual int64_t insert_row(void* transaction, std::span<const vm_cell_t> values);
  // False when the table holds no row of that id.
  virtual bool update_row(void* transaction, int64_t row_id, std::span<const vm_cell_t> values);
  virtual bool delete_row(void* transaction, int64_t row_id);
};

// Streams and the machine carry the transaction they read under as an opaque pointer; over
// the catalogue it is the transaction's 32-bit id (0 for none), never an address.
inline void* transaction_word(uint32_t id) { return reinterpret_cast<void*>(static_cast<uintptr_t>(id)); }
inline uint32_t transaction_id(const void* word) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(word));
}

class query_schema_t {
 public:
  virtual ~query_schema_t() = default;
  virtual query_table_t* find_table(std::u16string_view name) = 0;
  // Writes back what changed in the schema's storage: true when it wrote, false when
  // nothing may be written there (a map file) or the schema has no storage.
  virtual bool checkpoint() { return false; }
  // Whether the schema knows the name as another object (an index or a locator).
  virtual bool has_object(std::u16string_view name) = 0;
  // The object (an index or a locator) as index cursors read it under the transaction: its
  // full-text or routing index through column -1; null when it offers none.
  virtual std::unique_ptr<relation_t> open_object_relation(std::u16string_view name, void* transaction) {
    (void)name;
    (void)transaction;
    return nullptr;
  }
  // The parts (indexed tables) of a full-text index object with the names of their fields;
  // false when the name is no full-text index object.
  virtual bool fulltext_parts(std::u16string_view name, std::vector<fulltext_part_t>& parts) {
    (void)name;
    (void)parts;
    return false;
  }

  // Transactions of the transaction built-ins. `cursor` is the running statement's server
  // cursor (0 for none): a new transaction takes it over, and it is detached from a
  // transaction before that ends, so that ending it does not close the running statement.
  // The new transaction's id, 0 when none was begun.
  virtual uint32_t begin_transaction(uint32_t session, uint32_t cursor) {
    (void)session;
    (void)cursor;
    return 0;
  }
  // Commits or rolls back; false when the transaction is unknown.
  virtual bool end_transaction(uint32_t transaction, bool commit, uint32_t cursor) {
    (void)transaction;
    (void)commit;
    (void)cursor;
    return false;
  }
  // Makes a table with its columns (name, type code) and a key index per key (column
  // names, each a column of the table). A schema that cannot be written raises the
  // read-only error (the default).
  virtual void create_table(void* transaction, std::u16string_view name,
                            const std::vector<std::pair<std::u16string, int>>& columns,
                            const std::vector<std::vector<std::u16string>>& keys);
  // Makes an index over the tables' columns ((table, column names) per table), then takes
  // its entries row by row: the table's position, the row id, the indexed columns' cells
  // with their types, and the routing class, length and direction. Read-only by default.
  virtual void create_index(void* transaction, std::u16string_view name, std::u16string_view options,
                            const std::vector<std::pair<std::u16string, std::vector<std::u16string>>>& tables);
  virtual void index_row(void* transaction, std::u16string_view name, int table, int64_t row_id,
                         const std::vector<vm_cell_t>& cells, const std::vector<int>& types, int32_t route_class,
                         double length, int32_t direction);
};

// --- leaf streams -----------------------------------------------------------------------

class table_cstream_t final : public cstream_t {
 public:
  explicit table_cstream_t(query_table_t& table);
  std::u16string_view name() override { return table_.name(); }
  int column_count() override { return static_cast<int>(columns_.size()); }
  int kind() override { return 1; }
  int64_t row_id() override { return current_row_id_; }
  int column_type(int column) override;
  std::u16string_view column_name(int column) override;
  int find_column(std::u16string_view name) override;
  bool enable_column(int column, bool on) override;
  bool is_enabled(int column) override;
  int index_kind(int column) override;
  void* open_index(int column, int index_kind) override;
  void* transaction() override { return transaction_; }
  bool open(vm_t& vm) override;
  bool seek(int64_t row_id) override;
  bool next(vm_t& vm) override;
  bool close(vm_t& vm) override;
  bool get(vm_t& vm, int column, vm_cell_t& out) override;
  void take_index_cursor(void*) override {}

 private:
  struct column_t {
    int type = 0;
    std::u16string name;
    std::unique_ptr<column_cursor_t> cursor;
    bool enabled = false;
    int index_ordinal = -1;
    int index_kind = 0;
  };
  void open_cursors();

  query_table_t& table_;
  std::vector<column_t> columns_;
  void* transaction_ = nullptr;
  int64_t current_row_id_ = 0;
  relation_slot_t relation_;  // what index cursors read
};

// One component of a tuple literal: its name, type and the code that pushes its value.
struct tuple_component_t {
  std::u16string name;
  int type = 0;
};

class tuple_cstream_t final : public cstream_t {
 public:
  // `code` pushes one cell per component, the first deepest.
  tuple_cstream_t(std::vector<tuple_component_t> components, const code_word_t* code);
  std::u16string_view name() override { return u"TUPLE"; }
  int column_count() override { return static_cast<int>(columns_.size()); }
  int kind() override { return 1; }
  int64_t row_id() override { return 0; }
  int column_type(int column) override;
  std::u16string_view column_name(int column) override;
  int find_column(std::u16string_view name) override;
  bool enable_column(int column, bool on) override;
  bool is_enabled(int column) override;
  int index_kind(int column) override;
  void* open_index(int, int) override { return nullptr; }
  void* transaction() override { return nullptr; }
  bool open(vm_t& vm) override;
  bool seek(int64_t) override { return false; }
  bool next(vm_t& vm) override;
  bool close(vm_t& vm) override;
  bool get(vm_t& vm, int column, vm_cell_t& out) override;
  void take_index_cursor(void*) override {}

 private:
  struct column_t {
    tuple_component_t component;
    bool enabled = true;
  };
  std::vector<column_t> columns_;
  const code_word_t* code_;
  bool delivered_ = false;
  bool pushed_ = false;
  size_t base_ = 0;  // stack depth below the values while pushed
};

// --- streams over another stream --------------------------------------------------------

// Passes every operation to its source; the reshaping streams override what they change.
class forwarding_cstream_t : public cstream_t {
 public:
  explicit forwarding_cstream_t(cstream_t& source) : source_(source) {}
  std::u16string_view name() override { return source_.name(); }
  int column_count() override { return source_.column_count(); }
  int kind() override { return source_.kind(); }
  int64_t row_id() override { return source_.row_id(); }
  int column_type(int column) override { return source_.column_type(column); }
  std::u16string_view column_name(int column) override { return source_.column_name(column); }
  int find_column(std::u16string_view name) override { return source_.find_column(name); }
  bool enable_column(int column, bool on) override { return source_.enable_column(column, on); }
  bool is_enabled(int column) override { return source_.is_enabled(column); }
  int index_kind(int column) override { return source_.index_kind(column); }
  void* open_index(int column, int kind) override { return source_.open_index(column, kind); }
  void* transaction() override { return source_.transaction(); }
  bool open(vm_t&) override { return true; }
  bool seek(int64_t row_id) override { return source_.seek(row_id); }
  bool next(vm_t& vm) override { return source_.next(vm); }
  bool close(vm_t& vm) override { return source_.close(vm); }
  bool get(vm_t& vm, int column, vm_cell_t& out) override { return source_.get(vm, column, out); }
  void take_index_cursor(void* cursor) override { source_.take_index_cursor(cursor); }
  const uint8_t* choice_bits(size_t* size) override { return source_.choice_bits(size); }
  int choice_width() override { return source_.choice_width(); }

 protected:
  cstream_t& source_;
};

// Keeps the listed columns ("$OBJECTID$" gives the source's row id), or all but the listed.
class project_cstream_t final : public forwarding_cstream_t {
 public:
  project_cstream_t(cstream_t& source, const std::vector<std::u16string>& names, bool all_but);
  int column_count() override { return static_cast<int>(map_.size()); }
  int column_type(int column) override;
  std::u16string_view column_name(int column) override;
  int find_column(std::u16string_view name) override;
  bool enable_column(int column, bool on) override;
  bool is_enabled(int column) override;
  int index_kind(int column) override;
  void* open_index(int column, int kind) override;
  bool get(vm_t& vm, int column, vm_cell_t& out) override;

 private:
  std::vector<int> map_;  // source column per output column, -1 for the row id
};

// Gives columns new names; the old names still find their columns.
class rename_cstream_t final : public forwarding_cstream_t {
 public:
  // Pairs of (old name, new name); a later pair for the same column wins.
  rename_cstream_t(cstream_t& source,
                   const std::vector<std::pair<std::u16string, std::u16string>>& renames);
  std::u16string_view column_name(int column) override;
  int find_column(std::u16string_view name) override;

 private:
  std::vector<std::u16string> new_names_;
  std::vector<bool> renamed_;
};

// The error text of operations this read-only engine does not perform.
inline constexpr char kReadOnlyEngine[] = "read-only engine";

// Frees what a cell of the column type owns.
void free_typed_cell(vm_cell_t& cell, int type);

// --- stream instructions ----------------------------------------------------------------
namespace vm_op {
void open_stream(vm_t& vm);   // operand: stream
void close_stream(vm_t& vm);  // operand: stream
void drain_stream(vm_t& vm);  // operand: stream
void push_column(vm_t& vm);   // operands: stream, column number
// operands: stream, the statement result column of the stream's first column. Next row;
// with one, the row goes to the machine's row and the machine stops on this instruction
// (it runs again on resume).
void send_row(vm_t& vm);
void for_each(vm_t& vm);  // operands: stream, body block
// Write statements (db/query/write_ops.cc): each source row is written through its table
// and the row's id becomes the machine's row (one 64-bit column), stopping the machine on
// the instruction as `send_row` does.
void insert_rows(vm_t& vm);  // operand: insert record (ttm_compiler.h)
void update_rows(vm_t& vm);  // operand: write record (ttm_compiler.h)
void delete_rows(vm_t& vm);  // operand: write record
// Table definitions go to the schema; a key naming a column the table lacks fails with
// "unknown col in index def" before anything is made.
void create_table(vm_t& vm);  // operand: table record (ttm_compiler.h)
// Index definitions go to the schema with every row of their tables (after the row hook).
void create_index(vm_t& vm);  // operand: index record (ttm_compiler.h)
}  // namespace vm_op

}  // namespace qzd

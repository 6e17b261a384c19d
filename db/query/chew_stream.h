// Streams that are not plain relational algebra: the index stream (the result rows of an
// index or locator object), the choice stream (a full-text index object with the fields a
// search may match) and the CHEW stream (a source's rows with declared and computed columns
// and hooks that decide when a row is delivered).
//
// Choice bitmap: one bit per (part j, field k) at bit number j + k * parts, in
// parts * fields / 8 + 1 bytes (one more byte is reserved); the width is the part count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/query/cstream.h"

namespace qzd {

// The result records of an index cursor (full-text or routing search) as the index and
// choice streams read them; a restriction over the stream hands one over.
class result_cursor_t {
 public:
  virtual ~result_cursor_t() = default;
  virtual bool open(vm_t& vm) = 0;
  // The next result record; false at the end.
  virtual bool next_record(vm_t& vm) = 0;
  virtual bool close(vm_t& vm) = 0;
  virtual int column_count() const = 0;
  virtual int column_type(int column) const = 0;
  virtual std::u16string_view column_name(int column) const = 0;
  // The current record's value of the column, into a cell it owns.
  virtual void fetch(int column, vm_cell_t& out) = 0;
};

// Reads an index or locator object through the cursor a restriction hands it. Until then it
// has one nameless column and no rows.
class index_cstream_t : public cstream_t {
 public:
  // `schema` opens the object for the search cursors (none: the object offers no search).
  explicit index_cstream_t(std::u16string object_name, query_schema_t* schema = nullptr)
      : object_name_(std::move(object_name)), schema_(schema) {}
  std::u16string_view name() override { return object_name_; }
  int column_count() override { return cursor_ ? cursor_->column_count() : 1; }
  int kind() override { return 0; }
  int64_t row_id() override { return 0; }
  int column_type(int column) override;
  std::u16string_view column_name(int column) override;
  int find_column(std::u16string_view) override { return 0; }
  bool enable_column(int, bool) override { return true; }
  bool is_enabled(int) override { return true; }
  int index_kind(int) override { return 0; }
  // The object itself for every column: the search cursor opens its index through it.
  void* open_index(int column, int index_kind) override;
  void* transaction() override { return nullptr; }
  bool open(vm_t& vm) override;
  bool seek(int64_t) override { return false; }
  bool next(vm_t& vm) override;
  bool close(vm_t& vm) override;
  bool get(vm_t& vm, int column, vm_cell_t& out) override;
  // `cursor` is a result_cursor_t the restriction keeps alive while the stream lives.
  void take_index_cursor(void* cursor) override { cursor_ = static_cast<result_cursor_t*>(cursor); }

 protected:
  bool valid_column(int column);

  std::u16string object_name_;
  query_schema_t* schema_;
  result_cursor_t* cursor_ = nullptr;
  bool has_record_ = false;
  void* transaction_ = nullptr;  // of the current open
  relation_slot_t relation_;     // the object as search cursors read it
};

// One item of a choice list: a table name and the columns named for it (none: all).
struct choice_item_t {
  std::u16string table;
  std::vector<std::u16string> columns;
};

// The choice operator over a full-text index object.
class choice_cstream_t final : public index_cstream_t {
 public:
  // Builds the field bitmap; raises "unknown choice column name" for a column that no part
  // of the item's table has.
  choice_cstream_t(std::u16string object_name, const std::vector<fulltext_part_t>& parts,
                   const std::vector<choice_item_t>& items, query_schema_t* schema = nullptr);
  int column_count() override { return cursor_ ? cursor_->column_count() : 0; }
  int kind() override { return 2; }
  int find_column(std::u16string_view name) override;
  bool enable_column(int, bool) override { return false; }
  const uint8_t* choice_bits(size_t* size) override;
  int choice_width() override { return width_; }

 private:
  std::vector<uint8_t> bitmap_;
  int width_ = 0;
};

// One column of a CHEW heading.
struct chew_column_t {
  int type = 0;
  std::u16string name;
  // A statement variable's value (declared and computed columns), else null.
  vm_cell_t* variable_cell = nullptr;
  bool enabled = true;
  // Evaluates the column's expression and stores it into the variable (computed columns).
  const code_word_t* compute_code = nullptr;
  int source_column = -1;
};

class chew_cstream_t final : public cstream_t {
 public:
  explicit chew_cstream_t(cstream_t& source) : source_(source) {}

  // A column passed through from the source (enabled there); raises "illegal colname in
  // chew" when the source has no column of the name. Answers the column's number.
  int add_source_column(std::u16string_view name);
  // A declared (no code) or computed column held in a statement variable.
  int add_variable_column(std::u16string name, int type, vm_cell_t* cell, const code_word_t* compute_code);
  struct hooks_t {
    const code_word_t* init = nullptr;
    const code_word_t* finit = nullptr;
    const code_word_t* begin = nullptr;
    const code_word_t* end = nullptr;
    const code_word_t* row = nullptr;
  };
  // Makes the stream run hooks (even when every code is null).
  void set_hooks(const hooks_t& hooks);
  bool simple() const { return simple_; }
  const hooks_t& hooks() const { return hooks_; }

  std::u16string_view name() override { return u"CHEW"; }
  int column_count() override { return static_cast<int>(columns_.size()); }
  int kind() override { return 0; }
  int64_t row_id() override { return 0; }
  int column_type(int column) override;
  std::u16string_view column_name(int column) override;
  int find_column(std::u16string_view name) override;
  bool enable_column(int column, bool on) override;
  bool is_enabled(int column) override;
  int index_kind(int) override { return 0; }
  void* open_index(int, int) override { return nullptr; }
  void* transaction() override { return nullptr; }
  bool open(vm_t& vm) override;
  bool seek(int64_t) override { return false; }
  bool next(vm_t& vm) override;
  bool close(vm_t& vm) override;
  bool get(vm_t& vm, int column, vm_cell_t& out) override;
  void take_index_cursor(void*) override {}

 private:
  static constexpr size_t kNoStack = static_cast<size_t>(-1);
  // Runs or resumes `code` with the saved stack top; true when the code asked for a row.
  bool run_hook(vm_t& vm, const code_word_t* code);
  bool next_with_hooks(vm_t& vm);

  cstream_t& source_;
  std::vector<chew_column_t> columns_;
  hooks_t hooks_;
  bool simple_ = true;
  int phase_ = 0;
  const code_word_t* current_code_ = nullptr;
  size_t saved_stack_ = kNoStack;
  bool in_row_ = false;
};

}  // namespace qzd

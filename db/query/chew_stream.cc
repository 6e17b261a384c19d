/*
 * Implements three row streams behind the `cstream_t` interface. The index and choice streams take
 * rows and column descriptions from the cursor handed to them through `take_index_cursor`, and the
 * choice stream adds a bitmap computed once in its constructor. The CHEW stream pulls rows from
 * its source and serves each column either from that source or from a statement variable. Without
 * hooks it delivers one row per source row; with hooks, an interrupted hook run is what delivers a
 * row, and the next call resumes that code where it stopped.
 */
#include "db/query/chew_stream.h"

#include "core/engine_error.h"
#include "db/query/shape_clip.h"
#include "db/query/value_ops.h"

namespace qzd {

// --- index stream -----------------------------------------------------------------------

bool index_cstream_t::valid_column(int column) {
  // Without a cursor no column is valid, so the type is 0 and the name empty even though the index
  // stream then counts one column.
  return cursor_ && column >= 0 && column < cursor_->column_count();
}

int index_cstream_t::column_type(int column) { return valid_column(column) ? cursor_->column_type(column) : 0; }

std::u16string_view index_cstream_t::column_name(int column) {
  return valid_column(column) ? cursor_->column_name(column) : std::u16string_view();
}

void* index_cstream_t::open_index(int, int) {
  if (!schema_) return nullptr;
  return relation_.answer(transaction_, -1,
                          [&] { return schema_->open_object_relation(object_name_, transaction_); });
}

bool index_cstream_t::open(vm_t& vm) {
  has_record_ = false;
  // Stored before the cursor opens, so that an `open_index` call made during that open already
  // works under this statement's transaction.
  transaction_ = vm.transaction;
  // Without a cursor (no restriction with a search above) the stream has no rows.
  if (!cursor_) return true;
  return cursor_->open(vm);
}

bool index_cstream_t::next(vm_t& vm) {
  has_record_ = cursor_ && cursor_->next_record(vm);
  return has_record_;
}

bool index_cstream_t::close(vm_t& vm) {
  has_record_ = false;
  return cursor_ ? cursor_->close(vm) : false;
}

bool index_cstream_t::get(vm_t&, int column, vm_cell_t& out) {
  if (!valid_column(column)) raise_error("illegal col index");
  if (!has_record_) raise_error("no current record");
  cursor_->fetch(column, out);
  return true;
}

// --- choice stream ----------------------------------------------------------------------

choice_cstream_t::choice_cstream_t(std::u16string object_name, const std::vector<fulltext_part_t>& parts,
                                   const std::vector<choice_item_t>& items, query_schema_t* schema)
    : index_cstream_t(std::move(object_name), schema) {
  const size_t n = parts.size();
  size_t fields = 0;
  for (const fulltext_part_t& part : parts) fields = std::max(fields, part.fields.size());
  // The extra byte covers the remainder of the division: 3 parts with at most 5 fields need 15
  // bits, and 15 / 8 + 1 gives 2 bytes. Parts with fewer fields than the widest leave their
  // surplus bits clear.
  bitmap_.assign(n * fields / 8 + 1, 0);
  width_ = static_cast<int>(n);
  auto set = [&](size_t j, size_t k) {
    // With 3 parts, field 4 of part 2 is bit 2 + 4 * 3 = 14, which is mask 0x40 in byte 1.
    const size_t bit = j + k * n;
    bitmap_[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
  };
  for (const choice_item_t& item : items) {
    // An item without columns selects every field of every part of its table; a table that matches
    // no part sets nothing and raises nothing.
    if (item.columns.empty()) {
      for (size_t j = 0; j < n; ++j)
        if (parts[j].table == item.table)
          for (size_t k = 0; k < parts[j].fields.size(); ++k) set(j, k);
      continue;
    }
    for (const std::u16string& column : item.columns) {
      bool found = false;
      // The search ends at the first part of the table that has the column, so a named column sets
      // exactly one bit.
      for (size_t j = 0; j < n && !found; ++j) {
        if (parts[j].table != item.table) continue;
        for (size_t k = 0; k < parts[j].fields.size(); ++k) {
          if (parts[j].fields[k] != column) continue;
          set(j, k);
          found = true;
          break;
        }
      }
      if (!found) raise_error("unknown choice column name");
    }
  }
}

int choice_cstream_t::find_column(std::u16string_view name) {
  const int n = column_count();
  for (int i = 0; i < n; ++i)
    if (cursor_->column_name(i) == name) return i;
  return -1;
}

const uint8_t* choice_cstream_t::choice_bits(size_t* size) {
  if (size) *size = bitmap_.size();
  return bitmap_.data();
}

// --- chew stream ------------------------------------------------------------------------

int chew_cstream_t::add_source_column(std::u16string_view name) {
  const int source_column = source_.find_column(name);
  if (source_column < 0) raise_error("illegal colname in chew");
  chew_column_t column;
  column.type = source_.column_type(source_column);
  column.name = std::u16string(source_.column_name(source_column));
  column.source_column = source_column;
  // `get` reads this column through the source, so it must be enabled there too.
  source_.enable_column(source_column, true);
  columns_.push_back(std::move(column));
  return static_cast<int>(columns_.size()) - 1;
}

int chew_cstream_t::add_variable_column(std::u16string name, int type, vm_cell_t* cell,
                                        const code_word_t* compute_code) {
  chew_column_t column;
  column.type = type;
  column.name = std::move(name);
  column.variable_cell = cell;
  column.compute_code = compute_code;
  columns_.push_back(std::move(column));
  return static_cast<int>(columns_.size()) - 1;
}

void chew_cstream_t::set_hooks(const hooks_t& hooks) {
  hooks_ = hooks;
  simple_ = false;
}

int chew_cstream_t::column_type(int column) {
  check_column(column);
  return columns_[column].type;
}

std::u16string_view chew_cstream_t::column_name(int column) {
  check_column(column);
  return columns_[column].name;
}

int chew_cstream_t::find_column(std::u16string_view name) {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i].name == name) return static_cast<int>(i);
  return -1;
}

bool chew_cstream_t::enable_column(int column, bool on) {
  check_column(column);
  columns_[column].enabled = on;
  return true;
}

bool chew_cstream_t::is_enabled(int column) {
  check_column(column);
  return columns_[column].enabled;
}

bool chew_cstream_t::open(vm_t&) {
  current_code_ = hooks_.init;
  phase_ = 0;
  in_row_ = false;
  saved_stack_ = kNoStack;
  return true;
}

// The hook runs on its own stack depth. If the caller is at depth 4 and the hook stops at 6, 6 is
// saved and the depth goes back to 4; the next call raises it to 6 again before resuming.
// `kNoStack` makes a fresh run start at the caller's depth.
bool chew_cstream_t::run_hook(vm_t& vm, const code_word_t* code) {
  if (!code) return false;
  const size_t depth = vm.depth();
  if (saved_stack_ != kNoStack) vm.set_depth(saved_stack_);
  const code_word_t* stopped = nullptr;
  const int result = vm.run_resumable(code, &stopped);
  current_code_ = stopped;
  saved_stack_ = vm.depth();
  vm.set_depth(depth);
  return result == vm_t::kInterrupted;
}

bool chew_cstream_t::next(vm_t& vm) {
  if (!simple_) return next_with_hooks(vm);
  if (!source_.next(vm)) return false;
  // Codes run in column order, so an expression sees the variables that earlier columns have just
  // stored. Resetting the depth keeps leftovers from piling up row after row.
  for (const chew_column_t& column : columns_) {
    if (!column.compute_code) continue;
    const code_word_t* stopped = nullptr;
    const size_t depth = vm.depth();
    vm.run_resumable(column.compute_code, &stopped);
    vm.set_depth(depth);
  }
  return true;
}

// Phases go 0 (init), 1 (row hook per source row), 2 (finit), 3 (finished, false until reopened).
// Init and finit can deliver rows of their own by interrupting, before the first source row and
// after the last.
bool chew_cstream_t::next_with_hooks(vm_t& vm) {
  if (phase_ == 0) {
    if (run_hook(vm, current_code_)) return true;
    current_code_ = hooks_.row;
    saved_stack_ = kNoStack;
    phase_ = 1;
  }
  if (phase_ == 1) {
    for (;;) {
      // After an interruption the row hook resumes on the same source row, so one source row can
      // yield several results. A hook that finishes without interrupting drops its row, and the
      // loop reads the next one.
      if (!in_row_) {
        current_code_ = hooks_.row;
        saved_stack_ = kNoStack;
        if (!source_.next(vm)) break;
      }
      // `current_chew` names this stream only while its row hook runs; the previous value is put
      // back on both the normal and the throwing path, which keeps nested CHEW streams apart.
      cstream_t* outer = vm.current_chew;
      vm.current_chew = this;
      bool interrupted;
      try {
        interrupted = run_hook(vm, current_code_);
      } catch (...) {
        vm.current_chew = outer;
        throw;
      }
      vm.current_chew = outer;
      if (interrupted) {
        in_row_ = true;
        return true;
      }
      in_row_ = false;
    }
    phase_ = 2;
    current_code_ = hooks_.finit;
    saved_stack_ = kNoStack;
  }
  if (phase_ == 2 && run_hook(vm, current_code_)) return true;
  phase_ = 3;
  current_code_ = nullptr;
  saved_stack_ = kNoStack;
  return false;
}

bool chew_cstream_t::get(vm_t& vm, int column, vm_cell_t& out) {
  check_column(column);
  const chew_column_t& c = columns_[column];
  if (!c.enabled) raise_error("disabled col value retrieved");
  if (c.source_column >= 0) return source_.get(vm, c.source_column, out);
  // A column with neither a source nor a variable reads as null.
  if (!c.variable_cell) {
    out = vm_cell_t{};
    out.null = 1;
    return true;
  }
  copy_typed_value(*c.variable_cell, c.type, out);
  return true;
}

bool chew_cstream_t::close(vm_t& vm) {
  source_.close(vm);
  return false;
}

}  // namespace qzd

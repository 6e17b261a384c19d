/*
 * Provides the basic cursor streams and the machine instructions that drive them. A table stream
 * moves one cursor per enabled data column in step, a tuple stream serves one row that its code
 * left on the machine's stack, and the project and rename streams hold no rows but translate
 * column numbers or names before calling their source. The instructions at the end take a stream
 * from the code words and call open, next, get and close on it. Data columns must be enabled
 * before open, because a table stream makes its cursors there. A cell filled by get belongs to the
 * caller, who frees it by the column's type.
 */
#include "db/query/cstream.h"

#include "core/engine_error.h"
#include "db/query/value_ops.h"

namespace qzd {

void cstream_t::check_column(int column) {
  if (column < 0 || column >= column_count()) raise_error("illegal col index");
}

void free_typed_cell(vm_cell_t& cell, int type) { free_cell_value(cell, type_class_of(type)); }

// --- table stream -----------------------------------------------------------------------

table_cstream_t::table_cstream_t(query_table_t& table) : table_(table) {
  const int n = table.column_count();
  // Column 0 is the row id and data column i sits at i + 1, so a table of 3 data columns shows 4.
  // Only the row id starts enabled.
  columns_.resize(static_cast<size_t>(n) + 1);
  column_t& id = columns_[0];
  id.type = kTypeObjectId;
  id.name = kRowIdName;
  id.enabled = true;
  id.index_ordinal = 1;
  id.index_kind = 6;
  for (int i = 0; i < n; ++i) {
    column_t& c = columns_[static_cast<size_t>(i) + 1];
    c.type = table.column_type(i);
    c.name = table.column_name(i);
    c.index_ordinal = table.index_ordinal(i);
    c.index_kind = table.index_kind(i);
  }
}

int table_cstream_t::column_type(int column) {
  check_column(column);
  return columns_[static_cast<size_t>(column)].type;
}

std::u16string_view table_cstream_t::column_name(int column) {
  check_column(column);
  return columns_[static_cast<size_t>(column)].name;
}

int table_cstream_t::find_column(std::u16string_view name) {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i].name == name) return static_cast<int>(i);
  return -1;
}

bool table_cstream_t::enable_column(int column, bool on) {
  check_column(column);
  // Sets only the flag: a data column enabled on an open stream has no cursor until the next open,
  // and next and seek answer false meanwhile.
  columns_[static_cast<size_t>(column)].enabled = on;
  return true;
}

bool table_cstream_t::is_enabled(int column) {
  check_column(column);
  return columns_[static_cast<size_t>(column)].enabled;
}

int table_cstream_t::index_kind(int column) {
  check_column(column);
  return columns_[static_cast<size_t>(column)].index_kind;
}

void* table_cstream_t::open_index(int column, int) {
  // The -1 request skips both tests. Column 3 of the stream becomes column 2 of the relation,
  // which counts without the row id.
  if (column != -1) {
    check_column(column);
    if (column > 0 && columns_[static_cast<size_t>(column)].index_ordinal < 0) raise_error("illegal col index idx");
  }
  // Column 0 is the row id: the relation as a whole answers for it.
  return relation_.answer(transaction_, column > 0 ? column - 1 : -1,
                          [&] { return table_.open_relation(transaction_); });
}

void table_cstream_t::open_cursors() {
  for (size_t i = 1; i < columns_.size(); ++i) {
    column_t& c = columns_[i];
    if (c.enabled && !c.cursor) c.cursor = table_.open_column(static_cast<int>(i) - 1, transaction_);
  }
}

bool table_cstream_t::open(vm_t& vm) {
  transaction_ = vm.transaction;
  // Cursors of an earlier run go first: open_cursors fills only empty slots, and an old cursor
  // would keep its position and transaction.
  for (size_t i = 1; i < columns_.size(); ++i) columns_[i].cursor.reset();
  bool any = false;
  for (size_t i = 1; i < columns_.size(); ++i) any = any || columns_[i].enabled;
  if (!any && columns_.size() > 1) {
    // Some column tree must drive the scan: the first integer column, else the first double
    // column, else the first column.
    size_t driver = 0;
    // A driver of 0 means not found, which works because data columns start at 1. For string,
    // double, int the pick is column 3. The chosen column stays enabled after this run.
    for (size_t i = 1; i < columns_.size() && !driver; ++i) {
      const int t = columns_[i].type;
      if (t == 1 || t == 2 || t == 3) driver = i;
    }
    for (size_t i = 1; i < columns_.size() && !driver; ++i)
      if (columns_[i].type == 6) driver = i;
    columns_[driver ? driver : 1].enabled = true;
  }
  open_cursors();
  current_row_id_ = 0;
  return true;
}

bool table_cstream_t::next(vm_t&) {
  bool first = true;
  for (size_t i = 1; i < columns_.size(); ++i) {
    column_t& c = columns_[i];
    if (!c.enabled) continue;
    // All enabled cursors move one entry and the first supplies the row id, which relies on the
    // trees holding the same rows in the same order.
    if (!c.cursor || !c.cursor->next()) return false;
    if (first) current_row_id_ = c.cursor->row_id();
    first = false;
  }
  return true;
}

bool table_cstream_t::seek(int64_t row_id) {
  // Every enabled column lands on the first row not below the id; the stream stands on that
  // row, which is later than the id when the table has no such row.
  bool first = true;
  int64_t landed = row_id;
  for (size_t i = 1; i < columns_.size(); ++i) {
    column_t& c = columns_[i];
    if (!c.enabled) continue;
    if (!c.cursor || !c.cursor->seek(row_id)) return false;
    // With rows 3 and 8, seek(5) puts the first cursor on 8, and the others must land on 8 as
    // well.
    if (first) landed = c.cursor->row_id();
    else if (c.cursor->row_id() != landed) raise_error("column trees of a table disagree");
    first = false;
  }
  current_row_id_ = landed;
  return true;
}

bool table_cstream_t::close(vm_t&) {
  for (size_t i = 1; i < columns_.size(); ++i) columns_[i].cursor.reset();
  return true;
}

bool table_cstream_t::get(vm_t&, int column, vm_cell_t& out) {
  check_column(column);
  column_t& c = columns_[static_cast<size_t>(column)];
  if (!c.enabled) raise_error("disabled col value retrieved");
  out = vm_cell_t{};
  if (column == 0) {
    out.set_i64(current_row_id_);
    return true;
  }
  if (!c.cursor) {
    out.null = 1;
    return true;
  }
  c.cursor->fetch(out);
  return true;
}

// --- tuple stream -----------------------------------------------------------------------

tuple_cstream_t::tuple_cstream_t(std::vector<tuple_component_t> components, const code_word_t* code)
    : code_(code) {
  columns_.reserve(components.size());
  for (auto& c : components) columns_.push_back({std::move(c), true});
}

int tuple_cstream_t::column_type(int column) {
  check_column(column);
  return columns_[static_cast<size_t>(column)].component.type;
}

std::u16string_view tuple_cstream_t::column_name(int column) {
  check_column(column);
  return columns_[static_cast<size_t>(column)].component.name;
}

int tuple_cstream_t::find_column(std::u16string_view name) {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i].component.name == name) return static_cast<int>(i);
  return -1;
}

bool tuple_cstream_t::enable_column(int column, bool on) {
  check_column(column);
  columns_[static_cast<size_t>(column)].enabled = on;
  return true;
}

bool tuple_cstream_t::is_enabled(int column) {
  check_column(column);
  return columns_[static_cast<size_t>(column)].enabled;
}

int tuple_cstream_t::index_kind(int column) {
  check_column(column);
  return 0;
}

bool tuple_cstream_t::open(vm_t& vm) {
  const size_t depth = vm.depth();
  vm.run_nested(code_);
  // The code must leave exactly one cell per component: from depth 4, three components must end at
  // 7. pushed_ is set only after this test, so close finds nothing to pop when a first open fails
  // here.
  if (vm.depth() != depth + columns_.size()) raise_error("tuple values not on the stack");
  base_ = depth;
  pushed_ = true;
  delivered_ = false;
  return true;
}

bool tuple_cstream_t::next(vm_t&) {
  if (!pushed_ || delivered_) return false;
  delivered_ = true;
  return true;
}

bool tuple_cstream_t::get(vm_t& vm, int column, vm_cell_t& out) {
  check_column(column);
  if (!pushed_) raise_error("tuple stream not open");
  // The stream keeps its values; the caller gets its own copy of an owned value. They lie
  // where open left them: another tuple (the other operand of a join) may lie above.
  if (vm.depth() < base_ + columns_.size()) raise_error("tuple values not on the stack");
  // The first component lies deepest, at base_: with base_ 4, column 2 is cell 6.
  const vm_cell_t& c = vm.cells()[base_ + static_cast<size_t>(column)];
  copy_typed_value(c, columns_[static_cast<size_t>(column)].component.type, out);
  return true;
}

bool tuple_cstream_t::close(vm_t& vm) {
  if (!pushed_) return true;
  pushed_ = false;
  const size_t end = base_ + columns_.size();
  // A run abandoned by an error may have released the stack already, or left cells of
  // its own above the values: those are freed by what they own.
  if (vm.depth() < end) return true;
  while (vm.depth() > end) {
    free_owned_value(vm.top());
    vm.pop();
  }
  // The last component is on top, so the types are matched from the last column back.
  for (size_t i = columns_.size(); i-- > 0;) {
    free_typed_cell(vm.top(), columns_[i].component.type);
    vm.pop();
  }
  return true;
}

// --- projection -------------------------------------------------------------------------

project_cstream_t::project_cstream_t(cstream_t& source, const std::vector<std::u16string>& names,
                                     bool all_but)
    : forwarding_cstream_t(source) {
  if (all_but) {
    const int n = source.column_count();
    // Everything is enabled, the listed names are disabled, and what is still enabled makes the
    // map: A, B, C, D without B gives 0, 2, 3. Over a table stream the row id is column 0 and
    // stays unless it is listed.
    for (int i = 0; i < n; ++i) source.enable_column(i, true);
    for (const auto& name : names) {
      const int j = source.find_column(name);
      if (j < 0) raise_error("illegal colname in project");
      source.enable_column(j, false);
    }
    for (int i = 0; i < n; ++i)
      if (source.is_enabled(i)) map_.push_back(i);
    return;
  }
  // The list sets the output order and may repeat a column: C, A over A, B, C gives 2, 0. Source
  // columns not listed keep their enabled state.
  for (const auto& name : names) {
    if (name == kRowIdName) {
      if (!(source.kind() & 1)) raise_error("illegal OID source in project");
      map_.push_back(-1);
      continue;
    }
    const int j = source.find_column(name);
    if (j < 0) raise_error("illegal column in project");
    source.enable_column(j, true);
    map_.push_back(j);
  }
}

int project_cstream_t::column_type(int column) {
  check_column(column);
  const int j = map_[static_cast<size_t>(column)];
  return j < 0 ? kTypeObjectId : source_.column_type(j);
}

std::u16string_view project_cstream_t::column_name(int column) {
  check_column(column);
  const int j = map_[static_cast<size_t>(column)];
  return j < 0 ? std::u16string_view(kRowIdName) : source_.column_name(j);
}

int project_cstream_t::find_column(std::u16string_view name) {
  for (size_t i = 0; i < map_.size(); ++i)
    if (column_name(static_cast<int>(i)) == name) return static_cast<int>(i);
  return -1;
}

bool project_cstream_t::enable_column(int column, bool on) {
  // The number is passed on untested when it is out of range: the source reports it.
  if (column < 0 || column >= column_count()) return source_.enable_column(column, on);
  const int j = map_[static_cast<size_t>(column)];
  // A row-id column cannot be switched off: the request is answered true and ignored. Output
  // columns that share a source column share its flag.
  return j < 0 ? true : source_.enable_column(j, on);
}

bool project_cstream_t::is_enabled(int column) {
  check_column(column);
  const int j = map_[static_cast<size_t>(column)];
  return j < 0 ? true : source_.is_enabled(j);
}

int project_cstream_t::index_kind(int column) {
  check_column(column);
  const int j = map_[static_cast<size_t>(column)];
  return j < 0 ? 6 : source_.index_kind(j);
}

void* project_cstream_t::open_index(int column, int kind) {
  check_column(column);
  const int j = map_[static_cast<size_t>(column)];
  return j < 0 ? nullptr : source_.open_index(j, kind);
}

bool project_cstream_t::get(vm_t& vm, int column, vm_cell_t& out) {
  check_column(column);
  const int j = map_[static_cast<size_t>(column)];
  if (j >= 0) return source_.get(vm, j, out);
  out = vm_cell_t{};
  // Taken from row_id, so it works even when the source's own row-id column is disabled.
  out.set_i64(source_.row_id());
  return true;
}

// --- renaming ---------------------------------------------------------------------------

rename_cstream_t::rename_cstream_t(
    cstream_t& source, const std::vector<std::pair<std::u16string, std::u16string>>& renames)
    : forwarding_cstream_t(source) {
  const size_t n = static_cast<size_t>(source.column_count());
  new_names_.resize(n);
  renamed_.resize(n);
  for (const auto& [old_name, new_name] : renames) {
    // Old names are looked up in the source, not among the new ones, so the pairs (A, B) and (B,
    // A) swap two names.
    const int j = source.find_column(old_name);
    if (j < 0) raise_error("illegal colname in rename");
    new_names_[static_cast<size_t>(j)] = new_name;
    renamed_[static_cast<size_t>(j)] = true;
  }
}

std::u16string_view rename_cstream_t::column_name(int column) {
  check_column(column);
  const auto i = static_cast<size_t>(column);
  return renamed_[i] ? std::u16string_view(new_names_[i]) : source_.column_name(column);
}

int rename_cstream_t::find_column(std::u16string_view name) {
  // New names win over the source's: with A renamed to B beside a column already called B, the
  // name B finds the renamed one, and A still finds it through the source.
  for (size_t i = 0; i < new_names_.size(); ++i)
    if (renamed_[i] && new_names_[i] == name) return static_cast<int>(i);
  return source_.find_column(name);
}

// --- instructions -----------------------------------------------------------------------

namespace vm_op {

namespace {
// Each operand call takes the next code word, so an instruction must read its operands in their
// stored order, the stream first.
cstream_t& stream_operand(vm_t& vm) { return *reinterpret_cast<cstream_t*>(vm.operand()); }
}  // namespace

void open_stream(vm_t& vm) { stream_operand(vm).open(vm); }
void close_stream(vm_t& vm) { stream_operand(vm).close(vm); }

void drain_stream(vm_t& vm) {
  cstream_t& s = stream_operand(vm);
  // Each row counts as a step: a drain runs no instruction of its own per row.
  statement_budget_t& budget = *vm.budget();
  // The limit itself is allowed: with 990 steps used of 1000, ten rows pass and the eleventh
  // raises.
  while (s.next(vm))
    if (++budget.steps > budget.step_limit) budget.raise_steps();
}

void push_column(vm_t& vm) {
  cstream_t& s = stream_operand(vm);
  const auto column = static_cast<int>(vm.operand());
  vm_cell_t value;
  s.get(vm, column, value);
  vm.push() = value;
}

void send_row(vm_t& vm) {
  // Kept before the operands are read, because go_to needs the instruction's own place to fetch
  // the next row on resume.
  const code_word_t* self = vm.ip();
  cstream_t& s = stream_operand(vm);
  const auto first_column = static_cast<size_t>(vm.operand());
  if (!s.next(vm)) return;
  vm.row.clear();
  vm.row.ready = true;
  vm.row.first_column = first_column;
  const int n = s.column_count();
  for (int i = 0; i < n; ++i) {
    vm_cell_t value;
    // Every column is fetched, so each must be enabled: a table stream raises on a disabled one.
    // vm.row takes over the cells, with their types at the same positions.
    s.get(vm, i, value);
    vm.row.types.push_back(s.column_type(i));
    vm.row.cells.push_back(value);
  }
  vm.go_to(self);
  vm.interrupt();
}

void for_each(vm_t& vm) {
  const code_word_t* self = vm.ip();
  cstream_t& s = stream_operand(vm);
  const auto* body = reinterpret_cast<const code_word_t*>(vm.operand());
  // The body is entered with self as the place to continue, so each pass leads back to the next
  // row. Both operands are already read when no row is left, and the machine moves on.
  if (s.next(vm) && body) vm.enter(body, self);
}


}  // namespace vm_op

}  // namespace qzd

// The write instructions of the machine: INSERT, UPDATE, DELETE, relation variable
// definitions and CREATE INDEX.
#include <vector>

#include "core/engine_error.h"
#include "db/query/cstream.h"
#include "db/query/ttm_compiler.h"
#include "db/query/vm.h"

namespace qzd {

// The write instructions take their record from the operand word, pull rows from a stream and hand
// them to hooks of the table or schema; the hook bodies defined here only raise kReadOnlyEngine.
// Insert, update and delete handle one stored row per run: the row id goes into the machine's row,
// the machine stops on the same instruction, and a resume fetches the next row. When the stream
// ends, the handler returns without that jump and the machine moves on. The table and index
// definitions instead do all their work in a single run.
int64_t query_table_t::insert_row(void*, std::span<const vm_cell_t>) { raise_error(kReadOnlyEngine); }
bool query_table_t::update_row(void*, int64_t, std::span<const vm_cell_t>) { raise_error(kReadOnlyEngine); }
bool query_table_t::delete_row(void*, int64_t) { raise_error(kReadOnlyEngine); }

namespace {

// The row id as the machine's row; the machine stops on `self` (it runs again on resume).
void report_row(vm_t& vm, const code_word_t* self, int64_t row_id, size_t result_column) {
  vm.row.clear();
  vm.row.ready = true;
  vm.row.first_column = result_column;
  vm_cell_t cell;
  cell.set_i64(row_id);
  vm.row.types.push_back(3);
  vm.row.cells.push_back(cell);
  // The order of row and jump is free, but the jump itself is not: without it a resume would
  // continue after the instruction and the remaining source rows would never be written.
  vm.go_to(self);
  vm.interrupt();
}

// Runs a block that leaves one cell and takes it off the stack.
vm_cell_t run_value(vm_t& vm, const code_word_t* block) {
  const size_t depth = vm.depth();
  vm.run_nested(block);
  // The block must leave exactly one cell, so a depth of 3 before has to be 4 after. The cell is
  // then copied out, and whatever it owns becomes the caller's to free.
  if (vm.depth() != depth + 1) raise_error("write value not on the stack");
  const vm_cell_t cell = vm.top();
  vm.pop();
  return cell;
}

// Moves the write's stream to its next row that passes the condition; false at the end.
bool next_passing(vm_t& vm, const ttm_write_t& write) {
  // Rows that fail are skipped inside this loop. A condition result of null counts as false, just
  // like 0, while 5 passes; without a condition each row passes.
  while (write.source->next(vm)) {
    if (!write.condition) return true;
    const vm_cell_t cell = run_value(vm, write.condition);
    if (!cell.null && cell.i32() != 0) return true;
  }
  return false;
}

// Owned cells, freed by their column types.
struct row_cells_t {
  // Both vectors must have the same length, because the destructor looks up a type for each cell.
  // It also runs when a hook or a stream read throws, so a half-filled row is still freed.
  std::vector<vm_cell_t> cells;
  std::vector<int> types;
  ~row_cells_t() {
    for (size_t i = 0; i < cells.size(); ++i) free_typed_cell(cells[i], types[i]);
  }
};

}  // namespace

namespace vm_op {

void insert_rows(vm_t& vm) {
  // Taken before operand() moves ip, since the resume has to land on the handler word and not on
  // its operand.
  const code_word_t* self = vm.ip();
  const auto& insert = *reinterpret_cast<const ttm_insert_t*>(vm.operand());
  cstream_t& source = *insert.source;
  if (!source.next(vm)) return;
  row_cells_t row;
  row.types = insert.types;
  row.cells.resize(insert.types.size());
  for (size_t c = 0; c < insert.types.size(); ++c) {
    const int from = insert.source_columns[c];
    // A negative source column means the insert gives this column no value, so null is stored.
    if (from < 0) row.cells[c].null = 1;
    else source.get(vm, from, row.cells[c]);
  }
  // The row frees its cells on return, so the table must copy any string or blob it wants to keep.
  const int64_t id = insert.table->insert_row(vm.transaction, row.cells);
  report_row(vm, self, id, insert.result_column);
}

void delete_rows(vm_t& vm) {
  const code_word_t* self = vm.ip();
  const auto& write = *reinterpret_cast<const ttm_write_t*>(vm.operand());
  while (next_passing(vm, write)) {
    const int64_t id = write.source->row_id();
    // A false answer means no row is reported for this id, and the search goes on within the same
    // run.
    if (!write.table->delete_row(vm.transaction, id)) continue;
    report_row(vm, self, id, write.result_column);
    return;
  }
}

void update_rows(vm_t& vm) {
  const code_word_t* self = vm.ip();
  const auto& write = *reinterpret_cast<const ttm_write_t*>(vm.operand());
  cstream_t& source = *write.source;
  while (next_passing(vm, write)) {
    const int64_t id = source.row_id();
    // The row as it is (the stream shows the table's columns from 1 on), then the values
    // of the assigned columns.
    row_cells_t row;
    const int columns = write.table->column_count();
    row.types.resize(static_cast<size_t>(columns));
    row.cells.resize(static_cast<size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      row.types[static_cast<size_t>(c)] = write.table->column_type(c);
      source.get(vm, c + 1, row.cells[static_cast<size_t>(c)]);
    }
    // The assigned columns count from 0: an entry of 2 replaces cells[2], which was read from
    // stream column 3. Each value must fit its column's type, as the row frees it by that type.
    for (size_t i = 0; i < write.columns.size(); ++i) {
      const size_t c = static_cast<size_t>(write.columns[i]);
      free_typed_cell(row.cells[c], row.types[c]);
      // Emptied before the value block runs, so that if the block throws, the destructor does not
      // meet the value just freed.
      row.cells[c] = vm_cell_t{};
      row.cells[c] = run_value(vm, write.values[i]);
    }
    if (!write.table->update_row(vm.transaction, id, row.cells)) continue;
    report_row(vm, self, id, write.result_column);
    return;
  }
}

}  // namespace vm_op

}  // namespace qzd

namespace qzd {

void query_schema_t::create_table(void*, std::u16string_view, const std::vector<std::pair<std::u16string, int>>&,
                                  const std::vector<std::vector<std::u16string>>&) {
  raise_error(kReadOnlyEngine);
}

namespace vm_op {

void create_table(vm_t& vm) {
  const auto& def = *reinterpret_cast<const ttm_table_def_t*>(vm.operand());
  // Keys are checked before the schema is touched: with columns a and b, a key on a and c raises
  // the error and creates nothing.
  for (const auto& key : def.keys)
    for (const std::u16string& column : key) {
      bool known = false;
      for (const auto& c : def.columns) known = known || c.first == column;
      if (!known) raise_error("unknown col in index def");
    }
  if (!vm.schema) raise_error(kReadOnlyEngine);
  vm.schema->create_table(vm.transaction, def.name, def.columns, def.keys);
}

}  // namespace vm_op

}  // namespace qzd

namespace qzd {

void query_schema_t::create_index(void*, std::u16string_view, std::u16string_view,
                                  const std::vector<std::pair<std::u16string, std::vector<std::u16string>>>&) {
  raise_error(kReadOnlyEngine);
}

void query_schema_t::index_row(void*, std::u16string_view, int, int64_t, const std::vector<vm_cell_t>&,
                               const std::vector<int>&, int32_t, double, int32_t) {
  raise_error(kReadOnlyEngine);
}

namespace vm_op {

void create_index(vm_t& vm) {
  const auto& def = *reinterpret_cast<const ttm_index_def_t*>(vm.operand());
  if (!vm.schema) raise_error(kReadOnlyEngine);
  std::vector<std::pair<std::u16string, std::vector<std::u16string>>> tables;
  for (const auto& t : def.tables) tables.emplace_back(t.name, t.column_names);
  // The index must be defined before rows are added to it. The list keeps the order of def.tables,
  // so the position n passed with each row names the same table in both calls.
  vm.schema->create_index(vm.transaction, def.name, def.options, tables);
  for (size_t n = 0; n < def.tables.size(); ++n) {
    const ttm_index_def_t::table_t& t = def.tables[n];
    t.stream->open(vm);
    // Built only after open succeeded, it closes the stream both at the normal end and when a row
    // throws. An error leaving a destructor would end the process, hence the catch.
    struct closer_t {
      vm_t& vm;
      cstream_t& stream;
      ~closer_t() {
        try {
          stream.close(vm);
        } catch (const char*) {
          // A stream that fails to close has nothing left to release.
        }
      }
    } closer{vm, *t.stream};
    while (t.stream->next(vm)) {
      // The routing values are those this row's hook sets, never a previous row's.
      for (vm_cell_t* cell : {def.route_class, def.length, def.direction})
        if (cell) *cell = vm_cell_t{0, 1};
      // The hook has to run before the three routing cells are read below, because it fills them
      // for the current row.
      if (t.hook) vm.run_nested(t.hook);
      row_cells_t row;
      row.types = t.types;
      row.cells.resize(t.columns.size());
      for (size_t c = 0; c < t.columns.size(); ++c) t.stream->get(vm, t.columns[c], row.cells[c]);
      // An absent variable and a null one are treated alike: class and length fall back to 0 and
      // direction to 3, while a direction cell holding 1 is passed as 1.
      auto var = [](const vm_cell_t* cell) { return cell && !cell->null ? cell : nullptr; };
      const vm_cell_t* route_class = var(def.route_class);
      const vm_cell_t* length = var(def.length);
      const vm_cell_t* direction = var(def.direction);
      vm.schema->index_row(vm.transaction, def.name, static_cast<int>(n), t.stream->row_id(), row.cells, row.types,
                           route_class ? route_class->i32() : 0, length ? length->real() : 0,
                           direction ? direction->i32() : 3);
    }
  }
}

}  // namespace vm_op

}  // namespace qzd

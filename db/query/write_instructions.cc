// The insert instruction of the virtual machine: one source row per run, stored through the
// table's write hook.
#include <vector>

#include "core/engine_error.h"
#include "db/query/cstream.h"
#include "db/query/ttm_compiler.h"

namespace qzd {

namespace {

// The source cell as a value of the table column's class: the classes are the same, or
// 32-bit and 64-bit integers mixed (the compiler checked it).
void convert_to_column(vm_cell_t& cell, int from_type, int to_type) {
  if (cell.null) return;
  const int from = type_class_of(from_type);
  const int to = type_class_of(to_type);
  if (from == kClassInt64 && to == kClassInt32) cell.set_i32(static_cast<int32_t>(cell.i64()));
  if (from == kClassInt32 && to == kClassInt64) cell.set_i64(cell.i32());
}

}  // namespace

namespace vm_op {

void insert_rows(vm_t& vm) {
  const code_word_t* self = vm.ip();
  const auto& record = *reinterpret_cast<const ttm_insert_t*>(vm.operand());
  cstream_t& source = *record.source;
  if (!source.next(vm)) return;
  const size_t n = record.types.size();
  std::vector<vm_cell_t> values(n);
  const auto free_values = [&] {
    for (size_t c = 0; c < n; ++c) free_typed_cell(values[c], record.types[c]);
  };
  int64_t id = 0;
  try {
    for (size_t c = 0; c < n; ++c) {
      values[c].null = 1;
      const int from = record.source_columns[c];
      if (from < 0) continue;
      source.get(vm, from, values[c]);
      convert_to_column(values[c], source.column_type(from), record.types[c]);
    }
    id = record.table->insert_row(vm.transaction, values);
  } catch (...) {
    free_values();
    throw;
  }
  free_values();
  vm.row.clear();
  vm_cell_t cell;
  cell.set_i64(id);
  vm.row.types.push_back(3);
  vm.row.cells.push_back(cell);
  vm.go_to(self);
  vm.interrupt();
}

}  // namespace vm_op

}  // namespace qzd

// Runs a query-language text on a schema as a statement runs: parse, compile, run the
// machine and resume it after every row; a failed run closes the statement's streams.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/str.h"
#include "db/query/ttm_compiler.h"
#include "db/query/ttm_driver.h"
#include "db/query/vm.h"

namespace test_support {

// A cell's value as text by its type's class: integers in decimal, doubles by "%g", strings
// as UTF-8, "null" for a null cell and "?" for the other classes.
inline std::string cell_text(int type, const qzd::vm_cell_t& c) {
  if (c.null) return "null";
  switch (qzd::type_class_of(type)) {
    case qzd::kClassInt32:
      return std::to_string(c.i32());
    case qzd::kClassInt64:
      return std::to_string(c.i64());
    case qzd::kClassDouble: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%g", c.real());
      return buf;
    }
    case qzd::kClassString:
      return c.ptr<sunvex::str_t>() ? c.ptr<sunvex::str_t>()->narrow() : "";
    default:
      return "?";
  }
}

struct ttm_run_t {
  std::vector<std::string> rows;  // one line per row, as the caller's formatter wrote it
  std::string columns;            // the result columns, "NAME:type,..."
  std::string error;              // the parse, compile or run error; "" when none
};

// `row_text(vm.row)` turns each row into its line; at most `max_rows` rows are read.
template <class RowText>
ttm_run_t run_ttm(qzd::query_schema_t& schema, std::string_view text, RowText row_text, size_t max_rows = 1000) {
  ttm_run_t out;
  qzd::ttm_driver driver;
  driver.set_text_utf8(text);
  if (driver.parse() != 0) {
    out.error = "parse: " + driver.errors();
    return out;
  }
  qzd::ttm_compiler_t compiler(schema);
  qzd::vm_t vm;
  try {
    const qzd::code_word_t* code = compiler.compile_program(driver.program());
    for (const auto& r : compiler.results())
      out.columns += std::string(out.columns.empty() ? "" : ",") + sunvex::str_t(r.name).narrow() + ":" +
                     std::to_string(r.type);
    for (int state = vm.run(code); state == qzd::vm_t::kInterrupted && out.rows.size() < max_rows;
         state = vm.run(vm.ip())) {
      out.rows.push_back(row_text(vm.row));
      vm.row.clear();
    }
  } catch (const char* message) {
    out.error = message;
    compiler.run_close_blocks(vm);
  }
  return out;
}

}  // namespace test_support

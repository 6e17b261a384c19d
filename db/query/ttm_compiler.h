// Statement compiler: turns a statement tree (ttm_driver.h) into threaded code for the
// virtual machine (vm.h) and relational expressions into trees of cursor streams
// (cstream.h). Scalar expressions are typed at compile time on a type stack; conversions
// come from the tables of value_ops.h. Every error is raised as an engine error and ends
// the compilation.
//
// Names resolve through a chain of lookup contexts, innermost first: the columns of the
// stream whose rows a loop body reads, the statement's variables, and its parameters,
// written "[TYPE:name]" and declared by their first use.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/base/arena.h"
#include "db/query/cstream.h"
#include "db/query/vm.h"

namespace qzd {

class ttm_compiler_t;
struct index_plan_t;
using code_list_t = std::vector<code_word_t>;

class lookup_ctx_t {
 public:
  explicit lookup_ctx_t(ttm_compiler_t& compiler) : compiler(compiler) {}
  virtual ~lookup_ctx_t() = default;
  // Emits the load of the name and pushes its type; false when the context does not know it.
  virtual bool lookup(std::u16string_view name, code_list_t& code) = 0;

  lookup_ctx_t* next = nullptr;
  ttm_compiler_t& compiler;
};

class stream_lookup_ctx_t final : public lookup_ctx_t {
 public:
  stream_lookup_ctx_t(ttm_compiler_t& compiler, cstream_t& stream) : lookup_ctx_t(compiler), stream(stream) {}
  bool lookup(std::u16string_view name, code_list_t& code) override;
  cstream_t& stream;
};

class locals_lookup_ctx_t final : public lookup_ctx_t {
 public:
  using lookup_ctx_t::lookup_ctx_t;
  bool lookup(std::u16string_view name, code_list_t& code) override;
};

class params_lookup_ctx_t final : public lookup_ctx_t {
 public:
  using lookup_ctx_t::lookup_ctx_t;
  bool lookup(std::u16string_view name, code_list_t& code) override;
};

struct ttm_variable_t {
  std::u16string name;
  int type = 0;
  vm_cell_t cell;
};

struct ttm_param_t {
  std::u16string name;
  vm_param_t record;
};

struct ttm_result_column_t {
  std::u16string name;
  int type = 0;
};

// What an INSERT stores: for each column of the table the source column that gives its
// value (-1 for none) and the table column's type.
struct ttm_insert_t {
  query_table_t* table = nullptr;
  cstream_t* source = nullptr;
  std::vector<int> source_columns;
  std::vector<int> types;
  size_t result_column = 0;  // the statement result column of the new row ids
};

// What a DELETE or UPDATE changes: the rows of the table's stream that pass the condition
// (every row without one); UPDATE assigns each listed table column the value of its block.
struct ttm_write_t {
  query_table_t* table = nullptr;
  cstream_t* source = nullptr;
  const code_word_t* condition = nullptr;
  std::vector<int> columns;
  std::vector<const code_word_t*> values;
  size_t result_column = 0;  // the statement result column of the changed row ids
};

// What VAR name REAL RELATION {...} KEY {...} makes.
struct ttm_table_def_t {
  std::u16string name;
  std::vector<std::pair<std::u16string, int>> columns;
  std::vector<std::vector<std::u16string>> keys;
};

// What CREATE INDEX makes: per table its stream, the indexed columns (stream column numbers
// and types) and the row hook; routing indexes read the hook's variables.
struct ttm_index_def_t {
  struct table_t {
    std::u16string name;
    std::vector<std::u16string> column_names;
    std::vector<int> columns;
    std::vector<int> types;
    cstream_t* stream = nullptr;
    const code_word_t* hook = nullptr;
  };
  std::u16string name;
  std::u16string options;
  std::vector<table_t> tables;
  vm_cell_t* route_class = nullptr;
  vm_cell_t* length = nullptr;
  vm_cell_t* direction = nullptr;
};

class ttm_compiler_t {
 public:
  static constexpr size_t kTypeStackDepth = 256;

  explicit ttm_compiler_t(query_schema_t& schema);
  ~ttm_compiler_t();
  ttm_compiler_t(const ttm_compiler_t&) = delete;
  ttm_compiler_t& operator=(const ttm_compiler_t&) = delete;

  // Compiles a program's statement array (ttm_driver::program) into the main code.
  const code_word_t* compile_program(const cell_word_t* program);
  const code_word_t* main_code() const { return main_code_; }

  void compile_statement_node(cell_word_t node, code_list_t& code);
  void compile_expression(cell_word_t node, code_list_t& code);
  void compile_relation(cell_word_t node, code_list_t& code);
  void compile_call(cell_word_t node, code_list_t& code);

  ttm_variable_t& declare_variable(std::u16string_view name, int type);
  ttm_variable_t* find_variable(std::u16string_view name);
  // Finds the parameter or appends it; an existing one keeps its first type.
  ttm_param_t& declare_parameter(std::u16string_view name, int type);
  void add_result(std::u16string_view name, int type);

  void push_type(int type);
  int pop_type();
  int top_type() const;

  void push_lookup(lookup_ctx_t& context);
  void pop_lookup();
  lookup_ctx_t* lookup_head() const { return lookup_head_; }

  // Runs the blocks that close the SELECT streams (a statement abandoned before its rows
  // ran out); closing a closed stream does nothing.
  void run_close_blocks(vm_t& vm);

  query_schema_t& schema() { return schema_; }
  const std::deque<ttm_param_t>& params() const { return params_; }
  std::deque<ttm_param_t>& params() { return params_; }
  const std::vector<ttm_result_column_t>& results() const { return results_; }
  cstream_t* current_stream() const { return current_stream_; }

 private:
  // Makes a finished block (the list with a 0 word appended) that lives as long as the
  // compiler.
  const code_word_t* finish_block(code_list_t code);
  const code_word_t* compile_nested_statement(cell_word_t node);
  vm_cell_t* new_constant();
  template <class Stream, class... Args>
  Stream& add_stream(Args&&... args);
  void compile_binary(int kind, cell_word_t node, code_list_t& code);
  void compile_logical(int kind, cell_word_t node, code_list_t& code);
  void compile_tuple(cell_word_t node, code_list_t& code);
  // The CHEW operator: its declared and computed columns become statement variables, its
  // hooks code blocks run with the source's columns in scope.
  void compile_chew(cell_word_t node, code_list_t& code);
  // The natural join (left, then right) and the spatial join of JOINX.
  void compile_join(cell_word_t node, code_list_t& code);
  void compile_joinx(cell_word_t node, code_list_t& code);
  // A join's operand: the stream its relation compiles to (a relation that makes none fails).
  cstream_t& compile_operand(cell_word_t node, code_list_t& code);
  // DELETE (16) and UPDATE (17).
  void compile_write(int kind, cell_word_t node, code_list_t& code);
  void compile_table_def(cell_word_t node, code_list_t& code);
  void compile_index_def(cell_word_t node, code_list_t& code);
  // A block that leaves the expression's value, converted to `type`, on the stack, with the
  // stream's columns in scope.
  const code_word_t* compile_row_block(cstream_t& stream, cell_word_t expression, int type);
  // The code of an index plan's operands, each converted to the type its lookup wants.
  void compile_plan_operands(index_plan_t& plan);
  void add_select_results(cstream_t& top);
  // Closes the stream tree of `top` after the code, and when the statement is destroyed.
  void emit_close(cstream_t* top, code_list_t& code);
  void resolve_name(std::u16string_view name, code_list_t& code);

  query_schema_t& schema_;
  std::vector<int> type_stack_;
  std::deque<code_list_t> blocks_;
  std::deque<vm_cell_t> constants_;
  std::vector<vm_cell_t*> string_constants_;
  std::deque<ttm_variable_t> variables_;
  std::map<std::u16string, ttm_variable_t*, std::less<>> locals_;
  std::deque<ttm_param_t> params_;
  std::vector<ttm_result_column_t> results_;
  std::vector<std::unique_ptr<cstream_t>> stream_store_;
  cstream_t* current_stream_ = nullptr;
  std::vector<const code_word_t*> close_blocks_;
  std::deque<ttm_insert_t> inserts_;
  std::deque<ttm_write_t> writes_;
  std::deque<ttm_table_def_t> table_defs_;
  std::deque<ttm_index_def_t> index_defs_;
  params_lookup_ctx_t params_ctx_;
  locals_lookup_ctx_t locals_ctx_;
  lookup_ctx_t* lookup_head_ = nullptr;
  const code_word_t* main_code_ = nullptr;
};

}  // namespace qzd

/*
 * Turns a parsed statement tree into code blocks for the virtual machine: flat lists of words in
 * which a handler word is followed by its operands, closed by a zero word. Expressions emit
 * postfix code, and a compile-time stack of types follows the values that code will leave on the
 * run-time stack. Names are resolved through a linked chain of lookup contexts, asked from the
 * newest to the oldest. Relations add streams to a chain whose head, current_stream_, is how
 * compile_relation hands its result to its caller. Emitted words hold raw addresses of cells,
 * streams and records kept by the compiler, so the compiler must outlive the run.
 */
#include "db/query/ttm_compiler.h"

#include <algorithm>
#include <cstdio>

#include "core/engine_error.h"
#include "core/str.h"
#include "db/base/param_list.h"
#include "db/query/builtin_registry.h"
#include "db/query/chew_stream.h"
#include "db/query/join_stream.h"
#include "db/query/restrict_stream.h"
#include "db/query/ttm_lexer.h"
#include "db/query/ttm_tree.h"
#include "db/query/value_ops.h"

namespace qzd {

using sunvex::str_t;

namespace {

bool is_keyword(cell_word_t w) { return is_ttm_keyword_text(reinterpret_cast<const void*>(w)); }

// The cell type of a boxed value (0 for inline integers, keyword texts and null).
uint8_t value_cell_type(cell_word_t w) {
  // The order matters: null and inline integers are not addresses and keyword texts are reported
  // as 0, so cell_type is reached just for the words that remain.
  if (w == 0 || is_inline_word(w) || is_keyword(w)) return 0;
  return cell_type(reinterpret_cast<const void*>(w));
}

// A null word counts as an integer too. Callers for which null means an absent operand, such as
// the type operands of declarations, therefore test for zero as well.
bool is_integer(cell_word_t w) {
  return (w != 0 && is_inline_word(w)) || value_cell_type(w) == kCellBoxedInt || w == 0;
}


// The text of a string literal.
std::u16string_view text_literal(cell_word_t value) {
  // The result is a view into the cell itself, without a copy, and ends at the first zero unit.
  if (value_cell_type(value) != kCellText) raise_error("string expected");
  return reinterpret_cast<const char16_t*>(value);
}

// The text of a name node (kinds 2 and 3).
std::u16string_view name_text(cell_word_t node) {
  const int kind = ttm_node_kind(node);
  if (kind != 2 && kind != 3) raise_error("name expected");
  const auto* text = reinterpret_cast<const char16_t*>(ttm_operand(node, 1));
  // A name node without text gives an empty view, because building a string view from a null
  // pointer is undefined. A non-empty result borrows the tree's memory, so callers that keep the
  // name copy it into a string.
  return text ? std::u16string_view(text) : std::u16string_view();
}

// Encodes as UTF-8 for error messages. The limit counts UTF-16 units and not bytes, so 30 units
// can give up to 90 bytes. Example: the unit 0xE9 takes the two-byte branch and becomes 0xC3 0xA9.
std::string narrow(std::u16string_view text, size_t max_units) {
  std::string out;
  const size_t n = std::min(text.size(), max_units);
  for (size_t i = 0; i < n; ++i) {
    const char16_t u = text[i];
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

[[noreturn]] void raise_named(const char* prefix, std::u16string_view name, const char* suffix) {
  // The name comes from the statement text and can be long, so 30 units of it are kept to bound
  // the message.
  const std::string message = prefix + narrow(name, 30) + suffix;
  raise_error(message.c_str());
}

// An instruction is one handler word. Its operands follow as separate words, so the callers must
// append them in the order the handler reads them.
void emit(code_list_t& code, vm_handler_t handler) { code.push_back(op_word(handler)); }
void emit_word(code_list_t& code, const void* p) { code.push_back(reinterpret_cast<code_word_t>(p)); }

// A null result means that a value of this type needs no free instruction. Type 12 belongs to the
// blob class and still gets none, which is why callers pass the type and not its class.
vm_handler_t free_handler(int type) {
  switch (type_class_of(type)) {
    case kClassString:
      return vm_op::free_string;
    case kClassShape:
      return vm_op::free_shape;
    case kClassBlob:
      return type == 12 ? nullptr : vm_op::free_blob;
    case kClassRaster:
      return vm_op::free_raster;
    default:
      return nullptr;
  }
}

// After an operand of a truth test (AND, OR, XOR, NOT, a WHILE condition), which reads a
// number: an operand that owns an object becomes whether it has one, and the object is freed.
void emit_truth(code_list_t& code, int type) {
  if (free_handler(type) != nullptr) emit(code, vm_op::owned_truth);
}

void emit_coercion(code_list_t& code, int from, int to) {
  // A null plan means that no conversion instruction is needed and the value stays as it is on the
  // stack.
  if (vm_handler_t convert = plan_coercion(from, to)) emit(code, convert);
}

}  // namespace

// --- lookup contexts ---------------------------------------------------------------------

bool stream_lookup_ctx_t::lookup(std::u16string_view name, code_list_t& code) {
  // A parameter reference ("[type:name]") is never a column, even of an index object's
  // stream, which takes every name for its first column.
  if (!name.empty() && name.front() == u'[') return false;
  const int j = stream.find_column(name);
  // A miss emits nothing and leaves the type stack alone, so resolve_name can go on to the next
  // context. A hit must do both: emit the load and push its type.
  if (j < 0) return false;
  emit(code, vm_op::push_column);
  emit_word(code, &stream);
  code.push_back(j);
  // The code just emitted reads this column, so the stream has to be told to supply it. Columns
  // that no expression names are not enabled here.
  stream.enable_column(j, true);
  compiler.push_type(stream.column_type(j));
  return true;
}

bool locals_lookup_ctx_t::lookup(std::u16string_view name, code_list_t& code) {
  ttm_variable_t* variable = compiler.find_variable(name);
  if (!variable) return false;
  compiler.push_type(variable->type);
  // The variable's class selects the load handler and the cell's address is its operand, so the
  // value is read when the code runs and not when it is compiled.
  emit(code, load_handler(type_class_of(variable->type)));
  emit_word(code, &variable->cell);
  return true;
}

bool params_lookup_ctx_t::lookup(std::u16string_view name, code_list_t& code) {
  // Handles names of the form [type:name]. Example: [integer:id] gives the word INTEGER, type 2
  // and the parameter name id. A name without the bracket or the colon is left to the other
  // contexts.
  if (name.size() < 2 || name.front() != u'[') return false;
  const size_t colon = name.find(u':');
  if (colon == std::u16string_view::npos) return false;
  std::string word;
  for (size_t i = 1; i < colon && word.size() < 15; ++i) {
    const char16_t u = name[i];
    // Keywords are matched in upper case, so ASCII letters are raised here. Other characters
    // become a question mark instead of being cut down to a byte that might look like a letter.
    word += static_cast<char>(u >= u'a' && u <= u'z' ? u - 32 : (u < 0x80 ? u : '?'));
  }
  const int token = ttm_keyword_token(word);
  if (token == 0) raise_error("unknown type in parameter definition");
  // The comparison uses the keyword table's own text for the token and not the typed word. Being a
  // keyword is not enough: a word that names no parameter type ends in the error below.
  const std::string_view keyword = ttm_keyword_text(token);
  int type = 0;
  if (keyword == "BLOB") type = 9;
  else if (keyword == "CHAR" || keyword == "CHARACTER") type = 7;
  else if (keyword == "INTEGER") type = 2;
  else if (keyword == "RATIONAL") type = 6;
  else if (keyword == "SHAPE") type = 8;
  else raise_error("unsupported type in parameter definition");
  // The name runs from after the first colon, so further colons belong to it. The closing bracket
  // is dropped if present.
  std::u16string_view param_name = name.substr(colon + 1);
  if (!param_name.empty() && param_name.back() == u']') param_name.remove_suffix(1);
  ttm_param_t& param = compiler.declare_parameter(param_name, type);
  // The parameter holds one value of the type its first use gave it: a later use that reads
  // it as another type would reinterpret its bytes.
  if (param.record.type != type) raise_error("parameter type mismatch");
  emit(code, vm_op::push_param);
  emit_word(code, &param.record);
  compiler.push_type(type);
  return true;
}

// --- compiler state ----------------------------------------------------------------------

ttm_compiler_t::ttm_compiler_t(query_schema_t& schema)
    : schema_(schema), params_ctx_(*this), locals_ctx_(*this) {
  // The context pushed last is asked first, so variables come before parameters, and stream
  // contexts pushed later come before both. A column therefore hides a variable of the same name
  // while its stream is in scope.
  push_lookup(params_ctx_);
  push_lookup(locals_ctx_);
}

ttm_compiler_t::~ttm_compiler_t() {
  // Variables and parameters own values of their declared type. Among the constants, the string
  // cells alone own an object, so they are kept in a separate list; integer and real constants
  // have nothing to free.
  for (auto& variable : variables_) free_typed_cell(variable.cell, variable.type);
  for (vm_cell_t* constant : string_constants_) free_cell_value(*constant, kClassString);
  for (auto& param : params_) free_typed_cell(param.record.cell, param.record.type);
}

void ttm_compiler_t::push_type(int type) {
  // This stack exists at compile time alone and emits nothing. The limit turns an expression
  // nested too deeply into a compile error.
  if (type_stack_.size() >= kTypeStackDepth) raise_error("tstack too deep");
  type_stack_.push_back(type);
}

int ttm_compiler_t::pop_type() {
  if (type_stack_.empty()) raise_error("tstack underflow");
  const int type = type_stack_.back();
  type_stack_.pop_back();
  return type;
}

int ttm_compiler_t::top_type() const {
  if (type_stack_.empty()) raise_error("tstack underflow");
  return type_stack_.back();
}

void ttm_compiler_t::push_lookup(lookup_ctx_t& context) {
  // The link is stored in the context object itself, which is often a local of the calling method.
  // It must be popped before that object goes out of scope, on the error path too, and pops must
  // mirror the pushes.
  context.next = lookup_head_;
  lookup_head_ = &context;
}

void ttm_compiler_t::pop_lookup() {
  if (lookup_head_) lookup_head_ = lookup_head_->next;
}

ttm_variable_t& ttm_compiler_t::declare_variable(std::u16string_view name, int type) {
  // The address of the new variable goes into locals_ and its cell's address into emitted code, so
  // the container must not move its elements when it grows.
  ttm_variable_t& variable = variables_.emplace_back();
  variable.name = name;
  variable.type = type;
  variable.cell.null = 1;
  // Declaring a name again points it at the new variable. The older one stays in variables_,
  // because code compiled earlier still refers to its cell.
  locals_[variable.name] = &variable;
  return variable;
}

ttm_variable_t* ttm_compiler_t::find_variable(std::u16string_view name) {
  auto it = locals_.find(name);
  return it == locals_.end() ? nullptr : it->second;
}

ttm_param_t& ttm_compiler_t::declare_parameter(std::u16string_view name, int type) {
  // A known name returns its existing record whatever type is asked for, so the caller has to
  // compare the types itself. One record per name makes repeated uses share one value.
  for (auto& param : params_)
    if (param.name == name) return param;
  ttm_param_t& param = params_.emplace_back();
  param.name = name;
  param.record.type = type;
  param.record.cell.null = 1;
  return param;
}

void ttm_compiler_t::add_result(std::u16string_view name, int type) {
  results_.push_back({std::u16string(name), type});
}

const code_word_t* ttm_compiler_t::finish_block(code_list_t code) {
  // The zero word ends the block. Even an empty statement gives a block of one word, so the result
  // is not null and a null pointer can stand for a branch that does not exist.
  code.push_back(0);
  // The returned pointer is the list's buffer, which moving a vector keeps in place. Once stored,
  // a block must not grow, or pointers to it in other blocks would dangle.
  return blocks_.emplace_back(std::move(code)).data();
}

vm_cell_t* ttm_compiler_t::new_constant() { return &constants_.emplace_back(); }

template <class Stream, class... Args>
Stream& ttm_compiler_t::add_stream(Args&&... args) {
  // The stream is constructed before it is linked, so a constructor that throws leaves the chain
  // as it was. After linking it is the current stream, which is how the callers of
  // compile_relation find it.
  auto stream = std::make_unique<Stream>(std::forward<Args>(args)...);
  Stream& s = *stream;
  s.next_in_statement = current_stream_;
  current_stream_ = &s;
  stream_store_.push_back(std::move(stream));
  return s;
}

void ttm_compiler_t::run_close_blocks(vm_t& vm) {
  // The list is filled at compile time for the whole program, so the run covers statements that
  // were not reached as well as those that finished.
  for (const code_word_t* block : close_blocks_) vm.run_nested(block);
}

// --- statements --------------------------------------------------------------------------

const code_word_t* ttm_compiler_t::compile_program(const cell_word_t* program) {
  code_list_t code;
  // A null program is valid and gives an empty block.
  if (program)
    for (size_t i = 0; i < int_array_count(program); ++i) compile_statement_node(program[i], code);
  main_code_ = finish_block(std::move(code));
  return main_code_;
}

// The statement gets a block of its own, which if_else, while_loop and for_each refer to by
// pointer. The compiler's variables and lookup chain are shared, so the body sees the enclosing
// names.
const code_word_t* ttm_compiler_t::compile_nested_statement(cell_word_t node) {
  code_list_t code;
  compile_statement_node(node, code);
  return finish_block(std::move(code));
}

void ttm_compiler_t::compile_statement_node(cell_word_t node, code_list_t& code) {
  // These words are not nodes, so they must be sorted out before ttm_node_kind reads one. They
  // compile to nothing, which makes an empty statement harmless.
  if (node == 0 || is_inline_word(node) || is_keyword(node)) return;
  const int kind = ttm_node_kind(node);
  switch (kind) {
    case 7:
      // The statements of a group are appended to the same list, so a group adds no block and no
      // call at run time.
      for (cell_word_t statement : ttm_array_values(ttm_operand(node, 1))) compile_statement_node(statement, code);
      return;
    case 1: {
      compile_call(node, code);
      const int type = pop_type();
      // A call used as a statement discards its result. An object-owning result is freed while it
      // is still on the stack and popped after that; an integer result (type 2) is just popped.
      if (type >= 7 && type != 12)
        if (vm_handler_t free = free_handler(type)) emit(code, free);
      emit(code, vm_op::pop);
      return;
    }
    case 4:
      return;
    case 9:
      compile_table_def(node, code);
      return;
    case 10:
      compile_index_def(node, code);
      return;
    case 12: {
      const auto targets = ttm_array_values(ttm_operand(node, 1));
      query_table_t* table = targets.empty() ? nullptr : schema_.find_table(name_text(targets[0]));
      if (!table) raise_error("insert into inexistent table");
      // Taken before add_result, so it is the index of the column appended next: with two results
      // so far, it is 2.
      const size_t result_column = results_.size();
      add_result(u"ObjectID", 3);
      compile_relation(ttm_operand(node, 2), code);
      cstream_t* source = current_stream_;
      if (!source) raise_error("insert of no relation");
      ttm_insert_t& insert = inserts_.emplace_back();
      insert.result_column = result_column;
      insert.table = table;
      insert.source = source;
      // One entry per table column, holding the source column that feeds it, or -1 if none does.
      // Example: a table with columns a, b, c and a source with columns c, a gives 1, -1, 0.
      insert.source_columns.assign(static_cast<size_t>(table->column_count()), -1);
      for (int c = 0; c < table->column_count(); ++c) insert.types.push_back(table->column_type(c));
      for (int i = 0; i < source->column_count(); ++i) {
        const std::u16string_view name = source->column_name(i);
        int target = -1;
        for (int c = 0; c < table->column_count() && target < 0; ++c)
          if (table->column_name(c) == name) target = c;
        if (target < 0) raise_error("inexistent column");
        // Values go in as they are: the same class, or 32-bit and 64-bit integers mixed.
        const int from = type_class_of(source->column_type(i));
        const int to = type_class_of(table->column_type(target));
        const bool integers = (from == kClassInt32 || from == kClassInt64) && (to == kClassInt32 || to == kClassInt64);
        // No conversion is emitted for inserted values, so the classes have to fit here. A
        // negative class is refused even when both sides have it.
        if (from < 0 || (from != to && !integers)) raise_error("type mismatch in insert");
        insert.source_columns[static_cast<size_t>(target)] = i;
        source->enable_column(i, true);
      }
      emit(code, vm_op::insert_rows);
      emit_word(code, &insert);
      emit_close(source, code);
      return;
    }
    case 16:
    case 17:
      compile_write(kind, node, code);
      return;
    case 13: {
      const auto targets = ttm_array_values(ttm_operand(node, 1));
      ttm_variable_t* variable = targets.empty() ? nullptr : find_variable(name_text(targets[0]));
      if (!variable) raise_error("unresolved symbol");
      // The reference goes on the stack before the value is computed, so the store handler finds
      // the destination below the value.
      emit(code, vm_op::push_var_ref);
      emit_word(code, &variable->cell);
      compile_expression(ttm_operand(node, 2), code);
      emit_coercion(code, pop_type(), variable->type);
      emit(code, store_handler(type_class_of(variable->type)));
      // The store leaves an entry behind that this code must remove. For an owning type its object
      // is freed before the pop, which by itself releases nothing.
      if (vm_handler_t free = free_handler(variable->type)) emit(code, free);
      emit(code, vm_op::pop);
      return;
    }
    case 14:
    case 15: {
      compile_relation(ttm_operand(node, 1), code);
      cstream_t* top = current_stream_;
      if (!top) raise_error("select of no relation");
      // Earlier statements may have added result columns, so send_row is told where this
      // statement's columns begin. The index must be taken before add_select_results appends them.
      // A drained stream sends no rows and gets no such operand.
      const size_t first_column = results_.size();
      add_select_results(*top);
      emit(code, kind == 14 ? vm_op::send_row : vm_op::drain_stream);
      emit_word(code, top);
      if (kind == 14) code.push_back(static_cast<code_word_t>(first_column));
      emit_close(top, code);
      return;
    }
    case 43: {
      const cell_word_t type_value = ttm_operand(node, 2);
      int type = 0;
      if (is_integer(type_value) && type_value != 0) type = cell_int(type_value);
      // The type is an integer literal in the tree. A missing or non-integer operand leaves 0 and
      // fails the same range test as a type above 10.
      if (type < 1 || type > 10) raise_error("variable of invalid type");
      // A declaration emits no code: the cell exists from now on, starts as null and can be named
      // by the statements compiled after this one.
      declare_variable(name_text(ttm_operand(node, 1)), type);
      return;
    }
    case 44: {
      compile_expression(ttm_operand(node, 1), code);
      emit_coercion(code, pop_type(), 2);
      // Both branches are compiled, whatever the condition. A missing ELSE is passed as a null
      // word in the same place, so if_else has two operand words in either case.
      const code_word_t* then_block = compile_nested_statement(ttm_operand(node, 2));
      const code_word_t* else_block = ttm_operand(node, 3) ? compile_nested_statement(ttm_operand(node, 3)) : nullptr;
      emit(code, vm_op::if_else);
      emit_word(code, then_block);
      emit_word(code, else_block);
      return;
    }
    case 45: {
      code_list_t condition;
      compile_expression(ttm_operand(node, 1), condition);
      // IF coerces its condition to type 2, whereas this one keeps its numeric type and just
      // replaces an owned object by whether it exists. The condition has its own block so that the
      // loop can run it again before the next pass.
      emit_truth(condition, pop_type());
      const code_word_t* condition_block = finish_block(std::move(condition));
      const code_word_t* body = compile_nested_statement(ttm_operand(node, 2));
      emit(code, vm_op::while_loop);
      emit_word(code, condition_block);
      emit_word(code, body);
      return;
    }
    case 46: {
      const cell_word_t select = ttm_operand(node, 1);
      const int select_kind = ttm_node_kind(select);
      // A SELECT given to FOR is unwrapped to its relation. Compiling it as a statement would add
      // result columns and send the rows instead of handing them to the body.
      compile_relation(select_kind == 14 || select_kind == 15 ? ttm_operand(select, 1) : select, code);
      cstream_t* top = current_stream_;
      if (!top) raise_error("for over no relation");
      stream_lookup_ctx_t context(*this, *top);
      push_lookup(context);
      const code_word_t* body;
      // The context is a local object linked into the chain. It has to be unlinked before an
      // exception leaves this scope, or the chain would point to a dead object.
      try {
        body = compile_nested_statement(ttm_operand(node, 2));
      } catch (...) {
        pop_lookup();
        throw;
      }
      pop_lookup();
      emit(code, vm_op::for_each);
      emit_word(code, top);
      emit_word(code, body);
      emit(code, vm_op::close_stream);
      emit_word(code, top);
      return;
    }
    default:
      raise_error("statement cannot be compiled");
  }
}

// --- expressions -------------------------------------------------------------------------

void ttm_compiler_t::resolve_name(std::u16string_view name, code_list_t& code) {
  // The first context that accepts the name wins, and by then it has emitted the load and pushed
  // the type, so nothing remains to be done here.
  for (lookup_ctx_t* context = lookup_head_; context; context = context->next)
    if (context->lookup(name, code)) return;
  raise_error("unresolved symbol");
}

void ttm_compiler_t::compile_expression(cell_word_t node, code_list_t& code) {
  // This test comes first because null and inline words are not addresses and the cell checks
  // below need one. A null word therefore compiles as an integer constant.
  if (is_integer(node)) {
    vm_cell_t* constant = new_constant();
    constant->set_i64(cell_int(node));
    emit(code, vm_op::push_const);
    emit_word(code, constant);
    push_type(2);
    return;
  }
  if (is_keyword(node)) raise_error("expression cannot be compiled");
  switch (value_cell_type(node)) {
    case kCellText: {
      vm_cell_t* constant = new_constant();
      constant->set_ptr(new str_t(reinterpret_cast<const char16_t*>(node)));
      // The cell owns the new string, so it is recorded here for the destructor to free.
      string_constants_.push_back(constant);
      emit(code, vm_op::push_string_const);
      emit_word(code, constant);
      code.push_back(7);
      push_type(7);
      return;
    }
    case kCellInt64: {
      double d;
      // The 64-bit cell carries the bits of a double here. They are copied bytewise, since
      // converting the integer value would give a different number.
      std::memcpy(&d, reinterpret_cast<const void*>(node), sizeof d);
      vm_cell_t* constant = new_constant();
      constant->set_real(d);
      emit(code, vm_op::push_const);
      emit_word(code, constant);
      push_type(6);
      return;
    }
    default:
      break;
  }
  const int kind = ttm_node_kind(node);
  switch (kind) {
    case 1:
      compile_call(node, code);
      return;
    case 2:
    case 3:
      resolve_name(name_text(node), code);
      return;
    case 19: case 20: case 21: case 22: case 23: case 24:
    case 25: case 26: case 28: case 29:
      compile_binary(kind, node, code);
      return;
    case 27: {
      compile_expression(ttm_operand(node, 1), code);
      // The type is read and not popped, because negation replaces the value on the stack by one
      // of the same type.
      const int type = top_type();
      emit(code, plan_negate(type));
      return;
    }
    case 30:
    case 31:
      compile_logical(kind, node, code);
      return;
    case 32:
      compile_expression(ttm_operand(node, 1), code);
      // The type stays on the stack while the second operand is compiled, as the value does at run
      // time. Both are popped after the operator and replaced by its integer result.
      emit_truth(code, top_type());
      compile_expression(ttm_operand(node, 2), code);
      emit_truth(code, top_type());
      emit(code, vm_op::logical_xor);
      pop_type();
      pop_type();
      push_type(2);
      return;
    case 33:
      compile_expression(ttm_operand(node, 1), code);
      emit_truth(code, top_type());
      emit(code, vm_op::logical_not);
      pop_type();
      push_type(2);
      return;
    default:
      raise_error("expression cannot be compiled");
  }
}

void ttm_compiler_t::compile_binary(int kind, cell_word_t node, code_list_t& code) {
  // Indexed by node kind minus 19, so the order must follow the kinds: kind 28 gives index 9,
  // divide. Index 8 belongs to kind 27, the unary minus, which is compiled elsewhere; its entry
  // just keeps the later ones in place.
  static constexpr binary_op kOps[] = {binary_op::equal,   binary_op::not_equal,     binary_op::greater,
                                       binary_op::less,    binary_op::greater_equal, binary_op::less_equal,
                                       binary_op::add,     binary_op::subtract,      binary_op::add,
                                       binary_op::divide,  binary_op::multiply};
  compile_expression(ttm_operand(node, 1), code);
  compile_expression(ttm_operand(node, 2), code);
  // The right operand was pushed last, so its type comes off first. Swapping these two lines would
  // exchange the operands' types in the plan for subtraction, division and the ordered
  // comparisons.
  const int right = pop_type();
  const int left = pop_type();
  const binary_plan_t plan = plan_binary(kOps[kind - 19], left, right);
  // The conversion works on the operands already on the stack, so it has to come before the
  // operator.
  if (plan.convert) emit(code, plan.convert);
  emit(code, plan.op);
  push_type(plan.result_type);
}

void ttm_compiler_t::compile_logical(int kind, cell_word_t node, code_list_t& code) {
  // The operands of a chain of this operator in order, gathered without recursion (an id
  // filter holds thousands). The operator is associative, so the chain runs left to right
  // whichever way it was grouped.
  const std::vector<cell_word_t> operands = ttm_chain_operands(kind, node);
  compile_expression(operands.front(), code);
  emit_truth(code, top_type());
  // An operand is reduced into the running result before the next one is compiled, so a chain of
  // thousands needs no deeper type stack than a chain of two.
  for (size_t i = 1; i < operands.size(); ++i) {
    const size_t jump = code.size();
    emit(code, kind == 30 ? vm_op::jump_if_false : vm_op::jump_if_true);
    // A placeholder: the distance is known once the right operand and the operator have been
    // emitted.
    code.push_back(0);
    compile_expression(operands[i], code);
    emit_truth(code, top_type());
    emit(code, kind == 30 ? vm_op::logical_and : vm_op::logical_or);
    // The jump lands after the operator, leaving the left value as the result.
    code[jump + 1] = static_cast<code_word_t>(code.size() - jump - 1);
    pop_type();
    pop_type();
    push_type(2);
  }
}

void ttm_compiler_t::compile_call(cell_word_t node, code_list_t& code) {
  const std::u16string_view name = name_text(ttm_operand(node, 1));
  const builtin_entry_t* entry = builtin_lookup(name);
  if (!entry) raise_named("Unresolved symbol:'", name, "'");
  // Index predicates restrict through their index and hold on every row it yields; the
  // rectangle overlap also tests each row's shape, so that it filters exactly where no
  // index answers it.
  if (entry->kind == kBuiltinIndexPredicate && entry->name != u"SP_OVERLAP") {
    emit(code, vm_op::push_int);
    code.push_back(1);
    push_type(2);
    return;
  }
  const auto args = ttm_array_values(ttm_operand(node, 2));
  // The count has to match exactly, since the loop below reads one parameter type per argument.
  if (static_cast<int>(args.size()) != entry->arity) {
    char counts[64];
    std::snprintf(counts, sizeof counts, "' requires %d args but not %d", entry->arity,
                  static_cast<int>(args.size()));
    raise_named("'", name, counts);
  }
  for (size_t i = 0; i < args.size(); ++i) {
    compile_expression(args[i], code);
    const int type = top_type();
    // A wanted type of 0 means that the parameter takes several types. The argument's actual type
    // is then pushed as an extra integer behind the value, so the function can tell what it
    // received.
    const int wanted = entry->param_types[i];
    if (wanted != 0) {
      emit_coercion(code, type, wanted);
    } else {
      emit(code, vm_op::push_int);
      code.push_back(type);
    }
    // The call consumes its arguments, so their types are not kept. After the loop the type stack
    // is as deep as before the call, and the result type is pushed once.
    pop_type();
  }
  emit(code, vm_op::call_builtin);
  emit_word(code, entry);
  push_type(entry->result_type);
}

// --- relations ---------------------------------------------------------------------------

void ttm_compiler_t::compile_tuple(cell_word_t node, code_list_t& code) {
  std::vector<tuple_component_t> components;
  // The components share one block, which leaves their values on the stack in the order of the
  // component list. The list and the block must therefore be built in the same loop.
  code_list_t values;
  for (cell_word_t item : ttm_array_values(ttm_operand(node, 1))) {
    if (ttm_node_kind(item) != 6) raise_error("tuple component expected");
    tuple_component_t component;
    component.name = name_text(ttm_operand(item, 1));
    compile_expression(ttm_operand(item, 2), values);
    component.type = pop_type();
    components.push_back(std::move(component));
  }
  const code_word_t* block = finish_block(std::move(values));
  cstream_t& stream = add_stream<tuple_cstream_t>(std::move(components), block);
  emit(code, vm_op::open_stream);
  emit_word(code, &stream);
}

void ttm_compiler_t::compile_relation(cell_word_t node, code_list_t& code) {
  const int kind = ttm_node_kind(node);
  switch (kind) {
    case 2:
    case 3: {
      const std::u16string_view name = name_text(node);
      // Tables are looked up first, so a table hides an index object of the same name.
      query_table_t* table = schema_.find_table(name);
      if (!table) {
        if (!schema_.has_object(name)) raise_error("select from inexistent object");
        // An index or locator object: its rows come from the search cursor a restriction
        // over it hands down.
        cstream_t& stream = add_stream<index_cstream_t>(std::u16string(name), &schema_);
        emit(code, vm_op::open_stream);
        emit_word(code, &stream);
        return;
      }
      cstream_t& stream = add_stream<table_cstream_t>(*table);
      emit(code, vm_op::open_stream);
      emit_word(code, &stream);
      return;
    }
    case 8:
      compile_tuple(node, code);
      return;
    case 34: {
      // Compiling the source first also emits its open_stream first, so a stream is opened after
      // the one it reads from. The other derived relations keep the same order.
      compile_relation(ttm_operand(node, 1), code);
      cstream_t* source = current_stream_;
      if (!source) raise_error("select of no relation");
      std::vector<std::u16string> names;
      for (cell_word_t item : ttm_array_values(ttm_operand(node, 2))) names.emplace_back(name_text(item));
      cstream_t& stream = add_stream<project_cstream_t>(*source, names, ttm_operand(node, 3) != 0);
      emit(code, vm_op::open_stream);
      emit_word(code, &stream);
      return;
    }
    case 36: {
      compile_relation(ttm_operand(node, 1), code);
      cstream_t* source = current_stream_;
      if (!source) raise_error("select of no relation");
      std::vector<std::pair<std::u16string, std::u16string>> renames;
      for (cell_word_t item : ttm_array_values(ttm_operand(node, 2))) {
        if (ttm_node_kind(item) != 40) raise_error("renaming expected");
        const cell_word_t form = ttm_operand(item, 1);
        // Form 0 renames one column by its full name; forms 1 and 2 take string literals and may
        // produce several renames or none.
        if (form == 0) {
          renames.emplace_back(name_text(ttm_operand(item, 2)), name_text(ttm_operand(item, 3)));
          continue;
        }
        // PREFIX 'a' AS 'b' renames every column whose name starts with a to b and the rest
        // of its name; SUFFIX likewise at the end of the name.
        const std::u16string_view from = text_literal(ttm_operand(item, 2));
        const std::u16string_view to = text_literal(ttm_operand(item, 3));
        for (int i = 0; i < source->column_count(); ++i) {
          // Matching uses the source's own names and not the outcome of earlier renamings in the
          // list. Example: PREFIX 'a_' AS 'b_' turns a_id into b_id; SUFFIX '_old' AS '_new' turns
          // name_old into name_new.
          const std::u16string_view name = source->column_name(i);
          if (name.size() < from.size()) continue;
          if (form == 1 && name.starts_with(from))
            renames.emplace_back(name, std::u16string(to) + std::u16string(name.substr(from.size())));
          else if (form == 2 && name.ends_with(from))
            renames.emplace_back(name, std::u16string(name.substr(0, name.size() - from.size())) + std::u16string(to));
        }
      }
      cstream_t& stream = add_stream<rename_cstream_t>(*source, renames);
      emit(code, vm_op::open_stream);
      emit_word(code, &stream);
      return;
    }
    case 35: {
      compile_relation(ttm_operand(node, 1), code);
      cstream_t* source = current_stream_;
      if (!source) raise_error("where of no relation");
      const cell_word_t condition = ttm_operand(node, 2);
      // No plan means that the rows are just filtered by the test. With a plan the whole condition
      // is still compiled as a test, so the rows an index yields are checked again.
      std::unique_ptr<index_plan_t> plan = plan_restriction(*source, condition);
      // The condition reads the source's columns by name; the index operands are computed
      // once an execution, before the first row.
      stream_lookup_ctx_t columns(*this, *source);
      push_lookup(columns);
      code_list_t test;
      try {
        // The operand blocks are stored in the plan, so this must happen before the plan is moved
        // into the stream below.
        if (plan) compile_plan_operands(*plan);
        compile_expression(condition, test);
      } catch (...) {
        pop_lookup();
        throw;
      }
      pop_lookup();
      emit_coercion(test, pop_type(), 2);
      cstream_t& stream = add_stream<restrict_cstream_t>(*source, finish_block(std::move(test)), std::move(plan));
      emit(code, vm_op::open_stream);
      emit_word(code, &stream);
      return;
    }
    case 37:
      compile_join(node, code);
      return;
    case 47:
      compile_joinx(node, code);
      return;
    case 38: {
      // A full-text index object with the tables and columns a search over it may match.
      const cell_word_t object = ttm_operand(node, 1);
      const int object_kind = ttm_node_kind(object);
      if (object_kind != 2 && object_kind != 3) raise_error("choice of no full-text index");
      const std::u16string_view name = name_text(object);
      std::vector<fulltext_part_t> parts;
      if (!schema_.fulltext_parts(name, parts)) {
        // Tells an unknown name from an object that exists but has no full-text parts, so the two
        // get different messages.
        if (!schema_.find_table(name) && !schema_.has_object(name)) raise_error("select from inexistent object");
        raise_error("choice of no full-text index");
      }
      std::vector<choice_item_t> items;
      for (cell_word_t item : ttm_array_values(ttm_operand(node, 2))) {
        if (ttm_node_kind(item) != 6) raise_error("choice item expected");
        choice_item_t choice;
        choice.table = name_text(ttm_operand(item, 1));
        // A choice without a column list leaves its columns empty and just names the table.
        if (const cell_word_t columns = ttm_operand(item, 2))
          for (cell_word_t column : ttm_array_values(ttm_operand(columns, 2))) choice.columns.emplace_back(name_text(column));
        items.push_back(std::move(choice));
      }
      cstream_t& stream = add_stream<choice_cstream_t>(std::u16string(name), parts, items, &schema_);
      emit(code, vm_op::open_stream);
      emit_word(code, &stream);
      return;
    }
    case 39:
      compile_chew(node, code);
      return;
    // Other kinds add no stream and leave current_stream_ as it was; a caller has to check for
    // that itself.
    default:
      return;
  }
}

cstream_t& ttm_compiler_t::compile_operand(cell_word_t node, code_list_t& code) {
  // The head is compared with its earlier value because a test for null would not do: when the
  // right side of a join is compiled, the left side's stream is already current.
  cstream_t* before = current_stream_;
  compile_relation(node, code);
  if (current_stream_ == before) raise_error("join of no relation");
  return *current_stream_;
}

void ttm_compiler_t::compile_join(cell_word_t node, code_list_t& code) {
  // The operands are compiled in order, so the code opens the left stream, then the right one and
  // then the join over both.
  cstream_t& left = compile_operand(ttm_operand(node, 1), code);
  cstream_t& right = compile_operand(ttm_operand(node, 2), code);
  cstream_t& stream = add_stream<join_cstream_t>(left, right);
  emit(code, vm_op::open_stream);
  emit_word(code, &stream);
}

void ttm_compiler_t::compile_joinx(cell_word_t node, code_list_t& code) {
  const cell_word_t options = ttm_operand(node, 2);
  // Options that are not a text become an empty text, which has no type property and so ends in
  // the error for an unknown type.
  const std::u16string text(value_cell_type(options) == kCellText ? text_literal(options) : std::u16string_view());
  param_list_t properties(text.c_str());
  const char16_t* type = properties.get(u"type");
  if (!type) raise_error("unknown JOINX type");
  if (std::u16string_view(type) != u"simple-spatial-intersect") raise_error("illegal JOINX type");
  const auto relations = ttm_array_values(ttm_operand(node, 1));
  if (relations.size() != 2) raise_error("illegal relations list in SSPX join, only 2 sources are allowed");
  cstream_t& first = compile_operand(relations[0], code);
  cstream_t& second = compile_operand(relations[1], code);
  cstream_t& stream = add_stream<joinx_sspx_cursor_t>(first, second);
  emit(code, vm_op::open_stream);
  emit_word(code, &stream);
}

void ttm_compiler_t::compile_plan_operands(index_plan_t& plan) {
  // The codes run parallel to the plan's values: block i computes value i. Clearing first keeps
  // the two aligned if the plan has been compiled before.
  plan.codes.clear();
  for (size_t i = 0; i < plan.values.size(); ++i) {
    code_list_t value;
    compile_expression(plan.values[i], value);
    // A missing or zero wanted type leaves the operand in the type its expression has.
    const int wanted = i < plan.value_types.size() ? plan.value_types[i] : 0;
    const int type = pop_type();
    if (wanted != 0) emit_coercion(value, type, wanted);
    plan.codes.push_back(finish_block(std::move(value)));
  }
  // Plans nest, and the operands of the inner plans are compiled in the same name scope as the
  // outer ones.
  for (auto& sub : plan.subs) compile_plan_operands(*sub);
}

void ttm_compiler_t::compile_chew(cell_word_t node, code_list_t& code) {
  compile_relation(ttm_operand(node, 1), code);
  cstream_t* source = current_stream_;
  if (!source) raise_error("chew of no relation");
  chew_cstream_t& chew = add_stream<chew_cstream_t>(*source);
  // The scope is the source and not the new stream, so heading expressions and hooks read the
  // incoming columns. The variables declared below are reached through the variable context and
  // stay declared after this scope ends.
  stream_lookup_ctx_t context(*this, *source);
  push_lookup(context);
  try {
    const cell_word_t heading = ttm_operand(node, 2);
    for (cell_word_t item : ttm_array_values(heading ? ttm_operand(heading, 2) : 0)) {
      const int item_kind = ttm_node_kind(item);
      if (item_kind == 2 || item_kind == 3) {
        chew.add_source_column(name_text(item));
      } else if (item_kind == 6) {
        const cell_word_t type_value = ttm_operand(item, 2);
        const int type = is_integer(type_value) && type_value != 0 ? cell_int(type_value) : 0;
        if (type < 1 || type > 10) raise_error("variable of invalid type");
        ttm_variable_t& variable = declare_variable(name_text(ttm_operand(item, 1)), type);
        // No compute block: the column shows whatever is in the variable's cell, which statements
        // in the hooks can assign.
        chew.add_variable_column(variable.name, type, &variable.cell, nullptr);
      } else if (item_kind == 13) {
        const auto targets = ttm_array_values(ttm_operand(item, 1));
        if (targets.empty()) raise_error("illegal colname in chew");
        const std::u16string_view name = name_text(targets[0]);
        code_list_t value;
        // The expression is compiled before its variable is declared, since the variable takes its
        // type from it. A use of the same name inside the expression thus means an earlier column
        // or variable and not the new one.
        compile_expression(ttm_operand(item, 2), value);
        const int type = pop_type();
        if (type < 1 || type > 12) raise_error("variable of invalid type");
        ttm_variable_t& variable = declare_variable(name, type);
        code_list_t compute;
        emit(compute, vm_op::push_var_ref);
        emit_word(compute, &variable.cell);
        // The value's code is placed behind the reference push that the store needs below it.
        // Moving it is harmless to its jumps, because they hold distances and not positions.
        compute.insert(compute.end(), value.begin(), value.end());
        emit(compute, store_handler(type_class_of(type)));
        if (vm_handler_t free = free_handler(type)) emit(compute, free);
        emit(compute, vm_op::pop);
        chew.add_variable_column(variable.name, type, &variable.cell, finish_block(std::move(compute)));
      } else {
        raise_error("illegal colname in chew");
      }
    }
    // Hooks are compiled after the heading, so their statements can name the variables declared
    // there.
    const auto hooks = ttm_array_values(ttm_operand(node, 3));
    if (!hooks.empty()) {
      chew_cstream_t::hooks_t compiled;
      for (cell_word_t hook : hooks) {
        if (hook == 0 || ttm_node_kind(hook) != 42) continue;
        code_list_t body;
        for (cell_word_t statement : ttm_array_values(ttm_operand(hook, 2))) compile_statement_node(statement, body);
        const code_word_t* block = finish_block(std::move(body));
        const std::u16string_view hook_name = name_text(ttm_operand(hook, 1));
        // A repeated hook name replaces the earlier block. A hook with another name is compiled
        // too, so errors in it are raised, but its block is not attached.
        if (hook_name == u"init")
          compiled.init = block;
        else if (hook_name == u"finit")
          compiled.finit = block;
        else if (hook_name == u"begin")
          compiled.begin = block;
        else if (hook_name == u"end")
          compiled.end = block;
        else if (hook_name == u"row")
          compiled.row = block;
      }
      chew.set_hooks(compiled);
    }
  } catch (...) {
    pop_lookup();
    throw;
  }
  pop_lookup();
  emit(code, vm_op::open_stream);
  emit_word(code, &chew);
}

void ttm_compiler_t::emit_close(cstream_t* top, code_list_t& code) {
  // The streams close as soon as the rows run out; the close block closes them when the
  // statement is abandoned before that.
  emit(code, vm_op::close_stream);
  emit_word(code, top);
  code_list_t close;
  emit(close, vm_op::close_stream);
  emit_word(close, top);
  close_blocks_.push_back(finish_block(std::move(close)));
}

void ttm_compiler_t::add_select_results(cstream_t& top) {
  const int n = top.column_count();
  for (int i = 0; i < n; ++i) {
    const std::u16string_view name = top.column_name(i);
    // Result columns are added for all columns of the stream, including those that the test below
    // leaves disabled.
    add_result(name, top.column_type(i));
    const int j = top.find_column(name);
    // Column 0, a name that is not found and object id columns are not enabled here.
    if (j > 0 && top.column_type(j) != kTypeObjectId) top.enable_column(j, true);
  }
}

}  // namespace qzd

namespace qzd {

// Compiles an expression over the current row of a stream into a block that leaves one value of
// the wanted type. It serves the conditions and assigned values of updates and deletes.
const code_word_t* ttm_compiler_t::compile_row_block(cstream_t& stream, cell_word_t expression, int type) {
  stream_lookup_ctx_t columns(*this, stream);
  push_lookup(columns);
  code_list_t block;
  try {
    compile_expression(expression, block);
  } catch (...) {
    pop_lookup();
    throw;
  }
  pop_lookup();
  emit_coercion(block, pop_type(), type);
  return finish_block(std::move(block));
}

void ttm_compiler_t::compile_write(int kind, cell_word_t node, code_list_t& code) {
  const auto targets = ttm_array_values(ttm_operand(node, 1));
  query_table_t* table = targets.empty() ? nullptr : schema_.find_table(name_text(targets[0]));
  if (!table) raise_error(kind == 16 ? "delete from inexistent table" : "update of inexistent table");
  // Each changed row's id comes back as a row, as an insert's new ids do.
  const size_t result_column = results_.size();
  add_result(u"ObjectID", 3);
  // The target's name node is itself a valid relation, so compiling it gives a stream over the
  // whole table; the condition is applied by the write and not by a restriction stream.
  compile_relation(targets[0], code);
  cstream_t* source = current_stream_;
  if (!source) raise_error("select from inexistent object");
  ttm_write_t& write = writes_.emplace_back();
  write.result_column = result_column;
  write.table = table;
  write.source = source;
  // Updates keep the columns they do not assign, so every column is read.
  for (int i = 0; i < source->column_count(); ++i) source->enable_column(i, true);
  // The condition is coerced to type 2, an integer. Without a condition operand no test block is
  // made.
  if (const cell_word_t condition = ttm_operand(node, 2)) write.condition = compile_row_block(*source, condition, 2);
  if (kind == 17) {
    for (cell_word_t item : ttm_array_values(ttm_operand(node, 3))) {
      if (ttm_node_kind(item) != 6) raise_error("inexistent column in update");
      const std::u16string_view name = name_text(ttm_operand(item, 1));
      int column = -1;
      for (int c = 0; c < table->column_count() && column < 0; ++c)
        if (table->column_name(c) == name) column = c;
      if (column < 0) raise_error("inexistent column in update");
      // Columns and values grow together: values[i] computes what goes into columns[i], already
      // coerced to that column's type.
      write.columns.push_back(column);
      write.values.push_back(compile_row_block(*source, ttm_operand(item, 2), table->column_type(column)));
    }
  }
  emit(code, kind == 16 ? vm_op::delete_rows : vm_op::update_rows);
  emit_word(code, &write);
  emit_close(source, code);
}

}  // namespace qzd

namespace qzd {

void ttm_compiler_t::compile_table_def(cell_word_t node, code_list_t& code) {
  // The definition is filled while compiling and the code carries just its address, so the record
  // must stay in place until the code has run.
  ttm_table_def_t& def = table_defs_.emplace_back();
  def.name = name_text(ttm_operand(node, 1));
  const cell_word_t heading = ttm_operand(node, 2);
  // The word may be null, an inline integer or a keyword, none of which has a node kind to read,
  // so these tests come before it.
  if (heading == 0 || is_inline_word(heading) || is_keyword(heading) || ttm_node_kind(heading) != 5)
    raise_error("variable of invalid type");
  for (cell_word_t item : ttm_array_values(ttm_operand(heading, 2))) {
    if (ttm_node_kind(item) != 6) raise_error("variable of invalid type");
    const cell_word_t type_value = ttm_operand(item, 2);
    const int type = is_integer(type_value) && type_value != 0 ? cell_int(type_value) : 0;
    // Table columns may have types up to 12, whereas declared variables stop at 10.
    if (type < 1 || type > 12) raise_error("variable of invalid type");
    def.columns.emplace_back(std::u16string(name_text(ttm_operand(item, 1))), type);
  }
  for (cell_word_t key : ttm_array_values(ttm_operand(node, 3))) {
    std::vector<std::u16string>& names = def.keys.emplace_back();
    for (cell_word_t column : ttm_array_values(key)) names.emplace_back(name_text(column));
  }
  // The table is created when the code runs, but names are looked up while compiling, so other
  // statements of the same program cannot find it in the schema yet.
  emit(code, vm_op::create_table);
  emit_word(code, &def);
}

}  // namespace qzd

namespace qzd {

namespace {

// The value of a property in a "name=value;" text (empty when absent).
std::u16string option_value(std::u16string_view options, std::u16string_view name) {
  // Example: in "type=routing;name=x" the first pair ends at 12 and its equals sign is at 4, so
  // asking for type gives "routing". The first match wins, names are compared exactly, pieces
  // without an equals sign are skipped and a value may contain further equals signs.
  size_t pos = 0;
  while (pos < options.size()) {
    size_t end = options.find(u';', pos);
    if (end == std::u16string_view::npos) end = options.size();
    const std::u16string_view pair = options.substr(pos, end - pos);
    const size_t eq = pair.find(u'=');
    if (eq != std::u16string_view::npos && pair.substr(0, eq) == name) return std::u16string(pair.substr(eq + 1));
    pos = end + 1;
  }
  return {};
}

}  // namespace

void ttm_compiler_t::compile_index_def(cell_word_t node, code_list_t& code) {
  ttm_index_def_t& def = index_defs_.emplace_back();
  if (const cell_word_t name = ttm_operand(node, 1)) def.name = name_text(name);
  if (const cell_word_t options = ttm_operand(node, 3)) def.options = text_literal(options);
  if (option_value(def.options, u"type") == u"routing") {
    // Declared before the tables are visited, so that the row hooks compiled below can assign
    // these names. The definition keeps the cells' addresses, through which the assigned values
    // can be read at run time.
    def.length = &declare_variable(u"$LENGTH$", 6).cell;
    def.route_class = &declare_variable(u"$CLASS$", 2).cell;
    def.direction = &declare_variable(u"$DIRECTION$", 2).cell;
  }
  for (cell_word_t element : ttm_array_values(ttm_operand(node, 2))) {
    if (element == 0 || ttm_node_kind(element) != 11) continue;
    ttm_index_def_t::table_t& t = def.tables.emplace_back();
    t.name = name_text(ttm_operand(element, 1));
    query_table_t* table = schema_.find_table(t.name);
    if (!table) raise_error("attempt to make index for an inexistent table");
    // The stream is not opened by emitted code; it is handed over inside the definition.
    t.stream = &add_stream<table_cstream_t>(*table);
    for (cell_word_t column : ttm_array_values(ttm_operand(element, 2))) {
      const std::u16string_view name = name_text(column);
      const int number = t.stream->find_column(name);
      // Column 0 is refused along with names that are not found, so an index is built over columns
      // numbered from 1.
      if (number <= 0) raise_error("attempt to make index for an inexistent column");
      t.column_names.emplace_back(name);
      // The names, numbers and types are parallel lists in the order in which the index lists its
      // columns.
      t.columns.push_back(number);
      t.types.push_back(t.stream->column_type(number));
      t.stream->enable_column(number, true);
    }
    // Of the hooks only the last one named "row" runs, with the table's columns in scope.
    cell_word_t row_hook = 0;
    for (cell_word_t hook : ttm_array_values(ttm_operand(element, 4)))
      if (hook != 0 && ttm_node_kind(hook) == 42 && name_text(ttm_operand(hook, 1)) == u"row") row_hook = hook;
    if (row_hook) {
      // The table's columns are in scope for this hook alone. The context is a local object, so it
      // is popped on both paths before the block is stored.
      stream_lookup_ctx_t columns(*this, *t.stream);
      push_lookup(columns);
      code_list_t body;
      try {
        for (cell_word_t statement : ttm_array_values(ttm_operand(row_hook, 2))) compile_statement_node(statement, body);
      } catch (...) {
        pop_lookup();
        throw;
      }
      pop_lookup();
      t.hook = finish_block(std::move(body));
    }
  }
  // One instruction covers all tables of the index, so it is emitted after the loop, when their
  // streams and hooks have been collected in the definition.
  emit(code, vm_op::create_index);
  emit_word(code, &def);
}

}  // namespace qzd

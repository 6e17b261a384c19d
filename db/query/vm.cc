#include "db/query/vm.h"

#include "core/blob.h"
#include "core/buffer_allocator.h"
#include "core/engine_error.h"
#include "core/str.h"
#include "db/catalog/http_request.h"
#include "db/query/builtin_registry.h"
#include "db/query/value_ops.h"

namespace qzd {

using sunvex::blob_t;
using sunvex::str_t;

int type_class_of(int type_code) {
  switch (type_code) {
    case 1:
    case 2:
      return kClassInt32;
    case 3:
    case 4:
      return kClassInt64;
    case 5:
    case 6:
      return kClassDouble;
    case 7:
      return kClassString;
    case 8:
      return kClassShape;
    case 9:
    case 12:
      return kClassBlob;
    case 10:
      return kClassRaster;
    default:
      return -1;
  }
}

void free_cell_value(vm_cell_t& cell, int type_class) {
  switch (type_class) {
    case kClassString:
      delete cell.ptr<str_t>();
      break;
    case kClassBlob:
      delete cell.ptr<blob_t>();
      break;
    case kClassShape:
    case kClassRaster:
      delete cell.ptr<vm_object_t>();
      break;
    default:
      return;
  }
  cell.bits = 0;
  cell.owner = cell_owner_t::none;
}

void free_owned_value(vm_cell_t& cell) {
  if (cell.bits != 0) {
    switch (cell.owner) {
      case cell_owner_t::string:
        delete cell.ptr<str_t>();
        break;
      case cell_owner_t::blob:
        delete cell.ptr<blob_t>();
        break;
      case cell_owner_t::object:
        delete cell.ptr<vm_object_t>();
        break;
      case cell_owner_t::none:
        return;
    }
  }
  cell.bits = 0;
  cell.owner = cell_owner_t::none;
}

// --- statement budget ----------------------------------------------------------------------

void statement_budget_t::charge(int64_t n) {
  bytes += n;
  if (bytes > 0 && static_cast<uint64_t>(bytes) > byte_limit) raise_bytes();
}

void statement_budget_t::raise_steps() {
  exceeded = true;
  raise_error(kStepBudgetExceeded);
}

void statement_budget_t::raise_bytes() {
  exceeded = true;
  raise_error(kByteBudgetExceeded);
}

namespace {

thread_local statement_budget_t* t_statement_budget = nullptr;

// Strings and byte buffers: each block carries its size ahead of it, so that the running
// statement's budget is charged what a block really takes and credited when it is freed.
// Past the budget a request is refused, which the string and buffer types report as
// std::bad_alloc.
class metered_buffer_allocator_t final : public BufferAllocator {
 public:
  static constexpr uint32_t kHeader = 16;  // keeps the blocks 16-byte aligned
  explicit metered_buffer_allocator_t(BufferAllocator* inner) : inner_(inner) {}

  void* alloc(uint32_t size) override {
    if (size > UINT32_MAX - kHeader) return nullptr;
    const uint32_t whole = size + kHeader;
    statement_budget_t* budget = t_statement_budget;
    if (budget && budget->bytes + int64_t{whole} > 0 &&
        static_cast<uint64_t>(budget->bytes + int64_t{whole}) > budget->byte_limit) {
      budget->exceeded = true;
      return nullptr;
    }
    auto* block = static_cast<uint8_t*>(inner_->alloc(whole));
    if (!block) return nullptr;
    std::memcpy(block, &whole, sizeof whole);
    if (budget) budget->bytes += whole;
    return block + kHeader;
  }

  void free(void* p) override {
    if (!p) return;
    uint8_t* block = static_cast<uint8_t*>(p) - kHeader;
    uint32_t whole = 0;
    std::memcpy(&whole, block, sizeof whole);
    if (statement_budget_t* budget = t_statement_budget) budget->bytes -= whole;
    inner_->free(block);
  }

 private:
  BufferAllocator* inner_;
};

BufferAllocator* metered(BufferAllocator* inner) {
  // Lives as long as the process: records made through it may be freed while it exits.
  return new metered_buffer_allocator_t(inner);
}

// Strings and byte buffers made without an allocator of their own go through the meter.
[[maybe_unused]] const bool g_metered_defaults = [] {
  install_default_allocators();  // first, so that the core's own installation changes nothing
  str_t::set_default_allocator(metered(default_string_allocator()));
  blob_t::set_default_allocator(metered(default_blob_allocator()));
  return true;
}();

}  // namespace

statement_budget_t* current_statement_budget() { return t_statement_budget; }

statement_budget_scope_t::statement_budget_scope_t(statement_budget_t* budget) : previous_(t_statement_budget) {
  t_statement_budget = budget;
}

statement_budget_scope_t::~statement_budget_scope_t() { t_statement_budget = previous_; }

void charge_statement_bytes(int64_t n) {
  if (statement_budget_t* budget = t_statement_budget) budget->charge(n);
}

void release_statement_bytes(int64_t n) {
  if (statement_budget_t* budget = t_statement_budget) budget->release(n);
}

void copy_cell_value(vm_cell_t& cell, int type_class) {
  switch (type_class) {
    case kClassString:
      if (const auto* text = cell.ptr<str_t>()) cell.set_ptr(new str_t(*text));
      return;
    case kClassBlob:
      if (const auto* blob = cell.ptr<blob_t>()) cell.set_ptr(new blob_t(*blob));
      return;
    case kClassShape:
    case kClassRaster:
      cell.bits = 0;
      cell.null = 1;
      return;
    default:
      return;
  }
}

vm_t::vm_t()
    : stack_(std::make_unique<vm_cell_t[]>(kStackCells)),
      returns_(std::make_unique<const code_word_t*[]>(kReturnDepth)) {}

vm_t::~vm_t() = default;

void vm_t::release_stack() {
  for (size_t i = 0; i < top_; ++i) free_owned_value(stack_[i]);
  top_ = 0;
  return_top_ = 0;
}

vm_cell_t& vm_t::push() {
  if (top_ >= kStackCells) raise_error("value stack overflow");
  vm_cell_t& c = stack_[top_++];
  c = vm_cell_t{};
  return c;
}

void vm_t::pop() {
  if (top_ == 0) raise_error("value stack underflow");
  --top_;
}

void vm_t::set_depth(size_t depth) {
  if (depth > kStackCells) raise_error("value stack overflow");
  top_ = depth;
}

vm_cell_t& vm_t::top(size_t below) {
  if (below >= top_) raise_error("value stack underflow");
  return stack_[top_ - 1 - below];
}

void vm_t::enter(const code_word_t* block, const code_word_t* continuation) {
  if (return_top_ >= kReturnDepth) raise_error("return stack overflow");
  returns_[return_top_++] = continuation;
  go_to(block);
}

int vm_t::interrupt() {
  const int previous = state_;
  state_ = kInterrupted;
  return previous;
}

int vm_t::loop(size_t return_base) {
  for (;;) {
    // Checked before the end of a block too: an interrupt from a block's last instruction
    // still stops the run (and a resume finishes the block).
    if (state_ == kInterrupted) return kInterrupted;
    if (*ip_ != 0) {
      if (++budget_->steps > budget_->step_limit) budget_->raise_steps();
      jumped_ = false;
      reinterpret_cast<vm_handler_t>(*ip_)(*this);
      if (!jumped_) ++ip_;
      if (state_ == kDone) return kDone;
      continue;
    }
    if (return_top_ == return_base) {
      state_ = kDone;
      return kDone;
    }
    ip_ = returns_[--return_top_];
  }
}

int vm_t::run(const code_word_t* block) {
  state_ = kRunning;
  ip_ = block;
  if (!block) {
    state_ = kDone;
    return kDone;
  }
  return loop(0);
}

int vm_t::run_resumable(const code_word_t* from, const code_word_t** stopped) {
  *stopped = nullptr;
  if (!from) return kDone;
  const code_word_t* saved_ip = ip_;
  const int saved_state = state_;
  const bool saved_jumped = jumped_;
  const size_t saved_returns = return_top_;
  state_ = kRunning;
  ip_ = from;
  const int result = loop(return_top_);
  if (result == kInterrupted) *stopped = ip_;
  // A hook that stops inside a nested block leaves its continuations behind; the resume
  // starts at the stopped word, so they are dropped rather than left to the outer code.
  return_top_ = saved_returns;
  ip_ = saved_ip;
  state_ = saved_state;
  jumped_ = saved_jumped;
  return result;
}

int vm_t::run_nested(const code_word_t* block) {
  if (!block) return kDone;
  const code_word_t* saved_ip = ip_;
  const int saved_state = state_;
  const bool saved_jumped = jumped_;
  state_ = kRunning;
  ip_ = block;
  const int result = loop(return_top_);
  ip_ = saved_ip;
  state_ = saved_state;
  jumped_ = saved_jumped;
  return result;
}

void vm_row_t::clear() {
  for (size_t i = 0; i < cells.size(); ++i) free_cell_value(cells[i], type_class_of(types[i]));
  cells.clear();
  types.clear();
  ready = false;
  first_column = 0;
}

namespace vm_op {

namespace {

bool is_true(const vm_cell_t& c) { return !c.null && c.i32() != 0; }

}  // namespace

void push_const(vm_t& vm) {
  const auto* constant = reinterpret_cast<const vm_cell_t*>(vm.operand());
  vm.push() = *constant;
}

void push_int(vm_t& vm) {
  const auto value = static_cast<int32_t>(vm.operand());
  vm.push().set_i32(value);
}

void push_string_const(vm_t& vm) {
  const auto* constant = reinterpret_cast<const vm_cell_t*>(vm.operand());
  vm.operand();  // the type code, 7
  const str_t* text = constant->ptr<str_t>();
  vm_cell_t& c = vm.push();
  c.set_ptr(new str_t(text ? *text : str_t()));
}

void push_var_ref(vm_t& vm) {
  const auto variable = vm.operand();
  vm.push().bits = variable;
}

void push_param(vm_t& vm) {
  const auto* param = reinterpret_cast<const vm_param_t*>(vm.operand());
  // The cell gets its own string, blob or shape: whoever frees the pushed value (a
  // statement, a tuple stream when it closes) must not free the parameter's.
  vm_cell_t& c = vm.push();
  copy_typed_value(param->cell, param->type, c);
}

void pop(vm_t& vm) { vm.pop(); }

void free_string(vm_t& vm) { free_cell_value(vm.top(), kClassString); }
void free_shape(vm_t& vm) { free_cell_value(vm.top(), kClassShape); }
void free_blob(vm_t& vm) { free_cell_value(vm.top(), kClassBlob); }
void free_raster(vm_t& vm) { free_cell_value(vm.top(), kClassRaster); }

void jump_if_false(vm_t& vm) {
  const code_word_t* self = vm.ip();
  const auto offset = vm.operand();
  if (!is_true(vm.top())) vm.go_to(self + offset + 1);
}

void jump_if_true(vm_t& vm) {
  const code_word_t* self = vm.ip();
  const auto offset = vm.operand();
  const vm_cell_t& c = vm.top();
  if (c.null || c.i32() != 0) vm.go_to(self + offset + 1);
}

namespace {

template <class Op>
void combine(vm_t& vm, Op op) {
  const vm_cell_t right = vm.top();
  vm_cell_t& left = vm.top(1);
  if (left.null || right.null) {
    left.null = 1;
  } else {
    left.set_i32(op(left.i32() != 0, right.i32() != 0) ? 1 : 0);
  }
  vm.pop();
}

}  // namespace

void logical_and(vm_t& vm) { combine(vm, [](bool a, bool b) { return a && b; }); }
void logical_or(vm_t& vm) { combine(vm, [](bool a, bool b) { return a || b; }); }
void logical_xor(vm_t& vm) { combine(vm, [](bool a, bool b) { return a != b; }); }

void logical_not(vm_t& vm) {
  vm_cell_t& c = vm.top();
  c.set_i32(c.i32() == 0 ? 1 : 0);
}

// The truth tests read a cell's low 32 bits; a string, blob, shape or raster operand of
// AND, OR, XOR, NOT or a WHILE condition is first made a plain number (is there an object),
// and what it owned is freed here, since no later instruction would.
void owned_truth(vm_t& vm) {
  vm_cell_t& c = vm.top();
  if (c.owner == cell_owner_t::none) return;
  const bool object = c.bits != 0;
  free_owned_value(c);
  c.set_i32(object ? 1 : 0);
}

void call_builtin(vm_t& vm) {
  const auto* entry = reinterpret_cast<const builtin_entry_t*>(vm.operand());
  const size_t cells = static_cast<size_t>(entry->cells);
  if (cells > vm.depth()) raise_error("value stack underflow");
  vm_cell_t* args = vm.cells() + (vm.depth() - cells);
  vm_cell_t result;
  entry->handler(&result, vm, args);
  // Arguments are popped from the last to the first, each freed by its parameter's type; a
  // parameter of any type (0) has a type tag cell above its argument.
  for (size_t i = entry->param_types.size(); i-- > 0;) {
    int type = entry->param_types[i];
    if (type == 0) {
      type = vm.top().i32();
      vm.pop();
    }
    free_cell_value(vm.top(), type_class_of(type));
    vm.pop();
  }
  vm.push() = result;
}

void if_else(vm_t& vm) {
  const code_word_t* self = vm.ip();
  const auto* then_block = reinterpret_cast<const code_word_t*>(vm.operand());
  const auto* else_block = reinterpret_cast<const code_word_t*>(vm.operand());
  const bool condition = is_true(vm.top());
  vm.pop();
  const code_word_t* chosen = condition ? then_block : else_block;
  if (chosen) vm.enter(chosen, self + 3);
}

void while_loop(vm_t& vm) {
  const code_word_t* self = vm.ip();
  const auto* condition_block = reinterpret_cast<const code_word_t*>(vm.operand());
  const auto* body = reinterpret_cast<const code_word_t*>(vm.operand());
  const size_t depth = vm.depth();
  vm.run_nested(condition_block);
  if (vm.depth() != depth + 1) raise_error("while condition left no value");
  const bool condition = is_true(vm.top());
  vm.pop();
  if (condition && body) vm.enter(body, self);
}

void nop(vm_t&) {}

}  // namespace vm_op

}  // namespace qzd

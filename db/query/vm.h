// Virtual machine of the query language: threaded code over a value stack.
//
// Code block: an array of pointer-sized words ending with a 0 word. An instruction is the
// address of its handler followed by its inline operands (integers, addresses of cells,
// parameter records, registry entries or nested blocks, jump offsets in words).
//
// Value cell (16 bytes): the value in the first 8 bytes (a 32-bit integer sign-extended, a
// 64-bit integer, a double, or a pointer to an owned object: str_t for strings, blob_t for
// blobs, a vm_object_t for shapes and rasters), then the null flag (1 = null).
//
// Type classes group the column type codes: 0 int32 (1, 2), 1 int64 (3, 4), 2 double
// (5, 6), 3 string (7), 4 shape (8), 5 blob (9, 12), 6 raster (10).
//
// The value stack holds 256 cells and the return stack 256 continuations; code that would
// go beyond either, or pop an empty stack, stops with an engine error.
//
// Budget: every run counts its instructions against a statement budget (steps), and the
// strings and byte buffers made while a statement runs, with the page output, the integer
// hash tables and the temporary lists of copies and joins, count against its byte budget.
// Past either the statement ends with an engine error. A cell also notes which kind of
// object it owns, so that a run abandoned by an error frees what its stack still holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace sunvex {
class str_t;
class blob_t;
}  // namespace sunvex

namespace qzd {

class query_schema_t;
class cli_request_t;
class cstream_t;
class http_request_t;

using code_word_t = intptr_t;
class vm_t;
using vm_handler_t = void (*)(vm_t&);

inline constexpr int kClassInt32 = 0;
inline constexpr int kClassInt64 = 1;
inline constexpr int kClassDouble = 2;
inline constexpr int kClassString = 3;
inline constexpr int kClassShape = 4;
inline constexpr int kClassBlob = 5;
inline constexpr int kClassRaster = 6;
inline constexpr int kClassCount = 7;

// The type class of a column type code, or -1 when it has none.
int type_class_of(int type_code);

class vm_object_t;

// What a cell's pointer owns (set by the typed `set_ptr`; numbers and plain addresses own
// nothing).
enum class cell_owner_t : uint8_t { none, string, blob, object };

struct vm_cell_t {
  int64_t bits = 0;
  uint8_t null = 0;
  cell_owner_t owner = cell_owner_t::none;

  int32_t i32() const { return static_cast<int32_t>(bits); }
  int64_t i64() const { return bits; }
  double real() const {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  template <class T>
  T* ptr() const {
    return reinterpret_cast<T*>(static_cast<intptr_t>(bits));
  }
  void set_i32(int32_t v) {
    bits = v;
    owner = cell_owner_t::none;
  }
  void set_i64(int64_t v) {
    bits = v;
    owner = cell_owner_t::none;
  }
  void set_real(double d) {
    std::memcpy(&bits, &d, sizeof d);
    owner = cell_owner_t::none;
  }
  // An address the cell does not own (a variable, a stream).
  void set_ptr(const void* p) {
    bits = static_cast<int64_t>(reinterpret_cast<intptr_t>(p));
    owner = cell_owner_t::none;
  }
  // Objects the cell owns.
  void set_ptr(const sunvex::str_t* p) {
    set_ptr(static_cast<const void*>(p));
    owner = cell_owner_t::string;
  }
  void set_ptr(const sunvex::blob_t* p) {
    set_ptr(static_cast<const void*>(p));
    owner = cell_owner_t::blob;
  }
  void set_ptr(const vm_object_t* p) {
    set_ptr(static_cast<const void*>(p));
    owner = cell_owner_t::object;
  }
};

// Frees what the cell owns by its owner note (nothing for numbers and plain addresses).
void free_owned_value(vm_cell_t& cell);

// Objects that cells of the shape and raster classes own.
class vm_object_t {
 public:
  virtual ~vm_object_t() = default;
};

// Frees the object a cell of the class owns and clears the pointer (the flag stays).
void free_cell_value(vm_cell_t& cell, int type_class);

// Gives the cell a copy of the object it points to (strings and blobs); a shape or raster,
// which cannot be copied here, leaves the cell null.
void copy_cell_value(vm_cell_t& cell, int type_class);

// A statement parameter: its type code and current value.
struct vm_param_t {
  int type = 0;
  vm_cell_t cell;
};

// The row a row-producing instruction wrote: a type code and an owned cell per column.
// `ready` marks a row the statement produced (a run may also stop for a callback), and
// `first_column` is the statement result column the row's first cell stands for.
struct vm_row_t {
  std::vector<int> types;
  std::vector<vm_cell_t> cells;
  bool ready = false;
  size_t first_column = 0;
  vm_row_t() = default;
  vm_row_t(const vm_row_t&) = delete;
  vm_row_t& operator=(const vm_row_t&) = delete;
  ~vm_row_t() { clear(); }
  // Frees the cells' values and empties the row.
  void clear();
};

// What one statement may spend, shared by the machines of the statement and of the texts
// it runs through "exec". Steps are instructions run; bytes are the strings and byte
// buffers made while the statement runs (net of those freed) plus what its page output,
// hash tables and temporary lists hold.
struct statement_budget_t {
  static constexpr uint64_t kDefaultSteps = 100'000'000;
  static constexpr uint64_t kDefaultBytes = uint64_t{256} << 20;

  uint64_t step_limit = kDefaultSteps;
  uint64_t byte_limit = kDefaultBytes;
  uint64_t steps = 0;
  int64_t bytes = 0;
  // Set when a limit was passed, so that a failure further down ("out of memory", an
  // "exec" that turned the error into text) is reported as the budget's.
  bool exceeded = false;
  // How deep "exec" runs texts inside texts.
  int exec_depth = 0;
  // What the statement made that ends with it: the integer hash tables of "hti_alloc" by
  // handle, and the transactions "__start_trx" began.
  std::map<int64_t, std::unordered_map<int32_t, int32_t>> hti_tables;
  int64_t next_hti = 1;
  std::vector<uint32_t> transactions;

  // Starts a new execution's count.
  void reset() {
    steps = 0;
    bytes = 0;
    exceeded = false;
  }
  // Counts bytes held; past the limit raises "statement memory budget exceeded".
  void charge(int64_t n);
  void release(int64_t n) { bytes -= n; }
  // Raises the engine error of the budget that was passed.
  [[noreturn]] void raise_steps();
  [[noreturn]] void raise_bytes();
};

inline constexpr char kStepBudgetExceeded[] = "statement step budget exceeded";
inline constexpr char kByteBudgetExceeded[] = "statement memory budget exceeded";

// The budget the statement running on this thread counts its bytes against (null when
// none runs): strings and byte buffers made by this thread are counted while it is set,
// and refused past its limit (std::bad_alloc).
statement_budget_t* current_statement_budget();
class statement_budget_scope_t {
 public:
  explicit statement_budget_scope_t(statement_budget_t* budget);
  ~statement_budget_scope_t();
  statement_budget_scope_t(const statement_budget_scope_t&) = delete;
  statement_budget_scope_t& operator=(const statement_budget_scope_t&) = delete;

 private:
  statement_budget_t* previous_;
};
// Counts bytes against the running statement's budget, when one runs on this thread.
void charge_statement_bytes(int64_t n);
void release_statement_bytes(int64_t n);

class vm_t {
 public:
  static constexpr size_t kStackCells = 256;
  static constexpr size_t kReturnDepth = 256;
  static constexpr int kRunning = 1;
  static constexpr int kInterrupted = 2;
  static constexpr int kDone = 3;

  vm_t();
  ~vm_t();
  vm_t(const vm_t&) = delete;
  vm_t& operator=(const vm_t&) = delete;

  // Runs from the given word until the code ends (3) or stops for a row or a callback
  // (2); resume with run(ip()). A null block is done at once.
  int run(const code_word_t* block);
  // Runs a block in the middle of an instruction; ip and state are kept, the block's result
  // cells stay on the value stack for the caller.
  int run_nested(const code_word_t* block);
  // As run_nested, starting at any word of a block; `stopped` receives the word the run
  // stopped on (where a resume continues), or null when the code ran to its end.
  int run_resumable(const code_word_t* from, const code_word_t** stopped);
  // Stops the run before its next instruction; answers the previous state.
  int interrupt();

  int state() const { return state_; }

  // The budget the machine counts its steps against (its own unless it runs a text of
  // another statement through "exec", which shares the caller's).
  statement_budget_t* budget() { return budget_; }
  void share_budget(statement_budget_t* budget) { budget_ = budget ? budget : &own_budget_; }
  bool owns_budget() const { return budget_ == &own_budget_; }
  // Frees what the value stack's cells own and empties it (a run abandoned by an error).
  void release_stack();

  // The page output of a server page (the request object whose memory stream takes the
  // text of the page built-ins), or null.
  http_request_t* page = nullptr;
  // The transaction the statement's streams read under (opaque to the machine), the session
  // the statement runs for and the statement's server cursor (0 when none).
  void* transaction = nullptr;
  uint32_t session = 0;
  uint32_t cursor = 0;
  // The last row written by a row-producing instruction.
  vm_row_t row;
  // The schema the statement runs on, and the reply the running request writes (for the
  // built-ins that compile statements or write rows themselves); either may be null.
  query_schema_t* schema = nullptr;
  cli_request_t* reply = nullptr;
  // The page output that "http_bra" made (what `page` points at while a page runs).
  std::unique_ptr<http_request_t> own_page;
  // The request a served page writes into (its memory stream and its parameters): set
  // before such a page runs, "http_bra" takes it instead of making its own.
  http_request_t* page_output = nullptr;
  const code_word_t* ip() const { return ip_; }

  // --- handler services ----------------------------------------------------------------
  // The next operand word (ip moves onto it).
  code_word_t operand() { return *++ip_; }
  // Continue at `target` (the run loop does not step past it).
  void go_to(const code_word_t* target) {
    ip_ = target;
    jumped_ = true;
  }
  // Enter a block; its 0 word continues at `continuation`.
  void enter(const code_word_t* block, const code_word_t* continuation);
  // A new cell on top (zeroed, not null).
  vm_cell_t& push();
  void pop();
  // The cell `below` cells under the top (0 is the top).
  vm_cell_t& top(size_t below = 0);
  size_t depth() const { return top_; }
  // Moves the stack top to `depth` (cells above it are left as they are).
  void set_depth(size_t depth);
  // Set by a native procedure (a row callback whose caller wants no more rows) to end the
  // statement: the row being delivered is the last one.
  bool end_requested = false;
  // The CHEW stream whose row hook is running (set and cleared by that stream).
  cstream_t* current_chew = nullptr;
  vm_cell_t* cells() { return stack_.get(); }

 private:
  int loop(size_t return_base);

  statement_budget_t own_budget_;
  statement_budget_t* budget_ = &own_budget_;
  std::unique_ptr<vm_cell_t[]> stack_;
  size_t top_ = 0;
  std::unique_ptr<const code_word_t*[]> returns_;
  size_t return_top_ = 0;
  const code_word_t* ip_ = nullptr;
  int state_ = kDone;
  bool jumped_ = false;
};

// Instructions that are no operator of a type class.
namespace vm_op {
void push_const(vm_t& vm);         // operand: constant cell
void push_int(vm_t& vm);           // operand: 32-bit integer
void push_string_const(vm_t& vm);  // operands: constant string cell, type 7
void push_var_ref(vm_t& vm);       // operand: variable cell
void push_param(vm_t& vm);         // operand: parameter record
void pop(vm_t& vm);
void free_string(vm_t& vm);
void free_shape(vm_t& vm);
void free_blob(vm_t& vm);
void free_raster(vm_t& vm);
void jump_if_false(vm_t& vm);  // operand: offset in words from this instruction
void jump_if_true(vm_t& vm);
void logical_and(vm_t& vm);
void logical_or(vm_t& vm);
void logical_xor(vm_t& vm);
void logical_not(vm_t& vm);
void owned_truth(vm_t& vm);  // an owned value becomes 1 (0 for no object), null stays null
void call_builtin(vm_t& vm);  // operand: registry entry
void if_else(vm_t& vm);       // operands: then block, else block (either may be null)
void while_loop(vm_t& vm);    // operands: condition block, body block
void nop(vm_t& vm);
}  // namespace vm_op

// The word of an instruction's handler.
inline code_word_t op_word(vm_handler_t handler) { return reinterpret_cast<code_word_t>(handler); }

}  // namespace qzd

// test-label: query threads
// Virtual machine, value operations and the built-in registry: hand-assembled code blocks
// run through their states, the operator and conversion tables, null rules and the bounds
// of the stacks.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/blob.h"
#include "db/catalog/http_request.h"
#include "core/str.h"
#include "db/query/builtin_registry.h"
#include "db/query/shape_clip.h"
#include "db/query/value_ops.h"
#include "db/query/vm.h"

namespace qzd {

using sunvex::blob_t;
using sunvex::str_t;
namespace {

// A small assembler: instructions with inline operands; blocks keep stable addresses.
class program_t {
 public:
  using block = std::vector<code_word_t>;
  // The reference stays valid while more blocks are added, because emplace_back on a deque does
  // not move existing elements. The words inside a block can still move while that block grows.
  block& new_block() { return blocks_.emplace_back(); }
  // The operands must match what the handler reads, and nothing is checked here. With one operand
  // missing, the machine would take the next handler word as data.
  static void op(block& b, vm_handler_t h, std::initializer_list<code_word_t> operands = {}) {
    b.push_back(op_word(h));
    b.insert(b.end(), operands);
  }
  // Closes the block with a zero word and returns its entry address. Call it once the block is
  // complete: a later op may reallocate the vector and leave the returned address dangling.
  static const code_word_t* end(block& b) {
    b.push_back(0);
    return b.data();
  }
  // Copies the cell but not a string it points to, so whoever made the string still has to free
  // it. The returned address goes into code as an operand, which is why it must not move when
  // further constants are added.
  vm_cell_t* constant(vm_cell_t c) { return &constants_.emplace_back(c); }

 private:
  std::deque<block> blocks_;
  std::deque<vm_cell_t> constants_;
};

code_word_t word(const void* p) { return reinterpret_cast<code_word_t>(p); }

vm_cell_t int_cell(int32_t v) {
  vm_cell_t c;
  c.set_i32(v);
  return c;
}
vm_cell_t int64_cell(int64_t v) {
  vm_cell_t c;
  c.set_i64(v);
  return c;
}
vm_cell_t real_cell(double v) {
  vm_cell_t c;
  c.set_real(v);
  return c;
}
vm_cell_t null_cell() {
  vm_cell_t c;
  c.null = 1;
  return c;
}

// A value of a test case: the cell and its column type code; strings as text.
struct value_t {
  int type;
  vm_cell_t cell;
  // When set, evaluate builds the string from it and ignores cell. A type 7 value without text,
  // such as null_of(7), is pushed from its cell instead.
  const char16_t* text = nullptr;
};
value_t i32(int32_t v) { return {2, int_cell(v)}; }
value_t i64(int64_t v) { return {3, int64_cell(v)}; }
value_t dbl(double v) { return {6, real_cell(v)}; }
value_t txt(const char16_t* s) { return {7, {}, s}; }
value_t null_of(int type) { return {type, null_cell()}; }

// For string results, read text and not the pointer in cell: evaluate frees the string before it
// returns, so that pointer is stale by then. If evaluate catches an error, error holds the message
// and cell keeps its initial state.
struct result_t {
  vm_cell_t cell;
  int type = 0;
  std::string error;
  std::u16string text;
};

// Runs left op right as the compiler emits it and reads the result.
result_t evaluate(binary_op op, const value_t& left, const value_t& right) {
  result_t r;
  vm_t vm;
  program_t p;
  auto& b = p.new_block();
  // Keeps the operand strings alive for the whole run, since the code refers to them through
  // constant cells. They are released on return, apart from the result string, which is freed
  // separately.
  std::vector<std::unique_ptr<str_t>> owned;
  const auto push = [&](const value_t& v) {
    if (v.text) {
      vm_cell_t c;
      c.set_ptr(owned.emplace_back(std::make_unique<str_t>(v.text)).get());
      program_t::op(b, vm_op::push_string_const, {word(p.constant(c)), 7});
    } else {
      program_t::op(b, vm_op::push_const, {word(p.constant(v.cell))});
    }
  };
  // Planning is inside the try as well as running, so an operator rejected for its types and a
  // division that fails at run time both end up in error.
  try {
    push(left);
    push(right);
    const binary_plan_t plan = plan_binary(op, left.type, right.type);
    // Both operands are already on the stack here, so one conversion handler can bring the pair to
    // a common class before the operator runs. It is null when the operands need no conversion.
    if (plan.convert) program_t::op(b, plan.convert);
    program_t::op(b, plan.op);
    r.type = plan.result_type;
    EXPECT_EQ(vm.run(program_t::end(b)), vm_t::kDone);
    r.cell = vm.top();
    // A null string result has no string to read, hence the pointer test. The text has to be
    // copied out before the free.
    if (type_class_of(r.type) == kClassString && r.cell.ptr<str_t>()) {
      r.text = std::u16string(r.cell.ptr<str_t>()->view());
      free_cell_value(vm.top(), kClassString);
    }
  } catch (const char* message) {
    r.error = message;
  }
  return r;
}

TEST(VmValues, ArithmeticAndComparisons) {
  // Integer results wrap: 2147483647 + 1 gives -2147483648, and so does dividing the minimum by
  // -1. Real comparison is tolerant, but not by distance alone: 1.0 equals 1.0000001, while
  // 0.9999999999 differs from 1.0 although it is nearer. Text against a number compares as text,
  // so "10" is not greater than 9. The last case is a string cell with no string and no null flag,
  // which equals the empty string.
  struct {
    binary_op op;
    value_t left, right;
    int type;
    double value;  // compared as the result class reads it
  } cases[] = {
      {binary_op::divide, i32(7), i32(2), 2, 3},
      {binary_op::divide, i32(-7), i32(2), 2, -3},
      {binary_op::divide, i32(std::numeric_limits<int32_t>::min()), i32(-1), 2, -2147483648.0},
      {binary_op::add, i32(2147483647), i32(1), 2, -2147483648.0},
      {binary_op::multiply, i64(3000000000), i32(3), 3, 9000000000.0},
      {binary_op::subtract, dbl(1.5), i32(2), 6, -0.5},
      {binary_op::divide, i32(1), dbl(4), 6, 0.25},
      {binary_op::equal, dbl(0.1 + 0.2), dbl(0.3), 2, 1},
      {binary_op::equal, dbl(1.0), dbl(1.0000001), 2, 1},
      {binary_op::equal, dbl(1.0), dbl(1.001), 2, 0},
      {binary_op::equal, dbl(0.9999999999), dbl(1.0), 2, 0},
      {binary_op::greater, dbl(1.0000001), dbl(1.0), 2, 0},
      {binary_op::greater_equal, dbl(1.0), dbl(1.0000001), 2, 1},
      {binary_op::less, i32(1), dbl(1.5), 2, 1},
      {binary_op::not_equal, i64(5), i32(5), 2, 0},
      {binary_op::greater, txt(u"10"), i32(9), 2, 0},
      {binary_op::less_equal, txt(u"abc"), txt(u"abd"), 2, 1},
      {binary_op::equal, txt(u""), {7, vm_cell_t{}}, 2, 1},
  };
  for (const auto& c : cases) {
    const result_t r = evaluate(c.op, c.left, c.right);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.cell.null, 0);
    // Reading through the accessor of the result's class matters, as the cell holds an int, a long
    // or a double. The expected values are small enough for a double to hold exactly, 9000000000
    // included.
    switch (type_class_of(r.type)) {
      case kClassInt32: EXPECT_EQ(r.cell.i32(), c.value); break;
      case kClassInt64: EXPECT_EQ(r.cell.i64(), c.value); break;
      default: EXPECT_EQ(r.cell.real(), c.value);
    }
  }
}

TEST(VmValues, StringsNullsAndFailures) {
  EXPECT_EQ(evaluate(binary_op::add, i32(1), txt(u"a")).text, u"1a");
  EXPECT_EQ(evaluate(binary_op::add, txt(u"x"), dbl(0.5)).text, u"x0.5");
  EXPECT_EQ(evaluate(binary_op::add, i64(-12345678901), txt(u"")).text, u"-12345678901");
  // A null on either side makes the result null, in comparisons and string concatenation too: null
  // = 1 answers null, not false.
  EXPECT_EQ(evaluate(binary_op::add, null_of(2), i32(1)).cell.null, 1);
  EXPECT_EQ(evaluate(binary_op::equal, null_of(2), i32(1)).cell.null, 1);
  EXPECT_EQ(evaluate(binary_op::add, null_of(7), txt(u"a")).cell.null, 1);
  EXPECT_EQ(evaluate(binary_op::less, txt(u"a"), null_of(7)).cell.null, 1);
  // The message names the class the operands are brought to, not the type of the divisor: 1.0 / 0
  // with an integer zero reports a double zero divide.
  struct {
    binary_op op;
    value_t left, right;
    const char* error;
  } failures[] = {
      {binary_op::divide, i32(1), i32(0), "integer zero divide"},
      {binary_op::divide, i64(1), i64(0), "long zero divide"},
      {binary_op::divide, dbl(1.0), i32(0), "double zero divide"},
      {binary_op::multiply, i32(2), txt(u"a"), "type mismatch N1"},
      {binary_op::subtract, txt(u"a"), txt(u"b"), "type mismatch N1"},
      {binary_op::equal, {8, vm_cell_t{}}, i32(1), "unresolved type conversion N3"},
      {binary_op::add, {11, vm_cell_t{}}, i32(1), "unsupported type conversion"},
  };
  for (const auto& f : failures) EXPECT_EQ(evaluate(f.op, f.left, f.right).error, f.error);
  EXPECT_THROW(plan_negate(7), const char*);
  // Equal types need no conversion and give a null handler, so callers have to test for it before
  // calling.
  EXPECT_EQ(plan_coercion(2, 2), nullptr);
  EXPECT_THROW(plan_coercion(8, 2), const char*);
}

// Converts the top cell and reads it back.
vm_cell_t convert(vm_cell_t cell, int from_type, int to_type) {
  vm_t vm;
  vm.push() = cell;
  plan_coercion(from_type, to_type)(vm);
  return vm.top();
}

// Takes ownership: the string is deleted after copying, so use it once per cell. A cell without a
// string reads as empty text.
std::u16string take_text(vm_cell_t c) {
  auto* s = c.ptr<str_t>();
  std::u16string t = s ? std::u16string(s->view()) : u"";
  delete s;
  return t;
}

// The string goes with the cell. The tests pass it straight to convert and keep no pointer with
// which to free it.
vm_cell_t text_cell(const char16_t* s) {
  vm_cell_t c;
  c.set_ptr(new str_t(s));
  return c;
}

TEST(VmValues, Conversions) {
  EXPECT_EQ(take_text(convert(int_cell(-42), 2, 7)), u"-42");
  EXPECT_EQ(take_text(convert(int64_cell(-9000000000000000000), 3, 7)), u"-9000000000000000000");
  EXPECT_EQ(take_text(convert(real_cell(0.1), 6, 7)), u"0.1");
  EXPECT_EQ(take_text(convert(real_cell(1e20), 6, 7)), u"1e+20");
  // Reals are written with up to 15 significant digits, so 1/3 stops after fifteen threes, while
  // 0.1 stays short.
  EXPECT_EQ(take_text(convert(real_cell(1.0 / 3), 6, 7)), u"0.333333333333333");
  EXPECT_EQ(convert(real_cell(-2.7), 6, 2).i32(), -2);
  // Out-of-range values clamp to the nearest limit instead of wrapping, and NaN becomes 0. Text
  // follows the same rule: -99999999999 clamps as a 32-bit integer below but fits in 64 bits.
  EXPECT_EQ(convert(real_cell(1e300), 6, 2).i32(), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(convert(real_cell(NAN), 6, 3).i64(), 0);
  EXPECT_EQ(convert(int_cell(-3), 2, 6).real(), -3.0);
  // Parsing skips leading blanks and stops at the first character that does not belong to the
  // number, so "  42abc" gives 42 and text without digits gives 0.
  EXPECT_EQ(convert(text_cell(u"  42abc"), 7, 2).i32(), 42);
  EXPECT_EQ(convert(text_cell(u"abc"), 7, 2).i32(), 0);
  EXPECT_EQ(convert(text_cell(u"-99999999999"), 7, 2).i32(), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(convert(text_cell(u"-99999999999"), 7, 3).i64(), -99999999999);
  EXPECT_EQ(convert(text_cell(u"2.5e2x"), 7, 6).real(), 250.0);
  // Numeric conversions keep the null flag.
  vm_cell_t n = null_cell();
  EXPECT_EQ(convert(n, 2, 6).null, 1);
  // String to blob and back.
  vm_cell_t b = convert(text_cell(u"h\u00e9"), 7, 9);
  ASSERT_NE(b.ptr<blob_t>(), nullptr);
  // The blob holds UTF-8: one byte for h and two for the accented letter.
  EXPECT_EQ(b.ptr<blob_t>()->size(), 3u);
  EXPECT_EQ(take_text(convert(b, 9, 7)), u"h\u00e9");
}

// --- run loop ---------------------------------------------------------------------------

std::atomic<int> g_calls{0};
// Adds its first argument to the shared counter and returns the running total, so a test can tell
// from g_calls whether the call was reached and with what value. Reset the counter before relying
// on it.
vm_cell_t* count_call(vm_cell_t* result, vm_t&, vm_cell_t* args) {
  g_calls += args[0].i32();
  result->set_i32(g_calls);
  return result;
}

TEST(Vm, InterruptStopsAfterTheCallAndResumes) {
  builtin_register(u"test_count", kBuiltinProcedure, 2, {{u"n", 2}}, count_call);
  const builtin_entry_t* interrupt = builtin_lookup(u"__INTERRUPT");
  const builtin_entry_t* count = builtin_lookup(u"Test_Count");
  ASSERT_NE(interrupt, nullptr);
  ASSERT_NE(count, nullptr);
  program_t p;
  auto& b = p.new_block();
  // The interrupting call still leaves its result on the stack, which is why depth is 1 after the
  // first run. The pop that follows it runs only after resuming.
  program_t::op(b, vm_op::call_builtin, {word(interrupt)});
  program_t::op(b, vm_op::pop);
  program_t::op(b, vm_op::push_int, {5});
  program_t::op(b, vm_op::call_builtin, {word(count)});
  program_t::op(b, vm_op::pop);
  g_calls = 0;
  vm_t vm;
  EXPECT_EQ(vm.run(program_t::end(b)), vm_t::kInterrupted);
  EXPECT_EQ(g_calls, 0);
  EXPECT_EQ(vm.depth(), 1u);
  // Resuming from ip continues behind the interrupting call: pop its result, push 5, call the
  // counter and pop again. The block must still be alive, since ip points into it.
  EXPECT_EQ(vm.run(vm.ip()), vm_t::kDone);
  EXPECT_EQ(g_calls, 5);
  EXPECT_EQ(vm.depth(), 0u);
  EXPECT_EQ(vm.run(nullptr), vm_t::kDone);
}

TEST(Vm, BranchesAndLoops) {
  // if with a null condition takes the else block; true takes the then block.
  for (const auto& [condition, expected] : {std::pair{null_cell(), 2}, {int_cell(7), 1}, {int_cell(0), 2}}) {
    program_t p;
    vm_cell_t var;
    auto& then_b = p.new_block();
    // A store takes the variable's address below the value and leaves the stored value on top. The
    // pop after it is what brings the depth back to zero.
    program_t::op(then_b, vm_op::push_var_ref, {word(&var)});
    program_t::op(then_b, vm_op::push_int, {1});
    program_t::op(then_b, store_handler(kClassInt32));
    program_t::op(then_b, vm_op::pop);
    auto& else_b = p.new_block();
    program_t::op(else_b, vm_op::push_var_ref, {word(&var)});
    program_t::op(else_b, vm_op::push_int, {2});
    program_t::op(else_b, store_handler(kClassInt32));
    program_t::op(else_b, vm_op::pop);
    auto& main = p.new_block();
    program_t::op(main, vm_op::push_const, {word(p.constant(condition))});
    // The then block comes first, the else block second. Both are closed here, so nothing may be
    // appended to them afterwards.
    program_t::op(main, vm_op::if_else, {word(program_t::end(then_b)), word(program_t::end(else_b))});
    vm_t vm;
    EXPECT_EQ(vm.run(program_t::end(main)), vm_t::kDone);
    EXPECT_EQ(var.i32(), expected);
    EXPECT_EQ(vm.depth(), 0u);
  }
  // i := 0; while i < 5: i := i + 1. A null condition never enters the body.
  for (const bool null_condition : {false, true}) {
    program_t p;
    vm_cell_t i = int_cell(0);
    // Counts entries into the body apart from i, so the null-condition run can show that the body
    // was not entered. In the normal run i passes through 0 to 4, giving five passes.
    vm_cell_t passes = int_cell(0);
    auto& cond = p.new_block();
    if (null_condition) {
      program_t::op(cond, vm_op::push_const, {word(p.constant(null_cell()))});
    } else {
      program_t::op(cond, load_handler(kClassInt32), {word(&i)});
      program_t::op(cond, vm_op::push_int, {5});
      program_t::op(cond, binary_handler(binary_op::less, kClassInt32));
    }
    auto& body = p.new_block();
    for (vm_cell_t* v : {&i, &passes}) {
      program_t::op(body, vm_op::push_var_ref, {word(v)});
      program_t::op(body, load_handler(kClassInt32), {word(v)});
      program_t::op(body, vm_op::push_int, {1});
      program_t::op(body, binary_handler(binary_op::add, kClassInt32));
      program_t::op(body, store_handler(kClassInt32));
      program_t::op(body, vm_op::pop);
    }
    auto& main = p.new_block();
    // The condition block leaves one value, which the loop consumes before each decision. A
    // leftover cell per pass would show up in the final depth.
    program_t::op(main, vm_op::while_loop, {word(program_t::end(cond)), word(program_t::end(body))});
    vm_t vm;
    EXPECT_EQ(vm.run(program_t::end(main)), vm_t::kDone);
    EXPECT_EQ(passes.i32(), null_condition ? 0 : 5);
    EXPECT_EQ(vm.depth(), 0u);
  }
}

TEST(Vm, ShortCircuitJumpsKeepTheLeftValue) {
  // a AND b as the compiler writes it: a; jump_if_false over b and the AND; b; and.
  struct {
    vm_cell_t a, b;
    int null;
    int32_t value;
  } cases[] = {
      {int_cell(0), int_cell(1), 0, 0}, {int_cell(3), int_cell(1), 0, 1},
      {int_cell(3), null_cell(), 1, 0}, {null_cell(), int_cell(1), 1, 0},
  };
  for (const auto& c : cases) {
    program_t p;
    auto& b = p.new_block();
    program_t::op(b, vm_op::push_const, {word(p.constant(c.a))});
    // The distance counts from the operand word itself. That word has index 3, so 3 + 4 = 7 lands
    // on the closing zero, past the two words of the second push and the one word of the AND.
    // Adding code in between means changing this number.
    program_t::op(b, vm_op::jump_if_false, {4});
    program_t::op(b, vm_op::push_const, {word(p.constant(c.b))});
    program_t::op(b, vm_op::logical_and);
    vm_t vm;
    EXPECT_EQ(vm.run(program_t::end(b)), vm_t::kDone);
    ASSERT_EQ(vm.depth(), 1u);
    EXPECT_EQ(vm.top().null, c.null);
    if (!c.null) {
      // Only truth is compared, because a short-circuited result is the left operand as it stood,
      // not a normalised 0 or 1.
      EXPECT_EQ(vm.top().i32() != 0, c.value != 0);
    }
  }
}

TEST(Vm, StacksAreBounded) {
  program_t p;
  auto& pushes = p.new_block();
  // The inclusive bound makes one push more than the stack has cells, so the last one has to fail.
  for (size_t i = 0; i <= vm_t::kStackCells; ++i) program_t::op(pushes, vm_op::push_int, {1});
  vm_t vm;
  try {
    vm.run(program_t::end(pushes));
    ADD_FAILURE();
  } catch (const char* m) {
    EXPECT_STREQ(m, "value stack overflow");
  }
  auto& pops = p.new_block();
  program_t::op(pops, vm_op::pop);
  vm_t vm2;
  EXPECT_THROW(vm2.run(program_t::end(pops)), const char*);
  // A block that enters itself: the return stack fills up.
  auto& self = p.new_block();
  // The branch consumes this value on each entry, so the value stack stays level and the return
  // stack is the one to fill up.
  program_t::op(self, vm_op::push_int, {1});
  program_t::op(self, vm_op::if_else, {0, 0});
  const code_word_t* start = program_t::end(self);
  // Index 3 is the then address, after push_int, its operand and the if_else word. The block's own
  // address is known only once it is closed, so it is patched in place; appending now could move
  // the words.
  self[3] = word(start);
  vm_t vm3;
  try {
    vm3.run(start);
    ADD_FAILURE();
  } catch (const char* m) {
    EXPECT_STREQ(m, "return stack overflow");
  }
}

TEST(Vm, StoresKeepTheirOwnStrings) {
  program_t p;
  vm_cell_t var;
  vm_cell_t c;
  c.set_ptr(new str_t(u"abc"));
  auto& b = p.new_block();
  program_t::op(b, vm_op::push_var_ref, {word(&var)});
  program_t::op(b, vm_op::push_string_const, {word(p.constant(c)), 7});
  program_t::op(b, store_handler(kClassString));
  // Frees the string left by the store without removing its cell, hence the separate pop. The
  // variable must hold its own copy by then, or the load below would read freed memory.
  program_t::op(b, vm_op::free_string);
  program_t::op(b, vm_op::pop);
  program_t::op(b, load_handler(kClassString), {word(&var)});
  vm_t vm;
  EXPECT_EQ(vm.run(program_t::end(b)), vm_t::kDone);
  ASSERT_EQ(vm.depth(), 1u);
  EXPECT_EQ(vm.top().ptr<str_t>()->view(), u"abc");
  EXPECT_NE(vm.top().ptr<str_t>(), var.ptr<str_t>());
  // Three separate strings remain: the loaded copy, the variable's and the constant's. Each has to
  // be freed by the test.
  free_cell_value(vm.top(), kClassString);
  free_cell_value(var, kClassString);
  free_cell_value(c, kClassString);
}

// --- registry ------------------------------------------------------------------------------

vm_cell_t* any_type_call(vm_cell_t* result, vm_t&, vm_cell_t* args) {
  // args: the value, its type tag, then the count.
  result->set_i32(args[1].i32() * 100 + args[2].i32());
  return result;
}

TEST(BuiltinRegistry, NamesSignaturesAndArguments) {
  EXPECT_EQ(builtin_lookup(u"print"), builtin_lookup(u"PRINT"));
  EXPECT_EQ(builtin_lookup(u"no_such_builtin"), nullptr);
  const builtin_entry_t* ft = builtin_lookup(u"ft_contains");
  ASSERT_NE(ft, nullptr);
  EXPECT_EQ(ft->kind, kBuiltinIndexPredicate);
  EXPECT_EQ(ft->arity, 2);

  builtin_register(u"my_callback_1", kBuiltinProcedure, 2, {{u"p", 3}, {u"a", 7}}, count_call);
  const builtin_entry_t* first = builtin_lookup(u"my_callback_1");
  builtin_register(u"my_callback_1", kBuiltinProcedure, 2, {{u"p", 3}, {u"a", 7}}, any_type_call);
  EXPECT_EQ(builtin_lookup(u"my_callback_1"), first);  // same signature: updated in place
  EXPECT_EQ(first->handler, any_type_call);
  // The extra parameter changes the signature, so a new entry takes over the name. Changing the
  // old one in place would break compiled code, which carries the entry's address as its operand
  // and has pushed arguments for the old arity.
  builtin_register(u"my_callback_1", kBuiltinProcedure, 2, {{u"p", 3}, {u"a", 7}, {u"b", 8}}, count_call);
  const builtin_entry_t* second = builtin_lookup(u"my_callback_1");
  EXPECT_NE(second, first);
  EXPECT_EQ(first->arity, 2);  // the old entry stays valid for statements holding it
  EXPECT_EQ(second->arity, 3);

  // A parameter of any type is followed by its type tag; the machine frees the string.
  builtin_register(u"test_any", kBuiltinProcedure, 2, {{u"v", 0}, {u"n", 2}}, any_type_call);
  const builtin_entry_t* any = builtin_lookup(u"test_any");
  // Two parameters take three cells: the value, its type tag and the count.
  EXPECT_EQ(any->cells, 3);
  program_t p;
  vm_cell_t s;
  s.set_ptr(new str_t(u"x"));
  auto& b = p.new_block();
  program_t::op(b, vm_op::push_string_const, {word(p.constant(s)), 7});
  // The tag has to follow its value directly. With type 7 and count 4 the handler returns 7 * 100
  // + 4 = 704, which shows that both arrived in the right cells.
  program_t::op(b, vm_op::push_int, {7});
  program_t::op(b, vm_op::push_int, {4});
  program_t::op(b, vm_op::call_builtin, {word(any)});
  vm_t vm;
  EXPECT_EQ(vm.run(program_t::end(b)), vm_t::kDone);
  ASSERT_EQ(vm.depth(), 1u);
  EXPECT_EQ(vm.top().i32(), 704);
  // The machine released the argument it pushed; the constant's own string is still the test's to
  // free.
  free_cell_value(s, kClassString);
}

TEST(BuiltinRegistry, HashTablesGoThroughCheckedHandles) {
  // The budget plays two parts: it is charged for the memory, and it identifies the statement that
  // may use the handle.
  statement_budget_t owner;
  const int64_t h = hti::alloc(owner);
  EXPECT_TRUE(hti::set(owner, h, 5, 7));
  int32_t v = 0;
  EXPECT_TRUE(hti::get(owner, h, 5, &v));
  EXPECT_EQ(v, 7);
  EXPECT_FALSE(hti::get(owner, h, 6, &v));
  // One table and one entry are charged. Freeing the table gives back both, and the old handle is
  // then refused for free, get and set alike.
  EXPECT_EQ(owner.bytes, hti::kHtiTableBytes + hti::kHtiEntryBytes);
  EXPECT_TRUE(hti::free(owner, h));
  EXPECT_EQ(owner.bytes, 0);
  EXPECT_FALSE(hti::free(owner, h));
  EXPECT_FALSE(hti::get(owner, h, 5, &v));
  EXPECT_FALSE(hti::set(owner, h, 5, 7));
  EXPECT_FALSE(hti::get(owner, 0x7FFFFFFF12345678, 1, &v));
  // Another statement's tables are not reachable by the same number.
  statement_budget_t other;
  const int64_t mine = hti::alloc(owner);
  EXPECT_FALSE(hti::get(other, mine, 5, &v));
  EXPECT_FALSE(hti::set(other, mine, 5, 7));
}

TEST(BuiltinRegistry, ThreadsRegisterAndLookUpTogether) {
  std::vector<std::thread> threads;
  std::atomic<int> found{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &found] {
      const std::u16string name = u"my_callback_t" + std::u16string(1, static_cast<char16_t>(u'0' + t));
      for (int i = 0; i < 200; ++i) {
        // After a thread's first pass, registering the same signature again updates the existing
        // entry, so updates run alongside lookups from the other threads.
        builtin_register(name, kBuiltinProcedure, 2, {{u"p", 3}}, count_call);
        if (builtin_lookup(name) && builtin_lookup(u"print")) ++found;
      }
    });
  }
  for (auto& th : threads) th.join();
  // Four threads of 200 passes each, counted when both the thread's own name and the shared print
  // are found.
  EXPECT_EQ(found, 800);
}

}  // namespace
}  // namespace qzd

namespace qzd {
namespace {

TEST(BuiltinRegistry, PageOutput) {
  // A tag starts a new line, indented by one &nbsp; per open level. The self-closing tag sits at
  // level 1 without raising it, and the closing tag returns to level 0.
  EXPECT_EQ(http_encode_text(u"<a><b/></a>"), u"\n&lt;a&gt;\n&nbsp;&lt;b/&gt;\n&lt;/a&gt;");
  EXPECT_EQ(http_encode_text(u"a \"&\""), u"a&nbsp;&quot;&amp;&quot;");
  // A closing tag with nothing open stays at level 0 instead of going below it.
  EXPECT_EQ(http_encode_text(u"</x>"), u"\n&lt;/x&gt;");
  vm_t vm;
  vm_cell_t arg;
  arg.set_ptr(new sunvex::str_t(u"<p>"));
  vm_cell_t r;
  builtin_lookup(u"http_puts")->handler(&r, vm, &arg);  // no page: nothing happens
  http_request_t page(nullptr, 0);
  vm.page = &page;
  // Puts appends the text raw and the encoder appends it escaped to the same page. The page text
  // checked below therefore also shows that the earlier call without a page left nothing behind.
  builtin_lookup(u"http_puts")->handler(&r, vm, &arg);
  builtin_lookup(u"HTTP_ENCODE")->handler(&r, vm, &arg);
  EXPECT_EQ(page.page_text(), u"<p>\n&lt;p&gt;");
  builtin_lookup(u"http_get_param")->handler(&r, vm, &arg);
  // Without a parsed request the answer is an empty string object, not a null pointer, and it
  // still has to be freed.
  EXPECT_EQ(r.ptr<sunvex::str_t>()->view(), u"");
  free_cell_value(r, kClassString);
  // Handlers called directly leave their argument alone, so one string served several calls and is
  // freed here, before the cell is reused.
  free_cell_value(arg, kClassString);
  // The page request's parameters, when it has parsed a request line.
  http_request_t request(u"GET /p?x=1&name=a%20b HTTP/1.1", 0);
  ASSERT_NE(request.parse_request(), nullptr);
  vm.page = &request;
  arg.set_ptr(new sunvex::str_t(u"name"));
  builtin_lookup(u"http_get_param")->handler(&r, vm, &arg);
  EXPECT_EQ(r.ptr<sunvex::str_t>()->view(), u"a b");
  free_cell_value(r, kClassString);
  free_cell_value(arg, kClassString);
}

}  // namespace
}  // namespace qzd

namespace qzd {
namespace {

TEST(VmValues, ShapeStoresAndLoadsCopy) {
  vm_t vm;
  vm_cell_t variable;
  auto* value = new shape_value_t();
  ASSERT_TRUE(value->shape.create(1, 1, 0, 0, 0));
  vm.push().set_ptr(&variable);
  // The cell is read back as vm_object_t, so the pointer has to go in as that base type and not as
  // shape_value_t.
  vm.push().set_ptr(static_cast<vm_object_t*>(value));
  store_handler(kClassShape)(vm);
  ASSERT_EQ(vm.depth(), 1u);
  // The variable is examined after this free, so it must hold a copy of its own and not the
  // pointer that was stored.
  free_cell_value(vm.top(), kClassShape);  // the statement frees the stored value
  vm.pop();
  auto* own = dynamic_cast<shape_value_t*>(variable.ptr<vm_object_t>());
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->shape.type(), 1);
  // A block written out by hand: the load handler, the variable's address as its operand and the
  // closing zero.
  const code_word_t code[] = {op_word(load_handler(kClassShape)), reinterpret_cast<code_word_t>(&variable), 0};
  EXPECT_EQ(vm.run(code), vm_t::kDone);
  auto* loaded = dynamic_cast<shape_value_t*>(vm.top().ptr<vm_object_t>());
  ASSERT_NE(loaded, nullptr);
  // Loading copies as well, so the loaded shape and the variable's are freed separately.
  EXPECT_NE(loaded, own);
  EXPECT_EQ(loaded->shape.type(), 1);
  free_cell_value(vm.top(), kClassShape);
  free_cell_value(variable, kClassShape);
}

}  // namespace
}  // namespace qzd

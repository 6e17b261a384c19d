// test-label: query
// Scalar functions of the query language, called through the registry as the machine calls
// them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/str.h"
#include "db/query/builtin_registry.h"
#include "db/query/scalar_functions.h"

namespace qzd {
namespace {

using sunvex::str_t;

// One argument in a form the test tables can write: type 7 reads text, type 6 reads number as a
// real, and other codes read number as a 32-bit integer.
struct arg_t {
  int type;
  double number;
  const char16_t* text;
  bool null;
};
// A double holds every 32-bit integer exactly, so even -2147483648 survives the cast back in
// call().
arg_t I(int v) { return {2, static_cast<double>(v), nullptr, false}; }
arg_t D(double v) { return {6, v, nullptr, false}; }
arg_t T(const char16_t* s) { return {7, 0, s, false}; }
// The text stays nullptr here, so a null string argument allocates no str_t.
arg_t N(int type) { return {type, 0, nullptr, true}; }

struct call_result_t {
  bool null;
  double number;
  std::u16string text;
};

// Calls the function with the argument cells laid out as the machine lays them out.
call_result_t call(const char16_t* name, std::vector<arg_t> args) {
  const builtin_entry_t* e = builtin_lookup(name);
  EXPECT_NE(e, nullptr) << "missing";
  std::vector<vm_cell_t> cells;
  for (size_t i = 0; i < args.size(); ++i) {
    vm_cell_t c;
    c.null = args[i].null;
    if (args[i].type == 7) {
      // The cell owns this new string until the loop after the handler call frees it.
      if (args[i].text) c.set_ptr(new str_t(args[i].text));
    } else if (args[i].type == 6) {
      c.set_real(args[i].number);
    } else {
      c.set_i32(static_cast<int32_t>(args[i].number));
    }
    cells.push_back(c);
    // A parameter declared as type 0 takes a second cell with the argument's type code, so
    // isnull(T(u"")) passes two cells: the string, then 7.
    if (e->param_types[i] == 0) {
      vm_cell_t tag;
      tag.set_i32(args[i].type);
      cells.push_back(tag);
    }
  }
  vm_t vm;
  vm_cell_t r;
  e->handler(&r, vm, cells.data());
  // Here i counts arguments and k counts cells, so k must also skip each tag cell. Arguments are
  // freed before the result is read, so a string result has to be an object of its own.
  for (size_t i = 0, k = 0; i < args.size(); ++i, ++k) {
    if (args[i].type == 7) free_cell_value(cells[k], kClassString);
    if (e->param_types[i] == 0) ++k;
  }
  // A null result leaves number at 0 and text empty, so only the null flag tells it from a real 0.
  call_result_t out{r.null != 0, 0, u""};
  if (!r.null) {
    if (e->result_type == 7) {
      // The text is copied out before its string is freed.
      out.text = std::u16string(r.ptr<str_t>()->view());
      free_cell_value(r, kClassString);
    } else if (e->result_type == 6) {
      out.number = r.real();
    } else {
      out.number = r.i32();
    }
  }
  return out;
}

// Matching ignores case, and escape 0 means no escape character. Codes 33 and 37 are '!' and '%':
// with 37, "a%%b" matches a literal percent sign. An escape at the pattern's end stands for
// itself, so "ab!" matches "ab!" but not "ab".
TEST(ScalarFunctions, Like) {
  struct {
    const char16_t* text;
    const char16_t* pattern;
    int escape;
    bool match;
  } cases[] = {
      {u"abc", u"a%c", 0, true},   {u"ac", u"a%c", 0, true},      {u"ABC", u"a%c", 0, true},
      {u"ac", u"a_c", 0, false},   {u"abc", u"a_c", 0, true},     {u"100%", u"100!%", 33, true},
      {u"1000", u"100!%", 33, false}, {u"a_b", u"a!_b", 33, true}, {u"axb", u"a!_b", 33, false},
      {u"", u"%", 0, true},        {u"", u"_", 0, false},         {u"", u"", 0, true},
      {u"x", u"", 0, false},       {u"abcabd", u"%abd", 0, true}, {u"mississippi", u"%s%s%ippi", 0, true},
      {u"a%b", u"a%%b", 37, true}, {u"ab", u"ab!", 33, false},    {u"ab!", u"ab!", 33, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(like_match(c.text, c.pattern, static_cast<char16_t>(c.escape)), c.match)
        << std::string(c.pattern, c.pattern + std::char_traits<char16_t>::length(c.pattern));
    EXPECT_EQ(call(u"like", {T(c.text), T(c.pattern), I(c.escape)}).number, c.match ? 1 : 0);
  }
  // A null text gives a plain 0, not null; the next line is needed because a null result would
  // also read as 0.
  EXPECT_EQ(call(u"like", {N(7), T(u"%"), I(0)}).number, 0);
  EXPECT_FALSE(call(u"like", {N(7), T(u"%"), I(0)}).null);
  // A pattern that backtracks at every position stays fast on long texts.
  const std::u16string long_text(20000, u'a');
  EXPECT_FALSE(like_match(long_text, u"%a%a%a%a%a%a%a%b", 0));
}

TEST(ScalarFunctions, TextFunctions) {
  EXPECT_EQ(call(u"upper", {T(u"ab\u00e9")}).text, u"AB\u00c9");
  EXPECT_EQ(call(u"LOWER", {T(u"AB")}).text, u"ab");
  EXPECT_EQ(call(u"char_length", {T(u"abc")}).number, 3);
  EXPECT_EQ(call(u"concat", {T(u"ab"), T(u"cd")}).text, u"abcd");
  EXPECT_TRUE(call(u"concat", {T(u"ab"), N(7)}).null);
  // Positions count from zero. A start outside the text, -1 or 7 here, falls back to 0, and a
  // negative length runs to the end.
  EXPECT_EQ(call(u"_substring", {T(u"abcdef"), I(2), I(10)}).text, u"cdef");
  EXPECT_EQ(call(u"_substring", {T(u"abcdef"), I(-1), I(2)}).text, u"ab");
  EXPECT_EQ(call(u"_substring", {T(u"abcdef"), I(7), I(2)}).text, u"ab");
  EXPECT_EQ(call(u"_substring", {T(u"abcdef"), I(1), I(-5)}).text, u"bcdef");
  EXPECT_EQ(call(u"_position", {T(u"cd"), T(u"abcdef")}).number, 2);
  EXPECT_EQ(call(u"_position", {T(u"x"), T(u"abcdef")}).number, -1);
  // Mode 0 trims both ends, 1 the front and 2 the back; mode 5 changes nothing. The second
  // argument is a set of characters, not a prefix.
  EXPECT_EQ(call(u"_trim", {I(0), T(u" -"), T(u"- a b -")}).text, u"a b");
  EXPECT_EQ(call(u"_trim", {I(1), T(u" "), T(u"  a  ")}).text, u"a  ");
  EXPECT_EQ(call(u"_trim", {I(2), T(u" "), T(u"  a  ")}).text, u"  a");
  EXPECT_EQ(call(u"_trim", {I(5), T(u" "), T(u"  a  ")}).text, u"  a  ");
  EXPECT_EQ(call(u"isnull", {N(7)}).number, 1);
  EXPECT_EQ(call(u"isnull", {T(u"")}).number, 0);
  EXPECT_EQ(call(u"isnull", {D(1.5)}).number, 0);
  EXPECT_FALSE(call(u"isnull", {N(2)}).null);
}

TEST(ScalarFunctions, Numbers) {
  EXPECT_TRUE(call(u"andbits", {I(7), I(0)}).null);
  EXPECT_EQ(call(u"andbits", {I(7), I(5)}).number, 5);
  EXPECT_EQ(call(u"mod", {I(-7), I(3)}).number, -1);
  EXPECT_TRUE(call(u"mod", {I(1), I(0)}).null);
  // The smallest integer divided by -1 overflows in C++, so this remainder needs its own handling.
  EXPECT_EQ(call(u"mod", {I(-2147483647 - 1), I(-1)}).number, 0);
  // Halves round up: 22.5 tenths become 23, and 12.5 hundreds become 13. Rounding to even would
  // give 2.2 and 1200.
  EXPECT_EQ(call(u"round", {D(2.25), I(1)}).number, 2.3);
  EXPECT_EQ(call(u"round", {D(1250), I(-2)}).number, 1300);
  // Truncation goes down to the next lower value, not towards zero.
  EXPECT_EQ(call(u"truncate", {D(-1.5), I(0)}).number, -2);
  EXPECT_TRUE(std::isnan(call(u"round", {D(1.5), I(2000000000)}).number));  // no two-billion-step loop
  EXPECT_EQ(call(u"abs", {D(-2)}).number, 2);
  EXPECT_EQ(call(u"sign", {D(-0.5)}).number, -1);
  EXPECT_EQ(call(u"sign", {D(0)}).number, 0);
  EXPECT_EQ(call(u"sign", {D(NAN)}).number, -1);
  EXPECT_EQ(call(u"power", {D(2), D(10)}).number, 1024);
  EXPECT_EQ(call(u"ceiling", {D(1.2)}).number, 2);
  EXPECT_EQ(call(u"floor", {D(-1.2)}).number, -2);
  EXPECT_EQ(call(u"log10", {D(1000)}).number, 3);
  EXPECT_TRUE(call(u"sin", {N(6)}).null);
  // A domain error yields a NaN, while a null argument yields null.
  EXPECT_TRUE(std::isnan(call(u"log", {D(-1)}).number));
}

}  // namespace
}  // namespace qzd

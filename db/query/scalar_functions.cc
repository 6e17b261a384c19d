/*
 * Handlers here each implement one built-in function: they read their arguments from an array of
 * cells, write the result cell passed in and return that same cell. A table ties each handler to
 * its name, parameter types and result type, and one accessor hands the table out. A handler tests
 * its arguments for null before reading their values, and what null leads to differs: a null
 * result, 0, or a value that holds no shape. The handlers share no state, so they can run in any
 * order.
 */
#include "db/query/scalar_functions.h"

#include <cmath>
#include <limits>
#include <vector>

#include "core/blob.h"
#include "core/str.h"
#include "core/unicode.h"
#include "db/query/shape_clip.h"

namespace qzd {

using sunvex::str_t;

namespace {

// Type codes for the table at the end; a handler reads each cell with the accessor of its declared
// type: i32() for kInt, real() for kDouble, text_of for kText.
constexpr int kAny = 0, kInt = 2, kDouble = 6, kText = 7;

bool any_null(const vm_cell_t* args, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (args[i].null) return true;
  return false;
}

vm_cell_t* null_result(vm_cell_t* r) {
  *r = vm_cell_t{};
  r->null = 1;
  return r;
}

vm_cell_t* text_result(vm_cell_t* r, str_t&& s) {
  r->set_ptr(new str_t(std::move(s)));
  return r;
}

// A cell without a string object reads as empty text, so callers that must tell null from empty
// test the null flag first.
str_t text_of(const vm_cell_t& c) {
  const str_t* s = c.ptr<str_t>();
  return s ? *s : str_t();
}

vm_cell_t* isnull_fn(vm_cell_t* r, vm_t&, vm_cell_t* a) {
  r->set_i32(a[0].null ? 1 : 0);
  return r;
}

// A null text or pattern counts as no match, so the result is 0 and never null. A null escape
// becomes 0, which like_match takes as no escape character.
vm_cell_t* like_fn(vm_cell_t* r, vm_t&, vm_cell_t* a) {
  if (a[0].null || a[1].null) {
    r->set_i32(0);
    return r;
  }
  const str_t text = text_of(a[0]), pattern = text_of(a[1]);
  const auto escape = a[2].null ? char16_t{0} : static_cast<char16_t>(a[2].i32());
  r->set_i32(like_match(text.view(), pattern.view(), escape) ? 1 : 0);
  return r;
}

vm_cell_t* upper_fn(vm_cell_t* r, vm_t&, vm_cell_t* a) {
  if (a[0].null) return null_result(r);
  str_t s = text_of(a[0]);
  s.to_upper();
  return text_result(r, std::move(s));
}

vm_cell_t* lower_fn(vm_cell_t* r, vm_t&, vm_cell_t* a) {
  if (a[0].null) return null_result(r);
  str_t s = text_of(a[0]);
  s.to_lower();
  return text_result(r, std::move(s));
}

vm_cell_t* char_length_fn(vm_cell_t* r, vm_t&, vm_cell_t* a) {
  if (a[0].null) return null_result(r);
  r->set_i32(text_of(a[0]).length());
  return r;
}

vm_cell_t* concat_fn(vm_cell_t* r, vm_t&, vm_cell_t* a) {
  if (any_null(a, 2)) return null_result(r);
  return text_result(r, text_of(a[0]) + text_of(a[1]));
}

vm_cell_t* substring_fn(vm_cell_t* r, vm_t&, vm_cell_t* a) {
  if (any_null(a, 3)) return null_result(r);
  const str_t s = text_of(a[0]);
  int from = a[1].i32();
  // The start is zero-based and is brought into range before the remaining length is taken, so
  // that rest cannot be negative. For "abcdef" from 2 with length 10, rest is 4 and the result is
  // "cdef".
  if (from < 0 || from > s.length()) from = 0;
  const int rest = s.length() - from;
  int len = a[2].i32();
  if (len < 0 || len > rest) len = rest;  // a negative length runs to the end
  return text_result(r, s.mid(from, len));
}

vm_cell_t* position_fn(vm_cell_t* r, vm_t&, vm_cell_t* a) {
  if (any_null(a, 2)) return null_result(r);
  const str_t needle = text_of(a[0]), haystack = text_of(a[1]);
  r->set_i32(haystack.find(needle));
  return r;
}

// The first argument picks the ends to trim: 0 both, 1 the front, 2 the back; other values leave
// the text as it is. The pattern is a set of characters, not a prefix: trimming "xyaxby" at both
// ends with the set "xy" gives "axb". Text made only of set characters ends up empty, as the two
// positions cannot cross.
vm_cell_t* trim_fn(vm_cell_t* r, vm_t&, vm_cell_t* a) {
  if (any_null(a, 3)) return null_result(r);
  const int attr = a[0].i32();
  const str_t set = text_of(a[1]);
  const str_t s = text_of(a[2]);
  const std::u16string_view chars = set.view();
  const std::u16string_view v = s.view();
  size_t begin = 0, end = v.size();
  const auto in_set = [&](char16_t c) { return chars.find(c) != std::u16string_view::npos; };
  if (attr == 0 || attr == 1)
    while (begin < end && in_set(v[begin])) ++begin;
  if (attr == 0 || attr == 2)
    while (end > begin && in_set(v[end - 1])) --end;
  return text_result(r, str_t(v.substr(begin, end - begin)));
}

vm_cell_t* andbits_fn(vm_cell_t* r, vm_t&, vm_cell_t* a) {
  // A zero mask gives null, while a non-zero mask that shares no bit with the value gives 0: 12
  // with mask 10 gives 8, 12 with mask 3 gives 0.
  if (any_null(a, 2) || a[1].i32() == 0) return null_result(r);
  r->set_i32(a[0].i32() & a[1].i32());
  return r;
}

vm_cell_t* mod_fn(vm_cell_t* r, vm_t&, vm_cell_t* a) {
  // A zero divisor must leave here, because the remainder by zero is undefined in C++.
  if (any_null(a, 2) || a[1].i32() == 0) return null_result(r);
  // The remainder takes the divider's sign; -2^31 by -1 leaves 0.
  r->set_i32(a[1].i32() == -1 ? 0 : a[0].i32() % a[1].i32());
  return r;
}

// The function is a template argument, so each instance is a plain handler whose address can go
// into the table. Its result is stored unchecked: the logarithm of a negative number is a non-null
// NaN.
template <double (*F)(double)>
vm_cell_t* math_fn(vm_cell_t* r, vm_t&, vm_cell_t* a) {
  if (a[0].null) return null_result(r);
  r->set_real(F(a[0].real()));
  return r;
}

// These wrappers give the template one plain function each, since the library's versions are
// overloaded.
double fabs_(double x) { return std::fabs(x); }
double sin_(double x) { return std::sin(x); }
double cos_(double x) { return std::cos(x); }
double asin_(double x) { return std::asin(x); }
double acos_(double x) { return std::acos(x); }
double tan_(double x) { return std::tan(x); }
double atan_(double x) { return std::atan(x); }
double log_(double x) { return std::log(x); }
double log10_(double x) { return std::log10(x); }
double ceil_(double x) { return std::ceil(x); }
double floor_(double x) { return std::floor(x); }
double sign_(double x) { return x == 0 ? 0.0 : (x > 0 ? 1.0 : -1.0); }

vm_cell_t* power_fn(vm_cell_t* r, vm_t&, vm_cell_t* a) {
  if (any_null(a, 2)) return null_result(r);
  r->set_real(std::pow(a[0].real(), a[1].real()));
  return r;
}

// 10^n by repeated multiplication (a negative n gives the reciprocal). Beyond 400 steps the
// power is already infinite or zero, so the loop stops there.
double power_of_ten(int n) {
  // The clamp comes before the negation, so the smallest int, whose negation would overflow, is
  // never negated.
  const int steps = n < 0 ? (n < -400 ? 400 : -n) : (n > 400 ? 400 : n);
  double p = 1;
  for (int i = 0; i < steps; ++i) p *= 10;
  return n < 0 ? 1 / p : p;
}

// Scales, adds a half, takes the floor and scales back: 2.346 with n = 2 becomes 234.6, then 235,
// then 2.35. Halves go upwards, so with n = 0, 2.5 gives 3 and -2.5 gives -2.
vm_cell_t* round_fn(vm_cell_t* r, vm_t&, vm_cell_t* a) {
  if (any_null(a, 2)) return null_result(r);
  const double p = power_of_ten(a[1].i32());
  r->set_real(std::floor(a[0].real() * p + 0.5) / p);
  return r;
}

vm_cell_t* truncate_fn(vm_cell_t* r, vm_t&, vm_cell_t* a) {
  if (any_null(a, 2)) return null_result(r);
  const double p = power_of_ten(a[1].i32());
  r->set_real(std::floor(a[0].real() * p) / p);
  return r;
}

// A null or computed shape argument gives a result that holds no shape; the result itself is
// never null.
vm_cell_t* clip_shape_fn(vm_cell_t* r, vm_t&, vm_cell_t* a) {
  auto* result = new shape_value_t();
  // The cast also yields null for an object of another class, which then takes the same path as a
  // null argument.
  const auto* source = a[0].null ? nullptr : dynamic_cast<const shape_value_t*>(a[0].ptr<vm_object_t>());
  if (source && !any_null(a + 1, 5)) {
    const clip_rect_t rect{a[1].real(), a[2].real(), a[3].real(), a[4].real()};
    // A stored shape goes to the variant that can decode and clip it in batches; one without a
    // stored handle is clipped from its own geometry.
    result->shape = source->stored ? clip_stored_shape(*source->stored, rect, a[5].real())
                                   : clip_shape(source->shape, rect, a[5].real());
  }
  r->set_ptr(result);
  return r;
}

const shape_value_t* shape_arg(const vm_cell_t& c) {
  return c.null ? nullptr : dynamic_cast<const shape_value_t*>(c.ptr<vm_object_t>());
}

// The decoded shape of a shape value: a row's stored shape is loaded (the null shape when it
// cannot be).
sunvex::shp_t decoded(const shape_value_t& s) {
  if (!s.stored) return s.shape;
  sunvex::shp_t shape;
  // A failed load returns a fresh shape, so nothing left behind by the attempt reaches the caller.
  if (!s.stored->copy_shape_to(shape)) return sunvex::shp_t();
  return shape;
}

// A missing shape or a null bound counts as no overlap and gives 0, never null.
vm_cell_t* spp_intersect_fn(vm_cell_t* r, vm_t&, vm_cell_t* a) {
  const shape_value_t* s = shape_arg(a[0]);
  bool overlaps = false;
  if (s && !any_null(a + 1, 4)) {
    const clip_rect_t rect{a[1].real(), a[2].real(), a[3].real(), a[4].real()};
    // A computed shape is read where it is; only a row's stored shape is loaded first.
    overlaps = s->stored ? shape_overlaps_rect(decoded(*s), rect) : shape_overlaps_rect(s->shape, rect);
  }
  r->set_i32(overlaps ? 1 : 0);
  return r;
}

vm_cell_t* pack_shape_fn(vm_cell_t* r, vm_t&, vm_cell_t* a) {
  const shape_value_t* s = shape_arg(a[0]);
  // Unlike the two handlers above, a missing shape gives null here. A precision of 0 is let
  // through, as pack_shape treats it as 1.
  if (!s || a[1].null) return null_result(r);
  const std::vector<uint8_t> bytes = pack_shape(decoded(*s), a[1].real());
  r->set_ptr(new sunvex::blob_t(bytes.data(), bytes.size()));
  return r;
}

// Handlers index their arguments by position, so the parameter order here must agree with theirs,
// and the count must equal the parameters listed. The parameter array has six places, which
// clip_shape fills.
constexpr builtin_definition_t kFunctions[] = {
    {u"pack_shape", 9, {{u"Shape", 8}, {u"Precision", kDouble}}, 2, pack_shape_fn},
    {u"isnull", kInt, {{u"expr", kAny}}, 1, isnull_fn},
    {u"like", kInt, {{u"str", kText}, {u"pattern", kText}, {u"escape", kInt}}, 3, like_fn},
    {u"upper", kText, {{u"str", kText}}, 1, upper_fn},
    {u"lower", kText, {{u"str", kText}}, 1, lower_fn},
    {u"char_length", kInt, {{u"val", kText}}, 1, char_length_fn},
    {u"concat", kText, {{u"str", kText}, {u"str2", kText}}, 2, concat_fn},
    {u"_substring", kText, {{u"str", kText}, {u"from", kInt}, {u"len", kInt}}, 3, substring_fn},
    {u"_position", kInt, {{u"str", kText}, {u"str2", kText}}, 2, position_fn},
    {u"_trim", kText, {{u"attr", kInt}, {u"pattern", kText}, {u"str", kText}}, 3, trim_fn},
    {u"andbits", kInt, {{u"value", kInt}, {u"mask", kInt}}, 2, andbits_fn},
    {u"mod", kInt, {{u"divider", kInt}, {u"divisor", kInt}}, 2, mod_fn},
    {u"abs", kDouble, {{u"val", kDouble}}, 1, math_fn<fabs_>},
    {u"sin", kDouble, {{u"val", kDouble}}, 1, math_fn<sin_>},
    {u"cos", kDouble, {{u"val", kDouble}}, 1, math_fn<cos_>},
    {u"asin", kDouble, {{u"val", kDouble}}, 1, math_fn<asin_>},
    {u"acos", kDouble, {{u"val", kDouble}}, 1, math_fn<acos_>},
    {u"tan", kDouble, {{u"val", kDouble}}, 1, math_fn<tan_>},
    {u"atan", kDouble, {{u"val", kDouble}}, 1, math_fn<atan_>},
    {u"log", kDouble, {{u"val", kDouble}}, 1, math_fn<log_>},
    {u"log10", kDouble, {{u"val", kDouble}}, 1, math_fn<log10_>},
    {u"ceiling", kDouble, {{u"val", kDouble}}, 1, math_fn<ceil_>},
    {u"floor", kDouble, {{u"val", kDouble}}, 1, math_fn<floor_>},
    {u"sign", kDouble, {{u"val", kDouble}}, 1, math_fn<sign_>},
    {u"power", kDouble, {{u"x", kDouble}, {u"y", kDouble}}, 2, power_fn},
    {u"round", kDouble, {{u"x", kDouble}, {u"n", kInt}}, 2, round_fn},
    {u"truncate", kDouble, {{u"x", kDouble}, {u"n", kInt}}, 2, truncate_fn},
    {u"spp_intersect", kInt,
     {{u"Shape", 8}, {u"MinX", kDouble}, {u"MinY", kDouble}, {u"MaxX", kDouble}, {u"MaxY", kDouble}},
     5, spp_intersect_fn},
    {u"clip_shape", 8,
     {{u"Shape", 8}, {u"XMin", kDouble}, {u"YMin", kDouble}, {u"XMax", kDouble}, {u"YMax", kDouble},
      {u"Precision", kDouble}},
     6, clip_shape_fn},
};

bool same_char(char16_t a, char16_t b) { return a == b || char_to_upper(a) == char_to_upper(b); }

}  // namespace

std::span<const builtin_definition_t> scalar_functions() { return kFunctions; }

bool like_match(std::u16string_view text, std::u16string_view pattern, char16_t escape) {
  // The pattern as tokens: -1 any run, -2 any one character, else a literal unit.
  std::vector<int> tokens;
  tokens.reserve(pattern.size());
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char16_t c = pattern[i];
    // The escape is ignored when it is itself a wildcard, and is an ordinary character at the end
    // of the pattern. With escape '!', the pattern "50!%" becomes three literals and matches only
    // "50%".
    if (escape != 0 && c == escape && escape != u'%' && escape != u'_' && i + 1 < pattern.size()) {
      tokens.push_back(pattern[++i]);
    } else if (c == u'%') {
      tokens.push_back(-1);
    } else if (c == u'_') {
      tokens.push_back(-2);
    } else {
      tokens.push_back(c);
    }
  }
  // Greedy walk that returns to the last run on a mismatch: the same answers as trying the
  // rest of the pattern at every position, without the exponential cost.
  size_t t = 0, p = 0;
  // Here star is the token index of the last run seen, and mark is the text position up to which
  // that run has matched.
  size_t star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < tokens.size() && (tokens[p] == -2 || (tokens[p] >= 0 && same_char(static_cast<char16_t>(tokens[p]), text[t])))) {
      ++t;
      ++p;
    } else if (p < tokens.size() && tokens[p] == -1) {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // The last run swallows one more character and the tokens after it are tried again. For
      // "aab" against "%ab", the first try fails at the second 'a'; mark moves to 1 and "ab" then
      // matches.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < tokens.size() && tokens[p] == -1) ++p;
  // Trailing runs were skipped because they can match nothing; any other token left over means the
  // text ended too soon.
  return p == tokens.size();
}

}  // namespace qzd

/*
 * Carries out conversions, arithmetic, comparisons, loads and stores on the cells of the query
 * machine's stack, with one handler per operation and value class. The handlers sit in constant
 * tables indexed by class, and the plan functions at the end pick from them by operand type,
 * raising an error when no handler fits. A handler does not check the class of its cells, so a
 * planned conversion has to run before its operator. Binary operators find the right operand on
 * top and the left one below it, and leave the result in the left one's place. Strings, blobs,
 * shapes and rasters are heap objects held by pointer, so each handler must settle who frees them.
 */
#include "db/query/value_ops.h"

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "core/blob.h"
#include "core/engine_error.h"
#include "core/str.h"
#include "db/base/engine_text.h"
#include "db/query/shape_clip.h"

namespace qzd {

using sunvex::blob_t;
using sunvex::str_t;

namespace {

// --- conversions -----------------------------------------------------------------------------

// A double truncated toward zero; values beyond the target range saturate and NaN gives 0
// (the conversion is defined for every double).
template <class T>
T truncate_double(double d) {
  if (std::isnan(d)) return 0;
  // For int64_t the maximum rounds up to 2^63 as a double, which the cast could not represent;
  // comparing with >= catches that value too. For int32_t, 3e9 gives 2147483647.
  if (d >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  if (d <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  return static_cast<T>(d);
}

// Leading blanks, a sign and decimal digits of a wide text; 0 without digits. Values beyond
// the range saturate.
template <class T>
T parse_integer(const str_t* text) {
  if (!text) return 0;
  const char16_t* p = text->c_str();
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // The negative range reaches one further than the positive one: for int32_t the limit is
  // 2147483648 after a minus sign and 2147483647 otherwise.
  const uint64_t limit = negative ? static_cast<uint64_t>(std::numeric_limits<T>::max()) + 1
                                  : static_cast<uint64_t>(std::numeric_limits<T>::max());
  uint64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > limit) {
      v = limit;
      while (p[1] >= '0' && p[1] <= '9') ++p;
    }
  }
  // Subtracting 1 before the negation and again after it reaches the minimum without signed
  // overflow: 2147483648 becomes -2147483647 - 1. For "-0" the unsigned v - 1 wraps to all ones,
  // which reads as -1, and the result is 0.
  if (negative) return static_cast<T>(-static_cast<int64_t>(v - 1) - 1);
  return static_cast<T>(v);
}


void to_string(vm_cell_t& c, int from) {
  switch (from) {
    case kClassInt32:
      c.set_ptr(new str_t(str_t().format(u"%d", static_cast<int>(c.i32()))));
      return;
    case kClassInt64:
      c.set_ptr(new str_t(str_t().format(u"%ld", static_cast<int64_t>(c.i64()))));
      return;
    case kClassDouble: {
      char16_t buf[64];
      format_double_w(buf, 64, u"%.15g", c.real());
      c.set_ptr(new str_t(buf));
      return;
    }
    case kClassBlob: {
      if (c.null) return;
      auto* blob = c.ptr<blob_t>();
      str_t* s = new str_t();
      if (blob && blob->size()) {
        // The copy supplies a terminating zero, which the blob's own bytes need not have. As only
        // a pointer is passed on, the text ends at the first zero byte.
        std::string bytes(reinterpret_cast<const char*>(blob->data()), blob->size());
        *s = sunvex::string_from_utf8(bytes.c_str());
      }
      delete blob;
      c.set_ptr(s);
      return;
    }
    default:
      return;
  }
}

void from_string(vm_cell_t& c, int to) {
  // The pointer is taken out before the cell is overwritten with the converted value, and the
  // string is freed only after it has been parsed.
  auto* text = c.ptr<str_t>();
  if (to == kClassBlob) {
    if (c.null) return;
    blob_t* blob = new blob_t();
    if (text) {
      const std::string bytes = sunvex::to_utf8_std_string(*text);
      *blob = blob_t(bytes.data(), bytes.size());
    }
    delete text;
    c.set_ptr(blob);
    return;
  }
  switch (to) {
    case kClassInt32:
      c.set_i32(parse_integer<int32_t>(text));
      break;
    case kClassInt64:
      c.set_i64(parse_integer<int64_t>(text));
      break;
    case kClassDouble:
      c.set_real(text ? parse_double_wide(text->c_str()) : 0.0);
      break;
    default:
      return;
  }
  delete text;
}

template <int From, int To>
void convert_cell(vm_cell_t& c) {
  if constexpr (From == To) {
    return;
  } else if constexpr (From <= kClassInt64 && To <= kClassInt64) {
    return;  // int32 lies sign-extended in the 8 bytes
  } else if constexpr (From <= kClassInt64 && To == kClassDouble) {
    // Reading all 8 bytes serves int32 sources as well, because they are stored sign-extended.
    c.set_real(static_cast<double>(c.i64()));
  } else if constexpr (From == kClassDouble && To == kClassInt32) {
    c.set_i32(truncate_double<int32_t>(c.real()));
  } else if constexpr (From == kClassDouble && To == kClassInt64) {
    c.set_i64(truncate_double<int64_t>(c.real()));
  } else if constexpr (To == kClassString) {
    to_string(c, From);
  } else if constexpr (From == kClassString) {
    from_string(c, To);
  }
}

// Below is the cell's distance from the top of the stack: 0 converts the right operand of a binary
// operator and 1 the left one, which lies under it.
template <int From, int To, int Below>
void convert_handler(vm_t& vm) {
  convert_cell<From, To>(vm.top(Below));
}

// The numeric classes and strings convert freely among themselves, and strings also to and from
// blobs. Any other class converts only to itself.
constexpr bool convertible(int from, int to) {
  if (from == to) return true;
  if (from <= kClassString && to <= kClassString) return true;
  return (from == kClassString && to == kClassBlob) || (from == kClassBlob && to == kClassString);
}

template <int Below, int From, int... To>
constexpr std::array<vm_handler_t, sizeof...(To)> convert_row(std::integer_sequence<int, To...>) {
  // A pair that cannot be converted gets a null entry, which the plan functions turn into an
  // error. A class paired with itself gets a handler that does nothing, so null does not stand for
  // "no work needed".
  return {(convertible(From, To) ? &convert_handler<From, To, Below> : nullptr)...};
}

template <int Below, int... From>
constexpr std::array<std::array<vm_handler_t, kClassCount>, kClassCount> convert_table(
    std::integer_sequence<int, From...>) {
  return {convert_row<Below, From>(std::make_integer_sequence<int, kClassCount>{})...};
}

constexpr auto kConvertTop = convert_table<0>(std::make_integer_sequence<int, kClassCount>{});
constexpr auto kConvertSecond = convert_table<1>(std::make_integer_sequence<int, kClassCount>{});

// --- arithmetic ---------------------------------------------------------------------------

template <class T>
T wrap_add(T a, T b) {
  using U = std::make_unsigned_t<T>;
  // Signed overflow is undefined in C++, so the sum is formed unsigned and cast back: 2147483647 +
  // 1 gives -2147483648 for int32_t.
  return static_cast<T>(static_cast<U>(a) + static_cast<U>(b));
}
template <class T>
T wrap_sub(T a, T b) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(a) - static_cast<U>(b));
}
template <class T>
T wrap_mul(T a, T b) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(a) * static_cast<U>(b));
}
// Truncating division; the one overflowing case (minimum / -1) wraps to the minimum.
template <class T>
T wrap_div(T a, T b) {
  // The caller must have ruled out a zero divisor. Dividing by -1 is a negation, done by
  // subtraction because the plain division would overflow for the minimum.
  if (b == -1) return wrap_sub<T>(0, a);
  return a / b;
}

// One integer operation with wrap-around; a zero divisor raises the class's message.
template <binary_op Op, class T>
T integer_op(T a, T b, const char* zero_divide) {
  if constexpr (Op == binary_op::add) return wrap_add(a, b);
  else if constexpr (Op == binary_op::subtract) return wrap_sub(a, b);
  else if constexpr (Op == binary_op::multiply) return wrap_mul(a, b);
  else {
    if (b == 0) raise_error(zero_divide);
    return wrap_div(a, b);
  }
}

template <binary_op Op, int Class>
void arithmetic(vm_t& vm) {
  // The right cell is copied because its slot leaves the stack with the pop; the reference to the
  // left cell stays good, and that cell becomes the top that takes the result.
  const vm_cell_t right = vm.top();
  vm_cell_t& left = vm.top(1);
  vm.pop();
  // Null is settled before any operation, so null divided by 0 is null and raises nothing.
  if (left.null || right.null) {
    left.null = 1;
    return;
  }
  if constexpr (Class == kClassInt32) {
    left.set_i32(integer_op<Op, int32_t>(left.i32(), right.i32(), "integer zero divide"));
  } else if constexpr (Class == kClassInt64) {
    left.set_i64(integer_op<Op, int64_t>(left.i64(), right.i64(), "long zero divide"));
  } else {
    const double a = left.real(), b = right.real();
    double r;
    if constexpr (Op == binary_op::add) r = a + b;
    else if constexpr (Op == binary_op::subtract) r = a - b;
    else if constexpr (Op == binary_op::multiply) r = a * b;
    else {
      // Raised for -0.0 as well, which compares equal to 0, so a zero divisor does not yield an
      // infinity.
      if (b == 0) raise_error("double zero divide");
      r = a / b;
    }
    left.set_real(r);
  }
}

void concatenate(vm_t& vm) {
  vm_cell_t right = vm.top();
  vm_cell_t& left = vm.top(1);
  vm.pop();
  // The right string is this handler's from here: freed however the append ends (a string
  // past the statement's budget raises).
  const std::unique_ptr<str_t> b(right.ptr<str_t>());
  if (left.null || right.null) {
    // When only the right side is null, the left string still has to be freed. Clearing the
    // pointer and the owner afterwards keeps the cell from referring to the deleted string.
    delete left.ptr<str_t>();
    left.bits = 0;
    left.owner = cell_owner_t::none;
    left.null = 1;
    return;
  }
  auto* a = left.ptr<str_t>();
  // A cell that is not null may still hold no string, which counts as empty. The new string goes
  // into the cell before the append, so it already has its place there if the append raises.
  if (!a) {
    a = new str_t();
    left.set_ptr(a);
  }
  if (b) a->append(*b);
}

template <int Class>
void negate(vm_t& vm) {
  // The integer forms subtract from 0 with wrap-around, so -2147483648 stays itself as an int32.
  vm_cell_t& c = vm.top();
  if (c.null) return;
  if constexpr (Class == kClassInt32) c.set_i32(wrap_sub<int32_t>(0, c.i32()));
  else if constexpr (Class == kClassInt64) c.set_i64(wrap_sub<int64_t>(0, c.i64()));
  else c.set_real(-c.real());
}

// --- comparisons --------------------------------------------------------------------------

template <binary_op Op>
bool holds(int order, bool equal) {
  // Equality is passed apart from the order because doubles are equal within a tolerance. For
  // 1.00000001 and 1.0 the order is 1 but equal is true, so "greater" fails and "greater_equal"
  // holds.
  if constexpr (Op == binary_op::equal) return equal;
  else if constexpr (Op == binary_op::not_equal) return !equal;
  else if constexpr (Op == binary_op::greater) return order > 0 && !equal;
  else if constexpr (Op == binary_op::greater_equal) return order > 0 || equal;
  else if constexpr (Op == binary_op::less) return order < 0 && !equal;
  else return order < 0 || equal;
}

template <binary_op Op, int Class>
void compare(vm_t& vm) {
  vm_cell_t right = vm.top();
  vm_cell_t& left = vm.top(1);
  vm.pop();
  const bool null = left.null || right.null;
  bool result = false;
  if constexpr (Class == kClassString) {
    auto* a = left.ptr<str_t>();
    auto* b = right.ptr<str_t>();
    if (!null) {
      const str_t empty;
      const int order = (a ? *a : empty).compare(b ? *b : empty);
      result = holds<Op>(order, order == 0);
    }
    // Both strings are used up by the comparison and are freed even when one side is null and
    // nothing was compared.
    delete a;
    delete b;
  } else if constexpr (Class == kClassDouble) {
    if (!null) {
      const double a = left.real(), b = right.real();
      // With a NaN the order is 0 and equality is false, so not_equal is the one operator that
      // holds.
      result = holds<Op>(a > b ? 1 : (a < b ? -1 : 0), doubles_equal(a, b));
    }
  } else {
    if (!null) {
      const int64_t a = Class == kClassInt32 ? left.i32() : left.i64();
      const int64_t b = Class == kClassInt32 ? right.i32() : right.i64();
      result = holds<Op>(a > b ? 1 : (a < b ? -1 : 0), a == b);
    }
  }
  // The cell is reset because its string is gone and the result is an int32. Comparing with null
  // gives null, not 0.
  left = vm_cell_t{};
  left.null = null ? 1 : 0;
  if (!null) left.set_i32(result ? 1 : 0);
}

// The positions in a row are the class numbers: int32, int64, double, string, then three classes
// without operators. Strings can be added, which joins them, and compared, but not subtracted,
// multiplied or divided.
template <binary_op Op>
constexpr std::array<vm_handler_t, kClassCount> operator_row() {
  if constexpr (Op == binary_op::add)
    return {&arithmetic<Op, 0>, &arithmetic<Op, 1>, &arithmetic<Op, 2>, &concatenate, nullptr, nullptr, nullptr};
  else if constexpr (Op == binary_op::subtract || Op == binary_op::multiply || Op == binary_op::divide)
    return {&arithmetic<Op, 0>, &arithmetic<Op, 1>, &arithmetic<Op, 2>, nullptr, nullptr, nullptr, nullptr};
  else
    return {&compare<Op, 0>, &compare<Op, 1>, &compare<Op, 2>, &compare<Op, 3>, nullptr, nullptr, nullptr};
}

// Rows must stand in the order of the binary_op values, since binary_handler indexes by the
// operator.
constexpr std::array<std::array<vm_handler_t, kClassCount>, 10> kOperators = {
    operator_row<binary_op::add>(),       operator_row<binary_op::subtract>(),
    operator_row<binary_op::multiply>(),  operator_row<binary_op::divide>(),
    operator_row<binary_op::equal>(),     operator_row<binary_op::not_equal>(),
    operator_row<binary_op::greater>(),   operator_row<binary_op::greater_equal>(),
    operator_row<binary_op::less>(),      operator_row<binary_op::less_equal>(),
};

constexpr std::array<vm_handler_t, kClassCount> kNegate = {&negate<0>, &negate<1>, &negate<2>, nullptr,
                                                           nullptr,    nullptr,    nullptr};

// --- loads and stores ---------------------------------------------------------------------

template <int Class>
void store(vm_t& vm) {
  // The stack holds the value on top and the address of the variable below it.
  const vm_cell_t value = vm.top();
  auto* variable = vm.top(1).ptr<vm_cell_t>();
  if (!variable) raise_error("store into no variable");
  if constexpr (Class <= kClassDouble) {
    *variable = value;
  } else {
    // Storing null sets only the flag; a string, blob, shape or raster the variable already holds
    // stays with it for a later store to reuse or replace.
    variable->null = value.null;
    if (!value.null) {
      if constexpr (Class == kClassString) {
        auto* own = variable->ptr<str_t>();
        const str_t* text = value.ptr<str_t>();
        if (!own) {
          own = new str_t();
          variable->set_ptr(own);
        }
        *own = text ? *text : str_t();
      } else if constexpr (Class == kClassBlob) {
        auto* own = variable->ptr<blob_t>();
        const blob_t* bytes = value.ptr<blob_t>();
        if (!own) {
          own = new blob_t();
          variable->set_ptr(own);
        }
        *own = bytes ? *bytes : blob_t();
      } else if constexpr (Class == kClassShape) {
        auto* own = dynamic_cast<shape_value_t*>(variable->ptr<vm_object_t>());
        const auto* shape = dynamic_cast<const shape_value_t*>(value.ptr<vm_object_t>());
        // The variable may hold no object, or one that is not a shape; the latter is freed before
        // a new shape takes its place.
        if (!own) {
          delete variable->ptr<vm_object_t>();
          own = new shape_value_t();
          variable->set_ptr(static_cast<vm_object_t*>(own));
        }
        own->stored = shape ? shape->stored : nullptr;
        own->shape = shape ? shape->shape : sunvex::shp_t();
      } else {
        // Rasters: the variable takes the object over; the stack cell keeps no pointer of
        // its own, so freeing it afterwards frees nothing twice.
        delete variable->ptr<vm_object_t>();
        variable->bits = value.bits;
        vm.top().bits = 0;
      }
    }
  }
  // The value moves into the slot of the address, so a store leaves its value on the stack as the
  // result of the assignment. For a raster that cell now carries no object.
  vm.top(1) = vm.top();
  vm.pop();
}

template <int Class>
void load(vm_t& vm) {
  const auto* variable = reinterpret_cast<const vm_cell_t*>(vm.operand());
  vm_cell_t& c = vm.push();
  // This takes over the null flag and a numeric value. For strings, blobs and shapes it also
  // copies the variable's pointer, which must be replaced by a fresh copy below, or two cells
  // would refer to one object.
  c = *variable;
  if constexpr (Class == kClassString) {
    const str_t* text = variable->ptr<str_t>();
    c.set_ptr(new str_t(text ? *text : str_t()));
  } else if constexpr (Class == kClassBlob) {
    const blob_t* bytes = variable->ptr<blob_t>();
    c.set_ptr(new blob_t(bytes ? *bytes : blob_t()));
  } else if constexpr (Class == kClassShape) {
    const auto* shape = dynamic_cast<const shape_value_t*>(variable->ptr<vm_object_t>());
    auto* copy = new shape_value_t();
    if (shape) {
      copy->stored = shape->stored;
      copy->shape = shape->shape;
    }
    c.set_ptr(static_cast<vm_object_t*>(copy));
  } else if constexpr (Class == kClassRaster) {
    c.bits = 0;  // rasters are not copied; the cell holds none
    c.null = 1;
  }
}

constexpr std::array<vm_handler_t, kClassCount> kStore = {&store<0>, &store<1>, &store<2>, &store<3>,
                                                          &store<4>, &store<5>, &store<6>};
constexpr std::array<vm_handler_t, kClassCount> kLoad = {&load<0>, &load<1>, &load<2>, &load<3>,
                                                         &load<4>, &load<5>, &load<6>};

bool valid_class(int c) { return c >= 0 && c < kClassCount; }

int class_or_raise(int type) {
  const int c = type_class_of(type);
  if (c < 0) raise_error("unsupported type conversion");
  return c;
}

}  // namespace

// Gives `out` a value that does not depend on the source cell's object. Unlike a load, this also
// copies rasters, by their record. A type without a class yields null.
void copy_typed_value(const vm_cell_t& from, int type, vm_cell_t& out) {
  out = from;
  if (from.null) {
    // Null cells can still carry a pointer, as a variable does after null was stored into it, so
    // it is dropped here and not shared.
    out.bits = 0;
    return;
  }
  const int type_class = type_class_of(type);
  if (type_class == kClassShape) {
    const auto* shape = dynamic_cast<const shape_value_t*>(from.ptr<vm_object_t>());
    auto* copy = new shape_value_t();
    if (shape) {
      copy->stored = shape->stored;
      copy->shape = shape->shape;
    }
    out.set_ptr(static_cast<vm_object_t*>(copy));
    return;
  }
  if (type_class == kClassRaster) {
    const auto* raster = dynamic_cast<const raster_value_t*>(from.ptr<vm_object_t>());
    auto* copy = new raster_value_t();
    if (raster) copy->record = raster->record;
    out.set_ptr(static_cast<vm_object_t*>(copy));
    return;
  }
  if (type_class < 0) {
    out.bits = 0;
    out.null = 1;
    return;
  }
  // At this point `out` still holds the source's bits, and the call works on them in place
  // according to the class.
  copy_cell_value(out, type_class);
}

// Two doubles are equal when their binary exponents match and their mantissas, which lie in 0.5 to
// 1, differ by less than 1e-7. So 1000 equals 1000.00001 (a difference of about 1e-8 after
// division by 1024) but not 1000.001 (about 1e-6). Zero equals only zero, because no other
// mantissa comes near it.
bool doubles_equal(double a, double b) {
  int ea = 0, eb = 0;
  const double ma = std::frexp(a, &ea);
  const double mb = std::frexp(b, &eb);
  return ea == eb && std::fabs(ma - mb) < 1e-7;
}

vm_handler_t convert_second_handler(int from, int to) {
  return valid_class(from) && valid_class(to) ? kConvertSecond[static_cast<size_t>(from)][static_cast<size_t>(to)]
                                              : nullptr;
}

vm_handler_t convert_top_handler(int from, int to) {
  return valid_class(from) && valid_class(to) ? kConvertTop[static_cast<size_t>(from)][static_cast<size_t>(to)]
                                              : nullptr;
}

vm_handler_t binary_handler(binary_op op, int type_class) {
  return valid_class(type_class) ? kOperators[static_cast<size_t>(op)][static_cast<size_t>(type_class)] : nullptr;
}

vm_handler_t negate_handler(int type_class) {
  return valid_class(type_class) ? kNegate[static_cast<size_t>(type_class)] : nullptr;
}

vm_handler_t store_handler(int type_class) {
  return valid_class(type_class) ? kStore[static_cast<size_t>(type_class)] : nullptr;
}

vm_handler_t load_handler(int type_class) {
  return valid_class(type_class) ? kLoad[static_cast<size_t>(type_class)] : nullptr;
}

// The operand of the lower class is converted to the higher one. An int32 left of a double is
// converted in the second cell, and an int32 right of a string becomes text in the top cell, so
// adding them joins two strings. Two different types of one class take the last branch, where the
// conversion does nothing and the left type is kept.
binary_plan_t plan_binary(binary_op op, int left_type, int right_type) {
  const int l = class_or_raise(left_type);
  const int r = class_or_raise(right_type);
  binary_plan_t plan;
  int result_class = l;
  if (left_type == right_type) {
    plan.result_type = left_type;
  } else if (l < r) {
    plan.convert = convert_second_handler(l, r);
    plan.result_type = right_type;
    result_class = r;
    if (!plan.convert) raise_error("unresolved type conversion N3");
  } else {
    plan.convert = convert_top_handler(r, l);
    plan.result_type = left_type;
    if (!plan.convert) raise_error("unresolved type conversion N3");
  }
  // The operator is looked up by the class both operands share after the conversion; subtracting
  // strings, for one, finds no handler and raises.
  plan.op = binary_handler(op, result_class);
  if (!plan.op) raise_error("type mismatch N1");
  // Comparisons leave an int32 whatever they compared. The test relies on the arithmetic operators
  // being numbered before equal.
  if (op >= binary_op::equal) plan.result_type = 2;
  return plan;
}

vm_handler_t plan_negate(int type) {
  vm_handler_t h = negate_handler(class_or_raise(type));
  if (!h) raise_error("type mismatch N2");
  return h;
}

// Null means that the types are the same and nothing has to run; a conversion that does not exist
// raises, so a caller need not treat null as a failure.
vm_handler_t plan_coercion(int from_type, int to_type) {
  if (from_type == to_type) return nullptr;
  vm_handler_t h = convert_top_handler(class_or_raise(from_type), class_or_raise(to_type));
  if (!h) raise_error("unresolved type conversion N2");
  return h;
}

}  // namespace qzd

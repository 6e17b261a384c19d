// Value types of the query language: the conversions, operators, loads and stores of the
// seven type classes (see vm.h), as instructions of the virtual machine, and the rules by
// which the compiler picks them.
//
// Conversions (the same table converts the top cell or the second cell):
//   from \ to   int32     int64     double    string        blob
//   int32       nop       nop       exact     "%d"          -
//   int64       nop       nop       exact     decimal       -
//   double      truncate  truncate  nop       "%.15g"       -
//   string      parse     parse     parse     nop           UTF-8 bytes
//   blob        -         -         -         UTF-8 text    nop
// shape and raster convert only to themselves. Numeric conversions keep the null flag.
//
// Operators: + - * / and negation for the numeric classes, + (concatenation) for strings,
// the six comparisons for numbers and strings. A null operand gives a null result. Doubles
// compare equal when their binary exponents agree and their mantissas differ by less than
// 1e-7.
#pragma once

#include "core/variant.h"
#include "db/query/vm.h"

namespace qzd {

enum class binary_op { add, subtract, multiply, divide, equal, not_equal, greater, greater_equal, less, less_equal };

// Handler tables by type class (null where the class has no such handler).
vm_handler_t convert_second_handler(int from_class, int to_class);
vm_handler_t convert_top_handler(int from_class, int to_class);
vm_handler_t binary_handler(binary_op op, int type_class);
vm_handler_t negate_handler(int type_class);
// Stores the top cell into the variable whose address the cell below holds; the value then
// takes the address's place on the stack.
vm_handler_t store_handler(int type_class);
// Pushes a copy of a variable (operand: the variable cell); strings are copied.
vm_handler_t load_handler(int type_class);

// What the compiler emits for a binary operator over values of the two type codes: a
// conversion of one operand (or null), the operator, and the result's type code. Raises
// "unsupported type conversion", "unresolved type conversion N3" or "type mismatch N1".
struct binary_plan_t {
  vm_handler_t convert = nullptr;
  vm_handler_t op = nullptr;
  int result_type = 0;
};
binary_plan_t plan_binary(binary_op op, int left_type, int right_type);
// Unary minus: "type mismatch N2" when the class has none.
vm_handler_t plan_negate(int type);
// Coercion of a value to a wanted type: null when the codes agree, else the conversion of
// the top cell; "unresolved type conversion N2" when there is none.
vm_handler_t plan_coercion(int from_type, int to_type);

// A raster value of the machine (type class 6): the coded record as the raster column
// stores it (header words, coded samples and mask).
struct raster_value_t : vm_object_t {
  raster_record_t record;
};

// A cell of its own with the value of `from` (a value of the column type): numbers by
// value, strings, blobs, shapes and rasters deep-copied, a null cell stays null.
void copy_typed_value(const vm_cell_t& from, int type, vm_cell_t& out);

// Tolerant equality of doubles.
bool doubles_equal(double a, double b);

}  // namespace qzd

// What the index code needs of the query layer, which sits above it: the exact shape test
// of the grid index's shape search (a hook the query layer may set to its own test, with a
// plain geometric test as the default), and the operand stack and compiled operands
// through which index cursors take their values (the query layer adapts its machine).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <string>

#include "core/shape.h"

namespace qzd {

struct grid_extent_t;

// True when the shape touches the finite rectangle: a point of it lies inside, one of its
// segments crosses the rectangle, or (polygons) the rectangle lies inside one of its rings
// an odd number of times. Curve segments count as their chords.
bool shape_meets_extent(const sunvex::shp_t& shape, const grid_extent_t& rect);
// True when the segment a-b touches the finite rectangle, edges included (Liang-Barsky).
bool segment_meets_extent(const sunvex::xy_t& a, const sunvex::xy_t& b, const grid_extent_t& rect);

// The test the shape search uses; null restores `shape_meets_extent`. Set once at start-up.
using shape_rect_test_t = bool (*)(const sunvex::shp_t& shape, const grid_extent_t& rect);
void set_shape_rect_test(shape_rect_test_t test);
shape_rect_test_t shape_rect_test();

// One cell of the machine's value stack: a value and its null flag.
struct operand_cell_t {
  enum class kind_t : uint8_t { kNull, kInt, kDouble, kText, kShape };
  kind_t kind = kind_t::kNull;
  int64_t i = 0;
  double d = 0;
  std::u16string text;
  sunvex::shp_t shape;

  bool null() const { return kind == kind_t::kNull; }
  int64_t as_int() const { return kind == kind_t::kDouble ? static_cast<int64_t>(d) : i; }
  double as_double() const { return kind == kind_t::kInt ? static_cast<double>(i) : d; }
};

class operand_machine_t;
// Compiled code: leaves one cell on the machine's value stack.
using operand_code_t = std::function<void(operand_machine_t&)>;

// The statement's machine: a value stack and an instruction pointer.
class operand_machine_t {
 public:
  void push(operand_cell_t cell) { stack_.push_back(std::move(cell)); }
  operand_cell_t pop();
  size_t height() const { return stack_.size(); }
  // Runs the code and pops the cell it leaves; the instruction pointer and the stack
  // height are restored afterwards. A code that leaves no cell gives the null cell.
  operand_cell_t run(const operand_code_t& code);

  int32_t ip = 0;

 private:
  std::vector<operand_cell_t> stack_;
};

// A compiled constant.
operand_code_t operand_constant(operand_cell_t cell);

}  // namespace qzd

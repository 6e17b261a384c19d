// What the index code needs of the query language, in the least form that serves it until
// the query layer exists: the exact shape test of the grid index's shape search, and the
// value stack and compiled expressions through which index cursors take their operands.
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
bool shape_overlaps_rect(const sunvex::shp_t& shape, const grid_extent_t& rect);

// One cell of the machine's value stack: a value and its null flag.
struct vm_cell_t {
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

class vm_t;
// Compiled code: leaves one cell on the machine's value stack.
using vm_code_t = std::function<void(vm_t&)>;

// The statement's machine: a value stack and an instruction pointer.
class vm_t {
 public:
  void push(vm_cell_t cell) { stack_.push_back(std::move(cell)); }
  vm_cell_t pop();
  size_t height() const { return stack_.size(); }
  // Runs the code and pops the cell it leaves; the instruction pointer and the stack
  // height are restored afterwards. A code that leaves no cell gives the null cell.
  vm_cell_t run(const vm_code_t& code);

  int32_t ip = 0;

 private:
  std::vector<vm_cell_t> stack_;
};

// A compiled constant.
vm_code_t vm_constant(vm_cell_t cell);

}  // namespace qzd

// `grid_rect_t`: the value of a rect column (type code 11): a rectangle as four cell
// indexes of the regular grid a spatial index lays over its extent, with the 128-bit key
// that orders the index's rows.
//
// Field order (40 bytes, in memory only; rect columns are written by the rect coders):
//   +0   x0, x1, y0, y1   u32 each: cell indexes of the left, right, bottom and top edges
//   +16  key              four u32 words, word 3 most significant
//   +32  width, height    i32 each: x1 - x0, y1 - y0
//
// Key: for every bit position i (0..31) of the indexes, key bits 4i+3, 4i+2, 4i+1 and 4i
// hold bit i of x0, of NOT x1, of y0 and of NOT y1. Key bits 32k..32k+31 form word k. So
// the key is the four-dimensional Morton order of (x0, ~x1, y0, ~y1), x0 the most
// significant dimension. Keys compare as 128-bit unsigned numbers.
#pragma once

#include <cstdint>

namespace qzd {

struct grid_rect_t {
  uint32_t x0 = 0;
  uint32_t x1 = 0;
  uint32_t y0 = 0;
  uint32_t y1 = 0;
  uint32_t key[4] = {0, 0, 0, 0};
  int32_t width = 0;
  int32_t height = 0;

  // Sets the four indexes, then the widths and the key.
  void set(uint32_t left, uint32_t right, uint32_t bottom, uint32_t top);
  // Recomputes the key from x0, x1, y0 and y1.
  void make_key();
};

static_assert(sizeof(grid_rect_t) == 40);

// Negative, 0 or positive as a's key is below, equal to or above b's.
int compare_grid_keys(const grid_rect_t& a, const grid_rect_t& b);

// A rectangle as searches read it: the key as two 64-bit halves, compared as one 128-bit
// number, and the four cells. Tree pages keep one per entry side by side (32 bytes each).
struct flat_rect_t {
  uint64_t high = 0;  // key words 3 and 2
  uint64_t low = 0;   // key words 1 and 0
  uint32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;

  static flat_rect_t of(const grid_rect_t& r) {
    return {uint64_t{r.key[3]} << 32 | r.key[2], uint64_t{r.key[1]} << 32 | r.key[0], r.x0, r.x1, r.y0, r.y1};
  }
  bool key_below(const flat_rect_t& o) const { return high < o.high || (high == o.high && low < o.low); }
  bool key_above(const flat_rect_t& o) const { return o.key_below(*this); }
  bool key_equal(const flat_rect_t& o) const { return high == o.high && low == o.low; }
};

static_assert(sizeof(flat_rect_t) == 32);

// A tree page entry's rect as searches read it, with the 64-bit integer column that
// follows it in the row (the row id of index rows; 0 when there is none).
struct rect_entry_t : flat_rect_t {
  int64_t next = 0;
};

}  // namespace qzd

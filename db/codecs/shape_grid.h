// Format: doc/file-format.md, section 16 'Rectangle and shape column sections'.
// The per-page coordinate grid of the shape column coders: how a page's grid is found,
// how a shape's points are snapped to it as cell deltas, and how the points are rebuilt.
// A cell coordinate c stands for origin + c * cell size (per axis). For a shape with
// points (x0, y0) .. (x(n-1), y(n-1)), per axis:
//   first point cells   c0 = floor((x0 - origin) / cell + 0.5)
//   deltas, i = 1..n-1  d_i = floor((x_i - x'(i-1)) / cell + 0.5),  x'_i = d_i * cell + x'(i-1),
//                       with x'0 = x0; the snapped coordinates x' replace the shape's
//   rebuilding          X0 = c0 * cell + origin,  X_i = X(i-1) + d_i * cell
// Each snapped coordinate lies within half a cell of its original one, and a rebuilt one
// within a cell of it (the first point's own snap carries over to the others). Cell
// numbers beyond the 64-bit range are clamped to it (a NaN gives 0).
//
// Grid search over the x and the y coordinates of the first up to 100 points of a page's
// shapes in row order (the Huffman coder: up to 500): with fewer than 50 points (the
// Huffman coder: 2), or a coordinate that is not finite, there is no grid. Otherwise, per axis, the double grid search (`find_grid`,
// db/codecs/float_compressors.h, tolerance 1e-7) gives the origin (the smallest value)
// and a step; a step found is divided by 10 until it is at most 1 and becomes the cell
// size, and without a step the cell size is 1e-7.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/curve_extent.h"

namespace qzd {

// A point of a shape's point array.
using shape_point_t = sunvex::xy_t;

struct shape_cells_t {
  int64_t x = 0;
  int64_t y = 0;
};

struct gridInfo {
  uint8_t has_grid = 0;
  double x_origin = 0;
  double x_cell = 0;
  double y_origin = 0;
  double y_cell = 0;
  // First-point shift in cells, kept by the writer's statistics.
  int64_t shift_x = 0;
  int64_t shift_y = 0;

  // Fewest points and most points the grid search looks at: the standard coders, and the
  // Huffman coder.
  static constexpr size_t kMinPoints = 50;
  static constexpr size_t kMaxPoints = 100;
  static constexpr size_t kHuffMinPoints = 2;
  static constexpr size_t kHuffMaxPoints = 500;
  // Largest cell number a grid accepts: beyond it the cell products lose the precision the
  // grid promises (and the cells their range), so such a page keeps its coordinates.
  static constexpr int64_t kMaxCells = int64_t{1} << 52;

  // Finds the grid of the points (the first `max_points` count); false, leaving the grid
  // off, when there is none.
  bool search(std::span<const shape_point_t> points, size_t min_points = kMinPoints,
              size_t max_points = kMaxPoints);

  // The cells of the first point.
  shape_cells_t first_cells(const shape_point_t& p) const;
  // Snaps the points in place (the first keeps its coordinates) and writes the deltas of
  // points 1..n-1 into deltas[0..n-2]; returns the first point's cells. Empty points give
  // cells (0, 0).
  shape_cells_t snap(std::span<shape_point_t> points, shape_cells_t* deltas) const;
  // The cells `snap` gives for each of several shapes, the points left as they are:
  // firsts[i] and deltas[i][0..n-2] for shapes[i] of n points. A shape's steps wait on one
  // another (a point's cells on the snapped point before), those of different shapes do
  // not: four shapes are snapped at once, their steps taken in turn.
  void snap_cells(std::span<const std::span<const shape_point_t>> shapes, shape_cells_t* const* deltas,
                  shape_cells_t* firsts) const;
  // The points rebuilt from the first point's cells and the deltas of the others.
  void rebuild(shape_cells_t first, const shape_cells_t* deltas, std::span<shape_point_t> out) const;
};

// floor(v / cell + 0.5) as a 64-bit integer, clamped to its range; a NaN gives 0.
int64_t cell_of(double v, double cell);

}  // namespace qzd

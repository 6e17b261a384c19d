// Point-by-point reading of a stored shape in grid cells (`qzd::HuffShapeReader`), for
// filters that test shapes without building them.
//
// A shape whose column coder keeps points in grid cells is read through the coder's
// point hooks (db/tree/value_handle.h): the points come out as the coder's cells,
// and the grid (origins and cell sizes) is the coder's. Any other shape is read from its
// plain record: each point (x, y) becomes the cell
//   ((x - x origin) / cell size + 0.5, (y - y origin) / cell size + 0.5)
// with each coordinate converted toward zero to a 64-bit integer (values beyond the
// 64-bit range are clamped to it; a NaN gives 0), the grid being the one given at open.
#pragma once

#include <cstdint>
#include <memory>

#include "core/shape.h"
#include "db/base/arena.h"
#include "db/tree/value_handle.h"

namespace qzd {

class IShapeReader {
 public:
  virtual ~IShapeReader() = default;

  // Binds the reader to the handle's shape at its first point. False when the shape
  // cannot be read (no points are then returned).
  virtual bool open(const shape_handle_t& handle, double cell_size, double x_origin, double y_origin) = 0;
  // Back to the first point.
  virtual void rewind() = 0;
  virtual double x_origin() const = 0;
  virtual double y_origin() const = 0;
  virtual double x_cell_size() const = 0;
  virtual double y_cell_size() const = 0;
  virtual int32_t shape_type() const = 0;
  virtual int32_t part_count() const = 0;
  // Points of part i: the next part's start (the point count after the last part) minus
  // this part's start; 0 for a part the shape does not have.
  virtual int32_t points_of_part(int32_t i) const = 0;
  // The next point as grid cells (x then y), or null after the last one. The address
  // stays valid until the next call.
  virtual const int64_t* next_point() = 0;
};

class HuffShapeReader final : public IShapeReader {
 public:
  HuffShapeReader() = default;

  bool open(const shape_handle_t& handle, double cell_size, double x_origin, double y_origin) override;
  void rewind() override;
  double x_origin() const override;
  double y_origin() const override;
  double x_cell_size() const override;
  double y_cell_size() const override;
  int32_t shape_type() const override { return shape_type_; }
  int32_t part_count() const override;
  int32_t points_of_part(int32_t i) const override;
  const int64_t* next_point() override;

 private:
  void clear();

  int64_t current_[2] = {0, 0};
  int32_t shape_type_ = 0;
  huff_shape_state_t state_;
  const shape_handle_t* handle_ = nullptr;
  bool through_coder_ = false;
  bool opened_ = false;
  // A plain shape: its record (kept alive here) and what is read from it.
  sunvex::shp_t shape_;
  int32_t point_count_ = 0;
  int32_t next_ = 0;
  arena_t arena_;
  double cell_size_ = 0;
  double x_origin_ = 0;
  double y_origin_ = 0;
};

// A new reader (for the WHERE-clause evaluation).
std::unique_ptr<IShapeReader> new_huff_shape_reader();

}  // namespace qzd

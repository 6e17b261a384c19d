/*
 * Hands out a stored shape's points one at a time as 64-bit grid cells. open picks one of two
 * sources: a grid coder's hooks, with progress kept in state_, or a plain record loaded into
 * shape_, with next_ as the position. through_coder_ records that choice, and reading and
 * rewinding follow it. The reader keeps only the address of the handle, so the handle must outlive
 * its use.
 */
#include "db/tree/shape_reader.h"

#include <cmath>

namespace qzd {

namespace {

// Toward zero, clamped to the 64-bit range; NaN gives 0.
int64_t to_cell(double v) {
  if (std::isnan(v)) return 0;
  // As a double this literal is 2^63, the first value too large for the cast, hence >= and not >.
  if (v >= 9223372036854775807.0) return INT64_MAX;
  if (v <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(v);
}

}  // namespace

void HuffShapeReader::clear() {
  arena_.clear();
  state_.release();
  shape_ = sunvex::shp_t();
  shape_type_ = 0;
  point_count_ = 0;
  next_ = 0;
  through_coder_ = false;
  opened_ = false;
  handle_ = nullptr;
}

bool HuffShapeReader::open(const shape_handle_t& handle, double cell_size, double x_origin, double y_origin) {
  clear();
  handle_ = &handle;
  cell_size_ = cell_size;
  x_origin_ = x_origin;
  y_origin_ = y_origin;
  if (handle.coder != nullptr && handle.coder->grid) {
    through_coder_ = true;
    if (handle.open_reader(state_)) {
      shape_type_ = handle.shape_type;
      opened_ = true;
    } else {
      state_.release();
    }
    return opened_;
  }
  if (!handle.load_shape(shape_, &arena_)) return false;
  shape_type_ = shape_.type();
  point_count_ = shape_.num_points();
  opened_ = true;
  return true;
}

void HuffShapeReader::rewind() {
  if (!opened_) return;
  if (through_coder_) {
    // Reopening resets the state's position; a coder that fails now leaves the reader closed, so
    // later calls return no points.
    if (!handle_->open_reader(state_)) {
      state_.release();
      opened_ = false;
    }
    return;
  }
  next_ = 0;
}

double HuffShapeReader::x_origin() const {
  return through_coder_ ? handle_->coder->x_origin : x_origin_;
}
double HuffShapeReader::y_origin() const {
  return through_coder_ ? handle_->coder->y_origin : y_origin_;
}
double HuffShapeReader::x_cell_size() const {
  return through_coder_ ? handle_->coder->x_cell : cell_size_;
}
double HuffShapeReader::y_cell_size() const {
  return through_coder_ ? handle_->coder->y_cell : cell_size_;
}

int32_t HuffShapeReader::part_count() const {
  if (!opened_) return 0;
  return through_coder_ ? state_.part_count : shape_.num_parts();
}

int32_t HuffShapeReader::points_of_part(int32_t i) const {
  if (!opened_) return 0;
  if (!through_coder_) return shape_.part_size(i);
  const int32_t parts = state_.part_count;
  if (i < 0 || i >= parts) return 0;
  // Starts 0, 4, 9 with 12 points give parts of 4, 5 and 3 points. Without a start array only a
  // single-part shape has a size: all its points.
  if (state_.part_starts == nullptr) return parts == 1 ? state_.point_count : 0;
  const int32_t start = sunvex::load_le_i32(state_.part_starts + 4 * static_cast<size_t>(i));
  const int32_t end = i + 1 < parts ? sunvex::load_le_i32(state_.part_starts + 4 * static_cast<size_t>(i) + 4)
                                    : state_.point_count;
  return end - start;
}

const int64_t* HuffShapeReader::next_point() {
  if (!opened_) return nullptr;
  if (through_coder_) return handle_->read_points(state_, current_, -1) > 0 ? current_ : nullptr;
  if (next_ >= point_count_) return nullptr;
  const sunvex::xy_t p = shape_.point(next_++);
  // For positive offsets the added 0.5 rounds to the nearest cell: x 11.3, origin 10, cell size
  // 0.5 gives 2.6 + 0.5 = 3.1, so cell 3.
  current_[0] = to_cell((p.x - x_origin_) / cell_size_ + 0.5);
  current_[1] = to_cell((p.y - y_origin_) / cell_size_ + 0.5);
  return current_;
}

std::unique_ptr<IShapeReader> new_huff_shape_reader() { return std::make_unique<HuffShapeReader>(); }

}  // namespace qzd

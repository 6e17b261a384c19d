/*
 * Holds a source's rows in memory and serves them by row number. Rows go from source_.next and
 * source_.get through copy_owned_cell into one flat list of cells, which seek and next only index
 * and from which get copies. temp_budget_t counts each addition against the stream's limit and
 * against the statement running on the thread. The source must already be open when open is
 * called, since open begins with source_.next. clear frees the cells and resets the budget
 * together, for open, close and the destructor.
 */
#include "db/query/copy_stream.h"

#include <memory>

#include "core/blob.h"
#include "core/engine_error.h"
#include "core/str.h"
#include "db/query/shape_clip.h"
#include "db/query/value_ops.h"

namespace qzd {

using sunvex::blob_t;
using sunvex::str_t;

void temp_budget_t::take(size_t bytes) {
  // Compares with what is left, since used_ + bytes could wrap; used_ stays within limit_, so the
  // subtraction cannot.
  if (bytes > limit_ - used_) raise_error(kTempBudgetExceeded);
  used_ += bytes;
  statement_budget_t* running = current_statement_budget();
  if (!running) return;
  // A charge belongs to one statement. When another one runs, reset ends the old charge and zeroes
  // used_, so the count restarts with this addition.
  if (statement_ != running) {
    reset();
    used_ = bytes;
    statement_ = running;
  }
  // Taking 100 bytes charges 2 * 100 + 32 = 232; charged_ keeps the sum for reset to release.
  const auto real = static_cast<int64_t>(2 * bytes + kBlockOverhead);
  charged_ += real;
  running->charge(real);
}

void temp_budget_t::reset() {
  used_ = 0;
  // Only while the statement that was charged still runs on this thread: a budget that
  // ended with its statement holds nothing to give back.
  if (statement_ && statement_ == current_statement_budget()) statement_->release(charged_);
  charged_ = 0;
  statement_ = nullptr;
}

size_t cell_footprint(const vm_cell_t& cell, int type) {
  size_t bytes = sizeof(vm_cell_t);
  if (cell.null) return bytes;
  switch (type_class_of(type)) {
    case kClassString:
      if (const auto* text = cell.ptr<str_t>()) bytes += sizeof(str_t) + 2 * static_cast<size_t>(text->length());
      break;
    case kClassBlob:
      if (const auto* blob = cell.ptr<blob_t>()) bytes += sizeof(blob_t) + blob->size();
      break;
    case kClassShape:
      if (const auto* shape = dynamic_cast<const shape_value_t*>(cell.ptr<vm_object_t>()))
        bytes += sizeof(shape_value_t) + shape->shape.size();
      break;
    default:
      break;
  }
  return bytes;
}

void copy_owned_cell(const vm_cell_t& from, int type, vm_cell_t& out) {
  if (from.null || type_class_of(type) != kClassShape) {
    copy_typed_value(from, type, out);
    return;
  }
  // A shape may borrow bytes that the source's next row replaces: keep bytes of its own.
  const auto* shape = dynamic_cast<const shape_value_t*>(from.ptr<vm_object_t>());
  // A cell that holds no shape_value_t, or stored bytes that copy_shape_to cannot deliver, yields
  // a default-built shape instead of an error.
  auto copy = std::make_unique<shape_value_t>();
  if (shape) {
    sunvex::shp_t decoded = shape->shape;
    if (shape->stored && !shape->stored->copy_shape_to(decoded)) decoded = sunvex::shp_t();
    copy->shape.assign_bytes(decoded.data(), decoded.size());
  }
  out = vm_cell_t{};
  out.set_ptr(static_cast<vm_object_t*>(copy.release()));
}

// --- copy stream ------------------------------------------------------------------------

copy_cstream_t::copy_cstream_t(cstream_t& source, size_t budget) : forwarding_cstream_t(source), budget_(budget) {
  const int n = source.column_count();
  columns_.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    columns_[static_cast<size_t>(i)].type = source.column_type(i);
    columns_[static_cast<size_t>(i)].enabled = source.is_enabled(i);
  }
}

copy_cstream_t::~copy_cstream_t() { clear(); }

bool copy_cstream_t::enable_column(int column, bool on) {
  check_column(column);
  columns_[static_cast<size_t>(column)].enabled = on;
  return source_.enable_column(column, on);
}

bool copy_cstream_t::is_enabled(int column) {
  check_column(column);
  return columns_[static_cast<size_t>(column)].enabled;
}

void copy_cstream_t::clear() {
  const size_t width = columns_.size();
  // Cell 7 at width 3 belongs to column 7 % 3 = 1. This also fits a last row that an error cut
  // short; with no columns there are no cells, so the modulo is not reached.
  for (size_t i = 0; i < cells_.size(); ++i) free_typed_cell(cells_[i], columns_[i % width].type);
  cells_.clear();
  cells_.shrink_to_fit();
  rows_ = 0;
  position_ = -1;
  current_row_ = 0;
  budget_.reset();
}

bool copy_cstream_t::open(vm_t& vm) {
  clear();
  const size_t width = columns_.size();
  while (source_.next(vm)) {
    budget_.take(width * sizeof(vm_cell_t));
    for (size_t c = 0; c < width; ++c) {
      // The cell exists as null before anything is fetched, so a disabled column still takes its
      // slot and clear can handle the row if get raises.
      vm_cell_t& kept = cells_.emplace_back();
      kept.null = 1;
      if (!columns_[c].enabled) continue;
      vm_cell_t value;
      source_.get(vm, static_cast<int>(c), value);
      try {
        copy_owned_cell(value, columns_[c].type, kept);
        free_typed_cell(value, columns_[c].type);
        budget_.take(cell_footprint(kept, columns_[c].type) - sizeof(vm_cell_t));
      } catch (...) {
        free_typed_cell(value, columns_[c].type);
        throw;
      }
    }
    ++rows_;
  }
  position_ = -1;
  current_row_ = 0;
  return true;
}

bool copy_cstream_t::seek(int64_t row) {
  if (row < 0) row = 0;
  // A miss leaves the position where it was: of 5 rows, seek(5) fails, while seek(-2) lands on row
  // 0.
  if (row >= static_cast<int64_t>(rows_)) return false;
  position_ = row;
  current_row_ = row;
  return true;
}

bool copy_cstream_t::next(vm_t&) {
  if (position_ + 1 >= static_cast<int64_t>(rows_)) {
    position_ = static_cast<int64_t>(rows_);
    return false;
  }
  ++position_;
  current_row_ = position_;
  return true;
}

bool copy_cstream_t::close(vm_t& vm) {
  clear();
  return source_.close(vm);
}

bool copy_cstream_t::get(vm_t&, int column, vm_cell_t& out) {
  check_column(column);
  const column_t& c = columns_[static_cast<size_t>(column)];
  if (!c.enabled) raise_error("disabled col value retrieved");
  if (position_ < 0 || position_ >= static_cast<int64_t>(rows_)) {
    out = vm_cell_t{};
    out.null = 1;
    return true;
  }
  // Row 2, column 1 at width 3 is cell 2 * 3 + 1 = 7.
  const vm_cell_t& kept = cells_[static_cast<size_t>(position_) * columns_.size() + static_cast<size_t>(column)];
  copy_typed_value(kept, c.type, out);
  return true;
}

}  // namespace qzd

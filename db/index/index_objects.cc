/*
 * Gathers row ids and key rows in memory and gives them back in sorted order, by matching a probe
 * or by rectangle overlap. Adding only appends and marks the order stale; the sort waits until a
 * reader needs it. Rows are built in the index's arena and the vector holds pointers to them, so
 * sorting moves pointers and a row handed out stays where it is. The row-id lookup stores nothing
 * and makes its answer from the probe.
 */
#include "db/index/index_objects.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/engine_error.h"

namespace qzd {

int32_t widen_index_code(int32_t code, bool keep_shapes) {
  switch (code) {
    case 1:
    case 2: return 3;
    case 5: return 6;
    case 8: return keep_shapes ? 8 : 11;
    default: return code;
  }
}

// ---- oid_set_t --------------------------------------------------------------------------

int32_t oid_set_t::add(int64_t id) {
  if (ids_.size() >= static_cast<size_t>(kIndexRowLimit)) {
    overflowed_ = true;
    return -1;
  }
  // No check for duplicates is made: an id added twice comes out twice.
  ids_.push_back(id);
  sorted_ = false;
  return 0;
}

void oid_set_t::reset() {
  ids_.clear();
  position_ = 0;
  sorted_ = false;
  overflowed_ = false;
}

void oid_set_t::sort() {
  if (!sorted_) std::sort(ids_.begin(), ids_.end());
  sorted_ = true;
  position_ = 0;
}

bool oid_set_t::next(int64_t* id) {
  if (position_ >= ids_.size()) return false;
  *id = ids_[position_++];
  return true;
}

// ---- key_index_t ------------------------------------------------------------------------

namespace {

// Types {1, 5, 8} give the codes {3, 6, 11, 3}, so the row id's column number equals key_count.
std::unique_ptr<aggr_t> key_layout(int32_t key_count, const int32_t* key_types) {
  std::vector<int32_t> codes;
  for (int32_t i = 0; i < key_count; ++i) codes.push_back(widen_index_code(key_types[i], false));
  codes.push_back(3);
  return std::make_unique<aggr_t>(static_cast<int32_t>(codes.size()), codes.data());
}

}  // namespace

key_index_t::key_index_t(int32_t key_count, const int32_t* key_types) : layout_(key_layout(key_count, key_types)) {}

key_index_t::~key_index_t() {
  // The rows were made by placement new, so their destructors must be called by hand, while the
  // layout and the arena still exist.
  for (row_t* r : rows_) {
    layout_->clear_row(*r);
    r->~row_t();
  }
}

int32_t key_index_t::add(const row_t& row) {
  if (rows_.size() >= static_cast<size_t>(kIndexRowLimit)) {
    overflowed_ = true;
    return -1;
  }
  void* memory = arena_.alloc(sizeof(row_t));
  if (memory == nullptr) raise_error("out of memory");
  row_t* copy = new (memory) row_t();
  layout_->copy_row(*copy, row, &arena_, true);
  rows_.push_back(copy);
  sorted_ = false;
  return 0;
}

void key_index_t::sort() {
  if (!sorted_) {
    // A stable sort keeps rows that compare equal in the order they were added.
    std::stable_sort(rows_.begin(), rows_.end(), [&](const row_t* a, const row_t* b) { return layout_->row_less(*a, *b); });
    sorted_ = true;
  }
  position_ = 0;
}

bool key_index_t::next(const row_t** row) {
  if (position_ >= rows_.size()) return false;
  *row = rows_[position_++];
  return true;
}

// With sorted keys 5, 7, 7 and the probe 7, the first call finds place 1 by binary search and sets
// after_ to 2; the second returns place 2. The third finds nothing at after_ and returns place 1
// again, so the caller must notice the end of a run itself.
bool search_index_t::lookup(const row_t& probe, const row_t** row) {
  ready();
  // Equal rows after the last one returned first, then from the start of the run.
  auto equal = [&](size_t i) { return layout_->compare_rows(*rows_[i], probe) == 0; };
  if (after_ < rows_.size() && equal(after_)) {
    *row = rows_[after_++];
    return true;
  }
  const auto it = std::lower_bound(rows_.begin(), rows_.end(), &probe,
                                   [&](const row_t* a, const row_t* p) { return layout_->compare_rows(*a, *p) < 0; });
  if (it == rows_.end() || layout_->compare_rows(**it, probe) != 0) return false;
  *row = *it;
  after_ = static_cast<size_t>(it - rows_.begin()) + 1;
  return true;
}

// ---- spx_index_t ------------------------------------------------------------------------

namespace {
constexpr int32_t kSpxCodes[2] = {11, 3};
}

spx_index_t::spx_index_t(const grid_extent_t& extent) : key_index_t(2, kSpxCodes) {
  grid_.full = extent;
  grid_.cells = 1000000;
  grid_.cell_x = (extent.xmax - extent.xmin) / 1000000;
  grid_.cell_y = (extent.ymax - extent.ymin) / 1000000;
  grid_.validate();
}

bool spx_index_t::search(const row_t& probe, int64_t* id, bool restart) {
  if (restart) {
    ready();
    grid_rect_t* q = nullptr;
    // A probe that yields no rectangle ends the search here, leaving the previous query and
    // position as they were.
    if (!layout_->value_ptr_rect(probe, 0, &q)) return false;
    query_ = *q;
    position_ = 0;
  }
  while (position_ < rows_.size()) {
    const row_t& row = *rows_[position_++];
    grid_rect_t* r = nullptr;
    void* rid = nullptr;
    // Columns 0 and 1 are the keys, so the row id is column 2.
    if (!layout_->value_ptr_rect(row, 0, &r) || !layout_->value_ptr(row, 2, &rid)) continue;
    // Edges count: a rectangle ending at x 5 overlaps a query starting at x 5.
    if (r->x0 <= query_.x1 && r->x1 >= query_.x0 && r->y0 <= query_.y1 && r->y1 >= query_.y0) {
      *id = *static_cast<int64_t*>(rid);
      return true;
    }
  }
  return false;
}

// ---- oid_pseudo_index_t -----------------------------------------------------------------

namespace {
constexpr int32_t kOidCodes[2] = {3, 3};
}

oid_pseudo_index_t::oid_pseudo_index_t() : layout_(2, kOidCodes), answer_(layout_, nullptr) {}

bool oid_pseudo_index_t::lookup(const row_t& probe, const row_t** row) {
  int64_t id = 0;
  if (probe.count > 0 && probe.buffer != nullptr) {
    // Column 0 of the probe is a 64-bit row id in any layout whose first column is one.
    std::memcpy(&id, probe.buffer, sizeof id);
  }
  // The one answer row is reused, so the next lookup overwrites what an earlier caller was given.
  // An empty probe gives id 0.
  layout_.set_int(answer_, 0, id);
  layout_.set_int(answer_, 1, id);
  *row = &answer_;
  return true;
}

}  // namespace qzd

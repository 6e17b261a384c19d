// Index objects that queries build in memory:
//
//  - `oid_set_t`: a set of 64-bit row ids, sorted on demand (index cursors, joins);
//  - `key_index_t`: rows of key columns plus the row id, kept and sorted in memory (the
//    merge join's inputs); `search_index_t` looks a row up among them; `spx_index_t` keeps
//    (grid rectangle, row id) rows over an extent and answers overlap searches (the spatial
//    join); `oid_pseudo_index_t` answers lookups on the row id itself.
//
// Trees are read only in this system, so these objects keep every row in memory instead of
// inserting into temporary trees that would refuse them (a spatial join over a refused tree
// would find nothing). Each object holds at most 4,000,000 rows or ids: the add that would
// go beyond returns -1 and the object remembers that it is incomplete (`overflowed`), so
// that its user can report the truncation instead of answering with part of the rows.
//
// Key columns are widened as rows of index layouts are: 1 and 2 become 3 (64-bit), 5
// becomes 6 (double), 8 (shape) becomes 11 (rect); the row id is one more column of type 3.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/base/arena.h"
#include "db/index/grid_index.h"
#include "db/tree/record_layout.h"

namespace qzd {

// The catalogue's maker of single-table index definitions (the sub-tables of the full-text
// and routing indexes).
class lonely_index_maker_t {
 public:
  virtual ~lonely_index_maker_t() = default;
  // False on failure.
  virtual bool create_lonely_index(const std::u16string& name, int32_t column_count, const int32_t* types) = 0;
};

inline constexpr int32_t kIndexRowLimit = 4000000;

// The code a key column of type `code` takes in an index row.
int32_t widen_index_code(int32_t code, bool keep_shapes);

class oid_set_t {
 public:
  oid_set_t() = default;
  // 0, or -1 when 4,000,000 ids are held (the id is not taken; `overflowed` is set).
  int32_t add(int64_t id);
  // Empties the set.
  void reset();
  // Sorts the ids (once after a reset) and moves to the first one.
  void sort();
  bool next(int64_t* id);
  size_t size() const { return ids_.size(); }
  bool overflowed() const { return overflowed_; }

 private:
  std::vector<int64_t> ids_;
  size_t position_ = 0;
  bool sorted_ = false;
  bool overflowed_ = false;
};

class key_index_t {
 public:
  // Key columns of the given types; the row id follows them.
  key_index_t(int32_t key_count, const int32_t* key_types);
  virtual ~key_index_t();
  key_index_t(const key_index_t&) = delete;
  key_index_t& operator=(const key_index_t&) = delete;

  // Copies the row (key columns and row id, in the index's layout); 0, or -1 when
  // 4,000,000 rows are held.
  int32_t add(const row_t& row);
  // Sorts once; positions at the first row.
  void sort();
  bool rewind() {
    sort();
    position_ = 0;
    return true;
  }
  bool ready() {
    if (!sorted_) sort();
    return true;
  }
  bool next(const row_t** row);

  const aggr_t& layout() const { return *layout_; }
  size_t size() const { return rows_.size(); }
  bool overflowed() const { return overflowed_; }

 protected:
  std::unique_ptr<aggr_t> layout_;
  arena_t arena_;
  std::vector<row_t*> rows_;
  size_t position_ = 0;
  bool sorted_ = false;
  bool overflowed_ = false;
};

class search_index_t : public key_index_t {
 public:
  using key_index_t::key_index_t;
  // A stored row equal to the probe over the probe's filled columns; rows are searched in
  // sorted order, so equal rows come out one per call from the last one returned on.
  bool lookup(const row_t& probe, const row_t** row);

 private:
  size_t after_ = 0;
};

class spx_index_t : public key_index_t {
 public:
  // Rows (rect, 64-bit) plus the row id, over the extent on a grid of 1,000,000 cells.
  explicit spx_index_t(const grid_extent_t& extent);
  const grid_spec_t& grid() const { return grid_; }
  // The rectangle of an extent on this index's grid.
  grid_rect_t rect_of(const grid_extent_t& e) const { return grid_rect_from_extent(e, grid_.full, grid_.cells); }
  // With restart: the first row whose rectangle overlaps the probe's (column 0); without:
  // the next one. The id is the row's row-id column.
  bool search(const row_t& probe, int64_t* id, bool restart);

 private:
  grid_spec_t grid_;
  grid_rect_t query_;
  size_t position_ = 0;
};

class oid_pseudo_index_t {
 public:
  oid_pseudo_index_t();
  // The row (id, id) of the probe's column 0; it does not check that such a row exists.
  bool lookup(const row_t& probe, const row_t** row);

 private:
  aggr_t layout_;
  row_t answer_;
};

}  // namespace qzd

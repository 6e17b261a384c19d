// Format: doc/file-format.md, section 17 'Grid spatial and key index rows'.
// Grid spatial index: the rows of a shape column found by the extent of their shapes.
// The index is a named section tree of two columns (11 rect, 3 64-bit row id), ordered by
// the rectangle's 128-bit key (db/tree/grid_rect.h), then by row id. A rectangle is stored
// as four cell indexes of a regular grid of `cells` cells per axis laid over the index's
// full extent (`grid_rect_t::from_extent` below).
//
// A query rectangle becomes a box in the four-dimensional key space (x0, ~x1, y0, ~y1).
// The search walks the tree in key order, splitting the box's key interval at its highest
// differing bit only while the interval ends beyond the leaf page at hand, so that it skips
// stretches of the tree that cannot match without splitting more finely than the pages ask.
//
// Query modes: 0 the stored rectangle overlaps the query, 1 it covers the query, 2 it lies
// inside the query (all on grid cells); 3 overlap with a query shape, tested exactly
// against each candidate's cells mapped back to coordinates.
//
// Errors (engine errors, const char*): the grid checks of the constructor ("given fullExtent
// is invalid (X|Y)", "gridSizeX is too small", "gridSizeY is too small"); a query extent
// with max below min or not a number ("moveFirst: invalid extent (X|Y)"); an extent outside
// the grid when rows are indexed ("Illegal extent (minX|maxX|minY|maxY)"). Tree errors pass
// through.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/bbox.h"
#include "core/shape.h"
#include "db/tree/btree.h"
#include "db/tree/grid_rect.h"
#include "db/tree/record_layout.h"

namespace qzd {

class server_trx;
class storage;

// A finite rectangle in map coordinates.
struct grid_extent_t {
  double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
};

// The grid an index lays over its full extent.
struct grid_spec_t {
  grid_extent_t full;
  double cell_x = 1, cell_y = 1;
  int32_t cells = 1000000;

  // Checks the grid and settles a flat axis (cell size 1, max = min); raises the grid
  // messages.
  void validate();
  // Null when the grid covers its extent (what `validate` accepts), else the message
  // `validate` would raise; changes nothing.
  const char* fault() const;
  // Map coordinates of a rectangle's cells: origin + cell x cell size on each axis.
  grid_extent_t grid_to_extent(const grid_rect_t& r) const;
};

// The stored rectangle of an extent on a grid of n cells per axis over `full`.
grid_rect_t grid_rect_from_extent(const grid_extent_t& e, const grid_extent_t& full, int32_t n);

// Rows of an index tree: the layout codes.
inline constexpr int32_t kGridIndexCodes[2] = {11, 3};

class spatial_search_t;

// A key as one 128-bit number.
using grid_key_t = unsigned __int128;
inline grid_key_t grid_key_of(const flat_rect_t& r) { return grid_key_t{r.high} << 64 | r.low; }
inline flat_rect_t flat_of_key(grid_key_t key) {
  flat_rect_t r;
  r.high = static_cast<uint64_t>(key >> 64);
  r.low = static_cast<uint64_t>(key);
  return r;
}

// A box of stored rectangles: each of the four cells x0, x1, y0, y1 within its bounds.
// In key space it is the box between the keys of its low corner (every cell at its
// minimum, x1 and y1 at their maximum) and its high corner.
class grid_box_t {
 public:
  grid_box_t() = default;
  // The rectangles r with lo.x0 <= r.x0 <= hi.x0, hi.x1 <= r.x1 <= lo.x1, lo.y0 <= r.y0 <=
  // hi.y0 and hi.y1 <= r.y1 <= lo.y1 (the corners of a search range).
  grid_box_t(const grid_rect_t& lo, const grid_rect_t& hi);

  bool holds(const flat_rect_t& r) const {
    return ((r.x0 - min_[0]) <= span_[0]) & ((r.x1 - min_[1]) <= span_[1]) & ((r.y0 - min_[2]) <= span_[2]) &
           ((r.y1 - min_[3]) <= span_[3]) & !empty_;
  }
  // The smallest key above `key` that lies in the box; false when there is none.
  bool next_key(grid_key_t key, grid_key_t* out) const;

 private:
  uint32_t min_[4] = {0, 0, 0, 0};  // x0, x1, y0, y1
  uint32_t span_[4] = {0, 0, 0, 0};
  bool empty_ = true;
  grid_key_t low_ = 0, high_ = 0;  // the keys of the corners
};

// One opened grid index over a named section tree of a storage (the storage owns the tree).
class BTree2dRectSpatial {
 public:
  // Checks the grid, then opens the section tree. Raises the grid messages before anything
  // is opened, and "NO SECT" for a storage without such a section.
  BTree2dRectSpatial(server_trx* trx, storage* store, const char16_t* section, double cell_x, double cell_y,
                     const grid_extent_t& full, int32_t cells);
  // Over a tree opened elsewhere (temporary indexes).
  BTree2dRectSpatial(ABTreeEntry* tree, const grid_spec_t& grid);
  virtual ~BTree2dRectSpatial() = default;
  virtual int32_t kind() const { return 259; }

  // The first match of the search (restarting it), then the next ones; false ends the
  // walk (ranges dropped, path released). After true, the search's `result` holds the id.
  bool first(spatial_search_t& search);
  bool next(spatial_search_t& search);
  void end_search(spatial_search_t& search);
  // The candidate test: modes 0 to 2 the search's box, mode 3 its shape.
  bool accept(const spatial_search_t& s, const flat_rect_t& r) const;

  ABTreeEntry& tree() const { return *tree_; }
  const grid_spec_t& grid() const { return grid_; }
  const grid_extent_t& full_extent() const { return grid_.full; }

 private:
  void move_first(spatial_search_t& s);
  bool match(spatial_search_t& s);
  bool scan(spatial_search_t& s);
  // Positions the path on the first entry not below the top range's low key when the
  // leaf at hand holds it; false when the tree must be searched.
  bool seek_in_leaf(spatial_search_t& s) const;
  bool next_page_may_match(const spatial_search_t& s) const;
  void split_top(spatial_search_t& s);
  uint32_t cell_x(double x) const;
  uint32_t cell_y(double y) const;

  ABTreeEntry* tree_ = nullptr;
  grid_spec_t grid_;
};

// One search over a grid index.
class spatial_search_t {
 public:
  // Modes 0 to 2 over the query extent.
  spatial_search_t(BTree2dRectSpatial* index, const grid_extent_t& query, int32_t mode, server_trx* trx);
  // Mode 3 over the shape's extent, candidates tested against the shape.
  static std::unique_ptr<spatial_search_t> for_shape(BTree2dRectSpatial* index, const sunvex::shp_t& shape,
                                                     server_trx* trx);
  ~spatial_search_t();
  spatial_search_t(const spatial_search_t&) = delete;
  spatial_search_t& operator=(const spatial_search_t&) = delete;

  int64_t result = 0;  // row id of the last match
  int32_t mode() const { return mode_; }

 private:
  friend class BTree2dRectSpatial;

  // A stretch [lo, hi] of keys and the bit level below which it may split.
  struct range_t {
    grid_key_t lo = 0, hi = 0;
    int32_t level = 127;
  };
  void push(const range_t& range);
  void pop();  // drops the top range

  BTree2dRectSpatial* index_;
  server_trx* trx_;
  int32_t mode_;
  grid_extent_t query_;
  sunvex::shp_t shape_;
  std::vector<range_t> ranges_;  // the top range is the back
  flat_rect_t top_hi_;           // the top range's high key
  grid_box_t box_;
  tree_path_t* path_ = nullptr;
  row_t seek_;   // the top range's low key
  row_t bound_;  // the top range's high key with the largest row id
  const row_t* entry_ = nullptr;
  bool popped_ = false;
  bool walking_ = false;
};

}  // namespace qzd

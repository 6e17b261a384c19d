// The map builder's writers of index sub-tables, through the production row code and encoders:
//
//  - grid index: each (extent, row id) becomes the row (grid rectangle, row id), the
//    rectangle made by the production `grid_rect_from_extent` (and so `make_key`) on the
//    index's grid; the rows are sorted by key and row id and written by the tree bulk
//    loader as a named section tree with a rect coder kind of choice.
//  - key index: (key, row id) rows of 64-bit integers, sorted and written the same way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/index/grid_index.h"
#include "tools/mapbuild/tree_loader.h"

namespace mapbuild {

struct grid_index_row_t {
  qzd::grid_extent_t extent;
  int64_t id = 0;
};

struct grid_index_spec_t {
  std::u16string section = u"spx";
  qzd::grid_extent_t full{0, 0, 1, 1};
  int32_t cells = 1000000;
  int32_t rect_kind = 2;    // 1 base-and-width blocks, 2 number-length models
  int32_t max_entries = 0;  // per page; 0: as many as fit
};

// Writes the index and registers its section (kind 300). Returns the loaded tree.
loaded_tree_t write_grid_index(ContainerWriter& writer, const grid_index_spec_t& spec,
                               const std::vector<grid_index_row_t>& rows);

// The stored rectangles the writer made, in row order (for brute-force checks).
std::vector<qzd::grid_rect_t> grid_index_rects(const grid_index_spec_t& spec, const std::vector<grid_index_row_t>& rows);

// Writes a key index of (key, row id) 64-bit rows as a section (kind 300).
loaded_tree_t write_key_index(ContainerWriter& writer, const std::u16string& section,
                              const std::vector<std::pair<int64_t, int64_t>>& rows, int32_t max_entries = 0);

}  // namespace mapbuild

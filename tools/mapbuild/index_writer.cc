/*
 * Turns the caller's rows into two-column page rows, hands them to the tree loader and registers
 * the returned root as a named section. Both writers follow that course and differ in the first
 * column: a rectangle computed from the extent, or a plain integer key. Nothing is sorted here;
 * rows enter the set in the caller's order.
 */
#include "tools/mapbuild/index_writer.h"

#include "tools/mapbuild/page_composer.h"

namespace mapbuild {

std::vector<qzd::grid_rect_t> grid_index_rects(const grid_index_spec_t& spec, const std::vector<grid_index_row_t>& rows) {
  std::vector<qzd::grid_rect_t> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(qzd::grid_rect_from_extent(r.extent, spec.full, spec.cells));
  return out;
}

loaded_tree_t write_grid_index(ContainerWriter& writer, const grid_index_spec_t& spec,
                               const std::vector<grid_index_row_t>& rows) {
  qzd::aggr_t layout(2, qzd::kGridIndexCodes);
  row_set_t set(layout);
  const auto rects = grid_index_rects(spec, rows);
  // There is one rectangle per row in the same order, so index i pairs a rectangle with its id.
  for (size_t i = 0; i < rows.size(); ++i) {
    qzd::page_row_t& row = set.add();
    layout.set_rect(row, 0, rects[i]);
    layout.set_int(row, 1, rows[i].id);
  }
  tree_load_spec_t load;
  // One kind per page section: the rectangle, the id, and the extra section of pages above level
  // 0. A 0 keeps the coder's default kind.
  load.kinds = {spec.rect_kind, 0, 0};
  load.max_entries = spec.max_entries;
  loaded_tree_t tree = load_tree(writer, layout, set.rows(), load);
  writer.add_section({spec.section, 300, tree.root, 0, {}});
  return tree;
}

loaded_tree_t write_key_index(ContainerWriter& writer, const std::u16string& section,
                              const std::vector<std::pair<int64_t, int64_t>>& rows, int32_t max_entries) {
  const int32_t codes[2] = {3, 3};
  qzd::aggr_t layout(2, codes);
  row_set_t set(layout);
  for (const auto& [key, id] : rows) {
    qzd::page_row_t& row = set.add();
    layout.set_int(row, 0, key);
    layout.set_int(row, 1, id);
  }
  tree_load_spec_t load;
  load.max_entries = max_entries;
  loaded_tree_t tree = load_tree(writer, layout, set.rows(), load);
  writer.add_section({section, 300, tree.root, 0, {}});
  return tree;
}

}  // namespace mapbuild

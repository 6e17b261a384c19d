// The map builder's tree bulk loader: writes a set of rows as a B-tree of any depth into a container
// made by the container writer, through the page composer and the production encoders.
//
// The rows are sorted in the layout's row order. Leaves are filled greedily: each takes as
// many rows as still encode within the page's payload (count, level and the column
// sections) and at most `max_entries`: the count below the first one found not to fit.
// The search measures a count, then estimates the next from the lengths measured and the
// entries' weights (their texts', shapes' and blobs' bytes), starting from the count the
// page before's length a unit of weight fills a page with; a page then takes about two
// measures (the count that fits and the one above it) where the entries' lengths follow
// their weights, and estimates that miss fall back to halving the gap. Each higher level holds one entry per page below:
// the page's first row as separator (the smallest row of its subtree; entry 0's separator
// is written but never read) and the page number in the child-page column. Levels are
// added until one page remains, the root. Pages are reserved and written with
// ContainerWriter::reserve_page / set_page; kind 0, bit 31 set when the keep flag is asked
// for; used length = the payload's bytes. No rows give an empty root (used length 0).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <vector>

#include "db/tree/record_layout.h"
#include "tools/mapbuild/container_writer.h"

namespace mapbuild {

// Large values. The blob, shape and raster coders keep values above a size limit in chains
// of data pages. A hook given here is called for every row before the leaves are composed;
// it writes the row's large values into data pages of the container (reserve_page /
// set_page) and leaves handles that point at them.
using large_value_hook_t =
    std::function<void(const qzd::aggr_t& layout, qzd::page_row_t& row, ContainerWriter& writer)>;

class ValueChainWriter;

// The hook for blob columns (codes 9 and 12): every value above the inline limit of the
// writer's page size goes into `chains`, one chain for the whole tree, and its handle
// becomes paged there. Call chains.finish() before the container's finish.
large_value_hook_t blob_chain_hook(ValueChainWriter& chains);

struct tree_load_spec_t {
  // Coder kind per column, then the child-page column's; 0 (or missing) keeps the layout's.
  std::vector<int32_t> kinds;
  // At most this many entries a page (0: as many as fit).
  int32_t max_entries = 0;
  bool keep_flag = false;
  large_value_hook_t large_values;
  // Whether the loaded tree's pages keep a copy of their payloads (the writer holds them in
  // any case).
  bool keep_payloads = true;
};

struct loaded_page_t {
  uint32_t page = 0;
  int32_t level = 0;
  uint32_t kind_word = 0;
  int32_t entries = 0;
  Bytes payload;
};

struct loaded_tree_t {
  uint32_t root = 0;
  int32_t depth = 0;   // levels, 1 for a single leaf or an empty root
  std::vector<loaded_page_t> pages;  // leaves first, the root last
  // Entries measured or composed while the pages' counts were searched, over all the
  // counts tried (each entry once per count that held it).
  uint64_t rows_measured = 0;
};

// Thrown by `load_tree` when a single row given does not fit a page: `row` is that row.
class row_too_large_error : public std::runtime_error {
 public:
  explicit row_too_large_error(const qzd::page_row_t* too_large)
      : std::runtime_error("a row does not fit a tree page"), row(too_large) {}
  const qzd::page_row_t* row;
};

// Writes the rows as a tree; throws `row_too_large_error` when a single row does not fit a
// page. The rows are not changed (their order neither).
loaded_tree_t load_tree(ContainerWriter& writer, const qzd::aggr_t& layout, std::span<qzd::page_row_t* const> rows,
                        const tree_load_spec_t& spec = {});

}  // namespace mapbuild

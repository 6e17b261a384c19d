// The fuzz targets' page of rows for one column's coders: `count` empty rows of a layout in
// an arena, the coder context over them, and the layout's coders.
#pragma once

#include <cstdint>
#include <new>
#include <vector>

#include "db/base/arena.h"
#include "db/tree/column_coder.h"
#include "db/tree/record_layout.h"

namespace fuzz_support {

struct fuzz_page_t {
  fuzz_page_t(const qzd::aggr_t& layout, int32_t count, int32_t level = 0, bool with_arena = true)
      : layout(layout) {
    for (int32_t i = 0; i < count; ++i)
      rows.push_back(new (arena.alloc(sizeof(qzd::page_row_t))) qzd::page_row_t(layout, &arena));
    context.entries = rows.data();
    context.entry_count = count;
    context.level = level;
    context.layout = &layout;
    context.page_size = 8192;
    context.arena = with_arena ? &cells : nullptr;
    coders = layout.make_compressors(&context);
  }
  ~fuzz_page_t() {
    coders.clear();
    for (qzd::page_row_t* r : rows) {
      layout.clear_row(*r);
      r->~page_row_t();
    }
  }
  fuzz_page_t(const fuzz_page_t&) = delete;
  fuzz_page_t& operator=(const fuzz_page_t&) = delete;

  const qzd::aggr_t& layout;
  qzd::arena_t arena;
  qzd::arena_t cells;
  std::vector<qzd::page_row_t*> rows;
  qzd::coder_context_t context;
  qzd::column_coders_t coders;
};

}  // namespace fuzz_support

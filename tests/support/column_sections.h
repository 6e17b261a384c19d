// One column section written or read through a production coder, for the coder tests: the
// coder context over a row set, and a section written with its coder kind in front.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/kept_buffer.h"
#include "db/codecs/bit_stream.h"
#include "db/file/storage.h"
#include "db/tree/column_coder.h"
#include "db/tree/record_layout.h"
#include "tests/support/page_composer.h"

namespace page_test {

inline qzd::coder_context_t context_for(const qzd::aggr_t& layout, row_set_t& rows, qzd::storage* store,
                                        int32_t page_size) {
  qzd::coder_context_t c;
  c.entries = const_cast<qzd::page_row_t**>(rows.rows().data());
  c.entry_count = static_cast<int32_t>(rows.size());
  c.layout = &layout;
  c.page_size = page_size;
  c.store = store;
  c.arena = &rows.arena();
  return c;
}

// A column section as a coder wrote it.
struct section_t {
  std::vector<uint8_t> bytes;
  size_t bits = 0;       // the coder kind included
  int32_t estimate = 0;  // recompute_size
};

// Writes column 0 of `rows` with coder `kind` of `family` into at most `capacity` bytes.
inline section_t write_column(qzd::coder_family family, const qzd::aggr_t& layout, row_set_t& rows, int32_t kind,
                              qzd::storage* store, int32_t page_size, size_t capacity) {
  qzd::coder_context_t context = context_for(layout, rows, store, page_size);
  qzd::column_coder_t coder;
  EXPECT_TRUE(coder.create(family, kind, &context, 0));
  section_t s;
  s.estimate = coder->recompute_size();
  // The writer needs no zeroed memory (the page writer hands it a reused buffer as well): a
  // buffer kept per thread spares a fresh zero-filled allocation of `capacity` bytes, and its
  // page faults, for every section.
  struct use;
  kept_buffer_t<use, size_t{16} << 20> kept(capacity);
  qzd::bit_writer_t w(kept.get(), capacity);
  w.put_vluint7(static_cast<uint32_t>(kind));
  coder->encode(w);
  s.bits = w.bit_count();
  s.bytes.assign(kept.get(), kept.get() + w.finish());
  return s;
}

}  // namespace page_test

// Blob and raster column sections and the data pages their values point into, both from
// arbitrary bytes: decoding must end in values or the engine's error, and every decoded
// value must then be read whole, streamed and (rasters) decoded into a record, or refused
// with the engine's error, never reading outside a page, looping without end or
// allocating for a size the pages do not back. A column read whole is written again at
// exactly the size its coder states.
//
// Input: byte 0 bit 0 a raster column (else blob), bit 1 page size 1024 (else 512), bit 2
// a free list that tells the storage its page count; byte 1 the entry count (1..32);
// bytes 2-3 the length L of the column's bit stream (little-endian), then the L stream
// bytes, then data pages of the page size as stored (big-endian headers), at most 16.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/variant.h"
#include "db/codecs/bit_stream.h"
#include "db/codecs/coder_factory.h"
#include "db/base/arena.h"
#include "db/tree/blob_stream.h"
#include "db/tree/column_coder.h"
#include "db/base/engine_heap.h"
#include "db/file/page_format.h"
#include "db/file/page_io.h"
#include "db/tree/record_layout.h"
#include "db/file/storage.h"
#include "fuzz/data_page_store.h"

namespace {

using Bytes = std::vector<uint8_t>;
using fuzz_support::build_pages;

struct null_reply_t final : qzd::reply_output_t {
  void begin() override {}
  void size(int32_t) override {}
  void write(const void*, int32_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static const bool installed = (qzd::install_column_coders(), true);
  (void)installed;
  const bool raster = data[0] & 1;
  const uint32_t page_size = (data[0] & 2) ? 1024 : 512;
  const bool free_list = data[0] & 4;
  const int32_t count = 1 + data[1] % 32;
  const size_t length = std::min<size_t>(size - 4, data[2] | size_t{data[3]} << 8);
  // The stream in a buffer of its own exact size, so that any read beyond it is caught.
  const Bytes stream(data + 4, data + 4 + length);

  std::unique_ptr<qzd::storage> store;
  try {
    qzd::storage_params_t params;
    params.path = sunvex::str_t(u"fuzz.db");
    params.page_size = static_cast<int32_t>(page_size);
    store = std::make_unique<qzd::storage>(
        nullptr, params,
        std::make_unique<fuzz_support::page_list_t>(build_pages(page_size, free_list, data + 4 + length, size - 4 - length)));
  } catch (const char*) {
    return 0;
  }

  const int32_t codes[1] = {raster ? 10 : 9};
  qzd::aggr_t layout(1, codes);
  qzd::arena_t arena;
  std::vector<qzd::page_row_t*> rows;
  for (int32_t i = 0; i < count; ++i)
    rows.push_back(new (arena.alloc(sizeof(qzd::page_row_t))) qzd::page_row_t(layout, &arena));
  qzd::coder_context_t context;
  context.entries = rows.data();
  context.entry_count = count;
  context.layout = &layout;
  context.page_size = static_cast<int32_t>(page_size);
  context.store = store.get();
  context.arena = &arena;
  qzd::column_coders_t coders = layout.make_compressors(&context);
  bool read = false;
  try {
    qzd::read_page_columns(coders, 1, stream.data(), stream.data() + stream.size());
    read = true;
  } catch (const char*) {
  }
  if (read) {
    // The statistics after reading describe the page: the size the coder states is the
    // size of the section it writes again.
    try {
      const int32_t stated = coders[0]->total_size_bits();
      Bytes again(static_cast<size_t>(stated) / 8 + 64);
      qzd::bit_writer_t w(again.data(), again.size());
      w.put_vluint7(static_cast<uint32_t>(coders[0]->kind()));
      coders[0]->encode(w);
      if (w.bit_count() != static_cast<size_t>(stated)) __builtin_trap();
    } catch (const char*) {
    }
  }
  qzd::schema_base_t schema(store.get());
  for (qzd::page_row_t* row : rows) {
    if (row->count < 1) continue;
    try {
      if (raster) {
        qzd::raster_handle_t* h = nullptr;
        layout.value_ptr_raster(*row, 0, &h);
        qzd::raster_record_t record;
        h->decompress(store.get(), &layout, record);
      } else {
        qzd::blob_handle_t* h = nullptr;
        layout.value_ptr_blob(*row, 0, &h);
        uint8_t* bytes = nullptr;
        int32_t n = 0;
        h->read_all(store.get(), &layout, &bytes, &n, nullptr);
        qzd::engine_free(bytes);
        null_reply_t out;
        h->open_stream(&schema, &layout)->stream(out);
      }
    } catch (const char*) {
    }
  }
  for (qzd::page_row_t* r : rows) {
    layout.clear_row(*r);
    r->~page_row_t();
  }
  return 0;
}

// Shape column sections on arbitrary bytes, with or without data pages for their stored
// shapes: each shape coder kind must read a section into handles or fail with the engine
// error, never read outside it, allocate without limit or loop without end; every shape
// read must then load, give its box and its points through the point reader (in cells
// too), or report that it cannot.
//
// Input: byte 0 bits 0-6 pick the kind (1 + value mod 3); bit 7 set: data pages follow.
// Byte 1 the entry count (1..64). Without data pages the rest is the section after its
// coder kind (mask kind, mask, values). With them, bytes 2-3 the section's length L
// (little-endian), the L section bytes, then data pages of 512 bytes as stored (big-endian
// headers, the first of them page 2), at most 16.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/shape.h"
#include "db/base/arena.h"
#include "db/codecs/bit_stream.h"
#include "db/codecs/coder_factory.h"
#include "db/tree/column_coder.h"
#include "db/tree/record_layout.h"
#include "db/tree/value_handle.h"
#include "db/file/storage.h"
#include "fuzz/data_page_store.h"
#include "fuzz/fuzz_page.h"

namespace {

constexpr int32_t kCodes[1] = {8};

using page_t = fuzz_support::fuzz_page_t;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const bool installed = (qzd::install_column_coders(), true);
  (void)installed;
  const uint32_t kind = 1 + (data[0] & 0x7f) % 3;
  const bool paged = data[0] & 0x80;
  const int32_t count = 1 + data[1] % 64;
  size_t at = 2, length = size - 2;
  if (paged) {
    if (size < 4) return 0;
    at = 4;
    length = std::min<size_t>(size - 4, data[2] | size_t{data[3]} << 8);
  }
  // The section in a buffer of its own exact size, so that any read beyond it is caught.
  std::vector<uint8_t> section(length + 1);
  section[0] = static_cast<uint8_t>(kind);
  std::memcpy(section.data() + 1, data + at, length);

  constexpr uint32_t kPageSize = 512;
  std::unique_ptr<qzd::storage> store;
  if (paged) {
    try {
      qzd::storage_params_t params;
      params.path = sunvex::str_t(u"fuzz.db");
      params.page_size = kPageSize;
      store = std::make_unique<qzd::storage>(
          nullptr, params,
          std::make_unique<fuzz_support::page_list_t>(
              fuzz_support::build_pages(kPageSize, false, data + at + length, size - at - length)));
    } catch (const char*) {
      return 0;
    }
  }

  const qzd::aggr_t layout(1, kCodes);
  page_t page(layout, count);
  if (store) {
    page.context.store = store.get();
    page.context.page_size = kPageSize;
  }
  try {
    qzd::bit_reader_t reader(section.data(), section.size());
    qzd::read_column(page.coders[0], reader);
  } catch (const char*) {
    return 0;
  }
  for (qzd::page_row_t* row : page.rows) {
    qzd::shape_handle_t* h = nullptr;
    if (!layout.value_ptr_shape(*row, 0, &h) || h == nullptr || h->coder == nullptr) continue;
    sunvex::shp_t shape;
    if (h->load_shape(shape, nullptr) && shape.size() > 0 && !shape.check()) __builtin_trap();
    sunvex::bbox_t box;
    h->coder->bbox(*h, box);
    qzd::huff_shape_state_t state;
    if (h->open_reader(state)) {
      double xy[2 * 16];
      int32_t total = 0;
      while (int32_t m = h->read_points(state, xy, 16)) {
        total += m;
        if (total > h->point_count) __builtin_trap();
      }
    }
    if (h->open_reader(state)) {
      int64_t cells[2];
      int32_t total = 0;
      while (h->read_points(state, cells, -1) == 1) {
        if (++total > h->point_count) __builtin_trap();
      }
    }
  }
  return 0;
}

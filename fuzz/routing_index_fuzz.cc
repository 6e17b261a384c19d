// A route search over an arbitrary database file holding a routing index: opening the
// index, snapping both ends and searching must end in rows, no route, or the engine's
// error; never read outside a page, loop, or leave a page pinned.
//
// Input: bytes 0-7 the start and target points (x, y as 16-bit little-endian numbers
// scaled onto (0, 0)-(10000, 10000)); byte 8 bit 0 asks for an exact route between edge
// positions instead (edges = bytes 0 and 2, fractions = bytes 1 and 3 / 255); bytes 9-10
// "MAXID"; the rest is the file as stored (its main page first). The index is "roads" with
// the shape column tree "roads$$shape" and the grid index "roads$$spx" over
// (0, 0)-(10000, 10000) with 1000 cells, in metres. Seeds are networks written by the
// test-side routing writer with 1024-byte pages, some with damaged sub-tables.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "db/codecs/coder_factory.h"
#include "db/file/storage.h"
#include "db/index/routing_index.h"
#include "db/tree/btree.h"
#include "db/tree/page_cache.h"
#include "fuzz/memory_pages.h"

namespace {

constexpr size_t kHeader = 11;
constexpr int kMaxRows = 10000;
const qzd::grid_extent_t kFull{0, 0, 10000, 10000};

double coordinate(const uint8_t* p) { return (p[0] | p[1] << 8) * (10000.0 / 65535); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader + 1024) return 0;
  static const bool installed = (qzd::install_column_coders(), true);
  (void)installed;
  std::vector<uint8_t> file(data + kHeader, data + size);
  try {
    qzd::storage_params_t params;
    params.path = sunvex::str_t(u"fuzz.db");
    params.page_size = 1024;
    params.buffer_count = 16;
    qzd::storage store(nullptr, params, std::make_unique<fuzz_support::memory_pages_t>(std::move(file), 1024));
    try {
      const std::string max_id = std::to_string(data[9] | data[10] << 8);
      qzd::section_routing_def_t def(&store, {u"roads", u"unit=meter;", std::u16string(max_id.begin(), max_id.end()),
                                              u"roads$$shape", u"roads$$spx", kFull, 1000});
      qzd::routing_index_t index(nullptr, &store, nullptr, def);
      qzd::route_state_t state(&index, nullptr);
      if (data[8] & 1)
        state.set_edges(data[0], data[1] / 255.0, data[2], data[3] / 255.0);
      else
        state.set_points({coordinate(data), coordinate(data + 2)}, {coordinate(data + 4), coordinate(data + 6)});
      int rows = 0;
      for (bool more = index.find_route(state); more && rows < kMaxRows; more = index.next_route_row(state)) ++rows;
    } catch (const char*) {
    }
    if (qzd::page_buffers(store).pinned_slots() != 0) abort();
    store.close();
  } catch (const char*) {
  }
  return 0;
}

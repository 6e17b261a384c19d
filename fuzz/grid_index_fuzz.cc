// A window query over arbitrary grid index pages: every mode of the search over a tree of
// (rect, row id) rows built from the input must end in matches or the engine's error,
// never read outside a page, loop, or leave a page pinned.
//
// Input: byte 0 picks the page size (bits 0-1: 512, 1024, 2048, 4096) and the query mode
// (bits 2-3; mode 3 searches with a two-point line across the window); byte 1 the root
// among the input pages; bytes 2-5 the window (xmin, ymin, width, height in units of
// 1000 / 255 over a full extent of (0, 0)-(1000, 1000) with 65,536 cells per axis); the
// rest is pages 1..n of a plain page file as stored. The harness adds the main page and an
// empty registry behind them. Seeds are indexes written by the test-side index writer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/shape.h"
#include "db/codecs/coder_factory.h"
#include "db/file/page_format.h"
#include "db/file/page_io.h"
#include "db/file/storage.h"
#include "db/index/grid_index.h"
#include "db/tree/btree.h"
#include "db/tree/page_cache.h"
#include "fuzz/memory_pages.h"

namespace {

constexpr int32_t kPageSizes[4] = {512, 1024, 2048, 4096};
constexpr int32_t kMaxPages = 64;
constexpr int kMaxMatches = 100000;
constexpr size_t kHeader = 6;

// A polyline of two points (the window's diagonal).
sunvex::shp_t diagonal(const qzd::grid_extent_t& w) {
  sunvex::shp_t s;
  if (s.create(3, 2, 1, 0)) {
    const double xy[4] = {w.xmin, w.ymin, w.xmax, w.ymax};
    s.set_points(xy);
    s.update_extent();
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  static const bool installed = (qzd::install_column_coders(), true);
  (void)installed;
  const int32_t page_size = kPageSizes[data[0] & 3];
  const int32_t mode = (data[0] >> 2) & 3;
  const int32_t pages = static_cast<int32_t>(std::min<size_t>((size - kHeader) / static_cast<size_t>(page_size), kMaxPages));
  if (pages < 1) return 0;
  const uint32_t root = 1 + data[1] % static_cast<uint32_t>(pages);
  const double unit = 1000.0 / 255;
  const qzd::grid_extent_t window{data[2] * unit, data[3] * unit, (data[2] + data[4]) * unit, (data[3] + data[5]) * unit};

  const uint32_t registry = static_cast<uint32_t>(pages) + 1;
  std::vector<uint8_t> file(static_cast<size_t>(page_size) * (registry + 1), 0);
  qzd::main_page_t main;
  main.registry_root = registry;
  main.storage_id = 0x51DE5EEDu;
  main.page_size = static_cast<uint32_t>(page_size);
  qzd::encode_main_page(main, file.data(), static_cast<size_t>(page_size));
  std::memcpy(file.data() + page_size, data + kHeader, static_cast<size_t>(pages) * static_cast<size_t>(page_size));
  qzd::write_disk_header(file.data() + static_cast<size_t>(registry) * static_cast<size_t>(page_size),
                         {static_cast<uint32_t>(qzd::page_kind::registry), 1, 0, 0});

  try {
    qzd::storage_params_t params;
    params.path = sunvex::str_t(u"fuzz.db");
    params.page_size = page_size;
    params.buffer_count = 4;
    qzd::storage store(nullptr, params, std::make_unique<fuzz_support::memory_pages_t>(std::move(file), page_size));
    qzd::root_desc_t desc;
    desc.committed_root = root;
    qzd::ABTreeEntry* tree = qzd::open_tree(store, nullptr, &desc, 2, qzd::kGridIndexCodes, 2);
    {
      qzd::grid_spec_t grid{{0, 0, 1000, 1000}, 1000.0 / 65536, 1000.0 / 65536, 65536};
      qzd::BTree2dRectSpatial index(tree, grid);
      std::unique_ptr<qzd::spatial_search_t> search =
          mode == 3 ? qzd::spatial_search_t::for_shape(&index, diagonal(window), nullptr)
                    : std::make_unique<qzd::spatial_search_t>(&index, window, mode, nullptr);
      try {
        int matches = 0;
        for (bool more = index.first(*search); more && matches < kMaxMatches; more = index.next(*search)) ++matches;
      } catch (const char*) {
      }
      index.end_search(*search);
    }
    if (qzd::page_buffers(store).pinned_slots() != 0) abort();
    qzd::close_tree(store, tree);
    store.close();
  } catch (const char*) {
  }
  return 0;
}

// Walking a tree over arbitrary page bytes: first/next over the whole tree, seeks with the
// rows found and a bounded walk must end in rows or the engine's error, never read outside
// a page, loop, or leave a page pinned; the rows a walk yields ascend strictly (a walk that
// would meet a row again or step back ends in the engine's error instead).
//
// Input: byte 0 picks the page size (bits 0-1: 512, 1024, 2048, 4096), the row layout
// (bits 2-4, from the table below), the storage mode (bits 5-6; 0 means 2) and the file
// (bit 7: a hashed key/value file opened as the engine opens a map, else a plain page file
// over a caller's back end); byte 1 the root among the input pages; the rest is pages
// 1..n as stored (each a big-endian page header and its payload). The harness adds the
// main page and an empty registry (so no free list) behind them. Seeds are trees written
// by the test-side tree loader, in both files.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "db/codecs/coder_factory.h"
#include "db/base/arena.h"
#include "db/tree/btree.h"
#include "db/tree/page_cache.h"
#include "db/file/hash_file.h"
#include "fuzz/memory_pages.h"
#include "db/file/page_format.h"
#include "db/file/page_io.h"
#include "db/tree/record_layout.h"
#include "db/file/storage.h"
#include "fuzz/fuzz_temp_file.h"

namespace {

constexpr int32_t kPageSizes[4] = {512, 1024, 2048, 4096};
constexpr int32_t kMaxPages = 64;
// Walks stop after this many rows (a damaged file may link pages into very wide trees).
constexpr int kMaxRows = 20000;

struct layout_choice_t {
  int32_t count;
  int32_t codes[3];
};
constexpr layout_choice_t kLayouts[8] = {
    {1, {3}}, {2, {3, 6}}, {2, {6, 3}}, {2, {3, 7}}, {3, {7, 3, 6}}, {2, {9, 3}}, {2, {3, 12}}, {3, {3, 6, 5}},
};

const std::string& hashed_path() { return fuzz_temp_file("tree_walk_fuzz"); }

// The pages as records of a new hashed file (each its header and used payload, as the
// hashed back end stores them); false when the file cannot be written.
bool write_hashed(const std::vector<uint8_t>& file, int32_t page_size) {
  const std::string& path = hashed_path();
  unlink(path.c_str());
  const std::u16string wide(path.begin(), path.end());
  qzd::hashfile_t* out = qzd::hashfile_open(wide, 0, 1024, qzd::kHashfileNew | qzd::kHashfileNoLock, 0600, nullptr);
  if (out == nullptr) return false;
  bool stored = true;
  for (size_t at = 0, page = 0; at + static_cast<size_t>(page_size) <= file.size() && stored; at += page_size, ++page) {
    const uint8_t* p = file.data() + at;
    const uint32_t used = std::min<uint32_t>(qzd::load_be32(p + 4), static_cast<uint32_t>(page_size - 16));
    uint8_t key[4];
    for (int i = 0; i < 4; ++i) key[i] = static_cast<uint8_t>(page >> (8 * i));
    stored = qzd::hashfile_store(out, key, 4, p, static_cast<int32_t>(used + 16), qzd::kHashfileReplace) == 0;
  }
  qzd::hashfile_close(out);
  return stored;
}

void put_header(uint8_t* page, uint32_t kind, uint32_t used) {
  qzd::write_disk_header(page, {kind, used, 0, 0});
}

void walk(qzd::ABTreeEntry& tree) {
  const qzd::aggr_t& layout = tree.layout();
  qzd::arena_t arena;
  std::vector<std::unique_ptr<qzd::row_t>> keys;
  const qzd::row_t* entry = nullptr;
  qzd::tree_path_t* path = nullptr;
  // The row before, copied (its page may be gone): the walk's rows must ascend strictly.
  qzd::arena_t previous_arena[2];
  std::unique_ptr<qzd::row_t> previous[2];
  int at = 0;
  try {
    int rows = 0;
    for (bool more = tree.first(nullptr, &entry, &path); more && rows < kMaxRows;
         more = tree.next(nullptr, &entry, &path, false), ++rows) {
      if (previous[at] && !layout.row_less(*previous[at], *entry)) abort();
      at ^= 1;
      if (previous[at]) layout.clear_row(*previous[at]);
      previous[at].reset();
      previous_arena[at].clear();
      previous[at] = std::make_unique<qzd::row_t>();
      layout.copy_row(*previous[at], *entry, &previous_arena[at], false);
      if (rows % 7 == 0 && keys.size() < 16) {
        keys.push_back(std::make_unique<qzd::row_t>());
        layout.copy_row(*keys.back(), *entry, &arena, false);
      }
    }
    tree.depth(nullptr);
    // Seeks with rows met on the way, full and cut to their first column, and a walk
    // bounded by each.
    for (auto& key : keys) {
      for (int cut = 0; cut < 2; ++cut) {
        if (cut == 1) key->set_count(1);
        if (!tree.seek_path(nullptr, *key, path)) break;
        int steps = 0;
        for (bool more = tree.next_until(nullptr, &entry, &path, false, key.get()); more && entry != nullptr && steps < 64;
             more = tree.next_until(nullptr, &entry, &path, false, key.get()))
          ++steps;
        const qzd::row_t* fresh = key.get();
        qzd::tree_path_t* other = nullptr;
        try {
          tree.next(nullptr, &fresh, &other, false);
        } catch (const char*) {
        }
        tree.release_path(nullptr, &other);
        if (cut == 1) {
          // The seek of a row id (a first column no two rows share) on a fresh path.
          const qzd::row_t* by_id_entry = nullptr;
          qzd::tree_path_t* by_id = nullptr;
          try {
            if (tree.seek_unique(nullptr, *key, &by_id)) tree.next(nullptr, &by_id_entry, &by_id, false);
          } catch (const char*) {
          }
          tree.release_path(nullptr, &by_id);
        }
      }
    }
    // The batched seeks of the same keys' first columns, over the pages the walk cached.
    std::vector<int64_t> ids;
    for (auto& key : keys) {
      void* slot = nullptr;
      if (layout.column_type(0) == 3 && layout.value_ptr(*key, 0, &slot)) ids.push_back(*static_cast<int64_t*>(slot));
    }
    std::vector<qzd::tree_hit_t> hits(ids.size());
    tree.locate_keys(nullptr, ids, hits);
    tree.release_hits(nullptr, hits);
  } catch (const char*) {
  }
  tree.release_path(nullptr, &path);
  for (auto& key : keys) layout.clear_row(*key);
  for (auto& row : previous)
    if (row) layout.clear_row(*row);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const bool installed = (qzd::install_column_coders(), true);
  (void)installed;
  const int32_t page_size = kPageSizes[data[0] & 3];
  const layout_choice_t& layout = kLayouts[(data[0] >> 2) & 7];
  const int32_t mode = (data[0] >> 5) & 3;
  const int32_t pages = static_cast<int32_t>(std::min<size_t>((size - 2) / static_cast<size_t>(page_size), kMaxPages));
  if (pages < 1) return 0;
  const uint32_t root = 1 + data[1] % static_cast<uint32_t>(pages);

  // Main page, the input pages, then the registry (no entries).
  const uint32_t registry = static_cast<uint32_t>(pages) + 1;
  std::vector<uint8_t> file(static_cast<size_t>(page_size) * (registry + 1), 0);
  qzd::main_page_t main;
  main.registry_root = registry;
  main.storage_id = 0x51DE5EEDu;
  main.page_size = static_cast<uint32_t>(page_size);
  qzd::encode_main_page(main, file.data(), static_cast<size_t>(page_size));
  std::memcpy(file.data() + page_size, data + 2, static_cast<size_t>(pages) * static_cast<size_t>(page_size));
  uint8_t* registry_page = file.data() + static_cast<size_t>(registry) * static_cast<size_t>(page_size);
  put_header(registry_page, static_cast<uint32_t>(qzd::page_kind::registry), 1);

  try {
    const bool hashed = (data[0] & 0x80) != 0;
    qzd::storage_params_t params;
    params.path = sunvex::str_t(u"fuzz.db");
    params.page_size = page_size;
    params.buffer_count = 4;  // small, so that pages are evicted and read again
    std::unique_ptr<qzd::storage> opened;
    if (hashed) {
      if (!write_hashed(file, page_size)) return 0;
      params.path = sunvex::str_t(std::u16string(hashed_path().begin(), hashed_path().end()));
      opened = std::make_unique<qzd::storage>(nullptr, params);
    } else {
      opened = std::make_unique<qzd::storage>(nullptr, params,
                                              std::make_unique<fuzz_support::memory_pages_t>(std::move(file), page_size));
    }
    qzd::storage& store = *opened;
    qzd::root_desc_t desc;
    desc.committed_root = root;
    qzd::ABTreeEntry* tree = qzd::open_tree(store, nullptr, &desc, layout.count, layout.codes, mode);
    walk(*tree);
    if (qzd::page_buffers(store).pinned_slots() != 0) abort();
    qzd::close_tree(store, tree);
    store.close();
  } catch (const char*) {
  }
  return 0;
}

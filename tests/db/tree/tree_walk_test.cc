// test-label: tree
// Trees of real size, written by the bulk loader as plain page files and as keyed hashed
// files: in-order walks, seeks with full and prefix keys, bounds, every page size, the
// page cache growing, evicting and trimming under them, pages reached through the remap
// table, refused changes on an unchanged file, and the empty tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db/codecs/coder_factory.h"
#include "db/tree/blob_stream.h"
#include "db/tree/btree.h"
#include "db/tree/page_cache.h"
#include "db/file/page_cipher.h"
#include "db/tree/server_trx.h"
#include "db/file/storage.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/support/container_writer.h"
#include "tests/support/page_composer.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/tree_loader.h"
#include "tests/support/value_chains.h"

namespace {

using namespace qzd;
using storage_test::bytes_t;
using testsupport::ContainerWriter;

const int32_t kCodes[] = {4, 6, 5};  // 64-bit id, double, float (read as a double column)
const uint8_t kKey[] = {'m', 'a', 'p', 'k', 'e', 'y'};

uint32_t production_fold(const uint8_t* permutation) {
  rc4_state_t state{};
  std::copy(permutation, permutation + 256, state.s);
  return rc4_state_check(state);
}

// Rows (id, x, y) in groups of one to five rows per id; within a group at most the first
// row is the id alone (both values null), some rows lack y. Values mix plain numbers,
// signed zeros, subnormals, huge values and infinities.
class row_source_t {
 public:
  row_source_t(int32_t count, uint32_t seed) : rows(layout) {
    std::mt19937_64 rng(seed);
    const double specials[] = {0.0, -0.0, std::numeric_limits<double>::denorm_min(), -1e300, 1e300,
                               std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                               0.1, 1.0 / 3};
    std::set<int64_t> ids;
    while (static_cast<int32_t>(rows.size()) < count) {
      int64_t id = static_cast<int64_t>(rng());
      if (rng() % 4 == 0) id = static_cast<int64_t>(rng() % 2000) - 1000;  // small ones too
      if (!ids.insert(id).second) continue;
      const int group = 1 + static_cast<int>(rng() % 5);
      std::set<double> xs;
      for (int k = 0; k < group && static_cast<int32_t>(rows.size()) < count; ++k) {
        page_row_t& row = rows.add();
        layout.set_int(row, 0, id);
        if (k == 0 && rng() % 3 == 0) {
          row.set_count(1);
          continue;
        }
        double x;
        do {
          const uint64_t pick = rng() % 10;
          if (pick < 2) {
            x = specials[rng() % std::size(specials)];
          } else if (pick < 5) {
            x = static_cast<double>(static_cast<int64_t>(rng() % 100000) - 50000);
          } else {
            const auto mantissa = static_cast<double>(rng() >> 11);  // before the exponent
            x = std::ldexp(mantissa, static_cast<int>(rng() % 80) - 70);
          }
        } while (!xs.insert(x).second);  // 0.0 and -0.0 count as one value here
        layout.set_double(row, 1, x);
        layout.set_double(row, 2, static_cast<double>(static_cast<float>(x * 0.25)));
        if (rng() % 4 == 0) row.set_count(2);
      }
    }
    sorted.assign(rows.rows().begin(), rows.rows().end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const page_row_t* a, const page_row_t* b) { return layout.row_less(*a, *b); });
  }

  // The first row not less than the key (end: sorted.size()).
  size_t lower_bound(const row_t& key) const {
    return static_cast<size_t>(std::lower_bound(sorted.begin(), sorted.end(), &key,
                                                [&](const page_row_t* a, const row_t* k) {
                                                  return layout.row_less(*a, *k);
                                                }) -
                               sorted.begin());
  }

  aggr_t layout{3, kCodes};
  page_test::row_set_t rows;
  std::vector<page_row_t*> sorted;
};

bool same_row(const aggr_t& layout, const row_t& a, const row_t& b) {
  if (a.count != b.count) return false;
  for (int32_t i = 0; i < a.count; ++i) {
    void *pa = nullptr, *pb = nullptr;
    layout.value_ptr(a, i, &pa);
    layout.value_ptr(b, i, &pb);
    // Integers and the doubles' values compare bit for bit.
    if (std::memcmp(pa, pb, 8) != 0) return false;
  }
  return true;
}

struct file_spec_t {
  const char* name;
  uint32_t page_size;
  bool hashed;
  bool keyed;
  size_t prefix;
};

struct written_t {
  std::string path;
  testsupport::loaded_tree_t tree;
};

written_t write_file(const storage_test::temp_dir_t& dir, const row_source_t& source, const file_spec_t& f,
                     const testsupport::tree_load_spec_t& load = {}) {
  ContainerWriter w(f.page_size, 0x0BADF00Du);
  written_t out;
  out.tree = testsupport::load_tree(w, source.layout, source.rows.rows(), load);
  w.add_section({u"tree", 300, out.tree.root, 0, {}});
  if (f.keyed) w.set_key(bytes_t(std::begin(kKey), std::end(kKey)), production_fold);
  w.finish();
  bytes_t container = f.hashed ? w.hashed_file() : w.plain_file();
  if (container.size() < 8192) container.resize(8192, 0);
  const bytes_t file = f.prefix ? testsupport::with_prefix(bytes_t(f.prefix, 0x5A), container) : container;
  out.path = dir.file(f.name);
  storage_test::write_bytes(out.path, file);
  return out;
}

std::unique_ptr<storage> open_file(const std::string& path, bool keyed, int32_t buffers) {
  storage_params_t params;
  params.path = sunvex::str_t(storage_test::wide(path).c_str());
  params.buffer_count = buffers;
  if (keyed) {
    params.key = kKey;
    params.key_length = sizeof kKey;
  }
  return std::make_unique<storage>(nullptr, params);
}

ABTreeEntry* open_fixture_tree(storage& store) { return open_section_tree(store, nullptr, u"tree", 3, kCodes, 0); }

// Walks the whole tree and checks it against the sorted rows.
void expect_walk(ABTreeEntry& tree, const row_source_t& source) {
  const row_t* entry = nullptr;
  tree_path_t* path = nullptr;
  size_t i = 0;
  for (bool more = tree.first(nullptr, &entry, &path); more; more = tree.next(nullptr, &entry, &path, false), ++i) {
    ASSERT_LT(i, source.sorted.size());
    ASSERT_TRUE(same_row(source.layout, *entry, *source.sorted[i])) << "row " << i;
  }
  EXPECT_EQ(i, source.sorted.size());
  tree.release_path(nullptr, &path);
}

// Keys: every 37th row, the same rows cut to their id (prefix keys), values between rows,
// and keys beyond both ends.
void make_keys(const row_source_t& source, page_test::row_set_t& keys) {
  const aggr_t& layout = source.layout;
  for (size_t i = 0; i < source.sorted.size(); i += 37) {
    keys.add();
    layout.copy_row(*keys.rows().back(), *source.sorted[i], &keys.arena(), false);
    page_row_t& prefix = keys.add();
    layout.copy_row(prefix, *source.sorted[i], &keys.arena(), false);
    prefix.set_count(1);
    page_row_t& between = keys.add();
    layout.copy_row(between, *source.sorted[i], &keys.arena(), false);
    void* id = nullptr;
    layout.value_ptr(between, 0, &id);
    *static_cast<int64_t*>(id) += 1;
    between.set_count(1);
  }
  for (int64_t id : {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
    page_row_t& edge = keys.add();
    layout.set_int(edge, 0, id);
    edge.set_count(1);
  }
}

void expect_seeks(ABTreeEntry& tree, const row_source_t& source) {
  page_test::row_set_t keys(source.layout);
  make_keys(source, keys);
  // A fresh path per key (next with a null handle), and one path moved by seek_path.
  tree_path_t* moving = nullptr;
  const row_t* current = nullptr;
  ASSERT_TRUE(tree.first(nullptr, &current, &moving));
  for (size_t k = 0; k < keys.size(); ++k) {
    const row_t& key = keys[k];
    const size_t expected = source.lower_bound(key);
    SCOPED_TRACE(testing::Message() << "key " << k << " expects row " << expected);
    const row_t* entry = &key;
    tree_path_t* path = nullptr;
    const bool found = tree.next(nullptr, &entry, &path, false);
    ASSERT_EQ(found, expected < source.sorted.size());
    if (found) {
      EXPECT_TRUE(same_row(source.layout, *entry, *source.sorted[expected]));
      // Two more steps go on in order.
      for (size_t step = 1; step <= 2 && expected + step < source.sorted.size(); ++step) {
        ASSERT_TRUE(tree.next(nullptr, &entry, &path, false));
        EXPECT_TRUE(same_row(source.layout, *entry, *source.sorted[expected + step]));
      }
    }
    tree.release_path(nullptr, &path);

    ASSERT_TRUE(tree.seek_path(nullptr, key, moving));
    const row_t* moved = nullptr;
    ASSERT_EQ(tree.next(nullptr, &moved, &moving, false), found);
    if (found) {
      EXPECT_TRUE(same_row(source.layout, *moved, *source.sorted[expected]));
    }
  }
  tree.release_path(nullptr, &moving);
}

// With a bound, the walk yields every row up to the bound, in order, then stops with a null
// entry (or at the end of the tree).
void expect_bounded(ABTreeEntry& tree, const row_source_t& source, size_t bound_row) {
  const row_t& bound = *source.sorted[bound_row];
  const row_t* entry = nullptr;
  tree_path_t* path = nullptr;
  size_t i = 0;
  bool more = tree.first(nullptr, &entry, &path);
  for (; more && entry != nullptr; more = tree.next_until(nullptr, &entry, &path, false, &bound), ++i)
    ASSERT_TRUE(same_row(source.layout, *entry, *source.sorted[i]));
  EXPECT_GT(i, bound_row);
  if (i < source.sorted.size()) {
    EXPECT_TRUE(more);
    EXPECT_EQ(entry, nullptr);
  }
  tree.release_path(nullptr, &path);
}

class TreeWalkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    install_column_coders();
    source_ = new row_source_t(2500, 20240611);
  }
  static void TearDownTestSuite() {
    delete source_;
    source_ = nullptr;
  }
  static row_source_t* source_;
};

row_source_t* TreeWalkTest::source_ = nullptr;

TEST_F(TreeWalkTest, EveryContainerAndPageSize) {
  const file_spec_t files[] = {
      {"plain_512", 512, false, false, 0},          {"hashed_keyed_512", 512, true, true, 0},
      {"plain_keyed_1024_prefixed", 1024, false, true, 1000}, {"hashed_4096_prefixed", 4096, true, false, 777},
      {"plain_8192", 8192, false, false, 0},        {"plain_65536", 65536, false, false, 0},
  };
  for (const file_spec_t& f : files) {
    SCOPED_TRACE(f.name);
    storage_test::temp_dir_t dir;
    const written_t written = write_file(dir, *source_, f);
    if (f.page_size == 512) {
      EXPECT_GE(written.tree.depth, 3);
    }
    const bytes_t before = storage_test::read_bytes(written.path);
    {
      auto store = open_file(written.path, f.keyed, 64);
      EXPECT_EQ(store->page_size(), static_cast<int32_t>(f.page_size));
      ABTreeEntry* tree = open_fixture_tree(*store);
      EXPECT_EQ(tree->depth(nullptr), written.tree.depth);
      expect_walk(*tree, *source_);
      expect_seeks(*tree, *source_);
      for (size_t bound : {size_t{0}, size_t{777}, source_->sorted.size() / 2, source_->sorted.size() - 1})
        expect_bounded(*tree, *source_, bound);
      EXPECT_EQ(page_buffers(*store).pinned_slots(), 0);

      // Refused changes copy and write nothing.
      server_trx trx;
      for (server_trx* t : {static_cast<server_trx*>(nullptr), &trx}) {
        EXPECT_EQ(tree->insert(t, *source_->sorted[5], nullptr), -1);
        EXPECT_EQ(tree->update(t, *source_->sorted[1500], 1, nullptr), -1);
        EXPECT_EQ(tree->remove(t, *source_->sorted[2400], nullptr), -1);
      }
      EXPECT_EQ(trx.touched_pages(), 0);
      EXPECT_TRUE(trx.commit());
      store->close();
    }
    EXPECT_EQ(storage_test::read_bytes(written.path), before) << "the file changed";
  }
}

TEST_F(TreeWalkTest, CoderKindsChosenByTheWriter) {
  const struct {
    const char* name;
    std::vector<int32_t> kinds;
    int32_t mode;
  } cases[] = {
      {"base and width", {1, 1, 1, 2}, 2},
      {"seven-bit groups", {2, 2, 2, 4}, 2},
      {"number lengths", {3, 2, 2, 4}, 2},
      {"mixed", {1, 2, 1, 4}, 2},
      {"defaults of mode 1", {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    storage_test::temp_dir_t dir;
    testsupport::tree_load_spec_t load;
    load.kinds = c.kinds;
    row_source_t source(600, 77);
    source.layout.set_storage_mode(c.mode);
    const written_t written = write_file(dir, source, {"kinds", 512, false, false, 0}, load);
    auto store = open_file(written.path, false, 16);
    ABTreeEntry* tree = open_section_tree(*store, nullptr, u"tree", 3, kCodes, c.mode);
    expect_walk(*tree, source);
    expect_seeks(*tree, source);
  }
}

TEST_F(TreeWalkTest, SmallCachesGrowEvictAndGiveTheSameRows) {
  storage_test::temp_dir_t dir;
  const written_t written = write_file(dir, *source_, {"plain", 512, false, false, 0});
  const size_t tree_pages = written.tree.pages.size();
  auto store = open_file(written.path, false, 8);
  buffer_cache_t& cache = page_buffers(*store);
  ABTreeEntry* tree = open_fixture_tree(*store);

  // A single walk pins one page per level: the ring keeps its size and reuses slots.
  const uint64_t reads = storage::pages_read();
  expect_walk(*tree, *source_);
  EXPECT_EQ(cache.buffer_count(), 8);
  EXPECT_GE(storage::pages_read() - reads, tree_pages);
  expect_walk(*tree, *source_);  // everything read again: the ring holds 8 pages
  EXPECT_GE(storage::pages_read() - reads, 2 * tree_pages - 8);

  // Cursors in different subtrees at once pin more pages than the ring holds: it grows by
  // half each time.
  std::vector<tree_path_t*> paths;
  std::vector<const row_t*> entries;
  std::vector<size_t> positions;
  std::vector<int32_t> sizes{cache.buffer_count()};
  for (size_t start = 0; start < source_->sorted.size(); start += 300) {
    const row_t* entry = source_->sorted[start];
    tree_path_t* path = nullptr;
    ASSERT_TRUE(tree->next(nullptr, &entry, &path, false));
    paths.push_back(path);
    entries.push_back(entry);
    positions.push_back(start);
    if (cache.buffer_count() != sizes.back()) sizes.push_back(cache.buffer_count());
  }
  EXPECT_EQ(sizes, (std::vector<int32_t>{8, 12, 18}));
  // Interleaved steps of every cursor still give the rows in order.
  for (int step = 0; step < 90; ++step) {
    for (size_t c = 0; c < paths.size(); ++c) {
      ASSERT_TRUE(same_row(source_->layout, *entries[c], *source_->sorted[positions[c]]));
      ASSERT_TRUE(tree->next(nullptr, &entries[c], &paths[c], false));
      ++positions[c];
    }
  }
  for (tree_path_t*& path : paths) tree->release_path(nullptr, &path);
  EXPECT_EQ(cache.pinned_slots(), 0);
  EXPECT_GT(cache.decoded_bytes(), 0);

  // Trimming releases every unpinned decoded page; the tree reads them again.
  cache.trim_buffers();
  EXPECT_EQ(cache.cached_pages(), 0);
  EXPECT_EQ(cache.decoded_bytes(), 0);
  expect_walk(*tree, *source_);
  cache.drop_buffers();
  EXPECT_EQ(cache.decoded_bytes(), 0);
  expect_seeks(*tree, *source_);
}

// A file whose decoded pages together pass the cache's budget many times over: a walk and
// the seeks keep the cache's own count of decoded bytes within the budget by evicting
// pages, whatever the slot count allows; cursors that pin more than the budget holds get
// the engine's error instead of memory.
TEST_F(TreeWalkTest, DecodedPagesStayWithinTheCacheBudget) {
  storage_test::temp_dir_t dir;
  const written_t written = write_file(dir, *source_, {"fat", 512, false, false, 0});
  int64_t total = 0;
  {
    auto store = open_file(written.path, false, 1024);
    ABTreeEntry* tree = open_fixture_tree(*store);
    expect_walk(*tree, *source_);
    total = page_buffers(*store).decoded_bytes();
    EXPECT_EQ(page_buffers(*store).cached_pages(), static_cast<int32_t>(written.tree.pages.size()));
  }
  ASSERT_GT(written.tree.pages.size(), 64u);

  auto store = open_file(written.path, false, 1024);
  buffer_cache_t& cache = page_buffers(*store);
  const int64_t budget = total / 4;
  cache.set_decoded_budget(budget);
  ABTreeEntry* tree = open_fixture_tree(*store);
  expect_walk(*tree, *source_);
  expect_seeks(*tree, *source_);
  EXPECT_LE(cache.peak_decoded_bytes(), budget);
  EXPECT_LE(cache.decoded_bytes(), budget);
  EXPECT_LT(cache.cached_pages(), static_cast<int32_t>(written.tree.pages.size()));

  // One cursor per stretch of rows pins a leaf each; once the pinned leaves alone pass the
  // budget, the next one is refused.
  std::vector<tree_path_t*> paths;
  std::string error;
  for (size_t start = 0; start < source_->sorted.size() && error.empty(); start += 20) {
    const row_t* entry = source_->sorted[start];
    tree_path_t* path = nullptr;
    error = test_hex::engine_error_of([&] { tree->next(nullptr, &entry, &path, false); });
    paths.push_back(path);
  }
  EXPECT_EQ(error, "No buffers");
  EXPECT_LE(cache.peak_decoded_bytes(), budget);
  for (tree_path_t*& path : paths) tree->release_path(nullptr, &path);
  EXPECT_EQ(cache.pinned_slots(), 0);
  expect_walk(*tree, *source_);
}

TEST_F(TreeWalkTest, KeptPagesLeaveTheCacheAboveItsCeiling) {
  storage_test::temp_dir_t dir;
  testsupport::tree_load_spec_t load;
  load.keep_flag = true;
  const written_t written = write_file(dir, *source_, {"kept", 512, false, false, 0}, load);
  ASSERT_GT(written.tree.pages.size(), 60u);
  auto store = open_file(written.path, false, 8);
  buffer_cache_t& cache = page_buffers(*store);
  EXPECT_EQ(cache.keep_ceiling(), 64);  // twice the first size, 64 at least
  cache.set_keep_ceiling(20);
  ABTreeEntry* tree = open_fixture_tree(*store);
  expect_walk(*tree, *source_);
  // Kept pages are passed over while the ring is below the ceiling (8, 12, 18, 27); from
  // there they are reused.
  EXPECT_EQ(cache.buffer_count(), 27);
  expect_walk(*tree, *source_);
  expect_seeks(*tree, *source_);
  EXPECT_EQ(cache.buffer_count(), 27);
  // Trimming leaves kept pages alone.
  const int32_t cached = cache.cached_pages();
  cache.trim_buffers();
  EXPECT_EQ(cache.cached_pages(), cached);
}

TEST_F(TreeWalkTest, PagesReachedThroughTheRemapTable) {
  storage_test::temp_dir_t dir;
  row_source_t source(400, 5);
  ContainerWriter w(512);
  const testsupport::loaded_tree_t tree_pages = testsupport::load_tree(w, source.layout, source.rows.rows());
  ASSERT_GE(tree_pages.depth, 2);
  // Every second leaf and the root live elsewhere; their own pages hold junk.
  std::vector<const testsupport::loaded_page_t*> moved;
  for (size_t i = 0; i < tree_pages.pages.size(); i += 2) moved.push_back(&tree_pages.pages[i]);
  moved.push_back(&tree_pages.pages.back());
  for (const testsupport::loaded_page_t* page : moved) {
    const uint32_t physical = w.add_page(page->kind_word, page->payload);
    w.set_page(page->page, 0, bytes_t(40, 0xEE));
    w.add_remap(page->page, physical);
  }
  w.add_section({u"tree", 300, tree_pages.root, 0, {}});
  w.finish();
  const std::string path = dir.file("remapped.db");
  storage_test::write_bytes(path, w.plain_file());
  auto store = open_file(path, false, 16);
  EXPECT_NE(store->remapped(tree_pages.root), 0u);
  ABTreeEntry* tree = open_section_tree(*store, nullptr, u"tree", 3, kCodes, 0);
  expect_walk(*tree, source);
  expect_seeks(*tree, source);
}

TEST_F(TreeWalkTest, BlobValuesInlineAndInDataPages) {
  const int32_t codes[] = {4, 9};
  aggr_t layout(2, codes);
  // Sizes around the inline limit of 8192-byte pages (3072), and values of several pages.
  const int32_t sizes[] = {0, 1, 100, 3072, 3073, 5000, 20000, 8176, 3071};
  std::vector<bytes_t> values;
  for (int64_t id = 0; id < 80; ++id)
    if (id % 11 != 5) values.push_back(storage_test::random_bytes(static_cast<size_t>(sizes[id % std::size(sizes)]), 100 + id));
  for (bool hashed : {false, true}) {
    SCOPED_TRACE(hashed ? "hashed" : "plain");
    // The loader's hook makes the handles paged: fresh rows for every file.
    page_test::row_set_t rows(layout);
    for (int64_t id = 0, value = 0; id < 80; ++id) {
      page_row_t& row = rows.add();
      layout.set_int(row, 0, id * 3);
      if (id % 11 == 5) {
        row.set_count(1);  // a null blob
        continue;
      }
      blob_handle_t* handle = nullptr;
      ASSERT_TRUE(layout.value_ptr_blob(row, 1, &handle));
      const bytes_t& bytes = values[static_cast<size_t>(value++)];
      handle->assign_bytes(bytes.data(), static_cast<int32_t>(bytes.size()), nullptr, false);
    }
    storage_test::temp_dir_t dir;
    ContainerWriter w(8192);
    testsupport::ValueChainWriter chains(w);
    testsupport::tree_load_spec_t load;
    load.large_values = testsupport::blob_chain_hook(chains);
    const testsupport::loaded_tree_t tree_pages = testsupport::load_tree(w, layout, rows.rows(), load);
    chains.finish();
    EXPECT_GE(tree_pages.depth, 2);
    EXPECT_GE(chains.pages().size(), 5u);
    w.add_section({u"blobs", 300, tree_pages.root, 0, {}});
    w.finish();
    const std::string path = dir.file("blobs.db");
    storage_test::write_bytes(path, hashed ? w.hashed_file() : w.plain_file());

    auto store = open_file(path, false, 8);
    ABTreeEntry* tree = open_section_tree(*store, nullptr, u"blobs", 2, codes, 0);
    const row_t* entry = nullptr;
    tree_path_t* path_handle = nullptr;
    size_t i = 0, value = 0;
    for (bool more = tree->first(nullptr, &entry, &path_handle); more;
         more = tree->next(nullptr, &entry, &path_handle, false), ++i) {
      SCOPED_TRACE(i);
      const page_row_t& expected = rows[i];
      ASSERT_EQ(entry->count, expected.count);
      void *id = nullptr, *expected_id = nullptr;
      layout.value_ptr(*entry, 0, &id);
      layout.value_ptr(expected, 0, &expected_id);
      EXPECT_EQ(*static_cast<int64_t*>(id), *static_cast<int64_t*>(expected_id));
      if (expected.count < 2) continue;
      const bytes_t& bytes = values[value++];
      blob_handle_t* handle = nullptr;
      ASSERT_TRUE(layout.value_ptr_blob(*entry, 1, &handle));
      ASSERT_EQ(handle->size, static_cast<int32_t>(bytes.size()));
      EXPECT_EQ(handle->in_pages != 0, bytes.size() > 3072);
      bytes_t read(bytes.size());
      if (handle->in_pages) {
        ASSERT_TRUE(blob_read_chain(*store, *handle, read.data()));
      } else if (!read.empty()) {
        std::memcpy(read.data(), handle->data, read.size());
      }
      EXPECT_EQ(read, bytes);
    }
    EXPECT_EQ(i, rows.size());
    tree->release_path(nullptr, &path_handle);
  }
}

TEST_F(TreeWalkTest, StringColumnsOfEveryKind) {
  const int32_t codes[] = {7, 4};
  aggr_t layout(2, codes);
  const char* const words[] = {"Main Street", "Rua das Flores", "\xD0\xA3\xD0\xBB\xD0\xB8\xD1\x86\xD0\xB0", "",
                               "Church Lane", "Bahnhofstrasse", "a", "Main Street North"};
  page_test::row_set_t rows(layout);
  std::vector<std::string> texts;
  texts.reserve(900);
  std::mt19937 rng(3);
  for (int i = 0; i < 900; ++i) {
    std::string text = words[rng() % std::size(words)];  // the words drawn before the number
    if (i % 3) text += " " + std::to_string(rng() % 500);
    texts.push_back(text);
    // A tree holds each row once: a text stored without its id is made unique.
    if (i % 13 == 0) texts.back() += " #" + std::to_string(i);
    page_row_t& row = rows.add();
    layout.set_text(row, 0, texts.back().c_str(), &rows.arena());
    layout.set_int(row, 1, i);
    if (i % 13 == 0) row.set_count(1);  // a text without its id
  }
  std::vector<page_row_t*> sorted(rows.rows().begin(), rows.rows().end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](const page_row_t* a, const page_row_t* b) { return layout.row_less(*a, *b); });
  for (int32_t kind : {1, 2, 3}) {
    SCOPED_TRACE(kind);
    storage_test::temp_dir_t dir;
    ContainerWriter w(1024);
    testsupport::tree_load_spec_t load;
    load.kinds = {kind};
    const testsupport::loaded_tree_t tree_pages = testsupport::load_tree(w, layout, rows.rows(), load);
    EXPECT_GE(tree_pages.depth, 2);
    w.add_section({u"names", 300, tree_pages.root, 0, {}});
    w.finish();
    const std::string path = dir.file("names.db");
    bytes_t file = w.plain_file();
    file.resize(std::max<size_t>(file.size(), 8192), 0);
    storage_test::write_bytes(path, file);
    auto store = open_file(path, false, 16);
    ABTreeEntry* tree = open_section_tree(*store, nullptr, u"names", 2, codes, 0);
    const row_t* entry = nullptr;
    tree_path_t* path_handle = nullptr;
    size_t i = 0;
    for (bool more = tree->first(nullptr, &entry, &path_handle); more;
         more = tree->next(nullptr, &entry, &path_handle, false), ++i) {
      ASSERT_LT(i, sorted.size());
      ASSERT_TRUE(layout.rows_equal(*entry, *sorted[i])) << "row " << i;
    }
    EXPECT_EQ(i, sorted.size());
    // A text alone finds the first row that starts with it.
    page_test::row_set_t keys(layout);
    for (size_t k = 0; k < sorted.size(); k += 29) {
      page_row_t& key = keys.add();
      layout.copy_row(key, *sorted[k], &keys.arena(), false);
      key.set_count(1);
      const size_t expected = static_cast<size_t>(
          std::lower_bound(sorted.begin(), sorted.end(), &key,
                           [&](const page_row_t* a, const page_row_t* b) { return layout.row_less(*a, *b); }) -
          sorted.begin());
      ASSERT_TRUE(tree->seek_path(nullptr, key, path_handle));
      ASSERT_TRUE(tree->next(nullptr, &entry, &path_handle, false));
      EXPECT_TRUE(layout.rows_equal(*entry, *sorted[expected]));
    }
    tree->release_path(nullptr, &path_handle);
  }
}

TEST_F(TreeWalkTest, EmptyTree) {
  for (bool hashed : {false, true}) {
    SCOPED_TRACE(hashed ? "hashed" : "plain");
    storage_test::temp_dir_t dir;
    row_source_t none(0, 1);
    const written_t written = write_file(dir, none, {"empty", 1024, hashed, false, 0});
    EXPECT_EQ(written.tree.depth, 1);
    auto store = open_file(written.path, false, 8);
    ABTreeEntry* tree = open_fixture_tree(*store);
    EXPECT_EQ(tree->depth(nullptr), 1);
    expect_walk(*tree, none);
    const row_t* entry = nullptr;
    tree_path_t* path = nullptr;
    EXPECT_FALSE(tree->next(nullptr, &entry, &path, false));
    tree->release_path(nullptr, &path);
    EXPECT_EQ(page_buffers(*store).pinned_slots(), 0);
  }
}

}  // namespace

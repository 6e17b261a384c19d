// test-label: tree
// Tree pages and trees over small files written page by page: the payload framing, page
// searches, cursor walks, seeks and bounds over a two-level tree, the checks on damaged
// pages and links, refused changes, and the storage's tree registers.
#include "db/tree/btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "db/codecs/coder_factory.h"
#include "db/tree/page_cache.h"
#include "db/tree/server_trx.h"
#include "db/file/storage.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/support/container_writer.h"
#include "tests/support/page_composer.h"
#include "tests/support/hex_bytes.h"

namespace {

using namespace qzd;
using storage_test::bytes_t;
using testsupport::ContainerWriter;

using test_hex::engine_error_of;

const int32_t kCodes[] = {3, 6};  // 64-bit id, double

class BtreeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { install_column_coders(); }
  aggr_t layout_{2, kCodes};
};

// A row (id, id / 2) of the test layout; ids divisible by 7 have a null double.
void fill_row(const aggr_t& layout, page_row_t& row, int64_t id) {
  layout.set_int(row, 0, id);
  layout.set_double(row, 1, static_cast<double>(id) / 2);
  if (id % 7 == 0) row.set_count(1);
}

struct page_def_t {
  int level = 0;
  std::vector<int64_t> ids;         // rows of a leaf, separators of an internal page
  std::vector<uint32_t> children;   // of an internal page
  uint32_t kind_word = 0;
  std::function<void(bytes_t&)> damage;  // applied to the payload
};

page_def_t leaf(std::vector<int64_t> ids) {
  page_def_t def;
  def.ids = std::move(ids);
  return def;
}

page_def_t node(int level, std::vector<int64_t> separators, std::vector<uint32_t> children) {
  page_def_t def;
  def.level = level;
  def.ids = std::move(separators);
  def.children = std::move(children);
  return def;
}

page_def_t damaged(page_def_t def, std::function<void(bytes_t&)> damage) {
  def.damage = std::move(damage);
  return def;
}

bytes_t payload_of(const aggr_t& layout, const page_def_t& def) {
  page_test::row_set_t rows(layout);
  for (size_t i = 0; i < def.ids.size(); ++i) {
    page_row_t& row = rows.add();
    fill_row(layout, row, def.ids[i]);
    if (def.level > 0) row.child = static_cast<int32_t>(def.children[i]);
  }
  page_test::page_spec_t spec;
  spec.level = def.level;
  bytes_t payload = def.ids.empty() ? bytes_t{} : page_test::compose_page(layout, rows.rows(), spec);
  if (def.damage) def.damage(payload);
  return payload;
}

// Pages 1..n as given; the section "t" has page `root` as its root.
std::string write_tree_file(const storage_test::temp_dir_t& dir, const aggr_t& layout,
                            const std::vector<page_def_t>& pages, uint32_t root, uint32_t page_size = 1024) {
  ContainerWriter w(page_size);
  for (const page_def_t& def : pages) w.add_page(def.kind_word, payload_of(layout, def));
  w.add_section({u"t", 300, root, 0, {}});
  w.finish();
  bytes_t file = w.plain_file();
  if (file.size() < 8192) file.resize(8192, 0);
  const std::string path = dir.file("tree.db");
  storage_test::write_bytes(path, file);
  return path;
}

std::unique_ptr<storage> open_file(const std::string& path, int32_t buffers = 16) {
  storage_params_t params;
  params.path = sunvex::str_t(storage_test::wide(path).c_str());
  params.buffer_count = buffers;
  return std::make_unique<storage>(nullptr, params);
}

int64_t id_of(const aggr_t& layout, const row_t* row) {
  void* slot = nullptr;
  EXPECT_TRUE(layout.value_ptr(*row, 0, &slot));
  return slot ? *static_cast<int64_t*>(slot) : -1;
}

// Every id in walk order; the path is released whatever happens.
std::vector<int64_t> walk(ABTreeEntry& tree) {
  std::vector<int64_t> ids;
  const row_t* entry = nullptr;
  tree_path_t* path = nullptr;
  try {
    for (bool more = tree.first(nullptr, &entry, &path); more; more = tree.next(nullptr, &entry, &path, false))
      ids.push_back(id_of(tree.layout(), entry));
  } catch (...) {
    tree.release_path(nullptr, &path);
    throw;
  }
  tree.release_path(nullptr, &path);
  return ids;
}

// Leaves 1..5, 6..10, 11..15 under a root of level 1 (page 4).
std::vector<page_def_t> two_level_tree() {
  return {leaf({1, 2, 3, 4, 5}), leaf({6, 7, 8, 9, 10}), leaf({11, 12, 13, 14, 15}), node(1, {0, 6, 11}, {1, 2, 3})};
}

std::vector<int64_t> range(int64_t from, int64_t to) {
  std::vector<int64_t> out;
  for (int64_t i = from; i <= to; ++i) out.push_back(i);
  return out;
}

// --- pages -----------------------------------------------------------------------------

TEST_F(BtreeTest, PayloadFramingAndEmptyPages) {
  const bytes_t payload = payload_of(layout_, leaf({5, 7, 9}));
  ASSERT_GE(payload.size(), 6u);
  EXPECT_EQ(payload[0], 0);  // count, big-endian
  EXPECT_EQ(payload[3], 3);
  EXPECT_EQ(payload[4], 0);  // level
  tree_page_t page(&layout_, nullptr);
  int32_t length = 0;
  ASSERT_EQ(page.decode(payload, &length), 0);
  EXPECT_EQ(length, static_cast<int32_t>(payload.size()));
  ASSERT_EQ(page.count(), 3);
  EXPECT_EQ(id_of(layout_, page.entry(1)), 7);
  EXPECT_EQ(page.entry(1)->count, 1);  // the null double
  EXPECT_EQ(page.entry(2)->count, 2);
  double_value_t* value = nullptr;
  ASSERT_TRUE(layout_.value_ptr_double(*page.entry(2), 1, &value));
  EXPECT_EQ(value->value, 4.5);
  EXPECT_GT(page.arena_size(), 0u);

  // A count of 0 or with the high bit set is an empty page of 5 bytes.
  for (const bytes_t& empty : {bytes_t{0, 0, 0, 0, 3}, bytes_t{0x80, 0, 0, 3, 7}}) {
    ASSERT_EQ(page.decode(empty, &length), 0);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(page.count(), 0);
    EXPECT_EQ(page.level(), 0);
  }
  // Used bytes after an empty page's 5 are rows a damaged count left out (one zeroed count
  // byte), as are bytes after the last column section: the page is read whole or not at
  // all. Only the last byte's padding bits may be left over.
  bytes_t longer = payload;
  longer.push_back(0);
  bytes_t count_zeroed = payload;
  count_zeroed[3] = 0;
  for (const bytes_t& leftover : {bytes_t{0, 0, 0, 0, 0, 1}, bytes_t{0x80, 0, 0, 3, 7, 0xFF, 0xFF}, longer, count_zeroed}) {
    EXPECT_EQ(engine_error_of([&] { page.decode(leftover, &length); }), "bad tree page (length)");
    EXPECT_EQ(page.count(), 0);
  }
  // Used bytes that are all zero are no empty page (no writer stores one): a page zeroed
  // in place.
  for (const size_t used : {5, 6, 100}) {
    EXPECT_EQ(engine_error_of([&] { page.decode(bytes_t(used, 0), &length); }), "bad tree page (zeroed)") << used;
    EXPECT_EQ(page.count(), 0);
  }
}

// The smallest page size takes a page header and one entry of two 64-bit columns, even of
// the widest values.
TEST_F(BtreeTest, SmallestPageHoldsOneEntry) {
  const int32_t codes[] = {3, 3};
  const aggr_t layout(2, codes);
  page_test::row_set_t rows(layout);
  page_row_t& row = rows.add();
  layout.set_int(row, 0, INT64_MIN);
  layout.set_int(row, 1, INT64_MAX);
  const bytes_t payload = page_test::compose_page(layout, rows.rows(), {});
  EXPECT_LE(payload.size(), static_cast<size_t>(kMinPageSize - kPageHeaderSize));
}

TEST_F(BtreeTest, DamagedPayloadsRaiseTheEngineError) {
  const bytes_t good = payload_of(layout_, leaf({1, 2, 3}));
  const bytes_t internal = payload_of(layout_, node(1, {0, 6, 11}, {1, 2, 3}));
  auto patched = [](bytes_t b, size_t at, std::vector<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  const struct {
    const char* name;
    bytes_t payload;
    const char* error;
  } cases[] = {
      {"too short", bytes_t{0, 0, 0, 1}, "bad tree page (length)"},
      {"level 32", patched(good, 4, {32}), "bad tree page (level)"},
      {"negative level", patched(good, 4, {0xFF}), "bad tree page (level)"},
      {"huge count", patched(good, 0, {0x7F, 0xFF, 0xFF, 0xFF}), "bad tree page (count)"},
      {"cut stream", bytes_t(good.begin(), good.begin() + 6), "bit stream: read past end"},
      {"no stream", bytes_t(good.begin(), good.begin() + 5), "bit stream: read past end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tree_page_t page(&layout_, nullptr);
    int32_t length = 0;
    EXPECT_EQ(engine_error_of([&] { page.decode(c.payload, &length); }), c.error);
    EXPECT_EQ(page.count(), 0);
  }
  // A child page 0 on an internal page.
  const page_def_t zero_child = node(1, {0, 6}, {1, 0});
  tree_page_t page(&layout_, nullptr);
  int32_t length = 0;
  EXPECT_EQ(engine_error_of([&] { page.decode(payload_of(layout_, zero_child), &length); }),
            "bad tree page (child)");
  ASSERT_EQ(page.decode(internal, &length), 0);
  EXPECT_EQ(page.level(), 1);
  EXPECT_EQ(tree_page_first_child(page), 1u);
}

TEST_F(BtreeTest, PageSearches) {
  tree_page_t leaf_page(&layout_, nullptr), internal(&layout_, nullptr), single(&layout_, nullptr);
  int32_t length = 0;
  leaf_page.decode(payload_of(layout_, leaf({10, 20, 30})), &length);
  internal.decode(payload_of(layout_, node(1, {0, 20, 30}, {1, 2, 3})), &length);
  single.decode(payload_of(layout_, node(1, {0}, {1})), &length);

  page_test::row_set_t keys(layout_);
  auto key = [&](int64_t id, double value, bool prefix) -> const row_t& {
    page_row_t& row = keys.add();
    layout_.set_int(row, 0, id);
    layout_.set_double(row, 1, value);
    if (prefix) row.set_count(1);
    return row;
  };
  const struct {
    int64_t id;
    double value;
    bool prefix;
    int32_t leaf_below, leaf_not_above, internal_below, internal_not_above;
  } cases[] = {
      {5, 0, false, -1, -1, 0, 0},
      {10, 5, false, -1, 0, 0, 0},    // equal to the first row
      {10, 0, true, -1, -1, 0, 0},    // a prefix sorts before the rows it starts
      {10, 6, false, 0, 0, 0, 0},
      {20, 0, true, 0, 0, 0, 0},
      {20, 10, false, 0, 1, 0, 1},
      {25, 0, false, 1, 1, 1, 1},
      {99, 0, false, 2, 2, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " " << c.value << " " << c.prefix);
    const row_t& k = key(c.id, c.value, c.prefix);
    EXPECT_EQ(leaf_page.last_below(k), c.leaf_below);
    EXPECT_EQ(leaf_page.last_not_above(k), c.leaf_not_above);
    EXPECT_EQ(internal.last_below(k), c.internal_below);
    EXPECT_EQ(internal.last_not_above(k), c.internal_not_above);
    EXPECT_EQ(single.last_below(k), 0);
    EXPECT_EQ(single.last_not_above(k), 0);
    const int32_t chosen = internal.last_not_above(k);
    EXPECT_TRUE(internal.covers(chosen, k));
    EXPECT_FALSE(internal.covers(chosen == 0 ? 1 : 0, k));
  }
}

// Pages whose integer keys run evenly, with gaps, skewed, in far clusters, at the ends of
// the integer range and repeated (same id, ascending value): every search answers what
// comparing whole rows one by one answers, whether the guess from the end keys is right,
// near or far off.
TEST_F(BtreeTest, LeadKeySearchesAgreeWithRowComparisons) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct entry_t {
    int64_t id;
    double value;
  };
  const auto of_ids = [](const std::vector<int64_t>& ids) {
    std::vector<entry_t> out;
    for (int64_t id : ids) out.push_back({id, static_cast<double>(id % 1000) / 2});
    return out;
  };
  const auto generated = [&](int n, const std::function<int64_t(int64_t)>& f) {
    std::vector<int64_t> ids;
    for (int64_t i = 0; i < n; ++i) ids.push_back(f(i));
    return of_ids(ids);
  };
  std::vector<entry_t> repeated;
  for (int64_t id = 1; id <= 40; ++id)
    for (int k = 0; k < (id % 5 == 0 ? 12 : 1); ++k) repeated.push_back({id, static_cast<double>(k)});
  const struct {
    const char* name;
    std::vector<entry_t> entries;
  } cases[] = {
      {"dense", generated(300, [](int64_t i) { return i + 1; })},
      {"gaps", generated(300, [](int64_t i) { return 10 * i + 3; })},
      {"skewed", generated(200, [](int64_t i) { return i * i * i; })},
      {"far clusters", generated(200, [](int64_t i) { return i < 100 ? i : int64_t{1} << 50 | i; })},
      {"whole range", of_ids({kMin + 1, -(int64_t{1} << 40), -5, 0, 7, int64_t{1} << 62, kMax - 1})},
      {"one", of_ids({42})},
      {"two", of_ids({-3, 9})},
      {"repeated ids", repeated},
  };
  for (const auto& c : cases) {
    for (int level : {0, 1}) {
      SCOPED_TRACE(testing::Message() << c.name << " level " << level);
      page_test::row_set_t rows(layout_);
      std::vector<int64_t> probes = {kMin, kMax};
      for (size_t i = 0; i < c.entries.size(); ++i) {
        page_row_t& row = rows.add();
        layout_.set_int(row, 0, c.entries[i].id);
        layout_.set_double(row, 1, c.entries[i].value);
        row.child = static_cast<int32_t>(i + 1);
        for (int64_t d : {-1, 0, 1})
          if ((d < 0 && c.entries[i].id > kMin) || d == 0 || (d > 0 && c.entries[i].id < kMax))
            probes.push_back(c.entries[i].id + d);
      }
      page_test::page_spec_t spec;
      spec.level = level;
      tree_page_t page(&layout_, nullptr);
      int32_t length = 0;
      page.decode(page_test::compose_page(layout_, rows.rows(), spec), &length);
      ASSERT_NE(page.lead_keys(), nullptr);
      const int32_t n = page.count();
      // Searches above the leaves start at entry 1 (entry 0 holds no key).
      const int32_t from = level > 0 && n > 1 ? 1 : 0;
      page_test::row_set_t keys(layout_);
      for (int64_t id : probes) {
        for (const double value : {-1.0, 3.0, 99.0}) {
          for (const bool prefix : {true, false}) {
            page_row_t& k = keys.add();
            layout_.set_int(k, 0, id);
            layout_.set_double(k, 1, value);
            if (prefix) k.set_count(1);
            if (level > 0 && n == 1) continue;  // a lone child is always taken
            // Whole rows compared, halving over the entries (which ascend).
            const auto count_where = [&](auto before) {
              int32_t lo = from, hi = n;
              while (lo < hi) {
                const int32_t mid = lo + (hi - lo) / 2;
                if (before(*page.entry(mid))) lo = mid + 1;
                else hi = mid;
              }
              return lo - 1;
            };
            const int32_t below = count_where([&](const row_t& e) { return layout_.row_less(e, k); });
            const int32_t not_above = count_where([&](const row_t& e) { return layout_.row_less_equal(e, k); });
            SCOPED_TRACE(testing::Message() << id << " " << value << " " << prefix);
            EXPECT_EQ(page.last_below(k), below);
            EXPECT_EQ(page.last_not_above(k), not_above);
          }
        }
        // The read-ahead position: the first entry not below the key on a leaf, the child
        // holding its row above.
        int32_t first = from;
        while (first < n && page.lead_keys()[first] < id) ++first;
        const int32_t expected = level == 0 ? (first < n ? first : -1)
                                            : (first < n && page.lead_keys()[first] == id ? first : first - 1);
        EXPECT_EQ(page.lead_position(id), expected) << id;
      }
    }
  }
}

TEST_F(BtreeTest, PageLevelChangesAreNotProvided) {
  tree_page_t page(&layout_, nullptr);
  row_t row;
  EXPECT_EQ(tree_page_stub_insert(&page, row, 0), -1);
  EXPECT_EQ(tree_page_stub_update(&page, row, 0), -1);
  EXPECT_EQ(tree_page_stub_delete(&page, 0), -1);
  EXPECT_EQ(tree_page_stub_split(&page, &page), 0);
  uint8_t buffer[16];
  EXPECT_EQ(tree_page_stub_encode(&page, buffer, sizeof buffer), -1);
  EXPECT_EQ(tree_page_stub_copy(&page), nullptr);
  EXPECT_EQ(tree_page_first_child(page), 0u);
}

// --- trees -----------------------------------------------------------------------------

TEST_F(BtreeTest, WalksSeeksAndBounds) {
  storage_test::temp_dir_t dir;
  auto store = open_file(write_tree_file(dir, layout_, two_level_tree(), 4));
  ABTreeEntry* tree = open_section_tree(*store, nullptr, u"t", 2, kCodes, 0);
  EXPECT_EQ(tree->depth(nullptr), 2);
  EXPECT_EQ(walk(*tree), range(1, 15));

  page_test::row_set_t keys(layout_);
  auto key = [&](int64_t id, double value, bool prefix) -> const row_t* {
    page_row_t& row = keys.add();
    layout_.set_int(row, 0, id);
    layout_.set_double(row, 1, value);
    if (prefix) row.set_count(1);
    return &row;
  };
  // next on a null path from a key: the first row not less than the key.
  const struct {
    int64_t id;
    double value;
    bool prefix;
    int64_t first;  // -1: none
  } seeks[] = {
      {0, 0, false, 1},    {6, 0, true, 6},   {6, 3, false, 6}, {6, 3.5, false, 7},
      {10, 99, false, 11}, {11, 0, true, 11}, {15, 7.5, false, 15}, {16, 0, true, -1},
      {7, 0, true, 7},     // the row (7) with its null double
  };
  for (const auto& s : seeks) {
    SCOPED_TRACE(testing::Message() << s.id << " " << s.value << " " << s.prefix);
    const row_t* entry = key(s.id, s.value, s.prefix);
    tree_path_t* path = nullptr;
    const bool found = tree->next(nullptr, &entry, &path, false);
    EXPECT_EQ(found, s.first >= 0);
    if (found) {
      EXPECT_EQ(id_of(layout_, entry), s.first);
    }
    // The walk goes on from there to the end.
    int64_t expected = s.first;
    for (bool more = found; more; more = tree->next(nullptr, &entry, &path, false))
      EXPECT_EQ(id_of(layout_, entry), expected++);
    if (found) {
      EXPECT_EQ(expected, 16);
    }
    tree->release_path(nullptr, &path);
    EXPECT_EQ(path, nullptr);
  }

  // seek_path on a path in use: within the same leaf and across leaves.
  const row_t* entry = nullptr;
  tree_path_t* path = nullptr;
  ASSERT_TRUE(tree->first(nullptr, &entry, &path));
  for (int64_t target : {4, 2, 13, 6, 1, 15, 9}) {
    ASSERT_TRUE(tree->seek_path(nullptr, *key(target, 0, true), path));
    ASSERT_TRUE(tree->next(nullptr, &entry, &path, false));
    EXPECT_EQ(id_of(layout_, entry), target);
  }
  // The re-seek flag finds the current row again.
  ASSERT_TRUE(tree->next(nullptr, &entry, &path, true));
  EXPECT_EQ(id_of(layout_, entry), 9);
  ASSERT_TRUE(tree->next(nullptr, &entry, &path, false));
  EXPECT_EQ(id_of(layout_, entry), 10);

  // A bound below the next leaf's separator ends the walk with a null entry.
  const row_t* bound = key(10, 99, false);
  ASSERT_TRUE(tree->next_until(nullptr, &entry, &path, false, bound));
  EXPECT_EQ(entry, nullptr);
  tree->release_path(nullptr, &path);
  entry = nullptr;
  ASSERT_TRUE(tree->first(nullptr, &entry, &path));
  // The bound (11) sorts before the separator (11, 5.5): the walk ends after row 10.
  const row_t* prefix_bound = key(11, 0, true);
  int rows = 1;
  while (tree->next_until(nullptr, &entry, &path, false, prefix_bound) && entry != nullptr) ++rows;
  EXPECT_EQ(rows, 10);
  tree->release_path(nullptr, &path);
  EXPECT_EQ(page_buffers(*store).pinned_slots(), 0);
}

// Where seek_unique for the one-column key row and one step land: the id of the entry, or
// -1 at the end. The path is released.
int64_t seek_answer(ABTreeEntry& tree, const aggr_t& layout, int64_t id) {
  page_test::row_set_t rows(layout);
  page_row_t& key = rows.add();
  layout.set_int(key, 0, id);
  key.set_count(1);
  const row_t* entry = nullptr;
  tree_path_t* path = nullptr;
  const bool found = tree.seek_unique(nullptr, key, &path) && tree.next(nullptr, &entry, &path, false);
  const int64_t answer = found && entry != nullptr ? id_of(layout, entry) : -1;
  tree.release_path(nullptr, &path);
  return answer;
}

// Batched seeks find each key where a seek lands, or leave it to one (a key above its
// leaf's last row, pages not cached); they read only what the cache holds, load nothing,
// and hold one pin per hit until released.
TEST_F(BtreeTest, BatchedSeeksLandWhereSeeksLand) {
  // Leaves 1..5, 6..10, 12..15 (11 missing), 16..20 (pages 1-4) under two level-1 pages
  // (5, 6) under a root of level 2 (page 7).
  const std::vector<page_def_t> pages = {leaf(range(1, 5)),       leaf(range(6, 10)),     leaf(range(12, 15)),
                                         leaf(range(16, 20)),     node(1, {0, 6}, {1, 2}), node(1, {0, 16}, {3, 4}),
                                         node(2, {0, 11}, {5, 6})};
  storage_test::temp_dir_t dir;
  auto store = open_file(write_tree_file(dir, layout_, pages, 7));
  ABTreeEntry* tree = open_section_tree(*store, nullptr, u"t", 2, kCodes, 0);
  buffer_cache_t& cache = page_buffers(*store);
  std::vector<int64_t> keys = {-5, 1, 3, 5, 6, 7, 11, 15, 16, 20, 21, 6, 6,
                               std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
  for (int64_t id = 40; id > -40; --id) keys.push_back(id);  // more than one batch takes
  std::vector<tree_hit_t> hits(keys.size());
  // Nothing cached yet: nothing is read, every key is left to a seek.
  tree->locate_keys(nullptr, keys, hits);
  EXPECT_EQ(cache.cached_pages(), 0);
  for (const tree_hit_t& hit : hits) EXPECT_EQ(hit.leaf, nullptr);
  EXPECT_EQ(walk(*tree), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19, 20}));
  const int32_t cached = cache.cached_pages();

  tree->locate_keys(nullptr, keys, hits);
  EXPECT_EQ(cache.cached_pages(), cached);
  int32_t found = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i]);
    const tree_hit_t& hit = hits[i];
    if (i >= ABTreeEntry::kLocateKeys) {
      EXPECT_EQ(hit.leaf, nullptr);
      continue;
    }
    // Keys above the tree's last row step on past it: left to a seek. The separators' ids
    // 6 and 16, and the missing 11 (below separator 11's leaf), are found on the leaf the
    // separator names.
    const int64_t answer = seek_answer(*tree, layout_, keys[i]);
    if (hit.leaf == nullptr) {
      EXPECT_GT(keys[i], 20) << answer;
      continue;
    }
    ++found;
    EXPECT_EQ(id_of(layout_, hit.leaf->entry(hit.position)), answer);
  }
  EXPECT_GT(found, 30);
  EXPECT_GT(cache.pinned_slots(), 0);
  tree->release_hits(nullptr, hits);
  EXPECT_EQ(cache.pinned_slots(), 0);
  for (const tree_hit_t& hit : hits) EXPECT_EQ(hit.leaf, nullptr);
  tree->locate_keys(nullptr, {}, hits);
  EXPECT_EQ(cache.pinned_slots(), 0);
  EXPECT_EQ(walk(*tree).size(), 19u);

  // A tree whose first column is not a 64-bit integer finds nothing.
  const int32_t text_codes[] = {7, 3};
  aggr_t text_layout(2, text_codes);
  page_test::row_set_t text_rows(text_layout);
  for (const char* word : {"a", "b", "c"}) {
    page_row_t& row = text_rows.add();
    text_layout.set_text(row, 0, word, nullptr);
    text_layout.set_int(row, 1, 1);
  }
  ContainerWriter w(1024);
  w.add_page(0, page_test::compose_page(text_layout, text_rows.rows(), page_test::page_spec_t{}));
  w.add_section({u"s", 300, 1, 0, {}});
  w.finish();
  bytes_t file = w.plain_file();
  file.resize(std::max<size_t>(file.size(), 8192), 0);
  storage_test::write_bytes(dir.file("text.db"), file);
  auto text_store = open_file(dir.file("text.db"));
  ABTreeEntry* text_tree = open_section_tree(*text_store, nullptr, u"s", 2, text_codes, 0);
  const row_t* entry = nullptr;
  tree_path_t* path = nullptr;
  ASSERT_TRUE(text_tree->first(nullptr, &entry, &path));
  text_tree->release_path(nullptr, &path);
  text_tree->locate_keys(nullptr, keys, hits);
  for (const tree_hit_t& hit : hits) EXPECT_EQ(hit.leaf, nullptr);
  EXPECT_EQ(page_buffers(*text_store).pinned_slots(), 0);
}

// A seek of a row id that lies on a sound leaf reads no other leaf: the first id of the
// leaf after a damaged one is found through the separator that names its leaf, as is every
// other id of a sound leaf, by fresh seeks, by seeks of a path in use (up and down) and by
// batched seeks; an id on the damaged leaf raises the engine's error. Every leaf of a tree
// of two levels and of one of three, damaged in turn.
TEST_F(BtreeTest, SeeksOfIdsOnSoundLeavesReadNoOtherLeaf) {
  const std::vector<page_def_t> three_levels = {leaf(range(1, 5)),       leaf(range(6, 10)),     leaf(range(12, 15)),
                                                leaf(range(16, 20)),     node(1, {0, 6}, {1, 2}), node(1, {0, 16}, {3, 4}),
                                                node(2, {0, 12}, {5, 6})};
  const struct {
    const char* name;
    std::vector<page_def_t> pages;
    uint32_t root;
    std::vector<std::vector<int64_t>> leaves;  // the ids of pages 1, 2, ...
  } trees[] = {
      {"two levels", two_level_tree(), 4, {range(1, 5), range(6, 10), range(11, 15)}},
      {"three levels", three_levels, 7, {range(1, 5), range(6, 10), range(12, 15), range(16, 20)}},
  };
  const auto flipped = [](bytes_t& b) {
    for (uint8_t& byte : b) byte = static_cast<uint8_t>(~byte);
  };
  for (const auto& t : trees) {
    for (size_t bad = 0; bad < t.leaves.size(); ++bad) {
      SCOPED_TRACE(testing::Message() << t.name << ", leaf " << bad + 1 << " damaged");
      std::vector<page_def_t> pages = t.pages;
      pages[bad].damage = flipped;
      storage_test::temp_dir_t dir;
      auto store = open_file(write_tree_file(dir, layout_, pages, t.root));
      ABTreeEntry* tree = open_section_tree(*store, nullptr, u"t", 2, kCodes, 0);
      std::vector<int64_t> sound, lost = t.leaves[bad];
      for (size_t i = 0; i < t.leaves.size(); ++i)
        if (i != bad) sound.insert(sound.end(), t.leaves[i].begin(), t.leaves[i].end());
      page_test::row_set_t rows(layout_);
      page_row_t& key = rows.add();
      // One seek and one step on `path`; the id landed on, or the engine's error.
      const auto seek = [&](tree_path_t** path, int64_t id) -> std::string {
        layout_.set_int(key, 0, id);
        key.set_count(1);
        const row_t* entry = nullptr;
        std::string landed;
        const std::string error = engine_error_of([&] {
          if (tree->seek_unique(nullptr, key, path) && tree->next(nullptr, &entry, path, false) && entry != nullptr)
            landed = std::to_string(id_of(layout_, entry));
        });
        return error.empty() ? landed : "error";
      };
      for (const int64_t id : sound) {
        tree_path_t* path = nullptr;
        EXPECT_EQ(seek(&path, id), std::to_string(id)) << "a fresh seek of " << id;
        tree->release_path(nullptr, &path);
      }
      for (const int64_t id : lost) {
        tree_path_t* path = nullptr;
        EXPECT_EQ(seek(&path, id), "error") << id;
        tree->release_path(nullptr, &path);
      }
      // One path for every id, as a select by ids keeps it: upwards, then downwards.
      for (const bool down : {false, true}) {
        tree_path_t* path = nullptr;
        std::vector<int64_t> ids = sound;
        if (down) std::reverse(ids.begin(), ids.end());
        for (const int64_t id : ids) EXPECT_EQ(seek(&path, id), std::to_string(id)) << (down ? "down to " : "up to ") << id;
        tree->release_path(nullptr, &path);
      }
      // Batched seeks over the cached sound pages find every sound id in its place.
      std::vector<tree_hit_t> hits(sound.size());
      tree->locate_keys(nullptr, sound, hits);
      for (size_t i = 0; i < sound.size(); ++i) {
        ASSERT_NE(hits[i].leaf, nullptr) << sound[i];
        EXPECT_EQ(id_of(layout_, hits[i].leaf->entry(hits[i].position)), sound[i]);
      }
      tree->release_hits(nullptr, hits);
      EXPECT_EQ(page_buffers(*store).pinned_slots(), 0);
    }
  }
}

TEST_F(BtreeTest, EmptyRoots) {
  const struct {
    const char* name;
    page_def_t root;
  } cases[] = {
      {"used length 0", leaf({})},
      {"count 0", damaged(leaf({1}), [](bytes_t& b) { b.assign({0, 0, 0, 0, 9}); })},
      {"count with the high bit", damaged(leaf({1, 2}), [](bytes_t& b) { b.resize(5), b[0] |= 0x80; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    storage_test::temp_dir_t dir;
    auto store = open_file(write_tree_file(dir, layout_, {c.root}, 1));
    ABTreeEntry* tree = open_section_tree(*store, nullptr, u"t", 2, kCodes, 0);
    const row_t* entry = nullptr;
    tree_path_t* path = nullptr;
    EXPECT_FALSE(tree->first(nullptr, &entry, &path));
    EXPECT_EQ(path, nullptr);
    EXPECT_FALSE(tree->next(nullptr, &entry, &path, false));
    EXPECT_EQ(page_buffers(*store).pinned_slots(), 0);
    EXPECT_EQ(tree->depth(nullptr), 1);
    tree->release_path(nullptr, &path);
  }
}

TEST_F(BtreeTest, DamagedTreesRaiseTheEngineError) {
  auto with = [](std::function<void(std::vector<page_def_t>&)> change) {
    std::vector<page_def_t> pages = two_level_tree();
    change(pages);
    return pages;
  };
  const struct {
    const char* name;
    std::vector<page_def_t> pages;
    uint32_t root;
    const char* error;
  } cases[] = {
      {"child is its parent", with([](auto& p) { p[3].children[1] = 4; }), 4, "bad tree page (link)"},
      {"child beyond the file", with([](auto& p) { p[3].children[2] = 999; }), 4, "bad tree page (child)"},
      {"child is the main page", with([](auto& p) { p[3].children[1] = 0; }), 4, "bad tree page (child)"},
      {"root two levels up", with([](auto& p) { p[3].damage = [](bytes_t& b) { b[4] = 2; }; }), 4,
       "bad tree page (link)"},
      {"leaf of another kind", with([](auto& p) { p[1].kind_word = 2; }), 4, "bad tree page (kind)"},
      {"leaf too short", with([](auto& p) { p[1].damage = [](bytes_t& b) { b.resize(3); }; }), 4,
       "bad tree page (length)"},
      {"leaf level 40", with([](auto& p) { p[2].damage = [](bytes_t& b) { b[4] = 40; }; }), 4,
       "bad tree page (level)"},
      {"leaf count too large", with([](auto& p) { p[0].damage = [](bytes_t& b) { b[0] = 0x40; }; }), 4,
       "bad tree page (count)"},
      {"empty leaf below the root", with([](auto& p) { p[1].damage = [](bytes_t& b) { b.assign({0, 0, 0, 0, 9}); }; }), 4,
       "bad tree page (empty)"},
      {"leaf count zeroed", with([](auto& p) { p[1].damage = [](bytes_t& b) { b[3] = 0; }; }), 4,
       "bad tree page (length)"},
      {"root count zeroed", with([](auto& p) { p[3].damage = [](bytes_t& b) { b[3] = 0; }; }), 4,
       "bad tree page (length)"},
      {"leaf with a byte after its sections", with([](auto& p) { p[1].damage = [](bytes_t& b) { b.push_back(0); }; }), 4,
       "bad tree page (length)"},
      {"leaf whose used bytes are zeroed", with([](auto& p) { p[1].damage = [](bytes_t& b) { b.assign(b.size(), 0); }; }),
       4, "bad tree page (zeroed)"},
      {"root whose used bytes are zeroed", with([](auto& p) { p[3].damage = [](bytes_t& b) { b.assign(b.size(), 0); }; }),
       4, "bad tree page (zeroed)"},
      {"root level 33", with([](auto& p) { p[3].damage = [](bytes_t& b) { b[4] = 33; }; }), 4,
       "bad tree page (level)"},
      // Every separator leads to the same leaf: a walk would revisit it without end in
      // a deeper tree (fanout to the power of the depth), so it stops once it has gone
      // down more often than the file has pages.
      // Every separator leads to the same leaf: the walk meets its rows again.
      {"children shared", with([](auto& p) {
         p[3] = node(1, range(0, 39), std::vector<uint32_t>(40, 1));
       }), 4, "bad tree page (order)"},
      // An internal page naming the same child twice: its rows would come twice.
      {"child named twice", with([](auto& p) { p[3].children[1] = 1; }), 4, "bad tree page (order)"},
      {"child named twice, one row", with([](auto& p) {
         p[0] = leaf({1});
         p[3].children[1] = 1;
       }), 4, "bad tree page (order)"},
      // The next leaf's rows lie below the last one's: the keys step back.
      {"keys step back across leaves", with([](auto& p) { p[1] = leaf({3, 7, 8, 9, 10}); }), 4,
       "bad tree page (order)"},
      {"keys step back in a leaf", with([](auto& p) { p[2] = leaf({11, 13, 12, 14, 15}); }), 4,
       "bad tree page (order)"},
      {"a row twice in a leaf", with([](auto& p) { p[2] = leaf({11, 12, 12, 14, 15}); }), 4,
       "bad tree page (order)"},
      {"separators step back", with([](auto& p) { p[3].ids = {0, 11, 6}; }), 4, "bad tree page (order)"},
      // A zeroed page below the root: kind 0 with nothing in it.
      {"zeroed leaf", with([](auto& p) { p[1] = leaf({}); }), 4, "bad tree page (length)"},
      {"root is the main page", two_level_tree(), 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    storage_test::temp_dir_t dir;
    auto store = open_file(write_tree_file(dir, layout_, c.pages, c.root));
    ABTreeEntry* tree = nullptr;
    const std::string open_error =
        engine_error_of([&] { tree = open_section_tree(*store, nullptr, u"t", 2, kCodes, 0); });
    if (c.root == 0) {
      // A section without root page in a file opened for reading is damage.
      EXPECT_EQ(open_error, "tree root missing");
      continue;
    }
    ASSERT_EQ(open_error, "");
    EXPECT_EQ(engine_error_of([&] { walk(*tree); }), c.error);
    EXPECT_EQ(page_buffers(*store).pinned_slots(), 0);
    // Seeking every key fails the same way or finds rows; nothing stays pinned.
    page_test::row_set_t keys(layout_);
    std::vector<std::string> errors;
    for (int64_t id = 0; id <= 16; ++id) {
      page_row_t& k = keys.add();
      fill_row(layout_, k, id);
      const row_t* entry = &k;
      tree_path_t* path = nullptr;
      const std::string error = engine_error_of([&] { tree->next(nullptr, &entry, &path, false); });
      if (!error.empty()) {
        EXPECT_EQ(error, c.error);
      }
      errors.push_back(error);
      tree->release_path(nullptr, &path);
    }
    EXPECT_EQ(page_buffers(*store).pinned_slots(), 0);
    // Batched seeks over the damaged pages the cache holds raise nothing; a key they
    // find is one its seek found in the same place, and every seek after them fails or
    // succeeds as it did.
    std::vector<int64_t> ids;
    for (int64_t id = 0; id <= 16; ++id) ids.push_back(id);
    std::vector<tree_hit_t> hits(ids.size());
    EXPECT_EQ(engine_error_of([&] { tree->locate_keys(nullptr, ids, hits); }), "");
    for (int64_t id = 0; id <= 16; ++id) {
      const tree_hit_t& hit = hits[static_cast<size_t>(id)];
      const row_t* entry = keys.rows()[static_cast<size_t>(id)];
      tree_path_t* path = nullptr;
      EXPECT_EQ(engine_error_of([&] { tree->next(nullptr, &entry, &path, false); }), errors[static_cast<size_t>(id)])
          << id;
      if (hit.leaf != nullptr) {
        EXPECT_EQ(errors[static_cast<size_t>(id)], "") << id;
        EXPECT_EQ(hit.leaf->entry(hit.position), entry) << id;
      }
      tree->release_path(nullptr, &path);
    }
    tree->release_hits(nullptr, hits);
    EXPECT_EQ(page_buffers(*store).pinned_slots(), 0);
  }
}

// The file's own size (plain) or record count (hashed) bounds every page number a walk
// meets, whatever its free list states and whether it has one: each damaged file ends in
// the engine's error after a few page reads, never after walking rows without end.
TEST_F(BtreeTest, DamagedFilesOfEveryKindEndInTheEngineError) {
  // A leaf reached from every separator of three levels above it: 64,000 walks to it.
  const std::vector<page_def_t> shared = {leaf({1, 2, 3, 4, 5}), node(1, range(0, 39), std::vector<uint32_t>(40, 1)),
                                          node(2, range(0, 39), std::vector<uint32_t>(40, 2)),
                                          node(3, range(0, 39), std::vector<uint32_t>(40, 3))};
  std::vector<page_def_t> out_of_range = two_level_tree();
  out_of_range[3].children[2] = 999;
  std::vector<page_def_t> cycle = two_level_tree();
  cycle[3].children[1] = 4;
  const struct {
    const char* name;
    const std::vector<page_def_t>* pages;
    uint32_t root;
    const char* error;
  } damages[] = {
      {"shared children", &shared, 4, "bad tree page (order)"},
      {"child out of range", &out_of_range, 4, "bad tree page (child)"},
      {"cycle", &cycle, 4, "bad tree page (link)"},
  };
  for (const bool hashed : {false, true}) {
    for (const bool free_list : {true, false}) {
      for (const auto& d : damages) {
        SCOPED_TRACE(std::string(hashed ? "hashed, " : "plain, ") + (free_list ? "free list of 65536 bits, " : "free list of the file's pages, ") +
                     d.name);
        ContainerWriter w(1024);
        for (const page_def_t& def : *d.pages) w.add_page(def.kind_word, payload_of(layout_, def));
        w.add_section({u"t", 300, d.root, 0, {}});
        // (Every file has a free list: one of the file's own pages, or one that claims more.)
        if (free_list) w.set_free_list_bits(65536);
        w.finish();
        storage_test::temp_dir_t dir;
        const std::string path = dir.file("damaged.db");
        storage_test::write_bytes(path, hashed ? w.hashed_file() : w.plain_file());
        auto store = open_file(path);
        EXPECT_LT(store->page_count(), 64u);
        ABTreeEntry* tree = open_section_tree(*store, nullptr, u"t", 2, kCodes, 0);
        size_t rows = 0;
        EXPECT_EQ(engine_error_of([&] { rows = walk(*tree).size(); }), d.error) << rows << " rows";
        EXPECT_EQ(page_buffers(*store).pinned_slots(), 0);
      }
    }
  }
}

TEST_F(BtreeTest, RootThatCannotBeRead) {
  storage_test::temp_dir_t dir;
  auto store = open_file(write_tree_file(dir, layout_, two_level_tree(), 4));
  root_desc_t root;
  root.committed_root = 999;
  ABTreeEntry* tree = open_tree(*store, nullptr, &root, 2, kCodes, 0);
  EXPECT_EQ(engine_error_of([&] { walk(*tree); }), "CANT READ 3e7");
  EXPECT_EQ(engine_error_of([&] { tree->depth(nullptr); }), "CANT READ 3e7");
  EXPECT_EQ(page_buffers(*store).pinned_slots(), 0);
  close_tree(*store, tree);
}

TEST_F(BtreeTest, ChangesAreRefusedAndNothingIsCopiedOrWritten) {
  storage_test::temp_dir_t dir;
  const std::string path = write_tree_file(dir, layout_, two_level_tree(), 4);
  const bytes_t before = storage_test::read_bytes(path);
  {
    auto store = open_file(path);
    ABTreeEntry* tree = open_section_tree(*store, nullptr, u"t", 2, kCodes, 0);
    server_trx trx;
    page_test::row_set_t rows(layout_);
    page_row_t& row = rows.add();
    fill_row(layout_, row, 8);
    page_row_t& fresh = rows.add();
    fill_row(layout_, fresh, 100);
    for (server_trx* t : {static_cast<server_trx*>(nullptr), &trx}) {
      EXPECT_EQ(tree->insert(t, fresh, nullptr), -1);
      EXPECT_EQ(tree->update(t, row, 0, nullptr), -1);
      EXPECT_EQ(tree->remove(t, row, nullptr), -1);
    }
    buffer_cache_t& cache = page_buffers(*store);
    EXPECT_EQ(trx.touched_pages(), 0);
    EXPECT_EQ(cache.pinned_slots(), 0);
    for (uint32_t page : {2u, 3u, 4u}) {
      const page_desc_t* desc = cache.find_desc(page);
      ASSERT_NE(desc, nullptr);
      EXPECT_EQ(desc->flags, 0u);
      EXPECT_EQ(desc->owner, nullptr);
    }
    EXPECT_EQ(engine_error_of([&] { tree->drop(nullptr); }), "this file is read only");
    EXPECT_EQ(engine_error_of([&] { tree->drop(&trx); }), "this file is read only");
    EXPECT_EQ(cache.pinned_slots(), 0);
    EXPECT_EQ(walk(*tree), range(1, 15));
    EXPECT_TRUE(trx.commit());
    store->checkpoint();
    store->close();
  }
  EXPECT_EQ(storage_test::read_bytes(path), before);
}

TEST_F(BtreeTest, NewTreesOnATemporaryStorage) {
  storage_test::temp_dir_t dir;
  storage store(sunvex::str_t(storage_test::wide(dir.file("temp.db")).c_str()), 5, 8, nullptr, 0, 0, 0);
  buffer_cache_t& cache = page_buffers(store);

  // Without a transaction: a new empty root page, committed at once.
  root_desc_t plain;
  ABTreeEntry* tree = open_tree(store, nullptr, &plain, 2, kCodes, 0);
  ASSERT_NE(plain.committed_root, 0u);
  EXPECT_EQ(store.find_tree(plain.committed_root), tree);
  EXPECT_EQ(tree->depth(nullptr), 1);
  EXPECT_EQ(walk(*tree), std::vector<int64_t>{});
  page_test::row_set_t rows(layout_);
  fill_row(layout_, rows.add(), 1);
  EXPECT_EQ(tree->insert(nullptr, rows[0], nullptr), -1);
  EXPECT_TRUE(tree->drop(nullptr));  // the root leaf is emptied (it was empty)
  server_trx other;
  EXPECT_FALSE(tree->drop(&other));  // a transaction's copy of a tree page is refused
  EXPECT_EQ(other.touched_pages(), 0);
  EXPECT_EQ(cache.pinned_slots(), 0);

  // In a transaction: the root belongs to it until its commit.
  server_trx trx;
  root_desc_t owned;
  ABTreeEntry* mine = open_tree(store, &trx, &owned, 2, kCodes, 0);
  EXPECT_EQ(owned.owner, &trx);
  EXPECT_EQ(mine->depth(&trx), 1);
  EXPECT_EQ(mine->depth(&other), 0);  // not visible to others yet
  const row_t* entry = nullptr;
  tree_path_t* path = nullptr;
  EXPECT_FALSE(mine->first(&other, &entry, &path));
  EXPECT_EQ(trx.touched_pages(), 1);
  EXPECT_TRUE(trx.commit());
  EXPECT_EQ(owned.owner, nullptr);
  EXPECT_EQ(mine->depth(&other), 1);

  // The tree pages never reach the file (the page encoder refuses): read again, a root
  // page that holds nothing is an empty leaf.
  cache.flush_dirty();
  cache.drop_buffers();
  EXPECT_EQ(tree->depth(nullptr), 1);
  EXPECT_EQ(walk(*mine), std::vector<int64_t>{});
  close_tree(store, mine);
  store.close();
}

// Dropping a tree: on a file opened read only it is refused before anything changes; on a
// temporary storage every page of the tree goes back to the free list and the tree, its
// layout and its section are forgotten.
TEST_F(BtreeTest, DropTree) {
  {
    storage_test::temp_dir_t dir;
    const std::string path = dir.file("tree.db");
    auto store = open_file(write_tree_file(dir, layout_, two_level_tree(), 4));
    ABTreeEntry* tree = open_section_tree(*store, nullptr, u"t", 2, kCodes, 0);
    EXPECT_EQ(engine_error_of([&] { drop_tree(*store, nullptr, tree); }), "this file is read only");
    EXPECT_EQ(walk(*tree), range(1, 15));
    ASSERT_NE(store->find_section(u"t"), nullptr);
    EXPECT_EQ(store->find_section(u"t")->root.committed_root, 4u);
  }
  storage_test::temp_dir_t dir;
  storage store(sunvex::str_t(storage_test::wide(dir.file("temp.db")).c_str()), 5, 8, nullptr, 0, 0, 0);
  simple_sect_info_t section(u"t", 300);
  store.add_section(&section);
  ABTreeEntry* tree = open_section_tree(store, nullptr, u"t", 2, kCodes, 0);
  const uint32_t root = store.find_section(u"t")->root.committed_root;
  ASSERT_NE(root, 0u);
  EXPECT_FALSE(store.is_page_free(root));
  drop_tree(store, nullptr, tree);
  EXPECT_TRUE(store.is_page_free(root));
  EXPECT_EQ(store.find_tree(root), nullptr);
  EXPECT_EQ(store.find_aggr(root), nullptr);
  EXPECT_EQ(store.find_section(u"t"), nullptr);
  EXPECT_EQ(page_buffers(store).pinned_slots(), 0);

  // A tree of its own root descriptor: the descriptor is emptied.
  root_desc_t plain;
  ABTreeEntry* other = open_tree(store, nullptr, &plain, 2, kCodes, 0);
  const uint32_t other_root = plain.committed_root;
  drop_tree(store, nullptr, other);
  EXPECT_EQ(plain.committed_root, 0u);
  EXPECT_TRUE(store.is_page_free(other_root));
  store.close();
}

TEST_F(BtreeTest, TreeRegisters) {
  storage_test::temp_dir_t dir;
  const std::string path = write_tree_file(dir, layout_, two_level_tree(), 4);
  auto store = open_file(path);
  ABTreeEntry* tree = open_section_tree(*store, nullptr, u"t", 2, kCodes, 0);
  auto* section_tree = dynamic_cast<SABTreeEntry*>(tree);
  ASSERT_NE(section_tree, nullptr);
  EXPECT_EQ(section_tree->kind(), 259);
  EXPECT_EQ(tree->name(), u"t");
  EXPECT_EQ(store->find_tree(4), tree);
  EXPECT_EQ(store->find_aggr(4), &tree->layout());
  EXPECT_EQ(tree->layout().storage_mode(), 2);  // the storage's default mode
  EXPECT_EQ(open_section_tree(*store, nullptr, u"t", 2, kCodes, 0), tree);
  EXPECT_EQ(engine_error_of([&] { open_section_tree(*store, nullptr, u"missing", 2, kCodes, 0); }), "NO SECT");

  // A second tree object over the same root is refused.
  registry_entry_t* entry = store->find_section(u"t");
  EXPECT_EQ(entry->root.tree, tree);
  EXPECT_EQ(engine_error_of([&] { ABTreeEntry duplicate(nullptr, store.get(), &entry->root, 2, kCodes, 0); }),
            "Tree duplicate in ctor");
  EXPECT_EQ(entry->root.tree, tree);

  // The same root under other columns (two descriptions naming one root: damage) is
  // refused, whether its tree is open or only its layout is kept; codes of one class are
  // the same columns.
  const int32_t text[] = {3, 7}, same_class[] = {4, 5};
  EXPECT_EQ(engine_error_of([&] { open_tree(*store, nullptr, &entry->root, 2, text, 0); }), "bad tree root (shared)");
  EXPECT_EQ(engine_error_of([&] { open_section_tree(*store, nullptr, u"t", 1, kCodes, 0); }),
            "bad tree root (shared)");
  EXPECT_EQ(open_tree(*store, nullptr, &entry->root, 2, same_class, 0), tree);

  // Closing keeps the layout registered; a reopened tree takes it and walks the same rows.
  EXPECT_EQ(walk(*tree), range(1, 15));
  const aggr_t* layout = &tree->layout();
  close_tree(*store, tree);
  EXPECT_EQ(store->find_tree(4), nullptr);
  EXPECT_EQ(entry->root.tree, nullptr);
  EXPECT_EQ(store->find_aggr(4), layout);
  EXPECT_EQ(engine_error_of([&] { open_tree(*store, nullptr, &entry->root, 2, text, 0); }), "bad tree root (shared)");
  EXPECT_EQ(entry->root.tree, nullptr);
  ABTreeEntry* reopened = open_tree(*store, nullptr, &entry->root, 2, kCodes, 1);
  EXPECT_EQ(&reopened->layout(), layout);
  EXPECT_EQ(reopened->name(), u"");
  EXPECT_EQ(walk(*reopened), range(1, 15));
  store->close();  // deletes the open tree
}

}  // namespace

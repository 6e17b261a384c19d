// test-label: tree threads
// One storage shared by several threads: opening one section tree at once gives every
// thread the same tree, and walks of one tree and of two trees at once, through a cache
// small enough to evict while they run, give the rows one thread gets; so do blob values
// read through blob streams on several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/codecs/coder_factory.h"
#include "db/tree/blob_stream.h"
#include "db/file/storage.h"
#include "db/tree/btree.h"
#include "db/tree/page_cache.h"
#include "tests/support/container_writer.h"
#include "tests/support/page_composer.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/support/tree_loader.h"
#include "tests/support/value_chains.h"

namespace {

using namespace qzd;

const int32_t kCodes[] = {3, 6};  // 64-bit id, double
constexpr int kThreads = 8;

// Two sections, "a" with ids 0..2999 and "b" with ids 0..1999 times 3, in 1024-byte pages.
std::string write_file(const storage_test::temp_dir_t& dir) {
  const aggr_t layout(2, kCodes);
  testsupport::ContainerWriter w(1024);
  for (const auto& [name, count, step] : {std::tuple{u"a", 3000, 1}, std::tuple{u"b", 2000, 3}}) {
    page_test::row_set_t rows(layout);
    for (int64_t i = 0; i < count; ++i) {
      page_row_t& row = rows.add();
      layout.set_int(row, 0, i * step);
      layout.set_double(row, 1, static_cast<double>(i) / 4);
    }
    w.add_section({name, 300, testsupport::load_tree(w, layout, rows.rows()).root, 0, {}});
  }
  w.finish();
  const std::string path = dir.file("shared.db");
  storage_test::write_bytes(path, w.plain_file());
  return path;
}

// The sum of ids and the row count of a whole walk.
std::pair<int64_t, int64_t> walk(ABTreeEntry& tree) {
  int64_t sum = 0, rows = 0;
  const row_t* entry = nullptr;
  tree_path_t* path = nullptr;
  for (bool more = tree.first(nullptr, &entry, &path); more; more = tree.next(nullptr, &entry, &path, false)) {
    void* slot = nullptr;
    if (tree.layout().value_ptr(*entry, 0, &slot)) sum += *static_cast<int64_t*>(slot);
    ++rows;
  }
  tree.release_path(nullptr, &path);
  return {sum, rows};
}

class TreeThreads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { install_column_coders(); }
  std::unique_ptr<storage> open_shared(const std::string& path) {
    storage_params_t params;
    params.path = sunvex::str_t(storage_test::wide(path).c_str());
    params.buffer_count = 8;  // far fewer slots than pages: walks evict each other's pages
    return std::make_unique<storage>(nullptr, params);
  }
};

TEST_F(TreeThreads, OpeningOneSectionAtOnceGivesEveryThreadTheSameTree) {
  storage_test::temp_dir_t dir;
  const std::string path = write_file(dir);
  // The race lies in the first open of a storage's section, so every round opens the file
  // afresh and the threads start together; a handful of rounds caught the old two-step
  // find-then-make about half of the time, this many nearly always.
  for (int round = 0; round < 60; ++round) {
    auto store = open_shared(path);
    std::vector<std::vector<ABTreeEntry*>> opened(kThreads);
    std::vector<std::string> errors(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        try {
          for (int k = 0; k < 3; ++k) opened[t].push_back(open_section_tree(*store, nullptr, u"a", 2, kCodes, 0));
        } catch (const char* message) {
          errors[t] = message;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    ABTreeEntry* const shared = open_section_tree(*store, nullptr, u"a", 2, kCodes, 0);
    bool failed = false;
    for (int t = 0; t < kThreads; ++t) {
      failed |= !errors[t].empty();
      EXPECT_EQ(errors[t], "") << "round " << round << ", thread " << t;
      for (ABTreeEntry* tree : opened[t]) {
        failed |= tree != shared;
        EXPECT_EQ(tree, shared) << "round " << round << ", thread " << t;
      }
    }
    store->close();
    if (failed) break;
  }
}

TEST_F(TreeThreads, WalksOfOneTreeAndOfTwoTreesAtOnceGiveTheRowsOfOneThread) {
  storage_test::temp_dir_t dir;
  const std::string path = write_file(dir);
  auto store = open_shared(path);
  ABTreeEntry* a = open_section_tree(*store, nullptr, u"a", 2, kCodes, 0);
  ABTreeEntry* b = open_section_tree(*store, nullptr, u"b", 2, kCodes, 0);
  const auto alone_a = walk(*a);
  const auto alone_b = walk(*b);
  EXPECT_EQ(alone_a, (std::pair<int64_t, int64_t>{2999 * 3000 / 2, 3000}));
  EXPECT_EQ(alone_b, (std::pair<int64_t, int64_t>{3 * 1999 * 2000 / 2, 2000}));

  std::vector<std::pair<int64_t, int64_t>> results(kThreads);
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        ABTreeEntry& tree = t % 2 == 0 ? *a : *b;
        for (int k = 0; k < 3; ++k) results[t] = walk(tree);
      } catch (const char* message) {
        errors[t] = message;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(errors[t], "") << "thread " << t;
    EXPECT_EQ(results[t], t % 2 == 0 ? alone_a : alone_b) << "thread " << t;
  }
  EXPECT_EQ(page_buffers(*store).pinned_slots(), 0);
  store->close();
}

// A section "blobs" of rows (id, blob): values inline and in chains of data pages
// (8192-byte pages; the inline limit is 3072 bytes), some rows null.
std::string write_blob_file(const storage_test::temp_dir_t& dir, const aggr_t& layout,
                            std::vector<std::vector<uint8_t>>& values) {
  const size_t sizes[] = {0, 100, 3072, 3073, 5000, 20000, 8176, 12000};
  page_test::row_set_t rows(layout);
  for (int64_t id = 0; id < 90; ++id) {
    page_row_t& row = rows.add();
    layout.set_int(row, 0, id);
    if (id % 13 == 4) {
      row.set_count(1);  // a null blob
      continue;
    }
    values.push_back(storage_test::random_bytes(sizes[id % std::size(sizes)], static_cast<uint32_t>(500 + id)));
    blob_handle_t* handle = nullptr;
    layout.value_ptr_blob(row, 1, &handle);
    handle->assign_bytes(values.back().data(), static_cast<int32_t>(values.back().size()), nullptr, false);
  }
  testsupport::ContainerWriter w(8192);
  testsupport::ValueChainWriter chains(w);
  testsupport::tree_load_spec_t load;
  load.large_values = testsupport::blob_chain_hook(chains);
  const uint32_t root = testsupport::load_tree(w, layout, rows.rows(), load).root;
  chains.finish();
  w.add_section({u"blobs", 300, root, 0, {}});
  w.finish();
  const std::string path = dir.file("blobs.db");
  storage_test::write_bytes(path, w.plain_file());
  return path;
}

// Every blob of a walk, each read through its own blob stream in pieces of 1000 bytes.
std::vector<std::vector<uint8_t>> read_blobs(ABTreeEntry& tree, storage& store) {
  schema_base_t schema(&store);
  std::vector<std::vector<uint8_t>> out;
  const row_t* entry = nullptr;
  tree_path_t* path = nullptr;
  for (bool more = tree.first(nullptr, &entry, &path); more; more = tree.next(nullptr, &entry, &path, false)) {
    blob_handle_t* handle = nullptr;
    if (entry->count < 2 || !tree.layout().value_ptr_blob(*entry, 1, &handle)) continue;
    std::unique_ptr<blobio_t> io = handle->open_stream(&schema, nullptr);
    std::vector<uint8_t>& bytes = out.emplace_back();
    uint8_t piece[1000];
    int32_t n = 0;
    while (io->read_chunk(piece, sizeof piece, &n)) bytes.insert(bytes.end(), piece, piece + n);
  }
  tree.release_path(nullptr, &path);
  return out;
}

TEST_F(TreeThreads, BlobStreamsOfOneTreeOnSeveralThreadsGiveTheBytesOfOneThread) {
  storage_test::temp_dir_t dir;
  const int32_t codes[] = {4, 9};
  const aggr_t layout(2, codes);
  std::vector<std::vector<uint8_t>> values;
  const std::string path = write_blob_file(dir, layout, values);
  auto store = open_shared(path);
  ABTreeEntry* tree = open_section_tree(*store, nullptr, u"blobs", 2, codes, 0);
  const auto alone = read_blobs(*tree, *store);
  ASSERT_EQ(alone, values);

  constexpr int kReaders = 4;
  std::vector<std::vector<std::vector<uint8_t>>> results(kReaders);
  std::vector<std::string> errors(kReaders);
  std::vector<std::thread> threads;
  for (int t = 0; t < kReaders; ++t) {
    threads.emplace_back([&, t] {
      try {
        for (int k = 0; k < 2; ++k) results[t] = read_blobs(*tree, *store);
      } catch (const char* message) {
        errors[t] = message;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kReaders; ++t) {
    EXPECT_EQ(errors[t], "") << "thread " << t;
    EXPECT_TRUE(results[t] == alone) << "thread " << t;
  }
  EXPECT_EQ(page_buffers(*store).pinned_slots(), 0);
  store->close();
}

}  // namespace

// test-label: tree
// The page cache over real files: the ring (growth, least-recently-used reuse, touch), raw
// page pins, page copies of transactions and their commit on a temporary storage, and the
// read-only rule on a file the container writer made.
#include "db/tree/page_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/engine_error.h"
#include "db/tree/blob_stream.h"
#include "db/tree/server_trx.h"
#include "db/file/storage.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/support/container_writer.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/storage_pages.h"

namespace {

using namespace qzd;
using testsupport::used_pages;
using storage_test::bytes_t;
using testsupport::ContainerWriter;

using test_hex::engine_error_of;

// Payload of data page n: its number as four bytes, repeated.
bytes_t data_payload(uint32_t n, size_t length) {
  // The shift runs 24, 16, 8, 0 as i % 4 runs 0 to 3, so the highest byte comes first: page 258
  // gives 00 00 01 02, again and again. That is the order load_be32 expects in first_word.
  bytes_t out(length);
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(n >> (8 * (3 - i % 4)));
  return out;
}

// Gives back the number that data_payload or fill put at the payload's start, so a test can tell
// whose bytes a record really holds, apart from what its page field says.
uint32_t first_word(const page_record_t* record) {
  return load_be32(record->payload());
}

// A plain file of `pages` data pages (numbered 1 on) of 512 bytes, padded to 8192 bytes
// so that the back end can read its main page at the default size.
std::string write_data_file(const storage_test::temp_dir_t& dir, const std::string& name, uint32_t pages) {
  ContainerWriter w(512);
  // The loop adds the pages in number order, so the n in the payload matches the page's number as
  // long as this is the first thing added to the writer.
  for (uint32_t n = 1; n <= pages; ++n) w.add_page(0, data_payload(n, 32));
  w.finish();
  bytes_t file = w.plain_file();
  // Only a shorter file is resized, since resize would cut a longer one: 1002 pages of 512 bytes
  // already go far beyond 8192.
  if (file.size() < 8192) file.resize(8192, 0);
  const std::string path = dir.file(name);
  storage_test::write_bytes(path, file);
  return path;
}

// Opens an existing file through storage_params_t. The value in buffers is only the starting size
// of the ring, which can grow past it when no slot is free to reuse.
std::unique_ptr<storage> open_file(const std::string& path, int32_t buffers) {
  storage_params_t params;
  params.path = sunvex::str_t(storage_test::wide(path).c_str());
  params.buffer_count = buffers;
  return std::make_unique<storage>(nullptr, params);
}

TEST(PageCacheRing, GrowsByHalfThenBy500WhileEverySlotIsPinned) {
  storage_test::temp_dir_t dir;
  // The largest case starts with 1000 slots and must pin one page more to grow, so the file needs
  // at least 1001 pages.
  const std::string path = write_data_file(dir, "pages.db", 1002);
  // Each step adds half the current count, rounded down but at least one: 8 + 4 = 12, 12 + 6 = 18,
  // 18 + 9 = 27, while 1 goes to 2 although its half is 0. At 1000, half and the 500 of the test's
  // name are the same step.
  const struct {
    int32_t initial;
    std::vector<int32_t> counts;  // after each growth
  } cases[] = {
      {8, {12, 18, 27}},
      {1, {2, 3, 4, 6}},
      {100, {150, 225}},
      {1000, {1500}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.initial);
    auto store = open_file(path, c.initial);
    buffer_cache_t& cache = page_buffers(*store);
    EXPECT_EQ(cache.buffer_count(), c.initial);
    std::vector<page_record_t*> pinned;
    std::vector<int32_t> seen;
    // Pages are pinned and kept, so a full ring has nothing to reuse and must grow. Starting from
    // 8 slots, pages 9, 13 and 19 bring the growths, and the loop ends with 19 pages pinned.
    for (uint32_t page = 1; seen.size() < c.counts.size(); ++page) {
      const int32_t before = cache.buffer_count();
      page_record_t* record = cache.pin_data_page(nullptr, page);
      ASSERT_NE(record, nullptr);
      ASSERT_EQ(first_word(record), page);
      pinned.push_back(record);
      if (cache.buffer_count() != before) seen.push_back(cache.buffer_count());
    }
    EXPECT_EQ(seen, c.counts);
    EXPECT_EQ(cache.pinned_slots(), static_cast<int32_t>(pinned.size()));
    // Every pinned page still holds its own bytes.
    for (page_record_t* record : pinned) {
      // Many of these pointers were taken before a growth, so growing must leave the existing
      // records where they are, with their page numbers and bytes.
      EXPECT_EQ(first_word(record), record->page);
      // Each pin above is paid back by one unpin with the same null transaction. A pin left over
      // would show in the count below.
      EXPECT_EQ(cache.unpin_data_page(record, nullptr, false), 0);
    }
    EXPECT_EQ(cache.pinned_slots(), 0);
  }
}

TEST(PageCacheRing, LeastRecentlyUsedGoesFirstAndTouchedSlotsGoNext) {
  storage_test::temp_dir_t dir;
  const std::string path = write_data_file(dir, "pages.db", 8);
  // With three slots, the fourth distinct page must already push one out.
  auto store = open_file(path, 3);
  buffer_cache_t& cache = page_buffers(*store);
  // Releasing at once leaves every slot free for reuse, so only the order of use decides which
  // page goes. The lambda returns nothing, as ASSERT_NE needs inside it.
  auto pin_unpin = [&](uint32_t page) {
    page_record_t* record = cache.pin_data_page(nullptr, page);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(first_word(record), page);
    cache.unpin_data_page(record, nullptr, false);
  };
  // Afterwards the order of reuse is 1, 2, 3.
  for (uint32_t page : {1, 2, 3}) pin_unpin(page);
  // pages_read is a static counter of the storage class, so the test compares differences from
  // this value and not absolute numbers.
  const uint64_t reads = storage::pages_read();
  pin_unpin(1);  // a hit: 1 becomes the most recent
  EXPECT_EQ(storage::pages_read(), reads);
  // The hit on 1 left the order 2, 3, 1, so page 2 goes although 1 was loaded earlier. The order
  // is then 3, 1, 4.
  pin_unpin(4);  // takes 2's slot
  EXPECT_EQ(storage::pages_read(), reads + 1);
  EXPECT_EQ(cache.buffer_of_page(2, nullptr), -1);
  EXPECT_GE(cache.buffer_of_page(1, nullptr), 0);
  EXPECT_GE(cache.buffer_of_page(3, nullptr), 0);

  // Without this call page 5 would take the slot of 3, now the least recently used. Touching here
  // moves a slot to the front of the reuse order, the opposite of marking it as recent.
  cache.touch_buffer(cache.buffer_of_page(4, nullptr));  // 4 is reused next, before 3
  pin_unpin(5);
  EXPECT_EQ(cache.buffer_of_page(4, nullptr), -1);
  EXPECT_GE(cache.buffer_of_page(3, nullptr), 0);
  // No growth took place, because an unpinned slot was there for each new page.
  EXPECT_EQ(cache.buffer_count(), 3);

  // One slot above the limit is refused with -1, while exactly kMaxSlots is accepted, so the limit
  // itself is a valid size.
  EXPECT_EQ(cache.grow_buffers(buffer_cache_t::kMaxSlots + 1), -1);
  EXPECT_EQ(cache.grow_buffers(buffer_cache_t::kMaxSlots), 0);
  EXPECT_EQ(cache.buffer_count(), buffer_cache_t::kMaxSlots);
}

TEST(PageCachePages, PagesThatCannotBeReadGiveNull) {
  storage_test::temp_dir_t dir;
  const std::string path = write_data_file(dir, "pages.db", 4);
  auto store = open_file(path, 4);
  buffer_cache_t& cache = page_buffers(*store);
  // Page numbers start at 1, so 0 names no page and gives null, just as a number past the end
  // does.
  EXPECT_EQ(cache.pin_data_page(nullptr, 0), nullptr);
  EXPECT_EQ(cache.pin_data_page(nullptr, 40000), nullptr);  // beyond the file
  // A failed pin must leave nothing behind: neither a pin nor a cached entry for a page that was
  // not read.
  EXPECT_EQ(cache.pinned_slots(), 0);
  EXPECT_EQ(cache.cached_pages(), 0);
  page_record_t* record = cache.pin_data_page(nullptr, 2);
  ASSERT_NE(record, nullptr);
  // With true as the last argument the page leaves the cache on release. With false, as in the
  // ring tests, it stays there for later hits.
  EXPECT_EQ(cache.unpin_data_page(record, nullptr, true), 0);  // released: not cached
  EXPECT_EQ(cache.buffer_of_page(2, nullptr), -1);
  // This record was built by hand and belongs to no slot of the ring, so the cache reports -1
  // instead of changing a pin count.
  page_record_t stray(512);
  EXPECT_EQ(cache.unpin_data_page(&stray, nullptr, false), -1);
}

TEST(PageCachePages, DataPagesGoThroughTheCacheAndTheRemapTable) {
  storage_test::temp_dir_t dir;
  ContainerWriter w(512);
  for (uint32_t n = 1; n <= 3; ++n) w.add_page(0, data_payload(n, 32));
  // The extra page takes the next physical number, and the remap entry sends readers of page 2 to
  // it. Page 2's own bytes still hold 2, so reading 0xFEED proves that the table was followed.
  const uint32_t physical = w.add_page(0, data_payload(0xFEED, 32));
  w.add_remap(2, physical);
  w.finish();
  bytes_t file = w.plain_file();
  file.resize(std::max<size_t>(file.size(), 8192), 0);
  const std::string path = dir.file("remap.db");
  storage_test::write_bytes(path, file);
  auto store = open_file(path, 4);
  std::vector<uint8_t> image(512);
  const uint64_t reads = storage::pages_read();
  ASSERT_TRUE(read_data_page(*store, 2, image.data()));
  EXPECT_EQ(load_be32(image.data() + kPageHeaderSize), 0xFEEDu);
  ASSERT_TRUE(read_data_page(*store, 2, image.data()));  // from the cache
  ASSERT_TRUE(read_data_page(*store, 3, image.data()));
  EXPECT_EQ(load_be32(image.data() + kPageHeaderSize), 3u);
  // Three calls cost two reads: page 2 once, through its relocation, and page 3 once. The repeated
  // call for page 2 is a hit.
  EXPECT_EQ(storage::pages_read(), reads + 2);
  EXPECT_FALSE(read_data_page(*store, 9999, image.data()));
  // read_data_page pins only while it copies into the caller's buffer, so no pin may remain, not
  // even after the failed call for page 9999.
  EXPECT_EQ(page_buffers(*store).pinned_slots(), 0);
}

TEST(PageCachePages, WrittenDataPagesAreSeenAtOnce) {
  storage_test::temp_dir_t dir;
  storage store(sunvex::str_t(storage_test::wide(dir.file("temp.db")).c_str()), 5, 8, nullptr, 0, 0, 0);
  const uint32_t page = new_data_page(store);
  std::vector<uint8_t> image(static_cast<size_t>(store.page_size()), 0);
  // The second pass is the one that matters: the page is cached by then, so a write that reached
  // only the storage would make the read return 0x1234 again.
  for (uint32_t word : {0x1234u, 0x5678u}) {
    write_host_header(image.data(), {0, 4, 0, 0});
    store_be32(image.data() + kPageHeaderSize, word);
    ASSERT_TRUE(write_data_page(store, page, image.data()));
    std::vector<uint8_t> back(image.size());
    ASSERT_TRUE(read_data_page(store, page, back.data()));  // the second read hits the cache
    EXPECT_EQ(load_be32(back.data() + kPageHeaderSize), word);
  }
  // Deleting must also drop the cached record. Otherwise the number, once given out again, could
  // still show the old content.
  delete_data_page(store, page);
  EXPECT_EQ(page_buffers(store).buffer_of_page(page, nullptr), -1);
  EXPECT_TRUE(store.is_page_free(page));
  store.close();
}

TEST(PageCachePages, ImageCopy) {
  page_record_t source(32);
  source.page = 77;
  source.slot = 5;
  for (int i = 0; i < 32; ++i) source.image()[i] = static_cast<uint8_t>(i + 1);
  auto copy = page_image_copy(source, 20);
  EXPECT_EQ(copy->page, 77u);
  // A copy stands outside the ring, which slot -1 marks, while the page number is carried over.
  EXPECT_EQ(copy->slot, -1);
  ASSERT_EQ(copy->size, 32);
  // Only the first 20 bytes are taken, but the size stays 32 and the tail is zero: index 19 holds
  // 20 and index 20 holds 0.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(copy->image()[i], i < 20 ? i + 1 : 0) << i;
}

TEST(PageCacheReadOnly, ChangesAreRefusedAndTheFileStaysAsItWas) {
  storage_test::temp_dir_t dir;
  const std::string path = write_data_file(dir, "pages.db", 4);
  const bytes_t before = storage_test::read_bytes(path);
  {
    // The objects of this scope are gone before the file is compared, trx before store, as locals
    // are destroyed in reverse order.
    auto store = open_file(path, 4);
    buffer_cache_t& cache = page_buffers(*store);
    server_trx trx;
    page_record_t* record = cache.pin_data_page(&trx, 2);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(engine_error_of([&] { cache.modrel_page(2, &trx); }), "this file is read only");
    EXPECT_EQ(engine_error_of([&] { cache.modrel_page(2, nullptr); }), "this file is read only");
    uint32_t page = 2;
    EXPECT_EQ(engine_error_of([&] { cache.delete_page(&page, &trx); }), "this file is read only");
    // A refused delete leaves the caller's number alone. A successful one sets it to 0, as the
    // transaction tests below check.
    EXPECT_EQ(page, 2u);
    uint32_t fresh = 0;
    EXPECT_EQ(engine_error_of([&] { cache.new_data_page(&trx, &fresh); }), "this file is read only");
    // The refusals come before anything is recorded in the transaction, so the commit below has
    // nothing to write and still succeeds.
    EXPECT_EQ(trx.touched_pages(), 0);
    cache.unpin_data_page(record, &trx, false);
    cache.flush_dirty();
    EXPECT_TRUE(trx.commit());
    store->close();
  }
  EXPECT_EQ(storage_test::read_bytes(path), before);
}

// Writes `word` into the record's payload and header.
void fill(page_record_t* record, uint32_t word) {
  // Writes straight into the record's image, so the caller must hold a record it may change, from
  // new_data_page or modrel_page. Filling a record from a plain pin would alter the committed
  // content that others read.
  write_host_header(record->image(), {0, 8, 0, 0});
  store_be32(record->payload(), word);
  store_be32(record->payload() + 4, word);
}

// Asks the storage for a physical page directly, without following the remap table. Set against
// seen_word, it shows where the bytes lie and not only what a reader gets.
uint32_t stored_word(storage& store, uint32_t physical) {
  std::vector<uint8_t> image(static_cast<size_t>(store.page_size()));
  EXPECT_EQ(store.read_page(physical, image.data()), 0);
  return load_be32(image.data() + kPageHeaderSize);
}

// Reads a page as the given transaction sees it, or as committed when trx is null, and gives the
// pin back, so it leaves the pin count unchanged.
uint32_t seen_word(buffer_cache_t& cache, server_trx* trx, uint32_t page) {
  page_record_t* record = cache.pin_data_page(trx, page);
  EXPECT_NE(record, nullptr);
  // EXPECT_NE does not stop the function, so a null record has to be caught here. The 0 returned
  // is none of the words the tests store.
  if (record == nullptr) return 0;
  const uint32_t word = first_word(record);
  cache.unpin_data_page(record, trx, false);
  return word;
}

// A temporary storage (the create path) of 5 pages and 8 buffers in the folder.
std::unique_ptr<storage> new_temp_storage(const storage_test::temp_dir_t& dir) {
  const std::string path = dir.file("temp.db");
  return std::make_unique<storage>(sunvex::str_t(storage_test::wide(path).c_str()), 5, 8, nullptr, 0, 0, 0);
}

TEST(PageCacheCopies, TransactionsSeeTheirCopiesUntilCommit) {
  storage_test::temp_dir_t dir;
  auto store = new_temp_storage(dir);
  buffer_cache_t& cache = page_buffers(*store);

  // A page made without a transaction is written back when released.
  uint32_t page = 0;
  // The record comes back pinned and the page number goes into the second argument, where 0 would
  // mean that no page was made.
  page_record_t* record = cache.new_data_page(nullptr, &page);
  ASSERT_NE(page, 0u);
  fill(record, 0xAAAA);
  EXPECT_EQ(cache.unpin_data_page(record, nullptr, true), 0);
  EXPECT_EQ(stored_word(*store, page), 0xAAAAu);

  // A page that is not relocated: T's copy goes to a new page.
  {
    server_trx t;
    // The transaction pins the committed page before it asks for a copy. Every successful
    // modrel_page call in these tests follows such a pin by the same transaction.
    page_record_t* committed = cache.pin_data_page(&t, page);
    ASSERT_NE(committed, nullptr);
    page_record_t* copy = cache.modrel_page(page, &t);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, committed);
    EXPECT_EQ(first_word(copy), 0xAAAAu);
    fill(copy, 0xBBBB);
    EXPECT_EQ(seen_word(cache, &t, page), 0xBBBBu);
    // The copy is a record of its own, so readers without a transaction, and other transactions,
    // keep getting 0xAAAA until t commits.
    EXPECT_EQ(seen_word(cache, nullptr, page), 0xAAAAu);
    server_trx other;
    EXPECT_EQ(seen_word(cache, &other, page), 0xAAAAu);
    // A page has one writer at a time. The second one gets null here, not an exception, so callers
    // have to check the result.
    EXPECT_EQ(cache.modrel_page(page, &other), nullptr);  // owned by t
    // The new page is known only to the cache's descriptor so far. The remap table still answers
    // 0, meaning not relocated, and is changed by the commit.
    const uint32_t relocation = cache.find_desc(page)->relocation;
    EXPECT_NE(relocation, page);
    EXPECT_EQ(store->remapped(page), 0u);
    EXPECT_EQ(t.touched_pages(), 1);
    // The flag must be false: the copy has to stay until the commit writes it.
    cache.unpin_data_page(copy, &t, false);
    EXPECT_TRUE(t.commit());
    EXPECT_EQ(t.touched_pages(), 0);
    EXPECT_EQ(store->remapped(page), relocation);
    EXPECT_EQ(stored_word(*store, relocation), 0xBBBBu);
    // The commit leaves the old bytes at the page's own number. Switching the remap entry is what
    // makes 0xBBBB the committed content.
    EXPECT_EQ(stored_word(*store, page), 0xAAAAu);
    EXPECT_EQ(seen_word(cache, nullptr, page), 0xBBBBu);
    // Emptying the cache forces the next read to find the content by way of the storage.
    cache.drop_buffers();
    EXPECT_EQ(seen_word(cache, nullptr, page), 0xBBBBu);  // read through the remap table
  }

  // A relocated page: the copy goes back to the page's own number, the relocation is freed.
  {
    // Kept now, because the commit removes the entry and the test must still know which page was
    // freed. Changes thus alternate between the page's own number and a relocation page.
    const uint32_t relocation = store->remapped(page);
    server_trx t;
    cache.pin_data_page(&t, page);
    page_record_t* copy = cache.modrel_page(page, &t);
    ASSERT_NE(copy, nullptr);
    fill(copy, 0xCCCC);
    EXPECT_EQ(seen_word(cache, nullptr, page), 0xBBBBu);
    cache.unpin_data_page(copy, &t, false);
    EXPECT_TRUE(t.commit());
    EXPECT_EQ(store->remapped(page), 0u);
    EXPECT_TRUE(store->is_page_free(relocation));
    EXPECT_EQ(stored_word(*store, page), 0xCCCCu);
    EXPECT_EQ(seen_word(cache, nullptr, page), 0xCCCCu);
  }

  // A transaction that ends without commit leaves the committed content.
  {
    server_trx t;
    cache.pin_data_page(&t, page);
    page_record_t* copy = cache.modrel_page(page, &t);
    ASSERT_NE(copy, nullptr);
    fill(copy, 0xDDDD);
    cache.unpin_data_page(copy, &t, false);
  }
  EXPECT_EQ(seen_word(cache, nullptr, page), 0xCCCCu);
  // If the dropped copy were still marked as changed, this flush would write 0xDDDD to the
  // storage.
  cache.flush_dirty();
  EXPECT_EQ(stored_word(*store, page), 0xCCCCu);

  // Deleting a page the transaction made frees it at once.
  {
    server_trx t;
    uint32_t fresh = 0;
    cache.new_data_page(&t, &fresh);
    ASSERT_NE(fresh, 0u);
    // delete_page sets fresh to 0, so the number is saved for the check that the page is free.
    const uint32_t number = fresh;
    EXPECT_EQ(t.touched_pages(), 1);
    EXPECT_EQ(cache.delete_page(&fresh, &t), 0);
    EXPECT_EQ(fresh, 0u);
    EXPECT_TRUE(store->is_page_free(number));
    // Making and deleting cancel out, so the transaction has nothing left to do for this page.
    EXPECT_EQ(t.touched_pages(), 0);
  }

  // A page another transaction deletes cannot be copied, and is freed at its commit.
  {
    server_trx t;
    cache.pin_data_page(&t, page);
    uint32_t doomed = page;
    EXPECT_EQ(cache.delete_page(&doomed, &t), 0);
    EXPECT_EQ(doomed, 0u);
    // The page held committed content before t began, so it stays in use until the commit, unlike
    // the page t made itself in the block above.
    EXPECT_FALSE(store->is_page_free(page));
    EXPECT_EQ(engine_error_of([&] { cache.modrel_page(page, &t); }), "attempt to modrel deleted page");
    EXPECT_TRUE(t.commit());
    EXPECT_TRUE(store->is_page_free(page));
  }
  EXPECT_EQ(cache.pinned_slots(), 0);
  store->close();
}

TEST(PageCacheCopies, CommittedRelocationSurvivesReopening) {
  storage_test::temp_dir_t dir;
  const std::string path = dir.file("temp.db");
  uint32_t page = 0, relocation = 0;
  {
    storage store(sunvex::str_t(storage_test::wide(path).c_str()), 5, 8, nullptr, 0, 0, 0);
    buffer_cache_t& cache = page_buffers(store);
    fill(cache.new_data_page(nullptr, &page), 0x1111);
    cache.flush_dirty();
    cache.drop_buffers();
    server_trx t;
    cache.pin_data_page(&t, page);
    page_record_t* copy = cache.modrel_page(page, &t);
    ASSERT_NE(copy, nullptr);
    fill(copy, 0x2222);
    cache.unpin_data_page(copy, &t, false);
    ASSERT_TRUE(t.commit());
    // Taken before closing, to be compared with the table that the reopened storage loads from the
    // file.
    relocation = store.remapped(page);
    store.close();
  }
  auto store = open_file(path, 4);
  EXPECT_EQ(store->remapped(page), relocation);
  // Only a reader that follows the loaded table gets 0x2222, since the page's own number still
  // holds the first content.
  EXPECT_EQ(seen_word(page_buffers(*store), nullptr, page), 0x2222u);
}

std::vector<std::pair<uint32_t, uint32_t>> sorted_remap(const storage& store) {
  auto pairs = store.remap_pairs();
  // The order in which remap_pairs lists its entries does not matter to the tests, so sorting
  // keeps it from making equal tables look different.
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

// A rolled-back transaction that copied a page, made one and deleted two (one of them
// relocated, so that its committed content lives at its relocation page) leaves the pages
// in use and the remap table as they were before it began, and every page reads its
// committed content, also from the file. A commit with nothing touched changes nothing.
TEST(PageCacheCopies, RollbackGivesBackWhatTheTransactionTookAndNothingCommitted) {
  storage_test::temp_dir_t dir;
  auto store = new_temp_storage(dir);
  buffer_cache_t& cache = page_buffers(*store);
  const uint32_t words[3] = {0xAAAA, 0xBBBB, 0xCCCC};
  uint32_t pages[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    page_record_t* record = cache.new_data_page(nullptr, &pages[i]);
    fill(record, words[i]);
    cache.unpin_data_page(record, nullptr, true);
  }
  // Each page has one part to play in the rollback: one is copied, one deleted in place, and one
  // deleted while its content lies at another page.
  const uint32_t copied = pages[0], deleted = pages[1], relocated = pages[2];
  // An earlier transaction's committed copy relocates the third page.
  {
    server_trx t;
    cache.pin_data_page(&t, relocated);
    page_record_t* copy = cache.modrel_page(relocated, &t);
    ASSERT_NE(copy, nullptr);
    fill(copy, 0xC2C2);
    cache.unpin_data_page(copy, &t, false);
    ASSERT_TRUE(t.commit());
  }
  const uint32_t committed_at = store->remapped(relocated);
  ASSERT_NE(committed_at, 0u);
  ASSERT_TRUE(store->checkpoint());
  // The reference state is taken after the checkpoint, so later differences come from the
  // transaction alone.
  const std::vector<uint32_t> used_before = used_pages(*store);
  const auto remap_before = sorted_remap(*store);

  {
    server_trx t;
    cache.pin_data_page(&t, copied);
    page_record_t* copy = cache.modrel_page(copied, &t);
    ASSERT_NE(copy, nullptr);
    fill(copy, 0xEEEE);
    cache.unpin_data_page(copy, &t, false);
    uint32_t made = 0;
    page_record_t* fresh = cache.new_data_page(&t, &made);
    fill(fresh, 0xFFFF);
    cache.unpin_data_page(fresh, &t, false);
    uint32_t doomed = deleted, doomed_relocated = relocated;
    EXPECT_EQ(cache.delete_page(&doomed, &t), 0);
    EXPECT_EQ(cache.delete_page(&doomed_relocated, &t), 0);
    // The four are the copied page, the page made here and the two deleted ones. Deleting a
    // committed page counts as touching it.
    EXPECT_EQ(t.touched_pages(), 4);
    EXPECT_NE(used_pages(*store), used_before);  // the copy's shadow page and the new page
    EXPECT_TRUE(t.rollback());
    EXPECT_EQ(t.touched_pages(), 0);
  }
  EXPECT_EQ(used_pages(*store), used_before);
  // Undoing the delete must keep the relocation page too, as it is the only place where 0xC2C2 is
  // stored.
  EXPECT_FALSE(store->is_page_free(committed_at));
  EXPECT_EQ(sorted_remap(*store), remap_before);
  const std::pair<uint32_t, uint32_t> expected[] = {{copied, 0xAAAA}, {deleted, 0xBBBB}, {relocated, 0xC2C2}};
  // This pass may be served from the cache. The one after the checkpoint and drop_buffers has to
  // take the same words from the storage.
  for (const auto& [page, word] : expected) EXPECT_EQ(seen_word(cache, nullptr, page), word) << page;
  ASSERT_TRUE(store->checkpoint());
  cache.drop_buffers();
  for (const auto& [page, word] : expected) EXPECT_EQ(seen_word(cache, nullptr, page), word) << page;

  {
    server_trx t;
    EXPECT_TRUE(t.commit());
  }
  EXPECT_EQ(used_pages(*store), used_before);
  EXPECT_EQ(sorted_remap(*store), remap_before);
}

}  // namespace

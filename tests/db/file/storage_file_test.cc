// test-label: container
// The storage over real files and both back ends: files from the independent container
// writer (stand-alone and behind a host prefix, with and without a key), the create path
// of temporary storages, and the read-only rule checked by hashing the file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/md5.h"
#include "db/base/memory_stream.h"
#include "db/file/page_cipher.h"
#include "db/file/page_io.h"
#include "db/file/storage.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/support/container_writer.h"
#include "tests/support/hex_bytes.h"

namespace {

using namespace qzd;
using storage_test::temp_dir_t;
using Bytes = std::vector<uint8_t>;

using test_hex::engine_error_of;

// Returns the 16 raw digest bytes, not hex text. The length is passed explicitly because a digest
// may contain zero bytes. The result serves only to compare a file with its earlier state.
std::string md5_of_file(const std::string& path) {
  const Bytes bytes = storage_test::read_bytes(path);
  uint8_t digest[16];
  sunvex::md5_digest(bytes.data(), bytes.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), 16);
}

// Lets the container writer use the engine's own check function on a bare permutation of 256
// bytes. Both indices are set to 0, so that the state does not depend on leftover values.
uint32_t fold(const uint8_t* permutation) {
  rc4_state_t state;
  std::memcpy(state.s, permutation, 256);
  state.i = state.j = 0;
  return rc4_state_check(state);
}

// Only the path is set, so the defaults apply: open an existing file for reading, without a key.
// Tests that create or use a key fill in the rest.
storage_params_t params_at(const std::u16string& path) {
  storage_params_t p;
  p.path = sunvex::str_t(path);
  return p;
}

// One container layout to write and open. A prefix of 0 means a stand-alone file, and hashed
// selects back end 2 instead of 1.
struct Fixture {
  const char* name;
  bool hashed;
  size_t prefix;  // bytes of host file in front of the database
  bool keyed;
  uint32_t page_size;
};

TEST(StorageFile, OpensWriterFilesReadOnly) {
  const Fixture fixtures[] = {
      {"plain", false, 0, false, 8192},
      {"plain behind 1 MiB", false, 1 << 20, false, 8192},
      {"hashed behind 1 MiB", true, 1 << 20, false, 8192},
      {"plain keyed", false, 0, true, 8192},
      {"plain behind a prefix, keyed", false, 1 << 20, true, 8192},
      {"hashed behind a prefix, keyed", true, 1 << 20, true, 8192},
      {"plain 4096-byte pages", false, 0, false, 4096},
      {"hashed 4096-byte pages, keyed", true, 4096, true, 4096},
      // The whole file is smaller than the size the main page is first looked for with.
      {"plain 512-byte pages, tiny file", false, 0, false, 512},
      {"hashed 512-byte pages, tiny file", true, 0, false, 512},
  };
  // The zero byte and 0xFF make sure the key is taken by its length and as raw bytes; treated as a
  // C string it would end after seven characters.
  const Bytes key = {'m', 'a', 'p', '-', 'k', 'e', 'y', 0, 0xFF};
  temp_dir_t dir;
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.name);
    testsupport::ContainerWriter w(f.page_size, 0x01020304u);
    if (f.keyed) w.set_key(key, fold);
    // Fills the page to the last byte behind its 16-byte header, for example 496 bytes in a
    // 512-byte page.
    Bytes payload(f.page_size - 16);
    for (size_t n = 0; n < payload.size(); ++n) payload[n] = static_cast<uint8_t>(n * 31 + 7);
    const uint32_t full = w.add_page(0, payload);
    const uint32_t small = w.add_page(0x80000000u, Bytes(3, 0xEE));
    const uint32_t spare = w.add_page(0, {});
    w.add_section({u"TAB$$roads", 257, full, 0, {1, 2, 3, 4}});
    w.add_section({u"spx.idx", 260, small, 9, {}});
    w.add_free_page(spare);
    // The spare page is at once on the free list and the target of a remap, so one page serves
    // both lookups further down.
    w.add_remap(full, spare);
    w.finish();
    const Bytes db = f.hashed ? w.hashed_file() : w.plain_file();
    const Bytes file = f.prefix ? testsupport::with_prefix(storage_test::random_bytes(f.prefix, 11), db)
                                : db;
    // The index comes from the address of f, so the loop must bind f by reference; with a copy the
    // subtraction would be meaningless.
    const std::string path = dir.file(std::string("db_") + std::to_string(&f - fixtures));
    storage_test::write_bytes(path, file);
    const std::string before = md5_of_file(path);

    auto p = params_at(storage_test::wide(path));
    if (f.keyed) {
      p.key = key.data();
      p.key_length = static_cast<int32_t>(key.size());
    }
    {
      storage s(nullptr, p);
      EXPECT_TRUE(s.is_read_only());
      EXPECT_FALSE(s.is_writable());
      EXPECT_EQ(s.back_end_kind(), f.hashed ? 2 : 1);
      // The expected base is taken from the two lengths and not from f.prefix, so it stays right
      // if with_prefix adds bytes of its own.
      EXPECT_EQ(s.base_offset(), static_cast<int64_t>(file.size() - db.size()));
      EXPECT_EQ(s.page_size(), static_cast<int32_t>(f.page_size));
      EXPECT_EQ(s.storage_id(), 0x01020304u);
      EXPECT_EQ(s.check_value(), w.key_check());

      const auto entries = s.sections();
      // Two sections were added, but four are listed: freelist and remap come first, then the
      // added ones in their order.
      ASSERT_EQ(entries.size(), 4u);
      EXPECT_EQ(entries[0]->name, u"freelist");
      EXPECT_EQ(entries[1]->name, u"remap");
      EXPECT_EQ(entries[2]->name, u"TAB$$roads");
      EXPECT_EQ(entries[2]->root.committed_root, full);
      EXPECT_EQ(entries[2]->body, (Bytes{1, 2, 3, 4}));
      EXPECT_EQ(entries[3]->kind, 260);
      EXPECT_EQ(entries[3]->third, 9);
      EXPECT_TRUE(s.is_page_free(spare));
      EXPECT_EQ(s.remapped(full), spare);

      // Every page reads back deciphered, exactly as written.
      Bytes image(f.page_size);
      // Page full is remapped to the empty spare page, yet its own payload comes back. read_page
      // thus takes the number as it stands and leaves the remap to the caller.
      ASSERT_EQ(s.read_page(full, image.data()), 0);
      EXPECT_EQ(read_host_header(image.data()).used, f.page_size - 16);
      EXPECT_TRUE(std::equal(payload.begin(), payload.end(), image.begin() + 16));
      ASSERT_EQ(s.read_page(small, image.data()), 0);
      const page_header_t h = read_host_header(image.data());
      EXPECT_EQ(h.kind_word, 0x80000000u);
      EXPECT_EQ(h.used, 3u);
      EXPECT_EQ(image[16], 0xEE);
      // Runs over the writer's whole page count, so the main page, the registry and the empty
      // spare page must decipher too.
      for (uint32_t page = 0; page < w.page_count(); ++page)
        EXPECT_EQ(s.read_page(page, image.data()), 0) << page;
      Bytes chain;
      EXPECT_EQ(s.read_chain(s.registry_root(), chain), 0);

      EXPECT_EQ(engine_error_of([&] { s.alloc_page(); }), "this file is read only");
      // On a read-only storage both checkpoint and close must pass without writing; the hash below
      // covers them and the destructor.
      s.checkpoint();
      s.close();
    }
    EXPECT_EQ(md5_of_file(path), before);
  }
}

TEST(StorageFile, CreateCloseReopen) {
  temp_dir_t dir;
  for (int kind : {1, 2}) {
    SCOPED_TRACE(kind);
    const std::string path = dir.file("sub/folder/temp" + std::to_string(kind) + ".$$$");
    const Bytes key = {9, 9, 9};
    auto p = params_at(storage_test::wide(path));
    p.create = true;
    p.back_end_kind = kind;
    p.page_size = 4096;
    p.key = key.data();
    p.key_length = 3;
    // Declared outside the inner scope because add_section receives its address; this way it
    // outlives the storage.
    simple_sect_info_t section(u"tree.0", 0);
    uint32_t id = 0;
    uint32_t root = 0;
    // A 4096-byte page has at most 4080 payload bytes, so the data needs at least three pages and
    // the chain is really followed. Mixing in n >> 8 keeps the pattern from repeating every 256
    // bytes, so misplaced pages show.
    Bytes data(10000);
    for (size_t n = 0; n < data.size(); ++n) data[n] = static_cast<uint8_t>(n ^ (n >> 8));
    {
      storage s(nullptr, p);
      EXPECT_FALSE(s.is_read_only());
      EXPECT_TRUE(s.is_writable());
      id = s.storage_id();
      registry_entry_t* entry = s.add_section(&section);
      root = s.write_chain(0, page_kind::tree_or_blob, data);
      // The chain is written first, as its root is known only then. The entry must be filled in
      // before close, or the reopened storage would not find the data.
      entry->root.committed_root = root;
      entry->third = 5;
      s.close();
    }
    ASSERT_TRUE(std::filesystem::exists(path));
    const std::string before = md5_of_file(path);

    auto q = params_at(storage_test::wide(path));
    // Only the key is given. Back end, page size and storage id have to come from the file itself.
    q.key = key.data();
    q.key_length = 3;
    {
      storage s(nullptr, q);
      EXPECT_TRUE(s.is_read_only());
      EXPECT_EQ(s.back_end_kind(), kind);
      EXPECT_EQ(s.base_offset(), 0);
      EXPECT_EQ(s.page_size(), 4096);
      EXPECT_EQ(s.storage_id(), id);
      const registry_entry_t* entry = s.find_section(u"tree.0");
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->root.committed_root, root);
      EXPECT_EQ(entry->third, 5);
      Bytes back;
      ASSERT_EQ(s.read_chain(root, back), 0);
      EXPECT_EQ(back, data);
      s.close();
    }
    EXPECT_EQ(md5_of_file(path), before);

    // Without the key the file is refused; and it is still unchanged.
    EXPECT_EQ(engine_error_of([&] { storage s(nullptr, params_at(storage_test::wide(path))); }),
              "storage::illegal vendor key");
    EXPECT_EQ(md5_of_file(path), before);

    // The create path never takes over an existing file.
    EXPECT_EQ(engine_error_of([&] { storage s(nullptr, p); }), "Can't create storage");
    // The refusal must come before the first write: p still asks for creation, and the finished
    // storage has to survive it byte for byte.
    EXPECT_EQ(md5_of_file(path), before);
  }
}

// Every page size that holds a page header and the main page's fields is written, opened
// and read back, by both back ends; sizes outside that rule are refused when creating and
// when a main page states them.
TEST(StorageFile, PageSizeBounds) {
  temp_dir_t dir;
  Bytes data(3000);
  for (size_t n = 0; n < data.size(); ++n) data[n] = static_cast<uint8_t>(n * 7);
  for (int kind : {1, 2}) {
    // 64 is the smallest size, a 16-byte header plus 48 payload bytes. 65, 100 and 1000 are no
    // powers of two, and 65552 leaves 65536 payload bytes, one more than 16 bits can count.
    for (int32_t page_size : {64, 65, 100, 1000, 65552}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << ", page size " << page_size);
      const std::string path = dir.file("sizes" + std::to_string(kind) + "_" + std::to_string(page_size));
      auto p = params_at(storage_test::wide(path));
      p.create = true;
      p.back_end_kind = kind;
      p.page_size = page_size;
      uint32_t root = 0;
      simple_sect_info_t section(u"data", 0);
      {
        storage s(nullptr, p);
        root = s.write_chain(0, page_kind::tree_or_blob, data);
        s.add_section(&section)->root.committed_root = root;
        s.close();
      }
      storage s(nullptr, params_at(storage_test::wide(path)));
      EXPECT_EQ(s.page_size(), page_size);
      EXPECT_EQ(s.back_end_kind(), kind);
      Bytes back;
      // At 64 bytes a page holds at most 48 payload bytes, so the 3000 bytes span at least 63
      // pages; at 65552 bytes they fit into one.
      ASSERT_EQ(s.read_chain(s.find_section(u"data")->root.committed_root, back), 0);
      EXPECT_EQ(back, data);
    }
    // Below a page header and one entry's 48 payload bytes, or above 16 MiB.
    for (int32_t page_size : {0, 44, 63, (1 << 24) + 1}) {
      SCOPED_TRACE(page_size);
      auto p = params_at(storage_test::wide(dir.file("refused" + std::to_string(kind))));
      p.create = true;
      p.back_end_kind = kind;
      p.page_size = page_size;
      EXPECT_EQ(engine_error_of([&] { storage s(nullptr, p); }), "Can't create storage");
    }
  }
  // Main pages stating a size outside the rule.
  for (const uint32_t stated : {44u, 63u, (1u << 24) + 1}) {
    SCOPED_TRACE(stated);
    testsupport::ContainerWriter w(512);
    w.finish();
    Bytes file = w.plain_file();
    // The page size is stored big-endian at offset 40 of the main page. 44 becomes 00 00 00 2C,
    // and 16777217 becomes 01 00 00 01. The rest of the file stays valid, so only the stated size
    // can cause the refusal.
    file[40] = static_cast<uint8_t>(stated >> 24);
    file[41] = static_cast<uint8_t>(stated >> 16);
    file[42] = static_cast<uint8_t>(stated >> 8);
    file[43] = static_cast<uint8_t>(stated);
    const std::string path = dir.file("stated" + std::to_string(stated));
    storage_test::write_bytes(path, file);
    EXPECT_EQ(engine_error_of([&] { storage s(nullptr, params_at(storage_test::wide(path))); }),
              "storage::illegal page size");
  }
}

TEST(StorageFile, TemporaryIndexStorage) {
  temp_dir_t dir;
  const std::string path = dir.file("run.tmp0000");
  {
    storage s(sunvex::str_t(storage_test::wide(path)), 5, 64, nullptr, 0, 0, 0);
    EXPECT_EQ(s.page_size(), 8192);
    EXPECT_EQ(s.back_end_kind(), 1);
    EXPECT_EQ(s.default_tree_mode(), 2);
    EXPECT_FALSE(s.is_read_only());
  }
  // The first argument after the path sets the number of pages: 5 * 8192 = 40960 bytes. The size
  // is read after the scope ends, when the destructor has finished the file.
  EXPECT_EQ(std::filesystem::file_size(path), 5u * 8192);
  storage s(nullptr, params_at(storage_test::wide(path)));
  // A storage to which nothing was added still lists two sections and opens like any other file.
  EXPECT_EQ(s.sections().size(), 2u);
}

TEST(StorageFile, MissingFileIsNeverCreated) {
  temp_dir_t dir;
  const std::string path = dir.file("missing/map.db");
  EXPECT_EQ(engine_error_of([&] { storage s(nullptr, params_at(storage_test::wide(path))); }),
            "Can't open storage");
  // Checks the folder and not just the file, since the create path would make missing folders.
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));

  // A file that holds no database.
  const std::string junk = dir.file("junk.bin");
  storage_test::write_bytes(junk, storage_test::random_bytes(100000, 3));
  const std::string before = md5_of_file(junk);
  // The storage reports junk with the same error as a missing file, while basic_file_io_t opened
  // directly on such data raises the version error.
  EXPECT_EQ(engine_error_of([&] { storage s(nullptr, params_at(storage_test::wide(junk))); }),
            "Can't open storage");
  EXPECT_EQ(md5_of_file(junk), before);
}

}  // namespace

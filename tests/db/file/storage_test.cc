// test-label: container
// The storage object over an in-memory back end that behaves like the two file back ends:
// format, create path, reopen, read-only rule, cipher, damaged files.
#include "db/file/storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/base/bit_string.h"
#include "db/base/memory_stream.h"
#include "db/file/page_io.h"
#include "db/tree/page_cache.h"
#include "db/tree/record_layout.h"
#include "tests/support/container_writer.h"
#include "tests/support/hex_bytes.h"

namespace {

using namespace qzd;
using Bytes = std::vector<uint8_t>;

using test_hex::engine_error_of;

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// What a back end did, kept apart from it so that tests can look after the storage is gone.
struct io_log_t {
  Bytes file;                     // plain mode: the pages end to end
  std::map<uint32_t, Bytes> records;  // hashed mode: header + used payload per page
  int make_writable_calls = 0;
  int writes = 0;
  int syncs = 0;
  bool writable = false;
  bool fail_writes = false;
  int32_t largest_read = 0;  // the largest buffer a read was given
};

// A page back end over memory. Plain mode behaves as the plain page file (whole pages at
// base + n * P, the stored page size adopted at open); hashed mode as the hashed file (one
// record of header + used payload per page).
class memory_io_t final : public basic_io_t {
 public:
  memory_io_t(std::shared_ptr<io_log_t> log, bool hashed) : log_(std::move(log)), hashed_(hashed) {}

  bool open(std::u16string_view, int32_t page_size, int64_t base, bool create) override {
    page_size_ = page_size;
    base_ = base;
    if (create) {
      log_->writable = true;
      return true;
    }
    log_->writable = false;
    if (hashed_) return true;
    if (log_->file.size() < static_cast<size_t>(base_) + 44) return false;
    const uint32_t stored = be32(log_->file.data() + base_ + 40);
    if (stored != 0) page_size_ = static_cast<int32_t>(stored);
    return true;
  }
  bool make_writable() override {
    ++log_->make_writable_calls;
    log_->writable = true;
    return true;
  }
  bool is_writable() const override { return log_->writable; }
  uint32_t append_page(uint32_t page_count) override {
    if (hashed_) return page_count;
    const uint32_t page = static_cast<uint32_t>((log_->file.size() - base_) / page_size_);
    log_->file.resize(base_ + uint64_t{page + 1} * page_size_, 0);
    ++log_->writes;
    return page;
  }
  bool read_page(uint32_t page, void* buffer, int32_t capacity, int32_t* length) override {
    log_->largest_read = std::max(log_->largest_read, capacity);
    if (hashed_) {
      auto it = log_->records.find(page);
      if (it == log_->records.end() || it->second.size() > static_cast<size_t>(capacity))
        return false;
      std::memcpy(buffer, it->second.data(), it->second.size());
      *length = static_cast<int32_t>(it->second.size());
      return true;
    }
    if (page_size_ > capacity) return false;
    const uint64_t at = base_ + uint64_t{page} * page_size_;
    if (at + page_size_ > log_->file.size()) return false;
    std::memcpy(buffer, log_->file.data() + at, page_size_);
    *length = page_size_;
    return true;
  }
  bool write_page(uint32_t page, const void* buffer, int32_t used) override {
    if (!log_->writable || log_->fail_writes) return false;
    ++log_->writes;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    if (hashed_) {
      log_->records[page].assign(bytes, bytes + used + 16);
      return true;
    }
    const uint64_t at = base_ + uint64_t{page} * page_size_;
    if (log_->file.size() < at + page_size_) log_->file.resize(at + page_size_, 0);
    std::memcpy(log_->file.data() + at, bytes, page_size_);
    return true;
  }
  bool sync() override {
    ++log_->syncs;
    return true;
  }
  bool close() override { return true; }
  uint32_t page_bound() override {
    if (hashed_) return static_cast<uint32_t>(log_->records.size());
    return log_->file.size() > static_cast<uint64_t>(base_) ? static_cast<uint32_t>((log_->file.size() - base_) / page_size_) : 0;
  }
  int64_t stored_bytes() override {
    if (!hashed_) return log_->file.size() > static_cast<uint64_t>(base_) ? static_cast<int64_t>(log_->file.size() - base_) : 0;
    int64_t bytes = 0;
    for (const auto& [page, record] : log_->records) bytes += static_cast<int64_t>(record.size()) + 4;
    return bytes;
  }

 private:
  std::shared_ptr<io_log_t> log_;
  bool hashed_;
  int32_t page_size_ = 8192;
  int64_t base_ = 0;
};

storage_params_t params_for(bool create, int32_t page_size = 8192) {
  storage_params_t p;
  p.path = sunvex::str_t(u"memory.db");
  p.page_size = page_size;
  p.create = create;
  return p;
}

std::unique_ptr<storage> open_memory(std::shared_ptr<io_log_t> log, const storage_params_t& p,
                                     bool hashed = false, registry_loader_t* schema = nullptr) {
  return std::make_unique<storage>(schema, p, std::make_unique<memory_io_t>(log, hashed));
}

// A page of the plain-mode file as stored.
const uint8_t* stored_page(const io_log_t& log, uint32_t page, int32_t page_size) {
  return log.file.data() + uint64_t{page} * page_size;
}

// A section that owns a body.
class body_section_t final : public sect_info_t {
 public:
  body_section_t(std::u16string name, int32_t kind, Bytes body)
      : name_(std::move(name)), kind_(kind), body_(std::move(body)) {}
  int32_t section_kind() const override { return kind_; }
  const char16_t* section_name() const override { return name_.c_str(); }
  bool has_body() const override { return !body_.empty(); }
  void write_body(sess_t& out) const override { out.write(body_.data(), body_.size()); }

 private:
  std::u16string name_;
  int32_t kind_;
  Bytes body_;
};

uint32_t fold(const uint8_t* permutation) {
  rc4_state_t state;
  std::memcpy(state.s, permutation, 256);
  state.i = state.j = 0;
  return rc4_state_check(state);
}

TEST(StorageCreate, NewFileLayoutAndReopen) {
  for (bool hashed : {false, true}) {
    SCOPED_TRACE(hashed ? "hashed" : "plain");
    auto log = std::make_shared<io_log_t>();
    auto p = params_for(true, 4096);
    p.initial_page_count = 6;
    p.back_end_kind = hashed ? 2 : 1;
    uint32_t id = 0;
    {
      auto s = open_memory(log, p, hashed);
      EXPECT_FALSE(s->is_read_only());
      EXPECT_EQ(s->page_size(), 4096);
      EXPECT_EQ(s->payload_size(), 4080);
      EXPECT_NE(s->registry_root(), 0u);
      id = s->storage_id();
      // The free list and the registry take the lowest free pages; the remap is empty.
      const auto* free_list = s->find_section(u"freelist");
      ASSERT_NE(free_list, nullptr);
      EXPECT_EQ(free_list->kind, 0);
      EXPECT_EQ(free_list->root.committed_root, 1u);
      EXPECT_EQ(s->registry_root(), 2u);
      EXPECT_EQ(s->find_section(u"remap")->root.committed_root, 0u);
      EXPECT_EQ(s->free_list_count(), 6u);
      for (uint32_t page = 0; page < 6; ++page) EXPECT_EQ(s->is_page_free(page), page >= 3) << page;
      s->close();
    }
    EXPECT_GT(log->syncs, 0);

    // The main page as stored.
    Bytes main = hashed ? log->records.at(0) : Bytes(log->file.begin(), log->file.begin() + 44);
    ASSERT_GE(main.size(), 44u);
    EXPECT_EQ(be32(&main[0]), 1u);
    EXPECT_EQ(be32(&main[4]), 28u);
    EXPECT_EQ(std::string(main.begin() + 16, main.begin() + 20), "STRG");
    EXPECT_EQ(be32(&main[20]), 8u);
    EXPECT_EQ(be32(&main[24]), 2u);
    EXPECT_EQ(be32(&main[28]), 0u);
    EXPECT_EQ(be32(&main[32]), 0u);
    EXPECT_EQ(be32(&main[36]), id);
    EXPECT_EQ(be32(&main[40]), 4096u);
    if (!hashed) {
      EXPECT_EQ(log->file.size(), 6u * 4096);
      for (size_t n = 44; n < 4096; ++n) ASSERT_EQ(log->file[n], 0) << n;
    }

    auto again = open_memory(log, params_for(false), hashed);
    EXPECT_TRUE(again->is_read_only());
    EXPECT_EQ(again->page_size(), 4096);
    EXPECT_EQ(again->storage_id(), id);
    EXPECT_EQ(again->sections().size(), 2u);
    EXPECT_EQ(again->free_list_count(), 6u);
    EXPECT_TRUE(again->is_page_free(5));
    EXPECT_FALSE(again->is_page_free(2));
  }
}

TEST(StorageCreate, StorageIdsDiffer) {
  auto a = std::make_shared<io_log_t>();
  auto b = std::make_shared<io_log_t>();
  auto s1 = open_memory(a, params_for(true));
  auto s2 = open_memory(b, params_for(true));
  EXPECT_NE(s1->storage_id(), s2->storage_id());
}

TEST(StorageChain, PageCountLinksAndRoundTrip) {
  auto log = std::make_shared<io_log_t>();
  auto s = open_memory(log, params_for(true, 4096));
  const uint32_t payload = 4080;
  for (uint32_t k : {1u, 3u}) {
    Bytes data(k * payload);
    for (size_t n = 0; n < data.size(); ++n) data[n] = static_cast<uint8_t>(n * 13 + k);
    const uint32_t before = s->free_list_count();
    const uint32_t first = s->write_chain(0, page_kind::tree_or_blob, data);
    ASSERT_NE(first, 0u);

    // k full pages, linked both ways, of the chain's kind.
    std::vector<uint32_t> pages;
    for (uint32_t page = first; page != 0;) {
      pages.push_back(page);
      const uint8_t* image = stored_page(*log, page, 4096);
      EXPECT_EQ(be32(image), 0u);
      EXPECT_EQ(be32(image + 4), payload);
      EXPECT_EQ(be32(image + 12), pages.size() > 1 ? pages[pages.size() - 2] : 0u);
      page = be32(image + 8);
    }
    EXPECT_EQ(pages.size(), k);
    EXPECT_GE(s->free_list_count(), before);

    Bytes back;
    ASSERT_EQ(s->read_chain(first, back), 0);
    EXPECT_EQ(back, data);
  }
  // A short tail page, zero-filled behind its used bytes.
  const Bytes data(payload + 10, 0xAB);
  const uint32_t first = s->write_chain(0, page_kind::registry, data);
  const uint32_t second = be32(stored_page(*log, first, 4096) + 8);
  const uint8_t* tail = stored_page(*log, second, 4096);
  EXPECT_EQ(be32(tail), 2u);
  EXPECT_EQ(be32(tail + 4), 10u);
  EXPECT_EQ(be32(tail + 8), 0u);
  EXPECT_EQ(be32(tail + 12), first);
  for (int n = 16 + 10; n < 4096; ++n) ASSERT_EQ(tail[n], 0) << n;

  // Empty data takes no page.
  const uint32_t count = s->free_list_count();
  EXPECT_EQ(s->write_chain(0, page_kind::registry, {}), 0u);
  EXPECT_EQ(s->free_list_count(), count);

  // Rewriting in place with fewer bytes keeps the links; surplus pages record 0 bytes.
  const Bytes shorter(7, 0x11);
  EXPECT_EQ(s->rewrite_chain(first, shorter), 0u);
  EXPECT_EQ(be32(stored_page(*log, first, 4096) + 8), second);
  EXPECT_EQ(be32(stored_page(*log, second, 4096) + 4), 0u);
  Bytes back;
  ASSERT_EQ(s->read_chain(first, back), 0);
  EXPECT_EQ(back, shorter);
  // ... and with more bytes it grows.
  const Bytes longer(3 * payload, 0x22);
  EXPECT_EQ(s->rewrite_chain(first, longer), 1u);
  back.clear();
  ASSERT_EQ(s->read_chain(first, back), 0);
  EXPECT_EQ(back, longer);
}

TEST(StorageAlloc, LowestFreeThenAppendAndFree) {
  auto log = std::make_shared<io_log_t>();
  auto p = params_for(true, 4096);
  p.initial_page_count = 5;
  auto s = open_memory(log, p);
  // Pages 1, 2 hold the free list and registry; 3 and 4 are free.
  EXPECT_EQ(s->alloc_page(), 3u);
  EXPECT_EQ(s->alloc_page(), 4u);
  EXPECT_EQ(s->alloc_page(), 5u);  // appended
  EXPECT_EQ(log->file.size(), 6u * 4096);
  EXPECT_EQ(s->free_list_count(), 6u);
  EXPECT_EQ(s->free_page(4), 0);
  EXPECT_EQ(s->alloc_page(), 4u);
  EXPECT_EQ(s->free_page(0), -1);  // the main page is never free
  EXPECT_EQ(s->free_page(7), -1);  // beyond the free list
  EXPECT_EQ(s->free_page(6), 0);   // one past its end grows it
  EXPECT_EQ(s->free_list_count(), 7u);
}

TEST(StorageRegistry, OrderByKindThirdNumberAndBodies) {
  auto log = std::make_shared<io_log_t>();
  body_section_t index(u"IDX$$a", 261, {9, 8, 7});
  body_section_t table(u"TAB$$roads", 257, {1, 2, 3, 4});
  simple_sect_info_t plain(u"spx.tree", 0);
  {
    auto s = open_memory(log, params_for(true, 4096));
    s->add_section(&index);
    s->add_section(&table);
    registry_entry_t* tree = s->add_section(&plain);
    tree->root.committed_root = s->alloc_page();
    tree->third = 7;
    s->close();
  }
  auto s = open_memory(log, params_for(false));
  const auto entries = s->sections();
  ASSERT_EQ(entries.size(), 5u);
  std::vector<int32_t> kinds;
  for (const auto* e : entries) kinds.push_back(e->kind);
  EXPECT_TRUE(std::is_sorted(kinds.begin(), kinds.end()));
  EXPECT_EQ(entries[3]->name, u"TAB$$roads");
  EXPECT_EQ(entries[3]->body, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(entries[4]->name, u"IDX$$a");
  EXPECT_EQ(entries[4]->body, (Bytes{9, 8, 7}));
  const registry_entry_t* tree = s->find_section(u"spx.tree");
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->third, 7);
  EXPECT_NE(tree->root.committed_root, 0u);
  EXPECT_EQ(s->find_section(nullptr), nullptr);
  EXPECT_EQ(s->find_section(u"missing"), nullptr);
}

// A schema that takes the bodies of kind 257 and keeps the rest raw.
class table_schema_t final : public registry_loader_t {
 public:
  bool load_registry_object(registry_entry_t& entry, int32_t length, sess_t& body) override {
    if (entry.kind != 257) return false;
    Bytes bytes(length);
    EXPECT_EQ(body.read(bytes.data(), bytes.size()), bytes.size());
    loaded.push_back(bytes);
    return true;
  }
  std::vector<Bytes> loaded;
};

TEST(StorageRegistry, SchemaTakesBodies) {
  testsupport::ContainerWriter w(4096);
  w.add_section({u"TAB$$t", 257, 0, 3, {5, 6}});
  w.add_section({u"IDX$$i", 260, 0, 0, {7}});
  w.finish();
  auto log = std::make_shared<io_log_t>();
  log->file = w.plain_file();
  table_schema_t schema;
  auto s = open_memory(log, params_for(false), false, &schema);
  ASSERT_EQ(schema.loaded.size(), 1u);
  EXPECT_EQ(schema.loaded[0], (Bytes{5, 6}));
  EXPECT_TRUE(s->find_section(u"TAB$$t")->body.empty());
  EXPECT_EQ(s->find_section(u"TAB$$t")->third, 3);
  EXPECT_EQ(s->find_section(u"IDX$$i")->body, Bytes{7});
}

// Fixtures from the independent container writer, plain and hashed, with and without a key.
TEST(StorageOpen, ReadsWhatTheWriterWrote) {
  for (bool hashed : {false, true}) {
    for (bool keyed : {false, true}) {
      SCOPED_TRACE(std::string(hashed ? "hashed" : "plain") + (keyed ? " keyed" : ""));
      testsupport::ContainerWriter w(4096, 0xA1B2C3D4u);
      const Bytes key = {'s', 'e', 'c', 'r', 'e', 't'};
      if (keyed) w.set_key(key, fold);
      Bytes payload(1000);
      for (size_t n = 0; n < payload.size(); ++n) payload[n] = static_cast<uint8_t>(n);
      const uint32_t data_page = w.add_page(0x80000000u, payload);
      const uint32_t spare = w.add_page(0, {});
      w.add_section({u"TAB$$x", 257, data_page, 42, {1, 2, 3}});
      w.add_free_page(spare);
      w.add_remap(data_page, spare);
      w.set_second_root(data_page);
      w.finish();

      auto log = std::make_shared<io_log_t>();
      if (hashed) {
        // A record holds the stored header and used payload: decipher a copy to learn the
        // used length, then cut the stored page to it.
        page_cipher_t cipher;
        if (keyed) cipher.set_vendor_key(0xA1B2C3D4u, key.data(), static_cast<int32_t>(key.size()));
        for (uint32_t page = 0; page < w.page_count(); ++page) {
          Bytes record = w.stored_page(page);
          Bytes copy = record;
          cipher.apply(page, copy.data(), copy.size());
          record.resize(16 + be32(copy.data() + 4));
          log->records[page] = record;
        }
      } else {
        log->file = w.plain_file();
      }

      auto p = params_for(false);
      if (keyed) {
        p.key = key.data();
        p.key_length = static_cast<int32_t>(key.size());
      }
      auto s = open_memory(log, p, hashed);
      EXPECT_EQ(s->page_size(), 4096);
      EXPECT_EQ(s->storage_id(), 0xA1B2C3D4u);
      EXPECT_EQ(s->second_root(), data_page);
      EXPECT_EQ(s->check_value(), keyed ? w.key_check() : 0u);
      EXPECT_EQ(s->registry_root(), w.registry_root());
      const registry_entry_t* x = s->find_section(u"TAB$$x");
      ASSERT_NE(x, nullptr);
      EXPECT_EQ(x->kind, 257);
      EXPECT_EQ(x->root.committed_root, data_page);
      EXPECT_EQ(x->third, 42);
      EXPECT_EQ(x->body, (Bytes{1, 2, 3}));
      EXPECT_TRUE(s->is_page_free(spare));
      EXPECT_FALSE(s->is_page_free(data_page));
      EXPECT_EQ(s->remapped(data_page), spare);
      EXPECT_EQ(s->remap_pairs().size(), 1u);

      Bytes image(4096);
      ASSERT_EQ(s->read_page(data_page, image.data()), 0);
      const page_header_t h = read_host_header(image.data());
      EXPECT_EQ(h.kind_word, 0x80000000u);
      EXPECT_EQ(h.used, 1000u);
      EXPECT_TRUE(std::equal(payload.begin(), payload.end(), image.begin() + 16));
      for (size_t n = 16 + 1000; n < image.size(); ++n) ASSERT_EQ(image[n], 0) << n;
    }
  }
}

TEST(StorageOpen, StoredPageSizeWins) {
  testsupport::ContainerWriter w(16384);
  w.finish();
  auto log = std::make_shared<io_log_t>();
  log->file = w.plain_file();
  auto s = open_memory(log, params_for(false, 8192));
  EXPECT_EQ(s->page_size(), 16384);
  EXPECT_EQ(s->payload_size(), 16368);
}

// The main page of a large file is read into a buffer of its own page size, not of the
// largest page size the file could hold; a stored page size larger than the one asked for
// is still found, in either back end.
TEST(StorageOpen, MainPageBufferFollowsThePageSize) {
  struct case_t {
    int32_t stored, asked;
    bool hashed;
  };
  for (const case_t& c : {case_t{8192, 8192, false}, case_t{16384, 8192, false}, case_t{524288, 8192, false},
                          case_t{8192, 8192, true}, case_t{65536, 4096, true}}) {
    SCOPED_TRACE(testing::Message() << c.stored << " asked " << c.asked << (c.hashed ? " hashed" : " plain"));
    auto log = std::make_shared<io_log_t>();
    {
      auto made = open_memory(log, params_for(true, c.stored), c.hashed);
      made->close();
    }
    // Forty megabytes of pages behind the database.
    if (c.hashed) {
      for (int32_t p = 1000; p < 1000 + (40 << 20) / c.stored; ++p) log->records[static_cast<uint32_t>(p)].assign(static_cast<size_t>(c.stored), 0);
    } else {
      log->file.resize(log->file.size() + (size_t{40} << 20), 0);
    }
    log->largest_read = 0;
    auto s = open_memory(log, params_for(false, c.asked), c.hashed);
    EXPECT_EQ(s->page_size(), c.stored);
    EXPECT_LE(log->largest_read, c.stored);
  }
}

TEST(StorageCipher, KeysAtCreateAndOpen) {
  const Bytes key = {1, 2, 3, 4, 5};
  const Bytes other = {1, 2, 3, 4, 6};
  auto log = std::make_shared<io_log_t>();
  auto p = params_for(true, 4096);
  p.key = key.data();
  p.key_length = 5;
  uint32_t check = 0;
  uint32_t registry = 0;
  {
    auto s = open_memory(log, p);
    check = s->check_value();
    registry = s->registry_root();
    EXPECT_NE(check, 0u);
    s->close();
  }
  // Page 0 is plain text, carrying the check value; the registry page is not.
  EXPECT_EQ(std::string(log->file.begin() + 16, log->file.begin() + 20), "STRG");
  EXPECT_EQ(be32(log->file.data() + 32), check);
  const uint8_t* reg = stored_page(*log, registry, 4096);
  EXPECT_NE(be32(reg), 2u);

  struct Case {
    const Bytes* key;
    const char* error;
  };
  const Case cases[] = {{&key, ""},
                        {&other, "storage::illegal vendor key"},
                        {nullptr, "storage::illegal vendor key"}};
  for (const auto& c : cases) {
    auto q = params_for(false);
    if (c.key) {
      q.key = c.key->data();
      q.key_length = static_cast<int32_t>(c.key->size());
    }
    EXPECT_EQ(engine_error_of([&] { open_memory(log, q); }), c.error);
  }

  // A key given for a file made without one.
  auto plain = std::make_shared<io_log_t>();
  open_memory(plain, params_for(true))->close();
  auto q = params_for(false);
  q.key = key.data();
  q.key_length = 5;
  EXPECT_EQ(engine_error_of([&] { open_memory(plain, q); }), "storage::illegal vendor key");

  // Keys above 48 bytes are refused at create; a second key on an open storage too.
  const Bytes long_key(49, 7);
  auto r = params_for(true);
  r.key = long_key.data();
  r.key_length = 49;
  EXPECT_EQ(engine_error_of([&] { open_memory(std::make_shared<io_log_t>(), r); }),
            "storage::vendor key too long (max 48 bytes)");
  auto s = open_memory(log, [&] {
    auto o = params_for(false);
    o.key = key.data();
    o.key_length = 5;
    return o;
  }());
  EXPECT_EQ(engine_error_of([&] { s->set_vendor_key(key.data(), 5); }),
            "storage::vendor key has been already set");
}

TEST(StorageReadOnly, NothingWritesAndWritesAreRefused) {
  testsupport::ContainerWriter w(4096);
  const uint32_t data = w.add_page(0, Bytes(10, 1));
  w.add_section({u"TAB$$x", 257, data, 0, {1}});
  w.finish();
  auto log = std::make_shared<io_log_t>();
  log->file = w.plain_file();
  const Bytes before = log->file;

  auto s = open_memory(log, params_for(false));
  Bytes image(4096);
  for (uint32_t page = 0; page < w.page_count(); ++page) EXPECT_EQ(s->read_page(page, image.data()), 0);
  Bytes chain;
  EXPECT_EQ(s->read_chain(s->registry_root(), chain), 0);

  simple_sect_info_t section(u"new", 0);
  const std::string read_only = "this file is read only";
  EXPECT_EQ(engine_error_of([&] { s->alloc_page(); }), read_only);
  EXPECT_EQ(engine_error_of([&] { s->write_page(1, image.data()); }), read_only);
  EXPECT_EQ(engine_error_of([&] { s->free_page(1); }), read_only);
  EXPECT_EQ(engine_error_of([&] { s->add_section(&section); }), read_only);
  EXPECT_EQ(engine_error_of([&] { s->remove_section(s->find_section(u"TAB$$x")); }), read_only);
  EXPECT_EQ(engine_error_of([&] { s->write_chain(0, page_kind::registry, Bytes(3, 3)); }), read_only);
  EXPECT_EQ(engine_error_of([&] { s->remap_page(5, 6); }), read_only);
  EXPECT_EQ(engine_error_of([&] { s->make_writable(); }), read_only);
  EXPECT_EQ(s->find_section(u"new"), nullptr);
  s->checkpoint();
  s->close();
  EXPECT_FALSE(s->is_open());
  EXPECT_EQ(s->read_page(0, image.data()), -1);

  EXPECT_EQ(log->make_writable_calls, 0);
  EXPECT_EQ(log->writes, 0);
  EXPECT_EQ(log->syncs, 0);
  EXPECT_EQ(log->file, before);
}

// Damaged files: each yields the engine error of the part where the damage is.
TEST(StorageDamage, CorruptFilesRaiseTheirMessages) {
  testsupport::ContainerWriter w(4096);
  const uint32_t data = w.add_page(0, Bytes(100, 5));
  w.add_section({u"TAB$$x", 257, data, 0, {1}});
  w.add_remap(data, data);
  w.finish();
  const Bytes good = w.plain_file();
  const uint32_t registry = w.registry_root();
  const uint32_t remap = registry - 2;      // the writer puts remap, free list, registry last
  const uint32_t free_list = registry - 1;

  auto put = [](Bytes& file, size_t at, uint32_t v) {
    file[at] = uint8_t(v >> 24);
    file[at + 1] = uint8_t(v >> 16);
    file[at + 2] = uint8_t(v >> 8);
    file[at + 3] = uint8_t(v);
  };
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    const char* error;
  };
  const size_t P = 4096;
  const Case cases[] = {
      {"signature", 16, 0x53545248, "storage::illegal file version"},
      {"version", 20, 9, "storage::illegal file version"},
      {"page size below a header and one entry", 40, 63, "storage::illegal file version"},
      {"page size of the main page's fields only", 40, 44, "storage::illegal file version"},
      {"page size above 16 MiB", 40, (1u << 24) + 1, "storage::illegal file version"},
      {"registry root beyond the file", 24, 1000, "storage::Can't load registry"},
      {"registry chain loops to itself", registry * P + 8, registry, "storage::Can't load registry"},
      {"registry used beyond the payload", registry * P + 4, 4081, "storage::Can't load registry"},
      {"registry body cut short", registry * P + 4, 3, "storage::Can't load registry"},
      // The count is the body's first byte (after the header's zero back link): zeroed, or
      // one less, the entries after it are left over.
      {"registry count zeroed", registry * P + 13, 0, "storage::Can't load registry"},
      {"registry count one less", registry * P + 13, 2, "storage::Can't load registry"},
      {"registry body one byte longer", registry * P + 4, be32(good.data() + registry * P + 4) + 1,
       "storage::Can't load registry"},
      {"free list body one byte longer", free_list * P + 4, be32(good.data() + free_list * P + 4) + 1,
       "storage::Can't load freelist"},
      {"remap body one byte longer", remap * P + 4, be32(good.data() + remap * P + 4) + 1, "storage::Can't load remap"},
      {"free list loops", free_list * P + 8, free_list, "storage::Can't load freelist"},
      {"free list body cut", free_list * P + 4, 1, "storage::Can't load freelist"},
      {"remap link beyond the file", remap * P + 8, 77, "storage::Can't load remap"},
      {"remap body cut", remap * P + 4, 2, "storage::Can't load remap"},
  };
  for (const auto& c : cases) {
    auto log = std::make_shared<io_log_t>();
    log->file = good;
    put(log->file, c.at, c.value);
    EXPECT_EQ(engine_error_of([&] { open_memory(log, params_for(false)); }), c.error) << c.what;
    EXPECT_EQ(log->writes, 0) << c.what;
  }
  auto log = std::make_shared<io_log_t>();
  log->file = good;
  EXPECT_EQ(engine_error_of([&] { open_memory(log, params_for(false)); }), "");
}

// Every file the storage writes registers its free list and its remap table: a registry
// that decodes whole without them lost its entries.
TEST(StorageDamage, ARegistryWithoutTheStoragesOwnEntriesIsDamage) {
  for (const bool free_list : {true, false}) {
    testsupport::ContainerWriter w(4096);
    const uint32_t data = w.add_page(0, Bytes(100, 5));
    w.add_section({u"TAB$$x", 257, data, 0, {1}});
    if (!free_list) w.omit_free_list();
    w.finish();
    auto log = std::make_shared<io_log_t>();
    log->file = w.plain_file();
    EXPECT_EQ(engine_error_of([&] { open_memory(log, params_for(false)); }),
              free_list ? "" : "storage::Can't load registry");
  }
}

// Every section has pages of its own: two entries naming one root page contradict each
// other (one section would be read through the other's pages), as does an entry naming the
// free list's chain or the registry's own page. Roots of 0 name no page and may repeat.
TEST(StorageDamage, TwoEntriesNamingOnePageAreDamage) {
  enum class second_t { none, zero, same_page, free_list, registry };
  // The writer puts the remap, the free list and the registry last: the registry's page is
  // the same whatever the entries' roots.
  const auto build = [](second_t second, uint32_t registry_page) {
    testsupport::ContainerWriter w(4096);
    const uint32_t a = w.add_page(0, Bytes(100, 5));
    const uint32_t b = w.add_page(0, Bytes(100, 6));
    w.add_section({u"TAB$$x$$A", 258, a, 0, {}});
    w.add_section({u"TAB$$x$$B", 258, b, 0, {}});
    w.add_section({u"TAB$$x$$Z", 258, 0, 0, {}});
    if (second == second_t::zero) w.add_section({u"TAB$$x$$Y", 258, 0, 0, {}});
    if (second == second_t::same_page) w.add_section({u"TAB$$x$$C", 258, a, 0, {}});
    if (second == second_t::free_list) w.add_section({u"TAB$$x$$C", 258, registry_page - 1, 0, {}});
    if (second == second_t::registry) w.add_section({u"TAB$$x$$C", 258, registry_page, 0, {}});
    w.finish();
    return std::make_pair(w.plain_file(), w.registry_root());
  };
  const uint32_t registry = build(second_t::none, 0).second;
  const struct {
    const char* what;
    second_t second;
    const char* error;
  } cases[] = {
      {"every root its own", second_t::none, ""},
      {"two roots of 0", second_t::zero, ""},
      {"a column's root named by another column", second_t::same_page, "storage::Can't load registry"},
      {"the free list's chain named by a column", second_t::free_list, "storage::Can't load registry"},
      {"the registry's page named by a column", second_t::registry, "storage::Can't load registry"},
  };
  for (const auto& c : cases) {
    const auto [file, registry_page] = build(c.second, registry);
    ASSERT_EQ(registry_page, registry) << c.what;
    auto log = std::make_shared<io_log_t>();
    log->file = file;
    EXPECT_EQ(engine_error_of([&] { open_memory(log, params_for(false)); }), c.error) << c.what;
    EXPECT_EQ(log->writes, 0) << c.what;
  }
}

TEST(StorageDamage, LongChainLoopIsFound) {
  // A registry chain of three pages whose last page links back to the first.
  testsupport::ContainerWriter w(512);
  for (int k = 0; k < 40; ++k) w.add_section({u"S" + std::u16string(1, char16_t(u'a' + k % 26)) + std::u16string(20, u'x'), 257, 0, 0, {}});
  w.finish();
  Bytes file = w.plain_file();
  uint32_t page = w.registry_root();
  int pages = 1;
  while (be32(file.data() + page * 512 + 8) != 0) {
    page = be32(file.data() + page * 512 + 8);
    ++pages;
  }
  ASSERT_GE(pages, 2);
  const uint32_t first = w.registry_root();
  file[page * 512 + 8] = uint8_t(first >> 24);
  file[page * 512 + 9] = uint8_t(first >> 16);
  file[page * 512 + 10] = uint8_t(first >> 8);
  file[page * 512 + 11] = uint8_t(first);
  auto log = std::make_shared<io_log_t>();
  log->file = file;
  EXPECT_EQ(engine_error_of([&] { open_memory(log, params_for(false)); }),
            "storage::Can't load registry");
}

TEST(StorageCreate, FailedWriteOfTheFirstPages) {
  auto log = std::make_shared<io_log_t>();
  log->fail_writes = true;
  EXPECT_EQ(engine_error_of([&] { open_memory(log, params_for(true)); }),
            "storage::Can't write main page");
  auto bad = params_for(true, 43);
  EXPECT_EQ(engine_error_of([&] { open_memory(std::make_shared<io_log_t>(), bad); }),
            "Can't create storage");
}

// The pages of a chain as stored (plain mode, no key).
std::vector<uint32_t> chain_of(const io_log_t& log, uint32_t first, int32_t page_size) {
  std::vector<uint32_t> pages;
  for (uint32_t page = first; page != 0; page = be32(stored_page(log, page, page_size) + 8))
    pages.push_back(page);
  return pages;
}

TEST(StorageSave, FreeListStaysTrueWhenItsChainGrows) {
  // 512-byte pages: one free-list page holds 496 bytes, so 6,000 pages need two.
  auto log = std::make_shared<io_log_t>();
  std::vector<uint32_t> kept, freed;
  {
    auto s = open_memory(log, params_for(true, 512));
    for (int k = 0; k < 6000; ++k) (k % 3 == 0 ? freed : kept).push_back(s->alloc_page());
    for (uint32_t page : freed) ASSERT_EQ(s->free_page(page), 0);
    s->close();
  }
  auto s = open_memory(log, params_for(false));
  std::vector<uint32_t> chains = chain_of(*log, s->registry_root(), 512);
  const auto free_list = chain_of(*log, s->find_section(u"freelist")->root.committed_root, 512);
  EXPECT_GE(free_list.size(), 2u);
  chains.insert(chains.end(), free_list.begin(), free_list.end());
  for (uint32_t page : chains) EXPECT_FALSE(s->is_page_free(page)) << page;
  for (uint32_t page : kept) EXPECT_FALSE(s->is_page_free(page)) << page;
  // A freed page is free now unless a section chain took it.
  for (uint32_t page : freed) {
    const bool in_chain = std::find(chains.begin(), chains.end(), page) != chains.end();
    EXPECT_NE(s->is_page_free(page), in_chain) << page;
  }
  EXPECT_GE(s->free_list_count(), 6001u);
}

TEST(StorageRemap, PairsAndEmptyRemapIsDropped) {
  auto log = std::make_shared<io_log_t>();
  {
    auto s = open_memory(log, params_for(true, 4096));
    // Pairs name pages the file holds: a reader refuses others.
    EXPECT_TRUE(s->remap_page(4, 3));
    EXPECT_FALSE(s->remap_page(4, 1));  // keeps its pair
    EXPECT_EQ(s->remapped(4), 3u);
    EXPECT_TRUE(s->remap_page(1, 2));
    EXPECT_FALSE(s->remap_page(7, 7));   // no pair to remove
    s->checkpoint();
    EXPECT_NE(s->find_section(u"remap")->root.committed_root, 0u);
    s->close();
  }
  {
    auto s = open_memory(log, params_for(false));
    EXPECT_EQ(s->remap_pairs(), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 2}, {4, 3}}));
  }
  {
    // Temporary storages only are writable: build a fresh one, remove its pairs, reopen.
    auto log2 = std::make_shared<io_log_t>();
    auto s = open_memory(log2, params_for(true, 4096));
    s->remap_page(5, 9);
    s->checkpoint();
    EXPECT_TRUE(s->remap_page(5, 5));
    s->close();
    auto again = open_memory(log2, params_for(false));
    EXPECT_TRUE(again->remap_pairs().empty());
    EXPECT_EQ(again->find_section(u"remap")->root.committed_root, 0u);
  }
}

TEST(StorageRoots, VisibleRootRule) {
  server_trx* t1 = reinterpret_cast<server_trx*>(uintptr_t{0x10});
  server_trx* t2 = reinterpret_cast<server_trx*>(uintptr_t{0x20});
  struct Case {
    server_trx* owner;
    uint32_t private_root;
    server_trx* asking;
    uint32_t seen;
  };
  const Case cases[] = {
      {nullptr, 0, t1, 100},  // no owner: committed
      {t1, 200, t1, 200},     // owner with a private root
      {t1, 0, t1, 100},       // owner without one
      {t1, 0, t2, 0},         // another owner, no private root: none
      {t1, 200, t2, 100},     // another owner with a private root: committed
      {t1, 200, nullptr, 100},
  };
  for (const auto& c : cases) {
    root_desc_t root;
    root.committed_root = 100;
    root.private_root = c.private_root;
    root.owner = c.owner;
    EXPECT_EQ(storage::visible_root(root, c.asking), c.seen);
  }
}

int disposed = 0;
void dispose_tree(ABTreeEntry*) { ++disposed; }

TEST(StorageMaps, TreesAndLayoutsByRoot) {
  auto log = std::make_shared<io_log_t>();
  auto s = open_memory(log, params_for(true));
  auto* a = reinterpret_cast<ABTreeEntry*>(uintptr_t{0x100});
  auto* b = reinterpret_cast<ABTreeEntry*>(uintptr_t{0x200});
  disposed = 0;
  s->register_tree(7, a, dispose_tree);
  EXPECT_EQ(s->find_tree(7), a);
  EXPECT_EQ(engine_error_of([&] { s->unregister_tree(7, b); }), "mismatched tree in unregister");
  s->unregister_tree(7, a);
  EXPECT_EQ(s->find_tree(7), nullptr);
  s->register_tree(8, b, dispose_tree);

  const int32_t codes[] = {2, 7};
  auto layout = std::make_unique<aggr_t>(2, codes);
  const aggr_t* raw = layout.get();
  register_layout(*s, 9, std::move(layout));
  EXPECT_EQ(s->find_aggr(9), raw);
  aggr_t other(1, codes);
  EXPECT_EQ(engine_error_of([&] { unregister_layout(*s, 9, &other); }), "mismatched aggr in unregister");
  register_layout(*s, 10, std::make_unique<aggr_t>(1, codes));

  s->close();  // disposes tree b and frees both layouts
  EXPECT_EQ(disposed, 1);
}

TEST(StorageRefs, LastReleaseCloses) {
  auto log = std::make_shared<io_log_t>();
  auto* s = new storage(nullptr, params_for(true), std::make_unique<memory_io_t>(log, false));
  s->add_ref();
  s->release();
  const int syncs = log->syncs;
  s->release();  // closes (a checkpoint syncs) and deletes
  EXPECT_GT(log->syncs, syncs);
}

TEST(StorageCache, BufferCountIsCut) {
  auto log = std::make_shared<io_log_t>();
  auto p = params_for(true);
  p.buffer_count = 0x7fffffff;
  auto s = open_memory(log, p);
  EXPECT_EQ(s->page_cache(), nullptr);  // the tree layer attaches the cache on first use
  EXPECT_EQ(page_buffers(*s).buffer_count(), 0xffffff);
}

}  // namespace

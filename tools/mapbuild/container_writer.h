// The map builder's writer of database containers, written from the file format alone and kept
// apart from the storage classes, so that a misreading shared by reader and writer shows.
//
// Paged storage file (all header words big-endian):
//   every page: [0] u32 kind word (low 16 bits kind, bit 31 a flag), [4] u32 used payload
//   bytes, [8] u32 next page of the chain, [12] u32 previous page; payload from byte 16.
//   kinds: 0 tree/blob, 1 main, 2 registry chain, 3 remap chain, 4 free-list chain.
//   main page (page 0, never enciphered, used 28): [16] "STRG", [20] version 8,
//   [24] registry root, [28] second root, [32] key check value, [36] storage id,
//   [40] page size.
//   sections are chains; numbers vluint7, strings vluint7 byte length + UTF-8:
//     registry:  count, then per entry sorted by section kind: name, kind, root, third
//                number, body length, body bytes;
//     free list: bit count N, ceil(N/8) bytes, bit i = bit (i % 8) of byte i / 8;
//     remap:     pair count, (logical, physical) pairs.
//   cipher: with a key, every page but 0 is XORed (after the header went big-endian) with
//   the RC4 keystream of the page key: page number (4 bytes BE) + the first 12 bytes of the
//   permutation scheduled from storage id (4 bytes BE) + application key.
//
// Hashed key/value file (little-endian, offsets relative to the file's base): header block
// (signature, magic, format word, sizes, directory offset, avail table), directory of i64
// bucket offsets indexed by the top bits of the 31-bit key hash, buckets of 24-byte elements,
// records of key bytes followed by data bytes. A storage page is the record keyed by its
// page number (4 bytes LE) holding header + used payload.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace mapbuild {

using Bytes = std::vector<uint8_t>;

struct RegistryEntrySpec {
  std::u16string name;
  uint32_t kind = 0;
  uint32_t root = 0;
  uint32_t third = 0;
  Bytes body;
};

// The fold of the 256-byte key-schedule permutation into the key check value: the storage's
// own choice, which a test passes in.
using KeyCheckFold = std::function<uint32_t(const uint8_t* permutation)>;

class ContainerWriter {
 public:
  explicit ContainerWriter(uint32_t page_size = 8192, uint32_t storage_id = 0x5EED1234u);

  uint32_t page_size() const { return page_size_; }
  uint32_t payload_size() const { return page_size_ - 16; }

  void set_second_root(uint32_t page) { second_root_ = page; }
  void set_key(Bytes key, KeyCheckFold fold) { key_ = std::move(key); fold_ = std::move(fold); }

  // A page of its own: kind word, payload (at most the payload size), links. Returns its
  // number. Pages are numbered from 1 in the order they are added or reserved.
  uint32_t add_page(uint32_t kind_word, std::span<const uint8_t> payload, uint32_t next = 0,
                    uint32_t prev = 0);
  uint32_t reserve_page();
  void set_page(uint32_t page, uint32_t kind_word, std::span<const uint8_t> payload,
                uint32_t next = 0, uint32_t prev = 0);
  // The same, taking the payload's bytes over instead of copying them.
  void set_page_moved(uint32_t page, uint32_t kind_word, Bytes&& payload, uint32_t next = 0, uint32_t prev = 0);
  // A chain of `kind` holding the bytes (one page at least); returns its first page.
  uint32_t add_chain(uint32_t kind, std::span<const uint8_t> bytes);

  void add_section(RegistryEntrySpec entry) { sections_.push_back(std::move(entry)); }
  // Page numbers to mark free (beyond those the writer leaves unused).
  void add_free_page(uint32_t page) { extra_free_.push_back(page); }
  void add_remap(uint32_t logical, uint32_t physical) { remap_.emplace_back(logical, physical); }
  // The free list states this many bits (at least one per page), as a damaged or hostile
  // file may; or the file has no free list at all.
  void set_free_list_bits(uint32_t count) { free_bits_ = count; }
  void omit_free_list() { free_list_ = false; }

  // Lays out the sections and the main page. Call once, after every page was added.
  void finish();

  // Pages end to end.
  Bytes plain_file() const;
  // The same bytes handed to `write` a page at a time (the span lives until the next call),
  // so that a large file is never held whole.
  void write_plain_file(const std::function<void(std::span<const uint8_t>)>& write) const;
  // The same pages as records of a hashed key/value file with the given block size.
  Bytes hashed_file(uint32_t block_size = 16384) const;

  // The page as it is stored (big-endian header, enciphered when a key is set).
  Bytes stored_page(uint32_t page) const;
  uint32_t page_count() const { return static_cast<uint32_t>(pages_.size()); }
  uint32_t registry_root() const { return registry_root_; }
  uint32_t key_check() const { return key_check_; }

 private:
  struct Page {
    uint32_t kind_word = 0, used = 0, next = 0, prev = 0;
    Bytes payload;  // used bytes
  };
  uint32_t write_chain_pages(uint32_t kind, std::span<const uint8_t> bytes, uint32_t first);
  // The page as stored, into `out` (page size bytes).
  void store_page(uint32_t page, uint8_t* out) const;
  static uint32_t chain_page_count(size_t bytes, uint32_t payload);

  uint32_t page_size_, storage_id_, second_root_ = 0, registry_root_ = 0, key_check_ = 0;
  Bytes key_;
  KeyCheckFold fold_;
  uint8_t permutation_[256] = {};
  std::vector<Page> pages_;  // index = page number; page 0 is the main page
  std::vector<RegistryEntrySpec> sections_;
  std::vector<uint32_t> extra_free_;
  std::vector<std::pair<uint32_t, uint32_t>> remap_;
  bool finished_ = false;
  bool free_list_ = true;
  uint32_t free_bits_ = 0;
};

// vluint7: 7 bits a byte, lowest group first, bit 7 set while more bytes follow.
void put_vluint7(Bytes& out, uint64_t value);
// The engine's stored text form: vluint7 byte length, then each UTF-16 unit on its own as
// UTF-8 (a surrogate unit takes three bytes).
void put_engine_text(Bytes& out, std::u16string_view text);

// RC4 exactly as published.
struct Rc4 {
  uint8_t s[256];
  uint8_t i = 0, j = 0;
  Rc4(const uint8_t* key, size_t length);
  void crypt(uint8_t* data, size_t length);
};

// The 31-bit key hash of the hashed key/value file.
uint32_t hashed_file_hash(std::span<const uint8_t> key);

// `prefix` followed by `container`; the container must start at a 16-byte boundary for the
// scan to find it, so the prefix is padded with `fill` up to one.
Bytes with_prefix(Bytes prefix, const Bytes& container, uint8_t fill = 0xCC);

}  // namespace mapbuild

// Format: doc/file-format.md, section 'Paged storage file'.
// The paged storage file: the engine's database file above its page back end.
//
// A storage is a sequence of fixed-size pages (db/file/page_format.h gives every byte):
// the main page at page 0, chains of pages holding the registry of named sections, the
// free-page bit list and the remap table of relocated pages. The page back end
// (db/file/page_io.h) keeps the pages in a plain page file or in a hashed key/value
// file; with an application key every page but the main page is enciphered
// (db/file/page_cipher.h).
//
// Read-only rule. A storage opened on an existing file is read-only for its whole life
// (the one exception is the tests' route, `storage_params_t::opens_writable`):
// nothing it does on the way of reading makes its back end writable, and every operation
// that would write (page allocation or freeing, a section change, a page write) raises
// "this file is read only" instead. Checkpoint and close write nothing unless the back end
// is writable. Only the explicit create path (`storage_params_t::create`, the storage
// variant for temporary index files) makes a new file, which is writable from the start;
// opening a missing file fails with "Can't open storage".
//
// Stored numbers are checked before use: the main page's signature, version and page size,
// every chain link (against the page count where the back end gives one, and for loops),
// every used length against the payload size, and the section bodies through the checked
// readers; a damaged file raises the engine error of the section it was found in.
//
// Every public operation takes the storage lock (re-entrant). Lock order: a tree's lock
// before the storage's.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/str.h"
#include "db/file/page_cipher.h"
#include "db/file/page_format.h"
#include "platform/sync.h"

namespace testsupport {
class writable_route_t;
}  // namespace testsupport

namespace qzd {

class ABTreeEntry;
class aggr_t;
class basic_io_t;
class server_trx;
class sess_t;
class storage;

// The open parameters.
struct storage_params_t {
  sunvex::str_t path;
  int32_t initial_page_count = 5;  // pages a new file is extended to
  int32_t buffer_count = 1024;     // the page cache's initial size
  const uint8_t* key = nullptr;    // application key (caller's bytes), at most 48 bytes
  int32_t key_length = 0;
  int64_t base = 0;                // base offset: the open finds it by scanning the file,
                                   // except over a caller's back end (base_offset() tells)
  int64_t scan_from = 0;           // byte where the scan for an existing file begins (a
                                   // multiple of 16; 0 for the file's start)
  int32_t page_size = 8192;        // of a new file; an existing file's own size wins
  int32_t back_end_kind = 1;       // of a new file: 2 the hashed key/value file, else plain
  int32_t tree_mode = 0;           // default tree mode; 0 means 2
  // The explicit create path: make a new file at `path` (which must not exist yet). Only
  // temporary storages are created; without it an existing file is opened read-only.
  bool create = false;

  // True when an existing file is to be opened for writing. Nothing in the program or the
  // tools can ask for it: only the tests' route to a writable catalogue over a file they
  // made themselves (testsupport::writable_route_t) sets it.
  bool opens_writable() const { return writable_; }

 private:
  friend class ::testsupport::writable_route_t;
  bool writable_ = false;
};

// A section description supplied by the objects that own sections (catalogue objects).
class sect_info_t {
 public:
  virtual ~sect_info_t() = default;
  virtual int32_t section_kind() const = 0;
  virtual const char16_t* section_name() const = 0;
  virtual bool has_body() const = 0;
  // Writes the section's body; the same bytes every time it is asked.
  virtual void write_body(sess_t& out) const = 0;
};

// A section with a name and a kind and no body.
class simple_sect_info_t final : public sect_info_t {
 public:
  simple_sect_info_t(std::u16string name, int32_t kind) : name_(std::move(name)), kind_(kind) {}
  int32_t section_kind() const override { return kind_; }
  const char16_t* section_name() const override { return name_.c_str(); }
  bool has_body() const override { return false; }
  void write_body(sess_t&) const override {}

 private:
  std::u16string name_;
  int32_t kind_;
};

// The roots of a section's tree as transactions see them.
struct root_desc_t {
  root_desc_t* previous = nullptr;  // links in the owning transaction's list
  root_desc_t* next = nullptr;
  uint32_t committed_root = 0;
  uint32_t private_root = 0;        // of the owning transaction
  server_trx* owner = nullptr;
  ABTreeEntry* tree = nullptr;      // the open tree, not owned
};

struct registry_entry_t {
  std::u16string name;
  int32_t kind = 0;
  root_desc_t root;
  storage* owner = nullptr;
  int32_t third = 0;                // kept as read, written back unchanged
  sect_info_t* section = nullptr;   // not owned; null for entries only read
  std::vector<uint8_t> body;        // raw body, kept when no schema took it
};

// What the storage asks of the catalogue that parses section bodies.
class registry_loader_t {
 public:
  // Recreates the catalogue object an entry describes from its body (`length` bytes in
  // `body`). True when the loader took the body; false to keep it raw in the entry. Errors
  // are the loader's engine errors.
  virtual bool load_registry_object(registry_entry_t& entry, int32_t length, sess_t& body) = 0;

 protected:
  ~registry_loader_t() = default;
};

// The page cache as far as open, checkpoint and close use it; the full cache (pinning,
// copies, eviction) builds on this.
class page_cache_t {
 public:
  virtual ~page_cache_t() = default;
  // Slots of the cache: the open parameters' buffer count, at most 0xffffff.
  virtual int32_t buffer_count() const = 0;
  // Writes back every dirty committed copy (first step of a checkpoint).
  virtual void flush_dirty() = 0;
  // Drops every cached page (close).
  virtual void drop_buffers() = 0;
};

// Makes the page cache of a storage (the tree layer's, db/tree/page_cache.h).
using page_cache_factory_fn = std::unique_ptr<page_cache_t> (*)(storage& owner, int32_t buffer_count);

// What a database's main page says, read without opening the database (the map document
// loader tells a protected map from a damaged one by it): `found` when a main page was read;
// `keyed` when its pages are enciphered, so that only a key opens it; `cut_short` when the
// file ends before what the main page names (inside a page, or before the registry's first
// page). Nothing is raised; a file that cannot be read gives `found` false.
struct storage_probe_t {
  bool found = false;
  bool keyed = false;
  bool cut_short = false;
};
storage_probe_t probe_storage(std::u16string_view path, int64_t scan_from);

class storage {
 public:
  static constexpr int32_t kMaxBufferCount = 0xffffff;

  // Opens the existing file at params.path read-only, finding its base and back-end kind,
  // or (params.create) creates a new file. Raises "Can't open storage", "Can't create
  // storage", "storage::illegal file version", "storage::illegal vendor key", "storage::
  // Can't load registry", "storage::Can't load remap", "storage::Can't load freelist" and
  // the back end's errors; nothing is left open then.
  storage(registry_loader_t* schema, const storage_params_t& params);
  // The same over a back end the caller made (for files found otherwise, and for tests):
  // it is opened at params.base with params.page_size, created when params.create is set.
  storage(registry_loader_t* schema, const storage_params_t& params,
          std::unique_ptr<basic_io_t> back_end);
  // A temporary index storage: created at `path` with page size 8192, the plain back end
  // and tree mode 2.
  storage(const sunvex::str_t& path, int32_t initial_page_count, int32_t buffer_count,
          const uint8_t* key, int32_t key_length, uint32_t base_low, uint32_t base_high);
  ~storage();
  storage(const storage&) = delete;
  storage& operator=(const storage&) = delete;

  // References: a storage starts with one; the last release closes and deletes it (it must
  // have been made with new).
  void add_ref();
  void release();

  // Writes back what changed (only when the back end is writable): dirty buffers, the free
  // list, the remap table, the registry, the main page; then syncs. True when it wrote;
  // false for a storage that may not be written (or was not made writable), which writes
  // nothing.
  bool checkpoint();
  // Checkpoints, drops the cache, the trees and layouts, and closes the back end. Writes
  // only when writable. A closed storage answers reads with -1; closing twice is harmless.
  void close();
  bool is_open() const { return back_end_ != nullptr; }

  // Sets the key state (see page_cipher.h); raises "storage::vendor key has been already
  // set" and "storage::vendor key too long (max 48 bytes)".
  void set_vendor_key(const uint8_t* key, int32_t length);

  // Makes the back end writable; raises "this file is read only" for a read-only storage.
  void make_writable();
  bool is_read_only() const { return read_only_; }
  bool is_writable() const;

  // Pages. A page image is page_size() bytes with its header words in host order.
  // read_page: 0, or -1 when the page cannot be read or its header is impossible (used
  // length beyond the payload). write_page: 0 or -1.
  int read_page(uint32_t page, uint8_t* image);
  int write_page(uint32_t page, const uint8_t* image);
  // The lowest free page, else a page appended to the file; its free bit is cleared.
  uint32_t alloc_page();
  // Sets the page's free bit: 0, or -1 for page 0 and for a page beyond the free list.
  int free_page(uint32_t page);
  // Clears the page's free bit (a page marked used again): 0, or -1 as for free_page.
  int use_page(uint32_t page);
  bool is_page_free(uint32_t page) const;
  // Whether a registry section names the page as its committed root.
  bool names_committed_root(uint32_t page) const;
  uint32_t free_list_count() const;
  // Pages the storage holds, so that page numbers from stored bytes can be checked. For a
  // file that was opened it comes from what the file really holds (the plain file's size
  // over the page size, the hashed file's record count), whatever the back end and however
  // it was opened; for a file this storage created, the free list's bit count (every page
  // it allocated has a bit). 0 once closed.
  uint32_t page_count() const;
  // The bytes the back end holds behind the base (the file's real size): no stored value
  // can be longer. Asked once for a file opened read-only (nothing here changes it).
  int64_t stored_bytes() const;

  // Chains (see page_format.h). write_chain starts at `first` (allocating it when 0) and
  // returns the first page, 0 for empty data. read_chain appends each page's used payload:
  // 0, or -1 for an unreadable page, an impossible header, a link beyond the page count or
  // a loop. rewrite_chain overwrites the payloads of an existing chain keeping its links,
  // extending it when the bytes need more pages; surplus pages keep their links and record
  // 0 used bytes. free_chain sets the free bit of every page of the chain.
  uint32_t write_chain(uint32_t first, page_kind kind, std::span<const uint8_t> bytes);
  int read_chain(uint32_t first, sess_t& out);
  int read_chain(uint32_t first, std::vector<uint8_t>& out);
  // rewrite_chain returns the number of pages it appended.
  uint32_t rewrite_chain(uint32_t first, std::span<const uint8_t> bytes);
  void free_chain(uint32_t first);

  // Remap table: the physical page of a logical one (0 when none). remap_page: mapping a
  // page to itself removes its pair (false when it had none); a page without a pair gets
  // it; a page that has one keeps it and the call returns false.
  uint32_t remapped(uint32_t page) const;
  bool remap_page(uint32_t page, uint32_t physical);
  std::vector<std::pair<uint32_t, uint32_t>> remap_pairs() const;

  // Registry.
  registry_entry_t* find_section(const char16_t* name);
  registry_entry_t* add_section(sect_info_t* section);
  void remove_section(registry_entry_t* entry);
  // Every entry, in registry order (as loaded, then as added).
  std::vector<const registry_entry_t*> sections() const;

  // The root a transaction sees.
  static uint32_t visible_root(const root_desc_t& root, const server_trx* trx);

  // Open trees and record layouts by root page. register_tree keeps the function that
  // deletes the tree when the storage closes with the tree still registered; unregister
  // raises "mismatched tree in unregister" / "mismatched aggr in unregister" when another
  // object is registered under the root. Layouts are owned once registered.
  using tree_dispose_fn = void (*)(ABTreeEntry* tree);
  void register_tree(uint32_t root, ABTreeEntry* tree, tree_dispose_fn dispose);
  void unregister_tree(uint32_t root, ABTreeEntry* tree);
  ABTreeEntry* find_tree(uint32_t root) const;
  // Layouts belong to the tree layer: the storage owns a registered layout and deletes it
  // through the function given with it (db/tree/record_layout.h wraps these two).
  using aggr_dispose_fn = void (*)(aggr_t* layout);
  void register_aggr(uint32_t root, aggr_t* layout, aggr_dispose_fn dispose);
  // Gives the layout back to the caller, who owns it again.
  aggr_t* unregister_aggr(uint32_t root, const aggr_t* layout);
  aggr_t* find_aggr(uint32_t root) const;

  int32_t page_size() const { return page_size_; }
  int32_t payload_size() const { return page_size_ - kPageHeaderSize; }
  uint32_t storage_id() const { return storage_id_; }
  uint32_t check_value() const { return cipher_.check_value(); }
  int64_t base_offset() const { return base_; }
  int32_t back_end_kind() const { return back_end_kind_; }
  int32_t default_tree_mode() const { return tree_mode_; }
  uint32_t registry_root() const { return registry_root_; }
  uint32_t second_root() const { return second_root_; }
  const sunvex::str_t& path() const { return path_; }
  // The page cache, once the tree layer has attached one; null before.
  page_cache_t* page_cache() { return cache_view_.load(std::memory_order_acquire); }
  // The page cache, made with `make` on first use (under the storage lock).
  page_cache_t& page_cache(page_cache_factory_fn make);
  // The open parameters' buffer count (the cache cuts it to what it can hold).
  int32_t buffer_count() const { return buffer_count_; }
  platform::CriticalSection& lock() const { return lock_; }

  // Process-wide counters of pages read and of their bytes.
  static uint64_t pages_read();
  static uint64_t bytes_read();

 private:
  void open_or_create(registry_loader_t* schema, const storage_params_t& params,
                      std::unique_ptr<basic_io_t> back_end);
  void create_file(const storage_params_t& params);
  void open_file(const storage_params_t& params);
  void load_registry(registry_loader_t* schema);
  void load_remap();
  void load_free_list();
  void save_free_list(bool in_place);
  void save_remap(bool in_place);
  void save_registry();
  void write_main_page();
  // Free list, remap table, registry and main page, in the order that keeps them agreeing.
  void save_state();
  void release_all();
  registry_entry_t* entry_named(const char16_t* name) const;
  bool page_in_range(uint32_t page) const { return page < page_bound(); }
  uint32_t page_bound() const;
  // The pages of the chain from `first` on; false for an unreadable page, a link beyond
  // the page count or a loop.
  bool chain_pages(uint32_t first, std::vector<uint32_t>& pages);

  mutable platform::CriticalSection lock_;
  std::atomic<int32_t> refs_{1};
  sunvex::str_t path_;
  int32_t page_size_ = 8192;
  int32_t tree_mode_ = 2;
  int64_t base_ = 0;
  int32_t back_end_kind_ = 1;
  bool read_only_ = true;
  uint32_t registry_root_ = 0;
  uint32_t second_root_ = 0;
  uint32_t storage_id_ = 0;
  // Pages of an opened file: no page at or beyond this number exists.
  uint32_t page_limit_ = 0;
  // The back end's stored bytes of a file opened read-only, asked once (every value read
  // checks its extent against it; asking the file each time cost a system call a value).
  // -1 until asked.
  mutable int64_t stored_bytes_ = -1;
  page_cipher_t cipher_;
  std::unique_ptr<basic_io_t> back_end_;
  std::unique_ptr<page_cache_t> cache_;
  std::atomic<page_cache_t*> cache_view_{nullptr};
  int32_t buffer_count_ = 1024;
  std::vector<std::unique_ptr<registry_entry_t>> registry_;
  std::unordered_map<std::u16string, registry_entry_t*> names_;
  registry_entry_t* free_list_entry_ = nullptr;
  registry_entry_t* remap_entry_ = nullptr;
  simple_sect_info_t free_list_section_{u"freelist", 0};
  simple_sect_info_t remap_section_{u"remap", 0};
  std::unordered_map<uint32_t, uint32_t> remap_;
  BitString* free_ = nullptr;
  struct tree_slot_t {
    ABTreeEntry* tree;
    tree_dispose_fn dispose;
  };
  std::unordered_map<uint32_t, tree_slot_t> trees_;
  struct aggr_slot_t {
    aggr_t* layout;
    aggr_dispose_fn dispose;
  };
  std::unordered_map<uint32_t, aggr_slot_t> layouts_;
  void dispose_layouts();
  std::vector<uint8_t> scratch_;  // one page, for writes
};

}  // namespace qzd

// The page cache of a storage: buffer slots, page descriptors and page copies.
//
// Buffer slots sit in one array and are linked into a ring. The ring's tail is the next slot
// considered for reuse; the slot just before it is the most recently used. A slot holds one
// cached page: a decoded tree page (db/tree/btree.h) or a raw page record (data pages of
// large values), with a pin count. Pinned slots are never reused; unpinned ones are reused
// in least-recently-used order. When every slot is pinned the ring grows by half (by 500
// slots from 1,000 on), up to 0xffffff slots ("No buffers" beyond). Tree pages whose kind
// word carries the keep flag (bit 31) are passed over while the ring is below its keep
// ceiling; above it they are reused like any other page, so that files which flag every
// tree page do not make the cache grow without end.
//
// Page descriptor: one per page that is cached or changed, keyed by page number.
//   flags   0x1 created by the owning transaction, 0x2 changed, 0x4 dirty (must be
//           written back), 0x8 deleted, 0x10 relocated (the committed content lives at
//           the page the remap table names)
//   slots   first and second copy (-1 when none)
//   relocation page, owning transaction (null when none)
//
// Which copy a transaction T sees, and which physical page is read or written for it:
//   not relocated, T not the owner        first slot    the page itself
//   relocated, T not the owner            second slot   the relocation page
//   T the owner, created or relocated     first slot    the page itself
//   T the owner, otherwise                second slot   the relocation page
// Without a descriptor a page is read from the page the remap table names, or itself.
//
// Memory budget. The cache counts the bytes its pages take once decoded (a tree page's
// rows and values, a raw record's image) across all its slots. When a page brought in
// passes the budget, unpinned pages are evicted, least recently used first, whatever
// their keep flag; when the pinned pages alone would pass it, the page is not kept and
// the engine error "No buffers" is raised. One page may decode to at most a sixteenth of
// the budget (and 16 MiB), so that a walk's pinned path fits it.
//
// Raw page record: page number, slot index (-1 when not cached), one whole page image of
// the storage's page size with its header words in host order.
//
// Tree pages are read only in this system: the tree page encoder refuses, so a changed tree
// page is never written back, and a transaction's copy of a tree page is refused (null)
// before anything changes. Raw pages are copied, written back and committed in full (on
// storages that may be written: the temporary ones).
//
// Every operation runs under the storage lock; tree code calls in holding its own tree lock
// first.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "db/file/page_format.h"
#include "db/file/storage.h"

namespace qzd {

class ABTreeEntry;
class buffer_cache_t;
class server_trx;
class tree_page_t;

inline constexpr uint32_t kPageCreated = 0x1;
inline constexpr uint32_t kPageChanged = 0x2;
inline constexpr uint32_t kPageDirty = 0x4;
inline constexpr uint32_t kPageDeleted = 0x8;
inline constexpr uint32_t kPageRelocated = 0x10;

struct page_desc_t {
  page_desc_t* previous = nullptr;  // links in the owning transaction's list
  page_desc_t* next = nullptr;
  uint32_t flags = 0;
  int32_t first_slot = -1;
  int32_t second_slot = -1;
  uint32_t page = 0;
  uint32_t relocation = 0;
  uint32_t spare = 0;               // always 0
  server_trx* owner = nullptr;
  buffer_cache_t* cache = nullptr;  // the cache the descriptor lives in
};

struct page_record_t {
  uint32_t page = 0;
  int32_t slot = -1;
  int32_t size = 0;  // bytes of the image
  std::unique_ptr<uint8_t[]> bytes;

  explicit page_record_t(int32_t image_size);
  uint8_t* image() { return bytes.get(); }
  const uint8_t* image() const { return bytes.get(); }
  page_header_t header() const { return read_host_header(bytes.get()); }
  uint8_t* payload() { return bytes.get() + kPageHeaderSize; }
  const uint8_t* payload() const { return bytes.get() + kPageHeaderSize; }
};

// A new record of the source's size: the source's page number, slot -1 and the first n
// bytes of its image (the rest zero).
std::unique_ptr<page_record_t> page_image_copy(const page_record_t& source, int32_t n);

class buffer_cache_t final : public page_cache_t {
 public:
  // Growth beyond this many slots is refused.
  static constexpr int32_t kMaxSlots = storage::kMaxBufferCount;
  // Decoded bytes the cache holds at most unless told otherwise: with the pages one
  // decode needs on top, a viewer stays far below a gigabyte on any file.
  static constexpr int64_t kDefaultDecodedBudget = int64_t{256} << 20;
  // One page's decoded bytes at most, whatever the budget.
  static constexpr int64_t kMaxPageBudget = int64_t{16} << 20;

  buffer_cache_t(storage& owner, int32_t buffer_count);
  ~buffer_cache_t() override;
  buffer_cache_t(const buffer_cache_t&) = delete;
  buffer_cache_t& operator=(const buffer_cache_t&) = delete;

  int32_t buffer_count() const override;
  // Writes back every slot whose descriptor is changed, dirty, not deleted and seen by its
  // owner in that slot, then clears the dirty flag (also when the write failed).
  void flush_dirty() override;
  // Deletes every decoded page and raw record and empties every slot.
  void drop_buffers() override;

  // Tree pages. pin: the decoded page the transaction sees, pinned once more; raises the
  // engine error when the page cannot be read ("CANT READ <hex page>") or decoded, or is
  // pinned by a tree of another layout. unpin: 0, or -1 when the page has no descriptor.
  tree_page_t* pin_tree_page(ABTreeEntry* tree, server_trx* trx, uint32_t page);
  int unpin_tree_page(tree_page_t* page, server_trx* trx, bool release);
  // Read-ahead, pinning and changing nothing (the caller holds the storage lock while it
  // reads the page and reads nothing of it after letting go). peek: the decoded page the
  // transaction sees, when the slot that last held it holds it still for the tree's layout;
  // null otherwise. prefetch_slot: asks the processor for that slot; with `deep`, for its
  // descriptor, page object and ring neighbours too (what a pin reads).
  const tree_page_t* peek_tree_page(const ABTreeEntry* tree, const server_trx* trx, uint32_t page);
  // The page peek finds, pinned once more; null (nothing read or pinned) when peek finds none.
  tree_page_t* pin_if_cached(ABTreeEntry* tree, server_trx* trx, uint32_t page);
  void prefetch_slot(uint32_t page, bool deep) const;
  // A newly allocated page holding an empty decoded leaf, pinned once, owned by the
  // transaction with flags created, changed and dirty.
  tree_page_t* new_tree_page(ABTreeEntry* tree, server_trx* trx, uint32_t* page);
  // The decoded page the transaction may change: without a transaction the committed copy;
  // with one, the copy it owns, else null (no copy of a tree page is made). Makes the
  // storage writable first (raises "this file is read only" on a read-only storage).
  tree_page_t* modrel_tree_page(uint32_t page, server_trx* trx);

  // Raw pages. pin: the record the transaction sees, pinned once more; null when the page
  // cannot be read. unpin: 0, or -1 when the page has no descriptor.
  page_record_t* pin_data_page(server_trx* trx, uint32_t page);
  int unpin_data_page(page_record_t* record, server_trx* trx, bool release);
  // A newly allocated page with a zeroed record, pinned once (flags created, changed, dirty).
  page_record_t* new_data_page(server_trx* trx, uint32_t* page);
  // The record the transaction may change (the committed copy is taken over from a pin the
  // caller holds): null for a page without descriptor or without a pinned committed copy,
  // and when another transaction owns the page. Raises "attempt to modrel deleted page".
  page_record_t* modrel_page(uint32_t page, server_trx* trx);

  // Data pages outside transactions (db/tree/blob_stream.h). read: copies the committed
  // image (through the cache and the remap table) into `image`; false when the page cannot
  // be read. write: writes an image where the committed content lives and refreshes the
  // cached copy; 0 or -1 ("this file is read only" on a read-only storage). forget: drops
  // the cached copies of a page nobody pins (a page given back to the free list).
  bool read_committed_page(uint32_t page, uint8_t* image);
  int write_committed_page(uint32_t page, const uint8_t* image);
  // write_committed_page for the page as the transaction sees it.
  int write_page_image(server_trx* trx, uint32_t page, const uint8_t* image);
  void forget_page(uint32_t page);

  // Drops one pin of the visible copy and marks the page deleted (freed at once when it has
  // no owner, or when its owner created it); *page becomes 0. Returns 0.
  int delete_page(uint32_t* page, server_trx* trx);
  // Reads or writes the physical page the visibility rule names for the transaction.
  // An image is a whole page with its header in host order. 0 or -1.
  int load_page(server_trx* trx, uint32_t page, uint8_t* image);
  int store_page(server_trx* trx, uint32_t page, const uint8_t* image);

  // Slots.
  int grow_buffers(int32_t count);
  // An unpinned slot from the ring (growing it when needed); raises "No buffers".
  int32_t take_free_buffer();
  // take_free_buffer, writing back a dirty copy the slot held and detaching it.
  int32_t evict_buffer(server_trx* trx);
  int32_t take_tree_slot(ABTreeEntry* tree, server_trx* trx, uint32_t page);
  int flush_buffer(page_desc_t* desc, int32_t slot);
  // Releases unpinned slots holding decoded pages without the keep flag.
  void trim_buffers();
  // Makes a slot the next to be reused.
  void touch_buffer(int32_t slot);
  int32_t buffer_of_page(uint32_t page, server_trx* trx);
  void bind_buffer(uint32_t page, int32_t slot, server_trx* trx);
  // An existing descriptor reset (flags, relocation and slots cleared, owner kept), or a new
  // one (relocated when the remap table names a page).
  page_desc_t* page_desc(uint32_t page, server_trx* trx);
  page_desc_t* find_desc(uint32_t page) const;

  // Drops the unpinned decoded pages of a tree that goes away and forgets it in the rest.
  void forget_tree(ABTreeEntry* tree);

  // Commit of one touched descriptor (server_trx::commit), its rollback
  // (server_trx::rollback), and the end of a transaction that did neither.
  //
  // Rollback gives back what the transaction took: a page it made is freed (unless a
  // registry section names it as its committed root: that page is kept as commit keeps
  // it); the shadow page of a page it copied (the page its copy was to be written to) is
  // freed; a page it deleted is marked used again. Nothing that holds committed content is ever freed: a relocated
  // page's committed content lives at its relocation page, which stays, also when the
  // transaction deleted the page.
  void commit_page(page_desc_t* desc);
  void rollback_page(page_desc_t* desc);
  void abandon_page(page_desc_t* desc);

  // The decoded-bytes budget across all pages, and the per-page budget that follows.
  int64_t decoded_budget() const { return decoded_budget_; }
  void set_decoded_budget(int64_t bytes);
  int64_t page_budget() const;

  // Inspection.
  int64_t decoded_bytes() const { return decoded_bytes_; }
  // The most decoded bytes held at once since the cache was made, each page counted once
  // it was brought in and the cache made room for it.
  int64_t peak_decoded_bytes() const { return peak_decoded_bytes_; }
  int32_t pinned_slots() const;
  int32_t cached_pages() const;
  int32_t keep_ceiling() const { return keep_ceiling_; }
  void set_keep_ceiling(int32_t slots) { keep_ceiling_ = slots; }
  storage& owner() const { return owner_; }

 private:
  struct slot_t {
    int32_t next = -1;
    int32_t previous = -1;
    page_desc_t* desc = nullptr;
    tree_page_t* page = nullptr;               // owned
    std::unique_ptr<page_record_t> record;
    int32_t pins = 0;
    uint32_t page_no = 0;
    ABTreeEntry* tree = nullptr;
    int64_t counted = 0;  // the decoded page's bytes in decoded_bytes_
  };

  bool usable(const slot_t& slot, bool take_kept) const;
  int32_t find_free(bool take_kept);
  void unlink_slot(int32_t s);
  void link_before(int32_t s, int32_t before);
  void make_recent(int32_t s);
  // Detaches the slot from its descriptor (freeing a descriptor left without owner and
  // copies) and drops what it holds.
  void empty_slot(int32_t s);
  void detach_slot(int32_t s);
  void delete_decoded(slot_t& slot);
  // Brings the slot's count of decoded bytes up to date.
  void recount(slot_t& slot);
  // Evicts unpinned pages other than slot `keep` until the cache is within its budget;
  // false when the pinned pages alone pass it.
  bool fit_budget(int32_t keep);
  // fit_budget, or the slot's content is dropped and "No buffers" raised.
  void enforce_budget(int32_t s);
  void release_copy(int32_t s);
  void free_desc_if_unused(page_desc_t* desc);
  int32_t& visible_slot(page_desc_t* desc, const server_trx* trx);
  uint32_t physical_page(const page_desc_t* desc, const server_trx* trx, uint32_t page) const;
  int32_t load_tree_page(ABTreeEntry* tree, server_trx* trx, uint32_t page);
  // Pins the decoded page slot `s` holds for the tree (rebound when nobody held it).
  tree_page_t* pin_cached(int32_t s, ABTreeEntry* tree, server_trx* trx, uint32_t page);
  // The slot peek_tree_page finds the page in, or -1.
  int32_t peek_slot(const ABTreeEntry* tree, const server_trx* trx, uint32_t page);
  page_record_t* copy_for_change(page_desc_t* desc, server_trx* trx);

  storage& owner_;
  // Slots are made when first taken: the ring has `capacity_` slots, of which the ones not
  // made yet are empty and come first, as new slots of a grown ring do. A deque keeps
  // references to slots valid while more are made.
  std::deque<slot_t> slots_;
  int32_t capacity_ = 0;
  int32_t tail_ = -1;
  int32_t keep_ceiling_ = 0;
  int64_t decoded_bytes_ = 0;
  int64_t peak_decoded_bytes_ = 0;
  int64_t decoded_budget_ = kDefaultDecodedBudget;
  std::unordered_map<uint32_t, std::unique_ptr<page_desc_t>> descs_;
  // Page number (its low bits) to the slot that last held it: a hint, checked before use.
  static constexpr uint32_t kPageHints = 4096;
  std::vector<int32_t> page_hints_ = std::vector<int32_t>(kPageHints, -1);
  std::vector<uint8_t> scratch_;  // one page image
};

// Makes a storage's page cache; page_buffers attaches it to the storage on first use.
std::unique_ptr<page_cache_t> make_page_cache(storage& owner, int32_t buffer_count);
// The cache of a storage, attached on first use.
buffer_cache_t& page_buffers(storage& store);

}  // namespace qzd

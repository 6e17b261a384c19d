/*
 * Caches a storage's pages in a ring of slots, each holding a decoded tree page or a raw image. A
 * pin goes through the page's descriptor, which names up to two slots, one for content stored at
 * the page's own number and one for content at its relocation page; the asking transaction decides
 * which it sees. On a miss a slot is evicted, filled and then bound to the descriptor. Changes
 * mark the descriptor, and commit, rollback or abandon settles which copy remains. Methods call
 * each other while holding the storage's lock, so that lock must be re-entrant.
 */
#include "db/tree/page_cache.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/engine_error.h"
#include "db/tree/btree.h"
#include "db/tree/server_trx.h"

namespace qzd {

namespace {

// The keep ceiling of a ring: twice its first size, never below this.
constexpr int32_t kMinKeepCeiling = 64;

// The page number is printed in hexadecimal: page 26 with "CANT READ" gives "CANT READ 1a". Text
// beyond 63 characters is cut.
[[noreturn]] void raise_page_error(const char* what, uint32_t page) {
  char text[64];
  std::snprintf(text, sizeof text, "%s %x", what, page);
  raise_error(text);
}

// The slot a transaction sees is the first one unless the rule names the second.
bool uses_first(const page_desc_t* desc, const server_trx* trx) {
  // The first slot stands for content at the page's own number, the second for content at the
  // relocation page. An owner's copy of a page that is not relocated goes to the second slot while
  // others keep reading the first; with kPageRelocated set the two sides swap. A page the owner
  // created has no older content, so its owner uses the first.
  const bool owner = desc->owner != nullptr && desc->owner == trx;
  if (owner) return (desc->flags & (kPageCreated | kPageRelocated)) != 0;
  return (desc->flags & kPageRelocated) == 0;
}

// Keeps a scratch image out of the cache's hands while one load uses it, so that a nested
// load (a coder pinning a data page) cannot overwrite it.
class scratch_lease_t {
 public:
  // Moving the vector out leaves home empty, so a nested lease on it allocates its own buffer.
  scratch_lease_t(std::vector<uint8_t>& home, size_t size) : home_(home), image_(std::move(home)) {
    image_.resize(size);
  }
  // Inner leases hand back their buffer first and the outer one then replaces it, so one image
  // stays allocated for the next load. This also runs when decoding throws.
  ~scratch_lease_t() { home_ = std::move(image_); }
  uint8_t* data() { return image_.data(); }

 private:
  std::vector<uint8_t>& home_;
  std::vector<uint8_t> image_;
};

}  // namespace

// make_unique zero-fills the array, which is why a new data page starts as all zeros. A negative
// size gives an empty array.
page_record_t::page_record_t(int32_t image_size)
    : size(image_size), bytes(std::make_unique<uint8_t[]>(static_cast<size_t>(std::max(image_size, 0)))) {}

// Copies the first n bytes, with n limited to 0..source.size, and leaves the rest zero. Slot -1
// marks a record that is in no slot yet, so unpin_data_page refuses it until the caller sets the
// real number.
std::unique_ptr<page_record_t> page_image_copy(const page_record_t& source, int32_t n) {
  auto copy = std::make_unique<page_record_t>(source.size);
  copy->page = source.page;
  copy->slot = -1;
  const int32_t bytes = std::clamp(n, 0, source.size);
  if (bytes > 0) std::memcpy(copy->image(), source.image(), static_cast<size_t>(bytes));
  return copy;
}

std::unique_ptr<page_cache_t> make_page_cache(storage& owner, int32_t buffer_count) {
  return std::make_unique<buffer_cache_t>(owner, buffer_count);
}

buffer_cache_t& page_buffers(storage& store) {
  // The tree layer attaches the only kind of cache a storage ever has.
  return static_cast<buffer_cache_t&>(store.page_cache(&make_page_cache));
}

// --- ring ----------------------------------------------------------------------------------

buffer_cache_t::buffer_cache_t(storage& owner, int32_t buffer_count) : owner_(owner) {
  const int32_t count = std::clamp(buffer_count, 0, kMaxSlots);
  // A first size of 10 gives 20, raised to the minimum of 64; a first size of 100 gives 200.
  keep_ceiling_ = static_cast<int32_t>(std::clamp<int64_t>(int64_t{count} * 2, kMinKeepCeiling, kMaxSlots));
  grow_buffers(count);
}

buffer_cache_t::~buffer_cache_t() {
  // slot.page is an owning raw pointer and has to be deleted by hand, while the raw record frees
  // itself.
  for (slot_t& slot : slots_) delete slot.page;
}

int32_t buffer_cache_t::buffer_count() const {
  platform::CriticalSectionLock hold(owner_.lock());
  return capacity_;
}

// Leaves the slot's own links and tail_ as they are. Callers must link the slot in again, and must
// deal with s being the tail before they call, or tail_ would point outside the ring.
void buffer_cache_t::unlink_slot(int32_t s) {
  const int32_t p = slots_[s].previous, n = slots_[s].next;
  slots_[p].next = n;
  slots_[n].previous = p;
}

// Also right for a ring of one, where the slot is its own neighbour on both sides. Inserting
// before tail_ puts s at the end of the search order, because searches start at tail_ and follow
// next.
void buffer_cache_t::link_before(int32_t s, int32_t before) {
  const int32_t p = slots_[before].previous;
  slots_[p].next = s;
  slots_[s].previous = p;
  slots_[s].next = before;
  slots_[before].previous = s;
}

// tail_ is the first candidate for reuse and the slot before it the last. With the ring 0, 1, 2
// and the tail at 0, using slot 1 gives 0, 2, 1, so slot 1 is now tried last.
void buffer_cache_t::make_recent(int32_t s) {
  if (s == tail_) {
    // The slot before the tail is the most recent one: moving the tail past s makes it so.
    tail_ = slots_[s].next;
    return;
  }
  unlink_slot(s);
  link_before(s, tail_);
}

// The opposite of make_recent: s becomes the tail and so the first slot tried for reuse. Numbers
// outside the ring are ignored.
void buffer_cache_t::touch_buffer(int32_t s) {
  platform::CriticalSectionLock hold(owner_.lock());
  if (s < 0 || s >= static_cast<int32_t>(slots_.size()) || s == tail_) return;
  unlink_slot(s);
  link_before(s, tail_);
  tail_ = s;
}

// Raises the limit and makes no slots; find_free makes them one at a time as they are needed. A
// count at or below the present limit changes nothing and still returns 0, while one above
// kMaxSlots returns -1.
int buffer_cache_t::grow_buffers(int32_t count) {
  platform::CriticalSectionLock hold(owner_.lock());
  if (count > kMaxSlots) return -1;
  // The new slots are empty and taken before any slot in use.
  if (count > capacity_) capacity_ = count;
  return 0;
}

// A pin rules a slot out whatever take_kept says. The keep flag belongs to decoded tree pages, so
// an unpinned slot that is empty or holds a raw image can be taken at once.
bool buffer_cache_t::usable(const slot_t& slot, bool take_kept) const {
  return slot.pins == 0 && (slot.page == nullptr || take_kept || !slot.page->keep());
}

// Picks a slot without clearing it: the result may still hold a page, possibly a dirty one, which
// evict_buffer writes and detaches.
int32_t buffer_cache_t::find_free(bool take_kept) {
  if (static_cast<int32_t>(slots_.size()) < capacity_) {
    // A slot not made yet: it joins the ring as the most recently used one.
    const int32_t s = static_cast<int32_t>(slots_.size());
    slots_.emplace_back();
    // The first slot is linked to itself, which gives link_before a valid ring to insert into.
    if (tail_ < 0) {
      slots_[s].next = slots_[s].previous = s;
      tail_ = s;
    } else {
      link_before(s, tail_);
    }
    return s;
  }
  if (tail_ < 0) return -1;
  int32_t s = tail_;
  do {
    if (usable(slots_[s], take_kept)) {
      // Stepping the tail past the chosen slot makes it the most recent one with no relinking, and
      // the next search starts behind it.
      tail_ = slots_[s].next;
      return s;
    }
    s = slots_[s].next;
  } while (s != tail_);
  return -1;
}

// Searches, raises the limit if nothing is free, and searches again. After a successful raise
// there are fewer slots than the limit, so the second search makes a new one. The result is
// unpinned, so the caller must fill and pin it before anything else can ask for a slot.
int32_t buffer_cache_t::take_free_buffer() {
  platform::CriticalSectionLock hold(owner_.lock());
  for (int round = 0; round < 2; ++round) {
    int32_t s = find_free(false);
    if (s >= 0) return s;
    const int32_t count = capacity_;
    // Above the ceiling pages with the keep flag are reused rather than the ring grown.
    if (count >= keep_ceiling_ && (s = find_free(true)) >= 0) return s;
    if (round == 1) break;
    // Half again below 1,000 slots, 500 more from there (one more at least, so that a ring
    // of one slot grows too).
    const int64_t target = count >= 1000 ? int64_t{count} + 500 : std::max<int64_t>(int64_t{count} * 3 / 2, count + 1);
    // A target past the maximum is cut to kMaxSlots + 1, which grow_buffers still refuses, so the
    // loop ends in the error below.
    if (grow_buffers(static_cast<int32_t>(std::min<int64_t>(target, kMaxSlots + int64_t{1}))) != 0) break;
  }
  raise_error("No buffers");
}

// --- descriptors and slots -----------------------------------------------------------------

page_desc_t* buffer_cache_t::find_desc(uint32_t page) const {
  auto it = descs_.find(page);
  return it == descs_.end() ? nullptr : it->second.get();
}

// Returns a reference so that bind_buffer and delete_page can store through it. The flags and the
// owner choose the field at the moment of the call, so they must be set before a new copy is
// bound.
int32_t& buffer_cache_t::visible_slot(page_desc_t* desc, const server_trx* trx) {
  return uses_first(desc, trx) ? desc->first_slot : desc->second_slot;
}

// Without a descriptor the storage's remap table decides. With one, the result can be 0: an owner
// that marked a committed page deleted without copying it has no relocation page.
uint32_t buffer_cache_t::physical_page(const page_desc_t* desc, const server_trx* trx, uint32_t page) const {
  if (desc == nullptr) {
    const uint32_t mapped = owner_.remapped(page);
    return mapped != 0 ? mapped : page;
  }
  return uses_first(desc, trx) ? page : desc->relocation;
}

// Erasing the map entry destroys the descriptor, so callers must not touch desc afterwards unless
// it has an owner or a slot. An owned descriptor stays because its transaction lists it.
void buffer_cache_t::free_desc_if_unused(page_desc_t* desc) {
  if (desc == nullptr || desc->owner != nullptr || desc->first_slot >= 0 || desc->second_slot >= 0) return;
  descs_.erase(desc->page);
}

void buffer_cache_t::delete_decoded(slot_t& slot) {
  if (slot.page == nullptr) return;
  delete slot.page;
  slot.page = nullptr;
  recount(slot);
}

// Adds the difference from what the slot last counted: replacing a raw image of 4,096 bytes by a
// decoded page of 10,000 adds 5,904. It has to follow every change of a slot's page or record, or
// decoded_bytes_ drifts from what the slots hold.
void buffer_cache_t::recount(slot_t& slot) {
  const int64_t now = (slot.page != nullptr ? static_cast<int64_t>(slot.page->arena_size()) : 0) +
                      (slot.record != nullptr ? int64_t{slot.record->size} : 0);
  decoded_bytes_ += now - slot.counted;
  slot.counted = now;
}

void buffer_cache_t::set_decoded_budget(int64_t bytes) {
  platform::CriticalSectionLock hold(owner_.lock());
  // Zero or less becomes 1 byte. Nothing is evicted here; a lower budget is applied when a later
  // load or new data page checks it.
  decoded_budget_ = std::max<int64_t>(bytes, 1);
}

// The share one tree page may use while decoding: a budget of 16,000 bytes allows 1,000, unless
// kMaxPageBudget is lower.
int64_t buffer_cache_t::page_budget() const {
  return std::min(kMaxPageBudget, std::max<int64_t>(decoded_budget_ / 16, 1));
}

// Goes round the ring once from the least recently used slot, emptying unpinned slots until the
// total fits. Unlike find_free(false) it ignores the keep flag. The slot named by keep is spared
// because its caller is still filling it.
bool buffer_cache_t::fit_budget(int32_t keep) {
  if (decoded_bytes_ <= decoded_budget_ || tail_ < 0) return decoded_bytes_ <= decoded_budget_;
  int32_t s = tail_;
  const int32_t slots = static_cast<int32_t>(slots_.size());
  for (int32_t seen = 0; seen < slots && decoded_bytes_ > decoded_budget_; ++seen) {
    const int32_t next = slots_[s].next;
    slot_t& slot = slots_[s];
    if (s != keep && slot.pins == 0 && slot.counted > 0) {
      if (page_desc_t* desc = slot.desc) {
        // The dirty flag belongs to the copy the owner sees. The descriptor's other slot holds
        // committed content, which must not be written in its place and is simply dropped.
        if ((desc->flags & kPageDirty) && !(desc->flags & kPageDeleted) && visible_slot(desc, desc->owner) == s) {
          flush_buffer(desc, s);
          desc->flags &= ~kPageDirty;
        }
      }
      empty_slot(s);
    }
    s = next;
  }
  return decoded_bytes_ <= decoded_budget_;
}

// Called after a slot is filled and before it is bound. If emptying other slots is not enough,
// slot s gives up its content and its pin before the error is raised, so it can be reused and no
// descriptor names it.
void buffer_cache_t::enforce_budget(int32_t s) {
  if (fit_budget(s)) {
    peak_decoded_bytes_ = std::max(peak_decoded_bytes_, decoded_bytes_);
    return;
  }
  slot_t& slot = slots_[s];
  detach_slot(s);
  delete_decoded(slot);
  slot.record.reset();
  slot.pins = 0;
  slot.page_no = 0;
  slot.tree = nullptr;
  recount(slot);
  raise_error("No buffers");
}

// Cuts the tie in both directions but leaves the slot's content. The descriptor may be destroyed
// here, so whatever needs it, such as a flush, must come first.
void buffer_cache_t::detach_slot(int32_t s) {
  slot_t& slot = slots_[s];
  page_desc_t* desc = slot.desc;
  slot.desc = nullptr;
  if (desc == nullptr) return;
  if (desc->first_slot == s) desc->first_slot = -1;
  if (desc->second_slot == s) desc->second_slot = -1;
  free_desc_if_unused(desc);
}

// The slot keeps its place in the ring. page_hints_ may still name it, and the cleared page number
// and page pointer are what make the hint checks reject it. Unwritten changes are lost unless the
// caller flushed them.
void buffer_cache_t::empty_slot(int32_t s) {
  detach_slot(s);
  slot_t& slot = slots_[s];
  delete_decoded(slot);
  slot.record.reset();
  recount(slot);
  slot.pins = 0;
  slot.page_no = 0;
  slot.tree = nullptr;
}

// Drops a copy a descriptor no longer refers to: emptied when nobody pins it, otherwise
// only cut loose (its holder's unpin finds no descriptor slot and ends it then).
void buffer_cache_t::release_copy(int32_t s) {
  if (s < 0) return;
  if (slots_[s].pins == 0) {
    empty_slot(s);
  } else {
    // The descriptor's own slot number is left for the caller to clear or replace.
    slots_[s].desc = nullptr;
  }
}

page_desc_t* buffer_cache_t::page_desc(uint32_t page, server_trx* trx) {
  platform::CriticalSectionLock hold(owner_.lock());
  if (page_desc_t* desc = find_desc(page)) {
    const int32_t first = desc->first_slot, second = desc->second_slot;
    desc->first_slot = desc->second_slot = -1;
    // The copies it named are stale now.
    for (int32_t s : {first, second}) {
      if (s >= 0 && slots_[s].desc == desc) {
        // Cut before empty_slot: otherwise detach_slot could find the descriptor without slots or
        // owner and destroy it just before it is returned.
        slots_[s].desc = nullptr;
        if (slots_[s].pins == 0) empty_slot(s);
      }
    }
    desc->flags = 0;
    desc->relocation = 0;
    return desc;
  }
  auto fresh = std::make_unique<page_desc_t>();
  fresh->page = page;
  fresh->cache = this;
  // A page the storage keeps elsewhere starts as relocated, so readers use the second slot and the
  // relocation page.
  if (const uint32_t mapped = owner_.remapped(page); mapped != 0) {
    fresh->flags = kPageRelocated;
    fresh->relocation = mapped;
  }
  page_desc_t* desc = fresh.get();
  descs_.emplace(page, std::move(fresh));
  return desc;
}

// -1 means either that the page has no descriptor or that the copy this transaction sees is not
// cached.
int32_t buffer_cache_t::buffer_of_page(uint32_t page, server_trx* trx) {
  platform::CriticalSectionLock hold(owner_.lock());
  page_desc_t* desc = find_desc(page);
  return desc == nullptr ? -1 : visible_slot(desc, trx);
}

void buffer_cache_t::bind_buffer(uint32_t page, int32_t s, server_trx* trx) {
  platform::CriticalSectionLock hold(owner_.lock());
  page_desc_t* desc = find_desc(page);
  if (desc == nullptr) {
    auto fresh = std::make_unique<page_desc_t>();
    fresh->page = page;
    fresh->cache = this;
    if (const uint32_t mapped = owner_.remapped(page); mapped != 0) {
      fresh->flags = kPageRelocated;
      fresh->relocation = mapped;
    }
    desc = fresh.get();
    descs_.emplace(page, std::move(fresh));
  }
  // For a new page the callers have already set flags and owner, so this picks the first slot. On
  // a plain load it picks the field that matches the physical page just read.
  int32_t& ref = visible_slot(desc, trx);
  if (ref >= 0 && ref != s) release_copy(ref);
  ref = s;
  slots_[s].desc = desc;
  // Indexed by the low bits of the page number, so kPageHints must be a power of two. Pages that
  // share an entry overwrite each other, which is why readers check the slot before they use it.
  page_hints_[page & (kPageHints - 1)] = s;
}

// Returns an unpinned slot that no descriptor names. Its old page object or record is still in it,
// so that take_tree_slot and pin_data_page can reuse the memory. The write comes before
// detach_slot because it needs the descriptor's page number and owner.
int32_t buffer_cache_t::evict_buffer(server_trx* trx) {
  platform::CriticalSectionLock hold(owner_.lock());
  const int32_t s = take_free_buffer();
  if (page_desc_t* desc = slots_[s].desc) {
    if ((desc->flags & kPageDirty) != 0 && (desc->flags & kPageDeleted) == 0 &&
        visible_slot(desc, desc->owner) == s) {
      flush_buffer(desc, s);
      desc->flags &= ~kPageDirty;
    }
    detach_slot(s);
  }
  slots_[s].page_no = 0;
  slots_[s].tree = nullptr;
  return s;
}

int buffer_cache_t::flush_buffer(page_desc_t* desc, int32_t s) {
  platform::CriticalSectionLock hold(owner_.lock());
  slot_t& slot = slots_[s];
  if (slot.page != nullptr) {
    // Tree pages are never encoded in this system: the copy stays unwritten.
    return tree_page_stub_encode(slot.page, nullptr, 0) < 0 ? -1 : 0;
  }
  if (slot.record == nullptr || desc == nullptr) return -1;
  // Written as the owner sees the page, so a transaction's copy goes to its own physical page and
  // the committed content stays readable. Clearing the dirty flag is left to the callers.
  return store_page(desc->owner, desc->page, slot.record->image());
}

void buffer_cache_t::flush_dirty() {
  platform::CriticalSectionLock hold(owner_.lock());
  for (int32_t s = 0; s < static_cast<int32_t>(slots_.size()); ++s) {
    page_desc_t* desc = slots_[s].desc;
    if (desc == nullptr) continue;
    const uint32_t f = desc->flags;
    // kPageChanged stays set after the write, so a later commit still switches the page over to
    // the new copy.
    if ((f & kPageChanged) && (f & kPageDirty) && !(f & kPageDeleted) && visible_slot(desc, desc->owner) == s) {
      flush_buffer(desc, s);
      desc->flags &= ~kPageDirty;
    }
  }
}

// Pins are not respected and nothing is written: page pointers handed out earlier are invalid
// after this call. Descriptors with an owner survive, without slots, because their transactions
// still list them.
void buffer_cache_t::drop_buffers() {
  platform::CriticalSectionLock hold(owner_.lock());
  for (int32_t s = 0; s < static_cast<int32_t>(slots_.size()); ++s) empty_slot(s);
  for (auto it = descs_.begin(); it != descs_.end();) {
    page_desc_t* desc = it->second.get();
    desc->first_slot = desc->second_slot = -1;
    it = desc->owner == nullptr ? descs_.erase(it) : std::next(it);
  }
  decoded_bytes_ = 0;
}

// Frees decoded tree pages that are unpinned and not marked keep; raw images stay cached. The
// budget is the number of unpinned slots, and the walk ends after one turn of the ring at the
// latest.
void buffer_cache_t::trim_buffers() {
  platform::CriticalSectionLock hold(owner_.lock());
  if (tail_ < 0) return;
  int32_t budget = 0;
  for (const slot_t& slot : slots_) budget += slot.pins == 0 ? 1 : 0;
  int32_t s = tail_;
  do {
    const int32_t next = slots_[s].next;
    slot_t& slot = slots_[s];
    if (slot.pins == 0 && slot.page != nullptr && !slot.page->keep()) {
      if (page_desc_t* desc = slot.desc) {
        if ((desc->flags & kPageDirty) && !(desc->flags & kPageDeleted) && visible_slot(desc, desc->owner) == s) {
          flush_buffer(desc, s);
          desc->flags &= ~kPageDirty;
        }
      }
      empty_slot(s);
      --budget;
    }
    s = next;
  } while (budget > 0 && s != tail_);
}

// Removes the cache's pointers to a tree. Unpinned decoded pages are emptied; a pinned one stays
// for its holder but loses its tree pointer, both in the slot and in the page.
void buffer_cache_t::forget_tree(ABTreeEntry* tree) {
  platform::CriticalSectionLock hold(owner_.lock());
  for (int32_t s = 0; s < static_cast<int32_t>(slots_.size()); ++s) {
    slot_t& slot = slots_[s];
    if (slot.tree != tree && (slot.page == nullptr || slot.page->tree() != tree)) continue;
    if (slot.pins == 0 && slot.page != nullptr) {
      empty_slot(s);
    } else {
      slot.tree = nullptr;
      if (slot.page != nullptr) slot.page->forget_tree();
    }
  }
}

int32_t buffer_cache_t::pinned_slots() const {
  platform::CriticalSectionLock hold(owner_.lock());
  int32_t n = 0;
  for (const slot_t& slot : slots_) n += slot.pins > 0 ? 1 : 0;
  return n;
}

// Counts slots and not pages: a page with both a committed copy and a transaction's copy counts
// twice.
int32_t buffer_cache_t::cached_pages() const {
  platform::CriticalSectionLock hold(owner_.lock());
  int32_t n = 0;
  for (const slot_t& slot : slots_) n += slot.desc != nullptr ? 1 : 0;
  return n;
}

// --- page I/O ------------------------------------------------------------------------------

int buffer_cache_t::load_page(server_trx* trx, uint32_t page, uint8_t* image) {
  platform::CriticalSectionLock hold(owner_.lock());
  // The same page number can lead to different places in the file: the owner of a changed page
  // reads its own copy while others read the committed one.
  const uint32_t physical = physical_page(find_desc(page), trx, page);
  if (physical == 0) return -1;
  return owner_.read_page(physical, image);
}

int buffer_cache_t::store_page(server_trx* trx, uint32_t page, const uint8_t* image) {
  platform::CriticalSectionLock hold(owner_.lock());
  // The cached copy is not touched here; write_page_image brings it up to date after a direct
  // write.
  const uint32_t physical = physical_page(find_desc(page), trx, page);
  if (physical == 0) return -1;
  return owner_.write_page(physical, image);
}

// --- tree pages ----------------------------------------------------------------------------

tree_page_t* buffer_cache_t::pin_cached(int32_t s, ABTreeEntry* tree, server_trx* trx, uint32_t page) {
  slot_t& slot = slots_[s];
  // A page that is already pinned keeps the tree and transaction of its present holder; rebinding
  // it would change them during use.
  if (slot.pins == 0) {
    slot.page->rebind(tree, trx, page);
    slot.tree = tree;
  }
  ++slot.pins;
  make_recent(s);
  return slot.page;
}

// Tries the hint, then the descriptor, then a load from the file. Each way adds one pin, which the
// caller gives back with unpin_tree_page.
tree_page_t* buffer_cache_t::pin_tree_page(ABTreeEntry* tree, server_trx* trx, uint32_t page) {
  platform::CriticalSectionLock hold(owner_.lock());
  if (page == 0) raise_error("bad tree page (child)");
  // The slot that last held the page, checked as the descriptor's lookup would find it:
  // repeated pins of cached pages skip the descriptor table.
  const int32_t hint = page_hints_[page & (kPageHints - 1)];
  if (hint >= 0 && hint < static_cast<int32_t>(slots_.size())) {
    slot_t& slot = slots_[hint];
    // A hint can be out of date: the slot may hold another page by now, have been cut loose, hold
    // the copy that another transaction sees, or be decoded for another layout. A mismatch falls
    // through to the descriptor lookup.
    if (slot.page_no == page && slot.page != nullptr && slot.desc != nullptr && slot.desc->page == page &&
        visible_slot(slot.desc, trx) == hint && slot.page->layout() == &tree->layout())
      return pin_cached(hint, tree, trx, page);
  }
  if (page_desc_t* desc = find_desc(page)) {
    const int32_t s = visible_slot(desc, trx);
    if (s >= 0) {
      slot_t& slot = slots_[s];
      if (slot.page != nullptr && slot.page->layout() == &tree->layout()) return pin_cached(s, tree, trx, page);
      // The page is cached as something else: a raw page, or a tree page of another
      // layout. Taken over when nobody holds it; otherwise the file links one page into
      // two places.
      if (slot.pins > 0) raise_error("bad tree page (shared)");
      // This may destroy desc, so it is not used again; load_tree_page looks the page up afresh.
      empty_slot(s);
    }
  }
  return slots_[load_tree_page(tree, trx, page)].page;
}

// Consults the hint alone, so -1 does not prove that the page is uncached. It takes no lock and
// changes nothing.
int32_t buffer_cache_t::peek_slot(const ABTreeEntry* tree, const server_trx* trx, uint32_t page) {
  if (page == 0) return -1;
  const int32_t hint = page_hints_[page & (kPageHints - 1)];
  if (hint < 0 || hint >= static_cast<int32_t>(slots_.size())) return -1;
  slot_t& slot = slots_[hint];
  if (slot.page_no != page || slot.page == nullptr || slot.desc == nullptr || slot.desc->page != page ||
      visible_slot(slot.desc, trx) != hint || slot.page->layout() != &tree->layout())
    return -1;
  return hint;
}

// Neither locks nor pins: the pointer holds until the slot is next evicted or emptied, and the
// caller must rule that out while using it.
const tree_page_t* buffer_cache_t::peek_tree_page(const ABTreeEntry* tree, const server_trx* trx, uint32_t page) {
  const int32_t s = peek_slot(tree, trx, page);
  return s >= 0 ? slots_[s].page : nullptr;
}

// Null can also mean that another page has overwritten the hint. Callers that need the page then
// use pin_tree_page, which also searches the descriptors.
tree_page_t* buffer_cache_t::pin_if_cached(ABTreeEntry* tree, server_trx* trx, uint32_t page) {
  platform::CriticalSectionLock hold(owner_.lock());
  const int32_t s = peek_slot(tree, trx, page);
  return s >= 0 ? pin_cached(s, tree, trx, page) : nullptr;
}

// Meant to be called in two steps: the shallow call fetches the slot itself, and a later deep call
// reads that slot to fetch what it points to. A stale hint costs a wasted fetch and does not
// affect results.
void buffer_cache_t::prefetch_slot(uint32_t page, bool deep) const {
  const int32_t hint = page_hints_[page & (kPageHints - 1)];
  if (hint < 0 || hint >= static_cast<int32_t>(slots_.size())) return;
  const slot_t& slot = slots_[hint];
  if (!deep) {
    __builtin_prefetch(&slot);
    return;
  }
  __builtin_prefetch(slot.desc);
  if (slot.page != nullptr) slot.page->prefetch_fields();
  const auto count = static_cast<int32_t>(slots_.size());
  // A pin relinks the slot through make_recent, which writes to both neighbours.
  if (slot.previous >= 0 && slot.previous < count) __builtin_prefetch(&slots_[slot.previous]);
  if (slot.next >= 0 && slot.next < count) __builtin_prefetch(&slots_[slot.next]);
}

// Evicts a slot and gives it an empty tree page object bound to `page` of `tree`.
int32_t buffer_cache_t::take_tree_slot(ABTreeEntry* tree, server_trx* trx, uint32_t page) {
  const int32_t s = evict_buffer(trx);
  slot_t& slot = slots_[s];
  // A slot holds either a record or a decoded page; pin_data_page treats it as raw when it has a
  // record and no page.
  slot.record.reset();
  if (slot.page != nullptr) {
    tree->reset_page(slot.page);
  } else {
    slot.page = tree->new_page_object();
  }
  recount(slot);
  slot.page->rebind(tree, trx, page);
  tree->set_page_id(slot.page, page);
  return s;
}

int32_t buffer_cache_t::load_tree_page(ABTreeEntry* tree, server_trx* trx, uint32_t page) {
  scratch_lease_t image(scratch_, static_cast<size_t>(owner_.page_size()));
  // The file is read and the page kind checked before a slot is taken, so an unreadable page
  // evicts nothing.
  if (load_page(trx, page, image.data()) != 0) raise_page_error("CANT READ", page);
  const page_header_t header = read_host_header(image.data());
  if (header.kind() != static_cast<uint16_t>(page_kind::tree_or_blob)) raise_error("bad tree page (kind)");

  const int32_t s = take_tree_slot(tree, trx, page);
  // This reference is used again after decoding, which may pin other pages and add slots, so
  // slots_ must keep references valid when it grows.
  slot_t& slot = slots_[s];
  tree_page_t* decoded = slot.page;
  decoded->set_keep(header.flag());
  decoded->set_decode_budget(static_cast<size_t>(page_budget()));
  // Held while the columns are read, so that a nested pin cannot take the slot.
  slot.pins = 1;
  try {
    // A visible root with no used bytes is an empty tree and has nothing to decode. Any other page
    // goes to decode_page, even with a used size of 0.
    if (header.used == 0 && page == tree->visible_root(trx)) {
      tree->reset_page(decoded);  // an empty leaf
    } else {
      tree->decode_page(decoded, std::span<const uint8_t>(image.data() + kPageHeaderSize, header.used));
    }
  } catch (...) {
    // The slot is not bound yet, so resetting the page and dropping the pin is enough to make it
    // reusable.
    tree->reset_page(decoded);
    recount(slot);
    slot.pins = 0;
    throw;
  }
  recount(slot);
  // Must come before bind_buffer: if the budget cannot be met, this raises and no descriptor or
  // hint refers to the slot.
  enforce_budget(s);
  slot.page_no = page;
  slot.tree = tree;
  decoded->set_slot(s);
  bind_buffer(page, s, trx);
  return s;
}

int buffer_cache_t::unpin_tree_page(tree_page_t* page, server_trx* trx, bool release) {
  platform::CriticalSectionLock hold(owner_.lock());
  if (page == nullptr) return -1;
  const int32_t s = page->slot();
  // The page must still be the one in the slot it names, which rejects a page whose slot has since
  // been given another object.
  if (s < 0 || s >= static_cast<int32_t>(slots_.size()) || slots_[s].page != page) return -1;
  slot_t& slot = slots_[s];
  if (slot.pins > 0) --slot.pins;
  page_desc_t* desc = slot.desc;
  if (desc == nullptr) {
    // A copy its descriptor let go of: it ends with its last pin.
    if (slot.pins == 0) empty_slot(s);
    // -1 is returned although the pin was dropped: the page is no longer the one its descriptor
    // names.
    return -1;
  }
  if ((desc->flags & kPageDeleted) == 0 && slot.pins == 0) {
    // The last pin ends the page's tie to the transaction, so an idle cached page does not point
    // to one that may be gone.
    page->set_transaction(nullptr);
    // With release the decoded page is dropped at once; otherwise it stays in the ring for the
    // next pin.
    if (release) {
      if ((desc->flags & kPageDirty) && visible_slot(desc, desc->owner) == s) {
        flush_buffer(desc, s);
        desc->flags &= ~kPageDirty;
      }
      empty_slot(s);
    }
  }
  return 0;
}

tree_page_t* buffer_cache_t::new_tree_page(ABTreeEntry* tree, server_trx* trx, uint32_t* page) {
  platform::CriticalSectionLock hold(owner_.lock());
  const uint32_t number = owner_.alloc_page();
  page_desc_t* desc = page_desc(number, trx);
  // Flags and owner are set before bind_buffer, because they make visible_slot choose the first
  // slot for a created page.
  desc->flags = kPageCreated | kPageChanged | kPageDirty;
  desc->owner = trx;
  if (trx != nullptr) trx->add_record(desc);
  const int32_t s = take_tree_slot(tree, trx, number);
  slot_t& slot = slots_[s];
  // With the keep flag an ordinary search for a free slot passes over the page even when it is
  // unpinned; commit_page empties such a slot.
  slot.page->set_keep(true);
  slot.page->set_slot(s);
  slot.pins = 1;
  slot.page_no = number;
  slot.tree = tree;
  bind_buffer(number, s, trx);
  if (page != nullptr) *page = number;
  return slot.page;
}

// Marks a page as changed in place. Null is returned when it has no descriptor, is not owned by
// the given transaction, or is not cached as a tree page. With a null transaction the copy visible
// without one is marked.
tree_page_t* buffer_cache_t::modrel_tree_page(uint32_t page, server_trx* trx) {
  platform::CriticalSectionLock hold(owner_.lock());
  owner_.make_writable();
  page_desc_t* desc = find_desc(page);
  if (desc == nullptr) return nullptr;
  if (desc->flags & kPageDeleted) raise_error("attempt to modrel deleted page");
  // A transaction's own copy of a committed tree page would need a page-level copy, which
  // this system does not make: such a request is refused before anything changes.
  if (trx != nullptr && desc->owner != trx) return nullptr;
  const int32_t s = visible_slot(desc, trx);
  if (s < 0 || slots_[s].page == nullptr) return nullptr;
  desc->flags |= kPageChanged | kPageDirty;
  return slots_[s].page;
}

// --- raw pages -----------------------------------------------------------------------------

page_record_t* buffer_cache_t::pin_data_page(server_trx* trx, uint32_t page) {
  platform::CriticalSectionLock hold(owner_.lock());
  if (page == 0) return nullptr;
  if (page_desc_t* desc = find_desc(page)) {
    const int32_t s = visible_slot(desc, trx);
    if (s >= 0) {
      slot_t& slot = slots_[s];
      // A raw image can have several pins at once, and its holders share the same bytes.
      if (slot.record != nullptr && slot.page == nullptr) {
        ++slot.pins;
        make_recent(s);
        return slot.record.get();
      }
      if (slot.pins > 0) return nullptr;  // held as a tree page
      empty_slot(s);
    }
  }
  const int32_t s = evict_buffer(trx);
  slot_t& slot = slots_[s];
  delete_decoded(slot);
  // An old record of the right size is reused without clearing, since the read below fills it.
  if (slot.record == nullptr || slot.record->size != owner_.page_size())
    slot.record = std::make_unique<page_record_t>(owner_.page_size());
  recount(slot);
  // Read straight into the record: a failed read leaves the slot free.
  if (load_page(trx, page, slot.record->image()) != 0) return nullptr;
  enforce_budget(s);
  slot.record->page = page;
  slot.record->slot = s;
  slot.pins = 1;
  slot.page_no = page;
  slot.tree = nullptr;
  bind_buffer(page, s, trx);
  return slot.record.get();
}

// Gives back one pin. Without release the image stays cached, and a dirty one is written later by
// eviction, flush or commit. A copy cut loose from its descriptor ends with its last pin and gives
// -1.
int buffer_cache_t::unpin_data_page(page_record_t* record, server_trx* trx, bool release) {
  platform::CriticalSectionLock hold(owner_.lock());
  if (record == nullptr) return -1;
  const int32_t s = record->slot;
  if (s < 0 || s >= static_cast<int32_t>(slots_.size()) || slots_[s].record.get() != record) return -1;
  slot_t& slot = slots_[s];
  if (slot.pins > 0) --slot.pins;
  page_desc_t* desc = slot.desc;
  if (desc == nullptr) {
    if (slot.pins == 0) empty_slot(s);
    return -1;
  }
  if ((desc->flags & kPageDeleted) == 0 && slot.pins == 0 && release) {
    if ((desc->flags & kPageDirty) && visible_slot(desc, desc->owner) == s) {
      flush_buffer(desc, s);
      desc->flags &= ~kPageDirty;
    }
    empty_slot(s);
  }
  return 0;
}

page_record_t* buffer_cache_t::new_data_page(server_trx* trx, uint32_t* page) {
  platform::CriticalSectionLock hold(owner_.lock());
  const uint32_t number = owner_.alloc_page();
  page_desc_t* desc = page_desc(number, trx);
  desc->flags = kPageCreated | kPageChanged | kPageDirty;
  desc->owner = trx;
  if (trx != nullptr) trx->add_record(desc);
  const int32_t s = evict_buffer(trx);
  slot_t& slot = slots_[s];
  delete_decoded(slot);
  // Always a new record, because its constructor zero-fills the image; a reused one would show the
  // bytes of an earlier page.
  slot.record = std::make_unique<page_record_t>(owner_.page_size());
  recount(slot);
  // Unlike the loading paths, staying over the budget raises no error here. The page is already
  // allocated and listed by its transaction, and the peak is just not updated.
  if (fit_budget(s)) peak_decoded_bytes_ = std::max(peak_decoded_bytes_, decoded_bytes_);
  slot.record->page = number;
  slot.record->slot = s;
  slot.pins = 1;
  slot.page_no = number;
  slot.tree = nullptr;
  bind_buffer(number, s, trx);
  if (page != nullptr) *page = number;
  return slot.record.get();
}

// Three cases: the owner, or a caller without a transaction, changes the visible copy in place; a
// page owned by another transaction gives null; an unowned page is copied for the new owner. The
// copy has another address, so callers must go on with the returned record.
page_record_t* buffer_cache_t::modrel_page(uint32_t page, server_trx* trx) {
  platform::CriticalSectionLock hold(owner_.lock());
  owner_.make_writable();
  page_desc_t* desc = find_desc(page);
  if (desc == nullptr) return nullptr;
  if (desc->flags & kPageDeleted) raise_error("attempt to modrel deleted page");
  if (trx == nullptr || desc->owner == trx) {
    const int32_t s = visible_slot(desc, trx);
    if (s < 0 || slots_[s].record == nullptr || slots_[s].page != nullptr) return nullptr;
    desc->flags |= kPageChanged | kPageDirty;
    return slots_[s].record.get();
  }
  if (desc->owner != nullptr) return nullptr;
  return copy_for_change(desc, trx);
}

page_record_t* buffer_cache_t::copy_for_change(page_desc_t* desc, server_trx* trx) {
  // The committed copy, which the caller pins; its pin passes to the new copy.
  const int32_t committed = visible_slot(desc, trx);
  // The caller must hold a pin on the committed raw image, which also keeps evict_buffer below
  // from taking that slot.
  if (committed < 0 || slots_[committed].record == nullptr || slots_[committed].pins < 1) return nullptr;
  auto copy = page_image_copy(*slots_[committed].record, slots_[committed].record->size);

  const uint32_t mapped = owner_.remapped(desc->page);
  // Takes turns between two places. If page 7 has no mapping and 40 is allocated, the copy is
  // written to 40 while others read 7, and commit maps 7 to 40. At the next change the mapping is
  // 40, so the copy goes to page 7 itself and commit frees 40.
  const uint32_t relocation = mapped != 0 ? mapped : owner_.alloc_page();
  const int32_t s = evict_buffer(trx);
  slot_t& slot = slots_[s];
  delete_decoded(slot);
  slot.record = std::move(copy);
  recount(slot);
  slot.record->slot = s;
  slot.pins = 1;
  slot.page_no = desc->page;
  slot.tree = nullptr;

  // The descriptor is changed from here on, after the calls that can raise, so running out of
  // buffers leaves the committed view as it was.
  desc->flags |= kPageChanged | kPageDirty;
  desc->relocation = relocation;
  int32_t* target;
  if (mapped != 0) {
    // The committed content lives at the relocation page; the copy goes to the page itself.
    desc->flags |= kPageRelocated;
    target = &desc->first_slot;
  } else {
    target = &desc->second_slot;
  }
  // The descriptor has no owner yet but survives this, because it still names the committed slot.
  if (*target >= 0 && *target != committed) release_copy(*target);
  *target = s;
  slot.desc = desc;
  if (--slots_[committed].pins == 0 && slots_[committed].page != nullptr)
    slots_[committed].page->set_transaction(nullptr);
  // From here this transaction sees its own copy and others still see the committed one.
  desc->owner = trx;
  trx->add_record(desc);
  return slot.record.get();
}

// Copies what a reader without a transaction sees, so image must have room for a full page. It
// gives false for page 0, for a failed read and for a page pinned as a tree page.
bool buffer_cache_t::read_committed_page(uint32_t page, uint8_t* image) {
  platform::CriticalSectionLock hold(owner_.lock());
  page_record_t* record = pin_data_page(nullptr, page);
  if (record == nullptr) return false;
  std::memcpy(image, record->image(), static_cast<size_t>(record->size));
  unpin_data_page(record, nullptr, false);
  return true;
}

int buffer_cache_t::write_committed_page(uint32_t page, const uint8_t* image) {
  return write_page_image(nullptr, page, image);
}

// Writes the storage first and then the cache, so a failed write leaves the cached copy as it was.
// A raw image is updated even while pinned, and its holders see the new bytes; an unpinned decoded
// page is dropped and decoded again at its next pin.
int buffer_cache_t::write_page_image(server_trx* trx, uint32_t page, const uint8_t* image) {
  platform::CriticalSectionLock hold(owner_.lock());
  if (store_page(trx, page, image) != 0) return -1;
  if (page_desc_t* desc = find_desc(page)) {
    const int32_t s = visible_slot(desc, trx);
    if (s >= 0) {
      slot_t& slot = slots_[s];
      if (slot.record != nullptr && slot.page == nullptr) {
        std::memcpy(slot.record->image(), image, static_cast<size_t>(slot.record->size));
      } else if (slot.pins == 0) {
        empty_slot(s);
      }
    }
  }
  return 0;
}

void buffer_cache_t::forget_page(uint32_t page) {
  platform::CriticalSectionLock hold(owner_.lock());
  page_desc_t* desc = find_desc(page);
  if (desc == nullptr) return;
  // The list holds copies of both numbers, since empty_slot may destroy the descriptor during the
  // loop. Pinned slots are left alone, and nothing is written.
  for (int32_t s : {desc->first_slot, desc->second_slot}) {
    if (s >= 0 && slots_[s].pins == 0) empty_slot(s);
  }
}

// --- both ----------------------------------------------------------------------------------

int buffer_cache_t::delete_page(uint32_t* page, server_trx* trx) {
  platform::CriticalSectionLock hold(owner_.lock());
  if (page == nullptr || *page == 0) return 0;
  owner_.make_writable();
  const uint32_t number = *page;
  page_desc_t* desc = find_desc(number);
  if (desc != nullptr && visible_slot(desc, trx) >= 0) {
    const int32_t s = visible_slot(desc, trx);
    slot_t& slot = slots_[s];
    // The caller's own pin, if it holds one, ends here. With other pins left, the slot stays bound
    // until they are given back.
    if (slot.pins > 0) --slot.pins;
    if (slot.pins == 0) {
      // Both ties are cut by hand so that empty_slot does not reach the descriptor, which is still
      // needed for the marks below.
      visible_slot(desc, trx) = -1;
      slot.desc = nullptr;
      empty_slot(s);
    }
  } else {
    desc = page_desc(number, trx);
  }
  // Inside a transaction a committed page is just marked: others can still read it, and
  // commit_page frees it.
  if (trx != nullptr && desc->owner == nullptr) {
    desc->owner = trx;
    trx->add_record(desc);
  }
  desc->flags |= kPageDeleted;
  if (desc->owner == nullptr) {
    // Nobody else has seen a page that this transaction created, so it is freed at once and taken
    // off the transaction's list.
    owner_.free_page(number);
  } else if (desc->owner == trx && (desc->flags & kPageCreated)) {
    owner_.free_page(number);
    trx->remove_record(desc);
    desc->owner = nullptr;
    desc->flags = 0;
  }
  free_desc_if_unused(desc);
  *page = 0;
  return 0;
}

// --- transactions --------------------------------------------------------------------------

void buffer_cache_t::commit_page(page_desc_t* desc) {
  platform::CriticalSectionLock hold(owner_.lock());
  server_trx* trx = desc->owner;
  if (desc->flags & (kPageChanged | kPageDeleted)) {
    if (desc->flags & kPageDeleted) {
      desc->flags &= ~kPageRelocated;
      owner_.remap_page(desc->page, desc->page);
      owner_.free_page(desc->page);
    } else {
      const int32_t seen = visible_slot(desc, trx);
      // Written before the flags below change, because they decide which slot is visible and which
      // physical page receives it.
      if (seen >= 0 && (desc->flags & kPageDirty)) {
        flush_buffer(desc, seen);
        desc->flags &= ~kPageDirty;
      }
      if (desc->flags & kPageCreated) {
        const int32_t first = desc->first_slot;
        // A new tree page still marked keep would be passed over by ordinary reuse, so its slot is
        // emptied here if nobody holds it.
        if (first >= 0 && slots_[first].page != nullptr && slots_[first].page->keep() && slots_[first].pins == 0)
          empty_slot(first);
        desc->flags &= ~kPageRelocated;
      } else if (desc->flags & kPageRelocated) {
        // The copy was written to the page itself: the old content's page goes.
        desc->flags &= ~kPageRelocated;
        // Continuing with page 7 and relocation 40: the new content is in page 7, so the mapping
        // is reset first and page 40 is given back afterwards.
        owner_.remap_page(desc->page, desc->page);
        owner_.free_page(desc->relocation);
        desc->relocation = 0;
        const int32_t second = desc->second_slot;
        desc->second_slot = -1;
        if (second >= 0) {
          // Moves the outdated slot to the tail, so it is the first one tried for reuse.
          touch_buffer(second);
          release_copy(second);
        }
      } else {
        // The copy was written to the relocation page, which the remap table now names.
        desc->flags |= kPageRelocated;
        owner_.remap_page(desc->page, desc->relocation);
        const int32_t first = desc->first_slot;
        desc->first_slot = -1;
        release_copy(first);
      }
    }
  }
  desc->flags &= ~(kPageCreated | kPageChanged | kPageDirty | kPageDeleted);
  // Cleared last: while an owner is set, free_desc_if_unused keeps the descriptor alive through
  // the release_copy calls above.
  desc->owner = nullptr;
  free_desc_if_unused(desc);
}

void buffer_cache_t::rollback_page(page_desc_t* desc) {
  platform::CriticalSectionLock hold(owner_.lock());
  const uint32_t flags = desc->flags;
  // The root page of a tree made while the transaction ran is committed at once, and the
  // section that names it outlives the transaction: it stays, as a commit keeps it.
  if ((flags & (kPageCreated | kPageDeleted)) == kPageCreated && owner_.names_committed_root(desc->page)) {
    commit_page(desc);
    return;
  }
  if (flags & kPageCreated) {
    for (int32_t* held : {&desc->first_slot, &desc->second_slot}) {
      // The descriptor's field is cleared before release_copy, which for a pinned slot cuts just
      // the slot's side and leaves the copy to its holder.
      const int32_t s = *held;
      *held = -1;
      release_copy(s);
    }
    owner_.free_page(desc->page);
  } else {
    if (flags & kPageChanged) {
      // The copy went to the page itself when the page was relocated, else to a shadow page
      // allocated for it, which is given back.
      const bool relocated = (flags & kPageRelocated) != 0;
      int32_t& own = relocated ? desc->first_slot : desc->second_slot;
      const int32_t s = own;
      own = -1;
      release_copy(s);
      // For a relocated page the relocation holds the committed content, so the page and its
      // number both stay.
      if (!relocated && desc->relocation != 0) {
        owner_.free_page(desc->relocation);
        desc->relocation = 0;
      }
    }
    if (flags & kPageDeleted) owner_.use_page(desc->page);
  }
  desc->flags &= ~(kPageCreated | kPageChanged | kPageDirty | kPageDeleted);
  desc->owner = nullptr;
  free_desc_if_unused(desc);
}

// Settles the cache's state alone: nothing is written, freed or remapped in the storage. The
// descriptor loses its owner, and is destroyed if no slot remains.
void buffer_cache_t::abandon_page(page_desc_t* desc) {
  platform::CriticalSectionLock hold(owner_.lock());
  // The transaction's own copy (when it made one of a committed page) is forgotten; what
  // others see stays.
  if ((desc->flags & (kPageCreated | kPageChanged)) == kPageChanged) {
    // The flag says where the private copy is: in the first slot if the committed content lives at
    // the relocation page, otherwise in the second.
    const bool relocated = (desc->flags & kPageRelocated) != 0;
    int32_t& own = relocated ? desc->first_slot : desc->second_slot;
    const int32_t s = own;
    own = -1;
    release_copy(s);
  }
  desc->flags &= ~(kPageCreated | kPageChanged | kPageDirty | kPageDeleted);
  desc->owner = nullptr;
  free_desc_if_unused(desc);
}

}  // namespace qzd

/*
 * Builds a storage of enciphered pages, linked page chains and named sections on top of a page
 * back end, and keeps the registry, remap table and free list that describe them. Opening reads
 * the main page for the page size, key check and registry root, then the registry, which names the
 * chains of the other two tables; saving ends with the main page. Page links read from a file pass
 * page_in_range before they are followed. The page, chain and table methods take lock_ and call
 * each other while holding it, so it must be re-entrant. A failure while opening releases
 * everything before the error is passed on.
 */
#include "db/file/storage.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <random>
#include <unordered_set>

#include "core/engine_error.h"
#include "db/base/bit_string.h"
#include "db/base/memory_stream.h"
#include "db/file/page_io.h"
#include "db/file/storage_locator.h"
#include "platform/file_system.h"

namespace qzd {

namespace {

// Totals over all storages of the process. They are plain counts that order no other memory, so
// relaxed operations are enough.
std::atomic<uint64_t> g_pages_read{0};
std::atomic<uint64_t> g_bytes_read{0};

// Advances the state by an odd constant, then mixes it with shifts and multiplications, so that
// seeds differing in a few bits give unlike results.
uint64_t splitmix64(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A random storage id from a generator of the storage's own (the process-wide C library
// generator is neither reseeded nor used).
uint32_t new_storage_id() {
  uint64_t seed = static_cast<uint64_t>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  seed ^= static_cast<uint64_t>(
      std::chrono::system_clock::now().time_since_epoch().count()) << 1;
  try {
    std::random_device device;
    seed ^= (uint64_t{device()} << 32) | device();
  } catch (...) {
    // No entropy source: the clocks alone seed the generator.
  }
  // Two calls that see the same clock values and get nothing from the device still start from
  // different seeds.
  static std::atomic<uint64_t> counter{0};
  seed += counter.fetch_add(1, std::memory_order_relaxed) * 0xD1B54A32D192ED03ull;
  return static_cast<uint32_t>(splitmix64(seed) >> 32);
}

std::vector<uint8_t> stream_bytes(const memses_t& stream) {
  std::vector<uint8_t> bytes(stream.size());
  // An empty vector may have a null data pointer, so nothing is copied for an empty stream.
  if (!bytes.empty()) stream.copy_out(bytes.data(), -1);
  return bytes;
}

// A kind other than the hashed one gives the plain back end.
std::unique_ptr<basic_io_t> make_back_end(int32_t kind) {
  if (kind == kStorageKindHashed) return std::make_unique<gdbm_file_io_t>();
  return std::make_unique<basic_file_io_t>();
}

}  // namespace

// Works on a read-only back end of its own, apart from any open storage. found stays false until
// the main page has decoded, so a caller can tell "no storage here" from a damaged one.
storage_probe_t probe_storage(std::u16string_view path, int64_t scan_from) {
  storage_probe_t probe;
  try {
    int64_t base = 0;
    int32_t kind = kStorageKindNone;
    if (locate_storage_from(storage_file_path(path), scan_from, &base, &kind) != 0) return probe;
    std::unique_ptr<basic_io_t> back_end = make_back_end(kind);
    if (!back_end->open(path, kDefaultPageSize, base, false)) return probe;
    // As `open_file` reads it: a buffer of the default size first, then larger ones while the
    // page does not fit (at most log2(kMaxPageSize / kMinPageSize) + 1 reads).
    const auto most =
        static_cast<int32_t>(std::clamp<int64_t>(back_end->stored_bytes(), kMinPageSize, kMaxPageSize));
    // A file smaller than the default page size starts with a buffer of its own size: 4096 stored
    // bytes give a capacity of 4096.
    int32_t capacity = std::clamp(kDefaultPageSize, kMinPageSize, most);
    std::vector<uint8_t> image;
    int32_t length = 0;
    for (;;) {
      image.assign(static_cast<size_t>(capacity), 0);
      if (back_end->read_page(0, image.data(), capacity, &length) && length >= 0 && length <= capacity) break;
      if (capacity >= most) {
        back_end->close();
        return probe;
      }
      // Comparing with half the limit makes the last step land exactly on it. With a limit of
      // 40000 the capacities are 8192, 16384, 32768 and 40000.
      capacity = capacity > most / 2 ? most : capacity * 2;
    }
    main_page_t main;
    if (decode_main_page(image.data(), static_cast<size_t>(length), &main) != main_page_status::ok) {
      back_end->close();
      return probe;
    }
    probe.found = true;
    probe.keyed = main.check_value != 0;
    const uint32_t bound = back_end->page_bound();
    // Pages count from 0, so a root equal to the bound already lies outside the file.
    if (main.registry_root != 0 && main.registry_root >= bound) probe.cut_short = true;
    // Plain pages lie end to end: a file that ends inside one was cut.
    const int64_t page_size = main.page_size != 0 ? main.page_size : kDefaultPageSize;
    // Records of a hashed file vary in length, so this test is for plain pages only. With pages of
    // 8192, a file of 20480 bytes leaves 4096 over and counts as cut.
    if (kind != kStorageKindHashed && page_size > 0 && back_end->stored_bytes() % page_size != 0)
      probe.cut_short = true;
    back_end->close();
  } catch (...) {
    // An engine error while probing: what was learnt stays.
  }
  return probe;
}

uint64_t storage::pages_read() { return g_pages_read.load(std::memory_order_relaxed); }
uint64_t storage::bytes_read() { return g_bytes_read.load(std::memory_order_relaxed); }

storage::storage(registry_loader_t* schema, const storage_params_t& params) {
  open_or_create(schema, params, nullptr);
}

// The given back end must not be opened beforehand: open_or_create opens it with the path and page
// size of the parameters.
storage::storage(registry_loader_t* schema, const storage_params_t& params,
                 std::unique_ptr<basic_io_t> back_end) {
  if (!back_end) raise_error(params.create ? "Can't create storage" : "Can't open storage");
  open_or_create(schema, params, std::move(back_end));
}

storage::storage(const sunvex::str_t& path, int32_t initial_page_count, int32_t buffer_count,
                 const uint8_t* key, int32_t key_length, uint32_t base_low, uint32_t base_high) {
  storage_params_t params;
  params.path = path;
  params.initial_page_count = initial_page_count;
  params.buffer_count = buffer_count;
  params.key = key;
  params.key_length = key_length;
  params.base = static_cast<int64_t>((uint64_t{base_high} << 32) | base_low);
  params.page_size = kDefaultPageSize;
  params.back_end_kind = kStorageKindPaged;
  params.tree_mode = 2;
  // This constructor creates a file and does not open one: a file already at the path raises an
  // error.
  params.create = true;
  open_or_create(nullptr, params, nullptr);
}

storage::~storage() {
  // After a successful close there is no back end left and this block is skipped. release_all may
  // still run again, as it works on emptied tables.
  if (back_end_) {
    try {
      close();
    } catch (...) {
      // A destructor reports nothing; what could not be written is lost.
    }
  }
  release_all();
}

void storage::add_ref() { refs_.fetch_add(1, std::memory_order_relaxed); }

void storage::release() {
  // fetch_sub returns the count before the decrement, so 1 marks the last reference. The acquire
  // and release order makes the other holders' writes visible before the object is destroyed.
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  try {
    // Closing here, and not in the destructor, lets a write error reach the caller. The object is
    // deleted on both paths, so the caller must not touch it after an error either.
    close();
  } catch (...) {
    delete this;
    throw;
  }
  delete this;
}

void storage::open_or_create(registry_loader_t* schema, const storage_params_t& params,
                             std::unique_ptr<basic_io_t> back_end) {
  path_ = params.path;
  tree_mode_ = params.tree_mode != 0 ? params.tree_mode : 2;
  buffer_count_ = params.buffer_count;
  try {
    if (back_end) {
      back_end_kind_ = params.back_end_kind == kStorageKindHashed ? kStorageKindHashed
                                                                  : kStorageKindPaged;
      base_ = params.create ? 0 : params.base;
    } else if (params.create) {
      back_end_kind_ = params.back_end_kind == kStorageKindHashed ? kStorageKindHashed
                                                                  : kStorageKindPaged;
      // A new file only: an existing one is never taken over by the create path.
      if (platform::file_exists(storage_file_path(path_.view())))
        raise_error("Can't create storage");
      prepare_storage_directory(path_.view());
      back_end = make_back_end(back_end_kind_);
    } else {
      int64_t base = 0;
      int32_t kind = kStorageKindNone;
      if (locate_storage_from(storage_file_path(path_.view()), params.scan_from, &base, &kind) != 0)
        raise_error("Can't open storage");
      // Base and kind come from what was found in the file. The caller's own values for them are
      // not used on this path.
      base_ = base;
      back_end_kind_ = kind;
      back_end = make_back_end(kind);
    }
    if (params.create) {
      if (!is_valid_page_size(params.page_size)) raise_error("Can't create storage");
      page_size_ = params.page_size;
      if (!back_end->open(path_.view(), page_size_, 0, true)) raise_error("Can't create storage");
      // The back end becomes a member only after it has opened. If opening fails, the local
      // pointer destroys it.
      back_end_ = std::move(back_end);
      create_file(params);
    } else {
      // The size asked for is only a first guess here, which open_file replaces by the one stored
      // in the main page.
      page_size_ = is_valid_page_size(params.page_size) ? params.page_size : kDefaultPageSize;
      if (!back_end->open(path_.view(), page_size_, base_, false))
        raise_error("Can't open storage");
      back_end_ = std::move(back_end);
      open_file(params);
      // The order matters: open_file sets the page size, the page limit and the key that every
      // chain read needs, and the registry supplies the roots for the remap table and the free
      // list.
      load_registry(schema);
      load_remap();
      load_free_list();
    }
  } catch (...) {
    release_all();
    throw;
  }
}

void storage::create_file(const storage_params_t& params) {
  read_only_ = false;
  // Opening with create can leave the back end a reader, so it is made a writer before the first
  // page goes out.
  back_end_->make_writable();
  scratch_.assign(page_size_, 0);

  const uint32_t pages = static_cast<uint32_t>(std::max(params.initial_page_count, 1));
  std::vector<uint8_t> zero(page_size_, 0);
  // Writing only the last page makes a plain file long enough for all of them: 16 pages of 8192
  // bytes give 131072 bytes by writing page 15. Page 0 gets its real content from save_state
  // below.
  if (!back_end_->write_page(pages - 1, zero.data(), 0))
    raise_error("storage::Can't write main page");
  BitString::resize(free_, pages);
  if (BitString::count(free_) != pages) raise_error("storage::Can't create freelist");
  // Page 0 stays in use as the main page and the rest become free. With 16 pages, these are pages
  // 1 to 15.
  if (pages > 1) BitString::flip_range(free_, 1, pages - 1);

  // Both sections must be registered before the first save, because load_registry refuses a file
  // that lacks either of them.
  free_list_entry_ = add_section(&free_list_section_);
  if (free_list_entry_ == nullptr) raise_error("storage::Can't create freelist");
  remap_entry_ = add_section(&remap_section_);
  if (remap_entry_ == nullptr) raise_error("storage::Can't create remap");

  storage_id_ = new_storage_id();
  // The id goes into the key setup, so it has to be chosen first; open_file passes the stored id
  // in the same way.
  cipher_.set_vendor_key(storage_id_, params.key, params.key_length);

  save_state();
}

void storage::open_file(const storage_params_t& params) {
  // Only the permission is settled here. The back end remains a reader until the first write calls
  // make_writable.
  read_only_ = !params.opens_writable();
  // The main page is no longer than the file that holds it, and mostly one page of the size
  // asked for: it is read into a buffer of that size first, then into buffers twice as
  // large while the back end says the page does not fit (a larger stored page size), so
  // that opening a large file does not allocate and clear the largest page there can be.
  const auto most =
      static_cast<int32_t>(std::clamp<int64_t>(back_end_->stored_bytes(), kMinPageSize, kMaxPageSize));
  int32_t capacity = std::clamp(page_size_, kMinPageSize, most);
  std::vector<uint8_t> image;
  int32_t length = 0;
  // At most log2(kMaxPageSize / kMinPageSize) + 1 reads.
  for (;;) {
    image.assign(static_cast<size_t>(capacity), 0);
    if (back_end_->read_page(0, image.data(), capacity, &length) && length >= 0 && length <= capacity) break;
    if (capacity >= most) raise_error("storage::illegal file version");
    capacity = capacity > most / 2 ? most : capacity * 2;
  }
  main_page_t main;
  if (decode_main_page(image.data(), static_cast<size_t>(length), &main) !=
      main_page_status::ok)
    raise_error("storage::illegal file version");
  // A stored size of 0 keeps the size the file was opened with.
  if (main.page_size != 0) {
    if (!is_valid_page_size(main.page_size)) raise_error("storage::illegal file version");
    page_size_ = static_cast<int32_t>(main.page_size);
  }
  // write_page copies whole pages into this buffer, so it is sized once the page size is final.
  scratch_.assign(page_size_, 0);

  // What the file really holds bounds every page number read from it, whichever back end
  // holds the pages and however it was opened (a stored free list may claim anything).
  page_limit_ = back_end_->page_bound();

  storage_id_ = main.storage_id;
  cipher_.set_vendor_key(storage_id_, params.key, params.key_length);
  // A wrong key is noticed here, before any enciphered page is read and taken for damaged data.
  if (cipher_.check_value() != main.check_value) raise_error("storage::illegal vendor key");
  registry_root_ = main.registry_root;
  second_root_ = main.second_root;
}

void storage::load_registry(registry_loader_t* schema) {
  std::vector<uint8_t> bytes;
  if (registry_root_ != 0 && read_chain(registry_root_, bytes) != 0)
    raise_error("storage::Can't load registry");
  auto records = decode_registry(bytes);
  for (auto& record : records) {
    if (!page_in_range(record.root)) raise_error("storage::Can't load registry");
    auto entry = std::make_unique<registry_entry_t>();
    entry->name = std::move(record.name);
    entry->kind = record.kind;
    entry->root.committed_root = record.root;
    entry->third = record.third;
    entry->owner = this;
    bool taken = false;
    if (!record.body.empty() && schema != nullptr) {
      span_stream_t body(record.body);
      // The loader may take over the body. If it declines, the raw bytes stay in the entry, and
      // save_registry writes them back unchanged.
      taken = schema->load_registry_object(*entry, static_cast<int32_t>(record.body.size()),
                                           body);
    }
    if (!taken) entry->body = std::move(record.body);
    // The name table holds plain pointers. They stay valid while registry_ grows, because each
    // entry is allocated on its own. Of several entries with one name, the first is the one found.
    names_.emplace(entry->name, entry.get());
    registry_.push_back(std::move(entry));
  }
  // Every section has a page of its own: two entries naming one root page (or an entry
  // naming the registry's page) contradict each other, and reading one section through
  // another's pages would answer with the other's values. A root of 0 is no page.
  std::unordered_set<uint32_t> roots;
  roots.reserve(registry_.size());
  for (const auto& entry : registry_) {
    const uint32_t root = entry->root.committed_root;
    if (root != 0 && (root == registry_root_ || !roots.insert(root).second))
      raise_error("storage::Can't load registry");
  }
  free_list_entry_ = entry_named(u"freelist");
  remap_entry_ = entry_named(u"remap");
  // Every file the storage writes registers its free list (a chain) and its remap table:
  // a registry without them lost entries (a damaged count that still decodes).
  if (free_list_entry_ == nullptr || free_list_entry_->root.committed_root == 0 || remap_entry_ == nullptr)
    raise_error("storage::Can't load registry");
}

void storage::load_remap() {
  if (remap_entry_ == nullptr || remap_entry_->root.committed_root == 0) return;
  std::vector<uint8_t> bytes;
  if (read_chain(remap_entry_->root.committed_root, bytes) != 0)
    raise_error("storage::Can't load remap");
  for (const auto& [logical, physical] : decode_remap(bytes)) {
    if (!page_in_range(logical) || !page_in_range(physical))
      raise_error("storage::Can't load remap");
    // A logical page listed twice keeps its last pair.
    remap_[logical] = physical;
  }
}

void storage::load_free_list() {
  if (free_list_entry_ == nullptr || free_list_entry_->root.committed_root == 0) return;
  std::vector<uint8_t> bytes;
  if (read_chain(free_list_entry_->root.committed_root, bytes) != 0)
    raise_error("storage::Can't load freelist");
  // Decoding comes before the old bits are freed, so an error here leaves free_ intact for
  // release_all.
  BitString* bits = decode_free_list(bytes);
  BitString::free(free_);
  free_ = bits;
}

void storage::release_all() {
  // Cached pages refer to their trees' layouts: they go first.
  if (cache_) cache_->drop_buffers();
  for (auto& [root, slot] : trees_) {
    if (slot.dispose != nullptr) slot.dispose(slot.tree);
  }
  trees_.clear();
  dispose_layouts();
  // The view is cleared before the cache is destroyed, so that the unlocked path of page_cache
  // does not hand out its pointer afterwards.
  cache_view_.store(nullptr, std::memory_order_release);
  cache_.reset();
  names_.clear();
  registry_.clear();
  free_list_entry_ = nullptr;
  remap_entry_ = nullptr;
  remap_.clear();
  BitString::free(free_);
  page_limit_ = 0;
  // -1 means "not asked yet", so the next stored_bytes call on a read-only storage would ask the
  // back end again.
  stored_bytes_ = -1;
  if (back_end_) {
    back_end_->close();
    back_end_.reset();
  }
  cipher_.clear();
}

bool storage::is_writable() const { return back_end_ != nullptr && back_end_->is_writable(); }

// Every method that changes pages or tables passes through here first. The file is reopened for
// the first write, and later calls only check the state.
void storage::make_writable() {
  platform::CriticalSectionLock hold(lock_);
  if (read_only_) raise_error("this file is read only");
  if (!back_end_) raise_error("storage::storage is closed");
  if (!back_end_->is_writable()) back_end_->make_writable();
}

void storage::set_vendor_key(const uint8_t* key, int32_t length) {
  platform::CriticalSectionLock hold(lock_);
  cipher_.set_vendor_key(storage_id_, key, length);
}

// The buffer must hold page_size_ bytes whatever the stored length is. It may be changed even when
// -1 is returned.
int storage::read_page(uint32_t page, uint8_t* image) {
  platform::CriticalSectionLock hold(lock_);
  if (!back_end_) return -1;
  int32_t length = 0;
  if (!back_end_->read_page(page, image, page_size_, &length)) return -1;
  if (length < kPageHeaderSize || length > page_size_) return -1;
  // The keystream is positional: deciphering the whole buffer restores the stored prefix.
  // What lies beyond the stored bytes is then cleared.
  cipher_.apply(page, image, static_cast<size_t>(page_size_));
  if (length < page_size_) std::memset(image + length, 0, page_size_ - length);
  // The header is enciphered with the rest of the page, so its words can be converted only after
  // deciphering.
  header_to_host(image);
  // Callers copy `used` bytes from behind the header, as read_chain does. This check keeps those
  // copies inside the image.
  if (read_host_header(image).used > static_cast<uint32_t>(payload_size())) return -1;
  g_pages_read.fetch_add(1, std::memory_order_relaxed);
  g_bytes_read.fetch_add(static_cast<uint64_t>(length), std::memory_order_relaxed);
  return 0;
}

int storage::write_page(uint32_t page, const uint8_t* image) {
  platform::CriticalSectionLock hold(lock_);
  make_writable();
  const page_header_t header = read_host_header(image);
  if (header.used > static_cast<uint32_t>(payload_size())) return -1;
  // The caller's image stays in host order and in clear, because conversion and enciphering work
  // on a copy. The copy buffer is shared by all writes, which is one reason for holding the lock.
  std::memcpy(scratch_.data(), image, page_size_);
  header_to_disk(scratch_.data());
  cipher_.apply(page, scratch_.data(), static_cast<size_t>(page_size_));
  const bool written =
      back_end_->write_page(page, scratch_.data(), static_cast<int32_t>(header.used));
  return written ? 0 : -1;
}

// Prefers the lowest free page and extends the file only when there is none. A reused page keeps
// its old bytes until the caller writes it.
uint32_t storage::alloc_page() {
  platform::CriticalSectionLock hold(lock_);
  make_writable();
  const int64_t free_page = BitString::find_next(free_, 0, true);
  uint32_t page;
  // Page 0 is the main page and never counts as free, so 0 and negative results both mean that
  // nothing was found.
  if (free_page > 0) {
    page = static_cast<uint32_t>(free_page);
  } else {
    page = back_end_->append_page(BitString::count(free_));
    if (page == 0) raise_error("storage::Can't allocate page");
  }
  if (!BitString::clear(free_, page)) raise_error("storage::Can't allocate page");
  return page;
}

// Only the bit changes, the page's content stays. Page 0 is refused, because alloc_page must not
// hand out the main page.
int storage::free_page(uint32_t page) {
  platform::CriticalSectionLock hold(lock_);
  if (page == 0 || page > BitString::count(free_)) return -1;
  make_writable();
  return BitString::set(free_, page) ? 0 : -1;
}

// The reverse of free_page: takes one particular page out of the free list, where alloc_page would
// choose a page itself.
int storage::use_page(uint32_t page) {
  platform::CriticalSectionLock hold(lock_);
  if (page == 0 || page > BitString::count(free_)) return -1;
  make_writable();
  return BitString::clear(free_, page) ? 0 : -1;
}

bool storage::is_page_free(uint32_t page) const {
  platform::CriticalSectionLock hold(lock_);
  return BitString::get(free_, page);
}

bool storage::names_committed_root(uint32_t page) const {
  platform::CriticalSectionLock hold(lock_);
  // Entries without a page have a root of 0, so page 0 would otherwise match them.
  if (page == 0) return false;
  for (const auto& entry : registry_)
    if (entry->root.committed_root == page) return true;
  return false;
}

uint32_t storage::free_list_count() const {
  platform::CriticalSectionLock hold(lock_);
  return BitString::count(free_);
}

uint32_t storage::page_count() const {
  platform::CriticalSectionLock hold(lock_);
  return page_bound();
}

uint32_t storage::page_bound() const {
  if (read_only_) return page_limit_;
  // A file this storage created has a bit for every page it ever allocated; a file opened
  // for writing holds at least the pages it held then, and every page added since has a bit.
  return std::max<uint32_t>(page_limit_, BitString::count(free_));
}

int64_t storage::stored_bytes() const {
  platform::CriticalSectionLock hold(lock_);
  if (!back_end_) return 0;
  if (!read_only_) return back_end_->stored_bytes();
  // A storage opened read-only does not change its file, so the size is asked for once and kept.
  if (stored_bytes_ < 0) stored_bytes_ = back_end_->stored_bytes();
  return stored_bytes_;
}

// Appends the pages in chain order. On failure `pages` still holds the part that could be read,
// which free_chain uses. A chain 5, 6, 5 returns false with 5 and 6 in the list.
bool storage::chain_pages(uint32_t first, std::vector<uint32_t>& pages) {
  std::unordered_set<uint32_t> seen;
  std::vector<uint8_t> image(page_size_);
  for (uint32_t page = first; page != 0;) {
    if (!page_in_range(page) || !seen.insert(page).second) return false;
    if (read_page(page, image.data()) != 0) return false;
    pages.push_back(page);
    page = read_host_header(image.data()).next;
  }
  return true;
}

// Appends to `out` without clearing it. A first page of 0 is an empty chain and succeeds; after a
// failure `out` may hold the payload of the pages before the bad one.
int storage::read_chain(uint32_t first, std::vector<uint8_t>& out) {
  platform::CriticalSectionLock hold(lock_);
  if (!back_end_) return -1;
  std::unordered_set<uint32_t> seen;
  std::vector<uint8_t> image(page_size_);
  for (uint32_t page = first; page != 0;) {
    // A link to a page the file does not have, or back into the chain, ends the read.
    if (!page_in_range(page) || !seen.insert(page).second) return -1;
    if (read_page(page, image.data()) != 0) return -1;
    const page_header_t header = read_host_header(image.data());
    out.insert(out.end(), image.begin() + kPageHeaderSize,
               image.begin() + kPageHeaderSize + header.used);
    page = header.next;
  }
  return 0;
}

// Collects the whole chain before writing, so a damaged chain leaves the stream untouched.
int storage::read_chain(uint32_t first, sess_t& out) {
  std::vector<uint8_t> bytes;
  if (read_chain(first, bytes) != 0) return -1;
  if (!bytes.empty() && out.write(bytes.data(), bytes.size()) != bytes.size()) return -1;
  return 0;
}

// Returns the first page, which the caller stores as its root. Only `first` is reused, all later
// pages are newly allocated. With pages of 512 bytes the payload is 496, so 1000 bytes fill pages
// with 496, 496 and 8 bytes.
uint32_t storage::write_chain(uint32_t first, page_kind kind, std::span<const uint8_t> bytes) {
  platform::CriticalSectionLock hold(lock_);
  if (bytes.empty()) return 0;
  make_writable();
  const size_t payload = static_cast<size_t>(payload_size());
  std::vector<uint8_t> image(page_size_);
  const uint32_t head = first != 0 ? first : alloc_page();
  uint32_t page = head;
  uint32_t previous = 0;
  for (size_t offset = 0; offset < bytes.size();) {
    const size_t n = std::min(payload, bytes.size() - offset);
    const bool last = offset + n == bytes.size();
    // A page is written once its successor's number is known.
    const uint32_t next = last ? 0 : alloc_page();
    std::fill(image.begin(), image.end(), 0);
    write_host_header(image.data(),
                      {static_cast<uint32_t>(kind), static_cast<uint32_t>(n), next, previous});
    std::memcpy(image.data() + kPageHeaderSize, bytes.data() + offset, n);
    if (write_page(page, image.data()) != 0) raise_error("storage::Can't write chain");
    previous = page;
    page = next;
    offset += n;
  }
  return head;
}

// Writes new bytes into the pages a chain already has, so its root stays the same, and returns how
// many pages had to be added. The chain is never shortened: pages beyond the data stay linked with
// 0 used bytes.
uint32_t storage::rewrite_chain(uint32_t first, std::span<const uint8_t> bytes) {
  platform::CriticalSectionLock hold(lock_);
  make_writable();
  std::vector<uint32_t> pages;
  // Every link must be readable before anything is overwritten. A first page of 0 gives an empty
  // list and raises as well.
  if (!chain_pages(first, pages) || pages.empty()) raise_error("storage::Can't write chain");
  std::vector<uint8_t> image(page_size_);
  if (read_page(first, image.data()) != 0) raise_error("storage::Can't write chain");
  // The whole kind word is kept, so the rewritten pages have the same kind and flag as the first
  // page had.
  const uint32_t kind_word = read_host_header(image.data()).kind_word;

  const size_t payload = static_cast<size_t>(payload_size());
  uint32_t appended = 0;
  while (pages.size() < chain_page_count(bytes.size(), static_cast<uint32_t>(payload))) {
    pages.push_back(alloc_page());
    ++appended;
  }
  for (size_t k = 0; k < pages.size(); ++k) {
    // Limiting the offset keeps the subtraction below from wrapping. With a payload of 496 and 400
    // bytes, page 0 gets 400 bytes, and page 1 has offset 400 and length 0.
    const size_t offset = std::min(k * payload, bytes.size());
    const size_t n = std::min(payload, bytes.size() - offset);
    std::fill(image.begin(), image.end(), 0);
    write_host_header(image.data(), {kind_word, static_cast<uint32_t>(n),
                                     k + 1 < pages.size() ? pages[k + 1] : 0,
                                     k > 0 ? pages[k - 1] : 0});
    std::memcpy(image.data() + kPageHeaderSize, bytes.data() + offset, n);
    if (write_page(pages[k], image.data()) != 0) raise_error("storage::Can't write chain");
  }
  return appended;
}

void storage::free_chain(uint32_t first) {
  platform::CriticalSectionLock hold(lock_);
  if (first == 0) return;
  make_writable();
  std::vector<uint32_t> pages;
  chain_pages(first, pages);  // a damaged tail stays allocated
  for (uint32_t page : pages) BitString::set(free_, page);
}

uint32_t storage::remapped(uint32_t page) const {
  platform::CriticalSectionLock hold(lock_);
  auto it = remap_.find(page);
  return it == remap_.end() ? 0 : it->second;
}

// Mapping a page to itself removes its pair. An existing pair is not replaced: after (7, 20), the
// call (7, 21) returns false, and (7, 7) removes the pair and returns true.
bool storage::remap_page(uint32_t page, uint32_t physical) {
  platform::CriticalSectionLock hold(lock_);
  make_writable();
  if (page == physical) return remap_.erase(page) > 0;
  return remap_.emplace(page, physical).second;
}

std::vector<std::pair<uint32_t, uint32_t>> storage::remap_pairs() const {
  platform::CriticalSectionLock hold(lock_);
  std::vector<std::pair<uint32_t, uint32_t>> pairs(remap_.begin(), remap_.end());
  // Sorting makes the stored table independent of the order in which the map yields its pairs.
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

registry_entry_t* storage::entry_named(const char16_t* name) const {
  if (name == nullptr) return nullptr;
  auto it = names_.find(name);
  return it == names_.end() ? nullptr : it->second;
}

registry_entry_t* storage::find_section(const char16_t* name) {
  platform::CriticalSectionLock hold(lock_);
  return entry_named(name);
}

// The returned entry belongs to the storage and is valid until it is removed or the storage
// closes. It reaches the file with the next save.
registry_entry_t* storage::add_section(sect_info_t* section) {
  platform::CriticalSectionLock hold(lock_);
  if (section == nullptr || section->section_name() == nullptr) return nullptr;
  make_writable();
  auto entry = std::make_unique<registry_entry_t>();
  entry->name = section->section_name();
  entry->kind = section->section_kind();
  // save_registry calls this object to write the body, so it must live as long as its entry.
  entry->section = section;
  entry->owner = this;
  registry_entry_t* added = entry.get();
  names_.emplace(added->name, added);
  registry_.push_back(std::move(entry));
  return added;
}

void storage::remove_section(registry_entry_t* entry) {
  platform::CriticalSectionLock hold(lock_);
  auto it = std::find_if(registry_.begin(), registry_.end(),
                         [&](const auto& e) { return e.get() == entry; });
  // A pointer that is not in the registry is ignored, before anything reads through it.
  if (it == registry_.end()) return;
  make_writable();
  auto named = names_.find(entry->name);
  // The name may lead to another entry with the same name, whose table record must then stay.
  if (named != names_.end() && named->second == entry) {
    names_.erase(named);
    // Another entry of the same name, if any, is found from now on.
    for (const auto& other : registry_) {
      if (other.get() != entry && other->name == entry->name) {
        names_.emplace(other->name, other.get());
        break;
      }
    }
  }
  if (free_list_entry_ == entry) free_list_entry_ = nullptr;
  if (remap_entry_ == entry) remap_entry_ = nullptr;
  // Erasing destroys the entry, so it comes after the last use of its name. The pages below its
  // root are not freed here.
  registry_.erase(it);
}

std::vector<const registry_entry_t*> storage::sections() const {
  platform::CriticalSectionLock hold(lock_);
  std::vector<const registry_entry_t*> list;
  list.reserve(registry_.size());
  for (const auto& entry : registry_) list.push_back(entry.get());
  return list;
}

// Chooses the root a transaction may see. With committed root 12 and private root 30 owned by A, A
// gets 30 and others get 12. With private root 0, A gets 12 and others get 0. Without an owner
// everyone gets the committed root.
uint32_t storage::visible_root(const root_desc_t& root, const server_trx* trx) {
  if (root.owner != nullptr && root.owner == trx && root.private_root != 0)
    return root.private_root;
  if (root.owner != nullptr && root.owner != trx && root.private_root == 0) return 0;
  return root.committed_root;
}

void storage::register_tree(uint32_t root, ABTreeEntry* tree, tree_dispose_fn dispose) {
  platform::CriticalSectionLock hold(lock_);
  trees_[root] = {tree, dispose};
}

void storage::unregister_tree(uint32_t root, ABTreeEntry* tree) {
  platform::CriticalSectionLock hold(lock_);
  auto it = trees_.find(root);
  // An unknown root is no error: close empties the table before it disposes of the trees, so a
  // tree that unregisters itself at that point finds nothing.
  if (it == trees_.end()) return;
  if (it->second.tree != tree) raise_error("mismatched tree in unregister");
  trees_.erase(it);
}

ABTreeEntry* storage::find_tree(uint32_t root) const {
  platform::CriticalSectionLock hold(lock_);
  auto it = trees_.find(root);
  return it == trees_.end() ? nullptr : it->second.tree;
}

// Registering the same layout again changes nothing, since disposing of it would destroy the one
// in use. A different layout takes the slot first, and only then is the old one disposed of, so a
// lookup from its disposer finds the new one.
void storage::register_aggr(uint32_t root, aggr_t* layout, aggr_dispose_fn dispose) {
  platform::CriticalSectionLock hold(lock_);
  auto [it, added] = layouts_.try_emplace(root, aggr_slot_t{layout, dispose});
  if (!added && it->second.layout != layout) {
    const aggr_slot_t old = it->second;
    it->second = aggr_slot_t{layout, dispose};
    if (old.dispose != nullptr) old.dispose(old.layout);
  }
}

// Hands the layout back to the caller without running its disposer, so the caller owns it from
// then on.
aggr_t* storage::unregister_aggr(uint32_t root, const aggr_t* layout) {
  platform::CriticalSectionLock hold(lock_);
  auto it = layouts_.find(root);
  if (it == layouts_.end()) return nullptr;
  if (it->second.layout != layout) raise_error("mismatched aggr in unregister");
  aggr_t* owned = it->second.layout;
  layouts_.erase(it);
  return owned;
}

aggr_t* storage::find_aggr(uint32_t root) const {
  platform::CriticalSectionLock hold(lock_);
  auto it = layouts_.find(root);
  return it == layouts_.end() ? nullptr : it->second.layout;
}

void storage::dispose_layouts() {
  // The table is moved out first, so a disposer that calls back into the layout methods cannot
  // disturb the loop.
  auto layouts = std::move(layouts_);
  layouts_.clear();
  for (auto& [root, slot] : layouts) {
    if (slot.dispose != nullptr) slot.dispose(slot.layout);
  }
}

// The acquire load pairs with the release store below, so a caller that skips the lock sees a
// finished cache. The test under the lock keeps two first callers from making two caches; later
// calls ignore `make`.
page_cache_t& storage::page_cache(page_cache_factory_fn make) {
  if (page_cache_t* cache = cache_view_.load(std::memory_order_acquire)) return *cache;
  platform::CriticalSectionLock hold(lock_);
  if (!cache_) {
    cache_ = make(*this, buffer_count_);
    cache_view_.store(cache_.get(), std::memory_order_release);
  }
  return *cache_;
}

// With in_place false the old chain is freed and a new one is written, which gives a new root.
// With in_place true the same pages are rewritten, because the registry already names that root.
void storage::save_free_list(bool in_place) {
  if (free_list_entry_ == nullptr) return;
  uint32_t& root = free_list_entry_->root.committed_root;
  if (!in_place) {
    free_chain(root);
    root = 0;
    memses_t out;
    encode_free_list(free_, out);
    // Allocating this chain clears further bits after they were encoded, so what is stored here is
    // out of date until the in-place pass.
    root = write_chain(0, page_kind::free_list, stream_bytes(out));
    return;
  }
  if (root == 0) return;
  // Extending the chain allocates pages, which changes the bits being written: write again
  // until a pass needs no new page.
  for (;;) {
    memses_t out;
    encode_free_list(free_, out);
    // An added page brings far more room than the bit that describes it, so a later pass fits.
    if (rewrite_chain(root, stream_bytes(out)) == 0) break;
  }
}

void storage::save_remap(bool in_place) {
  if (remap_entry_ == nullptr) return;
  uint32_t& root = remap_entry_->root.committed_root;
  if (remap_.empty()) {
    // Not written; the old chain goes, so removed pairs never come back at the next open.
    if (!in_place && root != 0) {
      free_chain(root);
      root = 0;
    }
    return;
  }
  memses_t out;
  encode_remap(remap_pairs(), out);
  const auto bytes = stream_bytes(out);
  if (!in_place) {
    free_chain(root);
    root = 0;
    root = write_chain(0, page_kind::remap, bytes);
  } else if (root != 0) {
    rewrite_chain(root, bytes);
  }
}

// Stores the roots as they stand now, so the new chains of the free list and the remap table must
// have been written before.
void storage::save_registry() {
  std::vector<const registry_entry_t*> order;
  for (const auto& entry : registry_) order.push_back(entry.get());
  // The stable sort keeps entries of equal kind in the order in which they were registered.
  std::stable_sort(order.begin(), order.end(),
                   [](const registry_entry_t* a, const registry_entry_t* b) {
                     return a->kind < b->kind;
                   });
  memses_t out;
  write_registry_count(out, static_cast<uint32_t>(order.size()));
  for (const registry_entry_t* entry : order) {
    // The section object writes its body once into a scratch stream, which gives the
    // length written before it; entries without one keep their raw body.
    const bool object_body = entry->section != nullptr && entry->section->has_body();
    std::vector<uint8_t> body;
    if (object_body) {
      memses_t scratch;
      entry->section->write_body(scratch);
      body = stream_bytes(scratch);
    }
    write_registry_entry(out, entry->name, entry->kind, entry->root.committed_root,
                         entry->third, object_body ? body : entry->body);
  }
  free_chain(registry_root_);
  registry_root_ = 0;
  // The file refers to the new chain only once write_main_page has stored this root.
  registry_root_ = write_chain(0, page_kind::registry, stream_bytes(out));
}

void storage::write_main_page() {
  make_writable();
  main_page_t main;
  main.registry_root = registry_root_;
  main.second_root = second_root_;
  main.check_value = cipher_.check_value();
  main.storage_id = storage_id_;
  main.page_size = static_cast<uint32_t>(page_size_);
  std::vector<uint8_t> image(page_size_);
  // The image is already in disk order and page 0 is never enciphered, so it goes straight to the
  // back end and not through write_page.
  encode_main_page(main, image.data(), image.size());
  if (!back_end_->write_page(0, image.data(), static_cast<int32_t>(kMainPageUsed)))
    raise_error("storage::Can't write main page");
}

bool storage::checkpoint() {
  platform::CriticalSectionLock hold(lock_);
  // A back end that is still a reader has had no write since opening, so there is nothing to save.
  if (read_only_ || !is_writable()) return false;
  // Cached pages go out first, so that whatever flushing does to the free list is part of the
  // state saved next.
  if (cache_) cache_->flush_dirty();
  save_state();
  return true;
}

// The first pass gives the free list and the remap table their new roots, which save_registry then
// stores. The second rewrites both in place, because writing the chains has changed the free list.
// The main page follows last, as it holds the new registry root.
void storage::save_state() {
  // The order is fixed: every save allocates pages and so changes the free list.
  save_free_list(false);
  save_remap(false);
  save_registry();
  save_free_list(true);
  save_remap(true);
  write_main_page();
  back_end_->sync();
}

// Runs in three steps: save and empty the cache under the lock, end the trees without it, then
// save again and release everything. A second call finds no back end and returns.
void storage::close() {
  std::unordered_map<uint32_t, tree_slot_t> trees;
  std::exception_ptr failed;
  {
    platform::CriticalSectionLock hold(lock_);
    if (!back_end_) return;
    try {
      checkpoint();
      if (cache_) cache_->drop_buffers();
    } catch (...) {
      // The error is kept and not thrown at once, so that the trees are still disposed of before
      // it reaches the caller.
      failed = std::current_exception();
    }
    // Taking the table out lets the loop below run without the lock, while other calls find no
    // trees any more.
    trees.swap(trees_);
  }
  // The trees end outside the storage lock: each takes its own lock and then the
  // storage's, the order every tree operation keeps.
  for (auto& [root, slot] : trees) {
    if (slot.dispose != nullptr) slot.dispose(slot.tree);
  }
  platform::CriticalSectionLock hold(lock_);
  if (failed) {
    release_all();
    std::rethrow_exception(failed);
  }
  try {
    dispose_layouts();
    // Disposers may still have changed pages or sections after the checkpoint, so the state is
    // saved once more.
    if (!read_only_ && is_writable()) save_state();
  } catch (...) {
    release_all();
    throw;
  }
  release_all();
}

}  // namespace qzd

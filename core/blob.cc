/*
 * Implements the copy-on-write byte buffer: handles point to a counted record, and changes to the
 * bytes or their size go through a record that a single handle holds. `ensure_private` is the
 * centre of this: it grows a sole owner's block in place of copying the record, and otherwise
 * builds a fresh record before dropping the old one. `buffer` marks the record unshareable while
 * its pointer is in use, which turns later copies into real copies until `release_buffer`. Each
 * record remembers its allocator, since it may outlive the handle that made it.
 */
#include "core/blob.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <utility>

namespace sunvex {
namespace {

// The release store pairs with the acquire load below, so a thread that sees the pointer also sees
// the allocator it points to fully set up.
std::atomic<BufferAllocator*> g_blob_default_allocator{nullptr};

BufferAllocator* resolve_blob_allocator(BufferAllocator* alloc) {
  if (alloc) return alloc;
  BufferAllocator* d = g_blob_default_allocator.load(std::memory_order_acquire);
  return d ? d : default_blob_allocator();
}

uint32_t checked_size(size_t n) {
  // A plain cast would turn a request for 2^32 + 5 bytes into 5. The limit also leaves 256 bytes
  // for the record header, so their sum still fits the 32-bit size an allocator takes.
  if (n > blob_data_t::kMaxCapacity) throw std::bad_alloc();
  return static_cast<uint32_t>(n);
}

void* blob_raw_alloc(BufferAllocator* alloc, size_t bytes) {
  if (!alloc) return ::operator new(bytes);
  void* p = alloc->alloc(static_cast<uint32_t>(bytes));
  if (!p) throw std::bad_alloc();
  return p;
}

void raw_free(BufferAllocator* alloc, void* p) {
  if (alloc) alloc->free(p);
  else ::operator delete(p);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Record

blob_data_t* blob_data_t::make(BufferAllocator* alloc, const void* data, uint32_t size, uint32_t capacity) {
  // One allocation holds the header and, directly behind it, the first block.
  blob_data_t* r = new (blob_raw_alloc(alloc, sizeof(blob_data_t) + capacity)) blob_data_t(alloc);
  r->bytes = capacity ? r->inline_block() : nullptr;
  r->capacity = capacity;
  r->size = size;
  if (data && size) std::memcpy(r->bytes, data, size);
  return r;
}

void blob_data_t::release() {
  if (--refcount != 0) return;
  // Read before the destructor runs, because the record's fields may not be used after it. An
  // inline block goes with the record and must not be freed separately.
  BufferAllocator* const a = alloc;
  if (bytes && bytes != inline_block()) raw_free(a, bytes);
  this->~blob_data_t();
  raw_free(a, this);
}

void blob_data_t::reserve(uint32_t n) {
  if (capacity >= n) return;
  auto* block = static_cast<uint8_t*>(blob_raw_alloc(alloc, n));
  // Copied before the old block is freed. If that block was inline, its space stays unused until
  // the record itself goes.
  if (size) std::memcpy(block, bytes, size);
  if (bytes && bytes != inline_block()) raw_free(alloc, bytes);
  bytes = block;
  capacity = n;
  shareable = 1;
}

// ---------------------------------------------------------------------------------------
// Handle

void blob_t::set_default_allocator(BufferAllocator* alloc) {
  g_blob_default_allocator.store(alloc, std::memory_order_release);
}

BufferAllocator* blob_t::get_default_allocator() { return resolve_blob_allocator(nullptr); }

blob_t::blob_t() noexcept : data_(nullptr), alloc_(resolve_blob_allocator(nullptr)) {}

blob_t::blob_t(BufferAllocator* alloc) noexcept : data_(nullptr), alloc_(resolve_blob_allocator(alloc)) {}

blob_t::blob_t(const void* bytes, size_t size, BufferAllocator* alloc) : data_(nullptr), alloc_(resolve_blob_allocator(alloc)) {
  if (!bytes || size == 0) return;
  const uint32_t n = checked_size(size);
  data_ = blob_data_t::make(alloc_, bytes, n, n);
}

blob_t::blob_t(size_t size, BufferAllocator* alloc) : data_(nullptr), alloc_(resolve_blob_allocator(alloc)) {
  if (size == 0) return;
  const uint32_t n = checked_size(size);
  data_ = blob_data_t::make(alloc_, nullptr, n, n);
}

blob_t::blob_t(const blob_t& other) : data_(nullptr), alloc_(other.alloc_) {
  if (!other.data_) return;
  if (other.data_->shareable) {
    ++other.data_->refcount;
    data_ = other.data_;
  } else if (other.data_->size) {
    // A writer may still hold a pointer into the source, so the bytes are copied, with the
    // capacity trimmed to the size in use.
    data_ = blob_data_t::make(alloc_, other.data_->bytes, other.data_->size, other.data_->size);
  }
}

blob_t::blob_t(blob_t&& other) noexcept : data_(other.data_), alloc_(other.alloc_) { other.data_ = nullptr; }

blob_t::~blob_t() {
  if (data_) data_->release();
}

blob_t& blob_t::operator=(const blob_t& other) {
  if (this == &other) return *this;
  if (!other.data_) {
    if (data_) data_->release();
    data_ = nullptr;
    return *this;
  }
  // Copying first means that a failed allocation leaves this handle as it was; after the swap,
  // `copy` releases the old record.
  blob_t copy(other);
  swap(copy);
  return *this;
}

blob_t& blob_t::operator=(blob_t&& other) noexcept {
  if (this == &other) return *this;
  if (data_) data_->release();
  data_ = std::exchange(other.data_, nullptr);
  if (data_) alloc_ = other.alloc_;  // as with a copy, an empty source leaves the allocator
  return *this;
}

void blob_t::swap(blob_t& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(alloc_, other.alloc_);
}

int blob_t::compare(const void* bytes, size_t n) const {
  if (!bytes) return empty() ? 0 : 1;
  if (empty()) return -1;
  const size_t own = data_->size;
  // Only the common length is compared, and the sizes settle a tie: {1, 2} against {1, 2, 3}
  // matches for 2 bytes and gives -1.
  const int c = std::memcmp(data_->bytes, bytes, std::min(own, n));  // unsigned bytes
  if (c != 0) return c > 0 ? 1 : -1;
  return own == n ? 0 : own < n ? -1 : 1;
}

bool blob_t::operator==(const blob_t& other) const {
  if (size() != other.size()) return false;
  return size() == 0 || std::memcmp(data_->bytes, other.data_->bytes, size()) == 0;
}

bool blob_t::operator<(const blob_t& other) const {
  // A cleared buffer can keep its block and so a non-null pointer, against which an empty handle
  // compares as -1. Without the first test two empty buffers could each be less than the other.
  return !other.empty() && compare(other.data(), other.size()) < 0;
}

void blob_t::clear(bool release) {
  if (!data_) return;
  // Setting the size to 0 in a shared record would empty the other handles too.
  if (release || data_->refcount != 1) {
    data_->release();
    data_ = nullptr;
  } else {
    data_->size = 0;
  }
}

void blob_t::ensure_private(uint32_t capacity) {
  if (data_ && data_->refcount == 1) {
    data_->reserve(capacity);
    return;
  }
  const uint32_t size = data_ ? data_->size : 0;
  // The capacity never falls below the old size, so all old bytes fit: shrinking a shared 10-byte
  // record to 4 copies 10 bytes, and `resize` then sets the size.
  blob_data_t* fresh = blob_data_t::make(alloc_, data_ ? data_->bytes : nullptr, size, std::max(capacity, size));
  if (data_) data_->release();
  data_ = fresh;
}

void blob_t::make_unique() {
  if (data_ && data_->refcount != 1) ensure_private(data_->size);
}

void blob_t::resize(size_t n) {
  if (n == 0 && !data_) return;
  const uint32_t size = checked_size(n);
  const bool was_shareable = !data_ || data_->shareable;
  ensure_private(size);
  data_->size = size;
  if (was_shareable) data_->shareable = 1;
}

void blob_t::reserve(size_t n) {
  const uint32_t capacity = checked_size(n);
  // A shared record with enough room stays shared; the copy is put off until something writes.
  if (data_ && data_->capacity >= capacity) return;
  const bool was_shareable = !data_ || data_->shareable;
  ensure_private(capacity);
  if (was_shareable) data_->shareable = 1;
}

uint8_t* blob_t::buffer() {
  // A handle without a record gets one of capacity 0, so the flag below has a place to live, but
  // the returned pointer is then null. Set the size before asking for the pointer.
  ensure_private(0);
  data_->shareable = 0;
  return data_->bytes;
}

void blob_t::release_buffer() {
  if (!data_) return;
  make_unique();
  data_->shareable = 1;
}

void blob_t::fill(uint8_t value) {
  if (!data_ || data_->size == 0) return;
  make_unique();
  std::memset(data_->bytes, value, data_->size);
}

}  // namespace sunvex

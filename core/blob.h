// Byte buffers: `sunvex::blob_t`, the value type for raw bytes (blob and raster values,
// shape buffers, images, archive payloads).
//
// Like `str_t`, a handle {record, allocator} over a shared copy-on-write record
// (`blob_data_t`), but the reference count is a plain integer: handles that share one record
// must stay on one thread. Copies share the record while it is shareable; `blob_t::buffer`
// hands out a write pointer and makes later copies copy the bytes until
// `blob_t::release_buffer`. Growth is exact (no growth factor): callers that append
// repeatedly reserve first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/buffer_allocator.h"

namespace sunvex {

// The shared record behind `blob_t` handles. A record made with bytes holds its first block
// in the same allocation; a block grown later is allocated on its own. Everything is released
// through the record's own allocator.
struct blob_data_t {
  uint8_t* bytes = nullptr;  // the block, or null when the capacity is 0
  uint32_t capacity = 0;     // size of the block in bytes
  uint32_t size = 0;         // bytes in use (at most capacity)
  int32_t refcount = 1;      // sharing handles; not atomic
  uint8_t shareable = 1;     // 0 while a write pointer from blob_t::buffer may be in use
  BufferAllocator* alloc;    // allocator of the record and its blocks; null: the global heap

  // The largest block a record takes (the record and its block fit in 32-bit sizes).
  static constexpr uint32_t kMaxCapacity = 0xFFFFFF00u;

  // A new record with a block of `capacity` bytes holding the first `size` bytes of `data`
  // (null: not initialised). Throws std::bad_alloc when memory cannot be had.
  static blob_data_t* make(BufferAllocator* alloc, const void* data, uint32_t size, uint32_t capacity);

  blob_data_t(const blob_data_t&) = delete;
  blob_data_t& operator=(const blob_data_t&) = delete;

  // Drops one reference; the last one frees the block and the record.
  void release();
  // Grows the block to exactly n bytes when it holds fewer, keeping the bytes in use; a grown
  // block is shareable.
  void reserve(uint32_t n);

 private:
  explicit blob_data_t(BufferAllocator* a) : alloc(a) {}
  ~blob_data_t() = default;
  uint8_t* inline_block() { return reinterpret_cast<uint8_t*>(this + 1); }
};

class blob_t {
 public:
  // Constructors take an optional allocator last; null means the byte-buffer default.
  blob_t() noexcept;
  explicit blob_t(BufferAllocator* alloc) noexcept;
  // Copies the bytes; null bytes or size 0 give no record.
  blob_t(const void* bytes, size_t size, BufferAllocator* alloc = nullptr);
  // A buffer of `size` bytes whose contents are not initialised.
  explicit blob_t(size_t size, BufferAllocator* alloc = nullptr);
  blob_t(const blob_t& other);
  blob_t(blob_t&& other) noexcept;
  ~blob_t();
  blob_t& operator=(const blob_t& other);
  blob_t& operator=(blob_t&& other) noexcept;
  void swap(blob_t& other) noexcept;

  // The process-wide allocator that handles made without one receive. Installed once at
  // start-up, before other threads exist.
  static void set_default_allocator(BufferAllocator* alloc);
  static BufferAllocator* get_default_allocator();

  uint32_t size() const { return data_ ? data_->size : 0; }
  bool empty() const { return !data_ || data_->size == 0; }
  // Read pointer to the bytes; null without a block.
  const uint8_t* data() const { return data_ ? data_->bytes : nullptr; }
  std::span<const uint8_t> view() const { return {data(), size()}; }

  // -1, 0 or 1: byte-wise unsigned, a shorter buffer first; null bytes give 1 (0 for an
  // empty buffer), and an empty buffer gives -1 against any non-null bytes.
  int compare(const void* bytes, size_t size) const;
  bool operator==(const blob_t& other) const;  // equal sizes and bytes; empties are equal
  bool operator<(const blob_t& other) const;   // false when the other is empty

  // Without `release` a sole owner keeps its block for reuse with size 0; a shared record,
  // or `release`, drops the reference and leaves the handle empty.
  void clear(bool release = false);
  // Replaces a shared record by a private copy made with the handle's allocator.
  void make_unique();
  // Sets the size to n, growing the block exactly when needed; new bytes are not
  // initialised. Keeps a set shareable flag set.
  void resize(size_t n);
  // Makes room for n bytes without changing the size.
  void reserve(size_t n);
  // Writable pointer to the bytes; the record stops being shareable.
  uint8_t* buffer();
  uint8_t* buffer_at(size_t offset) { return buffer() + offset; }
  // The caller has finished writing: copies may share the record again.
  void release_buffer();
  // Sets every byte in use to `value`.
  void fill(uint8_t value);

  // The record and allocator (for inspection).
  const blob_data_t* record() const { return data_; }
  BufferAllocator* allocator() const { return alloc_; }

 private:
  // Gives the handle a private record with a block of at least `capacity` bytes.
  void ensure_private(uint32_t capacity);

  blob_data_t* data_;
  BufferAllocator* alloc_;
};

}  // namespace sunvex

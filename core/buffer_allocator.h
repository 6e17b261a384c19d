// Buffer allocators: where the memory of string and byte-buffer records comes from.
//
// Two small families:
// - `BufferAllocator`, the three-operation interface that `str_t` and `blob_t` records call.
//   `ChildBufferAllocator` forwards to the C heap (the process-wide defaults),
//   `ArenaBufferAllocator` never frees single blocks (many small strings dropped together),
//   `PoolBufferAllocator` is a locked pool with per-block live counts.
// - The client/general pair `sunvex::ChildAllocator` / `sunvex::GeneralAllocator`: a general
//   allocator keeps a registry of up to 32 clients, and clients forward every request to it
//   naming themselves. `crt_general_allocator()` is the C-heap general allocator and
//   `default_allocator()` the client the core's containers allocate through.
//
// Lifetime: the process-wide allocators are created on first use and never destroyed, so
// strings in static storage can still free their records while the process exits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "platform/sync.h"

class BufferAllocator {
 public:
  // Returns `size` bytes, or null when no memory could be had.
  virtual void* alloc(uint32_t size) = 0;
  // Gives back a block obtained from `alloc` of this allocator; null is ignored.
  virtual void free(void* p) = 0;
  virtual ~BufferAllocator() = default;
};

namespace sunvex {

class GeneralAllocator;

// A client of a general allocator. Construction registers it with its parent (which may be
// null), destruction unregisters it.
class ChildAllocator {
 public:
  explicit ChildAllocator(GeneralAllocator* parent);
  virtual ~ChildAllocator();
  ChildAllocator(const ChildAllocator&) = delete;
  ChildAllocator& operator=(const ChildAllocator&) = delete;

  virtual void* alloc(uint32_t size) = 0;
  virtual void free(void* p) = 0;
  // Asks the client to give back what it caches; the argument is ignored.
  virtual int compact(int unused) = 0;
  // How much the client holds.
  virtual int in_use() = 0;

  GeneralAllocator* parent() const { return parent_; }

 private:
  GeneralAllocator* parent_;
};

// Forwards every request to its parent, naming itself as the client.
class BasicChildAllocator : public ChildAllocator {
 public:
  using ChildAllocator::ChildAllocator;
  void* alloc(uint32_t size) override;  // null without a parent
  void free(void* p) override;          // nothing without a parent
  int compact(int) override { return 0; }
  int in_use() override { return 0; }
};

class GeneralAllocator {
 public:
  virtual ~GeneralAllocator() = default;
  virtual void register_client(ChildAllocator* client) = 0;
  virtual void unregister_client(ChildAllocator* client) = 0;
  virtual void* alloc(ChildAllocator* client, uint32_t size) = 0;
  virtual void free(ChildAllocator* client, void* p) = 0;
  // Calls `compact(0)` on every registered client, in registration order.
  virtual void compact_clients() = 0;
};

// A general allocator with a registry of up to 32 clients, guarded by a critical section.
// A heap-allocated instance deletes itself when its last client unregisters; one made with
// `kImmortal` never does (the process-wide C-heap allocator is such a one).
class BaseGeneralAllocator : public GeneralAllocator {
 public:
  static constexpr int kMaxClients = 32;
  enum Lifetime { kDeleteWhenUnused, kImmortal };

  explicit BaseGeneralAllocator(Lifetime lifetime = kDeleteWhenUnused) : lifetime_(lifetime) {}

  // Appends the client; a 33rd and later registration is ignored.
  void register_client(ChildAllocator* client) override;
  // Removes the client (later entries move down). When the count drops to 0 and this
  // allocator is not immortal, it deletes itself after leaving the lock.
  void unregister_client(ChildAllocator* client) override;
  void compact_clients() override;

  int client_count() const;

 private:
  ChildAllocator* clients_[kMaxClients] = {};
  int32_t client_count_ = 0;
  mutable platform::CriticalSection lock_;
  Lifetime lifetime_;
};

// The C heap: `alloc` is malloc (a size of 0 gives null without calling it), `free` is free.
class CRTGeneralAllocator : public BaseGeneralAllocator {
 public:
  using BaseGeneralAllocator::BaseGeneralAllocator;
  void* alloc(ChildAllocator* client, uint32_t size) override;
  void free(ChildAllocator* client, void* p) override;
};

}  // namespace sunvex

// The process-wide C-heap general allocator (created on first use, never destroyed).
sunvex::CRTGeneralAllocator* crt_general_allocator();

// The client through which the core's containers allocate (created on first use, never
// destroyed).
sunvex::BasicChildAllocator* default_allocator();

// Creates the default allocators of strings and byte buffers and installs them. Runs
// during static initialisation; safe to call again (later calls change nothing). The
// record types also reach the defaults on first use, so no initialisation order matters.
void install_default_allocators();

// The process-wide defaults themselves (created on first use, never destroyed).
BufferAllocator* default_string_allocator();
BufferAllocator* default_blob_allocator();

// A buffer allocator over the C heap through its own client of `crt_general_allocator()`.
class ChildBufferAllocator : public BufferAllocator {
 public:
  ChildBufferAllocator();
  void* alloc(uint32_t size) override;
  void free(void* p) override;

 private:
  sunvex::BasicChildAllocator client_;
};

// Carves requests from 64 KiB blocks of the C heap and frees nothing until it is
// destroyed. Requests are rounded up to multiples of 8, so every result is 8-byte aligned
// (records hold pointers and atomic counts). A request that does not fit strictly below
// the space left opens a new block of max(request, 64 KiB) bytes. Not locked: one thread
// at a time.
class ArenaBufferAllocator : public BufferAllocator {
 public:
  static constexpr uint32_t kBlockSize = 65536;
  static constexpr uint32_t kAlignment = 8;

  ArenaBufferAllocator() = default;
  ~ArenaBufferAllocator() override;
  ArenaBufferAllocator(const ArenaBufferAllocator&) = delete;
  ArenaBufferAllocator& operator=(const ArenaBufferAllocator&) = delete;

  void* alloc(uint32_t size) override;
  void free(void*) override {}

  size_t block_count() const { return blocks_.size(); }
  uint32_t remaining() const { return remaining_; }
  // Size in bytes of the i-th block obtained.
  uint32_t block_size(size_t i) const { return blocks_[i].size; }

 private:
  struct Block {
    char* start;
    uint32_t size;
  };
  std::vector<Block> blocks_;
  char* current_ = nullptr;
  uint32_t current_size_ = 0;
  uint32_t remaining_ = 0;
};

// A locked pool of blocks of `block_size` bytes, each one C-heap allocation that starts with
// a header (`PoolBufferAllocator::kHeaderSize` bytes) followed by the space it hands out.
// Requests are aligned to 1 (below 4 bytes), 4 (4 to 7) or 16 bytes (8 and more); blocks are
// tried in list order; space inside a block is reused only when the whole block is freed,
// which happens as soon as its last allocation is given back.
class PoolBufferAllocator : public BufferAllocator {
 public:
  // The header of a pool block: four fields, laid out without padding on 64-bit as well.
  struct BlockHeader {
    char* cursor;          // first free byte
    BlockHeader* next;     // next block in the list
    int32_t live;          // allocations from this block not yet freed
    uint32_t size;         // whole block, header included
  };
  static constexpr uint32_t kHeaderSize = sizeof(BlockHeader);
  // Room kept for the worst alignment padding when a block is sized for a request.
  static constexpr uint32_t kAlignmentSlack = 16;

  explicit PoolBufferAllocator(uint32_t block_size);
  ~PoolBufferAllocator() override;
  PoolBufferAllocator(const PoolBufferAllocator&) = delete;
  PoolBufferAllocator& operator=(const PoolBufferAllocator&) = delete;

  // Null when the C heap has no block to give or the block size would pass 4 GiB.
  void* alloc(uint32_t size) override;
  void free(void* p) override;

  // The size of a new block made for a request of `size` bytes: `block_size`, or a whole
  // multiple of it when the request does not fit a normal block; 0 when it passes 4 GiB.
  uint64_t new_block_size(uint32_t size) const;

  struct BlockInfo {
    const char* start;
    uint32_t size;
    int32_t live;
  };
  // The blocks in list order (for inspection).
  std::vector<BlockInfo> blocks() const;

 private:
  BlockHeader* head_ = nullptr;
  uint32_t block_size_;
  mutable platform::CriticalSection lock_;
};

// A standard-library allocator over `default_allocator()`, for containers whose blocks come
// from the core allocator (the dash list of a pen, say).
template <class T>
struct core_allocator {
  using value_type = T;
  core_allocator() = default;
  template <class U>
  core_allocator(const core_allocator<U>&) {}
  T* allocate(size_t n) {
    if (n > UINT32_MAX / sizeof(T)) throw std::bad_alloc();
    void* p = default_allocator()->alloc(static_cast<uint32_t>(n * sizeof(T)));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { default_allocator()->free(p); }
  template <class U>
  friend bool operator==(const core_allocator&, const core_allocator<U>&) {
    return true;
  }
};

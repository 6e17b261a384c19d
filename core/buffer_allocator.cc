/*
 * Supplies memory for string and buffer records in three ways: forwarding to the C heap through
 * registered clients, carving from an arena, and carving from a locked pool of counted blocks. A
 * client registers with its general allocator on construction and then passes requests up to it.
 * The process-wide defaults are built on demand, each one pulling in the C-heap allocator it
 * depends on, and are installed during static initialisation. Arena memory comes back only with
 * the arena, while a pool block goes back to the heap when its live count reaches 0.
 */
#include "core/buffer_allocator.h"

#include <algorithm>
#include <cstdlib>

#include "core/blob.h"
#include "core/str.h"

namespace sunvex {

ChildAllocator::ChildAllocator(GeneralAllocator* parent) : parent_(parent) {
  if (parent_) parent_->register_client(this);
}

ChildAllocator::~ChildAllocator() {
  // May delete the parent when this was its last client, so the parent must not be used
  // afterwards.
  if (parent_) parent_->unregister_client(this);
}

void* BasicChildAllocator::alloc(uint32_t size) {
  return parent() ? parent()->alloc(this, size) : nullptr;
}

void BasicChildAllocator::free(void* p) {
  if (parent()) parent()->free(this, p);
}

void BaseGeneralAllocator::register_client(ChildAllocator* client) {
  platform::CriticalSectionLock hold(lock_);
  if (client_count_ < kMaxClients) clients_[client_count_++] = client;
}

void BaseGeneralAllocator::unregister_client(ChildAllocator* client) {
  bool now_unused = false;
  {
    platform::CriticalSectionLock hold(lock_);
    ChildAllocator** end = clients_ + client_count_;
    ChildAllocator** found = std::find(clients_, end, client);
    // A client that was turned away by a full registry is not found here, so it leaves the count
    // alone.
    if (found == end) return;
    std::copy(found + 1, end, found);
    clients_[--client_count_] = nullptr;
    now_unused = client_count_ == 0;
  }
  // Runs outside the inner scope because the lock is a member: deleting while it is held would
  // destroy it before its release.
  if (now_unused && lifetime_ == kDeleteWhenUnused) delete this;
}

void BaseGeneralAllocator::compact_clients() {
  platform::CriticalSectionLock hold(lock_);
  for (int i = 0; i < client_count_; ++i) clients_[i]->compact(0);
}

int BaseGeneralAllocator::client_count() const {
  platform::CriticalSectionLock hold(lock_);
  return client_count_;
}

void* CRTGeneralAllocator::alloc(ChildAllocator*, uint32_t size) {
  return size == 0 ? nullptr : std::malloc(size);
}

void CRTGeneralAllocator::free(ChildAllocator*, void* p) {
  if (p) std::free(p);
}

}  // namespace sunvex

// The process-wide objects are made on first use and deliberately never destroyed: strings
// and buffers in static storage of any translation unit may release their records during
// exit, after destructors of function-local statics would have run.

sunvex::CRTGeneralAllocator* crt_general_allocator() {
  // Immortal because the static pointer outlives its clients; if the last one leaving deleted the
  // object, later callers would get a dangling pointer.
  static auto* const instance = new sunvex::CRTGeneralAllocator(sunvex::BaseGeneralAllocator::kImmortal);
  return instance;
}

sunvex::BasicChildAllocator* default_allocator() {
  static auto* const instance = new sunvex::BasicChildAllocator(crt_general_allocator());
  return instance;
}

BufferAllocator* default_string_allocator() {
  static auto* const instance = new ChildBufferAllocator();
  return instance;
}

BufferAllocator* default_blob_allocator() {
  static auto* const instance = new ChildBufferAllocator();
  return instance;
}

void install_default_allocators() {
  // The static initialiser runs once even with concurrent callers, so a later call does not
  // overwrite an allocator set in between.
  static const bool installed = [] {
    sunvex::str_t::set_default_allocator(default_string_allocator());
    sunvex::blob_t::set_default_allocator(default_blob_allocator());
    return true;
  }();
  (void)installed;
}

namespace {
// Fills the defaults before the entry point, as the rest of the core expects.
[[maybe_unused]] const bool defaults_installed = (install_default_allocators(), true);
}  // namespace

ChildBufferAllocator::ChildBufferAllocator() : client_(crt_general_allocator()) {}

void* ChildBufferAllocator::alloc(uint32_t size) { return client_.alloc(size); }

void ChildBufferAllocator::free(void* p) { client_.free(p); }

// ---------------------------------------------------------------------------------------
// Arena

ArenaBufferAllocator::~ArenaBufferAllocator() {
  for (const Block& b : blocks_) std::free(b.start);
}

void* ArenaBufferAllocator::alloc(uint32_t size) {
  // Rounded up so that the next carve stays aligned (64-bit: no overflow near 4 GiB).
  const uint64_t padded = (static_cast<uint64_t>(size) + kAlignment - 1) & ~uint64_t{kAlignment - 1};
  // The strict test also sends the first request, even one of 0 bytes, to a new block, since
  // remaining_ starts at 0 and current_ at null.
  if (padded < remaining_) {
    char* p = current_ + (current_size_ - remaining_);
    remaining_ -= static_cast<uint32_t>(padded);
    return p;
  }
  const uint32_t block = std::max(size, kBlockSize);
  char* start = static_cast<char*>(std::malloc(block));
  if (!start) return nullptr;
  blocks_.push_back({start, block});
  current_ = start;
  current_size_ = block;
  // A request of 10 bytes pads to 16 and leaves 65520, so the next carve starts at offset 16.
  // Whatever was left in the previous block is abandoned until destruction.
  remaining_ = padded < block ? static_cast<uint32_t>(block - padded) : 0;
  return start;
}

// ---------------------------------------------------------------------------------------
// Pool

namespace {

uint32_t pool_alignment(uint32_t size) { return size < 4 ? 1 : size < 8 ? 4 : 16; }

char* align_up(char* p, uint32_t alignment) {
  const auto a = reinterpret_cast<uintptr_t>(p);
  // The outer remainder gives 0 for an aligned pointer: an address 8 past a multiple of 16 moves
  // up 8, an aligned one stays.
  return p + ((alignment - a % alignment) % alignment);
}

// Carves `size` bytes from the block when they fit strictly before its end.
char* carve(PoolBufferAllocator::BlockHeader* b, uint32_t size) {
  char* const start = reinterpret_cast<char*>(b);
  char* const rounded = align_up(b->cursor, pool_alignment(size));
  // Staying strictly below the end keeps even a 0-byte result inside the block, where free can
  // find it by address.
  if (static_cast<uint64_t>(rounded - start) + size >= b->size) return nullptr;
  ++b->live;
  b->cursor = rounded + size;
  return rounded;
}

}  // namespace

// The minimum also keeps the divisor in new_block_size above zero.
PoolBufferAllocator::PoolBufferAllocator(uint32_t block_size)
    : block_size_(std::max(block_size, kHeaderSize + kAlignmentSlack)) {}

PoolBufferAllocator::~PoolBufferAllocator() {
  for (BlockHeader* b = head_; b;) {
    BlockHeader* next = b->next;
    std::free(b);
    b = next;
  }
}

uint64_t PoolBufferAllocator::new_block_size(uint32_t size) const {
  const uint64_t need = uint64_t{size} + kHeaderSize + kAlignmentSlack;
  if (need <= block_size_) return block_size_;
  // With 4096-byte blocks and a 24-byte header, a request of 5000 needs 5040, giving 5040 / 4096 +
  // 1 = 2 blocks, or 8192 bytes.
  const uint64_t blocks = need / block_size_ + 1;
  const uint64_t total = uint64_t{block_size_} * blocks;
  return total > UINT32_MAX ? 0 : total;
}

void* PoolBufferAllocator::alloc(uint32_t size) {
  platform::CriticalSectionLock hold(lock_);
  BlockHeader* last = nullptr;
  for (BlockHeader* b = head_; b; b = b->next) {
    if (char* p = carve(b, size)) return p;
    last = b;
  }
  const uint64_t bytes = new_block_size(size);
  if (bytes == 0) return nullptr;
  auto* b = static_cast<BlockHeader*>(std::malloc(bytes));
  if (!b) return nullptr;
  b->cursor = reinterpret_cast<char*>(b) + kHeaderSize;
  b->next = nullptr;
  b->live = 0;
  b->size = static_cast<uint32_t>(bytes);
  (last ? last->next : head_) = b;
  // Fits in a fresh block, because alignment adds at most 15 bytes and the slack reserved 16. It
  // also raises the live count from 0 to 1.
  return carve(b, size);
}

void PoolBufferAllocator::free(void* p) {
  if (!p) return;
  platform::CriticalSectionLock hold(lock_);
  const char* const q = static_cast<const char*>(p);
  BlockHeader** link = &head_;
  // The link trails one step behind, so unlinking works alike for the head and later blocks. A
  // pointer outside the pool's blocks matches none and is ignored.
  for (BlockHeader* b = head_; b; link = &b->next, b = b->next) {
    const char* const start = reinterpret_cast<const char*>(b);
    if (q > start && q < start + b->size) {
      if (--b->live == 0) {
        *link = b->next;
        std::free(b);
      }
      return;
    }
  }
}

std::vector<PoolBufferAllocator::BlockInfo> PoolBufferAllocator::blocks() const {
  platform::CriticalSectionLock hold(lock_);
  std::vector<BlockInfo> out;
  for (const BlockHeader* b = head_; b; b = b->next) {
    out.push_back({reinterpret_cast<const char*>(b), b->size, b->live});
  }
  return out;
}

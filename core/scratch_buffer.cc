/*
 * Lends each thread reusable byte buffers, one per slot number, from a registry keyed by thread
 * id. One lock guards the registry, but callers use the returned memory after it is released. A
 * pointer therefore holds only until the same thread asks for a larger size in that slot, or
 * exits.
 */
#include "core/scratch_buffer.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <vector>

#include "platform/sync.h"
#include "platform/thread.h"

namespace {

constexpr uint32_t kMinScratchSize = 4096;

using SlotMap = std::map<int, std::vector<uint8_t>>;

struct ScratchRegistry {
  platform::CriticalSection lock;
  std::unordered_map<uint32_t, SlotMap> threads;
};

// Created on first use and never destroyed: threads may end (and give back their buffers)
// while the process exits.
ScratchRegistry& scratch_registry() {
  static ScratchRegistry* r = new ScratchRegistry;
  return *r;
}

// One per thread that holds buffers; gives them back when the thread exits.
struct ThreadBuffers {
  // Stored at construction, so the destructor erases the same key that the buffers were filed
  // under.
  uint32_t id;
  ~ThreadBuffers() {
    ScratchRegistry& r = scratch_registry();
    platform::CriticalSectionLock g(r.lock);
    r.threads.erase(id);
  }
};

}  // namespace

void* thread_scratch_buffer(uint32_t size, int slot) {
  const uint32_t id = platform::current_thread_id();
  // Constructed on the thread's first call, which arranges the cleanup at its exit.
  static thread_local ThreadBuffers exit_hook{id};
  ScratchRegistry& r = scratch_registry();
  platform::CriticalSectionLock g(r.lock);
  SlotMap& slots = r.threads[id];
  auto it = slots.find(slot);
  if (it == slots.end()) {
    // A first request for 100 bytes, or even 0, gets 4096.
    std::vector<uint8_t> fresh(std::max(size, kMinScratchSize));
    it = slots.emplace(slot, std::move(fresh)).first;
  } else if (it->second.size() < size) {
    // Growth is to the requested size and keeps the old bytes, but may move them. A smaller
    // request leaves the buffer as it is.
    it->second.resize(size);
  }
  return it->second.data();
}

size_t thread_scratch_buffer_size(int slot) {
  ScratchRegistry& r = scratch_registry();
  platform::CriticalSectionLock g(r.lock);
  // Uses find, since operator[] would register a thread that holds no buffers.
  auto t = r.threads.find(platform::current_thread_id());
  if (t == r.threads.end()) return 0;
  auto s = t->second.find(slot);
  return s == t->second.end() ? 0 : s->second.size();
}

size_t scratch_buffer_thread_count() {
  ScratchRegistry& r = scratch_registry();
  platform::CriticalSectionLock g(r.lock);
  return r.threads.size();
}

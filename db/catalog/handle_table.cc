/*
 * Gives out process-wide ids and maps them to typed object pointers. Each table locks its own map,
 * while the id counter is a shared atomic. The table does not own its objects: remove erases the
 * entry alone.
 */
#include "db/catalog/handle_table.h"

#include <atomic>

namespace qzd {

namespace {

constexpr uint32_t kLastId = 0x7FFFFFFF;

// The process's next id, for every table.
std::atomic<uint32_t> g_next_id{1};

uint32_t take_id() {
  uint32_t id = g_next_id.load(std::memory_order_relaxed);
  uint32_t next;
  do {
    // A failed exchange reloads id, so next is worked out again. At 0x7FFFFFFF the caller gets
    // that id and the counter returns to 1.
    next = id >= kLastId ? 1 : id + 1;
  } while (!g_next_id.compare_exchange_weak(id, next, std::memory_order_relaxed));
  return id == 0 || id > kLastId ? 1 : id;
}

}  // namespace

uint32_t handle_table_t::add(handle_kind kind, void* object) {
  if (!object) return 0;
  std::lock_guard<std::mutex> guard(lock_);
  // Skips ids still in use after a wrap; the table never holds 2^31 entries.
  uint32_t id = take_id();
  while (entries_.count(id) != 0) id = take_id();
  entries_.emplace(id, entry_t{kind, object});
  return id;
}

void* handle_table_t::find(uint32_t id, handle_kind kind) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = entries_.find(id);
  // The lock ends with the lookup, so the caller must keep the object alive while using it.
  return it != entries_.end() && it->second.kind == kind ? it->second.object : nullptr;
}

bool handle_table_t::remove(uint32_t id, handle_kind kind) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second.kind != kind) return false;
  entries_.erase(it);
  return true;
}

size_t handle_table_t::size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return entries_.size();
}

}  // namespace qzd

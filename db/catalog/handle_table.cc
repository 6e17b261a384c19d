#include "db/catalog/handle_table.h"

namespace qzd {

namespace {
constexpr uint32_t kLastId = 0x7FFFFFFF;
}

uint32_t handle_table_t::add(handle_kind kind, void* object) {
  if (!object) return 0;
  std::lock_guard<std::mutex> guard(lock_);
  // Skips ids still in use after a wrap; the table never holds 2^31 entries.
  uint32_t id = next_;
  while (entries_.count(id) != 0) id = id == kLastId ? 1 : id + 1;
  next_ = id == kLastId ? 1 : id + 1;
  entries_.emplace(id, entry_t{kind, object});
  return id;
}

void* handle_table_t::find(uint32_t id, handle_kind kind) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = entries_.find(id);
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

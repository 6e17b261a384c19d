/*
 * Keeps rasterised glyph masks in tables behind one mutex, with a running count of the bytes that
 * masks and style names cost. A caller gets a number for its font from Style, builds keys with it,
 * looks up a run with Find and gives the masks it had to make to Insert, which trims once the
 * budget is passed. A single tick counter, advanced by Find and Insert, orders the masks by last
 * use. Functions ending in Locked expect the mutex to be held already, as it is not recursive.
 */
#include "draw/glyph_cache.h"

#include <algorithm>
#include <cstring>

GlyphCache::GlyphCache(size_t budget_bytes) : budget_(budget_bytes) {}

uint32_t GlyphCache::Style(std::string_view signature, double widen) {
  std::string name(signature);
  char bits[sizeof widen];
  // The raw bytes of the double join the name, so two widenings share a style only when they are
  // bit for bit equal.
  std::memcpy(bits, &widen, sizeof widen);
  name.push_back('|');
  name.append(bits, sizeof bits);
  std::lock_guard lock(mutex_);
  if (auto found = styles_.find(name); found != styles_.end()) return found->second;
  if (styles_.size() >= kMaxStyles) ClearLocked();
  const uint32_t id = next_style_++;
  styles_.emplace(std::move(name), id);
  bytes_ += signature.size() + kEntryOverhead;
  return id;
}

void GlyphCache::Find(const GlyphKey* keys, size_t count, MaskRef* out) {
  std::lock_guard lock(mutex_);
  // One tick serves the whole run, so its masks tie in age when TrimLocked sorts them.
  const uint64_t now = ++tick_;
  for (size_t i = 0; i < count; ++i) {
    auto found = entries_.find(keys[i]);
    if (found == entries_.end()) {
      out[i] = nullptr;
      ++misses_;
    } else {
      found->second.used = now;
      out[i] = found->second.mask;
      ++hits_;
    }
  }
}

GlyphCache::MaskRef GlyphCache::Insert(const GlyphKey& key, GlyphMask mask) {
  const size_t cost = Cost(mask);
  auto kept = std::make_shared<const GlyphMask>(std::move(mask));
  std::lock_guard lock(mutex_);
  const size_t budget = budget_.load(std::memory_order_relaxed);
  if (budget == 0 || cost > budget / 4) return kept;  // not worth a quarter of the cache
  // Another thread may have added the key since the caller's Find; its mask is then returned and
  // this one is not stored.
  auto [at, added] = entries_.try_emplace(key);
  if (!added) return at->second.mask;
  at->second.mask = kept;
  at->second.used = ++tick_;
  bytes_ += cost;
  // A budget of 8000 bytes is trimmed to 6000. Should the new mask itself go, `kept` still holds
  // it for the caller.
  if (bytes_ > budget) TrimLocked(budget - budget / 4);
  return kept;
}

// Drops the least recently used masks until at most `target` bytes are held: a quarter of
// the budget is freed at once, so the sort is paid once per many inserts.
void GlyphCache::TrimLocked(size_t target) {
  std::vector<std::pair<uint64_t, GlyphKey>> order;
  order.reserve(entries_.size());
  for (const auto& [key, entry] : entries_) order.emplace_back(entry.used, key);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [used, key] : order) {
    if (bytes_ <= target) break;
    auto found = entries_.find(key);
    bytes_ -= Cost(*found->second.mask);
    entries_.erase(found);
  }
}

void GlyphCache::ClearLocked() {
  entries_.clear();
  styles_.clear();
  bytes_ = 0;
}

void GlyphCache::SetBudget(size_t bytes) {
  std::lock_guard lock(mutex_);
  budget_.store(bytes, std::memory_order_relaxed);
  if (bytes == 0) {
    ClearLocked();
  } else if (bytes_ > bytes) {
    TrimLocked(bytes - bytes / 4);
  }
}

void GlyphCache::Clear() {
  std::lock_guard lock(mutex_);
  ClearLocked();
}

size_t GlyphCache::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}
size_t GlyphCache::masks() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}
uint64_t GlyphCache::hits() const {
  std::lock_guard lock(mutex_);
  return hits_;
}
uint64_t GlyphCache::misses() const {
  std::lock_guard lock(mutex_);
  return misses_;
}

GlyphCache& shared_glyph_cache() {
  static GlyphCache cache(kSharedGlyphCacheBudget);
  return cache;
}

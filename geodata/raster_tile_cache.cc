/*
 * Finds or decodes the picture of a stored tile, with one thread decoding a key while others wait.
 * `Get` builds the key before locking, then either joins an existing entry or adds an unready one,
 * unlocks to decode, and locks again to publish. `entries_` holds unready and ready entries,
 * whereas `recent_` and `bytes_` cover just those kept under the budget. These three change only
 * under `lock_`; the hooks have a global lock of their own.
 */
#include "geodata/raster_tile_cache.h"

#include <cstring>

#include "db/codecs/raster_tile.h"

namespace Pexlor::GeoDatabase {

namespace {

std::mutex g_hooks_lock;
RasterTileCache::Hooks g_hooks;

// Returns a copy, so hooks run without `g_hooks_lock` held.
RasterTileCache::Hooks current_hooks() {
  std::lock_guard<std::mutex> hold(g_hooks_lock);
  return g_hooks;
}

uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h * 0xff51afd7ed558ccdULL;
}

uint64_t mix2(uint64_t h, uint64_t v) {
  h = (h ^ (v * 0x87c37b91114253d5ULL)) * 0x4cf5ad432745937fULL;
  return h ^ (h >> 29);
}

// Two independent 64-bit sums of the bytes (different seeds and multipliers), taken in
// one pass.
void hash_bytes(uint64_t (&h)[2], const sunvex::blob_t& blob) {
  const auto* p = static_cast<const uint8_t*>(blob.data());
  const size_t n = blob.size();
  // The length goes in first because the tail is padded with zeros: the blobs 01 and 01 00 give
  // the same tail word and differ only by length. A 19-byte blob is mixed as its length, two full
  // words and a 3-byte tail.
  h[0] = mix(h[0], n);
  h[1] = mix2(h[1], n);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t v;
    std::memcpy(&v, p + i, 8);
    h[0] = mix(h[0], v);
    h[1] = mix2(h[1], v);
  }
  uint64_t tail = 0;
  if (i < n) std::memcpy(&tail, p + i, n - i);
  h[0] = mix(h[0], tail);
  h[1] = mix2(h[1], tail);
}

size_t record_bytes(const qzd::raster_record_t& r) { return sizeof r + r.samples.size() + r.mask.size(); }

}  // namespace

bool RasterTileCache::IsPlain(const qzd::raster_record_t& stored, uint8_t reduce) {
  const int32_t width = stored.words[0], height = stored.words[1], channels = stored.words[2];
  if (reduce != 0 || stored.words[6] != 0 || stored.words[4] != 0 || stored.words[5] != 1) return false;
  if (width <= 0 || height <= 0 || width > qzd::kMaxTileSide || height > qzd::kMaxTileSide) return false;
  if (channels < 1 || channels > qzd::kMaxTilePlanes) return false;
  // `words[3]` counts the bits of all channels of a pixel: 24 bits in 3 channels give 24 / 3 / 8 =
  // 1 byte, 48 bits give 2. The channel check above keeps the divisor from being zero.
  const int32_t bytes_per_sample = stored.words[3] / channels / 8;
  if (bytes_per_sample != 1 && bytes_per_sample != 2) return false;
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  return stored.samples.size() == pixels * static_cast<size_t>(channels) * static_cast<size_t>(bytes_per_sample) &&
         (stored.mask.size() == 0 || stored.mask.size() == pixels);
}

RasterTileCache::Key RasterTileCache::KeyOf(const qzd::raster_record_t& stored, uint8_t reduce) {
  Key key;
  std::memcpy(key.words, stored.words, sizeof key.words);
  key.samples = stored.samples.size();
  key.mask = stored.mask.size();
  key.reduce = reduce;
  uint64_t h[2] = {0x243f6a8885a308d3ULL, 0x13198a2e03707344ULL};
  hash_bytes(h, stored.samples);
  // Continues from the state the samples left, so the same bytes split differently between samples
  // and mask give other sums.
  hash_bytes(h, stored.mask);
  key.hash[0] = h[0];
  key.hash[1] = h[1];
  return key;
}

bool RasterTileCache::Key::operator==(const Key& o) const {
  // Compared member by member, since `Key` ends in padding bytes that a `memcmp` of the whole
  // struct would include.
  return hash[0] == o.hash[0] && hash[1] == o.hash[1] && samples == o.samples && mask == o.mask &&
         reduce == o.reduce && std::memcmp(words, o.words, sizeof words) == 0;
}

struct RasterTileCache::Entry {
  Key key;
  Picture picture;
  bool ready = false;  // decoded (or failed: `picture` null)
  bool listed = false;  // in `recent_` and counted in `bytes_`
  // Valid only while `listed` is true.
  std::list<EntryPtr>::iterator position;
  size_t bytes = 0;
};

RasterTileCache::RasterTileCache(size_t budget_bytes) : budget_(budget_bytes) {}

RasterTileCache::~RasterTileCache() = default;

RasterTileCache& RasterTileCache::Shared() {
  // Never destroyed: render threads may still draw while the process ends.
  static RasterTileCache* const cache = new RasterTileCache(kSharedBudget);
  return *cache;
}

void RasterTileCache::SetHooks(const Hooks& hooks) {
  std::lock_guard<std::mutex> hold(g_hooks_lock);
  g_hooks = hooks;
}

// The map is keyed by the first hash alone, so several entries may share a bucket key and the full
// key decides.
RasterTileCache::EntryPtr RasterTileCache::Find(const Key& key) const {
  auto [first, last] = entries_.equal_range(key.hash[0]);
  for (auto it = first; it != last; ++it) {
    if (it->second->key == key) return it->second;
  }
  return nullptr;
}

// The caller holds `lock_`. An entry that was never listed, such as a failed decode, just leaves
// the map and `bytes_` stays as it is.
void RasterTileCache::Unlink(const EntryPtr& entry) {
  auto [first, last] = entries_.equal_range(entry->key.hash[0]);
  for (auto it = first; it != last; ++it) {
    if (it->second == entry) {
      entries_.erase(it);
      break;
    }
  }
  if (entry->listed) {
    recent_.erase(entry->position);
    bytes_ -= entry->bytes;
    entry->listed = false;
  }
}

void RasterTileCache::Trim() {
  while (bytes_ > budget_ && !recent_.empty()) {
    // A copy rather than a reference into the list: `Unlink` erases that list node and goes on
    // using the entry afterwards. With a budget of 100 and 130 held, dropping an oldest entry of
    // 60 leaves 70 and ends the loop.
    const EntryPtr oldest = recent_.back();
    Unlink(oldest);
  }
}

RasterTileCache::Picture RasterTileCache::Get(const qzd::raster_record_t& stored, uint8_t reduce, std::string* why) {
  const Key key = KeyOf(stored, reduce);
  const Hooks hooks = current_hooks();
  std::unique_lock<std::mutex> hold(lock_);
  if (EntryPtr found = Find(key)) {
    if (!found->ready) {
      // Runs with `lock_` held, so this hook must not call back into the same cache.
      if (hooks.waiting != nullptr) hooks.waiting(hooks.context);
      // The condition is shared by all entries, hence the test of this entry's own flag. `found`
      // keeps the entry alive even if it is unlinked meanwhile.
      decoded_.wait(hold, [&] { return found->ready; });
    }
    // After a wait the entry may be unlisted, because it failed, was too large or was trimmed; its
    // `position` must then not be used.
    if (found->listed) recent_.splice(recent_.begin(), recent_, found->position);
    if (found->picture == nullptr && why != nullptr) *why = "the tile's stored bytes do not decode";
    return found->picture;
  }
  auto entry = std::make_shared<Entry>();
  entry->key = key;
  // Added unready before unlocking, so that later askers for this key wait instead of decoding.
  entries_.emplace(key.hash[0], entry);
  hold.unlock();

  // Whatever happens, the entry becomes ready, so that no waiter waits for ever.
  auto finish = [&](Picture picture) {
    hold.lock();
    entry->picture = std::move(picture);
    entry->ready = true;
    if (entry->picture != nullptr) entry->bytes = record_bytes(*entry->picture) + sizeof(Entry);
    // An oversized picture leaves the map here, yet the waiters still receive it through the entry
    // they hold.
    if (entry->picture == nullptr || entry->bytes > budget_) {
      Unlink(entry);
    } else {
      recent_.push_front(entry);
      entry->position = recent_.begin();
      entry->listed = true;
      bytes_ += entry->bytes;
      Trim();
    }
    decoded_.notify_all();
  };
  if (hooks.decoding != nullptr) hooks.decoding(hooks.context);
  std::shared_ptr<qzd::raster_record_t> out;
  try {
    out = std::make_shared<qzd::raster_record_t>();
    qzd::raster_tile_decode(stored, reduce, *out);
  } catch (const char* e) {
    if (why != nullptr) *why = e != nullptr && *e != 0 ? e : "the tile's stored bytes do not decode";
    finish(nullptr);
    return nullptr;
  } catch (...) {
    // Waiters get null, while the exception goes to the decoding thread's caller alone.
    finish(nullptr);
    throw;
  }
  Picture picture = std::move(out);
  finish(picture);
  return picture;
}

void RasterTileCache::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  // Goes through `recent_`, so a tile still being decoded keeps its entry and may be listed after
  // this returns.
  while (!recent_.empty()) {
    const EntryPtr entry = recent_.front();
    Unlink(entry);
  }
}

size_t RasterTileCache::BytesHeld() const {
  std::lock_guard<std::mutex> hold(lock_);
  return bytes_;
}

size_t RasterTileCache::Entries() const {
  std::lock_guard<std::mutex> hold(lock_);
  // Counts the kept pictures; tiles still being decoded are in `entries_` only.
  return recent_.size();
}

}  // namespace Pexlor::GeoDatabase

// Decoded raster tiles shared by every reader in the process.
//
// Each map copy draws on a thread of its own, and every copy asks its raster tiers for the
// same tiles: without sharing, each copy (and each view tile under a raster tile) decoded
// the same wavelet stream again. The cache hands every asker one decoded picture per stored
// tile and reduction, decoded once: a thread asking for a tile that another thread is
// decoding waits for that decode instead of starting its own.
//
// Entries are found by the stored record itself: its header words, the sizes of its coded
// samples and mask, two independent 64-bit hashes of their bytes, and the reduction. A hit
// is the picture those bytes decode to, whatever database, dataset or row they came from
// (rows of different files holding the same tile share one picture); the stored bytes are
// not kept.
//
// Byte budget: ready entries are counted by the decoded bytes they hold and the
// least recently used are dropped once the sum passes the budget; a picture larger than the
// whole budget is handed out but not kept. A dropped picture stays valid for whoever still
// holds it. Stored records that fail to decode are not kept (each asker is told, and the
// next asker tries again).
#pragma once

#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/variant.h"

namespace Pexlor::GeoDatabase {

class RasterTileCache {
 public:
  using Picture = std::shared_ptr<const qzd::raster_record_t>;

  // What a test observes: `decoding` is called by the thread about to decode a tile (no lock
  // held), `waiting` by a thread about to wait for another thread's decode of the same tile.
  struct Hooks {
    void (*decoding)(void* context) = nullptr;
    void (*waiting)(void* context) = nullptr;
    void* context = nullptr;
  };

  explicit RasterTileCache(size_t budget_bytes);
  RasterTileCache(const RasterTileCache&) = delete;
  RasterTileCache& operator=(const RasterTileCache&) = delete;
  ~RasterTileCache();

  // The picture of `stored` with `reduce` of its finest levels dropped (see
  // `qzd::raster_tile_decode`), or null when the record cannot be decoded; then `why`
  // (when given) receives the decoder's reason.
  Picture Get(const qzd::raster_record_t& stored, uint8_t reduce, std::string* why = nullptr);

  // True when `stored` already is its own picture at `reduce`: raw samples of exactly
  // width x height pixels of 8 or 16 bits, no reduction, no mask or a raw one of one byte per
  // pixel, and the header words the decoder would give. Such a record needs no decoding
  // (nor a place in the cache): the decoder's output would equal it word for word and byte
  // for byte.
  static bool IsPlain(const qzd::raster_record_t& stored, uint8_t reduce);

  // Drops every ready entry (pictures in use stay valid for their holders).
  void Clear();
  size_t BytesHeld() const;
  size_t Entries() const;
  size_t Budget() const { return budget_; }

  // The cache the database raster datasets share.
  static RasterTileCache& Shared();
  // Budget of the shared cache: the finest tier of a world image of 2048 x 1024 pixels in
  // tiles of 256 (32 pictures of 256 KiB) with room to spare.
  static constexpr size_t kSharedBudget = size_t{12} << 20;

  // Test hooks of every cache (null members: none).
  static void SetHooks(const Hooks& hooks);

 private:
  struct Entry;
  using EntryPtr = std::shared_ptr<Entry>;

  struct Key {
    uint64_t hash[2] = {0, 0};
    int32_t words[8] = {};
    uint32_t samples = 0, mask = 0;
    uint8_t reduce = 0;
    bool operator==(const Key& other) const;
  };
  static Key KeyOf(const qzd::raster_record_t& stored, uint8_t reduce);
  // Finds the entry of the key (under the lock), or null.
  EntryPtr Find(const Key& key) const;
  void Unlink(const EntryPtr& entry);
  void Trim();

  const size_t budget_;
  mutable std::mutex lock_;
  // A finished decode wakes every waiting thread; each checks its own entry.
  std::condition_variable decoded_;
  std::unordered_multimap<uint64_t, EntryPtr> entries_;
  std::list<EntryPtr> recent_;  // ready entries, most recently used first
  size_t bytes_ = 0;
};

}  // namespace Pexlor::GeoDatabase

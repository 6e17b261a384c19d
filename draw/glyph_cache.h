// The glyph cache the raster canvases share: rasterised glyphs (coverage masks) kept per face
// and size (the font engine's signature, synthesised widening included), glyph, turn and
// position inside the pixel, so that text drawn again (every repaint of a widget) blends
// stored coverage instead of rasterising outlines.
//
// A mask is what AGG's rasterizer gives for the glyph's outline turned by the angle and moved
// by the position inside the pixel, measured in 1/256 of a pixel as the rasterizer's own
// fixed point: blended at the whole-pixel position it matches drawing the outline there,
// within one coverage level. Turns are kept in hundredths of a degree.
//
// The cache holds at most its byte budget (the masks and their bookkeeping); beyond it the
// least recently used masks go first. A budget of 0 turns the cache off: canvases then
// rasterise outlines on every draw. Masks are shared read-only (a draw keeps the ones it
// blends alive while another thread evicts them), and one mutex guards the tables; a canvas
// takes it once per run of text, not per glyph.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// One rasterised glyph: `width` x `height` coverage values, row by row, whose first pixel
// lies at (left, top) from the whole pixel the glyph's origin falls in. `covers` may hold
// zeros past the last row (the raster canvases add a few to read rows in wide steps).
struct GlyphMask {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> covers;
};

// Which mask: the face and size (`GlyphCache::Style`), the glyph's index in the face, the
// turn in hundredths of a degree (0..35999) and the origin's position inside its pixel in
// 1/256 (0..255 each way).
struct GlyphKey {
  uint32_t style = 0;
  uint32_t glyph = 0;
  uint16_t turn = 0;
  uint8_t sub_x = 0;
  uint8_t sub_y = 0;
  bool operator==(const GlyphKey&) const = default;
};

class GlyphCache {
 public:
  using MaskRef = std::shared_ptr<const GlyphMask>;

  explicit GlyphCache(size_t budget_bytes);

  // The number naming a face and size (`signature`, the font engine's) with its widening
  // (0 for plain glyphs). A number is never given to another style: the table of styles is
  // emptied, with every mask, once it holds `kMaxStyles`, and a caller that kept a number
  // from before only misses and keeps masks that age out.
  uint32_t Style(std::string_view signature, double widen);

  // The masks of `keys` (null where there is none yet), under one lock.
  void Find(const GlyphKey* keys, size_t count, MaskRef* out);
  // Keeps `mask` under `key` (a mask already kept there wins) and gives the one kept; the
  // least recently used masks go while the cache holds more than its budget.
  MaskRef Insert(const GlyphKey& key, GlyphMask mask);

  size_t budget() const { return budget_.load(std::memory_order_relaxed); }
  // A new budget; 0 turns the cache off and drops what it holds.
  void SetBudget(size_t bytes);
  bool enabled() const { return budget() != 0; }
  // Bytes held now (masks and bookkeeping); for tests and the benchmarks.
  size_t bytes() const;
  size_t masks() const;
  uint64_t hits() const;
  uint64_t misses() const;
  void Clear();

  static constexpr size_t kMaxStyles = 4096;
  // What one kept mask costs beyond its coverage bytes (table node, control block).
  static constexpr size_t kEntryOverhead = 96;

 private:
  struct KeyHash {
    size_t operator()(const GlyphKey& k) const {
      uint64_t h = (uint64_t{k.style} << 32 | k.glyph) * 0x9E3779B97F4A7C15ull;
      h ^= (uint64_t{k.turn} << 16 | uint64_t{k.sub_x} << 8 | k.sub_y) * 0xC2B2AE3D27D4EB4Full;
      return static_cast<size_t>(h ^ (h >> 29));
    }
  };
  struct Entry {
    MaskRef mask;
    uint64_t used = 0;  // the tick of the last find or insert
  };
  static size_t Cost(const GlyphMask& mask) { return mask.covers.size() + kEntryOverhead; }
  void ClearLocked();
  void TrimLocked(size_t target);

  mutable std::mutex mutex_;
  std::atomic<size_t> budget_;
  uint32_t next_style_ = 0;
  std::unordered_map<std::string, uint32_t> styles_;
  std::unordered_map<GlyphKey, Entry, KeyHash> entries_;
  size_t bytes_ = 0;
  uint64_t tick_ = 0;
  uint64_t hits_ = 0;
  uint64_t misses_ = 0;
};

// The cache every raster canvas uses, with a budget of `kSharedGlyphCacheBudget` bytes.
GlyphCache& shared_glyph_cache();
inline constexpr size_t kSharedGlyphCacheBudget = size_t{8} << 20;

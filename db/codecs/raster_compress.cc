/*
 * Copies a raster value into one new block, shrinking its samples and mask on the way where that
 * works. Both encodings run first, because their sizes decide how big the block is and whether the
 * arena or the heap holds it. The block then takes the samples, the mask right behind them and a
 * closing zero byte. Only after that is the destination released and its fields pointed at the
 * block.
 */
#include "db/codecs/raster_compress.h"

#include <cstring>
#include <vector>

#include "core/engine_error.h"
#include "db/base/arena.h"
#include "db/base/engine_heap.h"
#include "db/codecs/bilevel_mask.h"
#include "db/codecs/raster_tile.h"
#include "db/codecs/rate_allocation.h"

namespace qzd {

namespace {

constexpr double kRasterRate = 0.1;

// The tile stream of the source's raw samples, or empty when they stay raw.
std::vector<uint8_t> code_samples(const raster_handle_t& source) {
  const int side = source.words[0];
  const int channels = source.words[2];
  if (side <= 0 || source.words[1] != side || channels < 1 || channels > kMaxTilePlanes) return {};
  // Word 3 counts the bits of a whole pixel: 24 with 3 channels gives 8 per sample, 48 gives 16.
  const int bits_per_sample = source.words[3] / channels;
  if (bits_per_sample != 8 && bits_per_sample != 16) return {};
  const size_t bytes = static_cast<size_t>(side) * static_cast<size_t>(side) * static_cast<size_t>(channels) *
                       static_cast<size_t>(bits_per_sample / 8);
  // The sign is tested first, since a negative size cast to size_t would pass as a huge one.
  if (source.sample_size < 0 || static_cast<size_t>(source.sample_size) < bytes) return {};
  // 16-bit samples are read from an aligned copy.
  std::vector<int16_t> words;
  const void* samples = source.data;
  if (bits_per_sample == 16) {
    words.resize(bytes / 2);
    std::memcpy(words.data(), source.data, bytes);
    samples = words.data();
  }
  std::vector<uint8_t> stream;
  const int length = wavelet_encode(samples, side, channels, bits_per_sample, tile_levels(side), kRasterRate,
                                    tile_colour_mode(source.words[5], channels), stream);
  // An empty result tells the caller to keep the raw samples, so a refusal by the encoder is not
  // an error.
  if (length < 1) return {};
  return stream;
}

}  // namespace

void raster_handle_compress(raster_handle_t& destination, const raster_handle_t& source, arena_t* arena) {
  if (source.data == nullptr) return;
  // A negative mask_size marks a raw mask, whose length is then in raw_mask_size.
  const bool raw_mask = source.mask_size < 0;
  const int32_t mask_bytes = raw_mask ? source.raw_mask_size : source.mask_size;

  std::vector<uint8_t> stream;
  if (source.words[6] == 0) stream = code_samples(source);
  // The mask code first: a mask it refuses leaves nothing allocated.
  std::vector<uint8_t> mask_code;
  if (raw_mask && mask_bytes > 0 && source.mask != nullptr &&
      static_cast<int64_t>(mask_bytes) == int64_t{source.words[0]} * source.words[1]) {
    mask_code = bilevel_mask_encode({source.mask, static_cast<size_t>(mask_bytes)}, source.words[0], source.words[1]);
    // A code that is not shorter must go: raster_tile_decode takes a mask of exactly width *
    // height bytes for a raw one.
    if (mask_code.size() >= static_cast<size_t>(mask_bytes)) mask_code.clear();
  }

  const uint8_t* sample_bytes = stream.empty() ? source.data : stream.data();
  const int32_t sample_size = stream.empty() ? source.sample_size : static_cast<int32_t>(stream.size());
  const uint8_t* mask_from = mask_code.empty() ? source.mask : mask_code.data();
  const int32_t mask_size = mask_code.empty() ? std::max(mask_bytes, 0) : static_cast<int32_t>(mask_code.size());
  const size_t total = static_cast<size_t>(sample_size) + static_cast<size_t>(mask_size);

  uint8_t* block = nullptr;
  bool owned = false;
  if (total + 1 > static_cast<size_t>(kArenaCopyLimit) || arena == nullptr) {
    block = static_cast<uint8_t*>(engine_alloc(total + 1));
    owned = true;
  } else {
    block = static_cast<uint8_t*>(arena->alloc(total + 1));
  }
  if (block == nullptr) raise_error("raster: out of memory");
  if (sample_size > 0) std::memcpy(block, sample_bytes, static_cast<size_t>(sample_size));
  if (mask_size > 0) std::memcpy(block + sample_size, mask_from, static_cast<size_t>(mask_size));
  block[total] = 0;

  // The raises above come before this point, so a failed call leaves the destination untouched.
  // The bytes are also copied already, in case the source points into memory that the destination
  // owns.
  destination.release();
  destination.first_page = destination.last_page = 0;
  destination.start_offset = destination.end_offset = 0;
  destination.in_pages = 0;
  destination.data = block;
  destination.owned = owned ? 1 : 0;
  destination.size = static_cast<int32_t>(total);
  destination.sample_size = sample_size;
  destination.mask = mask_size > 0 ? block + sample_size : nullptr;
  std::memcpy(destination.words, source.words, sizeof destination.words);
  if (!stream.empty()) destination.words[6] = 2;
  // A 64 x 64 mask coded to 300 bytes gets sizes 300 and 0; left raw, it gets -1 and 4096.
  if (!mask_code.empty()) {
    destination.mask_size = mask_size;
    destination.raw_mask_size = 0;
  } else if (raw_mask) {
    destination.mask_size = -1;
    destination.raw_mask_size = mask_size;
  } else {
    destination.mask_size = mask_size;
    destination.raw_mask_size = 0;
  }
}

}  // namespace qzd

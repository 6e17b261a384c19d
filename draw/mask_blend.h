// Blending a coverage mask of one colour into 32-bit pixels (blue, green, red, alpha bytes),
// the way text is laid down: every pixel ends exactly as `pixel_formula::blend32` of the
// colour at its coverage leaves it, but the work is done a row at a time.
//
// Text is mostly drawn over ground of one colour (a list's band, a dialog's face), where a
// pixel's result depends on its coverage alone: `GroundBlends` keeps those results, computed
// once for each coverage that occurs, and a row stores them four pixels at a time. A row
// whose pixels are all one ground (text on a list's row) takes every coverage's result made
// once and is a look-up per pixel. Where the ground changes under four pixels they are
// blended several at once over opaque ground (`blend4_over_opaque`), else one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

#include "draw/pixel_writers.h"

namespace pixel_formula {

// The blends of one colour over one ground pixel, by coverage, filled as they are asked
// for. Changing the colour or the ground forgets them all at the cost of one increment.
class GroundBlends {
 public:
  // Makes `colour` (r, g, b, a) over `ground` current; kept results stay when both are
  // the ones already current.
  void Use(uint32_t colour_word, uint32_t ground) {
    if (valid_ && colour_word == colour_ && ground == ground_) return;
    valid_ = true;
    colour_ = colour_word;
    ground_ = ground;
    if (++stamp_ == 0) {  // the stamps went round: none of the old ones may match
      std::memset(known_, 0, sizeof known_);
      complete_ = 0;
      stamp_ = 1;
    }
  }
  uint32_t ground() const { return ground_; }
  uint32_t colour() const { return colour_; }
  bool valid() const { return valid_; }
  // The pixel `ground` becomes under the colour at `cover`.
  [[gnu::always_inline]] uint32_t At(unsigned cover) {
    if (known_[cover] != stamp_) [[unlikely]]
      Fill(cover);
    return result_[cover];
  }
  // Every coverage's result, by coverage (256 entries; coverage 0 leaves the ground). Made
  // once for the colour and ground: a row over that ground is then a look-up per pixel.
  const uint32_t* Complete() {
    if (complete_ != stamp_) [[unlikely]] {
      for (unsigned cover = 0; cover < 256; ++cover)
        if (known_[cover] != stamp_) Fill(cover);
      complete_ = stamp_;
    }
    return result_;
  }

 private:
  bool valid_ = false;
  [[gnu::noinline]] void Fill(unsigned cover) {
    uint8_t p[4];
    std::memcpy(p, &ground_, 4);
    blend32(p, colour_ >> 16 & 0xFF, colour_ >> 8 & 0xFF, colour_ & 0xFF, colour_ >> 24, cover);
    std::memcpy(&result_[cover], p, 4);
    known_[cover] = stamp_;
  }

  uint32_t colour_ = 0;  // as a pixel: blue, green, red, alpha from the low byte
  uint32_t ground_ = 0;
  uint32_t stamp_ = 0;
  uint32_t complete_ = 0;  // the stamp under which every result is known
  uint32_t known_[256] = {};
  uint32_t result_[256] = {};
};

// The blends of the last few colours over the last few grounds (text over alternating
// bands, texts of two colours in turn), one table each.
class GroundBlendTables {
 public:
  GroundBlends& For(uint32_t colour_word, uint32_t ground) {
    GroundBlends& b = tables_[(ground * 0x9E3779B1u ^ colour_word * 0x85EBCA77u) >> (32 - kBits)];
    b.Use(colour_word, ground);
    return b;
  }

 private:
  static constexpr int kBits = 3;
  GroundBlends tables_[1 << kBits];
};

// Whether the `n` pixels at `p` are all `ground`.
inline bool pixels_all(const uint8_t* p, size_t n, uint32_t ground) {
  const __m128i g = _mm_set1_epi32(static_cast<int>(ground));
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m128i a = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * k)), g);
    const __m128i b = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * k + 16)), g);
    if (_mm_movemask_epi8(_mm_and_si128(a, b)) != 0xFFFF) return false;
  }
  for (; k < n; ++k) {
    uint32_t v;
    std::memcpy(&v, p + 4 * k, 4);
    if (v != ground) return false;
  }
  return true;
}

// `blend_mask_row_over_ground` sixteen pixels at a time with AVX2 (called only where the
// processor has it, `use_avx2`).
void blend_mask_row_over_ground_avx2(uint8_t* p, const uint8_t* covers, size_t n, const uint32_t* results);

// The `n` pixels at `p`, all of one ground, replaced by `results[cover]` (`GroundBlends::
// Complete` of that ground); sixteen clear coverages in a row are passed at once, their
// pixels being the ground already.
inline void blend_mask_row_over_ground(uint8_t* p, const uint8_t* covers, size_t n, const uint32_t* results) {
  if (n >= 16 && use_avx2()) return blend_mask_row_over_ground_avx2(p, covers, n, results);
  size_t k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(covers + k));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(sixteen, _mm_setzero_si128())) == 0xFFFF) continue;
    for (size_t i = 0; i < 16; i += 4) {
      const __m128i out = _mm_set_epi32(
          static_cast<int>(results[covers[k + i + 3]]), static_cast<int>(results[covers[k + i + 2]]),
          static_cast<int>(results[covers[k + i + 1]]), static_cast<int>(results[covers[k + i]]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 4 * (k + i)), out);
    }
  }
  for (; k < n; ++k) std::memcpy(p + 4 * k, &results[covers[k]], 4);
}

// Blends `n` pixels at `p` with the colour `word` (a pixel: blue, green, red, alpha from the
// low byte) at the coverages `covers`, as `blend32` does pixel by pixel; a coverage of 0
// leaves its pixel. `tables` keeps the results over the grounds met last.
[[gnu::always_inline]] inline void blend_mask_row32(uint8_t* p, const uint8_t* covers, size_t n, uint32_t word,
                                                   GroundBlendTables& tables) {
  if (n >= 16) {
    // Text over a band of one colour: every pixel's result is its coverage's.
    uint32_t ground;
    std::memcpy(&ground, p, 4);
    if (pixels_all(p, n, ground)) return blend_mask_row_over_ground(p, covers, n, tables.For(word, ground).Complete());
  }
  GroundBlends* blends = nullptr;  // over the ground met last
  const unsigned r = word >> 16 & 0xFF, g = word >> 8 & 0xFF, b = word & 0xFF, a = word >> 24;
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i colour_lanes = _mm_set1_epi32(static_cast<int>(word & 0xFFFFFFu));
  const __m128i alpha_lanes = _mm_set1_epi32(static_cast<int>(a));
  size_t k = 0;
  for (; k + 4 <= n; k += 4, p += 16) {
    if (k + 16 <= n) {  // sixteen clear coverages passed at once
      const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(covers + k));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(sixteen, _mm_setzero_si128())) == 0xFFFF) {
        k += 12;
        p += 48;
        continue;
      }
    }
    uint32_t four;
    std::memcpy(&four, covers + k, 4);
    if (four == 0) continue;
    const __m128i under = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    uint32_t first;
    std::memcpy(&first, p, 4);
    // Four pixels of one ground: results by coverage.
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(under, _mm_set1_epi32(static_cast<int>(first)))) == 0xFFFF) {
      if (!blends || blends->ground() != first || blends->colour() != word) blends = &tables.For(word, first);
      const __m128i out = _mm_set_epi32(
          static_cast<int>(blends->At(covers[k + 3])), static_cast<int>(blends->At(covers[k + 2])),
          static_cast<int>(blends->At(covers[k + 1])), static_cast<int>(blends->At(covers[k])));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), out);
      continue;
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(under, opaque), opaque)) == 0xFFFF) {
      // e = a (cover + 1) >> 8 in each 32-bit lane (the product fits 16 bits), moved to the
      // alpha byte beside the colour; a cover of 0 leaves its pixel, as an e of 0 does.
      const __m128i zero = _mm_setzero_si128();
      const __m128i cover =
          _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(four)), zero), zero);
      const __m128i e = _mm_srli_epi32(_mm_mullo_epi16(_mm_add_epi32(cover, _mm_set1_epi32(1)), alpha_lanes), 8);
      blend4_over_opaque(p, _mm_or_si128(_mm_slli_epi32(e, 24), colour_lanes));
      continue;
    }
    for (size_t i = 0; i < 4; ++i)
      if (covers[k + i] != 0) blend32(p + 4 * i, r, g, b, a, covers[k + i]);
  }
  for (; k < n; ++k, p += 4) {
    const unsigned cover = covers[k];
    if (cover == 0) continue;
    uint32_t under;
    std::memcpy(&under, p, 4);
    if (blends && under == blends->ground()) {
      const uint32_t out = blends->At(cover);
      std::memcpy(p, &out, 4);
    } else {
      blend32(p, r, g, b, a, cover);
    }
  }
}

// The last blend of a run of one colour at one coverage (`blend_run_over_ground`): the
// ground pixel met and what it became.
struct LastRunBlend {
  bool valid = false;
  uint32_t colour = 0;
  unsigned cover = 0;
  uint32_t under = 0, out = 0;
};

// `blend32` of the colour `word` (a pixel: blue, green, red, alpha from the low byte) at one
// coverage over `len` pixels from `p`. Runs over one ground (a band, a dialog's face) store
// the blend of their first pixel again (`last` keeps it from run to run); four opaque pixels
// of different colours are blended at once (`blend4_over_opaque`), others one by one.
inline void blend_run_over_ground(uint8_t* p, size_t len, uint32_t word, unsigned cover, LastRunBlend& last) {
  const unsigned r = word >> 16 & 0xFF, g = word >> 8 & 0xFF, b = word & 0xFF, a = word >> 24;
  const unsigned e = (a * (cover + 1)) >> 8;
  if (e == 0) return;
  if (e == 255) {  // stored as it is, sixteen pixels a step while they last
    const __m128i four = _mm_set1_epi32(static_cast<int>(word));
    size_t i = 0;
    for (; i + 16 <= len; i += 16) {
      __m128i* d = reinterpret_cast<__m128i*>(p + 4 * i);
      _mm_storeu_si128(d, four);
      _mm_storeu_si128(d + 1, four);
      _mm_storeu_si128(d + 2, four);
      _mm_storeu_si128(d + 3, four);
    }
    for (; i + 4 <= len; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 4 * i), four);
    for (; i < len; ++i) std::memcpy(p + 4 * i, &word, 4);
    return;
  }
  if (!last.valid || last.colour != word || last.cover != cover) last = {false, word, cover, 0, 0};
  // The blend of the pixel `under`, kept for the next pixels of that ground.
  auto blend_of = [&](uint32_t under) {
    if (!last.valid || last.under != under) {
      uint8_t q[4];
      std::memcpy(q, &under, 4);
      blend32(q, r, g, b, a, cover);
      last.valid = true;
      last.under = under;
      std::memcpy(&last.out, q, 4);
    }
    return last.out;
  };
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i source = _mm_set1_epi32(static_cast<int>((word & 0xFFFFFFu) | e << 24));
  size_t i = 0;
  for (; i + 4 <= len; i += 4) {
    uint8_t* d = p + 4 * i;
    const __m128i under = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
    uint32_t first;
    std::memcpy(&first, d, 4);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(under, _mm_set1_epi32(static_cast<int>(first)))) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_set1_epi32(static_cast<int>(blend_of(first))));
      continue;
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(under, opaque), opaque)) == 0xFFFF) {
      blend4_over_opaque(d, source);
      continue;
    }
    for (size_t k = 0; k < 4; ++k) blend32(d + 4 * k, r, g, b, a, cover);
  }
  for (; i < len; ++i) {
    uint32_t under;
    std::memcpy(&under, p + 4 * i, 4);
    const uint32_t out = blend_of(under);
    std::memcpy(p + 4 * i, &out, 4);
  }
}

// Adds the `len` coverages at `from` to those at `to`, held at 255. Reads and writes up to 15
// bytes past either end, whose values it leaves as they are: both buffers must reach that far
// (`from_room` and `to_room` bytes from the start).
inline void add_covers(uint8_t* to, size_t to_room, const uint8_t* from, size_t from_room, size_t len) {
  alignas(16) static constexpr uint8_t kFirst[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0,    0,    0,
                                                     0,    0,    0,    0,    0,    0,    0,    0,    0,    0};
  size_t k = 0;
  for (; k + 16 <= len; k += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to + k));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), _mm_adds_epu8(x, y));
  }
  if (k == len) return;
  if (k + 16 <= to_room && k + 16 <= from_room) {
    // The last 1..15: sixteen bytes read, those past the end added as zeros.
    const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFirst + 16 - (len - k)));
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to + k));
    const __m128i y = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k)), keep);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), _mm_adds_epu8(x, y));
    return;
  }
  for (; k < len; ++k) {
    const unsigned sum = unsigned{to[k]} + from[k];
    to[k] = static_cast<uint8_t>(sum > 255 ? 255 : sum);
  }
}

}  // namespace pixel_formula

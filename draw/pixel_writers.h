// The pixel writers of the raster canvases: AGG pixel formats that blend with this system's
// own arithmetic (AGG's stock blenders round differently). A span of coverage values
// (0..255) and a colour (r, g, b, a) is written pixel by pixel; with an active clip index a
// pixel (x, y) is written only when the index contains the point (x, y).
//
// With e = a * (coverage + 1) >> 8:
// - 32 bits (bytes blue, green, red, alpha; alpha not premultiplied): e = 0 leaves the
//   pixel; e = 255 stores r, g, b and a; otherwise, with the stored alpha t,
//   u = (256 - e) t + 256 e, the new alpha is u >> 8 and each channel becomes
//   (e (C_src 256 - C_dst t) + C_dst t 256) / u.
// - RGB565: the stored pixel widened to 8 bits per channel (red and blue << 3, green << 2);
//   e = 255 stores the colour packed; otherwise each channel becomes
//   (C_dst 256 + (C_src - C_dst) e) >> 8, packed again.
// - RGB565 with an alpha plane: the colour as for RGB565; then the plane byte t becomes
//   t + v - ((t v + 255) >> 8) with v = coverage (a - coverage + 256) >> 8.
#pragma once

#include <agg_basics.h>
#include <agg_color_rgba.h>
#include <agg_rendering_buffer.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <emmintrin.h>

#include "core/canvas.h"
#include "draw/polygon_band_index.h"

namespace pixel_formula {

// Over an opaque pixel the divisor of `blend32` is 65280 + e: the quotient is taken as a
// multiplication by ceil(2^42 / (65280 + e)) and a shift, exact for every numerator below
// 2^25 (the largest is 255 * 256 * 255 * 2).
struct OpaqueDivisors {
  uint64_t m[256];
  constexpr OpaqueDivisors() : m{} {
    for (uint64_t e = 0; e < 256; ++e) m[e] = ((uint64_t(1) << 42) + 65280 + e - 1) / (65280 + e);
  }
};
inline constexpr OpaqueDivisors kOpaqueDivisors{};

// `blend32` over an opaque pixel with an effective alpha e of 1..254: the pixel stays opaque.
[[gnu::always_inline]] inline void blend32_over_opaque(uint8_t* p, unsigned r, unsigned g, unsigned b, int e) {
  const uint64_t m = kOpaqueDivisors.m[e];
  auto opaque = [&](unsigned src, unsigned dst) {
    const uint64_t n = static_cast<uint64_t>(e) * (src * 256) + static_cast<uint64_t>(dst) * 255 * (256 - e);
    return static_cast<uint8_t>((n * m) >> 42);
  };
  p[0] = opaque(b, p[0]);
  p[1] = opaque(g, p[1]);
  p[2] = opaque(r, p[2]);
}

[[gnu::always_inline]] inline void blend32(uint8_t* p, unsigned r, unsigned g, unsigned b, unsigned a, unsigned cover) {
  const int e = static_cast<int>((a * (cover + 1)) >> 8);
  if (e == 0) return;
  if (e == 255) {
    p[0] = static_cast<uint8_t>(b);
    p[1] = static_cast<uint8_t>(g);
    p[2] = static_cast<uint8_t>(r);
    p[3] = static_cast<uint8_t>(a);
    return;
  }
  const int t = p[3];
  if (t == 255) return blend32_over_opaque(p, r, g, b, e);  // (65280 + e) >> 8 is 255
  const int u = (256 - e) * t + 256 * e;
  auto channel = [&](int src, int dst) { return static_cast<uint8_t>((e * (src * 256 - dst * t) + dst * t * 256) / u); };
  p[0] = channel(static_cast<int>(b), p[0]);
  p[1] = channel(static_cast<int>(g), p[1]);
  p[2] = channel(static_cast<int>(r), p[2]);
  p[3] = static_cast<uint8_t>(u >> 8);
}

// `blend32` at full cover of four pixels `v` (blue, green, red, alpha bytes) over four
// opaque pixels at `d`, all channels at once: e is the source alpha, each channel becomes
// (e C_src 256 + C_dst 255 (256 - e)) / (65280 + e) through the same multiplications by
// `kOpaqueDivisors` (the products fit 64 bits, the multipliers and numerators 32), and a
// pixel of alpha 255 is stored as it is. Alpha stays 255.
inline void blend4_over_opaque(uint8_t* d, __m128i v) {
  const __m128i byte = _mm_set1_epi32(0xFF);
  const __m128i dst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
  const __m128i e = _mm_srli_epi32(v, 24);
  const __m128i rest = _mm_sub_epi32(_mm_set1_epi32(256), e);
  alignas(16) uint32_t alpha[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(alpha), e);
  const __m128i m = _mm_set_epi32(static_cast<int>(kOpaqueDivisors.m[alpha[3]]), static_cast<int>(kOpaqueDivisors.m[alpha[2]]),
                                  static_cast<int>(kOpaqueDivisors.m[alpha[1]]), static_cast<int>(kOpaqueDivisors.m[alpha[0]]));
  const __m128i m_odd = _mm_srli_epi64(m, 32);
  __m128i out = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (int shift = 0; shift < 24; shift += 8) {
    const __m128i src_c = _mm_and_si128(_mm_srli_epi32(v, shift), byte);
    const __m128i dst_c = _mm_and_si128(_mm_srli_epi32(dst, shift), byte);
    // Products below 2^16 in 32-bit lanes: the 16-bit multiplication is exact.
    const __m128i from_src = _mm_slli_epi32(_mm_mullo_epi16(src_c, e), 8);
    const __m128i from_dst = _mm_mullo_epi16(dst_c, rest);
    const __m128i numerator = _mm_add_epi32(from_src, _mm_sub_epi32(_mm_slli_epi32(from_dst, 8), from_dst));
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(numerator, m), 42);
    const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(numerator, 32), m_odd), 42);
    out = _mm_or_si128(out, _mm_slli_epi32(_mm_or_si128(even, _mm_slli_epi64(odd, 32)), shift));
  }
  const __m128i whole = _mm_cmpeq_epi32(e, byte);
  out = _mm_or_si128(_mm_and_si128(whole, v), _mm_andnot_si128(whole, out));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), out);
}

// `blend_row32` eight pixels at a time with AVX2 (`blend_row32` calls it when `use_avx2`).
void blend_row32_avx2(uint8_t* d, const uint8_t* s, size_t n);
// `expand_samples_row32` eight pixels at a time with AVX2, as far as whole groups of eight
// can be read without reading past the samples' end; returns the pixels done (the caller
// does the rest).
size_t expand_samples_row32_avx2(const uint8_t* from, const uint8_t* mask, uint8_t* to, size_t pixels);
// Whether the pixel loops take their AVX2 forms: where the processor has AVX2, unless a test
// asked for the SSE2 forms every x86-64 processor runs (`set_use_avx2(false)`).
bool use_avx2();
void set_use_avx2(bool use);

// `blend_row32` in SSE2, four pixels at a time.
inline void blend_row32_sse2(uint8_t* d, const uint8_t* s, size_t n) {
  size_t i = 0;
  const __m128i alpha_mask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (; i + 4 <= n; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
    const __m128i a = _mm_and_si128(v, alpha_mask);
    const int zero = _mm_movemask_epi8(_mm_cmpeq_epi32(a, _mm_setzero_si128()));
    if (zero == 0xFFFF) continue;
    const int full = _mm_movemask_epi8(_mm_cmpeq_epi32(a, alpha_mask));
    if (full == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), v);
      continue;
    }
    const __m128i under = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 4 * i)), alpha_mask);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(under, alpha_mask)) == 0xFFFF) {
      blend4_over_opaque(d + 4 * i, v);
      continue;
    }
    for (size_t k = i; k < i + 4; ++k) {
      const uint8_t* q = s + 4 * k;
      if (q[3]) blend32(d + 4 * k, q[2], q[1], q[0], q[3], 255);
    }
  }
  for (; i < n; ++i) {
    const uint8_t* q = s + 4 * i;
    if (q[3]) blend32(d + 4 * i, q[2], q[1], q[0], q[3], 255);
  }
}

// Blends a row of `n` 32-bit pixels (blue, green, red, alpha bytes) over `d` at full cover,
// as `blend32` does pixel by pixel; runs of transparent pixels are skipped, runs of opaque
// ones copied whole, and translucent ones over opaque pixels blended several at once
// (`blend4_over_opaque`).
inline void blend_row32(uint8_t* d, const uint8_t* s, size_t n) {
  if (n >= 8 && use_avx2()) return blend_row32_avx2(d, s, n);
  blend_row32_sse2(d, s, n);
}

// Three 8-bit samples a pixel as 32-bit pixels: the three bytes in their order, then the
// mask's byte, or 255 without a mask (`mask` null). Four pixels are three whole words in
// (and a word of four mask bytes) and four out; eight at a time with AVX2.
inline void expand_samples_row32(const uint8_t* from, const uint8_t* mask, uint8_t* to, size_t pixels) {
  const auto four = [](const uint8_t* in, uint32_t alphas, uint8_t* out) {
    uint32_t w0, w1, w2;
    std::memcpy(&w0, in, 4);
    std::memcpy(&w1, in + 4, 4);
    std::memcpy(&w2, in + 8, 4);
    const uint32_t o0 = (w0 & 0xFFFFFFu) | (alphas << 24);
    const uint32_t o1 = (((w0 >> 24) | (w1 << 8)) & 0xFFFFFFu) | ((alphas & 0xFF00u) << 16);
    const uint32_t o2 = (((w1 >> 16) | (w2 << 16)) & 0xFFFFFFu) | ((alphas & 0xFF0000u) << 8);
    const uint32_t o3 = (w2 >> 8) | (alphas & 0xFF000000u);
    const uint64_t low = o0 | (uint64_t{o1} << 32), high = o2 | (uint64_t{o3} << 32);
    std::memcpy(out, &low, 8);
    std::memcpy(out + 8, &high, 8);
  };
  size_t i = pixels >= 16 && use_avx2() ? expand_samples_row32_avx2(from, mask, to, pixels) : 0;
  if (mask != nullptr) {
    for (; i + 4 <= pixels; i += 4) {
      uint32_t alphas;
      std::memcpy(&alphas, mask + i, 4);
      four(from + 3 * i, alphas, to + 4 * i);
    }
  } else {
    for (; i + 4 <= pixels; i += 4) four(from + 3 * i, 0xFFFFFFFFu, to + 4 * i);
  }
  for (; i < pixels; ++i) {
    to[4 * i] = from[3 * i];
    to[4 * i + 1] = from[3 * i + 1];
    to[4 * i + 2] = from[3 * i + 2];
    to[4 * i + 3] = mask != nullptr ? mask[i] : 255;
  }
}

// `blend32` of one colour at one coverage over a run of `len` 32-bit pixels: four at a
// time where all four are opaque (`blend4_over_opaque`, the same arithmetic), else one by one.
inline void blend_run32(uint8_t* p, unsigned len, unsigned r, unsigned g, unsigned b, unsigned a, unsigned cover) {
  const unsigned e = (a * (cover + 1)) >> 8;
  if (e == 0) return;
  const __m128i v = _mm_set1_epi32(static_cast<int>(b | g << 8 | r << 16 | e << 24));
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  unsigned i = 0;
  for (; i + 4 <= len; i += 4) {
    uint8_t* d = p + 4 * i;
    const __m128i under = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d)), opaque);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(under, opaque)) == 0xFFFF) {
      blend4_over_opaque(d, v);
      continue;
    }
    for (unsigned k = 0; k < 4; ++k) blend32(d + 4 * k, r, g, b, a, cover);
  }
  for (; i < len; ++i) blend32(p + 4 * i, r, g, b, a, cover);
}

// The effective alphas e = a (cover + 1) >> 8 of four coverage bytes, one per 32-bit lane
// (the products stay below 2^16, so the 16-bit multiplication is exact).
inline __m128i effective_alpha4(const uint8_t* covers, __m128i alpha) {
  uint32_t four;
  std::memcpy(&four, covers, 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128i cover = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(four)), zero), zero);
  return _mm_srli_epi32(_mm_mullo_epi16(_mm_add_epi32(cover, _mm_set1_epi32(1)), alpha), 8);
}

// `blend32` of one colour over `len` 32-bit pixels, each at its own coverage (the edges of
// shapes and lines), four pixels at a time: where none is covered nothing is written, where
// all are fully covered by an opaque colour the colour is stored, over four opaque pixels
// they blend at once (`blend4_over_opaque`, which leaves a pixel of e = 0 as it is and stores
// one of e = 255), else pixel by pixel.
inline void blend_covers32_sse2(uint8_t* p, const uint8_t* covers, unsigned len, unsigned r, unsigned g, unsigned b,
                                unsigned a) {
  const uint32_t rgb = b | g << 8 | r << 16;
  const __m128i colour = _mm_set1_epi32(static_cast<int>(rgb));
  const __m128i stored = _mm_set1_epi32(static_cast<int>(rgb | 0xFF000000u));
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(a));
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i full = _mm_set1_epi32(0xFF);
  unsigned i = 0;
  for (; i + 4 <= len; i += 4) {
    uint8_t* d = p + 4 * i;
    const __m128i e = effective_alpha4(covers + i, alpha);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(e, _mm_setzero_si128())) == 0xFFFF) continue;
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(e, full)) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), stored);
      continue;
    }
    const __m128i under = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d)), opaque);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(under, opaque)) == 0xFFFF) {
      blend4_over_opaque(d, _mm_or_si128(colour, _mm_slli_epi32(e, 24)));
      continue;
    }
    for (unsigned k = 0; k < 4; ++k) blend32(d + 4 * k, r, g, b, a, covers[i + k]);
  }
  for (; i < len; ++i) blend32(p + 4 * i, r, g, b, a, covers[i]);
}

// `blend_covers32_sse2` eight pixels at a time with AVX2.
void blend_covers32_avx2(uint8_t* p, const uint8_t* covers, unsigned len, unsigned r, unsigned g, unsigned b,
                         unsigned a);

// `blend32` of one colour over `len` pixels at the coverages `covers`.
inline void blend_covers32(uint8_t* p, const uint8_t* covers, unsigned len, unsigned r, unsigned g, unsigned b,
                           unsigned a) {
  if (len < 4) {
    // Short spans (the edges of thin lines): an opaque colour at full coverage is stored as
    // it is, without the general formula.
    const uint32_t word = b | g << 8 | r << 16 | 0xFF000000u;
    for (unsigned i = 0; i < len; ++i) {
      if (a == 255 && covers[i] == 255)
        std::memcpy(p + 4 * i, &word, 4);
      else
        blend32(p + 4 * i, r, g, b, a, covers[i]);
    }
    return;
  }
  if (len >= 8 && use_avx2()) return blend_covers32_avx2(p, covers, len, r, g, b, a);
  blend_covers32_sse2(p, covers, len, r, g, b, a);
}

// `blend32` of `len` colours (AGG's red, green, blue, alpha bytes each) over `len` 32-bit
// pixels, each at its coverage `covers[i]`, or all at `cover` where `covers` is null
// (pictures, patterns, gradients), four pixels at a time as `blend_covers32_sse2` does.
inline void blend_colours32(uint8_t* p, const uint8_t* colours, const uint8_t* covers, unsigned cover, unsigned len) {
  const __m128i low = _mm_set1_epi32(0xFF);
  const __m128i green = _mm_set1_epi32(0xFF00);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i one_cover = _mm_set1_epi32(static_cast<int>(cover + 1));
  unsigned i = 0;
  for (; i + 4 <= len; i += 4) {
    uint8_t* d = p + 4 * i;
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + 4 * i));
    const __m128i alpha = _mm_srli_epi32(w, 24);
    __m128i e;
    if (covers) {
      e = effective_alpha4(covers + i, alpha);
    } else {
      e = _mm_srli_epi32(_mm_mullo_epi16(one_cover, alpha), 8);
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(e, _mm_setzero_si128())) == 0xFFFF) continue;
    // Red and blue change places: the pixel holds blue, green, red.
    const __m128i bgr = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(_mm_and_si128(w, low), 16), _mm_and_si128(w, green)),
                                     _mm_and_si128(_mm_srli_epi32(w, 16), low));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(e, low)) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(bgr, opaque));
      continue;
    }
    const __m128i under = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d)), opaque);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(under, opaque)) == 0xFFFF) {
      blend4_over_opaque(d, _mm_or_si128(bgr, _mm_slli_epi32(e, 24)));
      continue;
    }
    for (unsigned k = i; k < i + 4; ++k) {
      const uint8_t* c = colours + 4 * k;
      blend32(p + 4 * k, c[0], c[1], c[2], c[3], covers ? covers[k] : cover);
    }
  }
  for (; i < len; ++i) {
    const uint8_t* c = colours + 4 * i;
    blend32(p + 4 * i, c[0], c[1], c[2], c[3], covers ? covers[i] : cover);
  }
}

inline uint16_t pack565(unsigned r, unsigned g, unsigned b) {
  return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

// A 565 word widened to a colour (red and blue << 3, green << 2, low bits zero) with the
// given alpha.
inline uint32_t widen565(uint16_t v, uint8_t alpha) {
  return uint32_t(((v >> 11) & 0x1F) << 3) | uint32_t(((v >> 5) & 0x3F) << 2) << 8 | uint32_t((v & 0x1F) << 3) << 16 |
         uint32_t(alpha) << 24;
}

inline void blend565(uint8_t* p, unsigned r, unsigned g, unsigned b, unsigned a, unsigned cover) {
  const int e = static_cast<int>((a * (cover + 1)) >> 8);
  uint16_t v;
  if (e == 255) {
    v = pack565(r, g, b);
  } else {
    std::memcpy(&v, p, 2);
    const int dr = ((v >> 11) & 0x1F) << 3, dg = ((v >> 5) & 0x3F) << 2, db = (v & 0x1F) << 3;
    auto channel = [&](int src, int dst) { return static_cast<unsigned>((dst * 256 + (src - dst) * e) >> 8); };
    v = pack565(channel(static_cast<int>(r), dr), channel(static_cast<int>(g), dg), channel(static_cast<int>(b), db));
  }
  std::memcpy(p, &v, 2);
}

inline void blend_alpha_plane(uint8_t* t, unsigned a, unsigned cover) {
  const unsigned v = (cover * (a - cover + 256)) >> 8;
  *t = static_cast<uint8_t>(*t + v - ((*t * v + 255) >> 8));
}

}  // namespace pixel_formula

// Where a canvas's pixels may be other than clear (alpha 0), kept for canvases that are
// blended over others (the map window's overlay), so that a blend visits only that part: per
// row one bit per block of columns (64 blocks at most, each 2^shift pixels wide). A block is
// marked when anything is written into it and loses its mark only when all of it is cleared.
class WrittenArea {
 public:
  void Reset(int32_t width, int32_t height) {
    width_ = std::max(width, 0);
    shift_ = 2;
    while ((int64_t{64} << shift_) < width_) ++shift_;
    rows_.assign(static_cast<size_t>(std::max(height, 0)), 0);
  }
  int shift() const { return shift_; }
  uint64_t row(int32_t y) const { return y >= 0 && static_cast<size_t>(y) < rows_.size() ? rows_[static_cast<size_t>(y)] : 0; }
  // Columns [x0, x1) of row y may hold pixels now.
  void Mark(int32_t x0, int32_t x1, int32_t y) {
    if (y < 0 || static_cast<size_t>(y) >= rows_.size()) return;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, width_);
    if (x0 >= x1) return;
    const int lo = x0 >> shift_, hi = (x1 - 1) >> shift_;
    rows_[static_cast<size_t>(y)] |= (~uint64_t{0} << lo) & (~uint64_t{0} >> (63 - hi));
  }
  void MarkRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    for (int32_t y = std::max(y0, 0); y < y1 && static_cast<size_t>(y) < rows_.size(); ++y) Mark(x0, x1, y);
  }
  // Columns [x0, x1) of rows [y0, y1) were made clear.
  void ClearRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    x0 = std::max(x0, 0);
    x1 = std::min(x1, width_);
    if (x0 >= x1) return;
    const int32_t block = int32_t{1} << shift_;
    const int lo = (x0 + block - 1) >> shift_;
    const int hi = (x1 == width_ ? (x1 + block - 1) >> shift_ : x1 >> shift_) - 1;  // the last block may be short
    if (lo > hi) return;
    const uint64_t keep = ~((~uint64_t{0} << lo) & (~uint64_t{0} >> (63 - hi)));
    for (int32_t y = std::max(y0, 0); y < y1 && static_cast<size_t>(y) < rows_.size(); ++y)
      rows_[static_cast<size_t>(y)] &= keep;
  }
  void MarkAll() { std::fill(rows_.begin(), rows_.end(), width_ > 0 ? ~uint64_t{0} : 0); }
  void ClearAll() { std::fill(rows_.begin(), rows_.end(), uint64_t{0}); }
  // Calls `run(x0, x1)` for each stretch of marked columns of row y within [from, to).
  template <class Run>
  void ForEachRun(int32_t y, int32_t from, int32_t to, Run&& run) const {
    uint64_t bits = row(y);
    while (bits != 0 && from < to) {
      const int first = __builtin_ctzll(bits);
      const uint64_t rest = bits | ((uint64_t{1} << first) - 1);
      const int end = rest == ~uint64_t{0} ? 64 : __builtin_ctzll(~rest);
      const int64_t x0 = std::max<int64_t>(int64_t{first} << shift_, from);
      const int64_t x1 = std::min<int64_t>(int64_t{end} << shift_, to);
      if (x0 < x1) run(static_cast<int32_t>(x0), static_cast<int32_t>(x1));
      bits = end >= 64 ? 0 : bits & (~uint64_t{0} << end);
    }
  }

 private:
  std::vector<uint64_t> rows_;
  int32_t width_ = 0;
  int shift_ = 2;
};

// The span loops AGG's renderer calls, over a `put` (x, y, colour, coverage) of the derived
// writer; every pixel passes the clip index first, and every span is marked in the written
// area when the canvas keeps one.
template <class Derived>
class PixelWriterBase {
 public:
  using color_type = agg::rgba8;
  using row_data = agg::rendering_buffer::row_data;

  explicit PixelWriterBase(agg::rendering_buffer& rows) : rows_(&rows) {}

  unsigned width() const { return rows_->width(); }
  unsigned height() const { return rows_->height(); }
  agg::rendering_buffer& rows() { return *rows_; }
  void set_clip(const PolygonBandIndex* clip) { clip_ = clip; }
  const PolygonBandIndex* clip() const { return clip_; }
  void set_written(WrittenArea* written) { written_ = written; }
  WrittenArea* written() const { return written_; }

  void blend_pixel(int x, int y, const color_type& c, agg::int8u cover) {
    mark(x, 1, y);
    plot(x, y, c, cover);
  }
  void blend_hline(int x, int y, unsigned len, const color_type& c, agg::int8u cover) {
    mark(x, len, y);
    for (unsigned i = 0; i < len; ++i) plot(x + static_cast<int>(i), y, c, cover);
  }
  void blend_vline(int x, int y, unsigned len, const color_type& c, agg::int8u cover) {
    mark_column(x, y, len);
    for (unsigned i = 0; i < len; ++i) plot(x, y + static_cast<int>(i), c, cover);
  }
  void blend_solid_hspan(int x, int y, unsigned len, const color_type& c, const agg::int8u* covers) {
    mark(x, len, y);
    for (unsigned i = 0; i < len; ++i) plot(x + static_cast<int>(i), y, c, covers[i]);
  }
  void blend_solid_vspan(int x, int y, unsigned len, const color_type& c, const agg::int8u* covers) {
    mark_column(x, y, len);
    for (unsigned i = 0; i < len; ++i) plot(x, y + static_cast<int>(i), c, covers[i]);
  }
  void blend_color_hspan(int x, int y, unsigned len, const color_type* colors, const agg::int8u* covers,
                         agg::int8u cover) {
    mark(x, len, y);
    for (unsigned i = 0; i < len; ++i) plot(x + static_cast<int>(i), y, colors[i], covers ? covers[i] : cover);
  }
  void blend_color_vspan(int x, int y, unsigned len, const color_type* colors, const agg::int8u* covers,
                         agg::int8u cover) {
    mark_column(x, y, len);
    for (unsigned i = 0; i < len; ++i) plot(x, y + static_cast<int>(i), colors[i], covers ? covers[i] : cover);
  }

 protected:
  Derived& self() { return static_cast<Derived&>(*this); }
  void plot(int x, int y, const color_type& c, agg::int8u cover) {
    if (!clip_ || clip_->Contains(x, y)) self().put(x, y, c, cover);
  }
  void mark(int x, unsigned len, int y) {
    if (written_) written_->Mark(x, x + static_cast<int32_t>(len), y);
  }
  void mark_column(int x, int y, unsigned len) {
    if (written_) written_->MarkRect(x, y, x + 1, y + static_cast<int32_t>(len));
  }
  agg::rendering_buffer* rows_;
  const PolygonBandIndex* clip_ = nullptr;
  WrittenArea* written_ = nullptr;
};

class PixelWriter32 : public PixelWriterBase<PixelWriter32> {
 public:
  using PixelWriterBase::PixelWriterBase;
  static constexpr int kBytes = 4;

  void put(int x, int y, const color_type& c, unsigned cover) {
    pixel_formula::blend32(rows_->row_ptr(y) + 4 * x, c.r, c.g, c.b, c.a, cover);
  }
  // Solid spans without a clip index: the edges of every fill and line, blended several
  // pixels at a time (`blend_covers32`).
  void blend_solid_hspan(int x, int y, unsigned len, const color_type& c, const agg::int8u* covers) {
    if (clip_) return PixelWriterBase::blend_solid_hspan(x, y, len, c, covers);
    mark(x, len, y);
    // The edges of a shape come back to about the same columns two rows further down: asking
    // for those pixels now hides most of the wait for them (the canvas is far larger than the
    // caches, and edge pixels are read before they are written).
    if (static_cast<unsigned>(y) + 2 < rows_->height())
      _mm_prefetch(reinterpret_cast<const char*>(rows_->row_ptr(y + 2) + 4 * x), _MM_HINT_T0);
    pixel_formula::blend_covers32(rows_->row_ptr(y) + 4 * x, covers, len, c.r, c.g, c.b, c.a);
  }
  // Spans of colours without a clip index (pictures, patterns, gradients): several pixels at
  // a time (`blend_colours32`).
  void blend_color_hspan(int x, int y, unsigned len, const color_type* colors, const agg::int8u* covers,
                         agg::int8u cover) {
    static_assert(sizeof(color_type) == 4, "AGG's colour: red, green, blue, alpha bytes");
    if (clip_) return PixelWriterBase::blend_color_hspan(x, y, len, colors, covers, cover);
    mark(x, len, y);
    pixel_formula::blend_colours32(rows_->row_ptr(y) + 4 * x, reinterpret_cast<const uint8_t*>(colors), covers, cover,
                                   len);
  }
  // Runs of one coverage (the insides of shapes, aligned rectangles): an opaque colour at full
  // coverage is stored four pixels at a time, other colours blended four at a time over
  // opaque ground; nothing is written where the effective alpha is 0.
  void blend_hline(int x, int y, unsigned len, const color_type& c, agg::int8u cover) {
    if (clip_) return PixelWriterBase::blend_hline(x, y, len, c, cover);
    mark(x, len, y);
    uint8_t* p = rows_->row_ptr(y) + 4 * x;
    const unsigned e = (unsigned{c.a} * (unsigned{cover} + 1)) >> 8;
    if (e == 0) return;
    if (e == 255) return fill(p, len, uint32_t{c.b} | uint32_t{c.g} << 8 | uint32_t{c.r} << 16 | 0xFF000000u);
    pixel_formula::blend_run32(p, len, c.r, c.g, c.b, c.a, cover);
  }
  // Stores `word` into `len` pixels from `p`.
  static void fill(uint8_t* p, unsigned len, uint32_t word) {
    const __m128i four = _mm_set1_epi32(static_cast<int>(word));
    unsigned i = 0;
    for (; i + 4 <= len; i += 4, p += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(p), four);
    for (; i < len; ++i, p += 4) std::memcpy(p, &word, 4);
  }
  Colour get(int x, int y) const {
    const uint8_t* p = rows_->row_ptr(y) + 4 * x;
    return Colour(p[2]) | Colour(p[1]) << 8 | Colour(p[0]) << 16 | Colour(p[3]) << 24;
  }
  // Stores a colour's bytes without blending.
  void store(int x, int y, Colour c) {
    uint8_t* p = rows_->row_ptr(y) + 4 * x;
    p[0] = static_cast<uint8_t>(c >> 16);
    p[1] = static_cast<uint8_t>(c >> 8);
    p[2] = static_cast<uint8_t>(c);
    p[3] = static_cast<uint8_t>(c >> 24);
  }
};

class PixelWriter565 : public PixelWriterBase<PixelWriter565> {
 public:
  using PixelWriterBase::PixelWriterBase;
  static constexpr int kBytes = 2;

  void put(int x, int y, const color_type& c, unsigned cover) {
    pixel_formula::blend565(rows_->row_ptr(y) + 2 * x, c.r, c.g, c.b, c.a, cover);
  }
  uint16_t word(int x, int y) const {
    uint16_t v;
    std::memcpy(&v, rows_->row_ptr(y) + 2 * x, 2);
    return v;
  }
  Colour get(int x, int y) const { return pixel_formula::widen565(word(x, y), 255); }
  void store(int x, int y, Colour c) {
    const uint16_t v = pixel_formula::pack565(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    std::memcpy(rows_->row_ptr(y) + 2 * x, &v, 2);
  }
};

// RGB565 colour (the plain writer's arithmetic) plus the alpha plane.
class PixelWriter565Alpha : public PixelWriterBase<PixelWriter565Alpha> {
 public:
  PixelWriter565Alpha(agg::rendering_buffer& rows, agg::rendering_buffer& alpha)
      : PixelWriterBase(rows), colour_(rows), alpha_(&alpha) {}
  static constexpr int kBytes = 2;

  void put(int x, int y, const color_type& c, unsigned cover) {
    colour_.put(x, y, c, cover);
    pixel_formula::blend_alpha_plane(alpha_->row_ptr(y) + x, c.a, cover);
  }
  Colour get(int x, int y) const { return pixel_formula::widen565(colour_.word(x, y), alpha_->row_ptr(y)[x]); }
  void store(int x, int y, Colour c) { colour_.store(x, y, c); }
  agg::rendering_buffer& alpha() { return *alpha_; }

 private:
  PixelWriter565 colour_;
  agg::rendering_buffer* alpha_;
};

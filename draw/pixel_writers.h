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

#include <cstdint>
#include <cstring>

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

// Blends a row of `n` 32-bit pixels (blue, green, red, alpha bytes) over `d` at full cover,
// as `blend32` does pixel by pixel; runs of four transparent pixels are skipped, runs of
// four opaque ones copied whole, and four translucent ones over four opaque pixels blended
// together (`blend4_over_opaque`).
inline void blend_row32(uint8_t* d, const uint8_t* s, size_t n) {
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

// The span loops AGG's renderer calls, over a `put` (x, y, colour, coverage) of the derived
// writer; every pixel passes the clip index first.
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

  void blend_pixel(int x, int y, const color_type& c, agg::int8u cover) {
    if (!clip_ || clip_->Contains(x, y)) self().put(x, y, c, cover);
  }
  void blend_hline(int x, int y, unsigned len, const color_type& c, agg::int8u cover) {
    for (unsigned i = 0; i < len; ++i) blend_pixel(x + static_cast<int>(i), y, c, cover);
  }
  void blend_vline(int x, int y, unsigned len, const color_type& c, agg::int8u cover) {
    for (unsigned i = 0; i < len; ++i) blend_pixel(x, y + static_cast<int>(i), c, cover);
  }
  void blend_solid_hspan(int x, int y, unsigned len, const color_type& c, const agg::int8u* covers) {
    for (unsigned i = 0; i < len; ++i) blend_pixel(x + static_cast<int>(i), y, c, covers[i]);
  }
  void blend_solid_vspan(int x, int y, unsigned len, const color_type& c, const agg::int8u* covers) {
    for (unsigned i = 0; i < len; ++i) blend_pixel(x, y + static_cast<int>(i), c, covers[i]);
  }
  void blend_color_hspan(int x, int y, unsigned len, const color_type* colors, const agg::int8u* covers,
                         agg::int8u cover) {
    for (unsigned i = 0; i < len; ++i) blend_pixel(x + static_cast<int>(i), y, colors[i], covers ? covers[i] : cover);
  }
  void blend_color_vspan(int x, int y, unsigned len, const color_type* colors, const agg::int8u* covers,
                         agg::int8u cover) {
    for (unsigned i = 0; i < len; ++i) blend_pixel(x, y + static_cast<int>(i), colors[i], covers ? covers[i] : cover);
  }

 protected:
  Derived& self() { return static_cast<Derived&>(*this); }
  agg::rendering_buffer* rows_;
  const PolygonBandIndex* clip_ = nullptr;
};

class PixelWriter32 : public PixelWriterBase<PixelWriter32> {
 public:
  using PixelWriterBase::PixelWriterBase;
  static constexpr int kBytes = 4;

  void put(int x, int y, const color_type& c, unsigned cover) {
    pixel_formula::blend32(rows_->row_ptr(y) + 4 * x, c.r, c.g, c.b, c.a, cover);
  }
  // Solid spans without a clip index: the common case of every fill, kept free of calls.
  // An opaque colour at full coverage is stored as it is (what `blend32` does), without
  // a call per pixel: the insides of filled shapes and glyphs.
  void blend_solid_hspan(int x, int y, unsigned len, const color_type& c, const agg::int8u* covers) {
    if (clip_) return PixelWriterBase::blend_solid_hspan(x, y, len, c, covers);
    uint8_t* p = rows_->row_ptr(y) + 4 * x;
    if (c.a == 255) {
      const uint32_t word = uint32_t{c.b} | uint32_t{c.g} << 8 | uint32_t{c.r} << 16 | 0xFF000000u;
      for (unsigned i = 0; i < len; ++i, p += 4) {
        if (covers[i] == 255)
          std::memcpy(p, &word, 4);
        else
          pixel_formula::blend32(p, c.r, c.g, c.b, 255, covers[i]);
      }
      return;
    }
    for (unsigned i = 0; i < len; ++i, p += 4) pixel_formula::blend32(p, c.r, c.g, c.b, c.a, covers[i]);
  }
  // Runs of one coverage (the insides of shapes): an opaque colour at full coverage is
  // stored four pixels at a time, nothing is written where the effective alpha is 0.
  void blend_hline(int x, int y, unsigned len, const color_type& c, agg::int8u cover) {
    if (clip_) return PixelWriterBase::blend_hline(x, y, len, c, cover);
    uint8_t* p = rows_->row_ptr(y) + 4 * x;
    const unsigned e = (unsigned{c.a} * (unsigned{cover} + 1)) >> 8;
    if (e == 0) return;
    if (e == 255) return fill(p, len, uint32_t{c.b} | uint32_t{c.g} << 8 | uint32_t{c.r} << 16 | 0xFF000000u);
    for (unsigned i = 0; i < len; ++i, p += 4) pixel_formula::blend32(p, c.r, c.g, c.b, c.a, cover);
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

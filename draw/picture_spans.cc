#include "draw/picture_spans.h"

#include <agg_image_filters.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <emmintrin.h>
#include <immintrin.h>

namespace picture_spans {

namespace {

constexpr double kSubpixels = 1 << agg::image_subpixel_shift;

// Per fraction f (0..255) in 256ths: 256 - f in the four low 16-bit lanes, f in the four high
// ones (the weights of a left and a right tap, or an upper and a lower one).
struct TapWeights {
  alignas(16) uint16_t w[256][8];
  constexpr TapWeights() : w{} {
    for (int f = 0; f < 256; ++f)
      for (int c = 0; c < 4; ++c) {
        w[f][c] = static_cast<uint16_t>(256 - f);
        w[f][4 + c] = static_cast<uint16_t>(f);
      }
  }
};
constexpr TapWeights kTapWeights{};

inline __m128i weights_of(unsigned f) { return _mm_load_si128(reinterpret_cast<const __m128i*>(kTapWeights.w[f])); }

// Two samples whose four taps all lie inside: per channel
//   ((256 - fx)(256 - fy) p00 + fx (256 - fy) p01 + (256 - fx) fy p10 + fx fy p11) >> 16,
// exactly ((256 - fy) h0 + fy h1) >> 16 with h = (256 - fx) left + fx right (with kRounded,
// the sum + 32768 >> 16 as AGG's unclipped filter rounds). Each h fits 16 bits (at most
// 65280); the second step's 32-bit products are split into high and low halves, and the
// low halves' carry is added to the high ones (and, rounded, the carry of adding 32768 to
// the low half: its top bit). The result: the two samples' channels in 16-bit lanes.
template <bool kRounded>
inline __m128i inside_pair(const uint8_t* upper0, const uint8_t* upper1, ptrdiff_t stride, unsigned fx0,
                           unsigned fy0, unsigned fx1, unsigned fy1) {
  const __m128i zero = _mm_setzero_si128();
  const auto taps = [zero](const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
  };
  const __m128i wx0 = weights_of(fx0), wx1 = weights_of(fx1);
  const __m128i a0 = _mm_mullo_epi16(taps(upper0), wx0), a1 = _mm_mullo_epi16(taps(upper1), wx1);
  const __m128i b0 = _mm_mullo_epi16(taps(upper0 + stride), wx0), b1 = _mm_mullo_epi16(taps(upper1 + stride), wx1);
  const __m128i h0 = _mm_add_epi16(_mm_unpacklo_epi64(a0, a1), _mm_unpackhi_epi64(a0, a1));
  const __m128i h1 = _mm_add_epi16(_mm_unpacklo_epi64(b0, b1), _mm_unpackhi_epi64(b0, b1));
  const __m128i wy0 = weights_of(fy0), wy1 = weights_of(fy1);
  const __m128i up = _mm_unpacklo_epi64(wy0, wy1), down = _mm_unpackhi_epi64(wy0, wy1);
  const __m128i low0 = _mm_mullo_epi16(h0, up), low1 = _mm_mullo_epi16(h1, down);
  const __m128i high = _mm_add_epi16(_mm_mulhi_epu16(h0, up), _mm_mulhi_epu16(h1, down));
  const __m128i low = _mm_add_epi16(low0, low1);
  // No carry when low0 <= low (unsigned): then the comparison gives -1, and -1 + 1 adds 0.
  const __m128i no_carry = _mm_cmpeq_epi16(_mm_subs_epu16(low0, low), zero);
  const __m128i sum = _mm_add_epi16(high, _mm_add_epi16(no_carry, _mm_set1_epi16(1)));
  if constexpr (kRounded) return _mm_add_epi16(sum, _mm_srli_epi16(low, 15));
  return sum;
}

// Two 128-bit halves as one AVX2 value, `low` in the low lane.
__attribute__((target("avx2"))) inline __m256i both(__m128i low, __m128i high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// The two taps at p (low lane) and at q (high lane) widened to 16-bit channels.
__attribute__((target("avx2"))) inline __m256i taps_of(const uint8_t* p, const uint8_t* q) {
  return _mm256_unpacklo_epi8(both(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q))),
                              _mm256_setzero_si256());
}

// `inside_pair` for four samples in AVX2: samples 0 and 1 in the low 128-bit lane, 2 and 3
// in the high one, each lane the very operations of `inside_pair` on its two samples.
template <bool kRounded>
__attribute__((target("avx2"))) inline __m256i inside_quad(const uint8_t* const* upper, ptrdiff_t stride,
                                                           const unsigned* fx, const unsigned* fy) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i wx0 = both(weights_of(fx[0]), weights_of(fx[2])), wx1 = both(weights_of(fx[1]), weights_of(fx[3]));
  const __m256i a0 = _mm256_mullo_epi16(taps_of(upper[0], upper[2]), wx0);
  const __m256i a1 = _mm256_mullo_epi16(taps_of(upper[1], upper[3]), wx1);
  const __m256i b0 = _mm256_mullo_epi16(taps_of(upper[0] + stride, upper[2] + stride), wx0);
  const __m256i b1 = _mm256_mullo_epi16(taps_of(upper[1] + stride, upper[3] + stride), wx1);
  const __m256i h0 = _mm256_add_epi16(_mm256_unpacklo_epi64(a0, a1), _mm256_unpackhi_epi64(a0, a1));
  const __m256i h1 = _mm256_add_epi16(_mm256_unpacklo_epi64(b0, b1), _mm256_unpackhi_epi64(b0, b1));
  const __m256i wy0 = both(weights_of(fy[0]), weights_of(fy[2])), wy1 = both(weights_of(fy[1]), weights_of(fy[3]));
  const __m256i up = _mm256_unpacklo_epi64(wy0, wy1), down = _mm256_unpackhi_epi64(wy0, wy1);
  const __m256i low0 = _mm256_mullo_epi16(h0, up), low1 = _mm256_mullo_epi16(h1, down);
  const __m256i high = _mm256_add_epi16(_mm256_mulhi_epu16(h0, up), _mm256_mulhi_epu16(h1, down));
  const __m256i low = _mm256_add_epi16(low0, low1);
  const __m256i no_carry = _mm256_cmpeq_epi16(_mm256_subs_epu16(low0, low), zero);
  const __m256i sum = _mm256_add_epi16(high, _mm256_add_epi16(no_carry, _mm256_set1_epi16(1)));
  if constexpr (kRounded) return _mm256_add_epi16(sum, _mm256_srli_epi16(low, 15));
  return sum;
}

// The samples `i` on of a run whose taps all lie inside, eight at a time (`inside_quad`);
// returns where it stopped (fewer than eight before `last`).
template <bool kRounded>
__attribute__((target("avx2"))) unsigned inside_run_avx2(const uint8_t* origin, ptrdiff_t stride,
                                                         const int32_t* xs, const int32_t* ys, unsigned i,
                                                         unsigned last, uint32_t* out) {
  // With a row stride of 32 bits (any picture but an enormous one) the taps' addresses and
  // fractions of the eight samples are worked out together.
  const bool narrow = stride >= INT32_MIN && stride <= INT32_MAX;
  const __m256i stride_lanes = _mm256_set1_epi64x(stride);
  const __m256i origin_lanes = _mm256_set1_epi64x(static_cast<int64_t>(reinterpret_cast<uintptr_t>(origin)));
  const __m256i fraction = _mm256_set1_epi32(agg::image_subpixel_mask);
  for (; i + 8 <= last; i += 8) {
    const uint8_t* upper[8];
    alignas(32) unsigned fx[8], fy[8];
    if (narrow) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xs + i));
      const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ys + i));
      _mm256_store_si256(reinterpret_cast<__m256i*>(fx), _mm256_and_si256(x, fraction));
      _mm256_store_si256(reinterpret_cast<__m256i*>(fy), _mm256_and_si256(y, fraction));
      const __m256i column = _mm256_srai_epi32(x, agg::image_subpixel_shift);
      const __m256i row = _mm256_srai_epi32(y, agg::image_subpixel_shift);
      alignas(32) uint64_t address[8];
      for (int half = 0; half < 2; ++half) {
        const __m128i c = half == 0 ? _mm256_castsi256_si128(column) : _mm256_extracti128_si256(column, 1);
        const __m128i r = half == 0 ? _mm256_castsi256_si128(row) : _mm256_extracti128_si256(row, 1);
        const __m256i at = _mm256_add_epi64(
            origin_lanes, _mm256_add_epi64(_mm256_mul_epi32(_mm256_cvtepi32_epi64(r), stride_lanes),
                                           _mm256_slli_epi64(_mm256_cvtepi32_epi64(c), 2)));
        _mm256_store_si256(reinterpret_cast<__m256i*>(address + 4 * half), at);
      }
      for (unsigned k = 0; k < 8; ++k) upper[k] = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address[k]));
    } else {
      for (unsigned k = 0; k < 8; ++k) {
        upper[k] = origin + static_cast<ptrdiff_t>(ys[i + k] >> agg::image_subpixel_shift) * stride +
                   4 * static_cast<ptrdiff_t>(xs[i + k] >> agg::image_subpixel_shift);
        fx[k] = static_cast<unsigned>(xs[i + k]) & agg::image_subpixel_mask;
        fy[k] = static_cast<unsigned>(ys[i + k]) & agg::image_subpixel_mask;
      }
    }
    // Samples 0, 1, 4, 5 and 2, 3, 6, 7: the lanes' packing puts 0..3 low and 4..7 high.
    const uint8_t* const first_upper[4] = {upper[0], upper[1], upper[4], upper[5]};
    const uint8_t* const second_upper[4] = {upper[2], upper[3], upper[6], upper[7]};
    const unsigned first_fx[4] = {fx[0], fx[1], fx[4], fx[5]}, first_fy[4] = {fy[0], fy[1], fy[4], fy[5]};
    const unsigned second_fx[4] = {fx[2], fx[3], fx[6], fx[7]}, second_fy[4] = {fy[2], fy[3], fy[6], fy[7]};
    const __m256i a = inside_quad<kRounded>(first_upper, stride, first_fx, first_fy);
    const __m256i b = inside_quad<kRounded>(second_upper, stride, second_fx, second_fy);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi16(a, b));
  }
  return i;
}

// A sample on the picture's edge: the taps inside weighted as above, those outside
// transparent black.
uint32_t edge_sample(const agg::rendering_buffer& picture, int xl, int yl, unsigned fx, unsigned fy) {
  const int maxx = static_cast<int>(picture.width()) - 1, maxy = static_cast<int>(picture.height()) - 1;
  uint32_t sum[4] = {0, 0, 0, 0};
  const struct {
    int dx, dy;
    unsigned weight;
  } taps[4] = {{0, 0, (256 - fx) * (256 - fy)}, {1, 0, fx * (256 - fy)}, {0, 1, (256 - fx) * fy}, {1, 1, fx * fy}};
  for (const auto& t : taps) {
    const int tx = xl + t.dx, ty = yl + t.dy;
    if (tx < 0 || ty < 0 || tx > maxx || ty > maxy) continue;
    const uint8_t* p = picture.row_ptr(ty) + 4 * static_cast<size_t>(tx);
    for (int c = 0; c < 4; ++c) sum[c] += t.weight * p[c];
  }
  return (sum[0] >> 16) | (sum[1] >> 16) << 8 | (sum[2] >> 16) << 16 | (sum[3] >> 16) << 24;
}

// A sample with a tap beyond the picture, as `agg::image_accessor_clone` takes it: each tap
// on the nearest pixel of the picture, the sum rounded.
uint32_t clamped_sample(const agg::rendering_buffer& picture, int xl, int yl, unsigned fx, unsigned fy) {
  const int maxx = static_cast<int>(picture.width()) - 1, maxy = static_cast<int>(picture.height()) - 1;
  const int x0 = std::clamp(xl, 0, maxx), x1 = std::clamp(xl + 1, 0, maxx);
  const int y0 = std::clamp(yl, 0, maxy), y1 = std::clamp(yl + 1, 0, maxy);
  uint32_t sum[4] = {32768, 32768, 32768, 32768};
  const struct {
    int x, y;
    unsigned weight;
  } taps[4] = {{x0, y0, (256 - fx) * (256 - fy)}, {x1, y0, fx * (256 - fy)}, {x0, y1, (256 - fx) * fy}, {x1, y1, fx * fy}};
  for (const auto& t : taps) {
    const uint8_t* p = picture.row_ptr(t.y) + 4 * static_cast<size_t>(t.x);
    for (int c = 0; c < 4; ++c) sum[c] += t.weight * p[c];
  }
  return (sum[0] >> 16) | (sum[1] >> 16) << 8 | (sum[2] >> 16) << 16 | (sum[3] >> 16) << 24;
}

// `agg::dda2_line_interpolator` (forward adjusted) from a to b in `count` steps.
struct Steps {
  Steps(int a, int b, int count) : count(count <= 0 ? 1 : count), whole((b - a) / this->count),
                                   rest((b - a) % this->count), mod(rest), at(a) {
    if (mod <= 0) {
      mod += count;
      rest += count;
      --whole;
    }
    mod -= count;
  }
  // Without a branch: the carry's pattern follows the slope, which a predictor misses.
  void Next() {
    mod += rest;
    const int carry = mod > 0 ? 1 : 0;
    mod -= count & -carry;
    at += whole + carry;
  }
  int count, whole, rest, mod, at;
};

// The whole parts (in 256ths) less half a texel of `start` + i `step` (32.32 fixed point)
// for i below `len`, four at a time with AVX2: the high words of four 64-bit sums. Returns
// the count done (a multiple of four); the caller does the rest.
__attribute__((target("avx2"))) unsigned fixed_positions_avx2(int64_t start, int64_t step, unsigned len,
                                                              int32_t* out) {
  const __m256i high_words = _mm256_setr_epi32(1, 3, 5, 7, 0, 0, 0, 0);
  const __m128i half = _mm_set1_epi32(agg::image_subpixel_scale / 2);
  const __m256i four_steps = _mm256_set1_epi64x(4 * step);
  __m256i at = _mm256_setr_epi64x(start, start + step, start + 2 * step, start + 3 * step);
  unsigned i = 0;
  for (; i + 4 <= len; i += 4) {
    const __m128i whole = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(at, high_words));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi32(whole, half));
    at = _mm256_add_epi64(at, four_steps);
  }
  return i;
}

// The taps' positions of the span's `len` samples from (x, y) on, in 256ths of a picture
// pixel (see `sample_bilinear_clip`).
void span_positions(const agg::trans_affine& to_picture, int x, int y, unsigned len, int32_t* positions) {
  // The span's ends through the transformation, as AGG's interpolator takes them; each
  // position is then taken half a texel back (texel centres sit at whole positions + 0.5).
  double tx1 = x + 0.5, ty1 = y + 0.5, tx2 = x + 0.5 + len, ty2 = y + 0.5;
  to_picture.transform(&tx1, &ty1);
  to_picture.transform(&tx2, &ty2);
  int32_t* xs = positions;
  int32_t* ys = positions + len;
  constexpr int kHalf = agg::image_subpixel_scale / 2;
  const auto sub = [](double v) { return agg::iround(v * kSubpixels); };
  constexpr double kNear = 1 << 20;  // 2^28 256ths: every product below stays within 2^62
  if (len <= 32768 && std::fabs(tx1) < kNear && std::fabs(ty1) < kNear && std::fabs(tx2) < kNear &&
      std::fabs(ty2) < kNear) {
    // The same positions from a 32.32 fixed-point sum: AGG's steps from a to b over n
    // pixels reach a + floor((i (b - a) + r - 1) / n) at pixel i (r in 1..n, r = b - a
    // modulo n); start and step rounded up overshoot that by less than (n + 1) / 2^32,
    // less than the 1 / n that separates it from the next whole number.
    const auto fixed = [len](int a, int b, int64_t& start, int64_t& step) {
      const int64_t n = len, d = int64_t{b} - a;
      int64_t r = d % n;
      if (r <= 0) r += n;
      const auto ceil_div = [](int64_t num, int64_t den) { return num >= 0 ? (num + den - 1) / den : -(-num / den); };
      start = int64_t{a} * (int64_t{1} << 32) + ceil_div((r - 1) << 32, n);
      step = ceil_div(d * (int64_t{1} << 32), n);
    };
    int64_t px, dx, py, dy;
    fixed(sub(tx1), sub(tx2), px, dx);
    fixed(sub(ty1), sub(ty2), py, dy);
    unsigned i = 0;
    if (len >= 8 && pixel_formula::use_avx2()) {
      i = fixed_positions_avx2(px, dx, len, xs);
      fixed_positions_avx2(py, dy, len, ys);
      px += static_cast<int64_t>(i) * dx;
      py += static_cast<int64_t>(i) * dy;
    }
    for (; i < len; ++i, px += dx, py += dy) {
      xs[i] = static_cast<int32_t>(px >> 32) - kHalf;
      ys[i] = static_cast<int32_t>(py >> 32) - kHalf;
    }
  } else {
    // Far positions (a picture shrunk enormously) or a very long span: the steps themselves.
    Steps along_x(sub(tx1), sub(tx2), static_cast<int>(len)), along_y(sub(ty1), sub(ty2), static_cast<int>(len));
    for (unsigned i = 0; i < len; ++i) {
      xs[i] = along_x.at - kHalf;
      ys[i] = along_y.at - kHalf;
      along_x.Next();
      along_y.Next();
    }
  }
}

// The samples of the span from the positions: the run whose four taps all lie inside in
// pairs (rounded or not), those before and after it through `outside`.
template <bool kRounded, class Outside>
void sample_span(const agg::rendering_buffer& picture, unsigned len, uint32_t* out, const int32_t* positions,
                 const Outside& outside) {
  const int32_t* xs = positions;
  const int32_t* ys = positions + len;
  const int maxx = static_cast<int>(picture.width()) - 1, maxy = static_cast<int>(picture.height()) - 1;
  const auto inside = [&](unsigned i) {
    const int xl = xs[i] >> agg::image_subpixel_shift, yl = ys[i] >> agg::image_subpixel_shift;
    return xl >= 0 && yl >= 0 && xl < maxx && yl < maxy;
  };
  const auto edge = [&](unsigned i) -> uint32_t {
    return outside(xs[i] >> agg::image_subpixel_shift, ys[i] >> agg::image_subpixel_shift,
                   static_cast<unsigned>(xs[i]) & agg::image_subpixel_mask,
                   static_cast<unsigned>(ys[i]) & agg::image_subpixel_mask);
  };
  // Both coordinates move monotonically along the span, so the samples whose taps all lie
  // inside form one run: the ends are sampled one by one, the run in pairs.
  unsigned first = 0, last = len;
  while (first < len && !inside(first)) out[first] = edge(first), ++first;
  while (last > first && !inside(last - 1)) --last, out[last] = edge(last);
  const ptrdiff_t stride = picture.stride();
  const uint8_t* origin = picture.row_ptr(0);
  const auto taps = [&](unsigned i) {
    return origin + static_cast<ptrdiff_t>(ys[i] >> agg::image_subpixel_shift) * stride +
           4 * static_cast<ptrdiff_t>(xs[i] >> agg::image_subpixel_shift);
  };
  const auto fx = [&](unsigned i) { return static_cast<unsigned>(xs[i]) & agg::image_subpixel_mask; };
  const auto fy = [&](unsigned i) { return static_cast<unsigned>(ys[i]) & agg::image_subpixel_mask; };
  unsigned i = first;
  if (last - first >= 8 && pixel_formula::use_avx2())
    i = inside_run_avx2<kRounded>(origin, stride, xs, ys, i, last, out);
  for (; i + 4 <= last; i += 4) {
    const __m128i a = inside_pair<kRounded>(taps(i), taps(i + 1), stride, fx(i), fy(i), fx(i + 1), fy(i + 1));
    const __m128i b = inside_pair<kRounded>(taps(i + 2), taps(i + 3), stride, fx(i + 2), fy(i + 2), fx(i + 3), fy(i + 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
  }
  for (; i < last; ++i) {
    const __m128i c = inside_pair<kRounded>(taps(i), taps(i), stride, fx(i), fy(i), fx(i), fy(i));
    out[i] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(c, c)));
  }
}

}  // namespace

void sample_bilinear_clip(const agg::rendering_buffer& picture, const agg::trans_affine& to_picture, int x, int y,
                          unsigned len, uint32_t* out, int32_t* positions) {
  if (len == 0) return;
  span_positions(to_picture, x, y, len, positions);
  const int maxx = static_cast<int>(picture.width()) - 1, maxy = static_cast<int>(picture.height()) - 1;
  sample_span<false>(picture, len, out, positions, [&](int xl, int yl, unsigned fx, unsigned fy) -> uint32_t {
    if (xl < -1 || yl < -1 || xl > maxx || yl > maxy) return 0;
    return edge_sample(picture, xl, yl, fx, fy);
  });
}

void sample_bilinear_clamped(const agg::rendering_buffer& picture, const agg::trans_affine& to_picture, int x, int y,
                             unsigned len, uint32_t* out, int32_t* positions) {
  if (len == 0) return;
  span_positions(to_picture, x, y, len, positions);
  sample_span<true>(picture, len, out, positions, [&](int xl, int yl, unsigned fx, unsigned fy) {
    return clamped_sample(picture, xl, yl, fx, fy);
  });
}

void blend_span(uint8_t* p, const uint32_t* colours, const uint8_t* covers, unsigned len) {
  unsigned i = 0;
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (; i + 4 <= len; i += 4) {
    uint32_t cover4;
    std::memcpy(&cover4, covers + i, 4);
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + i));
    if (cover4 == 0xFFFFFFFFu && _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(c, alpha), alpha)) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 4 * static_cast<size_t>(i)), c);
      continue;
    }
    for (unsigned k = i; k < i + 4; ++k) {
      const uint32_t v = colours[k];
      pixel_formula::blend32(p + 4 * static_cast<size_t>(k), (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF, v >> 24,
                             covers[k]);
    }
  }
  for (; i < len; ++i) {
    const uint32_t v = colours[i];
    pixel_formula::blend32(p + 4 * static_cast<size_t>(i), (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF, v >> 24,
                           covers[i]);
  }
}

}  // namespace picture_spans

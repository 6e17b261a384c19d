#include "ui/mapwindow/stretch_view_image.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "draw/agg_canvas.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

namespace Pexlor::UI {

namespace stretch_detail {

// The largest part the enlarged case shows (pixels a side): far beyond any window; a wild
// rectangle draws nothing.
constexpr int64_t kStretchPartLimit = 1 << 15;

using Canvas32 = AggCanvas<PixelWriter32>;

inline uint32_t load_pixel(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

#if defined(__SSE2__)
// The two steps of `draw_scaled` eight and four pixels at a time with AVX2 (the same
// arithmetic as the SSE2 loops there), used where the processor has it.

// Columns [k, end) of a source row mixed across (both taps inside); returns where it stopped.
__attribute__((target("avx2"))) size_t mix_across_avx2(const uint8_t* row, const int32_t* tap,
                                                       const uint16_t* doubled_weights, uint16_t* out, size_t k,
                                                       size_t end) {
  const __m256i zero = _mm256_setzero_si256();
  const auto taps_of = [&](size_t i) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 4 * static_cast<size_t>(tap[i])));
  };
  for (; k + 4 <= end; k += 4) {
    const __m128i first = _mm_unpacklo_epi32(taps_of(k), taps_of(k + 1));
    const __m128i second = _mm_unpacklo_epi32(taps_of(k + 2), taps_of(k + 3));
    const __m256i taps = _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1);
    const __m256i left = _mm256_unpacklo_epi8(taps, zero), right = _mm256_unpackhi_epi8(taps, zero);
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(doubled_weights + 4 * k));
    const __m256i four =
        _mm256_add_epi16(left, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(right, left), 7), w));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * k), four);
  }
  return k;
}

// The first columns of a target row mixed down from its two mixed source rows and blended;
// returns how many it did.
__attribute__((target("avx2"))) size_t mix_down_avx2(const uint16_t* upper, const uint16_t* lower, uint32_t wy,
                                                     uint8_t* out, size_t n) {
  const __m256i up = _mm256_set1_epi16(static_cast<int16_t>(256 - wy)), down = _mm256_set1_epi16(static_cast<int16_t>(wy));
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    __m256i four[2];
    for (size_t h = 0; h < 2; ++h) {
      const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + 4 * (k + 4 * h)));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + 4 * (k + 4 * h)));
      four[h] = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(t, up), _mm256_mullo_epi16(b, down)), 8);
    }
    // The pack works within 128-bit halves: the quarter order is put right after it.
    const __m256i eight = _mm256_permute4x64_epi64(_mm256_packus_epi16(four[0], four[1]), 0xD8);
    uint8_t* o = out + 4 * k;
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(eight, opaque), opaque)) == -1) {
      // Past the cache where the row is aligned: the frame is far larger than the cache, and
      // its pixels are not read before they are written.
      if ((reinterpret_cast<uintptr_t>(o) & 31) == 0)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(o), eight);
      else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), eight);
      continue;
    }
    alignas(32) uint32_t p[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), eight);
    for (int m = 0; m < 8; ++m) {
      const uint32_t alpha = p[m] >> 24;
      if (alpha != 0)
        pixel_formula::blend32(o + 4 * m, (p[m] >> 16) & 0xFF, (p[m] >> 8) & 0xFF, p[m] & 0xFF, alpha, 255);
    }
  }
  _mm_sfence();  // the streamed stores ordered before anything later
  return k;
}
#endif

Canvas32* canvas32(Canvas* c) {
  const bool raster = c && (c->QueryType(type_ids::kBitmapCanvas) || c->QueryType(type_ids::kDib32Canvas));
  return raster ? static_cast<Canvas32*>(c) : nullptr;
}

// Draws the whole picture of `from` scaled onto `whole`, only within `clip`, bilinear, each
// pixel blended over the target at full opacity. Between two 32-bit raster canvases the
// scaling runs here, row by row with the column taps computed once (the general picture
// path costs several times as much for a window-sized preview); otherwise through the
// target's `DrawBitmap`.
void draw_scaled(Canvas* from, const Bitmap* image, Canvas* to, const RectF& whole, RectF clip) {
  const RectF before = to->GetClipRect();
  clip.x0 = std::max(clip.x0, before.x0);
  clip.y0 = std::max(clip.y0, before.y0);
  clip.x1 = std::min(clip.x1, before.x1);
  clip.y1 = std::min(clip.y1, before.y1);
  if (!(clip.x1 > clip.x0 && clip.y1 > clip.y0)) return;
  Canvas32* src = canvas32(from);
  Canvas32* dst = canvas32(to);
  if (!src || !dst || src == dst || to->GetViewportOrg().x != 0 || to->GetViewportOrg().y != 0) {
    to->SetClipRect(clip);
    to->DrawBitmap(image, whole, false, 255);
    to->SetClipRect(before);
    return;
  }
  const int32_t sw = src->width(), sh = src->height();
  const double tw = static_cast<double>(whole.x1) - whole.x0, th = static_cast<double>(whole.y1) - whole.y0;
  if (sw <= 0 || sh <= 0 || !(tw > 0 && th > 0)) return;
  // The pixels whose centres lie in the clip, the picture's rectangle and the canvas.
  const auto first = [](double edge) { return static_cast<int32_t>(std::ceil(edge - 0.5)); };
  const int32_t x0 = std::max({first(clip.x0), first(whole.x0), 0});
  const int32_t x1 = std::min({first(clip.x1), first(whole.x1), dst->width()});
  const int32_t y0 = std::max({first(clip.y0), first(whole.y0), 0});
  const int32_t y1 = std::min({first(clip.y1), first(whole.y1), dst->height()});
  if (x0 >= x1 || y0 >= y1) return;
  // Source position of a target pixel centre: (t + 0.5 - origin) / scale - 0.5; the two
  // taps floor(u) and floor(u) + 1 weighted in 256ths; taps off the picture are clear.
  const double kx = sw / tw, ky = sh / th;
  std::vector<int32_t> tap(static_cast<size_t>(x1 - x0));
  std::vector<int32_t> weight(static_cast<size_t>(x1 - x0));
  for (int32_t x = x0; x < x1; ++x) {
    const double u = (x + 0.5 - whole.x0) * kx - 0.5;
    const double f = std::floor(u);
    tap[static_cast<size_t>(x - x0)] = static_cast<int32_t>(f);
    weight[static_cast<size_t>(x - x0)] = static_cast<int32_t>((u - f) * 256);
  }
  // Columns below `inside_end` have both taps inside the picture (taps never decrease); per
  // column its doubled weight in four lanes, so that one load serves two columns.
  size_t inside_end = 0;
  while (inside_end < tap.size() && tap[inside_end] + 1 < sw) ++inside_end;
  std::vector<uint16_t> pair_weights(4 * tap.size() + 4);
  for (size_t k = 0; k < tap.size(); ++k)
    for (size_t c = 0; c < 4; ++c) pair_weights[4 * k + c] = static_cast<uint16_t>(2 * weight[k]);
  // Each source row is mixed across once, into 16 bits a channel, and each target row then
  // mixes its two source rows down: a source row serves one or two target rows of an
  // enlarged picture, and both steps run on whole rows. Per channel, across is
  // (left (256 - wx) + right wx) >> 8 and down (upper (256 - wy) + lower wy) >> 8.
  const size_t n = static_cast<size_t>(x1 - x0);
#if defined(__SSE2__)
  const bool avx2 = pixel_formula::use_avx2();
#endif
  std::vector<uint16_t> rows(8 * n + 8);
  uint16_t* mixed[2] = {rows.data(), rows.data() + 4 * n + 4};
  int32_t mixed_row[2] = {INT32_MIN, INT32_MIN};
  // Texels off the picture are clear.
  const auto texel = [sw](const uint8_t* row, int32_t i) -> uint32_t {
    return i >= 0 && i < sw ? load_pixel(row + 4 * static_cast<size_t>(i)) : 0;
  };
  const auto mix_across = [&](int32_t j, uint16_t* out) {
    if (j < 0 || j >= sh) {
      std::fill(out, out + 4 * n, uint16_t{0});
      return;
    }
    const uint8_t* row = src->Row(j);
    const auto one = [&](size_t k) {
      const int32_t i = tap[k];
      const uint32_t wx = static_cast<uint32_t>(weight[k]);
      const uint32_t a = texel(row, i), b = texel(row, i + 1);
      for (int c = 0; c < 4; ++c) {
        const uint32_t ca = (a >> (8 * c)) & 0xFF, cb = (b >> (8 * c)) & 0xFF;
        out[4 * k + static_cast<size_t>(c)] = static_cast<uint16_t>((ca * (256 - wx) + cb * wx) >> 8);
      }
    };
    size_t k = 0;
    // Taps run left to right: those off the left edge first, those off the right edge last.
    for (; k < n && tap[k] < 0; ++k) one(k);
#if defined(__SSE2__)
    // Two pixels at a time, both taps inside: (l (256 - w) + r w) >> 8 is exactly
    // l + floor((r - l) w / 256), the high half of ((r - l) 128) (2 w) in 16 bits.
    if (avx2 && k < inside_end) k = mix_across_avx2(row, tap.data(), pair_weights.data(), out, k, inside_end);
    const __m128i zero = _mm_setzero_si128();
    for (; k + 2 <= inside_end; k += 2) {
      const __m128i p0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 4 * static_cast<size_t>(tap[k])));
      const __m128i p1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 4 * static_cast<size_t>(tap[k + 1])));
      const __m128i taps = _mm_unpacklo_epi32(p0, p1);  // left 0, left 1, right 0, right 1
      const __m128i left = _mm_unpacklo_epi8(taps, zero), right = _mm_unpackhi_epi8(taps, zero);
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pair_weights.data() + 4 * k));
      const __m128i two = _mm_add_epi16(left, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(right, left), 7), w));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * k), two);
    }
#endif
    for (; k < n; ++k) one(k);
  };
  for (int32_t y = y0; y < y1; ++y) {
    const double v = (y + 0.5 - whole.y0) * ky - 0.5;
    const double fv = std::floor(v);
    const int32_t j = static_cast<int32_t>(fv);
    const uint32_t wy = static_cast<uint32_t>((v - fv) * 256);
    if (j + 1 < 0 || j >= sh) continue;  // both source rows off the picture
    // The two source rows mixed across, reusing what the last target row mixed.
    if (mixed_row[0] != j) {
      if (mixed_row[1] == j) {
        std::swap(mixed[0], mixed[1]);
        std::swap(mixed_row[0], mixed_row[1]);
      } else {
        mix_across(j, mixed[0]);
        mixed_row[0] = j;
      }
    }
    if (mixed_row[1] != j + 1) {
      mix_across(j + 1, mixed[1]);
      mixed_row[1] = j + 1;
    }
    const uint16_t* upper = mixed[0];
    const uint16_t* lower = mixed[1];
    uint8_t* out = dst->Row(y) + 4 * static_cast<size_t>(x0);
    size_t k = 0;
#if defined(__SSE2__)
    if (avx2) k = mix_down_avx2(upper, lower, wy, out, n);
    const __m128i up = _mm_set1_epi16(static_cast<int16_t>(256 - wy)), down = _mm_set1_epi16(static_cast<int16_t>(wy));
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; k + 4 <= n; k += 4) {
      const auto mix_down = [&](size_t at) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + 4 * at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + 4 * at));
        return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(t, up), _mm_mullo_epi16(b, down)), 8);
      };
      const __m128i four = _mm_packus_epi16(mix_down(k), mix_down(k + 2));
      uint8_t* o = out + 4 * k;
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(four, opaque), opaque)) == 0xFFFF) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), four);
        continue;
      }
      alignas(16) uint32_t p[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(p), four);
      for (int m = 0; m < 4; ++m) {
        const uint32_t alpha = p[m] >> 24;
        if (alpha != 0)
          pixel_formula::blend32(o + 4 * m, (p[m] >> 16) & 0xFF, (p[m] >> 8) & 0xFF, p[m] & 0xFF, alpha, 255);
      }
    }
#endif
    for (; k < n; ++k) {
      uint32_t p = 0;
      for (int c = 0; c < 4; ++c) {
        const uint32_t t = upper[4 * k + static_cast<size_t>(c)], b = lower[4 * k + static_cast<size_t>(c)];
        p |= ((t * (256 - wy) + b * wy) >> 8) << (8 * c);
      }
      const uint32_t alpha = p >> 24;
      uint8_t* o = out + 4 * k;
      if (alpha == 255) {
        std::memcpy(o, &p, 4);
      } else if (alpha != 0) {
        pixel_formula::blend32(o, (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF, alpha, 255);
      }
    }
  }
}

}  // namespace stretch_detail

void stretch_view_image(bool zoom_out, const RectF& d, const RectF& r, Canvas* from, Canvas* to) {
  if (!from || !to) return;
  const double wd = static_cast<double>(d.x1) - d.x0, hd = static_cast<double>(d.y1) - d.y0;
  const double wr = static_cast<double>(r.x1) - r.x0, hr = static_cast<double>(r.y1) - r.y0;
  if (!(wd > 0 && hd > 0 && wr > 0 && hr > 0)) return;
  const Bitmap* image = from->GetBitmap();
  if (!image || !image->pixels || image->width <= 0 || image->height <= 0) return;
  const double cx = (static_cast<double>(d.x0) + d.x1) / 2, cy = (static_cast<double>(d.y0) + d.y1) / 2;
  if (wd > wr || zoom_out) {
    const double bx0 = std::trunc(r.x0), by0 = std::trunc(r.y0);
    const double bx1 = std::trunc(static_cast<double>(r.x1) + 1), by1 = std::trunc(static_cast<double>(r.y1) + 1);
    const double w = bx1 - bx0, h = by1 - by0;
    if (!(w > 0 && h > 0 && w <= stretch_detail::kStretchPartLimit && h <= stretch_detail::kStretchPartLimit)) return;
    const double sx = wd / wr, sy = hd / hr;
    const RectF box_target{static_cast<float>(cx - sx * w / 2), static_cast<float>(cy - sy * h / 2),
                           static_cast<float>(cx + sx * w / 2), static_cast<float>(cy + sy * h / 2)};
    // The whole image scaled so that the box lands on its target, clipped to that target:
    // the same pixels as drawing a copy of the box, without making the copy.
    const RectF whole{static_cast<float>(box_target.x0 - bx0 * sx), static_cast<float>(box_target.y0 - by0 * sy),
                      static_cast<float>(box_target.x0 + (image->width - bx0) * sx),
                      static_cast<float>(box_target.y0 + (image->height - by0) * sy)};
    stretch_detail::draw_scaled(from, image, to, whole, box_target);
    return;
  }
  const double m = wr / image->width;
  const double x0 = d.x0 + (1 - 1 / m) * wd / 2, y0 = d.y0 + (1 - 1 / m) * hd / 2;
  const RectF target{static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x0 + wd / m),
                     static_cast<float>(y0 + hd / m)};
  stretch_detail::draw_scaled(from, image, to, target, target);
}

}  // namespace Pexlor::UI

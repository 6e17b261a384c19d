#include "ui/mapwindow/stretch_view_image.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "draw/agg_canvas.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Pexlor::UI {

namespace stretch_detail {

// The largest part the enlarged case shows (pixels a side): far beyond any window; a wild
// rectangle draws nothing.
constexpr int64_t kStretchPartLimit = 1 << 15;

using Canvas32 = AggCanvas<PixelWriter32>;

// a + (b - a) x w / 256 for the four bytes of two pixels at once (two channels a lane).
inline uint32_t lerp_pixel(uint32_t a, uint32_t b, uint32_t w) {
  const uint32_t rb = ((((a & 0x00FF00FFu) * (256 - w)) + ((b & 0x00FF00FFu) * w)) >> 8) & 0x00FF00FFu;
  const uint32_t ag = ((((a >> 8) & 0x00FF00FFu) * (256 - w)) + (((b >> 8) & 0x00FF00FFu) * w)) & 0xFF00FF00u;
  return rb | ag;
}

#if defined(__SSE2__)
// The bilinear mix of the pixel pairs at `t` (upper row) and `b` (lower row), 16 bits a
// channel: each row mixed across by wx / 256, then the rows by wy / 256; the same sums and
// shifts as `lerp_pixel` applied three times.
inline uint32_t mix_pixels_sse2(const uint8_t* t, const uint8_t* b, uint32_t wx, uint32_t wy) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i across = _mm_set_epi16(static_cast<int16_t>(wx), static_cast<int16_t>(wx), static_cast<int16_t>(wx),
                                       static_cast<int16_t>(wx), static_cast<int16_t>(256 - wx),
                                       static_cast<int16_t>(256 - wx), static_cast<int16_t>(256 - wx),
                                       static_cast<int16_t>(256 - wx));
  const __m128i down = _mm_set_epi16(static_cast<int16_t>(wy), static_cast<int16_t>(wy), static_cast<int16_t>(wy),
                                     static_cast<int16_t>(wy), static_cast<int16_t>(256 - wy),
                                     static_cast<int16_t>(256 - wy), static_cast<int16_t>(256 - wy),
                                     static_cast<int16_t>(256 - wy));
  const __m128i t_pair = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t));
  const __m128i b_pair = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b));
  const __m128i upper = _mm_mullo_epi16(_mm_unpacklo_epi8(t_pair, zero), across);
  const __m128i lower = _mm_mullo_epi16(_mm_unpacklo_epi8(b_pair, zero), across);
  // Lanes 0-3: the upper row mixed (x 256), lanes 4-7: the lower row.
  const __m128i sums = _mm_add_epi16(_mm_unpacklo_epi64(upper, lower), _mm_unpackhi_epi64(upper, lower));
  const __m128i rows = _mm_srli_epi16(sums, 8);
  const __m128i weighted = _mm_mullo_epi16(rows, down);
  const __m128i mixed = _mm_srli_epi16(_mm_add_epi16(weighted, _mm_srli_si128(weighted, 8)), 8);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(mixed, zero)));
}
#endif

inline uint32_t load_pixel(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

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
  const auto texel = [sw](const uint8_t* row, int32_t i) -> uint32_t {
    return row && i >= 0 && i < sw ? load_pixel(row + 4 * static_cast<size_t>(i)) : 0;
  };
  for (int32_t y = y0; y < y1; ++y) {
    const double v = (y + 0.5 - whole.y0) * ky - 0.5;
    const double fv = std::floor(v);
    const int32_t j = static_cast<int32_t>(fv);
    const uint32_t wy = static_cast<uint32_t>((v - fv) * 256);
    const uint8_t* top = j >= 0 && j < sh ? src->Row(j) : nullptr;
    const uint8_t* bottom = j + 1 >= 0 && j + 1 < sh ? src->Row(j + 1) : nullptr;
    if (!top && !bottom) continue;
    uint8_t* out = dst->Row(y) + 4 * static_cast<size_t>(x0);
    for (int32_t x = x0; x < x1; ++x, out += 4) {
      const size_t k = static_cast<size_t>(x - x0);
      const int32_t i = tap[k];
      const uint32_t wx = static_cast<uint32_t>(weight[k]);
      uint32_t p;
      if (top && bottom && i >= 0 && i + 1 < sw) {
        const uint8_t* t = top + 4 * static_cast<size_t>(i);
        const uint8_t* b = bottom + 4 * static_cast<size_t>(i);
#if defined(__SSE2__)
        p = mix_pixels_sse2(t, b, wx, wy);
#else
        p = lerp_pixel(lerp_pixel(load_pixel(t), load_pixel(t + 4), wx),
                       lerp_pixel(load_pixel(b), load_pixel(b + 4), wx), wy);
#endif
      } else {
        p = lerp_pixel(lerp_pixel(texel(top, i), texel(top, i + 1), wx),
                       lerp_pixel(texel(bottom, i), texel(bottom, i + 1), wx), wy);
      }
      const uint32_t alpha = p >> 24;
      if (alpha == 255) {
        out[0] = static_cast<uint8_t>(p);
        out[1] = static_cast<uint8_t>(p >> 8);
        out[2] = static_cast<uint8_t>(p >> 16);
        out[3] = 255;
      } else if (alpha != 0) {
        pixel_formula::blend32(out, (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF, alpha, 255);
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

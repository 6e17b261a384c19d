// Pictures drawn through AGG's rasterizer onto 32-bit pixels without AGG's generic span
// pipeline: the same sample positions (`agg::span_interpolator_linear`, 8 subpixel bits,
// sampled at pixel centres), the same bilinear sums and the same blending of each pixel with
// its coverage, so every pixel ends exactly as `agg::span_image_filter_rgba_bilinear_clip`
// with a transparent background, or `agg::span_image_filter_rgba_bilinear` over
// `agg::image_accessor_clone`, rendered through `PixelWriter32` leaves it - but with the
// four taps of a sample inside the picture mixed in SSE2 registers and whole runs of opaque,
// fully covered pixels stored four at a time. The canvases draw turned and scaled pictures
// (rotation previews, scaled pictures, the imagery's tiles) through it.
#pragma once

#include <agg_basics.h>
#include <agg_renderer_base.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_u.h>
#include <agg_trans_affine.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "draw/pixel_writers.h"

namespace picture_spans {

// The colours (blue, green, red, alpha bytes as a little-endian word) of the `len` pixels
// from (x, y) on, sampled from `picture` as AGG's clipping bilinear filter samples them:
// the positions of the span's two ends, (x + 0.5, y + 0.5) and (x + len + 0.5, y + 0.5) through
// `to_picture` in 256ths, are stepped between as `agg::span_interpolator_linear` steps; a sample whose four
// taps lie inside is their weighted sum >> 16, one whose taps all lie outside is transparent
// black, and one on the edge mixes the taps inside with transparent black.
// `positions` holds 2 len values of scratch space.
void sample_bilinear_clip(const agg::rendering_buffer& picture, const agg::trans_affine& to_picture, int x, int y,
                          unsigned len, uint32_t* out, int32_t* positions);

// The same samples as AGG's unclipped bilinear filter over `agg::image_accessor_clone` takes
// them: taps beyond the picture on its nearest pixel, every sum rounded (+ 32768 >> 16).
void sample_bilinear_clamped(const agg::rendering_buffer& picture, const agg::trans_affine& to_picture, int x, int y,
                             unsigned len, uint32_t* out, int32_t* positions);

// Blends `len` sampled colours over the pixels from `p` on with their coverage, as
// `pixel_formula::blend32` does pixel by pixel; opaque colours at full coverage are stored.
void blend_span(uint8_t* p, const uint32_t* colours, const uint8_t* covers, unsigned len);

// What samples beyond the picture take: transparent black (AGG's clipping filter) or the
// picture's nearest pixel (its filter over a cloning accessor).
enum class Outside { kTransparent, kClamped };

// Renders what `ras` holds from `picture` (rows as AGG reads them) sampled through
// `to_picture` (device point -> picture point), outside samples as `outside` says, into the
// renderer's 32-bit pixels within its clip box. The renderer's writer must have no clip
// polygons.
template <class Rasterizer>
void render_bilinear(Rasterizer& ras, agg::scanline_u8& sl, agg::renderer_base<PixelWriter32>& ren,
                     const agg::rendering_buffer& picture, const agg::trans_affine& to_picture, Outside outside) {
  if (!ras.rewind_scanlines()) return;
  std::vector<uint32_t> colours;
  std::vector<int32_t> positions;
  std::vector<agg::int8u> same_cover;
  sl.reset(ras.min_x(), ras.max_x());
  while (ras.sweep_scanline(sl)) {
    const int y = sl.y();
    const bool row_inside = y >= ren.ymin() && y <= ren.ymax();
    unsigned spans = sl.num_spans();
    for (auto span = sl.begin(); spans > 0; --spans, ++span) {
      if (!row_inside) continue;
      const int x = span->x;
      // A span has a cover per pixel, or (a negative length, as AGG's scanline keeps a span
      // longer than its 16-bit length) one cover for all.
      const unsigned len = static_cast<unsigned>(span->len < 0 ? -int{span->len} : int{span->len});
      const agg::int8u* covers = span->covers;
      if (span->len < 0) {
        same_cover.assign(len, span->covers[0]);
        covers = same_cover.data();
      }
      // The whole span is sampled (the interpolator runs over it as AGG's would), then cut
      // to the clip box.
      int from = x, to = x + static_cast<int>(len);
      if (from < ren.xmin()) from = ren.xmin();
      if (to > ren.xmax() + 1) to = ren.xmax() + 1;
      if (from >= to) continue;
      if (colours.size() < len) {
        colours.resize(len);
        positions.resize(2 * static_cast<size_t>(len));
      }
      if (outside == Outside::kClamped)
        sample_bilinear_clamped(picture, to_picture, x, y, len, colours.data(), positions.data());
      else
        sample_bilinear_clip(picture, to_picture, x, y, len, colours.data(), positions.data());
      const unsigned skip = static_cast<unsigned>(from - x);
      if (WrittenArea* written = ren.ren().written()) written->Mark(from, to, y);
      uint8_t* p = ren.ren().rows().row_ptr(y) + 4 * static_cast<size_t>(from);
      blend_span(p, colours.data() + skip, covers + skip, static_cast<unsigned>(to - from));
    }
  }
}

// `render_bilinear` with transparent samples beyond the picture.
template <class Rasterizer>
void render_bilinear_clip(Rasterizer& ras, agg::scanline_u8& sl, agg::renderer_base<PixelWriter32>& ren,
                          const agg::rendering_buffer& picture, const agg::trans_affine& to_picture) {
  render_bilinear(ras, sl, ren, picture, to_picture, Outside::kTransparent);
}

}  // namespace picture_spans

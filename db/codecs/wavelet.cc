#include "db/codecs/wavelet.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qzd {

std::vector<band_t> plane_bands(int n, int levels) {
  std::vector<band_t> bands;
  bands.reserve(1 + 3 * static_cast<size_t>(levels));
  size_t offset = 0;
  int block = 0;
  auto add = [&](band_kind kind, int level, int side) {
    band_t b{kind, level, side, offset, block};
    offset += static_cast<size_t>(side) * static_cast<size_t>(side);
    block += b.block_count();
    bands.push_back(b);
  };
  add(band_kind::ll, levels, n >> levels);
  for (int k = levels; k >= 1; --k) {
    add(band_kind::hl, k, n >> k);
    add(band_kind::lh, k, n >> k);
    add(band_kind::hh, k, n >> k);
  }
  return bands;
}

int sample_depth(std::span<const int16_t> samples) {
  int16_t top = 0;
  for (int16_t v : samples) top = std::max(top, v);
  return std::bit_width(static_cast<uint16_t>(top));
}

namespace {

inline int16_t narrow(int32_t v) { return static_cast<int16_t>(v); }

template <class Sample>
void planes_from(const Sample* pixels, bool colour_mode, int n, int channels, int shift, int16_t* planes) {
  const size_t count = static_cast<size_t>(n) * static_cast<size_t>(n);
  const size_t step = static_cast<size_t>(channels);
  if (colour_mode) {
    int16_t* p0 = planes;
    int16_t* p1 = planes + count;
    int16_t* p2 = planes + 2 * count;
    int16_t* p3 = channels > 3 ? planes + 3 * count : nullptr;
    for (size_t i = 0; i < count; ++i) {
      const Sample* px = pixels + i * step;
      const int32_t c0 = px[0], c1 = px[1], c2 = px[2];
      const int32_t d1 = c0 - c1, d2 = c2 - c1;
      p0[i] = narrow(((d1 + d2) >> 2) + c1 - shift);
      p1[i] = narrow(d1);
      p2[i] = narrow(d2);
      if (p3) p3[i] = narrow(px[3]);
    }
    return;
  }
  for (int c = 0; c < channels; ++c) {
    int16_t* p = planes + static_cast<size_t>(c) * count;
    for (size_t i = 0; i < count; ++i) p[i] = narrow(pixels[i * step + static_cast<size_t>(c)]);
  }
}

// One forward 1-D step along a row of `a` values into out (low half then high half,
// contiguous); the mirrored end is taken out of the loops.
void forward_row(const int16_t* x, int a, int16_t* out) {
  const int e = a / 2;
  int16_t* s = out;
  int16_t* d = out + e;
  for (int i = 0; i + 1 < e; ++i) d[i] = narrow(x[2 * i + 1] - ((x[2 * i] + x[2 * i + 2]) >> 1));
  d[e - 1] = narrow(x[a - 1] - ((x[a - 2] + x[a - 2]) >> 1));
  s[0] = narrow(x[0] + ((d[0] + d[0] + 2) >> 2));
  for (int i = 1; i < e; ++i) s[i] = narrow(x[2 * i] + ((d[i - 1] + d[i] + 2) >> 2));
}

// The same step down the first `a` columns at once, row by row (the rows of the plane are
// `stride` apart): low-pass rows to the top half, high-pass rows to the bottom half. `high`
// holds a / 2 rows of `a` values.
void forward_columns(int16_t* plane, ptrdiff_t stride, int a, int16_t* high) {
  const int e = a / 2;
  auto row = [&](int i) -> const int16_t* { return plane + (i < a ? i : 2 * a - 2 - i) * stride; };
  for (int i = 0; i < e; ++i) {
    const int16_t* even = row(2 * i);
    const int16_t* odd = row(2 * i + 1);
    const int16_t* next = row(2 * i + 2);
    int16_t* d = high + i * a;
    for (int x = 0; x < a; ++x) d[x] = narrow(odd[x] - ((even[x] + next[x]) >> 1));
  }
  // Low-pass row i needs only even row 2i (i <= 2i): rows are overwritten from the top.
  for (int i = 0; i < e; ++i) {
    const int16_t* even = plane + 2 * i * stride;
    const int16_t* dl = high + (i > 0 ? i - 1 : 0) * a;
    const int16_t* d = high + i * a;
    int16_t* s = plane + i * stride;
    for (int x = 0; x < a; ++x) s[x] = narrow(even[x] + ((dl[x] + d[x] + 2) >> 2));
  }
  for (int i = 0; i < e; ++i) std::memcpy(plane + (e + i) * stride, high + i * a, sizeof(int16_t) * static_cast<size_t>(a));
}

// Copies a band of the natural (Mallat) image into its place in the coefficient layout.
void store_band(const int16_t* image, ptrdiff_t stride, const band_t& band, int16_t* layout) {
  const int bs = band.block_side();
  const int across = band.blocks_across();
  int16_t* out = layout + band.offset;
  for (int by = 0; by < across; ++by) {
    for (int bx = 0; bx < across; ++bx) {
      for (int y = 0; y < bs; ++y) {
        std::memcpy(out, image + (by * bs + y) * stride + bx * bs, sizeof(int16_t) * static_cast<size_t>(bs));
        out += bs;
      }
    }
  }
}

}  // namespace

void planes_from_bytes(const uint8_t* pixels, bool colour_mode, int n, int channels, int16_t* planes) {
  planes_from(pixels, colour_mode, n, channels, 128, planes);
}

void planes_from_words(const int16_t* pixels, bool colour_mode, int n, int channels, int level_shift,
                       int16_t* planes) {
  planes_from(pixels, colour_mode, n, channels, level_shift, planes);
}

void forward_wavelet(int16_t* plane, int16_t* scratch, int n, int levels) {
  const ptrdiff_t stride = n;
  std::vector<int16_t> line(static_cast<size_t>(n));
  std::vector<int16_t> high(static_cast<size_t>(n) * static_cast<size_t>(n / 2));
  for (int k = 0, a = n; k < levels; ++k, a /= 2) {
    // Columns: low-pass rows to the top half, high-pass rows to the bottom half.
    forward_columns(plane, stride, a, high.data());
    // Rows of both halves: low half left, high half right.
    for (int y = 0; y < a; ++y) {
      int16_t* row = plane + y * stride;
      forward_row(row, a, line.data());
      std::memcpy(row, line.data(), sizeof(int16_t) * static_cast<size_t>(a));
    }
  }
  // Reorder the natural image into the layout of bands and blocks.
  for (const band_t& band : plane_bands(n, levels)) {
    const int side = band.side;
    const int16_t* origin = plane;
    if (band.kind == band_kind::hl) origin += side;
    if (band.kind == band_kind::lh) origin += side * stride;
    if (band.kind == band_kind::hh) origin += side * stride + side;
    store_band(origin, stride, band, scratch);
  }
  std::memcpy(plane, scratch, sizeof(int16_t) * static_cast<size_t>(n) * static_cast<size_t>(n));
}

void inverse_lifting_53(int16_t* image, ptrdiff_t stride, int e, int16_t* scratch) {
  const int a = 2 * e;
  // Rows: x[2n] = s[n] - ((d[n-1] + d[n] + 2) >> 2), x[2n+1] = d[n] + ((x[2n] + x[2n+2]) >> 1).
  for (int y = 0; y < a; ++y) {
    const int16_t* s = image + y * stride;
    const int16_t* d = s + e;
    int16_t* x = scratch + y * a;
    int32_t dl = d[0];
    for (int i = 0; i < e; ++i) {
      const int32_t di = d[i];
      x[2 * i] = narrow(s[i] - ((dl + di + 2) >> 2));
      dl = di;
    }
    for (int i = 0; i < e - 1; ++i) x[2 * i + 1] = narrow(d[i] + ((int32_t{x[2 * i]} + x[2 * i + 2]) >> 1));
    x[a - 1] = narrow(d[e - 1] + int32_t{x[a - 2]});
  }
  // Columns, a whole row of values at a time: rows 0..e-1 of scratch are s, e..2e-1 are d.
  for (int i = 0; i < e; ++i) {
    const int16_t* s = scratch + i * a;
    const int16_t* d = scratch + (e + i) * a;
    const int16_t* dl = scratch + (e + (i > 0 ? i - 1 : 0)) * a;
    int16_t* x = image + 2 * i * stride;
    for (int c = 0; c < a; ++c) x[c] = narrow(s[c] - ((int32_t{dl[c]} + d[c] + 2) >> 2));
  }
  for (int i = 0; i < e; ++i) {
    const int16_t* d = scratch + (e + i) * a;
    const int16_t* x0 = image + 2 * i * stride;
    const int16_t* x2 = i + 1 < e ? image + (2 * i + 2) * stride : x0;
    int16_t* x1 = image + (2 * i + 1) * stride;
    for (int c = 0; c < a; ++c) x1[c] = narrow(d[c] + ((int32_t{x0[c]} + x2[c]) >> 1));
  }
}

namespace {

// Planes to interleaved pixels: in colour mode G = luma(P0 + shift - ((P1 + P2) >> 2)) and
// the channels G + P1, G, G + P2 (and P3); every sample passes through `limit`.
template <class Sample, class Luma, class Limit>
void planes_to(const int16_t* planes, bool colour_mode, int channels, Sample* pixels, int n, int32_t shift, Luma luma,
               Limit limit) {
  const size_t count = static_cast<size_t>(n) * static_cast<size_t>(n);
  const size_t step = static_cast<size_t>(channels);
  if (colour_mode) {
    const int16_t* p0 = planes;
    const int16_t* p1 = planes + count;
    const int16_t* p2 = planes + 2 * count;
    const int16_t* p3 = channels > 3 ? planes + 3 * count : nullptr;
    for (size_t i = 0; i < count; ++i) {
      const int32_t d1 = p1[i], d2 = p2[i];
      const int32_t g = luma(p0[i] + shift - ((d1 + d2) >> 2));
      Sample* px = pixels + i * step;
      px[0] = limit(g + d1);
      px[1] = limit(g);
      px[2] = limit(g + d2);
      if (p3) px[3] = limit(p3[i]);
    }
    return;
  }
  for (int c = 0; c < channels; ++c) {
    const int16_t* p = planes + static_cast<size_t>(c) * count;
    for (size_t i = 0; i < count; ++i) pixels[i * step + static_cast<size_t>(c)] = limit(p[i]);
  }
}

}  // namespace

void inverse_colour_transform(const int16_t* planes, bool colour_mode, int channels, uint8_t* pixels, int n) {
  planes_to(planes, colour_mode, channels, pixels, n, 128, [](int32_t g) { return g; },
            [](int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); });
}

void planes_to_words(const int16_t* planes, bool colour_mode, int channels, int16_t* pixels, int n, int depth) {
  const int32_t shift = depth > 0 ? int32_t{1} << (depth - 1) : 0;
  planes_to(planes, colour_mode, channels, pixels, n, shift, [](int32_t g) { return std::max(g, 0); },
            [](int32_t v) { return narrow(std::max(v, 0)); });
}

}  // namespace qzd

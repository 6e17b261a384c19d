// A small, independent reference of the reversible 5/3 wavelet and colour transform for the
// raster tests: the 1-D lifting steps over a mirrored signal, levels on a natural (Mallat)
// image, columns first forward and rows first backward, and the inverse colour transform.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace raster_ref {

using image_t = std::vector<int32_t>;  // n x n, row by row

// Mirrors an index into 0 .. a - 1 (whole-sample symmetric extension).
inline int mirror(int i, int a) {
  if (a == 1) return 0;
  while (i < 0 || i >= a) i = i < 0 ? -i : 2 * (a - 1) - i;
  return i;
}

inline int32_t floor_div(int32_t v, int32_t d) { return v >= 0 ? v / d : -((-v + d - 1) / d); }

// One forward 1-D step: returns s (low) then d (high).
inline std::vector<int32_t> forward_1d(const std::vector<int32_t>& x) {
  const int a = static_cast<int>(x.size());
  std::vector<int32_t> y(x.size());
  auto X = [&](int i) { return x[static_cast<size_t>(mirror(i, a))]; };
  // Odd samples first (they hold d), then even samples from the mirrored d.
  auto D = [&](int i) { return X(2 * i + 1) - floor_div(X(2 * i) + X(2 * i + 2), 2); };
  auto Dm = [&](int i) { return D(i < 0 ? -i - 1 : i); };  // d[-1] = d[0]
  for (int i = 0; i < a / 2; ++i) {
    y[static_cast<size_t>(a / 2 + i)] = D(i);
    y[static_cast<size_t>(i)] = X(2 * i) + floor_div(Dm(i - 1) + D(i) + 2, 4);
  }
  return y;
}

inline std::vector<int32_t> inverse_1d(const std::vector<int32_t>& y) {
  const int a = static_cast<int>(y.size()), e = a / 2;
  std::vector<int32_t> x(y.size());
  auto S = [&](int i) { return y[static_cast<size_t>(i)]; };
  auto D = [&](int i) { return y[static_cast<size_t>(e + std::clamp(i, 0, e - 1))]; };
  for (int i = 0; i < e; ++i) x[static_cast<size_t>(2 * i)] = S(i) - floor_div(D(i - 1) + D(i) + 2, 4);
  for (int i = 0; i < e; ++i) {
    const int32_t right = x[static_cast<size_t>(mirror(2 * i + 2, a))];
    x[static_cast<size_t>(2 * i + 1)] = D(i) + floor_div(x[static_cast<size_t>(2 * i)] + right, 2);
  }
  return x;
}

// Levels of the forward transform on the top-left areas of an n x n image.
inline void forward(image_t& img, int n, int levels) {
  for (int k = 0, a = n; k < levels; ++k, a /= 2) {
    for (int c = 0; c < a; ++c) {
      std::vector<int32_t> col(static_cast<size_t>(a));
      for (int r = 0; r < a; ++r) col[static_cast<size_t>(r)] = img[static_cast<size_t>(r * n + c)];
      col = forward_1d(col);
      for (int r = 0; r < a; ++r) img[static_cast<size_t>(r * n + c)] = col[static_cast<size_t>(r)];
    }
    for (int r = 0; r < a; ++r) {
      std::vector<int32_t> row(img.begin() + r * n, img.begin() + r * n + a);
      row = forward_1d(row);
      std::copy(row.begin(), row.end(), img.begin() + r * n);
    }
  }
}

// `levels` inverse levels starting from the LL band of side e; the image keeps side n.
inline void inverse(image_t& img, int n, int e, int levels) {
  for (int k = 0; k < levels; ++k, e *= 2) {
    const int a = 2 * e;
    for (int r = 0; r < a; ++r) {
      std::vector<int32_t> row(img.begin() + r * n, img.begin() + r * n + a);
      row = inverse_1d(row);
      std::copy(row.begin(), row.end(), img.begin() + r * n);
    }
    for (int c = 0; c < a; ++c) {
      std::vector<int32_t> col(static_cast<size_t>(a));
      for (int r = 0; r < a; ++r) col[static_cast<size_t>(r)] = img[static_cast<size_t>(r * n + c)];
      col = inverse_1d(col);
      for (int r = 0; r < a; ++r) img[static_cast<size_t>(r * n + c)] = col[static_cast<size_t>(r)];
    }
  }
}

// The reduced image of an 8-bit tile as the decoder should give it: planes (colour
// transform with the luma shift when colour), `levels` forward levels, inverse of the
// first levels - drop of them, inverse colour transform and clamping.
inline std::vector<uint8_t> reduced_tile(const std::vector<uint8_t>& pixels, int n, int channels, bool colour,
                                         int levels, int drop) {
  std::vector<image_t> planes(static_cast<size_t>(channels), image_t(static_cast<size_t>(n) * n));
  for (int i = 0; i < n * n; ++i) {
    const uint8_t* px = &pixels[static_cast<size_t>(i * channels)];
    if (colour) {
      const int32_t p1 = px[0] - px[1], p2 = px[2] - px[1];
      planes[0][static_cast<size_t>(i)] = floor_div(p1 + p2, 4) + px[1] - 128;
      planes[1][static_cast<size_t>(i)] = p1;
      planes[2][static_cast<size_t>(i)] = p2;
      if (channels == 4) planes[3][static_cast<size_t>(i)] = px[3];
    } else {
      for (int c = 0; c < channels; ++c) planes[static_cast<size_t>(c)][static_cast<size_t>(i)] = px[c];
    }
  }
  const int s = n >> drop;
  std::vector<image_t> small(planes.size(), image_t(static_cast<size_t>(s) * s));
  for (size_t p = 0; p < planes.size(); ++p) {
    forward(planes[p], n, levels);
    // Keep the coarse levels only: copy the top-left s x s area, then invert inside it.
    for (int r = 0; r < s; ++r)
      for (int c = 0; c < s; ++c) small[p][static_cast<size_t>(r * s + c)] = planes[p][static_cast<size_t>(r * n + c)];
    inverse(small[p], s, n >> levels, levels - drop);
  }
  auto clamp8 = [](int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
  std::vector<uint8_t> out(static_cast<size_t>(s) * s * static_cast<size_t>(channels));
  for (int i = 0; i < s * s; ++i) {
    uint8_t* px = &out[static_cast<size_t>(i * channels)];
    if (colour) {
      const int32_t g = small[0][static_cast<size_t>(i)] - floor_div(small[1][static_cast<size_t>(i)] + small[2][static_cast<size_t>(i)], 4);
      px[0] = clamp8(g + small[1][static_cast<size_t>(i)] + 128);
      px[1] = clamp8(g + 128);
      px[2] = clamp8(g + small[2][static_cast<size_t>(i)] + 128);
      if (channels == 4) px[3] = clamp8(small[3][static_cast<size_t>(i)]);
    } else {
      for (int c = 0; c < channels; ++c) px[c] = clamp8(small[static_cast<size_t>(c)][static_cast<size_t>(i)]);
    }
  }
  return out;
}

}  // namespace raster_ref

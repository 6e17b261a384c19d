// test-label: draw
// The pixel writers' arithmetic on spans of known coverage.
#include "draw/pixel_writers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

TEST(PixelWriters, ThirtyTwoBitFormula) {
  struct Case {
    uint8_t dst[4];  // B, G, R, A
    uint8_t r, g, b, a, cover;
    uint8_t want[4];
  };
  const Case cases[] = {
      {{30, 20, 10, 255}, 200, 100, 50, 200, 128, {37, 51, 84, 255}},   // e = 100 over opaque
      {{30, 20, 10, 0}, 200, 100, 50, 200, 128, {50, 100, 200, 100}},   // over transparent: the colour, alpha u >> 8
      {{30, 20, 10, 100}, 200, 100, 50, 255, 64, {39, 56, 97, 139}},    // half-transparent target
      {{30, 20, 10, 100}, 200, 100, 50, 255, 255, {50, 100, 200, 255}}, // e = 255 stores
      {{30, 20, 10, 100}, 200, 100, 50, 0, 255, {30, 20, 10, 100}},     // e = 0 leaves
  };
  for (const Case& c : cases) {
    uint8_t px[4];
    std::memcpy(px, c.dst, 4);
    agg::rendering_buffer rows(px, 1, 1, 4);
    PixelWriter32 writer(rows);
    const agg::int8u covers[1] = {c.cover};
    writer.blend_solid_hspan(0, 0, 1, agg::rgba8(c.r, c.g, c.b, c.a), covers);
    EXPECT_EQ(std::vector<uint8_t>(px, px + 4), std::vector<uint8_t>(c.want, c.want + 4)) << int(c.cover);
  }
}

TEST(PixelWriters, Rgb565Formula) {
  struct Case {
    uint16_t dst;
    uint8_t r, g, b, a, cover;
    uint16_t want;
  };
  const Case cases[] = {
      {0xFFFF, 0, 0, 0, 255, 128, (15 << 11) | (31 << 5) | 15},     // e = 128: each channel halves
      {0x0000, 255, 255, 255, 100, 255, (12 << 11) | (24 << 5) | 12},  // e = 100 over black
      {0x1234, 255, 128, 8, 255, 255, (31 << 11) | (32 << 5) | 1},   // e = 255 stores the colour packed
  };
  for (const Case& c : cases) {
    uint16_t px = c.dst;
    agg::rendering_buffer rows(reinterpret_cast<uint8_t*>(&px), 1, 1, 4);
    PixelWriter565 writer(rows);
    writer.blend_hline(0, 0, 1, agg::rgba8(c.r, c.g, c.b, c.a), c.cover);
    EXPECT_EQ(px, c.want) << std::hex << c.dst;
  }
}

TEST(PixelWriters, AlphaPlaneFormula) {
  const struct { uint8_t t, a, cover, want; } cases[] = {
      {0, 255, 255, 255}, {100, 200, 128, 199}, {0, 128, 128, 128}, {77, 255, 0, 77},
  };
  for (const auto& c : cases) {
    uint16_t px = 0;
    uint8_t alpha = c.t;
    agg::rendering_buffer rows(reinterpret_cast<uint8_t*>(&px), 1, 1, 4);
    agg::rendering_buffer plane(&alpha, 1, 1, 1);
    PixelWriter565Alpha writer(rows, plane);
    writer.blend_hline(0, 0, 1, agg::rgba8(0, 0, 0, c.a), c.cover);
    EXPECT_EQ(alpha, c.want) << int(c.t) << " " << int(c.a) << " " << int(c.cover);
  }
}

TEST(PixelWriters, ClipIndexDecidesEachPixel) {
  std::vector<uint8_t> px(4 * 8, 0);
  agg::rendering_buffer rows(px.data(), 8, 1, 32);
  PixelWriter32 writer(rows);
  PolygonBandIndex index;
  const double square[] = {2, -5, 5, -5, 5, 5, 2, 5};
  const int32_t count = 4;
  index.Build(1, square, &count);
  writer.set_clip(&index);
  writer.blend_hline(0, 0, 8, agg::rgba8(255, 255, 255, 255), 255);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(px[4 * x + 3], (x >= 2 && x < 5) ? 255 : 0) << x;
}

}  // namespace

TEST(PixelWriters, RowBlendEqualsBlendingPixelByPixel) {
  // Runs of transparent, opaque and partial pixels in every position of a four-pixel group,
  // rows whose length is not a multiple of four, over a target with mixed alpha.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>(seed >> 16);
  };
  for (size_t n : {1u, 3u, 4u, 7u, 16u, 37u}) {
    for (int pattern = 0; pattern < 6; ++pattern) {
      std::vector<uint8_t> src(4 * n), row(4 * n), each(4 * n);
      for (size_t i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) src[4 * i + k] = next();
        const uint8_t kinds[3] = {0, 255, next()};
        src[4 * i + 3] = pattern < 3 ? kinds[pattern] : kinds[(i / (pattern - 2)) % 3];
        for (int k = 0; k < 4; ++k) row[4 * i + k] = each[4 * i + k] = next();
      }
      pixel_formula::blend_row32(row.data(), src.data(), n);
      for (size_t i = 0; i < n; ++i)
        pixel_formula::blend32(&each[4 * i], src[4 * i + 2], src[4 * i + 1], src[4 * i], src[4 * i + 3], 255);
      EXPECT_EQ(row, each) << "n " << n << " pattern " << pattern;
    }
  }
}

TEST(PixelWriters, ExpandedSamplesEqualThePixelByPixelCopy) {
  // Every length up to a few groups of eight (the wide form's group and its tail), with and
  // without a mask, in both the AVX2 and the plain forms; the samples and the mask are
  // exactly as long as the pixels need, so that a read past their end is seen under ASan.
  uint8_t seed = 7;
  const bool avx2 = pixel_formula::use_avx2();
  for (const bool wide : {false, true}) {
    pixel_formula::set_use_avx2(wide && avx2);
    for (size_t n = 0; n <= 41; ++n) {
      for (const bool masked : {false, true}) {
        std::vector<uint8_t> samples(3 * n), mask(masked ? n : 0), out(4 * n + 4, 0xA5), each(4 * n + 4, 0xA5);
        for (uint8_t& b : samples) b = seed = static_cast<uint8_t>(seed * 37 + 11);
        for (uint8_t& b : mask) b = seed = static_cast<uint8_t>(seed * 37 + 11);
        for (size_t i = 0; i < n; ++i) {
          for (int k = 0; k < 3; ++k) each[4 * i + k] = samples[3 * i + k];
          each[4 * i + 3] = masked ? mask[i] : 255;
        }
        pixel_formula::expand_samples_row32(samples.data(), masked ? mask.data() : nullptr, out.data(), n);
        EXPECT_EQ(out, each) << "n " << n << (masked ? " with a mask" : "") << (wide ? " wide" : "");
      }
    }
  }
  pixel_formula::set_use_avx2(avx2);
}

TEST(PixelWriters, RowBlendOverOpaquePixelsEqualsBlendingPixelByPixel) {
  // Over an opaque target (the map under the overlay) four translucent pixels blend at once:
  // every source alpha, with clear and opaque pixels in the same groups, against every
  // target value in turn.
  std::vector<uint8_t> src, row;
  for (int a = 0; a < 256; ++a)
    for (int c = 0; c < 256; c += 5) {
      src.insert(src.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(255 - c), static_cast<uint8_t>(c * 7),
                             static_cast<uint8_t>(a)});
      row.insert(row.end(), {static_cast<uint8_t>(c * 3), static_cast<uint8_t>(c), static_cast<uint8_t>(255 - c), 255});
    }
  // The row blend as this processor runs it, the SSE2 form every x86-64 processor runs and,
  // where the processor has it, the AVX2 form.
  std::vector<void (*)(uint8_t*, const uint8_t*, size_t)> forms = {&pixel_formula::blend_row32,
                                                                    &pixel_formula::blend_row32_sse2};
  if (pixel_formula::use_avx2()) forms.push_back(&pixel_formula::blend_row32_avx2);
  for (auto blend_row : forms)
    for (int shift = 0; shift < 4; ++shift) {
      std::vector<uint8_t> blended = row, each = row;
      std::rotate(each.begin(), each.begin() + 4 * shift * 13, each.end());
      blended = each;
      const size_t n = src.size() / 4;
      blend_row(blended.data(), src.data(), n);
      for (size_t i = 0; i < n; ++i)
        pixel_formula::blend32(&each[4 * i], src[4 * i + 2], src[4 * i + 1], src[4 * i], src[4 * i + 3], 255);
      ASSERT_EQ(blended, each) << shift;
    }
}

TEST(PixelWriters, RunOfOneCoverageEqualsBlendingPixelByPixel) {
  // A run (the inside of a shape) at full, partial and no coverage, opaque and translucent,
  // over a row of mixed alpha, from every offset and at lengths on both sides of the four
  // pixels stored at once.
  uint32_t seed = 777;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>(seed >> 16);
  };
  for (const uint8_t a : {255, 254, 128, 0})
    for (const uint8_t cover : {255, 254, 1, 0})
      for (unsigned len : {1u, 3u, 4u, 5u, 8u, 11u}) {
        constexpr int kRow = 16;
        std::vector<uint8_t> run(4 * kRow), each(4 * kRow);
        for (size_t i = 0; i < run.size(); ++i) run[i] = each[i] = i % 8 == 3 ? 255 : next();
        const agg::rgba8 colour(next(), next(), next(), a);
        const int x = static_cast<int>(next() % (kRow - len + 1));
        agg::rendering_buffer rows(run.data(), kRow, 1, 4 * kRow);
        PixelWriter32 writer(rows);
        writer.blend_hline(x, 0, len, colour, cover);
        for (unsigned i = 0; i < len; ++i)
          pixel_formula::blend32(&each[4 * (x + i)], colour.r, colour.g, colour.b, colour.a, cover);
        EXPECT_EQ(run, each) << "alpha " << int(a) << " cover " << int(cover) << " length " << len;
      }
}

TEST(PixelWriters, BlendOverAnOpaquePixelEqualsTheDivision) {
  // The opaque-target shortcut against the general formula's integer division, for every
  // effective alpha and every target value, over a spread of source values.
  for (int e = 1; e < 255; ++e) {
    const int u = (256 - e) * 255 + 256 * e;
    for (int src = 0; src < 256; src += (src < 8 || src > 247) ? 1 : 7) {
      for (int dst = 0; dst < 256; ++dst) {
        uint8_t px[4] = {static_cast<uint8_t>(dst), static_cast<uint8_t>(dst), static_cast<uint8_t>(dst), 255};
        // cover 255 makes the effective alpha the colour's alpha
        pixel_formula::blend32(px, static_cast<unsigned>(src), static_cast<unsigned>(src), static_cast<unsigned>(src),
                               static_cast<unsigned>(e), 255);
        const int want = (e * (src * 256 - dst * 255) + dst * 255 * 256) / u;
        ASSERT_EQ(px[0], want) << "e " << e << " src " << src << " dst " << dst;
        ASSERT_EQ(px[3], 255);
      }
    }
  }
}

TEST(PixelWriters, CoverageSpanEqualsBlendingPixelByPixel) {
  // The edges of shapes and lines: one colour over a span of coverages, as the writer runs it,
  // in SSE2 and, where the processor has it, in AVX2, against `blend32` pixel by pixel. The
  // coverages come in runs of none, full and partial (every group kind of four and eight
  // pixels), the target in stretches of opaque and translucent pixels, from every offset and
  // at lengths on both sides of four and eight pixels.
  uint32_t seed = 4242;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>(seed >> 16);
  };
  using Form = void (*)(uint8_t*, const uint8_t*, unsigned, unsigned, unsigned, unsigned, unsigned);
  std::vector<Form> forms = {&pixel_formula::blend_covers32, &pixel_formula::blend_covers32_sse2};
  if (pixel_formula::use_avx2()) forms.push_back(&pixel_formula::blend_covers32_avx2);
  constexpr unsigned kRow = 48;
  for (const uint8_t a : {255, 254, 200, 1, 0})
    for (int cover_kind = 0; cover_kind < 5; ++cover_kind)
      for (int ground = 0; ground < 3; ++ground)
        for (unsigned len : {1u, 2u, 3u, 4u, 7u, 8u, 9u, 16u, 31u, 40u})
          for (Form form : forms) {
            std::vector<uint8_t> row(4 * kRow), each;
            for (unsigned i = 0; i < row.size(); ++i) {
              const bool opaque = ground == 0 || (ground == 2 && (i / 4) % 11 < 8);
              row[i] = i % 4 == 3 && opaque ? 255 : next();
            }
            each = row;
            std::vector<uint8_t> covers(len);
            for (unsigned i = 0; i < len; ++i) {
              const uint8_t kinds[3] = {0, 255, next()};
              covers[i] = cover_kind < 3 ? kinds[cover_kind] : kinds[(i / (cover_kind == 3 ? 1 : 5)) % 3];
            }
            const agg::rgba8 colour(next(), next(), next(), a);
            const unsigned x = next() % (kRow - len + 1);
            form(&row[4 * x], covers.data(), len, colour.r, colour.g, colour.b, colour.a);
            for (unsigned i = 0; i < len; ++i)
              pixel_formula::blend32(&each[4 * (x + i)], colour.r, colour.g, colour.b, colour.a, covers[i]);
            ASSERT_EQ(row, each) << "alpha " << int(a) << " covers " << cover_kind << " ground " << ground
                                 << " length " << len;
          }
}

TEST(PixelWriters, CoverageSpanOverOpaqueGroundAtEveryAlpha) {
  // Every effective alpha over opaque pixels of every value: the four- and eight-pixel blends
  // against `blend32`.
  std::vector<uint8_t> covers(256);
  for (int c = 0; c < 256; ++c) covers[static_cast<size_t>(c)] = static_cast<uint8_t>(c);
  std::vector<void (*)(uint8_t*, const uint8_t*, unsigned, unsigned, unsigned, unsigned, unsigned)> forms = {
      &pixel_formula::blend_covers32_sse2};
  if (pixel_formula::use_avx2()) forms.push_back(&pixel_formula::blend_covers32_avx2);
  for (auto form : forms)
    for (const unsigned a : {255u, 173u})
      for (int dst = 0; dst < 256; dst += 3) {
        std::vector<uint8_t> row;
        for (int i = 0; i < 256; ++i)
          row.insert(row.end(),
                     {static_cast<uint8_t>(dst), static_cast<uint8_t>(255 - dst), static_cast<uint8_t>(i), 255});
        std::vector<uint8_t> each = row;
        form(row.data(), covers.data(), 256, 17, 140, 251, a);
        for (unsigned i = 0; i < 256; ++i) pixel_formula::blend32(&each[4 * i], 17, 140, 251, a, covers[i]);
        ASSERT_EQ(row, each) << "alpha " << a << " dst " << dst;
      }
}

TEST(PixelWriters, ColourSpanEqualsBlendingPixelByPixel) {
  // Pictures and gradients: a colour per pixel (clear, opaque and translucent ones mixed in
  // every position of a group), with a coverage per pixel or one for the span, over opaque,
  // translucent and mixed targets, through the writer against `blend32` pixel by pixel.
  uint32_t seed = 99;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>(seed >> 16);
  };
  constexpr unsigned kRow = 40;
  for (int alpha_kind = 0; alpha_kind < 5; ++alpha_kind)
    for (int cover_kind = 0; cover_kind < 5; ++cover_kind)
      for (int ground = 0; ground < 3; ++ground)
        for (unsigned len : {1u, 3u, 4u, 5u, 8u, 13u, 32u}) {
          std::vector<uint8_t> row(4 * kRow);
          for (unsigned i = 0; i < row.size(); ++i) {
            const bool opaque = ground == 0 || (ground == 2 && (i / 4) % 7 < 4);
            row[i] = i % 4 == 3 && opaque ? 255 : next();
          }
          std::vector<uint8_t> each = row;
          std::vector<agg::rgba8> colours(len);
          std::vector<agg::int8u> covers(len);
          for (unsigned i = 0; i < len; ++i) {
            const uint8_t alphas[3] = {0, 255, next()};
            const uint8_t a = alpha_kind < 3 ? alphas[alpha_kind] : alphas[(i / (alpha_kind == 3 ? 1 : 3)) % 3];
            colours[i] = agg::rgba8(next(), next(), next(), a);
            const uint8_t kinds[3] = {0, 255, next()};
            covers[i] = cover_kind < 3 ? kinds[cover_kind] : kinds[(i / (cover_kind == 3 ? 2 : 5)) % 3];
          }
          const unsigned x = next() % (kRow - len + 1);
          const bool one_cover = (len + static_cast<unsigned>(cover_kind)) % 2 == 0;
          const agg::int8u cover = covers[0];
          agg::rendering_buffer rows(row.data(), kRow, 1, 4 * kRow);
          PixelWriter32 writer(rows);
          writer.blend_color_hspan(static_cast<int>(x), 0, len, colours.data(), one_cover ? nullptr : covers.data(),
                                   cover);
          for (unsigned i = 0; i < len; ++i)
            pixel_formula::blend32(&each[4 * (x + i)], colours[i].r, colours[i].g, colours[i].b, colours[i].a,
                                   one_cover ? cover : covers[i]);
          ASSERT_EQ(row, each) << "alphas " << alpha_kind << " covers " << cover_kind << " ground " << ground
                               << " length " << len << (one_cover ? " one cover" : "");
        }
}

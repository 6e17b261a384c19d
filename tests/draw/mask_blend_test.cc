// test-label: draw
// Coverage masks and runs of one coverage blended a row at a time leave every pixel as
// blending it alone does, over any ground (one colour, changing, translucent, clear) with
// results kept from row to row; coverage sums stay exact at the ends of their buffers.
#include "draw/mask_blend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

struct Random {
  uint32_t seed = 4242;
  uint8_t next() {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>(seed >> 16);
  }
};

// Grounds of `n` pixels: one opaque colour, one translucent colour, clear, bands of two
// opaque colours, every pixel different, one colour with a few others in it.
std::vector<uint32_t> ground(int kind, size_t n, Random& random) {
  std::vector<uint32_t> g(n);
  for (size_t i = 0; i < n; ++i) {
    switch (kind) {
      case 0: g[i] = 0xffd0c0b0u; break;
      case 1: g[i] = 0x80406080u; break;
      case 2: g[i] = 0; break;
      case 3: g[i] = (i / 5) % 2 ? 0xff303030u : 0xffe0e0f0u; break;
      case 4:  // the bytes drawn from the lowest up
        for (int shift = 0; shift < 32; shift += 8) g[i] |= uint32_t{random.next()} << shift;
        break;
      default: g[i] = random.next() < 20 ? 0xff102030u : 0xffd0c0b0u; break;
    }
  }
  return g;
}

// Coverages of `n` pixels: clear stretches (longer than sixteen), full ones, edges between.
std::vector<uint8_t> covers(int kind, size_t n, Random& random) {
  std::vector<uint8_t> c(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t any = random.next();
    switch (kind) {
      case 0: c[i] = any; break;
      case 1: c[i] = (i % 40) < 22 ? 0 : any; break;
      default: c[i] = any < 80 ? 0 : any > 200 ? 255 : any; break;
    }
  }
  return c;
}

TEST(MaskBlend, RowEqualsBlendingPixelByPixel) {
  Random random;
  pixel_formula::GroundBlendTables tables;  // kept across every row, colour and ground
  const uint32_t colours[] = {0xff3a2a1eu, 0x80108010u, 0xffffffffu, 0x01ff0000u, 0xff3a2a1fu};
  // The SSE2 forms, then the AVX2 ones where the processor has them.
  const bool avx2 = pixel_formula::use_avx2();
  for (const bool wide : {false, true}) {
    pixel_formula::set_use_avx2(wide && avx2);
    for (size_t n : {0u, 1u, 3u, 4u, 5u, 15u, 16u, 17u, 33u, 47u, 70u, 300u}) {
      for (int g = 0; g < 6; ++g) {
        for (int c = 0; c < 3; ++c) {
          for (uint32_t colour : colours) {
            const std::vector<uint32_t> under = ground(g, n, random);
            const std::vector<uint8_t> cover = covers(c, n, random);
            std::vector<uint32_t> row = under, each = under;
            pixel_formula::blend_mask_row32(reinterpret_cast<uint8_t*>(row.data()), cover.data(), n, colour, tables);
            for (size_t i = 0; i < n; ++i)
              pixel_formula::blend32(reinterpret_cast<uint8_t*>(&each[i]), colour >> 16 & 0xFF, colour >> 8 & 0xFF,
                                     colour & 0xFF, colour >> 24, cover[i]);
            ASSERT_EQ(row, each) << "n " << n << " ground " << g << " covers " << c << " colour " << std::hex << colour
                                 << " avx2 " << pixel_formula::use_avx2();
          }
        }
      }
    }
  }
  pixel_formula::set_use_avx2(avx2);
}

TEST(MaskBlend, RunOfOneCoverageEqualsBlendingPixelByPixel) {
  Random random;
  pixel_formula::LastRunBlend last;  // kept across every run, as down the rows of a rectangle
  const uint32_t colours[] = {0xff3a2a1eu, 0x80108010u, 0x30ffffffu, 0xff3a2a1fu};
  for (size_t n : {1u, 3u, 4u, 9u, 33u, 70u}) {
    for (int g = 0; g < 6; ++g) {
      for (unsigned cover : {0u, 1u, 128u, 254u, 255u}) {
        for (uint32_t colour : colours) {
          const std::vector<uint32_t> under = ground(g, n, random);
          std::vector<uint32_t> run = under, each = under;
          pixel_formula::blend_run_over_ground(reinterpret_cast<uint8_t*>(run.data()), n, colour, cover, last);
          for (size_t i = 0; i < n; ++i)
            pixel_formula::blend32(reinterpret_cast<uint8_t*>(&each[i]), colour >> 16 & 0xFF, colour >> 8 & 0xFF,
                                   colour & 0xFF, colour >> 24, cover);
          ASSERT_EQ(run, each) << "n " << n << " ground " << g << " cover " << cover << " colour " << std::hex << colour;
        }
      }
    }
  }
}

TEST(MaskBlend, CoverageSumsAtTheEndsOfTheirBuffers) {
  Random random;
  for (size_t len : {1u, 7u, 15u, 16u, 17u, 31u, 40u}) {
    const size_t slacks[][2] = {{0, 0}, {3, 0}, {16, 0}, {0, 16}, {16, 16}, {5, 40}};
    for (const auto& [to_slack, from_slack] : slacks) {
      // The sum reaches the very end of either buffer, or stops some bytes before it.
      std::vector<uint8_t> to(len + to_slack), from(len + from_slack);
      for (auto& v : to) v = random.next();
      for (auto& v : from) v = random.next();
      std::vector<uint8_t> want = to;
      for (size_t k = 0; k < len; ++k) want[k] = static_cast<uint8_t>(std::min(255, want[k] + from[k]));
      pixel_formula::add_covers(to.data(), to.size(), from.data(), from.size(), len);
      EXPECT_EQ(to, want) << "len " << len << " slack " << to_slack << ", " << from_slack;
    }
  }
}

}  // namespace

// test-label: raster
// The wavelet and colour transforms against an independent reference of the 5/3 lifting
// and the colour transform.
#include "db/codecs/wavelet.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/db/codecs/raster_reference.h"

namespace qzd {
namespace {

// The coefficient layout built from a natural image: LL, then HL, LH, HH per level from
// the coarsest, bands wider than 64 cut into 64 x 64 blocks in raster order.
std::vector<int16_t> layout_of(const raster_ref::image_t& img, int n, int levels) {
  std::vector<int16_t> out;
  auto band = [&](int x0, int y0, int side) {
    // A band of up to 64 is one block; a side of 128 gives 2 x 2 blocks. The division is exact
    // because sides are powers of two.
    const int bs = std::min(side, 64);
    for (int by = 0; by < side / bs; ++by)
      for (int bx = 0; bx < side / bs; ++bx)
        for (int y = 0; y < bs; ++y)
          for (int x = 0; x < bs; ++x)
            out.push_back(static_cast<int16_t>(img[static_cast<size_t>((y0 + by * bs + y) * n + x0 + bx * bs + x)]));
  };
  // With levels 0 the loop below does not run and the whole plane counts as LL. For n 256 and
  // levels 2 the sides are 64 for LL, then three of 64 and three of 128, which fill all 65536
  // samples.
  band(0, 0, n >> levels);
  for (int k = levels; k >= 1; --k) {
    const int s = n >> k;
    band(s, 0, s);
    band(0, s, s);
    band(s, s, s);
  }
  return out;
}

TEST(Wavelet, ForwardMatchesTheReferenceInTheBlockLayout) {
  std::mt19937 rng(11);
  struct Case {
    int n, levels, lo, hi;
  };
  // The cases cover a single sample, planes with no level at all, negative input and 12-bit input.
  // The two 256 planes have level 1 bands of side 128, so they are the ones that test the cut into
  // blocks.
  const Case cases[] = {{1, 0, 0, 255}, {2, 1, 0, 255}, {8, 0, 0, 255}, {8, 3, -255, 255},
                        {16, 1, 0, 4095}, {128, 4, -300, 300}, {256, 5, 0, 255}, {256, 2, 0, 255}};
  for (const Case& c : cases) {
    std::uniform_int_distribution<int> value(c.lo, c.hi);
    raster_ref::image_t img(static_cast<size_t>(c.n) * c.n);
    for (auto& v : img) v = value(rng);
    // The copy must be taken before the reference call, which leaves its coefficients in img
    // itself.
    std::vector<int16_t> plane(img.begin(), img.end());
    std::vector<int16_t> scratch(plane.size());
    forward_wavelet(plane.data(), scratch.data(), c.n, c.levels);
    raster_ref::forward(img, c.n, c.levels);
    EXPECT_EQ(plane, layout_of(img, c.n, c.levels)) << "n " << c.n << " levels " << c.levels;
  }
}

TEST(Wavelet, BandsFollowTheLayout) {
  const std::vector<band_t> bands = plane_bands(256, 2);
  // One LL band plus three bands for each of the two levels.
  ASSERT_EQ(bands.size(), 7u);
  EXPECT_EQ(bands[0].side, 64);
  EXPECT_EQ(bands[0].block_count(), 1);
  EXPECT_EQ(bands[1].kind, band_kind::hl);
  EXPECT_EQ(bands[1].offset, 64u * 64u);
  EXPECT_EQ(bands[4].kind, band_kind::hl);
  EXPECT_EQ(bands[4].level, 1);
  EXPECT_EQ(bands[4].side, 128);
  EXPECT_EQ(bands[4].block_count(), 4);
  // LL and the three level 2 bands are 64 wide and take one block each, so level 1 starts at block
  // 4.
  EXPECT_EQ(bands[4].first_block, 4);
  EXPECT_EQ(bands[6].offset + 128u * 128u, 256u * 256u);
}

TEST(Wavelet, InverseLevelMatchesTheReference) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> value(-2000, 2000);
  for (int e : {1, 2, 4, 32, 64, 128}) {
    const int n = 2 * e + 6;  // a wider stride than the area
    raster_ref::image_t ref(static_cast<size_t>(2 * e) * 2 * e);
    // The value 77 marks samples outside the area, so that a write past the right edge shows.
    std::vector<int16_t> image(static_cast<size_t>(n) * n, 77);
    for (int y = 0; y < 2 * e; ++y)
      for (int x = 0; x < 2 * e; ++x) {
        const int v = value(rng);
        ref[static_cast<size_t>(y * 2 * e + x)] = v;
        image[static_cast<size_t>(y * n + x)] = static_cast<int16_t>(v);
      }
    std::vector<int16_t> scratch(static_cast<size_t>(4 * e * e));
    inverse_lifting_53(image.data(), n, e, scratch.data());
    raster_ref::inverse(ref, 2 * e, e, 1);
    for (int y = 0; y < 2 * e; ++y)
      for (int x = 0; x < 2 * e; ++x)
        ASSERT_EQ(image[static_cast<size_t>(y * n + x)], ref[static_cast<size_t>(y * 2 * e + x)]) << e << " " << x << "," << y;
    // Index 2 * e is the first sample right of the area in row 0.
    EXPECT_EQ(image[static_cast<size_t>(2 * e)], 77) << "wrote outside the area";
  }
}

TEST(Wavelet, ColourTransformOfOnePixel) {
  // P1 = 200 - 100, P2 = 50 - 100, P0 = ((100 - 50) >> 2) + 100 - 128; the fourth channel as is.
  const uint8_t pixel[] = {200, 100, 50, 7};
  int16_t planes[4];
  planes_from_bytes(pixel, true, 1, 4, planes);
  // 50 >> 2 is 12, and 12 + 100 - 128 = -16. The inverse recovers G as -16 - 12 + 128 = 100 and
  // adds it back to the two differences.
  EXPECT_EQ(planes[0], -16);
  EXPECT_EQ(planes[1], 100);
  EXPECT_EQ(planes[2], -50);
  EXPECT_EQ(planes[3], 7);
  uint8_t back[4];
  inverse_colour_transform(planes, true, 4, back, 1);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 4), std::vector<uint8_t>(pixel, pixel + 4));

  // Plane mode copies every channel unshifted.
  planes_from_bytes(pixel, false, 1, 4, planes);
  EXPECT_EQ(std::vector<int16_t>(planes, planes + 4), (std::vector<int16_t>{200, 100, 50, 7}));
}

TEST(Wavelet, InverseColourClampsEightBitSamples) {
  // Far outside 0..255: clamped, never wrapped.
  const int16_t planes[] = {3000, -3000, 0, 900};
  uint8_t px[4];
  inverse_colour_transform(planes, true, 4, px, 1);
  // G = 3000 - ((-3000 + 0) >> 2) + 128 = 3878.
  EXPECT_EQ(px[0], 255);
  // R is -3000 + 3878 = 878 and B is 0 + 3878, so all three colours exceed 255.
  EXPECT_EQ(px[1], 255);
  EXPECT_EQ(px[2], 255);
  EXPECT_EQ(px[3], 255);
  // G is -3000 - 0 + 128 = -2872, which clamps to 0.
  const int16_t low[] = {-3000, 0, 0, -5};
  inverse_colour_transform(low, true, 4, px, 1);
  EXPECT_EQ(px[1], 0);
  EXPECT_EQ(px[3], 0);
}

TEST(Wavelet, SixteenBitSamplesAreNotClampedAbove) {
  // The large sample passes through, while the negative one is still raised to 0.
  const int16_t plane[] = {30000, -4};
  int16_t out[2];
  planes_to_words(plane, false, 1, out, 1, 15);
  EXPECT_EQ(out[0], 30000);
  planes_to_words(plane + 1, false, 1, out, 1, 15);
  EXPECT_EQ(out[0], 0);

  const int16_t pixel[] = {4000, 1000, 3000};
  int16_t planes[3];
  // The offset 1 << 11 is half the 12-bit range, as 128 is for bytes. The inverse takes the depth,
  // 12, instead of the offset, and both must agree for the round trip.
  planes_from_words(pixel, true, 1, 3, 1 << 11, planes);
  int16_t back[3];
  planes_to_words(planes, true, 3, back, 1, 12);
  EXPECT_EQ(std::vector<int16_t>(back, back + 3), std::vector<int16_t>(pixel, pixel + 3));
}

TEST(Wavelet, SampleDepthCountsPositiveSamplesOnly) {
  struct Case {
    std::vector<int16_t> samples;
    int depth;
  };
  // The depth is the bit width of the largest positive sample: 300 lies below 512 and needs 9
  // bits, and a set without positive samples gives 0.
  const Case cases[] = {{{0, -5}, 0}, {{1}, 1}, {{4095, 3}, 12}, {{-1, 300}, 9}, {{32767}, 15}};
  for (const Case& c : cases) EXPECT_EQ(sample_depth(c.samples), c.depth);
}

}  // namespace
}  // namespace qzd

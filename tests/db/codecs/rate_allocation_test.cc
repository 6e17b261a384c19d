// test-label: raster threads
// The tile encoder: its pinned tables (MQ states, contexts, distortion, weights, budgets),
// truncation points and rules, earth tile streams pinned byte for byte, the decoder
// rebuilding exactly the truncated coefficients, the quality reached on earth.jpg,
// encoding on several threads, and raster values compressed on their way into a column.
#include "db/codecs/rate_allocation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>

#include "db/base/arena.h"
#include "db/base/engine_heap.h"
#include "db/codecs/bilevel_mask.h"
#include "db/codecs/coder_factory.h"
#include "db/codecs/raster_compress.h"
#include "db/codecs/raster_tile.h"
#include "tests/db/codecs/raster_reference.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/lossless_tile_encoder.h"

namespace qzd {
namespace {

TEST(RateAllocation, MqStatesAndContextStarts) {
  const auto& t = mq_table();
  // Qe of a few states (entry = 2 * state + mps), both MPS values alike.
  struct Case {
    int state;
    uint32_t qe;
    int next_mps, next_lps;
  };
  const Case cases[] = {{0, 0x5601, 1, 1},   {5, 0x0221, 38, 33}, {6, 0x5601, 7, 6},    {13, 0x1601, 29, 21},
                        {14, 0x5601, 15, 14}, {30, 0x0AC1, 31, 28}, {45, 0x0001, 45, 43}, {46, 0x5601, 46, 46}};
  for (const Case& c : cases) {
    for (int mps = 0; mps < 2; ++mps) {
      const mq_entry_t& e = t[static_cast<size_t>(2 * c.state + mps)];
      EXPECT_EQ(e.qe, c.qe) << c.state;
      EXPECT_EQ(e.mps, static_cast<uint32_t>(mps));
      EXPECT_EQ(e.next_mps, 2 * c.next_mps + mps) << c.state;
      // In these three states a less probable symbol also flips which symbol counts as the more
      // probable one. State 6 with mps 0 is entry 12, and its next_lps is 2 * 6 + 1 = 13.
      const bool switches = c.state == 0 || c.state == 6 || c.state == 14;
      EXPECT_EQ(e.next_lps, 2 * c.next_lps + (switches ? 1 - mps : mps)) << c.state;
    }
  }
  // Entries 6, 8 and 92 are states 3, 4 and 46 with mps 0. State 46 leads back to itself on both
  // symbols, as the last case above shows, so context 18 does not adapt.
  EXPECT_EQ(mq_initial_entry(0), 6);
  EXPECT_EQ(mq_initial_entry(1), 8);
  EXPECT_EQ(mq_initial_entry(18), 92);
  for (int c : {2, 9, 10, 13, 17}) EXPECT_EQ(mq_initial_entry(c), 0);

  // An empty code flushes to three bytes.
  mq_counter_t mq;
  mq.reset();
  mq.flush();
  EXPECT_EQ(mq.bytes(), 3);
}

TEST(RateAllocation, ContextLabels) {
  // One bit per neighbour; a pattern is the OR of the neighbours that are already significant.
  constexpr int L = 1, R = 2, U = 4, D = 8, UL = 16, UR = 32, DL = 64, DR = 128;
  struct Case {
    int orientation, pattern, label;
  };
  // Orientation 2 swaps the roles of the horizontal and vertical neighbours: L | R gives 8 for
  // orientation 0 but 4 for orientation 2, and U | D the reverse. Orientation 3 looks at the
  // diagonals first, so three of them alone reach label 8.
  const Case zc[] = {
      {0, 0, 0},      {0, UL, 1},          {0, UL | DR, 2},  {0, U, 3},      {0, U | D, 4},      {0, L, 5},
      {0, L | UL, 6}, {0, L | U, 7},       {0, L | R, 8},    {1, L | R, 8},  {2, U | D, 8},       {2, L | R, 4},
      {2, U, 5},      {3, 0, 0},           {3, L, 1},        {3, L | U, 2},  {3, UL, 3},         {3, UL | L, 4},
      {3, UL | L | D, 5}, {3, UL | DR, 6}, {3, UL | DR | R, 7}, {3, UL | UR | DL, 8},
  };
  for (const Case& c : zc) EXPECT_EQ(zero_coding_label(c.orientation, c.pattern), c.label) << c.orientation << " " << c.pattern;
  struct Sign {
    int pattern, label, xor_bit;
  };
  // In sign patterns the upper bits are signs and not diagonals: 16 belongs to L, 32 to R and 64
  // to U. Inverting the signs keeps the label and flips xor_bit, as L | U | 64 and L | 16 | U show
  // with label 11. L and R with opposite signs cancel, which gives the label of an empty pattern.
  const Sign sc[] = {{0, 9, 0},          {L, 12, 0},          {L | 16, 12, 1},     {U, 10, 0},
                     {U | 64, 10, 1},    {L | U, 13, 0},      {L | 16 | U | 64, 13, 1}, {L | R | 32, 9, 0},
                     {L | U | 64, 11, 0}, {L | 16 | U, 11, 1}};
  for (const Sign& s : sc) {
    // Starts at a value that no case expects, so a call that left x unwritten would fail.
    int x = -1;
    EXPECT_EQ(sign_coding_label(s.pattern, x), s.label) << s.pattern;
    EXPECT_EQ(x, s.xor_bit) << s.pattern;
  }
}

TEST(RateAllocation, DistortionTablesAndWeights) {
  // Entries are fixed point with 8192 for 1.0, and the index over 64 is t. Index 64 is t = 1, so
  // the first entry is 0.75 * 8192 = 6144. Table 2 can be negative, since refining a value may
  // move it away from the true one.
  EXPECT_EQ(distortion_table(0, 64), 6144);    // 3 - 2.25
  EXPECT_EQ(distortion_table(0, 127), 30336);  // q(3 * 127/64 - 2.25) = 237/64
  EXPECT_EQ(distortion_table(1, 64), 8192);    // t^2 at t = 1
  EXPECT_EQ(distortion_table(2, 64), -2048);   // 0 - 0.5^2
  EXPECT_EQ(distortion_table(2, 96), 2048);    // 0.5^2 - 0
  EXPECT_EQ(distortion_table(2, 32), 2048);    // 0.5^2 - 0 with w = 0.5
  EXPECT_EQ(distortion_table(3, 0), 8192);     // (0 - 1)^2
  EXPECT_EQ(component_weight(0, true), 14188);
  EXPECT_EQ(component_weight(1, true), 6792);
  EXPECT_EQ(component_weight(0, false), 6792);
  // The hl and lh bands weigh the same because the transform treats rows and columns alike; hh has
  // its own, smaller weight at this level.
  EXPECT_EQ(band_weight(band_kind::hl, 1, 5), 8505);
  EXPECT_EQ(band_weight(band_kind::lh, 1, 5), 8505);
  EXPECT_EQ(band_weight(band_kind::hh, 1, 5), 5887);
  EXPECT_EQ(band_weight(band_kind::hh, 9, 9), 785885);
  EXPECT_EQ(band_weight(band_kind::ll, 0, 0), 0);
  EXPECT_EQ(band_weight(band_kind::ll, 5, 5), 174843);
  EXPECT_EQ(band_weight(band_kind::ll, 9, 9), 2795873);
}

TEST(RateAllocation, Budgets) {
  // The product 18636.8 is cut to a whole number, not rounded.
  EXPECT_EQ(group_budget(256, 3, false, 0.1, 8), 18636);  // (3 * 65536 - 10 * 1024) * 0.1
  EXPECT_EQ(group_budget(256, 1, false, 0.1, 8), 6212);   // (65536 - 10240 / 3) * 0.1
  EXPECT_EQ(group_budget(256, 1, true, 0.1, 8), 65536);   // the fourth plane of colour mode
  // The 8-bit budget is cut to a whole number first and then multiplied by 2^(12 - 8) = 16.
  // Scaling before the cut would give 99396 instead of 99392.
  EXPECT_EQ(group_budget(256, 1, false, 0.1, 12), 6212 * 16);
  // For 64 samples the subtraction used above would go below zero, and the result is plainly 64 *
  // 0.1 = 6.4, cut to 6. The single pixel of the next line would come to 0 and is raised to 1.
  EXPECT_EQ(group_budget(8, 1, false, 0.1, 8), 6);
  EXPECT_EQ(group_budget(1, 1, false, 0.1, 8), 1);
}

TEST(RateAllocation, TruncationPoints) {
  rate_allocator_t a;
  std::vector<truncation_point_t> points;
  const std::vector<int16_t> zero(64, 0);
  // A block without a nonzero coefficient has no passes to code, so it yields no truncation point.
  EXPECT_EQ(a.block_truncation_points(zero.data(), 8, 0, 1.0, points), 0);

  // One plane higher, the same table values weigh four times more: 2 gains 6144 * 4 at
  // plane 1 and 8192 at plane 0 (refinement); 4 gains 6144 * 16, then 6144 * 4, then 8192.
  std::vector<int16_t> two(16, 0), four(16, 0);
  // Index 5 is row 1, column 1 of the 4 x 4 block, and the other samples are zero, so the
  // distortion comes from this one sample.
  two[5] = 2;
  four[5] = 4;
  points.clear();
  ASSERT_GE(a.block_truncation_points(two.data(), 4, 3, 1.0, points), 1);
  EXPECT_DOUBLE_EQ(points.back().distortion, 6144.0 * 4 + 8192);
  points.clear();
  ASSERT_GE(a.block_truncation_points(four.data(), 4, 3, 1.0, points), 1);
  // Twice the amplitude gives four times the gain: 98304 + 24576 + 8192 = 131072, against 24576 +
  // 8192 = 32768 for the value 2.
  EXPECT_DOUBLE_EQ(points.back().distortion, 4 * (6144.0 * 4 + 8192));
  // Passes are numbered 3 * plane + kind and count down as coding goes on, so 1 is plane 0, kind
  // 1.
  EXPECT_EQ(points.back().pass, 1);   // refinement of plane 0 is the last gain

  // Random blocks: lengths grow, slopes fall, passes run from the top plane down.
  std::mt19937 rng(2);
  std::uniform_int_distribution<int> v(-900, 900);
  for (int round = 0; round < 10; ++round) {
    std::vector<int16_t> block(32 * 32);
    // The divisor shrinks the range from 900 in the first round to 90 in the last, so the rounds
    // differ in their number of bit planes.
    for (auto& x : block) x = static_cast<int16_t>(v(rng) / (1 + round));
    points.clear();
    const int kept = a.block_truncation_points(block.data(), 32, round % 4, 1e6, points);
    ASSERT_GT(kept, 0);
    // Falling slopes are what lets one threshold for the whole tile cut each block: the points
    // above the threshold form an unbroken run from the start of its list. Equal lengths or slopes
    // would make that cut ambiguous, hence the strict comparisons.
    for (size_t i = 1; i < points.size(); ++i) {
      EXPECT_GT(points[i].length, points[i - 1].length);
      EXPECT_LT(points[i].slope, points[i - 1].slope);
      EXPECT_LT(points[i].pass, points[i - 1].pass);
    }
  }
}

TEST(RateAllocation, TruncationRules) {
  // p = 2 (h = 2); one sample significant before the plane (|v| >= 8) at the top left.
  const std::vector<int16_t> block = {-13, 5, 0, 6,  //
                                      4, 3, 0, 0,    //
                                      0, 0, 0, 0,    //
                                      0, 0, 0, -7};
  struct Case {
    int kind, flag;
    std::vector<int16_t> expected;
  };
  // Kinds 2, 1 and 0 are the order of passes inside a plane. After kind 2 the 13 still lacks its
  // bit of plane 2 and becomes 12, the middle of 8 .. 15. Kind 1 adds that bit and gives 12 | 2 =
  // 14. The 6 and the -7 have no significant neighbour, so they wait for kind 0 and stay zero
  // until then. The 3 is below 4 and is dropped each time.
  const Case cases[] = {
      {0, 1, {-14, 6, 0, 6, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -6}},  // every |v| >= 4: (|v| >> 2 << 2) | 2
      {1, 1, {-14, 6, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},   // only near the sample above 8
      {2, 0, {-12, 6, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},   // k = 1: 4 | 2; k = 3: (3 | 1) << 2
  };
  for (const Case& c : cases) {
    std::vector<int16_t> b = block;
    EXPECT_EQ(truncate_block(b.data(), 4, 3 * 2 + c.kind), c.flag);
    EXPECT_EQ(b, c.expected) << "kind " << c.kind;
  }
  // A block wider than a code block (a row is one 64-bit mask) is refused, here and by
  // the coding passes.
  std::vector<int16_t> wide(128 * 128, 8);
  EXPECT_EQ(test_hex::engine_error_of([&] { truncate_block(wide.data(), 128, 3 * 2 + 1); }), "raster block: bad block side");
  rate_allocator_t allocator;
  std::vector<truncation_point_t> points;
  EXPECT_EQ(test_hex::engine_error_of([&] { allocator.block_truncation_points(wide.data(), 128, 0, 1.0, points); }),
            "raster block: bad block side");
}

// Pixels from truncated planes through the reference inverse: what the decoder must give.
std::vector<uint8_t> reference_pixels(const coded_tile_t& tile) {
  const int n = tile.side;
  const std::vector<band_t> bands = plane_bands(n, tile.levels);
  std::vector<raster_ref::image_t> planes;
  const size_t per_plane = static_cast<size_t>(tile.blocks_per_plane());
  for (int p = 0; p < tile.planes; ++p) {
    raster_ref::image_t img(static_cast<size_t>(n) * n, 0);
    // Planes lie one after another, n * n coefficients each, and inside a plane the coefficients
    // are ordered by band and block, so they must be put back into image order before the inverse.
    const int16_t* c = tile.coefficients.data() + static_cast<size_t>(p) * n * n;
    for (const band_t& b : bands) {
      // The detail bands of a level lie around the square of the coarser levels: hl to the right,
      // lh below, hh at both offsets. The LL band stays at the origin.
      const int x0 = (b.kind == band_kind::hl || b.kind == band_kind::hh) ? b.side : 0;
      const int y0 = (b.kind == band_kind::lh || b.kind == band_kind::hh) ? b.side : 0;
      const int bs = b.block_side();
      for (int k = 0; k < b.block_count(); ++k) {
        // An absent block leaves zeros in the image, which is how the decoder has to treat a block
        // it was not sent.
        if (!tile.blocks[static_cast<size_t>(p) * per_plane + static_cast<size_t>(b.first_block + k)].present) continue;
        // Blocks run row by row within the band, and the samples of one block are contiguous. With
        // blocks of side 64, two across, block 3 sits at column 64 and row 64 of the band and
        // starts 3 * 4096 = 12288 coefficients after the band's offset.
        const int bx = k % b.blocks_across(), by = k / b.blocks_across();
        for (int y = 0; y < bs; ++y)
          for (int x = 0; x < bs; ++x)
            img[static_cast<size_t>((y0 + by * bs + y) * n + x0 + bx * bs + x)] =
                c[b.offset + static_cast<size_t>(k * bs * bs + y * bs + x)];
      }
    }
    raster_ref::inverse(img, n, n >> tile.levels, tile.levels);
    planes.push_back(img);
  }
  std::vector<uint8_t> out(static_cast<size_t>(n) * n * static_cast<size_t>(tile.planes));
  for (int i = 0; i < n * n; ++i) {
    auto clamp8 = [](int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
    uint8_t* px = &out[static_cast<size_t>(i * tile.planes)];
    const size_t s = static_cast<size_t>(i);
    // Needs at least three planes, coded in colour mode. The division must round down as the
    // forward transform did: a sum of -3 gives -1, while plain C++ division would give 0 and shift
    // the pixel by one.
    const int32_t g = planes[0][s] - raster_ref::floor_div(planes[1][s] + planes[2][s], 4) + 128;
    px[0] = clamp8(g + planes[1][s]);
    px[1] = clamp8(g);
    px[2] = clamp8(g + planes[2][s]);
  }
  return out;
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  // The bytes are promoted to int before the subtraction, so differences may be negative. If every
  // sample is off by one, the mean square is 1 and the result about 48.13 dB.
  for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  // Equal images have no error to divide by, so 99 stands for a perfect match. The caller starts
  // its minimum at the same value.
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

std::vector<uint8_t> decode_pixels(const std::vector<uint8_t>& stream, int side, int channels) {
  raster_record_t stored, out;
  stored.words[0] = stored.words[1] = side;
  stored.words[2] = channels;
  // The record is built by hand because the stream carries no channel count for the decoder: word
  // 2 gives the planes, word 3 the bits per pixel, and word 6 marks the samples as a wavelet
  // stream.
  stored.words[3] = 8 * channels;
  stored.words[5] = 1;
  stored.words[6] = 2;
  stored.samples = sunvex::blob_t(stream.data(), stream.size());
  raster_tile_decode(stored, 0, out);
  return {out.samples.data(), out.samples.data() + out.samples.size()};
}

TEST(RateAllocation, EarthTilesMeetTheBudgetAndDecodeToTheTruncatedCoefficients) {
  const auto earth = raster_test::load_jpeg(std::string(TRELMOSS_DATA_DIR) + "/earth.jpg");
  const auto tiles = raster_test::cut_tiles(earth, 256);
  ASSERT_EQ(tiles.size(), 32u);
  double worst = 99, total = 0;
  size_t bytes = 0;
  size_t measured = 0;
  // Steps of five take tiles 0, 5, .. 30, seven of the 32, which keeps the run short and still
  // covers different parts of the picture.
  for (size_t i = 0; i < tiles.size(); i += 5) {
    coded_tile_t tile;
    ASSERT_EQ(transform_tile(tiles[i].data(), 256, 3, 8, 5, true, tile), 0);
    rate_allocator_t a;
    // The three planes go into one allocator and share one budget, so a plane with little to gain
    // leaves its bytes to the others. 18636 is the value group_budget gives for three planes of
    // 256 x 256 at rate 0.1.
    for (int p = 0; p < 3; ++p) a.add_plane(tile, p);
    const int64_t estimate = a.allocate(18636);
    // The search keeps the last threshold it tried, which may pass the budget by one step.
    EXPECT_LE(estimate, 18636 * 102 / 100) << "tile " << i;
    // This has to come before both uses of the tile below: the stream is written from the
    // truncated blocks, and reference_pixels reads the truncated coefficients that the decoder
    // should arrive at.
    a.apply(tile);
    const std::vector<uint8_t> stream = write_tile_stream(tile);
    const std::vector<uint8_t> decoded = decode_pixels(stream, 256, 3);
    ASSERT_EQ(decoded, reference_pixels(tile)) << "tile " << i;
    if (i == 0) {
      std::vector<uint8_t> again;
      // The single call must take the same path as the separate steps above, down to the byte.
      ASSERT_EQ(wavelet_encode(tiles[i].data(), 256, 3, 8, 5, 0.1, true, again), static_cast<int>(stream.size()));
      EXPECT_EQ(again, stream);
    }
    ++measured;
    const double q = psnr(decoded, tiles[i]);
    worst = std::min(worst, q);
    total += q;
    bytes += stream.size();
  }
  const double mean = total / static_cast<double>(measured);
  RecordProperty("mean_psnr", std::to_string(mean));
  RecordProperty("mean_bytes", std::to_string(bytes / measured));
  std::printf("earth tiles at rate 0.1: mean PSNR %.2f dB, worst %.2f dB, mean %zu bytes\n", mean, worst, bytes / measured);
  // Floors fixed when first measured on these seven tiles (mean 48.8 dB, worst 41.8 dB,
  // 19,815 bytes a tile).
  EXPECT_GT(worst, 40.0);
  EXPECT_GT(mean, 48.0);
  // The estimate does not bound the real stream exactly, so the mean size may exceed the budget by
  // a tenth: up to 20498 bytes pass.
  EXPECT_LT(bytes / measured, 18636u * 11 / 10);
}

TEST(RateAllocation, ThreadsEncodeTheSameBytes) {
  const auto earth = raster_test::load_jpeg(std::string(TRELMOSS_DATA_DIR) + "/earth.jpg");
  const auto tiles = raster_test::cut_tiles(earth, 128);
  std::vector<std::vector<uint8_t>> alone(4), together(4);
  // The streams are first made one after another on this thread as the yardstick. State shared
  // between encoders would make the later, simultaneous runs differ from them.
  for (size_t i = 0; i < 4; ++i) wavelet_encode(tiles[i * 7].data(), 128, 3, 8, 4, 0.1, true, alone[i]);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < 4; ++i)
    threads.emplace_back([&, i] { wavelet_encode(tiles[i * 7].data(), 128, 3, 8, 4, 0.1, true, together[i]); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(together, alone);
}

// The encoded streams of earth tiles are pinned: every byte the coding passes and the
// rate allocation choose (colour and grey tiles, low to high rates). A change to the
// encoder that moves one byte changes the hash.
TEST(RateAllocation, EarthTileStreamsStayByteForByte) {
  const auto earth = raster_test::load_jpeg(std::string(TRELMOSS_DATA_DIR) + "/earth.jpg");
  const auto tiles = raster_test::cut_tiles(earth, 128);
  ASSERT_GE(tiles.size(), 120u);
  uint64_t hash = 1469598103934665603ull;  // FNV-1a over every stream and its length
  size_t total = 0;
  for (size_t t = 0; t < tiles.size(); t += 17)
    for (const double rate : {0.02, 0.5, 2.0})
      for (const bool grey : {false, true}) {
        std::vector<uint8_t> samples = tiles[t];
        if (grey) {
          // A grey tile takes the green sample of each pixel. It reads from the original tile
          // while filling the front third of the copy, which is then cut to 16384 samples.
          for (size_t i = 0; i < samples.size() / 3; ++i) samples[i] = tiles[t][3 * i + 1];
          samples.resize(samples.size() / 3);
        }
        std::vector<uint8_t> stream;
        const int n = wavelet_encode(samples.data(), 128, grey ? 1 : 3, 8, 4, rate, !grey, stream);
        ASSERT_GT(n, 0);
        for (int i = 0; i < n; ++i) hash = (hash ^ stream[static_cast<size_t>(i)]) * 1099511628211ull;
        // Hashing the length as well fixes where each stream ends, so a byte that moved from one
        // stream to the next would still change the result.
        hash = (hash ^ static_cast<uint64_t>(n)) * 1099511628211ull;
        total += static_cast<size_t>(n);
      }
  EXPECT_EQ(total, 308535u);
  EXPECT_EQ(hash, 5578359412581642971ull);
}

TEST(RateAllocation, SixteenBitTilesKeepTheirDepth) {
  std::vector<int16_t> px(64 * 64);
  // The largest sample is 3999, which is below 4096 and needs 12 bits.
  for (int i = 0; i < 64 * 64; ++i) px[static_cast<size_t>(i)] = static_cast<int16_t>((i * 13) % 4000);
  std::vector<uint8_t> stream;
  ASSERT_GT(wavelet_encode(px.data(), 64, 1, 16, 3, 0.1, false, stream), 0);
  // The top bit of the depth byte marks 16-bit samples and the rest holds the depth, here 12.
  EXPECT_EQ(stream[5], 0x80 + 12);
  // The buffer holds 4096 samples and a side of 100 would need 10000, so the refusal has to come
  // from the side before any sample is read.
  EXPECT_EQ(wavelet_encode(px.data(), 100, 1, 16, 3, 0.1, false, stream), -2);
  EXPECT_EQ(wavelet_encode(px.data(), 0, 1, 16, 3, 0.1, false, stream), -1);
}

// The handle points into bytes, so the two must stay together and bytes must not be resized after
// raw_value has set the pointers. Returning the struct is fine, as moving a vector keeps its
// buffer.
struct raw_value_t {
  std::vector<uint8_t> bytes;  // samples, then mask
  raster_handle_t handle;
};

raw_value_t raw_value(const std::vector<uint8_t>& px, int side, int channels, const std::vector<uint8_t>& mask) {
  raw_value_t v;
  v.bytes = px;
  v.bytes.insert(v.bytes.end(), mask.begin(), mask.end());
  v.handle.data = v.bytes.data();
  v.handle.size = static_cast<int32_t>(v.bytes.size());
  v.handle.sample_size = static_cast<int32_t>(px.size());
  v.handle.mask = mask.empty() ? nullptr : v.bytes.data() + px.size();
  v.handle.raw_mask_size = static_cast<int32_t>(mask.size());
  // While the mask is raw its length is in raw_mask_size and this field holds -1. After
  // compression the roles change: raw_mask_size is 0 and mask_size has the coded length.
  v.handle.mask_size = -1;
  v.handle.words[0] = v.handle.words[1] = side;
  v.handle.words[2] = channels;
  v.handle.words[3] = 8 * channels;
  v.handle.words[5] = 1;
  v.handle.words[7] = 7;
  return v;
}

TEST(RasterCompress, RawValuesAreCodedOnTheWay) {
  const auto earth = raster_test::load_jpeg(std::string(TRELMOSS_DATA_DIR) + "/earth.jpg");
  const auto tile = raster_test::cut_tiles(earth, 256)[9];
  std::vector<uint8_t> mask(256 * 256, 255);
  for (int i = 0; i < 256 * 40; ++i) mask[static_cast<size_t>(i)] = 0;
  raw_value_t v = raw_value(tile, 256, 3, mask);
  raster_handle_t out;
  // Without an arena the result owns its buffer, which is why owned is 1 and the test has to call
  // release at the end.
  raster_handle_compress(out, v.handle, nullptr);
  EXPECT_EQ(out.words[6], 2);
  EXPECT_EQ(out.words[7], 7);
  EXPECT_EQ(out.owned, 1);
  EXPECT_LT(out.sample_size, 30000);
  EXPECT_EQ(out.raw_mask_size, 0);
  ASSERT_GT(out.mask_size, 0);
  EXPECT_EQ(out.size, out.sample_size + out.mask_size);
  // Samples and mask share one buffer with the mask directly behind the stream, the same layout as
  // in the raw value.
  EXPECT_EQ(out.mask, out.data + out.sample_size);
  std::vector<uint8_t> expected;
  ASSERT_EQ(wavelet_encode(tile.data(), 256, 3, 8, 5, 0.1, true, expected), out.sample_size);
  EXPECT_EQ(std::vector<uint8_t>(out.data, out.data + out.sample_size), expected);
  std::vector<uint8_t> back;
  bilevel_mask_decode(back, {out.mask, static_cast<size_t>(out.mask_size)}, 256, 256);
  // The samples lose precision at this rate, but the mask must come back exactly.
  EXPECT_EQ(back, mask);
  out.release();
}

TEST(RasterCompress, DeepCopiesOfRasterHandlesCodeRawSamples) {
  const auto earth = raster_test::load_jpeg(std::string(TRELMOSS_DATA_DIR) + "/earth.jpg");
  const auto tile = raster_test::cut_tiles(earth, 256)[9];
  raw_value_t v = raw_value(tile, 256, 3, {});
  std::vector<uint8_t> expected;
  ASSERT_GT(wavelet_encode(tile.data(), 256, 3, 8, 5, 0.1, true, expected), 0);

  // With the codecs installed a deep copy codes the samples; a shallow one shares them.
  qzd::install_column_coders();
  raster_handle_t deep;
  deep.copy_from(v.handle, nullptr, true);
  EXPECT_EQ(deep.words[6], 2);
  EXPECT_EQ(deep.owned, 1);
  EXPECT_EQ(std::vector<uint8_t>(deep.data, deep.data + deep.sample_size), expected);
  raster_handle_t shallow;
  shallow.copy_from(v.handle, nullptr, false);
  // The shallow handle points at the bytes of v, so v must outlive it, and the test releases just
  // the deep copy.
  EXPECT_EQ(shallow.data, v.handle.data);
  EXPECT_EQ(shallow.words[6], 0);
  deep.release();
}

TEST(RasterCompress, TilesTheDecoderCannotHoldStayRaw) {
  struct Case {
    const char* name;
    int side, channels;
    std::function<void(raster_handle_t&)> change;
  };
  const Case cases[] = {
      {"side 100", 100, 3, [](raster_handle_t&) {}},
      {"not square", 64, 3, [](raster_handle_t& h) { h.words[1] = 32; }},
      {"eleven channels", 16, 11, [](raster_handle_t&) {}},
      {"samples shorter than the words", 64, 3, [](raster_handle_t& h) { h.sample_size -= 1; h.size -= 1; }},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> px(static_cast<size_t>(c.side * c.side * c.channels), 77);
    raw_value_t v = raw_value(px, c.side, c.channels, {});
    // The change comes after the handle is built, so words and sizes can disagree with the buffer.
    // In the last case one byte is missing: 12287 instead of 64 * 64 * 3 = 12288.
    c.change(v.handle);
    raster_handle_t out;
    raster_handle_compress(out, v.handle, nullptr);
    EXPECT_EQ(out.words[6], 0) << c.name;
    EXPECT_EQ(out.sample_size, v.handle.sample_size) << c.name;
    EXPECT_EQ(std::vector<uint8_t>(out.data, out.data + out.sample_size),
              std::vector<uint8_t>(v.bytes.begin(), v.bytes.begin() + v.handle.sample_size)) << c.name;
    out.release();
  }
}

TEST(RasterCompress, SmallValuesGoToTheArenaAndGreyMasksAreRefused) {
  const std::vector<uint8_t> px(4 * 4, 200);
  raw_value_t v = raw_value(px, 4, 1, std::vector<uint8_t>(16, 255));
  v.handle.words[3] = 8;
  v.handle.words[5] = 0;
  arena_t arena;
  raster_handle_t out;
  raster_handle_compress(out, v.handle, &arena);
  // The bytes lie in the arena and are freed with it, so this handle is not released.
  EXPECT_EQ(out.owned, 0);
  EXPECT_EQ(out.words[6], 2);
  EXPECT_EQ(out.mask_size, 1);  // solid: one byte
  EXPECT_EQ(out.mask[0], 23);

  raster_handle_t none;
  raster_handle_t empty;
  raster_handle_compress(none, empty, &arena);
  EXPECT_EQ(none.data, nullptr);

  std::vector<uint8_t> grey(16, 255);
  // One value other than 0 and 255 is enough to make the mask unusable for two-level coding, and
  // the whole value is refused, not just its mask.
  grey[3] = 9;
  raw_value_t g = raw_value(px, 4, 1, grey);
  g.handle.words[3] = 8;
  raster_handle_t refused;
  EXPECT_EQ(test_hex::engine_error_of([&] { raster_handle_compress(refused, g.handle, &arena); }),
            "only BlackWhite mode is availibale");
  // The output must still be empty after the error, so a caller has nothing to release.
  EXPECT_EQ(refused.data, nullptr);
}

}  // namespace
}  // namespace qzd

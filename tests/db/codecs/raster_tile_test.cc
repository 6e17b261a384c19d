// test-label: raster threads
// Raster tiles through the stream: pinned header bytes, exact round trips of generated
// tiles and of the real image earth.jpg, every reduction level against the reference 5/3
// reconstruction, the older stream formats, masks, threads, and refused streams.
#include "db/codecs/raster_tile.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "db/codecs/wavelet.h"
#include "tests/db/codecs/raster_reference.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/lossless_tile_encoder.h"

namespace qzd {
namespace {

using raster_test::lossless_record;

// A seeded tile: smooth gradients, noise and a few extreme samples.
std::vector<uint8_t> tile8(int side, int channels, uint32_t seed) {
  // A seed fixes the tile within one standard library, but the algorithm of
  // uniform_int_distribution is left to the implementation, so the samples may differ elsewhere.
  // Tests built on this tile therefore compare with the samples themselves or with the reference,
  // not with stored bytes.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-12, 12), pick(0, 199);
  std::vector<uint8_t> px(static_cast<size_t>(side) * side * static_cast<size_t>(channels));
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      for (int c = 0; c < channels; ++c) {
        // The remainder wraps the gradient, which puts hard edges into a smooth ramp. With side
        // 256, x = y = 255 and c = 2 the sum is 254 + 289 + 120 = 663, which wraps to 151. Noise
        // is added after the wrap and can leave 0 .. 255, so the clamp below is needed before the
        // narrowing cast.
        int v = (x * 255 / side + y * (c + 1) * 97 / side + c * 60) % 256 + noise(rng);
        // Two of the 200 values force an extreme, so about one sample in a hundred becomes 0 or
        // 255 in the middle of smooth data and gives large detail coefficients.
        const int p = pick(rng);
        if (p == 0) v = 0;
        if (p == 1) v = 255;
        px[static_cast<size_t>((y * side + x) * channels + c)] = static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
  return px;
}

// 16-bit samples up to 2^depth - 1, with stretches of the extremes side by side.
std::vector<int16_t> tile16(int side, int channels, int depth, uint32_t seed) {
  std::mt19937 rng(seed);
  const int top = (1 << depth) - 1;
  std::uniform_int_distribution<int> any(0, top), pick(0, 3);
  std::vector<int16_t> px(static_cast<size_t>(side) * side * static_cast<size_t>(channels));
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      for (int c = 0; c < channels; ++c) {
        int v = any(rng);
        // Neighbours differ by the full range here, the hardest input for the lifting steps: at
        // depth 12 they alternate between 0 and 4095. The lower half keeps the random value.
        if (y < side / 2) v = ((x + y + c) % 2) ? top : 0;  // checkerboard of the extremes
        // About a quarter of the samples are overridden, in both halves. Where channel 1 gets 0
        // and channel 0 or 2 gets top in the same pixel, the colour differences reach their
        // largest size, for example 2047 - 0 at depth 11.
        if (pick(rng) == 0) v = (c == 1) ? 0 : top;         // opposing channels
        px[static_cast<size_t>((y * side + x) * channels + c)] = static_cast<int16_t>(v);
      }
  return px;
}

// Decodes into a fresh record. The decoder leaves some words, and the mask when the input has
// none, as the output had them, so tests of that behaviour call raster_tile_decode with a prepared
// record instead.
raster_record_t decode(const raster_record_t& stored, int reduce) {
  raster_record_t out;
  raster_tile_decode(stored, reduce, out);
  return out;
}

std::vector<uint8_t> bytes_of(const sunvex::blob_t& b) { return {b.data(), b.data() + b.size()}; }

TEST(RasterTile, HeaderOfAnRgbTile) {
  const std::vector<uint8_t> px = tile8(256, 3, 1);
  const raster_record_t rec = lossless_record(px.data(), 256, 3, 8, 1);
  const std::vector<uint8_t> stream = bytes_of(rec.samples);
  // 21 is the 6 header bytes plus 5 offsets of 3 bytes; the bit stream starts there, and more than
  // that must be present before the loop below indexes the offsets.
  ASSERT_GT(stream.size(), 21u);
  // In order: format 2, the side as a little-endian 16-bit value (00 01 is 256), 5 levels, 1 group
  // and depth 8.
  EXPECT_EQ(test_hex::text({stream.data(), 6}), "02 00 01 05 01 08");
  // Five u24 offsets (steps 0 .. 4, one group), growing, within the bit stream.
  uint32_t last = 0;
  for (int i = 0; i < 5; ++i) {
    const uint32_t o = stream[6 + 3 * i] | stream[7 + 3 * i] << 8 | stream[8 + 3 * i] << 16;
    EXPECT_GE(o, last);
    last = o;
  }
  // Offsets count from the start of the bit stream at byte 21, so the limit is the stream size
  // less the header and offsets.
  EXPECT_LE(last, stream.size() - 21);
}

TEST(RasterTile, SmallestTilesHaveNoOffsets) {
  const std::vector<uint8_t> px = tile8(8, 1, 2);
  const raster_record_t rec = lossless_record(px.data(), 8, 1, 8, 0);
  const std::vector<uint8_t> stream = bytes_of(rec.samples);
  // With side 8 and zero levels no offset table follows, so byte 6 is already the first byte of
  // the bit stream.
  EXPECT_EQ(test_hex::text({stream.data(), 6}), "02 08 00 00 01 08");
  // The first bits: level bit, band bit, the block bit of the single LL block.
  EXPECT_EQ(stream[6] & 7, 7);
  EXPECT_EQ(bytes_of(decode(rec, 0).samples), px);
  // Four-channel colour mode: two groups.
  const std::vector<uint8_t> rgba = tile8(16, 4, 3);
  EXPECT_EQ(bytes_of(lossless_record(rgba.data(), 16, 4, 8, 1).samples)[4], 2);
}

TEST(RasterTile, UnusableTilesAreRefusedByTheEncoder) {
  coded_tile_t tile;
  // The buffer holds a full 100 x 100 x 3 tile, so the -2 below comes from the side, which is not
  // a power of two, and not from a lack of samples.
  const std::vector<uint8_t> px(100 * 100 * 3, 9);
  EXPECT_EQ(transform_tile(px.data(), 0, 3, 8, 0, true, tile), -1);
  EXPECT_EQ(transform_tile(px.data(), 100, 3, 8, 4, true, tile), -2);
  std::vector<int16_t> deep(16 * 16, 100);
  deep[3] = 1 << 12;  // depth 13
  EXPECT_EQ(transform_tile(deep.data(), 16, 1, 16, 1, false, tile), -3);
  deep[3] = 4095;  // depth 12: fine in plane mode
  EXPECT_EQ(transform_tile(deep.data(), 16, 1, 16, 1, false, tile), 0);
  std::vector<int16_t> rgb(16 * 16 * 3, 100);
  // Colour mode stores differences of channels, which need one bit more than the samples. 4095 - 0
  // no longer fits where 2047 - 0 does, so the same depth that passes in plane mode is refused
  // here.
  rgb[4] = 4095;  // depth 12: too deep for colour mode
  EXPECT_EQ(transform_tile(rgb.data(), 16, 3, 16, 1, true, tile), -3);
  rgb[4] = -1;
  EXPECT_EQ(transform_tile(rgb.data(), 16, 3, 16, 1, false, tile), -3);
  // These four values follow log2(side) - 3, which leaves a coarsest band of 8 x 8: 256 >> 5 and
  // 4096 >> 9 are both 8.
  EXPECT_EQ(tile_levels(8), 0);
  EXPECT_EQ(tile_levels(16), 1);
  EXPECT_EQ(tile_levels(256), 5);
  EXPECT_EQ(tile_levels(4096), 9);
}

TEST(RasterTile, GeneratedTilesRoundTripExactly) {
  struct Case {
    int side, channels, bits, colour_model, depth;
  };
  // Columns are side, channels, bits per sample, colour model and depth. The list runs from a
  // single pixel, where no level is possible, to many channels, and the 16-bit rows go from
  // samples that are all zero (depth 0) up to 12 bits in plane mode and 11 in colour mode.
  const Case cases[] = {
      {1, 1, 8, 0, 8},    {2, 3, 8, 1, 8},    {4, 4, 8, 1, 8},    {8, 1, 8, 0, 8},     {64, 1, 8, 0, 8},
      {64, 3, 8, 1, 8},   {64, 3, 8, 0, 8},   {128, 4, 8, 1, 8},  {32, 4, 8, 0, 8},    {256, 3, 8, 1, 8},
      {256, 1, 8, 0, 8},  {16, 2, 8, 1, 8},   {64, 1, 16, 0, 12}, {128, 2, 16, 0, 12}, {64, 3, 16, 1, 11},
      {32, 4, 16, 1, 11}, {256, 3, 16, 1, 9}, {16, 1, 16, 0, 1},  {16, 3, 16, 1, 0},
      // Sizes the fuzz target leaves out: a wide tile and many channels.
      {512, 1, 8, 0, 8},  {64, 10, 8, 0, 8},  {128, 10, 16, 0, 12},
  };
  uint32_t seed = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.side << " px, " << c.channels << " x " << c.bits << " bits, model "
                                    << c.colour_model << ", depth " << c.depth);
    raster_record_t stored;
    std::vector<uint8_t> expected;
    if (c.bits == 8) {
      const std::vector<uint8_t> px = tile8(c.side, c.channels, ++seed);
      stored = lossless_record(px.data(), c.side, c.channels, 8, c.colour_model);
      expected = px;
    } else {
      const std::vector<int16_t> px = c.depth == 0 ? std::vector<int16_t>(static_cast<size_t>(c.side * c.side * c.channels), 0)
                                                   : tile16(c.side, c.channels, c.depth, ++seed);
      stored = lossless_record(px.data(), c.side, c.channels, 16, c.colour_model);
      // Sixteen-bit samples are compared as bytes in memory order, so the decoder must return them
      // in the machine's own int16_t layout.
      expected.assign(reinterpret_cast<const uint8_t*>(px.data()), reinterpret_cast<const uint8_t*>(px.data() + px.size()));
    }
    // Markers tell the words apart. Word 7 must travel from the stored record to the output, while
    // word 4 must not: the output starts with 4 there and has to keep it although the record says
    // 44.
    stored.words[4] = 44;
    stored.words[7] = 77;
    raster_record_t out;
    out.words[4] = 4;
    out.words[5] = 5;
    raster_tile_decode(stored, 0, out);
    EXPECT_EQ(bytes_of(out.samples), expected);
    EXPECT_EQ(out.words[0], c.side);
    EXPECT_EQ(out.words[1], c.side);
    EXPECT_EQ(out.words[2], c.channels);
    EXPECT_EQ(out.words[3], c.channels * c.bits);
    EXPECT_EQ(out.words[4], 4);  // left as the output had it
    EXPECT_EQ(out.words[5], 5);
    // Word 6 names the compression, 2 for a wavelet stream and 0 for raw samples. The decoder has
    // to reset it, or a later reader would take the pixels for a stream.
    EXPECT_EQ(out.words[6], 0);
    EXPECT_EQ(out.words[7], 77);
  }
}

TEST(RasterTile, EveryReductionMatchesTheReference) {
  struct Case {
    int side, channels, colour_model;
  };
  const Case cases[] = {{256, 3, 1}, {64, 4, 1}, {128, 1, 0}, {32, 4, 0}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> px = tile8(c.side, c.channels, 7);
    const raster_record_t stored = lossless_record(px.data(), c.side, c.channels, 8, c.colour_model);
    const int levels = tile_levels(c.side);
    // The loop goes one past the number of levels to check that a larger reduction is held at the
    // coarsest image. For side 256 with 5 levels, reductions 5 and 6 must both give 8 x 8.
    for (int reduce = 0; reduce <= levels + 1; ++reduce) {
      const int drop = std::min(reduce, levels);
      const raster_record_t out = decode(stored, reduce);
      EXPECT_EQ(out.words[0], c.side >> drop);
      EXPECT_EQ(bytes_of(out.samples),
                raster_ref::reduced_tile(px, c.side, c.channels, c.colour_model == 1, levels, drop))
          << c.side << " px, " << c.channels << " channels, reduce " << reduce;
    }
  }
}

TEST(RasterTile, AbsentLevelIsInterpolated) {
  // Level 1 of a 32 x 32 tile left out: the decoder rebuilds it from LL alone, as the
  // reference does with zero detail bands.
  const int n = 32, levels = 2;
  const std::vector<uint8_t> px = tile8(n, 1, 9);
  coded_tile_t tile;
  ASSERT_EQ(transform_tile(px.data(), n, 1, 8, levels, false, tile), 0);
  const std::vector<band_t> bands = plane_bands(n, levels);
  // What stays present is the 16 x 16 corner: the 8 x 8 LL band and the three 8 x 8 detail bands
  // of level 2. The 16 x 16 bands of level 1 are marked absent, so their coefficients are not
  // written.
  for (const band_t& b : bands)
    for (int i = 0; i < b.block_count(); ++i) tile.blocks[static_cast<size_t>(b.first_block + i)].present = b.level == 2;
  raster_record_t stored;
  stored.words[0] = stored.words[1] = n;
  stored.words[2] = 1;
  stored.words[3] = 8;
  stored.words[6] = 2;
  const std::vector<uint8_t> stream = write_tile_stream(tile);
  stored.samples = sunvex::blob_t(stream.data(), stream.size());

  raster_ref::image_t img(px.begin(), px.end());
  raster_ref::forward(img, n, levels);
  // Clears the same three level 1 bands in the reference image, where they fill everything outside
  // the top-left quarter.
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      if (x >= n / 2 || y >= n / 2) img[static_cast<size_t>(y * n + x)] = 0;
  raster_ref::inverse(img, n, n >> levels, levels);
  std::vector<uint8_t> expected(img.size());
  // Without its finest details the rebuilt image can overshoot at edges, so values outside 0 ..
  // 255 must be clamped as the decoder does.
  for (size_t i = 0; i < img.size(); ++i) expected[i] = static_cast<uint8_t>(std::clamp(img[i], 0, 255));
  EXPECT_EQ(bytes_of(decode(stored, 0).samples), expected);
}

TEST(RasterTile, OlderFormatsAreRead) {
  const std::vector<uint8_t> px = tile8(32, 1, 4);
  raster_record_t stored = lossless_record(px.data(), 32, 1, 8, 0);
  const std::vector<uint8_t> stream = bytes_of(stored.samples);
  const int levels = stream[3];
  // The bit stream is the same in the three formats. With one group it begins after 6 + 3 * levels
  // bytes, which is 12 for side 32 with its 2 levels, and the older headers are put in front of
  // it.
  const std::vector<uint8_t> bits(stream.begin() + 6 + 3 * levels, stream.end());
  // Format 1: no depth byte.
  std::vector<uint8_t> f1 = {1, stream[1], stream[2], stream[3], 1};
  f1.insert(f1.end(), stream.begin() + 6, stream.begin() + 6 + 3 * levels);
  f1.insert(f1.end(), bits.begin(), bits.end());
  // Format 0: no group byte either, two bytes per level.
  std::vector<uint8_t> f0 = {0, stream[1], stream[2], stream[3]};
  // The filler is no usable offset, so a correct full-size decode shows that the decoder steps
  // over these bytes without relying on them.
  f0.insert(f0.end(), static_cast<size_t>(2 * levels), 0xee);
  f0.insert(f0.end(), bits.begin(), bits.end());
  for (const auto& form : {f1, f0}) {
    stored.samples = sunvex::blob_t(form.data(), form.size());
    EXPECT_EQ(bytes_of(decode(stored, 0).samples), px) << "format " << int{form[0]};
  }
}

TEST(RasterTile, MasksAreDecodedAndSubsampledWithoutTouchingTheRecord) {
  const int n = 64;
  const std::vector<uint8_t> px = tile8(n, 3, 5);
  std::vector<uint8_t> mask(static_cast<size_t>(n * n));
  // A disc of radius 20 around (20, 30), which lies wholly inside the tile.
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) mask[static_cast<size_t>(y * n + x)] = (x - 20) * (x - 20) + (y - 30) * (y - 30) < 400 ? 255 : 0;
  const raster_record_t stored = lossless_record(px.data(), n, 3, 8, 1, mask);
  // A mask as long as the pixel count would be read as raw, so the coded one has to be shorter for
  // this test to reach the mask decoder.
  ASSERT_LT(stored.mask.size(), mask.size());
  const std::vector<uint8_t> coded_mask = bytes_of(stored.mask);
  const std::vector<uint8_t> stream = bytes_of(stored.samples);
  // The second round would fail if the first had decoded or subsampled the mask inside the stored
  // record.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(bytes_of(decode(stored, 0).mask), mask);
    const raster_record_t quarter = decode(stored, 2);
    std::vector<uint8_t> expected;
    // A reduction by 2 keeps the top-left pixel of each 4 x 4 square, giving 16 x 16. Nothing is
    // averaged, so the mask keeps its two values.
    for (int y = 0; y < n; y += 4)
      for (int x = 0; x < n; x += 4) expected.push_back(mask[static_cast<size_t>(y * n + x)]);
    EXPECT_EQ(bytes_of(quarter.mask), expected);
  }
  EXPECT_EQ(bytes_of(stored.mask), coded_mask);
  EXPECT_EQ(bytes_of(stored.samples), stream);

  // A mask of one byte per pixel is still raw; a record without one leaves the output's mask.
  raster_record_t raw_mask = stored;
  raw_mask.mask = sunvex::blob_t(mask.data(), mask.size());
  EXPECT_EQ(bytes_of(decode(raw_mask, 1).mask).size(), static_cast<size_t>(32 * 32));
  raster_record_t no_mask = stored;
  no_mask.mask = sunvex::blob_t();
  raster_record_t out;
  const uint8_t old[] = {1, 2, 3};
  out.mask = sunvex::blob_t(old, 3);
  raster_tile_decode(no_mask, 0, out);
  EXPECT_EQ(bytes_of(out.mask), std::vector<uint8_t>(old, old + 3));
}

TEST(RasterTile, RawSamplesAreSubsampled) {
  const std::vector<uint8_t> px = tile8(100, 3, 6);
  raster_record_t stored;
  // Word 6 is not set, so the record counts as raw, and raw samples may have a side that is no
  // power of two.
  stored.words[0] = stored.words[1] = 100;
  stored.words[2] = 3;
  stored.words[3] = 24;
  stored.samples = sunvex::blob_t(px.data(), px.size());
  EXPECT_EQ(bytes_of(decode(stored, 0).samples), px);
  const raster_record_t half = decode(stored, 1);
  EXPECT_EQ(half.words[0], 50);
  EXPECT_EQ(half.samples.size(), 50u * 50u * 3u);
  // Pixel 51 of the 50 px wide result is row 1, column 1, and must come from row 2, column 2 of
  // the source: pixel 202.
  EXPECT_EQ(half.samples.data()[3 * 51], px[3 * (2 * 100 + 2)]);
}

TEST(RasterTile, ThreadsDecodeAtOnce) {
  const std::vector<uint8_t> px = tile8(256, 4, 8);
  const raster_record_t stored = lossless_record(px.data(), 256, 4, 8, 1);
  std::vector<std::vector<uint8_t>> results(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < results.size(); ++t) {
    // The index t is captured by value because the loop goes on changing it. Each thread writes
    // its own slot of a vector sized beforehand, so no lock is needed, and odd and even threads
    // mix two reductions.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3; ++i) {
        raster_record_t out;
        raster_tile_decode(stored, static_cast<int>(t % 2), out);
        results[t] = bytes_of(out.samples);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (size_t t = 0; t < results.size(); ++t)
    EXPECT_EQ(results[t], t % 2 == 0 ? px : bytes_of(decode(stored, 1).samples)) << t;
}

TEST(RasterTile, BadRecordsAndStreamsAreRefused) {
  const std::vector<uint8_t> px = tile8(64, 3, 10);
  const raster_record_t good = lossless_record(px.data(), 64, 3, 8, 1);
  const std::vector<uint8_t> stream = bytes_of(good.samples);
  struct Case {
    const char* name;
    std::function<void(raster_record_t&, std::vector<uint8_t>&)> change;
    const char* error;
  };
  // Side bytes are little-endian: 00 20 is 8192, 00 10 is 4096, and 40 80 is negative as a signed
  // 16-bit value. Seven levels fail for side 64, which can be halved six times.
  const Case cases[] = {
      {"format 3", [](raster_record_t&, std::vector<uint8_t>& s) { s[0] = 3; }, "raster tile: bad header"},
      {"side not a power of two", [](raster_record_t&, std::vector<uint8_t>& s) { s[1] = 65; }, "raster tile: bad header"},
      {"side 8192", [](raster_record_t&, std::vector<uint8_t>& s) { s[1] = 0; s[2] = 0x20; }, "raster tile: bad header"},
      {"negative side", [](raster_record_t&, std::vector<uint8_t>& s) { s[2] = 0x80; }, "raster tile: bad header"},
      {"ten levels", [](raster_record_t&, std::vector<uint8_t>& s) { s[1] = 0; s[2] = 0x10; s[3] = 10; }, "raster tile: bad header"},
      {"more levels than halvings", [](raster_record_t&, std::vector<uint8_t>& s) { s[3] = 7; }, "raster tile: bad header"},
      {"offsets beyond the bytes", [](raster_record_t&, std::vector<uint8_t>& s) { s[4] = 200; }, "raster tile: bad header"},
      {"header cut", [](raster_record_t&, std::vector<uint8_t>& s) { s.resize(3); }, "raster tile: bad header"},
      {"eleven planes", [](raster_record_t& r, std::vector<uint8_t>&) { r.words[2] = 11; r.words[3] = 88; }, "raster tile: too many planes"},
      {"no planes", [](raster_record_t& r, std::vector<uint8_t>&) { r.words[2] = 0; }, "raster tile: too many planes"},
      {"odd sample size", [](raster_record_t& r, std::vector<uint8_t>&) { r.words[3] = 12; }, "raster tile: bad sample size"},
      {"unknown compression", [](raster_record_t& r, std::vector<uint8_t>&) { r.words[6] = 1; }, "raster tile: unknown compression"},
      {"raw samples too short", [](raster_record_t& r, std::vector<uint8_t>&) { r.words[6] = 0; }, "raster tile: bad raw samples"},
  };
  for (const Case& c : cases) {
    raster_record_t rec = good;
    std::vector<uint8_t> s = stream;
    c.change(rec, s);
    rec.samples = sunvex::blob_t(s.data(), s.size());
    raster_record_t out;
    // The marker shows that a refusal comes before the output's words are written.
    out.words[0] = 99;
    EXPECT_EQ(test_hex::engine_error_of([&] { raster_tile_decode(rec, 0, out); }), c.error) << c.name;
    EXPECT_EQ(out.words[0], 99) << c.name;
  }
  // Every cut of the stream is refused, none is read past its end.
  for (size_t cut = 0; cut < stream.size(); cut += 1 + cut / 16) {
    raster_record_t rec = good;
    rec.samples = sunvex::blob_t(stream.data(), cut);
    EXPECT_NE(test_hex::engine_error_of([&] { decode(rec, 0); }), "") << "cut at " << cut;
  }
}

TEST(RasterTile, EarthTilesRoundTripExactly) {
  const raster_test::rgb_image_t earth = raster_test::load_jpeg(std::string(TRELMOSS_DATA_DIR) + "/earth.jpg");
  const std::vector<std::vector<uint8_t>> tiles = raster_test::cut_tiles(earth, 256);
  ASSERT_EQ(tiles.size(), 32u);
  size_t bytes = 0;
  for (size_t i = 0; i < tiles.size(); ++i) {
    const raster_record_t stored = lossless_record(tiles[i].data(), 256, 3, 8, 1);
    // The sum is held below 4,718,592 bytes at the end, three quarters of the 6,291,456 raw bytes
    // of the 32 tiles.
    bytes += stored.samples.size();
    ASSERT_EQ(bytes_of(decode(stored, 0).samples), tiles[i]) << "tile " << i;
  }
  // Lossless coding of a photograph: well below the raw 3 bytes per pixel.
  EXPECT_LT(bytes, tiles.size() * 256 * 256 * 3 * 3 / 4);
}

}  // namespace
}  // namespace qzd

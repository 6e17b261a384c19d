// test-label: raster
// The bilevel mask code: pinned header bytes and change counts, round trips of generated
// masks, the reader-only position-list mode, the in-place coder, and corrupt codes.
#include "db/codecs/bilevel_mask.h"

#include <gtest/gtest.h>

#include <random>

#include "db/codecs/bit_stream.h"
#include "db/codecs/tile_stream.h"
#include "db/tree/value_handle.h"
#include "tests/support/hex_bytes.h"

namespace qzd {
namespace {

std::vector<uint8_t> decode(const std::vector<uint8_t>& code, int w, int h) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(bilevel_mask_decode(out, code, w, h));
  return out;
}

// Reads header, n and the count of unpredicted positions.
struct head_t {
  uint32_t header, n, k;
};
head_t head_of(const std::vector<uint8_t>& code) {
  bit_reader_t r(code.data(), code.size());
  head_t h{};
  h.header = r.get(8);
  h.n = r.get_vluint7();
  h.k = r.get_vluint7();
  return h;
}

TEST(BilevelMask, SolidMasksAreOneByte) {
  EXPECT_EQ(bilevel_mask_encode(std::vector<uint8_t>(64, 255), 8, 8), test_hex::bytes("17"));
  EXPECT_EQ(bilevel_mask_encode(std::vector<uint8_t>(64, 0), 8, 8), test_hex::bytes("0F"));
  EXPECT_EQ(decode(test_hex::bytes("17"), 4, 2), std::vector<uint8_t>(8, 255));
  EXPECT_EQ(decode(test_hex::bytes("0F"), 4, 2), std::vector<uint8_t>(8, 0));
  // Bits 3 and 4 clear: an 8-bit fill value follows.
  EXPECT_EQ(decode(test_hex::bytes("04 80"), 2, 2), std::vector<uint8_t>(4, 0x80));
}

TEST(BilevelMask, VerticalEdgeLinksEveryRow) {
  const int w = 10, h = 6;
  std::vector<uint8_t> mask(static_cast<size_t>(w * h), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 4; x < w; ++x) mask[static_cast<size_t>(y * w + x)] = 255;
  const std::vector<uint8_t> code = bilevel_mask_encode(mask, w, h);
  const head_t hd = head_of(code);
  EXPECT_EQ(hd.header, 27u);
  EXPECT_EQ(hd.n, static_cast<uint32_t>(h - 1));  // rows 0 .. h-2 each link once
  EXPECT_EQ(hd.k, 1u);                            // only row 0's change is unpredicted
  EXPECT_EQ(decode(code, w, h), mask);
}

TEST(BilevelMask, ChangesOnlyInTheLastRowHaveNoLinks) {
  const int w = 7, h = 3;
  std::vector<uint8_t> mask(static_cast<size_t>(w * h), 255);
  mask[static_cast<size_t>(2 * w + 3)] = 0;
  const std::vector<uint8_t> code = bilevel_mask_encode(mask, w, h);
  const head_t hd = head_of(code);
  EXPECT_EQ(hd.header, 59u);  // first pixel 255, not solid
  EXPECT_EQ(hd.n, 0u);
  EXPECT_EQ(hd.k, 2u);
  // Header, n, count, mode bit, two positions of 5 bits: 33 bits.
  EXPECT_EQ(code.size(), 5u);
  EXPECT_EQ(decode(code, w, h), mask);
}

TEST(BilevelMask, GeneratedMasksRoundTrip) {
  std::mt19937 rng(21);
  struct Case {
    int w, h, kind;
  };
  const Case cases[] = {{1, 1, 0}, {1, 9, 0}, {9, 1, 0}, {16, 16, 1}, {64, 64, 1}, {64, 64, 2},
                        {256, 256, 1}, {33, 17, 3}, {128, 128, 3}, {256, 256, 4}};
  for (const Case& c : cases) {
    std::vector<uint8_t> mask(static_cast<size_t>(c.w) * c.h);
    std::uniform_int_distribution<int> coin(0, 99);
    const int cx = c.w / 2, cy = c.h / 3, radius = std::max(1, c.w / 3);
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        bool on = false;
        switch (c.kind) {
          case 0: on = coin(rng) < 50; break;                                                  // noise
          case 1: on = (x - cx) * (x - cx) + (y - cy) * (y - cy) < radius * radius; break;     // disc
          case 2: on = ((x / 5) + (y / 7)) % 2 == 0; break;                                    // checks
          case 3: on = x > (y * 3) % c.w || coin(rng) < 2; break;                              // slanted edge, specks
          case 4: on = (x / 3) % 2 == 0; break;                                                // stripes: many changes
        }
        mask[static_cast<size_t>(y * c.w + x)] = on ? 255 : 0;
      }
    }
    const std::vector<uint8_t> code = bilevel_mask_encode(mask, c.w, c.h);
    EXPECT_EQ(decode(code, c.w, c.h), mask) << c.w << "x" << c.h << " kind " << c.kind;
  }
}

TEST(BilevelMask, ReadsPositionListsOfGaps) {
  // Mode 0: one bit, a displacement code over gap symbols, then the gaps. Changes at
  // positions 2 and 5 of a 4 x 2 mask (gaps 2 and 2): row 0 = 0 0 255 255, row 1 starts
  // at 0 (inherits 0), flips at x = 1.
  tile_bit_writer_t w;
  w.put_bits(27, 8);
  w.put_bits(0, 8);      // n = 0
  w.put_bits(2, 8);      // two positions
  w.put_bits(0, 1);      // mode 0
  w.put_bits(0, 1);      // the further bit
  w.put_bits(1, 8);      // one symbol
  w.put_bits(3, 8);      // symbol width
  w.put_bits(4, 3);      // symbol 4: u of bit length 2
  w.put_bits(0, 1);      // gap 2: the bit of u = 2 below its top
  w.put_bits(0, 1);
  const std::vector<uint8_t> code = w.bytes();
  EXPECT_EQ(decode(code, 4, 2), (std::vector<uint8_t>{0, 0, 255, 255, 0, 255, 255, 255}));
}

TEST(BilevelMask, CoderWorksInPlaceOnlyWhenShorter) {
  std::vector<uint8_t> block(64 * 64, 255);
  for (int i = 0; i < 64; ++i) block[static_cast<size_t>(i * 64 + i)] = 0;  // a diagonal
  raster_handle_t handle;
  handle.words[0] = handle.words[1] = 64;
  handle.mask = block.data();
  handle.raw_mask_size = static_cast<int32_t>(block.size());
  const std::vector<uint8_t> expected = bilevel_mask_encode(block, 64, 64);
  const std::vector<uint8_t> original = block;
  ASSERT_TRUE(bilevel_mask_coder(handle));
  EXPECT_EQ(handle.mask_size, static_cast<int32_t>(expected.size()));
  EXPECT_EQ(handle.raw_mask_size, 0);
  EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + static_cast<long>(expected.size())), expected);
  EXPECT_EQ(decode(expected, 64, 64), original);

  // A 2 x 2 mask with changes in both rows codes longer than its 4 bytes: it stays raw.
  std::vector<uint8_t> small = {0, 255, 255, 0};
  const std::vector<uint8_t> small_copy = small;
  raster_handle_t raw;
  raw.words[0] = raw.words[1] = 2;
  raw.mask = small.data();
  raw.raw_mask_size = 4;
  EXPECT_GE(bilevel_mask_encode(small, 2, 2).size(), 4u);
  EXPECT_FALSE(bilevel_mask_coder(raw));
  EXPECT_EQ(small, small_copy);
  EXPECT_EQ(raw.raw_mask_size, 4);
  EXPECT_EQ(raw.mask_size, -1);

  raster_handle_t empty;
  EXPECT_FALSE(bilevel_mask_coder(empty));
}

TEST(BilevelMask, GreyValuesAreRefused) {
  std::vector<uint8_t> mask(16, 255);
  mask[5] = 128;
  EXPECT_EQ(test_hex::engine_error_of([&] { bilevel_mask_encode(mask, 4, 4); }), "only BlackWhite mode is availibale");
}

TEST(BilevelMask, CorruptCodesAreRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> code;
    const char* error;
  };
  auto bits = [](std::initializer_list<std::pair<uint32_t, int>> fields) {
    tile_bit_writer_t w;
    for (const auto& f : fields) w.put_bits(f.first, f.second);
    return w.bytes();
  };
  const Case cases[] = {
      {"more positions than pixels", bits({{27, 8}, {0, 8}, {17, 8}, {1, 1}}), "bilevel mask: corrupt code"},
      {"the last position is valid", bits({{27, 8}, {0, 8}, {1, 8}, {1, 1}, {15, 4}, {0, 16}}), ""},
      {"position 16 of 16", bits({{27, 8}, {0, 8}, {1, 8}, {1, 1}, {16, 5}}), "bilevel mask: corrupt code"},
      {"first pixel listed as a change", bits({{27, 8}, {0, 8}, {1, 8}, {1, 1}, {0, 4}}), "bilevel mask: corrupt code"},
      // One change at (3, 0), n = 1, all link, code of one symbol (dx = +2): leaves the row.
      {"link leaves the next row", bits({{27, 8}, {1, 8}, {1, 8}, {1, 1}, {3, 4}, {1, 1}, {1, 8}, {3, 8}, {4, 3}, {0, 1}}),
       "bilevel mask: corrupt code"},
      // n = 2 with every change terminating, but only one change exists.
      {"fewer changes than n", bits({{27, 8}, {2, 8}, {1, 8}, {1, 1}, {3, 4}, {0, 1}, {1, 1}}),
       "bilevel mask: corrupt code"},
      {"tree with too many symbols", bits({{27, 8}, {1, 8}, {1, 8}, {1, 1}, {1, 4}, {1, 1}, {200, 8}, {1, 8}, {0, 8}}),
       "bilevel mask: corrupt code"},
      {"truncated", bits({{27, 8}, {1, 8}}), "bit stream: read past end"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    EXPECT_EQ(test_hex::engine_error_of([&] { bilevel_mask_decode(out, c.code, 4, 4); }), c.error) << c.name;
  }
}

}  // namespace
}  // namespace qzd

// test-label: draw
#include "platform/surface.h"

#include "platform/pixel_memory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

uint32_t px32(const platform::MemorySurface& s, int x, int y) {
  uint32_t v;
  std::memcpy(&v, s.display_row(y) + 4 * x, 4);
  return v;
}
void set32(platform::MemorySurface& s, int x, int y, uint32_t v) { std::memcpy(s.display_row(y) + 4 * x, &v, 4); }

TEST(MemorySurface, LayoutIsBottomUpAndPadded) {
  platform::MemorySurface s32(3, 2, platform::PixelLayout::Rgb32());
  EXPECT_EQ(s32.stride(), 12u);
  EXPECT_EQ(s32.display_row(0), s32.bits() + 12);  // the top row is stored last
  platform::MemorySurface s16(3, 2, platform::PixelLayout::Rgb565());
  EXPECT_EQ(s16.stride(), 8u);  // 6 bytes padded to 32 bits
  EXPECT_EQ(s16.bits()[0], 0);
  EXPECT_THROW(platform::MemorySurface(2, 2, {16, 0x7C00, 0x3E0, 0x1F}), std::invalid_argument);
}

TEST(MemorySurface, BlitsClipAndConvert) {
  platform::MemorySurface a(4, 4, platform::PixelLayout::Rgb32());
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) set32(a, x, y, 0xff000000u | (y << 8) | x);
  // Overlapping copy within one surface, partly off both edges.
  platform::blit_surface(a, 1, 1, 5, 5, a, 0, 0);
  EXPECT_EQ(px32(a, 1, 1), 0xff000000u);
  EXPECT_EQ(px32(a, 3, 3), 0xff000202u);
  EXPECT_EQ(px32(a, 0, 0), 0xff000000u);
  platform::blit_surface(a, -2, -2, 4, 4, a, 0, 0);  // entirely clipped but for (0..1, 0..1)
  // Between layouts: 32 -> 565 drops low bits, 565 -> 32 shifts back with alpha 0.
  platform::MemorySurface b(2, 1, platform::PixelLayout::Rgb565());
  set32(a, 0, 0, 0xffffffffu);
  platform::blit_surface(b, 0, 0, 2, 1, a, 0, 0);
  uint16_t v;
  std::memcpy(&v, b.display_row(0), 2);
  EXPECT_EQ(v, 0xFFFF);
  platform::blit_surface(a, 0, 0, 1, 1, b, 0, 0);
  EXPECT_EQ(px32(a, 0, 0), 0x00f8fcf8u);
}

// Zeroed blocks come from the heap, from mappings filled at once, or from huge-page mappings
// by size: on each side of each bound, every byte reads zero, the whole block is writable
// and goes back with its size.
TEST(PixelMemory, ZeroedBlocksOnEachSideOfTheBoundsAreClearAndWritable) {
  for (const size_t bytes : {size_t{0}, size_t{1}, size_t{4096}, (size_t{256} << 10) - 1, size_t{256} << 10,
                             size_t{533 * 300 * 4}, (size_t{2} << 20) - 1, size_t{2} << 20, size_t{1600 * 900 * 4},
                             size_t{1406 * 900 * 4}, (size_t{6} << 20) - 4096}) {
    SCOPED_TRACE(bytes);
    // Reserved blocks read the same, before and after their pages are filled in one call.
    for (const int kind : {0, 1, 2}) {
      uint8_t* block = kind == 0 ? platform::allocate_zeroed_pixels(bytes) : platform::allocate_unpopulated_pixels(bytes);
      ASSERT_NE(block, nullptr);
      if (kind == 2) platform::populate_pixels(block, bytes);
      const size_t n = bytes ? bytes : 1;
      size_t nonzero = 0;
      for (size_t i = 0; i < n; ++i) nonzero += block[i] != 0;
      EXPECT_EQ(nonzero, 0u) << kind;
      std::memset(block, 0xA5, n);
      EXPECT_EQ(block[n - 1], 0xA5);
      platform::release_zeroed_pixels(block, bytes);
    }
  }
}

TEST(ScreenDpi, NinetySixUntilAQueryAnswers) {
  EXPECT_EQ(platform::screen_dpi(), 96);
  platform::set_screen_dpi_query([] { return 120; });
  EXPECT_EQ(platform::screen_dpi(), 120);
  platform::set_screen_dpi_query([] { return 0; });  // no usable answer
  EXPECT_EQ(platform::screen_dpi(), 96);
  platform::set_screen_dpi_query(nullptr);
  EXPECT_EQ(platform::screen_dpi(), 96);
}

}  // namespace

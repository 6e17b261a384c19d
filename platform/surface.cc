/*
 * Allocates pixel blocks for surfaces and copies rectangles between them, converting between
 * 32-bit and RGB565 pixels on the way. A copy is first clipped against both surfaces, then walked
 * row by row through `display_row`, so the bottom-up storage stays out of the copying code. The
 * screen's layout and resolution come from two replaceable queries that share one mutex, with
 * defaults while none is installed.
 */
#include "platform/surface.h"

#include "platform/pixel_memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <mutex>
#include <stdexcept>

namespace platform {

MemorySurface::MemorySurface(int32_t width, int32_t height, PixelLayout layout, bool populate)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), layout_(layout), unpopulated_(!populate) {
  if (layout.bits_per_pixel != 32 && !layout.IsRgb565())
    throw std::invalid_argument("surface layout not supported");
  // Rounds the row's bits up to whole 32-bit words: 3 pixels of 16 bits are 48 bits, so (48 + 31)
  // >> 5 = 2 words, or 8 bytes.
  stride_ = ((static_cast<size_t>(width_) * layout.bits_per_pixel + 31) >> 5) * 4;
  const size_t bytes = stride_ * static_cast<size_t>(height_);
  // The deleter carries the block's size because releasing needs it; `Populate` reads the size
  // from there too.
  bits_ = std::unique_ptr<uint8_t[], FreeBits>(populate ? allocate_zeroed_pixels(bytes) : allocate_unpopulated_pixels(bytes),
                                               FreeBits{bytes});
  if (!bits_) throw std::bad_alloc();
}

void MemorySurface::Populate() {
  if (!unpopulated_) return;
  unpopulated_ = false;
  populate_pixels(bits_.get(), bits_.get_deleter().bytes);
}

void MemorySurface::FreeBits::operator()(uint8_t* p) const { release_zeroed_pixels(p, bytes); }

namespace {

// Blue 255, green 128 and red 64 shift down to 31, 32 and 8, packed as 0x441F.
uint16_t to_565(const uint8_t* bgra) {
  return static_cast<uint16_t>(((bgra[2] >> 3) << 11) | ((bgra[1] >> 2) << 5) | (bgra[0] >> 3));
}

void from_565(uint16_t v, uint8_t* bgra) {
  bgra[0] = static_cast<uint8_t>((v & 0x1F) << 3);
  bgra[1] = static_cast<uint8_t>(((v >> 5) & 0x3F) << 2);
  bgra[2] = static_cast<uint8_t>(((v >> 11) & 0x1F) << 3);
  bgra[3] = 0;
}

// Copies one row of n pixels between layouts.
void convert_row(uint8_t* dst, int dst_bits, const uint8_t* src, int src_bits, int32_t n) {
  // The constructor admits no 16-bit layout but RGB565, so rows of equal depth copy as bytes
  // without comparing masks.
  if (dst_bits == src_bits) {
    std::memmove(dst, src, static_cast<size_t>(n) * (dst_bits / 8));
  } else if (dst_bits == 16) {
    for (int32_t i = 0; i < n; ++i) {
      const uint16_t v = to_565(src + 4 * i);
      std::memcpy(dst + 2 * i, &v, 2);
    }
  } else {
    for (int32_t i = 0; i < n; ++i) {
      uint16_t v;
      std::memcpy(&v, src + 2 * i, 2);
      from_565(v, dst + 4 * i);
    }
  }
}

std::mutex& query_lock() {
  static std::mutex m;
  return m;
}
std::function<PixelLayout()>& query_slot() {
  static std::function<PixelLayout()> q;
  return q;
}
std::function<int32_t()>& dpi_query_slot() {
  static std::function<int32_t()> q;
  return q;
}

constexpr int32_t kDefaultScreenDpi = 96;

}  // namespace

void blit_surface(MemorySurface& target, int32_t x, int32_t y, int32_t w, int32_t h, const MemorySurface& source,
                  int32_t sx, int32_t sy) {
  // Clip the block against both surfaces, moving both origins together.
  int64_t x0 = x, y0 = y, sx0 = sx, sy0 = sy, bw = w, bh = h;
  // Cuts a negative start off the block and shifts the other origin equally: x = -3, sx = 2, w =
  // 10 become x0 = 0, sx0 = 5, bw = 7. The 64-bit values keep these sums from overflowing.
  auto clip = [](int64_t& a, int64_t& b, int64_t& len) {
    if (a < 0) { len += a; b -= a; a = 0; }
  };
  clip(x0, sx0, bw);
  clip(sx0, x0, bw);
  clip(y0, sy0, bh);
  clip(sy0, y0, bh);
  bw = std::min({bw, int64_t(target.width()) - x0, int64_t(source.width()) - sx0});
  bh = std::min({bh, int64_t(target.height()) - y0, int64_t(source.height()) - sy0});
  if (bw <= 0 || bh <= 0) return;

  const int tb = target.layout().bits_per_pixel, sb = source.layout().bits_per_pixel;
  const bool same = &target == &source;
  // Within one surface, walk rows away from the overlap; rows themselves copy with memmove.
  const bool upward = same && y0 > sy0;
  for (int64_t i = 0; i < bh; ++i) {
    // When a block moves down within one surface, the last row goes first; otherwise source rows
    // would be overwritten before they are read.
    const int64_t r = upward ? bh - 1 - i : i;
    uint8_t* d = target.display_row(static_cast<int32_t>(y0 + r)) + x0 * (tb / 8);
    const uint8_t* s = source.display_row(static_cast<int32_t>(sy0 + r)) + sx0 * (sb / 8);
    convert_row(d, tb, s, sb, static_cast<int32_t>(bw));
  }
}

PixelLayout screen_pixel_layout() {
  std::lock_guard<std::mutex> guard(query_lock());
  // The query runs with the mutex held, so it must not call these screen functions or install a
  // query: a std::mutex cannot be locked again by its owner.
  return query_slot() ? query_slot()() : PixelLayout::Rgb32();
}

void set_screen_pixel_layout_query(std::function<PixelLayout()> query) {
  std::lock_guard<std::mutex> guard(query_lock());
  query_slot() = std::move(query);
}

int32_t screen_dpi() {
  std::lock_guard<std::mutex> guard(query_lock());
  if (!dpi_query_slot()) return kDefaultScreenDpi;
  const int32_t dpi = dpi_query_slot()();
  return dpi > 0 ? dpi : kDefaultScreenDpi;
}

void set_screen_dpi_query(std::function<int32_t()> query) {
  std::lock_guard<std::mutex> guard(query_lock());
  dpi_query_slot() = std::move(query);
}

}  // namespace platform

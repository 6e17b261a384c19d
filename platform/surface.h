// Memory surfaces: a pixel block in the layout of a device-independent bitmap, in place of a
// memory device context with a DIB section selected into it. Canvases draw into the block;
// windows and other surfaces copy from it by handle (`blit_surface`).
//
// Layout: `height` rows of `stride` bytes (rows padded to 32 bits), stored bottom-up: the
// row shown at the top (display row 0) is the last row of the block. Pixels are
//   32 bits: bytes blue, green, red, alpha (the alpha byte is carried, not interpreted);
//   16 bits: RGB565 little-endian words (red bits 15-11, green 10-5, blue 4-0).
// The block is zero-filled on creation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

// A pixel layout as a display or a surface describes it: bits per pixel and, for 16-bit
// layouts, the three colour masks.
struct PixelLayout {
  int32_t bits_per_pixel = 32;
  uint32_t red_mask = 0;
  uint32_t green_mask = 0;
  uint32_t blue_mask = 0;

  static constexpr PixelLayout Rgb32() { return {32, 0x00FF0000u, 0x0000FF00u, 0x000000FFu}; }
  static constexpr PixelLayout Rgb565() { return {16, 0xF800u, 0x07E0u, 0x001Fu}; }
  bool IsRgb565() const {
    return bits_per_pixel == 16 && red_mask == 0xF800u && green_mask == 0x07E0u && blue_mask == 0x001Fu;
  }
};

class MemorySurface {
 public:
  // A surface of width x height pixels (negative sizes count as 0) in a 32-bit or RGB565
  // layout, its pixels zero. Throws std::bad_alloc when the block cannot be had,
  // std::invalid_argument for any other layout. With `populate` false, a block of some size
  // is only reserved (see `allocate_unpopulated_pixels`): its pages are filled where they are
  // first written, or all at once by `Populate`.
  MemorySurface(int32_t width, int32_t height, PixelLayout layout, bool populate = true);
  MemorySurface(const MemorySurface&) = delete;
  MemorySurface& operator=(const MemorySurface&) = delete;

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  const PixelLayout& layout() const { return layout_; }
  size_t stride() const { return stride_; }
  // Fills the pages of a surface made without them, in one call, on the calling thread
  // (nothing for any other surface, or the second time).
  void Populate();
  uint8_t* bits() { return bits_.get(); }
  const uint8_t* bits() const { return bits_.get(); }
  // The start of the row shown at display row y (0 at the top).
  uint8_t* display_row(int32_t y) { return bits_.get() + stride_ * static_cast<size_t>(height_ - 1 - y); }
  const uint8_t* display_row(int32_t y) const {
    return bits_.get() + stride_ * static_cast<size_t>(height_ - 1 - y);
  }

 private:
  int32_t width_;
  int32_t height_;
  PixelLayout layout_;
  size_t stride_;
  // From `allocate_zeroed_pixels`.
  struct FreeBits {
    size_t bytes;
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t[], FreeBits> bits_;
  bool unpopulated_ = false;
};

// Copies the w x h block at (sx, sy) of `source` to (x, y) of `target`, in display
// coordinates; parts outside either surface are skipped. Between layouts, 32-bit pixels
// become RGB565 by dropping low bits, and RGB565 pixels become 32-bit by shifting each
// channel up (low bits zero) with alpha 0. Overlapping blocks of one surface copy as if
// through a temporary.
void blit_surface(MemorySurface& target, int32_t x, int32_t y, int32_t w, int32_t h, const MemorySurface& source,
                  int32_t sx, int32_t sy);

// The pixel layout of the screen. Until the window layer installs its query, the screen is
// taken as 32 bits per pixel. Tests install a query of their own and remove it with null.
PixelLayout screen_pixel_layout();
void set_screen_pixel_layout_query(std::function<PixelLayout()> query);

// The screen's resolution in pixels per inch (horizontal), which transforms for the screen
// start from. 96 until the window layer installs its query, and wherever the query answers
// 0 or less. Tests install a query of their own and remove it with null.
int32_t screen_dpi();
void set_screen_dpi_query(std::function<int32_t()> query);

}  // namespace platform

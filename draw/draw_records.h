// The plain records every caller hands to a `Canvas`: `Font`, `Pen` and `Brush` (colours
// are `Colour`, u32 red in the low byte, alpha in the high byte; `Bitmap` is the core's
// raster record), and the two routines that read any `Bitmap` pixel format as colour.
// Canvases only read these records and never keep one beyond a call.
#pragma once

#include <cstdint>
#include <vector>

#include "core/bitmap.h"
#include "core/buffer_allocator.h"
#include "core/canvas.h"
#include "core/str.h"

inline constexpr uint8_t colour_red(Colour c) { return static_cast<uint8_t>(c); }
inline constexpr uint8_t colour_green(Colour c) { return static_cast<uint8_t>(c >> 8); }
inline constexpr uint8_t colour_blue(Colour c) { return static_cast<uint8_t>(c >> 16); }
inline constexpr uint8_t colour_alpha(Colour c) { return static_cast<uint8_t>(c >> 24); }
inline constexpr Colour make_colour(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  return Colour(r) | Colour(g) << 8 | Colour(b) << 16 | Colour(a) << 24;
}

// `Font::style` bits.
inline constexpr uint32_t kFontBold = 1;
inline constexpr uint32_t kFontItalic = 2;
inline constexpr uint32_t kFontUnderline = 4;

class Font {
 public:
  sunvex::str_t face{u"Arial"};  // face name as the font list knows it
  uint16_t charset = 0;
  Colour colour = 0xff000000;
  uint32_t style = 0;  // kFontBold | kFontItalic | kFontUnderline
  double angle = 0.0;  // rotation in degrees
  Colour back_colour = 0xff000000;  // background and halo colour
  uint8_t transparent = 1;  // no background box behind the text
  int32_t v_align = 0;  // 0 top, 1 centre, 2 baseline, 3 bottom
  int32_t h_align = 0;  // 0 left, 1 centre, 2 right
  float size = 0;  // character height in pixels; set by the owner
  float halo = 0;  // halo width in pixels, 0 for none; set by the owner
};

// `Pen::style`: the values of the system pen styles.
enum PenStyle : int32_t {
  kPenSolid = 0,
  kPenDash = 1,
  kPenDot = 2,
  kPenDashDot = 3,
  kPenDashDotDot = 4,
  kPenNone = 5,
};
enum PenCap : int32_t { kCapFlat = 0, kCapRound = 1, kCapSquare = 2 };
enum PenJoin : int32_t { kJoinMiter = 0, kJoinRound = 1, kJoinBevel = 2 };

struct DashGap {
  float dash;
  float gap;
};

class Pen {
 public:
  Pen() = default;
  // A pen that draws nothing (style 5) when `draws_nothing` is set.
  explicit Pen(bool draws_nothing) : style(draws_nothing ? kPenNone : kPenSolid) {}
  // A solid pen of width 1 (round cap and join) in `c`.
  static Pen Solid(Colour c) {
    Pen p;
    p.colour = c;
    return p;
  }

  int32_t style = kPenSolid;
  Colour colour = 0xff000000;
  float width = 1.0f;
  int32_t cap = kCapRound;
  int32_t join = kJoinRound;
  const Bitmap* pattern = nullptr;  // 32-bit picture texturing the stroke; not owned
  float offset = 0.0f;  // parallel offset in pixels (raster canvases)
  // Explicit dash pattern; when not empty it overrides the style.
  std::vector<DashGap, core_allocator<DashGap>> dashes;
};

// `Brush::style`: 0, 1 and 3 are the values of the system brush styles.
enum BrushStyle : int32_t {
  kBrushSolid = 0,
  kBrushHollow = 1,
  kBrushPattern = 3,
  kBrushGradientH = 4,
  kBrushGradientV = 5,
};

class Brush {
 public:
  // A solid brush of `c`.
  static Brush Solid(Colour c) {
    Brush b;
    b.colour = c;
    return b;
  }

  int32_t style = kBrushSolid;
  Colour colour = 0xffffffff;  // fill colour; start colour of a gradient
  Colour colour2 = 0xff000000;  // end colour of a gradient
  const Bitmap* pattern = nullptr;  // picture of style 3, not owned; only 32-bit is used
};

// The pixel at column x of stored row y (counted from the start of the block, no flip) as
// a colour:
// - formats 0, 1, 2: the palette entry the index selects (opaque black without a palette);
// - formats 3 and 5: the raw 5-bit red, green and blue fields (0-31, not widened); alpha is
//   bit 0 for format 3 and 255 for format 5;
// - format 6: each channel shifted up to 8 bits with low bits zero, alpha 255;
// - format 7: alpha 255; format 8: the stored alpha;
// - format 4 and unknown formats: opaque black.
// The caller keeps x and y inside the picture.
Colour image_get_pixel(const Bitmap& bitmap, int32_t x, int32_t y);

// Writes every pixel of `source` into `target` as 32-bit blue, green, red, alpha, row by row
// in stored order. False (target unchanged) unless the target is a 32-bit bitmap with pixels
// of exactly the source's width and height; a source of height 0 gives true at once.
bool copy_image_to_argb32(Bitmap& target, const Bitmap& source);

// Small helpers shared by the drawing and user-interface code: PNG pictures from the
// program's resources, raster allocation and recolouring, lightening a colour, shortening a
// text with an ellipsis to fit a width, punctuation-blind text comparison, a float-rectangle
// overlap test and integer powers.
//
// Colours are u32 with red in the low byte, then green, blue, and alpha in the high byte.
#pragma once

#include <cstdint>
#include <memory>

#include "core/bitmap.h"
#include "core/canvas.h"
#include "core/point_rect.h"
#include "core/str.h"

namespace sunvex {

struct ResourceBytes {
  const uint8_t* data;
  uint32_t size;
};

// The resource of type "PNG" with that id. Throws Pexlor::UserMessageException with the
// text "Can't load resource" when there is none.
ResourceBytes load_png_resource(uint32_t id);

// The PNG resource decoded into a new bitmap; a picture that does not decode gives an empty
// bitmap (no pixels, 0 x 0). Throws as load_png_resource does.
std::unique_ptr<Bitmap> load_png_image(uint32_t id);

// Sets size and format and allocates uninitialised pixels (and, for formats 0 to 2, a
// palette of opaque black). The bitmap owns its memory afterwards; what it owned before is
// freed. Returns false (bitmap left empty) when the memory cannot be had.
bool alloc_raster(Bitmap* bmp, int32_t width, int32_t height, int32_t format);

// Maps every channel value v of a 32-bit bitmap to a + (b - a) * v / 255 per channel,
// truncated toward zero; alpha bytes are kept. Other formats are left alone.
void tint_image(Bitmap* bmp, uint32_t color_a, uint32_t color_b);
inline void tint_bitmap32(Bitmap* bmp, uint32_t color_a, uint32_t color_b) { tint_image(bmp, color_a, color_b); }

// Each of red, green and blue c becomes c + 127 - floor(c / 2); alpha is kept.
uint32_t lighten_color(uint32_t color);

// The text when it is at most `max_width` wide, else its longest prefix of whole characters
// (a surrogate pair is one) that fits with a trailing U+2026; just the ellipsis when no
// character fits, empty when not even the ellipsis does. Linear in what is measured: each
// character's advance is measured once, and only as many characters as the width can hold
// are looked at. Without a canvas or a font the text comes back as it is.
str_t fit_text_ellipsis(const DrawContext& dc, const Font* font, const str_t& text, float max_width);
str_t fit_text_ellipsis_in(const TextHolder& holder, const str_t& text, float max_width);

// The text without any unit of the punctuation set (37 units: ASCII punctuation and
// symbols, blanks, tab, line breaks and the numero sign); the other units keep their order.
str_t strip_punctuation(const str_t& text);

// 0 to 100: the similarity of the two texts stripped of punctuation; 0 when either
// stripped text is empty.
int compare_ignoring_punctuation(const str_t& a, const str_t& b);

// True when both are valid (x0 <= x1, y0 <= y1) and they overlap with positive area.
bool rects_overlap(const RectF& a, const RectF& b);

inline float float_square(float x) { return x * x; }
inline float float_abs(float x) { return x < 0 ? -x : x; }
// x to the power n by square-and-multiply; the reciprocal for negative n; 1 for n = 0.
double pow_int(double x, int n);

}  // namespace sunvex

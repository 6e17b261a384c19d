#include "core/picture_helpers.h"

#include <cstdlib>
#include <new>

#include "core/edit_distance.h"
#include "core/gis_exception.h"
#include "platform/pixel_memory.h"
#include "platform/resources.h"

namespace sunvex {

namespace {

constexpr char16_t kEllipsis = 0x2026;

constexpr char16_t kPunctuation[] = {
    0x002D, 0x003D, 0x005C, 0x007E, 0x0060, 0x0021, 0x0040, 0x0023, 0x0024, 0x0025,
    0x005E, 0x0026, 0x002A, 0x0028, 0x0029, 0x005F, 0x002B, 0x007C, 0x0022, 0x2116,
    0x003B, 0x003A, 0x003F, 0x002F, 0x005B, 0x005D, 0x007B, 0x007D, 0x0027, 0x002C,
    0x002E, 0x003C, 0x003E, 0x0009, 0x0020, 0x000A, 0x000D,
};
static_assert(sizeof kPunctuation / sizeof kPunctuation[0] == 37);

bool is_punctuation(char16_t u) {
  for (char16_t p : kPunctuation)
    if (p == u) return true;
  return false;
}

// One channel of the duotone map: a + (b - a) * v / 255, truncated toward zero. The result
// lies in [0, 255], so the exact quotient of the non-negative numerator is that value.
uint8_t tint_channel(int a, int b, int v) {
  return static_cast<uint8_t>((255 * a + (b - a) * v) / 255);
}

}  // namespace

ResourceBytes load_png_resource(uint32_t id) {
  auto bytes = platform::find_resource("PNG", id);
  if (!bytes || bytes->empty()) throw Pexlor::UserMessageException(u"Can't load resource");
  return {bytes->data(), static_cast<uint32_t>(bytes->size())};
}

std::unique_ptr<Bitmap> load_png_image(uint32_t id) {
  const ResourceBytes res = load_png_resource(id);
  auto bmp = std::unique_ptr<Bitmap>(new (std::nothrow) Bitmap);
  if (!bmp) return nullptr;
  bmp->format = kBitmap32;
  decode_png(res.data, res.size, bmp.get());
  return bmp;
}

bool alloc_raster(Bitmap* bmp, int32_t width, int32_t height, int32_t format) {
  bmp->release();
  const size_t stride = bitmap_stride(width, format);
  if (height < 0 || (stride == 0 && width != 0)) return false;
  bmp->format = format;
  const size_t bytes = stride * static_cast<size_t>(height);
  uint8_t* pixels = platform::allocate_pixels(bytes);
  if (!pixels) return false;
  uint32_t* palette = nullptr;
  if (format >= kBitmap1 && format <= kBitmap8) {
    const int colours = 1 << bitmap_bits_per_pixel(format);
    palette = static_cast<uint32_t*>(std::malloc(colours * sizeof(uint32_t)));
    if (!palette) {
      std::free(pixels);
      return false;
    }
    for (int i = 0; i < colours; ++i) palette[i] = 0xFF000000u;
  }
  bmp->pixels = pixels;
  bmp->palette = palette;
  bmp->width = width;
  bmp->height = height;
  bmp->owns = 1;
  return true;
}

void tint_image(Bitmap* bmp, uint32_t color_a, uint32_t color_b) {
  if (!bmp || !bmp->pixels || bmp->format != kBitmap32) return;
  const int ar = color_a & 0xFF, ag = (color_a >> 8) & 0xFF, ab = (color_a >> 16) & 0xFF;
  const int br = color_b & 0xFF, bg = (color_b >> 8) & 0xFF, bb = (color_b >> 16) & 0xFF;
  // Every channel value maps independently: build the three tables once.
  uint8_t map_b[256], map_g[256], map_r[256];
  for (int v = 0; v < 256; ++v) {
    map_b[v] = tint_channel(ab, bb, v);
    map_g[v] = tint_channel(ag, bg, v);
    map_r[v] = tint_channel(ar, br, v);
  }
  const size_t stride = bitmap_stride(bmp->width, kBitmap32);
  for (int32_t y = 0; y < bmp->height; ++y) {
    uint8_t* p = bmp->pixels + stride * y;
    for (int32_t x = 0; x < bmp->width; ++x, p += 4) {
      p[0] = map_b[p[0]];
      p[1] = map_g[p[1]];
      p[2] = map_r[p[2]];
    }
  }
}

uint32_t lighten_color(uint32_t color) {
  uint32_t out = color & 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t c = (color >> shift) & 0xFF;
    out |= (c + 127 - c / 2) << shift;
  }
  return out;
}

namespace {

// Units of the character starting at i: 2 for a surrogate pair, else 1.
int32_t char_units(const char16_t* text, int32_t n, int32_t i) {
  return i + 1 < n && text[i] >= 0xD800 && text[i] <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF ? 2
                                                                                                               : 1;
}

}  // namespace

str_t fit_text_ellipsis(const DrawContext& dc, const Font* font, const str_t& text, float max_width) {
  if (!dc.canvas || !font || text.empty()) return text;
  Canvas& canvas = *dc.canvas;
  const char16_t* units = text.c_str();
  const int32_t n = text.length();
  auto measure = [&](const char16_t* from, int32_t count) {
    float width = 0;
    canvas.MeasureText(*font, from, count, &width, nullptr, nullptr);
    return width;
  };
  const char16_t ellipsis[1] = {kEllipsis};
  const float ellipsis_width = measure(ellipsis, 1);
  const float room = max_width - ellipsis_width;

  // Each character's advance measured once, walking only as far as the width can hold:
  // `cut` ends the longest run of whole characters that leaves room for the ellipsis.
  // The sums carry half a pixel of slack for advances summed in single precision; what is
  // kept is then measured as one run.
  constexpr double kSlack = 0.5;
  double sum = 0;
  int32_t i = 0, cut = 0;
  while (i < n && sum <= max_width + kSlack) {
    const int32_t step = char_units(units, n, i);
    sum += measure(units + i, step);
    i += step;
    if (sum <= room + kSlack) cut = i;
  }
  // The whole text within the width (measured as one, for a canvas that kerns) is not cut;
  // a text exactly as wide as the room fits.
  if (i >= n && sum <= max_width + kSlack && measure(units, n) <= max_width) return text;
  if (ellipsis_width > max_width) return str_t();

  auto with_ellipsis = [&](int32_t count) {
    str_t out = text.left(count);
    out.append(kEllipsis);
    return out;
  };
  str_t out = with_ellipsis(cut);
  if (measure(out.c_str(), out.length()) <= max_width) return out;
  // The canvas measures a run narrower than its characters summed (kerning): the longest
  // prefix that fits, by bisection over character boundaries.
  int32_t lo = 0, hi = cut;  // lo fits, hi does not
  while (hi - lo > 1) {
    int32_t mid = lo + (hi - lo) / 2;
    if (mid > 0 && units[mid] >= 0xDC00 && units[mid] <= 0xDFFF && units[mid - 1] >= 0xD800 && units[mid - 1] <= 0xDBFF)
      --mid;
    if (mid <= lo) break;
    const str_t tried = with_ellipsis(mid);
    if (measure(tried.c_str(), tried.length()) <= max_width) lo = mid;
    else hi = mid;
  }
  return with_ellipsis(lo);
}

str_t fit_text_ellipsis_in(const TextHolder& holder, const str_t& text, float max_width) {
  DrawContext dc;
  dc.canvas = holder.canvas;
  return fit_text_ellipsis(dc, holder.font, text, max_width);
}

str_t strip_punctuation(const str_t& text) {
  str_t out;
  out.reserve(text.length());
  const char16_t* p = text.c_str();
  for (int i = 0, n = text.length(); i < n; ++i)
    if (!is_punctuation(p[i])) out.append(p[i]);
  return out;
}

int compare_ignoring_punctuation(const str_t& a, const str_t& b) {
  const str_t sa = strip_punctuation(a), sb = strip_punctuation(b);
  if (sa.empty() || sb.empty()) return 0;
  return similarity_percent(sa.c_str(), sb.c_str(), sa.length(), sb.length());
}

bool rects_overlap(const RectF& a, const RectF& b) {
  if (a.x0 > a.x1 || a.y0 > a.y1 || b.x0 > b.x1 || b.y0 > b.y1) return false;
  return a.x0 < b.x1 && a.x1 > b.x0 && a.y0 < b.y1 && a.y1 > b.y0;
}

double pow_int(double x, int n) {
  // |n| as unsigned, so that INT_MIN does not overflow.
  unsigned int e = n < 0 ? 0u - static_cast<unsigned int>(n) : static_cast<unsigned int>(n);
  long double base = x, result = 1.0L;
  while (e) {
    if (e & 1u) result *= base;
    base *= base;
    e >>= 1;
  }
  return static_cast<double>(n < 0 ? 1.0L / result : result);
}

}  // namespace sunvex

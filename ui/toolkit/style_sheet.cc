/*
 * Implements named style lookups over maps, in a reading and a writing form. The Get methods
 * search and fall back to a default without changing a map. The At methods insert a missing name
 * and return a reference into the map, which later insertions leave valid.
 */
#include "ui/toolkit/style_sheet.h"

#include <algorithm>

#include "core/picture_helpers.h"

namespace Pexlor::UI {

namespace {

constexpr float kDefaultFontSize = 12.0f;

// Returns a reference to `fallback` itself when the name is missing, so a caller that passes the
// reference on needs a fallback that outlives the call, such as the sheet's default members.
template <class Table, class T>
const T& get_or(const Table& table, const sunvex::str_t& name, const T& fallback) {
  const auto found = table.find(name);
  return found != table.end() ? found->second : fallback;
}

Font default_font() {
  Font f;
  f.size = kDefaultFontSize;
  f.halo = 0;
  return f;
}

}  // namespace

StyleSheet::StyleSheet() : default_font_(default_font()) {
  // The default picture is one transparent pixel, so that a widget always has something
  // it can draw.
  if (sunvex::alloc_raster(&default_picture_, 1, 1, kBitmap32)) {
    // One 32-bit pixel is 4 bytes, and all zero includes the alpha. If the allocation fails, the
    // picture stays as it was constructed.
    std::fill_n(default_picture_.pixels, 4, uint8_t{0});
  }
}

const Pen& StyleSheet::GetPen(const sunvex::str_t& name) const { return get_or(pens_, name, default_pen_); }
const Brush& StyleSheet::GetBrush(const sunvex::str_t& name) const { return get_or(brushes_, name, default_brush_); }
const Font& StyleSheet::GetFont(const sunvex::str_t& name) const { return get_or(fonts_, name, default_font_); }
const sunvex::str_t& StyleSheet::GetText(const sunvex::str_t& name) const {
  return get_or(texts_, name, default_text_);
}
int32_t StyleSheet::GetSize(const sunvex::str_t& name) const {
  const auto found = sizes_.find(name);
  return found != sizes_.end() ? found->second : 0;
}
const Bitmap& StyleSheet::GetPicture(const sunvex::str_t& name) const {
  return get_or(pictures_, name, default_picture_);
}
Colour StyleSheet::GetColor(const sunvex::str_t& name) const { return get_or(colours_, name, default_colour_); }

Pen& StyleSheet::PenAt(const sunvex::str_t& name) { return pens_.try_emplace(name).first->second; }
Brush& StyleSheet::BrushAt(const sunvex::str_t& name) { return brushes_.try_emplace(name).first->second; }
// try_emplace leaves a font already stored untouched; the default only seeds a new entry.
Font& StyleSheet::FontAt(const sunvex::str_t& name) { return fonts_.try_emplace(name, default_font()).first->second; }
sunvex::str_t& StyleSheet::TextAt(const sunvex::str_t& name) { return texts_.try_emplace(name).first->second; }
int32_t& StyleSheet::SizeAt(const sunvex::str_t& name) { return sizes_.try_emplace(name, 0).first->second; }
// A new entry is an empty bitmap, so from then on GetPicture returns that, not the one-pixel
// default, until the caller fills it.
Bitmap& StyleSheet::PictureAt(const sunvex::str_t& name) { return pictures_.try_emplace(name).first->second; }
Colour& StyleSheet::ColorAt(const sunvex::str_t& name) {
  return colours_.try_emplace(name, Colour{0xff000000}).first->second;
}

void StyleSheet::SetPen(const sunvex::str_t& name, const Pen& pen) { PenAt(name) = pen; }

}  // namespace Pexlor::UI

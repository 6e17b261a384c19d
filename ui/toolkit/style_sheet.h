// `StyleSheet`: the look one owner (the left panel, a drop-down list, the map window for its
// overlay elements) hands to the widgets it creates: seven tables from a style name to a
// pen, a brush, a font, a text, a size, a picture or a colour. The owner fills them from
// skin values under the style names its widgets know ("PenNormal", "BrushNormal",
// "BaseSize", "Border", ...); widgets read them by name while they lay out and paint.
//
// Lookups never insert and never fail: a name that was never stored gives a default (a
// black pen of width 1, a white brush, an "Arial" font of size 12, an empty text, size 0, a
// 1 x 1 picture, opaque black). The get-or-insert accessors (`PenAt`, ...) insert an absent
// name with the same values (the picture: an empty 32-bit bitmap) and return a writable
// reference. Names compare case-sensitively. Used on the user-interface thread only.
#pragma once

#include <cstdint>
#include <map>

#include "core/bitmap.h"
#include "core/str.h"
#include "draw/draw_records.h"
#include "ui/toolkit/ui_allocator.h"

namespace Pexlor::UI {

class StyleSheet {
 public:
  StyleSheet();
  virtual ~StyleSheet() = default;
  StyleSheet(const StyleSheet&) = delete;
  StyleSheet& operator=(const StyleSheet&) = delete;

  const Pen& GetPen(const sunvex::str_t& name) const;
  const Brush& GetBrush(const sunvex::str_t& name) const;
  const Font& GetFont(const sunvex::str_t& name) const;
  const sunvex::str_t& GetText(const sunvex::str_t& name) const;
  int32_t GetSize(const sunvex::str_t& name) const;
  const Bitmap& GetPicture(const sunvex::str_t& name) const;
  Colour GetColor(const sunvex::str_t& name) const;

  Pen& PenAt(const sunvex::str_t& name);
  Brush& BrushAt(const sunvex::str_t& name);
  Font& FontAt(const sunvex::str_t& name);
  sunvex::str_t& TextAt(const sunvex::str_t& name);
  int32_t& SizeAt(const sunvex::str_t& name);
  Bitmap& PictureAt(const sunvex::str_t& name);
  Colour& ColorAt(const sunvex::str_t& name);

  // Stores a copy of `pen` under `name`, dash array included.
  void SetPen(const sunvex::str_t& name, const Pen& pen);

 private:
  template <class T>
  using Table = std::map<sunvex::str_t, T, std::less<sunvex::str_t>, ui_allocator<std::pair<const sunvex::str_t, T>>>;

  Table<Pen> pens_;
  Table<Brush> brushes_;
  Table<Font> fonts_;
  Table<sunvex::str_t> texts_;
  Table<int32_t> sizes_;
  Table<Bitmap> pictures_;
  Table<Colour> colours_;

  Pen default_pen_;
  Brush default_brush_;
  Font default_font_;
  sunvex::str_t default_text_;
  Bitmap default_picture_;
  Colour default_colour_ = 0xff000000;
};

}  // namespace Pexlor::UI

// The outline font of a canvas or device context: AGG's FreeType engine with its glyph cache,
// made current for a `Font` through the font file lookup (draw/font_directory.h). Bold and
// italic are synthesised when the lookup finds no styled file: bold widens glyphs by 5%,
// italic leans them right by 0.3 radians.
//
// AGG keeps at most 32 open faces and 32 glyph caches (one per signature: face, size and
// transform), and moves its lists with overlapping copies once either is full. So that no
// number of fonts, sizes or angles reaches that state, the engine and its cache are made
// anew, empty, before a 32nd face or signature would be added: memory stays bounded and
// the glyphs of the fonts in use are loaded again as they are needed.
//
// Selecting the font that is already current (same face, style, size and angle) changes
// nothing and costs a comparison: widgets measure and draw the same font many times a paint.
#pragma once

#include <agg_font_cache_manager.h>
#include <agg_font_freetype.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "core/str.h"

class Font;

// The character at `text[i]` (i < end) and the index after it: a surrogate pair is one
// character from U+10000 up; a lone surrogate stays the unit it is (the face draws its
// missing-glyph box for it).
inline unsigned next_code_point(const char16_t* text, int32_t end, int32_t& i) {
  const unsigned unit = text[i++];
  if (unit >= 0xD800 && unit <= 0xDBFF && i < end && text[i] >= 0xDC00 && text[i] <= 0xDFFF)
    return 0x10000 + ((unit - 0xD800) << 10) + (unsigned{text[i++]} - 0xDC00);
  return unit;
}

struct OutlineFont {
  using Engine = agg::font_engine_freetype_int32;
  using Cache = agg::font_cache_manager<Engine>;

  OutlineFont();

  std::unique_ptr<Engine> engine;
  std::unique_ptr<Cache> cache;
  std::string path;  // the face file that is current
  bool loaded = false;
  bool bold = false;  // synthesised
  bool italic = false;

  // Makes `font`'s face current at its size, turned by `angle` degrees (in the y-down
  // coordinates of the surface); false without a usable face or for a size that is not a
  // number from 0 to `kMaxPixelSize`. An angle that is not finite counts as 0.
  bool Select(const Font& font, double angle);

  // How many glyph caches (signatures) and faces the engine holds at most before it is
  // made anew; below AGG's 32.
  static constexpr size_t kMaxSignatures = 30;
  static constexpr size_t kMaxFaces = 30;
  static constexpr float kMaxPixelSize = 65535;
  // Whether `font` at `angle` is the selection that is current (what `Select` would keep).
  bool SameAsCurrent(const Font& font, double angle) const;
  // How many times the engine was made anew (for tests).
  int rebuilds() const { return rebuilds_; }
  // Grows each time a selection changes the engine's face, size or transform.
  uint64_t selections() const { return selections_; }

 private:
  void Rebuild();

  // The last selection that succeeded, for `SameAsCurrent`.
  struct Current {
    bool valid = false;
    sunvex::str_t face;
    uint32_t style = 0;
    uint16_t charset = 0;
    float size = 0;
    double angle = 0;
  } current_;
  uint64_t selections_ = 0;

  std::set<std::string> faces_;
  std::set<std::string> signatures_;
  int rebuilds_ = 0;
};

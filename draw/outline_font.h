// The outline font of a canvas or device context: AGG's FreeType engine with its glyph cache,
// made current for a `Font` through the font file lookup (draw/font_directory.h). Bold and
// italic are synthesised when the lookup finds no styled file: bold widens glyphs by 5%,
// italic leans them right by 0.3 radians.
#pragma once

#include <agg_font_cache_manager.h>
#include <agg_font_freetype.h>

#include <string>

class Font;

struct OutlineFont {
  agg::font_engine_freetype_int32 engine{32};  // at most 32 faces open, the oldest closed first
  agg::font_cache_manager<agg::font_engine_freetype_int32> cache{engine};
  std::string path;  // the face file that is current
  bool loaded = false;
  bool bold = false;  // synthesised
  bool italic = false;

  // Makes `font`'s face current at its size, turned by `angle` degrees (in the y-down
  // coordinates of the surface); false without a usable face.
  bool Select(const Font& font, double angle);
};

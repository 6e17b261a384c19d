#include "draw/outline_font.h"

#include <agg_trans_affine.h>

#include <cmath>

#include "draw/draw_records.h"
#include "draw/font_directory.h"
#include "platform/text_convert.h"

bool OutlineFont::Select(const Font& font, double angle) {
  bool synthesise = false;
  sunvex::str_t file;
  find_font_file(font, system_font_directory(), &synthesise, &file);
  const std::string wanted = platform::utf16_to_utf8(std::u16string_view(file.c_str(), file.length()));
  if (!loaded || wanted != path) {
    path = wanted;
    loaded = engine.load_font(path.c_str(), 0, agg::glyph_ren_outline);
    if (loaded) engine.char_map(FT_ENCODING_UNICODE);
  }
  if (!loaded) return false;
  bold = synthesise && (font.style & kFontBold);
  italic = synthesise && (font.style & kFontItalic);
  agg::trans_affine m;
  if (bold) m *= agg::trans_affine_scaling(1.05, 1);
  if (italic) m *= agg::trans_affine(1, 0, -std::tan(0.3), 1, 0, 0);  // lean right: x grows with height
  m *= agg::trans_affine_rotation(angle * agg::pi / 180);
  engine.flip_y(true);
  engine.transform(m);
  engine.height(font.size);
  return true;
}

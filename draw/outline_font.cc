/*
 * Makes a `Font` at an angle the engine's current face, height and transform. `Select` returns at
 * once for an unchanged selection, loads a file only when its path differs, and has the engine
 * rebuilt when a count is full. The two sets record what the engine was given since it was made,
 * so `Rebuild` empties them with it.
 */
#include "draw/outline_font.h"

#include <agg_trans_affine.h>

#include <cmath>

#include "draw/draw_records.h"
#include "draw/font_directory.h"
#include "platform/text_convert.h"

OutlineFont::OutlineFont() : engine(std::make_unique<Engine>(32)), cache(std::make_unique<Cache>(*engine)) {}

void OutlineFont::Rebuild() {
  // The cache refers to the engine it was built on, so it goes first.
  cache.reset();
  engine = std::make_unique<Engine>(32);
  cache = std::make_unique<Cache>(*engine);
  path.clear();
  loaded = false;
  faces_.clear();
  signatures_.clear();
  current_.valid = false;
  ++rebuilds_;
}

bool OutlineFont::SameAsCurrent(const Font& font, double angle) const {
  return current_.valid && loaded && current_.size == font.size && current_.angle == angle &&
         current_.style == font.style && current_.charset == font.charset && current_.face == font.face;
}

bool OutlineFont::Select(const Font& font, double angle) {
  // The engine keeps the size as a whole count of 64ths in an unsigned word: a negative
  // size would wrap to a giant one, and no face has a pixel size beyond 16 bits.
  if (!(font.size >= 0 && font.size <= kMaxPixelSize)) return false;
  if (!std::isfinite(angle)) angle = 0;
  if (SameAsCurrent(font, angle)) return true;
  // Stays false until the end, so a failure below leaves nothing to be taken for current.
  current_.valid = false;
  ++selections_;
  bool synthesise = false;
  sunvex::str_t file;
  find_font_file(font, system_font_directory(), &synthesise, &file);
  const std::string wanted = platform::utf16_to_utf8(std::u16string_view(file.c_str(), file.length()));
  if (!loaded || wanted != path) {
    if (!faces_.contains(wanted) && faces_.size() >= kMaxFaces) Rebuild();
    path = wanted;
    loaded = engine->load_font(path.c_str(), 0, agg::glyph_ren_outline);
    if (loaded) {
      faces_.insert(path);
      engine->char_map(FT_ENCODING_UNICODE);
    }
  }
  if (!loaded) return false;
  bold = synthesise && (font.style & kFontBold);
  italic = synthesise && (font.style & kFontItalic);
  // Each step applies after those before it, so turning last keeps the widening and the lean along
  // the baseline. A point 10 above it has y -10 and leans right by 10 x 0.309, about 3.1.
  agg::trans_affine m;
  if (bold) m *= agg::trans_affine_scaling(1.05, 1);
  if (italic) m *= agg::trans_affine(1, 0, -std::tan(0.3), 1, 0, 0);  // lean right: x grows with height
  if (angle != 0) m *= agg::trans_affine_rotation(std::fmod(angle, 360.0) * agg::pi / 180);
  engine->flip_y(true);
  engine->transform(m);
  engine->height(font.size);
  const std::string signature = engine->font_signature() != nullptr ? engine->font_signature() : "";
  if (!signatures_.contains(signature)) {
    if (signatures_.size() >= kMaxSignatures) {
      Rebuild();
      // `Rebuild` also cleared `loaded`, so this pass loads the face again before it sets the
      // transform.
      return Select(font, angle);  // once: the new engine holds no signature
    }
    signatures_.insert(signature);
  }
  current_ = {true, font.face, font.style, font.charset, font.size, angle};
  return true;
}

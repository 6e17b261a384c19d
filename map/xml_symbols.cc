/*
 * Builds drawing symbols from the symbol elements of an XML map project. A dispatcher picks a
 * reader by the element's name; readers whose symbols hold other symbols come back to it through a
 * helper that adds one to the depth, so the recursion ends at a fixed nesting limit. Each reader
 * hands over a newly created symbol or null, and null means that nothing could be read: most
 * holders then simply leave that part out. Bitmap data goes through its own checks on size, format
 * and length before its pixels are allocated and copied.
 */
#include "map/xml_symbols.h"

#include <tinyxml.h>

#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

#include "core/picture_helpers.h"
#include "core/wide_format.h"
#include "draw/fill_symbols.h"
#include "draw/line_symbols.h"
#include "draw/marker_symbols.h"
#include "draw/multi_layer_symbol.h"
#include "draw/symbol_archive.h"
#include "draw/text_symbol.h"
#include "map/xml_values.h"

namespace {

// `depth` counts the symbols around the one being read (0 for a symbol no other holds).
std::unique_ptr<Symbol> read_symbol_at(const TiXmlElement* e, int depth);

// The symbol of the first child element of `holder` (or of null), one level down.
std::unique_ptr<Symbol> read_child_symbol(const TiXmlElement* holder, int depth) {
  // A holder without child elements passes null on, and read_symbol_at answers null for it, so
  // callers can chain FirstChildElement calls without testing each step.
  return holder == nullptr ? nullptr : read_symbol_at(holder->FirstChildElement(), depth + 1);
}

// The fill readers that use read_fill_border must call this first, because the border takes over
// the flag set here.
void read_scale_dependent(Symbol& symbol, const TiXmlElement& e) {
  symbol.ScaleDependent = xml_flag(e, "ScaleDependent", false);
}

// Each property is assigned whether or not its attribute is there, so a missing "Width" becomes 0
// and a missing "Color" becomes 0 in all four channels; the class's defaults do not survive for
// these. The other readers work the same way.
std::unique_ptr<Symbol> read_simple_line(const TiXmlElement& e) {
  auto s = std::make_unique<SimpleLineSymbol>();
  read_scale_dependent(*s, e);
  s->Join = xml_integer(e, "Join");
  s->Cap = xml_integer(e, "Cap");
  s->Type = xml_integer(e, "Type");
  s->Width = xml_number(e, "Width");
  s->Color = parse_xml_color(e, "Color");
  return s;
}

std::unique_ptr<Symbol> read_cartographic_line(const TiXmlElement& e) {
  auto s = std::make_unique<CartographicLineSymbol>();
  read_scale_dependent(*s, e);
  s->Join = xml_integer(e, "Join");
  s->Cap = xml_integer(e, "Cap");
  s->Width = xml_number(e, "Width");
  s->Color = parse_xml_color(e, "Color");
  s->Offset = xml_number(e, "Offset");
  // Without a "Template" child the interval and pattern stay as the class constructed them.
  if (const TiXmlElement* t = e.FirstChildElement("Template")) {
    s->Interval = xml_number(*t, "Interval");
    // A missing "Pattern" arrives as null and yields no pairs. "4;2;1;2" appends (4, 2) and then
    // (1, 2).
    for (const auto& [mark, gap] : parse_xml_pattern(t->Attribute("Pattern"))) s->Pattern.push_back({mark, gap});
  }
  return s;
}

// The border of a simple or picture fill: it replaces the outline when it reads, and
// follows the fill's scale dependence.
void read_fill_border(FillSymbol& fill, const TiXmlElement& e, int depth) {
  std::unique_ptr<Symbol> border = read_child_symbol(e.FirstChildElement("Border"), depth);
  if (border == nullptr) return;
  // The flag is only ever switched on here: a border that asks for scale dependence itself keeps
  // it inside a fill that does not. It has to be set before the border is moved into the fill.
  if (fill.ScaleDependent) border->ScaleDependent = true;
  fill.SetOutline(std::move(border));
}

std::unique_ptr<Symbol> read_simple_fill(const TiXmlElement& e, int depth) {
  auto s = std::make_unique<SimpleFillSymbol>();
  read_scale_dependent(*s, e);
  s->SetFillType(xml_integer(e, "Type"));
  s->Color = parse_xml_color(e, "Color");
  s->ColorBack = parse_xml_color(e, "ColorBack");
  read_fill_border(*s, e, depth);
  return s;
}

// Unlike the other two fills, this one does not use read_fill_border: the border keeps its own
// scale flag. A line or border that does not read leaves the one the class started with.
std::unique_ptr<Symbol> read_line_fill(const TiXmlElement& e, int depth) {
  auto s = std::make_unique<LineFillSymbol>();
  s->Color = parse_xml_color(e, "Color");
  if (std::unique_ptr<Symbol> line = read_child_symbol(e.FirstChildElement("LineSymbol"), depth)) {
    s->SetLine(std::move(line));
  }
  if (std::unique_ptr<Symbol> border = read_child_symbol(e.FirstChildElement("Border"), depth)) {
    s->SetOutline(std::move(border));
  }
  s->Angle = xml_number(e, "Angle");
  s->Offset = xml_number(e, "Offset");
  s->Separation = xml_number(e, "Separation");
  return s;
}

// The picture of an optional "Bitmap" child: false when the element is there but gives no
// picture (the symbol then fails as a whole).
bool read_optional_bitmap(const TiXmlElement& e, std::unique_ptr<Bitmap>* picture) {
  // There are three outcomes: true with `picture` untouched when there is no "Bitmap", true with a
  // picture, and false when the element is there but unusable. Callers must therefore still test
  // the pointer after a true answer.
  const TiXmlElement* b = e.FirstChildElement("Bitmap");
  if (b == nullptr) return true;
  *picture = read_xml_bitmap(*b);
  return *picture != nullptr;
}

std::unique_ptr<Symbol> read_picture_fill(const TiXmlElement& e, int depth) {
  auto s = std::make_unique<PictureFillSymbol>();
  read_scale_dependent(*s, e);
  s->Color = parse_xml_color(e, "BackgroundColor");
  s->Source().SetForegroundColor(parse_xml_color(e, "ForegroundColor"));
  s->Source().SetTransparentColor(parse_xml_color(e, "TransparentColor"));
  read_fill_border(*s, e, depth);
  std::unique_ptr<Bitmap> picture;
  // A bad bitmap drops the whole fill, including the colours and border already read, and the null
  // travels up to whatever holds the fill.
  if (!read_optional_bitmap(e, &picture)) return nullptr;
  if (picture != nullptr) s->Source().SetPicture(std::move(picture));
  s->SetDirty();
  return s;
}

std::unique_ptr<Symbol> read_simple_marker(const TiXmlElement& e) {
  auto s = std::make_unique<SimpleMarkerSymbol>();
  read_scale_dependent(*s, e);
  s->SetOutlineSize(xml_number(e, "OutlineSize"));
  s->Angle = xml_number(e, "Angle");
  s->Size = xml_number(e, "Size");
  s->SetOutline(xml_flag(e, "Outline", false));
  s->OffsetX = xml_number(e, "OffsetX");
  s->OffsetY = xml_number(e, "OffsetY");
  s->Color = parse_xml_color(e, "Color");
  s->SetOutlineColor(parse_xml_color(e, "OutlineColor"));
  s->SetType(xml_integer(e, "Type"));
  return s;
}

std::unique_ptr<Symbol> read_picture_marker(const TiXmlElement& e) {
  auto s = std::make_unique<PictureMarkerSymbol>();
  read_scale_dependent(*s, e);
  s->Angle = xml_number(e, "Angle");
  s->Size = xml_number(e, "Size");
  s->OffsetX = xml_number(e, "OffsetX");
  s->OffsetY = xml_number(e, "OffsetY");
  s->Color = parse_xml_color(e, "ForegroundColor");
  s->BackgroundColor = parse_xml_color(e, "BackgroundColor");
  s->TransparentColor = parse_xml_color(e, "TransparentColor");
  std::unique_ptr<Bitmap> picture;
  // The same rule as for picture fills: a missing bitmap leaves the marker without a picture, a
  // broken one gives no marker.
  if (!read_optional_bitmap(e, &picture)) return nullptr;
  if (picture != nullptr) s->SetBitmap(std::move(picture));
  s->SetDirty();
  return s;
}

std::unique_ptr<Symbol> read_character_marker(const TiXmlElement& e) {
  auto s = std::make_unique<CharacterMarkerSymbol>();
  read_scale_dependent(*s, e);
  s->Size = xml_number(e, "SymbolSize");
  s->Color = parse_xml_color(e, "FontColor");
  s->VAlignment = xml_integer(e, "VAlignment");
  s->HAlignment = xml_integer(e, "HAlignment");
  s->Angle = xml_number(e, "RotationAngle");
  s->Transparent = xml_flag(e, "Transparent", true);
  s->HaloSize = xml_number(e, "HaloSize");
  s->HaloColor = parse_xml_color(e, "HaloColor");
  s->BaseSize = xml_number(e, "BaseSize");
  s->BaseWidth = xml_number(e, "BaseWidth");
  s->BaseHeigh = xml_number(e, "BaseHeigh");
  s->BgColor = parse_xml_color(e, "BgColor");
  // The glyph must be the very first child node, so an element or comment ahead of the CDATA
  // section makes the marker fail. An empty CDATA section passes and leaves the glyph path without
  // bytes.
  if (!read_hex_content(e.FirstChild(), s->GlyphPath)) return nullptr;
  s->BoundingRectMinx = xml_integer(e, "BoundingRectMinx");
  s->BoundingRectMiny = xml_integer(e, "BoundingRectMiny");
  s->BoundingRectMaxx = xml_integer(e, "BoundingRectMaxx");
  s->BoundingRectMaxy = xml_integer(e, "BoundingRectMaxy");
  s->SetDirty();
  return s;
}

std::unique_ptr<Symbol> read_text(const TiXmlElement& e, int depth) {
  auto s = std::make_unique<TextSymbol>();
  read_scale_dependent(*s, e);
  const TiXmlElement* font = e.FirstChildElement("Font");
  // An early but successful return: the symbol keeps its default font and size, and a
  // "TextBackground" is not looked at.
  if (font == nullptr) return s;
  s->TextFont.face = xml_text(*font, "FontFace");
  // The cast wraps rather than saturates: 65537 becomes 1 and -1 becomes 65535.
  s->TextFont.charset = static_cast<uint16_t>(xml_integer(*font, "Charset"));
  s->TextFont.colour = parse_xml_color(*font, "ForegroundColor");
  s->TextFont.style = static_cast<uint32_t>(xml_integer(*font, "Style"));
  s->Size = xml_number(*font, "Size");
  s->TextFont.angle = xml_number(*font, "Angle");
  s->TextFont.back_colour = parse_xml_color(*font, "BackgroundColor");
  s->TextFont.transparent = xml_flag(e, "Transparent", true) ? 1 : 0;
  s->TextFont.v_align = xml_integer(*font, "VAlignment");
  s->TextFont.h_align = xml_integer(*font, "HAlignment");
  s->HaloSize = xml_number(*font, "HaloSize");
  const TiXmlElement* holder = e.FirstChildElement("TextBackground");
  if (const TiXmlElement* b = holder != nullptr ? holder->FirstChildElement("MarkerTextBackground") : nullptr) {
    auto background = std::make_unique<MarkerTextBackground>();
    background->FitToScale = xml_flag(*b, "FitToScale", false);
    // The background is attached even when no symbol reads; SetSymbol then receives null.
    background->SetSymbol(read_child_symbol(b, depth));
    s->SetBackground(std::move(background));
  }
  s->SetDirty();
  return s;
}

std::unique_ptr<Symbol> read_multi_layer(const TiXmlElement& e, int depth) {
  auto s = std::make_unique<MultiLayerSymbol>();
  // Children that yield no symbol are skipped, and the rest keep their document order. The kind of
  // a child is not compared with the element's name, so a multi-layer line element can take in a
  // fill.
  for (const TiXmlElement* c = e.FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
    if (std::unique_ptr<Symbol> layer = read_symbol_at(c, depth + 1)) s->Add(std::move(layer));
  }
  // An element with no readable layer still returns a symbol, an empty one whose flag stays as
  // constructed.
  if (s->Count() > 0) read_scale_dependent(*s, e);
  return s;
}

std::unique_ptr<Symbol> read_symbol_at(const TiXmlElement* e, int depth) {
  // The outermost symbol has depth 0, so depths 0 to kMaxSymbolNesting - 1 are read. This check
  // bounds the recursion for each path that leads back here.
  if (e == nullptr || depth >= kMaxSymbolNesting) return nullptr;
  // Names are compared exactly, including case. The view points into the element's own name, which
  // stays alive while the element is being read.
  const std::string_view name = e->Value();
  if (name == "SimpleLineSymbol") return read_simple_line(*e);
  if (name == "CartographicLineSymbol") return read_cartographic_line(*e);
  if (name == "SimpleFillSymbol") return read_simple_fill(*e, depth);
  if (name == "LineFillSymbol") return read_line_fill(*e, depth);
  if (name == "PictureFillSymbol") return read_picture_fill(*e, depth);
  if (name == "SimpleMarkerSymbol") return read_simple_marker(*e);
  if (name == "PictureMarkerSymbol") return read_picture_marker(*e);
  if (name == "CharacterMarkerVectorSymbol" || name == "CharacterMarkerRasterSymbol") return read_character_marker(*e);
  if (name == "SimpleTextSymbol") return read_text(*e, depth);
  if (name == "MultiLayerLineSymbol" || name == "MultiLayerFillSymbol" || name == "MultiLayerMarkerSymbol") {
    return read_multi_layer(*e, depth);
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<Symbol> read_project_symbol(const TiXmlElement* element) { return read_symbol_at(element, 0); }

std::unique_ptr<Bitmap> read_xml_bitmap(const TiXmlElement& element) {
  const int32_t height = xml_integer(element, "Height");
  const int32_t width = xml_integer(element, "Width");
  const int32_t format = xml_integer(element, "Format");
  // Zero sizes pass this test; a bit count of 0 marks a format that is not supported.
  if (width < 0 || height < 0 || bitmap_bits_per_pixel(format) == 0) return nullptr;
  // The product is formed in 64 bits, since 65536 x 65536 would overflow 32. 8192 x 8192 is
  // exactly the limit and passes.
  if (int64_t{width} * height > kMaxXmlBitmapPixels) return nullptr;
  std::vector<uint8_t> bytes;
  if (!read_hex_content(element.FirstChild(), bytes)) return nullptr;
  // Rows are padded to four bytes: 10 pixels at 24 bits take 30 bytes, stored as 32, so 3 rows
  // need 96.
  const size_t size = bitmap_stride(width, format) * static_cast<size_t>(height);
  // Too few bytes would make the copy below read past the buffer; surplus bytes are ignored.
  if (bytes.size() < size) return nullptr;
  auto bitmap = std::make_unique<Bitmap>();
  if (!sunvex::alloc_raster(bitmap.get(), width, height, format)) return nullptr;
  // With a zero width or height there is nothing to copy, and the vector may be empty with a null
  // data pointer, which memcpy must not be given even for zero bytes.
  if (size > 0) std::memcpy(bitmap->pixels, bytes.data(), size);
  return bitmap;
}

// Walks the text piece by piece, holding a mark until its gap arrives. "4;2;;1" gives (4, 2): the
// empty piece does not count, and the 1 waits for a gap that never comes.
std::vector<std::pair<double, double>> parse_xml_pattern(const char* text) {
  std::vector<std::pair<double, double>> pairs;
  if (text == nullptr) return pairs;
  bool have_mark = false;
  double mark = 0;
  for (const char* p = text; *p != 0;) {
    const char* end = std::strchr(p, ';');
    if (end == nullptr) end = p + std::strlen(p);
    if (end != p) {
      const std::string piece(p, end);
      const double v = sunvex::text_to_double(piece.c_str());
      // A value that is not finite counts as 0 instead of being skipped, so the pairing of the
      // numbers after it does not shift.
      const double value = std::isfinite(v) ? v : 0;
      if (have_mark) pairs.emplace_back(mark, value);
      else mark = value;
      have_mark = !have_mark;
    }
    // Steps over the separator, or stays on the terminating zero so that the loop ends.
    p = *end == ';' ? end + 1 : end;
  }
  return pairs;
}

// The symbol elements of the XML map project: `read_project_symbol` creates the symbol an
// element's name calls for (table below), with its class's defaults, then sets the
// properties the element's attributes and children give, in the order listed. Value forms
// (text, integer, number, flag, colour, hex) are those of map/xml_values.h. Every element but
// "LineFillSymbol" first takes "ScaleDependent" (flag, missing false). Other names, and
// symbols nested more than `kMaxSymbolNesting` deep (fill borders, hatch lines, text
// backgrounds and multi-layer children each go one level down), yield nothing.
//
//   element                        symbol                  attributes and children
//   SimpleLineSymbol               SimpleLineSymbol        Join Cap Type (int) Width (num) Color
//   CartographicLineSymbol         CartographicLineSymbol  Join Cap (int) Width (num) Color
//                                                          Offset (num); child Template:
//                                                          Interval (num), Pattern "m;g;m;g;"
//   SimpleFillSymbol               SimpleFillSymbol        Type (int) Color ColorBack; Border
//   LineFillSymbol                 LineFillSymbol          Color; LineSymbol; Border; Angle
//                                                          Offset Separation (num)
//   PictureFillSymbol              PictureFillSymbol       BackgroundColor ForegroundColor
//                                                          TransparentColor; Border; Bitmap
//   SimpleMarkerSymbol             SimpleMarkerSymbol      OutlineSize Angle Size (num)
//                                                          Outline (flag, false) OffsetX OffsetY
//                                                          (num) Color OutlineColor Type (int)
//   PictureMarkerSymbol            PictureMarkerSymbol     Angle Size OffsetX OffsetY (num)
//                                                          ForegroundColor BackgroundColor
//                                                          TransparentColor; Bitmap
//   CharacterMarkerVectorSymbol,   CharacterMarkerSymbol   SymbolSize (num) FontColor
//   CharacterMarkerRasterSymbol                            VAlignment HAlignment (int)
//                                                          RotationAngle (num) Transparent
//                                                          (flag, true) HaloSize (num)
//                                                          HaloColor BaseSize BaseWidth
//                                                          BaseHeigh (num) BgColor; the glyph
//                                                          as hex content (required);
//                                                          BoundingRectMinx, -Miny, -Maxx,
//                                                          -Maxy (int)
//   SimpleTextSymbol               TextSymbol              child Font: FontFace, Charset (low
//                                                          16 bits), ForegroundColor, Style
//                                                          (int), Size Angle (num),
//                                                          BackgroundColor; then Transparent
//                                                          (flag, true) of the symbol element,
//                                                          VAlignment HAlignment (int) and
//                                                          HaloSize (num) of Font; child
//                                                          TextBackground holding
//                                                          MarkerTextBackground: FitToScale
//                                                          (flag, false) and its first child
//                                                          element as the symbol. Without Font
//                                                          only ScaleDependent is set.
//   MultiLayerLineSymbol,          MultiLayerSymbol        each child element a layer, in order;
//   MultiLayerFillSymbol,                                  ScaleDependent is set once there is
//   MultiLayerMarkerSymbol                                 a layer
//
// "Border", "LineSymbol" and "MarkerTextBackground" hold their symbol as their first child
// element. A border read for a scale-dependent simple or picture fill is made
// scale-dependent too.
//
// "Bitmap": Width, Height, Format (int: 0 1-bit, 1 4-bit, 2 8-bit, 3-6 16-bit, 7 24-bit,
// 8 32-bit) and hex content holding Height rows of ((Width x bits + 31) / 32) x 4 bytes, the
// rows as a `Bitmap` stores them; palette formats get a palette of opaque black. Negative
// sizes, other formats, more than 2^26 pixels and hex content shorter than the rows give
// no symbol at all, as does missing or invalid hex content; a picture symbol without a
// "Bitmap" element has no picture. Sizes are checked against the hex data before anything
// is allocated.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/bitmap.h"
#include "draw/symbol.h"

class TiXmlElement;

// The symbol of the element (or of null: none), owned by the caller.
std::unique_ptr<Symbol> read_project_symbol(const TiXmlElement* element);

// The picture of a "Bitmap" element, or null when it does not give one.
std::unique_ptr<Bitmap> read_xml_bitmap(const TiXmlElement& element);

// The most pixels a picture of the document may have.
inline constexpr int64_t kMaxXmlBitmapPixels = int64_t{1} << 26;

// The (mark, gap) pairs of a template pattern: the numbers between ";", two at a time (an
// odd last number is dropped, empty pieces are skipped).
std::vector<std::pair<double, double>> parse_xml_pattern(const char* text);

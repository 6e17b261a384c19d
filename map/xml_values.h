// The value forms of the XML map project's attributes, as its readers take them from a
// TinyXML element. Every reader answers a default for a missing attribute and never fails.
//
//   text     the attribute's UTF-8 as a wide string; missing: empty
//   integer  the leading decimal digits after white space and an optional sign ("12px" 12,
//            "x" 0), saturated to the type's range, independent of the locale; missing: 0
//   number   a decimal number read independently of the locale (`text_to_double`); missing
//            or not finite: 0
//   flag     true only for exactly "true" ("True" and "1" are false); missing: as given
//   colour   "r,g,b,a": decimal integers separated by commas, each contributing its low 8
//            bits: r | g << 8 | b << 16 | a << 24; reading stops at the first number that is
//            missing (it and the rest count 0); missing attribute: 0
//   hex      the bytes of a bitmap or glyph: a CDATA section that is the element's first
//            child node, two characters a byte, high nibble first, only 0-9 and upper-case
//            A-F; an odd last character is ignored
#pragma once

#include <cstdint>
#include <vector>

#include "core/canvas.h"
#include "core/str.h"

class TiXmlElement;
class TiXmlNode;

// Integer reading of a text (null gives 0).
int64_t xml_leading_integer(const char* text);

sunvex::str_t xml_text(const TiXmlElement& e, const char* name);
int32_t xml_integer(const TiXmlElement& e, const char* name);
int64_t xml_integer64(const TiXmlElement& e, const char* name);
double xml_number(const TiXmlElement& e, const char* name);
bool xml_flag(const TiXmlElement& e, const char* name, bool missing);
// The colour of the attribute (`parse_xml_color` in the project's terms).
Colour parse_xml_color(const TiXmlElement& e, const char* name);
// The colour form of a text (null gives 0).
Colour xml_colour_of(const char* text);

// Fills `bytes` and answers true when `node` is a CDATA text of valid hex characters; false
// (bytes cleared) otherwise, also for a null node.
bool read_hex_content(const TiXmlNode* node, std::vector<uint8_t>& bytes);

/*
 * Turns attribute texts and CDATA content into the plain values the project readers work with.
 * Integers and colour channels share one digit parser that saturates instead of overflowing; its
 * callers then narrow the result or keep its low bits. The functions keep no state between calls,
 * and a missing attribute, which TinyXML reports as null, is handled before the text is read.
 */
#include "map/xml_values.h"

#include <tinyxml.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/wide_format.h"

namespace {

// Unlike isspace, this does not depend on the locale and accepts negative char values, which UTF-8
// bytes can have.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The decimal number at `p` (after white space and an optional sign), saturated to the
// 64-bit range; `*end` receives where the digits stop and `*digits` whether there were any.
int64_t leading_integer(const char* p, const char** end, bool* digits) {
  while (is_blank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint64_t magnitude = 0;
  // The negative side reaches one further, to 2^63.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  const char* start = p;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const uint64_t d = static_cast<uint64_t>(*p - '0');
    // The test runs before multiplying, so nothing wraps. After 922337203685477580 a positive
    // number can still take a 7, while an 8 saturates it. Further digits keep the limit but are
    // still consumed, so `*end` lands behind the whole number.
    magnitude = magnitude > (limit - d) / 10 ? limit : magnitude * 10 + d;
  }
  *end = p;
  *digits = p != start;
  if (!negative) return static_cast<int64_t>(magnitude);
  // 2^63 does not fit a positive int64_t, so it cannot be cast and negated like the rest.
  return magnitude == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int64_t xml_leading_integer(const char* text) {
  if (text == nullptr) return 0;
  const char* end = nullptr;
  bool digits = false;
  return leading_integer(text, &end, &digits);
}

sunvex::str_t xml_text(const TiXmlElement& e, const char* name) {
  const char* value = e.Attribute(name);
  return value != nullptr ? sunvex::str_t(value) : sunvex::str_t();
}

int32_t xml_integer(const TiXmlElement& e, const char* name) {
  const int64_t v = xml_leading_integer(e.Attribute(name));
  // Clamped because a plain cast would wrap: 3000000000 becomes 2147483647.
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

int64_t xml_integer64(const TiXmlElement& e, const char* name) { return xml_leading_integer(e.Attribute(name)); }

double xml_number(const TiXmlElement& e, const char* name) {
  const char* value = e.Attribute(name);
  if (value == nullptr) return 0;
  const double v = sunvex::text_to_double(value);
  return std::isfinite(v) ? v : 0;
}

bool xml_flag(const TiXmlElement& e, const char* name, bool missing) {
  const char* value = e.Attribute(name);
  if (value == nullptr) return missing;
  return std::strcmp(value, "true") == 0;
}

Colour xml_colour_of(const char* text) {
  if (text == nullptr) return 0;
  Colour colour = 0;
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      // The comma must follow the digits directly: "10 ,20" stops after the 10. "255,128,0,255"
      // gives 0xFF0080FF.
      if (*p != ',') break;
      ++p;
    }
    const char* end = nullptr;
    bool digits = false;
    const int64_t v = leading_integer(p, &end, &digits);
    if (!digits) break;
    // Channels wrap rather than clamp: 256 adds 0 and -1 adds 255.
    colour |= (static_cast<Colour>(static_cast<uint64_t>(v)) & 0xFF) << (8 * i);
    p = end;
  }
  return colour;
}

Colour parse_xml_color(const TiXmlElement& e, const char* name) { return xml_colour_of(e.Attribute(name)); }

bool read_hex_content(const TiXmlNode* node, std::vector<uint8_t>& bytes) {
  bytes.clear();
  const TiXmlText* text = node != nullptr ? node->ToText() : nullptr;
  if (text == nullptr || !text->CDATA()) return false;
  const char* s = text->Value();
  const size_t n = std::strlen(s);
  // All characters are checked before any is converted, an odd last one included, so the shift
  // below never sees -1 and a failure leaves `bytes` empty.
  for (size_t i = 0; i < n; ++i) {
    if (hex_digit(s[i]) < 0) return false;
  }
  // "0AFF1" gives two bytes, 0x0A and 0xFF.
  bytes.resize(n / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(hex_digit(s[2 * i]) << 4 | hex_digit(s[2 * i + 1]));
  }
  return true;
}

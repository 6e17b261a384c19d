/*
 * Writes map coordinates as text and gives the read-out element its translated words. Both line
 * formats rest on the same two-decimals writer, which works in a plain char buffer that is widened
 * to UTF-16 afterwards. The formatting functions share no state, so a line depends on nothing but
 * its arguments; only apply_coords_texts reaches outside, to the language table and the element.
 */
#include "ui/mapwindow/coords_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "ui/mapwindow/elements/coords_element.h"
#include "ui/toolkit/languages.h"

namespace Pexlor::UI {

using sunvex::str_t;

namespace coords_detail {

// Two decimals, locale-free, into `out` (room for 400 characters); the text's length.
size_t two_decimals(double value, char* out, size_t room) {
  // NaN and infinity are spelled out here, so the sign or payload of a NaN does not show.
  if (std::isnan(value)) return static_cast<size_t>(std::snprintf(out, room, "nan"));
  if (std::isinf(value)) return static_cast<size_t>(std::snprintf(out, room, value < 0 ? "-inf" : "inf"));
  // The largest finite double has 309 digits before the point; with a sign, the point and two
  // decimals that is 313 characters, so a room of 400 is enough.
  const std::to_chars_result r = std::to_chars(out, out + room, value, std::chars_format::fixed, 2);
  return r.ec == std::errc() ? static_cast<size_t>(r.ptr - out) : 0;
}

str_t widen(const char* text, size_t length) {
  std::u16string w;
  w.reserve(length);
  for (size_t i = 0; i < length; ++i) w.push_back(static_cast<char16_t>(static_cast<unsigned char>(text[i])));
  return str_t(std::u16string_view(w));
}

}  // namespace coords_detail

str_t coords_two_decimals(double value) {
  char buffer[400];
  const size_t n = coords_detail::two_decimals(value, buffer, sizeof buffer);
  return coords_detail::widen(buffer, n);
}

str_t coords_dms_part(double value, const str_t& positive, const str_t& negative) {
  const double a = std::fabs(value);
  if (!std::isfinite(a)) return coords_two_decimals(value) + (value > 0 ? positive : negative);
  // Degrees and minutes as 64-bit integers: a coordinate beyond any map still converts.
  const double whole = std::trunc(a);
  // Converting a double outside the range of long long is undefined; 9.0e18 lies below its limit
  // of about 9.22e18.
  long long degrees = whole < 9.0e18 ? static_cast<long long>(whole) : 0;
  // For 10.5125 this gives 30.75 minutes, hence 30 whole minutes and 45 seconds.
  const double m_all = (a - whole) * 60;
  long long minutes = static_cast<long long>(std::trunc(m_all));
  double seconds = (m_all - static_cast<double>(minutes)) * 60;
  char buffer[400];
  size_t n = coords_detail::two_decimals(seconds, buffer, sizeof buffer);
  // The seconds as shown reached a full minute: carry it.
  if (n == 5 && std::memcmp(buffer, "60.00", 5) == 0) {
    seconds = 0;
    n = coords_detail::two_decimals(seconds, buffer, sizeof buffer);
    // The carry can run through to the degrees: 29.99999999 has 59 minutes and about 59.99996
    // seconds, and comes out as 30 degrees, 0 minutes, 0.00 seconds.
    if (++minutes == 60) {
      minutes = 0;
      ++degrees;
    }
  }
  str_t out(std::u16string_view(u""));
  out.append(std::to_string(degrees).c_str());
  out.append(u'\u00B0');
  out.append(std::to_string(minutes).c_str());
  out.append(u'\'');
  out.append(coords_detail::widen(buffer, n));
  out.append(u'"');
  out.append(value > 0 ? positive : negative);
  return out;
}

str_t coords_dms_text(double x, double y, const HemisphereLetters& letters) {
  return coords_dms_part(x, letters.east, letters.west) + u"   " + coords_dms_part(y, letters.north, letters.south);
}

str_t coords_units_text(double x, double y, const str_t& units) {
  return coords_two_decimals(x) + u"   " + coords_two_decimals(y) + u" " + units;
}

const char16_t* units_text_key(int32_t units_code) {
  static constexpr const char16_t* kKeys[] = {u"in", u"pt", u"ft", u"yd", u"ml", u"ml",
                                              u"mm", u"cm", u"m",  u"km", u"deg"};
  // Keeps the index below within 0 to 10, the table's eleven entries.
  if (units_code < 1 || units_code > 11) return nullptr;
  return kKeys[units_code - 1];
}

void apply_coords_texts(CoordsElement& element, int32_t units_code) {
  const char16_t* key = units_text_key(units_code);
  element.SetUnitsText(key != nullptr ? translate(key) : str_t());
  HemisphereLetters letters;
  letters.north = translate(u"NL");
  letters.south = translate(u"SL");
  letters.west = translate(u"WL");
  letters.east = translate(u"EL");
  element.SetLetters(letters);
  if (units_code == kDecimalDegreesUnits) element.SetDegreesMode(true);
}

}  // namespace Pexlor::UI

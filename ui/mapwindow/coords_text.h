// The texts of the coordinates read-out: the pointer's map coordinates as one line (degrees,
// minutes and seconds with hemisphere letters, or two numbers in map units and the units'
// short name), and what the map window gives the read-out for a map (the short name of its
// units, the four hemisphere letters in the current language, the degrees mode).
//
// Numbers are written locale-free with '.' as the decimal separator, exactly two decimals.
#pragma once

#include <cstdint>

#include "core/str.h"

namespace Pexlor::UI {

class CoordsElement;

// The four hemisphere letters.
struct HemisphereLetters {
  sunvex::str_t north{u"N"};
  sunvex::str_t south{u"S"};
  sunvex::str_t west{u"W"};
  sunvex::str_t east{u"E"};
};

// `value` with exactly two decimals ("1234.50", "-0.25"); "nan", "inf" and "-inf" for the
// values that are no number.
sunvex::str_t coords_two_decimals(double value);

// One coordinate as degrees, minutes and seconds: 0°30'0.00"W. The seconds are rounded to
// their two shown decimals first and a full minute is carried into the minutes (and a full
// degree into the degrees), so 59.999 seconds show as 0.00 of the next minute. The letter is
// `positive` for a value above 0, else `negative` (0 counts as west and south).
sunvex::str_t coords_dms_part(double value, const sunvex::str_t& positive, const sunvex::str_t& negative);

// The read-out's line in degrees mode: the x part, three spaces, the y part.
sunvex::str_t coords_dms_text(double x, double y, const HemisphereLetters& letters);
// The read-out's line in map units: x, three spaces, y, a space and the units text.
sunvex::str_t coords_units_text(double x, double y, const sunvex::str_t& units);

// The language key of a units code's short name: 1 "in", 2 "pt", 3 "ft", 4 "yd", 5 and 6
// "ml", 7 "mm", 8 "cm", 9 "m", 10 "km", 11 "deg"; null for any other code.
const char16_t* units_text_key(int32_t units_code);

// Units code 11: the map is in decimal degrees.
inline constexpr int32_t kDecimalDegreesUnits = 11;

// What the map window gives the coordinates read-out for a map with this units code: the
// translation of the units' key (empty for a code without one), the translations of "NL",
// "SL", "WL" and "EL" as the letters, and the degrees mode for code 11 (a mode already on
// stays on). Translations come from the process-wide language table.
void apply_coords_texts(CoordsElement& element, int32_t units_code);

}  // namespace Pexlor::UI

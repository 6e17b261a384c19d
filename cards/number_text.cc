/*
 * Turns a float or double into its shortest round-trip text by letting `std::to_chars` choose the
 * digits, then placing the decimal point or exponent by hand.
 */
#include "cards/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

namespace Pexlor::Cards {

namespace {

// `scientific` is the shortest exponent form of a positive finite number ("d.ddde+XX").
std::string from_shortest(std::string_view scientific) {
  const size_t e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e))
    if (c != '.') digits += c;
  // The value is 0.digits x 10^n.
  const int n = std::atoi(std::string(scientific.substr(e + 1)).c_str()) + 1;
  // With k digits, n places the point: 500 is "5e+02", so n = 3 pads to "500"; 0.18 has n = 0;
  // 1e-7 has n = -6 and keeps an exponent.
  const int k = static_cast<int>(digits.size());
  if (k <= n && n <= 21) return digits + std::string(static_cast<size_t>(n - k), '0');
  if (0 < n && n <= 21) return digits.substr(0, static_cast<size_t>(n)) + "." + digits.substr(static_cast<size_t>(n));
  if (-6 < n && n <= 0) return "0." + std::string(static_cast<size_t>(-n), '0') + digits;
  std::string out = digits.substr(0, 1);
  if (k > 1) out += "." + digits.substr(1);
  out += n - 1 < 0 ? "e-" : "e+";
  out += std::to_string(std::abs(n - 1));
  return out;
}

// Stays a template so a float is never widened: as a double, 0.1f would need many more digits than
// "0.1".
template <typename T>
sunvex::str_t text_of(T value) {
  if (std::isnan(value)) return sunvex::str_t(u"NaN");
  // Catches -0 too, before the sign test; `from_shortest` needs a positive finite value.
  if (value == 0) return sunvex::str_t(u"0");
  std::string out;
  if (value < 0) {
    out = "-";
    value = -value;
  }
  if (std::isinf(value)) {
    out += "Infinity";
  } else {
    char buffer[64];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (r.ec != std::errc()) return sunvex::str_t(u"NaN");
    // `to_chars` writes no terminating NUL, so the length comes from `r.ptr`.
    out += from_shortest(std::string_view(buffer, static_cast<size_t>(r.ptr - buffer)));
  }
  return sunvex::str_t(out.c_str());
}

}  // namespace

sunvex::str_t number_text(double value) { return text_of(value); }
sunvex::str_t number_text(float value) { return text_of(value); }

}  // namespace Pexlor::Cards

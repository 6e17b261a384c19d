/*
 * Answers sines and cosines from one table, built on first use, with the cosine read 90 entries
 * further on.
 */
#include "draw/text_layout.h"

#include <array>
#include <cmath>

namespace {

const std::array<int32_t, 360>& table() {
  static const std::array<int32_t, 360> t = [] {
    std::array<int32_t, 360> v{};
    for (int d = 0; d < 360; ++d) v[d] = static_cast<int32_t>(std::lround(std::sin(d * 3.14159265358979323846 / 180) * 10000));
    return v;
  }();
  return t;
}

int whole_degrees(double degrees) {
  if (!std::isfinite(degrees)) return 0;
  // `fmod` comes before the cast so a huge angle still fits an int; -30.7 becomes -30, then 330.
  const int d = static_cast<int>(std::fmod(std::trunc(degrees), 360.0));
  return d < 0 ? d + 360 : d;
}

}  // namespace

const int32_t* sine_table() { return table().data(); }
int32_t sine_of(double degrees) { return table()[whole_degrees(degrees)]; }
int32_t cosine_of(double degrees) { return table()[(whole_degrees(degrees) + 90) % 360]; }

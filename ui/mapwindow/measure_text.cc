/*
 * Turns a measured line into the text of the read-out in two separate steps. measure_line_lengths
 * picks great-circle or planar measuring for the whole line and returns two numbers;
 * measure_info_text then formats them without knowing how they were measured. The caller therefore
 * has to pass an in_metres flag that fits the reference and units it measured with. Nothing is
 * kept here between calls; the only reused memory is the caller's scratch vector.
 */
#include "ui/mapwindow/measure_text.h"

#include <charconv>
#include <cmath>

#include "draw/display_transform.h"
#include "geodata/spatial_reference.h"

namespace Pexlor::UI {

using GeoDatabase::SpatialReference;
using sunvex::str_t;

namespace measure_detail {

constexpr int32_t kUnitsMetres = 9;
constexpr double kInchesPerMetre = 39.37;

// "%.2f" of the value (two decimals, '.' whatever the locale), appended as UTF-16.
void append_fixed2(str_t& out, double value) {
  char buf[64];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
  // to_chars writes no terminating zero, so the loop stops at its end pointer. A number too long
  // for the buffer appends nothing.
  const char* end = r.ec == std::errc() ? r.ptr : buf;
  for (const char* p = buf; p != end; ++p) out.append(static_cast<char16_t>(*p));
}

}  // namespace measure_detail

double units_to_metres(int32_t units, double length) {
  if (units == 0) return length;
  // metres_to_units knows every code; an unknown one maps 1 metre to 1 and stays as it is.
  const double per_metre = metres_to_units(units, 1.0);
  // per_metre is how many units make one metre, hence the division: at 100 units to the metre, a
  // length of 250 gives 2.5. The zero test prevents a division by zero.
  return per_metre == 0 ? length : length / per_metre;
}

double great_circle_metres(double lon1, double lat1, double lon2, double lat2) {
  // The arguments change order here: longitude comes first in this file, latitude first in the
  // called function.
  return spherical_distance_deg(lat1, lon1, lat2, lon2);
}

bool measures_great_circle(const SpatialReference* reference, int32_t units) {
  return reference != nullptr && units != measure_detail::kUnitsMetres;
}

LineLengths measure_line_lengths(const double* xy, size_t n, const SpatialReference* reference, int32_t units,
                                 const SpatialReference* geographic, std::vector<double>* scratch) {
  LineLengths out;
  if (n < 2 || xy == nullptr) return out;
  const bool sphere = measures_great_circle(reference, units);
  const double* pts = xy;
  // The transformation works in place, so it runs on a copy and xy stays untouched. scratch must
  // not be null on this path; the planar path never uses it.
  if (sphere) {
    // Each point is reprojected once; a point that fails keeps its coordinates.
    scratch->assign(xy, xy + 2 * n);
    for (size_t i = 0; i < n; ++i)
      SpatialReference::TransformPoint(geographic, reference, &(*scratch)[2 * i], &(*scratch)[2 * i + 1]);
    pts = scratch->data();
  }
  for (size_t i = 0; i + 1 < n; ++i) {
    const double x0 = pts[2 * i], y0 = pts[2 * i + 1], x1 = pts[2 * i + 2], y1 = pts[2 * i + 3];
    const double d = sphere ? great_circle_metres(x0, y0, x1, y1)
                            : units_to_metres(units, std::sqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0)));
    out.last = d;
    // With no reference and units 0, the points (0,0), (3,4), (3,10) give segments 5 and 6: total
    // stops at 5 and last ends as 6.
    if (i + 2 < n) out.total += d;
  }
  return out;
}

str_t format_measure_length(double metres, bool british, const MeasureUnitWords& words) {
  str_t out;
  if (british) {
    const double miles = metres * measure_detail::kInchesPerMetre / 63360;
    // The unrounded value decides the unit: 1609 metres is 0.9998 miles and so reads 5278.86 ft,
    // not 1.00 ml.
    if (miles >= 1) {
      measure_detail::append_fixed2(out, miles);
      out.append(u' ');
      out += words.ml;
    } else {
      measure_detail::append_fixed2(out, metres * measure_detail::kInchesPerMetre / 12);
      out.append(u' ');
      out += words.ft;
    }
    return out;
  }
  const double km = metres / 1000;
  if (km >= 1) {
    measure_detail::append_fixed2(out, km);
    out.append(u' ');
    out += words.km;
  } else {
    measure_detail::append_fixed2(out, metres);
    out.append(u' ');
    out += words.m;
  }
  return out;
}

// In metres, 1500 and 250 read "1.50 km   250.00 m". In the raw form both numbers go into
// total_text and last_text stays empty.
str_t measure_info_text(double total, double last, bool in_metres, bool british, const MeasureUnitWords& words) {
  str_t total_text, last_text;
  if (in_metres) {
    total_text = format_measure_length(total, british, words);
    last_text = format_measure_length(last, british, words);
  } else {
    measure_detail::append_fixed2(total_text, total);
    total_text += u"   ";
    measure_detail::append_fixed2(total_text, last);
  }
  str_t text = total_text;
  text += u"   ";
  text += last_text;
  return text;
}

bool drops_measure_point(uint32_t virtual_key, uint32_t message) {
  constexpr uint32_t kKeyDown = 0x0100, kBackspace = 8, kDelete = 46;
  // 46 is also the character code of a full stop, so the key code alone would not be enough.
  return message == kKeyDown && (virtual_key == kBackspace || virtual_key == kDelete);
}

}  // namespace Pexlor::UI

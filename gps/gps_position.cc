/*
 * Merges partial reports into a running snapshot and converts NMEA coordinates to decimal degrees.
 */
#include "gps/gps_position.h"

#include <algorithm>
#include <cmath>

namespace Pexlor::GPS {

GPSPosition::GPSPosition() : satellites(kSatelliteSlots) {}

void GPSPosition::MergeFrom(const GPSPosition& other) {
  // Taken over even when false, so a fix without coordinates leaves the last known ones in place
  // but marked as not valid.
  valid = other.valid;
  if (other.has_course) {
    course_deg = other.course_deg;
    has_course = true;
  }
  if (other.has_speed) {
    speed_kmh = other.speed_kmh;
    has_speed = true;
  }
  if (other.has_latitude) {
    latitude = other.latitude;
    has_latitude = true;
  }
  if (other.has_longitude) {
    longitude = other.longitude;
    has_longitude = true;
  }
  if (other.has_fix_time) {
    fix_time = other.fix_time;
    has_fix_time = true;
  }
  if (other.has_satellites_used) {
    satellites_used = other.satellites_used;
    has_satellites_used = true;
  }
  if (other.has_satellites_in_view_count) {
    satellites_in_view_count = other.satellites_in_view_count;
    has_satellites_in_view_count = true;
  }
  const size_t n = std::min({kSatelliteSlots, satellites.size(), other.satellites.size()});
  for (size_t i = 0; i < n; ++i)
    if (other.satellites[i].complete()) satellites[i] = other.satellites[i];
}

double nmea_to_degrees(double v) {
  // `trunc` rounds toward zero, so degrees and minutes keep the same sign: -7530 splits into -75
  // and -30 minutes, giving -75.5. Rounding down would start from -76 and give about -74.83.
  const double d = std::trunc(v / 100);
  return d + (v - 100 * d) / 60;
}

}  // namespace Pexlor::GPS

#include "gps/gps_filter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace Pexlor::GPS {
namespace {

constexpr double kKmhPerKnot = 1.852;
constexpr double kMetresPerDegree = 111100;
constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr double kDegreesPerRadian = 57.29577951308232;

// Reads the comma-separated fields of a payload in order. Typed reads stop at the first field
// that cannot be read: that read and every later one fail.
class FieldReader {
 public:
  FieldReader(const char* text, uint32_t length) : pos_(text), end_(text + length) {}

  // True when every field has been read.
  bool done() const { return pos_ > end_; }

  // The next field, or false past the end of the payload.
  bool next(std::string_view* field) {
    if (pos_ > end_) return false;
    const char* comma = static_cast<const char*>(std::memchr(pos_, ',', static_cast<size_t>(end_ - pos_)));
    const char* stop = comma != nullptr ? comma : end_;
    *field = std::string_view(pos_, static_cast<size_t>(stop - pos_));
    pos_ = stop + 1;  // past the end when there was no comma
    return true;
  }

  bool number(double* v) {
    return typed([v](std::string_view f) { return parse_whole(f, v); });
  }
  bool integer(int32_t* v) {
    return typed([v](std::string_view f) { return parse_whole(f, v); });
  }
  bool character(char* c) {
    return typed([c](std::string_view f) {
      if (f.empty()) return false;
      *c = f[0];
      return true;
    });
  }
  // The next field as an integer, 0 when empty, unreadable or missing; never stops reading.
  int32_t integer_or_zero() {
    std::string_view f;
    int32_t v = 0;
    if (!next(&f) || !parse_whole(f, &v)) return 0;
    return v;
  }

  template <class T>
  static bool parse_whole(std::string_view f, T* v) {
    if (f.empty()) return false;
    T value{};
    const auto r = std::from_chars(f.data(), f.data() + f.size(), value);
    if (r.ec != std::errc() || r.ptr != f.data() + f.size()) return false;
    *v = value;
    return true;
  }

 private:
  template <class Read>
  bool typed(Read read) {
    std::string_view f;
    if (stopped_ || !next(&f) || !read(f)) {
      stopped_ = true;
      return false;
    }
    return true;
  }

  const char* pos_;
  const char* end_;
  bool stopped_ = false;
};

uint32_t count_fields(const char* payload, uint32_t length) {
  return static_cast<uint32_t>(std::count(payload, payload + length, ',')) + 1;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Talkers of satellite navigation receivers.
bool known_talker(char a, char b) {
  if (a != 'G') return false;
  return b == 'P' || b == 'N' || b == 'L' || b == 'A' || b == 'B';
}

}  // namespace

GPSFilter::GPSFilter() : line_(kMaxLineLength + 1, '\0') {}

void GPSFilter::Reset() {
  skip_ = true;
  sentence_seen_ = false;
  has_previous_fix_ = false;
  has_previous_time_ = false;
  std::memset(line_.data(), 0, line_length_);
  line_length_ = 0;
}

void GPSFilter::append(const char* from, uint32_t n) {
  if (n == 0) return;
  const uint32_t needed = line_length_ + n;
  if (needed + 1 > line_.size()) {
    const size_t grown = std::min<size_t>(std::max<size_t>(needed + 1, line_.size() * 2), kMaxLineBytes + 1);
    line_.resize(grown, '\0');
  }
  std::memcpy(line_.data() + line_length_, from, n);
  line_length_ = needed;
}

void GPSFilter::Feed(const char* bytes, uint32_t count) {
  const char* nul = static_cast<const char*>(std::memchr(bytes, 0, count));
  const uint32_t n = nul != nullptr ? static_cast<uint32_t>(nul - bytes) : count;
  uint32_t counter = 0;
  uint32_t piece = 0;  // start of the bytes not yet appended
  for (uint32_t i = 0; i < n; ++i) {
    const char c = bytes[i];
    if (c == '\r' || c == '\n') {
      if (skip_) {
        skip_ = false;
      } else if (line_length_ + (i - piece) > kMaxLineBytes) {
        // Longer than any sentence: dropped.
      } else {
        append(bytes + piece, i - piece);
        if (line_length_ > 0) {
          try {
            parse_nmea_sentence();
          } catch (...) {
            // A failure inside a parser or a handler drops that sentence only.
          }
        }
      }
      std::memset(line_.data(), 0, line_length_);
      line_length_ = 0;
      counter = 0;
      piece = i + 1;
    } else if (!skip_ && ++counter > kMaxLineLength) {
      skip_ = true;
    }
  }
  if (skip_ || piece >= n) return;
  if (line_length_ + (n - piece) > kMaxLineBytes) {
    // Data without line ends (a binary protocol, a wrong speed): drop it up to the next one.
    std::memset(line_.data(), 0, line_length_);
    line_length_ = 0;
    skip_ = true;
    return;
  }
  append(bytes + piece, n - piece);
}

void GPSFilter::parse_nmea_sentence() {
  const char* s = line_.data();
  const uint32_t n = line_length_;
  if (n < 8) return;
  if (s[0] != '$' || !known_talker(s[1], s[2])) return;
  bool checksum = false;
  if (s[n - 3] == '*') {
    const int hi = hex_digit(s[n - 2]);
    const int lo = hex_digit(s[n - 1]);
    if (hi < 0 || lo < 0) return;
    unsigned sum = 0;
    for (uint32_t i = 1; i + 3 < n; ++i) sum ^= static_cast<unsigned char>(s[i]);
    if (sum != static_cast<unsigned>(hi * 16 + lo)) return;
    checksum = true;
  }
  sentence_seen_ = true;
  const uint32_t tail = checksum ? 10 : 7;
  const uint32_t length = n > tail ? n - tail : 0;
  const char* payload = s + 7;
  const std::string_view type(s + 3, 4);
  if (type == "RMC,") {
    if (count_fields(payload, length) >= 11) parse_rmc(payload, length);
  } else if (type == "GGA,") {
    parse_gga(payload, length);
  } else if (type == "GSV,") {
    parse_gsv(payload, length);
  } else if (type == "GSA,") {
    if (count_fields(payload, length) >= 15) parse_gsa(payload, length);
  }
}

void GPSFilter::parse_rmc(const char* payload, uint32_t length) {
  FieldReader r(payload, length);
  double time = 0, latitude = 0, longitude = 0, knots = 0, course = 0;
  char status = 0, north_south = 0, east_west = 0;
  const bool has_time = r.number(&time);
  const bool has_status = r.character(&status);
  const bool has_latitude = r.number(&latitude);
  const bool has_north_south = r.character(&north_south);
  const bool has_longitude = r.number(&longitude);
  const bool has_east_west = r.character(&east_west);
  const bool has_knots = r.number(&knots);
  const bool has_course = r.number(&course);
  FieldReader date_fields(payload, length);
  std::string_view f;
  for (int i = 0; i < 8; ++i) date_fields.next(&f);
  uint32_t date = 0;
  const bool has_date = date_fields.next(&f) && FieldReader::parse_whole(f, &date);

  if (!has_status || status != 'A') {
    GPSPosition p;
    p.valid = false;
    if (has_previous_fix_) {
      p.latitude = previous_latitude_;
      p.longitude = previous_longitude_;
      p.has_latitude = p.has_longitude = true;
    }
    event_raise(position, this, p);
    return;
  }

  GPSPosition p;
  // Whole seconds; times that are no hhmmss value leave the fix without a time.
  if (has_time && has_date && time >= 0 && time < 1e9) {
    const auto t = static_cast<int64_t>(time);
    p.fix_time.tm_sec = static_cast<int>(t % 100);
    p.fix_time.tm_min = static_cast<int>(t / 100 % 100);
    p.fix_time.tm_hour = static_cast<int>(t / 10000 % 100);
    p.fix_time.tm_mday = static_cast<int>(date / 10000);
    p.fix_time.tm_mon = static_cast<int>(date / 100 % 100) - 1;
    p.fix_time.tm_year = static_cast<int>(date % 100) + 100;
    p.has_fix_time = true;
  }
  if (has_north_south && north_south == 'S') latitude = -latitude;
  if (has_east_west && east_west == 'W') longitude = -longitude;
  if (!has_latitude || !has_longitude || !std::isfinite(latitude) || !std::isfinite(longitude)) return;
  if (std::fabs(latitude) < 1e-6 && std::fabs(longitude) < 1e-6) return;

  double speed_kmh = knots * kKmhPerKnot;
  bool has_speed = has_knots && std::isfinite(knots);
  bool course_known = has_course && std::isfinite(course);
  const bool moved = latitude != previous_latitude_ || longitude != previous_longitude_;
  if (has_previous_fix_ && moved) {
    const double lat = nmea_to_degrees(latitude);
    const double lon = nmea_to_degrees(longitude);
    const double dx = std::cos(lat * kRadiansPerDegree) * (lon - nmea_to_degrees(previous_longitude_)) * kMetresPerDegree;
    const double dy = (lat - nmea_to_degrees(previous_latitude_)) * kMetresPerDegree;
    course = 90 - std::atan2(dy, dx) * kDegreesPerRadian;
    course_known = true;
    if (has_previous_time_ && p.has_fix_time) {
      std::tm now = p.fix_time;
      std::tm before = previous_fix_time_;
      const double hours = std::difftime(timegm(&now), timegm(&before)) / 3600;
      if (hours != 0) {
        speed_kmh = std::sqrt(dx * dx + dy * dy) / hours / 1000;
        has_speed = true;
      }
    }
  }
  p.valid = true;
  p.course_deg = course;
  p.has_course = course_known;
  p.speed_kmh = speed_kmh;
  p.has_speed = has_speed;
  p.latitude = latitude;
  p.longitude = longitude;
  p.has_latitude = p.has_longitude = true;

  previous_latitude_ = latitude;
  previous_longitude_ = longitude;
  has_previous_fix_ = true;
  previous_fix_time_ = p.fix_time;
  has_previous_time_ = p.has_fix_time;
  event_raise(position, this, p);
}

void GPSFilter::parse_gga(const char* payload, uint32_t length) {
  FieldReader r(payload, length);
  double time = 0, latitude = 0, longitude = 0;
  char north_south = 0, east_west = 0;
  int32_t quality = 0, used = 0;
  const bool read = r.number(&time) && r.number(&latitude) && r.character(&north_south) && r.number(&longitude) &&
                    r.character(&east_west) && r.integer(&quality) && r.integer(&used);
  event_raise(satellites_used_count, this, read ? used : 0);
}

void GPSFilter::parse_gsv(const char* payload, uint32_t length) {
  if (length == 0) return;
  uint32_t fields = count_fields(payload, length);
  if (fields < 4) return;
  FieldReader r(payload, length);
  int32_t total = 0, number = 0, in_view = 0;
  if (!r.integer(&total)) total = 0;
  if (!r.integer(&number)) number = 0;
  if (r.integer(&in_view)) satellites_in_view_ = in_view;
  if (number == 1) collected_.clear();

  const bool last = number == total;
  int32_t groups = 4;
  if (last) {
    groups = satellites_in_view_ % 4;
    if (groups == 0) groups = 4;
  }
  const int64_t expected = 3 + 4 * static_cast<int64_t>(groups);
  if (fields == expected + 1) {
    // NMEA 4.10 appends a signal field after the groups: not part of any group.
    length = static_cast<uint32_t>(std::string_view(payload, length).rfind(','));
    fields = static_cast<uint32_t>(expected);
  }
  if (fields != expected) return;

  FieldReader groups_reader(payload, length);
  std::string_view f;
  for (int i = 0; i < 3; ++i) groups_reader.next(&f);
  for (int32_t g = 0; g < satellites_in_view_; ++g) {
    if (groups_reader.done()) break;  // nothing is read past the end of the payload
    GPSSatelliteInView s;
    s.prn = groups_reader.integer_or_zero();
    s.elevation = groups_reader.integer_or_zero();
    s.azimuth = groups_reader.integer_or_zero();
    s.snr = groups_reader.integer_or_zero();
    if (s.prn == 0) continue;
    s.has_prn = s.has_elevation = s.has_azimuth = s.has_snr = true;
    if (collected_.size() < kMaxCollectedSatellites) collected_.push_back(s);
  }
  if (!last) return;
  const int64_t count = std::clamp<int64_t>(satellites_in_view_, 0, static_cast<int64_t>(collected_.size()));
  event_raise(satellites_in_view, this, collected_.empty() ? nullptr : collected_.data(), static_cast<int32_t>(count));
}

void GPSFilter::parse_gsa(const char* payload, uint32_t length) {
  std::vector<int32_t> prns(12, kNoPrn);
  FieldReader r(payload, length);
  char mode = 0, fix = 0;
  if (r.character(&mode) && r.character(&fix)) {
    for (int32_t& prn : prns)
      if (!r.integer(&prn)) break;
  }
  event_raise(used_satellites, this, prns);
}

}  // namespace Pexlor::GPS

#include "gps/gps_filter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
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

// The index of a known talker's second letter, in the order of kTalkers.
constexpr char kTalkers[] = {'P', 'N', 'L', 'A', 'B'};
size_t talker_index(char b) {
  for (size_t i = 0; i < std::size(kTalkers); ++i)
    if (kTalkers[i] == b) return i;
  return 0;
}

// The satellite system a GSA list belongs to: the NMEA 4.10 system ID field when there is
// one (1 GPS, 2 GLONASS, 3 Galileo, 4 BeiDou, 5 QZSS, 6 NavIC), else the talker, and for the
// combined talker "GN" without the field the PRN range of its first satellite.
size_t gsa_system(char talker, int32_t system_id, int32_t first_prn) {
  if (system_id >= 1 && system_id < static_cast<int32_t>(GPSFilter::kSystems)) return static_cast<size_t>(system_id);
  switch (talker) {
    case 'P': return 1;
    case 'L': return 2;
    case 'A': return 3;
    case 'B': return 4;
    default: break;
  }
  if (first_prn >= 65 && first_prn <= 96) return 2;
  if (first_prn >= 1 && first_prn <= 64) return 1;
  return 0;
}

// An NMEA angle ddmm.mmmm (or dddmm.mmmm) that names a real place: at most `max_degrees`
// degrees and fewer than 60 minutes.
bool valid_nmea_angle(double v, double max_degrees) {
  if (!std::isfinite(v) || v < 0) return false;
  const double degrees = std::floor(v / 100);
  const double minutes = v - degrees * 100;
  return minutes < 60 && degrees + minutes / 60 <= max_degrees;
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
  uint32_t counter = 0;
  uint32_t piece = 0;  // start of the bytes not yet appended
  for (uint32_t i = 0; i < count; ++i) {
    const char c = bytes[i];
    if (c == '$') {
      // Every sentence starts with '$' and holds no other: whatever came before it on this
      // line (the tail of a binary packet, a broken sentence) is not part of it.
      std::memset(line_.data(), 0, line_length_);
      line_length_ = 0;
      counter = 1;
      piece = i;
      skip_ = false;
    } else if (c == '\r' || c == '\n') {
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
    } else if (c == '\0') {
      // No sentence holds a NUL: the line it is in is dropped, up to its end or the next '$'.
      skip_ = true;
    } else if (!skip_ && ++counter > kMaxLineLength) {
      skip_ = true;
    }
  }
  if (skip_ || piece >= count) {
    if (skip_) {
      std::memset(line_.data(), 0, line_length_);
      line_length_ = 0;
    }
    return;
  }
  if (line_length_ + (count - piece) > kMaxLineBytes) {
    // Data without line ends (a binary protocol, a wrong speed): drop it up to the next one.
    std::memset(line_.data(), 0, line_length_);
    line_length_ = 0;
    skip_ = true;
    return;
  }
  append(bytes + piece, count - piece);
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
    parse_gsv(s[2], payload, length);
  } else if (type == "GSA,") {
    if (count_fields(payload, length) >= 15) parse_gsa(s[2], payload, length);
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

  // A fix whose time, date or place is out of range is no fix: the receiver is confused, or
  // the line was garbled in a way its checksum did not catch.
  const auto t = static_cast<int64_t>(has_time && time >= 0 && time < 1e9 ? time : -1);
  const bool time_in_range = !has_time || (t >= 0 && t / 10000 < 24 && t / 100 % 100 < 60 && t % 100 <= 60);
  const bool date_in_range = !has_date || (date / 10000 >= 1 && date / 10000 <= 31 && date / 100 % 100 >= 1 &&
                                           date / 100 % 100 <= 12 && date < 1000000);
  const bool place_in_range = (!has_latitude || valid_nmea_angle(latitude, 90)) &&
                              (!has_longitude || valid_nmea_angle(longitude, 180));
  if (!has_status || status != 'A' || !time_in_range || !date_in_range || !place_in_range) {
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
  // Whole seconds (60 for a leap second).
  if (has_time && has_date) {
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

  // A negative speed or a course outside a turn is no reading.
  double speed_kmh = knots * kKmhPerKnot;
  bool has_speed = has_knots && std::isfinite(knots) && knots >= 0;
  bool course_known = has_course && std::isfinite(course) && course >= 0 && course <= 360;
  if (!has_speed) speed_kmh = 0;
  if (!course_known) course = 0;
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
  event_raise(satellites_used_count, this, read && used > 0 ? used : 0);
}

void GPSFilter::parse_gsv(char talker, const char* payload, uint32_t length) {
  if (length == 0) return;
  uint32_t fields = count_fields(payload, length);
  if (fields < 4) return;
  Talker& state = talkers_[talker_index(talker)];
  FieldReader r(payload, length);
  int32_t total = 0, number = 0, in_view = 0;
  if (!r.integer(&total) || total < 0) total = 0;
  if (!r.integer(&number) || number < 0) number = 0;
  if (r.integer(&in_view)) {
    satellites_in_view_ = std::max(in_view, 0);
    state.in_view = satellites_in_view_;
  }
  if (number == 1) state.collecting.clear();

  const bool last = number == total;
  int32_t groups = 4;
  if (last) {
    groups = state.in_view % 4;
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
  for (int32_t g = 0; g < state.in_view; ++g) {
    if (groups_reader.done()) break;  // nothing is read past the end of the payload
    GPSSatelliteInView s;
    s.prn = groups_reader.integer_or_zero();
    s.elevation = groups_reader.integer_or_zero();
    s.azimuth = groups_reader.integer_or_zero();
    s.snr = std::max(groups_reader.integer_or_zero(), 0);
    if (s.prn <= 0) continue;
    s.has_prn = s.has_elevation = s.has_azimuth = s.has_snr = true;
    if (state.collecting.size() < kMaxCollectedSatellites) state.collecting.push_back(s);
  }
  if (!last) return;
  // This talker's cycle is complete: it replaces the talker's earlier list, and the lists of
  // all talkers together are the satellites in view (a receiver of several systems sends one
  // cycle per system).
  const int64_t count = std::clamp<int64_t>(state.in_view, 0, static_cast<int64_t>(state.collecting.size()));
  state.shown.assign(state.collecting.begin(), state.collecting.begin() + count);
  merged_.clear();
  for (const Talker& each : talkers_) merged_.insert(merged_.end(), each.shown.begin(), each.shown.end());
  event_raise(satellites_in_view, this, merged_.empty() ? nullptr : merged_.data(), static_cast<int32_t>(merged_.size()));
}

void GPSFilter::parse_gsa(char talker, const char* payload, uint32_t length) {
  std::vector<int32_t> prns(12, kNoPrn);
  FieldReader r(payload, length);
  char mode = 0, fix = 0;
  if (r.character(&mode) && r.character(&fix)) {
    for (int32_t& prn : prns) {
      if (!r.integer(&prn)) break;
      if (prn <= 0) {
        prn = kNoPrn;
        break;
      }
    }
  }
  // NMEA 4.10: the system ID after the mode, fix, 12 PRN and three dilution fields.
  FieldReader id_reader(payload, length);
  std::string_view f;
  for (int i = 0; i < 17; ++i) id_reader.next(&f);
  int32_t system_id = 0;
  if (!id_reader.next(&f) || !FieldReader::parse_whole(f, &system_id)) system_id = 0;

  // Each system's list replaces that system's earlier one; the event carries the PRNs of
  // every system, in system order, padded with kNoPrn to at least 12 entries.
  used_by_system_[gsa_system(talker, system_id, prns[0])] = prns;
  std::vector<int32_t> all;
  for (const std::vector<int32_t>& list : used_by_system_) {
    for (int32_t prn : list) {
      if (prn == kNoPrn) break;
      all.push_back(prn);
    }
  }
  if (all.size() < 12) all.resize(12, kNoPrn);
  event_raise(used_satellites, this, all);
}

}  // namespace Pexlor::GPS

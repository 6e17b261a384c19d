// The records that travel through the GPS input: a satellite of the sky view, the snapshot
// of everything a receiver reported, the settings a source is built from, and the time
// constants of the sources.
//
// Type ids of the GPS family (10000-10007) are in `gps_type_ids`.
#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

#include "core/str.h"
#include "core/typed_object.h"

namespace Pexlor::GPS {

namespace gps_type_ids {
inline constexpr int32_t kDataSource = 10000;
inline constexpr int32_t kFilter = 10001;
inline constexpr int32_t kPosition = 10002;
inline constexpr int32_t kSatelliteInView = 10003;
inline constexpr int32_t kCOMDataSource = 10004;
inline constexpr int32_t kFileDataSource = 10005;
inline constexpr int32_t kMain = 10006;
inline constexpr int32_t kConfig = 10007;
}  // namespace gps_type_ids

// Number of satellite entries a position always has.
inline constexpr size_t kSatelliteSlots = 12;
// Value of a `used_prns` entry that the sentence left empty.
inline constexpr int32_t kNoPrn = 255;

// One satellite of a GSV list. A default entry knows nothing (four flags false).
class GPSSatelliteInView : public TypedObject {
 public:
  void* QueryType(int32_t id) override { return id == gps_type_ids::kSatelliteInView ? this : nullptr; }
  int32_t TypeId() const override { return gps_type_ids::kSatelliteInView; }

  bool has_prn = false;
  bool has_elevation = false;
  bool has_azimuth = false;
  bool has_snr = false;
  int32_t prn = 0;
  int32_t elevation = 0;  // degrees above the horizon
  int32_t azimuth = 0;    // degrees
  int32_t snr = 0;        // dB; 0 when the sentence left it empty

  bool complete() const { return has_prn && has_elevation && has_azimuth && has_snr; }
};

// A snapshot of what the receiver reported; every optional value has a flag beside it.
// Latitude and longitude are decimal degrees (north and east positive) in every position a
// source keeps or raises; only the filter's own position event carries them in the NMEA
// form ddmm.mmmm with the sign applied.
class GPSPosition : public TypedObject {
 public:
  GPSPosition();
  void* QueryType(int32_t id) override { return id == gps_type_ids::kPosition ? this : nullptr; }
  int32_t TypeId() const override { return gps_type_ids::kPosition; }

  // Copies what `other` carries: `valid` always; each flagged value with its flag; each
  // satellite entry of `other` with all four flags. `used_prns` is left alone.
  void MergeFrom(const GPSPosition& other);

  std::vector<GPSSatelliteInView> satellites;  // always kSatelliteSlots entries
  std::vector<int32_t> used_prns;              // the PRN fields of the last GSA sentence
  bool valid = false;                          // an RMC fix with status "A"
  double speed_kmh = 0;
  bool has_speed = false;
  double course_deg = 0;  // clockwise from north; -90 to 270 when derived from two fixes
  bool has_course = false;
  int32_t satellites_used = 0;
  bool has_satellites_used = false;
  std::tm fix_time{};  // UTC, whole seconds; weekday, day of year and DST are not set
  bool has_fix_time = false;
  double latitude = 0;
  double longitude = 0;
  bool has_latitude = false;
  bool has_longitude = false;
  int32_t satellites_in_view_count = 0;  // valid entries at the front of `satellites`
  bool has_satellites_in_view_count = false;
};

// The settings `GPSMain` builds its source from.
class GPSConfig : public TypedObject {
 public:
  void* QueryType(int32_t id) override { return id == gps_type_ids::kConfig ? this : nullptr; }
  int32_t TypeId() const override { return gps_type_ids::kConfig; }

  static constexpr int32_t kNoSource = 0;
  static constexpr int32_t kSerialPort = 2;
  static constexpr int32_t kLogFile = 3;

  int32_t source_type = kNoSource;
  sunvex::str_t port_name;  // the port's device path
  int32_t baud_rate = 4800;
  sunvex::str_t file_path;  // an NMEA log file
};

// The time constants of the sources; tests scale them down.
struct GPSTimings {
  uint32_t data_timeout_ms = 3000;  // without data this long a port counts as timed out
  uint32_t retry_pause_ms = 1000;   // between attempts to open a port, and before a reconnect
  uint32_t read_wait_ms = 1000;     // a read waits at most this long for a first byte
  uint32_t log_pace_ms = 100;       // a log file is read one block per pace
  uint32_t probe_ms = 3000;         // a port probe reads this long
};

// An NMEA coordinate (ddmm.mmmm or dddmm.mmmm, sign applied) in decimal degrees:
// 4807.038 gives 48.1173, -130.000 gives -1.5.
double nmea_to_degrees(double v);

}  // namespace Pexlor::GPS

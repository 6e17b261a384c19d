// The NMEA 0183 filter: raw bytes of a receiver's stream in, one event per understood
// sentence out.
//
// Lines end at CR or LF. A line is a sentence when it is at least 8 characters long,
// starts with "$" and a satellite-system talker ("GP" GPS, "GN" combined, "GL" GLONASS,
// "GA" Galileo, "GB" BeiDou) and, when its third character from the end is '*', the two
// hexadecimal digits after it equal the exclusive-or of every character between '$' and '*':
//
//   $GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A
//    ^^ talker, ^^^ type, then the comma-separated fields     checksum ^^
//
// Four types are understood:
//   RMC  time hhmmss.ss, status A/V, latitude ddmm.mmmm, N/S, longitude dddmm.mmmm, E/W,
//        speed in knots, course in degrees, date ddmmyy (at least 11 fields)
//        -> `position`; a fix is valid only with status A, a time and a date in range
//        (when given) and a latitude of at most 90 and a longitude of at most 180 degrees,
//        each with fewer than 60 minutes. A negative speed or a course outside 0..360 is
//        left unknown.
//   GGA  time, latitude, N/S, longitude, E/W, fix quality, satellites used, ...
//        -> `satellites_used_count` (a negative count reads as 0)
//   GSV  sentences in the cycle, this sentence's number, satellites in view, then groups of
//        PRN, elevation, azimuth, SNR (four groups, fewer in the last sentence; NMEA 4.10
//        adds one signal field at the end) -> `satellites_in_view` at the end of a cycle.
//        A receiver of several systems sends one cycle per talker ("GP", "GL", ...): each
//        talker's last complete cycle is kept, and the event carries all of them.
//   GSA  two mode fields, 12 PRN fields, dilutions (at least 15 fields; NMEA 4.10 adds the
//        system ID) -> `used_satellites`. Each system's last list is kept (the system from
//        the ID field, else the talker, else for "GN" the first PRN's range) and the event
//        carries the PRNs of all of them.
// Anything else, and every line that fails a check, is dropped without a report.
//
// A '$' always starts a new line: a sentence glued after the bytes of a binary packet is
// read. A NUL drops the line it is in (up to its end or the next '$') and nothing else.
// The filter keeps the partial line between blocks; a line over `kMaxLineBytes` (which no
// real sentence reaches) is dropped, and so is a line of more than 256 characters inside one
// block. It derives course and speed from consecutive valid fixes (see `GPSFilter::Feed`).
//
// Not thread-safe: one thread feeds it; events are raised on that thread inside `Feed`.
#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

#include "core/event.h"
#include "gps/gps_position.h"

namespace Pexlor::GPS {

class GPSFilter : public TypedObject {
 public:
  // Characters of one line inside one block beyond which the line is dropped.
  static constexpr uint32_t kMaxLineLength = 256;
  // Bytes a line may reach across blocks before it is dropped.
  static constexpr uint32_t kMaxLineBytes = 4096;
  // Satellites one GSV cycle of one talker may collect.
  static constexpr size_t kMaxCollectedSatellites = 64;
  // Talkers whose GSV cycles are kept apart ("GP", "GN", "GL", "GA", "GB").
  static constexpr size_t kTalkerCount = 5;
  // Satellites a satellites-in-view event may carry: every talker's whole cycle.
  static constexpr size_t kMaxSatellitesInView = kMaxCollectedSatellites * kTalkerCount;
  // GSA lists kept apart: unknown, then the NMEA 4.10 system IDs 1 to 6.
  static constexpr size_t kSystems = 7;

  GPSFilter();
  void* QueryType(int32_t id) override { return id == gps_type_ids::kFilter ? this : nullptr; }
  int32_t TypeId() const override { return gps_type_ids::kFilter; }

  // The PRN list of a GSA sentence: 12 entries, kNoPrn where a field was empty.
  event_t<delegate2_t<GPSFilter*, const std::vector<int32_t>&>> used_satellites;
  // The satellites of a completed GSV cycle: the first one and how many.
  event_t<delegate3_t<GPSFilter*, GPSSatelliteInView*, int32_t>> satellites_in_view;
  // An RMC fix, coordinates in the NMEA form ddmm.mmmm with sign.
  event_t<delegate2_t<GPSFilter*, const GPSPosition&>> position;
  // The GGA number of satellites used.
  event_t<delegate2_t<GPSFilter*, int32_t>> satellites_used_count;

  // Processes one received block of `count` bytes and raises the events of the sentences it
  // completes.
  void Feed(const char* bytes, uint32_t count);

  // Before a new stream: drops the partial line the stream starts with and forgets the
  // previous fix. Keeps the collected satellites and the satellites-in-view count.
  void Reset();

  // True once a line has passed the sentence checks since the last reset.
  bool sentence_seen() const { return sentence_seen_; }
  // The satellites-in-view field of the last GSV sentence.
  int32_t satellites_in_view_field() const { return satellites_in_view_; }
  // Bytes of the partial line held for the next block.
  uint32_t line_length() const { return line_length_; }
  size_t line_capacity() const { return line_.size(); }
  // Satellites held in the GSV cycles being collected, over all talkers.
  size_t collected_satellites() const {
    size_t n = 0;
    for (const Talker& t : talkers_) n += t.collecting.size();
    return n;
  }

 private:
  void append(const char* from, uint32_t n);
  void parse_nmea_sentence();
  void parse_rmc(const char* payload, uint32_t length);
  void parse_gga(const char* payload, uint32_t length);
  void parse_gsv(char talker, const char* payload, uint32_t length);
  void parse_gsa(char talker, const char* payload, uint32_t length);

  // The GSV state of one talker: the cycle being collected and the last complete one.
  struct Talker {
    int32_t in_view = 0;
    std::vector<GPSSatelliteInView> collecting;
    std::vector<GPSSatelliteInView> shown;
  };

  bool skip_ = true;
  bool sentence_seen_ = false;
  int32_t satellites_in_view_ = 0;
  bool has_previous_fix_ = false;
  double previous_longitude_ = 0;
  double previous_latitude_ = 0;
  bool has_previous_time_ = false;
  std::tm previous_fix_time_{};
  Talker talkers_[kTalkerCount];
  std::vector<GPSSatelliteInView> merged_;  // every talker's last complete list
  std::vector<int32_t> used_by_system_[kSystems];
  std::vector<char> line_;  // the line so far, always followed by a NUL
  uint32_t line_length_ = 0;
};

}  // namespace Pexlor::GPS

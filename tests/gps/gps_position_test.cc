// test-label: gps
#include "gps/gps_position.h"

#include <gtest/gtest.h>

#include "gps/gps_com_data_source.h"
#include "gps/gps_file_data_source.h"
#include "gps/gps_filter.h"
#include "gps/gps_main.h"

namespace {

using namespace Pexlor::GPS;

// Pins the value types and default settings of the GPS code without opening a receiver or a log.
// Positions are built, copied and merged, NMEA coordinates are converted by themselves, and the
// numeric type ids are asked of sources, positions and settings. The remaining tests fix which
// source settings count as usable and which time constants a new object starts with. Each test
// builds its own objects, so the tests share no state and may run in any order.
TEST(GPSPosition, DefaultsAndDeepCopies) {
  GPSPosition p;
  ASSERT_EQ(p.satellites.size(), 12u);
  for (const GPSSatelliteInView& s : p.satellites) {
    EXPECT_FALSE(s.has_prn || s.has_elevation || s.has_azimuth || s.has_snr);
  }
  EXPECT_TRUE(p.used_prns.empty());
  EXPECT_FALSE(p.valid || p.has_speed || p.has_course || p.has_satellites_used || p.has_fix_time ||
               p.has_latitude || p.has_longitude || p.has_satellites_in_view_count);

  GPSPosition copy = p;
  copy.satellites[0].prn = 7;
  copy.used_prns.push_back(3);
  EXPECT_EQ(p.satellites[0].prn, 0);
  EXPECT_TRUE(p.used_prns.empty());
}

// A merge is judged per field: `valid` is taken from the other position whatever it holds, while
// the flagged scalars change only where the other's `has_` flag is set.
TEST(GPSPosition, MergeFrom) {
  GPSPosition target;
  target.valid = true;
  target.latitude = 48.1173;
  target.longitude = 11.5167;
  target.has_latitude = target.has_longitude = true;
  target.used_prns = {1, 2};
  target.satellites[3].prn = 9;
  // Entry 3 starts complete, so the later merge with an incomplete entry 3 has something to lose.
  target.satellites[3].has_prn = target.satellites[3].has_elevation = target.satellites[3].has_azimuth =
      target.satellites[3].has_snr = true;

  GPSPosition invalid;  // only `valid` = false
  target.MergeFrom(invalid);
  EXPECT_FALSE(target.valid);
  EXPECT_TRUE(target.has_latitude && target.has_longitude);
  EXPECT_DOUBLE_EQ(target.latitude, 48.1173);
  // An empty list in the other position does not clear the target's list.
  EXPECT_EQ(target.used_prns, (std::vector<int32_t>{1, 2}));

  GPSPosition other;
  other.valid = true;
  other.speed_kmh = 12;
  other.has_speed = true;
  other.satellites_in_view_count = 5;
  other.has_satellites_in_view_count = true;
  other.used_prns = {7};
  // Three of four flags: the target's entry stays.
  other.satellites[3].prn = 20;
  other.satellites[3].has_prn = other.satellites[3].has_elevation = other.satellites[3].has_azimuth = true;
  // All four: replaced.
  other.satellites[4].prn = 21;
  other.satellites[4].has_prn = other.satellites[4].has_elevation = other.satellites[4].has_azimuth =
      other.satellites[4].has_snr = true;
  target.MergeFrom(other);
  EXPECT_TRUE(target.valid);
  EXPECT_TRUE(target.has_speed);
  EXPECT_DOUBLE_EQ(target.speed_kmh, 12);
  EXPECT_EQ(target.satellites_in_view_count, 5);
  EXPECT_EQ(target.satellites[3].prn, 9);
  EXPECT_EQ(target.satellites[4].prn, 21);
  // The other's {7} neither replaces nor extends a list the target already has.
  EXPECT_EQ(target.used_prns, (std::vector<int32_t>{1, 2}));
  EXPECT_DOUBLE_EQ(target.latitude, 48.1173);
}

TEST(GPSPosition, NmeaCoordinatesToDegrees) {
  // The last two digits before the point begin the minutes: 4807.038 is 48 degrees and 7.038
  // minutes, so 48 + 7.038 / 60 = 48.1173.
  EXPECT_NEAR(nmea_to_degrees(4807.038), 48.1173, 1e-12);
  // The sign covers degrees and minutes together: -130 is 1 degree 30 minutes, negated to -1.5,
  // not -1 + 0.5.
  EXPECT_DOUBLE_EQ(nmea_to_degrees(-130.000), -1.5);
  EXPECT_NEAR(nmea_to_degrees(-14507.36), -145.122666666667, 1e-9);
  EXPECT_DOUBLE_EQ(nmea_to_degrees(0.0), 0.0);
}

TEST(GPSTypes, TypeIdsAndQueries) {
  GPSCOMDataSource serial(sunvex::str_t(u"/dev/null-port"), 4800);
  EXPECT_EQ(serial.QueryType(10000), &serial);
  EXPECT_EQ(serial.QueryType(10004), &serial);
  // A source answers to the shared source id 10000 and to its own id, but not to another type's.
  EXPECT_EQ(serial.QueryType(10002), nullptr);
  EXPECT_EQ(serial.TypeId(), 10004);
  GPSFileDataSource file(sunvex::str_t(u"/tmp/none.nmea"));
  EXPECT_EQ(file.QueryType(10000), &file);
  EXPECT_EQ(file.QueryType(10005), &file);
  EXPECT_EQ(file.QueryType(10004), nullptr);
  GPSDataSource base;
  EXPECT_EQ(base.QueryType(10000), &base);
  EXPECT_FALSE(base.Probe(sunvex::str_t(u"/dev/ttyUSB0"), 4800, nullptr));
  EXPECT_FALSE(base.GetPosition().has_latitude);

  GPSFilter filter;
  GPSPosition position;
  GPSSatelliteInView satellite;
  GPSMain main;
  GPSConfig config;
  const std::pair<TypedObject*, int32_t> own[] = {
      {&filter, 10001}, {&position, 10002}, {&satellite, 10003}, {&main, 10006}, {&config, 10007}};
  for (const auto& [object, id] : own) {
    EXPECT_EQ(object->TypeId(), id);
    EXPECT_EQ(object->QueryType(id), object);
    // These five are not data sources, so the shared source id must give null.
    EXPECT_EQ(object->QueryType(10000), nullptr);
  }
}

TEST(GPSConfig, DefaultsAndUsableSettings) {
  GPSMain main;
  EXPECT_EQ(main.config.source_type, 0);
  EXPECT_EQ(main.config.baud_rate, 4800);
  EXPECT_TRUE(main.config.port_name.empty());
  EXPECT_TRUE(main.config.file_path.empty());
  struct Case {
    int32_t type;
    const char16_t* port;
    const char16_t* path;
    bool usable;
  };
  // Type 2 needs a port and type 3 a path; the other text does not help. Types 0 and 1 stay
  // unusable even with both filled in.
  const Case cases[] = {
      {0, u"/dev/ttyUSB0", u"log.nmea", false}, {2, u"", u"log.nmea", false}, {2, u"/dev/ttyUSB0", u"", true},
      {3, u"/dev/ttyUSB0", u"", false},         {3, u"", u"log.nmea", true},  {1, u"/dev/ttyUSB0", u"x", false},
  };
  // One object serves all cases, so each round sets all three fields and leaves nothing from the
  // case before.
  for (const Case& c : cases) {
    main.config.source_type = c.type;
    main.config.port_name = c.port;
    main.config.file_path = c.path;
    EXPECT_EQ(main.HasSourceSettings(), c.usable) << c.type;
  }
}

TEST(GPSTimings, DefaultsAreTheReceiverTimes) {
  const GPSTimings t;
  EXPECT_EQ(t.data_timeout_ms, 3000u);
  EXPECT_EQ(t.retry_pause_ms, 1000u);
  EXPECT_EQ(t.read_wait_ms, 1000u);
  EXPECT_EQ(t.log_pace_ms, 100u);
  EXPECT_EQ(t.probe_ms, 3000u);
  GPSMain main;
  EXPECT_EQ(main.timings.data_timeout_ms, 3000u);
  GPSCOMDataSource serial(sunvex::str_t(u"/dev/ttyUSB0"), 9600);
  EXPECT_EQ(serial.timings().probe_ms, 3000u);
  EXPECT_EQ(serial.path(), "/dev/ttyUSB0");
  EXPECT_EQ(serial.baud_rate(), 9600);
}

}  // namespace

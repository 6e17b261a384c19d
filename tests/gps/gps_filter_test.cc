// test-label: gps
#include "gps/gps_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "gps/gps_position.h"
#include "gps_test_support.h"

namespace {

using Pexlor::GPS::GPSFilter;
using Pexlor::GPS::GPSPosition;
using Pexlor::GPS::GPSSatelliteInView;
using gps_test::nmea;

// A filter whose events are recorded; the partial first line a stream starts with is
// already behind it.
class Harness {
 public:
  Harness() {
    event_subscribe(filter.used_satellites, make_member_delegate(this, &Harness::OnUsed));
    event_subscribe(filter.satellites_in_view, make_member_delegate(this, &Harness::OnInView));
    event_subscribe(filter.position, make_member_delegate(this, &Harness::OnPosition));
    event_subscribe(filter.satellites_used_count, make_member_delegate(this, &Harness::OnUsedCount));
    Feed("\r\n");
  }
  void Feed(const std::string& bytes) { filter.Feed(bytes.data(), static_cast<uint32_t>(bytes.size())); }
  size_t events() const { return used.size() + in_view.size() + positions.size() + used_counts.size(); }

  void OnUsed(GPSFilter*, const std::vector<int32_t>& prns) { used.push_back(prns); }
  // The event passes a pointer and a count; the satellites are copied into a vector so that a test
  // can look at them after Feed returns.
  void OnInView(GPSFilter*, GPSSatelliteInView* first, int32_t count) {
    in_view.emplace_back(first, first + count);
  }
  void OnPosition(GPSFilter*, const GPSPosition& p) { positions.push_back(p); }
  void OnUsedCount(GPSFilter*, int32_t n) { used_counts.push_back(n); }

  GPSFilter filter;
  std::vector<std::vector<int32_t>> used;
  std::vector<std::vector<GPSSatelliteInView>> in_view;
  std::vector<GPSPosition> positions;
  std::vector<int32_t> used_counts;
};

const char kGga[] = "GPGGA,123520,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";

TEST(GPSFilter, ChecksumRules) {
  const std::string good = nmea(kGga);
  std::string wrong = good;
  // The line ends in two checksum digits, CR and LF, so size() - 3 is the second digit. Swapping
  // between '0' and '1' changes it whatever it was.
  wrong[wrong.size() - 3] = wrong[wrong.size() - 3] == '0' ? '1' : '0';
  std::string lower = good;  // checksum 4D
  lower[lower.size() - 3] = 'd';
  const std::string bare = std::string("$") + kGga + "\r\n";
  std::string bad_digit = good;
  bad_digit[bad_digit.size() - 3] = 'G';
  struct Case {
    const char* name;
    std::string line;
    bool accepted;
  };
  const Case cases[] = {
      {"correct checksum", good, true},
      {"wrong checksum", wrong, false},
      {"lower-case hex", lower, true},
      {"no checksum", bare, true},
      {"not a hex digit", bad_digit, false},
  };
  for (const Case& c : cases) {
    Harness h;
    h.Feed(c.line);
    EXPECT_EQ(h.filter.sentence_seen(), c.accepted) << c.name;
    if (c.accepted) {
      ASSERT_EQ(h.used_counts.size(), 1u) << c.name;
      EXPECT_EQ(h.used_counts[0], 8) << c.name;
    } else {
      EXPECT_EQ(h.events(), 0u) << c.name;
    }
  }
}

TEST(GPSFilter, TalkersAndShortLines) {
  struct Case {
    const char* name;
    std::string line;
    size_t events;
  };
  // The rejected RMC has 9 commas, where the shortest accepted RMC in these tests has 11. The
  // rejected GSA has two mode fields and 11 satellite slots, one less than the 12 slots of a GSA
  // list.
  const Case cases[] = {
      {"GPRMC", nmea("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"), 1},
      {"GNRMC", nmea("GNRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"), 1},
      {"GNGGA", nmea("GNGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"), 1},
      {"GLGSV", nmea("GLGSV,1,1,01,65,45,100,40"), 1},
      {"GBGSA", nmea("GBGSA,A,3,04,05,,,,,,,,,,,2.5,1.3,2.1"), 1},
      {"another talker", nmea("IIRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"), 0},
      {"no dollar", "GPGGA,1,2,3,4,5,6,7\r\n", 0},
      {"7 characters", "$GPGGA,\r\n", 0},
      {"RMC with 9 commas", nmea("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394"), 0},
      {"GSA with 13 fields", nmea("GPGSA,A,3,04,05,,,,,,,,,"), 0},
      {"an unknown type", nmea("GPZDA,201530.00,04,07,2002,00,00"), 0},
  };
  for (const Case& c : cases) {
    Harness h;
    h.Feed(c.line);
    EXPECT_EQ(h.events(), c.events) << c.name;
  }
  Harness h;
  h.Feed(nmea("GNRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"));
  ASSERT_EQ(h.positions.size(), 1u);
  EXPECT_TRUE(h.positions[0].valid);
  // The filter keeps the sentence's own form, degrees * 100 + minutes: 4807.038 is 48 degrees
  // 7.038 minutes. Turning it into decimal degrees is left to the code behind the filter.
  EXPECT_DOUBLE_EQ(h.positions[0].latitude, 4807.038);
  EXPECT_DOUBLE_EQ(h.positions[0].longitude, 1131.0);
  // The trailing comma matters: it gives the second satellite an empty SNR field, so the sentence
  // has 3 + 2 * 4 = 11 fields. An empty SNR reads as 0 and still counts as known.
  h.Feed(nmea("GLGSV,1,1,02,65,45,100,40,66,10,200,"));
  ASSERT_EQ(h.in_view.size(), 1u);
  ASSERT_EQ(h.in_view[0].size(), 2u);
  EXPECT_EQ(h.in_view[0][1].prn, 66);
  EXPECT_EQ(h.in_view[0][1].snr, 0);
  EXPECT_TRUE(h.in_view[0][1].has_snr);
}

TEST(GPSFilter, RmcFixTimeAndHemispheres) {
  Harness h;
  h.Feed(nmea("GPRMC,081836.75,A,3751.65,S,14507.36,W,000.0,360.0,230394,011.8,E"));
  ASSERT_EQ(h.positions.size(), 1u);
  const GPSPosition& p = h.positions[0];
  EXPECT_TRUE(p.valid);
  EXPECT_DOUBLE_EQ(p.latitude, -3751.65);
  EXPECT_DOUBLE_EQ(p.longitude, -14507.36);
  ASSERT_TRUE(p.has_fix_time);
  EXPECT_EQ(p.fix_time.tm_sec, 36);
  EXPECT_EQ(p.fix_time.tm_min, 18);
  EXPECT_EQ(p.fix_time.tm_hour, 8);
  EXPECT_EQ(p.fix_time.tm_mday, 23);
  // fix_time follows struct tm: months count from 0, so March is 2, and years from 1900. The
  // two-digit year is taken as 20xx, so 94 gives 2094 - 1900 = 194.
  EXPECT_EQ(p.fix_time.tm_mon, 2);
  EXPECT_EQ(p.fix_time.tm_year, 194);
  // A speed of 0 is a known speed; has_speed tells it apart from an empty field. The course of 360
  // is kept as it is and not folded to 0.
  EXPECT_TRUE(p.has_speed);
  EXPECT_DOUBLE_EQ(p.speed_kmh, 0);
  EXPECT_TRUE(p.has_course);
  EXPECT_DOUBLE_EQ(p.course_deg, 360);

  // Empty speed and course fields leave both unknown.
  Harness empty;
  empty.Feed(nmea("GPRMC,081836,A,3751.65,S,14507.36,W,,,230394,,"));
  ASSERT_EQ(empty.positions.size(), 1u);
  EXPECT_FALSE(empty.positions[0].has_speed);
  EXPECT_FALSE(empty.positions[0].has_course);
  EXPECT_TRUE(empty.positions[0].has_latitude);

  // A fix at 0, 0 (a receiver's "nothing yet") raises nothing.
  Harness zero;
  zero.Feed(nmea("GPRMC,081836,A,0000.000,N,00000.000,E,0.0,0.0,230394,,"));
  EXPECT_EQ(zero.events(), 0u);
}

TEST(GPSFilter, InvalidFixKeepsTheLastValidCoordinates) {
  Harness h;
  h.Feed(nmea("GPRMC,120000,V,,,,,,,230394,,"));
  ASSERT_EQ(h.positions.size(), 1u);
  EXPECT_FALSE(h.positions[0].valid);
  EXPECT_FALSE(h.positions[0].has_latitude);
  EXPECT_FALSE(h.positions[0].has_longitude);

  h.Feed(nmea("GPRMC,120001,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"));
  h.Feed(nmea("GPRMC,120002,V,,,,,,,230394,,"));
  // A receiver without a fix may leave even the time empty.
  h.Feed(nmea("GPRMC,,V,,,,,,,,,,N"));
  ASSERT_EQ(h.positions.size(), 4u);
  // Positions 2 and 3 come from the two void sentences after the valid one. They carry the
  // coordinates of position 1 while valid is false, so a caller has to test valid before taking
  // them as current.
  for (size_t i : {2u, 3u}) {
    const GPSPosition& p = h.positions[i];
    EXPECT_FALSE(p.valid);
    ASSERT_TRUE(p.has_latitude && p.has_longitude);
    EXPECT_DOUBLE_EQ(p.latitude, 4807.038);
    EXPECT_DOUBLE_EQ(p.longitude, 1131.0);
  }
}

TEST(GPSFilter, DerivesCourseAndSpeedFromConsecutiveFixes) {
  Harness h;
  // All three sentences claim 10 knots at 45 degrees, so a result that differs from that must have
  // been derived from two fixes.
  h.Feed(nmea("GPRMC,120000,A,4807.000,N,01131.000,E,010.0,045.0,230394,,"));
  // Same place: the sentence's own course and speed stay.
  h.Feed(nmea("GPRMC,120001,A,4807.000,N,01131.000,E,010.0,045.0,230394,,"));
  // 0.001 degrees (0.06 minutes) north, one second later: 111.1 m in one second.
  h.Feed(nmea("GPRMC,120002,A,4807.060,N,01131.000,E,010.0,045.0,230394,,"));
  ASSERT_EQ(h.positions.size(), 3u);
  EXPECT_DOUBLE_EQ(h.positions[1].course_deg, 45.0);
  // 10 knots * 1.852 = 18.52 km/h, from the sentence itself: with no distance covered there is no
  // direction to derive.
  EXPECT_DOUBLE_EQ(h.positions[1].speed_kmh, 18.52);
  EXPECT_NEAR(h.positions[2].course_deg, 0.0, 1e-6);
  // 111.1 m in one second * 3.6 = 399.96 km/h, which replaces the 18.52 km/h the sentence claims.
  EXPECT_NEAR(h.positions[2].speed_kmh, 399.96, 1e-3);

  // Due west across midnight (the date moves on): the course comes out as -90.
  Harness w;
  // On the equator a degree of longitude is as long as one of latitude, so the same 111.1 m
  // applies. The move from 1.000 to 0.940 minutes east is 0.001 degrees and takes two seconds,
  // 199.98 km/h. Taking the time of day without the date would make the interval negative.
  w.Feed(nmea("GPRMC,235959,A,0000.000,N,00001.000,E,0,0,310394,,"));
  w.Feed(nmea("GPRMC,000001,A,0000.000,N,00000.940,E,0,0,010494,,"));
  ASSERT_EQ(w.positions.size(), 2u);
  EXPECT_NEAR(w.positions[1].course_deg, -90.0, 1e-6);
  // 0.001 degrees in two seconds across the date change.
  EXPECT_NEAR(w.positions[1].speed_kmh, 111.1 / 2 * 3.6, 1e-3);
}

int count_fields(const std::string& sentence) {
  const size_t star = sentence.find('*');
  // Starts after the 7 characters of "$GPGSV," and ends at the '*', so neither the type nor the
  // checksum is counted. There is one field more than there are commas between. The sentence must
  // have a '*'.
  return static_cast<int>(std::count(sentence.begin() + 7, sentence.begin() + static_cast<long>(star), ',')) + 1;
}

TEST(GPSFilter, SatelliteCycles) {
  Harness h;
  const std::string cycle[] = {
      nmea("GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00"),
      nmea("GPGSV,3,2,11,14,25,170,00,16,57,208,39,18,67,296,40,19,40,246,00"),
      nmea("GPGSV,3,3,11,22,42,067,42,24,14,311,43,27,05,244,00"),
  };
  // A GSV sentence has three header fields and four for each satellite: 3 + 4 * 4 = 19 for the
  // full ones and 3 + 3 * 4 = 15 for the last.
  const int fields[] = {19, 19, 15};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(count_fields(cycle[i]), fields[i]);
    h.Feed(cycle[i]);
    // The list is raised once, when sentence 3 of 3 is in; the first two collect 4 + 4 satellites
    // and raise nothing.
    EXPECT_EQ(h.in_view.size(), i == 2 ? 1u : 0u);
  }
  ASSERT_EQ(h.in_view[0].size(), 11u);
  EXPECT_EQ(h.in_view[0][0].prn, 3);
  EXPECT_EQ(h.in_view[0][10].prn, 27);
  EXPECT_EQ(h.in_view[0][10].azimuth, 244);
  EXPECT_EQ(h.filter.satellites_in_view_field(), 11);

  // A sentence 1 of 1 with nothing in view (4 fields of the 19 expected) clears the list and
  // raises nothing.
  h.Feed(nmea("GPGSV,1,1,00,"));
  EXPECT_EQ(h.in_view.size(), 1u);
  EXPECT_EQ(h.filter.collected_satellites(), 0u);

  // The NMEA 4.10 form ends with a signal field: the same satellites.
  Harness signal;
  // The header announces 02 satellites, which need 3 + 2 * 4 = 11 fields. The twelfth is the
  // signal field and must not be taken for the start of a third satellite.
  signal.Feed(nmea("GPGSV,1,1,02,10,45,100,40,11,30,200,35,1"));
  ASSERT_EQ(signal.in_view.size(), 1u);
  ASSERT_EQ(signal.in_view[0].size(), 2u);
  EXPECT_EQ(signal.in_view[0][1].snr, 35);

  // A wrong number of fields ends the sentence.
  Harness wrong;
  // 10 fields where two satellites need 11: the last SNR is absent together with its comma. An
  // empty SNR that keeps its comma would be accepted.
  wrong.Feed(nmea("GPGSV,1,1,02,10,45,100,40,11,30,200"));
  EXPECT_TRUE(wrong.in_view.empty());

  // Sentences that never start a cycle cannot grow the list without end.
  Harness endless;
  // Sentence 2 of 9 neither starts the list afresh nor completes the cycle, so 40 sentences offer
  // 40 * 4 = 160 satellites to one list, and the cap has to stop it.
  for (int i = 0; i < 40; ++i) endless.Feed(nmea("GPGSV,9,2,40,10,45,100,40,11,30,200,35,12,1,2,3,13,4,5,6"));
  EXPECT_EQ(endless.filter.collected_satellites(), GPSFilter::kMaxCollectedSatellites);
}

TEST(GPSFilter, GsaFillsEmptyFieldsWith255) {
  Harness h;
  h.Feed(nmea("GPGSA,A,3,04,05,,,,,,,,,,,2.5,1.3,2.1"));
  ASSERT_EQ(h.used.size(), 1u);
  const std::vector<int32_t> expected = {4, 5, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
  EXPECT_EQ(h.used[0], expected);
  // Reading stops at the first empty field.
  h.Feed(nmea("GPGSA,A,3,04,,06,,,,,,,,,,2.5,1.3,2.1"));
  ASSERT_EQ(h.used.size(), 2u);
  EXPECT_EQ(h.used[1][0], 4);
  // 06 stands in this slot of the sentence, but behind the empty field, so it is not read.
  EXPECT_EQ(h.used[1][2], 255);
}

TEST(GPSFilter, LinesAcrossBlocks) {
  Harness h;
  const std::string gga = nmea(kGga, false);
  const std::string next = nmea("GPGSA,A,3,04,05,,,,,,,,,,,2.5,1.3,2.1");
  h.Feed(gga + "\r");
  // CR alone ends the line, so the sentence is read without waiting for the LF.
  EXPECT_EQ(h.used_counts.size(), 1u);
  h.Feed(std::string("\n") + next.substr(0, 4));
  EXPECT_EQ(h.used_counts.size(), 1u);
  // The LF that opened this block ended an empty line and left nothing behind; just the four
  // characters "$GPG" are held for the next Feed.
  EXPECT_EQ(h.filter.line_length(), 4u);
  h.Feed(next.substr(4));
  EXPECT_EQ(h.used.size(), 1u);

  // After a reset the stream's first, partial line is dropped.
  h.filter.Reset();
  h.Feed(gga.substr(10) + "\r\n" + gga + "\r\n");
  // One count came before the reset, so the whole sentence adds the second. gga.substr(10) starts
  // in the middle of a sentence and adds none.
  EXPECT_EQ(h.used_counts.size(), 2u);

  // A NUL between sentences spoils nothing; one inside a sentence spoils that sentence only.
  Harness nul;
  std::string with_nul = nmea(kGga) + std::string(1, '\0') + nmea(kGga);
  nul.filter.Feed(with_nul.data(), static_cast<uint32_t>(with_nul.size()));
  EXPECT_EQ(nul.used_counts.size(), 2u);
  std::string inside = nmea(kGga);
  // Index 12 is the last digit of the time in "$GPGGA,123520". The damaged sentence adds nothing,
  // and the whole one after it brings the count from 2 to 3.
  inside[12] = '\0';
  inside += nmea(kGga);
  nul.filter.Feed(inside.data(), static_cast<uint32_t>(inside.size()));
  EXPECT_EQ(nul.used_counts.size(), 3u);

  // More than 256 characters inside one block: the line is dropped up to its end.
  Harness longline;
  // 6 + 300 characters pass the limit of 256. The sentence that follows in the same block has to
  // be read, so dropping must end at the CR LF and not at the end of the block.
  longline.Feed(std::string("$GPGGA") + std::string(300, 'x') + "\r\n" + nmea(kGga));
  EXPECT_EQ(longline.used_counts.size(), 1u);
}

TEST(GPSFilter, DataWithoutLineEndsStaysUnderTheCap) {
  Harness h;
  const std::string block(1024, 'A');
  // 1024 blocks of 1024 bytes make 1 MiB with no line end. The capacity is checked after each
  // block, because a buffer that grew and was later released would pass a check made at the end.
  for (int i = 0; i < 1024; ++i) {
    h.Feed(block);
    ASSERT_LE(h.filter.line_capacity(), GPSFilter::kMaxLineBytes + 1);
  }
  EXPECT_EQ(h.filter.line_length(), 0u);
  // The next line end ends the dropped data; sentences after it are read again.
  h.Feed(std::string("AAAA\r\n") + nmea(kGga));
  EXPECT_EQ(h.used_counts.size(), 1u);
}

// A receiver that sends binary navigation packets between its sentences on one port: each
// sentence is read, whatever binary bytes (NULs, stray text, no line end) stand before it.
TEST(GPSFilter, SentencesBetweenBinaryPacketsAreRead) {
  const std::string stream = gps_test::mixed_receiver_seconds(300);
  struct Case {
    const char* name;
    size_t block;  // bytes per Feed
  };
  // Small blocks cut sentences at many places, with 1-byte blocks even between CR and LF. The
  // results must be the same for each size, so what the filter knows of an unfinished line has to
  // survive from one Feed to the next.
  const Case cases[] = {{"one block", 0}, {"256-byte blocks", 256}, {"7-byte blocks", 7}, {"1-byte blocks", 1}};
  for (const Case& c : cases) {
    Harness h;
    const size_t block = c.block == 0 ? stream.size() : c.block;
    for (size_t at = 0; at < stream.size(); at += block) h.Feed(stream.substr(at, block));
    size_t valid = 0;
    for (const GPSPosition& p : h.positions) valid += p.valid ? 1 : 0;
    EXPECT_EQ(valid, 300u) << c.name;
    EXPECT_EQ(h.used_counts.size(), 300u) << c.name;
  }
}

// One epoch of a receiver of three systems: a GSV cycle per talker, a GSA per system (with
// and without the NMEA 4.10 system ID field).
TEST(GPSFilter, MultiSystemEpochMergesTalkersAndSystems) {
  struct Case {
    const char* name;
    std::vector<std::string> gsa;
  };
  // The GN sentences share one talker for three systems, so the last field (1, 2, 3) tells their
  // lists apart. In the second case that field is absent and the talkers GP, GL and GA do it.
  const Case cases[] = {
      {"system ID field",
       {nmea("GNGSA,A,3,04,05,09,12,,,,,,,,,1.5,0.9,1.2,1"), nmea("GNGSA,A,3,65,66,,,,,,,,,,,1.5,0.9,1.2,2"),
        nmea("GNGSA,A,3,11,12,,,,,,,,,,,1.5,0.9,1.2,3")}},
      {"talkers", {nmea("GPGSA,A,3,04,05,09,12,,,,,,,,,1.5,0.9,1.2"), nmea("GLGSA,A,3,65,66,,,,,,,,,,,1.5,0.9,1.2"),
                   nmea("GAGSA,A,3,11,12,,,,,,,,,,,1.5,0.9,1.2")}},
  };
  for (const Case& c : cases) {
    Harness h;
    h.Feed(nmea("GPGSV,2,1,06,04,45,100,40,05,30,200,35,09,10,300,30,12,60,50,44"));
    h.Feed(nmea("GPGSV,2,2,06,17,05,20,0,19,15,90,20"));
    h.Feed(nmea("GLGSV,1,1,04,65,45,100,40,66,30,200,35,67,10,300,30,68,60,50,44"));
    h.Feed(nmea("GAGSV,1,1,02,11,45,100,40,12,30,200,35"));
    for (const std::string& gsa : c.gsa) h.Feed(gsa);
    ASSERT_EQ(h.in_view.size(), 3u) << c.name;
    // Three finished cycles raise three events, and the last has the merged list: 6 GP + 4 GL + 2
    // GA = 12 satellites.
    EXPECT_EQ(h.in_view.back().size(), 12u) << c.name;
    EXPECT_EQ(h.in_view.back().front().prn, 4) << c.name;
    EXPECT_EQ(h.in_view.back().back().prn, 12) << c.name;
    ASSERT_EQ(h.used.size(), 3u) << c.name;
    // 12 stands twice because two systems each use a satellite of that number, so equal numbers
    // must not be merged across systems. The 4 + 2 + 2 numbers leave four slots for the filler
    // 255.
    const std::vector<int32_t> used = {4, 5, 9, 12, 65, 66, 11, 12, 255, 255, 255, 255};
    EXPECT_EQ(h.used.back(), used) << c.name;

    // The next epoch replaces each talker's and each system's list, not the others'.
    h.Feed(nmea("GLGSV,1,1,01,70,45,100,40"));
    // The GL list goes from 4 satellites to 1 while GP and GA keep theirs: 6 + 1 + 2 = 9.
    EXPECT_EQ(h.in_view.back().size(), 9u) << c.name;
    // The same sentence again replaces its system's list with equal numbers, so the result does
    // not change; appending would show 4, 5, 9, 12 twice.
    h.Feed(c.gsa[0]);
    EXPECT_EQ(h.used.back(), used) << c.name;
  }
}

TEST(GPSFilter, ImpossibleFixesAreNotValid) {
  struct Case {
    const char* name;
    const char* rmc;
    bool valid;
  };
  // The limits include the last value that can occur: 90 degrees of latitude and second 60 pass,
  // while minute 60 of a coordinate and hour 24 do not.
  const Case cases[] = {
      {"a real fix", "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W", true},
      {"latitude 1e306", "GPRMC,123519,A,1e306,N,01131.000,E,022.4,084.4,230394,003.1,W", false},
      {"latitude 100 degrees", "GPRMC,123519,A,10000.67,N,01131.000,E,022.4,084.4,230394,,", false},
      {"latitude 90 degrees", "GPRMC,123519,A,9000.00,N,01131.000,E,022.4,084.4,230394,,", true},
      {"latitude minutes 60", "GPRMC,123519,A,4860.000,N,01131.000,E,022.4,084.4,230394,,", false},
      {"longitude 1000 degrees", "GPRMC,123519,A,4807.038,N,100000.67,E,022.4,084.4,230394,,", false},
      {"longitude 181 degrees", "GPRMC,123519,A,4807.038,N,18100.000,E,022.4,084.4,230394,,", false},
      {"longitude minutes 75", "GPRMC,123519,A,4807.038,N,01175.000,E,022.4,084.4,230394,,", false},
      {"negative latitude field", "GPRMC,123519,A,-4807.038,N,01131.000,E,022.4,084.4,230394,,", false},
      {"time 99:99:99", "GPRMC,999999,A,4807.038,N,01131.000,E,022.4,084.4,230394,,", false},
      {"time 24:00:00", "GPRMC,240000,A,4807.038,N,01131.000,E,022.4,084.4,230394,,", false},
      {"negative time", "GPRMC,-123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,,", false},
      {"time of 10 digits", "GPRMC,1235190000,A,4807.038,N,01131.000,E,022.4,084.4,230394,,", false},
      {"leap second", "GPRMC,235960,A,4807.038,N,01131.000,E,022.4,084.4,311216,,", true},
      {"date day 32", "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,320394,,", false},
      {"date month 13", "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,231394,,", false},
      {"date day 0", "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,000394,,", false},
  };
  for (const Case& c : cases) {
    Harness h;
    h.Feed(nmea(c.rmc));
    // An impossible fix is still raised, marked not valid, rather than dropped like a fix at 0, 0.
    ASSERT_EQ(h.positions.size(), 1u) << c.name;
    EXPECT_EQ(h.positions[0].valid, c.valid) << c.name;
  }

  // A negative speed or a course beyond a turn is left unknown; the fix stays valid.
  Harness h;
  h.Feed(nmea("GPRMC,123519,A,4807.038,N,01131.000,E,-22.4,400.0,230394,,"));
  ASSERT_EQ(h.positions.size(), 1u);
  EXPECT_TRUE(h.positions[0].valid);
  EXPECT_FALSE(h.positions[0].has_speed);
  EXPECT_FALSE(h.positions[0].has_course);

  // Negative counts read as 0.
  Harness counts;
  counts.Feed(nmea("GPGGA,123520,4807.038,N,01131.000,E,1,-8,0.9,545.4,M,46.9,M,,"));
  ASSERT_EQ(counts.used_counts.size(), 1u);
  EXPECT_EQ(counts.used_counts[0], 0);
  counts.Feed(nmea("GPGSV,1,1,-3,10,45,100,40"));
  EXPECT_EQ(counts.filter.satellites_in_view_field(), 0);
  // Either outcome is accepted: no event, or an event with an empty list. The satellite in the
  // sentence must not appear, since its count reads as 0.
  EXPECT_TRUE(counts.in_view.empty() || counts.in_view.back().empty());
  counts.Feed(nmea("GPGSA,A,3,-4,05,,,,,,,,,,,2.5,1.3,2.1"));
  ASSERT_EQ(counts.used.size(), 1u);
  // A negative satellite number leaves the filler in its slot.
  EXPECT_EQ(counts.used[0][0], 255);
}

}  // namespace

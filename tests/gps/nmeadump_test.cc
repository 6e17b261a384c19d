// test-label: gps
// The NMEA log printer, run for real on a log the test writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "gps_test_support.h"
#include "tests/support/tool_run.h"

namespace {

using gps_test::nmea;

// Writes a log with good, damaged and unterminated sentences, then checks the tool's printed
// events, exit codes and error text.
TEST(Nmeadump, PrintsEveryEventOfALog) {
  char pattern[] = "/tmp/nmeadump_XXXXXX";
  const int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const std::string log = pattern;
  {
    std::ofstream out(log, std::ios::binary);
    // The garbage sentence carries a checksum that does not match its characters and must print
    // nothing. The last sentence has no line end, so its event appears only if the tool also
    // handles what remains at the end of the file.
    out << nmea("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W")
        << nmea("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,")
        << nmea("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1") << "$GPGGA,garbage*00\r\n"
        << nmea("GPGSV,1,1,02,10,45,100,40,11,30,200,") << nmea("GPRMC,123520,V,,,,,,,230394,,", false);
  }
  const auto r = testsupport::run_tool(std::string(NMEADUMP_PATH) + " " + testsupport::shell_quoted(log), log + ".err");
  EXPECT_EQ(r.status, 0) << r.err;
  // Speed is 22.4 knots * 1.852 = 41.48 km/h. Satellite 11 has a blank last field, printed as 0.
  // The closing invalid fix still shows the earlier coordinates.
  EXPECT_EQ(r.out,
            "position 2094-03-23T12:35:19Z valid lat 48.117300 lon 11.516667 speed 41.48 km/h course 84.4\n"
            "satellites_used_count 8\n"
            "used_satellites 4 5 - - - - - - - - - -\n"
            "satellites_in_view 2: 10/45/100/40 11/30/200/0\n"
            "position invalid lat 48.117300 lon 11.516667\n");

  const auto missing = testsupport::run_tool(std::string(NMEADUMP_PATH) + " /tmp/nmeadump-no-such-log", log + ".err");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot open"), std::string::npos);
  // No argument gives status 2, distinct from the 1 of an unreadable log.
  const auto usage = testsupport::run_tool(std::string(NMEADUMP_PATH), log + ".err");
  EXPECT_EQ(usage.status, 2);
  std::remove(log.c_str());
  std::remove((log + ".err").c_str());
}

}  // namespace

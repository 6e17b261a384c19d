// test-label: gps threads
#include "gps/gps_file_data_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "gps_test_support.h"
#include "platform/tick.h"

namespace {

using Pexlor::GPS::GPSFileDataSource;
using Pexlor::GPS::GPSTimings;
using gps_test::Recorder;

// An RMC sentence padded with empty fields to exactly `bytes` bytes with its CR LF.
std::string rmc_of_length(int second, size_t bytes) {
  char body[96];
  std::snprintf(body, sizeof(body), "GPRMC,1200%02d,A,4807.038,N,01131.000,E,000.0,000.0,230394,,", second % 60);
  // The sentence is rebuilt after each added comma because the padding changes the checksum. A
  // comma adds exactly one byte: the 58-character body makes a 64-byte sentence, so 80 bytes take
  // 16 commas and 256 take 192.
  std::string padded = body;
  while (gps_test::nmea(padded).size() < bytes) padded += ",";
  return gps_test::nmea(padded);
}

class LogFile {
 public:
  LogFile() {
    char pattern[] = "/tmp/gps_log_XXXXXX";
    // mkstemp creates the file and writes the chosen name over the X's in pattern, so path_ has to
    // be set after this call.
    const int fd = mkstemp(pattern);
    if (fd >= 0) ::close(fd);
    path_ = pattern;
  }
  ~LogFile() { std::remove(path_.c_str()); }
  // Opens and closes the file on each call, so the bytes are written out when it returns and a
  // reader polling the same file can find them.
  void append(const std::string& bytes) {
    std::ofstream out(path_, std::ios::binary | std::ios::app);
    out << bytes;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

sunvex::str_t wide(const std::string& s) { return sunvex::string_from_utf8_system(s.c_str()); }

TEST(GPSFileDataSource, ReplaysOneBlockPerPaceAndFollowsAppendedData) {
  LogFile log;
  // 40 lines of 256 bytes: 10,240 bytes, one line per block.
  std::string text;
  for (int i = 0; i < 40; ++i) text += rmc_of_length(i, 256);
  ASSERT_EQ(text.size(), 10240u);
  log.append(text);

  GPSTimings timings = gps_test::fast_timings();
  timings.log_pace_ms = 20;
  Recorder rec;
  GPSFileDataSource source(wide(log.path()), timings);
  rec.Subscribe(source);
  const uint32_t start = platform::tick_count();
  source.Start();
  // The first line starts with "$": it is a whole sentence, read like the others.
  ASSERT_TRUE(rec.wait_for_count("position", 40, 10000));
  const uint32_t took = platform::tick_count() - start;
  // Forty blocks have 39 pauses between them, 39 * 20 ms = 780 ms. A reader that took several
  // lines at a time or skipped the pause would finish sooner.
  EXPECT_GE(took, 39 * timings.log_pace_ms);
  // Five more paces give a line that was read twice time to arrive before the exact count of 40 is
  // checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(5 * timings.log_pace_ms));
  const auto entries = rec.entries();
  ASSERT_EQ(entries.size(), 40u);
  EXPECT_EQ(entries.front().position.fix_time.tm_sec, 0);
  EXPECT_EQ(entries.back().position.fix_time.tm_sec, 39);
  // The sentence says 4807.038, which is 48 degrees and 7.038 minutes: 48 + 7.038 / 60 = 48.1173.
  // The source hands out decimal degrees, unlike GPSFilter.
  EXPECT_NEAR(source.GetPosition().latitude, 48.1173, 1e-9);

  // At the end of the file the reader keeps polling: appended sentences arrive.
  log.append(gps_test::nmea("GPRMC,120100,A,4807.038,N,01131.000,E,000.0,000.0,230394,,") +
             gps_test::nmea("GPGGA,120100,4807.038,N,01131.000,E,1,07,0.9,545.4,M,46.9,M,,"));
  // The GGA sentence stands after the RMC one, so once its count has arrived the 41st position has
  // too.
  ASSERT_TRUE(rec.wait_for_count("satellites_used_count", 1, 5000));
  EXPECT_EQ(rec.count("position"), 41u);
  EXPECT_EQ(source.GetPosition().satellites_used, 7);
  source.Stop();
  EXPECT_FALSE(source.reader_running());
  EXPECT_EQ(rec.count("cannot_open") + rec.count("connection_lost"), 0u);
}

// A log of a receiver that sends binary navigation packets between its sentences: one
// position a second.
TEST(GPSFileDataSource, BinaryPacketsBetweenSentencesLoseNoPosition) {
  LogFile log;
  log.append(gps_test::mixed_receiver_seconds(300));
  GPSTimings timings = gps_test::fast_timings();
  timings.log_pace_ms = 1;
  Recorder rec;
  GPSFileDataSource source(wide(log.path()), timings);
  rec.Subscribe(source);
  source.Start();
  ASSERT_TRUE(rec.wait_for_count("satellites_used_count", 300, 20000));
  source.Stop();
  size_t valid = 0;
  for (const auto& e : rec.entries()) valid += e.what == "position" && e.position.valid;
  EXPECT_EQ(valid, 300u);
}

TEST(GPSFileDataSource, MissingPathRaisesCannotOpenOnce) {
  Recorder rec;
  GPSFileDataSource source(sunvex::str_t(u"/tmp/gps-test-no-such-log.nmea"), gps_test::fast_timings());
  rec.Subscribe(source);
  source.Start();
  ASSERT_TRUE(rec.wait_for_count("cannot_open", 1, 5000));
  // The reader ends on its own about one pace later.
  for (int i = 0; i < 200 && source.reader_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(source.reader_running());
  // Stop on a reader that has already ended must raise nothing more; the comparison below would
  // show a second event.
  source.Stop();
  EXPECT_EQ(rec.names(), (std::vector<std::string>{"cannot_open"}));

  // A folder is no log either.
  Recorder folder_rec;
  GPSFileDataSource folder(sunvex::str_t(u"/tmp"), gps_test::fast_timings());
  folder_rec.Subscribe(folder);
  folder.Start();
  ASSERT_TRUE(folder_rec.wait_for_count("cannot_open", 1, 5000));
  folder.Stop();
  EXPECT_EQ(folder_rec.names(), (std::vector<std::string>{"cannot_open"}));
}

TEST(GPSFileDataSource, StopEndsTheReaderWithinAPace) {
  LogFile log;
  std::string text;
  // 200 lines of 80 bytes are 16,000 bytes, about 63 blocks of 256. At 100 ms a block they last
  // over six seconds, so Stop is called while there is still data to read.
  for (int i = 0; i < 200; ++i) text += rmc_of_length(i, 80);
  log.append(text);
  Recorder rec;
  GPSFileDataSource source(wide(log.path()));  // the real pace: 100 ms
  rec.Subscribe(source);
  source.Start();
  ASSERT_TRUE(rec.wait_for_count("position", 2, 5000));
  const uint32_t asked = platform::tick_count();
  source.Stop();
  // One pace of 100 ms plus 50 ms of slack. The unsigned difference stays right even if the tick
  // counter wraps between the two readings.
  EXPECT_LE(platform::tick_count() - asked, 150u);
  EXPECT_FALSE(source.reader_running());
  const size_t after = rec.entries().size();
  // Two and a half paces: a reader still running would raise more positions in this time.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(rec.entries().size(), after);
}

}  // namespace

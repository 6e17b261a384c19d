// test-label: gps threads
#include "gps/gps_com_data_source.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "gps/stop_signal.h"
#include "gps_test_support.h"
#include "platform/serial_port.h"
#include "platform/tick.h"

namespace {

using Pexlor::GPS::GPSCOMDataSource;
using Pexlor::GPS::GPSPosition;
using gps_test::Pty;
using gps_test::Recorder;

// Plays a receiver on a pseudo-terminal: one second's sentences every `period_ms` until
// told to stop.
class Talker {
 public:
  Talker(Pty* pty, uint32_t period_ms, int in_view = 4) : pty_(pty) {
    thread_ = std::thread([this, period_ms, in_view] {
      int second = 0;
      while (!quit_.load()) {
        if (talking_.load()) {
          char hhmmss[16];
          std::snprintf(hhmmss, sizeof(hhmmss), "12%02d%02d", second / 60 % 60, second % 60);
          std::lock_guard<std::mutex> g(pty_lock_);
          pty_->write(gps_test::receiver_second(hhmmss, in_view));
          ++second;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(period_ms));
      }
    });
  }
  ~Talker() {
    quit_.store(true);
    thread_.join();
  }
  void set_talking(bool on) { talking_.store(on); }
  // Swaps the terminal it writes to (a receiver unplugged and plugged in again).
  void use(Pty* pty) {
    std::lock_guard<std::mutex> g(pty_lock_);
    pty_ = pty;
  }
  // Unplugs the receiver: its terminal goes away.
  void unplug() {
    std::lock_guard<std::mutex> g(pty_lock_);
    pty_->close();
  }

 private:
  std::mutex pty_lock_;
  Pty* pty_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> talking_{true};
  std::thread thread_;
};

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/gps_test_XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

sunvex::str_t wide(const std::string& s) { return sunvex::string_from_utf8_system(s.c_str()); }

TEST(GPSCOMDataSource, ReceiverEventsOncePerSecondWithTheWholePosition) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  Talker talker(&pty, 100);
  Recorder rec;
  GPSCOMDataSource source(wide(pty.path()), 4800, gps_test::fast_timings());
  rec.Subscribe(source);
  source.Start();
  ASSERT_TRUE(rec.wait_for_count("position", 5, 5000));
  source.Stop();
  EXPECT_FALSE(source.reader_running());
  const size_t positions = rec.count("position");
  for (const char* what : {"satellites_used_count", "used_satellites", "satellites_in_view"})
    EXPECT_NEAR(static_cast<double>(rec.count(what)), static_cast<double>(positions), 1.0) << what;
  EXPECT_EQ(rec.count("cannot_open"), 0u);
  EXPECT_EQ(rec.count("connection_lost"), 0u);

  // Once a whole second has been read, each event carries everything known.
  const auto entries = rec.entries();
  const GPSPosition& last = entries.back().position;
  EXPECT_TRUE(last.valid);
  EXPECT_NEAR(last.latitude, 48.1173, 1e-9);
  EXPECT_NEAR(last.longitude, 11.516666666667, 1e-9);
  EXPECT_TRUE(last.has_satellites_used);
  EXPECT_EQ(last.satellites_used, 8);
  EXPECT_EQ(last.used_prns, (std::vector<int32_t>{4, 5, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}));
  EXPECT_EQ(last.satellites_in_view_count, 4);
  EXPECT_EQ(source.GetPosition().satellites_in_view_count, 4);

  // Nothing arrives after Stop has returned.
  const size_t after_stop = rec.entries().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(rec.entries().size(), after_stop);
}

TEST(GPSCOMDataSource, FourteenSatellitesFillAllTwelveEntries) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  Talker talker(&pty, 100, 14);
  Recorder rec;
  GPSCOMDataSource source(wide(pty.path()), 4800, gps_test::fast_timings());
  rec.Subscribe(source);
  source.Start();
  ASSERT_TRUE(rec.wait_for_count("satellites_in_view", 1, 5000));
  source.Stop();
  const GPSPosition p = source.GetPosition();
  EXPECT_EQ(p.satellites_in_view_count, 12);
  for (int i = 0; i < 12; ++i) {
    EXPECT_TRUE(p.satellites[static_cast<size_t>(i)].complete()) << i;
    EXPECT_EQ(p.satellites[static_cast<size_t>(i)].prn, i + 1);
  }
}

TEST(GPSCOMDataSource, SilenceUnplugAndReplug) {
  const auto timings = gps_test::fast_timings();
  TempDir dir;
  const std::string link = dir.path() + "/gps0";
  auto first = std::make_unique<Pty>();
  auto second = std::make_unique<Pty>();
  ASSERT_TRUE(first->ok() && second->ok());
  ASSERT_EQ(symlink(first->path().c_str(), link.c_str()), 0);
  Talker talker(first.get(), 100);
  Recorder rec;
  GPSCOMDataSource source(wide(link), 9600, timings);
  rec.Subscribe(source);
  source.Start();
  ASSERT_TRUE(rec.wait_for_count("position", 2, 5000));

  // Silence: one silent reconnect after the data time-out, then connection_lost.
  talker.set_talking(false);
  const uint32_t silent_from = platform::tick_count();
  ASSERT_TRUE(rec.wait_for_count("connection_lost", 1, 5000));
  EXPECT_GE(platform::tick_count() - silent_from, 2 * timings.data_timeout_ms - 100);
  EXPECT_EQ(rec.count("cannot_open"), 0u);

  // The speed the source was configured with survives the reconnects.
  const size_t before = rec.count("position");
  talker.set_talking(true);
  ASSERT_TRUE(rec.wait_for_count("position", before + 1, 5000));
  termios t{};
  ASSERT_EQ(tcgetattr(first->master(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(platform::serial_port_speed(first->master()), 9600u);

  // Unplugged: cannot_open about once per retry while the port cannot be reopened.
  talker.set_talking(false);
  talker.unplug();
  unlink(link.c_str());
  const size_t lost_before = rec.count("cannot_open");
  std::this_thread::sleep_for(std::chrono::milliseconds(10 * timings.retry_pause_ms));
  const size_t failures = rec.count("cannot_open") - lost_before;
  EXPECT_GE(failures, 3u);
  EXPECT_LE(failures, 12u);

  // Plugged in again (another terminal behind the same name): positions resume.
  talker.use(second.get());
  ASSERT_EQ(symlink(second->path().c_str(), link.c_str()), 0);
  const size_t positions = rec.count("position");
  talker.set_talking(true);
  EXPECT_TRUE(rec.wait_for_count("position", positions + 2, 5000));
  source.Stop();
}

TEST(GPSCOMDataSource, MissingPortIsReportedOnceWhenStopped) {
  Recorder rec;
  GPSCOMDataSource source(sunvex::str_t(u"/dev/gps-test-no-such-port"), 4800, gps_test::fast_timings());
  rec.Subscribe(source);
  source.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(rec.entries().empty());
  const uint32_t asked = platform::tick_count();
  source.Stop();
  EXPECT_LT(platform::tick_count() - asked, 1000u);
  EXPECT_EQ(rec.names(), (std::vector<std::string>{"cannot_open"}));
}

TEST(GPSCOMDataSource, StopOnASilentPortTakesAtMostOneReadWait) {
  Pty silent;
  ASSERT_TRUE(silent.ok());
  auto timings = gps_test::fast_timings();
  timings.data_timeout_ms = 60000;  // no handler runs while the port stays silent
  Recorder rec;
  GPSCOMDataSource source(wide(silent.path()), 4800, timings);
  rec.Subscribe(source);
  source.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * timings.retry_pause_ms));
  const uint32_t asked = platform::tick_count();
  source.Stop();
  EXPECT_LT(platform::tick_count() - asked, 10 * timings.read_wait_ms);
  EXPECT_FALSE(source.reader_running());
  EXPECT_TRUE(rec.entries().empty());
}

// A receiver that sends binary packets and NMEA on one port: one position a second.
TEST(GPSCOMDataSource, BinaryPacketsBetweenSentencesLoseNoPosition) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  Recorder rec;
  GPSCOMDataSource source(wide(pty.path()), 4800, gps_test::fast_timings());
  rec.Subscribe(source);
  source.Start();
  // Whatever arrives before the source has configured the port may be lost: seconds are
  // sent until the first position arrives, then 30 more, one block each.
  int second = 0;
  while (!rec.wait_for_count("position", 1, 50) && second < 100) pty.write(gps_test::mixed_receiver_seconds(1, second++));
  ASSERT_GE(rec.count("position"), 1u);
  const size_t before = rec.count("position");
  for (int i = 0; i < 30; ++i) {
    pty.write(gps_test::mixed_receiver_seconds(1, second++));
    ASSERT_TRUE(rec.wait_for_count("position", before + static_cast<size_t>(i) + 1, 5000)) << i;
  }
  source.Stop();
  size_t valid = 0;
  for (const auto& e : rec.entries()) valid += e.what == "position" && e.position.valid;
  EXPECT_GE(valid, before + 30);
}

// A stop wakes the read wait itself: with a read wait of a minute, stopping still returns
// at once.
TEST(GPSCOMDataSource, StopWakesTheReadWaitOnASilentPort) {
  Pty silent;
  ASSERT_TRUE(silent.ok());
  auto timings = gps_test::fast_timings();
  timings.data_timeout_ms = 600000;
  timings.read_wait_ms = 60000;
  GPSCOMDataSource source(wide(silent.path()), 4800, timings);
  source.Start();
  // Past the port's opening pause: the reader sits in its read wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * timings.retry_pause_ms));
  const auto asked = std::chrono::steady_clock::now();
  source.Stop();
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  EXPECT_FALSE(source.reader_running());
  RecordProperty("stop_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

  // The port's read ends with no data while the wake descriptor is readable; once the
  // request is cleared it waits for data again.
  Pty pty;
  ASSERT_TRUE(pty.ok());
  platform::SerialPort port;
  ASSERT_TRUE(port.open(pty.path()));
  Pexlor::GPS::StopSignal stop;
  ASSERT_GE(stop.wake_fd(), 0);
  stop.request();
  char buffer[16];
  size_t count = 0;
  EXPECT_EQ(port.read(buffer, sizeof buffer, 60000, &count, stop.wake_fd()), platform::SerialRead::kNoData);
  stop.clear();
  pty.write("$GP");
  EXPECT_EQ(port.read(buffer, sizeof buffer, 60000, &count, stop.wake_fd()), platform::SerialRead::kData);
  EXPECT_EQ(count, 3u);
}

TEST(GPSCOMDataSource, ProbeTalkingSilentAndMissingPorts) {
  const auto timings = gps_test::fast_timings();
  Pty talking;
  Pty silent;
  ASSERT_TRUE(talking.ok() && silent.ok());
  Talker talker(&talking, 50);
  GPSCOMDataSource prober(sunvex::str_t(), 4800, timings);
  struct Case {
    const char* name;
    std::string path;
    bool answer;
    uint32_t min_ms;
    uint32_t max_ms;
  };
  const Case cases[] = {
      {"talking", talking.path(), true, timings.probe_ms - 50, timings.probe_ms + 2 * timings.read_wait_ms},
      {"silent", silent.path(), false, timings.probe_ms - 50, timings.probe_ms + 2 * timings.read_wait_ms},
      {"missing", "/dev/gps-test-no-such-port", false, 0, 50},
  };
  for (const Case& c : cases) {
    const uint32_t start = platform::tick_count();
    EXPECT_EQ(prober.Probe(wide(c.path), 4800, nullptr), c.answer) << c.name;
    const uint32_t took = platform::tick_count() - start;
    EXPECT_GE(took, c.min_ms) << c.name;
    EXPECT_LE(took, c.max_ms) << c.name;
  }
  // Probing never touches the current position.
  EXPECT_FALSE(prober.GetPosition().has_latitude);
}

}  // namespace

// test-label: gps threads
#include "gps/gps_main.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "gps/gps_com_data_source.h"
#include "gps_test_support.h"

namespace {

using namespace Pexlor::GPS;
using gps_test::nmea;
using gps_test::Pty;

sunvex::str_t wide(const std::string& s) { return sunvex::string_from_utf8_system(s.c_str()); }

// Records what a GPSMain raises, with the sender of each event.
class MainRecorder {
 public:
  explicit MainRecorder(GPSMain* gps) : gps_(gps) {
    event_subscribe(gps->running_changed, make_member_delegate(this, &MainRecorder::OnRunning));
    event_subscribe(gps->position, make_member_delegate(this, &MainRecorder::OnPosition));
    event_subscribe(gps->satellites_used_count, make_member_delegate(this, &MainRecorder::OnUsedCount));
    event_subscribe(gps->used_satellites, make_member_delegate(this, &MainRecorder::OnUsed));
    event_subscribe(gps->satellites_in_view, make_member_delegate(this, &MainRecorder::OnInView));
    event_subscribe(gps->cannot_open, make_member_delegate(this, &MainRecorder::OnCannotOpen));
    event_subscribe(gps->connection_lost, make_member_delegate(this, &MainRecorder::OnLost));
  }
  void OnRunning(GPSMain* sender, bool running) { add(sender, running ? "running" : "stopped", {}); }
  void OnPosition(GPSMain* sender, const GPSPosition& p) { add(sender, "position", p); }
  void OnUsedCount(GPSMain* sender, const GPSPosition& p) { add(sender, "satellites_used_count", p); }
  void OnUsed(GPSMain* sender, const GPSPosition& p) { add(sender, "used_satellites", p); }
  void OnInView(GPSMain* sender, const GPSPosition& p) { add(sender, "satellites_in_view", p); }
  void OnCannotOpen(GPSMain* sender) { add(sender, "cannot_open", {}); }
  void OnLost(GPSMain* sender) { add(sender, "connection_lost", {}); }

  void add(GPSMain* sender, const std::string& what, const GPSPosition& p) {
    // Position events come on the source's reader thread while the test thread reads the log, so
    // what both touch is kept under mutex_.
    std::lock_guard<std::mutex> g(mutex_);
    if (sender != gps_) wrong_sender_ = true;
    names_.push_back(what);
    // Other events carry a GPSPosition too; last_position_ keeps the one that the latest position
    // event brought.
    if (what == "position") last_position_ = p;
  }
  std::vector<std::string> names() {
    std::lock_guard<std::mutex> g(mutex_);
    return names_;
  }
  size_t count(const std::string& what) {
    size_t n = 0;
    // names() takes mutex_ and returns a copy, so count() must not hold the lock itself:
    // std::mutex is not recursive.
    for (const auto& s : names()) n += s == what;
    return n;
  }
  GPSPosition last_position() {
    std::lock_guard<std::mutex> g(mutex_);
    return last_position_;
  }
  bool wrong_sender() {
    std::lock_guard<std::mutex> g(mutex_);
    return wrong_sender_;
  }
  // Polls in 5 ms steps until at least n events named `what` are recorded, and looks once more
  // after the last sleep so that an event from that step is not missed. It does not fail the test
  // itself; the caller checks the result.
  bool wait_for(const std::string& what, size_t n, int ms) {
    for (int waited = 0; waited < ms; waited += 5) {
      if (count(what) >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return count(what) >= n;
  }

 private:
  GPSMain* gps_;
  std::mutex mutex_;
  std::vector<std::string> names_;
  GPSPosition last_position_;
  bool wrong_sender_ = false;
};

TEST(GPSMain, ConnectWithoutUsableSettingsDoesNothing) {
  GPSMain gps;
  MainRecorder rec(&gps);
  // Two halves of a usable setting: first a source type without a port name, then a port name
  // without a source type. Neither may create a source or raise running_changed.
  gps.config.source_type = GPSConfig::kSerialPort;
  gps_connect(&gps);
  EXPECT_EQ(gps.source(), nullptr);
  EXPECT_TRUE(rec.names().empty());
  gps.config.source_type = GPSConfig::kNoSource;
  gps.config.port_name = u"/dev/ttyUSB0";
  gps_connect(&gps);
  EXPECT_EQ(gps.source(), nullptr);
  EXPECT_TRUE(rec.names().empty());
}

TEST(GPSMain, LogFileSourceReRaisesEventsAsItsOwn) {
  char pattern[] = "/tmp/gps_main_XXXXXX";
  const int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  ::close(fd);
  {
    std::ofstream out(pattern, std::ios::binary);
    // The first line does not start with "$", so it is dropped like the tail of a cut-off
    // sentence, and the list of names below must show no trace of it.
    out << "partial line\r\n"
        << nmea("GPRMC,120000,A,0130.000,S,00130.000,W,000.0,000.0,230394,,")
        << nmea("GPGGA,120000,0130.000,S,00130.000,W,1,05,0.9,545.4,M,46.9,M,,");
  }
  std::optional<MainRecorder> rec;  // outlives the GPSMain (and its reader thread)
  GPSMain gps;
  gps.timings = gps_test::fast_timings();
  // Built here since it needs the GPSMain's address, yet declared first: locals are destroyed in
  // reverse order, so the GPSMain goes before it. It has to subscribe before gps_connect, or the
  // "running" event would be missed.
  rec.emplace(&gps);
  gps.config.source_type = GPSConfig::kLogFile;
  gps.config.file_path = wide(pattern);
  gps_connect(&gps);
  ASSERT_NE(gps.source(), nullptr);
  EXPECT_EQ(gps.source()->TypeId(), gps_type_ids::kFileDataSource);
  ASSERT_TRUE(rec->wait_for("satellites_used_count", 1, 5000));
  // Stopping before the comparison finishes the list: "stopped" is its last entry, and no reader
  // adds to it meanwhile.
  gps.Stop();
  EXPECT_EQ(rec->names(), (std::vector<std::string>{"running", "position", "satellites_used_count", "stopped"}));
  EXPECT_FALSE(rec->wrong_sender());
  const GPSPosition p = rec->last_position();
  // 0130.000 S is 1 degree 30 minutes south: 1 + 30 / 60 = 1.5, with a minus sign. GPSMain hands
  // on decimal degrees.
  EXPECT_DOUBLE_EQ(p.latitude, -1.5);
  EXPECT_DOUBLE_EQ(p.longitude, -1.5);
  std::remove(pattern);
}

TEST(GPSMain, SerialSourceOnATerminal) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  std::atomic<bool> quit{false};
  // Writes one receiver second about every 50 ms until told to quit. The seconds wrap at 60 so
  // that the time stays a possible one.
  std::thread talker([&] {
    for (int s = 0; !quit.load(); ++s) {
      char t[16];
      std::snprintf(t, sizeof(t), "1200%02d", s % 60);
      pty.write(gps_test::receiver_second(t));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  {
    // The recorder outlives the GPSMain: the reader thread raises events until the GPSMain's
    // destructor has stopped it.
    std::optional<MainRecorder> rec;
    GPSMain gps;
    gps.timings = gps_test::fast_timings();
    rec.emplace(&gps);
    gps.config.source_type = GPSConfig::kSerialPort;
    gps.config.port_name = wide(pty.path());
    gps.config.baud_rate = 9600;
    gps_connect(&gps);
    ASSERT_NE(gps.source(), nullptr);
    EXPECT_EQ(gps.source()->TypeId(), gps_type_ids::kCOMDataSource);
    EXPECT_EQ(static_cast<GPSCOMDataSource*>(gps.source())->baud_rate(), 9600);
    EXPECT_TRUE(rec->wait_for("position", 2, 5000));
    EXPECT_NEAR(rec->last_position().latitude, 48.1173, 1e-9);
    EXPECT_FALSE(rec->wrong_sender());
    // The destructor stops and destroys the source.
  }
  // The talker is stopped after the inner scope ends, so data still arrives while the GPSMain's
  // destructor stops the reader. It must be joined before the test returns, because it uses pty
  // and quit by reference and destroying a joinable std::thread ends the program.
  quit.store(true);
  talker.join();
}

// Records the device search's calls to its listener.
class SearchLog : public GpsProbeListener {
 public:
  void set_position(int32_t index) override { calls.push_back(std::string("set_position(") + std::to_string(index) + ")"); }
  void set_range(int32_t min, int32_t max) override {
    calls.push_back(std::string("set_range(") + std::to_string(min) + ", " + std::to_string(max) + ")");
  }
  void on_checking_port(const sunvex::str_t& port) override {
    calls.push_back(std::string("on_checking_port(") + port.narrow() + ")");
    ++checked;
  }
  // A negative cancel_after switches cancelling off. With 1, the answer is true from the first
  // on_checking_port call on, as checked is 1 by then.
  bool is_cancelled() override { return cancel_after >= 0 && checked >= cancel_after; }

  std::vector<std::string> calls;
  int checked = 0;
  int cancel_after = -1;  // cancelled once this many ports were checked
};

TEST(GpsAutodetect, FirstPortThatAnswersWins) {
  Pty talking;
  Pty silent;
  ASSERT_TRUE(talking.ok() && silent.ok());
  std::atomic<bool> quit{false};
  std::thread talker([&] {
    for (int s = 0; !quit.load(); ++s) {
      talking.write(gps_test::receiver_second("120000"));
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  });
  const std::string missing = "/dev/gps-test-no-such-port";
  const std::vector<sunvex::str_t> ports = {wide(missing), wide(talking.path()), wide(silent.path())};
  SearchLog log;
  // -2 is neither an index nor the -1 of "nothing found", so the check below proves that the
  // search wrote its result.
  int32_t found = -2;
  gps_autodetect_port(ports, &log, 4800, &found, gps_test::fast_timings());
  EXPECT_EQ(found, 1);
  // The range has one step per port, 0 to 3. The missing port is reported and passed over, the
  // second answers, and the position jumps to 3 without the silent port being checked.
  const std::vector<std::string> expected = {
      "set_range(0, 3)", "set_position(0)", "on_checking_port(" + missing + ")",
      "set_position(1)", "on_checking_port(" + talking.path() + ")", "set_position(3)"};
  EXPECT_EQ(log.calls, expected);

  // Without a listener the search runs the same way.
  found = -2;
  gps_autodetect_port(ports, nullptr, 4800, &found, gps_test::fast_timings());
  EXPECT_EQ(found, 1);

  // Cancelled before the second port: one probe, nothing found.
  SearchLog cancelled;
  // The search has to ask is_cancelled() between ports: it ends after the silent one, although the
  // next would have answered at index 1. Unlike a search that finds a port, it does not move the
  // position to the end of the range.
  cancelled.cancel_after = 1;
  const std::vector<sunvex::str_t> silent_first = {wide(silent.path()), wide(talking.path())};
  gps_autodetect_port(silent_first, &cancelled, 4800, &found, gps_test::fast_timings());
  EXPECT_EQ(found, -1);
  EXPECT_EQ(cancelled.calls, (std::vector<std::string>{"set_range(0, 2)", "set_position(0)",
                                                         "on_checking_port(" + silent.path() + ")"}));
  quit.store(true);
  talker.join();
}

TEST(GpsAutodetect, EmptyList) {
  SearchLog log;
  // 5 must be overwritten with -1 although there is no port to try. The range is 0 to 0, so the
  // one set_position call already stands at its end.
  int32_t found = 5;
  gps_autodetect_port({}, &log, 4800, &found);
  EXPECT_EQ(found, -1);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"set_range(0, 0)", "set_position(0)"}));
}

}  // namespace

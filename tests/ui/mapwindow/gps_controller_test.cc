// test-label: gps app threads
// The GPS controller between a receiver played on a pseudo-terminal and a recording button
// and marker: the button's states from the first sentence to a connection loss, the marker
// only on valid fixes, GGA and GSA alone after a fix, the port's speed, and switching off.
#include "ui/mapwindow/gps_controller.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/str.h"
#include "gps/gps_reader_source.h"
#include "tests/gps/gps_test_support.h"

namespace {

using namespace Pexlor::UI;
using gps_test::nmea;

constexpr uint32_t kWaitMs = 10000;  // an upper bound only: every wait ends on its condition

// What the controller did to the button and the marker, in order: "state N",
// "changed true|false", "invalidate", "marker X,Y".
class Log {
 public:
  void add(std::string entry) {
    {
      std::lock_guard<std::mutex> g(mutex_);
      entries_.push_back(std::move(entry));
    }
    changed_.notify_all();
  }
  std::vector<std::string> entries() {
    std::lock_guard<std::mutex> g(mutex_);
    return entries_;
  }
  void clear() {
    std::lock_guard<std::mutex> g(mutex_);
    entries_.clear();
  }
  // Waits until the log holds `entry` `n` times.
  bool wait_for(const std::string& entry, size_t n = 1) {
    std::unique_lock<std::mutex> g(mutex_);
    return changed_.wait_for(g, std::chrono::milliseconds(kWaitMs), [&] {
      size_t k = 0;
      for (const std::string& e : entries_) k += e == entry;
      return k >= n;
    });
  }
  size_t count(const std::string& entry) {
    size_t k = 0;
    for (const std::string& e : entries()) k += e == entry;
    return k;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
};

class FakeButton final : public GpsButtonSink {
 public:
  explicit FakeButton(Log& log) : log_(log) {}
  int32_t GetGpsState() const override { return state_.load(); }
  void SetGpsState(int32_t state) override {
    state_.store(state);
    log_.add("state " + std::to_string(state));
  }
  void RaiseStateChanged(bool valid_fix) override { log_.add(valid_fix ? "changed true" : "changed false"); }
  void Invalidate() override { log_.add("invalidate"); }

 private:
  Log& log_;
  std::atomic<int32_t> state_{0};
};

class FakeMarker final : public GpsMarkerSink {
 public:
  explicit FakeMarker(Log& log) : log_(log) {}
  void SetPosition(double x, double y) override {
    char text[64];
    std::snprintf(text, sizeof text, "marker %.4f,%.4f", x, y);
    log_.add(text);
  }

 private:
  Log& log_;
};

// A controller reading the pty with the receiver's data timeout long enough that no test
// step runs into it.
struct Rig {
  // `connect` false: the test subscribes listeners first (events are not locked against
  // subscription while the reader runs) and connects itself.
  explicit Rig(bool connect = true)
      : button(log), marker(log), controller(sunvex::string_from_utf8_system(pty.path().c_str()), 9600) {
    Pexlor::GPS::GPSTimings t = gps_test::fast_timings();
    t.data_timeout_ms = 60000;
    controller.gps().timings = t;
    controller.SetButton(&button);
    controller.SetMarker(&marker);
    if (connect) Connect();
  }
  void Connect() {
    controller.SetConnected(true);
    controller.Connect();
  }
  gps_test::Pty pty;
  Log log;
  FakeButton button;
  FakeMarker marker;
  GpsController controller;
};

const std::string kNoFix = nmea("GPRMC,120000,V,,,,,,,230394,,");
const std::string kFix = nmea("GPRMC,120001,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W");
const std::string kFixMarker = "marker 11.5167,48.1173";

TEST(GpsController, ButtonStatesFromTheFirstSentenceToAConnectionLoss) {
  Rig rig;
  ASSERT_TRUE(rig.pty.ok());
  // A receiver without a fix: 0 -> 1, repainted, no state report.
  rig.pty.write(kNoFix);
  ASSERT_TRUE(rig.log.wait_for("invalidate"));  // the last step of the change
  EXPECT_EQ(rig.log.entries(), (std::vector<std::string>{"state 1", "invalidate"}));
  rig.log.clear();

  // The first valid RMC: -> 2 reported once with true, then the marker moves.
  rig.pty.write(kFix);
  ASSERT_TRUE(rig.log.wait_for(kFixMarker));
  EXPECT_EQ(rig.log.entries(), (std::vector<std::string>{"state 2", "changed true", "invalidate", kFixMarker}));
  rig.log.clear();

  // A second fix moves the marker again without another report.
  rig.pty.write(nmea("GPRMC,120002,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"));
  ASSERT_TRUE(rig.log.wait_for(kFixMarker));
  EXPECT_EQ(rig.log.entries(), (std::vector<std::string>{kFixMarker}));
  rig.log.clear();

  // An invalid fix: 2 -> 1 without a report; the marker stays.
  rig.pty.write(kNoFix);
  ASSERT_TRUE(rig.log.wait_for("invalidate"));  // the last step of the change
  EXPECT_EQ(rig.log.entries(), (std::vector<std::string>{"state 1", "invalidate"}));
  rig.log.clear();

  // Back to a fix, then the receiver is unplugged: -> 0 reported with false, the marker
  // not touched.
  rig.pty.write(kFix);
  ASSERT_TRUE(rig.log.wait_for("changed true"));
  ASSERT_TRUE(rig.log.wait_for(kFixMarker));
  rig.log.clear();
  rig.pty.close();
  ASSERT_TRUE(rig.log.wait_for("changed false"));
  rig.controller.Stop();
  const std::vector<std::string> lost = rig.log.entries();
  ASSERT_GE(lost.size(), 3u);
  EXPECT_EQ((std::vector<std::string>(lost.begin(), lost.begin() + 3)),
            (std::vector<std::string>{"state 0", "changed false", "invalidate"}));
  for (const std::string& e : lost) EXPECT_EQ(e.rfind("marker", 0), std::string::npos) << e;
  EXPECT_EQ(rig.button.GetGpsState(), 0);
}

TEST(GpsController, GgaOrGsaAloneAfterAFixSetsTheMarkerAgainToTheSamePoint) {
  Rig rig;
  ASSERT_TRUE(rig.pty.ok());
  rig.pty.write(kFix);
  ASSERT_TRUE(rig.log.wait_for(kFixMarker));
  rig.log.clear();
  rig.pty.write(nmea("GPGGA,120001,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"));
  ASSERT_TRUE(rig.log.wait_for(kFixMarker));
  rig.pty.write(nmea("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1"));
  ASSERT_TRUE(rig.log.wait_for(kFixMarker, 2));
  // The state stays 2 and nothing is reported again.
  EXPECT_EQ(rig.log.entries(), (std::vector<std::string>{kFixMarker, kFixMarker}));
}

TEST(GpsController, EveryEventReachesItsListenersAndThePositionListeners) {
  Rig rig(false);
  ASSERT_TRUE(rig.pty.ok());
  std::atomic<int> used_count{0}, positions{0};
  struct Counter {
    std::atomic<int>* n;
    void On(GpsController*, const Pexlor::GPS::GPSPosition&) { ++*n; }
  } a{&used_count}, b{&positions};
  event_subscribe(rig.controller.satellites_used_count_listeners, make_member_delegate(&a, &Counter::On));
  event_subscribe(rig.controller.position_listeners, make_member_delegate(&b, &Counter::On));
  rig.Connect();
  rig.pty.write(kFix);
  ASSERT_TRUE(rig.log.wait_for(kFixMarker));
  rig.pty.write(nmea("GPGGA,120001,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"));
  ASSERT_TRUE(rig.log.wait_for(kFixMarker, 2));
  rig.controller.Stop();
  EXPECT_EQ(used_count.load(), 1);
  EXPECT_EQ(positions.load(), 2);  // the RMC and, through the GGA's handler, once more
}

TEST(GpsController, TheSourceIsASerialPortAtTheGivenSpeedOr4800) {
  struct Case {
    int32_t baud;
    int32_t want;
  } cases[] = {{0, 4800}, {-1, 4800}, {9600, 9600}, {14400, 14400}};
  for (const Case& c : cases) {
    GpsController controller(sunvex::str_t(u"/dev/ttyUSB7"), c.baud);
    EXPECT_EQ(controller.gps().config.source_type, Pexlor::GPS::GPSConfig::kSerialPort);
    EXPECT_EQ(controller.gps().config.port_name, u"/dev/ttyUSB7");
    EXPECT_EQ(controller.gps().config.baud_rate, c.want) << c.baud;
    EXPECT_FALSE(controller.connected());
  }
}

TEST(GpsController, SwitchingOffAtStateZeroLeavesTheButtonAndStopsTheSource) {
  Rig rig;
  ASSERT_TRUE(rig.pty.ok());
  auto* source = dynamic_cast<Pexlor::GPS::GPSReaderSource*>(rig.controller.gps().source());
  ASSERT_NE(source, nullptr);
  rig.controller.Stop();
  EXPECT_FALSE(rig.controller.connected());
  EXPECT_FALSE(source->reader_running());
  EXPECT_TRUE(rig.log.entries().empty());
}

TEST(GpsController, SwitchingOffWithAFixReportsFalseOnce) {
  Rig rig;
  ASSERT_TRUE(rig.pty.ok());
  rig.pty.write(kFix);
  ASSERT_TRUE(rig.log.wait_for(kFixMarker));
  rig.log.clear();
  rig.controller.Stop();
  EXPECT_EQ(rig.log.entries(), (std::vector<std::string>{"state 0", "changed false", "invalidate"}));
}

TEST(GpsController, DestroyingTheControllerWhileTheReceiverTalksEndsTheReader) {
  gps_test::Pty pty;
  ASSERT_TRUE(pty.ok());
  Log log;
  FakeButton button(log);
  FakeMarker marker(log);
  {
    GpsController controller(sunvex::string_from_utf8_system(pty.path().c_str()), 4800);
    controller.gps().timings = gps_test::fast_timings();
    controller.SetButton(&button);
    controller.SetMarker(&marker);
    controller.SetConnected(true);
    controller.Connect();
    pty.write(gps_test::receiver_second("120000") + gps_test::receiver_second("120001"));
    ASSERT_TRUE(log.wait_for(kFixMarker));
  }
  // The reader has ended: nothing arrives once the controller is gone.
  const size_t before = log.entries().size();
  pty.write(gps_test::receiver_second("120002"));
  pty.close();
  EXPECT_EQ(log.entries().size(), before);
}

}  // namespace

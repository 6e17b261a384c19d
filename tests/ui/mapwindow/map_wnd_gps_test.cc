// test-label: gps app mapwindow threads
// GPS in the map window over the North Carolina document (NAD27) on the headless back end,
// with a receiver played on a pseudo-terminal: the button clicked on goes red, yellow and
// green and the marker lands on Raleigh (goldens at each state) while fixes arrive at 50 Hz
// and the map is panned for 2 s of the window's clock; the context menu's item follows the
// GPS state; "Where am I" with GPS off and with a fix; command 100's position in WGS84
// degrees; GPS without a port; the window destroyed while the receiver talks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/str.h"
#include "tests/gps/gps_test_support.h"
#include "tests/support/golden_picture.h"
#include "tests/ui/mapwindow/map_window_fixture.h"
#include "tests/ui/mapwindow/port_roots.h"
#include "ui/mapwindow/elements/gps_button_element.h"
#include "ui/mapwindow/gps_controller.h"
#include "ui/mapwindow/elements/gps_element.h"
#include "ui/mapwindow/map_wnd.h"
#include "ui/mapwindow/props_wnd.h"
#include "ui/mapwindow/elements/scale_bar_element.h"
#include "ui/toolkit/languages.h"

namespace {

using namespace Pexlor::UI;
using sunvex::str_t;

std::string golden(const char* name) {
  return std::string(TRELMOSS_SOURCE_DIR) + "/tests/ui/mapwindow/golden/" + name + ".png";
}

// Raleigh: 35.78 N, 78.64 W.
const std::string kNoFix = gps_test::nmea("GPRMC,120000,V,,,,,,,230394,,");
const std::string kFix = gps_test::nmea("GPRMC,120001,A,3546.800,N,07838.400,W,0.0,0.0,230394,,");
constexpr double kLon = -78.64, kLat = 35.78;

// Writes `sentence` to the pty every 20 ms until stopped (the receiver's own pace; the test
// decides nothing by it).
class Feeder {
 public:
  Feeder(gps_test::Pty& pty, std::string sentence) : pty_(pty), sentence_(std::move(sentence)) {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        pty_.write(sentence_);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~Feeder() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  gps_test::Pty& pty_;
  std::string sentence_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Message {
  std::string title, text;
  int32_t kind;
};

class MapWndGpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static storage_test::temp_dir_t config;  // removed when the program ends
    setenv("XDG_CONFIG_HOME", config.file("").c_str(), 1);
    harness_ = std::make_unique<testsupport::WindowHarness>(480, 360);
    load_skin("/nonexistent/trelmoss/skin.xml");
    reset_app_settings();
    wnd_ = std::make_unique<MapWnd>();
    wnd_->show_message = [this](const str_t& title, int32_t kind, const str_t& text) {
      messages_.push_back({std::string(title.narrow()), std::string(text.narrow()), kind});
    };
    Pexlor::GPS::GPSTimings t = gps_test::fast_timings();
    t.data_timeout_ms = 60000;  // no step of a test runs into it
    wnd_->gps_timings = t;
    ASSERT_NE(harness_->Open(*wnd_), 0u);
    wnd_->SetDocumentPath(str_t(platform::utf8_to_utf16(mapwindow_test::nc_document())));
    ASSERT_TRUE(wnd_->OpenDocument(str_t(u"")));
    ASSERT_TRUE(Settled());
  }
  void TearDown() override {
    wnd_.reset();
    harness_.reset();
    languages().Select(0);
  }
  bool Settled() {
    MapView& view = wnd_->view();
    const bool done = harness_->WaitUntil([&] {
      return wnd_->render_finished_count() > 0 && !view.busy() && !view.scheduler().redraw_pending();
    });
    harness_->system().pump();
    return done;
  }
  GpsButtonElement* Button() {
    return query_type<GpsButtonElement>(wnd_->FindElement(str_t(u"GPSBUTTON")), element_ids::kGpsButtonElement);
  }
  GpsElement* Marker() {
    return query_type<GpsElement>(wnd_->FindElement(str_t(u"GPSELEMENT")), element_ids::kGpsElement);
  }
  std::string ClickButton() {
    const RectF r = Button()->GetRect();
    return harness_->Replay("click " + std::to_string(static_cast<int>((r.x0 + r.x1) / 2)) + " " +
                            std::to_string(static_cast<int>((r.y0 + r.y1) / 2)) + "\nwait 1300\n");
  }
  bool MenuItemEnabled() { return wnd_->context_menu().Items().at(0).enabled(); }
  // The settings list the receiver as their one port, and select it.
  void UsePort(const gps_test::Pty& pty) {
    ports_.AddLink("ttyUSB0", pty.path());
    wnd_->props().SetPortRoots(ports_.roots());
    wnd_->props().SetComPort(sunvex::string_from_utf8_system(ports_.dev("ttyUSB0").c_str()));
    wnd_->props().SetBaudRate(4800);
  }
  // Lets the fades finish and the window paint.
  void Calm() {
    ASSERT_EQ(harness_->Replay("wait 1300"), "");
    harness_->system().pump();
  }
  void ExpectGolden(const char* name) {
    const GoldenResult g = check_window_golden(*harness_->Screen(), golden(name));
    EXPECT_TRUE(g.ok) << g.message;
  }

  std::unique_ptr<testsupport::WindowHarness> harness_;
  std::unique_ptr<MapWnd> wnd_;
  std::vector<Message> messages_;
  mapwindow_test::PortRoots ports_;
};

TEST_F(MapWndGpsTest, TheButtonGoesRedYellowGreenAndTheMarkerFollowsTheMapWhilePanned) {
  gps_test::Pty pty;
  ASSERT_TRUE(pty.ok());
  UsePort(pty);
  ASSERT_NE(Button(), nullptr);
  ASSERT_NE(Marker(), nullptr);
  EXPECT_FALSE(Marker()->visible);
  EXPECT_FALSE(MenuItemEnabled());

  // Switched on: active and red, no marker yet.
  ASSERT_EQ(ClickButton(), "");
  ASSERT_NE(wnd_->gps_controller(), nullptr);
  EXPECT_TRUE(wnd_->gps_controller()->connected());
  EXPECT_TRUE(Button()->active());
  EXPECT_EQ(Button()->GetGpsState(), 0);
  Calm();
  EXPECT_FALSE(Marker()->visible);
  ExpectGolden("gps_red");

  // A receiver without a fix: yellow.
  {
    Feeder feeder(pty, kNoFix);
    ASSERT_TRUE(harness_->WaitUntil([&] { return Button()->GetGpsState() == 1; }));
    feeder.Stop();
  }
  Calm();
  EXPECT_FALSE(Marker()->visible);
  ExpectGolden("gps_yellow");

  // Fixes at 50 Hz: green, the marker on Raleigh, the menu item enabled.
  Feeder feeder(pty, kFix);
  ASSERT_TRUE(harness_->WaitUntil([&] { return Marker()->visible && MenuItemEnabled(); }));
  EXPECT_EQ(Button()->GetGpsState(), 2);
  double lon = 0, lat = 0;
  ASSERT_TRUE(wnd_->GpsPositionDegrees(&lon, &lat));
  EXPECT_NEAR(lon, kLon, 1e-6);
  EXPECT_NEAR(lat, kLat, 1e-6);
  Calm();
  const RectF at_rest = Marker()->GetRect();
  ExpectGolden("gps_green");

  // The map is dragged 2 s long, 40 pixels left and 20 up, while fixes keep arriving.
  DisplayTransform& t = *wnd_->GetDisplayTransform();
  std::string drag = "press 200 200\n";
  for (int i = 1; i <= 40; ++i)
    drag += "move " + std::to_string(200 - i) + " " + std::to_string(200 - i / 2) + "\nwait 50\n";
  drag += "release 160 180\n";
  ASSERT_EQ(harness_->Replay(drag), "");
  ASSERT_TRUE(Settled());
  Calm();
  // The marker lies where its position falls in the panned view.
  const RectF panned = Marker()->GetRect();
  const RectF expected = Marker()->MarkerRectAtPosition();
  EXPECT_FLOAT_EQ(panned.x0, expected.x0);
  EXPECT_FLOAT_EQ(panned.y0, expected.y0);
  EXPECT_NEAR(panned.x0 - at_rest.x0, -40, 1.5);
  EXPECT_NEAR(panned.y0 - at_rest.y0, -20, 1.5);
  double x = 0, y = 0;
  ASSERT_TRUE(Marker()->GetMapPosition(&x, &y));
  const double xy[2] = {x, y};
  PointF p{0, 0};
  t.MapToDevice(xy, 1, &p);
  EXPECT_NEAR((panned.x0 + panned.x1) / 2, p.x, 1.0);
  ExpectGolden("gps_green_panned");

  // Switched off: the marker hidden, the button inactive, the item greyed.
  feeder.Stop();
  ASSERT_EQ(ClickButton(), "");
  harness_->system().pump();
  EXPECT_FALSE(wnd_->gps_controller()->connected());
  EXPECT_FALSE(Button()->active());
  EXPECT_FALSE(Marker()->visible);
  EXPECT_EQ(Button()->GetGpsState(), 0);
  EXPECT_FALSE(MenuItemEnabled());
}

TEST_F(MapWndGpsTest, WhereAmICentresOnTheMarkerOnlyWithAFix) {
  wnd_->LocateMe();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].title, "locate_me_header");
  EXPECT_EQ(messages_[0].text, std::string(translate(u"locate_me_connection_not").narrow()));
  EXPECT_EQ(messages_[0].text, "No GPS connection established");
  EXPECT_EQ(messages_[0].kind, 0);

  gps_test::Pty pty;
  ASSERT_TRUE(pty.ok());
  UsePort(pty);
  ASSERT_EQ(ClickButton(), "");
  // Connected without a fix yet: still the message.
  wnd_->LocateMe();
  EXPECT_EQ(messages_.size(), 2u);
  pty.write(kFix);
  ASSERT_TRUE(harness_->WaitUntil([&] { return Marker()->visible; }));
  DisplayTransform& t = *wnd_->GetDisplayTransform();
  const double scale = t.scale;
  const uint32_t refreshes = wnd_->refresh_count();
  wnd_->LocateMe();
  EXPECT_EQ(messages_.size(), 2u);
  double x = 0, y = 0;
  ASSERT_TRUE(Marker()->GetMapPosition(&x, &y));
  EXPECT_DOUBLE_EQ(t.centre[0], x);
  EXPECT_DOUBLE_EQ(t.centre[1], y);
  EXPECT_DOUBLE_EQ(t.scale, scale);
  EXPECT_EQ(wnd_->refresh_count(), refreshes + 1);
  ASSERT_TRUE(Settled());
}

TEST_F(MapWndGpsTest, CommandHundredAsksForAPushpinAtTheGpsPositionInWgs84Degrees) {
  std::vector<std::pair<double, double>> pins;
  wnd_->add_pushpin_at_gps = [&](double lon, double lat) { pins.emplace_back(lon, lat); };
  intptr_t result = 1;
  // Without a position nothing is asked.
  EXPECT_TRUE(wnd_->ProcessWindowMessage(kWmCommand, MapWnd::kAddPushpinCommand, 0, result));
  EXPECT_TRUE(pins.empty());

  gps_test::Pty pty;
  ASSERT_TRUE(pty.ok());
  UsePort(pty);
  ASSERT_EQ(ClickButton(), "");
  pty.write(kFix);
  ASSERT_TRUE(harness_->WaitUntil([&] { return Marker()->visible; }));
  EXPECT_TRUE(wnd_->ProcessWindowMessage(kWmCommand, MapWnd::kAddPushpinCommand, 0, result));
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_NEAR(pins[0].first, kLon, 1e-6);
  EXPECT_NEAR(pins[0].second, kLat, 1e-6);
  // The marker itself is kept in the map's NAD27 degrees, a few metres away.
  double x = 0, y = 0;
  ASSERT_TRUE(Marker()->GetMapPosition(&x, &y));
  EXPECT_GT(std::hypot(x - kLon, y - kLat), 1e-6);
  EXPECT_LT(std::hypot(x - kLon, y - kLat), 1e-3);
}

TEST_F(MapWndGpsTest, WithoutAPortGpsStaysOffAndSaysSo) {
  wnd_->props().SetPortRoots(ports_.roots());  // an empty device folder
  ASSERT_EQ(ClickButton(), "");
  EXPECT_EQ(wnd_->gps_controller(), nullptr);
  EXPECT_FALSE(Button()->active());
  EXPECT_FALSE(Button()->is_on());
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, "No serial port found");
  EXPECT_EQ(messages_[0].kind, 0);
}

TEST_F(MapWndGpsTest, TheSettingsGiveThePortAndSpeedAndTakeThemBack) {
  // Loaded when the map opened (the built-in defaults here); stored back with the settings.
  ports_.AddFile("ttyUSB3");
  ports_.AddFile("ttyUSB4");
  wnd_->props().SetPortRoots(ports_.roots());
  const str_t port = sunvex::string_from_utf8_system(ports_.dev("ttyUSB4").c_str());
  wnd_->props().SetComPort(port);
  wnd_->props().SetBaudRate(9600);
  wnd_.reset();
  EXPECT_EQ(app_settings().gps_port_name, port);
  EXPECT_EQ(app_settings().gps_baud_rate, 9600u);
}

TEST_F(MapWndGpsTest, TheWindowGoesWhileTheReceiverTalks) {
  gps_test::Pty pty;
  ASSERT_TRUE(pty.ok());
  UsePort(pty);
  ASSERT_EQ(ClickButton(), "");
  Feeder feeder(pty, kFix);
  ASSERT_TRUE(harness_->WaitUntil([&] { return Marker()->visible; }));
  // The reader is joined before the button and the marker go; tasks it posted and the
  // window never ran find their elements gone.
  wnd_.reset();
  harness_->system().pump();
  feeder.Stop();
}

TEST_F(MapWndGpsTest, TheSettingsWindowRetranslatesOnlyAfterAChangeOfLanguage) {
  int pushpins = 0, legend = 0, callouts = 0;
  wnd_->translate_pushpin_layer = [&] { ++pushpins; };
  wnd_->retranslate_legend = [&] { ++legend; };
  wnd_->retranslate_callouts = [&] { ++callouts; };
  auto* bar = query_type<ScaleBarElement>(wnd_->FindElement(str_t(u"SCALEBAR")), element_ids::kScaleBarElement);
  ASSERT_NE(bar, nullptr);
  const std::u16string english = wnd_->context_menu().Items().at(0).text;

  // British units chosen, the language kept: only the units reach the scale bar.
  wnd_->run_props_dialog = [](PropsWnd& p) {
    p.british_units = true;
    p.goto_degrees = false;
    p.OnOK();
    return 0;
  };
  wnd_->RunSettings();
  EXPECT_TRUE(bar->british_units());
  EXPECT_TRUE(app_settings().british_units);
  EXPECT_FALSE(app_settings().goto_degrees);
  EXPECT_EQ(pushpins + legend + callouts, 0);
  EXPECT_EQ(wnd_->context_menu().Items().at(0).text, english);

  // Another language: everything the window shows is translated again.
  ASSERT_GE(languages().infos.size(), 2u);
  wnd_->run_props_dialog = [](PropsWnd& p) {
    p.language_index = 1;
    p.OnOK();
    return 0;
  };
  wnd_->RunSettings();
  EXPECT_EQ(languages().current, 1u);
  EXPECT_EQ(pushpins, 1);
  EXPECT_EQ(legend, 1);
  EXPECT_EQ(callouts, 1);
  const std::u16string other = wnd_->context_menu().Items().at(0).text;
  EXPECT_NE(other, english);
  EXPECT_EQ(other, std::u16string(translate(u"item_add_pushpin_at_location").view()));
}

}  // namespace

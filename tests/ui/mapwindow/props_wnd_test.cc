// test-label: gps app mapwindow threads
// The settings window and the GPS device search window on the headless back end: the port
// list from device and sysfs roots, stored ports and speeds that are not offered, OK and
// Cancel with another language and other units, the merge box, autosearch without ports,
// the search window's bar and text over three ports, and an autosearch over a silent and a
// talking receiver (pseudo-terminals behind device names of a test folder).
#include "ui/mapwindow/props_wnd.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gps/gps_main.h"
#include "tests/gps/gps_test_support.h"
#include "tests/support/window_harness.h"
#include "tests/ui/mapwindow/port_roots.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/skin.h"

namespace {

using namespace Pexlor::UI;
using sunvex::str_t;

std::string narrow(const str_t& s) { return std::string(s.narrow()); }

using mapwindow_test::PortRoots;

struct Shown {
  std::string title, text;
  int32_t kind;
};

class PropsWndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static storage_test::temp_dir_t* config = new storage_test::temp_dir_t;
    setenv("XDG_CONFIG_HOME", config->file("").c_str(), 1);
    harness_ = std::make_unique<testsupport::WindowHarness>(640, 600);
    load_skin("/nonexistent/trelmoss/skin.xml");
    languages().Select(0);
    struct Blank : platform::WindowHandler {
      bool on_event(platform::WindowSystem&, platform::WindowId, platform::WindowEvent&) override { return false; }
    };
    static Blank blank;
    ASSERT_NE(harness_->Open(blank), 0u);
  }
  void TearDown() override {
    languages().Select(0);
    harness_.reset();
  }
  platform::HeadlessWindowSystem& sys() { return harness_->system(); }
  std::unique_ptr<PropsWnd> Make(const platform::SerialPortRoots& roots) {
    auto p = std::make_unique<PropsWnd>(roots);
    p->show_message = [this](const str_t& title, int32_t kind, const str_t& text) {
      shown_.push_back({narrow(title), narrow(text), kind});
    };
    return p;
  }
  void Press(PropsWnd& w, const char16_t* name) {
    SkinElement* e = w.FindElement(str_t(name));
    ASSERT_NE(e, nullptr) << narrow(str_t(name));
    const platform::DcPoint at = sys().to_screen(
        w.GetHwnd(), platform::DcPoint{static_cast<int32_t>((e->rect.x0 + e->rect.x1) / 2),
                                       static_cast<int32_t>((e->rect.y0 + e->rect.y1) / 2)});
    sys().click(at);
  }
  // Runs the window modally; `steps` run inside its loop, then Cancel in case it is still up.
  int32_t Run(PropsWnd& w, std::function<void()> steps) {
    sys().script(std::move(steps));
    auto up = std::make_shared<PropsWnd*>(&w);
    sys().script([this, up] {
      if (*up != nullptr && sys().is_window((*up)->GetHwnd())) Press(**up, u"cancel button");
    });
    const int32_t code = w.DoModal(sys(), harness_->window());
    *up = nullptr;
    return code;
  }

  std::unique_ptr<testsupport::WindowHarness> harness_;
  std::vector<Shown> shown_;
};

TEST_F(PropsWndTest, PortsAreDevicePathsInPlainByteOrderWithoutPlaceholders) {
  PortRoots r;
  for (const char* n : {"ttyUSB0", "ttyUSB10", "ttyUSB2", "ttyACM0", "ttyS0", "ttyS1"}) r.AddFile(n);
  r.SetUartType("ttyS0", "0\n");  // placeholders: no UART behind them
  r.SetUartType("ttyS1", "0\n");
  std::vector<std::string> got;
  for (const str_t& p : enum_com_ports(r.roots())) got.push_back(narrow(p));
  EXPECT_EQ(got, (std::vector<std::string>{r.dev("ttyACM0"), r.dev("ttyUSB0"), r.dev("ttyUSB10"), r.dev("ttyUSB2")}));
  auto w = Make(r.roots());
  EXPECT_EQ(narrow(w->GetComPort()), r.dev("ttyACM0"));
}

TEST_F(PropsWndTest, StoredValuesThatAreNotOfferedLeaveTheFirstPortAnd4800) {
  PortRoots r;
  for (const char* n : {"ttyUSB0", "ttyUSB1"}) r.AddFile(n);
  auto w = Make(r.roots());
  AppSettings s;
  s.valid = true;
  s.gps_port_name = sunvex::string_from_utf8_system(r.dev("ttyUSB7").c_str());
  s.gps_baud_rate = 12345;
  w->LoadFrom(s);
  EXPECT_EQ(narrow(w->GetComPort()), r.dev("ttyUSB0"));
  EXPECT_EQ(w->GetBaudRate(), 4800u);
  s.gps_port_name = sunvex::string_from_utf8_system(r.dev("ttyUSB1").c_str());
  s.gps_baud_rate = 14400;
  w->LoadFrom(s);
  EXPECT_EQ(narrow(w->GetComPort()), r.dev("ttyUSB1"));
  EXPECT_EQ(w->GetBaudRate(), 14400u);
  // The second port unplugged: the refilled list is shorter than the selection.
  std::filesystem::remove(r.dev("ttyUSB1"));
  w->RefillPorts();
  EXPECT_EQ(narrow(w->GetComPort()), r.dev("ttyUSB0"));
  // Without any port: no port at all.
  std::filesystem::remove(r.dev("ttyUSB0"));
  w->RefillPorts();
  EXPECT_TRUE(w->GetComPort().empty());
}

TEST_F(PropsWndTest, CancelKeepsTheLanguageAndTheUnitsOfTheOpening) {
  PortRoots r;
  auto w = Make(r.roots());
  ASSERT_GE(languages().infos.size(), 2u);
  EXPECT_EQ(w->Items(PropsWnd::kLangCombo).size(), languages().infos.size());
  EXPECT_EQ(narrow(w->Items(PropsWnd::kSpeedCombo)[2]), "14400");
  // Another language chosen, the units switched, then Cancel.
  Run(*w, [&] {
    Press(*w, PropsWnd::kLangCombo);
    EXPECT_EQ(narrow(w->open_combo()), narrow(str_t(PropsWnd::kLangCombo)));
    w->OnDropDownSelect(1);
    Press(*w, u"british radio button");
    EXPECT_TRUE(w->british_units);
    Press(*w, u"cancel button");
  });
  EXPECT_EQ(languages().current, 0u);
  EXPECT_EQ(w->Selection(PropsWnd::kLangCombo), 0u);
  EXPECT_FALSE(w->british_units);
  // A later OK keeps the language as it was.
  Run(*w, [&] { Press(*w, u"ok button"); });
  EXPECT_EQ(languages().current, 0u);
  // The merge box was cleared, yet the window opens with it checked.
  Run(*w, [&] {
    Press(*w, u"import merge checkbox");
    EXPECT_FALSE(w->merge_checked());
    Press(*w, u"cancel button");
  });
  Run(*w, [&] {
    EXPECT_TRUE(w->merge_checked());
    // OK with another language makes it current.
    Press(*w, PropsWnd::kLangCombo);
    w->OnDropDownSelect(1);
    Press(*w, u"mapunits radio button");
    Press(*w, u"ok button");
  });
  EXPECT_EQ(languages().current, 1u);
  EXPECT_FALSE(w->goto_degrees);
}

TEST_F(PropsWndTest, AutosearchWithoutPortsSaysSoAndStartsNoSearch) {
  PortRoots r;
  auto w = Make(r.roots());
  bool searched = false;
  w->run_search_window = [&](GpsSearchWnd&) {
    searched = true;
    return 0;
  };
  w->GpsAutosearch();
  EXPECT_FALSE(searched);
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].title, "mb_app_name");
  EXPECT_EQ(shown_[0].text, "No COM port found");
  EXPECT_EQ(shown_[0].kind, 0);
}

// Forwards to the search window and notes its bar and text after each report.
class Spy final : public Pexlor::GPS::GpsProbeListener {
 public:
  explicit Spy(GpsSearchWnd& w) : w_(w) {}
  void set_range(int32_t a, int32_t b) override { w_.set_range(a, b); }
  void set_position(int32_t i) override {
    const uint32_t before = w_.repaints_asked();
    w_.set_position(i);
    quiet = quiet && w_.repaints_asked() == before;
  }
  void on_checking_port(const str_t& name) override {
    w_.on_checking_port(name);
    const RectF bar{0, 0, 300, 35};
    const RectF f = w_.FilledRect(bar);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f/300 ", f.IsEmpty() ? 0.0f : f.x1 - f.x0);
    notes.push_back(buf + narrow(w_.description()));
  }
  bool is_cancelled() override { return w_.is_cancelled(); }
  std::vector<std::string> notes;
  bool quiet = true;

 private:
  GpsSearchWnd& w_;
};

TEST_F(PropsWndTest, TheSearchWindowShowsEachPortOnTheBar) {
  // A probe reads for its time on the clock: the machine's, not the harness's held one.
  platform::set_tick_source({});
  GpsSearchWnd w;
  // Before the first report the bar is empty.
  EXPECT_TRUE(w.FilledRect(RectF{0, 0, 300, 35}).IsEmpty());
  w.MarkShown();
  gps_test::Pty a, b, c;
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  std::vector<str_t> ports;
  for (gps_test::Pty* p : {&a, &b, &c}) ports.push_back(sunvex::string_from_utf8_system(p->path().c_str()));
  Spy spy(w);
  int32_t found = 7;
  Pexlor::GPS::GPSTimings t = gps_test::fast_timings();
  t.probe_ms = 100;
  Pexlor::GPS::gps_autodetect_port(ports, &spy, 4800, &found, t);
  EXPECT_EQ(found, -1);
  ASSERT_EQ(spy.notes.size(), 3u);
  EXPECT_EQ(spy.notes[0], "0/300 Checking port " + a.path());
  EXPECT_EQ(spy.notes[1], "100/300 Checking port " + b.path());
  EXPECT_EQ(spy.notes[2], "200/300 Checking port " + c.path());
  EXPECT_TRUE(spy.quiet);  // the final set_position(3) asked for no repaint
  EXPECT_EQ(w.position(), 3);
}

TEST_F(PropsWndTest, AutosearchFindsTheTalkingReceiverAndSelectsIt) {
  platform::set_tick_source({});
  gps_test::Pty silent, talking;
  ASSERT_TRUE(silent.ok() && talking.ok());
  PortRoots r;
  r.AddLink("ttyUSB0", silent.path());
  r.AddLink("ttyUSB1", talking.path());
  auto w = Make(r.roots());
  ASSERT_EQ(w->Items(PropsWnd::kComCombo).size(), 2u);
  Pexlor::GPS::GPSTimings t = gps_test::fast_timings();
  w->search_timings = t;
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    while (!stop.load()) {
      talking.write(gps_test::receiver_second("120000"));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  Run(*w, [&] {
    Press(*w, u"autosearch button");
    Press(*w, u"ok button");
  });
  stop = true;
  feeder.join();
  EXPECT_EQ(w->search_result(), 1);
  EXPECT_EQ(narrow(w->GetComPort()), r.dev("ttyUSB1"));
  EXPECT_EQ(narrow(w->search_window().description()), "Checking port " + r.dev("ttyUSB1"));
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].text, std::string(translate(u"props_gps_found").narrow()));
}

}  // namespace

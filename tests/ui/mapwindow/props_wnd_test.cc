// test-label: gps app mapwindow threads
// The settings window and the GPS device search window on the headless back end: the port
// list from device and sysfs roots, stored ports and speeds that are not offered, OK and
// Cancel with another language and other units, the merge box, autosearch without ports,
// the search window's bar and text over three ports, and an autosearch over a silent and a
// talking receiver (pseudo-terminals behind device names of a test folder); the stored
// port's table (an absent port kept and shown as such, a chosen port stored); the search
// window and the found-device notice as the user sees them (reference pictures).
#include "ui/mapwindow/props_wnd.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gps/gps_main.h"
#include "tests/gps/gps_test_support.h"
#include "tests/support/golden_picture.h"
#include "tests/support/window_harness.h"
#include "tests/ui/mapwindow/port_roots.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/message_wnd.h"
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
    static storage_test::temp_dir_t config;  // removed when the program ends
    setenv("XDG_CONFIG_HOME", config.file("").c_str(), 1);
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

// The stored port through one run: present or not now, chosen or not, what the combo shows
// and what the end of the run stores. Ports are named by their device names in the test
// folder; "" is no port.
TEST_F(PropsWndTest, TheStoredPortIsKeptUnlessTheUserChoosesAnother) {
  struct Case {
    const char* what;
    std::vector<const char*> present;  // ports there at the opening
    const char* stored;
    const char* chosen;                // picked in the list (then OK), or null
    bool cancel;                       // the pick is cancelled
    const char* selected;              // the port the GPS would open
    bool absent;                       // shown as not present
    const char* stored_after;
  } cases[] = {
      {"stored and present", {"ttyUSB0", "ttyUSB1"}, "ttyUSB1", nullptr, false, "ttyUSB1", false, "ttyUSB1"},
      {"stored, unplugged", {"ttyUSB0", "ttyUSB1"}, "ttyUSB7", nullptr, false, "ttyUSB7", true, "ttyUSB7"},
      {"stored, no port at all", {}, "ttyUSB7", nullptr, false, "ttyUSB7", true, "ttyUSB7"},
      {"unplugged, another chosen", {"ttyUSB0", "ttyUSB1"}, "ttyUSB7", "ttyUSB1", false, "ttyUSB1", false, "ttyUSB1"},
      {"unplugged, choice cancelled", {"ttyUSB0"}, "ttyUSB7", "ttyUSB0", true, "ttyUSB7", true, "ttyUSB7"},
      {"present, another chosen", {"ttyUSB0", "ttyUSB1"}, "ttyUSB1", "ttyUSB0", false, "ttyUSB0", false, "ttyUSB0"},
      {"nothing stored, the first offered", {"ttyUSB0", "ttyUSB1"}, "", nullptr, false, "ttyUSB0", false, ""},
      {"nothing stored, the first chosen", {"ttyUSB0", "ttyUSB1"}, "", "ttyUSB0", false, "ttyUSB0", false, "ttyUSB0"},
  };
  for (const Case& c : cases) {
    PortRoots r;
    for (const char* n : c.present) r.AddFile(n);
    const auto port = [&](const char* n) { return *n ? sunvex::string_from_utf8_system(r.dev(n).c_str()) : str_t(); };
    auto w = Make(r.roots());
    AppSettings s;
    s.gps_port_name = port(c.stored);
    s.gps_baud_rate = 9600;
    w->LoadFrom(s);
    Run(*w, [&] {
      // At the opening an unplugged stored port is the selection, marked.
      bool stored_absent = *c.stored != '\0';
      for (const char* n : c.present) stored_absent = stored_absent && std::string(n) != c.stored;
      const std::string opening = narrow(w->FindElement(str_t(PropsWnd::kComCombo))->caption);
      EXPECT_EQ(opening.rfind("(not present)", 0) == 0, stored_absent) << c.what;
      if (c.chosen != nullptr) {
        Press(*w, PropsWnd::kComCombo);
        const std::vector<str_t>& items = w->Items(PropsWnd::kComCombo);
        const auto at = std::find(items.begin(), items.end(), port(c.chosen));
        ASSERT_NE(at, items.end()) << c.what;
        w->OnDropDownSelect(static_cast<int32_t>(at - items.begin()));
      }
      // What the combo shows.
      const SkinElement* combo = w->FindElement(str_t(PropsWnd::kComCombo));
      ASSERT_NE(combo, nullptr);
      const std::string caption = narrow(combo->caption);
      if (c.absent) {
        // Marked before its name (the combo shortens at the end); the list holds the ports
        // there and this one, last.
        EXPECT_EQ(narrow(w->ShownItems(PropsWnd::kComCombo).back()), "(not present) " + r.dev(c.stored)) << c.what;
        EXPECT_EQ(w->Items(PropsWnd::kComCombo).size(), c.present.size() + 1) << c.what;
        EXPECT_EQ(w->PresentPortCount(), c.present.size()) << c.what;
      } else {
        EXPECT_EQ(caption.find("not present"), std::string::npos) << c.what;
      }
      Press(*w, c.cancel ? u"cancel button" : u"ok button");
    });
    EXPECT_EQ(narrow(w->GetComPort()), r.dev(c.selected)) << c.what;
    EXPECT_EQ(w->port_absent(), c.absent) << c.what;
    AppSettings out;
    w->StoreTo(out);
    EXPECT_EQ(out.gps_port_name, port(c.stored_after)) << c.what;
    EXPECT_EQ(out.gps_baud_rate, 9600u) << c.what;
  }
}

TEST_F(PropsWndTest, AnUnpluggedPortComesBackAndASpeedNotOfferedLeaves4800) {
  PortRoots r;
  for (const char* n : {"ttyUSB0", "ttyUSB1"}) r.AddFile(n);
  auto w = Make(r.roots());
  AppSettings s;
  s.gps_port_name = sunvex::string_from_utf8_system(r.dev("ttyUSB1").c_str());
  s.gps_baud_rate = 12345;
  w->LoadFrom(s);
  EXPECT_EQ(narrow(w->GetComPort()), r.dev("ttyUSB1"));
  EXPECT_EQ(w->GetBaudRate(), 4800u);
  // Unplugged: kept, marked; the list keeps the present one first.
  std::filesystem::remove(r.dev("ttyUSB1"));
  w->RefillPorts();
  EXPECT_EQ(narrow(w->GetComPort()), r.dev("ttyUSB1"));
  EXPECT_TRUE(w->port_absent());
  EXPECT_EQ(narrow(w->Items(PropsWnd::kComCombo)[0]), r.dev("ttyUSB0"));
  // Plugged in again: selected as a present port, listed once.
  r.AddFile("ttyUSB1");
  w->RefillPorts();
  EXPECT_EQ(narrow(w->GetComPort()), r.dev("ttyUSB1"));
  EXPECT_FALSE(w->port_absent());
  EXPECT_EQ(w->Items(PropsWnd::kComCombo).size(), 2u);
  // Nothing stored and the first port unplugged: the next first port, nothing marked.
  auto fresh = Make(r.roots());
  std::filesystem::remove(r.dev("ttyUSB0"));
  fresh->RefillPorts();
  EXPECT_EQ(narrow(fresh->GetComPort()), r.dev("ttyUSB1"));
  EXPECT_FALSE(fresh->port_absent());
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
  EXPECT_EQ(shown_[0].text, "No serial port found");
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

std::string golden(const char* name) {
  return std::string(TRELMOSS_SOURCE_DIR) + "/tests/ui/mapwindow/golden/" + name + ".png";
}

// The search window while the second of three ports is checked: the bar a third filled,
// the port's name under it. The reports come through the listener, as the worker sends them.
TEST_F(PropsWndTest, TheSearchWindowPaintsItsBarAThirdFilledAtTheSecondOfThreePorts) {
  GpsSearchWnd w;
  w.Reset();
  sys().script([&] {
    w.set_range(0, 3);
    w.set_position(1);
    w.on_checking_port(str_t(u"/dev/ttyUSB1"));
    sys().pump();
    const platform::MemorySurface* shown = sys().screen_picture(w.GetHwnd());
    ASSERT_NE(shown, nullptr);
    // The bar's inside: pressed black over its first third, white after it.
    const RectF bar = w.bar_rect();
    const auto px = [&](float x) {
      const uint8_t* p = shown->display_row(static_cast<int32_t>((bar.y0 + bar.y1) / 2)) + 4 * static_cast<size_t>(x);
      return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    };
    const float third = bar.x0 + (bar.x1 - bar.x0) / 3;
    // The skin's colour is stored red first (0x00BBGGRR).
    const uint32_t skin = skin_colour(u"DialogButtonPressedBlack");
    const uint32_t pressed = ((skin & 0xff) << 16) | (skin & 0xff00) | ((skin >> 16) & 0xff);
    EXPECT_EQ(px(bar.x0 + 2), pressed);
    EXPECT_EQ(px(third - 2), pressed);
    EXPECT_EQ(px(third + 2), 0xffffffu);
    EXPECT_EQ(px(bar.x1 - 2), 0xffffffu);
    const GoldenResult r = check_window_golden(*shown, golden("gps_search_window"));
    EXPECT_TRUE(r.ok) << r.message;
    w.EndDialog(0);
  });
  w.DoModal(sys(), harness_->window());
}

// The end of a search that found the receiver: the notice (not the error look) with the
// whole message over as many lines as it needs, through the settings window's own message
// box.
TEST_F(PropsWndTest, AFoundDeviceIsANoticeWithItsWholeMessage) {
  platform::set_tick_source({});
  gps_test::Pty talking;
  ASSERT_TRUE(talking.ok());
  PortRoots r;
  r.AddLink("ttyUSB0", talking.path());
  PropsWnd w(r.roots());
  w.search_timings = gps_test::fast_timings();
  // The search window's loop is not run (its script steps would be the notice's): the window
  // counts as shown, the worker is joined, then the notice shows.
  w.run_search_window = [](GpsSearchWnd& search) {
    search.MarkShown();
    return 0;
  };
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    while (!stop.load()) {
      talking.write(gps_test::receiver_second("120000"));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  bool seen = false;
  sys().script([&] { Press(w, u"autosearch button"); });
  // The notice's own loop takes the next step: the box has the focus.
  sys().script([&] {
    sys().pump();
    const platform::WindowId box = sys().focus();
    ASSERT_NE(box, w.GetHwnd());
    const platform::MemorySurface* shown = sys().screen_picture(box);
    ASSERT_NE(shown, nullptr);
    seen = true;
    const GoldenResult g = check_window_golden(*shown, golden("gps_found_notice"));
    EXPECT_TRUE(g.ok) << g.message;
    sys().press_escape();
  });
  sys().script([&] { Press(w, u"ok button"); });
  w.DoModal(sys(), harness_->window());
  stop = true;
  feeder.join();
  EXPECT_TRUE(seen);
  EXPECT_EQ(w.search_result(), 0);
}

// The found-device notice is whole in every language: its lines, joined, are the text.
TEST_F(PropsWndTest, TheFoundNoticeFitsItsBoxInEveryLanguage) {
  for (uint32_t language = 0; language < languages().infos.size(); ++language) {
    languages().Select(language);
    const str_t text = translate(u"props_gps_found");
    MessageWnd box(str_t(u"mb_app_name"), 1, text);
    sys().script([&] {
      sys().pump();
      std::u16string joined;
      for (char16_t n = u'1'; n <= u'9'; ++n) {
        const std::u16string name = n == u'1' ? u"message text" : std::u16string(u"message text ") + n;
        const SkinElement* e = box.FindElement(str_t(name.c_str()));
        if (e == nullptr || e->caption.length() == 0) break;
        if (!joined.empty()) joined += u' ';
        joined += e->caption.view();
        EXPECT_LE(e->rect.x1, MessageWnd::kWidth - 10) << language;
      }
      EXPECT_EQ(joined, text.view()) << language;
      sys().press_escape();
    });
    box.DoModal(sys(), harness_->window());
  }
  languages().Select(0);
}

}  // namespace

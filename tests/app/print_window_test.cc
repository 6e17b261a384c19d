// test-label: print app mapwindow threads
// The print window over the counties' map window on the headless back end: its layout and
// check boxes, what it tells the job, two openings with two devices, a failed print's
// message, the print button reaching the program, the print dialog's file names (relative
// names in the home folder, ".pdf" added, an existing file replaced only when the user
// agrees, an empty name, a folder's and a special file's told first), the last paper and
// resolution kept, and the whole print through the print dialog into a PDF file that qpdf
// checks and poppler draws (its title, and the page drawn back against a reference picture).
#include "app/print_wnd.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "draw/display_transform.h"
#include "platform/text_convert.h"
#include "tests/app/pdf_pages.h"
#include "tests/app/print_fixture.h"
#include "tests/support/golden_picture.h"
#include "tests/support/storage_file_fixtures.h"
#include "ui/toolkit/app_settings.h"
#include "tests/ui/mapwindow/map_window_fixture.h"
#include "ui/mapwindow/dialog_host.h"

namespace {

using Pexlor::App::PrintSetupWnd;
using Pexlor::App::PrintWnd;
using print_test::TargetLog;
using sunvex::str_t;

class PrintWindowTest : public mapwindow_test::MapWindowTest {
 protected:
  void SetUp() override {
    MapWindowTest::SetUp();
    ASSERT_TRUE(Open(mapwindow_test::nc_document()));
    ASSERT_TRUE(WaitRendered());
  }
  platform::HeadlessWindowSystem& sys() { return harness_->system(); }

  // One opening as the program makes it: a fresh device, the host, the modal run with the
  // clicks (element names), then the cross when the window is still up.
  int32_t Run(PrintWnd& wnd, const std::vector<const char16_t*>& clicks) {
    wnd.job().CreatePrinter(wnd_.get());
    wnd.SetHost(wnd_.get());
    auto up = std::make_shared<PrintWnd*>(&wnd);
    sys().script([this, up, clicks] {
      for (const char16_t* name : clicks)
        if (*up != nullptr) Click(**up, name);
    });
    sys().script([this, up] {
      if (*up != nullptr) Click(**up, u"cross button");
    });
    const int32_t code = wnd.DoModal(sys(), harness_->window());
    *up = nullptr;
    return code;
  }
  template <class Wnd>
  void Click(Wnd& wnd, const char16_t* name) {
    const Pexlor::UI::SkinElement* e = wnd.FindElement(str_t(name));
    ASSERT_NE(e, nullptr);
    const platform::DcPoint at = sys().to_screen(
        wnd.GetHwnd(), platform::DcPoint{static_cast<int32_t>((e->rect.x0 + e->rect.x1) / 2),
                                         static_cast<int32_t>((e->rect.y0 + e->rect.y1) / 2)});
    sys().click(at);
  }
  bool Checked(PrintWnd& wnd, int i) {
    const Pexlor::UI::SkinElement* e =
        wnd.FindElement(str_t((u"check button " + std::u16string(1, static_cast<char16_t>(u'0' + i))).c_str()));
    return e != nullptr && e->checked != 0;
  }
};

TEST_F(PrintWindowTest, LayoutCheckBoxesAndWhatTheJobIsTold) {
  struct Case {
    const char* what;
    std::vector<const char16_t*> clicks;
    bool box[3];    // the states when printing
    size_t pages;   // the legend on its own pages adds one
    bool half;      // the map takes the upper half of the page
  } cases[] = {
      {"defaults", {}, {true, false, true}, 1, true},
      {"legend off locks the others",
       {u"check button 0", u"check button 1", u"check button 2"}, {false, false, true}, 1, false},
      {"separate pages", {u"check button 1"}, {true, true, true}, 2, false},
  };
  for (const Case& c : cases) {
    PrintWnd wnd;
    TargetLog log;
    wnd.job().choose_target = print_test::fake_chooser(&log);
    bool states[3] = {};
    wnd.job().CreatePrinter(wnd_.get());
    wnd.SetHost(wnd_.get());
    auto up = std::make_shared<PrintWnd*>(&wnd);
    sys().script([&, up] {
      for (const char16_t* name : c.clicks) Click(**up, name);
      for (int i = 0; i < 3; ++i) states[i] = Checked(**up, i);
      // The layout: boxes at (15, 45 + 20 i), the 64 x 28 button centred below them.
      const Pexlor::UI::SkinElement* button = (*up)->FindElement(str_t(u"print button"));
      ASSERT_NE(button, nullptr);
      EXPECT_FLOAT_EQ(button->rect.x1 - button->rect.x0, 64);
      EXPECT_FLOAT_EQ(button->rect.y1 - button->rect.y0, 28);
      const RectF client = (*up)->client_rect();
      EXPECT_NEAR((button->rect.x0 + button->rect.x1) / 2, (client.x0 + client.x1) / 2, 0.5);
      EXPECT_NEAR(button->rect.y0, client.y0 + 105 + (client.y1 - client.y0 - 105 - 28) / 2, 0.5);
      const platform::DcRect r = sys().window_rect((*up)->GetHwnd());
      EXPECT_EQ(r.right - r.left, 320 + PrintWnd::kExtraWidth);
      Click(**up, u"print button");
    });
    EXPECT_EQ(wnd.DoModal(sys(), harness_->window()), 0) << c.what;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(states[i], c.box[i]) << c.what << " box " << i;
    EXPECT_EQ(log.pages.size(), c.pages) << c.what;
    ASSERT_NE(wnd.job().printer(), nullptr);
    const RectF area = wnd.job().printer()->transform()->device_rect;
    EXPECT_EQ(area.y1 < 500, c.half) << c.what;  // 800-pixel pages
    EXPECT_EQ(log.calls.back(), "~target") << c.what;  // printed and closed
  }
}

TEST_F(PrintWindowTest, EachOpeningHasItsOwnDeviceAndAFailureIsShown) {
  PrintWnd wnd;
  TargetLog log;
  log.fail_start_page = 1;
  wnd.job().choose_target = print_test::fake_chooser(&log);
  std::vector<str_t> shown;
  wnd.show_message = [&](const str_t& text) { shown.push_back(text); };
  EXPECT_EQ(Run(wnd, {u"print button"}), 0);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(std::string(shown[0].narrow()), "Can not StartPage");
  const Pexlor::App::PrinterDevice* first = wnd.job().printer();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->started());  // left open by the failure
  EXPECT_EQ(log.joined(), "StartDoc(@) StartPage");
  // The second opening makes a new device; the first is closed, its document aborted.
  log.fail_start_page = 0;
  EXPECT_EQ(Run(wnd, {}), 0);
  EXPECT_EQ(log.joined(), "StartDoc(@) StartPage AbortDoc ~target");
  EXPECT_EQ(log.targets, 1);
  EXPECT_FALSE(wnd.job().printer()->has_target());
  EXPECT_EQ(shown.size(), 1u);
}

// The program's side of the dialog interface, faked.
class FakeDialogs final : public Pexlor::UI::DialogHost {
 public:
  int32_t RunGotoXY(Pexlor::UI::MapHost&, Pexlor::UI::GotoXYOutcome&) override { return 1; }
  int32_t RunPrint(Pexlor::UI::MapHost& host) override {
    ++prints;
    seen = &host;
    return 0;
  }
  int prints = 0;
  Pexlor::UI::MapHost* seen = nullptr;
};

TEST_F(PrintWindowTest, ThePrintButtonAsksTheProgram) {
  wnd_->OnElementClick(nullptr, str_t(u"PRINT_BUTTON"));  // no program to ask: nothing
  FakeDialogs dialogs;
  wnd_->SetDialogHost(&dialogs);
  wnd_->OnElementClick(nullptr, str_t(u"PRINT_BUTTON"));
  EXPECT_EQ(dialogs.prints, 1);
  EXPECT_EQ(dialogs.seen, static_cast<Pexlor::UI::MapHost*>(wnd_.get()));
  wnd_->SetDialogHost(nullptr);
}

TEST_F(PrintWindowTest, ThePrintDialogChoosesFilePaperAndResolutionOrCancels) {
  storage_test::temp_dir_t dir;
  {
    // Cancelled: nothing printed, nothing said.
    PrintWnd wnd;
    std::vector<str_t> shown;
    wnd.show_message = [&](const str_t& text) { shown.push_back(text); };
    int setups = 0;
    wnd.on_setup = [&](PrintSetupWnd& setup) {
      ++setups;
      setup.file_field().SetText(platform::utf8_to_utf16(dir.file("never.pdf")));
      sys().script([&] { Click(setup, u"cancel button"); });
    };
    EXPECT_EQ(Run(wnd, {u"print button"}), 0);
    EXPECT_EQ(setups, 1);
    EXPECT_TRUE(shown.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.file("never.pdf")));
    EXPECT_FALSE(wnd.job().printer()->has_target());
  }
  // Letter at 600 dpi into the typed file; an empty file name is told and keeps the dialog up.
  Pexlor::App::PrintSettings initial;
  initial.path = "/home/someone/World.pdf";
  PrintSetupWnd setup(initial);
  std::vector<std::string> told;
  setup.show_error = [&](const str_t& text) { told.push_back(platform::utf16_to_utf8(text.view())); };
  sys().script([&] {
    EXPECT_EQ(setup.file_field().text(), u"/home/someone/World.pdf");
    setup.file_field().SetText(u"  ");
    Click(setup, u"ok button");
    EXPECT_EQ(told, std::vector<std::string>{"A file name is needed."});
    setup.file_field().SetText(platform::utf8_to_utf16(dir.file("letter.pdf")));
    Click(setup, u"letter radio");
    Click(setup, u"dpi 600");
    Click(setup, u"ok button");
  });
  EXPECT_EQ(setup.DoModal(sys(), harness_->window()), 0);
  EXPECT_EQ(setup.settings().path, dir.file("letter.pdf"));
  EXPECT_EQ(setup.settings().paper, Pexlor::App::Paper::kLetter);
  EXPECT_EQ(setup.settings().dpi, 600);
  const Pexlor::App::PageCaps caps = Pexlor::App::PdfPageTarget(setup.settings()).Caps();
  EXPECT_EQ(caps.width, 5100);
  EXPECT_EQ(caps.height, 6600);
}

// The two windows as the user sees them, against their reference pictures.
TEST_F(PrintWindowTest, TheWindowsLookAsTheyShould) {
  const std::string golden = std::string(TRELMOSS_SOURCE_DIR) + "/tests/app/golden/";
  PrintWnd wnd;
  TargetLog log;
  log.cancel = true;
  wnd.job().choose_target = print_test::fake_chooser(&log);
  wnd.job().CreatePrinter(wnd_.get());
  wnd.SetHost(wnd_.get());
  sys().script([&] {
    sys().pump();
    const platform::MemorySurface* shown = sys().screen_picture(wnd.GetHwnd());
    ASSERT_NE(shown, nullptr);
    const auto result = check_window_golden(*shown, golden + "print_window.png");
    EXPECT_TRUE(result.ok) << result.message;
    Click(wnd, u"cross button");
  });
  EXPECT_EQ(wnd.DoModal(sys(), harness_->window()), 0);

  Pexlor::App::PrintSettings initial;
  initial.path = "/home/someone/North Carolina.pdf";
  PrintSetupWnd setup(initial);
  sys().script([&] {
    sys().pump();
    const platform::MemorySurface* shown = sys().screen_picture(setup.GetHwnd());
    ASSERT_NE(shown, nullptr);
    const auto result = check_window_golden(*shown, golden + "print_setup_window.png");
    EXPECT_TRUE(result.ok) << result.message;
    Click(setup, u"cancel button");
  });
  EXPECT_EQ(setup.DoModal(sys(), harness_->window()), 1);
}

// The whole print: the print dialog chooses the file, A4 and 300 dpi; the page is checked
// by qpdf and drawn back by poppler at 100 dpi (1 mm is 3.94 pixels there).
TEST_F(PrintWindowTest, PrintsTheMapPageIntoAPdfFile) {
  storage_test::temp_dir_t dir;
  struct Case {
    const char* what;
    std::vector<const char16_t*> clicks;
    int min_pages;
  } cases[] = {{"legend on the page", {}, 1}, {"separate legend", {u"check button 1"}, 2}};
  for (const Case& c : cases) {
    const std::string pdf = dir.file(std::string(c.what == cases[0].what ? "page" : "separate") + ".pdf");
    PrintWnd wnd;
    bool offered_home = false;
    wnd.on_setup = [&](PrintSetupWnd& setup) {
      offered_home = setup.settings().path.size() > 4 && setup.settings().path.substr(setup.settings().path.size() - 4) == ".pdf";
      const bool low = !c.clicks.empty();  // the separate pages at 150 dpi, to be quick
      sys().script([&, pdf, low] {
        setup.file_field().SetText(platform::utf8_to_utf16(pdf));
        if (low) Click(setup, u"dpi 150");
        Click(setup, u"ok button");
      });
    };
    std::vector<const char16_t*> clicks = c.clicks;
    clicks.push_back(u"print button");
    EXPECT_EQ(Run(wnd, clicks), 0) << c.what;
    EXPECT_TRUE(offered_home) << c.what;
    ASSERT_TRUE(std::filesystem::exists(pdf)) << c.what;
    const auto check = print_test::qpdf_check(pdf);
    EXPECT_EQ(check.status, 0) << c.what << check.out << check.err;
    const int pages = std::stoi("0" + print_test::pdfinfo_value(pdf, "Pages"));
    if (c.clicks.empty()) EXPECT_EQ(pages, 1) << c.what;
    EXPECT_GE(pages, c.min_pages) << c.what;
    EXPECT_EQ(print_test::pdfinfo_value(pdf, "Page size").substr(0, 20), "595.2 x 841.92 pts (") << c.what;
    // The document is titled with the map's name, not the spooler's "@".
    EXPECT_EQ(print_test::pdfinfo_value(pdf, "Title"), "North Carolina") << c.what;
    if (!c.clicks.empty()) continue;

    const print_test::PageImage page = print_test::render_page(pdf, 1, 100);
    ASSERT_NEAR(page.width, 827, 1);
    ASSERT_NEAR(page.height, 1169, 1);
    const auto ink = [&](int x0, int y0, int x1, int y1) {
      int n = 0;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += (page.at(x, y) & 0xff) < 160 ? 1 : 0;
      return n;
    };
    const auto marks = [&](int x0, int y0, int x1, int y1) {
      int n = 0;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
          const uint32_t p = page.at(x, y);
          n += std::min({p >> 16, (p >> 8) & 0xff, p & 0xff}) < 200 ? 1 : 0;
        }
      return n;
    };
    const auto colours = [&](int x0, int y0, int x1, int y1) {
      int n = 0;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
          const uint32_t p = page.at(x, y);
          const int r = p >> 16, g = (p >> 8) & 0xff, b = p & 0xff;
          n += std::max({r, g, b}) - std::min({r, g, b}) > 30 ? 1 : 0;
        }
      return n;
    };
    // The frame at 2.5 mm (10 pixels) down the left side and along the bottom of the upper
    // half; the paper outside it.
    EXPECT_GT(ink(8, 300, 12, 400), 100) << "frame";
    EXPECT_EQ(ink(0, 0, 7, 1169), 0) << "margin";
    // The title centred at the top.
    EXPECT_GT(ink(300, 12, 527, 55), 50) << "title";
    // The map's fills in the upper half (the view's scale on a small window: a small map).
    EXPECT_GT(colours(50, 150, 780, 520), 1000) << "map";
    // The legend below the middle: numbers and names in its first rows.
    EXPECT_GT(ink(14, 590, 400, 640), 50) << "legend";
    // The scale bar's text at the map's bottom left, the north arrow at its top right.
    EXPECT_GT(marks(30, 560, 250, 605), 20) << "scale";
    EXPECT_GT(marks(740, 50, 815, 125), 20) << "north arrow";
  }
}

// What the typed file name becomes: a relative name in the home folder, ".pdf" added when
// the name has none, an existing ordinary file replaced only when the user agrees (and
// named when asked), a device or a pipe taken as it is named; an empty name, a folder that
// does not exist, the name of a folder and an existing name that is neither an ordinary file
// nor a device or a pipe told in the user's words before anything is asked (then the dialog stays up, the keyboard in its field, and Cancel ends it).
TEST_F(PrintWindowTest, TheFileNameIsResolvedAndAnExistingFileIsAskedFor) {
  storage_test::temp_dir_t home;
  std::filesystem::create_directories(home.file("maps"));
  std::filesystem::create_directories(home.file("atlas.v2"));
  std::ofstream(home.file("old.pdf")) << "%PDF-1.4 kept";
  ASSERT_EQ(::mkfifo(home.file("pipe.pdf").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(home.file("pipe").c_str(), 0600), 0);
  // A socket: there, and neither an ordinary file nor a device or a pipe.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = home.file("socket.pdf");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const auto quoted = [](const std::string& s) { return "\xE2\x80\x9C" + s + "\xE2\x80\x9D"; };
  struct Case {
    const char* typed;
    const char* path;  // relative to the home folder, or absolute when it starts with '/'
    bool asked;
    bool agree;
    int32_t code;      // 0: printed there; 1: the dialog stayed and was cancelled
    std::string told;  // what the user was told, or empty
  } cases[] = {
      {"North Carolina", "North Carolina.pdf", false, false, 0, ""},
      {"  maps/nc  ", "maps/nc.pdf", false, false, 0, ""},
      {"~/maps/nc.v2", "maps/nc.v2", false, false, 0, ""},
      {"report.", "report.pdf", false, false, 0, ""},
      {"old", "old.pdf", true, false, 1, ""},
      {"old.pdf", "old.pdf", true, true, 0, ""},
      {"gone/nc", "gone/nc.pdf", false, false, 1, "The folder " + quoted(home.file("gone")) + " does not exist."},
      {" ", "", false, false, 1, "A file name is needed."},
      {"maps/", "maps/", false, false, 1, quoted(home.file("maps/")) + " is a folder, not a file."},
      {"atlas.v2", "atlas.v2", false, false, 1, quoted(home.file("atlas.v2")) + " is a folder, not a file."},
      // A pipe or a device is written in place as it is named: nothing asked, no ".pdf" added.
      {"pipe.pdf", "pipe.pdf", false, false, 0, ""},
      {"pipe", "pipe", false, false, 0, ""},
      {"/dev/null", "/dev/null", false, false, 0, ""},
      {"socket.pdf", "socket.pdf", false, false, 1, quoted(home.file("socket.pdf")) +
                                                                " is neither an ordinary file nor a device or a pipe: no file can be written there."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Pexlor::App::PrintSettings initial;
    initial.path = home.file("North Carolina.pdf");
    PrintSetupWnd setup(initial);
    setup.set_home(home.file(""));
    std::vector<std::string> asked;
    setup.confirm_replace = [&](const std::string& path) {
      asked.push_back(path);
      return c.agree;
    };
    std::vector<std::string> told;
    setup.show_error = [&](const str_t& text) { told.push_back(platform::utf16_to_utf8(text.view())); };
    bool field_has_keyboard = false;
    sys().script([&] {
      setup.file_field().SetText(u"");
      sys().type_text(c.typed);
      Click(setup, u"ok button");
      field_has_keyboard = sys().focus() == setup.GetHwnd() && setup.file_field().focused();
      // Not agreed, or refused: the dialog is still up.
      if ((!asked.empty() && !c.agree) || !told.empty()) Click(setup, u"cancel button");
    });
    EXPECT_EQ(setup.DoModal(sys(), harness_->window()), c.code);
    const std::string expected = c.path[0] == '/' ? c.path : home.file(c.path);
    EXPECT_EQ(asked.size(), c.asked ? 1u : 0u);
    if (c.asked && !asked.empty()) EXPECT_EQ(asked[0], expected);
    if (c.code == 0) EXPECT_EQ(setup.settings().path, expected);
    EXPECT_EQ(told, c.told.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.told});
    if (!c.told.empty()) EXPECT_TRUE(field_has_keyboard);
  }
  // Nothing was made or replaced where the user was told instead.
  EXPECT_TRUE(std::filesystem::is_empty(home.file("atlas.v2")));
  EXPECT_TRUE(std::filesystem::is_fifo(home.file("pipe.pdf")));
  EXPECT_TRUE(std::filesystem::is_socket(home.file("socket.pdf")));
  ::close(listener);
  // The file the user did not agree to replace is as it was.
  std::ifstream kept(home.file("old.pdf"));
  std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "%PDF-1.4 kept");
  EXPECT_EQ(Pexlor::App::resolve_print_path(u"/abs/x", "/home/a/"), "/abs/x.pdf");
  EXPECT_EQ(Pexlor::App::resolve_print_path(u"  ", "/home/a/"), "");
  EXPECT_EQ(Pexlor::App::resolve_print_path(u".hidden", "/home/a"), "/home/a/.hidden.pdf");
}

// The paper and resolution chosen for one print are offered at the next opening, and kept
// in the shared settings the end of the run writes.
TEST_F(PrintWindowTest, TheLastPaperAndResolutionAreOfferedAgain) {
  storage_test::temp_dir_t dir;
  std::vector<std::pair<Pexlor::App::Paper, int32_t>> offered;
  for (int round = 0; round < 2; ++round) {
    PrintWnd wnd;
    wnd.on_setup = [&](PrintSetupWnd& setup) {
      offered.emplace_back(setup.settings().paper, setup.settings().dpi);
      sys().script([&, round] {
        setup.file_field().SetText(platform::utf8_to_utf16(dir.file("r" + std::to_string(round) + ".pdf")));
        if (round == 0) {
          Click(setup, u"letter radio");
          Click(setup, u"dpi 150");
        }
        Click(setup, u"ok button");
      });
    };
    EXPECT_EQ(Run(wnd, {u"check button 0", u"print button"}), 0);
  }
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(offered[0], std::make_pair(Pexlor::App::Paper::kA4, 300));
  EXPECT_EQ(offered[1], std::make_pair(Pexlor::App::Paper::kLetter, 150));
  EXPECT_EQ(Pexlor::UI::app_settings().print_paper, 1u);
  EXPECT_EQ(Pexlor::UI::app_settings().print_dpi, 150u);
  EXPECT_EQ(print_test::pdfinfo_value(dir.file("r1.pdf"), "Page size").substr(0, 14), "612 x 792 pts ");
}

// The printed A4 page with its legend on the page, drawn back by poppler, against its
// reference picture: the title, the frame, the map, and the legend legible below it
// (swatches whole, the number apart from the name).
TEST_F(PrintWindowTest, ThePrintedPageLooksAsItShould) {
  storage_test::temp_dir_t dir;
  const std::string pdf = dir.file("page.pdf");
  PrintWnd wnd;
  wnd.on_setup = [&](PrintSetupWnd& setup) {
    sys().script([&] {
      setup.file_field().SetText(platform::utf8_to_utf16(pdf));
      Click(setup, u"dpi 150");
      Click(setup, u"ok button");
    });
  };
  EXPECT_EQ(Run(wnd, {u"print button"}), 0);
  ASSERT_TRUE(std::filesystem::exists(pdf));
  const print_test::PageImage page = print_test::render_page(pdf, 1, 60);
  ASSERT_GT(page.width, 0);
  const std::unique_ptr<platform::MemorySurface> surface =
      print_test::page_picture(page.width, page.height, [&](int32_t x, int32_t y) { return page.at(x, y); });
  const GoldenResult r =
      check_golden(*surface, std::string(TRELMOSS_SOURCE_DIR) + "/tests/app/golden/printed_page_a4.png");
  EXPECT_TRUE(r.ok) << r.message;
}

}  // namespace

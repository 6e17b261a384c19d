// test-label: app mapwindow threads
// Windows and lists open on the screen, and a start-up failure speaks the user's language,
// through the whole program: the viewer in a small window whose lower part lies under the
// task bar at the screen's bottom opens Settings, its speed list, the pushpin file chooser
// over it and the chooser's file-type list, each wholly inside the work area (the dialogs
// moved up from where centring on their owner would put them, the lists opened above their
// buttons); the composed screen is compared with a reference picture. A program without a
// map document, under Russian and Portuguese, shows the reason in a box in that language,
// prints the same line on standard error and ends with status 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/viewer.h"
#include "tests/support/app_driver.h"
#include "tests/support/app_driver_places.h"
#include "tests/support/golden_picture.h"
#include "ui/mapwindow/file_chooser_wnd.h"
#include "ui/mapwindow/props_wnd.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/message_wnd.h"

namespace {

using platform::DcPoint;
using platform::DcRect;
using sunvex::str_t;
using testsupport::AppDriver;
using testsupport::click_element;
using testsupport::focused;
using testsupport::upper_button;

const std::string& demo_document() { return testsupport::shared_demo_document(MKDB_PATH, MKMAP_PATH); }

// The screen: 1920 x 900 with the program's frame, (0, 0)-(700, 480), in its lower left part;
// a task bar 40 pixels high along the bottom covers the frame's last 40 rows.
constexpr DcRect kScreen{-200, -420, 1720, 480};
constexpr DcRect kWorkArea{-200, -420, 1720, 440};

bool inside(const DcRect& r, const DcRect& area) {
  return r.left >= area.left && r.top >= area.top && r.right <= area.right && r.bottom <= area.bottom;
}

std::string text(const DcRect& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ")-(" + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + ")";
}

// Where a window of `size` centred on `owner` would lie.
DcRect centred_on(const DcRect& owner, const DcRect& size) {
  const int32_t w = size.right - size.left, h = size.bottom - size.top;
  const int32_t x = owner.left + (owner.right - owner.left - w) / 2, y = owner.top + (owner.bottom - owner.top - h) / 2;
  return {x, y, x + w, y + h};
}

// What the user sees of a part of the screen: the work area grey, the task bar dark, and
// the windows' pictures where they lie, in the order given (later ones on top).
struct ScreenShot {
  explicit ScreenShot(const DcRect& part)
      : part(part),
        surface(std::make_shared<platform::MemorySurface>(part.right - part.left, part.bottom - part.top,
                                                          platform::PixelLayout::Rgb32())) {
    for (int32_t y = part.top; y < part.bottom; ++y)
      for (int32_t x = part.left; x < part.right; ++x) put(x, y, y < kWorkArea.bottom ? 0xFFB0B0B0u : 0xFF303030u);
  }
  void put(int32_t x, int32_t y, uint32_t pixel) {
    if (x < part.left || y < part.top || x >= part.right || y >= part.bottom) return;
    uint8_t* p = surface->display_row(y - part.top) + 4 * (x - part.left);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(pixel >> (8 * i));
  }
  void add(AppDriver& d, platform::WindowId w) {
    const platform::MemorySurface* s = d.sys().back_store(w);
    if (s == nullptr) return;
    const DcRect r = d.sys().window_rect(w);
    for (int32_t y = 0; y < std::min(s->height(), r.bottom - r.top); ++y)
      for (int32_t x = 0; x < std::min(s->width(), r.right - r.left); ++x)
        put(r.left + x, r.top + y, 0xFF000000u | testsupport::surface_pixel(*s, x, y));
  }
  // Paints over `r` of window `w` (client coordinates), where the picture shows what differs
  // from one machine to the next.
  void mask(AppDriver& d, platform::WindowId w, const RectF& r, uint32_t pixel) {
    const DcPoint at = d.sys().to_screen(w, {static_cast<int32_t>(r.x0), static_cast<int32_t>(r.y0)});
    for (int32_t y = at.y; y < at.y + static_cast<int32_t>(r.y1 - r.y0); ++y)
      for (int32_t x = at.x; x < at.x + static_cast<int32_t>(r.x1 - r.x0); ++x) put(x, y, pixel);
  }
  DcRect part;
  std::shared_ptr<platform::MemorySurface> surface;
};

// A drop-down list as it opened from its button.
struct ListSeen {
  DcRect button, list;
  bool open = false;
};

// The list opened from `combo` of `w` by a click on it.
ListSeen open_list(AppDriver& d, Pexlor::UI::SkinnedWnd& w, const char16_t* combo, Pexlor::UI::DropDownWnd& drop) {
  ListSeen seen;
  const Pexlor::UI::SkinElement* e = w.FindElement(str_t(combo));
  if (e == nullptr) {
    ADD_FAILURE() << "no combo box";
    return seen;
  }
  const DcPoint at = d.sys().to_screen(w.GetHwnd(), {static_cast<int32_t>(e->rect.x0), static_cast<int32_t>(e->rect.y0)});
  seen.button = {at.x, at.y, at.x + static_cast<int32_t>(e->rect.x1 - e->rect.x0),
                 at.y + static_cast<int32_t>(e->rect.y1 - e->rect.y0)};
  click_element(d, w, combo);
  seen.open = d.sys().is_visible(drop.window()) && d.sys().focus() == drop.window();
  seen.list = d.sys().window_rect(drop.window());
  return seen;
}

// Settings opened from the small window near the bottom edge: centred on the map window it
// would reach below the work area, so it is moved up, inside. The user drags it down until
// its lower part hangs off the screen; its speed list then has no room below its button and
// opens above it; the pushpin export's file chooser, centred on the dragged Settings, is
// moved up inside the work area too, and so is its file-type list.
TEST(UserDriveOnScreen, SettingsAndItsListsOpenInsideTheWorkAreaFromAWindowNearTheBottom) {
  // The chooser opens in the home folder: an empty one, so that it lists nothing but "..".
  storage_test::temp_dir_t home;
  const char* home_before = getenv("HOME");
  const std::string kept_home = home_before != nullptr ? home_before : "";
  setenv("HOME", home.file("").c_str(), 1);
  AppDriver d(demo_document(), 700, 480);
  d.sys().set_screen_area(kScreen);
  d.sys().set_work_area(kWorkArea);
  ASSERT_TRUE(d.Start());
  Pexlor::UI::PropsWnd& settings = d.map().props();
  DcRect opened{}, dragged{}, chooser{};
  ListSeen speeds, types;
  std::unique_ptr<ScreenShot> shot;
  d.InModal([&] {
    opened = d.sys().window_rect(settings.GetHwnd());
    // Dragged down by its title strip, 250 pixels.
    const DcPoint grip{opened.left + 60, opened.top + 8};
    d.Press(grip);
    d.Move({grip.x, grip.y + 120}, platform::kKeyLeftButton);
    d.Move({grip.x, grip.y + 250}, platform::kKeyLeftButton);
    d.Release({grip.x, grip.y + 250});
    dragged = d.sys().window_rect(settings.GetHwnd());
    speeds = open_list(d, settings, Pexlor::UI::PropsWnd::kSpeedCombo, settings.drop_down());
    d.Key(platform::kVkEscape);
    d.Advance(200);  // past the list's reopen delay
    click_element(d, settings, u"export bm button");  // the chooser's loop runs the next step
    EXPECT_EQ(focused<Pexlor::UI::PropsWnd>(d), &settings);
    click_element(d, settings, u"cancel button");
  });
  d.InModal([&] {
    auto* files = focused<Pexlor::UI::FileChooserWnd>(d);
    ASSERT_NE(files, nullptr);
    chooser = d.sys().window_rect(files->GetHwnd());
    types = open_list(d, *files, Pexlor::UI::FileChooserWnd::kFilterCombo, files->drop_down());
    // The screen as the user sees it now: the frame, Settings, the chooser and its list.
    shot = std::make_unique<ScreenShot>(DcRect{-50, -100, 750, 480});
    for (platform::WindowId w : {d.frame().window(), settings.GetHwnd(), files->GetHwnd(), files->drop_down().window()})
      shot->add(d, w);
    // The home folder's name differs from run to run.
    if (const Pexlor::UI::SkinElement* folder = files->FindElement(str_t(u"folder text"))) {
      const float right = files->client_rect().x1 - 10;  // the line to the window's edge, glyphs overhanging
      shot->mask(d, files->GetHwnd(), RectF{folder->rect.x0 - 2, folder->rect.y0 - 3, right, folder->rect.y1 + 3},
                 0xFFFFFFFFu);
    }
    d.Key(platform::kVkEscape);
    click_element(d, *files, u"cancel button");
  });
  d.Click(upper_button(d, u"PROPS_BUTTON"));
  EXPECT_EQ(d.modal_steps_left(), 0u);
  if (home_before != nullptr) setenv("HOME", kept_home.c_str(), 1);

  // Each dialog: centred on its owner it would have reached below the work area; it was
  // moved up just enough, and stays centred across.
  const struct {
    const char* what;
    DcRect shown, owner;
  } dialogs[] = {{"settings", opened, d.MapRect()}, {"file chooser", chooser, dragged}};
  for (const auto& c : dialogs) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(inside(c.shown, kWorkArea)) << text(c.shown);
    const DcRect centred = centred_on(c.owner, c.shown);
    EXPECT_GT(centred.bottom, kWorkArea.bottom) << text(centred);
    EXPECT_EQ(c.shown.bottom, kWorkArea.bottom);
    EXPECT_EQ(c.shown.left, centred.left);
  }
  EXPECT_EQ(dragged.top - opened.top, 250);
  EXPECT_GT(dragged.bottom, kScreen.bottom);  // the user may put it partly off the screen

  // Each list: inside the work area, against its button, below it where it fits there and
  // above it where it does not.
  const struct {
    const char* what;
    ListSeen seen;
  } lists[] = {{"speed", speeds}, {"file type", types}};
  for (const auto& c : lists) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.seen.open);
    EXPECT_TRUE(inside(c.seen.list, kWorkArea)) << text(c.seen.list);
    EXPECT_EQ(c.seen.list.left, c.seen.button.left);
    const int32_t height = c.seen.list.bottom - c.seen.list.top;
    EXPECT_GT(height, 40);
    if (kWorkArea.bottom - c.seen.button.bottom >= height) {
      EXPECT_EQ(c.seen.list.top, c.seen.button.bottom) << text(c.seen.list);
    } else {
      EXPECT_EQ(c.seen.list.bottom, c.seen.button.top) << text(c.seen.list);
    }
  }
  // The speed list had no room below its button in the dragged Settings.
  EXPECT_EQ(speeds.list.bottom, speeds.button.top) << text(speeds.button);

  ASSERT_NE(shot, nullptr);
  const GoldenResult g = check_window_golden(
      *shot->surface, std::string(TRELMOSS_SOURCE_DIR) + "/tests/app/golden/drive_on_screen_near_bottom.png");
  EXPECT_TRUE(g.ok) << g.message;
}

// A program file that carries no map document, run under Russian and under Portuguese: the
// box says why in that language, standard error has the same line, and the run ends with
// status 1. (English is the texts' source.)
TEST(UserDriveOnScreen, AStartUpFailureIsToldInTheUsersLanguageInTheBoxAndOnStandardError) {
  storage_test::temp_dir_t dir;
  const std::string program = dir.file("program");
  storage_test::write_bytes(program, storage_test::random_bytes(4096, 23));
  for (const char16_t* language : {u"ru", u"pt", u"en"}) {
    const std::string name = platform::utf16_to_utf8(language);
    SCOPED_TRACE(name);
    AppDriver d(program, 700, 480);
    Pexlor::UI::languages().SelectByName(str_t(language));
    ASSERT_EQ(Pexlor::UI::current_language_name(), str_t(language));
    const std::u16string expected(Pexlor::UI::translate(u"startup_no_document").view());
    ASSERT_FALSE(expected.empty());
    std::vector<std::u16string> shown;
    // The loop turns until the start-up step has put its box up; the box is read and
    // answered with Enter.
    std::function<void()> answer = [&] {
      auto* box = focused<Pexlor::UI::MessageWnd>(d);
      if (box == nullptr) {
        d.InModal(answer);
        d.Advance(50);
        return;
      }
      for (const str_t& line : box->lines()) shown.emplace_back(line.view());
      d.Key(platform::kVkReturn);
    };
    d.InModal(answer);
    Pexlor::App::AppOptions options;
    options.document = program;
    options.rect = {0, 0, 700, 480};
    testing::internal::CaptureStderr();
    const int status = Pexlor::App::run_app(d.sys(), options);
    const std::string err = testing::internal::GetCapturedStderr();
    Pexlor::UI::languages().Select(0);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(d.modal_steps_left(), 0u);
    // The box breaks the text into lines at its blanks.
    std::u16string joined;
    for (const std::u16string& line : shown) joined += (joined.empty() ? u"" : u" ") + line;
    EXPECT_GE(shown.size(), 1u);
    EXPECT_EQ(platform::utf16_to_utf8(joined), platform::utf16_to_utf8(expected));
    EXPECT_EQ(err, "trelmoss: " + platform::utf16_to_utf8(expected) + "\n");
  }
  // The languages differ: nothing fell back to English.
  Pexlor::UI::languages().SelectByName(str_t(u"ru"));
  const std::u16string russian(Pexlor::UI::translate(u"startup_no_document").view());
  Pexlor::UI::languages().Select(0);
  EXPECT_NE(russian, std::u16string(Pexlor::UI::translate(u"startup_no_document").view()));
  EXPECT_NE(russian.find(u"карты"), std::u16string::npos);
}

}  // namespace

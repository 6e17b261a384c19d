// test-label: app mapwindow
// The keyboard in the windows a user opens, driven through the window system's event entry
// only, over the demo-like document: Enter in Go to X,Y presses OK only with both fields
// filled and otherwise moves on to the empty field (no view change, no pin for a coordinate
// not typed); every drop-down list (the settings' language and speed, the left panel's
// search scope) answers Up, Down, Enter and Escape, and Escape closes the list, not its
// dialog; the map's context menu answers the keys as a menu and Escape puts it away. Two
// boxes the keys answer, against reference pictures: a message that scrolls shows a scroll
// bar that follows it, and the Portuguese replace question's buttons hold their texts.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/goto_xy_wnd.h"
#include "geodata/query_filter.h"
#include "geodata/shape_dataset.h"
#include "pushpins/pushpin_store.h"
#include "tests/support/app_driver.h"
#include "tests/support/app_driver_places.h"
#include "tests/support/golden_picture.h"
#include "ui/mapwindow/elements/upper_panel_element.h"
#include "ui/mapwindow/props_wnd.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/message_wnd.h"

namespace {

using platform::DcPoint;
using sunvex::str_t;
using testsupport::AppDriver;
using testsupport::centre_on_screen;
using testsupport::map_element;
using testsupport::upper_button;
using testsupport::click_element;
using testsupport::focused;
using testsupport::live_pins;

const std::string& demo_document() { return testsupport::shared_demo_document(MKDB_PATH, MKMAP_PATH); }

// Escape as the back ends deliver it: the key, then the cancel.
void press(AppDriver& d, const std::vector<int32_t>& keys) {
  for (int32_t k : keys) d.Key(k);
}

constexpr int32_t kEnter = platform::kVkReturn, kEsc = platform::kVkEscape, kDown = platform::kVkDown,
                  kUp = platform::kVkUp, kTab = platform::kVkTab;
constexpr int32_t kOkClick = -1;  // a click on the OK button in place of a key

// --- Go to X,Y ---

TEST(UserDriveKeys, EnterInGoToMovesOnToAnEmptyFieldAndPressesOkOnlyWhenBothAreFilled) {
  constexpr double kUnmoved = -999;
  struct Case {
    const char* what;
    const char* x;  // typed into the field (null: left empty)
    const char* y;
    int32_t field;  // the field clicked last, which has the keys: 0 longitude, 1 latitude
    int32_t key;
    const char* then;  // typed after the key, followed by Enter (null: nothing)
    bool open;         // the window still open after it all
    int32_t focus_after;  // the field with the keys then (open windows only)
    bool message;      // an error box came up
    double lon, lat;   // where the view is centred (kUnmoved: where it was)
    int pins;          // pushpins added
  } cases[] = {
      {"longitude, Enter", "2 21 E", nullptr, 0, kEnter, nullptr, true, 1, false, kUnmoved, kUnmoved, 0},
      {"latitude, Enter", nullptr, "48 51 N", 1, kEnter, nullptr, true, 0, false, kUnmoved, kUnmoved, 0},
      {"nothing, Enter", nullptr, nullptr, 0, kEnter, nullptr, true, 1, false, kUnmoved, kUnmoved, 0},
      {"longitude, blank latitude, Enter", "2 21 E", "   ", 0, kEnter, nullptr, true, 1, false, kUnmoved, kUnmoved, 0},
      {"latitude typed, longitude blank, Enter", nullptr, "48 51 N", 0, kEnter, nullptr, true, 0, false, kUnmoved,
       kUnmoved, 0},
      {"longitude, OK clicked", "2 21 E", nullptr, 0, kOkClick, nullptr, true, 1, true, kUnmoved, kUnmoved, 0},
      {"longitude, Enter, latitude, Enter", "2 21 E", nullptr, 0, kEnter, "48 51 N", false, -1, false, 2.35, 48.85, 1},
      {"longitude, Tab, latitude, Enter", "3 E", nullptr, 0, kTab, "50 N", false, -1, false, 3, 50, 1},
      {"both, Enter in latitude", "4 30 E", "51 N", 1, kEnter, nullptr, false, -1, false, 4.5, 51, 1},
      {"both, Enter in longitude", "5 E", "52 30 N", 0, kEnter, nullptr, false, -1, false, 5, 52.5, 1},
  };
  AppDriver d(demo_document(), 1280, 800);
  ASSERT_TRUE(d.Start());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pexlor::App::GotoXYWnd* w = nullptr;
    d.frame().main().on_goto = [&](Pexlor::App::GotoXYWnd& g) { w = &g; };
    const double before[2] = {d.map().GetDisplayTransform()->centre[0], d.map().GetDisplayTransform()->centre[1]};
    const int pins_before = live_pins(d);
    bool open = false, box = false;
    int32_t focus_after = -1;
    d.InModal([&] {
      const RectF fields[2] = {w->x_field().rect(), w->y_field().rect()};
      const char* texts[2] = {c.x, c.y};
      for (int i = 0; i < 2; ++i) {
        if (texts[i] == nullptr) continue;
        d.Click(centre_on_screen(d, w->GetHwnd(), fields[i]));
        d.Type(texts[i]);
      }
      d.Click(centre_on_screen(d, w->GetHwnd(), fields[c.field]));
      if (c.key == kOkClick) {
        click_element(d, *w, u"ok button");  // the error box runs its loop in here
      } else {
        d.Key(c.key);
      }
      if (c.then != nullptr) {
        d.Type(c.then);
        d.Key(kEnter);
      }
    });
    if (c.message) {
      d.InModal([&] {
        box = focused<Pexlor::UI::MessageWnd>(d) != nullptr;
        d.Key(kEnter);
      });
    }
    // Reached only while the window is still open.
    d.InModal([&] {
      open = focused<Pexlor::App::GotoXYWnd>(d) == w;
      focus_after = w->focused_field();
      d.Key(kEsc);
    });
    d.Click(map_element(d, u"GOTOXY_BUTTON"));
    ASSERT_TRUE(d.Settle());
    EXPECT_EQ(d.modal_steps_left(), c.open ? 0u : 1u);
    d.sys().clear_script();
    EXPECT_EQ(open, c.open);
    if (c.open) EXPECT_EQ(focus_after, c.focus_after);
    EXPECT_EQ(box, c.message);
    const DisplayTransform& view = *d.map().GetDisplayTransform();
    if (c.lon != kUnmoved) {
      EXPECT_NEAR(view.centre[0], c.lon, 1e-9);
      EXPECT_NEAR(view.centre[1], c.lat, 1e-9);
    } else {
      EXPECT_EQ(view.centre[0], before[0]);
      EXPECT_EQ(view.centre[1], before[1]);
    }
    EXPECT_EQ(live_pins(d) - pins_before, c.pins);
    d.frame().main().on_goto = nullptr;
  }
}

// --- drop-down lists ---

struct ListCase {
  const char* list;  // "language", "speed", "search scope"
  std::vector<int32_t> keys;
  int32_t moved;     // rows from the old choice to the one chosen (0: the old choice kept)
  bool list_open;    // the list still shows after the keys
  bool chosen;       // the left panel's custom scope was chosen by the keys
};

// Each list opened with a click on its arrow, then the keys; the table says what is chosen
// and what is open. The settings stay open after their list closes (and are cancelled
// afterwards, so that nothing is applied).
TEST(UserDriveKeys, EveryDropDownListAnswersUpDownEnterAndEscapeAndEscapeLeavesItsDialogOpen) {
  const ListCase cases[] = {
      {"language", {kEsc}, 0, false, false},
      {"language", {kDown, kEsc}, 0, false, false},
      {"language", {kDown, kDown, kEnter}, 2, false, false},
      {"language", {kDown, kUp, kEnter}, 0, false, false},
      {"language", {kUp, kUp, kEnter}, 0, false, false},  // the first row stays the first
      {"language", {kDown}, 0, true, false},               // marked, not chosen
      {"speed", {kEsc}, 0, false, false},
      {"speed", {kDown, kEnter}, 1, false, false},
      {"speed", {kDown, kDown, kDown, kUp, kEnter}, 2, false, false},
      {"search scope", {kEsc}, 0, false, false},
      {"search scope", {kDown, kEsc}, 0, false, false},
      {"search scope", {kEnter}, 0, false, true},
      {"search scope", {kDown}, 0, true, false},  // a single row: the mark stays on it
  };
  AppDriver d(demo_document(), 1280, 800);
  ASSERT_TRUE(d.Start());
  Pexlor::UI::PropsWnd& settings = d.map().props();
  for (const ListCase& c : cases) {
    const std::string list = c.list;
    SCOPED_TRACE(list + " after " + std::to_string(c.keys.size()) + " keys");
    d.Advance(200);  // past the list's reopen delay
    if (list == "search scope") {
      d.Click(d.LeftElementCentre(u"tab button 1"));
      Pexlor::App::LeftWnd& left = d.left();
      const Pexlor::UI::SkinElement* custom = left.FindElement(str_t(u"search custom button"));
      ASSERT_NE(custom, nullptr);
      const size_t before = left.current_custom_search();
      d.Click(d.LeftElementCentre(u"select custom search button"));
      const platform::WindowId drop = left.custom_list().window();
      ASSERT_TRUE(d.sys().is_visible(drop));
      ASSERT_EQ(d.sys().focus(), drop);
      press(d, c.keys);
      EXPECT_EQ(d.sys().is_visible(drop), c.list_open);
      EXPECT_EQ(custom->checked != 0, c.chosen);
      EXPECT_EQ(left.current_custom_search(), before + static_cast<size_t>(c.moved));
      EXPECT_TRUE(d.sys().is_window(d.frame().window()));
      if (c.list_open) {
        d.Key(kEsc);
        EXPECT_FALSE(d.sys().is_visible(drop));
      }
      // Back to the default scope for the next case.
      d.Click(d.LeftElementCentre(u"search all button"));
      continue;
    }
    const char16_t* combo =
        list == "language" ? Pexlor::UI::PropsWnd::kLangCombo : Pexlor::UI::PropsWnd::kSpeedCombo;
    uint32_t before = 0, after = 0;
    bool list_opened = false, list_open = false, dialog_open = false;
    d.InModal([&] {
      before = settings.Selection(combo);
      click_element(d, settings, combo);
      const platform::WindowId drop = settings.drop_down().window();
      list_opened = d.sys().is_visible(drop) && d.sys().focus() == drop;
      press(d, c.keys);
      list_open = d.sys().is_visible(drop);
      after = settings.Selection(combo);
      if (list_open) d.Key(kEsc);
      dialog_open = focused<Pexlor::UI::PropsWnd>(d) == &settings;
      click_element(d, settings, u"cancel button");
    });
    d.Click(upper_button(d, u"PROPS_BUTTON"));
    EXPECT_EQ(d.modal_steps_left(), 0u);
    EXPECT_TRUE(list_opened);
    EXPECT_EQ(list_open, c.list_open);
    EXPECT_TRUE(dialog_open);
    EXPECT_EQ(static_cast<int32_t>(after) - static_cast<int32_t>(before), c.moved);
    EXPECT_NE(d.sys().focus(), settings.GetHwnd());  // cancelled afterwards: closed
  }
  EXPECT_EQ(Pexlor::UI::languages().current, 0u);  // every settings run was cancelled
}

// --- the map's context menu ---

// A right click on the map opens the menu (the layer's own pop-up, as on the screen); its
// one item is greyed while GPS has no fix. Each case's keys come in one turn of the menu's
// loop; a second turn, reached only while the menu is still up, leaves it with Escape.
TEST(UserDriveKeys, TheContextMenuAnswersTheKeysAsAMenuAndEscapePutsItAway) {
  struct Case {
    const char* what;
    std::vector<int32_t> keys;
    bool closed_by_keys;
  } cases[] = {
      {"Escape", {kEsc}, true},
      {"Down, Escape", {kDown, kEsc}, true},
      {"Down, Enter on the greyed item", {kDown, kEnter}, false},
      {"Enter with nothing marked", {kEnter}, false},
  };
  AppDriver d(demo_document(), 1280, 800);
  ASSERT_TRUE(d.Start());
  d.sys().own_drawn_menus(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int pins_before = live_pins(d);
    const uint32_t menus_before = d.sys().menus_tracked();
    platform::WindowId menu = 0, focus_in_menu = 0;
    bool second_turn = false;
    d.InModal([&] {
      menu = d.sys().captured();  // the menu takes the mouse while it is up
      focus_in_menu = d.sys().focus();
      press(d, c.keys);
    });
    d.InModal([&] {
      second_turn = true;
      d.Key(kEsc);
    });
    d.Click(d.MapToScreen(40, -30), platform::MouseButton::kRight);
    ASSERT_TRUE(d.Settle());
    EXPECT_EQ(d.sys().menus_tracked(), menus_before + 1);
    EXPECT_NE(menu, 0u);
    EXPECT_FALSE(d.sys().is_window(menu));
    EXPECT_EQ(second_turn, !c.closed_by_keys);
    EXPECT_EQ(d.modal_steps_left(), c.closed_by_keys ? 1u : 0u);
    d.sys().clear_script();
    EXPECT_EQ(live_pins(d), pins_before);
    EXPECT_NE(focus_in_menu, menu);
    EXPECT_EQ(d.sys().focus(), focus_in_menu);  // the menu and its keys never moved the focus
    EXPECT_TRUE(d.sys().is_window(d.frame().window()));
  }
}

// --- message boxes ---

std::string golden(const std::string& name) {
  return std::string(TRELMOSS_SOURCE_DIR) + "/tests/app/golden/" + name + ".png";
}

// The export into a folder that is not there, named by a path of many folders: the box's
// message is longer than the 800-pixel screen holds. It shows a scroll bar beside the lines
// whose thumb follows the keys, and a press on its track turns a page.
TEST(UserDriveKeys, AMessageTooLongForTheScreenShowsAScrollBarThatFollowsIt) {
  AppDriver d(demo_document(), 1280, 800);
  d.sys().set_screen_area(platform::DcRect{0, 0, 1280, 800});
  ASSERT_TRUE(d.Start());
  // A folder no machine has, so that the message reads the same wherever the test runs.
  std::string path = "/nonexistent-trelmoss-folder";
  for (int i = 1; i <= 120; ++i) path += "/folder number " + std::to_string(i) + " of the trip";
  path += "/pins.kml";
  Pexlor::UI::PropsWnd& settings = d.map().props();
  bool seen = false;
  size_t lines = 0, shown = 0;
  RectF bar, thumb_top, thumb_end, thumb_paged;
  size_t first_end = 0, first_paged = 0;
  std::shared_ptr<platform::MemorySurface> picture;
  d.InModal([&] { click_element(d, settings, u"export bm button"); });
  d.InModal([&] {
    d.Type(path);
    d.Key(kEnter);
  });
  d.InModal([&] {
    auto* box = focused<Pexlor::UI::MessageWnd>(d);
    ASSERT_NE(box, nullptr);
    seen = true;
    lines = box->lines().size();
    shown = box->shown_lines();
    const Pexlor::UI::SkinElement* e = box->FindElement(str_t(u"scroll bar"));
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(e->visible);
    bar = e->rect;
    // The thumb: the rows of the bar's middle column in the thumb's colour, read off the
    // screen (the box opens at the text's top, where the thumb's first rows lie).
    const int32_t x = static_cast<int32_t>((bar.x0 + bar.x1) / 2);
    const uint32_t thumb_colour =
        testsupport::surface_pixel(*d.sys().screen_picture(box->GetHwnd()), x, static_cast<int32_t>(bar.y0) + 3);
    const auto thumb = [&] {
      const platform::MemorySurface& s = *d.sys().screen_picture(box->GetHwnd());
      RectF t{bar.x0, 1e9f, bar.x1, -1};
      for (int32_t y = static_cast<int32_t>(bar.y0); y < static_cast<int32_t>(bar.y1); ++y) {
        if (testsupport::surface_pixel(s, x, y) != thumb_colour) continue;
        t.y0 = std::min(t.y0, static_cast<float>(y - 1));  // and the frame row above
        t.y1 = std::max(t.y1, static_cast<float>(y + 2));  // and the frame row below
      }
      return t;
    };
    picture = testsupport::copy_picture(d.sys().screen_picture(box->GetHwnd()));
    thumb_top = thumb();
    d.Key(platform::kVkEnd);
    first_end = box->first_line();
    thumb_end = thumb();
    d.Click(centre_on_screen(d, box->GetHwnd(), RectF{bar.x0, bar.y0 + 2, bar.x1, bar.y0 + 4}));
    first_paged = box->first_line();
    thumb_paged = thumb();
    d.Key(kEnter);
  });
  d.InModal([&] { d.Key(kEsc); });  // the chooser
  d.InModal([&] { click_element(d, settings, u"cancel button"); });
  d.Click(upper_button(d, u"PROPS_BUTTON"));
  EXPECT_EQ(d.modal_steps_left(), 0u);
  ASSERT_TRUE(seen);
  EXPECT_GT(lines, 60u);
  EXPECT_LT(shown, lines);
  EXPECT_GT(bar.y1 - bar.y0, 300);
  // At the top, the thumb starts at the track's top and is as much shorter than the track
  // as the shown part is of the whole; at the end it ends at the track's bottom.
  EXPECT_LE(thumb_top.y0, bar.y0 + 1);
  EXPECT_NEAR((thumb_top.y1 - thumb_top.y0) / (bar.y1 - bar.y0), static_cast<float>(shown) / lines, 0.02);
  EXPECT_EQ(first_end + shown, lines);
  EXPECT_GE(thumb_end.y1, bar.y1 - 1);
  EXPECT_NEAR(thumb_end.y1 - thumb_end.y0, thumb_top.y1 - thumb_top.y0, 1);
  EXPECT_GT(thumb_end.y0, thumb_top.y0 + (bar.y1 - bar.y0) / 4);
  EXPECT_EQ(first_paged, first_end > shown - 1 ? first_end - (shown - 1) : 0);
  EXPECT_LT(thumb_paged.y0, thumb_end.y0);
  ASSERT_NE(picture, nullptr);
  const GoldenResult g = check_window_golden(*picture, golden("drive_message_scrolls"));
  EXPECT_TRUE(g.ok) << g.message;
}

// Portuguese, an export over a file that is there: the question's OK and Cancel are each as
// wide as their texts need, "Cancelar" whole.
TEST(UserDriveKeys, ThePortugueseReplaceQuestionsButtonsHoldTheirTexts) {
  AppDriver d(demo_document(), 1280, 800);
  Pexlor::UI::languages().SelectByName(str_t(u"pt"));
  ASSERT_TRUE(d.Start());
  storage_test::temp_dir_t dir;
  const std::string there = dir.file("there.kml");
  std::ofstream(there) << "<kml/>";
  Pexlor::UI::PropsWnd& settings = d.map().props();
  bool asked = false;
  std::shared_ptr<platform::MemorySurface> picture;
  d.InModal([&] { click_element(d, settings, u"export bm button"); });
  d.InModal([&] {
    d.Type(there);
    d.Key(kEnter);
  });
  d.InModal([&] {
    auto* box = focused<Pexlor::UI::MessageWnd>(d);
    ASSERT_NE(box, nullptr);
    asked = true;
    for (const auto& [name, key] : {std::pair{u"ok button", "button_ok"}, std::pair{u"cancel button", "button_cancel"}}) {
      const Pexlor::UI::SkinElement* b = box->FindElement(str_t(name));
      ASSERT_NE(b, nullptr);
      SCOPED_TRACE(key);
      EXPECT_EQ(std::u16string(b->caption.view()), std::u16string(Pexlor::UI::translate(key).view()));
      EXPECT_GE(b->text_rect.x0, b->rect.x0);
      EXPECT_LE(b->text_rect.x1, b->rect.x1);
    }
    const RectF ok = box->FindElement(str_t(u"ok button"))->rect;
    const RectF cancel = box->FindElement(str_t(u"cancel button"))->rect;
    EXPECT_LT(ok.x1, cancel.x0);
    picture = testsupport::copy_picture(d.sys().screen_picture(box->GetHwnd()));
    d.Key(kEsc);  // not replaced
  });
  d.InModal([&] { d.Key(kEsc); });  // the chooser
  d.InModal([&] { click_element(d, settings, u"cancel button"); });
  d.Click(upper_button(d, u"PROPS_BUTTON"));
  Pexlor::UI::languages().SelectByName(str_t(u"en"));
  EXPECT_EQ(d.modal_steps_left(), 0u);
  ASSERT_TRUE(asked);
  std::ifstream in(there);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "<kml/>");
  ASSERT_NE(picture, nullptr);
  const GoldenResult g = check_window_golden(*picture, golden("drive_question_pt"));
  EXPECT_TRUE(g.ok) << g.message;
}

}  // namespace

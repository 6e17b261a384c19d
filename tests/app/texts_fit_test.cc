// test-label: app mapwindow threads
// Every text of the identify callout, the settings window and the pushpin edit window fits
// its control in English, Russian and Brazilian Portuguese, through the whole program over
// the demo-like document: a pin is added with the pushpin tool, clicked (its callout opens),
// its Edit button opens the edit window, the upper panel's settings button the settings
// window. A text fits when it is shown whole (no ellipsis) inside its button or combo with
// room on both sides, and no label or caption comes near another control or the window's
// edge. The three windows in Russian are compared with reference pictures. So are the
// print window, the print dialog, the search page's scope buttons and the measure read-out
// (two five-digit lengths in kilometres), in Russian and in Portuguese.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/print_setup_wnd.h"
#include "app/print_wnd.h"
#include "pushpins/bookmark_wnd.h"
#include "tests/support/app_driver.h"
#include "tests/support/golden_picture.h"
#include "ui/mapwindow/elements/identify_callout.h"
#include "ui/mapwindow/elements/info_panel_element.h"
#include "ui/mapwindow/elements/upper_panel_element.h"
#include "ui/mapwindow/props_wnd.h"
#include "ui/toolkit/languages.h"

namespace {

using platform::DcPoint;
using Pexlor::UI::SkinElement;
using sunvex::str_t;
using testsupport::AppDriver;

const std::string& demo_document() { return testsupport::shared_demo_document(MKDB_PATH, MKMAP_PATH); }

std::string golden(const std::string& name) {
  return std::string(TRELMOSS_SOURCE_DIR) + "/tests/app/golden/" + name + ".png";
}

std::string narrow(const str_t& s) { return platform::utf16_to_utf8(s.view()); }

// Pixels a text keeps from the edges of its button or combo, and from any other control.
constexpr float kRoom = 2;
constexpr float kClearance = 3;

bool inside(const RectF& inner, const RectF& outer, float room) {
  return inner.x0 >= outer.x0 + room && inner.x1 <= outer.x1 - room && inner.y0 >= outer.y0 && inner.y1 <= outer.y1;
}

bool near(const RectF& a, const RectF& b, float clearance) {
  return a.x0 < b.x1 + clearance && b.x0 < a.x1 + clearance && a.y0 < b.y1 + clearance && b.y0 < a.y1 + clearance;
}

std::string where(const RectF& r) {
  return "(" + std::to_string(r.x0) + ", " + std::to_string(r.y0) + ", " + std::to_string(r.x1) + ", " +
         std::to_string(r.y1) + ")";
}

// The texts of a skinned window: each shown whole; a button's or combo's inside it; a
// label's, check box's or radio button's clear of every button, combo and edit panel and
// within the section panel it starts in; `keys` name the texts some elements must show.
void expect_window_texts_fit(Pexlor::UI::SkinnedWnd& w, const std::vector<std::pair<const char16_t*, const char16_t*>>& keys) {
  using namespace Pexlor::UI;
  const RectF client = w.client_rect();
  const float m = w.metrics().margin;
  for (const auto& [name, key] : keys) {
    const SkinElement* e = w.FindElement(str_t(name));
    ASSERT_NE(e, nullptr) << narrow(str_t(name));
    EXPECT_EQ(narrow(e->caption), narrow(translate(key))) << narrow(str_t(name));
  }
  for (size_t i = 0; i < w.ElementCount(); ++i) {
    const SkinElement& e = w.ElementAt(static_cast<int32_t>(i));
    if (!e.visible || e.caption.empty()) continue;
    SCOPED_TRACE(narrow(e.name) + " \"" + narrow(e.caption) + "\" at " + where(e.text_rect));
    EXPECT_EQ(e.caption.view().find(u'\u2026'), std::u16string_view::npos) << "shortened";
    EXPECT_TRUE(inside(e.text_rect, RectF{client.x0 + m, client.y0, client.x1 - m, client.y1}, 0)) << "off the window";
    if (e.kind == kSkinTextButton) {
      EXPECT_TRUE(inside(e.text_rect, e.rect, kRoom)) << "beyond its button " << where(e.rect);
      continue;
    }
    if (e.kind == kSkinComboBox) {
      EXPECT_TRUE(inside(e.text_rect, RectF{e.rect.x0, e.rect.y0, e.frame_rect.x0, e.rect.y1}, kRoom))
          << "beyond its box " << where(e.rect);
      continue;
    }
    for (size_t j = 0; j < w.ElementCount(); ++j) {
      const SkinElement& c = w.ElementAt(static_cast<int32_t>(j));
      if (j == i || !c.visible) continue;
      const bool control = c.kind == kSkinTextButton || c.kind == kSkinComboBox || c.kind == kSkinPictureButton ||
                           (c.kind == kSkinPanel && c.name != u"win panel" && c.name.view().ends_with(u"edit panel"));
      if (control) {
        EXPECT_FALSE(near(e.text_rect, c.rect, kClearance)) << "touches " << narrow(c.name) << " " << where(c.rect);
      }
      // Within the section it starts in (a section's own caption sits on its top border).
      if (c.kind == kSkinPanel && c.name != u"win panel" && !control && e.text_rect.x0 >= c.rect.x0 &&
          e.text_rect.x0 < c.rect.x1 && e.text_rect.y0 >= c.rect.y0 && e.text_rect.y0 < c.rect.y1) {
        EXPECT_LE(e.text_rect.x1, c.rect.x1 - m) << "beyond its section " << narrow(c.name);
      }
    }
  }
}

// The callout's buttons: each text whole and inside its button, the buttons on the body
// and clear of each other.
void expect_callout_texts_fit(const Pexlor::UI::IdentifyCallout& c) {
  using namespace Pexlor::UI;
  ASSERT_TRUE(c.pushpin_layer());
  const RectF body = c.callout_rect();
  std::vector<RectF> buttons;
  for (const char16_t* name : {u"edit button", u"delete button"}) {
    const int32_t i = c.FindIndex(str_t(name));
    ASSERT_GE(i, 0);
    const SkinElement& e = c.RecordAt(i);
    SCOPED_TRACE(narrow(e.name) + " \"" + narrow(e.caption) + "\" at " + where(e.text_rect));
    EXPECT_EQ(narrow(e.caption),
              narrow(translate(i == c.FindIndex(str_t(u"edit button")) ? u"identify_callout_edit_caption"
                                                                       : u"identify_callout_delete_caption")));
    EXPECT_TRUE(inside(e.text_rect, e.rect, kRoom)) << "beyond its button " << where(e.rect);
    EXPECT_TRUE(inside(e.rect, body, 0)) << "off the callout " << where(body);
    for (const RectF& other : buttons) EXPECT_FALSE(near(e.rect, other, 0)) << "on another button";
    buttons.push_back(e.rect);
  }
}

DcPoint centre_on_screen(AppDriver& d, platform::WindowId window, const RectF& r) {
  return d.sys().to_screen(window, DcPoint{static_cast<int32_t>((r.x0 + r.x1) / 2), static_cast<int32_t>((r.y0 + r.y1) / 2)});
}


const Pexlor::UI::IdentifyCallout* callout(AppDriver& d) {
  if (d.map().CountCallouts() < 1) return nullptr;
  return dynamic_cast<const Pexlor::UI::IdentifyCallout*>(d.map().GetCallout(0));
}

TEST(TextsFit, TheCalloutSettingsAndPushpinWindowsInEveryLanguage) {
  struct Case {
    const char* language;
    const char* golden_suffix;  // reference pictures (Russian only)
  } cases[] = {{"en", nullptr}, {"ru", "ru"}, {"pt", nullptr}};
  const std::vector<std::pair<const char16_t*, const char16_t*>> settings_keys{
      {u"window title", u"props_header"},
      {u"lang props title", u"props_lang_properties"},
      {u"lang title", u"props_lang_label"},
      {u"gps props title", u"props_gps_properties"},
      {u"comport title", u"props_gps_comport"},
      {u"speed title", u"props_gps_speed"},
      {u"autosearch button", u"props_gps_autosearch"},
      {u"bm props title", u"props_bm_properties"},
      {u"import merge checkbox", u"props_bm_merge_bm"},
      {u"export bm button", u"props_bm_export"},
      {u"import bm button", u"props_bm_import"},
      {u"unit props title", u"props_units_properties"},
      {u"british radio button", u"props_units_british"},
      {u"metric radio button", u"props_units_metric"},
      {u"goto props title", u"props_goto_properties"},
      {u"decimaldegrees radio button", u"props_goto_decimal_degrees"},
      {u"mapunits radio button", u"props_goto_map_units"},
      {u"ok button", u"button_ok"},
      {u"cancel button", u"button_cancel"},
  };
  const std::vector<std::pair<const char16_t*, const char16_t*>> pushpin_keys{
      {u"window title", u"bookmark_wnd_header"}, {u"name label", u"bookmark_wnd_name"},
      {u"description label", u"bookmark_wnd_descr"}, {u"delete button", u"bookmark_wnd_delete"},
      {u"ok button", u"button_ok"},            {u"cancel button", u"button_cancel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    {
      AppDriver d(demo_document());
      Pexlor::UI::languages().SelectByName(str_t(platform::utf8_to_utf16(c.language)));
      ASSERT_TRUE(d.Start());
      // No serial port: the port combo shows the text that says so.
      storage_test::temp_dir_t ports;
      std::filesystem::create_directories(ports.file("dev"));
      std::filesystem::create_directories(ports.file("sys"));
      d.map().props().SetPortRoots({ports.file("dev"), ports.file("sys")});
      ASSERT_EQ(narrow(Pexlor::UI::current_language_name()), c.language);
      const platform::WindowId map_window = d.frame().main().map_window();
      // The window's reference picture in this language, when it has one.
      const auto compare = [&](const platform::MemorySurface& picture, const char* name) {
        if (c.golden_suffix == nullptr) return;
        const GoldenResult g = check_window_golden(picture, golden(std::string(name) + c.golden_suffix));
        EXPECT_TRUE(g.ok) << name << ": " << g.message;
      };
      const auto element_centre = [&](const char16_t* name) {
        Pexlor::UI::MapElement* e = d.map().FindElement(str_t(name));
        EXPECT_NE(e, nullptr);
        return e != nullptr ? centre_on_screen(d, map_window, e->GetRect()) : DcPoint{};
      };

      // A pin, named in its edit window, then its callout.
      Pexlor::Pushpins::BookmarkWnd& pushpin = d.map().bookmark_wnd();
      d.InModal([&] {
        d.Type("Camp");
        d.Click(centre_on_screen(d, pushpin.GetHwnd(), pushpin.FindElement(str_t(u"ok button"))->rect));
      });
      d.Click(element_centre(u"BOOKMARKBUTTON"));
      d.Click(d.MapToScreen(20, 0));
      ASSERT_EQ(d.modal_steps_left(), 0u);
      ASSERT_TRUE(d.Settle());
      d.Click(element_centre(u"BOOKMARKBUTTON"));  // the pushpin tool off again
      d.Click(d.MapToScreen(20, 0));
      ASSERT_TRUE(d.Settle());
      const Pexlor::UI::IdentifyCallout* shown = callout(d);
      ASSERT_NE(shown, nullptr);
      expect_callout_texts_fit(*shown);
      if (c.golden_suffix != nullptr) {
        // The card shows when the pin was made: it is blanked out of the picture.
        std::shared_ptr<platform::MemorySurface> screen = testsupport::copy_picture(&d.Screen());
        const RectF card = shown->panel_rect();
        const DcPoint a = d.sys().to_screen(map_window, DcPoint{static_cast<int32_t>(card.x0), static_cast<int32_t>(card.y0)});
        const DcPoint b = d.sys().to_screen(map_window, DcPoint{static_cast<int32_t>(card.x1), static_cast<int32_t>(card.y1)});
        for (int32_t y = std::max(0, a.y); y < std::min(screen->height(), b.y); ++y)
          for (int32_t x = std::max(0, a.x); x < std::min(screen->width(), b.x); ++x)
            std::memset(screen->display_row(y) + 4 * static_cast<size_t>(x), 0xFF, 4);
        compare(*screen, "callout_");
      }

      // The edit window from the callout's Edit button.
      std::shared_ptr<platform::MemorySurface> edit_picture;
      d.InModal([&] {
        expect_window_texts_fit(pushpin, pushpin_keys);
        edit_picture = testsupport::copy_picture(d.sys().screen_picture(pushpin.GetHwnd()));
      });
      d.InModal([&] {
        d.Click(centre_on_screen(d, pushpin.GetHwnd(), pushpin.FindElement(str_t(u"cancel button"))->rect));
      });
      const RectF edit = shown->RecordAt(shown->FindIndex(str_t(u"edit button"))).rect;
      d.Click(centre_on_screen(d, map_window, edit));
      ASSERT_EQ(d.modal_steps_left(), 0u);
      ASSERT_NE(edit_picture, nullptr);
      compare(*edit_picture, "pushpin_window_");

      // The settings window from the upper panel.
      Pexlor::UI::PropsWnd& settings = d.map().props();
      std::shared_ptr<platform::MemorySurface> settings_picture;
      d.InModal([&] {
        expect_window_texts_fit(settings, settings_keys);
        settings_picture = testsupport::copy_picture(d.sys().screen_picture(settings.GetHwnd()));
      });
      d.InModal([&] {
        d.Click(centre_on_screen(d, settings.GetHwnd(), settings.FindElement(str_t(u"cancel button"))->rect));
      });
      auto* upper = dynamic_cast<Pexlor::UI::UpperPanelElement*>(d.map().FindElement(str_t(u"UPPERPANEL")));
      ASSERT_NE(upper, nullptr);
      const Pexlor::UI::UpperPanelButton* props = upper->FindButton(str_t(u"PROPS_BUTTON"));
      ASSERT_NE(props, nullptr);
      d.Click(centre_on_screen(d, map_window, props->rect));
      ASSERT_EQ(d.modal_steps_left(), 0u);
      ASSERT_NE(settings_picture, nullptr);
      compare(*settings_picture, "settings_window_");
    }
    Pexlor::UI::languages().Select(0);
  }
}

// The part `r` (screen pixels) of the screen's picture.
std::shared_ptr<platform::MemorySurface> crop(const platform::MemorySurface& screen, const platform::DcRect& r) {
  const int32_t x0 = std::max(0, r.left), y0 = std::max(0, r.top);
  const int32_t x1 = std::min(screen.width(), r.right), y1 = std::min(screen.height(), r.bottom);
  auto out = std::make_shared<platform::MemorySurface>(std::max(1, x1 - x0), std::max(1, y1 - y0),
                                                       platform::PixelLayout::Rgb32());
  platform::blit_surface(*out, 0, 0, x1 - x0, y1 - y0, screen, x0, y0);
  return out;
}

// A button's text shown whole inside it.
void expect_button_text_fits(const SkinElement& e, const str_t& text) {
  SCOPED_TRACE(narrow(e.name) + " \"" + narrow(e.caption) + "\" at " + where(e.text_rect));
  EXPECT_EQ(narrow(e.caption), narrow(text));
  EXPECT_TRUE(inside(e.text_rect, e.rect, kRoom)) << "beyond its button " << where(e.rect);
}

TEST(TextsFit, ThePrintWindowsTheSearchPageAndTheMeasureReadOutInEveryLanguage) {
  const char* const languages[] = {"en", "ru", "pt"};
  const std::vector<std::pair<const char16_t*, const char16_t*>> print_keys{
      {u"window title", u"print_wnd_header"},
      {u"check button 0", u"print_wnd_print_legend"},
      {u"check button 1", u"print_wnd_print_first_page"},
      {u"check button 2", u"print_wnd_print_all_layers"},
      {u"print button", u"print_wnd_print"},
  };
  const std::vector<std::pair<const char16_t*, const char16_t*>> setup_keys{
      {u"window title", u"print_setup_header"}, {u"file label", u"print_setup_file"},
      {u"paper label", u"print_setup_paper"},   {u"letter radio", u"print_setup_letter"},
      {u"dpi label", u"print_setup_resolution"}, {u"ok button", u"button_ok"},
      {u"cancel button", u"button_cancel"},
  };
  for (const char* language : languages) {
    SCOPED_TRACE(language);
    const bool reference = std::string(language) != "en";
    const auto compare = [&](const platform::MemorySurface& picture, const std::string& name) {
      if (!reference) return;
      const GoldenResult g = check_window_golden(picture, golden(name + "_" + language));
      EXPECT_TRUE(g.ok) << name << ": " << g.message;
    };
    AppDriver d(demo_document());
    Pexlor::UI::languages().SelectByName(str_t(platform::utf8_to_utf16(language)));
    ASSERT_TRUE(d.Start());
    const platform::WindowId map_window = d.frame().main().map_window();

    // The print window, and from its Print button (Enter) the print dialog.
    std::shared_ptr<platform::MemorySurface> print_picture, setup_picture;
    d.frame().main().on_print = [&](Pexlor::App::PrintWnd& p) {
      p.on_setup = [&](Pexlor::App::PrintSetupWnd& setup) {
        d.InModal([&] {
          // A file name that is the same wherever the test runs.
          setup.file_field().SetText(u"World.pdf");
          setup.Invalidate();
          d.sys().pump();
          expect_window_texts_fit(setup, setup_keys);
          setup_picture = testsupport::copy_picture(d.sys().screen_picture(setup.GetHwnd()));
          d.Key(platform::kVkEscape);
        });
      };
      d.InModal([&, w = &p] {
        expect_window_texts_fit(*w, print_keys);
        print_picture = testsupport::copy_picture(d.sys().screen_picture(w->GetHwnd()));
        d.Key(platform::kVkReturn);
      });
    };
    auto* upper = dynamic_cast<Pexlor::UI::UpperPanelElement*>(d.map().FindElement(str_t(u"UPPERPANEL")));
    ASSERT_NE(upper, nullptr);
    const Pexlor::UI::UpperPanelButton* print = upper->FindButton(str_t(u"PRINT_BUTTON"));
    ASSERT_NE(print, nullptr);
    d.Click(centre_on_screen(d, map_window, print->rect));
    EXPECT_EQ(d.modal_steps_left(), 0u);
    d.frame().main().on_print = nullptr;
    ASSERT_NE(print_picture, nullptr);
    ASSERT_NE(setup_picture, nullptr);
    compare(*print_picture, "print_window");
    compare(*setup_picture, "print_setup_window");

    // The search page: the scope buttons, the pushpin search's included.
    d.Click(d.LeftElementCentre(u"tab button 1"));
    d.Advance(700);
    ASSERT_TRUE(d.Settle());
    Pexlor::App::LeftWnd& left = d.left();
    const SkinElement* all = left.FindElement(str_t(u"search all button"));
    const SkinElement* custom = left.FindElement(str_t(u"search custom button"));
    const SkinElement* combo = left.FindElement(str_t(u"select custom search button"));
    ASSERT_NE(all, nullptr);
    ASSERT_NE(custom, nullptr);
    ASSERT_NE(combo, nullptr);
    expect_button_text_fits(*all, Pexlor::UI::translate(u"left_wnd_search_all"));
    expect_button_text_fits(*custom, Pexlor::UI::translate(u"bookmark_search"));
    EXPECT_LE(all->rect.x1, custom->rect.x0);
    EXPECT_LE(custom->rect.x1, combo->rect.x0);
    const platform::DcPoint a = d.sys().to_screen(left.window(), platform::DcPoint{0, 0});
    const RectF c = left.client_rect();
    compare(*crop(d.Screen(), platform::DcRect{a.x, a.y + static_cast<int32_t>(all->rect.y0) - 6,
                                               a.x + static_cast<int32_t>(c.x1),
                                               a.y + static_cast<int32_t>(all->rect.y1) + 6}),
            "search_scope");

    // The measure tool from Managua to Ulaanbaatar, the pointer then over the Indian Ocean:
    // both lengths past 10,000 km.
    Pexlor::UI::MapElement* button = d.map().FindElement(str_t(u"MEASUREBUTTON"));
    ASSERT_NE(button, nullptr);
    d.Click(centre_on_screen(d, map_window, button->GetRect()));
    d.Click(d.MapToScreen(-86.25, 12.13));
    d.Click(d.MapToScreen(106.92, 47.92));
    d.Move(d.MapToScreen(75, -45));
    d.Advance(700);
    ASSERT_TRUE(d.Settle());
    auto* panel = dynamic_cast<Pexlor::UI::InfoPanelElement*>(d.map().FindElement(str_t(u"INFOPANEL")));
    ASSERT_NE(panel, nullptr);
    const SkinElement* label = panel->FindButton(u"text label");
    const SkinElement* cross = panel->FindButton(u"cross button");
    const SkinElement* clear = panel->FindButton(u"clear button");
    ASSERT_NE(label, nullptr);
    ASSERT_NE(cross, nullptr);
    ASSERT_NE(clear, nullptr);
    {
      SCOPED_TRACE("\"" + narrow(label->caption) + "\" at " + where(label->text_rect));
      EXPECT_EQ(label->caption.view().find(u'\u2026'), std::u16string_view::npos) << "shortened";
      const std::u16string km(Pexlor::UI::translate(u"km").view());
      const std::u16string text(label->caption.view());
      const size_t first = text.find(km);
      ASSERT_NE(first, std::u16string::npos);
      EXPECT_NE(text.find(km, first + km.size()), std::u16string::npos) << "both lengths with their unit";
      EXPECT_GE(text.find(u'.'), 5u) << "five-digit kilometres";
      EXPECT_GE(label->text_rect.x0, clear->rect.x1);
      EXPECT_LE(label->text_rect.x1, cross->rect.x0);
      const RectF body = panel->panel_rect();
      EXPECT_TRUE(inside(label->text_rect, body, 0)) << where(body);
    }
    const RectF body = panel->panel_rect();
    const platform::DcPoint p0 = d.sys().to_screen(map_window, platform::DcPoint{static_cast<int32_t>(body.x0),
                                                                                static_cast<int32_t>(body.y0)});
    const platform::DcPoint p1 = d.sys().to_screen(map_window, platform::DcPoint{static_cast<int32_t>(body.x1) + 1,
                                                                                static_cast<int32_t>(body.y1) + 1});
    compare(*crop(d.Screen(), platform::DcRect{p0.x, p0.y, p1.x, p1.y}), "measure_read_out");
    Pexlor::UI::languages().Select(0);
  }
}

}  // namespace

// test-label: app mapwindow threads
// The left panel in the program's frame over the counties: its pages and tabs, the search
// field's frame, what runs a search, the splitter's limits, folding the panel away and back,
// the wheel, and the legend shown anew after a change of language in the settings window.
#include "app/left_wnd.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/frame_wnd.h"
#include "platform/text_convert.h"
#include "tests/support/golden_picture.h"
#include "tests/ui/mapwindow/map_window_fixture.h"
#include "ui/mapwindow/props_wnd.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/skin.h"

namespace {

using Pexlor::App::HostFrameWnd;
using Pexlor::App::LeftWnd;
using platform::DcPoint;
using platform::DcRect;

class LeftPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static storage_test::temp_dir_t config;  // removed when the program ends
    setenv("XDG_CONFIG_HOME", config.file("").c_str(), 1);
    setenv("XDG_DATA_HOME", config.file("data").c_str(), 1);  // the pushpin tables
    harness_ = std::make_unique<testsupport::WindowHarness>(900, 700);
    Pexlor::UI::load_skin("/nonexistent/trelmoss/skin.xml");
    Pexlor::UI::reset_app_settings();
    frame_ = std::make_unique<HostFrameWnd>();
    frame_->main().map().SetDocumentPath(
        sunvex::str_t(platform::utf8_to_utf16(mapwindow_test::nc_document())));
    window_ = frame_->Create(sys(), DcRect{100, 100, 1000, 800});
    ASSERT_NE(window_, 0u);
    sys().show(window_, true);
    sys().set_focus(window_);
    sys().advance(50);  // the start-up step opens the map and loads the panel
    ASSERT_EQ(frame_->main().startup_result(), 0);
    sys().pump();
  }
  void TearDown() override {
    if (sys().is_window(window_)) sys().destroy_window(window_);
    frame_.reset();
    harness_.reset();
  }
  platform::HeadlessWindowSystem& sys() { return harness_->system(); }
  LeftWnd& left() { return frame_->main().left(); }
  DcPoint Screen(float x, float y) {
    return sys().to_screen(left().window(), DcPoint{static_cast<int32_t>(x), static_cast<int32_t>(y)});
  }
  DcPoint Centre(const char16_t* element) {
    const Pexlor::UI::SkinElement* e = left().FindElement(sunvex::str_t(element));
    EXPECT_NE(e, nullptr);
    return Screen((e->rect.x0 + e->rect.x1) / 2, (e->rect.y0 + e->rect.y1) / 2);
  }
  // The search field's centre on the screen.
  DcPoint FieldCentre() {
    const RectF& f = left().search_field().rect();
    return Screen((f.x0 + f.x1) / 2, (f.y0 + f.y1) / 2);
  }
  // Drags the splitter to screen x and releases it there.
  void DragSplitter(int32_t to_x) {
    const DcPoint from = Screen(static_cast<float>(left().width() - 2), 300);
    sys().press(from);
    ASSERT_NE(left().splitter().window(), 0u);
    sys().move_mouse(DcPoint{to_x, from.y}, platform::kKeyLeftButton);
    sys().release(DcPoint{to_x, from.y});
    sys().pump();
  }
  int32_t MapLeft() { return sys().window_rect(frame_->main().map_window()).left - 100; }

  std::unique_ptr<testsupport::WindowHarness> harness_;
  std::unique_ptr<HostFrameWnd> frame_;
  platform::WindowId window_ = 0;
};

TEST_F(LeftPanelTest, TheFrameHandsThePanelToTheMapWindowAndTheLegendHoldsTheMap) {
  EXPECT_EQ(frame_->GetLeftPanel(), static_cast<Pexlor::UI::LeftPanel*>(&left()));
  EXPECT_EQ(left().GetWidth(), LeftWnd::kDefaultWidth);
  ASSERT_NE(left().legend(), nullptr);
  EXPECT_EQ(left().GetLegend(), left().legend());
  EXPECT_EQ(left().legend()->map(), frame_->main().map().GetMap());
  EXPECT_EQ(left().page(), 0);
  // 8 mm at the screen's 96 dots per inch.
  EXPECT_NEAR(left().selection_row_height(), 8 * 0.03937 * 96, 1e-3);
}

TEST_F(LeftPanelTest, TabsSwitchPagesTheFieldKeepsItsTextAndOnlyEnterAndTheFindButtonSearch) {
  sys().click(Centre(u"tab button 1"));
  EXPECT_EQ(left().page(), 1);
  EXPECT_EQ(left().searches_run(), 0u);  // a tab runs no search
  sys().click(FieldCentre());  // the field takes the keyboard
  sys().type_text("lon");
  EXPECT_EQ(left().search_field().text(), u"lon");
  sys().press_key(platform::kVkReturn);
  EXPECT_EQ(left().searches_run(), 1u);
  sys().click(Centre(u"little find button"));
  EXPECT_EQ(left().searches_run(), 2u);
  sys().pump();
  // The find button's tooltip.
  sys().move_mouse(Centre(u"little find button"));
  sys().advance(platform::kTooltipDelay);
  ASSERT_TRUE(sys().shown_tooltip().has_value());
  EXPECT_EQ(sys().shown_tooltip()->text, std::u16string(Pexlor::UI::translate(u"left_window_search_button").view()));
  // The field's 1-pixel frame in the "DialogBorder" colour, the field white inside it.
  const platform::MemorySurface* shown = sys().screen_picture(window_);
  ASSERT_NE(shown, nullptr);
  const RectF f = left().field_frame();
  const DcPoint corner = sys().to_client(window_, Screen(f.x0, f.y0 + 10));
  const DcPoint inside = sys().to_client(window_, Screen(f.x0 + 3, f.y0 + 3));
  const uint32_t border = Pexlor::UI::parse_skin_color(Pexlor::UI::skin_value(sunvex::str_t(u"DialogBorder")));
  EXPECT_EQ(testsupport::surface_pixel(*shown, corner.x, corner.y) & 0xFFFFFFu,
            (border & 0xFF) << 16 | (border & 0xFF00) | (border >> 16 & 0xFF));
  EXPECT_EQ(testsupport::surface_pixel(*shown, inside.x, inside.y) & 0xFFFFFFu, 0xFFFFFFu);
  write_surface_png(*shown, "left_panel_search.actual.png");  // for a person to look at

  sys().click(Centre(u"tab button 0"));
  EXPECT_EQ(left().page(), 0);
  EXPECT_EQ(left().searches_run(), 2u);
  EXPECT_FALSE(left().FindElement(sunvex::str_t(u"little find button"))->visible);
  EXPECT_EQ(left().search_field().text(), u"lon");  // hidden, kept
  sys().type_text("x");  // the hidden field takes nothing
  EXPECT_EQ(left().search_field().text(), u"lon");
  left().ShowSearchTab();
  EXPECT_EQ(left().page(), 1);
  EXPECT_TRUE(left().FindElement(sunvex::str_t(u"tab button 1"))->checked);
  EXPECT_FALSE(left().FindElement(sunvex::str_t(u"tab button 0"))->checked);
}

// Only what the panel shows holds pixels: at start-up the legend, not the hidden result
// views; the panel draws into its window's store; no host keeps the panel's canvas, which is
// made again with every new store.
TEST_F(LeftPanelTest, OnlyTheShownPageHoldsPixels) {
  const auto whole = [](Pexlor::UI::WidgetHost* h) {
    return h->buffer_size().x >= h->GetSize().x && h->buffer_size().y >= h->GetSize().y && h->GetSize().x > 1;
  };
  const auto one_pixel = [](Pexlor::UI::WidgetHost* h) { return h->buffer_size() == PointF{1, 1}; };
  sys().update(left().window());
  const platform::MemorySurface* store = sys().back_store(left().window());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(left().back_buffer()->GetBitmap()->pixels, store->bits());
  EXPECT_TRUE(whole(left().legend()));
  EXPECT_TRUE(one_pixel(left().group_view()));
  EXPECT_TRUE(one_pixel(left().list_view()));
  EXPECT_EQ(left().legend()->target_canvas(), nullptr);

  sys().click(Centre(u"tab button 1"));
  sys().click(FieldCentre());  // the field takes the keyboard
  sys().type_text("lon");
  sys().press_key(platform::kVkReturn);
  sys().update(left().window());
  EXPECT_TRUE(one_pixel(left().legend()));
  EXPECT_TRUE(whole(left().list_view()));
  EXPECT_TRUE(one_pixel(left().group_view()));  // hidden: filled, never painted
  EXPECT_EQ(left().list_view()->target_canvas(), nullptr);

  // Both views shown once (each painted onto the panel's canvas), the list view last; a
  // wider panel gets a new store and a new canvas; a search paints the shown view onto it
  // and the hidden one nowhere.
  sys().click(Centre(u"widget button 0"));
  sys().update(left().window());
  EXPECT_TRUE(whole(left().group_view()));
  sys().click(Centre(u"widget button 1"));
  sys().update(left().window());
  EXPECT_TRUE(one_pixel(left().group_view()));
  DragSplitter(100 + 258);
  ASSERT_EQ(left().GetWidth(), 260);
  sys().click(FieldCentre());  // the field takes the keyboard
  sys().press_key(platform::kVkReturn);
  sys().update(left().window());
  EXPECT_EQ(left().back_buffer()->GetBitmap()->pixels, sys().back_store(left().window())->bits());
  EXPECT_TRUE(whole(left().list_view()));
  EXPECT_TRUE(one_pixel(left().group_view()));

  sys().click(Centre(u"tab button 0"));
  sys().update(left().window());
  EXPECT_TRUE(whole(left().legend()));
  EXPECT_TRUE(one_pixel(left().list_view()));
}

// The legend's expand or collapse frames are drawn onto the panel's store while it holds the last
// whole picture: each frame shown changes nothing outside the legend (the tabs stay).
TEST_F(LeftPanelTest, LegendFramesShowOverTheLastPicture) {
  sys().update(left().window());
  const auto copy = [](const platform::MemorySurface& s) {
    std::vector<uint32_t> out;
    for (int32_t y = 0; y < s.height(); ++y)
      for (int32_t x = 0; x < s.width(); ++x) out.push_back(testsupport::surface_pixel(s, x, y));
    return out;
  };
  const platform::MemorySurface* store = sys().back_store(left().window());
  ASSERT_NE(store, nullptr);
  const std::vector<uint32_t> before = copy(*store);
  const int32_t w = store->width();
  Pexlor::UI::TreeList* tree = left().legend()->tree();
  LegendNode* node = nullptr;
  for (int32_t i = 0; i < tree->root()->ChildCount() && node == nullptr; ++i)
    if (tree->root()->ChildAt(i)->ChildCount() > 0) node = tree->root()->ChildAt(i);
  ASSERT_NE(node, nullptr);
  const RectF legend = left().legend_area();
  int frames = 0, outside_changed = 0;
  sys().set_direct_draw_hook([&](platform::WindowId id, const platform::MemorySurface& s, const platform::DcRect&) {
    if (id != left().window()) return;
    ++frames;
    const std::vector<uint32_t> now = copy(s);
    for (size_t i = 0; i < now.size(); ++i) {
      const float x = static_cast<float>(static_cast<int32_t>(i) % w), y = static_cast<float>(static_cast<int32_t>(i) / w);
      if (!(x >= legend.x0 && x < legend.x1 && y >= legend.y0 && y < legend.y1) && now[i] != before[i]) ++outside_changed;
    }
  });
  tree->ToggleExpansion(node);
  ASSERT_TRUE(left().legend()->HasPendingAnimation());
  left().Invalidate();
  sys().update(left().window());
  sys().set_direct_draw_hook(nullptr);
  EXPECT_EQ(frames, Pexlor::UI::LegendPanel::kFrames + 1);  // the last finds none left and shows the store
  EXPECT_EQ(outside_changed, 0);
  EXPECT_FALSE(left().legend()->HasPendingAnimation());
}

TEST_F(LeftPanelTest, TheSplitterStopsAtOneHundredPixelsAndAtHalfTheWindow) {
  DragSplitter(100 + 20);  // far left
  EXPECT_EQ(left().GetWidth(), LeftWnd::kMinWidth);
  EXPECT_EQ(frame_->main().left_width(), LeftWnd::kMinWidth);
  EXPECT_EQ(MapLeft(), LeftWnd::kMinWidth);
  DragSplitter(100 + 800);  // beyond half of the 900-pixel main window
  EXPECT_EQ(left().GetWidth(), 450);
  EXPECT_EQ(MapLeft(), 450);
  DragSplitter(100 + 298);  // the grip is 2 pixels inside the edge
  EXPECT_EQ(left().GetWidth(), 300);
  EXPECT_EQ(MapLeft(), 300);
  // The main window's own rule keeps the width it was given.
  sys().resize_by_user(window_, DcRect{100, 100, 1100, 800});
  EXPECT_EQ(frame_->main().left_width(), 300);
}

TEST_F(LeftPanelTest, FoldingThePanelAwayAndBackRestoresItsWidth) {
  DragSplitter(100 + 258);
  ASSERT_EQ(left().GetWidth(), 260);
  left().SetCollapsed(true);
  EXPECT_EQ(left().GetWidth(), 0);
  EXPECT_EQ(MapLeft(), 0);
  left().SetCollapsed(false);
  EXPECT_EQ(left().GetWidth(), 260);
  EXPECT_EQ(MapLeft(), 260);
}

TEST_F(LeftPanelTest, EnterListsTheHitsAndADoubleClickZoomsToTheFeatureWithItsCallout) {
  sys().click(Centre(u"tab button 1"));
  sys().click(FieldCentre());  // the field takes the keyboard
  sys().type_text("Wake");
  sys().press_key(platform::kVkReturn);
  ASSERT_EQ(left().results().Count(), 1u);
  EXPECT_EQ(left().results().At(0).label, sunvex::str_t(u"Wake"));
  ASSERT_NE(left().list_view(), nullptr);
  EXPECT_EQ(left().list_view()->table()->row_count(), 1);
  EXPECT_TRUE(left().list_view()->IsVisible());
  EXPECT_FALSE(left().group_view()->IsVisible());
  // A double click on the row: the view around the county (its callout comes with the
  // identify callouts).
  const RectF a = left().results_area();
  const DcPoint row = Screen(a.x0 + 30, a.y0 + 8);
  const sunvex::bbox_t before = frame_->main().map().GetDisplayTransform()->visible_extent;
  sys().press(row);
  sys().release(row);
  sys().press(row, platform::MouseButton::kLeft, 2);
  sys().release(row);
  const sunvex::bbox_t after = frame_->main().map().GetDisplayTransform()->visible_extent;
  EXPECT_LT(after.xmax - after.xmin, before.xmax - before.xmin);
  // Wake lies about 78.6 W, 35.8 N, in view; the view stays within the map's full extent
  // (the counties' box), so it is not centred on the county near the state's edge.
  EXPECT_NEAR((after.xmin + after.xmax) / 2, -78.6, 0.3);
  EXPECT_TRUE(after.ymin < 35.6 && after.ymax > 36.0) << after.ymin << " " << after.ymax;
  const sunvex::bbox_t full = frame_->main().map().GetMap()->GetFullExtent();
  EXPECT_GE(after.ymin, full.ymin - 1e-9);
  EXPECT_LE(after.ymax, full.ymax + 1e-9);
}

TEST_F(LeftPanelTest, TheSearchPageForLon) {
  sys().click(Centre(u"tab button 1"));
  sys().click(FieldCentre());  // the field takes the keyboard
  sys().type_text("lon");
  sys().click(Centre(u"little find button"));
  EXPECT_GT(left().results().Count(), 0u);
  sys().update(left().window());
  const platform::MemorySurface* panel = sys().back_store(left().window());
  ASSERT_NE(panel, nullptr);
  const GoldenResult golden =
      check_window_golden(*panel, std::string(TRELMOSS_SOURCE_DIR) + "/tests/app/golden/left_panel_search_lon.png");
  EXPECT_TRUE(golden.ok) << golden.message;
}

TEST_F(LeftPanelTest, IdentifyResultsKeepTheFirstTwoHundredAndShowTheSearchPage) {
  std::vector<IdentifyHit> hits(250);
  for (size_t i = 0; i < hits.size(); ++i) {
    hits[i].feature_id = static_cast<int64_t>(i);
    hits[i].label = sunvex::str_t(std::to_string(1000 + i).c_str());
    hits[i].layer_name = sunvex::str_t(u"Counties");
  }
  left().ShowIdentifyResults(hits);
  EXPECT_EQ(left().page(), 1);
  ASSERT_EQ(left().results().Count(), 200u);
  EXPECT_EQ(left().results().At(199).label, sunvex::str_t(u"1199"));
  EXPECT_EQ(left().list_view()->table()->row_count(), 200);
  // The wheel over the results scrolls the list; over the search field nothing takes it.
  sys().update(left().window());
  const RectF a = left().results_area();
  EXPECT_TRUE(left().OnMouseWheel(Screen(a.x0 + 20, a.y0 + 40), -platform::kWheelDelta));
  const RectF f = left().field_frame();
  EXPECT_FALSE(left().OnMouseWheel(Screen(f.x0 + 20, f.y0 + 5), -platform::kWheelDelta));
}

// What a hit whose name or row cannot be read is listed as fits the panel at its default
// width in every language: shown whole, never cut short with an ellipsis.
TEST_F(LeftPanelTest, AnUnreadableHitsLabelFitsThePanelInEveryLanguage) {
  ASSERT_EQ(left().width(), LeftWnd::kDefaultWidth);
  Pexlor::UI::Languages& languages = Pexlor::UI::languages();
  for (uint32_t i = 0; i < languages.infos.size(); ++i) {
    languages.Select(i);
    for (const char16_t* key : {u"search_result_name_unreadable", u"search_result_feature_unreadable"}) {
      const sunvex::str_t label = Pexlor::UI::translate(key);
      SCOPED_TRACE(std::to_string(i) + " " + label.narrow());
      std::vector<IdentifyHit> hits(1);
      hits[0].label = label;
      hits[0].layer_name = sunvex::str_t(u"Counties");
      left().ShowIdentifyResults(hits);
      sys().update(left().window());
      ASSERT_EQ(left().list_view()->table()->row_count(), 1);
      EXPECT_EQ(left().list_view()->table()->values().at(0).fitted.narrow(), label.narrow());
    }
  }
  // As the user sees it: the row of a feature that cannot be read, in the panel's language.
  languages.Select(0);
  std::vector<IdentifyHit> hits(1);
  hits[0].label = Pexlor::UI::translate(u"search_result_feature_unreadable");
  hits[0].layer_name = sunvex::str_t(u"Counties");
  left().ShowIdentifyResults(hits);
  sys().update(left().window());
  const platform::MemorySurface* panel = sys().back_store(left().window());
  ASSERT_NE(panel, nullptr);
  const GoldenResult golden = check_window_golden(
      *panel, std::string(TRELMOSS_SOURCE_DIR) + "/tests/app/golden/left_panel_unreadable_hit.png");
  EXPECT_TRUE(golden.ok) << golden.message;
}

TEST_F(LeftPanelTest, ChoosingPushpinsClearsTheTextAndSearchesThePushpins) {
  // The counties document has no custom-search table: the list holds the pushpin entry.
  ASSERT_EQ(left().custom_searches().captions.size(), 1u);
  EXPECT_EQ(left().custom_searches().captions[0], Pexlor::UI::translate(u"bookmark_search"));
  left().ShowSearchTab();
  left().search_field().SetText(u"Wake");
  left().OnCustomSearchChosen(0);
  EXPECT_TRUE(left().search_field().text().empty());
  EXPECT_EQ(left().searches_run(), 1u);
  EXPECT_TRUE(left().FindElement(sunvex::str_t(u"search custom button"))->checked);
  EXPECT_FALSE(left().FindElement(sunvex::str_t(u"search all button"))->checked);
  EXPECT_EQ(left().results().Count(), 0u);  // the map has no pushpin layer
}

TEST_F(LeftPanelTest, PressingTheCustomButtonOnThePushpinEntrySearchesAtOnce) {
  sys().click(Centre(u"tab button 1"));
  left().search_field().SetText(u"Wake");
  sys().click(Centre(u"search custom button"));  // not checked yet: the text goes
  EXPECT_TRUE(left().search_field().text().empty());
  EXPECT_EQ(left().searches_run(), 1u);
  EXPECT_TRUE(left().FindElement(sunvex::str_t(u"search custom button"))->checked);
  EXPECT_FALSE(left().FindElement(sunvex::str_t(u"search all button"))->checked);
  left().search_field().SetText(u"Wake");
  sys().click(Centre(u"search custom button"));  // checked: the text stays
  EXPECT_EQ(left().search_field().text(), u"Wake");
  EXPECT_EQ(left().searches_run(), 2u);
  // "All" again: the default search finds the county.
  sys().click(Centre(u"search all button"));
  EXPECT_TRUE(left().FindElement(sunvex::str_t(u"search all button"))->checked);
  sys().click(Centre(u"little find button"));
  EXPECT_EQ(left().results().Count(), 1u);
}

TEST_F(LeftPanelTest, TheArrowOpensTheCustomSearchListUnderTheButtons) {
  sys().click(Centre(u"tab button 1"));
  sys().click(Centre(u"select custom search button"));
  const platform::WindowId list = left().custom_list().window();
  ASSERT_NE(list, 0u);
  EXPECT_TRUE(sys().is_visible(list));
  const Pexlor::UI::SkinElement* custom = left().FindElement(sunvex::str_t(u"search custom button"));
  const DcRect r = sys().window_rect(list);
  EXPECT_EQ(r.left, Screen(custom->rect.x0, 0).x);
  EXPECT_GE(r.top, Screen(0, custom->rect.y1).y);
  // Choosing the one entry (the pushpins) checks the custom button and searches.
  event_raise(left().custom_list().item_chosen, 0);
  EXPECT_TRUE(left().FindElement(sunvex::str_t(u"search custom button"))->checked);
  EXPECT_EQ(left().searches_run(), 1u);
}

TEST_F(LeftPanelTest, TheWheelGoesToThePanelUnderThePointer) {
  sys().wheel(Screen(60, 200), 1);
  EXPECT_EQ(left().wheel_received(), platform::kWheelDelta);
  sys().wheel(DcPoint{700, 300}, 1);  // over the map
  EXPECT_EQ(left().wheel_received(), platform::kWheelDelta);
}

TEST_F(LeftPanelTest, AnotherLanguageChosenInTheSettingsShowsTheLegendInIt) {
  Pexlor::UI::LegendPanel* legend = left().legend();
  ASSERT_NE(legend, nullptr);
  // The pushpin layer, added last, is the legend's first row.
  const auto first_caption = [&] {
    LegendNode* root = left().legend()->tree()->root();
    return root->ChildCount() > 0 ? root->ChildAt(0)->GetCaption() : sunvex::str_t();
  };
  ASSERT_EQ(first_caption(), Pexlor::UI::translate(u"pushpins"));
  const std::u16string english(Pexlor::UI::translate(u"pushpins").view());
  // What the screen shows of the legend's first rows.
  const auto legend_pixels = [&] {
    sys().pump();
    const platform::MemorySurface* shown = sys().screen_picture(window_);
    std::vector<uint32_t> out;
    const RectF a = left().legend_area();
    for (int32_t y = static_cast<int32_t>(a.y0) + 2; y < static_cast<int32_t>(a.y0) + 40; ++y) {
      for (int32_t x = static_cast<int32_t>(a.x0) + 2; x < static_cast<int32_t>(a.x1) - 2; ++x) {
        const DcPoint p = sys().to_client(window_, Screen(static_cast<float>(x), static_cast<float>(y)));
        out.push_back(testsupport::surface_pixel(*shown, p.x, p.y));
      }
    }
    return out;
  };
  const std::vector<uint32_t> before = legend_pixels();
  Pexlor::UI::MapWnd& map = frame_->main().map();
  map.run_props_dialog = [](Pexlor::UI::PropsWnd& p) {
    p.language_index = 1;
    p.OnOK();
    return 0;
  };
  map.RunSettings();
  ASSERT_EQ(Pexlor::UI::languages().current, 1u);
  const sunvex::str_t other = Pexlor::UI::translate(u"pushpins");
  EXPECT_NE(std::u16string(other.view()), english);
  EXPECT_EQ(first_caption(), other);
  // The screen shows the rows laid out again in the other language.
  const std::vector<uint32_t> after = legend_pixels();
  if (const char* keep = getenv("KEEP_PICTURES"); keep != nullptr && *keep == '1')
    write_surface_png(*sys().screen_picture(window_), "/tmp/left_panel_legend_retranslated.png");
  ASSERT_EQ(after.size(), before.size());
  size_t changed = 0;
  for (size_t i = 0; i < after.size(); ++i) changed += after[i] != before[i];
  EXPECT_GT(changed, 20u);
  Pexlor::UI::languages().Select(0);
}

}  // namespace

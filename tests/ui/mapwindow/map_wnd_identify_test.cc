// test-label: mapwindow
// Identify on the map window over the North Carolina counties: a click blinks the county and
// opens its callout; a second click at the same place reuses the hits until something may
// have changed them; an empty click shows nothing; pinned callouts stay; the callout's list
// button fills the left panel; links of the card go to the link opener trimmed; callouts
// closed during their own release are destroyed after it.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "draw/display_transform.h"
#include "map/feature_layer.h"
#include "platform/open_url.h"
#include "tests/support/border_clicks.h"
#include "tests/support/golden_picture.h"
#include "tests/ui/mapwindow/map_window_fixture.h"
#include "ui/mapwindow/frame_host.h"
#include "ui/mapwindow/elements/html_callout_card.h"
#include "ui/mapwindow/elements/identify_callout.h"

namespace {

using Pexlor::UI::CalloutCard;
using Pexlor::UI::IdentifyCallout;
using sunvex::str_t;

// A card that draws nothing and remembers the last one made.
class QuietCard final : public CalloutCard {
 public:
  void Load(FeatureLayer*, MapObject*, int64_t id) override { loaded = id; }
  void MouseDown(PointF) override {}
  void MouseMove(PointF) override {}
  void MouseUp(PointF) override {}
  void Resize(int32_t, int32_t) override {}
  void Draw(Canvas*, int32_t, int32_t) override {}
  void ScrollBy(int32_t, int32_t dy) override { scrolled += dy; }
  void SetScrollBarLook(uint32_t, uint32_t, int32_t) override {}
  int64_t loaded = -1;
  int32_t scrolled = 0;
};

class FakePanel final : public Pexlor::UI::LeftPanel {
 public:
  int32_t GetWidth() override { return 0; }
  void ShowIdentifyResults(const std::vector<IdentifyHit>& hits) override { listed = hits.size(); }
  size_t listed = 0;
};

class FakeFrame final : public Pexlor::UI::FrameHost {
 public:
  void BeginDragMove() override {}
  void ToggleMaximize() override {}
  void Minimize() override {}
  Pexlor::UI::LeftPanel* GetLeftPanel() override { return &panel; }
  bool IsMaximized() override { return false; }
  FakePanel panel;
};

class IdentifyTest : public mapwindow_test::MapWindowTest {
 protected:
  void SetUpWindow() {
    ASSERT_TRUE(Open(mapwindow_test::nc_document()));
    ASSERT_TRUE(WaitRendered());
    wnd_->SetFrameHost(&frame_);
    wnd_->SetCalloutCardFactory([this] {
      auto card = std::make_unique<QuietCard>();
      last_card_ = card.get();
      return card;
    });
    platform::set_url_launcher([this](const std::vector<std::string>& argv) {
      opened_.push_back(argv);
      return true;
    });
    harness_->system().set_direct_draw_hook(
        [this](platform::WindowId, const platform::MemorySurface&, const platform::DcRect&) { ++flashes_; });
  }
  void TearDown() override {
    if (harness_) harness_->system().set_direct_draw_hook({});
    platform::set_url_launcher({});
    MapWindowTest::TearDown();
  }
  // The device point of a map point.
  PointF Device(double x, double y) {
    const double xy[2] = {x, y};
    PointF p;
    wnd_->GetDisplayTransform()->MapToDevice(xy, 1, &p);
    return p;
  }
  // A click through the window's message table.
  void ClickAt(PointF p) {
    intptr_t result = 0;
    const intptr_t at = Pexlor::UI::pack_point(static_cast<int32_t>(p.x), static_cast<int32_t>(p.y));
    wnd_->ProcessWindowMessage(Pexlor::UI::kWmLButtonDown, 1, at, result);
    wnd_->ProcessWindowMessage(Pexlor::UI::kWmLButtonUp, 0, at, result);
  }
  IdentifyCallout* Callout(int32_t n) {
    return query_type<IdentifyCallout>(wnd_->GetCallout(n), Pexlor::UI::element_ids::kIdentifyCallout);
  }

  FakeFrame frame_;
  QuietCard* last_card_ = nullptr;
  std::vector<std::vector<std::string>> opened_;
  int flashes_ = 0;
};

TEST_F(IdentifyTest, AClickBlinksTheCountyAndOpensItsCalloutAndASecondClickReusesTheHits) {
  SetUpWindow();
  const PointF wake = Device(-78.65, 35.79);
  ClickAt(wake);
  EXPECT_EQ(wnd_->identify_results().queries(), 1u);
  ASSERT_GE(wnd_->identify_results().Count(), 1);
  const IdentifyHit hit = wnd_->identify_results().Get(0);
  EXPECT_EQ(hit.label, str_t(u"Wake"));
  EXPECT_EQ(flashes_, 2);  // drawn and restored
  ASSERT_EQ(wnd_->CountCallouts(), 1);
  IdentifyCallout* first = Callout(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->caption(), str_t(u"Wake"));
  EXPECT_EQ(first->z_class, 10u);
  EXPECT_EQ(last_card_->loaded, hit.feature_id);
  // Inside the county the anchor is the click itself.
  EXPECT_NEAR(first->anchor_device().x, wake.x, 1.0);
  EXPECT_NEAR(first->anchor_device().y, wake.y, 1.0);
  // The callout's eight tooltip texts.
  const auto& tips = wnd_->tooltip_texts();
  const size_t base = static_cast<size_t>(first->tooltip_base());
  ASSERT_LE(base + 8, tips.size());
  EXPECT_EQ(tips[base], str_t(u"identify_callout_moar"));
  EXPECT_EQ(tips[base + 7], str_t(u"identify_callout_delete"));
  const size_t texts = tips.size();

  // The same place again: no new query; the county blinks again and its callout replaces
  // the first, reusing its tooltip texts.
  ClickAt(wake);
  EXPECT_EQ(wnd_->identify_results().queries(), 1u);
  EXPECT_EQ(flashes_, 4);
  EXPECT_EQ(wnd_->CountCallouts(), 1);
  EXPECT_EQ(wnd_->tooltip_texts().size(), texts);

  // After the map was drawn again the same place asks the map again.
  wnd_->Refresh(nullptr, false);
  ASSERT_TRUE(WaitRendered(wnd_->render_finished_count()));
  ClickAt(wake);
  EXPECT_EQ(wnd_->identify_results().queries(), 2u);
}

TEST_F(IdentifyTest, AClickOnNothingShowsNothing) {
  SetUpWindow();
  // The Atlantic, east of the counties.
  ClickAt(Device(-74.0, 33.0));
  EXPECT_EQ(wnd_->identify_results().Count(), 0);
  EXPECT_EQ(flashes_, 0);
  EXPECT_EQ(wnd_->CountCallouts(), 0);
}

TEST_F(IdentifyTest, APinnedCalloutStaysWhenTheNextOneOpens) {
  SetUpWindow();
  ClickAt(Device(-78.65, 35.79));
  IdentifyCallout* wake = Callout(0);
  ASSERT_NE(wake, nullptr);
  const RectF pin = wake->RecordAt(IdentifyCallout::kPin).rect;
  ClickAt({(pin.x0 + pin.x1) / 2, (pin.y0 + pin.y1) / 2});
  ASSERT_TRUE(wake->pinned());
  EXPECT_EQ(wake->z_class, 9u);
  // Another county, away from the pinned callout: a second callout beside it.
  const RectF taken = wake->GetRect();
  PointF other{-1, -1};
  for (const auto& [lon, lat] : {std::pair{-83.0, 35.4}, std::pair{-76.8, 35.5}, std::pair{-80.8, 35.3}}) {
    const PointF p = Device(lon, lat);
    if (!taken.Contains(p) && p.x > 0 && p.x < kWidth && p.y > 30 && p.y < kHeight) other = p;
  }
  ASSERT_GE(other.x, 0);
  ClickAt(other);
  EXPECT_EQ(wnd_->CountCallouts(), 2);
  EXPECT_NE(wake->tooltip_base(), Callout(0) == wake ? Callout(1)->tooltip_base() : Callout(0)->tooltip_base());
}

TEST_F(IdentifyTest, TheCalloutsButtonsListTheHitsOpenLinksAndClose) {
  SetUpWindow();
  ClickAt(Device(-78.65, 35.79));
  IdentifyCallout* callout = Callout(0);
  ASSERT_NE(callout, nullptr);
  const auto centre = [](const RectF& r) { return PointF{(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2}; };
  // In this small window the buttons and panels (which lie above callouts) cover parts of
  // the callout: they go, so that the clicks below reach it.
  std::vector<std::unique_ptr<Pexlor::UI::MapElement>> others;
  for (Pexlor::UI::MapElement* e = wnd_->elements().front().get(); e != callout; e = wnd_->elements().front().get())
    others.push_back(wnd_->TakeElement(e));
  // The list button lists every hit at the point in the left panel.
  ClickAt(centre(callout->RecordAt(IdentifyCallout::kList).rect));
  EXPECT_EQ(frame_.panel.listed, static_cast<size_t>(wnd_->identify_results().Count()));
  EXPECT_GE(frame_.panel.listed, 1u);
  // A link of the card, with blanks around it, opens in the desktop's browser; a link of
  // another kind does not open.
  last_card_->navigated(str_t(u"  https://example.org/county  "));
  last_card_->navigated(str_t(u"javascript:alert(1)"));
  last_card_->navigated(str_t(u"file:///etc/passwd"));
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], (std::vector<std::string>{"xdg-open", "https://example.org/county"}));
  // The close button: the callout is gone once its own release has returned.
  ClickAt(centre(callout->RecordAt(IdentifyCallout::kCross).rect));
  EXPECT_EQ(wnd_->CountCallouts(), 0);
  EXPECT_EQ(wnd_->capturing_element(), nullptr);
  EXPECT_EQ(wnd_->identify_results().queries(), 1u);
}

// Clicks 2 pixels inside the border a county shares with a neighbour, computed from nc.shp
// for every county where such a point lies in the window: each names the county it lies in.
TEST_F(IdentifyTest, AClickJustInsideACountysBorderNamesThatCounty) {
  SetUpWindow();
  // The buttons and panels (above the map) go, so that every click reaches the map.
  std::vector<std::unique_ptr<Pexlor::UI::MapElement>> others;
  while (!wnd_->elements().empty()) others.push_back(wnd_->TakeElement(wnd_->elements().front().get()));
  const testsupport::Areas counties = testsupport::read_areas("nc", "NAME");
  const DisplayTransform& t = *wnd_->GetDisplayTransform();
  // The clicked pixel is a whole one: the county is checked at that pixel's own map point.
  const auto pixel = [&](sunvex::xy_t p) {
    const PointF d = Device(p.x, p.y);
    const PointF at{std::round(d.x), std::round(d.y)};
    double xy[2];
    t.DeviceToMap(1, xy, &at);
    return std::pair{at, sunvex::xy_t{xy[0], xy[1]}};
  };
  const auto in_view = [&](sunvex::xy_t p) {
    const auto [at, map] = pixel(p);
    return at.x >= 1 && at.y >= 1 && at.x < kWidth - 1 && at.y < kHeight - 1;
  };
  size_t clicked = 0;
  for (const testsupport::Click& c : testsupport::clicks_inside_borders(counties, 2 * t.resolution, in_view)) {
    const auto [at, map] = pixel(c.at);
    const std::vector<size_t> in = testsupport::holders(counties, map);
    if (in.size() != 1 || in[0] != c.area) continue;  // rounding crossed the border
    ++clicked;
    ClickAt(at);
    ASSERT_GE(wnd_->identify_results().Count(), 1) << counties.names[c.area];
    EXPECT_EQ(sunvex::to_utf8_std_string(wnd_->identify_results().Get(0).label), counties.names[c.area])
        << "2 px inside " << counties.names[c.area] << " at (" << at.x << ", " << at.y << "), next to "
        << counties.names[c.neighbour];
    ASSERT_EQ(wnd_->CountCallouts(), 1);
    wnd_->CloseCallout(Callout(0));
  }
  EXPECT_GE(clicked, 50u);
}

// Callouts anchored near each edge and corner of the window open wholly inside the map
// below the upper panel (whose strip moves the program's window), every button reachable.
TEST_F(IdentifyTest, ACalloutOpensInsideTheMapBelowTheUpperPanel) {
  SetUpWindow();
  Pexlor::UI::MapElement* upper = wnd_->FindElement(str_t(u"UPPERPANEL"));
  ASSERT_NE(upper, nullptr);
  const float top = upper->GetRect().y1;
  ASSERT_GT(top, 0);
  const float e = 2;
  const PointF anchors[] = {{e, top + e},          {kWidth / 2.0f, top + e},          {kWidth - e, top + e},
                            {kWidth - e, kHeight / 2.0f}, {kWidth - e, kHeight - e}, {kWidth / 2.0f, kHeight - e},
                            {e, kHeight - e},      {e, kHeight / 2.0f},               {kWidth / 2.0f, e}};
  for (const PointF& a : anchors) {
    SCOPED_TRACE(std::to_string(a.x) + ", " + std::to_string(a.y));
    double xy[2];
    wnd_->GetDisplayTransform()->DeviceToMap(1, xy, &a);
    wnd_->ShowCallout(xy[0], xy[1], str_t(u"Wake"), 1, nullptr, 0);
    ASSERT_EQ(wnd_->CountCallouts(), 1);
    IdentifyCallout* callout = Callout(0);
    ASSERT_NE(callout, nullptr);
    ASSERT_TRUE(callout->expanded());
    const RectF body = callout->callout_rect();
    EXPECT_GE(body.x0, 0);
    EXPECT_GE(body.y0, top);
    EXPECT_LE(body.x1, kWidth);
    EXPECT_LE(body.y1, kHeight);
    for (int32_t i : {IdentifyCallout::kCross, IdentifyCallout::kPin, IdentifyCallout::kMoar, IdentifyCallout::kList,
                      IdentifyCallout::kResize}) {
      const RectF r = callout->RecordAt(i).rect;
      EXPECT_TRUE(r.x0 >= 0 && r.y0 >= top && r.x1 <= kWidth && r.y1 <= kHeight) << i;
    }
    const int32_t add = callout->FindIndex(str_t(u"add pushpin button"));
    ASSERT_GE(add, 0);
    EXPECT_LE(callout->RecordAt(add).rect.y1, kHeight);
  }
}

// A callout closed by the window's own handler, outside any release of the callout, waits
// among the closed ones; the window's end still destroys it while the view it follows lives.
TEST_F(IdentifyTest, TheWindowEndsCleanlyAfterACalloutClosedByItsHandler) {
  SetUpWindow();
  ClickAt(Device(-78.65, 35.79));
  ASSERT_EQ(wnd_->CountCallouts(), 1);
  wnd_->CloseCallout(Callout(0));
  EXPECT_EQ(wnd_->CountCallouts(), 0);
  wnd_.reset();
}

}  // namespace

namespace {

std::string golden(const char* name) {
  return std::string(TRELMOSS_SOURCE_DIR) + "/tests/ui/mapwindow/golden/" + name + ".png";
}

// The callout of Buncombe county (in the west, so that the callout opens over the empty
// middle of this small window) with its feature card, expanded as it opens and then collapsed by
// its own button: the pictures a user sees. The card's scroll bar can be dragged; the wheel
// over the card scrolls it, not the map.
TEST_F(IdentifyTest, TheCalloutWithItsCardExpandedAndCollapsed) {
  ASSERT_TRUE(Open(mapwindow_test::nc_document()));
  ASSERT_TRUE(WaitRendered());
  // The map window's own cards: the county's default card.
  const PointF buncombe = Device(-82.55, 35.6);
  const std::string click = "click " + std::to_string(static_cast<int>(buncombe.x)) + " " +
                            std::to_string(static_cast<int>(buncombe.y)) + "\nwait 100\n";
  ASSERT_EQ(harness_->Replay(click), "");
  ASSERT_TRUE(WaitRendered());
  ASSERT_EQ(wnd_->CountCallouts(), 1);
  IdentifyCallout* callout = Callout(0);
  // The caption in the window sheet's bold 13-pixel font, shortened to the callout's room.
  EXPECT_EQ(callout->caption().view().substr(0, 6), u"Buncom");
  const GoldenResult expanded = check_window_golden(Screen(), golden("identify_callout_expanded"));
  EXPECT_TRUE(expanded.ok) << expanded.message;

  // The card's scroll bar is the skin's width, so it can be grabbed: a drag down its thumb
  // moves the card down its rows (a drag of the document itself would go the other way).
  const HtmlPanel& card = static_cast<Pexlor::UI::HtmlCalloutCard*>(callout->card())->panel();
  EXPECT_EQ(card.view().scrollbar_look().width, 9);
  ASSERT_GT(card.view().document_height(), card.view().height());
  ASSERT_EQ(card.view().scroll_y(), 0);
  const RectF panel = callout->panel_rect();
  const std::string bar_x = std::to_string(static_cast<int>(panel.x1) - 4);
  const auto at_y = [&](int dy) { return std::to_string(static_cast<int>(panel.y0) + dy); };
  const std::string drag = "move " + bar_x + " " + at_y(5) + "\npress " + bar_x + " " + at_y(5) + "\nmove " + bar_x +
                           " " + at_y(15) + "\nmove " + bar_x + " " + at_y(25) + "\nrelease " + bar_x + " " +
                           at_y(25) + "\nwait 100\n";
  ASSERT_EQ(harness_->Replay(drag), "");
  const int32_t dragged = card.view().scroll_y();
  EXPECT_GE(dragged, 20 * card.view().document_height() / card.view().height() - 1);

  const double scale = wnd_->GetDisplayTransform()->scale;
  const std::string wheel = "move " + std::to_string(static_cast<int>(panel.x0 + 20)) + " " +
                            std::to_string(static_cast<int>(panel.y0 + 20)) + "\nwheel " +
                            std::to_string(static_cast<int>(panel.x0 + 20)) + " " +
                            std::to_string(static_cast<int>(panel.y0 + 20)) + " -1\nwait 100\n";
  ASSERT_EQ(harness_->Replay(wheel), "");
  EXPECT_EQ(wnd_->GetDisplayTransform()->scale, scale);
  EXPECT_GT(card.view().scroll_y(), dragged);

  const RectF moar = callout->RecordAt(IdentifyCallout::kMoar).rect;
  const std::string fold = "click " + std::to_string(static_cast<int>((moar.x0 + moar.x1) / 2)) + " " +
                           std::to_string(static_cast<int>((moar.y0 + moar.y1) / 2)) + "\nwait 300\nmove 5 200\nwait 700\n";
  ASSERT_EQ(harness_->Replay(fold), "");
  harness_->system().pump();
  EXPECT_FALSE(callout->expanded());
  const GoldenResult collapsed = check_window_golden(Screen(), golden("identify_callout_collapsed"));
  EXPECT_TRUE(collapsed.ok) << collapsed.message;
}

}  // namespace

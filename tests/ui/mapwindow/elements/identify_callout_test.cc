// test-label: mapwindow
// The identify callout over a recording canvas (6 pixels a character, 12 high), a fake card
// and the element tests' clock: where it is placed, its tail, the clearance from its anchor,
// the caption's shortening, resizing within its bounds, collapsing and expanding, pinning,
// its buttons by kind of layer and the input it passes to its card.
#include "ui/mapwindow/elements/identify_callout.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/variant.h"
#include "map/feature_layer.h"
#include "platform/tick.h"
#include "tests/support/recording_canvas.h"
#include "tests/ui/mapwindow/elements/element_log.h"

namespace {

using namespace Pexlor::UI;
using sunvex::str_t;

uint32_t g_now = 0;

// Records what the callout asks of its card.
class FakeCard final : public CalloutCard {
 public:
  explicit FakeCard(std::vector<std::string>* log) : log_(log) {}
  void Load(FeatureLayer*, MapObject*, int64_t id) override { Note("load " + std::to_string(id)); }
  void MouseDown(PointF p) override { Note("down " + xy(p)); }
  void MouseMove(PointF p) override { Note("move " + xy(p)); }
  void MouseUp(PointF p) override { Note("up " + xy(p)); }
  void Resize(int32_t w, int32_t h) override { size = {w, h}; }
  void Draw(Canvas*, int32_t x, int32_t y) override { Note("draw " + std::to_string(x) + "," + std::to_string(y)); }
  void ScrollBy(int32_t dx, int32_t dy) override { Note("scroll " + std::to_string(dx) + "," + std::to_string(dy)); }
  void SetScrollBarLook(uint32_t, uint32_t, int32_t width) override { bar_width = width; }

  std::pair<int32_t, int32_t> size{0, 0};
  int32_t bar_width = 0;

 private:
  static std::string xy(PointF p) {
    return std::to_string(static_cast<int>(p.x)) + "," + std::to_string(static_cast<int>(p.y));
  }
  void Note(const std::string& s) { log_->push_back(s); }
  std::vector<std::string>* log_;
};

class CalloutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 5000;
    platform::set_tick_source([] { return g_now; });
    dc.canvas = &canvas;
    dc.transformation = &transform;
    styles.SizeAt(str_t(u"ScrollBarWidth")) = 9;
    pictures.assign(7, element_test::grey_picture(10, 10));
  }
  void TearDown() override {
    callout.reset();
    platform::set_tick_source({});
  }

  // A callout anchored at the device point `at` (no layer: the anchor is the click).
  IdentifyCallout& Make(PointF at, const char16_t* caption = u"Wake", FeatureLayer* layer = nullptr,
                        int32_t max_w = 500, int32_t max_h = 400, RectF view = RectF::EmptyValue(),
                        std::vector<RectF> keep_clear = {}) {
    double xy[2];
    transform.DeviceToMap(1, xy, &at);
    CalloutInfo info;
    info.fades = 1;
    info.moar_picture = &pictures[0];
    info.moar_checked_picture = &pictures[1];
    info.list_picture = &pictures[2];
    info.pin_picture = &pictures[3];
    info.pin_checked_picture = &pictures[4];
    info.close_picture = &pictures[5];
    info.clicked = {xy[0], xy[1]};
    info.caption = str_t(caption);
    info.feature_id = int64_t{1} << 33;
    info.layer = layer;
    info.maximum_width = max_w;
    info.maximum_height = max_h;
    info.tooltip_base = 40;
    info.edit_caption = str_t(u"Edit");
    info.delete_caption = str_t(u"Delete");
    info.add_pushpin_caption = str_t(u"Add pushpin");
    info.view = view;
    info.keep_clear = std::move(keep_clear);
    auto card = std::make_unique<FakeCard>(&card_log);
    fake = card.get();
    callout = std::make_unique<IdentifyCallout>(info, &dc, styles, std::move(card));
    event_subscribe(callout->CloseRequested, make_member_delegate(this, &CalloutTest::OnClose));
    event_subscribe(callout->FlashRequested, make_member_delegate(this, &CalloutTest::OnFlash));
    event_subscribe(callout->ShowListRequested, make_member_delegate(this, &CalloutTest::OnList));
    event_subscribe(callout->AddPushpinRequested, make_member_delegate(this, &CalloutTest::OnAdd));
    event_subscribe(callout->LinkClicked, make_member_delegate(this, &CalloutTest::OnLink));
    return *callout;
  }
  void OnClose(IdentifyCallout*) { events.push_back("close"); }
  void OnFlash(IdentifyCallout*, int64_t id, FeatureLayer*) { events.push_back("flash " + std::to_string(id)); }
  void OnList(IdentifyCallout*, double, double) { events.push_back("list"); }
  void OnAdd(IdentifyCallout*, double, double) { events.push_back("add"); }
  void OnLink(IdentifyCallout*, const str_t& url) { events.push_back("link " + sunvex::to_utf8_std_string(url)); }

  void Press(PointF p) { callout->OnMouseDown(&p, 1); }
  void Move(PointF p) { callout->OnMouseMove(&p, 1, false, false); }
  void Release(PointF p) { callout->OnMouseUp(&p, 1); }
  void Click(PointF p) {
    Press(p);
    Release(p);
  }
  static PointF Centre(const RectF& r) { return {(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2}; }
  // Runs the 200 ms size animation to its end.
  void Settle() {
    for (int i = 0; i < 12 && callout->busy(); ++i) {
      g_now += 25;
      callout->OnTick();
    }
  }

  DisplayTransform transform{RectF{0, 0, 1000, 600}, 9, 96, 1000};
  RecordingCanvas canvas{1200, 600};
  DrawContext dc;
  StyleSheet styles;
  std::vector<Bitmap> pictures;
  std::unique_ptr<IdentifyCallout> callout;
  FakeCard* fake = nullptr;
  std::vector<std::string> card_log;
  std::vector<std::string> events;
};

// "Wake" measures 24 x 12: caption 25 x 13, content 155 (the least) x 14, outer 165 x 24
// collapsed; opened expanded at 15 times the height, 240 x 210 inside, 250 x 220 outside,
// placed at that size.
TEST_F(CalloutTest, OpensExpandedInTheCornerThatShowsMostAndClearOfItsAnchor) {
  struct Case {
    const char* what;
    PointF anchor;
    RectF body;
  } cases[] = {
      // All four candidates lie wholly in the view: the first, above left.
      {"middle of the view", {500, 300}, {215, 45, 465, 265}},
      // Near the top left corner only below right shows whole.
      {"top left corner", {10, 10}, {45, 45, 295, 265}},
      // Nothing shows: above left, shifted into the view's bottom right corner.
      {"outside the view", {1100, 5000}, {750, 380, 1000, 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IdentifyCallout& e = Make(c.anchor);
    EXPECT_TRUE(e.expanded());
    EXPECT_TRUE(e.RecordAt(IdentifyCallout::kMoar).checked);
    EXPECT_EQ(e.content_width(), 240);
    EXPECT_EQ(e.content_height(), 210);
    EXPECT_EQ(e.minimum_width(), 155);
    EXPECT_EQ(e.minimum_height(), 5 * 2 + 20 + 3 * 14);
    EXPECT_EQ(e.callout_rect(), c.body);
    EXPECT_TRUE(e.RecordAt(IdentifyCallout::kResize).visible);
  }
}

// Anchors near every edge and corner of a view whose top 40 pixels a panel covers: the
// expanded callout opens wholly inside the rest, every button on it, and its tail (when the
// anchor lies outside it) ends at the anchor. A view too low for it makes it lower.
TEST_F(CalloutTest, OpensWhollyInsideTheViewBelowThePanelWhereverItsAnchorIs) {
  const RectF view{0, 40, 1000, 600};
  const float e = 3;  // pixels from the edge
  struct Case {
    const char* what;
    PointF anchor;
  } cases[] = {
      {"top left", {e, 40 + e}},       {"top", {500, 40 + e}},           {"top right", {1000 - e, 40 + e}},
      {"right", {1000 - e, 300}},      {"bottom right", {1000 - e, 600 - e}}, {"bottom", {500, 600 - e}},
      {"bottom left", {e, 600 - e}},   {"left", {e, 300}},               {"under the panel", {500, 10}},
      {"middle", {500, 320}},
  };
  for (const float height : {600.0f, 300.0f}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " in a view " + std::to_string(static_cast<int>(height)) + " high");
      RectF v = view;
      v.y1 = height;
      PointF at = c.anchor;
      at.y = std::min(at.y, height - e);
      IdentifyCallout& callout = Make(at, u"Wake", nullptr, 500, 400, v);
      const RectF body = callout.callout_rect();
      EXPECT_TRUE(body.x0 >= v.x0 && body.y0 >= v.y0 && body.x1 <= v.x1 && body.y1 <= v.y1)
          << body.x0 << " " << body.y0 << " " << body.x1 << " " << body.y1;
      for (const char16_t* name : {u"cross button", u"pin button", u"moar button", u"show me moar button",
                                   u"add pushpin button", u"resize button"}) {
        const int32_t i = callout.FindIndex(str_t(name));
        ASSERT_GE(i, 0);
        const RectF r = callout.RecordAt(i).rect;
        EXPECT_TRUE(r.x0 >= v.x0 && r.y0 >= v.y0 && r.x1 <= v.x1 && r.y1 <= v.y1)
            << sunvex::to_utf8_std_string(str_t(name));
        EXPECT_TRUE(callout.RecordAt(i).visible);
      }
      // Lower views make it lower, never below its least height; the new height stays.
      EXPECT_LE(body.y1 - body.y0, v.y1 - v.y0);
      EXPECT_GE(callout.content_height(), callout.minimum_height());
      EXPECT_EQ(callout.remembered_size().y, callout.content_height());
      const PointF a = callout.anchor_device();
      if (!body.Contains(a)) {
        const std::vector<PointF>& outline = callout.outline();
        ASSERT_GE(outline.size(), 2u);
        EXPECT_EQ(outline[1], a);
      }
    }
  }
}

// The map's controls of a 1000 x 600 view whose top 40 pixels the upper panel covers: a
// column of buttons at the left (the zoom bar, go-to, "where am I"), one at the right (north
// arrow, GPS, measure, pushpin) and the overview in the bottom right corner. The expanded
// callout (250 x 220) opens clear of them all and of its anchor wherever there is room,
// moved the least way from where it would open without them; with no room anywhere it
// opens where it would have opened.
TEST_F(CalloutTest, OpensClearOfTheMapsControlsWhereTheViewHasRoom) {
  const RectF view{0, 40, 1000, 600};
  const std::vector<RectF> controls{{5, 47, 63, 330}, {927, 47, 993, 360}, {785, 445, 1000, 600}};
  struct Case {
    const char* what;
    RectF view;
    PointF anchor;
    RectF body;  // empty: the place it has without controls
  } cases[] = {
      // Above left of the anchor lies under the left column: it moves right of it.
      {"under the left column", view, {300, 400}, {63, 145, 313, 365}},
      // Above right of an anchor at the left edge: the same.
      {"at the left edge", view, {10, 500}, {63, 245, 313, 465}},
      // Below left of an anchor by the right edge ends under the right column.
      {"under the right column", view, {980, 100}, {677, 135, 927, 355}},
      // Above left reaches over the overview: it moves left of it.
      {"over the overview", view, {900, 580}, {535, 325, 785, 545}},
      {"clear already", view, {500, 320}, RectF::EmptyValue()},
      // A view 300 wide and as low as the left column has no room beside it.
      {"no room", RectF{0, 40, 300, 300}, {120, 200}, RectF::EmptyValue()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<RectF> clear;
    for (RectF r : controls) {
      r.x1 = std::min(r.x1, c.view.x1);
      if (r.x0 < r.x1) clear.push_back(r);
    }
    const RectF plain = Make(c.anchor, u"Wake", nullptr, 500, 400, c.view).callout_rect();
    IdentifyCallout& e = Make(c.anchor, u"Wake", nullptr, 500, 400, c.view, clear);
    const RectF body = e.callout_rect();
    const RectF want = c.body.x1 < c.body.x0 ? plain : c.body;
    EXPECT_EQ(body, want) << body.x0 << " " << body.y0 << " " << body.x1 << " " << body.y1;
    EXPECT_TRUE(body.x0 >= c.view.x0 && body.y0 >= c.view.y0 && body.x1 <= c.view.x1 && body.y1 <= c.view.y1);
    if (c.body.x1 > c.body.x0) {
      EXPECT_FALSE(body.Contains(e.anchor_device()));
      for (const RectF& r : clear)
        EXPECT_FALSE(body.x0 < r.x1 && r.x0 < body.x1 && body.y0 < r.y1 && r.y0 < body.y1);
      // Its buttons are on it, and the tail still ends at the anchor.
      for (const char16_t* name : {u"cross button", u"moar button", u"add pushpin button", u"resize button"}) {
        const RectF b = e.RecordAt(e.FindIndex(str_t(name))).rect;
        EXPECT_TRUE(b.x0 >= body.x0 && b.x1 <= body.x1 && b.y0 >= body.y0 && b.y1 <= body.y1);
      }
      ASSERT_GE(e.outline().size(), 2u);
      EXPECT_EQ(e.outline()[1], e.anchor_device());
    }
  }
}

TEST_F(CalloutTest, TheTailLeavesTheNearestCornerAndTheRectangleAloneCoversItsAnchor) {
  IdentifyCallout& e = Make({10, 10});
  // Corner 0 is nearest; the anchor is as far from both 10-pixel probes: the horizontal edge.
  const std::vector<PointF> tail{{45 + 37, 45}, {10, 10}, {45 + 12, 45}, {45, 45}, {45, 265}, {295, 265}, {295, 45},
                                 {82, 45}};
  EXPECT_EQ(e.outline(), tail);

  // Dragged 100 pixels right, the anchor is farther from the probe on the top edge: the tail
  // leaves the left edge, the corners follow clockwise.
  e.MoveBy(-100, 0);
  const std::vector<PointF> side{{145, 45 + 66}, {10, 10}, {145, 45 + 22}, {145, 45}, {395, 45}, {395, 265}, {145, 265},
                                 {145, 111}};
  EXPECT_EQ(e.outline(), side);

  Make({300, 400});
  const RectF r = callout->callout_rect();
  // Dragged over its anchor, the body is a plain rectangle.
  const PointF a = callout->anchor_device();
  callout->MoveBy(static_cast<int32_t>(r.x0 - a.x + 20), static_cast<int32_t>(r.y0 - a.y + 20));
  const RectF moved = callout->callout_rect();
  ASSERT_TRUE(moved.Contains(a));
  const std::vector<PointF> plain{{moved.x0, moved.y0}, {moved.x1, moved.y0}, {moved.x1, moved.y1},
                                  {moved.x0, moved.y1}, {moved.x0, moved.y0}};
  EXPECT_EQ(callout->outline(), plain);
}

TEST_F(CalloutTest, ALongCaptionIsShortenedToTheRoomBesideTheButtons) {
  // Room: 200 - 5 cells - 7 margins = 115 pixels.
  IdentifyCallout& e = Make({500, 300}, u"A caption much too long for a small callout", nullptr, 200, 400);
  EXPECT_LT(e.caption().length(), 20u);
  EXPECT_EQ(e.caption().view().back(), u'\u2026');
  EXPECT_LE(e.callout_rect().x1 - e.callout_rect().x0, 200);
  // An empty caption shows as one blank.
  Make({500, 300}, u"");
  EXPECT_EQ(callout->caption(), str_t(u" "));
}

TEST_F(CalloutTest, ResizingStopsAtItsBoundsAndTheNewSizeReturnsAfterCollapsing) {
  IdentifyCallout& e = Make({500, 300}, u"Wake", nullptr, 400, 300);
  const RectF corner = e.RecordAt(IdentifyCallout::kResize).rect;
  const PointF grip = Centre(corner);
  Press(grip);
  Move({grip.x + 1000, grip.y + 1000});
  EXPECT_EQ(e.content_width(), 400);
  EXPECT_EQ(e.content_height(), 300);
  Move({grip.x - 1000, grip.y - 1000});
  EXPECT_EQ(e.content_width(), e.minimum_width());
  EXPECT_EQ(e.content_height(), e.minimum_height());
  Move({grip.x + 20, grip.y + 10});
  Release({grip.x + 20, grip.y + 10});
  EXPECT_EQ(e.remembered_size(), (PointF{260, 220}));

  // Collapse: only the caption strip; then expand back to the size the corner gave.
  Click(Centre(e.RecordAt(IdentifyCallout::kMoar).rect));
  EXPECT_TRUE(e.busy());
  Settle();
  EXPECT_FALSE(e.expanded());
  EXPECT_FALSE(e.RecordAt(IdentifyCallout::kMoar).checked);
  EXPECT_EQ(e.content_height(), 13);
  EXPECT_FALSE(e.RecordAt(IdentifyCallout::kResize).visible);
  EXPECT_FALSE(e.FindButton(str_t(u"add pushpin button"))->visible);
  Click(Centre(e.RecordAt(IdentifyCallout::kMoar).rect));
  Settle();
  EXPECT_TRUE(e.expanded());
  EXPECT_EQ(e.content_width(), 260);
  EXPECT_EQ(e.content_height(), 220);
  EXPECT_TRUE(e.FindButton(str_t(u"add pushpin button"))->visible);
}

// The pointer over the callout gives the body its hover look; the moar button pressed, and
// 50 ms into the fold the pointer leaves (a window opening over the map): the body's look
// fades anew, yet the fold ends 200 ms after it began, at the caption strip, and so does
// the unfold that follows when the pointer leaves it the same way.
TEST_F(CalloutTest, AFoldEndsOnTimeWhenThePointerLeavesMidWay) {
  IdentifyCallout& e = Make({500, 300});
  const PointF expanded{e.content_width(), e.content_height()};
  for (const bool folding : {true, false}) {
    SCOPED_TRACE(folding ? "fold" : "unfold");
    const PointF moar = Centre(e.RecordAt(IdentifyCallout::kMoar).rect);
    callout->OnMouseMove(&moar, 0, false, false);
    ASSERT_EQ(e.RecordAt(IdentifyCallout::kBody).state, Pexlor::UI::kSkinHover);
    Click(moar);
    ASSERT_TRUE(e.busy());
    g_now += 50;
    e.OnTick();
    e.OnMouseLeave();
    for (int i = 0; i < 6; ++i) {
      g_now += 25;
      e.OnTick();
    }
    EXPECT_FALSE(e.busy());
    EXPECT_EQ(e.expanded(), !folding);
    if (folding)
      EXPECT_EQ(e.content_height(), 13);
    else
      EXPECT_EQ((PointF{e.content_width(), e.content_height()}), expanded);
    g_now += 1000;  // the body's own fade ends
    e.OnTick();
    EXPECT_FALSE(e.AnyFading());
  }
}

TEST_F(CalloutTest, PinningMovesItOneClassUpAndBack) {
  IdentifyCallout& e = Make({500, 300});
  e.z_class = 10;
  const PointF pin = Centre(e.RecordAt(IdentifyCallout::kPin).rect);
  Click(pin);
  EXPECT_TRUE(e.pinned());
  EXPECT_EQ(e.z_class, 9u);
  Click(pin);
  EXPECT_FALSE(e.pinned());
  EXPECT_EQ(e.z_class, 10u);
}

TEST_F(CalloutTest, ButtonsFollowTheKindOfLayer) {
  FeatureLayer plain;
  FeatureLayer pins;
  pins.Properties().Set(u"EXTTYPE", qzd::qzd_variant_t().set_string(str_t(u"BOOKMARKS")));
  IdentifyCallout& a = Make({500, 300}, u"Wake", &plain);
  EXPECT_FALSE(a.pushpin_layer());
  EXPECT_NE(a.FindButton(str_t(u"add pushpin button")), nullptr);
  EXPECT_EQ(a.FindButton(str_t(u"edit button")), nullptr);
  EXPECT_EQ(a.FindButton(str_t(u"delete button")), nullptr);
  Click(Centre(a.FindButton(str_t(u"add pushpin button"))->rect));
  EXPECT_EQ(events, std::vector<std::string>{"add"});

  IdentifyCallout& b = Make({500, 300}, u"Home", &pins);
  EXPECT_TRUE(b.pushpin_layer());
  EXPECT_EQ(b.FindButton(str_t(u"add pushpin button")), nullptr);
  ASSERT_NE(b.FindButton(str_t(u"edit button")), nullptr);
  EXPECT_EQ(b.FindButton(str_t(u"edit button"))->caption, str_t(u"Edit"));
  // A language change renames edit and delete.
  b.SetButtonCaptions(str_t(u"Changer"), str_t(u"Effacer"));
  EXPECT_EQ(b.FindButton(str_t(u"edit button"))->caption, str_t(u"Changer"));
  EXPECT_EQ(b.FindButton(str_t(u"delete button"))->caption, str_t(u"Effacer"));
  // Delete asks for the pin to go and for the callout to close.
  events.clear();
  int64_t deleted = 0;
  struct Listener {
    int64_t* out;
    void On(IdentifyCallout*, int64_t id) { *out = id; }
  } listener{&deleted};
  event_subscribe(b.DeletePushpinRequested, make_member_delegate(&listener, &Listener::On));
  Click(Centre(b.FindButton(str_t(u"delete button"))->rect));
  EXPECT_EQ(deleted, int64_t{1} << 33);
  EXPECT_EQ(events, std::vector<std::string>{"close"});
  event_unsubscribe(b.DeletePushpinRequested, make_member_delegate(&listener, &Listener::On));
}

// The bottom buttons are as wide as their texts need (two margins either side, 6 pixels a
// character here), never below 70; texts of a new language that need a wider row widen the
// body and its least width.
TEST_F(CalloutTest, TheBottomButtonsAreAsWideAsTheirTexts) {
  FeatureLayer pins;
  pins.Properties().Set(u"EXTTYPE", qzd::qzd_variant_t().set_string(str_t(u"BOOKMARKS")));
  struct Case {
    const char* what;
    const char16_t* edit;
    const char16_t* remove;
    float edit_width, delete_width;
    float content_width;  // at least
  } cases[] = {
      {"short texts", u"Edit", u"Delete", 70, 70, 240},
      {"a longer edit text", u"Change the pin", u"Delete", 104, 70, 240},
      {"a row wider than the body", u"Change the name and the text", u"Delete this pushpin", 188, 134, 337},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IdentifyCallout& e = Make({500, 300}, u"Home", &pins);
    e.SetButtonCaptions(str_t(c.edit), str_t(c.remove));
    const SkinElement* edit = e.FindButton(str_t(u"edit button"));
    const SkinElement* remove = e.FindButton(str_t(u"delete button"));
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(edit->caption, str_t(c.edit));
    EXPECT_EQ(remove->caption, str_t(c.remove));
    EXPECT_EQ(edit->rect.x1 - edit->rect.x0, c.edit_width);
    EXPECT_EQ(remove->rect.x1 - remove->rect.x0, c.delete_width);
    EXPECT_GE(e.content_width(), c.content_width);
    EXPECT_GE(e.minimum_width(), c.edit_width + c.delete_width + 15);
    const RectF body = e.callout_rect();
    EXPECT_LE(remove->rect.x1, body.x1 - 5);
    EXPECT_GE(remove->rect.x0, edit->rect.x1 + 5);
  }
}

TEST_F(CalloutTest, TheCardGetsItsInputAndTheCaptionStripItsDoubleClick) {
  IdentifyCallout& e = Make({500, 300});
  EXPECT_EQ(card_log.front(), "load 8589934592");
  EXPECT_EQ(fake->bar_width, 9);
  const RectF panel = e.panel_rect();
  EXPECT_EQ(fake->size, (std::pair<int32_t, int32_t>{static_cast<int32_t>(panel.x1 - panel.x0),
                                                     static_cast<int32_t>(panel.y1 - panel.y0)}));
  card_log.clear();
  // A press, move and release in the card reach it in its own pixels.
  Press({panel.x0 + 10, panel.y0 + 20});
  Move({panel.x0 + 12, panel.y0 + 25});
  Release({panel.x0 + 12, panel.y0 + 25});
  EXPECT_EQ(card_log, (std::vector<std::string>{"down 10,20", "move 12,25", "up 12,25"}));
  // The wheel scrolls the card and is taken.
  card_log.clear();
  const PointF inside = Centre(panel);
  EXPECT_TRUE(e.OnMouseWheel(&inside, -120, 0, false, false));
  EXPECT_EQ(card_log, std::vector<std::string>{"scroll 0,-120"});
  // A link clicked in the card.
  fake->navigated(str_t(u"https://example.org/"));
  EXPECT_EQ(events, std::vector<std::string>{"link https://example.org/"});
  events.clear();
  // Double clicks: on the caption strip a flash; elsewhere nothing.
  const float strip_x = (e.RecordAt(IdentifyCallout::kList).rect.x1 + e.RecordAt(IdentifyCallout::kPin).rect.x0) / 2;
  const PointF strip{strip_x, e.RecordAt(IdentifyCallout::kList).rect.y0 + 2};
  EXPECT_FALSE(e.OnDoubleClick(&strip, 1));
  EXPECT_FALSE(e.OnDoubleClick(&inside, 1));
  EXPECT_EQ(events, std::vector<std::string>{"flash 8589934592"});
  // The list and close buttons.
  events.clear();
  Click(Centre(e.RecordAt(IdentifyCallout::kList).rect));
  Click(Centre(e.RecordAt(IdentifyCallout::kCross).rect));
  EXPECT_EQ(events, (std::vector<std::string>{"list", "close"}));
}

TEST_F(CalloutTest, ADragMovesTheBodyAndKeepsItsNewOffsetWhenTheMapMoves) {
  IdentifyCallout& e = Make({500, 300});
  const RectF before = e.callout_rect();
  // The caption strip left of the caption is the body itself.
  const PointF grab{before.x0 + 2, before.y0 + 2};
  Press(grab);
  Move({grab.x - 40, grab.y + 15});
  Release({grab.x - 40, grab.y + 15});
  EXPECT_EQ(e.callout_rect().x0, before.x0 - 40);
  EXPECT_EQ(e.callout_rect().y0, before.y0 + 15);
  // The map pans 100 pixels right: the body follows its anchor at the dragged offset.
  const PointF ends[2] = {{0, 0}, {100, 0}};
  double xy[4];
  transform.DeviceToMap(2, xy, ends);
  transform.SetCentreAndScale(transform.centre[0] - (xy[2] - xy[0]), transform.centre[1], 0);
  e.OnViewChanged();
  EXPECT_NEAR(e.callout_rect().x0, before.x0 - 40 + 100, 0.5);
}

}  // namespace

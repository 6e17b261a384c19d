// test-label: mapwindow
// The info panel over a recording canvas (6 pixels a character, 12 high) and a fake clock:
// its place at the top centre and after the window is resized, the geometry of its buttons,
// the label shortened between them, the clicks (the release point decides; the background
// takes nothing; a hidden panel takes nothing), its type ids and its maker; then a measured
// line with the panel and a tool button painted with the built-in skin on a raster canvas,
// written as a PNG to look at.
#include "ui/mapwindow/elements/info_panel_element.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/picture_helpers.h"
#include "draw/agg_canvas.h"
#include "platform/tick.h"
#include "tests/support/png_writer.h"
#include "tests/ui/mapwindow/elements/element_log.h"
#include "tests/support/recording_canvas.h"
#include "ui/mapwindow/elements/element_registry.h"
#include "ui/mapwindow/map_window_styles.h"
#include "ui/mapwindow/elements/measure_element.h"
#include "ui/mapwindow/elements/tool_button_element.h"
#include "ui/toolkit/skin.h"

namespace {

using namespace Pexlor::UI;
using sunvex::str_t;

uint32_t g_panel_now = 0;

// The close cross stands in as a black 13 x 13 picture.
Bitmap cross_picture() { return element_test::grey_picture(13, 13); }

class InfoPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_panel_now = 70000;
    platform::set_tick_source([] { return g_panel_now; });
    dc.canvas = &canvas;
    dc.transformation = &transform;
    styles.FontAt(u"TextFont").size = 14;
    styles.ColorAt(u"Border") = 0xff112233;
    styles.ColorAt(u"ControlBkg") = 0xdc445566;
    panel = std::make_unique<InfoPanelElement>(styles, &dc, cross_picture(), 40, 28 + 1, 300, 30);
    event_subscribe(panel->CloseClicked, make_member_delegate(this, &InfoPanelTest::OnClose));
    event_subscribe(panel->ClearClicked, make_member_delegate(this, &InfoPanelTest::OnClear));
    event_subscribe(panel->invalidate, make_member_delegate(this, &InfoPanelTest::OnInvalidate));
    event_subscribe(panel->tooltip_add, make_member_delegate(this, &InfoPanelTest::OnTooltipAdd));
    event_subscribe(panel->tooltip_remove, make_member_delegate(this, &InfoPanelTest::OnTooltipRemove));
  }
  void TearDown() override {
    panel.reset();
    platform::set_tick_source({});
  }
  void OnClose() { log.push_back("close"); }
  void OnClear() { log.push_back("clear"); }
  void OnInvalidate(MapElement*, const RectF* r, bool) { invalidated.push_back(r != nullptr ? *r : RectF{}); }
  void OnTooltipAdd(MapElement*, RectF r, uint32_t i) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "tip+ %u [%g,%g,%g,%g]", i, r.x0, r.y0, r.x1, r.y1);
    log.push_back(buf);
  }
  void OnTooltipRemove(MapElement*, uint32_t i) { log.push_back("tip- " + std::to_string(i)); }
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(log);
    return out;
  }
  // A click: press and release at two points; what each returned.
  std::pair<bool, bool> Click(PointF down, PointF up) {
    const bool d = panel->OnMouseDown(&down, 1);
    const bool u = panel->OnMouseUp(&up, 1);
    return {d, u};
  }
  std::vector<std::string> Drawn() {
    std::vector<std::string> out;
    for (const std::string& c : canvas.calls)
      if (c.rfind("Draw", 0) == 0) out.push_back(c);
    canvas.calls.clear();
    return out;
  }

  DisplayTransform transform{RectF{0, 0, 1000, 600}, 9, 96, 1000};
  RecordingCanvas canvas{1200, 600};
  DrawContext dc;
  StyleSheet styles;
  std::unique_ptr<InfoPanelElement> panel;
  std::vector<std::string> log;
  std::vector<RectF> invalidated;
};

TEST_F(InfoPanelTest, PlaceAndGeometry) {
  EXPECT_EQ(panel->panel_rect(), (RectF{350, 29, 650, 59}));
  EXPECT_EQ(panel->GetRect(), (RectF{350, 29, 650, 59}));
  int32_t w = 0, h = 0;
  panel->GetSizeFor(&dc, &w, &h);
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 30);
  ASSERT_EQ(panel->RecordCount(), 4);
  EXPECT_TRUE(panel->RecordAt(0).name == str_t(u"bkg panel"));
  EXPECT_EQ(panel->RecordAt(0).rect, (RectF{350, 29, 649, 59}));
  EXPECT_EQ(panel->RecordAt(0).pressable, 0);
  // The close button 7.5 pixels in from the right and top edges.
  EXPECT_EQ(panel->RecordAt(1).rect, (RectF{629.5f, 36.5f, 642.5f, 49.5f}));
  EXPECT_EQ(panel->close_cache(), panel->RecordAt(1).rect);
  // "Clear" is 30 x 12: the button 30 + 11 by 12 + 5, 5 from the left, centred vertically
  // (before the button panel rounds it).
  EXPECT_EQ(panel->clear_cache(), (RectF{355, 35.5f, 396, 52.5f}));
  EXPECT_TRUE(panel->RecordAt(2).name == str_t(u"clear button"));
  EXPECT_EQ(panel->RecordAt(2).rect, (RectF{355, 36, 396, 53}));
  EXPECT_TRUE(panel->RecordAt(2).caption == str_t(u"Clear"));
  // The label starts 2 margins after the clear button; an empty text gives an empty label.
  EXPECT_TRUE(panel->RecordAt(3).name == str_t(u"text label"));
  EXPECT_EQ(panel->RecordAt(3).rect.x0, 406);
  EXPECT_TRUE(panel->RecordAt(3).caption.empty());
  // Type ids: not the button panel's 7007.
  EXPECT_EQ(panel->TypeId(), 7014);
  EXPECT_EQ(panel->QueryType(7007), nullptr);
  EXPECT_NE(panel->QueryType(7014), nullptr);
  EXPECT_NE(panel->QueryType(7001), nullptr);
  EXPECT_NE(panel->QueryType(7002), nullptr);
  // Layout renews both tooltips, clear at the base, close at base + 1.
  panel->Layout(&dc);
  EXPECT_EQ(Take(), (std::vector<std::string>{"tip- 40", "tip+ 40 [355,36,396,53]", "tip- 41",
                                              "tip+ 41 [629.5,36.5,642.5,49.5]"}));
}

TEST_F(InfoPanelTest, FollowsTheDeviceRectangle) {
  transform.SetDeviceRect(RectF{0, 0, 1200, 600}, 0);
  EXPECT_EQ(panel->panel_rect(), (RectF{450, 29, 750, 59}));
  // The repaint covers the old and the new place.
  ASSERT_FALSE(invalidated.empty());
  EXPECT_EQ(invalidated.back(), (RectF{350, 29, 750, 59}));
  EXPECT_TRUE(panel->needs_relayout());
  panel->SetShown(true);
  panel->Paint(&dc, 0);
  EXPECT_FALSE(panel->needs_relayout());
  EXPECT_EQ(panel->GetRect(), (RectF{450, 29, 750, 59}));
  EXPECT_EQ(panel->RecordAt(1).rect.x1, 742.5f);
  EXPECT_EQ(panel->RecordAt(2).rect.x0, 455);
  // `SetRect` stores the rectangle until the next layout puts it back on the panel.
  const RectF r{0, 0, 10, 10};
  panel->SetRect(&r);
  EXPECT_EQ(panel->GetRect(), r);
  panel->Paint(&dc, 0);
  EXPECT_EQ(panel->GetRect(), (RectF{450, 29, 750, 59}));
}

TEST_F(InfoPanelTest, TextIsShortenedBetweenTheButtons) {
  panel->SetShown(true);
  panel->SetText(u"1.50 km   250.00 m");
  panel->SetClearCaption(u"Clear");
  panel->ApplyLayout();
  panel->Refresh();
  panel->Paint(&dc, 0);
  EXPECT_TRUE(panel->RecordAt(3).caption == str_t(u"1.50 km   250.00 m"));
  // A text longer than the room (218.5 pixels, 36 characters) widens the panel about its
  // centre and shows whole; the old and the new place are repainted.
  const RectF before = panel->panel_rect();
  invalidated.clear();
  panel->SetText(str_t(u"0123456789012345678901234567890123456789"));
  panel->ApplyLayout();
  panel->Paint(&dc, 0);
  EXPECT_TRUE(panel->RecordAt(3).caption == str_t(u"0123456789012345678901234567890123456789"));
  const RectF wider = panel->panel_rect();
  EXPECT_GT(wider.x1 - wider.x0, before.x1 - before.x0);
  EXPECT_NEAR((wider.x0 + wider.x1) / 2, (before.x0 + before.x1) / 2, 1);
  EXPECT_LE(panel->RecordAt(3).text_rect.x1, panel->RecordAt(1).rect.x0);
  ASSERT_FALSE(invalidated.empty());
  EXPECT_LE(invalidated.back().x0, wider.x0);
  EXPECT_GE(invalidated.back().x1, wider.x1);
  // A shorter text leaves it as wide; one longer than the view (1000 pixels) is shortened.
  panel->SetText(str_t(u"1.50 km"));
  panel->ApplyLayout();
  panel->Paint(&dc, 0);
  EXPECT_EQ(panel->panel_rect(), wider);
  panel->SetText(str_t(std::u16string(200, u'8')));
  panel->ApplyLayout();
  panel->Paint(&dc, 0);
  const str_t& shown = panel->RecordAt(3).caption;
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.view().back(), u'\u2026');
  EXPECT_LE(panel->panel_rect().x1 - panel->panel_rect().x0, 1000);
  // A longer caption widens the clear button and moves the label.
  panel->SetClearCaption(u"Clear points");
  panel->ApplyLayout();
  panel->Paint(&dc, 0);
  EXPECT_EQ(panel->RecordAt(2).rect.x1, panel->panel_rect().x0 + 5 + 72 + 11);
}

TEST_F(InfoPanelTest, DrawsNothingWhileHidden) {
  panel->SetText(u"1.00 km   0.00 m");
  panel->ApplyLayout();
  canvas.calls.clear();
  panel->Paint(&dc, 0);
  EXPECT_TRUE(Drawn().empty());
  panel->SetShown(true);
  panel->Refresh();
  panel->Paint(&dc, 0);
  const std::vector<std::string> drawn = Drawn();
  ASSERT_GE(drawn.size(), 4u);
  EXPECT_EQ(drawn[0], "DrawRect pen{0,ff112233,1,1,1,0} brush{0,dc445566,ff000000} [350,29,649,59]");
  bool text = false, cross = false;
  for (const std::string& d : drawn) {
    text = text || d.rfind("DrawText \"1.00 km   0.00 m\"", 0) == 0;
    cross = cross || d.rfind("DrawBitmap 13x13 [629.5,36.5,642.5,49.5]", 0) == 0;
  }
  EXPECT_TRUE(text);
  EXPECT_TRUE(cross);
}

TEST_F(InfoPanelTest, TheReleasePointDecides) {
  panel->SetShown(true);
  const PointF close{636, 43}, clear{370, 44}, background{500, 32}, label{420, 44};
  EXPECT_EQ(Click(close, close), std::make_pair(true, true));
  EXPECT_EQ(Take(), std::vector<std::string>{"close"});
  EXPECT_EQ(Click(clear, clear), std::make_pair(true, true));
  EXPECT_EQ(Take(), std::vector<std::string>{"clear"});
  // Pressed on close, released over clear: only clear.
  EXPECT_EQ(Click(close, clear), std::make_pair(true, true));
  EXPECT_EQ(Take(), std::vector<std::string>{"clear"});
  // Released elsewhere: nothing.
  EXPECT_EQ(Click(clear, background), std::make_pair(true, true));
  EXPECT_TRUE(Take().empty());
  // The background and the text take nothing: the click reaches the map.
  EXPECT_EQ(Click(background, background), std::make_pair(false, false));
  EXPECT_EQ(Click(label, label), std::make_pair(false, false));
  EXPECT_TRUE(Take().empty());
  // A double click on a button acts as a second press.
  EXPECT_TRUE(panel->OnDoubleClick(&close, 1));
  EXPECT_TRUE(panel->OnMouseUp(&close, 1));
  EXPECT_EQ(Take(), std::vector<std::string>{"close"});
}

TEST_F(InfoPanelTest, HiddenPanelTakesNoClicks) {
  const PointF close{636, 43}, clear{370, 44};
  EXPECT_EQ(Click(clear, clear), std::make_pair(false, false));
  EXPECT_EQ(Click(close, close), std::make_pair(false, false));
  EXPECT_FALSE(panel->OnDoubleClick(&clear, 1));
  EXPECT_FALSE(panel->OnMouseMove(&clear, 0, false, false));
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(panel->RecordAt(2).state, 0);
}

TEST_F(InfoPanelTest, MakerNeedsATransformation) {
  ElementRegistry registry;
  register_info_panel_maker(registry);
  ElementMakeArgs args;
  args.overlay = &dc;
  args.styles = &styles;
  EXPECT_EQ(registry.Make(u"INFOPANEL", args), nullptr);
  args.transform = &transform;
  args.png_ids = {221};
  args.tooltip_indices = {12, 13};
  args.height = 28;
  std::unique_ptr<PrintableElement> made = registry.Make(u"INFOPANEL", args);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->TypeId(), 7014);
  EXPECT_EQ(made->GetRect(), (RectF{350, 29, 650, 59}));
  EXPECT_EQ(static_cast<InfoPanelElement*>(made.get())->tooltip_base(), 12u);
}

// A measured line of three points with the info panel and the measure button on a metre
// map, painted with the built-in skin: measure_panel.png, to look at.
TEST(InfoPanelPicture, MeasuredLineWithThePanel) {
  platform::set_tick_source([] { return 1000u; });
  load_skin("/nonexistent/trelmoss-skin.xml");
  StyleSheet sheet;
  BuildElementStyles(sheet);
  std::unique_ptr<Canvas> raster(create_canvas(false, 480, 300, true));
  ASSERT_NE(raster, nullptr);
  raster->Clear(0xffc8dcb4u, nullptr);
  // 5 metres a pixel, the map's origin at the centre.
  DisplayTransform t(RectF{0, 0, 480, 300}, 9, 96, 1000);
  t.resolution = 5;
  t.UpdateMatrices();
  DrawContext rdc{raster.get(), &t};
  MeasureElement line(&t, 2.0, 1.0, 3.0, 2.0);
  line.AddPoint(-800, -400);
  line.AddPoint(-100, -200);
  line.AddPoint(300, 100);
  const double xy[2] = {700, 250};
  PointF pointer;
  t.MapToDevice(xy, 1, &pointer);
  line.OnMouseMove(&pointer, 0, false, false);
  line.Paint(&rdc, 0);
  std::unique_ptr<Bitmap> cross = sunvex::load_png_image(221);
  InfoPanelElement panel(sheet, &rdc, *cross, 0, 28 + 1, 300, 30);
  panel.SetShown(true);
  panel.SetText(measure_info_text(line.total_length(), line.last_length(), true, false, MeasureUnitWords()));
  panel.ApplyLayout();
  panel.Paint(&rdc, 0);
  std::unique_ptr<Bitmap> ruler = sunvex::load_png_image(244);
  ToolButtonElement button(sheet, *ruler, ToolButtonPlacement{436, 80, 12, 12, 1, 1, 1, 1, 1, -1});
  button.Paint(&rdc, 0);
  EXPECT_NEAR(line.total_length(), std::hypot(700, 200) + std::hypot(400, 300), 1e-6);
  EXPECT_NEAR(line.last_length(), std::hypot(400, 150), 0.01);
  const Bitmap* bmp = raster->GetBitmap();
  write_bitmap_png_file(*bmp, "measure_panel.png");
  platform::set_tick_source({});
}

}  // namespace

// test-label: mapwindow
// The upper panel over a recording canvas (6 pixels a character, 12 high): the two button
// groups, hidden buttons and swapped pairs, the title's ellipsis and its two centring
// rules, presses, releases and double clicks on the bar and on buttons, hover fades (none
// with fades off), tooltips, and the relayout after the device rectangle changes. Also the
// registry of element makers.
#include "ui/mapwindow/elements/upper_panel_element.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <fstream>

#include "core/picture_helpers.h"
#include "draw/agg_canvas.h"
#include "tests/support/png_writer.h"
#include "platform/tick.h"
#include "tests/support/recording_canvas.h"
#include "ui/mapwindow/elements/element_registry.h"

namespace {

using namespace Pexlor::UI;
using sunvex::str_t;

// The fake clock behind every fade: SetUp puts it at 5000 and installs a tick source that reads
// it, and a test lets time pass by adding to it. Nothing else moves it, so the age of a fade at
// each Paint or OnTick is exact.
uint32_t g_now = 0;

// Listens to the panel's events. Input, capture and animation events share one log because their
// order is checked. Tooltips and invalidations are kept apart, so that they do not get in the way
// of the exact comparisons of that log.
struct Heard {
  std::vector<std::string> log;
  void Bar(UpperPanelElement*) { log.push_back("bar"); }
  void Double(UpperPanelElement*) { log.push_back("double"); }
  void Button(UpperPanelElement*, const str_t& name) { log.push_back("button " + std::string(name.narrow())); }
  void Capture(MapElement*) { log.push_back("capture"); }
  void Release(MapElement*) { log.push_back("release"); }
  void Start(MapElement*, uint32_t) { log.push_back("start"); }
  void Stop(MapElement*) { log.push_back("stop"); }
  void TipAdd(MapElement*, RectF r, uint32_t id) {
    tips.push_back("add " + std::to_string(id) + " " + std::to_string(static_cast<int>(r.x0)));
  }
  // The signed cast prints an id with its top bit set as a negative number, 0xffffffff as -1.
  void TipRemove(MapElement*, uint32_t id) { tips.push_back("remove " + std::to_string(static_cast<int32_t>(id))); }
  void Invalidate(MapElement*, const RectF*, bool) { ++invalidations; }
  std::vector<std::string> tips;
  int invalidations = 0;
  // Swapping with an empty vector empties the log, so each check sees just the events since the
  // previous Take. The tips and the invalidation count are not reset.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(log);
    return out;
  }
};

// The panel that Make returns holds delegates to heard and pointers to dc and transform. It must
// therefore be destroyed before the fixture, which holds as long as a test keeps it in a local
// variable.
class UpperPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 5000;
    platform::set_tick_source([] { return g_now; });
    dc.canvas = &canvas;
    dc.transformation = &transform;
  }
  // The tick source is set through a free function and would outlive the test, so the fake clock
  // is taken away again here.
  void TearDown() override { platform::set_tick_source({}); }

  // The events are subscribed before the buttons are added, so what AddButton raises is heard too.
  // A test that compares the whole log calls heard.Take() first to drop whatever building the
  // panel left there.
  std::unique_ptr<UpperPanelElement> Make(bool fades, const char16_t* title = u"Trelmoss") {
    auto p = std::make_unique<UpperPanelElement>(&dc, styles, fades, title, -1.0, 28.0);
    p->SetDisplayTransform(&transform);
    event_subscribe(p->bar_pressed, make_member_delegate(&heard, &Heard::Bar));
    event_subscribe(p->bar_double_clicked, make_member_delegate(&heard, &Heard::Double));
    event_subscribe(p->button_clicked, make_member_delegate(&heard, &Heard::Button));
    event_subscribe(p->capture, make_member_delegate(&heard, &Heard::Capture));
    event_subscribe(p->release, make_member_delegate(&heard, &Heard::Release));
    event_subscribe(p->animation_start, make_member_delegate(&heard, &Heard::Start));
    event_subscribe(p->animation_stop, make_member_delegate(&heard, &Heard::Stop));
    event_subscribe(p->tooltip_add, make_member_delegate(&heard, &Heard::TipAdd));
    event_subscribe(p->tooltip_remove, make_member_delegate(&heard, &Heard::TipRemove));
    event_subscribe(p->invalidate, make_member_delegate(&heard, &Heard::Invalidate));
    // The order of this table matters twice: buttons are placed outward-in within their group, and
    // the tooltip ids count up along it, from 0 for CROSS_BUTTON to 8 for ABOUT_BUTTON.
    // RESTORE_BUTTON and PANEL_SHOW_BUTTON start hidden as the second halves of their pairs.
    struct B {
      const char16_t* name;
      bool right, shown;
      int margin;
    } buttons[] = {{u"CROSS_BUTTON", true, true, 2},       {u"RESTORE_BUTTON", true, false, 2},
                   {u"MAXIMIZE_BUTTON", true, true, 2},    {u"MINIMIZE_BUTTON", true, true, 2},
                   {u"PANEL_HIDE_BUTTON", false, true, 19}, {u"PANEL_SHOW_BUTTON", false, false, 19},
                   {u"PRINT_BUTTON", false, true, 7},      {u"PROPS_BUTTON", false, true, 7},
                   {u"ABOUT_BUTTON", false, true, 7}};
    int id = 0;
    for (const B& b : buttons) {
      UpperButtonInfo info;
      EXPECT_TRUE(sunvex::alloc_raster(&info.picture, 16, 16, kBitmap32));
      std::fill(info.picture.pixels, info.picture.pixels + 16 * 16 * 4, uint8_t{255});
      info.width = info.height = 16;
      info.name = b.name;
      info.tooltip_id = id++;
      info.right_aligned = b.right;
      info.shown = b.shown;
      info.margin = b.margin;
      info.hover_light = 0xff0000ff;
      p->AddButton(info);
    }
    return p;
  }
  RectF Rect(const UpperPanelElement& p, const char16_t* name) { return p.FindButton(name)->rect; }

  StyleSheet styles;
  RecordingCanvas canvas{800, 600};
  DisplayTransform transform{RectF{0, 0, 800, 600}, 9, 96, 1000};
  DrawContext dc;
  Heard heard;
};

// The right group starts 10 in from 800: cross at 800 - 10 - 16 = 774, then each shown button 2 +
// 16 further left, 756 and 738. The left group starts at -1 + 10 = 9 and steps by width and
// margin: 9 + 16 + 19 = 44, then 67 and 90. A hidden button gets a place but uses up no room, so
// it shares its x with the next button.
TEST_F(UpperPanelTest, TwoGroupsHiddenButtonsAndSwappedPairs) {
  auto p = Make(true);
  EXPECT_EQ(p->TypeId(), 7008);
  EXPECT_EQ(p->QueryType(7002), p.get());
  EXPECT_EQ(p->QueryType(7007), nullptr);
  EXPECT_EQ(p->GetRect(), (RectF{-1, 0, 800, 28}));
  struct Case {
    const char16_t* name;
    float x0;
  } cases[] = {{u"CROSS_BUTTON", 774},     {u"RESTORE_BUTTON", 756}, {u"MAXIMIZE_BUTTON", 756},
               {u"MINIMIZE_BUTTON", 738},  {u"PANEL_HIDE_BUTTON", 9}, {u"PANEL_SHOW_BUTTON", 44},
               {u"PRINT_BUTTON", 44},      {u"PROPS_BUTTON", 67},    {u"ABOUT_BUTTON", 90}};
  for (const Case& c : cases) {
    EXPECT_EQ(Rect(*p, c.name).x0, c.x0) << str_t(c.name).narrow();
    // Centred in the height of the bar: (28 - 16) / 2.
    EXPECT_EQ(Rect(*p, c.name).y0, 6);
    EXPECT_EQ(Rect(*p, c.name).x1, c.x0 + 16);
  }
  // The bounds include the margin of the last shown button: 90 + 16 + 7 = 113 on the left and 738
  // - 2 = 736 on the right. The title is fitted between them.
  EXPECT_EQ(p->left_bound(), 113);
  EXPECT_EQ(p->right_bound(), 736);
  // Hidden buttons have no tooltip.
  EXPECT_EQ(std::count(heard.tips.begin(), heard.tips.end(), "add 1 756"), 0);
  EXPECT_EQ(std::count(heard.tips.begin(), heard.tips.end(), "add 2 756"), 1);
  EXPECT_FALSE(p->IsButtonVisible(u"RESTORE_BUTTON"));
  EXPECT_FALSE(p->IsButtonVisible(u"NO_SUCH_BUTTON"));
  // An unknown name must be ignored; the swap below then works on an unchanged layout.
  p->SetButtonVisible(u"NO_SUCH_BUTTON", true);
  // The swap: restore takes maximise's place.
  const RectF max = Rect(*p, u"MAXIMIZE_BUTTON");
  p->SetButtonVisible(u"MAXIMIZE_BUTTON", false);
  p->SetButtonVisible(u"RESTORE_BUTTON", true);
  // The rectangles are read after a paint, so the check does not depend on when the panel lays
  // itself out again.
  p->Paint(&dc, 0);
  EXPECT_EQ(Rect(*p, u"RESTORE_BUTTON"), max);
  EXPECT_EQ(Rect(*p, u"MINIMIZE_BUTTON").x0, 738);
  // A hidden button is not drawn: 7 pictures and the bar.
  int bitmaps = 0;
  // With start position 0, rfind can match only at the front of the string, so this counts the
  // calls by name. Nine buttons less the hidden MAXIMIZE_BUTTON and PANEL_SHOW_BUTTON leave 7.
  for (const std::string& c : canvas.calls) bitmaps += c.rfind("DrawBitmap", 0) == 0;
  EXPECT_EQ(bitmaps, 7);
}

// At 6 a character the shortened title has 103 characters because 103 * 6 = 618 fits into 623 and
// 104 * 6 = 624 does not. The middle between the groups is (113 + 736) / 2 = 424.5, which gives
// 424.5 - 300 = 124.5 and 424.5 - 309 = 115.5. On the strip's own middle, 399.5, the 600 wide
// title would start at 99.5, left of 113.
TEST_F(UpperPanelTest, TitleEllipsisAndCentring) {
  struct Case {
    int letters;
    int shown_letters;  // including the ellipsis
    float x;
  } cases[] = {
      {8, 8, 375.5f},     // 48 wide: centred on the strip, (-1 + 800) / 2 - 24
      {100, 100, 124.5f},  // 600 wide: would reach the left group; centred between the groups
      {200, 103, 115.5f},  // 1200 wide: shortened below trunc(736 - 113) = 623, then centred between
  };
  for (const Case& c : cases) {
    const std::u16string title(static_cast<size_t>(c.letters), u'A');
    auto p = Make(true, title.c_str());
    p->Paint(&dc, 0);
    EXPECT_EQ(p->display_title().length(), c.shown_letters) << c.letters;
    if (c.shown_letters < c.letters) EXPECT_EQ(p->display_title().c_str()[c.shown_letters - 1], u'\u2026');
    EXPECT_EQ(p->title_position().x, c.x) << c.letters;
    // The text is 12 high in a bar of 28: (28 - 12) / 2.
    EXPECT_EQ(p->title_position().y, 8);
  }
}

TEST_F(UpperPanelTest, PressesReleasesAndDoubleClicks) {
  auto p = Make(true);
  heard.Take();
  // One point inside the cross (774 to 790), one on the bare bar between the bounds 113 and 736,
  // and one under the 28 high strip.
  const PointF cross{780.7f, 10}, bar{400, 10}, below{400, 100};
  EXPECT_TRUE(p->OnMouseDown(&cross, 1));
  EXPECT_EQ(p->FindButton(u"CROSS_BUTTON")->state, 1);
  // A press on a button only captures the mouse and shows state 1. The click waits for the
  // release, so the user can still drag off the button.
  EXPECT_EQ(heard.Take(), (std::vector<std::string>{"capture"}));
  EXPECT_TRUE(p->OnMouseUp(&cross, 1));
  // The order is part of the check: the capture is given up and the fade restarted before the
  // click is raised, so a click handler finds the panel done with the press.
  EXPECT_EQ(heard.Take(), (std::vector<std::string>{"release", "stop", "start", "button CROSS_BUTTON"}));
  EXPECT_EQ(p->FindButton(u"CROSS_BUTTON")->state, 0);  // normal, not hover
  // The previous state is the look the fade starts from, here the pressed one.
  EXPECT_EQ(p->FindButton(u"CROSS_BUTTON")->prev_state, 1);
  // Released outside: no click.
  p->OnMouseDown(&cross, 1);
  heard.Take();
  EXPECT_TRUE(p->OnMouseUp(&below, 1));
  EXPECT_EQ(heard.Take(), (std::vector<std::string>{"release", "stop", "start"}));
  // The first release ended the press, so a second one finds nothing pressed and is not consumed.
  EXPECT_FALSE(p->OnMouseUp(&below, 1));
  // The bar.
  EXPECT_TRUE(p->OnMouseDown(&bar, 1));
  EXPECT_TRUE(p->OnDoubleClick(&bar, 1));
  EXPECT_TRUE(p->OnDoubleClick(&cross, 1));  // consumed, nothing raised
  EXPECT_FALSE(p->OnDoubleClick(&below, 1));
  EXPECT_FALSE(p->OnMouseDown(&below, 1));
  // Five calls, two events: the press and the double click on the bare bar.
  EXPECT_EQ(heard.Take(), (std::vector<std::string>{"bar", "double"}));
  // A hidden button takes no press: the bar under it does.
  p->SetButtonVisible(u"CROSS_BUTTON", false);
  EXPECT_TRUE(p->OnMouseDown(&cross, 1));
  EXPECT_EQ(heard.Take(), (std::vector<std::string>{"bar"}));
  // Hiding the left panel: the strip then starts at the device rectangle's left edge.
  const PointF hide{10, 10};
  // This point lies in PANEL_HIDE_BUTTON, 9 to 25 across. The panel notes the click itself, and
  // the next layout moves its left edge from -1 to 0.
  p->OnMouseDown(&hide, 1);
  p->OnMouseUp(&hide, 1);
  EXPECT_TRUE(p->left_panel_hidden());
  p->LayoutAll(&dc);
  EXPECT_EQ(p->GetRect().x0, 0);
}

// The states seen here are 0 for normal, 1 for pressed and 2 for hover; a fade runs from
// prev_state to state in 600 ms.
TEST_F(UpperPanelTest, HoverFadesAndTicks) {
  auto p = Make(true);
  heard.Take();
  const PointF cross{780, 10}, away{400, 10};
  p->OnMouseMove(&cross, 0, false, false);
  EXPECT_EQ(p->FindButton(u"CROSS_BUTTON")->state, 2);
  EXPECT_EQ(heard.Take(), (std::vector<std::string>{"start"}));
  g_now += 300;
  canvas.calls.clear();
  p->Paint(&dc, 0);
  bool half = false;  // hover drawn, the old normal look not drawn over it
  for (const std::string& c : canvas.calls) half = half || c == "DrawBitmap 16x16 [774,6,790,22] alpha=255";
  EXPECT_TRUE(half);
  p->OnTick();
  // 300 ms in, the fade is still running, so the tick raises nothing. The next tick comes at 601
  // ms, just past the end, and stops the animation.
  EXPECT_TRUE(heard.Take().empty());
  g_now += 301;
  p->OnTick();
  EXPECT_EQ(heard.Take(), (std::vector<std::string>{"stop"}));
  p->OnMouseMove(&away, 0, false, false);
  EXPECT_EQ(p->FindButton(u"CROSS_BUTTON")->state, 0);
  EXPECT_EQ(p->FindButton(u"CROSS_BUTTON")->prev_state, 2);
  g_now += 100;
  canvas.calls.clear();
  // Fading in draws the new look at full strength, while fading out lays the old look over the new
  // one with falling strength: 255 * 100 / 600 is 42 after truncation, and 255 - 42 = 213.
  p->Paint(&dc, 0);
  bool fading_out = false;  // 100 of 600 ms: the hover look over the normal one at 255 - 42
  for (const std::string& c : canvas.calls) fading_out = fading_out || c == "DrawBitmap 16x16 [774,6,790,22] alpha=213";
  EXPECT_TRUE(fading_out);
  EXPECT_TRUE(p->OnMouseLeave());
}

// Hover, press, click and leave still change the state without fades; only the start and stop
// events must be missing. The other events in the log are allowed.
TEST_F(UpperPanelTest, WithoutFadesNoAnimationEvents) {
  auto p = Make(false);
  const PointF cross{780, 10}, away{400, 10};
  p->OnMouseMove(&cross, 0, false, false);
  p->OnMouseDown(&cross, 1);
  p->OnMouseUp(&cross, 1);
  p->OnMouseMove(&away, 0, false, false);
  p->OnMouseLeave();
  for (const std::string& s : heard.Take()) EXPECT_TRUE(s != "start" && s != "stop") << s;
  EXPECT_EQ(p->FindButton(u"CROSS_BUTTON")->state, 0);
}

TEST_F(UpperPanelTest, NewDeviceRectangleRelaysOutAtTheNextPaint) {
  auto p = Make(true);
  // Building the panel may already have invalidated it, so the test compares against a count taken
  // now.
  const int before = heard.invalidations;
  transform.SetDeviceRect(RectF{0, 0, 1000, 600}, 0);
  EXPECT_EQ(heard.invalidations, before + 1);
  EXPECT_TRUE(p->NeedsRepaint());
  // The change only invalidates and marks the panel. The old rectangle stays until the paint,
  // after which the cross is at 1000 - 26 = 974.
  EXPECT_EQ(Rect(*p, u"CROSS_BUTTON").x0, 774);
  p->Paint(&dc, 0);
  EXPECT_EQ(Rect(*p, u"CROSS_BUTTON").x0, 974);
  EXPECT_EQ(p->GetRect().x1, 1000);
  int32_t w = 0, h = 0;
  p->GetSizeFor(&dc, &w, &h);
  // The width runs from the left edge at -1 to 1000.
  EXPECT_EQ(w, 1001);
  EXPECT_EQ(h, 28);
  p.reset();  // the panel stops listening to the transformation
  // Nothing is expected here by value: a delegate left behind in transform would call into the
  // destroyed panel.
  transform.SetDeviceRect(RectF{0, 0, 900, 600}, 0);
}

// The strip on a raster canvas with a gradient bar, the title and crosses for pictures, the
// close button 300 ms into its hover fade, written as a PNG to look at.
TEST_F(UpperPanelTest, PictureOfTheStripWithAHalfFinishedHover) {
  std::unique_ptr<Canvas> raster(create_canvas(false, 480, 40, true));
  ASSERT_NE(raster, nullptr);
  raster->Clear(0xffc8d8c0u, nullptr);
  DisplayTransform t{RectF{0, 0, 480, 40}, 9, 96, 1000};
  DrawContext rdc{raster.get(), &t};
  styles.PenAt(u"PenNormal").colour = 0xff5a4a3a;
  Brush& b = styles.BrushAt(u"BrushNormal");
  b.style = kBrushGradientV;
  b.colour = 0xfff0e8e0;
  // The top byte is the alpha, so the bar runs from opaque to 0x32, about a fifth.
  b.colour2 = 0x32f0e8e0;
  Font& f = styles.FontAt(u"UpperPanelFont");
  f.face = u"DejaVu Sans";
  f.size = 16;
  f.halo = 0.75f;
  f.colour = 0xff3a2a1a;
  f.back_colour = 0xffffffff;
  // Declared after raster, t and rdc, so it is destroyed before them; it refers to all three.
  UpperPanelElement p(&rdc, styles, true, u"North Carolina counties", -1.0, 28.0);
  int id = 0;
  for (const char16_t* name : {u"CROSS_BUTTON", u"MAXIMIZE_BUTTON", u"MINIMIZE_BUTTON", u"PRINT_BUTTON"}) {
    UpperButtonInfo info;
    ASSERT_TRUE(sunvex::alloc_raster(&info.picture, 16, 16, kBitmap32));
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        uint8_t* px = info.picture.pixels + 4 * (16 * y + x);
        // Two diagonals, each two pixels thick, cut to columns 3 to 12. Ink is opaque black and
        // the rest transparent white.
        const bool ink = (x == y || x == 15 - y || x + 1 == y || x == 14 - y) && x > 2 && x < 13;
        px[0] = px[1] = px[2] = ink ? 0 : 255;
        px[3] = ink ? 255 : 0;
      }
    info.width = info.height = 16;
    info.name = name;
    info.tooltip_id = id++;
    // id has already been counted up above, so the first three buttons see 1 to 3 and go right,
    // and PRINT_BUTTON sees 4 and goes left.
    info.right_aligned = id < 4;
    info.margin = id < 4 ? 2 : 7;
    info.normal_dark = 0xff404040;
    info.hover_dark = 0xff1010c0;  // red
    info.pressed_dark = 0xff000000;
    p.AddButton(info);
  }
  // The cross spans 480 - 26 = 454 to 470 here, so this point is on it.
  const PointF cross{460, 12};
  p.OnMouseMove(&cross, 0, false, false);
  g_now += 300;
  p.Paint(&rdc, 0);
  const Bitmap* bmp = raster->GetBitmap();
  write_bitmap_png_file(*bmp, "upper_panel_hover.png");
  EXPECT_EQ(p.FindButton(u"CROSS_BUTTON")->state, 2);
}

TEST(ElementRegistry, MakesOnlyRegisteredNames) {
  ElementRegistry r;
  ElementMakeArgs args;
  EXPECT_EQ(r.Make(u"SCALEBAR", args), nullptr);
  int made = 0;
  r.Register(u"SCALEBAR", [&made](const ElementMakeArgs&) {
    ++made;
    return std::make_unique<PrintableElement>();
  });
  r.Register(u"NORTHARROW", [](const ElementMakeArgs& a) -> std::unique_ptr<PrintableElement> {
    if (a.transform == nullptr) return nullptr;  // cannot make one yet
    return std::make_unique<PrintableElement>();
  });
  EXPECT_TRUE(r.Has(u"SCALEBAR"));
  EXPECT_FALSE(r.Has(u"scalebar"));
  auto e = r.Make(u"SCALEBAR", args);
  ASSERT_NE(e, nullptr);
  // The maker returned an element without a name; Make gave it the name it was registered under.
  EXPECT_TRUE(e->name == str_t(u"SCALEBAR"));
  EXPECT_EQ(made, 1);
  // A maker may decline by returning null, and Make passes that on. The default args carry no
  // transform.
  EXPECT_EQ(r.Make(u"NORTHARROW", args), nullptr);
  r.Register(u"SCALEBAR", nullptr);  // replaced by nothing
  EXPECT_FALSE(r.Has(u"SCALEBAR"));
  r.Unregister(u"NORTHARROW");
  r.Unregister(u"NORTHARROW");
  // The remaining entry is SCALEBAR with its empty maker: it still counts in size(), although Has
  // denies it. Removing NORTHARROW twice does no harm.
  EXPECT_EQ(r.size(), 1u);
}

}  // namespace

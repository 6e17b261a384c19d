// test-label: mapwindow
// The slide bar: the hold-zoom rate and the three events (presses, releases inside and
// outside, double clicks), the button slots for pictures of equal and of different sizes
// with their tooltip ids, hover and pressed looks with 600 ms crossfades (none with fades
// off), and the picture tinting.
#include "ui/mapwindow/elements/slide_bar_element.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "draw/display_transform.h"
#include "tests/support/recording_canvas.h"
#include "tests/ui/mapwindow/elements/element_log.h"

namespace {

using namespace Pexlor::UI;
using element_test::ElementLog;
using element_test::grey_picture;

struct SlideLog : ElementLog {
  void Begin() { Note("begin"); }
  void End() { Note("end"); }
  void Full() { Note("full"); }
  void ListenSlide(SlideBarElement& s) {
    Listen(s);
    event_subscribe(s.HoldZoomBegin, make_member_delegate(this, &SlideLog::Begin));
    event_subscribe(s.HoldZoomEnd, make_member_delegate(this, &SlideLog::End));
    event_subscribe(s.FullExtentClicked, make_member_delegate(this, &SlideLog::Full));
  }
};

class SlideBarTest : public ::testing::Test {
 protected:
  // The map window's slide bar: 32 x 32 pictures at (10, 40), 48 wide, 3 x 32 + 17 high.
  std::unique_ptr<SlideBarElement> Make(bool fades = true) {
    SlideBarRecord r;
    r.x = 10;
    r.y = 40;
    r.width = 48;
    r.height = 3 * 32 + 17;
    r.fades = fades ? 1 : 0;
    r.plus = grey_picture(32, 32);
    r.minus = grey_picture(32, 32);
    r.world = grey_picture(32, 32);
    r.tooltip_base = 7;
    auto s = std::make_unique<SlideBarElement>(styles, r);
    log.ListenSlide(*s);
    return s;
  }
  std::vector<std::string> Drawn() {
    std::vector<std::string> out;
    for (const std::string& c : canvas.calls)
      if (c.rfind("DrawBitmap", 0) == 0) out.push_back(c);
    canvas.calls.clear();
    return out;
  }

  element_test::TestClock clock;
  StyleSheet styles;
  RecordingCanvas canvas{800, 600};
  DisplayTransform transform{RectF{0, 0, 800, 600}, 9, 96, 1000};
  DrawContext dc{&canvas, &transform};
  SlideLog log;
  const PointF plus{30, 50}, minus{30.9f, 95}, world{30, 140}, away{300, 300};
};

TEST_F(SlideBarTest, PlusAndMinusSetTheRateAndRaiseHoldZoom) {
  auto s = Make();
  EXPECT_EQ(s->TypeId(), 7006);
  EXPECT_EQ(s->QueryType(7006), s.get());
  EXPECT_EQ(s->QueryType(7002), s.get());
  EXPECT_EQ(s->QueryType(7007), nullptr);
  EXPECT_EQ(s->HoldZoomRate(), 0);
  EXPECT_TRUE(s->OnMouseDown(&plus, 1));
  EXPECT_EQ(s->HoldZoomRate(), -0.5);
  EXPECT_EQ(s->HoldZoomRate() / 10 + 1, 0.95);  // the window's factor a tick
  EXPECT_EQ(s->buttons()[0].state, 1);
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"capture", "begin"}));
  EXPECT_TRUE(s->OnMouseUp(&plus, 1));
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"stop", "start 25", "end", "release"}));
  EXPECT_EQ(s->buttons()[0].state, 2);  // hover after a release inside
  EXPECT_EQ(s->HoldZoomRate(), -0.5);   // kept after the release
  EXPECT_TRUE(s->OnMouseDown(&minus, 1));
  EXPECT_EQ(s->HoldZoomRate(), 0.5);
  EXPECT_EQ(s->HoldZoomRate() / 10 + 1, 1.05);
  // Released outside: the zoom still ends; the button fades to normal, not hover.
  log.Take();
  EXPECT_TRUE(s->OnMouseUp(&away, 1));
  // (plus still fades to hover, so settling minus stops no animation)
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"start 25", "end", "release"}));
  EXPECT_EQ(s->buttons()[1].state, 0);
  EXPECT_EQ(s->buttons()[1].prev_state, 1);
  EXPECT_FALSE(s->OnMouseUp(&away, 1));  // nothing held
  EXPECT_FALSE(s->OnMouseDown(&away, 1));
}

TEST_F(SlideBarTest, WorldButtonAndDoubleClicks) {
  auto s = Make();
  s->OnMouseDown(&world, 1);
  s->OnMouseUp(&world, 1);
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"capture", "stop", "start 25", "full", "release"}));
  s->OnMouseDown(&world, 1);
  s->OnMouseUp(&away, 1);
  const std::vector<std::string> outside = log.Take();
  EXPECT_EQ(std::count(outside.begin(), outside.end(), "full"), 0);
  EXPECT_EQ(outside.back(), "release");
  EXPECT_EQ(s->HoldZoomRate(), 0);  // the world button never touches the rate
  // A double click on plus arrives as down, up, double click, up: two presses.
  s->OnMouseDown(&plus, 1);
  s->OnMouseUp(&plus, 1);
  EXPECT_TRUE(s->OnDoubleClick(&plus, 1));
  EXPECT_EQ(s->buttons()[0].state, 1);
  s->OnMouseUp(&plus, 1);
  const std::vector<std::string> twice = log.Take();
  EXPECT_EQ(std::count(twice.begin(), twice.end(), "begin"), 2);
  EXPECT_EQ(std::count(twice.begin(), twice.end(), "end"), 2);
  EXPECT_EQ(std::count(twice.begin(), twice.end(), "capture"), 2);
}

TEST_F(SlideBarTest, SlotsAndTooltips) {
  auto s = Make();
  const RectF expected[3] = {{18, 40, 50, 72}, {18, 80.5f, 50, 112.5f}, {18, 121, 50, 153}};
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(s->buttons()[i].rect, expected[i]) << i;
  EXPECT_EQ(s->buttons()[1].name, sunvex::str_t(u"minus button"));
  int32_t w = 0, h = 0;
  s->GetSizeFor(&dc, &w, &h);
  EXPECT_EQ(w, 48);
  EXPECT_EQ(h, 113);
  // Ids follow the keys plus, full map, minus: base, base + 2 (minus), base + 1 (world).
  s->Layout(&dc);
  EXPECT_EQ(log.tips, (std::vector<std::string>{"remove 7", "add 7 18,40,50,72", "remove 9", "add 9 18,80,50,112",
                                                "remove 8", "add 8 18,121,50,153"}));
  // Pictures of different sizes: minus in the middle slot sized from the world picture,
  // world at the bottom sized from the minus picture.
  SlideBarRecord r;
  r.width = 40;
  r.height = 100;
  r.plus = grey_picture(20, 20);
  r.minus = grey_picture(30, 10);
  r.world = grey_picture(16, 24);
  SlideBarElement odd(styles, r);
  EXPECT_EQ(odd.buttons()[0].rect, (RectF{10, 0, 30, 20}));
  EXPECT_EQ(odd.buttons()[1].rect, (RectF{12, 43, 28, 67}));
  EXPECT_EQ(odd.buttons()[2].rect, (RectF{5, 90, 35, 100}));
  // A new rectangle moves the slots.
  const RectF moved{100, 0, 140, 100};
  odd.SetRect(&moved);
  EXPECT_EQ(odd.buttons()[0].rect, (RectF{110, 0, 130, 20}));
}

TEST_F(SlideBarTest, HoverFadesDraggingOffAndLeaving) {
  auto s = Make();
  s->OnMouseMove(&plus, 0, false, false);
  EXPECT_EQ(s->buttons()[0].state, 2);
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"start 25"}));
  clock.Advance(300);
  s->Paint(&dc, 0);
  EXPECT_FALSE(s->NeedsRepaint());
  // The hover look, the normal one over it at 255 - 127.
  const std::vector<std::string> drawn = Drawn();
  EXPECT_EQ(drawn.size(), 4u);
  EXPECT_EQ(drawn[0], "DrawBitmap 32x32 [18,40,50,72] alpha=255");
  EXPECT_EQ(drawn[1], "DrawBitmap 32x32 [18,40,50,72] alpha=128");
  s->OnTick();
  EXPECT_TRUE(log.Take().empty());
  clock.Advance(301);
  s->OnTick();
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"stop"}));
  s->OnTick();
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"stop"}));  // nothing fades
  // Held and dragged off: pressed fades to hover; back on: pressed at once. The others stay.
  s->OnMouseDown(&plus, 1);
  s->OnMouseMove(&minus, 1, false, false);
  EXPECT_EQ(s->buttons()[0].state, 2);
  EXPECT_EQ(s->buttons()[0].prev_state, 1);
  EXPECT_EQ(s->buttons()[1].state, 0);
  s->OnMouseMove(&plus, 1, false, false);
  EXPECT_EQ(s->buttons()[0].state, 1);
  EXPECT_FALSE(s->buttons()[0].Animating());
  s->OnMouseUp(&plus, 1);
  // Leaving the window: every look fades to normal; leave is never consumed.
  EXPECT_FALSE(s->OnMouseLeave());
  EXPECT_EQ(s->buttons()[0].state, 0);
  EXPECT_EQ(s->buttons()[0].prev_state, 2);
}

TEST_F(SlideBarTest, WithoutFadesLooksChangeAtOnce) {
  auto s = Make(false);
  s->OnMouseMove(&plus, 0, false, false);
  s->OnMouseDown(&plus, 1);
  s->OnMouseUp(&plus, 1);
  s->OnMouseMove(&away, 0, false, false);
  s->OnMouseLeave();
  for (const std::string& e : log.Take()) EXPECT_TRUE(e.rfind("start", 0) != 0 && e != "stop") << e;
  EXPECT_EQ(s->buttons()[0].state, 0);
  s->OnMouseMove(&world, 0, false, false);
  s->Paint(&dc, 0);
  EXPECT_EQ(Drawn().size(), 3u);  // one look each, no fade drawn over
}

// Black takes the pen colour, white the brush colour, per look.
TEST_F(SlideBarTest, PicturesAreTintedPerLook) {
  styles.PenAt(u"PenButtonNormal").colour = 0xFF0000FF;  // red
  styles.BrushAt(u"BrushButtonNormal").colour = 0xFFFF0000;  // blue
  styles.PenAt(u"PenHover").colour = 0xFF00FF00;
  styles.BrushAt(u"BrushHover").colour = 0xFF808080;
  SlideBarRecord r;
  r.width = 40;
  r.height = 200;
  r.plus = grey_picture(4, 4, 0);
  r.minus = grey_picture(4, 4, 255);
  r.world = grey_picture(4, 4, 255);
  SlideBarElement s(styles, r);
  const uint8_t* black_normal = s.picture(0, 0).pixels;
  EXPECT_EQ(black_normal[0], 0);  // blue byte
  EXPECT_EQ(black_normal[2], 255);  // red byte
  EXPECT_EQ(black_normal[3], 255);
  const uint8_t* white_normal = s.picture(1, 0).pixels;
  EXPECT_EQ(white_normal[0], 255);
  EXPECT_EQ(white_normal[2], 0);
  const uint8_t* black_hover = s.picture(0, 2).pixels;
  EXPECT_EQ(black_hover[1], 255);  // green
  EXPECT_EQ(s.picture(2, 2).pixels[1], 128);
}

}  // namespace

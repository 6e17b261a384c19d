// test-label: mapwindow
// Tool buttons over a recording canvas and a fake clock: the placement record (fit to the
// picture, the picture centred), the three tints of push and toggle buttons, a push button
// clicked on release inside and not after a drag off, a toggle clicked on the press, a toggle
// that is on keeping its pressed look without hover, `SetOff`, invisible buttons, the fades
// and their alphas, and the four buttons' pictures painted with the built-in skin and
// written as a PNG to look at.
#include "ui/mapwindow/elements/tool_button_element.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/picture_helpers.h"
#include "draw/agg_canvas.h"
#include "platform/tick.h"
#include "tests/support/png_writer.h"
#include "tests/support/recording_canvas.h"
#include "tests/ui/mapwindow/elements/element_log.h"
#include "ui/mapwindow/map_window_styles.h"
#include "ui/toolkit/skin.h"

namespace {

using namespace Pexlor::UI;

uint32_t g_tool_now = 0;

// A canvas that also logs the first pixel of each bitmap it draws (which tint it was).
class TintCanvas : public RecordingCanvas {
 public:
  using RecordingCanvas::RecordingCanvas;
  void DrawBitmap(const Bitmap* bitmap, const RectF& target, bool top_down, uint8_t alpha) override {
    RecordingCanvas::DrawBitmap(bitmap, target, top_down, alpha);
    char buf[32];
    std::snprintf(buf, sizeof buf, " px=%02x%02x%02x", bitmap->pixels[2], bitmap->pixels[1], bitmap->pixels[0]);
    calls.back() += buf;
  }
};

// A grey template: white body, black middle pixel row.
using element_test::grey_picture;

class ToolButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_tool_now = 50000;
    platform::set_tick_source([] { return g_tool_now; });
    styles.PenAt(u"PenButtonNormal").colour = 0xff000010;
    styles.BrushAt(u"BrushButtonNormal").colour = 0xff0000f0;
    styles.PenAt(u"PenHover").colour = 0xff000020;
    styles.BrushAt(u"BrushHover").colour = 0xff0000e0;
    styles.PenAt(u"PenPressed").colour = 0xff000030;
    styles.BrushAt(u"BrushPressed").colour = 0xff0000d0;
    styles.BrushAt(u"ToolBkg").colour = 0xc8000a00;
    styles.BrushAt(u"ToolBkgHover").colour = 0xc8000b00;
    styles.BrushAt(u"ToolBkgPressed").colour = 0xc8000c00;
    styles.PenAt(u"PenNormal").colour = 0xff404040;
    styles.BrushAt(u"BrushNormal").colour = 0x80aaaaaa;
    styles.BrushAt(u"HoverTabBkg").colour = 0xff5555bb;
    dc.canvas = &canvas;
  }
  void TearDown() override { platform::set_tick_source({}); }

  // A button made as the map window makes its four: at the origin, 12 x 12 asked, fades,
  // visible, fit to the 24 x 20 picture.
  std::unique_ptr<ToolButtonElement> Make(bool toggle, bool on = false, bool fit = true, bool fades = true) {
    ToolButtonPlacement pl{0, 0, 12, 12, static_cast<uint8_t>(toggle), static_cast<uint8_t>(on),
                           static_cast<uint8_t>(fades), 1, static_cast<uint8_t>(fit), 7};
    auto b = std::make_unique<ToolButtonElement>(styles, grey_picture(24, 20, 255), pl);
    event_subscribe(b->ToolButtonClicked, make_member_delegate(this, &ToolButtonTest::OnClicked));
    event_subscribe(b->ToolButtonPressed, make_member_delegate(this, &ToolButtonTest::OnPressed));
    event_subscribe(b->ToolButtonReleased, make_member_delegate(this, &ToolButtonTest::OnReleased));
    event_subscribe(b->capture, make_member_delegate(this, &ToolButtonTest::OnCapture));
    event_subscribe(b->release, make_member_delegate(this, &ToolButtonTest::OnRelease));
    event_subscribe(b->animation_start, make_member_delegate(this, &ToolButtonTest::OnStart));
    event_subscribe(b->animation_stop, make_member_delegate(this, &ToolButtonTest::OnStop));
    event_subscribe(b->tooltip_add, make_member_delegate(this, &ToolButtonTest::OnTooltipAdd));
    event_subscribe(b->tooltip_remove, make_member_delegate(this, &ToolButtonTest::OnTooltipRemove));
    return b;
  }
  void OnClicked(ToolButtonElement*) { log.push_back("clicked"); }
  void OnPressed(ToolButtonElement*) { log.push_back("pressed"); }
  void OnReleased(ToolButtonElement*) { log.push_back("released"); }
  void OnCapture(MapElement*) { log.push_back("capture"); }
  void OnRelease(MapElement*) { log.push_back("release"); }
  void OnStart(MapElement*, uint32_t ms) { log.push_back("start " + std::to_string(ms)); }
  void OnStop(MapElement*) { ++stops; }
  void OnTooltipAdd(MapElement*, RectF r, uint32_t i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "tip+ %u [%g,%g,%g,%g]", i, r.x0, r.y0, r.x1, r.y1);
    log.push_back(buf);
  }
  void OnTooltipRemove(MapElement*, uint32_t i) { log.push_back("tip- " + std::to_string(i)); }
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(log);
    return out;
  }
  std::vector<std::string> Bitmaps() {
    std::vector<std::string> out;
    for (const std::string& c : canvas.calls)
      if (c.rfind("DrawBitmap", 0) == 0 || c.rfind("DrawRect", 0) == 0) out.push_back(c);
    canvas.calls.clear();
    return out;
  }

  StyleSheet styles;
  TintCanvas canvas{200, 200};
  DrawContext dc;
  std::vector<std::string> log;
  int stops = 0;
};

const PointF kInside{10, 10};
const PointF kOutside{60, 60};

TEST_F(ToolButtonTest, PlacementAndTints) {
  auto push = Make(false);
  EXPECT_EQ(push->GetRect(), (RectF{0, 0, 24, 20}));  // fit to the picture
  EXPECT_EQ(push->picture_rect(), (RectF{0, 0, 24, 20}));
  int32_t w = 0, h = 0;
  push->GetSizeFor(&dc, &w, &h);
  EXPECT_EQ(w, 24);
  EXPECT_EQ(h, 20);
  EXPECT_EQ(push->TypeId(), 7004);
  EXPECT_NE(push->QueryType(7002), nullptr);
  EXPECT_EQ(push->QueryType(7007), nullptr);
  // White takes the second colour of each pair (red in the low byte: 0xff0000f0 is red f0).
  EXPECT_EQ(push->picture(0).pixels[2], 0xf0);
  EXPECT_EQ(push->picture(1).pixels[2], 0xe0);
  EXPECT_EQ(push->picture(2).pixels[2], 0xd0);
  auto toggle = Make(true);
  EXPECT_EQ(toggle->picture(0).pixels[1], 0x0a);
  EXPECT_EQ(toggle->picture(1).pixels[1], 0x0b);
  EXPECT_EQ(toggle->picture(2).pixels[1], 0x0c);
  // Without fit, the record's rectangle with the picture centred, offsets rounded down.
  ToolButtonPlacement pl{3, 4, 31, 27, 0, 0, 1, 1, 0, -1};
  ToolButtonElement boxed(styles, grey_picture(24, 20, 255), pl);
  EXPECT_EQ(boxed.GetRect(), (RectF{3, 4, 34, 31}));
  EXPECT_EQ(boxed.picture_rect(), (RectF{6, 7, 30, 27}));
  // `SetRect` centres without rounding and renews the tooltip.
  Take();
  const RectF r{100, 50, 131, 77};
  push->SetRect(&r);
  EXPECT_EQ(push->picture_rect(), (RectF{103.5f, 53.5f, 127.5f, 73.5f}));
  EXPECT_EQ(Take(), (std::vector<std::string>{"tip- 7", "tip+ 7 [100,50,131,77]"}));
  // A toggle made on starts in the pressed look.
  auto on = Make(true, true);
  EXPECT_TRUE(on->is_on());
  EXPECT_EQ(on->state(), 1);
  EXPECT_EQ(on->previous_state(), 1);
}

TEST_F(ToolButtonTest, PushButtonClicksOnReleaseInside) {
  auto b = Make(false);
  EXPECT_TRUE(b->OnMouseDown(&kInside, 1));
  EXPECT_EQ(b->state(), 1);  // at once
  EXPECT_FALSE(b->Animating());
  EXPECT_TRUE(b->OnMouseUp(&kInside, 1));
  EXPECT_EQ(Take(), (std::vector<std::string>{"pressed", "capture", "release", "start 25", "clicked", "released"}));
  // A release inside ends in the normal look, not hover.
  EXPECT_EQ(b->state(), 0);
  EXPECT_EQ(b->previous_state(), 1);
  EXPECT_FALSE(b->is_pressed());
  // A press outside is not taken.
  EXPECT_FALSE(b->OnMouseDown(&kOutside, 1));
  EXPECT_FALSE(b->OnMouseUp(&kOutside, 1));
  // The edges count as inside.
  const PointF corner{24.9f, 20.9f};
  EXPECT_TRUE(b->OnMouseDown(&corner, 1));
}

TEST_F(ToolButtonTest, PushButtonDraggedOffGivesNoClickAndEndsNormal) {
  auto b = Make(false);
  b->OnMouseDown(&kInside, 1);
  Take();
  EXPECT_TRUE(b->OnMouseMove(&kOutside, 1, false, false));
  EXPECT_EQ(b->state(), 2);  // fades from pressed to hover while held off
  EXPECT_TRUE(b->OnMouseMove(&kInside, 1, false, false));
  EXPECT_EQ(b->state(), 1);  // pressed again at once
  b->OnMouseMove(&kOutside, 1, false, false);
  EXPECT_TRUE(b->OnMouseUp(&kOutside, 1));
  const std::vector<std::string> events = Take();
  EXPECT_EQ(std::count(events.begin(), events.end(), "clicked"), 0);
  EXPECT_EQ(std::count(events.begin(), events.end(), "released"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "release"), 1);
  EXPECT_EQ(b->state(), 0);
  g_tool_now += 700;
  b->OnTick();
  EXPECT_FALSE(b->Animating());
  EXPECT_EQ(b->state(), 0);
}

TEST_F(ToolButtonTest, ToggleClicksOnThePressAndStaysPressedWhileOn) {
  auto b = Make(true);
  EXPECT_TRUE(b->OnMouseDown(&kInside, 1));
  EXPECT_EQ(Take(), (std::vector<std::string>{"pressed", "start 25", "clicked"}));
  EXPECT_TRUE(b->is_on());
  EXPECT_EQ(b->state(), 1);
  // The release over it only reports the release; no capture was taken.
  EXPECT_TRUE(b->OnMouseUp(&kInside, 1));
  EXPECT_EQ(Take(), (std::vector<std::string>{"released"}));
  EXPECT_FALSE(b->OnMouseUp(&kOutside, 1));
  // On: no hover when the pointer moves over it, the pressed look when it leaves.
  g_tool_now += 700;
  b->OnTick();
  b->OnMouseMove(&kOutside, 0, false, false);
  b->OnMouseMove(&kInside, 0, false, false);
  EXPECT_EQ(b->state(), 1);
  EXPECT_TRUE(b->OnMouseLeave());
  EXPECT_EQ(b->state(), 1);
  canvas.calls.clear();
  b->Paint(&dc, 0);
  const std::vector<std::string> drawn = Bitmaps();
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_NE(drawn[0].find("px=000c00"), std::string::npos) << drawn[0];  // the pressed tint
  // A second press switches it off: hover, clicked again.
  Take();
  b->OnMouseDown(&kInside, 1);
  EXPECT_FALSE(b->is_on());
  EXPECT_EQ(b->state(), 2);
  EXPECT_EQ(Take(), (std::vector<std::string>{"pressed", "start 25", "clicked"}));
  // Off, it hovers and leaves like a push button.
  b->OnMouseLeave();
  EXPECT_EQ(b->state(), 0);
}

TEST_F(ToolButtonTest, SetOffSwitchesAToggleOffOnly) {
  auto b = Make(true, true);
  b->SetOff();
  EXPECT_FALSE(b->is_on());
  EXPECT_EQ(b->state(), 0);  // fit to the picture: to normal
  EXPECT_EQ(b->previous_state(), 1);
  EXPECT_TRUE(b->Animating());
  // A button with a box fades to hover.
  ToolButtonPlacement pl{0, 0, 40, 40, 1, 1, 1, 1, 0, -1};
  ToolButtonElement boxed(styles, grey_picture(24, 20, 255), pl);
  boxed.SetOff();
  EXPECT_EQ(boxed.state(), 2);
  auto push = Make(false);
  push->SetOff();
  EXPECT_EQ(push->state(), 0);
  EXPECT_FALSE(push->Animating());
}

TEST_F(ToolButtonTest, InvisibleButtonIgnoresTheMouse) {
  for (bool toggle : {false, true}) {
    auto b = Make(toggle);
    b->visible = 0;
    EXPECT_FALSE(b->OnMouseDown(&kInside, 1));
    EXPECT_FALSE(b->OnDoubleClick(&kInside, 1));
    EXPECT_FALSE(b->OnMouseUp(&kInside, 1));
    b->OnMouseMove(&kInside, 0, false, false);
    EXPECT_EQ(b->state(), 0);
    EXPECT_FALSE(b->is_on());
    EXPECT_TRUE(Take().empty());
  }
}

TEST_F(ToolButtonTest, DoubleClickActsAsAPress) {
  auto b = Make(true);
  b->OnMouseDown(&kInside, 1);
  b->OnMouseUp(&kInside, 1);
  EXPECT_TRUE(b->OnDoubleClick(&kInside, 1));
  EXPECT_FALSE(b->is_on());
}

TEST_F(ToolButtonTest, FadesDrawTheOldLookOverTheNew) {
  auto b = Make(false);
  b->OnMouseMove(&kInside, 0, false, false);  // normal to hover over 600 ms
  EXPECT_EQ(b->state(), 2);
  g_tool_now += 300;
  canvas.calls.clear();
  b->Paint(&dc, 0);
  // New look (hover tint e0) at 255, nothing drawn over it: the old look was normal.
  std::vector<std::string> drawn = Bitmaps();
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_NE(drawn[0].find("alpha=255 px=e00000"), std::string::npos) << drawn[0];
  b->OnMouseDown(&kInside, 1);
  b->OnMouseUp(&kInside, 1);  // pressed to normal: the pressed look over it, fading out
  g_tool_now += 150;
  b->Paint(&dc, 0);
  drawn = Bitmaps();
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_NE(drawn[0].find("alpha=255 px=f00000"), std::string::npos) << drawn[0];
  EXPECT_NE(drawn[1].find("alpha=192 px=d00000"), std::string::npos) << drawn[1];  // 255 - 150 * 255 / 600
  // The tick settles once the fade is over, and the host hears the stop.
  stops = 0;
  g_tool_now += 451;
  b->OnTick();
  EXPECT_FALSE(b->Animating());
  EXPECT_GT(stops, 0);
  EXPECT_TRUE(b->NeedsRepaint());
  // With fades off the look changes at once and no animation is asked for.
  auto still = Make(false, false, true, false);
  Take();
  still->OnMouseMove(&kInside, 0, false, false);
  EXPECT_FALSE(still->Animating());
  EXPECT_TRUE(still->NeedsRepaint());
  for (const std::string& e : Take()) EXPECT_EQ(e.rfind("start", 0), std::string::npos);
}

TEST_F(ToolButtonTest, BoxUnderThePictureWithoutFit) {
  ToolButtonPlacement pl{0, 0, 40, 30, 0, 0, 1, 1, 0, -1};
  ToolButtonElement b(styles, grey_picture(24, 20, 255), pl);
  b.Paint(&dc, 0);
  std::vector<std::string> drawn = Bitmaps();
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn[0].rfind("DrawRect pen{0,ff404040", 0), 0u) << drawn[0];
  EXPECT_NE(drawn[0].find("brush{0,80aaaaaa"), std::string::npos) << drawn[0];  // state 0: its own alpha
  EXPECT_NE(drawn[0].find("[1,1,39,29]"), std::string::npos) << drawn[0];
  b.OnMouseMove(&kInside, 0, false, false);
  g_tool_now += 700;
  b.Paint(&dc, 0);
  drawn = Bitmaps();
  EXPECT_NE(drawn[0].find("brush{0,ff5555bb"), std::string::npos) << drawn[0];  // hover box
}

// The four pictures as the window makes the buttons, in their three looks, over a map-like
// background: written as tool_buttons.png to look at.
TEST(ToolButtonPictures, PictureOfTheFourButtons) {
  load_skin("/nonexistent/trelmoss-skin.xml");
  StyleSheet sheet;
  BuildElementStyles(sheet);
  std::unique_ptr<Canvas> raster(create_canvas(false, 200, 140, true));
  ASSERT_NE(raster, nullptr);
  raster->Clear(0xffc8dcb4u, nullptr);  // a pale green map
  DrawContext rdc{raster.get(), nullptr};
  const uint32_t ids[] = {244, 256, 277, 278};
  for (int i = 0; i < 4; ++i) {
    std::unique_ptr<Bitmap> pic = sunvex::load_png_image(ids[i]);
    ASSERT_NE(pic, nullptr);
    ASSERT_GT(pic->width, 0) << ids[i];
    const bool toggle = i < 2;
    for (int look = 0; look < 3; ++look) {
      ToolButtonPlacement pl{10.0 + 48 * i, 10.0 + 42 * look, 12, 12, static_cast<uint8_t>(toggle), 0, 0, 1, 1, -1};
      ToolButtonElement b(sheet, *pic, pl);
      const RectF r = b.GetRect();
      const PointF in{r.x0 + 4, r.y0 + 4};
      if (look == 1) b.OnMouseMove(&in, 0, false, false);
      if (look == 2) b.OnMouseDown(&in, 1);
      b.Paint(&rdc, 0);
    }
  }
  const Bitmap* bmp = raster->GetBitmap();
  write_bitmap_png_file(*bmp, "tool_buttons.png");
}

}  // namespace

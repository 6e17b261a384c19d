// test-label: mapwindow
// The button panel element base over a recording canvas and a fake clock: captions
// shortened with U+2026, text-button rounding, hit testing, the looks of a press, a hover and
// a release, toggles in exclusive groups, the crossfade alphas and the caption drawn once,
// animation events (none with fades off), ticks, the pictures tinted with the pressed-state
// white read under "PictureHoverWhite", and a painted panel written as a PNG to look at.
#include "ui/mapwindow/elements/button_panel_element.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/picture_helpers.h"
#include "draw/agg_canvas.h"
#include "draw/draw_records.h"
#include "platform/tick.h"
#include "tests/support/png_writer.h"
#include "tests/support/recording_canvas.h"

namespace {

using namespace Pexlor::UI;
using sunvex::str_t;

uint32_t g_now = 0;

// A panel that records its hooks and the events it raises.
class Panel : public ButtonPanelElement {
 public:
  using ButtonPanelElement::ButtonPanelElement;
  void SetBounds(const RectF& r) { rect_ = r; }
  void OnButtonClick(int32_t index) override { log.push_back("click " + std::to_string(index)); }
  bool OnRecordReleased(const PointF* p, uint32_t buttons) override {
    log.push_back("released");
    return false;
  }
  bool OnRecordFadeTick(int32_t index, uint32_t elapsed) override {
    log.push_back("fadetick " + std::to_string(index));
    return false;
  }
  bool BeforePress(const PointF* p, uint32_t buttons) override { return swallow_presses; }
  bool swallow_presses = false;
  std::vector<std::string> log;

  void Heard(const std::string& s) { log.push_back(s); }
  void OnCapture(MapElement*) { Heard("capture"); }
  void OnRelease(MapElement*) { Heard("release"); }
  void OnStart(MapElement*, uint32_t ms) { Heard("start " + std::to_string(ms)); }
  void OnStop(MapElement*) { Heard("stop"); }
  void OnInvalidate(MapElement*, const RectF*, bool) { ++invalidations; }
  int invalidations = 0;

  void Listen() {
    event_subscribe(capture, make_member_delegate(this, &Panel::OnCapture));
    event_subscribe(release, make_member_delegate(this, &Panel::OnRelease));
    event_subscribe(animation_start, make_member_delegate(this, &Panel::OnStart));
    event_subscribe(animation_stop, make_member_delegate(this, &Panel::OnStop));
    event_subscribe(invalidate, make_member_delegate(this, &Panel::OnInvalidate));
  }
  // The log lines that are events, in order, and the log emptied.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(log);
    return out;
  }
};

class ButtonPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 100000;
    platform::set_tick_source([] { return g_now; });
    styles.ColorAt(u"Border") = 0xff404040;
    styles.BrushAt(u"TextButtonNormalBrush").colour = 0xff111111;
    styles.BrushAt(u"TextButtonHoverBrush").colour = 0xff222222;
    styles.BrushAt(u"TextButtonPressedBrush").colour = 0xff333333;
    styles.ColorAt(u"PictureBlack") = 0xff000000;
    styles.ColorAt(u"PictureWhite") = 0xffffffff;
    styles.ColorAt(u"PictureHoverBlack") = 0xff000000;
    styles.ColorAt(u"PictureHoverWhite") = 0xff0000ff;  // red
    styles.ColorAt(u"PicturePressedBlack") = 0xff000000;
    styles.ColorAt(u"PicturePressedWhite") = 0xff00ff00;  // green: not read by the panels
    dc.canvas = &canvas;
  }
  void TearDown() override { platform::set_tick_source({}); }

  std::unique_ptr<Panel> MakePanel(bool animate) {
    auto p = std::make_unique<Panel>(styles, &dc, animate);
    p->SetBounds({0, 0, 200, 100});
    p->Listen();
    return p;
  }
  // The drawing calls of the canvas since the last look, the list emptied.
  std::vector<std::string> Drawn() {
    std::vector<std::string> out;
    for (const std::string& c : canvas.calls)
      if (c.rfind("Draw", 0) == 0 || c.rfind("Clear", 0) == 0) out.push_back(c);
    canvas.calls.clear();
    return out;
  }

  StyleSheet styles;
  RecordingCanvas canvas{400, 200};
  DrawContext dc;
  Font font;
};

TEST_F(ButtonPanelTest, EllipsizeTextKeepsTheLongestPrefixThatFits) {
  // 6 pixels a character: "ABCDEF" is 36 wide.
  struct Case {
    float max_width;
    const char16_t* want;
  } cases[] = {{37, u"ABCDEF"},  {36, u"ABCDEF"}, {35, u"ABCD\u2026"}, {24, u"ABC\u2026"}, {18, u"AB\u2026"},
               {12, u"A\u2026"}, {6, u"\u2026"},  {5, u""},             {0, u""}};
  for (const Case& c : cases)
    EXPECT_TRUE(EllipsizeText(&dc, &font, u"ABCDEF", c.max_width) == str_t(c.want)) << c.max_width;
  EXPECT_TRUE(EllipsizeText(&dc, &font, u"", 0).empty());
  EXPECT_TRUE(EllipsizeText(nullptr, &font, u"ABCDEF", 1) == str_t(u"ABCDEF"));
}

TEST_F(ButtonPanelTest, TextButtonRoundsAndCentres) {
  auto p = MakePanel(true);
  const int32_t i = p->SetTextButton({10.4f, 20.6f, 70.2f, 45.5f}, u"ok", true, u"OK", &font, u"");
  ASSERT_EQ(i, 0);
  const SkinElement& e = p->RecordAt(i);
  EXPECT_EQ(e.rect, (RectF{10, 21, 70, 46}));
  // "OK" is 12 x 12: floor(10 + (60 - 12) / 2 + 0.5), floor(21 + (25 - 12) / 2 + 0.5).
  EXPECT_EQ(e.text_rect.x0, 34);
  EXPECT_EQ(e.text_rect.y0, 28);
  EXPECT_EQ(e.kind, kPanelTextButton);
  EXPECT_EQ(e.pressable, 1);
  // The caption fits the width less two margins (49.8 - 10): 9 letters become 7 and U+2026.
  p->SetTextButton({10.4f, 20.6f, 70.2f, 45.5f}, u"ok", false, u"ABCDEFGHI", &font, u"");
  EXPECT_TRUE(p->RecordAt(i).caption == str_t(u"ABCDEFG\u2026"));
  EXPECT_EQ(p->RecordCount(), 1);
  EXPECT_EQ(p->SetTextButton({0, 0, 10, 10}, u"absent", false, u"x", &font, u""), -1);
  EXPECT_EQ(p->FindButton(u"ok"), &p->RecordAt(0));
  EXPECT_EQ(p->FindButton(u"absent"), nullptr);

  const int32_t l = p->SetLabel(u"ABCDEF", u"label", true, &font, 3, 4, 30);
  EXPECT_TRUE(p->RecordAt(l).caption == str_t(u"ABCD\u2026"));  // 30 of 30 pixels
  EXPECT_EQ(p->RecordAt(l).rect, (RectF{3, 4, 33, 16}));
  EXPECT_EQ(p->RecordAt(l).is_static, 1);
  p->SetLabel(u"ABCDEF", u"label", false, &font, 3, 4, -1);  // -1: no limit
  EXPECT_TRUE(p->RecordAt(l).caption == str_t(u"ABCDEF"));
}

TEST_F(ButtonPanelTest, HitTestIsHalfOpenAndSkipsDisabledAndHiddenRecords) {
  auto p = MakePanel(true);
  p->SetTextButton({0, 0, 100, 100}, u"under", true, u"", &font, u"");
  p->SetTextButton({10, 10, 20, 20}, u"over", true, u"", &font, u"");
  struct Case {
    PointF at;
    const char* want;  // the record clicked, or "" when nothing takes the press
  } cases[] = {{{10, 10}, "click 1"},   {{19.9f, 19.9f}, "click 1"}, {{20, 15}, "click 0"},
               {{15, 20}, "click 0"},   {{9.9f, 15}, "click 0"},     {{100, 50}, ""},
               {{50, 100}, ""},         {{-1, 5}, ""}};
  for (const Case& c : cases) {
    const bool took = p->OnMouseDown(&c.at, 1);
    std::vector<std::string> log = p->Take();
    EXPECT_EQ(took, c.want[0] != 0) << c.at.x << "," << c.at.y;
    if (took) EXPECT_EQ(log.front(), c.want);
    p->OnMouseUp(&c.at, 1);
    p->Take();
  }
  const PointF at{15, 15};
  p->RecordAt(1).enabled = 0;
  EXPECT_TRUE(p->OnMouseDown(&at, 1));
  EXPECT_EQ(p->Take().front(), "click 0");
  p->OnMouseUp(&at, 1);
  p->RecordAt(1).enabled = 1;
  p->RecordAt(1).visible = 0;
  p->RecordAt(0).visible = 0;
  EXPECT_FALSE(p->OnMouseDown(&at, 1));  // falls through to the map
  EXPECT_TRUE(p->OnDoubleClick(&at, 1));  // double clicks are always consumed
  p->set_busy(true);
  p->RecordAt(0).visible = 1;
  EXPECT_FALSE(p->OnMouseDown(&at, 1));
  p->swallow_presses = true;
  p->set_busy(false);
  p->Take();
  EXPECT_TRUE(p->OnMouseDown(&at, 1));
  EXPECT_EQ(p->last_press_point().x, 15);
  EXPECT_TRUE(p->Take().empty());  // the hook took it before any record
}

TEST_F(ButtonPanelTest, PressHoverReleaseAndLeave) {
  auto p = MakePanel(true);
  const int32_t b = p->SetTextButton({10, 10, 50, 30}, u"b", true, u"B", &font, u"");
  const PointF in{20, 20}, out{100, 80};
  // Hover: fade in from normal over 600 ms.
  EXPECT_TRUE(p->OnMouseMove(&in, 0, false, false));
  // (settling first reports that nothing fades)
  EXPECT_EQ(p->Take(), (std::vector<std::string>{"click 0", "stop", "start 25"}));
  EXPECT_EQ(p->RecordAt(b).state, kSkinHover);
  EXPECT_EQ(p->RecordAt(b).anim_end - p->RecordAt(b).anim_start, 600u);
  // Press: pressed at once, captured.
  g_now += 100;
  p->OnMouseDown(&in, 1);
  EXPECT_EQ(p->Take(), (std::vector<std::string>{"click 0", "capture"}));
  EXPECT_EQ(p->RecordAt(b).state, kSkinPressed);
  // Dragged off: fades to hover; back on: pressed at once.
  p->OnMouseMove(&out, 1, false, false);
  EXPECT_EQ(p->RecordAt(b).state, kSkinHover);
  EXPECT_EQ(p->RecordAt(b).prev_state, kSkinPressed);
  p->OnMouseMove(&in, 1, false, false);
  EXPECT_EQ(p->RecordAt(b).state, kSkinPressed);
  EXPECT_FALSE(p->RecordAt(b).InTransition());
  p->Take();
  // Release: back to normal over 600 ms, released hook, release event.
  EXPECT_TRUE(p->OnMouseUp(&in, 1));
  EXPECT_EQ(p->Take(), (std::vector<std::string>{"release", "stop", "released", "start 25"}));
  EXPECT_EQ(p->RecordAt(b).state, kSkinNormal);
  EXPECT_EQ(p->RecordAt(b).prev_state, kSkinPressed);
  EXPECT_EQ(p->RecordAt(b).pressed, 0);
  EXPECT_FALSE(p->OnMouseUp(&in, 1));  // nothing held
  // Hover again, then the pointer leaves the window: fades to normal.
  p->OnMouseMove(&in, 0, false, false);
  p->Take();
  EXPECT_FALSE(p->OnMouseLeave());
  EXPECT_EQ(p->RecordAt(b).state, kSkinNormal);
  EXPECT_EQ(p->RecordAt(b).prev_state, kSkinHover);
}

TEST_F(ButtonPanelTest, TicksSettleFadesAndStopTheAnimation) {
  auto p = MakePanel(true);
  p->SetTextButton({10, 10, 50, 30}, u"b", true, u"B", &font, u"");
  const PointF in{20, 20};
  p->OnMouseMove(&in, 0, false, false);
  p->Take();
  const int before = p->invalidations;
  g_now += 300;
  p->OnTick();
  EXPECT_EQ(p->Take(), (std::vector<std::string>{"fadetick 0"}));
  EXPECT_TRUE(p->RecordAt(0).InTransition());
  EXPECT_EQ(p->invalidations, before + 1);
  EXPECT_TRUE(p->NeedsRepaint());
  g_now += 300;  // exactly at the end: not past it
  p->OnTick();
  EXPECT_TRUE(p->RecordAt(0).InTransition());
  g_now += 1;
  p->Take();
  p->OnTick();
  EXPECT_EQ(p->Take(), (std::vector<std::string>{"fadetick 0", "stop"}));
  EXPECT_FALSE(p->RecordAt(0).InTransition());
  EXPECT_EQ(p->RecordAt(0).prev_state, kSkinHover);
  p->OnTick();  // nothing fades: nothing happens
  EXPECT_TRUE(p->Take().empty());
}

TEST_F(ButtonPanelTest, CrossfadeAlphasAndTheCaptionDrawnOnce) {
  auto p = MakePanel(true);
  p->SetTextButton({10, 10, 50, 30}, u"b", true, u"B", &font, u"");
  const PointF in{20, 20};
  const uint32_t start = g_now;
  p->OnMouseMove(&in, 0, false, false);  // normal -> hover over 600 ms
  struct Case {
    uint32_t t;
    const char* old_alpha;  // the normal look drawn over the hover look
  } cases[] = {{0, "ff"}, {100, "d5"}, {300, "80"}, {599, "01"}, {700, "00"}};
  for (const Case& c : cases) {
    g_now = start + c.t;
    canvas.calls.clear();
    p->Paint(&dc, 0);
    const std::vector<std::string> drawn = Drawn();
    ASSERT_EQ(drawn.size(), 3u) << c.t << " " << drawn.back();
    EXPECT_NE(drawn[0].find("brush{0,ff222222"), std::string::npos) << drawn[0];
    EXPECT_NE(drawn[1].find(std::string("brush{0,") + c.old_alpha + "111111"), std::string::npos) << drawn[1];
    EXPECT_EQ(drawn[2].rfind("DrawText \"B\"", 0), 0u) << drawn[2];  // once, over both
    EXPECT_NE(drawn[0].find("pen{0,ff404040"), std::string::npos);
  }
  EXPECT_FALSE(p->NeedsRepaint());
  // Settled: drawn once with its caption.
  p->SettleButton(0);
  p->Paint(&dc, 0);
  const std::vector<std::string> drawn = Drawn();
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_NE(drawn[0].find("ff222222"), std::string::npos);
}

TEST_F(ButtonPanelTest, ToggleGroupsAreExclusive) {
  auto p = MakePanel(true);
  for (const char16_t* n : {u"a", u"b", u"c"}) {
    const int32_t i = p->SetTextButton({0, 0, 40, 10}, n, true, n, &font, u"g");
    p->RecordAt(i).rect = RectF{static_cast<float>(20 * i), 0, static_cast<float>(20 * i + 10), 10};
    p->RecordAt(i).toggle = 1;
    p->RecordAt(i).pressable = 0;
  }
  const PointF a{5, 5}, b{25, 5};
  EXPECT_TRUE(p->OnMouseDown(&a, 1));
  EXPECT_EQ(p->RecordAt(0).checked, 1);
  EXPECT_EQ(p->RecordAt(0).state, kSkinPressed);
  EXPECT_FALSE(p->RecordAt(0).InTransition());  // changed at once
  EXPECT_TRUE(p->Take() == (std::vector<std::string>{"stop", "start 25", "start 25"}));  // the others fade
  // A checked member ignores the press but takes it.
  g_now += 1000;
  p->SettleButton(1);
  p->SettleButton(2);
  p->Take();
  EXPECT_TRUE(p->OnMouseDown(&a, 1));
  EXPECT_EQ(p->RecordAt(0).checked, 1);
  EXPECT_TRUE(p->Take().empty());
  // Checking another member fades the first to normal from its pressed look.
  EXPECT_TRUE(p->OnMouseDown(&b, 1));
  EXPECT_EQ(p->RecordAt(1).checked, 1);
  EXPECT_EQ(p->RecordAt(0).checked, 0);
  EXPECT_EQ(p->RecordAt(0).state, kSkinNormal);
  EXPECT_EQ(p->RecordAt(0).prev_state, kSkinPressed);
  EXPECT_EQ(p->RecordAt(0).anim_end - p->RecordAt(0).anim_start, 600u);
  EXPECT_EQ(p->RecordAt(2).checked, 0);
  // A member fading with no change of look (c: normal to normal) still shows its caption.
  canvas.calls.clear();
  p->Paint(&dc, 0);
  int captions_c = 0;
  for (const std::string& d : Drawn()) captions_c += d.rfind("DrawText \"c\"", 0) == 0;
  EXPECT_EQ(captions_c, 1);
  // A toggle without a group flips on each press.
  p->RecordAt(2).group = u"";
  const PointF c{45, 5};
  p->OnMouseDown(&c, 1);
  EXPECT_EQ(p->RecordAt(2).checked, 1);
  p->OnMouseDown(&c, 1);
  EXPECT_EQ(p->RecordAt(2).checked, 0);
  EXPECT_EQ(p->RecordAt(2).state, kSkinHover);  // unchecked under the pointer
}

TEST_F(ButtonPanelTest, WithoutFadesLooksChangeAtOnceAndNoAnimationEventIsRaised) {
  auto p = MakePanel(false);
  p->SetTextButton({10, 10, 50, 30}, u"b", true, u"B", &font, u"");
  const int32_t t = p->SetTextButton({60, 10, 90, 30}, u"t", true, u"T", &font, u"g");
  p->RecordAt(t).toggle = 1;
  p->RecordAt(t).pressable = 0;
  const PointF in{20, 20}, out{150, 80}, toggle{70, 20};
  p->OnMouseMove(&in, 0, false, false);
  EXPECT_EQ(p->RecordAt(0).state, kSkinHover);
  EXPECT_FALSE(p->AnyFading());
  p->OnMouseDown(&in, 1);
  p->OnMouseMove(&out, 1, false, false);
  p->OnMouseUp(&out, 1);
  p->OnMouseMove(&in, 0, false, false);
  p->OnMouseLeave();
  p->OnMouseDown(&toggle, 1);
  p->OnTick();
  for (const std::string& s : p->Take()) EXPECT_TRUE(s.rfind("start", 0) != 0 && s != "stop") << s;
  EXPECT_FALSE(p->AnyFading());
  p->Paint(&dc, 0);
  int rects = 0;
  for (const std::string& d : Drawn()) rects += d.rfind("DrawRect", 0) == 0;
  EXPECT_EQ(rects, 2);  // each record drawn once
}

TEST_F(ButtonPanelTest, LabelsKeepTheirLookAndDrawOnlyOpaque) {
  auto p = MakePanel(true);
  const int32_t l = p->SetLabel(u"Hi", u"l", true, &font, 5, 6, -1);
  p->SetButtonState(l, 0, 2, 600);
  EXPECT_EQ(p->RecordAt(l).state, kSkinNormal);
  p->set_busy(true);
  p->SetButtonState(l, 0, 2, 600);
  EXPECT_EQ(p->RecordAt(l).state, kSkinHover);
  g_now += 300;
  p->Paint(&dc, 0);  // a fading label: only the opaque drawing shows its text
  const std::vector<std::string> drawn = Drawn();
  ASSERT_EQ(drawn.size(), 1u) << drawn.back();
  EXPECT_EQ(drawn[0], "DrawText \"Hi\" (5,6) flags=3 angle=0");
}

TEST_F(ButtonPanelTest, PicturesAreTintedAndThePressedWhiteIsReadUnderTheHoverKey) {
  auto p = MakePanel(true);
  Bitmap grey;
  ASSERT_TRUE(sunvex::alloc_raster(&grey, 2, 1, kBitmap32));
  const uint8_t px[8] = {255, 255, 255, 255, 0, 0, 0, 255};  // white, black
  std::copy(px, px + 8, grey.pixels);
  const int32_t i = p->AddPictureButton(u"pic", grey);
  const SkinElement& e = p->RecordAt(i);
  auto bgr = [](const Bitmap& b, int x) {
    return std::vector<int>{b.pixels[4 * x], b.pixels[4 * x + 1], b.pixels[4 * x + 2], b.pixels[4 * x + 3]};
  };
  EXPECT_EQ(bgr(e.pictures[0], 0), (std::vector<int>{255, 255, 255, 255}));
  EXPECT_EQ(bgr(e.pictures[1], 0), (std::vector<int>{0, 0, 255, 255}));  // hover white: red
  EXPECT_EQ(bgr(e.pictures[2], 0), (std::vector<int>{0, 0, 255, 255}));  // pressed white: the same key
  EXPECT_EQ(bgr(e.pictures[2], 1), (std::vector<int>{0, 0, 0, 255}));
  EXPECT_EQ(bgr(grey, 0), (std::vector<int>{255, 255, 255, 255}));  // the given picture untouched
  p->RecordAt(i).rect = RectF{30, 40, 60, 60};
  p->Paint(&dc, 0);
  EXPECT_EQ(Drawn(), (std::vector<std::string>{"DrawBitmap 2x1 [30,40,32,41] alpha=255"}));
  p->RecordAt(i).checked = 1;  // a checked record shows the pressed picture whatever its look
  p->Paint(&dc, 0);
  EXPECT_EQ(Drawn().size(), 1u);
  p->Erase(&dc);
  EXPECT_EQ(Drawn(), (std::vector<std::string>{"Clear 00ffffff [0,0,200,100]"}));
}

// A panel of text buttons in their looks (normal, hover half faded in, pressed, a checked
// toggle, a shortened caption) painted on a raster canvas and written as a PNG.
TEST_F(ButtonPanelTest, PictureOfAPanelInItsStates) {
  std::unique_ptr<Canvas> raster(create_canvas(false, 420, 60, true));
  ASSERT_NE(raster, nullptr);
  raster->Clear(0xffe8e0d8u, nullptr);
  DrawContext rdc{raster.get(), nullptr};
  styles.BrushAt(u"TextButtonNormalBrush").colour = 0xfff4ece4;
  styles.BrushAt(u"TextButtonHoverBrush").colour = 0xffffd9a8;
  styles.BrushAt(u"TextButtonPressedBrush").colour = 0xffc27a3c;
  styles.ColorAt(u"Border") = 0xff6a4a2a;
  Font f;
  f.face = u"DejaVu Sans";
  f.size = 13;
  f.colour = 0xff202020;
  f.back_colour = 0xffffffff;
  Panel p(styles, &rdc, true);
  p.SetBounds({0, 0, 420, 60});
  const char16_t* names[] = {u"Normal", u"Hover", u"Pressed", u"Checked", u"A long caption"};
  for (int i = 0; i < 5; ++i)
    p.SetTextButton({10.0f + 80 * i, 15, 80.0f + 80 * i, 45}, names[i], true, names[i], &f, i == 3 ? u"g" : u"");
  p.RecordAt(3).toggle = 1;
  p.RecordAt(3).pressable = 0;
  const PointF hover{120, 30}, press{200, 30}, toggle{280, 30};
  p.OnMouseDown(&toggle, 1);
  p.OnMouseMove(&hover, 0, false, false);
  g_now += 300;
  p.OnMouseDown(&press, 1);
  p.Paint(&rdc, 0);
  const Bitmap* bmp = raster->GetBitmap();
  ASSERT_NE(bmp, nullptr);
  write_bitmap_png_file(*bmp, "button_panel_states.png");
  // The hover button, half faded in, lies between the normal and the hover colour.
  const uint8_t* mid = bmp->pixels + bmp->Stride() * static_cast<size_t>(bmp->height - 1 - 18) + 4 * 95;
  EXPECT_GT(mid[2], 0xa8);
  EXPECT_LT(mid[2], 0xe4);
  EXPECT_TRUE(p.RecordAt(4).caption.length() < 14);
}

}  // namespace

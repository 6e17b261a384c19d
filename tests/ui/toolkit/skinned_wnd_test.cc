// test-label: ui
// The skinned window in a headless window: chrome metrics, the back buffer, press and
// release, hover crossfades by the manual clock, check boxes, radio groups, tabs and their
// pixel hit test, dragging by the background and the close cross's tooltip; a panel whose
// caption sits on a gap in its border, and a checked box showing the tick (not the cross),
// against a committed reference picture (UPDATE_GOLDENS=1 rewrites it).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/golden_picture.h"
#include "tests/ui/toolkit/dialog_fixture.h"
#include "ui/toolkit/skinned_wnd.h"

namespace {

using Pexlor::UI::SkinElement;
using Pexlor::UI::SkinnedWnd;
using sunvex::str_t;

// A dialog with OK and Cancel, a check box, a radio group and, when asked, three tabs.
class TestDialog final : public SkinnedWnd {
 public:
  TestDialog(bool frame = true, bool animation = true, int tabs = 0)
      : SkinnedWnd(frame, true, str_t(u"test_dialog"), animation), tabs_(tabs) {}

  void LayoutContent(bool first) override {
    SetCheckBox(str_t(u"grid"), first, false, 20, 50, -1, str_t(u"Show the grid"));
    SetRadioButton(str_t(u"metres"), first, true, 20, 80, 12, 12, -1, str_t(u"Metres"));
    SetRadioButton(str_t(u"feet"), first, false, 20, 100, 12, 12, -1, str_t(u"Feet"));
    if (first) {
      FindElement(str_t(u"metres"))->group = str_t(u"units");
      FindElement(str_t(u"feet"))->group = str_t(u"units");
    }
    if (tabs_ > 0) {
      const char16_t* names[] = {u"tab a", u"tab b", u"tab c"};
      for (int i = 0; i < tabs_; ++i) SetTab(str_t(names[i]), str_t(names[i]), RectF{0, 0, 0, 0}, first);
      LayoutTabs(str_t(u"tabs"), RectF{0, 140, 300, 166}, first);
    }
  }
  bool OnClick(float x, float y, uint32_t) override {
    clicks.push_back({x, y});
    return false;
  }
  void OnOK() override { ++oks; }
  void OnCancel() override { ++cancels; }

  const SkinElement& at(const char16_t* name) { return *FindElement(str_t(name)); }
  int32_t index(const char16_t* name) { return FindIndex(str_t(name)); }
  PointF centre(const char16_t* name) {
    const RectF& r = at(name).rect;
    return {(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2};
  }

  std::vector<PointF> clicks;
  int oks = 0;
  int cancels = 0;

 private:
  int tabs_;
};

class SkinnedWndTest : public dialog_test::DialogTest {
 protected:
  void open(TestDialog& d, int w = 400, int h = 300) {
    ASSERT_TRUE(d.Create(*system_, parent_, {200, 200, 200 + w, 200 + h}));
    system_->pump();
  }
  platform::DcPoint at(TestDialog& d, PointF p) { return screen(d.GetHwnd(), p.x, p.y); }
};

TEST_F(SkinnedWndTest, ChromeMetricsAndBackBuffer) {
  TestDialog d;
  open(d);
  const RectF ok = d.at(u"ok button").rect, cancel = d.at(u"cancel button").rect;
  EXPECT_FLOAT_EQ(ok.x1 - ok.x0, 50);
  EXPECT_FLOAT_EQ(cancel.x0, ok.x1 + 10);
  EXPECT_FLOAT_EQ(cancel.x1 - ok.x0, 130);  // the OK row
  EXPECT_FLOAT_EQ(ok.x0, (400 - 130) / 2);  // centred
  EXPECT_FLOAT_EQ(300 - ok.y0, 35);         // 35 px above the bottom
  EXPECT_FLOAT_EQ(ok.y1 - ok.y0, 28);
  EXPECT_TRUE(d.at(u"ok button").caption.equals(u"OK"));
  EXPECT_TRUE(d.at(u"window title").caption.equals(u"Test dialog"));

  // The cross: 1.5 margins from the top-right corner, sized as its picture, with a tooltip.
  const SkinElement& cross = d.at(u"cross button");
  EXPECT_EQ(cross.rect, (RectF{400 - 7.5f - 11, 7.5f, 400 - 7.5f, 7.5f + 11}));
  EXPECT_TRUE(d.tooltip_keys()[static_cast<size_t>(cross.tooltip_index)].equals(u"button_cross"));
  EXPECT_EQ(system_->tool_count(d.GetHwnd()), 1u);
  system_->move_mouse(at(d, d.centre(u"cross button")));
  system_->advance(600);
  ASSERT_TRUE(system_->shown_tooltip().has_value());
  EXPECT_EQ(system_->shown_tooltip()->text, u"Close");
  system_->mouse_out();

  // The back buffer draws into the window's store: it follows the client area both ways.
  const auto over_store = [&] {
    const platform::MemorySurface* store = system_->back_store(d.GetHwnd());
    return store != nullptr && d.back_buffer()->GetBitmap()->pixels == store->bits();
  };
  EXPECT_TRUE(over_store());
  system_->move(d.GetHwnd(), {200, 200, 700, 450}, true);
  EXPECT_EQ(d.back_buffer()->GetBitmap()->width, 500);
  EXPECT_EQ(d.back_buffer()->GetBitmap()->height, 250);
  EXPECT_TRUE(over_store());
  EXPECT_FLOAT_EQ(d.at(u"cross button").rect.x1, 500 - 7.5f);  // the cross follows
  EXPECT_EQ(system_->tool_count(d.GetHwnd()), 1u);
  system_->move(d.GetHwnd(), {200, 200, 500, 400}, true);
  EXPECT_EQ(d.back_buffer()->GetBitmap()->width, 300);
  EXPECT_EQ(d.back_buffer()->GetBitmap()->height, 200);
  EXPECT_TRUE(over_store());
  EXPECT_FLOAT_EQ(200 - d.at(u"ok button").rect.y0, 35);
}

// The face is drawn into the window's store: after the window layer made a new store for a
// new size (larger, then smaller), it holds the same picture as a window made at that size.
TEST_F(SkinnedWndTest, AResizedWindowPaintsAsOneMadeAtThatSize) {
  const auto pixels = [](const platform::MemorySurface& s) {
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < s.height(); ++y) out.insert(out.end(), s.display_row(y), s.display_row(y) + 4 * s.width());
    return out;
  };
  TestDialog resized;
  open(resized, 300, 200);
  for (const auto& [w, h] : {std::pair{460, 330}, std::pair{260, 180}}) {
    system_->move(resized.GetHwnd(), {200, 200, 200 + w, 200 + h}, true);
    system_->pump();
    TestDialog fresh;
    open(fresh, w, h);
    const platform::MemorySurface* a = system_->back_store(resized.GetHwnd());
    const platform::MemorySurface* b = system_->back_store(fresh.GetHwnd());
    ASSERT_TRUE(a != nullptr && b != nullptr);
    ASSERT_EQ(a->width(), w);
    ASSERT_EQ(a->height(), h);
    EXPECT_TRUE(pixels(*a) == pixels(*b)) << w << " x " << h;
  }
  // Once the window is gone the canvas is a pixel to measure with, over nothing of the window's.
  system_->destroy_window(resized.GetHwnd());
  ASSERT_NE(resized.back_buffer(), nullptr);
  EXPECT_EQ(resized.back_buffer()->GetBitmap()->width, 1);
}

TEST_F(SkinnedWndTest, PressLeaveReturnReleaseOutsideIsNoClick) {
  TestDialog d;
  open(d);
  const PointF ok = d.centre(u"ok button");
  system_->move_mouse(at(d, ok));
  system_->press(at(d, ok));
  EXPECT_EQ(d.at(u"ok button").state, Pexlor::UI::kSkinPressed);
  EXPECT_EQ(system_->captured(), d.GetHwnd());
  const PointF off{ok.x, ok.y - 60};
  system_->move_mouse(at(d, off), platform::kKeyLeftButton);
  EXPECT_EQ(d.at(u"ok button").state, Pexlor::UI::kSkinHover);
  system_->move_mouse(at(d, ok), platform::kKeyLeftButton);
  EXPECT_EQ(d.at(u"ok button").state, Pexlor::UI::kSkinPressed);  // at once, no fade
  EXPECT_FALSE(d.at(u"ok button").InTransition());
  system_->move_mouse(at(d, off), platform::kKeyLeftButton);
  system_->release(at(d, off));
  EXPECT_EQ(d.at(u"ok button").state, Pexlor::UI::kSkinNormal);
  EXPECT_EQ(d.oks, 0);
  EXPECT_EQ(system_->captured(), 0u);
  // The release that was no click still reaches the subclass, at the release point.
  ASSERT_EQ(d.clicks.size(), 1u);
  EXPECT_FLOAT_EQ(d.clicks[0].y, off.y);

  // A real click: the subclass is asked first, then OK runs and the button is left in hover.
  system_->click(at(d, ok));
  EXPECT_EQ(d.clicks.size(), 2u);
  EXPECT_EQ(d.oks, 1);
  EXPECT_EQ(d.at(u"ok button").state, Pexlor::UI::kSkinHover);
  system_->click(at(d, d.centre(u"cancel button")));
  system_->click(at(d, d.centre(u"cross button")));
  EXPECT_EQ(d.cancels, 2);
  system_->press_escape();
  EXPECT_EQ(d.cancels, 3);
}

TEST_F(SkinnedWndTest, HoverCrossfadesByTheClock) {
  TestDialog d;
  open(d);
  const int32_t cancel = d.index(u"cancel button");
  system_->move_mouse(at(d, d.centre(u"cancel button")));
  const SkinElement& e = d.ElementAt(cancel);
  EXPECT_EQ(e.state, Pexlor::UI::kSkinHover);
  EXPECT_EQ(e.prev_state, Pexlor::UI::kSkinNormal);
  EXPECT_EQ(e.anim_end - e.anim_start, 600u);
  EXPECT_TRUE(d.timer_running());
  EXPECT_EQ(d.TransitionAlpha(cancel), 0);
  for (uint32_t t = 25; t <= 600; t += 25) {
    system_->advance(25);
    if (t < 600) {
      ASSERT_TRUE(e.InTransition()) << t;
      EXPECT_EQ(d.TransitionAlpha(cancel), t * 255 / 600) << t;
    }
  }
  system_->advance(25);  // the first tick after the end settles it
  EXPECT_FALSE(e.InTransition());
  EXPECT_EQ(d.TransitionAlpha(cancel), 255);
  EXPECT_FALSE(d.timer_running());
  EXPECT_GT(system_->present_count(d.GetHwnd()), 20u);  // repainted at every tick

  // Leaving the window fades it back to normal; a static element never changes.
  system_->mouse_out();
  EXPECT_EQ(e.state, Pexlor::UI::kSkinNormal);
  system_->move_mouse(at(d, d.centre(u"window title")));
  EXPECT_EQ(d.at(u"window title").state, Pexlor::UI::kSkinNormal);
  EXPECT_FALSE(d.at(u"window title").InTransition());

  // Without the animation flag no timer runs.
  TestDialog still(true, false);
  open(still);
  system_->move_mouse(at(still, still.centre(u"ok button")));
  EXPECT_EQ(still.at(u"ok button").state, Pexlor::UI::kSkinHover);
  EXPECT_FALSE(still.timer_running());
}

TEST_F(SkinnedWndTest, CheckBoxAndRadioGroup) {
  TestDialog d;
  open(d);
  const SkinElement& grid = d.at(u"grid");
  // The hit area covers the box and the caption.
  EXPECT_LT(grid.frame_rect.x1, grid.text_rect.x0);
  EXPECT_EQ(grid.rect.x0, grid.frame_rect.x0);
  EXPECT_EQ(grid.rect.x1, grid.text_rect.x1);
  const PointF caption{grid.text_rect.x1 - 2, (grid.text_rect.y0 + grid.text_rect.y1) / 2};
  system_->click(at(d, caption));
  EXPECT_TRUE(d.at(u"grid").checked);
  EXPECT_EQ(d.at(u"grid").state, Pexlor::UI::kSkinPressed);
  system_->click(at(d, caption));
  EXPECT_FALSE(d.at(u"grid").checked);
  EXPECT_EQ(d.at(u"grid").state, Pexlor::UI::kSkinHover);

  system_->click(at(d, d.centre(u"metres")));  // already checked: stays
  EXPECT_TRUE(d.at(u"metres").checked);
  system_->click(at(d, d.centre(u"feet")));
  EXPECT_TRUE(d.at(u"feet").checked);
  EXPECT_FALSE(d.at(u"metres").checked);
  EXPECT_EQ(d.at(u"metres").state, Pexlor::UI::kSkinNormal);
  EXPECT_EQ(d.oks + d.cancels, 0);
}

// A captioned panel holding a checked box.
class PanelDialog final : public SkinnedWnd {
 public:
  PanelDialog() : SkinnedWnd(true, true, str_t(u"test_dialog"), false) {}
  void LayoutContent(bool first) override {
    SetPanel(str_t(u"goto panel"), RectF{15, 50, 385, 130}, str_t(u"goto caption"), str_t(u"Go to coordinates"),
             first);
    SetCheckBox(str_t(u"grid"), first, true, 30, 80, -1, str_t(u"Show the grid"));
  }
  const SkinElement& at(const char16_t* name) { return *FindElement(str_t(name)); }
};

TEST_F(SkinnedWndTest, PanelCaptionOnAGapAndCheckedBoxWithItsTick) {
  PanelDialog d;
  ASSERT_TRUE(d.Create(*system_, parent_, {200, 200, 600, 380}));
  system_->pump();
  const SkinElement& panel = d.at(u"goto panel");
  const SkinElement& caption = d.at(u"goto caption");
  // The border opens under the whole caption, and the caption straddles the border.
  EXPECT_LE(panel.gap_x0, caption.text_rect.x0);
  EXPECT_GE(panel.gap_x1, caption.text_rect.x1);
  EXPECT_LT(caption.text_rect.y0, panel.rect.y0);
  EXPECT_GT(caption.text_rect.y1, panel.rect.y0);
  // The check box's picture is the tick, 279 (the fixture's V), not the cross 221 (an X).
  const Bitmap& tick = d.at(u"grid").pictures[0];
  ASSERT_EQ(tick.width, 11);
  const Bitmap& cross = d.at(u"cross button").pictures[0];
  ASSERT_EQ(cross.width, tick.width);
  ASSERT_EQ(cross.height, tick.height);
  EXPECT_NE(std::vector<uint8_t>(cross.pixels, cross.pixels + 11 * 11 * 4),
            std::vector<uint8_t>(tick.pixels, tick.pixels + 11 * 11 * 4));
  const GoldenResult r = check_golden(*system_->back_store(d.GetHwnd()),
                                      std::string(TRELMOSS_SOURCE_DIR) + "/tests/ui/toolkit/golden/panel_dialog.png");
  EXPECT_TRUE(r.ok) << r.message;
}

TEST_F(SkinnedWndTest, TabsLayOutAndHitOnAlpha) {
  TestDialog d(true, true, 3);
  open(d);
  const float x0[] = {0, 94.5f, 189};
  const char16_t* names[] = {u"tab a", u"tab b", u"tab c"};
  const int32_t positions[] = {0, 1, -1};
  for (int i = 0; i < 3; ++i) {
    const SkinElement& t = d.at(names[i]);
    EXPECT_FLOAT_EQ(t.rect.x0, x0[i]) << i;
    EXPECT_FLOAT_EQ(t.rect.x1 - t.rect.x0, 111) << i;
    EXPECT_EQ(t.tab_position, positions[i]);
    EXPECT_EQ(t.frame_rect, (RectF{0, 140, 300, 166}));
  }
  EXPECT_FLOAT_EQ(d.at(u"tab c").rect.x1, 300);
  EXPECT_TRUE(d.at(u"tab a").checked);  // none was checked: the first is

  const int32_t a = d.index(u"tab a"), b = d.index(u"tab b"), c = d.index(u"tab c");
  // A cut-off corner (alpha 0) is not part of the tab.
  EXPECT_FALSE(d.HitTestTab(a, 1, 141));
  EXPECT_TRUE(d.HitTestTab(a, 30, 141));
  // The overlap of a and b goes to the checked a; the overlap of b and c to the later c.
  EXPECT_TRUE(d.HitTestTab(a, 100, 150));
  EXPECT_FALSE(d.HitTestTab(b, 100, 150));
  EXPECT_FALSE(d.HitTestTab(b, 195, 150));
  EXPECT_TRUE(d.HitTestTab(c, 195, 150));
  // In c's cut corner the point falls through to b.
  EXPECT_FALSE(d.HitTestTab(c, 190, 141));
  EXPECT_TRUE(d.HitTestTab(b, 190, 141));

  // A click on b checks it and unchecks a.
  system_->click(at(d, {150, 150}));
  EXPECT_TRUE(d.at(u"tab b").checked);
  EXPECT_FALSE(d.at(u"tab a").checked);
}

TEST_F(SkinnedWndTest, OneTabFillsTheStrip) {
  TestDialog d(true, true, 1);
  open(d);
  EXPECT_FLOAT_EQ(d.at(u"tab a").rect.x0, 0);
  EXPECT_FLOAT_EQ(d.at(u"tab a").rect.x1, 311);  // 300 / 1 + 11
  EXPECT_EQ(d.at(u"tab a").tab_position, -1);
}

TEST_F(SkinnedWndTest, BackgroundDragsOnlyAFramedWindow) {
  for (bool frame : {true, false}) {
    TestDialog d(frame);
    open(d);
    const platform::DcRect before = system_->window_rect(d.GetHwnd());
    system_->press(at(d, {200, 130}));
    const platform::DcPoint start = at(d, {200, 130});
    system_->move_mouse({start.x + 30, start.y + 20}, platform::kKeyLeftButton);
    system_->release({start.x + 30, start.y + 20});
    const platform::DcRect after = system_->window_rect(d.GetHwnd());
    EXPECT_EQ(after.left - before.left, frame ? 30 : 0) << frame;
    EXPECT_EQ(after.top - before.top, frame ? 20 : 0) << frame;
    EXPECT_EQ(after.right - after.left, 400);
  }
}

TEST_F(SkinnedWndTest, FindElementOfNoNameIsNull) {
  TestDialog d;
  open(d);
  EXPECT_EQ(d.FindElement(str_t(u"no such element")), nullptr);
  EXPECT_ANY_THROW(d.SetTextButton(RectF{0, 0, 10, 10}, str_t(u"never made"), str_t(u"x"), &d.button_font, false));
}

}  // namespace

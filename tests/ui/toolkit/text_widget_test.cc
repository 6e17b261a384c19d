// test-label: ui
// The text widget on a recording canvas (text 6 pixels per unit, 12 high).
#include "ui/toolkit/text_widget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/recording_canvas.h"
#include "tests/ui/toolkit/widget_fixture.h"

namespace {

using Pexlor::UI::TextWidget;
using widget_test::RecordingHost;

constexpr uint32_t kTopLeft = Pexlor::UI::kAnchorLeft | Pexlor::UI::kAnchorTop;

// A text widget at (20, 30)-(120, 60) of a host, in a parent whose content starts at (5, 7).
struct TextFixture {
  explicit TextFixture(const char16_t* text, Font font = Font()) : host({300, 200}) {
    host.host.set_auto_size(0, 0);
    parent = new Pexlor::UI::Widget(RectF::EmptyValue());
    parent->set_auto_size(0, 0);
    host.host.AddChild(parent, {5, 7, 295, 195}, kTopLeft, kTopLeft);
    widget = new TextWidget(RectF::EmptyValue(), sunvex::str_t(text), font);
    widget->set_auto_size(0, 0);
    parent->AddChild(widget, {20, 30, 120, 60}, kTopLeft, kTopLeft);
    host.host.LayoutChildren();
  }
  std::vector<std::string> paint() {
    host.buffer()->calls.clear();
    widget->Paint(widget->GetHostRect());
    return host.buffer()->calls;
  }
  std::vector<std::string> drawn() {
    std::vector<std::string> out;
    for (const std::string& l : paint())
      if (l.rfind("Draw", 0) == 0) out.push_back(l);
    return out;
  }
  RecordingHost host;
  Pexlor::UI::Widget* parent = nullptr;  // owned by the host
  TextWidget* widget = nullptr;          // owned by the parent
};

TEST(TextWidget, AnchorFollowsTheFontsAlignments) {
  // The widget covers (25, 37)-(125, 67) of the host.
  struct Case {
    int32_t h_align, v_align;
    PointF anchor;
  };
  const Case cases[] = {
      {0, 0, {25, 37}}, {1, 0, {75, 37}}, {2, 0, {124, 37}}, {7, 0, {25, 37}},  // unknown: left
      {0, 1, {25, 52}}, {0, 2, {25, 52}}, {0, 3, {25, 66}},  {0, 9, {25, 37}},  // unknown: top
      {1, 1, {75, 52}}, {2, 3, {124, 66}},
  };
  for (const Case& c : cases) {
    Font font;
    font.h_align = c.h_align;
    font.v_align = c.v_align;
    TextFixture f(u"North", font);
    EXPECT_EQ(f.widget->TextAnchor(), c.anchor) << c.h_align << "," << c.v_align;
    char expected[64];
    std::snprintf(expected, sizeof expected, "DrawText \"North\" (%g,%g) flags=3 angle=0", c.anchor.x, c.anchor.y);
    EXPECT_EQ(f.drawn(), std::vector<std::string>{expected}) << c.h_align << "," << c.v_align;
  }
}

TEST(TextWidget, TextWiderThanTheRectangleEndsInAnEllipsis) {
  TextFixture f(u"0123456789ABCDEFGH");  // 108 pixels
  // Laid out again without a preferred width, so that the widget keeps its 100 pixels.
  f.widget->set_no_width(true);
  f.host.host.LayoutChildren();
  ASSERT_EQ(f.widget->GetSize().x, 100);
  const std::vector<std::string> drawn = f.drawn();
  ASSERT_EQ(drawn.size(), 1u);
  // The longest prefix that fits with U+2026: 15 units and the ellipsis, 96 of 100 pixels.
  EXPECT_EQ(drawn[0], "DrawText \"0123456789ABCDE?\" (25,37) flags=3 angle=0");
  // The text itself stays whole.
  EXPECT_EQ(f.widget->GetText(), sunvex::str_t(u"0123456789ABCDEFGH"));
}

TEST(TextWidget, ATextExactlyAsWideAsItsRoomIsShownWhole) {
  // "Hello world" is 66 pixels; the widget 66 wide (the fixture's rectangle narrowed).
  TextFixture f(u"Hello world");
  f.widget->set_no_width(true);
  f.parent->SetChildLayout(f.parent->IndexOfChild(f.widget), {20, 30, 86, 60}, kTopLeft, kTopLeft);
  f.host.host.LayoutChildren();
  ASSERT_EQ(f.widget->GetSize().x, 66);
  const std::vector<std::string> drawn = f.drawn();
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0], "DrawText \"Hello world\" (25,37) flags=3 angle=0");
}

TEST(TextWidget, AnEmptyRectangleShowsAnEmptyText) {
  RecordingHost host({100, 100});
  auto* widget = new TextWidget(RectF::EmptyValue(), sunvex::str_t(u"0"), Font());
  host.host.AddChild(widget, {0, 0, 0, 0}, kTopLeft, kTopLeft);  // not laid out: (0, 0, -1, -1)
  host.buffer()->calls.clear();
  widget->Paint(widget->GetHostRect());
  EXPECT_EQ(host.buffer()->calls.back(), "DrawText \"\" (0,0) flags=3 angle=0");
}

TEST(TextWidget, BackgroundOnlyWhenThePenOrBrushDrawSomething) {
  TextFixture f(u"N");
  EXPECT_EQ(f.drawn(), std::vector<std::string>{"DrawText \"N\" (25,37) flags=3 angle=0"});
  f.widget->back_brush().style = kBrushSolid;
  EXPECT_EQ(f.drawn(), (std::vector<std::string>{"DrawRect pen{5,ff000000,1,1,1,0} brush{0,ffffffff,ff000000} [25,37,125,67]",
                                                 "DrawText \"N\" (25,37) flags=3 angle=0"}));
  f.widget->back_brush().style = kBrushHollow;
  f.widget->back_pen().style = kPenSolid;
  EXPECT_EQ(f.drawn().size(), 2u);
}

TEST(TextWidget, PreferredSizeNeedsACanvas) {
  TextWidget alone(RectF::EmptyValue(), sunvex::str_t(u"0"), Font());
  EXPECT_EQ(alone.GetPreferredSize(), (PointF{0, 0}));
  TextFixture f(u"123");
  EXPECT_EQ(f.widget->GetPreferredSize(), (PointF{18, 12}));
  f.widget->set_no_width(true);
  EXPECT_EQ(f.widget->GetPreferredSize(), (PointF{0, 12}));
  f.widget->SetText(sunvex::str_t(u"12345"));
  f.widget->set_no_width(false);
  EXPECT_EQ(f.widget->GetPreferredSize(), (PointF{30, 12}));
  EXPECT_EQ(f.widget->TypeId(), 6005);
  EXPECT_NE(f.widget->QueryType(6000), nullptr);
  EXPECT_EQ(f.widget->QueryType(6006), nullptr);
}

}  // namespace

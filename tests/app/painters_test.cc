// test-label: app mapwindow threads
// The painters the program installs: an upper-panel button's tooltip shows its text after
// 500 ms, the map's context menu shows its item's text, and a long tooltip is broken at
// blanks to the owner's maximum width.
#include "ui/toolkit/text_painters.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/golden_picture.h"
#include "tests/ui/mapwindow/map_window_fixture.h"
#include "ui/mapwindow/elements/upper_panel_element.h"
#include "ui/toolkit/languages.h"

namespace {

using Pexlor::UI::TextMenuPainter;
using Pexlor::UI::TextTooltipPainter;

// Pixels in the skin's dialog text colour (a strong blue) or near it: the glyphs.
int text_pixels(const platform::MemorySurface& s) {
  int n = 0;
  for (int32_t y = 0; y < s.height(); ++y) {
    const uint8_t* row = s.display_row(y);
    for (int32_t x = 0; x < s.width(); ++x) {
      const int b = row[4 * x], g = row[4 * x + 1], r = row[4 * x + 2];
      if (b > r + 60 && b > g + 20) ++n;
    }
  }
  return n;
}

// Paints with the text painter and keeps a copy of what it painted.
class RecordingMenuPainter final : public platform::MenuPainter {
 public:
  explicit RecordingMenuPainter(std::shared_ptr<int> glyphs) : glyphs_(std::move(glyphs)) {}
  platform::DcPoint measure(const std::vector<platform::MenuItem>& items, int32_t* row_height) override {
    return inner_.measure(items, row_height);
  }
  void paint(platform::MemorySurface& surface, const std::vector<platform::MenuItem>& items, int32_t row_height,
             int32_t hot) override {
    inner_.paint(surface, items, row_height, hot);
    // The one item is greyed until a GPS position exists: its text is grey, so count every
    // pixel inside the edge that is not the menu's face.
    int n = 0;
    for (int32_t y = 1; y + 1 < surface.height(); ++y) {
      const uint8_t* px = surface.display_row(y);
      for (int32_t x = 1; x + 1 < surface.width(); ++x)
        if (px[4 * x] != 0xF0 || px[4 * x + 1] != 0xF0 || px[4 * x + 2] != 0xF0) ++n;
    }
    *glyphs_ = n;
    write_surface_png(surface, "context_menu.actual.png");  // for a person to look at
  }

 private:
  TextMenuPainter inner_;
  std::shared_ptr<int> glyphs_;
};

class PaintersTest : public mapwindow_test::MapWindowTest {
 protected:
  void SetUp() override {
    MapWindowTest::SetUp();
    Pexlor::UI::install_text_painters(harness_->system());
    ASSERT_TRUE(Open(mapwindow_test::nc_document()));
    ASSERT_TRUE(WaitRendered());
  }
};

TEST_F(PaintersTest, AnUpperPanelTooltipShowsItsTextAfterHalfASecond) {
  auto& sys = harness_->system();
  auto* panel = static_cast<Pexlor::UI::UpperPanelElement*>(wnd_->FindElement(sunvex::str_t(u"UPPERPANEL")));
  ASSERT_NE(panel, nullptr);
  const Pexlor::UI::UpperPanelButton* cross = panel->FindButton(sunvex::str_t(u"CROSS_BUTTON"));
  ASSERT_NE(cross, nullptr);
  const platform::DcPoint at = sys.to_screen(
      harness_->window(), platform::DcPoint{static_cast<int32_t>((cross->rect.x0 + cross->rect.x1) / 2),
                                            static_cast<int32_t>((cross->rect.y0 + cross->rect.y1) / 2)});
  sys.move_mouse(at);
  sys.advance(platform::kTooltipDelay - 1);
  EXPECT_FALSE(sys.shown_tooltip().has_value());
  sys.advance(1);
  sys.pump();
  ASSERT_TRUE(sys.shown_tooltip().has_value());
  const std::u16string text = sys.shown_tooltip()->text;
  EXPECT_EQ(text, std::u16string(Pexlor::UI::translate(u"upper_panel_cross").view()));
  const platform::MemorySurface* shown = sys.screen_picture(sys.shown_tooltip()->popup);
  ASSERT_NE(shown, nullptr);
  EXPECT_GT(text_pixels(*shown), 20);
  // As wide as its text, not a fixed advance per character.
  TextTooltipPainter painter;
  EXPECT_EQ(shown->width(), painter.measure(text, 0).x);
  const GoldenResult golden =
      check_window_golden(*shown, std::string(TRELMOSS_SOURCE_DIR) + "/tests/app/golden/upper_panel_tooltip.png");
  EXPECT_TRUE(golden.ok) << golden.message;
}

TEST_F(PaintersTest, TheContextMenuShowsItsItemText) {
  auto& sys = harness_->system();
  auto glyphs = std::make_shared<int>(-1);
  sys.set_menu_painter(std::make_unique<RecordingMenuPainter>(glyphs));
  sys.own_drawn_menus(true);
  sys.script([&] { sys.press_escape(); });
  ASSERT_EQ(harness_->Replay("press 150 150 right\nrelease 150 150 right"), "");
  EXPECT_EQ(sys.menus_tracked(), 1u);
  EXPECT_GT(*glyphs, 20);
}

TEST(TextPainters, LongTooltipsBreakAtBlanksWithinTheMaximumWidth) {
  TextTooltipPainter painter;
  const std::u16string text = u"Shows the whole map in the window again";
  const auto one = painter.Lines(text, 0);
  ASSERT_EQ(one.size(), 1u);
  const int32_t wide = painter.measure(text, 0).x;
  const auto lines = painter.Lines(text, wide / 2);
  EXPECT_GE(lines.size(), 2u);
  std::u16string joined;
  for (const auto& l : lines) joined += (joined.empty() ? u"" : u" ") + l;
  EXPECT_EQ(joined, text);
  EXPECT_LE(painter.measure(text, wide / 2).x, wide / 2 + 2);
  // A word wider than the room stands alone; line breaks always break.
  EXPECT_EQ(painter.Lines(u"Supercalifragilistic x", 20).front(), u"Supercalifragilistic");
  EXPECT_EQ(painter.Lines(u"a\nb", 0).size(), 2u);
  // Items with a picture get rows tall enough for it.
  TextMenuPainter menu;
  auto picture = std::make_shared<platform::PixelPicture>();
  picture->width = 16;
  picture->height = 30;
  picture->argb.assign(16 * 30, 0xFF00FF00u);
  int32_t row = 0;
  menu.measure({platform::MenuItem{1, u"Item", picture, 0}}, &row);
  EXPECT_EQ(row, 34);
}

}  // namespace

// test-label: ui
// The drop-down list in the headless window layer: measuring, choosing by a release,
// hiding on focus loss, the owner's reopen delay, its style sheet, and its picture with the
// built-in skin compared with a committed reference (UPDATE_GOLDENS=1 rewrites it).
#include "ui/toolkit/drop_down_wnd.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/headless_window.h"
#include "platform/text_convert.h"
#include "tests/support/golden_picture.h"
#include "tests/support/recording_canvas.h"
#include "ui/toolkit/skin.h"

namespace {

using Pexlor::UI::DropDownWnd;
using Texts = std::vector<sunvex::str_t>;

std::string source_file(const std::string& rel) { return std::string(TRELMOSS_SOURCE_DIR) + "/" + rel; }

// The built-in skin, read from the source tree.
void use_built_in_skin() {
  std::ifstream in(source_file("resources/skin.xml"), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  ASSERT_TRUE(Pexlor::UI::load_skin_text(bytes.str()));
}

Texts texts(std::initializer_list<const char16_t*> list) {
  Texts out;
  for (const char16_t* t : list) out.emplace_back(t);
  return out;
}

// The owner: a plain window at (100, 100)-(500, 400) with a drop-down button at
// (20, 30)-(180, 54) of its client area.
class Owner final : public platform::WindowHandler {
 public:
  explicit Owner(platform::HeadlessWindowSystem& system) : system_(system) {
    platform::WindowOptions options;
    options.rect = {100, 100, 500, 400};
    id = system.create_window(options, this);
    system.show(id, true);
    system.set_focus(id);
  }
  ~Owner() override { system_.destroy_window(id); }
  bool on_event(platform::WindowSystem&, platform::WindowId, platform::WindowEvent& e) override {
    if (e.kind == platform::EventKind::kKillFocus) ++focus_losses;
    return false;
  }

  static constexpr platform::DcRect kButton{20, 30, 180, 54};
  platform::WindowId id = 0;
  int focus_losses = 0;

 private:
  platform::HeadlessWindowSystem& system_;
};

// A drop-down measuring on a recording canvas (text 6 pixels per unit, 15 high) and
// painting for real, with its chosen indexes recorded.
struct DropDownFixture {
  explicit DropDownFixture(float text_height = 15) : owner(system) {
    use_built_in_skin();
    auto measure = std::make_unique<RecordingCanvas>(1, 1);
    measure->line_height = text_height;
    drop = std::make_unique<DropDownWnd>(std::move(measure));
    event_subscribe(drop->item_chosen, make_member_delegate(this, &DropDownFixture::OnChosen));
  }
  void OnChosen(int32_t i) { chosen.push_back(i); }
  bool open(const Texts& t) { return drop->Open(system, owner.id, t, Owner::kButton); }
  bool visible() { return system.is_visible(drop->window()); }
  // The screen point of the list's client point (x, y).
  platform::DcPoint at(int32_t x, int32_t y) { return system.to_screen(drop->window(), {x, y}); }

  platform::HeadlessWindowSystem system;
  Owner owner;
  std::unique_ptr<DropDownWnd> drop;
  std::vector<int32_t> chosen;
};

TEST(DropDownWnd, ThreeTextsMeasure84High) {
  DropDownFixture f;
  ASSERT_TRUE(f.open(texts({u"First", u"Second one", u"Third"})));
  // Width: 2 x 5 + 60 + 1; height: 3 x (15 + 12) + 3.
  EXPECT_EQ(f.drop->MeasureItems(texts({u"First", u"Second one", u"Third"})), (platform::DcRect{0, 0, 71, 84}));
  EXPECT_EQ(f.drop->MeasureItems({}), (platform::DcRect{0, 0, 11, 3}));
  // Placed under the button, as wide as the button (which is wider than the list).
  EXPECT_EQ(f.system.window_rect(f.drop->window()), (platform::DcRect{120, 154, 280, 238}));
  EXPECT_TRUE(f.visible());
  EXPECT_EQ(f.system.focus(), f.drop->window());
  EXPECT_EQ(f.system.owner(f.drop->window()), f.owner.id);
  // A list wider than the button keeps its own width.
  f.drop->SetItems({});
  f.system.show(f.drop->window(), false);
  ASSERT_TRUE(f.open(texts({u"A rather long name for a custom search"})));  // 38 units: 228
  EXPECT_EQ(f.system.window_rect(f.drop->window()), (platform::DcRect{120, 154, 120 + 239, 154 + 30}));
}

TEST(DropDownWnd, SetItemsFillsTheListAndSelectsTheFirst) {
  DropDownFixture f;
  ASSERT_TRUE(f.open(texts({u"First", u"Second", u"Third"})));
  Pexlor::UI::FramedList* list = f.drop->list();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->ItemCount(), 3);
  EXPECT_EQ(list->GetSelected(), 0);
  f.drop->SetItems(texts({u"Only"}));
  EXPECT_EQ(list->ItemCount(), 1);
  EXPECT_EQ(list->GetItem(0), sunvex::str_t(u"Only"));
  EXPECT_EQ(list->GetSelected(), 0);
  EXPECT_TRUE(f.chosen.empty());
}

TEST(DropDownWnd, AReleaseOutsideTheListStillChoosesAndHides) {
  DropDownFixture f;
  ASSERT_TRUE(f.open(texts({u"First", u"Second", u"Third"})));
  f.system.pump();
  // The list holds the window capture (no widget does): the release lands far outside.
  f.system.capture(f.drop->window());
  f.system.release({700, 700});
  EXPECT_EQ(f.chosen, std::vector<int32_t>{0});
  EXPECT_FALSE(f.visible());
  // The focus went back to the owner.
  EXPECT_EQ(f.system.focus(), f.owner.id);
  f.system.release_capture();
}

TEST(DropDownWnd, APressAndReleaseOnARowChoosesIt) {
  DropDownFixture f;
  ASSERT_TRUE(f.open(texts({u"First", u"Second", u"Third"})));
  f.system.pump();
  // Rows are 24 high (font size 12.5), one pixel inside the list: row 2 spans 49 to 73.
  f.system.press(f.at(30, 60));
  EXPECT_EQ(f.system.captured(), f.drop->window());  // the inner list holds the capture
  f.system.release(f.at(30, 60));
  EXPECT_EQ(f.chosen, std::vector<int32_t>{2});
  EXPECT_EQ(f.drop->list()->GetSelected(), 2);
  EXPECT_FALSE(f.visible());
  EXPECT_EQ(f.system.captured(), 0u);
}

TEST(DropDownWnd, FocusLossHidesWithoutChoosing) {
  DropDownFixture f;
  ASSERT_TRUE(f.open(texts({u"First", u"Second"})));
  f.system.clock().advance(40);
  f.system.set_focus(f.owner.id);  // the user clicked the owner
  EXPECT_FALSE(f.visible());
  EXPECT_TRUE(f.chosen.empty());
  EXPECT_EQ(f.drop->last_hide_tick(), f.system.clock().now());
  // Another application taking the focus does the same.
  f.system.advance(500);
  ASSERT_TRUE(f.open(texts({u"First", u"Second"})));
  f.system.focus_elsewhere();
  EXPECT_FALSE(f.visible());
  EXPECT_TRUE(f.chosen.empty());
}

TEST(DropDownWnd, TheOwnerReopensOnlyAfter150Milliseconds) {
  DropDownFixture f;
  ASSERT_TRUE(f.open(texts({u"First"})));
  f.system.set_focus(f.owner.id);  // the press on the owner's button took the focus away
  ASSERT_FALSE(f.visible());
  for (uint32_t ms : {0u, 100u, 150u}) {
    f.system.clock().set(f.drop->last_hide_tick() + ms);
    EXPECT_FALSE(f.drop->CanReopen()) << ms;
    EXPECT_FALSE(f.open(texts({u"First"}))) << ms;
    EXPECT_FALSE(f.visible()) << ms;
  }
  f.system.clock().set(f.drop->last_hide_tick() + 151);
  EXPECT_TRUE(f.open(texts({u"First"})));
  EXPECT_TRUE(f.visible());
  // The tick count wraps: a hiding just before the wrap still counts.
  f.system.set_focus(f.owner.id);
  f.system.clock().set(0xffffffc0u);
  f.system.set_focus(f.drop->window());
  f.system.set_focus(f.owner.id);
  f.system.clock().set(0x40u);  // 128 ms later
  EXPECT_FALSE(f.drop->CanReopen());
  f.system.clock().set(0x57u);  // 151 ms later
  EXPECT_TRUE(f.drop->CanReopen());
}

// The owner near the screen's bottom edge (its button's bottom 46 pixels above it): a short
// list opens above the button; a list longer than the room on either side opens on the
// roomier one, cut to it, and scrolls: End brings its last row into view and Enter takes it.
TEST(DropDownWnd, NearTheScreensBottomItOpensAboveItsButtonAndALongListScrolls) {
  DropDownFixture f;
  f.system.set_screen_area({0, 0, 1280, 240});
  f.system.set_work_area({0, 0, 1280, 200});  // a task bar below
  ASSERT_TRUE(f.open(texts({u"First", u"Second", u"Third"})));
  // The button spans (120, 130)-(280, 154) on the screen: 84 rows' pixels fit above it.
  EXPECT_EQ(f.system.window_rect(f.drop->window()), (platform::DcRect{120, 46, 280, 130}));
  f.system.press_escape();
  ASSERT_FALSE(f.visible());

  Texts many;
  for (int i = 0; i < 40; ++i) many.emplace_back(platform::utf8_to_utf16("Row " + std::to_string(i)).c_str());
  f.system.advance(200);
  ASSERT_TRUE(f.open(many));
  const platform::DcRect r = f.system.window_rect(f.drop->window());
  EXPECT_EQ(r, (platform::DcRect{120, 0, 280, 130}));  // 130 above the button, 46 below
  f.system.pump();
  Pexlor::UI::ItemList* inner = f.drop->list()->InnerList();
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->GetScrollPos(), 0);
  f.system.press_key(platform::kVkEnd);
  EXPECT_EQ(f.drop->list()->GetSelected(), 39);
  EXPECT_GT(inner->GetScrollPos(), 0);
  f.system.press_key(platform::kVkReturn);
  EXPECT_EQ(f.chosen, std::vector<int32_t>{39});
  EXPECT_FALSE(f.visible());
}

TEST(DropDownWnd, StyleSheetFromTheSkin) {
  DropDownFixture f;
  ASSERT_TRUE(f.open(texts({u"First"})));
  const Pexlor::UI::StyleSheet& s = f.drop->style();
  EXPECT_EQ(s.GetSize(u"BaseSize"), 5);
  EXPECT_EQ(s.GetSize(u"RoundSize"), 0);
  EXPECT_EQ(s.GetPen(u"PenBase").colour, 0xff829f83u);
  EXPECT_EQ(s.GetBrush(u"BrushBase").colour, 0xffa3e5aau);
  EXPECT_EQ(s.GetFont(u"FontNav").colour, 0xff3232c8u);
  EXPECT_EQ(s.GetFont(u"FontNav").size, 10.0f);
  EXPECT_EQ(s.GetFont(u"FontNavBase").colour, 0xff005096u);
  EXPECT_EQ(s.GetPen(u"PenNavBase").colour, 0xff02bec8u);
  EXPECT_EQ(s.GetFont(u"FontTitle").colour, 0xff00781eu);
  EXPECT_EQ(s.GetFont(u"FontTitle").h_align, 1);
  EXPECT_EQ(s.GetFont(u"FontTitle").v_align, 1);
  // Skin colours, red in the low byte: "TabWidgetBkg" 71C6FD, "Border" 2FA9FD,
  // "DialogFont" 0747A8, "SelectedFont" C83232, "SelectedStringBkg" CBEAFE.
  EXPECT_EQ(s.GetPen(u"PenPageBg").colour, 0xfffdc671u);
  EXPECT_EQ(s.GetBrush(u"BrushPageBg").colour, 0xfffdc671u);
  EXPECT_EQ(s.GetPen(u"PenNav").colour, 0xfffda92fu);
  EXPECT_EQ(s.GetBrush(u"BrushNav").colour, 0xffffffffu);
  EXPECT_EQ(s.GetFont(u"FontInfo1").colour, 0xffa84707u);
  EXPECT_EQ(s.GetFont(u"FontInfo1").size, 12.5f);
  EXPECT_EQ(s.GetFont(u"FontSel").colour, 0xff3232c8u);
  EXPECT_EQ(s.GetFont(u"FontSel").size, 12.5f);
  EXPECT_EQ(s.GetBrush(u"BrushSel").colour, 0xfffeeacbu);
  EXPECT_EQ(f.drop->margin(), 5.0f);
}

TEST(DropDownWnd, LooksLikeItsReference) {
  platform::HeadlessWindowSystem system;
  Owner owner(system);
  use_built_in_skin();
  DropDownWnd drop;  // measures and paints with the real canvas and fonts
  const Texts items = texts({u"Cities by population", u"Rivers and streams of the coastal plain", u"Parks",
                             u"County seats", u"Airports"});
  ASSERT_TRUE(drop.Open(system, owner.id, items, Owner::kButton));
  // The pointer rests on the fourth row, pressed: it is selected, the list not yet chosen.
  system.pump();
  system.press(system.to_screen(drop.window(), {40, 85}));
  system.pump();
  EXPECT_EQ(drop.list()->GetSelected(), 0);  // a press alone selects nothing
  system.release(system.to_screen(drop.window(), {40, 85}));
  ASSERT_EQ(drop.list()->GetSelected(), 3);
  // Shown again with the fourth row selected.
  system.advance(200);
  ASSERT_TRUE(drop.Open(system, owner.id, items, Owner::kButton));
  drop.list()->SetSelected(3);
  system.pump();
  const GoldenResult r =
      check_golden(*system.back_store(drop.window()), source_file("tests/ui/toolkit/golden/drop_down_window.png"));
  EXPECT_TRUE(r.ok) << r.message;
}

}  // namespace

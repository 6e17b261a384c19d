// test-label: ui mapwindow threads
// What the map window asks of the window layer beyond windows and painting: pointer
// shapes, pop-up menus (the model changed from other threads, the headless record, the
// own-drawn pop-up and its keys) and frames drawn outside painting with the hook tests watch them by.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/headless_window.h"
#include "platform/popup_menu.h"
#include "platform/window.h"

namespace {

using platform::Cursor;
using platform::CursorKind;
using platform::DcPoint;
using platform::DcRect;
using platform::EventKind;
using platform::HeadlessWindowSystem;
using platform::MenuItem;
using platform::MouseButton;
using platform::PopupMenu;
using platform::WindowEvent;
using platform::WindowId;
using platform::WindowSystem;

struct Quiet : platform::WindowHandler {
  bool on_event(WindowSystem&, WindowId, WindowEvent&) override { return false; }
};

uint32_t pixel(const platform::MemorySurface& s, int32_t x, int32_t y) {
  uint32_t v;
  std::memcpy(&v, s.display_row(y) + 4 * x, 4);
  return v;
}

class WindowExtrasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::WindowOptions o;
    o.rect = {10, 20, 210, 170};
    window = sys.create_window(o, &handler);
    sys.show(window, true);
    sys.pump();
    menu.Insert(0, MenuItem{100, u"Add a pushpin here", nullptr, platform::kMenuGrayed});
  }

  HeadlessWindowSystem sys;
  Quiet handler;
  WindowId window = 0;
  PopupMenu menu;
};

TEST_F(WindowExtrasTest, CursorsAreRecordedAsSetAndPicturesKeepTheirHotSpot) {
  EXPECT_EQ(sys.cursor().kind, CursorKind::kArrow);
  sys.set_cursor(Cursor::System(CursorKind::kSizeNWSE));
  EXPECT_EQ(sys.cursor().kind, CursorKind::kSizeNWSE);
  auto picture = std::make_shared<platform::PixelPicture>();
  picture->width = picture->height = 32;
  picture->argb.assign(32 * 32, 0xFF000000u);
  sys.set_cursor(Cursor{CursorKind::kPicture, 239, picture, 16, 16});
  EXPECT_EQ(sys.cursor().kind, CursorKind::kPicture);
  EXPECT_EQ(sys.cursor().resource, 239u);
  EXPECT_EQ(sys.cursor().hot_x, 16);
}

TEST_F(WindowExtrasTest, MenuModelKeepsOrderAndRejectsPositionsPastTheEnd) {
  menu.Insert(5, MenuItem{101, u"second", nullptr, 0});
  menu.Insert(0, MenuItem{99, u"first", nullptr, 0});
  const std::vector<MenuItem> items = menu.Items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].id, 99);
  EXPECT_EQ(items[1].id, 100);
  EXPECT_EQ(items[2].id, 101);
  EXPECT_FALSE(menu.SetState(3, 0));
  EXPECT_FALSE(menu.SetText(3, u"x"));
  EXPECT_TRUE(menu.SetText(1, u"renamed"));
  EXPECT_EQ(menu.Items()[1].text, u"renamed");
}

TEST_F(WindowExtrasTest, HeadlessMenusAreRecordedAndAnswerTheScriptedChoiceOnlyWhenEnabled) {
  // Greyed: the scripted choice is refused.
  sys.choose_from_next_menu(100);
  EXPECT_EQ(sys.track_popup_menu(menu, {50, 60}, window), 0);
  ASSERT_TRUE(sys.last_menu().has_value());
  EXPECT_EQ(sys.last_menu()->owner, window);
  EXPECT_EQ(sys.last_menu()->point, (DcPoint{50, 60}));
  ASSERT_EQ(sys.last_menu()->items.size(), 1u);
  EXPECT_EQ(sys.last_menu()->items[0].text, u"Add a pushpin here");
  // Enabled: chosen once; the next menu has no choice.
  menu.SetState(0, 0);
  sys.choose_from_next_menu(100);
  EXPECT_EQ(sys.track_popup_menu(menu, {50, 60}, window), 100);
  EXPECT_EQ(sys.track_popup_menu(menu, {50, 60}, window), 0);
  EXPECT_EQ(sys.menus_tracked(), 3u);
  // No owner window: nothing is shown.
  EXPECT_EQ(sys.track_popup_menu(menu, {50, 60}, 9999), 0);
  EXPECT_EQ(sys.menus_tracked(), 3u);
}

TEST_F(WindowExtrasTest, OwnDrawnMenuChoosesTheRowReleasedOnAndIgnoresGreyedRows) {
  sys.own_drawn_menus(true);
  menu.Insert(1, MenuItem{101, u"Second", nullptr, 0});
  const DcPoint at{60, 70};
  // The plain painter's rows are 22 pixels high below a 1-pixel frame: row 0 greyed, row 1
  // enabled. A release on the greyed row does nothing; one on row 1 chooses it.
  sys.script([&] { sys.move_mouse({at.x + 10, at.y + 5}); });
  sys.script([&] {
    sys.press({at.x + 10, at.y + 5});
    sys.release({at.x + 10, at.y + 5});
  });
  sys.script([&] { sys.move_mouse({at.x + 10, at.y + 30}); });
  sys.script([&] {
    sys.press({at.x + 10, at.y + 30});
    sys.release({at.x + 10, at.y + 30});
  });
  EXPECT_EQ(sys.track_popup_menu(menu, at, window), 101);
  EXPECT_EQ(sys.script_left(), 0u);
  // A press outside puts it away with no choice, and the capture returns.
  sys.script([&] { sys.press({300, 300}); });
  EXPECT_EQ(sys.track_popup_menu(menu, at, window), 0);
  EXPECT_EQ(sys.captured(), 0u);
  // Escape too.
  sys.script([&] { sys.press_escape(); });
  sys.script([&] {});
  EXPECT_EQ(sys.track_popup_menu(menu, at, window), 0);
}

// The keyboard works the own-drawn menu as a menu while the focus stays with its owner:
// Down and Up move over the enabled rows (round the ends), Enter chooses, Escape leaves.
// Each case's keys come in one turn; a second turn, if the menu is still up, leaves it with
// Escape. Nothing reaches the owner, whose focus is never taken.
TEST_F(WindowExtrasTest, OwnDrawnMenuAnswersTheKeyboardWithoutTheOwnerSeeingAKey) {
  struct Recorder : platform::WindowHandler {
    std::vector<EventKind> seen;
    bool on_event(WindowSystem&, WindowId, WindowEvent& e) override {
      if (e.kind == EventKind::kKeyDown || e.kind == EventKind::kKeyUp || e.kind == EventKind::kCancel ||
          e.kind == EventKind::kDefault || e.kind == EventKind::kKillFocus || e.kind == EventKind::kText)
        seen.push_back(e.kind);
      return false;
    }
  } owner_handler;
  platform::WindowOptions o;
  o.rect = {300, 20, 500, 170};
  const WindowId owner = sys.create_window(o, &owner_handler);
  sys.show(owner, true);
  sys.set_focus(owner);
  sys.own_drawn_menus(true);
  menu.Insert(1, MenuItem{101, u"Second", nullptr, 0});
  menu.Insert(2, MenuItem{102, u"Third", nullptr, 0});  // row 0 (100) stays greyed
  constexpr int32_t kEsc = platform::kVkEscape, kEnter = platform::kVkReturn, kDown = platform::kVkDown,
                    kUp = platform::kVkUp;
  struct Case {
    const char* what;
    std::vector<int32_t> keys;
    int32_t chosen;
    bool closed_by_keys;
  } cases[] = {
      {"Down skips the greyed row", {kDown, kEnter}, 101, true},
      {"Down Down", {kDown, kDown, kEnter}, 102, true},
      {"Down round the end", {kDown, kDown, kDown, kEnter}, 101, true},
      {"Up from none takes the last", {kUp, kEnter}, 102, true},
      {"Enter with nothing marked", {kEnter}, 0, false},
      {"Escape", {kEsc}, 0, true},
      {"Down then Escape", {kDown, kEsc}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool second_turn = false;
    sys.script([&] {
      for (int32_t k : c.keys) {
        sys.key_down(k);
        if (k == kEsc) sys.press_escape();  // as the back ends deliver Escape
        sys.key_up(k);
      }
    });
    sys.script([&] {
      second_turn = true;
      sys.press_escape();
    });
    EXPECT_EQ(sys.track_popup_menu(menu, {60, 70}, owner), c.chosen);
    EXPECT_EQ(second_turn, !c.closed_by_keys);
    EXPECT_EQ(sys.script_left(), c.closed_by_keys ? 1u : 0u);
    sys.clear_script();
    EXPECT_EQ(sys.focus(), owner);
    EXPECT_TRUE(owner_handler.seen.empty());
    owner_handler.seen.clear();
  }
  // With the menu gone the keys are the owner's again.
  sys.press_key(kDown);
  EXPECT_EQ(owner_handler.seen.size(), 2u);
  sys.destroy_window(owner);
}

TEST_F(WindowExtrasTest, DirectDrawingShowsTheFrameAtOnceAndTheHookSeesIt) {
  std::vector<std::pair<DcRect, uint32_t>> frames;
  sys.set_direct_draw_hook([&](WindowId w, const platform::MemorySurface& store, const DcRect& rect) {
    EXPECT_EQ(w, window);
    frames.emplace_back(rect, pixel(store, rect.left, rect.top));
  });
  const uint32_t before = sys.present_count(window);
  for (uint32_t colour : {0xFF112233u, 0xFF445566u}) {
    sys.direct_draw(window, {5, 5, 400, 400}, [&](platform::MemorySurface& store) {
      for (int32_t y = 5; y < store.height(); ++y)
        for (int32_t x = 5; x < store.width(); ++x) std::memcpy(store.display_row(y) + 4 * x, &colour, 4);
    });
  }
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].first, (DcRect{5, 5, 200, 150}));  // clipped to the client area
  EXPECT_EQ(frames[0].second, 0xFF112233u);
  EXPECT_EQ(frames[1].second, 0xFF445566u);
  EXPECT_EQ(sys.present_count(window), before + 2);
  EXPECT_EQ(pixel(*sys.screen_picture(window), 100, 100), 0xFF445566u);
  // A window that is gone draws nothing.
  bool drawn = false;
  sys.direct_draw(12345, {0, 0, 10, 10}, [&](platform::MemorySurface&) { drawn = true; });
  EXPECT_FALSE(drawn);
}

TEST_F(WindowExtrasTest, MenuItemsChangeFromAnotherThreadWhileTheLoopReadsThem) {
  std::atomic<bool> stop{false};
  std::thread gps([&] {
    for (int i = 0; i < 2000 && !stop; ++i) {
      menu.SetState(0, (i & 1) ? 0 : platform::kMenuGrayed);
      menu.SetText(0, i & 1 ? u"on" : u"off");
    }
  });
  for (int i = 0; i < 200; ++i) {
    sys.choose_from_next_menu(100);
    const int32_t chosen = sys.track_popup_menu(menu, {1, 1}, window);
    EXPECT_TRUE(chosen == 0 || chosen == 100);
    const MenuItem item = sys.last_menu()->items.at(0);
    EXPECT_TRUE(item.text == u"on" || item.text == u"off" || item.text == u"Add a pushpin here");
  }
  stop = true;
  gps.join();
}

}  // namespace

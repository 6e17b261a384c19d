// test-label: ui
// Child windows: a window's client area tiled by children with stores of their own, drawn
// into the parent's picture, with the pointer routed to the child under it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "platform/headless_window.h"
#include "platform/window.h"

namespace {

using platform::DcPoint;
using platform::DcRect;
using platform::EventKind;
using platform::HeadlessWindowSystem;
using platform::MouseButton;
using platform::WindowEvent;
using platform::WindowId;
using platform::WindowOptions;
using platform::WindowSystem;

// Paints its whole dirty area in one colour and records every event.
struct Painter : platform::WindowHandler {
  uint32_t colour = 0;
  std::vector<WindowEvent> events;
  explicit Painter(uint32_t c) : colour(c) {}
  bool on_event(WindowSystem&, WindowId, WindowEvent& e) override {
    events.push_back(e);
    if (e.kind != EventKind::kPaint) return false;
    for (int32_t y = e.dirty.top; y < e.dirty.bottom; ++y)
      for (int32_t x = e.dirty.left; x < e.dirty.right; ++x) std::memcpy(e.surface->display_row(y) + 4 * x, &colour, 4);
    return true;
  }
  std::vector<WindowEvent> of(EventKind kind) const {
    std::vector<WindowEvent> out;
    for (const auto& e : events)
      if (e.kind == kind) out.push_back(e);
    return out;
  }
};

WindowOptions at(DcRect rect, uint32_t flags = 0, WindowId owner = 0) {
  WindowOptions o;
  o.rect = rect;
  o.flags = flags;
  o.owner = owner;
  return o;
}

uint32_t pixel(const platform::MemorySurface& s, int32_t x, int32_t y) {
  uint32_t v;
  std::memcpy(&v, s.display_row(y) + 4 * x, 4);
  return v & 0x00FFFFFFu;
}

constexpr uint32_t kRed = 0xCC0000, kBlue = 0x0000CC, kGreen = 0x00AA00, kWhite = 0xFFFFFF;

// A 200 x 100 parent at (50, 40) with a panel child on the left 60 pixels and a view child
// on the rest.
class ChildWindowTest : public ::testing::Test {
 protected:
  HeadlessWindowSystem sys;
  Painter parent{kRed}, panel{kBlue}, view{kGreen};
  WindowId wp = 0, wl = 0, wv = 0;

  void SetUp() override {
    wp = sys.create_window(at({50, 40, 250, 140}), &parent);
    wl = sys.create_window(at({0, 0, 60, 100}, platform::kWindowChild, wp), &panel);
    wv = sys.create_window(at({60, 0, 200, 100}, platform::kWindowChild, wp), &view);
    ASSERT_NE(wl, 0u);
    ASSERT_NE(wv, 0u);
    for (WindowId w : {wl, wv, wp}) sys.show(w, true);
    sys.pump();
    for (Painter* p : {&parent, &panel, &view}) p->events.clear();
  }
  uint32_t screen(int32_t x, int32_t y) const { return pixel(*sys.screen_picture(wp), x, y); }
};

TEST_F(ChildWindowTest, ChildrenAreDrawnOverTheParentInItsPicture) {
  // Children sit in the parent's client coordinates; the back end sees only the parent.
  EXPECT_EQ(sys.window_rect(wv), (DcRect{110, 40, 250, 140}));
  EXPECT_EQ(sys.to_client(wv, {115, 45}), (DcPoint{5, 5}));
  EXPECT_EQ(sys.back_store(wv)->width(), 140);
  EXPECT_EQ(sys.screen_picture(wv), nullptr);
  ASSERT_NE(sys.screen_picture(wp), nullptr);
  EXPECT_EQ(screen(10, 50), kBlue);
  EXPECT_EQ(screen(100, 50), kGreen);

  // The parent repainting all of itself does not cover its children.
  sys.invalidate(wp);
  sys.pump();
  EXPECT_EQ(parent.of(EventKind::kPaint).size(), 1u);
  EXPECT_EQ(screen(10, 50), kBlue);
  EXPECT_EQ(screen(199, 99), kGreen);

  // A child's own frame drawn outside painting reaches the screen at its place.
  sys.direct_draw(wv, {0, 0, 10, 10}, [](platform::MemorySurface& s) {
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 10; ++x) std::memcpy(s.display_row(y) + 4 * x, &kWhite, 4);
  });
  EXPECT_EQ(screen(60, 0), kWhite);
  EXPECT_EQ(screen(69, 9), kWhite);
  EXPECT_EQ(screen(59, 0), kBlue);

  // Hidden or destroyed, a child lets the parent show through; moved, it is drawn anew.
  sys.show(wl, false);
  sys.pump();
  EXPECT_EQ(screen(10, 50), kRed);
  sys.show(wl, true);
  sys.move(wl, {0, 0, 30, 100}, false);
  sys.move(wv, {30, 0, 200, 100}, false);
  sys.pump();
  ASSERT_FALSE(panel.of(EventKind::kSize).empty());
  EXPECT_EQ(panel.of(EventKind::kSize).back().width, 30);
  EXPECT_EQ(screen(29, 50), kBlue);
  EXPECT_EQ(screen(30, 50), kGreen);
  EXPECT_EQ(sys.window_rect(wv), (DcRect{80, 40, 250, 140}));
  sys.destroy_window(wv);
  sys.pump();
  EXPECT_EQ(screen(100, 50), kRed);

  // A hidden parent hides its children: they are not painted meanwhile.
  sys.show(wp, false);
  panel.events.clear();
  sys.invalidate(wl);
  sys.pump();
  EXPECT_TRUE(panel.of(EventKind::kPaint).empty());
  sys.show(wp, true);
  sys.pump();
  EXPECT_EQ(panel.of(EventKind::kPaint).size(), 1u);
}

// Each part of the screen comes from the store of the topmost window there (a child over
// two others, a child's own child): the parent's store is not written under its children on
// the way, and holds their pictures over its own only once it is asked for.
TEST_F(ChildWindowTest, ChildrenReachTheScreenFromTheirOwnStoresAndTheParentsStoreOnRequest) {
  constexpr uint32_t kGrey = 0x555555;
  Painter over{kWhite}, inner{kGrey};
  const WindowId wo = sys.create_window(at({50, 20, 80, 40}, platform::kWindowChild, wp), &over);
  const WindowId wi = sys.create_window(at({10, 60, 30, 80}, platform::kWindowChild, wv), &inner);
  ASSERT_NE(wo, 0u);
  ASSERT_NE(wi, 0u);
  sys.show(wo, true);
  sys.show(wi, true);
  sys.invalidate(wp);
  sys.pump();
  const auto painted = parent.of(EventKind::kPaint);
  ASSERT_FALSE(painted.empty());
  const platform::MemorySurface& own = *painted.back().surface;
  // The screen: the overlapping child on top of both, the child's child over its parent.
  const struct {
    int32_t x, y;
    uint32_t shown;
  } kScreen[] = {{10, 50, kBlue}, {100, 50, kGreen}, {55, 30, kWhite}, {79, 39, kWhite}, {49, 30, kBlue},
                 {80, 30, kGreen}, {70, 60, kGrey}, {89, 79, kGrey}, {90, 80, kGreen}};
  for (const auto& c : kScreen) EXPECT_EQ(screen(c.x, c.y), c.shown) << c.x << "," << c.y;
  // No child's picture was copied into the parent's store: it still holds its own colour.
  for (const auto& c : kScreen) EXPECT_EQ(pixel(own, c.x, c.y), kRed) << c.x << "," << c.y;

  // A child painting again is shown once, from its store.
  const uint32_t presents = sys.present_count(wp);
  view.colour = kRed;
  sys.invalidate(wv);
  sys.pump();
  EXPECT_EQ(sys.present_count(wp), presents + 1);
  EXPECT_EQ(screen(100, 50), kRed);
  EXPECT_EQ(screen(70, 60), kGrey);
  EXPECT_EQ(screen(55, 30), kWhite);
  view.colour = kGreen;
  sys.invalidate(wv);
  sys.pump();

  // Asked for, the parent's store holds what the screen shows.
  const platform::MemorySurface& composed = *sys.back_store(wp);
  EXPECT_EQ(&composed, &own);
  for (const auto& c : kScreen) EXPECT_EQ(pixel(composed, c.x, c.y), c.shown) << c.x << "," << c.y;
}

// Shown together, a parent and the children that cover it reach the screen once each part:
// the parent's paint leaves the children's parts to their own paints in the same turn.
TEST(ChildWindowShowTest, EachPartIsShownOnceByTheWindowThatPaintsIt) {
  HeadlessWindowSystem sys;
  Painter parent{kRed}, left{kBlue}, right{kGreen};
  const WindowId wp = sys.create_window(at({0, 0, 100, 50}), &parent);
  const WindowId wl = sys.create_window(at({0, 0, 40, 50}, platform::kWindowChild, wp), &left);
  const WindowId wr = sys.create_window(at({40, 0, 90, 50}, platform::kWindowChild, wp), &right);
  for (WindowId w : {wl, wr, wp}) sys.show(w, true);
  sys.pump();
  // The parent's own strip on the right, then each child: every pixel copied once.
  EXPECT_EQ(sys.present_count(wp), 3u);
  EXPECT_EQ(sys.presented_pixels(wp), 100u * 50u);
  const platform::MemorySurface& screen = *sys.screen_picture(wp);
  EXPECT_EQ(pixel(screen, 10, 10), kBlue);
  EXPECT_EQ(pixel(screen, 60, 40), kGreen);
  EXPECT_EQ(pixel(screen, 95, 40), kRed);
  // Exposed again, the window shows every part at once.
  sys.invalidate(wp);
  sys.pump();
  EXPECT_EQ(sys.present_count(wp), 4u);
  EXPECT_EQ(sys.presented_pixels(wp), 2u * 100u * 50u);
  EXPECT_EQ(pixel(*sys.screen_picture(wp), 10, 10), kBlue);
}

TEST_F(ChildWindowTest, ThePointerGoesToTheChildUnderItAndTheWheelToTheTopLevelWindow) {
  sys.press({120, 50}, MouseButton::kLeft);
  ASSERT_EQ(view.of(EventKind::kButtonDown).size(), 1u);
  EXPECT_EQ(view.of(EventKind::kButtonDown)[0].point, (DcPoint{10, 10}));
  EXPECT_TRUE(parent.of(EventKind::kButtonDown).empty());

  // A captured child receives the pointer outside its area, in its own coordinates.
  const WindowId before = sys.capture(wv);
  sys.move_mouse({60, 50});
  ASSERT_FALSE(view.of(EventKind::kMouseMove).empty());
  EXPECT_EQ(view.of(EventKind::kMouseMove).back().point, (DcPoint{-50, 10}));
  EXPECT_TRUE(panel.of(EventKind::kMouseMove).empty());
  // The wheel goes to the top-level window even while a child holds the capture.
  sys.wheel({60, 50}, 1);
  ASSERT_EQ(parent.of(EventKind::kWheel).size(), 1u);
  EXPECT_EQ(parent.of(EventKind::kWheel)[0].point, (DcPoint{10, 10}));
  EXPECT_TRUE(view.of(EventKind::kWheel).empty());
  sys.release_capture(before);

  // Leaving one child for the other tells the first.
  sys.move_mouse({60, 50});
  sys.track_leave(wl);
  sys.move_mouse({130, 50});
  EXPECT_EQ(panel.of(EventKind::kMouseLeave).size(), 1u);
  EXPECT_FALSE(view.of(EventKind::kMouseMove).empty());

  // Keys reach a child that holds the focus, else the window the back end names.
  sys.set_focus(wp);
  sys.key(platform::kVkLeft, true);
  EXPECT_EQ(parent.of(EventKind::kKeyDown).size(), 1u);
  sys.set_focus(wv);
  sys.key(platform::kVkLeft, true);
  EXPECT_EQ(view.of(EventKind::kKeyDown).size(), 1u);
  EXPECT_EQ(parent.of(EventKind::kKeyDown).size(), 1u);

  // Children follow their parent when it moves.
  sys.move(wp, {0, 0, 200, 100}, false);
  EXPECT_EQ(sys.window_rect(wv), (DcRect{60, 0, 200, 100}));
  sys.press({70, 5}, MouseButton::kRight);
  ASSERT_EQ(view.of(EventKind::kButtonDown).size(), 2u);
  EXPECT_EQ(view.of(EventKind::kButtonDown)[1].point, (DcPoint{10, 5}));
}

TEST_F(ChildWindowTest, ChildrenGoWithTheirParentAndNeedOne) {
  Painter orphan{kWhite};
  EXPECT_EQ(sys.create_window(at({0, 0, 10, 10}, platform::kWindowChild, 9999), &orphan), 0u);
  // Top-level requests on a child do nothing.
  sys.maximize(wv);
  EXPECT_EQ(sys.state(wv), platform::WindowState::kNormal);
  sys.destroy_window(wp);
  EXPECT_FALSE(sys.is_window(wl));
  EXPECT_FALSE(sys.is_window(wv));
  EXPECT_EQ(view.of(EventKind::kDestroy).size(), 1u);
}

}  // namespace

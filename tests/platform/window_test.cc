// test-label: ui
#include "platform/window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/headless_window.h"
#include "platform/timer_service.h"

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

// Records every event; an optional action runs inside the handler.
struct Recorder : platform::WindowHandler {
  std::vector<WindowEvent> events;
  std::function<bool(WindowSystem&, WindowId, WindowEvent&)> action;

  bool on_event(WindowSystem& system, WindowId window, WindowEvent& event) override {
    events.push_back(event);
    return action ? action(system, window, event) : false;
  }
  std::vector<WindowEvent> of(EventKind kind) const {
    std::vector<WindowEvent> out;
    for (const auto& e : events)
      if (e.kind == kind) out.push_back(e);
    return out;
  }
  size_t count(EventKind kind) const { return of(kind).size(); }
};

WindowOptions at(int32_t left, int32_t top, int32_t w, int32_t h, uint32_t flags = 0, WindowId owner = 0) {
  WindowOptions o;
  o.flags = flags;
  o.owner = owner;
  o.rect = {left, top, left + w, top + h};
  return o;
}

uint32_t pixel(const platform::MemorySurface& s, int32_t x, int32_t y) {
  uint32_t v;
  std::memcpy(&v, s.display_row(y) + 4 * x, 4);
  return v & 0x00FFFFFFu;
}

// Fills the dirty area of the back store with one colour (0x00RRGGBB).
bool fill_dirty(const WindowEvent& e, uint32_t colour) {
  if (e.kind != EventKind::kPaint) return false;
  for (int32_t y = e.dirty.top; y < e.dirty.bottom; ++y)
    for (int32_t x = e.dirty.left; x < e.dirty.right; ++x) std::memcpy(e.surface->display_row(y) + 4 * x, &colour, 4);
  return true;
}

class WindowTest : public ::testing::Test {
 protected:
  HeadlessWindowSystem sys;
  Recorder a, b, c;
  WindowId wa = 0, wb = 0, wc = 0;

  void SetUp() override {
    // Three windows side by side, 100 x 80 each.
    wa = sys.create_window(at(0, 0, 100, 80), &a);
    wb = sys.create_window(at(100, 0, 100, 80), &b);
    wc = sys.create_window(at(200, 0, 100, 80), &c);
    for (WindowId w : {wa, wb, wc}) sys.show(w, true);
    sys.pump();
    for (Recorder* r : {&a, &b, &c}) r->events.clear();
  }
};

TEST_F(WindowTest, CreationSendsCreateThenSizeAndTheStoreMatchesTheClientArea) {
  Recorder r;
  const WindowId w = sys.create_window(at(10, 20, 64, 48), &r);
  ASSERT_NE(w, 0u);
  ASSERT_EQ(r.events.size(), 2u);
  EXPECT_EQ(r.events[0].kind, EventKind::kCreate);
  EXPECT_EQ(r.events[1].kind, EventKind::kSize);
  EXPECT_EQ(r.events[1].width, 64);
  EXPECT_EQ(r.events[1].height, 48);
  EXPECT_EQ(sys.back_store(w)->width(), 64);
  EXPECT_EQ(sys.back_store(w)->layout().bits_per_pixel, 32);
  EXPECT_EQ(sys.to_screen(w, {5, 6}), (DcPoint{15, 26}));
  EXPECT_EQ(sys.to_client(w, {15, 26}), (DcPoint{5, 6}));
  // Hidden windows are not painted.
  sys.invalidate(w);
  sys.pump();
  EXPECT_EQ(r.count(EventKind::kPaint), 0u);
  // A resize reaches the handler and the store follows it.
  sys.move(w, {0, 0, 30, 40}, false);
  EXPECT_EQ(r.events.back().kind, EventKind::kSize);
  EXPECT_EQ(sys.back_store(w)->height(), 40);
}

TEST_F(WindowTest, InvalidationsGatherIntoOnePaintThatIsPresented) {
  a.action = [](WindowSystem&, WindowId, WindowEvent& e) { return fill_dirty(e, 0x00336699); };
  const uint32_t presents = sys.present_count(wa);  // showing painted it once
  const DcRect r1{10, 10, 20, 20}, r2{30, 5, 40, 15};
  sys.invalidate(wa, &r1);
  sys.invalidate(wa, &r2, true);
  sys.pump();
  ASSERT_EQ(a.count(EventKind::kPaint), 1u);
  EXPECT_EQ(a.of(EventKind::kPaint)[0].dirty, (DcRect{10, 5, 40, 20}));
  EXPECT_EQ(a.count(EventKind::kEraseBackground), 1u);
  EXPECT_EQ(sys.present_count(wa), presents + 1);
  const platform::MemorySurface* screen = sys.screen_picture(wa);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(pixel(*screen, 35, 10), 0x336699u);
  EXPECT_EQ(pixel(*screen, 35, 10), pixel(*sys.back_store(wa), 35, 10));
  // Nothing dirty, nothing painted; an area outside the window is dropped.
  const DcRect outside{200, 200, 300, 300};
  sys.invalidate(wa, &outside);
  sys.pump();
  EXPECT_EQ(a.count(EventKind::kPaint), 1u);
}

TEST_F(WindowTest, CaptureRoutesInputAndTheHolderBeforeIsRestored) {
  EXPECT_EQ(sys.capture(wa), 0u);
  EXPECT_EQ(sys.capture(wb), wa);  // a press captures, keeping the one before
  sys.press({250, 40});            // over c, but b holds the capture
  ASSERT_EQ(b.count(EventKind::kButtonDown), 1u);
  EXPECT_EQ(b.of(EventKind::kButtonDown)[0].point, (DcPoint{150, 40}));
  EXPECT_EQ(c.count(EventKind::kButtonDown), 0u);

  sys.release_capture(wa);  // the release gives it back
  EXPECT_EQ(sys.captured(), wa);
  sys.move_mouse({250, 10});
  ASSERT_EQ(a.count(EventKind::kMouseMove), 1u);
  EXPECT_EQ(a.of(EventKind::kMouseMove)[0].point, (DcPoint{250, 10}));

  // A holder that has gone ends the capture.
  sys.destroy_window(wb);
  sys.release_capture(wb);
  EXPECT_EQ(sys.captured(), 0u);
  sys.move_mouse({250, 11});
  EXPECT_EQ(c.count(EventKind::kMouseMove), 1u);
  // Destroying the holder ends its capture too.
  sys.capture(wc);
  sys.destroy_window(wc);
  EXPECT_EQ(sys.captured(), 0u);
}

// The window pressed holds the pointer while the back end reports a button held: moves and
// releases over other windows or over none reach it in its own coordinates, and so does a
// second button's press; the wheel still goes to the window under the pointer. The last
// button's release ends the hold.
TEST_F(WindowTest, TheWindowPressedHoldsThePointerUntilItsLastButtonIsUp) {
  constexpr uint32_t kL = platform::kKeyLeftButton, kR = platform::kKeyRightButton;
  sys.press({50, 40}, MouseButton::kLeft, 1, kL);
  sys.move_mouse({150, 40}, kL);   // over b
  sys.move_mouse({400, 300}, kL);  // over no window
  sys.wheel({150, 40}, 1, kL);
  sys.press({250, 40}, MouseButton::kRight, 1, kL | kR);  // over c
  sys.release({250, 40}, MouseButton::kRight, kL);
  sys.release({150, 40}, MouseButton::kLeft, 0);
  ASSERT_EQ(a.count(EventKind::kMouseMove), 2u);
  EXPECT_EQ(a.of(EventKind::kMouseMove)[0].point, (DcPoint{150, 40}));
  EXPECT_EQ(a.of(EventKind::kMouseMove)[1].point, (DcPoint{400, 300}));
  EXPECT_EQ(a.count(EventKind::kButtonDown), 2u);
  ASSERT_EQ(a.count(EventKind::kButtonUp), 2u);
  EXPECT_EQ(a.of(EventKind::kButtonUp)[1].point, (DcPoint{150, 40}));
  EXPECT_EQ(a.count(EventKind::kWheel), 0u);
  EXPECT_EQ(b.count(EventKind::kWheel), 1u);
  for (const Recorder* r : {&b, &c})
    for (EventKind k : {EventKind::kMouseMove, EventKind::kButtonDown, EventKind::kButtonUp}) EXPECT_EQ(r->count(k), 0u);
  EXPECT_EQ(sys.captured(), 0u);  // a hold is no capture a window took
  sys.move_mouse({150, 41});
  EXPECT_EQ(b.count(EventKind::kMouseMove), 1u);
  // A move that reports no button held ends a hold whose release never came.
  sys.press({50, 40}, MouseButton::kLeft, 1, kL);
  sys.move_mouse({150, 42});
  EXPECT_EQ(b.count(EventKind::kMouseMove), 2u);
}

// What comes before the hold or ends it: a capture taken during the press holds the pointer
// until it is given up, and the pressed window holds it again after; a hold ends with its
// window, and a modal dialog opened by the press takes the moves over it at once.
TEST_F(WindowTest, ACaptureOverridesTheHoldAndAHoldEndsWithItsWindowOrAModalLoop) {
  constexpr uint32_t kL = platform::kKeyLeftButton;
  WindowId previous = 0;
  a.action = [&](WindowSystem& s, WindowId, WindowEvent& e) {
    if (e.kind == EventKind::kButtonDown) previous = s.capture(wc);
    return false;
  };
  sys.press({50, 40}, MouseButton::kLeft, 1, kL);
  sys.move_mouse({150, 40}, kL);
  EXPECT_EQ(c.count(EventKind::kMouseMove), 1u);
  sys.release_capture(previous);
  sys.move_mouse({150, 41}, kL);
  EXPECT_EQ(a.count(EventKind::kMouseMove), 1u);
  EXPECT_EQ(b.count(EventKind::kMouseMove), 0u);
  sys.release({150, 41});
  EXPECT_EQ(a.count(EventKind::kButtonUp), 1u);

  // The holder destroyed: the pointer is the window's under it again.
  a.action = nullptr;
  sys.press({50, 40}, MouseButton::kLeft, 1, kL);
  sys.destroy_window(wa);
  sys.move_mouse({150, 42}, kL);
  EXPECT_EQ(b.count(EventKind::kMouseMove), 1u);
  sys.release({150, 42});

  // A press on b that opens a modal dialog: the moves and the release over the dialog are
  // the dialog's.
  Recorder dlg;
  const WindowId d = sys.create_window(at(120, 100, 60, 40, platform::kWindowDialog), &dlg);
  b.action = [&](WindowSystem& s, WindowId, WindowEvent& e) {
    if (e.kind == EventKind::kButtonDown) s.run_modal(d, wb);
    return false;
  };
  sys.script([&] {
    sys.move_mouse({130, 110}, kL);
    sys.release({130, 110});
    sys.end_modal(1);
  });
  sys.press({150, 40}, MouseButton::kLeft, 1, kL);
  EXPECT_EQ(dlg.count(EventKind::kMouseMove), 1u);
  EXPECT_EQ(dlg.count(EventKind::kButtonUp), 1u);
  EXPECT_EQ(sys.script_left(), 0u);
}

TEST_F(WindowTest, PressesDoubleClicksAndWheel) {
  Recorder d;
  const WindowId wd = sys.create_window(at(0, 100, 100, 50, platform::kWindowDoubleClicks), &d);
  sys.show(wd, true);
  d.events.clear();
  sys.press({10, 110}, MouseButton::kLeft, 1, platform::kKeyLeftButton);
  sys.release({10, 110});
  sys.press({10, 110}, MouseButton::kLeft, 2, platform::kKeyLeftButton);
  sys.press({10, 10}, MouseButton::kLeft, 2);  // a has no double clicks: a second press stays a press
  sys.wheel({10, 120}, -2);
  std::vector<EventKind> kinds;
  for (const auto& e : d.events)
    if (e.kind != EventKind::kMouseMove) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<EventKind>{EventKind::kButtonDown, EventKind::kButtonUp, EventKind::kDoubleClick,
                                           EventKind::kWheel}));
  EXPECT_EQ(d.of(EventKind::kButtonDown)[0].point, (DcPoint{10, 10}));
  EXPECT_EQ(d.of(EventKind::kButtonDown)[0].keys, platform::kKeyLeftButton);
  EXPECT_EQ(d.of(EventKind::kWheel)[0].wheel_delta, -240);
  EXPECT_EQ(a.count(EventKind::kButtonDown), 1u);
  EXPECT_EQ(a.count(EventKind::kDoubleClick), 0u);
}

TEST_F(WindowTest, LeaveIsReportedOncePerRequest) {
  sys.move_mouse({50, 40});
  sys.track_leave(wa);
  sys.move_mouse({60, 40});  // still inside
  EXPECT_EQ(a.count(EventKind::kMouseLeave), 0u);
  sys.move_mouse({150, 40});
  ASSERT_EQ(a.count(EventKind::kMouseLeave), 1u);
  EXPECT_EQ(a.of(EventKind::kMouseLeave)[0].point, (DcPoint{150, 40}));
  sys.move_mouse({50, 40});
  sys.move_mouse({150, 40});  // not asked again: no second leave
  EXPECT_EQ(a.count(EventKind::kMouseLeave), 1u);
  // Asked while the pointer is elsewhere: reported at the next turn.
  sys.track_leave(wc);
  EXPECT_EQ(c.count(EventKind::kMouseLeave), 0u);
  sys.pump();
  EXPECT_EQ(c.count(EventKind::kMouseLeave), 1u);
  // Leaving every window.
  sys.track_leave(wb);
  sys.mouse_out();
  EXPECT_EQ(b.count(EventKind::kMouseLeave), 1u);
}

TEST_F(WindowTest, FocusLossAndCloseAndEscape) {
  sys.set_focus(wa);
  sys.set_focus(wb);
  EXPECT_EQ(a.count(EventKind::kKillFocus), 1u);
  sys.press_escape();
  EXPECT_EQ(b.count(EventKind::kCancel), 1u);
  sys.focus_elsewhere();
  EXPECT_EQ(b.count(EventKind::kKillFocus), 1u);
  EXPECT_EQ(sys.focus(), 0u);
  // A handled close keeps the window; an unhandled one destroys it.
  a.action = [](WindowSystem&, WindowId, WindowEvent& e) { return e.kind == EventKind::kClose; };
  sys.close(wa);
  EXPECT_TRUE(sys.is_window(wa));
  sys.close(wc);
  EXPECT_FALSE(sys.is_window(wc));
  EXPECT_EQ(c.count(EventKind::kDestroy), 1u);
}

TEST_F(WindowTest, AWindowDestroysItselfInItsHandler) {
  // Like the splitter bar: the release reports and destroys the window, then the handler
  // still reads its own window's data before returning.
  Recorder bar;
  int32_t store_width_after = -1;
  bar.action = [&](WindowSystem& s, WindowId self, WindowEvent& e) {
    if (e.kind != EventKind::kButtonUp) return false;
    platform::MemorySurface* store = s.back_store(self);
    s.destroy_window(self);
    EXPECT_FALSE(s.is_window(self));
    store_width_after = store->width();  // the record lives until the handler returns
    return true;
  };
  const WindowId w = sys.create_window(at(0, 200, 8, 100, platform::kWindowPopup | platform::kWindowLayered), &bar);
  sys.show(w, true);
  sys.set_opacity(w, 127);
  EXPECT_EQ(sys.opacity(w), 127);
  sys.capture(w);
  sys.release({4, 250});
  EXPECT_EQ(store_width_after, 8);
  EXPECT_FALSE(sys.is_window(w));
  EXPECT_EQ(bar.count(EventKind::kDestroy), 1u);
  EXPECT_EQ(sys.captured(), 0u);
  // A late message to the gone window does nothing.
  const size_t seen = bar.events.size();
  sys.release({4, 250});
  sys.invalidate(w);
  sys.destroy_window(w);
  sys.pump();
  EXPECT_EQ(bar.events.size(), seen);
  EXPECT_EQ(sys.back_store(w), nullptr);
}

TEST_F(WindowTest, DestroyingAnOwnerDestroysItsPopups) {
  Recorder p;
  // A handler that destroys its window again when told it is being destroyed.
  p.action = [](WindowSystem& s, WindowId self, WindowEvent& e) {
    if (e.kind == EventKind::kDestroy) s.destroy_window(self);
    return false;
  };
  const WindowId popup = sys.create_window(at(10, 10, 20, 20, platform::kWindowPopup, wa), &p);
  sys.destroy_window(wa);
  EXPECT_FALSE(sys.is_window(popup));
  EXPECT_EQ(p.count(EventKind::kDestroy), 1u);
}

TEST_F(WindowTest, TimersFireByTheManualClockInDueOrderWithOneTickEach) {
  static std::vector<std::pair<platform::TimerId, uint32_t>> ticks;
  ticks.clear();
  auto proc = [](platform::TimerId id, uint32_t tick) { ticks.emplace_back(id, tick); };
  const platform::TimerId slow = platform::timer_service().set_timer(50, proc);
  const platform::TimerId fast = platform::timer_service().set_timer(30, proc);
  sys.advance(29);
  EXPECT_TRUE(ticks.empty());
  sys.advance(1);
  ASSERT_EQ(ticks.size(), 1u);
  EXPECT_EQ(ticks[0].first, fast);
  // Kept away for 500 ms: each timer ticks once, the one due first first.
  ticks.clear();
  sys.advance(500);
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_EQ(ticks[0].first, slow);  // due at 50, before fast's 60
  EXPECT_EQ(ticks[1].first, fast);
  EXPECT_EQ(ticks[0].second, ticks[1].second);
  platform::timer_service().kill_timer(slow);
  platform::timer_service().kill_timer(fast);
}

TEST_F(WindowTest, ModalLoopReturnsItsCodeAndDropsInputToOtherWindows) {
  Recorder dlg;
  dlg.action = [](WindowSystem& s, WindowId, WindowEvent& e) {
    if (e.kind == EventKind::kCancel) s.end_modal(2);
    return false;
  };
  const WindowId d = sys.create_window(at(20, 20, 60, 40, platform::kWindowDialog), &dlg);
  sys.script([&] { sys.click({250, 40}); });  // on c: dropped while the dialog runs
  sys.script([&] { sys.click({30, 30}); });   // on the dialog
  sys.script([&] { sys.press_escape(); });
  sys.script([&] { ADD_FAILURE() << "the loop should have ended"; });
  EXPECT_EQ(sys.run_modal(d, wa), 2);
  EXPECT_EQ(sys.script_left(), 1u);
  EXPECT_EQ(dlg.count(EventKind::kInitDialog), 1u);
  EXPECT_EQ(dlg.count(EventKind::kButtonDown), 1u);
  EXPECT_EQ(c.count(EventKind::kButtonDown), 0u);
  EXPECT_FALSE(sys.is_window(d));  // the loop's end destroys the dialog
  EXPECT_EQ(sys.focus(), wa);
  EXPECT_EQ(sys.modal_depth(), 0u);
  // Afterwards input flows again.
  sys.click({250, 40});
  EXPECT_EQ(c.count(EventKind::kButtonDown), 1u);
}

// A dialog whose set-up or whose handler throws: the loop's entry and the dialog go, the
// exception reaches the caller, and input reaches the other windows again.
TEST_F(WindowTest, AThrowingDialogLeavesNoModalEntryBehind) {
  struct Case {
    const char* name;
    EventKind throws_on;
  };
  const Case cases[] = {{"set-up", EventKind::kInitDialog}, {"inside the loop", EventKind::kButtonDown}};
  for (const Case& k : cases) {
    Recorder dlg;
    dlg.action = [&](WindowSystem&, WindowId, WindowEvent& e) -> bool {
      if (e.kind == k.throws_on) throw std::runtime_error("no picture");
      return false;
    };
    const WindowId d = sys.create_window(at(20, 20, 60, 40, platform::kWindowDialog), &dlg);
    if (k.throws_on == EventKind::kButtonDown) sys.script([&] { sys.click({30, 30}); });  // on the dialog
    EXPECT_THROW(sys.run_modal(d, wa), std::runtime_error) << k.name;
    EXPECT_EQ(sys.modal_depth(), 0u) << k.name;
    EXPECT_FALSE(sys.is_window(d)) << k.name;
    EXPECT_EQ(sys.focus(), wa) << k.name;
    EXPECT_EQ(sys.script_left(), 0u) << k.name;
    const size_t before = c.count(EventKind::kButtonDown);
    sys.click({250, 40});
    EXPECT_EQ(c.count(EventKind::kButtonDown), before + 1) << k.name;
  }
}

TEST_F(WindowTest, NestedModalLoopsEndInnermostFirst) {
  Recorder outer, inner;
  const WindowId d1 = sys.create_window(at(20, 20, 60, 40, platform::kWindowDialog), &outer);
  WindowId d2 = 0;
  int32_t inner_code = 0;
  sys.script([&] {
    d2 = sys.create_window(at(30, 30, 40, 20, platform::kWindowDialog), &inner);
    sys.script([&] {
      sys.click({25, 25});  // on the outer dialog: dropped, the inner one runs
      EXPECT_TRUE(sys.end_modal(9));
    });
    inner_code = sys.run_modal(d2, d1);
    EXPECT_EQ(sys.modal_depth(), 1u);
    sys.end_modal(4);
  });
  EXPECT_EQ(sys.run_modal(d1, wa), 4);
  EXPECT_EQ(inner_code, 9);
  EXPECT_EQ(outer.count(EventKind::kButtonDown), 0u);
  EXPECT_FALSE(sys.end_modal(1));  // no loop left
  // A loop whose script runs out ends instead of hanging.
  const WindowId d3 = sys.create_window(at(20, 20, 60, 40, platform::kWindowDialog), &outer);
  EXPECT_EQ(sys.run_modal(d3, wa), platform::kModalAborted);
  // A dialog that destroys itself ends its loop.
  Recorder self_ending;
  self_ending.action = [](WindowSystem& s, WindowId self, WindowEvent& e) {
    if (e.kind == EventKind::kCancel) s.destroy_window(self);
    return false;
  };
  const WindowId d4 = sys.create_window(at(20, 20, 60, 40, platform::kWindowDialog), &self_ending);
  sys.script([&] { sys.press_escape(); });
  sys.script([&] { ADD_FAILURE() << "the loop should have ended"; });
  EXPECT_EQ(sys.run_modal(d4, wa), platform::kModalAborted);
}

// A request to end the run holds in every loop until the next run starts. A box opened by
// a task posted before the request, in the same turn, is ended by it: the request waits in
// the queue the box's own loop reads, not behind the box. A box opened after the run has
// ended ends at once, without a turn; the next run starts afresh.
TEST_F(WindowTest, ARequestToEndTheRunEndsEveryModalLoopUntilTheNextRun) {
  Recorder dlg;
  const WindowId d = sys.create_window(at(20, 20, 60, 40, platform::kWindowDialog), &dlg);
  int32_t box_code = 0;
  size_t depth_at_request = 99;
  sys.post([&] { box_code = sys.run_modal(d, wa); });
  sys.post([&] {
    depth_at_request = sys.modal_depth();
    sys.quit(7);
  });
  for (int i = 0; i < 3; ++i) sys.script([] {});  // no one answers the box
  EXPECT_EQ(sys.run(), 7);
  EXPECT_EQ(depth_at_request, 1u);  // run by the box's loop
  EXPECT_EQ(box_code, platform::kModalAborted);
  EXPECT_EQ(sys.script_left(), 3u);
  EXPECT_FALSE(sys.is_window(d));

  // On the way out, after the run: a box ends at once.
  const WindowId late = sys.create_window(at(20, 20, 60, 40, platform::kWindowDialog), &dlg);
  EXPECT_EQ(sys.run_modal(late, wa), platform::kModalAborted);
  EXPECT_EQ(sys.script_left(), 3u);
  EXPECT_FALSE(sys.is_window(late));
  EXPECT_EQ(sys.modal_depth(), 0u);
  sys.clear_script();

  // The next run's box waits for its answer.
  sys.post([&] {
    const WindowId next = sys.create_window(at(20, 20, 60, 40, platform::kWindowDialog), &dlg);
    sys.script([&] { sys.end_modal(5); });
    box_code = sys.run_modal(next, wa);
    sys.quit(0);
  });
  EXPECT_EQ(sys.run(), 0);
  EXPECT_EQ(box_code, 5);
}

TEST_F(WindowTest, TooltipsShowAfterTheHoverDelayWithinTheirMaximumWidth) {
  const std::u16string long_text(100, u'x');
  sys.add_tool(wa, 1, {10, 10, 30, 30}, u"Close");
  sys.add_tool(wa, 2, {50, 10, 90, 30}, long_text);
  sys.add_tool(wa, 1, {10, 10, 30, 30}, u"Close window");  // same id: replaced
  EXPECT_EQ(sys.tool_count(wa), 2u);
  sys.set_tooltip_max_width(wa, 300);

  sys.move_mouse({15, 15});
  sys.advance(platform::kTooltipDelay - 1);
  EXPECT_FALSE(sys.shown_tooltip());
  sys.move_mouse({16, 15});  // moving within the tool does not restart the wait
  sys.advance(1);
  auto tip = sys.shown_tooltip();
  ASSERT_TRUE(tip);
  EXPECT_EQ(tip->tool, 1);
  EXPECT_EQ(tip->text, u"Close window");
  EXPECT_TRUE(sys.is_visible(tip->popup));
  EXPECT_EQ(sys.owner(tip->popup), wa);
  EXPECT_GT(sys.window_rect(tip->popup).top, 15);  // below the pointer
  EXPECT_EQ(sys.present_count(tip->popup), 1u);     // painted by the layer

  // Another tool: the tip goes, the new one waits its delay, then shows no wider than 300.
  sys.move_mouse({60, 15});
  EXPECT_FALSE(sys.shown_tooltip());
  EXPECT_FALSE(sys.is_window(tip->popup));
  sys.advance(platform::kTooltipDelay);
  tip = sys.shown_tooltip();
  ASSERT_TRUE(tip);
  EXPECT_EQ(tip->tool, 2);
  EXPECT_EQ(tip->max_width, 300);
  const DcRect r = sys.window_rect(tip->popup);
  EXPECT_LE(r.right - r.left, 300);
  EXPECT_GT(r.bottom - r.top, 20);  // wrapped onto several lines

  // Removing the shown tool hides it; a press hides a tip too.
  sys.remove_tool(wa, 2);
  EXPECT_FALSE(sys.shown_tooltip());
  EXPECT_EQ(sys.tool_count(wa), 1u);
  sys.move_mouse({15, 15});
  sys.advance(platform::kTooltipDelay);
  ASSERT_TRUE(sys.shown_tooltip());
  sys.press({15, 15});
  EXPECT_FALSE(sys.shown_tooltip());
  // Deactivated tips never show; leaving the window cancels a pending one.
  sys.activate_tooltips(wa, false);
  sys.move_mouse({60, 60});
  sys.move_mouse({15, 16});
  sys.advance(platform::kTooltipDelay);
  EXPECT_FALSE(sys.shown_tooltip());
  sys.activate_tooltips(wa, true);
  sys.move_mouse({60, 60});
  sys.move_mouse({15, 16});
  sys.move_mouse({150, 16});
  sys.advance(platform::kTooltipDelay);
  EXPECT_FALSE(sys.shown_tooltip());
}

// The three windows fill a screen of 300 x 80; each is one tool. "Close window" makes a
// tip of 92 x 24 (7 pixels a character and 4 of padding): below and right of the pointer
// where there is room, else left of it or above it, never off the screen.
TEST_F(WindowTest, TooltipsOpenLeftOfOrAboveThePointerAtTheScreensRightAndBottomEdges) {
  sys.set_screen_area({0, 0, 300, 80});
  const std::u16string wide(60, u'w');  // 428 pixels: wider than the screen
  struct Case {
    const char* what;
    DcPoint pointer;
    bool wide_text;
    DcRect tip;
  } cases[] = {
      {"middle", {150, 10}, false, {150, 30, 242, 54}},
      {"top left corner", {1, 1}, false, {1, 21, 93, 45}},
      {"right edge", {295, 10}, false, {203, 30, 295, 54}},
      {"bottom edge", {150, 70}, false, {150, 46, 242, 70}},
      {"bottom right corner", {299, 79}, false, {207, 55, 299, 79}},
      {"left edge near the bottom", {0, 79}, false, {0, 55, 92, 79}},
      {"wider than the screen", {150, 10}, true, {0, 30, 428, 54}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (WindowId w : {wa, wb, wc}) sys.add_tool(w, 1, {0, 0, 100, 80}, c.wide_text ? wide : u"Close window");
    sys.move_mouse({150, 150});  // off every window: no tool
    sys.move_mouse(c.pointer);
    sys.advance(platform::kTooltipDelay);
    const auto tip = sys.shown_tooltip();
    ASSERT_TRUE(tip);
    const DcRect r = sys.window_rect(tip->popup);
    EXPECT_EQ(r, c.tip) << r.left << "," << r.top << " " << r.right << "," << r.bottom;
  }
  // The same rule on any screen: the tip never runs past the right or bottom edge.
  EXPECT_EQ(platform::place_tooltip({1270, 700}, {72, 24}, {0, 0, 1280, 800}), (DcRect{1198, 720, 1270, 744}));
  EXPECT_EQ(platform::place_tooltip({1270, 790}, {72, 24}, {0, 0, 1280, 800}), (DcRect{1198, 766, 1270, 790}));
  EXPECT_EQ(platform::place_tooltip({2000, 100}, {72, 24}, {1280, 0, 2560, 1024}), (DcRect{2000, 120, 2072, 144}));
}

// A window kept within the work area moves, never shrinks; one larger than the area keeps
// its top-left corner (its title) inside.
TEST(WindowPlacement, KeepWithinMovesARectangleInsideTheArea) {
  const DcRect area{0, 0, 1280, 760};  // a 40-pixel task bar below
  const struct {
    const char* what;
    DcRect rect, kept;
  } cases[] = {
      {"inside", {100, 100, 500, 400}, {100, 100, 500, 400}},
      {"over the bottom edge", {300, 600, 700, 824}, {300, 536, 700, 760}},
      {"over the right edge", {1100, 10, 1400, 110}, {980, 10, 1280, 110}},
      {"over the top left corner", {-50, -20, 250, 180}, {0, 0, 300, 200}},
      {"wholly below the area", {10, 900, 410, 1100}, {10, 560, 410, 760}},
      {"higher than the area", {10, 100, 410, 1000}, {10, 0, 410, 900}},
      {"wider than the area, off the left", {-300, 10, 1500, 110}, {0, 10, 1800, 110}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(platform::keep_within(c.rect, area), c.kept);
  }
  // Far-off coordinates do not overflow.
  EXPECT_EQ(platform::keep_within({INT32_MAX - 10, INT32_MAX - 10, INT32_MAX, INT32_MAX}, area),
            (DcRect{1270, 750, 1280, 760}));
}

// A drop-down list below its button where it fits, above it where it does not, and on the
// roomier side cut to the room when it fits on neither; never wider than the area.
TEST(WindowPlacement, ADropDownOpensBelowOrAboveItsButtonAndNeverRunsOffTheArea) {
  const DcRect area{0, 0, 1280, 760};
  const struct {
    const char* what;
    DcRect button;
    DcPoint size;
    DcRect placed;
  } cases[] = {
      {"room below", {100, 100, 260, 124}, {160, 84}, {100, 124, 260, 208}},
      {"just fits below", {100, 676, 260, 700}, {160, 60}, {100, 700, 260, 760}},
      {"no room below", {100, 700, 260, 724}, {160, 84}, {100, 616, 260, 700}},
      {"fits on neither side, more room below", {100, 300, 260, 324}, {160, 1000}, {100, 324, 260, 760}},
      {"fits on neither side, more room above", {100, 500, 260, 524}, {160, 1000}, {100, 0, 260, 500}},
      {"at the right edge", {1200, 100, 1270, 124}, {160, 84}, {1120, 124, 1280, 208}},
      {"wider than the area", {100, 100, 260, 124}, {2000, 84}, {0, 124, 1280, 208}},
      {"button below the area", {100, 800, 260, 824}, {160, 84}, {100, 676, 260, 760}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(platform::place_drop_down(c.button, c.size, area), c.placed);
  }
}

// The headless screen's work area: the whole screen unless a test gives it a task bar, and a
// pop-up's area is the part of the work area on the screen that shows it.
TEST_F(WindowTest, ThePopupAreaIsTheWorkAreaOnTheScreen) {
  EXPECT_EQ(sys.popup_area({10, 10}), sys.screen_area({10, 10}));
  sys.set_screen_area({0, 0, 1280, 800});
  sys.set_work_area({0, 0, 1280, 760});
  EXPECT_EQ(sys.popup_area({10, 790}), (DcRect{0, 0, 1280, 760}));
  sys.set_work_area({2000, 0, 3000, 700});  // on another screen: this one is used whole
  EXPECT_EQ(sys.popup_area({10, 10}), (DcRect{0, 0, 1280, 800}));
}

TEST_F(WindowTest, TheDialogTooltipStaysUsableWhileItsDialogRunsModally) {
  Recorder dlg;
  const WindowId d = sys.create_window(at(20, 20, 60, 40, platform::kWindowDialog), &dlg);
  sys.add_tool(d, 0, {0, 0, 20, 20}, u"Close");
  sys.script([&] { sys.move_mouse({25, 25}); });
  sys.script([&] { sys.advance(platform::kTooltipDelay); });
  sys.script([&] {
    EXPECT_TRUE(sys.shown_tooltip());
    sys.end_modal(0);
  });
  EXPECT_EQ(sys.run_modal(d, wa), 0);
  EXPECT_FALSE(sys.shown_tooltip());  // gone with its dialog
}

}  // namespace

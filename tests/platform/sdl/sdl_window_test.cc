// test-label: ui
// The SDL back end under SDL's offscreen video driver, which needs no display: windows,
// window surfaces and tooltip pop-ups exist there and pushed events are delivered, while
// mouse capture, opacity and the DPI query answer errors that the layer must tolerate; keys
// for a window reach the pop-up or menu of it that has our focus.
#include "platform/sdl/sdl_window_system.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/sdl/sdl_library.h"
#include "platform/surface.h"
#include "platform/tick.h"

namespace {

using platform::DcPoint;
using platform::EventKind;
using platform::WindowEvent;
using platform::WindowId;
using platform::WindowSystem;

struct Recorder : platform::WindowHandler {
  std::vector<WindowEvent> events;
  int paints = 0;
  bool on_event(WindowSystem&, WindowId, WindowEvent& e) override {
    if (e.kind == EventKind::kPaint) {
      ++paints;
      // A known picture: red from x, green from y, blue constant.
      for (int32_t y = e.dirty.top; y < e.dirty.bottom; ++y)
        for (int32_t x = e.dirty.left; x < e.dirty.right; ++x) {
          const uint8_t px[4] = {0x40, static_cast<uint8_t>(y * 5), static_cast<uint8_t>(x * 3), 0xFF};
          std::memcpy(e.surface->display_row(y) + 4 * x, px, 4);
        }
      return true;
    }
    if (e.kind != EventKind::kMouseMove) events.push_back(e);
    return false;
  }
};

class SdlWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("SDL_VIDEODRIVER", "offscreen", 1); }

  void SetUp() override { sys = std::make_unique<platform::SdlWindowSystem>(); }
  void TearDown() override { sys.reset(); }

  // Turns the loop until `done` holds (at most about five seconds).
  bool pump_until(const std::function<bool()>& done) {
    for (int i = 0; i < 100 && !done(); ++i) sys->pump_events(50);
    return done();
  }

  std::unique_ptr<platform::SdlWindowSystem> sys;
};

TEST_F(SdlWindowTest, AWindowShowsItsBackStore) {
  Recorder r;
  platform::WindowOptions o;
  o.flags = platform::kWindowDoubleClicks;
  o.rect = {40, 30, 40 + 64, 30 + 48};
  o.title = u"Trelmoss \u2013 smoke";
  const WindowId w = sys->create_window(o, &r);
  ASSERT_NE(w, 0u);
  sys->show(w, true);
  ASSERT_TRUE(pump_until([&] { return r.paints > 0; }));

  SDL_Surface* surface = SDL_GetWindowSurface(sys->sdl_window(w));
  ASSERT_NE(surface, nullptr);
  ASSERT_GE(surface->w, 64);
  ASSERT_GE(surface->h, 48);
  const platform::MemorySurface& store = *sys->back_store(w);
  int mismatches = 0;
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      uint32_t value = 0;
      std::memcpy(&value, static_cast<uint8_t*>(surface->pixels) + y * surface->pitch + x * surface->format->BytesPerPixel,
                  surface->format->BytesPerPixel);
      uint8_t red, green, blue;
      SDL_GetRGB(value, surface->format, &red, &green, &blue);
      const uint8_t* want = store.display_row(y) + 4 * x;
      if (red != want[2] || green != want[1] || blue != want[0]) ++mismatches;
    }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(platform::screen_pixel_layout().bits_per_pixel, 32);
  EXPECT_GT(platform::screen_dpi(), 0);
}

// This program links SDL2 and the back end opens it at run time: both reach the same
// library, so windows and events the one makes the other sees.
TEST_F(SdlWindowTest, TheBackEndOpensTheSdlTheProgramLinks) {
  const platform::SdlLibrary& sdl = platform::sdl_library();
  EXPECT_EQ(sdl.SDL_CreateWindow, &::SDL_CreateWindow);
  EXPECT_EQ(sdl.SDL_PushEvent, &::SDL_PushEvent);
  EXPECT_EQ(sdl.SDL_WaitEventTimeout, &::SDL_WaitEventTimeout);
}

TEST_F(SdlWindowTest, InjectedPressesArriveAsPressReleaseDoubleClickAndWheel) {
  Recorder r;
  platform::WindowOptions o;
  o.flags = platform::kWindowDoubleClicks;
  o.rect = {0, 0, 80, 60};
  const WindowId w = sys->create_window(o, &r);
  sys->show(w, true);
  pump_until([&] { return r.paints > 0; });
  r.events.clear();
  const uint32_t id = SDL_GetWindowID(sys->sdl_window(w));

  auto push_button = [&](uint32_t type, uint8_t clicks) {
    SDL_Event e{};
    e.type = type;
    e.button.windowID = id;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = clicks;
    e.button.x = 10;
    e.button.y = 12;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  };
  push_button(SDL_MOUSEBUTTONDOWN, 1);
  push_button(SDL_MOUSEBUTTONUP, 1);
  push_button(SDL_MOUSEBUTTONDOWN, 2);
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.windowID = id;
  wheel.wheel.y = 1;
  wheel.wheel.mouseX = 20;
  wheel.wheel.mouseY = 25;
  wheel.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  ASSERT_EQ(SDL_PushEvent(&wheel), 1);

  std::vector<WindowEvent> input;
  ASSERT_TRUE(pump_until([&] {
    input.clear();
    for (const auto& e : r.events)
      if (e.kind == EventKind::kButtonDown || e.kind == EventKind::kButtonUp || e.kind == EventKind::kDoubleClick ||
          e.kind == EventKind::kWheel)
        input.push_back(e);
    return input.size() >= 4;
  }));
  ASSERT_EQ(input.size(), 4u);
  EXPECT_EQ(input[0].kind, EventKind::kButtonDown);
  EXPECT_EQ(input[0].point, (DcPoint{10, 12}));
  EXPECT_EQ(input[0].keys & platform::kKeyLeftButton, platform::kKeyLeftButton);
  EXPECT_EQ(input[1].kind, EventKind::kButtonUp);
  EXPECT_EQ(input[2].kind, EventKind::kDoubleClick);
  EXPECT_EQ(input[3].kind, EventKind::kWheel);
  EXPECT_EQ(input[3].wheel_delta, 120);
  EXPECT_EQ(input[3].point, (DcPoint{20, 25}));
}

TEST_F(SdlWindowTest, PopupsCaptureOpacityAndCrossThreadInvalidation) {
  Recorder owner_handler, tip_handler;
  platform::WindowOptions o;
  o.rect = {0, 0, 100, 100};
  const WindowId owner = sys->create_window(o, &owner_handler);
  platform::WindowOptions tip;
  tip.flags = platform::kWindowPopup | platform::kWindowTooltip | platform::kWindowTopmost;
  tip.owner = owner;
  tip.rect = {10, 10, 60, 30};
  const WindowId popup = sys->create_window(tip, &tip_handler);
  ASSERT_NE(popup, 0u);
  sys->show(owner, true);
  sys->show(popup, true);
  // Unsupported here: answered with errors inside, kept by the layer.
  sys->set_opacity(popup, 127);
  EXPECT_EQ(sys->opacity(popup), 127);
  EXPECT_EQ(sys->capture(owner), 0u);
  sys->release_capture();
  ASSERT_TRUE(pump_until([&] { return owner_handler.paints > 0 && tip_handler.paints > 0; }));

  // An invalidation from another thread wakes the waiting loop.
  const int before = owner_handler.paints;
  std::thread render([&] {
    const platform::DcRect tile{0, 0, 10, 10};
    sys->invalidate(owner, &tile);
  });
  render.join();
  EXPECT_TRUE(pump_until([&] { return owner_handler.paints > before; }));
  sys->destroy_window(owner);
  EXPECT_FALSE(sys->is_window(popup));
  EXPECT_EQ(sys->sdl_window(popup), nullptr);
}

// The display reports keys for the window it made active, which need not be the pop-up
// that holds our focus (a drop-down list, a menu: pop-up windows the display does not
// activate). Keys and Escape's cancel for the owner reach the focused pop-up, and a menu's
// keys reach the menu, as on the headless back end.
TEST_F(SdlWindowTest, KeysForTheOwnerReachItsFocusedPopupAndTheMenu) {
  Recorder owner_handler, popup_handler;
  platform::WindowOptions o;
  o.rect = {0, 0, 120, 100};
  const WindowId owner = sys->create_window(o, &owner_handler);
  platform::WindowOptions list;
  list.flags = platform::kWindowPopup;
  list.owner = owner;
  list.rect = {10, 30, 90, 80};
  const WindowId popup = sys->create_window(list, &popup_handler);
  ASSERT_NE(popup, 0u);
  sys->show(owner, true);
  sys->show(popup, true);
  sys->set_focus(popup);
  ASSERT_TRUE(pump_until([&] { return owner_handler.paints > 0 && popup_handler.paints > 0; }));
  owner_handler.events.clear();
  popup_handler.events.clear();
  const uint32_t owner_id = SDL_GetWindowID(sys->sdl_window(owner));
  auto push_key = [&](SDL_Keycode key) {
    for (const uint32_t type : {SDL_KEYDOWN, SDL_KEYUP}) {
      SDL_Event e{};
      e.type = type;
      e.key.windowID = owner_id;
      e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
      e.key.keysym.sym = key;
      ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
  };
  auto keys_of = [](const Recorder& r) {
    std::vector<EventKind> kinds;
    for (const WindowEvent& e : r.events)
      if (e.kind == EventKind::kKeyDown || e.kind == EventKind::kCancel) kinds.push_back(e.kind);
    return kinds;
  };
  push_key(SDLK_DOWN);
  push_key(SDLK_ESCAPE);
  ASSERT_TRUE(pump_until([&] { return keys_of(popup_handler).size() >= 3; }));
  EXPECT_EQ(keys_of(popup_handler),
            (std::vector<EventKind>{EventKind::kKeyDown, EventKind::kKeyDown, EventKind::kCancel}));
  EXPECT_TRUE(keys_of(owner_handler).empty());

  // The own-drawn menu (this back end has no menu of its own): Down, Down, Enter choose the
  // second row; the owner sees none of the keys.
  sys->destroy_window(popup);
  sys->set_focus(owner);
  owner_handler.events.clear();
  platform::PopupMenu menu;
  menu.Insert(0, platform::MenuItem{7, u"First", nullptr, 0});
  menu.Insert(1, platform::MenuItem{8, u"Second", nullptr, 0});
  push_key(SDLK_DOWN);
  push_key(SDLK_DOWN);
  push_key(SDLK_RETURN);
  EXPECT_EQ(sys->track_popup_menu(menu, {20, 20}, owner), 8);
  EXPECT_TRUE(keys_of(owner_handler).empty());
  // Escape leaves a menu with no choice.
  push_key(SDLK_ESCAPE);
  EXPECT_EQ(sys->track_popup_menu(menu, {20, 20}, owner), 0);
  sys->destroy_window(owner);
}

// A window in the display's bottom right corner whose tool shows its tip there: the tip
// opens left of and above the pointer, within the display, as on the headless back end.
TEST_F(SdlWindowTest, ATooltipAtTheDisplaysBottomRightCornerOpensLeftOfAndAboveThePointer) {
  SDL_Rect display{};
  ASSERT_EQ(SDL_GetDisplayBounds(0, &display), 0);
  const platform::DcRect screen{display.x, display.y, display.x + display.w, display.y + display.h};
  EXPECT_EQ(sys->screen_area({display.x + 1, display.y + 1}), screen);
  platform::ManualTickSource clock(1000);
  Recorder r;
  platform::WindowOptions o;
  o.rect = {screen.right - 80, screen.bottom - 60, screen.right, screen.bottom};
  const WindowId w = sys->create_window(o, &r);
  ASSERT_NE(w, 0u);
  sys->show(w, true);
  ASSERT_TRUE(pump_until([&] { return r.paints > 0; }));
  sys->add_tool(w, 1, {0, 0, 80, 60}, u"Add pushpin");

  SDL_Event move{};
  move.type = SDL_MOUSEMOTION;
  move.motion.windowID = SDL_GetWindowID(sys->sdl_window(w));
  move.motion.x = 75;
  move.motion.y = 55;
  ASSERT_EQ(SDL_PushEvent(&move), 1);
  ASSERT_TRUE(pump_until([&] { return sys->cursor_pos() == DcPoint{screen.right - 5, screen.bottom - 5}; }));
  clock.advance(platform::kTooltipDelay);
  ASSERT_TRUE(pump_until([&] { return sys->shown_tooltip().has_value(); }));
  const platform::DcRect tip = sys->window_rect(sys->shown_tooltip()->popup);
  EXPECT_EQ(tip.right, screen.right - 5);   // left of the pointer
  EXPECT_EQ(tip.bottom, screen.bottom - 5);  // above it
  EXPECT_GE(tip.left, screen.left);
  EXPECT_GE(tip.top, screen.top);
  sys->destroy_window(w);
}

// Two children side by side in one window: the one pressed gets the moves and the release
// over the other while the display reports the button held, as on the headless back end.
TEST_F(SdlWindowTest, TheChildPressedHoldsThePointerUntilTheButtonIsUp) {
  struct Pointer : platform::WindowHandler {
    std::vector<WindowEvent> events;
    bool on_event(WindowSystem&, WindowId, WindowEvent& e) override {
      if (e.kind == EventKind::kMouseMove || e.kind == EventKind::kButtonDown || e.kind == EventKind::kButtonUp)
        events.push_back(e);
      return false;
    }
  } frame, left, right;
  platform::WindowOptions o;
  o.rect = {0, 0, 200, 100};
  const WindowId top = sys->create_window(o, &frame);
  ASSERT_NE(top, 0u);
  platform::WindowOptions child;
  child.flags = platform::kWindowChild;
  child.owner = top;
  child.rect = {0, 0, 100, 100};
  const WindowId a = sys->create_window(child, &left);
  child.rect = {100, 0, 200, 100};
  const WindowId b = sys->create_window(child, &right);
  for (WindowId w : {top, a, b}) sys->show(w, true);
  const uint32_t id = SDL_GetWindowID(sys->sdl_window(top));
  auto push = [&](uint32_t type, int32_t x, uint32_t state) {
    SDL_Event e{};
    e.type = type;
    if (type == SDL_MOUSEMOTION) {
      e.motion.windowID = id;
      e.motion.x = x;
      e.motion.y = 50;
      e.motion.state = state;
    } else {
      e.button.windowID = id;
      e.button.button = SDL_BUTTON_LEFT;
      e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
      e.button.clicks = 1;
      e.button.x = x;
      e.button.y = 50;
    }
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  };
  push(SDL_MOUSEBUTTONDOWN, 50, 0);
  push(SDL_MOUSEMOTION, 150, SDL_BUTTON_LMASK);
  push(SDL_MOUSEBUTTONUP, 150, 0);
  push(SDL_MOUSEMOTION, 160, 0);
  ASSERT_TRUE(pump_until([&] { return !right.events.empty(); }));
  ASSERT_EQ(left.events.size(), 3u);
  EXPECT_EQ(left.events[0].kind, EventKind::kButtonDown);
  EXPECT_EQ(left.events[1].kind, EventKind::kMouseMove);
  EXPECT_EQ(left.events[1].point, (DcPoint{150, 50}));
  EXPECT_EQ(left.events[2].kind, EventKind::kButtonUp);
  ASSERT_EQ(right.events.size(), 1u);
  EXPECT_EQ(right.events[0].kind, EventKind::kMouseMove);
  EXPECT_EQ(right.events[0].point, (DcPoint{60, 50}));
  sys->destroy_window(top);
}

// The context menu asked for at the display's bottom right corner opens left of and above
// the point, within the display's work area.
TEST_F(SdlWindowTest, AMenuAtTheDisplaysBottomRightCornerOpensWithinTheWorkArea) {
  const platform::DcRect work = sys->work_area();
  Recorder r;
  platform::WindowOptions o;
  o.rect = {work.right - 80, work.bottom - 60, work.right, work.bottom};
  const WindowId w = sys->create_window(o, &r);
  ASSERT_NE(w, 0u);
  sys->show(w, true);
  platform::PopupMenu menu;
  menu.Insert(0, platform::MenuItem{7, u"Add a pushpin here", nullptr, 0});
  for (const uint32_t type : {SDL_KEYDOWN, SDL_KEYUP}) {
    SDL_Event e{};
    e.type = type;
    e.key.windowID = SDL_GetWindowID(sys->sdl_window(w));
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = SDLK_ESCAPE;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  }
  const DcPoint at{work.right - 5, work.bottom - 5};
  EXPECT_EQ(sys->track_popup_menu(menu, at, w), 0);
  ASSERT_TRUE(sys->last_menu().has_value());
  const platform::DcRect shown = sys->last_menu()->rect;
  EXPECT_GT(shown.right - shown.left, 60);
  EXPECT_EQ(shown.right, at.x);
  EXPECT_EQ(shown.bottom, at.y);
  EXPECT_GE(shown.left, work.left);
  EXPECT_GE(shown.top, work.top);
  sys->destroy_window(w);
}

TEST_F(SdlWindowTest, SystemAndPictureCursorsAreMadeOrKeptWithoutFailing) {
  sys->set_cursor(platform::Cursor::System(platform::CursorKind::kHand));
  EXPECT_EQ(sys->cursor().kind, platform::CursorKind::kHand);
  auto picture = std::make_shared<platform::PixelPicture>();
  picture->width = picture->height = 8;
  picture->argb.assign(64, 0xFF336699u);
  sys->set_cursor(platform::Cursor{platform::CursorKind::kPicture, 240, picture, 100, -3});  // hot spot clamped
  EXPECT_EQ(sys->cursor().resource, 240u);
  // A picture whose pixel count does not match its size falls back to the arrow shape.
  auto broken = std::make_shared<platform::PixelPicture>();
  broken->width = 4;
  broken->height = 4;
  sys->set_cursor(platform::Cursor{platform::CursorKind::kPicture, 239, broken, 0, 0});
  sys->set_cursor(platform::Cursor::System(platform::CursorKind::kArrow));
}

}  // namespace

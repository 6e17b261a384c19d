// test-label: ui
// An item list in a headless window, drawn with the real raster canvas and fonts: the
// window's picture is compared with a committed reference (UPDATE_GOLDENS=1 rewrites it),
// and a list scrolled by the wheel (moved pixels plus a repainted strip), or with rows
// copied from their kept pictures, must look exactly like one painted from scratch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "platform/headless_window.h"
#include "tests/support/golden_picture.h"
#include "ui/toolkit/item_list.h"
#include "ui/toolkit/widget_host_driver.h"

namespace {

using Pexlor::UI::ItemList;
using Pexlor::UI::WidgetHost;
using Pexlor::UI::WidgetHostDriver;

constexpr uint32_t kTopLeft = Pexlor::UI::kAnchorLeft | Pexlor::UI::kAnchorTop;
constexpr uint32_t kBottomRight = Pexlor::UI::kAnchorRight | Pexlor::UI::kAnchorBottom;

const char* const kPlaces[] = {
    "Raleigh",           "Durham",          "Chapel Hill",   "Wilmington, New Hanover County, North Carolina",
    "Greensboro",        "Winston-Salem",   "Fayetteville",  "Asheville and the Blue Ridge Parkway overlooks",
    "Charlotte",         "Cary",            "High Point",    "Outer Banks: Kitty Hawk, Nags Head, Rodanthe, Hatteras",
    "Boone",             "Hickory",         "Jacksonville",  "Rocky Mount",
    "Greenville",        "Concord",         "Gastonia",      "Burlington",
    "New Bern",          "Goldsboro",       "Kannapolis",    "Salisbury",
    "Morganton",         "Lumberton",       "Sanford",       "Elizabeth City",
    "Statesville",       "Kinston",
};

Colour rgb(uint8_t r, uint8_t g, uint8_t b) { return make_colour(r, g, b); }

// A list window: the driver shows the host, which holds one item list filling it.
class ListWindow final : public platform::WindowHandler {
 public:
  ListWindow(platform::HeadlessWindowSystem& system, int32_t width, int32_t height) : system_(system) {
    platform::WindowOptions options;
    options.rect = {50, 50, 50 + width, 50 + height};
    options.flags = platform::kWindowDoubleClicks;
    window_ = system.create_window(options, this);
    host_ = std::make_unique<WidgetHost>(PointF{0, 0}, PointF{static_cast<float>(width), static_cast<float>(height)});
    host_->set_auto_size(0, 0);
    list_ = MakeList();
    host_->AddChild(list_, {0, 0, -1, -1}, kTopLeft, kBottomRight);
    event_subscribe(list_->copy_region_requested, make_member_delegate(host_.get(), &WidgetHost::CopyRegion));
    driver_ = std::make_unique<WidgetHostDriver>(system, window_, *host_);
    for (const char* place : kPlaces) list_->AddItem(sunvex::str_t(place));
    list_->SetSelected(5);
    system.show(window_, true);
    system.invalidate(window_);
  }
  ~ListWindow() override {
    driver_.reset();
    system_.destroy_window(window_);
  }

  bool on_event(platform::WindowSystem&, platform::WindowId, platform::WindowEvent& e) override {
    return driver_ != nullptr && driver_->HandleEvent(e);
  }

  const platform::MemorySurface& picture() { return *system_.back_store(window_); }
  ItemList& list() { return *list_; }
  WidgetHost& host() { return *host_; }
  platform::WindowId id() const { return window_; }

 private:
  static ItemList* MakeList() {
    Pen even_pen, odd_pen, selected_pen, thumb_pen;
    even_pen.colour = rgb(0xe4, 0xe8, 0xee);
    odd_pen.colour = rgb(0xe4, 0xe8, 0xee);
    selected_pen.colour = rgb(0x1c, 0x5c, 0xa8);
    thumb_pen.colour = rgb(0x60, 0x70, 0x84);
    Brush even, odd, selected, thumb;
    even.colour = rgb(0xff, 0xff, 0xff);
    odd.colour = rgb(0xf1, 0xf4, 0xf8);
    selected.colour = rgb(0x2a, 0x6e, 0xc0);
    thumb.colour = rgb(0x9a, 0xa8, 0xb8);
    Font text;
    text.size = 13;
    text.colour = rgb(0x20, 0x24, 0x2a);
    text.back_colour = rgb(0xff, 0xff, 0xff);
    Font selected_text = text;
    selected_text.colour = rgb(0xff, 0xff, 0xff);
    selected_text.style = kFontBold;
    return new ItemList(selected_pen, odd_pen, even_pen, text, even, text, odd, selected_text, selected, thumb_pen,
                        thumb, 8, 8, RectF::EmptyValue());
  }

  platform::HeadlessWindowSystem& system_;
  platform::WindowId window_ = 0;
  std::unique_ptr<WidgetHost> host_;
  ItemList* list_ = nullptr;  // owned by the host
  std::unique_ptr<WidgetHostDriver> driver_;
};

// The pixels (x,y) where two pictures differ by more than `tolerance` in a channel.
std::string differing_pixels(const platform::MemorySurface& a, const platform::MemorySurface& b, int tolerance) {
  if (a.width() != b.width() || a.height() != b.height()) return "sizes differ";
  std::string differing;
  for (int32_t y = 0; y < a.height(); ++y)
    for (int32_t x = 0; x < a.width(); ++x)
      for (int c = 0; c < 3; ++c)
        if (std::abs(a.display_row(y)[4 * x + c] - b.display_row(y)[4 * x + c]) > tolerance) {
          differing += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
          break;
        }
  return differing;
}

std::string reference(const std::string& name) {
  return std::string(TRELMOSS_SOURCE_DIR) + "/tests/ui/toolkit/golden/" + name + ".png";
}

TEST(ItemListWindow, LooksLikeItsReference) {
  platform::HeadlessWindowSystem system;
  ListWindow window(system, 320, 234);  // nine whole rows of 26
  system.pump();
  window.list().SetScrollPos(78);  // three rows down: the selected row near the top
  system.pump();
  const GoldenResult r = check_golden(window.picture(), reference("item_list_window"));
  EXPECT_TRUE(r.ok) << r.message;
}

TEST(ItemListWindow, WheelScrollingMatchesAFreshPaint) {
  platform::HeadlessWindowSystem system;
  ListWindow scrolled(system, 320, 240);
  system.pump();
  // Two notches down one after another, each copying the painted rows up, then one notch up.
  for (int32_t notches : {-1, -1, 1}) {
    system.wheel({100, 150}, notches);
    system.pump();
  }
  ASSERT_EQ(scrolled.list().GetScrollPos(), 96);  // 120 * step 8 / 10 pixels per notch

  ListWindow fresh(system, 320, 240);
  fresh.list().SetScrollPos(96);
  system.pump();
  // Rows and the scroll bar do not show what lay under them: nothing may differ.
  EXPECT_EQ(differing_pixels(scrolled.picture(), fresh.picture(), 0), "") << "pixels differ";
}

// Runs `body` on a painted 320 x 240 list window whose host may paint straight onto the
// window (`direct`) and on one whose host may not.
void with_and_without_direct_paints(
    const std::function<void(platform::HeadlessWindowSystem&, ListWindow&, bool direct)>& body) {
  for (const bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "painted straight onto the window" : "through the back buffer");
    platform::HeadlessWindowSystem system;
    ListWindow window(system, 320, 240);
    window.host().set_paints_direct(direct);
    system.pump();
    body(system, window, direct);
  }
}

// A wheel notch whose paint repaints every row anyway (a click selected a row before the
// window painted) drops the scroll's move: the next notch moves what that paint left, and
// the picture is the one a fresh list paints, whether or not the host may paint straight
// onto the window.
TEST(ItemListWindow, ANotchRepaintedWholeMatchesAFreshPaint) {
  with_and_without_direct_paints([](platform::HeadlessWindowSystem& system, ListWindow& scrolled, bool) {
    system.wheel({100, 150}, -1);
    system.click({50 + 40, 50 + 60});  // row 6 after the notch
    system.pump();
    ASSERT_EQ(scrolled.list().GetScrollPos(), 96);
    ASSERT_EQ(scrolled.list().GetSelected(), 6);
    system.wheel({100, 150}, -1);  // moves rows the buffer may not hold
    system.pump();
    ASSERT_EQ(scrolled.list().GetScrollPos(), 192);

    ListWindow fresh(system, 320, 240);
    fresh.list().SetSelected(6);
    fresh.list().SetScrollPos(192);
    system.pump();
    EXPECT_EQ(differing_pixels(scrolled.picture(), fresh.picture(), 0), "") << "pixels differ";
  });
}

// A list repainted whole at every notch (a row's text set again each time) places its kept
// rows in the window's store itself when its host may paint straight onto the window, notch
// after notch, though the back buffer never holds the rows the next notch would move; the
// picture is the one a fresh list paints either way.
TEST(ItemListWindow, NotchesRepaintedWholeGoStraightOntoTheWindow) {
  with_and_without_direct_paints([](platform::HeadlessWindowSystem& system, ListWindow& scrolled, bool direct) {
    for (const int32_t notches : {-1, -1, -1, 1}) {
      system.wheel({100, 150}, notches);
      scrolled.list().SetItem(0, scrolled.list().GetItem(0));
      system.pump();
      EXPECT_EQ(!scrolled.host().stale_area().IsEmpty(), direct) << "at " << scrolled.list().GetScrollPos();
    }
    ASSERT_EQ(scrolled.list().GetScrollPos(), 192);
    EXPECT_GT(scrolled.list().row_picture_bytes(), 0u);

    ListWindow fresh(system, 320, 240);
    fresh.list().SetScrollPos(192);
    system.pump();
    EXPECT_EQ(differing_pixels(scrolled.picture(), fresh.picture(), 0), "") << "pixels differ";
  });
}

// Rows still on show are copied from their kept pictures; a row whose selection or text
// changed is drawn again. The list then looks exactly like one drawn from scratch.
TEST(ItemListWindow, KeptRowsRedrawWhatChanged) {
  platform::HeadlessWindowSystem system;
  ListWindow changed(system, 320, 240);
  system.pump();
  EXPECT_GT(changed.list().row_picture_bytes(), 0u);
  changed.list().SetSelected(2);
  changed.list().SetItem(4, sunvex::str_t(u"Renamed"));
  changed.list().SetItem(7, sunvex::str_t(u"A far longer name than the row has room for, so fitted"));
  system.pump();

  ListWindow fresh(system, 320, 240);
  fresh.list().Clear();
  for (int32_t i = 0; i < changed.list().ItemCount(); ++i) fresh.list().AddItem(changed.list().GetItem(i));
  fresh.list().SetSelected(2);
  system.pump();
  EXPECT_EQ(differing_pixels(changed.picture(), fresh.picture(), 0), "") << "pixels differ";
}

TEST(ItemListWindow, KeptRowPicturesStayWithinTheirBudget) {
  platform::HeadlessWindowSystem system;
  ListWindow window(system, 320, 240);
  for (int i = 0; i < 400; ++i) window.list().AddItem(sunvex::str_t(("Row " + std::to_string(i)).c_str()));
  system.pump();
  // Twice the list's own pixels, four bytes each.
  const size_t budget = size_t{320} * 240 * 4 * 2;
  // Jumps longer than the view: each paints the whole list and keeps its rows.
  for (int32_t pos = 0; pos < 400 * 26; pos += 300) {
    window.list().SetScrollPos(pos);
    system.pump();
    ASSERT_LE(window.list().row_picture_bytes(), budget) << "at " << pos;
  }
  EXPECT_GT(window.list().row_picture_bytes(), budget / 2);
  window.list().Clear();
  EXPECT_EQ(window.list().row_picture_bytes(), 0u);
}

TEST(ItemListWindow, ClickAndDragThroughTheWindow) {
  platform::HeadlessWindowSystem system;
  ListWindow window(system, 320, 240);
  system.pump();
  // A click on the third row (26 pixels each) selects it.
  system.click({50 + 40, 50 + 60});
  EXPECT_EQ(window.list().GetSelected(), 2);
  // A drag moves the content with the pointer and keeps the capture until the release.
  system.press({50 + 40, 50 + 200});
  system.move_mouse({50 + 40, 50 + 150}, platform::kKeyLeftButton);
  EXPECT_EQ(system.captured(), window.id());
  system.move_mouse({50 + 40, 50 + 400}, platform::kKeyLeftButton);  // outside the window, still captured
  system.move_mouse({50 + 40, 50 + 100}, platform::kKeyLeftButton);
  system.release({50 + 40, 50 + 100});
  EXPECT_EQ(system.captured(), 0u);
  EXPECT_EQ(window.list().GetScrollPos(), 300);  // +50, then clamped at 0, then +300
  EXPECT_EQ(window.list().GetSelected(), 2);
}

TEST(ItemListWindow, TheDriverFollowsResizesAndHandsTheCaptureBack) {
  platform::HeadlessWindowSystem system;
  ListWindow window(system, 320, 234);
  system.pump();
  EXPECT_EQ(window.host().GetSize(), (PointF{321, 235}));
  system.move(window.id(), {50, 50, 450, 350}, true);
  system.pump();
  EXPECT_EQ(window.host().GetSize(), (PointF{401, 301}));
  EXPECT_EQ(window.list().GetSize(), (PointF{400, 300}));
  EXPECT_EQ(window.host().buffer_size(), (PointF{481, 361}));

  // Another window held the capture: it gets it back when the widget lets go.
  platform::WindowOptions options;
  options.rect = {600, 50, 700, 150};
  struct Quiet : platform::WindowHandler {
    bool on_event(platform::WindowSystem&, platform::WindowId, platform::WindowEvent&) override { return false; }
  } quiet;
  const platform::WindowId other = system.create_window(options, &quiet);
  system.capture(other);
  window.host().CaptureMouse(&window.list());
  EXPECT_EQ(system.captured(), window.id());
  window.host().ReleaseMouse();
  EXPECT_EQ(system.captured(), other);
  system.release_capture();
  system.destroy_window(other);
}

}  // namespace

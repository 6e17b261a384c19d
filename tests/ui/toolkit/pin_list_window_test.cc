// test-label: ui
// A pin list in a headless window, drawn with the real raster canvas: pushpin pictures in
// their framed cells, the selected cell in its own frame colour, the gaps in the background
// colour. The picture is written beside the test program (pin_list_window.png) for a person
// to look at, and again scrolled (pin_list_window_scrolled.png).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/picture_helpers.h"
#include "platform/headless_window.h"
#include "tests/support/golden_picture.h"
#include "ui/toolkit/pin_list.h"
#include "ui/toolkit/skin.h"
#include "ui/toolkit/widget_host_driver.h"

namespace {

using Pexlor::UI::PinList;
using Pexlor::UI::PinListHost;
using Pexlor::UI::StyleSheet;
using Pexlor::UI::WidgetHostDriver;

constexpr Colour kOuter = make_colour(0xa1, 0xc0, 0xd9);
constexpr Colour kInside = make_colour(0xf5, 0xf9, 0xfd);
constexpr Colour kFrame = make_colour(0xa1, 0xc0, 0xd9);
constexpr Colour kSelected = make_colour(0xd0, 0x00, 0x00);
constexpr Colour kCell = make_colour(0xff, 0xff, 0xff);

// A pushpin: a round head in `head` on a grey needle, transparent around, 20 x 30.
Bitmap pin_picture(Colour head) {
  Bitmap b;
  EXPECT_TRUE(sunvex::alloc_raster(&b, 20, 30, kBitmap32));
  for (int32_t y = 0; y < b.height; ++y) {
    uint8_t* row = b.pixels + b.Stride() * static_cast<size_t>(b.height - 1 - y);
    for (int32_t x = 0; x < b.width; ++x) {
      uint8_t* px = row + 4 * x;
      const double dx = x - 9.5, dy = y - 8.5;
      Colour c = 0;
      if (dx * dx + dy * dy <= 8.5 * 8.5)
        c = head;
      else if (y > 16 && std::fabs(dx) < 1.2)
        c = make_colour(0x60, 0x60, 0x60);
      px[0] = colour_blue(c);
      px[1] = colour_green(c);
      px[2] = colour_red(c);
      px[3] = colour_alpha(c);
    }
  }
  return b;
}

class PinWindow final : public platform::WindowHandler {
 public:
  PinWindow(platform::HeadlessWindowSystem& system, const StyleSheet& sheet, int32_t width, int32_t height)
      : system_(system) {
    platform::WindowOptions options;
    options.rect = {40, 40, 40 + width, 40 + height};
    options.flags = platform::kWindowDoubleClicks;
    window_ = system.create_window(options, this);
    host_ = std::make_unique<PinListHost>(RectF{0, 0, 0, 0}, sheet,
                                          PointF{static_cast<float>(width), static_cast<float>(height)});
    host_->set_auto_size(0, 0);
    driver_ = std::make_unique<WidgetHostDriver>(system, window_, *host_);
    system.show(window_, true);
  }
  ~PinWindow() override {
    driver_.reset();
    system_.destroy_window(window_);
  }
  bool on_event(platform::WindowSystem&, platform::WindowId, platform::WindowEvent& e) override {
    return driver_ != nullptr && driver_->HandleEvent(e);
  }
  PinList& list() { return *host_->list(); }
  const platform::MemorySurface& picture() { return *system_.back_store(window_); }
  Colour pixel(int32_t x, int32_t y) {
    const uint8_t* p = picture().display_row(y) + 4 * x;  // blue, green, red, alpha
    return make_colour(p[2], p[1], p[0]);
  }
  platform::DcPoint at(int32_t x, int32_t y) { return system_.to_screen(window_, {x, y}); }

 private:
  platform::HeadlessWindowSystem& system_;
  platform::WindowId window_ = 0;
  std::unique_ptr<PinListHost> host_;
  std::unique_ptr<WidgetHostDriver> driver_;
};

TEST(PinListWindow, ShowsFramedPicturesAndTheSelection) {
  Pexlor::UI::skin().clear();
  Pexlor::UI::skin()[sunvex::str_t(u"OddFont")] = sunvex::str_t(u"101040");
  Pexlor::UI::skin()[sunvex::str_t(u"LeftWindowFontSize")] = sunvex::str_t(u"14");
  StyleSheet sheet;
  sheet.SizeAt(u"BaseSize") = 5;
  sheet.SizeAt(u"ScrollBarSize") = 7;
  sheet.BrushAt(u"PinWidgetFrameBkg").colour = kOuter;
  sheet.BrushAt(u"PinWidgetBkg").colour = kInside;
  sheet.PenAt(u"PinWidgetDataBorder").colour = kFrame;
  sheet.PenAt(u"PinWidgetSelectedDataBorder").colour = kSelected;
  sheet.BrushAt(u"PinWidgetDataBkg").colour = kCell;
  sheet.PenAt(u"PenNav").colour = make_colour(0x60, 0x70, 0x84);
  sheet.BrushAt(u"BrushNav").colour = make_colour(0x9a, 0xa8, 0xb8);
  sheet.BrushAt(u"BrushInfo1").colour = make_colour(0xe4, 0xec, 0xf4);

  const Colour heads[] = {make_colour(0xe0, 0x30, 0x30), make_colour(0x30, 0x90, 0x30), make_colour(0x30, 0x60, 0xe0),
                          make_colour(0xf0, 0xb0, 0x20), make_colour(0x90, 0x40, 0xc0), make_colour(0x20, 0xb0, 0xb0),
                          make_colour(0xff, 0x80, 0xc0), make_colour(0x40, 0x40, 0x40), make_colour(0xa0, 0x60, 0x20)};
  std::vector<Bitmap> pins;
  for (Colour c : heads) pins.push_back(pin_picture(c));
  const char16_t* captions[] = {u"Home", u"Work", u"Harbour", u"Campsite", u"Lighthouse keeper's cottage", u"", u"Café",
                                u"Ferry", u"Fuel"};

  platform::HeadlessWindowSystem system;
  PinWindow window(system, sheet, 217, 230);  // the list 217 x 230: two columns
  system.pump();                              // the host lays the list out
  for (size_t i = 0; i < pins.size(); ++i) window.list().AddItem(sunvex::str_t(captions[i]), &pins[i]);
  system.pump();
  // A click on the second cell selects it.
  system.click(window.at(150, 40));
  EXPECT_EQ(window.list().GetSelected(), 1);
  system.pump();
  write_surface_png(window.picture(), "pin_list_window.png");

  const float g = window.list().cells()[1].cell.x0;
  ASSERT_EQ(window.list().columns(), 2);
  EXPECT_EQ(g, 126);  // gaps of 36.33
  EXPECT_EQ(window.pixel(0, 100), kOuter);    // the border
  EXPECT_EQ(window.pixel(40, 229), kOuter);   // the bottom strip covers the third row's frames
  EXPECT_EQ(window.pixel(20, 100), kInside);  // the gap left of the first column
  EXPECT_EQ(window.pixel(40, 60), kCell);     // inside the first cell's frame, below its pin
  // The frames: the selected (second) one in its own colour, the first in the plain one.
  auto near = [](Colour a, Colour b) {
    for (int s = 0; s < 24; s += 8)
      if (std::abs(static_cast<int>((a >> s) & 0xff) - static_cast<int>((b >> s) & 0xff)) > 40) return false;
    return true;
  };
  bool plain = false, selected = false;
  for (int32_t x = 30; x < 50; ++x) {
    plain = plain || near(window.pixel(x, 14), kFrame);
    selected = selected || near(window.pixel(x + 112, 14), kSelected);
  }
  EXPECT_TRUE(plain);
  EXPECT_TRUE(selected);
  // Five rows do not fit in 230: the scroll bar's thumb shows inside the right border.
  EXPECT_EQ(window.list().GetContentHeight(), 14 + 5 * 84);
  EXPECT_TRUE(near(window.pixel(212, 10), make_colour(0x9a, 0xa8, 0xb8)));

  // Scrolled so that a row of frames reaches under the top border: the border stays.
  window.list().SetScrollPos(84 + 40);
  system.pump();
  write_surface_png(window.picture(), "pin_list_window_scrolled.png");
  for (int32_t x = 30; x < 100; ++x) ASSERT_EQ(window.pixel(x, 0), kOuter) << x;
  EXPECT_EQ(window.pixel(40, 1), kCell);  // the second row's frames run on just below it
}

}  // namespace

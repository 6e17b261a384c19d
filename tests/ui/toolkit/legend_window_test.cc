// test-label: ui
// The legend of the map tests' XML fixture in a headless window, drawn with the real raster
// canvas, fonts and the built-in check-box pictures, groups expanded by clicks on their
// triangles with the expand animation played onto the window; the picture is compared with
// a committed reference (UPDATE_GOLDENS=1 rewrites it). A frame from the middle of an
// animation is written beside the test program for a person to look at.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/picture_helpers.h"
#include "draw/gdi_canvas.h"
#include "draw/soft_device_context.h"
#include "platform/headless_window.h"
#include "tests/map/world_fixture.h"
#include "tests/support/golden_picture.h"
#include "ui/toolkit/legend_panel.h"
#include "ui/toolkit/widget_host_driver.h"

namespace {

using Pexlor::UI::LegendPanel;
using Pexlor::UI::StyleSheet;

Colour rgb(uint32_t hex) { return make_colour(hex >> 16 & 0xff, hex >> 8 & 0xff, hex & 0xff); }

// The legend's look in the built-in skin's colours.
void fill_sheet(StyleSheet& sheet) {
  sheet.SizeAt(u"BaseSize") = 5;
  sheet.SizeAt(u"ScrollBarSize") = 9;
  sheet.PenAt(u"PenBase").colour = rgb(0xA1C0D9);
  Brush& base = sheet.BrushAt(u"BrushBase");
  base.style = kBrushGradientV;
  base.colour = rgb(0xFFFFFF);
  base.colour2 = rgb(0xE4F0FA);
  Font& text = sheet.FontAt(u"FontText");
  text.face = sunvex::str_t(u"DejaVu Sans");
  text.size = 12;
  text.colour = rgb(0x1E1E1E);
  sheet.PenAt(u"PenExpanded").colour = rgb(0x5A9BE8);
  sheet.BrushAt(u"BrushExpanded").colour = rgb(0x93C4FF);
  sheet.PenAt(u"PenCollapsed").colour = rgb(0x5A9BE8);
  sheet.BrushAt(u"BrushCollapsed").colour = rgb(0xCCE5F9);
  sheet.PenAt(u"PenCheckedEnabled").colour = rgb(0x0747A8);
  sheet.BrushAt(u"BrushCheckedEnabled").colour = rgb(0xFFFFFF);
  sheet.PenAt(u"PenCheckedDisabled").colour = rgb(0xA8A8A8);
  sheet.BrushAt(u"BrushCheckedDisabled").colour = rgb(0xF2F2F2);
  sheet.PenAt(u"PenSel").colour = rgb(0x2FA9FD);
  sheet.BrushAt(u"BrushSel").colour = rgb(0x9ED9FE);
  sheet.PictureAt(u"toc_checkbox") = *sunvex::load_png_image(261);
  sheet.PictureAt(u"toc_checkbox_empty") = *sunvex::load_png_image(263);
}

class LegendWindow final : public platform::WindowHandler {
 public:
  LegendWindow(platform::HeadlessWindowSystem& system, const StyleSheet& sheet, int32_t width, int32_t height)
      : system_(system), panel_(PointF{0, 0}, sheet, nullptr, PointF{width + 1.0f, height + 1.0f}) {
    platform::WindowOptions options;
    options.rect = {50, 50, 50 + width, 50 + height};
    window_ = system.create_window(options, this);
    panel_.set_auto_size(0, 0);
    driver_ = std::make_unique<Pexlor::UI::WidgetHostDriver>(system, window_, panel_);
    system.show(window_, true);
  }
  ~LegendWindow() override {
    driver_.reset();
    system_.destroy_window(window_);
  }
  bool on_event(platform::WindowSystem&, platform::WindowId, platform::WindowEvent& e) override {
    return driver_ != nullptr && driver_->HandleEvent(e);
  }
  // What the owning window does when it paints a legend with an animation pending: every
  // frame straight onto the window, then a normal paint. `keep` names a frame whose picture
  // is written out.
  void PlayAnimation(int keep = -1, const std::string& name = "") {
    if (!panel_.HasPendingAnimation()) return;
    panel_.StartAnimation();
    SoftDeviceContext dc(*system_.back_store(window_));
    GdiCanvas canvas(dc);
    canvas.BeginDraw();
    for (int frame = 0; panel_.PaintAnimationFrame(&canvas); ++frame) {
      if (frame == keep) write_surface_png(picture(), name);
    }
    canvas.EndDraw();
    system_.invalidate(window_);
    system_.pump();
  }
  const platform::MemorySurface& picture() { return *system_.back_store(window_); }
  LegendPanel& panel() { return panel_; }
  // A click on the node's triangle, in screen coordinates.
  void ClickTriangle(LegendNode* node) {
    const RectF row = panel_.tree()->GetNodeRect(node);
    system_.click({50 + static_cast<int32_t>(row.x0) + 6 + DepthOf(node) * 13 * 2 / 5,
                   50 + static_cast<int32_t>((row.y0 + row.y1) / 2)});
  }

 private:
  static int32_t DepthOf(LegendNode* node) {
    int32_t depth = -1;
    for (LegendNode* n = node; n->GetParent() != nullptr; n = n->GetParent()) ++depth;
    return depth;
  }

  platform::HeadlessWindowSystem& system_;
  platform::WindowId window_ = 0;
  LegendPanel panel_;
  std::unique_ptr<Pexlor::UI::WidgetHostDriver> driver_;
};

LegendNode* find(LegendPanel& panel, const char* caption) {
  for (LegendTreeIterator it(panel.tree()->root(), true); it.current() != nullptr; it.Next())
    if (it.current()->caption.narrow() == std::string(caption)) return it.current();
  return nullptr;
}

TEST(LegendWindow, FixtureLegendLooksLikeItsReference) {
  world_test::WorldWorkspace ws;
  auto maps = world_test::load_fixture(ws, 1);
  ASSERT_EQ(maps.size(), 1u);
  // At 1:100,000,000 the countries are out of their scale range: greyed.
  DisplayTransform display(RectF{0, 0, 600, 400}, 11, 96, 1e8);
  platform::HeadlessWindowSystem system;
  StyleSheet sheet;
  fill_sheet(sheet);
  LegendWindow window(system, sheet, 230, 300);
  system.pump();
  window.panel().SetMap(maps[0].get(), &display);
  system.pump();
  window.ClickTriangle(find(window.panel(), "Cities"));
  window.PlayAnimation(4, "legend_window_expanding.actual.png");
  window.ClickTriangle(find(window.panel(), "Land"));
  window.PlayAnimation();
  window.ClickTriangle(find(window.panel(), "Countries"));
  window.PlayAnimation();
  EXPECT_EQ(find(window.panel(), "Countries")->expanded, 1);
  EXPECT_EQ(find(window.panel(), "Countries")->enabled, 0);
  system.pump();
  const GoldenResult g = check_golden(
      window.picture(), std::string(TRELMOSS_SOURCE_DIR) + "/tests/ui/toolkit/golden/legend_window.png");
  EXPECT_TRUE(g.ok) << g.message;
}

}  // namespace

// test-label: mapwindow threads
// The makers of the five navigation elements over the built-in skin and pictures: nothing
// before a map is open, then each element with its numbers; the pictures' sizes; the north
// arrow dragged to 45 degrees (golden picture); and all five painted over a 640 x 480 view
// as the map window lays them out, written as a PNG to look at.
#include "ui/mapwindow/elements/navigation_elements.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/picture_helpers.h"
#include "draw/agg_canvas.h"
#include "platform/surface.h"
#include "tests/map/render_fixture.h"
#include "tests/support/golden_picture.h"
#include "tests/ui/mapwindow/elements/element_log.h"
#include "tests/ui/toolkit/toolkit_fixture.h"
#include "ui/mapwindow/elements/coords_element.h"
#include "ui/mapwindow/map_window_styles.h"
#include "ui/mapwindow/elements/north_arrow_element.h"
#include "ui/mapwindow/elements/overview_element.h"
#include "ui/mapwindow/elements/scale_bar_element.h"
#include "ui/mapwindow/elements/slide_bar_element.h"
#include "ui/toolkit/skin.h"

namespace {

using namespace Pexlor::UI;
using sunvex::str_t;

std::string golden(const char* name) {
  return std::string(TRELMOSS_SOURCE_DIR) + "/tests/ui/mapwindow/golden/" + name + ".png";
}

// The canvas's picture as a window surface (both are stored bottom-up).
std::unique_ptr<platform::MemorySurface> surface_of(Canvas& canvas) {
  const Bitmap* b = canvas.GetBitmap();
  auto s = std::make_unique<platform::MemorySurface>(b->width, b->height, platform::PixelLayout::Rgb32());
  for (int32_t y = 0; y < b->height; ++y)
    std::memcpy(s->bits() + s->stride() * static_cast<size_t>(y), b->pixels + b->Stride() * static_cast<size_t>(y),
                static_cast<size_t>(b->width) * 4);
  return s;
}

class NavigationElementsTest : public toolkit_test::ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    load_skin(no_skin_file());
    BuildElementStyles(styles);
    register_navigation_elements(registry);
    main.FitExtent(sunvex::finite_bbox(386, 252, 514, 348));
    args.overlay = &dc;
    args.styles = &styles;
    args.transform = &main;
    args.map_open = true;
    args.tooltip_indices = {4};
    args.map_copy = map.get();
    args.post = [this](std::function<void()> task) { posted.push_back(std::move(task)); };
  }

  element_test::TestClock clock;
  StyleSheet styles;
  ElementRegistry registry;
  DisplayTransform main{RectF{0, 0, 640, 480}, 0, 96, 1};
  std::unique_ptr<Canvas> raster{create_canvas(false, 640, 480, true)};
  DrawContext dc{raster.get(), &main};
  std::unique_ptr<MapObject> map{render_test::fill_map(sunvex::finite_bbox(0, 0, 450, 600), 0xFF5A8A4A)};
  ElementMakeArgs args;
  std::vector<std::function<void()>> posted;
};

TEST_F(NavigationElementsTest, MakersGiveEachElementItsNumbers) {
  ElementMakeArgs before = args;
  before.map_open = false;
  for (const char16_t* name : {u"COORDSELEMENT", u"SCALEBAR", u"NORTHARROW", u"SLIDEBAR", u"OVERVIEW"}) {
    EXPECT_TRUE(registry.Has(str_t(name)));
    EXPECT_EQ(registry.Make(str_t(name), before), nullptr) << str_t(name).narrow();
  }
  const struct {
    const char16_t* name;
    int32_t type;
    int32_t w, h;
  } cases[] = {{u"COORDSELEMENT", 7002, 300, 22}, {u"SCALEBAR", 7003, 120, 40}, {u"NORTHARROW", 7010, 46, 46},
               {u"SLIDEBAR", 7006, 48, 113},      {u"OVERVIEW", 7009, 17, 17}};
  for (const auto& c : cases) {
    auto e = registry.Make(str_t(c.name), args);
    ASSERT_NE(e, nullptr) << str_t(c.name).narrow();
    EXPECT_EQ(e->name, str_t(c.name));
    EXPECT_EQ(e->TypeId(), c.type);
    int32_t w = 0, h = 0;
    e->GetSizeFor(&dc, &w, &h);
    EXPECT_EQ(w, c.w) << str_t(c.name).narrow();
    EXPECT_EQ(h, c.h) << str_t(c.name).narrow();
  }
  EXPECT_EQ(slide_bar_top(), 40);  // "UpperPanelHeight" 28 + 12
  auto slide = registry.Make(str_t(u"SLIDEBAR"), args);
  EXPECT_EQ(slide->GetRect(), (RectF{10, 40, 58, 153}));
  // The overview needs its map copy.
  ElementMakeArgs no_copy = args;
  no_copy.map_copy = nullptr;
  EXPECT_EQ(registry.Make(str_t(u"OVERVIEW"), no_copy), nullptr);
}

// The world button's zoom: the whole map in the view, whatever it showed before.
TEST_F(NavigationElementsTest, FullExtentFitsTheWholeMap) {
  main.SetCentreAndScale(-5000, 77, main.scale * 30);
  EXPECT_TRUE(fit_full_extent(map.get(), &main));
  EXPECT_NEAR(main.centre[0], 450, 1e-9);
  EXPECT_NEAR(main.centre[1], 300, 1e-9);
  // 900 x 600 in 640 x 480: the width decides.
  EXPECT_NEAR(main.visible_extent.xmax - main.visible_extent.xmin, 900, 1e-6);
  EXPECT_LE(main.visible_extent.ymin, 0);
  MapObject empty;
  const double scale = main.scale;
  EXPECT_FALSE(fit_full_extent(&empty, &main));
  EXPECT_EQ(main.scale, scale);
  EXPECT_FALSE(fit_full_extent(nullptr, &main));
  EXPECT_FALSE(fit_full_extent(map.get(), nullptr));
}

TEST_F(NavigationElementsTest, PicturesAreGreyTemplatesOfTheSizesTheElementsAssume) {
  const struct {
    uint32_t id;
    int32_t size;
  } pictures[] = {{243, 44}, {230, 32}, {231, 32}, {260, 32}, {236, 13}, {237, 13}};
  for (const auto& p : pictures) {
    const std::unique_ptr<Bitmap> b = sunvex::load_png_image(p.id);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->width, p.size) << p.id;
    EXPECT_EQ(b->height, p.size) << p.id;
    ASSERT_EQ(b->format, kBitmap32) << p.id;
    int opaque = 0;
    for (int32_t i = 0; i < b->width * b->height; ++i) {
      const uint8_t* px = b->pixels + 4 * i;
      EXPECT_TRUE(px[0] == px[1] && px[1] == px[2]) << p.id;
      opaque += px[3] == 255;
    }
    EXPECT_GT(opaque, 10) << p.id;
  }
}

// The arrow in rotation mode dragged an eighth of a turn clockwise: the compass turned 45
// degrees clockwise with the map, in its pressed look, with the label "45" (the built-in
// skin gives the left window's font no size: the label keeps the default one).
TEST_F(NavigationElementsTest, NorthArrowDraggedTo45Degrees) {
  std::unique_ptr<Canvas> small(create_canvas(false, 64, 64, true));
  small->Clear(0xFFE8D4B8u, nullptr);
  DisplayTransform view{RectF{0, 0, 640, 480}, 9, 96, 1000};
  DrawContext view_dc{small.get(), &view};
  ElementMakeArgs a = args;
  a.overlay = &view_dc;
  auto made = registry.Make(str_t(u"NORTHARROW"), a);
  auto* arrow = static_cast<NorthArrowElement*>(made->QueryType(7010));
  ASSERT_NE(arrow, nullptr);
  const RectF r{9, 9, 55, 55};
  arrow->SetRect(&r);
  // The view's centre is (320, 240): a press right of it, then a move down-right of it.
  const PointF on{32, 32}, from{420, 240}, eighth{420, 340};
  arrow->OnMouseDown(&on, 1);
  arrow->OnMouseUp(&on, 1);
  arrow->OnMouseDown(&from, 1);
  arrow->OnMouseMove(&eighth, 1, false, false);
  EXPECT_EQ(arrow->current_rotation(), 45);
  clock.Advance(1000);
  arrow->Paint(&view_dc, 0);
  const auto surface = surface_of(*small);
  const GoldenResult g = check_golden(*surface, golden("north_arrow_45"));
  EXPECT_TRUE(g.ok) << g.message;
}

// All five as the map window places them, the overview open with its picture drawn, the
// pointer over the map: written to navigation_elements.png to look at.
TEST_F(NavigationElementsTest, PictureOfTheElementsOverAView) {
  raster->Clear(0xFFDCE8D2u, nullptr);
  // The first drawing's end, heard after the overview's own listener has posted. Made
  // before the overview, so that it outlives the renderer's thread: the listener is never
  // taken off while that thread may still be raising.
  struct Done {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    void On(BackgroundRenderer*) {
      std::lock_guard<std::mutex> hold(lock);
      done = true;
      changed.notify_all();
    }
  } drawn;
  auto coords = registry.Make(str_t(u"COORDSELEMENT"), args);
  auto scale = registry.Make(str_t(u"SCALEBAR"), args);
  auto arrow = registry.Make(str_t(u"NORTHARROW"), args);
  auto slide = registry.Make(str_t(u"SLIDEBAR"), args);
  auto overview = registry.Make(str_t(u"OVERVIEW"), args);
  int32_t w = 0, h = 0;
  coords->GetSizeFor(&dc, &w, &h);
  const RectF c{10, 480.0f - h - 10, 10.0f + w, 470};
  coords->SetRect(&c);
  scale->GetSizeFor(&dc, &w, &h);
  const RectF s{c.x0, c.y0 - h, c.x0 + w, c.y0};
  scale->SetRect(&s);
  arrow->GetSizeFor(&dc, &w, &h);
  const RectF a{640.0f - w - 12, 12, 628, 12.0f + h};
  arrow->SetRect(&a);
  overview->GetSizeFor(&dc, &w, &h);
  const RectF o{640.0f - w, 480.0f - h, 640, 480};
  overview->SetRect(&o);
  // Open the overview and let its picture be drawn.
  auto* ov = static_cast<OverviewElement*>(overview->QueryType(7009));
  const PointF toggle{632, 472};
  ov->OnMouseDown(&toggle, 1);
  ov->OnMouseUp(&toggle, 1);
  clock.Advance(250);
  ov->OnTick();
  event_subscribe(ov->renderer()->done, make_member_delegate(&drawn, &Done::On));
  ov->Paint(&dc, 0);
  {
    std::unique_lock<std::mutex> hold(drawn.lock);
    drawn.changed.wait(hold, [&] { return drawn.done; });
  }
  for (auto& task : posted) task();
  const PointF pointer{200, 150};
  coords->OnMouseMove(&pointer, 0, false, false);
  const PointF over_plus{34, 56};
  slide->OnMouseMove(&over_plus, 0, false, false);
  clock.Advance(1000);
  slide->OnTick();
  // The elements on their transparent canvas, composed over the view as the window does.
  raster->Clear(kTransparentWhite, nullptr);
  for (auto* e : {coords.get(), scale.get(), arrow.get(), slide.get(), overview.get()}) e->Paint(&dc, 0);
  std::unique_ptr<Canvas> view(create_canvas(false, 640, 480, true));
  view->Clear(0xFFDCE8D2u, nullptr);
  view->DrawCanvas(raster.get(), PointF{0, 0}, RectF{0, 0, 640, 480}, true);
  const auto surface = surface_of(*view);
  EXPECT_TRUE(write_surface_png(*surface, "navigation_elements.png"));
  // The overview's picture shows the filled half of the map (x below 450, left of the
  // picture's middle at 535) at its own size: no scaling.
  EXPECT_EQ(view->GetPixel(470, 400) & 0xFFFFFFu, 0x5A8A4Au);
  EXPECT_EQ(view->GetPixel(600, 400) & 0xFFFFFFu, 0xFFFFFFu);
}

}  // namespace

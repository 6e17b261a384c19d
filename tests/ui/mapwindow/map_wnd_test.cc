// test-label: mapwindow threads
// The map window end to end on the headless back end: the start picture, the North
// Carolina document drawn tile by tile on the render threads with its labels, sizes,
// passwords, the label tile's life, panning while the render threads are busy, the
// rotation picture, the message table and the extent kept for the next start.
#include "ui/mapwindow/map_wnd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "draw/agg_canvas.h"
#include "geodata/db_workspace.h"
#include "geodata/query_filter.h"
#include "geodata/shape_geometry.h"
#include "tests/support/golden_picture.h"
#include "tests/ui/mapwindow/map_window_fixture.h"
#include "tests/ui/mapwindow/render_gate.h"
#include "ui/mapwindow/map_settings.h"

namespace {

using namespace Pexlor::UI;
using mapwindow_test::MapWindowTest;
using mapwindow_test::nc_document;
using sunvex::str_t;
using testsupport::surface_pixel;

std::string golden(const char* name) {
  return std::string(TRELMOSS_SOURCE_DIR) + "/tests/ui/mapwindow/golden/" + name + ".png";
}

uint32_t rgb(uint32_t argb) { return argb & 0xFFFFFFu; }

// The fill of a county by its 1974 births, as the project's classes give it (0xRRGGBB).
uint32_t class_fill(double births) {
  if (births <= 2000) return 0xFEE8C8;
  if (births <= 6000) return 0xFDBB84;
  return 0xE34A33;
}

struct County {
  double x = 0, y = 0, room = 0;
  uint32_t fill = 0;
  std::string name;
};

// A point well inside every county (the grid point farthest from the boundary) with its fill.
std::vector<County> counties() {
  using namespace Pexlor::GeoDatabase;
  std::vector<County> out;
  const std::string db = mapwindow_test::nc_folder() + "/nc.db";
  DbWorkspace* ws = DbWorkspace::Open(str_t(platform::utf8_to_utf16(db)), nullptr, 0);
  if (!ws) return out;
  auto* fc = query_type<FeatureClass>(ws->OpenDataset(str_t(u"nc"), 2), geo_type_ids::kFeatureClass);
  QueryFilter filter;
  filter.SubFields = {str_t(u"NAME"), str_t(u"BIR74"), fc->ShapeFieldName()};
  {
    CursorRef cursor(fc, fc->OpenCursor(&filter));
    if (cursor && cursor->Reset()) {
      const int32_t name = cursor->FieldIndex(str_t(u"NAME")), births = cursor->FieldIndex(str_t(u"BIR74")),
                    shape = cursor->FieldIndex(fc->ShapeFieldName());
      while (cursor->MoveNext()) {
        County c;
        c.name = cursor->ValueCell(name)->Get<str_t>().narrow();
        c.fill = class_fill(cursor->ValueCell(births)->Get<double>());
        sunvex::shp_t s = cursor->ValueCell(shape)->Get<sunvex::shp_t>();
        const sunvex::bbox_t box = s.extent();
        bool found = false;
        for (int i = 1; i < 16; ++i)
          for (int j = 1; j < 16; ++j) {
            const xy_t p{box.xmin + (box.xmax - box.xmin) * i / 16, box.ymin + (box.ymax - box.ymin) * j / 16};
            if (!point_in_polygon(p, s)) continue;
            xy_t near{};
            const double room = nearest_point_on_polyline(s, p, &near);
            if (!found || room > c.room) {
              c.x = p.x;
              c.y = p.y;
              c.room = room;
              found = true;
            }
          }
        if (found) out.push_back(c);
      }
    }
  }
  ws->Close();
  return out;
}

TEST_F(MapWindowTest, BeforeAnyDocumentTheBackgroundShowsTheLogoCentred) {
  harness_->system().pump();
  const GoldenResult g = check_window_golden(Screen(), golden("map_window_start"));
  EXPECT_TRUE(g.ok) << g.message;
  // The logo's middle pixel is where the window's is; the lower corners show "BrushNormal"
  // (the skin's window background: the back buffer starts transparent, so the colour shows
  // as it is); the upper panel lies over the top.
  const Colour brush = wnd_->element_styles().GetBrush(str_t(u"BrushNormal")).colour;
  const uint32_t bkg = (brush & 0xFF) << 16 | (brush & 0xFF00) | (brush >> 16 & 0xFF);
  EXPECT_NE(rgb(surface_pixel(Screen(), kWidth / 2, kHeight / 2)), rgb(surface_pixel(Screen(), 2, kHeight - 3)));
  EXPECT_EQ(rgb(surface_pixel(Screen(), 2, kHeight - 3)), bkg);
  EXPECT_EQ(rgb(surface_pixel(Screen(), kWidth - 3, kHeight - 3)), bkg);
}

TEST_F(MapWindowTest, TheDocumentIsDrawnTileByTileWithItsLabelsOverIt) {
  EXPECT_EQ(wnd_->GetMap(), nullptr);
  ASSERT_TRUE(Open(nc_document()));
  ASSERT_TRUE(WaitRendered());
  const GoldenResult g = check_window_golden(Screen(), golden("map_window_nc"));
  EXPECT_TRUE(g.ok) << g.message;

  // The user-interface thread's map is copy 5, which no render thread draws with.
  MapView& view = wnd_->view();
  ASSERT_NE(view.maps(), nullptr);
  ASSERT_EQ(view.maps()->Count(), 6);
  EXPECT_EQ(wnd_->GetMap(), view.maps()->GetMap(5));
  for (size_t i = 0; i < view.scheduler().pool_size(); ++i) EXPECT_NE(view.scheduler().pool_map(i), wnd_->GetMap());
  EXPECT_NE(view.scheduler().dedicated_map(), wnd_->GetMap());

  // Every county's inner point carries its class fill in the composed tiles (the back
  // image, under the labels); on the screen too, unless a label covers it.
  const std::vector<County> all = counties();
  ASSERT_EQ(all.size(), 100u);
  DisplayTransform* t = view.view_transform();
  Canvas* tiles = view.back_image();
  ASSERT_NE(tiles, nullptr);
  int checked = 0, on_screen = 0;
  for (const County& c : all) {
    if (c.room < 3 * t->resolution) continue;
    const double xy[2] = {c.x, c.y};
    PointF d{};
    t->MapToDevice(xy, 1, &d);
    const int32_t px = static_cast<int32_t>(d.x), py = static_cast<int32_t>(d.y);
    const Colour tile = tiles->GetPixel(static_cast<float>(px), static_cast<float>(py));
    const uint32_t tile_rgb = (tile & 0xFF) << 16 | (tile & 0xFF00) | (tile >> 16 & 0xFF);
    EXPECT_EQ(tile_rgb, c.fill) << c.name << " at " << px << "," << py;
    ++checked;
    const uint32_t got = rgb(surface_pixel(Screen(), px, py));
    if (got == c.fill) ++on_screen;
    for (uint32_t other : {0xFEE8C8u, 0xFDBB84u, 0xE34A33u})
      if (other != c.fill) EXPECT_NE(got, other) << c.name << " shows another class's fill";
  }
  EXPECT_GT(checked, 40);
  EXPECT_GT(on_screen, checked / 3);
  // Nothing lies in the corners: opaque white.
  EXPECT_EQ(surface_pixel(Screen(), 1, 1), 0xFFFFFFFFu);
  EXPECT_EQ(surface_pixel(Screen(), kWidth - 2, kHeight - 2), 0xFFFFFFFFu);
  // Labels: dark glyph pixels.
  int dark = 0;
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x)
      if ((surface_pixel(Screen(), x, y) & 0xFF) < 60) ++dark;
  EXPECT_GT(dark, 200);
}

TEST_F(MapWindowTest, AFileWithoutMapsFailsAndThePreviousMapStaysShown) {
  ASSERT_TRUE(Open(nc_document()));
  ASSERT_TRUE(WaitRendered());
  MapObject* before = wnd_->GetMap();
  const std::string program = mapwindow_test::nc_folder() + "/program";  // no document appended
  EXPECT_FALSE(Open(program));
  EXPECT_EQ(wnd_->last_outcome(), MapLoadOutcome::NoDatabase);
  EXPECT_EQ(wnd_->GetMap(), before);
  EXPECT_EQ(wnd_->view().width(), kWidth);  // the view is back at the client size
  ASSERT_TRUE(WaitRendered(wnd_->render_finished_count()));
  const GoldenResult g = check_window_golden(Screen(), golden("map_window_nc"));
  EXPECT_TRUE(g.ok) << g.message;
}

TEST_F(MapWindowTest, AnEmptyPasswordLeavesThePasswordFlagClear) {
  ASSERT_TRUE(Open(nc_document(), u""));
  EXPECT_FALSE(wnd_->opened_with_password());
  ASSERT_TRUE(WaitRendered());
}

// The back buffer draws into the window's store itself (the same pixels, the client's size,
// made again with the store); the other canvases grow with a margin and never shrink.
TEST_F(MapWindowTest, MinimisingKeepsCanvasesAndViewAndCanvasesGrowWithAMarginButNeverShrink) {
  ASSERT_TRUE(Open(nc_document()));
  ASSERT_TRUE(WaitRendered());
  auto& sys = harness_->system();
  const platform::WindowId w = harness_->window();
  const auto over_store = [&](int32_t width, int32_t height) {
    const platform::MemorySurface* store = sys.back_store(w);
    const Bitmap* b = wnd_->back_buffer() != nullptr ? wnd_->back_buffer()->GetBitmap() : nullptr;
    ASSERT_NE(store, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->pixels, store->bits());
    EXPECT_EQ(b->width, width);
    EXPECT_EQ(b->height, height);
    EXPECT_EQ(store->width(), width);
    EXPECT_EQ(store->height(), height);
  };
  // The zoom box, snapshot and preview canvases are made by the first interaction that needs
  // them (here a right click), not for the first frame.
  EXPECT_EQ(wnd_->box_canvas(), nullptr);
  EXPECT_EQ(wnd_->snapshot_canvas(), nullptr);
  EXPECT_EQ(wnd_->preview_canvas(), nullptr);
  ASSERT_EQ(harness_->Replay("press 50 50 right\nrelease 50 50 right"), "");
  ASSERT_NE(wnd_->box_canvas(), nullptr);
  const std::vector<Canvas*> canvases = {wnd_->element_canvas(), wnd_->box_canvas(), wnd_->snapshot_canvas(),
                                         wnd_->preview_canvas()};
  over_store(kWidth, kHeight);
  EXPECT_EQ(wnd_->element_canvas()->GetBitmap()->width, kWidth + 10);
  EXPECT_EQ(wnd_->snapshot_canvas()->GetBitmap()->width, kWidth + 10);
  EXPECT_EQ(wnd_->preview_canvas()->GetBitmap()->height, kHeight + 10);
  // A window of no area has no store to draw into.
  sys.move(w, {0, 0, 0, 0}, true);
  sys.pump();
  EXPECT_EQ(wnd_->back_buffer(), nullptr);
  EXPECT_EQ(wnd_->view().width(), kWidth);
  EXPECT_EQ(wnd_->view().height(), kHeight);
  sys.move(w, {0, 0, kWidth, kHeight}, true);
  ASSERT_TRUE(WaitRendered(wnd_->render_finished_count()));
  const std::vector<Canvas*> after = {wnd_->element_canvas(), wnd_->box_canvas(), wnd_->snapshot_canvas(),
                                      wnd_->preview_canvas()};
  EXPECT_EQ(after, canvases);
  over_store(kWidth, kHeight);
  const GoldenResult g = check_window_golden(Screen(), golden("map_window_nc"));
  EXPECT_TRUE(g.ok) << g.message;
  // Larger: (w + 10) x (h + 10); smaller again: kept. The back buffer follows the store.
  sys.move(w, {0, 0, 400, 300}, true);
  sys.pump();
  over_store(400, 300);
  sys.move(w, {0, 0, 200, 100}, true);
  sys.pump();
  over_store(200, 100);
  for (Canvas* c : {wnd_->element_canvas(), wnd_->box_canvas(), wnd_->snapshot_canvas(), wnd_->preview_canvas()}) {
    EXPECT_EQ(c->GetBitmap()->width, 410);
    EXPECT_EQ(c->GetBitmap()->height, 310);
  }
  EXPECT_EQ(wnd_->view().width(), 200);
  ASSERT_TRUE(WaitRendered(wnd_->render_finished_count()));
}

// The store goes with the window: from then on the map window has nothing to draw into, and
// laying out or repainting its elements draws nowhere (a store of this size is unmapped when
// it is freed: a canvas left over it would fault).
TEST_F(MapWindowTest, OnceItsWindowIsDestroyedTheMapWindowDrawsIntoNothing) {
  ASSERT_TRUE(Open(nc_document()));
  ASSERT_TRUE(WaitRendered());
  ASSERT_NE(wnd_->back_buffer(), nullptr);
  harness_->system().destroy_window(harness_->window());
  EXPECT_EQ(wnd_->back_buffer(), nullptr);
  wnd_->LayoutElements();
  wnd_->RedrawElements(wnd_->back_buffer(), true, RectF{0, 0, kWidth, kHeight}, true);
  EXPECT_EQ(wnd_->back_buffer(), nullptr);
}

TEST_F(MapWindowTest, MessageResultsAreOneForMouseMovesAndZeroForEveryOtherHandledMessage) {
  const struct {
    uint32_t message;
    intptr_t result;
  } handled[] = {{kWmEraseBkgnd, 0}, {kWmRButtonDown, 0}, {kWmRButtonUp, 0}, {kWmMouseMove, 1},
                 {kWmLButtonDown, 0}, {kWmLButtonUp, 0},   {kWmMouseLeave, 0}, {kWmLButtonDblClk, 0},
                 {kWmMouseWheel, 0},  {kWmKeyDown, 0},     {kWmKeyUp, 0},      {kWmCommand, 0}};
  for (const auto& h : handled) {
    intptr_t result = 7;
    EXPECT_TRUE(wnd_->ProcessWindowMessage(h.message, 0, pack_point(5, 6), result)) << h.message;
    EXPECT_EQ(result, h.result) << h.message;
  }
  intptr_t result = 7;
  EXPECT_FALSE(wnd_->ProcessWindowMessage(0x0010 /* close */, 0, 0, result));
  EXPECT_EQ(pack_point(-1, -2), static_cast<intptr_t>(0xFFFEFFFFu));
}

TEST_F(MapWindowTest, TheRotationPictureIsDrawnOnlyOnAPaintCoveringTheClient) {
  wnd_->set_rotation_shown(true);
  auto& sys = harness_->system();
  const struct {
    platform::DcRect rect;
    bool drawn;
  } cases[] = {{{0, 0, kWidth, kHeight}, true},
               {{2, 2, kWidth - 2, kHeight - 2}, true},   // 4 short each way
               {{0, 0, kWidth - 5, kHeight}, false},      // 5 short
               {{0, 0, kWidth, kHeight - 6}, false}};
  for (const auto& c : cases) {
    sys.invalidate(harness_->window(), &c.rect);
    sys.pump();
    EXPECT_EQ(wnd_->rotation_drawn_last_paint(), c.drawn) << c.rect.right << "x" << c.rect.bottom;
  }
}

TEST_F(MapWindowTest, ALabelTileStoppedByARefreshNeverReachesTheImage) {
  ASSERT_TRUE(Open(nc_document()));
  ASSERT_TRUE(WaitRendered());
  MapView& view = wnd_->view();
  view.Refresh(nullptr, true);
  view.StopRendering();
  MapTile* label = view.label_tile();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->progress.keep_going.load(), 0);
  // Whatever the stopped tile holds (here: opaque red), even when marked finished, stays out.
  label->canvas()->Clear(0xFF0000FFu, nullptr);
  label->SetState(MapTile::kFinished);
  BitmapCanvas target(kWidth, kHeight, false);
  view.Paint(&target);
  EXPECT_NE(target.GetPixel(160, 120) & 0xFFFFFFu, 0x0000FFu);
}

TEST_F(MapWindowTest, APassDuringWhichRenderingWasStoppedFinishesWithStopped) {
  ASSERT_TRUE(Open(nc_document()));
  ASSERT_TRUE(WaitRendered());
  const uint32_t count = wnd_->render_finished_count();
  wnd_->view().StopRendering();
  wnd_->view().OnRenderPass();  // the pass's end, as the dispatcher reports it
  harness_->system().pump();
  EXPECT_TRUE(wnd_->last_render_stopped());
  EXPECT_EQ(wnd_->render_finished_count(), count);
}

// A pan that ends while the grid tiles wait at a gate (the worker stays busy until the test
// opens it) is completed by the pass's end: the grid laid out, the label tile drawn again
// for the panned view and the generation finished once. With `late_label_notice`, the label
// tile's end notice (posted from the dedicated thread) is handled only after the pan: it
// neither takes the layout nor leaves the labels stopped.
class MapWindowPanTest : public MapWindowTest {
 protected:
  void PanWhileTheTilesWait(bool late_label_notice);
};

void MapWindowPanTest::PanWhileTheTilesWait(bool late_label_notice) {
  MapWnd& wnd = *wnd_;
  MapView& view = wnd.view();
  // Outlive the window, whose layers point at them.
  static mapwindow_test::Gate gates[2][2];
  mapwindow_test::Gate& tiles = gates[late_label_notice][0];
  mapwindow_test::Gate& labels = gates[late_label_notice][1];
  view.StopRendering();
  // An arrival wakes the loop that waits for it.
  for (mapwindow_test::Gate* gate : {&tiles, &labels})
    gate->SetArrivalNotice([this] { harness_->system().post([] {}); });
  mapwindow_test::add_gate_layers(*view.maps(), &tiles, &labels);
  tiles.Close();
  const uint32_t count = wnd.render_finished_count();
  view.Refresh(nullptr, true);
  ASSERT_TRUE(harness_->WaitUntil([&] {
    return tiles.arrived() > 0 &&
           (!late_label_notice || (view.label_tile()->state() & (MapTile::kFinished | MapTile::kPainted)) != 0);
  }));
  if (late_label_notice) {
    std::thread late([&] { view.OnBackgroundDone(); });
    late.join();
  }
  view.BeginPan(PointF{100, 100});
  view.PanMove(PointF{140, 110});
  view.EndPan();
  EXPECT_TRUE(view.layout_pending());
  tiles.Open();
  ASSERT_TRUE(WaitRendered(count));
  EXPECT_FALSE(view.layout_pending());
  EXPECT_EQ(view.label_tile()->state(), MapTile::kPainted);
  EXPECT_NE(view.label_tile()->progress.keep_going.load(), 0);
  EXPECT_EQ(view.grid().pan_offset().x, 0);
  EXPECT_EQ(wnd.render_finished_count(), count + 1);
}

TEST_F(MapWindowPanTest, APanEndingWhileTheWorkerIsBusyIsCompletedByTheNextPass) {
  ASSERT_TRUE(Open(nc_document()));
  ASSERT_TRUE(WaitRendered());
  PanWhileTheTilesWait(false);
}

TEST_F(MapWindowPanTest, ALabelTileNoticeArrivingAfterAPanLeavesTheRestartToThePassEnd) {
  ASSERT_TRUE(Open(nc_document()));
  ASSERT_TRUE(WaitRendered());
  PanWhileTheTilesWait(true);
}

TEST_F(MapWindowTest, DestructionLeavesTheLastExtentInTheSettingsAndTheNextStartShowsIt) {
  ASSERT_TRUE(Open(nc_document()));
  ASSERT_TRUE(WaitRendered());
  // Pan a little so the extent differs from the full one.
  ASSERT_EQ(harness_->Replay("press 160 120\nmove 180 130\nrelease 180 130"), "");
  ASSERT_TRUE(WaitRendered(wnd_->render_finished_count()));
  DisplayTransform* t = wnd_->view().view_transform();
  t->UpdateVisibleExtent();
  const sunvex::bbox_t shown = t->visible_extent;
  wnd_.reset();
  const auto bytes = harness_->settings().ReadBytes(std::u16string_view(mapwindow_test::kNcSettingsKey), u"LastExtent", 68);
  ASSERT_TRUE(bytes.has_value());
  double xmin;
  std::memcpy(&xmin, bytes->data() + 4, 8);
  EXPECT_DOUBLE_EQ(xmin, shown.xmin);

  // The next start fits the same extent, not a wider one.
  reset_app_settings();
  harness_.reset();
  harness_ = std::make_unique<testsupport::WindowHarness>(kWidth, kHeight);
  wnd_ = std::make_unique<MapWnd>();
  // (the settings store of the new harness is empty: carry the stored value over)
  harness_->settings().WriteBytes(std::u16string_view(mapwindow_test::kNcSettingsKey), u"LastExtent", *bytes);
  for (const char16_t* n : {u"BookmarkFileName", u"BookmarkFilePath"})
    harness_->settings().WriteText(std::u16string_view(mapwindow_test::kNcSettingsKey), n, u"");
  for (const char16_t* n : {u"GPSMode", u"GPSBaudRate", u"BritishUnits", u"FirstRun"})
    harness_->settings().WriteNumber(settings_common_key(), n, 0);
  harness_->settings().WriteText(settings_common_key(), u"GPSCOMPortName", u"");
  ASSERT_NE(harness_->Open(*wnd_), 0u);
  ASSERT_TRUE(Open(nc_document()));
  EXPECT_TRUE(app_settings().valid);
  DisplayTransform* again = wnd_->view().view_transform();
  again->UpdateVisibleExtent();
  EXPECT_NEAR(again->visible_extent.xmin, shown.xmin, 1e-9);
  EXPECT_NEAR(again->visible_extent.xmax, shown.xmax, 1e-9);
  EXPECT_NEAR(again->visible_extent.ymin, shown.ymin, 1e-9);
  ASSERT_TRUE(WaitRendered());
}

}  // namespace

// test-label: map threads
// The tile grid: layout of tiles over a view, tile transformations that join without seams,
// scrolling that keeps the tiles still in view, and painting (partly drawn tiles after
// 1000 ms).
#include <gtest/gtest.h>

#include <algorithm>

#include <set>

#include "draw/agg_canvas.h"
#include "map/render_scheduler.h"
#include "map/tile_grid.h"
#include "platform/tick.h"
#include "tests/map/render_fixture.h"

namespace {

using namespace render_test;

struct LayoutCase {
  const char* name;
  sunvex::bbox_t extent;  // shown in a 900 x 600 view
  int32_t columns, rows, x0, y0;
};

TEST(TileGrid, LayoutGivesThirdSizedTilesAlignedToWholeTiles) {
  const LayoutCase cases[] = {
      {"edges on tile boundaries", sunvex::finite_bbox(0, 0, 900, 600), 3, 3, 0, 0},
      {"left edge inside a tile", sunvex::finite_bbox(150, 0, 1050, 600), 4, 3, -150, 0},
      {"top edge inside a tile", sunvex::finite_bbox(0, -50, 900, 550), 3, 4, 0, -50},
      {"both inside", sunvex::finite_bbox(-100, 10, 800, 610), 4, 4, -200, -190},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto map = fill_map(world(), 0xFF0000FF);
    auto view = view_of(c.extent, 900, 600);
    TileGrid grid(nullptr, map.get());
    ASSERT_EQ(grid.Layout(view.get(), 900, 600, true), c.columns * c.rows);
    EXPECT_EQ(grid.tile_width(), 300);
    EXPECT_EQ(grid.tile_height(), 200);
    EXPECT_EQ(grid.columns(), c.columns);
    EXPECT_EQ(grid.rows(), c.rows);
    EXPECT_EQ(grid.origin_x(), c.x0);
    EXPECT_EQ(grid.origin_y(), c.y0);
    EXPECT_TRUE(grid.SpareTiles().empty());  // made when a scroll needs them
    const std::vector<MapTile*> tiles = grid.ActiveTiles();
    for (size_t k = 0; k < tiles.size(); ++k) {
      const int32_t i = static_cast<int32_t>(k);
      EXPECT_EQ(tiles[k]->offset_x(), (i % c.columns) * 300 + c.x0);
      EXPECT_EQ(tiles[k]->offset_y(), (i / c.columns) * 200 + c.y0);
      EXPECT_EQ(tiles[k]->state(), MapTile::kNeedsRendering);
      EXPECT_EQ(tiles[k]->progress.keep_going.load(), 1);
    }
  }
}

TEST(TileGrid, ViewUnderThreePixelsLaysOutNothingAndKeepsItsRotation) {
  auto map = fill_map(world(), 0xFF0000FF);
  auto view = view_of(world(), 900, 600);
  view->SetRotation(30);
  const double before[4] = {view->forward[0], view->forward[1], view->forward[2], view->forward[3]};
  TileGrid grid(nullptr, map.get());
  EXPECT_EQ(grid.Layout(view.get(), 2, 600, true), 0);
  EXPECT_EQ(grid.Layout(view.get(), 900, 2, true), 0);
  EXPECT_EQ(grid.Layout(nullptr, 900, 600, true), 0);
  EXPECT_TRUE(grid.ActiveTiles().empty());
  EXPECT_EQ(view->rotation, 30);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(view->forward[i], before[i]);
  // A possible layout without creating answers 1 and also keeps the rotation.
  EXPECT_EQ(grid.Layout(view.get(), 900, 600, false), 1);
  EXPECT_EQ(view->rotation, 30);
  EXPECT_TRUE(grid.ActiveTiles().empty());
  TileGrid no_map(nullptr, nullptr);
  EXPECT_EQ(no_map.Layout(view.get(), 900, 600, true), 0);
}

TEST(TileGrid, TilesAreKeptForTheSameSizeAndMadeAnewForAnother) {
  auto map = fill_map(world(), 0xFF0000FF);
  auto view = view_of(world(), 900, 600);
  TileGrid grid(nullptr, map.get());
  grid.Layout(view.get(), 900, 600, true);
  const std::vector<MapTile*> first = grid.ActiveTiles();
  grid.Layout(view.get(), 900, 600, true);
  EXPECT_EQ(grid.ActiveTiles(), first);
  auto bigger = view_of(world(), 1200, 600);
  grid.Layout(bigger.get(), 1200, 600, true);
  const std::vector<MapTile*> second = grid.ActiveTiles();
  EXPECT_EQ(grid.tile_width(), 400);
  for (MapTile* tile : second) EXPECT_EQ(tile->canvas()->GetBitmap()->width, 400);
}

// Each tile pixel shows the map point of the view pixel under it, with and without rotation.
TEST(TileGrid, TileTransformsJoinExactlyOnViewPixels) {
  for (const double rotation : {0.0, 30.0}) {
    SCOPED_TRACE(rotation);
    auto map = fill_map(world(), 0xFF0000FF);
    auto view = view_of(sunvex::finite_bbox(-100, 10, 800, 610), 900, 600);
    view->SetRotation(rotation);
    TileGrid grid(nullptr, map.get());
    ASSERT_EQ(grid.Layout(view.get(), 900, 600, true), 16);
    for (MapTile* tile : grid.ActiveTiles()) {
      DisplayTransform* t = tile->transform();
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->rotation, rotation);
      for (const PointF p : {PointF{0, 0}, PointF{300, 200}, PointF{17, 133}}) {
        double in_tile[2], in_view[2];
        t->DeviceToMap(1, in_tile, &p);
        const PointF q{p.x + static_cast<float>(tile->offset_x()), p.y + static_cast<float>(tile->offset_y())};
        view->DeviceToMap(1, in_view, &q);
        EXPECT_NEAR(in_tile[0], in_view[0], 1e-6);
        EXPECT_NEAR(in_tile[1], in_view[1], 1e-6);
      }
    }
  }
}

// Tiles drawn one by one and painted onto a view canvas give the picture of the whole view
// drawn at once.
TEST(TileGrid, PaintedTilesComposeThePictureOfTheWholeView) {
  auto map = fill_map(sunvex::finite_bbox(123.5, 77.25, 711, 402), 0xFF2040C0);
  auto view = view_of(sunvex::finite_bbox(-100, 10, 800, 610), 900, 600);
  TileGrid grid(nullptr, map.get());
  grid.Layout(view.get(), 900, 600, true);
  for (MapTile* tile : grid.ActiveTiles()) {
    tile->canvas()->Clear(0xFFFFFFFF, nullptr);
    tile->Render(*map);
    EXPECT_EQ(tile->state(), MapTile::kNeedsRendering);  // the scheduler marks it finished
    tile->SetState(MapTile::kFinished);
  }
  BitmapCanvas composed(900, 600, false), whole(900, 600, false);
  grid.Paint(composed, false);
  for (MapTile* tile : grid.ActiveTiles()) EXPECT_EQ(tile->state(), MapTile::kPainted);
  DrawContext ctx{&whole, view.get()};
  DrawProgress progress;
  map->Draw(kGridTileFlags, ctx, &progress);
  int differing = 0;
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 900; ++x)
      differing += composed.GetPixel(static_cast<float>(x), static_cast<float>(y)) !=
                   whole.GetPixel(static_cast<float>(x), static_cast<float>(y));
  EXPECT_EQ(differing, 0);
  // Painting "all" draws painted tiles again; unfinished ones are skipped.
  BitmapCanvas again(900, 600, false);
  grid.ActiveTiles()[0]->SetState(MapTile::kNeedsRendering);
  grid.Paint(again, true);
  EXPECT_EQ(again.GetPixel(450, 300), composed.GetPixel(450, 300));
  EXPECT_NE(again.GetPixel(0, 0), composed.GetPixel(0, 0));
}

TEST(TileGrid, ScrollKeepsTilesInViewAndPlacesTheMissingColumn) {
  LogOwner owner;
  auto map = fill_map(world(), 0xFF0000FF);
  auto view = view_of(sunvex::finite_bbox(150, 0, 1050, 600), 900, 600);  // x0 = -150: 4 x 3
  TileGrid grid(&owner, map.get());
  grid.Layout(view.get(), 900, 600, true);
  const std::vector<MapTile*> before = grid.ActiveTiles();
  for (MapTile* tile : before) tile->SetState(MapTile::kPainted);

  // Within the tiles: nothing moves.
  grid.Scroll(view.get(), 100, 0);
  EXPECT_EQ(grid.ActiveTiles(), before);
  EXPECT_TRUE(grid.PlacedTiles().empty());

  // 200 pixels further the first column leaves and a column is placed on the right.
  grid.Scroll(view.get(), 100, 0);
  const std::vector<MapTile*> placed = grid.PlacedTiles();
  ASSERT_EQ(placed.size(), 3u);
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(before[r * 4]->state(), MapTile::kCancelled);
    EXPECT_EQ(before[r * 4]->progress.keep_going.load(), 0);
    EXPECT_EQ(placed[r]->offset_x(), 1050);
    EXPECT_EQ(placed[r]->offset_y(), r * 200);
    EXPECT_EQ(placed[r]->state(), MapTile::kNeedsRendering);
  }
  EXPECT_EQ(grid.ActiveTiles().size(), 12u);
  EXPECT_EQ(owner.Count("timer"), 1);
  // The placed tiles show what the view shows there.
  double a[2], b[2];
  const PointF origin{0, 0}, at{1050, 0};
  placed[0]->transform()->DeviceToMap(1, a, &origin);
  view->DeviceToMap(1, b, &at);
  EXPECT_NEAR(a[0], b[0], 1e-6);
  EXPECT_NEAR(a[1], b[1], 1e-6);

  // Committing moves the tiles by the pan offset.
  const RectF v = grid.CommitOffset();
  EXPECT_EQ(v.x0, 200);
  EXPECT_EQ(v.x1, 1100);
  EXPECT_EQ(placed[0]->offset_x(), 850);
  EXPECT_EQ(grid.pan_offset().x, 0);
}

// Spare tiles cost a picture each: none is made before a scroll has to place tiles; the
// first such scroll makes columns + rows + 1 of them and places new ones (the tiles it lets
// go of may still be drawing), and a new layout keeps the spares it has.
TEST(TileGrid, SpareTilesAreMadeByTheFirstScrollThatPlacesTiles) {
  auto map = fill_map(world(), 0xFF0000FF);
  auto view = view_of(sunvex::finite_bbox(150, 0, 1050, 600), 900, 600);  // 4 x 3
  TileGrid grid(nullptr, map.get());
  grid.Layout(view.get(), 900, 600, true);
  EXPECT_TRUE(grid.SpareTiles().empty());
  const std::vector<MapTile*> before = grid.ActiveTiles();

  grid.Scroll(view.get(), 100, 0);  // within the tiles
  EXPECT_TRUE(grid.SpareTiles().empty());

  grid.Scroll(view.get(), 100, 0);  // the first column leaves, one is placed on the right
  const std::vector<MapTile*> placed = grid.PlacedTiles();
  ASSERT_EQ(placed.size(), 3u);
  for (MapTile* tile : placed) EXPECT_EQ(std::find(before.begin(), before.end(), tile), before.end());
  const std::vector<MapTile*> spares = grid.SpareTiles();
  ASSERT_EQ(spares.size(), 8u);
  for (size_t r = 0; r < 3; ++r) EXPECT_EQ(spares[5 + r], before[r * 4]);  // waiting last

  grid.Layout(view.get(), 900, 600, true);
  EXPECT_EQ(grid.SpareTiles(), spares);
}

// A view whose left edge fell on a tile boundary has three columns exactly covering it; a pan
// still gets tiles on the side the view moved to.
TEST(TileGrid, ScrollOfAnExactlyCoveredViewStillCoversIt) {
  auto map = fill_map(world(), 0xFF0000FF);
  auto view = view_of(world(), 900, 600);
  TileGrid grid(nullptr, map.get());
  grid.Layout(view.get(), 900, 600, true);
  grid.Scroll(view.get(), 100, -50);
  const RectF b = grid.bounds();
  EXPECT_LE(b.x0, 100);
  EXPECT_GE(b.x1, 1000);
  EXPECT_LE(b.y0, -50);
  EXPECT_GE(b.y1, 550);
  std::set<std::pair<int32_t, int32_t>> corners;
  for (MapTile* tile : grid.ActiveTiles()) corners.insert({tile->offset_x(), tile->offset_y()});
  EXPECT_EQ(corners.size(), grid.ActiveTiles().size());  // no two tiles in one place
}

TEST(TileGrid, ScrollBeyondEveryTileRebuildsTheGridAtThePanOffset) {
  auto map = fill_map(world(), 0xFF0000FF);
  auto view = view_of(world(), 900, 600);
  TileGrid grid(nullptr, map.get());
  grid.Layout(view.get(), 900, 600, true);
  grid.Scroll(view.get(), 5000, 0);
  ASSERT_EQ(grid.PlacedTiles().size(), 9u);
  EXPECT_EQ(grid.ActiveTiles().size(), 9u);
  EXPECT_EQ(grid.ActiveTiles()[0]->offset_x(), 5000);
  EXPECT_EQ(grid.bounds().x1, 5900);
}

// A tile drawing for more than 1000 ms (by the tick count) is painted as it is; before that
// painting skips it.
TEST(TileGrid, TileStillDrawingAfterOneSecondIsPaintedPartly) {
  platform::ManualTickSource clock(5000);
  Gate gate;
  FillLayer* layer = nullptr;
  auto map = fill_map(world(), 0xFF0000FF, &layer);
  layer->gate = &gate;
  auto view = view_of(world(), 900, 600);
  TileGrid grid(nullptr, map.get());
  grid.Layout(view.get(), 900, 600, true);
  MapTile* tile = grid.ActiveTiles()[4];
  std::thread drawing([&] {
    tile->Render(*map);
  });
  ASSERT_TRUE(gate.WaitEntered(1));
  BitmapCanvas target(900, 600, false);
  target.Clear(0xFFFFFFFF, nullptr);
  clock.advance(1000);
  grid.Paint(target, false);
  EXPECT_EQ(target.GetPixel(450, 300), 0xFFFFFFFFu);
  clock.advance(1);
  grid.Paint(target, false);
  EXPECT_EQ(target.GetPixel(450, 300), 0xFF0000FFu);
  EXPECT_EQ(target.GetPixel(100, 100), 0xFFFFFFFFu);  // other tiles are not drawn yet
  gate.Open();
  drawing.join();
  EXPECT_EQ(tile->state() & MapTile::kRendering, 0);
}

// Grid tiles are made without filling their canvases: a blank tile shows as white wherever
// it is copied, stays blank through an invalidation to white, and stops being blank once
// anything writes it (an invalidation to another colour, a drawing).
TEST(TileGrid, NewTilesAreBlankAndShowWhiteUntilWritten) {
  auto map = fill_map(world(), 0xFF0000FF);
  auto view = view_of(world(), 900, 600);
  TileGrid grid(nullptr, map.get());
  grid.Layout(view.get(), 900, 600, true);
  const std::vector<MapTile*> tiles = grid.ActiveTiles();
  for (MapTile* tile : tiles) EXPECT_TRUE(tile->blank());
  BitmapCanvas target(900, 600, false);
  target.Clear(0xFF123456, nullptr);
  grid.DrawToCanvas(target);
  EXPECT_EQ(target.GetPixel(450, 300), 0xFFFFFFFFu);
  EXPECT_EQ(target.GetPixel(5, 5), 0xFFFFFFFFu);
  grid.InvalidateAll(kBlankTileColour);
  for (MapTile* tile : tiles) EXPECT_TRUE(tile->blank());
  tiles[4]->Render(*map);
  EXPECT_FALSE(tiles[4]->blank());
  EXPECT_TRUE(tiles[0]->blank());
  grid.DrawToCanvas(target);
  EXPECT_EQ(target.GetPixel(450, 300), 0xFF0000FFu);
  grid.InvalidateAll(0xFF00FF00);
  for (MapTile* tile : tiles) {
    EXPECT_FALSE(tile->blank());
    EXPECT_EQ(tile->canvas()->GetPixel(5, 5), 0xFF00FF00u);
  }
}

TEST(TileGrid, InvalidateAllClearsEveryTileAndMarksItNeedingRendering) {
  auto map = fill_map(world(), 0xFF0000FF);
  auto view = view_of(world(), 900, 600);
  TileGrid grid(nullptr, map.get());
  grid.Layout(view.get(), 900, 600, true);
  for (MapTile* tile : grid.ActiveTiles()) {
    tile->SetState(MapTile::kPainted);
    tile->progress.keep_going = 0;
  }
  grid.InvalidateAll(0xFF00FF00);
  for (MapTile* tile : grid.ActiveTiles()) {
    EXPECT_EQ(tile->state(), MapTile::kNeedsRendering);
    EXPECT_EQ(tile->progress.keep_going.load(), 1);
    EXPECT_EQ(tile->canvas()->GetPixel(5, 5), 0xFF00FF00u);
  }
  // A picture of the view fills every tile at its place.
  BitmapCanvas preview(900, 600, false);
  preview.Clear(0xFF111111, nullptr);
  RectF right_half{450, 0, 900, 600};
  preview.Clear(0xFF222222, &right_half);
  grid.FillTilesFrom(preview);
  const std::vector<MapTile*> tiles = grid.ActiveTiles();
  EXPECT_EQ(tiles[0]->canvas()->GetPixel(10, 10), 0xFF111111u);
  EXPECT_EQ(tiles[1]->canvas()->GetPixel(10, 10), 0xFF111111u);
  EXPECT_EQ(tiles[1]->canvas()->GetPixel(200, 10), 0xFF222222u);
}

}  // namespace

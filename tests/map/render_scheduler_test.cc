// test-label: map threads
// The render scheduler: pool threads on their own map copies, tiles nearest the centre
// first, requests during a pass, re-queueing after a pan, the redraw tile on the dedicated
// thread, cancelling, and errors while a tile draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "draw/agg_canvas.h"
#include "map/render_scheduler.h"
#include "map/tile_grid.h"
#include "platform/tick.h"
#include "tests/map/render_fixture.h"

namespace {

using namespace render_test;

// `n` map copies filling the whole world in red; each copy's layer in `layers`.
struct Copies {
  explicit Copies(size_t n, Gate* gate = nullptr, bool labels = false) {
    for (size_t i = 0; i < n; ++i) {
      FillLayer* layer = nullptr;
      maps.push_back(fill_map(world(), 0xFF0000FF, &layer));
      layer->gate = gate;
      layer->labels = labels;
      layers.push_back(layer);
    }
  }
  std::vector<MapObject*> pointers() const {
    std::vector<MapObject*> out;
    for (const auto& m : maps) out.push_back(m.get());
    return out;
  }
  std::vector<std::unique_ptr<MapObject>> maps;
  std::vector<FillLayer*> layers;
};

// A 900 x 600 view of the world in 3 x 3 tiles, rendered by a scheduler over `copies`.
struct Scene {
  explicit Scene(Copies& copies, const sunvex::bbox_t& extent = world())
      : view(view_of(extent, 900, 600)), grid(&owner, copies.maps[0].get()), scheduler(&owner) {
    EXPECT_TRUE(scheduler.SetMaps(copies.pointers()));
    grid.SetRenderWorker(&scheduler.Worker());
    grid.Layout(view.get(), 900, 600, true);
    owner.SetTiles(grid.ActiveTiles());
  }
  ~Scene() {
    grid.CancelAll();
    scheduler.Worker().Cancel();
  }
  void Start() {
    scheduler.StartRender(grid, nullptr, PointF{450, 300});
    scheduler.Worker().PostCommand(RenderWorker::kResume);
  }
  std::vector<std::string> TileLog() {
    std::vector<std::string> out;
    for (const std::string& e : owner.Log())
      if (e.rfind("tile ", 0) == 0) out.push_back(e);
    return out;
  }

  LogOwner owner;
  std::unique_ptr<DisplayTransform> view;
  TileGrid grid;
  RenderScheduler scheduler;
};

TEST(RenderScheduler, SixCopiesGiveFourPoolThreadsAndTheDedicatedOneCopyFour) {
  Copies copies(6);
  LogOwner owner;
  RenderScheduler scheduler(&owner);
  EXPECT_FALSE(scheduler.SetMaps({copies.maps[0].get(), copies.maps[1].get()}));
  EXPECT_FALSE(scheduler.SetMaps({copies.maps[0].get(), nullptr, copies.maps[2].get()}));
  EXPECT_EQ(scheduler.pool_size(), 0u);
  ASSERT_TRUE(scheduler.SetMaps(copies.pointers()));
  EXPECT_EQ(scheduler.pool_size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(scheduler.pool_map(i), copies.maps[i].get());
  EXPECT_EQ(scheduler.dedicated_map(), copies.maps[4].get());
  EXPECT_TRUE(scheduler.AllThreadsIdle());
  // Again with the same number: the threads stay and take the new copies.
  Copies other(6);
  ASSERT_TRUE(scheduler.SetMaps(other.pointers()));
  EXPECT_EQ(scheduler.pool_map(3), other.maps[3].get());
  EXPECT_EQ(scheduler.dedicated_map(), other.maps[4].get());
  // Three copies: one pool thread.
  ASSERT_TRUE(scheduler.SetMaps({other.maps[0].get(), other.maps[1].get(), other.maps[2].get()}));
  EXPECT_EQ(scheduler.pool_size(), 1u);
  EXPECT_EQ(scheduler.dedicated_map(), other.maps[1].get());
}

// A thread is never idle twice: the idle queue refuses a thread it holds, and a wake-up
// without a tile (a request dropped by a stop, after which the stop made the thread idle)
// leaves the queue alone. Otherwise two tiles could go to one thread and one be lost.
TEST(RenderScheduler, ThreadIsNeverQueuedAsIdleTwice) {
  Copies copies(6);
  LogOwner owner;
  RenderScheduler scheduler(&owner);
  ASSERT_TRUE(scheduler.SetMaps(copies.pointers()));
  TileRedrawWorker* worker = scheduler.AcquireIdleThread();
  ASSERT_NE(worker, nullptr);
  EXPECT_FALSE(scheduler.AllThreadsIdle());
  scheduler.ReleaseThread(worker);
  scheduler.ReleaseThread(worker);
  scheduler.Worker().OnTileDone(worker, nullptr);
  std::set<TileRedrawWorker*> taken;
  while (TileRedrawWorker* w = scheduler.AcquireIdleThread()) taken.insert(w);
  EXPECT_EQ(taken.size(), 4u);
  for (TileRedrawWorker* w : taken) scheduler.ReleaseThread(w);
  EXPECT_TRUE(scheduler.AllThreadsIdle());
}

TEST(RenderScheduler, FourThreadsDrawEveryTileOnceAndReportThePassAfterThem) {
  Copies copies(6);
  Scene scene(copies);
  scene.Start();
  ASSERT_TRUE(scene.owner.WaitFor("pass"));
  const std::vector<std::string> log = scene.owner.Log();
  ASSERT_EQ(log.size(), 10u);
  EXPECT_EQ(log.back(), "pass");
  std::vector<std::string> tiles(log.begin(), log.end() - 1);
  std::sort(tiles.begin(), tiles.end());
  for (int i = 0; i < 9; ++i) EXPECT_EQ(tiles[i], "tile " + std::to_string(i));
  for (MapTile* tile : scene.grid.ActiveTiles()) {
    EXPECT_EQ(tile->state(), MapTile::kFinished);
    EXPECT_EQ(tile->canvas()->GetPixel(150, 100), 0xFF0000FFu);
  }
  // Every pool copy drew: four threads share the nine tiles.
  int drawn = 0;
  for (size_t i = 0; i < 4; ++i) drawn += copies.layers[i]->draws.load();
  EXPECT_EQ(drawn, 9);
  EXPECT_EQ(copies.layers[4]->draws.load(), 0);
  EXPECT_EQ(copies.layers[5]->draws.load(), 0);
  EXPECT_TRUE(scene.scheduler.AllThreadsIdle());
}

// One pool thread draws in queue order: the centre tile, then the tiles above and below
// (200 pixels off), then left and right (300), then the corners; ties in layout order.
TEST(RenderScheduler, TilesAreDrawnNearestTheReferencePointFirst) {
  Copies copies(3);
  Scene scene(copies);
  scene.Start();
  ASSERT_TRUE(scene.owner.WaitFor("pass"));
  const std::vector<std::string> expected = {"tile 4", "tile 1", "tile 7", "tile 3", "tile 5",
                                             "tile 0", "tile 2", "tile 6", "tile 8"};
  EXPECT_EQ(scene.TileLog(), expected);
  EXPECT_EQ(scene.scheduler.Worker().reference().x, 450);
}

TEST(RenderScheduler, RequestDuringAPassKeepsThePendingTilesAndAddsNewOnes) {
  Gate gate;
  Copies copies(3, &gate);
  Scene scene(copies);
  const std::vector<MapTile*> tiles = scene.grid.ActiveTiles();
  for (MapTile* tile : tiles) tile->SetState(MapTile::kFinished);
  tiles[4]->SetState(MapTile::kNeedsRendering);
  tiles[2]->SetState(MapTile::kNeedsRendering);
  scene.Start();
  ASSERT_TRUE(gate.WaitEntered(1));  // tile 4 is drawing, tile 2 pending
  tiles[8]->SetState(MapTile::kNeedsRendering);
  scene.scheduler.StartRender(scene.grid, nullptr, PointF{450, 300});
  gate.Open();
  ASSERT_TRUE(scene.owner.WaitFor("pass"));
  const std::vector<std::string> expected = {"tile 4", "tile 2", "tile 8", "pass"};
  EXPECT_EQ(scene.owner.Log(), expected);
  EXPECT_EQ(copies.layers[0]->draws.load(), 3);  // tile 4 queued twice is drawn once
  EXPECT_FALSE(scene.scheduler.Worker().busy());
}

TEST(RenderScheduler, PanRequeuesOnlyTheNewTilesAroundTheView) {
  Copies copies(3);
  Scene scene(copies, sunvex::finite_bbox(150, 0, 1050, 600));  // 4 x 3 tiles
  scene.Start();
  ASSERT_TRUE(scene.owner.WaitFor("pass"));
  scene.owner.ClearLog();
  const int before = copies.layers[0]->draws.load();
  scene.grid.Scroll(scene.view.get(), 200, 0);
  const std::vector<MapTile*> placed = scene.grid.PlacedTiles();
  ASSERT_EQ(placed.size(), 3u);
  scene.owner.SetTiles(placed);
  ASSERT_TRUE(scene.owner.WaitFor("pass"));
  // The middle row first: it is nearest to the view's centre (450, 300). The progress timer
  // is started once the new tiles are placed; they may already be drawing by then.
  const std::vector<std::string> expected = {"tile 1", "tile 0", "tile 2"};
  EXPECT_EQ(scene.TileLog(), expected);
  EXPECT_EQ(scene.owner.Count("timer"), 1);
  EXPECT_EQ(scene.owner.Count("pass"), 1);
  EXPECT_EQ(copies.layers[0]->draws.load(), before + 3);
}

TEST(RenderScheduler, RedrawCancelsTheRedrawStillDrawing) {
  Gate gate;
  Copies copies(3, &gate, true);
  Scene scene(copies);
  MapTile label(&scene.grid, RectF{0, 0, 900, 600}, copies.maps[1].get(), scene.view.get(), kLabelTileFlags, 96);
  scene.scheduler.RedrawTile(&label);
  ASSERT_TRUE(gate.WaitEntered(1));
  EXPECT_TRUE(scene.scheduler.redraw_pending());
  scene.scheduler.RedrawTile(&label);  // waits until the first drawing gave up
  ASSERT_TRUE(gate.WaitEntered(2));
  gate.Open();
  ASSERT_TRUE(scene.owner.WaitFor("background"));
  EXPECT_EQ(scene.owner.Log(), std::vector<std::string>{"background"});
  EXPECT_EQ(label.state(), MapTile::kFinished);
  EXPECT_FALSE(scene.scheduler.redraw_pending());
  EXPECT_EQ(copies.layers[1]->draws.load(), 2);  // the dedicated thread's copy
  EXPECT_EQ(scene.scheduler.redraw_tile(), &label);
  // The label tile is not cleared to white: it keeps its transparent background.
  EXPECT_EQ(label.canvas()->GetPixel(450, 300), 0xFF0000FFu);
}

TEST(RenderScheduler, CancellingASlowTileStopsItWithoutAReport) {
  platform::ManualTickSource clock(100);
  Gate gate;
  Copies copies(3, &gate);
  Scene scene(copies);
  scene.Start();
  ASSERT_TRUE(gate.WaitEntered(1));
  MapTile* slow = scene.grid.ActiveTiles()[4];
  EXPECT_EQ(slow->state(), MapTile::kNeedsRendering | MapTile::kRendering);
  EXPECT_EQ(slow->start_tick(), 100u);
  EXPECT_TRUE(scene.scheduler.Worker().busy());
  scene.grid.CancelAll();
  scene.scheduler.Worker().Cancel();  // returns once the drawing gave up
  EXPECT_EQ(slow->state(), MapTile::kCancelled);
  EXPECT_EQ(scene.scheduler.Worker().pending_count(), 0u);
  EXPECT_FALSE(scene.scheduler.Worker().busy());
  EXPECT_TRUE(scene.scheduler.AllThreadsIdle());
  EXPECT_TRUE(scene.owner.Log().empty());
  // The threads serve the next pass.
  gate.Open();
  scene.grid.Layout(scene.view.get(), 900, 600, true);
  scene.Start();
  ASSERT_TRUE(scene.owner.WaitFor("pass"));
  EXPECT_EQ(scene.TileLog().size(), 9u);
}

void failing_callback(void*) { throw std::runtime_error("progress failed"); }

// An error escaping a tile's drawing cancels that tile and is reported; the thread goes on
// with the other tiles. An error of one layer only drops that layer (the map keeps it).
TEST(RenderScheduler, TileThatThrowsIsCancelledAndReported) {
  Copies copies(3);
  Scene scene(copies);
  MapTile* bad = scene.grid.ActiveTiles()[1];
  bad->progress.callback = failing_callback;
  scene.Start();
  ASSERT_TRUE(scene.owner.WaitFor("pass"));
  const std::vector<std::string> log = scene.owner.Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "error 1 progress failed"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "tile 1"), 0);
  EXPECT_EQ(scene.TileLog().size(), 8u);
  EXPECT_EQ(bad->state(), MapTile::kCancelled);
  EXPECT_EQ(bad->state() & MapTile::kRendering, 0);

  scene.owner.ClearLog();
  bad->progress.callback = nullptr;
  copies.layers[0]->throw_on_draw = true;
  scene.grid.Layout(scene.view.get(), 900, 600, true);
  scene.Start();
  ASSERT_TRUE(scene.owner.WaitFor("pass"));
  EXPECT_EQ(scene.TileLog().size(), 9u);
  // Every tile met the layer's failure; the map keeps its text once, however often it fails.
  const std::vector<std::string> errors = copies.maps[0]->TakeErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].substr(errors[0].find(": ")), ": layer failed");
}

TEST(RenderScheduler, DestroyingWhileTilesDrawStopsEveryThread) {
  Gate gate;
  Copies copies(6, &gate, true);
  auto owner = std::make_unique<LogOwner>();
  auto view = view_of(world(), 900, 600);
  TileGrid grid(owner.get(), copies.maps[0].get());
  MapTile label(&grid, RectF{0, 0, 900, 600}, copies.maps[4].get(), view.get(), kLabelTileFlags, 96);
  {
    RenderScheduler scheduler(owner.get());
    scheduler.SetMaps(copies.pointers());
    grid.SetRenderWorker(&scheduler.Worker());
    grid.Layout(view.get(), 900, 600, true);
    scheduler.StartRender(grid, &label, PointF{450, 300});
    scheduler.Worker().PostCommand(RenderWorker::kResume);
    scheduler.RedrawTile(&label);
    ASSERT_TRUE(gate.WaitEntered(5));  // four tiles and the label tile
    grid.CancelAll();
    label.progress.keep_going = 0;
    grid.SetRenderWorker(nullptr);
  }
  EXPECT_EQ(owner->Count("pass"), 0);
  EXPECT_EQ(owner->Count("background"), 0);
}

// A resume with nothing to draw makes the worker busy and idle again without a pass: the
// owner hears that it went idle (whoever waits for a pass's end would wait for ever), and no
// pass.
TEST(RenderScheduler, AWorkerBusyWithoutAPassReportsGoingIdle) {
  struct IdleOwner final : RenderOwner {
    void OnTileDone(MapTile*) override {}
    void OnRenderPass() override { Add(passes); }
    void OnBackgroundDone() override {}
    void OnRenderIdle() override { Add(idles); }
    void Add(int& n) {
      std::lock_guard<std::mutex> hold(mutex);
      ++n;
      changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    int passes = 0;
    int idles = 0;
  };
  Copies copies(6);
  IdleOwner owner;
  RenderScheduler scheduler(&owner);
  ASSERT_TRUE(scheduler.SetMaps(copies.pointers()));
  scheduler.Worker().PostCommand(RenderWorker::kResume);
  std::unique_lock<std::mutex> hold(owner.mutex);
  ASSERT_TRUE(owner.changed.wait_for(hold, std::chrono::seconds(10), [&] { return owner.idles > 0; }));
  EXPECT_EQ(owner.idles, 1);
  EXPECT_EQ(owner.passes, 0);
  EXPECT_FALSE(scheduler.Worker().busy());
}

}  // namespace

// Fixtures of the tile and render-thread tests: a layer that fills a map box and can hold
// its drawing on a gate, maps made of it, and an owner that logs the render callbacks and
// lets a test wait for them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/bbox.h"
#include "draw/display_transform.h"
#include "map/map_layer.h"
#include "map/map_object.h"
#include "map/render_owner.h"
#include "map/tile_grid.h"

namespace render_test {

// A gate that drawing threads wait at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int entered = 0;  // drawings that reached the gate

  void Open() {
    std::lock_guard<std::mutex> hold(mutex);
    open = true;
    changed.notify_all();
  }
  // Waits (at most 10 s) until `n` drawings reached the gate.
  bool WaitEntered(int n) {
    std::unique_lock<std::mutex> hold(mutex);
    return changed.wait_for(hold, std::chrono::seconds(10), [&] { return entered >= n; });
  }
  // Called by a drawing: waits for the gate, polling the progress every millisecond; false
  // when the drawing was told to stop.
  bool Pass(DrawProgress* progress) {
    std::unique_lock<std::mutex> hold(mutex);
    ++entered;
    changed.notify_all();
    while (!open) {
      if (progress != nullptr && progress->keep_going.load() == 0) return false;
      changed.wait_for(hold, std::chrono::milliseconds(1));
    }
    return true;
  }
};

// A dataset layer over `extent` that clears the device rectangle of `box` to `colour` (under
// the canvas lock) in the shapes pass, and also in the labels pass when `labels` is set.
// With a gate it fills first, then waits at the gate (without the canvas lock).
class FillLayer final : public DatasetLayer {
 public:
  FillLayer(const sunvex::bbox_t& extent, const sunvex::bbox_t& box, Colour colour)
      : extent_(extent), box_(box), colour_(colour) {}
  int32_t TypeId() const override { return 5950; }
  void DrawContent(uint32_t flags, DrawContext& ctx, DrawProgress* progress) override {
    if (throw_on_draw) throw std::runtime_error("layer failed");
    const RectF r = ctx.transformation->MapRectToDevice(box_);
    ctx.canvas->Lock();
    ctx.canvas->Clear(colour_, &r);
    ctx.canvas->Unlock();
    draws.fetch_add(1);
    (void)flags;
    if (gate != nullptr) gate->Pass(progress);
  }
  uint32_t DrawPasses() override { return kDrawPassShapes | (labels ? kDrawPassLabels : 0u); }
  bool IsValid() override { return true; }
  sunvex::bbox_t GetExtent(Pexlor::GeoDatabase::SpatialReference*) override { return extent_; }
  Pexlor::GeoDatabase::SpatialReference* GetSpatialReference() override { return nullptr; }

  Gate* gate = nullptr;
  bool labels = false;
  bool throw_on_draw = false;
  std::atomic<int> draws{0};

 private:
  sunvex::bbox_t extent_;
  sunvex::bbox_t box_;
  Colour colour_;
};

// The map extent every test map has: 900 x 600 map units.
inline sunvex::bbox_t world() { return sunvex::finite_bbox(0, 0, 900, 600); }

// A map with one fill layer (returned in `*layer`) drawing `box` in `colour`.
inline std::unique_ptr<MapObject> fill_map(const sunvex::bbox_t& box, Colour colour, FillLayer** layer = nullptr) {
  auto map = std::make_unique<MapObject>();
  auto fill = std::make_unique<FillLayer>(world(), box, colour);
  if (layer != nullptr) *layer = fill.get();
  map->GetLayers().Add(std::move(fill));
  return map;
}

// A transform of a w x h view at 96 DPI showing `extent`.
inline std::unique_ptr<DisplayTransform> view_of(const sunvex::bbox_t& extent, float w, float h) {
  auto t = std::make_unique<DisplayTransform>(RectF{0, 0, w, h}, 0, 96, 1);
  t->FitExtent(extent);
  return t;
}

// Logs every callback as text ("tile N" with N the tile's index in `tiles`, "pass",
// "background", "error N message") and lets the test wait for a count of them. A tile's
// index is looked up when the log is read, so a tile may finish before the test names it.
class LogOwner final : public RenderOwner {
 public:
  void OnTileDone(MapTile* tile) override { Add({"tile", tile, true, ""}); }
  void OnRenderPass() override { Add({"pass", nullptr, false, ""}); }
  void OnBackgroundDone() override { Add({"background", nullptr, false, ""}); }
  void OnRenderError(MapTile* tile, const std::string& message) override { Add({"error", tile, true, " " + message}); }
  void StartProgressTimer() override { Add({"timer", nullptr, false, ""}); }

  // The tiles whose index the log shows.
  void SetTiles(std::vector<MapTile*> list) {
    std::lock_guard<std::mutex> hold(mutex_);
    tiles_ = std::move(list);
  }
  // Waits (at most 10 s) until `n` entries equal `what`.
  bool WaitFor(const std::string& what, int n = 1) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(10), [&] { return CountLocked(what) >= n; });
  }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::string> out;
    for (const Entry& e : log_) out.push_back(TextLocked(e));
    return out;
  }
  int Count(const std::string& what) {
    std::lock_guard<std::mutex> hold(mutex_);
    return CountLocked(what);
  }
  void ClearLog() {
    std::lock_guard<std::mutex> hold(mutex_);
    log_.clear();
  }

 private:
  struct Entry {
    std::string kind;
    MapTile* tile;
    bool indexed;
    std::string rest;
  };
  std::string TextLocked(const Entry& e) const {
    if (!e.indexed) return e.kind + e.rest;
    int index = -1;
    for (size_t i = 0; i < tiles_.size(); ++i)
      if (tiles_[i] == e.tile) index = static_cast<int>(i);
    return e.kind + " " + std::to_string(index) + e.rest;
  }
  int CountLocked(const std::string& what) const {
    int n = 0;
    for (const Entry& e : log_) n += TextLocked(e) == what;
    return n;
  }
  void Add(Entry entry) {
    std::lock_guard<std::mutex> hold(mutex_);
    log_.push_back(std::move(entry));
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<MapTile*> tiles_;
  std::vector<Entry> log_;
};

}  // namespace render_test

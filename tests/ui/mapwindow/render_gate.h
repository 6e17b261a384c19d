// Gates that let a test decide the order in which the map view's render threads end:
// `GateLayer` is a layer added to every map copy whose drawing waits at a `Gate`, one for
// the grid tiles' shape pass and one for the label tile's label pass. A closed gate holds
// every drawing that reaches it until the test opens it, or until the drawing is told to
// stop (its keep-going flag cleared), so that stopping and refreshing the view never wait
// for the test.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "map/map_layer.h"
#include "map/map_list.h"
#include "map/map_object.h"

namespace mapwindow_test {

class Gate {
 public:
  void Close() {
    std::lock_guard<std::mutex> hold(lock_);
    open_ = false;
  }
  void Open() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      open_ = true;
    }
    wake_.notify_all();
  }
  // Waits until the gate is open or `progress` asks the drawing to stop. The stop flag is
  // written without a notification, so it is looked at every millisecond while waiting.
  void Pass(DrawProgress* progress) {
    std::function<void()> notice;
    {
      std::lock_guard<std::mutex> hold(lock_);
      ++arrived_;
      notice = arrival_notice_;
    }
    if (notice) notice();
    std::unique_lock<std::mutex> hold(lock_);
    while (!open_ && (progress == nullptr || progress->keep_going.load() != 0))
      wake_.wait_for(hold, std::chrono::milliseconds(1));
  }
  // Called on the drawing's thread after each arrival was counted (a test wakes its loop
  // with it).
  void SetArrivalNotice(std::function<void()> notice) {
    std::lock_guard<std::mutex> hold(lock_);
    arrival_notice_ = std::move(notice);
  }
  // How many drawings reached the gate so far.
  int arrived() {
    std::lock_guard<std::mutex> hold(lock_);
    return arrived_;
  }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  bool open_ = true;
  int arrived_ = 0;
  std::function<void()> arrival_notice_;
};

class GateLayer final : public MapLayer {
 public:
  GateLayer(Gate* tiles, Gate* labels) : tiles_(tiles), labels_(labels) {}
  void DrawContent(uint32_t flags, DrawContext&, DrawProgress* progress) override {
    if (flags & kDrawPassShapes) tiles_->Pass(progress);
    if (flags & kDrawPassLabels) labels_->Pass(progress);
  }
  uint32_t DrawPasses() override { return kDrawPassShapes | kDrawPassLabels; }
  bool IsValid() override { return true; }

 private:
  Gate* tiles_;
  Gate* labels_;
};

// Adds a gate layer to every copy of `maps` (call it while the view is stopped).
inline void add_gate_layers(MapList& maps, Gate* tiles, Gate* labels) {
  for (int32_t i = 0; i < maps.Count(); ++i) maps.GetMap(i)->GetLayers().Add(std::make_unique<GateLayer>(tiles, labels));
}

}  // namespace mapwindow_test

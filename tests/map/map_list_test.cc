// test-label: map threads
// The map copies of a document: visibility kept in step across copies (and never waiting
// for a copy that is drawing), the siblings of a layer, layers added at run time, the
// shared selections, and the copies handed out by index.
#include "map/map_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "map/feature_layer.h"
#include "map/group_layer.h"
#include "map/raster_layer.h"
#include "tests/map/test_layers.h"
#include "tests/map/world_fixture.h"

namespace {

using sunvex::str_t;

struct Copies {
  Copies() : list(world_test::load_fixture(ws, 6)) {}
  std::vector<MapLayer*> Layers(int32_t copy) {
    std::vector<MapLayer*> out;
    collect_layers(out, list.GetMap(copy)->GetLayers(), true);
    return out;
  }
  world_test::WorldWorkspace ws;
  MapList list;
};

TEST(MapList, GetMapBounds) {
  Copies c;
  ASSERT_EQ(c.list.Count(), 6);
  for (int32_t i = 0; i < 6; ++i) EXPECT_NE(c.list.GetMap(i), nullptr);
  EXPECT_NE(c.list.GetMap(0), c.list.GetMap(5));
  EXPECT_EQ(c.list.GetMap(6), nullptr);
  EXPECT_EQ(c.list.GetMap(-1), nullptr);
}

TEST(MapList, HidingALayerHidesItInEveryCopy) {
  Copies c;
  // Land (group), Countries, Cities, Rivers, Shaded relief, Imagery.
  std::vector<MapLayer*> last = c.Layers(5);
  ASSERT_EQ(last.size(), 6u);
  last[2]->SetVisible(false);  // Cities
  for (int32_t i = 0; i < 6; ++i) EXPECT_FALSE(c.Layers(i)[2]->GetVisible()) << i;
  last[5]->SetVisible(true);  // Imagery, hidden in the project
  for (int32_t i = 0; i < 6; ++i) EXPECT_TRUE(c.Layers(i)[5]->GetVisible()) << i;
  // A group: only the groups change; its member keeps its own flag.
  c.Layers(3)[0]->SetVisible(false);
  for (int32_t i = 0; i < 6; ++i) {
    EXPECT_FALSE(c.Layers(i)[0]->GetVisible()) << i;
    EXPECT_TRUE(c.Layers(i)[1]->GetVisible()) << i;
  }
  // A layer in no copy changes alone.
  auto stray = std::make_unique<GroupLayer>();
  stray->SetVisible(false);
  EXPECT_EQ(c.list.FindSiblingLayers(stray.get()), nullptr);
}

TEST(MapList, SiblingsAndSharedSelections) {
  Copies c;
  std::vector<MapLayer*> first = c.Layers(0);
  const std::vector<MapLayer*>* siblings = c.list.FindSiblingLayers(first[1]);
  ASSERT_NE(siblings, nullptr);
  ASSERT_EQ(siblings->size(), 5u);
  for (int32_t i = 1; i < 6; ++i) EXPECT_EQ((*siblings)[static_cast<size_t>(i - 1)], c.Layers(i)[1]);
  // Countries, Cities, Rivers: one selection each, shared by position.
  EXPECT_EQ(c.list.SelectionCount(), 3);
  for (size_t p = 1; p <= 3; ++p) {
    LayerSelection* s = static_cast<FeatureLayer*>(first[p])->GetSelection();
    ASSERT_NE(s, nullptr);
    for (int32_t i = 1; i < 6; ++i) EXPECT_EQ(static_cast<FeatureLayer*>(c.Layers(i)[p])->GetSelection(), s);
  }
  EXPECT_NE(static_cast<FeatureLayer*>(first[1])->GetSelection(), static_cast<FeatureLayer*>(first[2])->GetSelection());
}

TEST(MapList, LayersAddedAtRunTimeReachEveryCopy) {
  map_test::register_test_layers();
  Copies c;
  auto pins = std::make_unique<map_test::TestLayer>();
  pins->SetName(str_t(u"Pushpins"));
  MapLayer* added = c.list.AddLayerToAllMaps(std::move(pins));
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(c.Layers(0).back(), added);
  const std::vector<MapLayer*>* siblings = c.list.FindSiblingLayers(added);
  ASSERT_NE(siblings, nullptr);
  ASSERT_EQ(siblings->size(), 5u);
  for (int32_t i = 1; i < 6; ++i) {
    MapLayer* copy = c.Layers(i).back();
    EXPECT_NE(copy, added);
    EXPECT_EQ((*siblings)[static_cast<size_t>(i - 1)], copy);
    EXPECT_EQ(copy->TypeId(), map_test::kTestLayerId);
    EXPECT_STREQ(copy->GetName().narrow(), "Pushpins");
  }
  // The new layer's visibility is mirrored; the old layers still mirror once each (one
  // subscription per layer after the rebuild).
  added->SetVisible(false);
  for (int32_t i = 0; i < 6; ++i) EXPECT_FALSE(c.Layers(i).back()->GetVisible()) << i;
  int events = 0;
  MapLayer* cities = c.Layers(1)[2];
  struct Counter {
    int* n;
    void On(MapLayer*, bool) { ++*n; }
  } counter{&events};
  event_subscribe(cities->visibility_changed, make_member_delegate(&counter, &Counter::On));
  c.Layers(4)[2]->SetVisible(false);
  EXPECT_EQ(events, 1);
  event_unsubscribe(cities->visibility_changed, make_member_delegate(&counter, &Counter::On));
  // Selections were added for no new feature layer; the earlier ones stay shared.
  EXPECT_EQ(c.list.SelectionCount(), 6);
}

// A layer class the object factory does not know goes to copy 0 only.
class UnknownLayer final : public MapLayer {
 public:
  int32_t TypeId() const override { return 5977; }
  void DrawContent(uint32_t, DrawContext&, DrawProgress*) override {}
  uint32_t DrawPasses() override { return kDrawPassShapes; }
  bool IsValid() override { return true; }
};

TEST(MapList, AnUnknownLayerClassGoesToCopyZeroOnly) {
  Copies c;
  MapLayer* added = c.list.AddLayerToAllMaps(std::make_unique<UnknownLayer>());
  EXPECT_EQ(c.Layers(0).back(), added);
  for (int32_t i = 1; i < 6; ++i) EXPECT_EQ(c.Layers(i).size(), 6u) << i;
  const std::vector<MapLayer*>* siblings = c.list.FindSiblingLayers(added);
  ASSERT_NE(siblings, nullptr);
  EXPECT_TRUE(siblings->empty());
  EXPECT_EQ(c.list.AddLayerToAllMaps(nullptr), nullptr);
}

TEST(MapList, ClonesKeepTheStoredForm) {
  Copies c;
  std::vector<MapLayer*> first = c.Layers(0);
  for (MapLayer* layer : {first[0], first[1], first[4]}) {
    std::unique_ptr<MapLayer> copy = clone_layer(*layer);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->TypeId(), layer->TypeId());
    EXPECT_STREQ(copy->GetName().narrow(), layer->GetName().narrow());
  }
  // The group's children come with it.
  std::unique_ptr<MapLayer> group = clone_layer(*first[0]);
  EXPECT_EQ(static_cast<GroupLayer*>(group.get())->GetLayers().Count(), 1);
}

// The legend toggles a layer of the user-interface copy while a render thread holds the
// lock of the same layer in its own copy for a whole drawing: the toggle does not wait.
TEST(MapList, ALegendToggleDoesNotWaitForADrawingCopy) {
  Copies c;
  MapLayer* drawn = c.Layers(0)[2];
  std::atomic<bool> holding{false}, toggled{false}, gave_up{false};
  std::thread render([&] {
    platform::CriticalSectionLock hold(drawn->Lock());
    holding = true;
    // Let go once the toggle has returned, or after a long while so a failure ends.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!toggled && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    gave_up = !toggled;
  });
  while (!holding) std::this_thread::yield();
  c.Layers(5)[2]->SetVisible(false);
  toggled = true;
  const bool seen = !drawn->GetVisible();
  render.join();
  EXPECT_FALSE(gave_up);  // the toggle returned while the layer was held
  EXPECT_TRUE(seen);
}

}  // namespace

// test-label: map
// The layer base classes, group layers and the layer collection: stored forms as golden
// bytes, scale ranges, change events, drawing rules, reading old and unknown forms.
#include "map/layer_collection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/archive.h"
#include "core/gis_exception.h"
#include "draw/display_transform.h"
#include "map/feature_layer.h"
#include "map/group_layer.h"
#include "tests/map/test_layers.h"
#include "tests/support/archive_bytes.h"
#include "tests/support/hex_bytes.h"

namespace {

using map_test::TestLayer;
using sunvex::str_t;

// Returns an object's whole stored form from a fresh archive. The bytes are copied out because the
// archive ends with the call. Comparing the full vector catches a changed field, order or length
// at once.
std::vector<uint8_t> written(Pexlor::System::StreamSerialize& object) {
  MemoryArchive archive;
  object.Write(archive);
  return {archive.bytes().begin(), archive.bytes().end()};
}

// The 43-byte empty visible group "G", not expanded, scales 0.
const char kEmptyGroupG[] =
    "02 2a000000 03 1f000000 0000000000000000 0000000000000000 01 4700 01 01 05000000 00 00 02 05000000 00";

TEST(GroupLayerTest, EmptyGroupIsFortyThreeGoldenBytes) {
  GroupLayer group;
  group.SetName(str_t(u"G"));
  // Each chunk is a version byte, then a little-endian length that counts its own four bytes but
  // not the version. So the outer length 0x2a = 42 belongs to a chunk of 43 bytes, and the inner
  // 0x1f = 31 covers the layer part.
  EXPECT_EQ(written(group), test_hex::bytes(kEmptyGroupG));
  EXPECT_EQ(written(group).size(), 43u);

  // The collection's length is 0x34 = 52: 4 for the length itself, 1 for the count, 4 for the type
  // id and 43 for the group.
  LayerCollection collection;
  collection.Add(std::make_unique<GroupLayer>());
  collection.At(0)->SetName(str_t(u"G"));
  // Inside a collection the type id 5002 comes first.
  EXPECT_EQ(written(collection), test_hex::bytes(std::string("02 34000000 01 8a130000 ") + kEmptyGroupG));

  const std::vector<uint8_t> golden = test_hex::bytes(kEmptyGroupG);
  MemoryArchive in(sunvex::blob_t(golden.data(), golden.size()));
  GroupLayer back;
  back.Read(in);
  EXPECT_EQ(back.GetName().view(), u"G");
  EXPECT_TRUE(back.GetVisible());
  // The read must stop exactly at the chunk's end, since in a longer stream the next element
  // starts there.
  EXPECT_EQ(in.Tell(), 43u);
}

TEST(GroupLayerTest, OlderFormsReadTheirFields) {
  // MapLayer version 1 (no properties, no expanded byte) inside a version-1 group whose
  // extra byte gives the expanded flag.
  archive_bytes::Bytes layer1;
  // The maximum scale is stored before the minimum: 100 comes back as the maximum and 5000 as the
  // minimum. The last byte, 0, is the visible flag.
  layer1.f64(100).f64(5000).str(u"Old").u8(0);
  archive_bytes::Bytes group;
  group.chunk(1, archive_bytes::Bytes().chunk(1, layer1).u8(1).chunk(2, archive_bytes::Bytes().count(0)));
  MemoryArchive in(group.blob());
  GroupLayer g;
  g.Read(in);
  EXPECT_EQ(g.GetName().view(), u"Old");
  EXPECT_FALSE(g.GetVisible());
  EXPECT_TRUE(g.GetExpanded());
  EXPECT_EQ(g.GetMaximumScale(), 100);
  EXPECT_EQ(g.GetMinimumScale(), 5000);
  EXPECT_EQ(in.Tell(), group.data.size());
}

TEST(MapLayerTest, ScaleRangeIncludesItsBounds) {
  // The minimum scale is the larger number, so with 50000 and 1000 a layer shows from 1000 up to
  // 50000, both included. A zero removes the limit on its own side only: with minimum 0 and
  // maximum 1000, 1e9 still shows.
  struct Case {
    double minimum, maximum, scale;
    bool visible;
  } cases[] = {
      {50000, 1000, 50000, true}, {50000, 1000, 1000, true}, {50000, 1000, 50001, false},
      {50000, 1000, 999, false},  {0, 0, 1e12, true},        {0, 0, 0, true},
      {0, 1000, 1e9, true},       {50000, 0, 1, true},
  };
  for (const Case& c : cases) {
    TestLayer layer;
    layer.SetMinimumScale(c.minimum);
    layer.SetMaximumScale(c.maximum);
    EXPECT_EQ(layer.IsVisibleAtScale(c.scale), c.visible) << c.minimum << " " << c.maximum << " " << c.scale;
  }
}

// One list takes the lines of all handlers, so a test can check the order across different events
// as well as their number.
struct EventLog {
  std::vector<std::string> lines;
  void OnVisible(MapLayer* layer, bool v) {
    // Raised with the layer's lock held: another thread cannot take it now.
    bool free_elsewhere = false;
    // Trying the lock on this thread would prove nothing, because a recursive lock lets its holder
    // in again. `try_lock` returns at once where a plain lock would hang, and `join` makes sure
    // the result is written before it is read.
    std::thread([&] {
      free_elsewhere = layer->Lock().try_lock();
      if (free_elsewhere) layer->Lock().unlock();
    }).join();
    // The suffix appears only when the lock was free, so an event raised without the lock breaks
    // the exact comparison in the test below.
    lines.push_back(std::string("visible ") + (v ? "1" : "0") + (free_elsewhere ? " unlocked" : ""));
  }
  void OnName(MapLayer*, const str_t& name) { lines.push_back(std::string("name ") + name.narrow()); }
  // Both scale events share this handler and log alike; the test tells them apart by value. The
  // cast drops the decimals `std::to_string` would add.
  void OnScale(MapLayer*, double s) { lines.push_back("scale " + std::to_string(static_cast<int>(s))); }
};

TEST(MapLayerTest, SettersRaiseOnlyOnChange) {
  TestLayer layer;
  EventLog log;
  event_subscribe(layer.visibility_changed, make_member_delegate(&log, &EventLog::OnVisible));
  event_subscribe(layer.name_changed, make_member_delegate(&log, &EventLog::OnName));
  event_subscribe(layer.minimum_scale_changed, make_member_delegate(&log, &EventLog::OnScale));
  event_subscribe(layer.maximum_scale_changed, make_member_delegate(&log, &EventLog::OnScale));
  layer.SetVisible(true);  // unchanged
  layer.SetVisible(false);
  layer.SetVisible(false);
  layer.SetName(str_t(u"A"));
  layer.SetName(str_t(u"A"));
  // Zero is already the minimum scale of a new layer, so this raises nothing.
  layer.SetMinimumScale(0);
  layer.SetMinimumScale(7);
  layer.SetMaximumScale(3);
  layer.SetMaximumScale(3);
  // Nine setter calls leave four lines, one for each call that changed a value.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"visible 0", "name A", "scale 7", "scale 3"}));
}

// Layers made by `layer` write to the same `log`, which makes the drawing order between layers
// visible. `ctx` points at the fixture's own `transform`, so both live for the whole test.
class DrawTest : public testing::Test {
 protected:
  DisplayTransform transform{RectF{0, 0, 100, 100}, 9, 96, 10000};
  DrawContext ctx{nullptr, &transform};
  std::vector<std::string> log;

  std::unique_ptr<TestLayer> layer(const char16_t* name) {
    auto l = std::make_unique<TestLayer>();
    l->SetName(str_t(name));
    l->log = &log;
    return l;
  }
};

TEST_F(DrawTest, LayerDrawsOnlyWhenEveryConditionHolds) {
  // Each row that must not draw breaks one condition and keeps the others. Passes 2 and flags 1
  // share no bit, while passes 3 and flags 2 share one, which is enough.
  struct Case {
    const char* what;
    bool valid, visible;
    uint32_t passes, flags;
    double minimum;
    bool draws;
  } cases[] = {
      {"all hold", true, true, 1, 1, 0, true},
      {"not valid", false, true, 1, 1, 0, false},
      {"hidden", true, false, 1, 1, 0, false},
      {"no common pass", true, true, 2, 1, 0, false},
      {"out of scale", true, true, 1, 0xFFFF, 5000, false},
      {"labels pass", true, true, 3, 2, 0, true},
  };
  for (const Case& c : cases) {
    // The cases share the log, so a line left from an earlier case would count as a draw here.
    log.clear();
    auto l = layer(u"L");
    l->valid = c.valid;
    l->SetVisible(c.visible);
    l->passes = c.passes;
    l->SetMinimumScale(c.minimum);
    l->Draw(c.flags, &ctx, nullptr);
    EXPECT_EQ(!log.empty(), c.draws) << c.what;
  }
  log.clear();
  // Without a context, drawing does nothing, even for a layer that meets the other conditions.
  layer(u"L")->Draw(1, nullptr, nullptr);
  EXPECT_TRUE(log.empty());
}

TEST_F(DrawTest, GroupsDrawTheirChildrenInOrder) {
  GroupLayer empty;
  EXPECT_FALSE(empty.IsValid());
  empty.Draw(0xFFFF, &ctx, nullptr);

  // Validity and visibility are separate: a hidden child still makes its group valid, though
  // nothing is drawn.
  GroupLayer one_hidden;
  one_hidden.GetLayers().Add(layer(u"hidden"));
  one_hidden.GetLayers().At(0)->SetVisible(false);
  EXPECT_TRUE(one_hidden.IsValid());
  one_hidden.Draw(0xFFFF, &ctx, nullptr);
  EXPECT_TRUE(log.empty());

  GroupLayer group;
  group.GetLayers().Add(layer(u"a"));
  // The layer stays in a variable because its passes must be set before `Add` takes ownership.
  auto labels = layer(u"b");
  labels->passes = 2;
  group.GetLayers().Add(std::move(labels));
  // A group's passes are the union of its children's: 1 | 2 = 3.
  EXPECT_EQ(group.DrawPasses(), 3u);
  group.Draw(1, &ctx, nullptr);
  group.Draw(0xFFFF, &ctx, nullptr);
  // The first draw, with flags 1, reaches only "a", since 2 & 1 is 0. The second reaches both in
  // the order they were added, and each child receives the full flags, not just its own passes.
  EXPECT_EQ(log, (std::vector<std::string>{"a:1", "a:65535", "b:65535"}));
}

class CollectionReadTest : public testing::Test {
 protected:
  // Without this registration the reader would treat the test layer's id as unknown and drop those
  // elements.
  static void SetUpTestSuite() { map_test::register_test_layers(); }

  // A version-3 layer body: two scales, the name, visible 1, an empty property chunk, then the
  // expanded byte 0.
  static archive_bytes::Bytes map_layer_chunk(std::u16string_view name) {
    archive_bytes::Bytes b;
    b.f64(0).f64(0).str(name).u8(1).chunk(1, archive_bytes::Bytes().count(0)).u8(0);
    return archive_bytes::Bytes().chunk(3, b);
  }
  // A version-2 group is its layer chunk followed directly by the child collection, without the
  // extra byte of version 1.
  static archive_bytes::Bytes group_chunk(std::u16string_view name, const archive_bytes::Bytes& children) {
    return archive_bytes::Bytes().chunk(2, archive_bytes::Bytes().bytes(map_layer_chunk(name)).bytes(children));
  }
  // Passing true makes `collect_layers` go down into groups, listing a group before its children.
  static std::vector<std::string> names(const LayerCollection& c) {
    std::vector<MapLayer*> all;
    collect_layers(all, c, true);
    std::vector<std::string> out;
    for (MapLayer* l : all) out.push_back(std::string(l->GetName().narrow()));
    return out;
  }
};

TEST_F(CollectionReadTest, VersionOneKindsAndUnknownElementsAreSkippedWhole) {
  const archive_bytes::Bytes empty_children = archive_bytes::Bytes().chunk(2, archive_bytes::Bytes().count(0));
  // Kind 1 makes a feature layer; kind 2 (raster) is not made here: its body is skipped by
  // its own length and kind 3 (group) after it is read from its start.
  FeatureLayer feature;
  feature.SetName(sunvex::str_t(u"feature"));
  MemoryArchive feature_bytes;
  feature.Write(feature_bytes);
  archive_bytes::Bytes v1;
  v1.count(3).u8(1).raw(feature_bytes.bytes().data(), feature_bytes.bytes().size());
  v1.u8(2).bytes(map_layer_chunk(u"raster"));
  v1.u8(3).bytes(group_chunk(u"group", empty_children));
  // The 0x77 lies outside the chunk. The position check below shows that the read leaves it
  // untouched.
  archive_bytes::Bytes doc = archive_bytes::Bytes().chunk(1, v1).u8(0x77);
  MemoryArchive in(doc.blob());
  LayerCollection c;
  c.Read(in);
  EXPECT_EQ(names(c), (std::vector<std::string>{"feature", "group"}));
  EXPECT_EQ(in.Tell(), doc.data.size() - 1);

  // Version 2: an unknown id, a registered test layer, a group holding a test layer.
  archive_bytes::Bytes inner = archive_bytes::Bytes().chunk(
      2, archive_bytes::Bytes().count(1).i32(map_test::kTestLayerId).bytes(map_layer_chunk(u"inner")));
  archive_bytes::Bytes v2;
  // The unknown element still counts among the three, but it is dropped and leaves two layers at
  // the top.
  v2.count(3).i32(4242).bytes(map_layer_chunk(u"unknown")).i32(map_test::kTestLayerId).bytes(map_layer_chunk(u"t"));
  v2.i32(5002).bytes(group_chunk(u"g", inner));
  MemoryArchive in2(archive_bytes::Bytes().chunk(2, v2).blob());
  LayerCollection c2;
  std::vector<std::string> added;
  struct Added {
    std::vector<std::string>* out;
    void On(LayerCollection*, MapLayer* l) { out->push_back(std::string(l->GetName().narrow())); }
  } listener{&added};
  event_subscribe(c2.layer_added, make_member_delegate(&listener, &Added::On));
  c2.Read(in2);
  EXPECT_EQ(names(c2), (std::vector<std::string>{"t", "g", "inner"}));
  // The event comes only for the collection's direct layers; "inner" joins its group's own
  // collection. The names are already there, so a layer's name is read before the event is raised.
  EXPECT_EQ(added, (std::vector<std::string>{"t", "g"}));

  std::vector<MapLayer*> top;
  collect_layers(top, c2, false);
  EXPECT_EQ(top.size(), 2u);
}

TEST_F(CollectionReadTest, HostileCountsAndNestingFail) {
  // A count far beyond the bytes.
  MemoryArchive huge(archive_bytes::Bytes().chunk(2, archive_bytes::Bytes().count(100000000)).blob());
  LayerCollection c;
  EXPECT_THROW(c.Read(huge), Pexlor::GisException);

  // Groups nested 32 deep read; 33 deep fail.
  auto nested = [](int depth) {
    archive_bytes::Bytes children = archive_bytes::Bytes().chunk(2, archive_bytes::Bytes().count(0));
    // Builds from the inside out: each pass wraps the bytes so far in one more group, so the
    // result holds `depth` groups.
    for (int i = 0; i < depth; ++i)
      children = archive_bytes::Bytes().chunk(2, archive_bytes::Bytes().count(1).i32(5002).bytes(group_chunk(u"n", children)));
    return children;
  };
  MemoryArchive ok(nested(32).blob());
  LayerCollection deep;
  EXPECT_NO_THROW(deep.Read(ok));
  EXPECT_EQ(names(deep).size(), 32u);
  MemoryArchive bad(nested(33).blob());
  LayerCollection deeper;
  EXPECT_THROW(deeper.Read(bad), Pexlor::GisException);
}

TEST_F(CollectionReadTest, ClearDeletesAndRaises) {
  int cleared = 0;
  struct Cleared {
    int* n;
    void On(LayerCollection*) { ++*n; }
  } listener{&cleared};
  // Destruction clears (and raises) too: the listener outlives the collection.
  LayerCollection c;
  c.Add(std::make_unique<TestLayer>());
  // A null layer is ignored, so the count stays at 1.
  c.Add(nullptr);
  EXPECT_EQ(c.Count(), 1);
  event_subscribe(c.cleared, make_member_delegate(&listener, &Cleared::On));
  c.Clear();
  EXPECT_EQ(c.Count(), 0);
  EXPECT_EQ(cleared, 1);
}

}  // namespace

// test-label: map
// The map object: its stored form (golden bytes, versions 1 and 2, longer chunks), the
// spatial reference of its first dataset layer, the drawing passes on a recording canvas,
// queries over the layer tree and copies.
#include "map/map_object.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/archive.h"
#include "core/gis_exception.h"
#include "draw/display_transform.h"
#include "draw/fill_symbols.h"
#include "draw/line_symbols.h"
#include "draw/symbol_archive.h"
#include "geodata/spatial_reference.h"
#include "map/group_layer.h"
#include "tests/map/test_layers.h"
#include "tests/support/archive_bytes.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/recording_canvas.h"

namespace {

using map_test::TestDatasetLayer;
using map_test::TestLayer;
using Pexlor::GeoDatabase::SpatialReferenceCache;
using sunvex::str_t;

// Serializes the object into a temporary archive and copies the bytes out, so the result outlives
// the archive. The tests compare whole vectors, which covers the stored fields in one go.
std::vector<uint8_t> written(Pexlor::System::StreamSerialize& object) {
  MemoryArchive archive;
  object.Write(archive);
  return {archive.bytes().begin(), archive.bytes().end()};
}

// The caller owns the returned archive; the tests put it straight into a unique_ptr.
MemoryArchive* archive_of(const std::vector<uint8_t>& bytes) {
  return new MemoryArchive(sunvex::blob_t(bytes.data(), bytes.size()));
}

// The empty map "M": no layers, no reference, units 0, no symbols, numbers 0.
#define EMPTY_MAP_BODY                                                                    \
  "01 4d00 | 02 05000000 00 | 00 | 00 | 05 08000000 00000000 | 00 00 | 0000000000000000 " \
  "0000000000000000 0000000000000000 | 01 05000000 00"
// The nine bytes that stand for an absent frame symbol at the end of the map. The leading space
// keeps them apart from the body when the two literals are joined.
#define NO_SYMBOL " 05 08000000 00000000"

// Taken by value because the bars, which only separate the fields for the reader, are erased from
// the text before it is parsed.
std::vector<uint8_t> hex(std::string text) {
  std::erase(text, '|');
  return test_hex::bytes(text);
}

// A stored reference to a default simple fill symbol, as hex text.
std::string fill_symbol_ref() {
  // The bytes come from the symbol's own writer rather than from a literal, so the version 2 case
  // follows the stored form of the symbol.
  MemoryArchive a;
  SimpleFillSymbol fill;
  write_symbol_ref(&fill, a);
  std::string out;
  // Two digits and the terminator need three characters.
  char buf[4];
  for (const uint8_t b : a.bytes()) {
    // The zero padding matters: a byte 5 must give "05", since a lone "5" would shift the digit
    // pairs after it.
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

class MapObjectTest : public testing::Test {
 protected:
  // Reading and cloning create layers from their stored type, so the test classes are registered
  // before the first test. MapDrawTest inherits this, so a full run registers them once for each
  // of the two suites.
  static void SetUpTestSuite() { map_test::register_test_layers(); }
  // read_reference is static and outlives a test; left set, it would give a reference to dataset
  // layers read by later tests.
  void TearDown() override { TestDatasetLayer::read_reference = nullptr; }

  // The tests compare these pointers by identity, which relies on the cache returning the same
  // object for the same definition.
  static Pexlor::GeoDatabase::SpatialReference* mercator() {
    return SpatialReferenceCache::Instance().Get(str_t(u"+proj=merc +datum=WGS84 +no_defs"));
  }
  static Pexlor::GeoDatabase::SpatialReference* geographic() {
    return SpatialReferenceCache::Instance().DefaultGeographic();
  }
};

// The body is 52 bytes plus 9 for the absent frame symbol, 61 in all. With the version byte and
// the four length bytes that makes 66, and the length byte holds 65.
TEST_F(MapObjectTest, EmptyMapIsGoldenBytes) {
  MapObject map;
  map.SetName(str_t(u"M"));
  const std::vector<uint8_t> body = hex(EMPTY_MAP_BODY NO_SYMBOL);
  // A version byte, then a little-endian length that counts its own four bytes but not the
  // version. Only the low byte is filled in, so this form works for bodies of up to 251 bytes.
  std::vector<uint8_t> expected = {0x02, static_cast<uint8_t>(body.size() + 4), 0, 0, 0};
  expected.insert(expected.end(), body.begin(), body.end());
  EXPECT_EQ(written(map), expected);
  EXPECT_EQ(expected.size(), 66u);

  // The highlight symbol: a simple line, opaque cyan, 1.0 wide.
  auto* highlight = dynamic_cast<SimpleLineSymbol*>(map.GetHighlightSymbol());
  // The cast gives null for a symbol of another class; stopping here keeps the lines below from
  // reading through it.
  ASSERT_NE(highlight, nullptr);
  EXPECT_EQ(highlight->Color, 0xFFFFFF00u);
  EXPECT_EQ(highlight->Width, 1.0);
}

// Builds a chunk by hand for three versions and reads it into a map that already has a frame
// symbol. The reader must take what it knows and then go to the end given by the length, past
// bytes it does not understand.
TEST_F(MapObjectTest, VersionsAndLongerChunksRead) {
  struct Case {
    const char* what;
    uint8_t version;
    std::string tail;  // after the properties
    // Whether the map should have a frame symbol after the read.
    bool frame;
  } cases[] = {
      {"version 1: no frame symbol", 1, "", false},
      {"version 2 with a frame", 2, fill_symbol_ref(), true},
      {"version 3 with more after it", 3, NO_SYMBOL " 99 88 77", false},
  };
  for (const Case& c : cases) {
    std::string text = EMPTY_MAP_BODY;
    text.append(c.tail);
    std::vector<uint8_t> body = hex(text);
    // The length includes the tail, so in the version 3 case it also spans 99 88 77 and tells the
    // reader where the chunk ends.
    std::vector<uint8_t> bytes = {c.version, static_cast<uint8_t>(body.size() + 4), 0, 0, 0};
    bytes.insert(bytes.end(), body.begin(), body.end());
    bytes.push_back(0xAB);  // what follows the map
    std::unique_ptr<MemoryArchive> in(archive_of(bytes));
    MapObject map;
    // Set beforehand so that a missing frame symbol must actively clear it; on a fresh map the
    // null check would prove nothing.
    map.SetFrameSymbol(std::make_unique<SimpleFillSymbol>());
    // A case that throws is reported by name and the remaining cases still run.
    try {
      map.Read(*in);
    } catch (const Pexlor::GisException& e) {
      ADD_FAILURE() << c.what << ": " << e.message.narrow();
      continue;
    }
    EXPECT_EQ(map.GetName().view(), u"M") << c.what;
    EXPECT_EQ(map.GetFrameSymbol() != nullptr, c.frame) << c.what;
    // The position must be exactly on the 0xAB byte: stopping before the extra bytes or reading
    // one too many both fail.
    EXPECT_EQ(in->Tell(), bytes.size() - 1) << c.what;
  }
}

TEST_F(MapObjectTest, ReferenceComesFromTheFirstDatasetLayer) {
  // A has-reference byte of 2: nothing is read for it and the map keeps what its first
  // dataset layer gave while the layers were read.
  TestDatasetLayer::read_reference = mercator();
  MapObject source;
  source.SetName(str_t(u"M"));
  auto group = std::make_unique<GroupLayer>();
  group->GetLayers().Add(std::make_unique<TestDatasetLayer>());
  source.GetLayers().Add(std::move(group));
  // With no reference the flag is written as 0 and nothing follows it, so the byte can be changed
  // to 2 below without moving the fields after it.
  source.SetSpatialReference(nullptr);
  std::vector<uint8_t> bytes = written(source);
  // The has-reference byte follows the name (3 bytes) and the layer collection.
  MemoryArchive probe;
  // Writing the collection alone measures its length, which gives the flag's offset: 5 bytes of
  // version and length, 3 of name, then the layers.
  source.GetLayers().Write(probe);
  const size_t flag_at = 5 + 3 + probe.size();
  // Guards the computed offset; if the layout changes, the test stops here instead of altering
  // some other byte.
  ASSERT_EQ(bytes[flag_at], 0);
  bytes[flag_at] = 2;
  std::unique_ptr<MemoryArchive> in(archive_of(bytes));
  MapObject map;
  map.Read(*in);
  EXPECT_EQ(map.GetSpatialReference(), mercator());
  EXPECT_EQ(map.GetMapUnits(), 0);  // the stored units byte replaces the 9 taken with it

  // Added by hand: geographic gives 11, projected 9; only the first dataset layer counts,
  // even without a reference.
  struct Case {
    Pexlor::GeoDatabase::SpatialReference* first;
    Pexlor::GeoDatabase::SpatialReference* second;
    Pexlor::GeoDatabase::SpatialReference* expected;
    int32_t units;
  } cases[] = {
      {geographic(), mercator(), geographic(), 11},
      {mercator(), geographic(), mercator(), 9},
      {nullptr, geographic(), nullptr, 0},
  };
  for (const Case& c : cases) {
    MapObject m;
    m.GetLayers().Add(std::make_unique<TestLayer>());  // not a dataset layer: still waiting
    // The order of adding is what is tested: the second layer must not replace what the first one
    // gave, even when that was null.
    for (auto* r : {c.first, c.second}) {
      auto layer = std::make_unique<TestDatasetLayer>();
      layer->reference = r;
      m.GetLayers().Add(std::move(layer));
    }
    EXPECT_EQ(m.GetSpatialReference(), c.expected);
    EXPECT_EQ(m.GetMapUnits(), c.units);
  }
}

// Equal bytes show that the copy stores the same as the source, but would not notice a field that
// is never written; the getters after it check some values directly.
TEST_F(MapObjectTest, RoundTripAndCopiesAreIndependent) {
  MapObject map;
  map.SetName(str_t(u"World"));
  map.SetSpatialReference(mercator());
  map.SetMapUnits(9);
  map.SetReferenceScale(25000);
  auto background = std::make_unique<SimpleFillSymbol>();
  background->Color = 0xFF336699;
  map.SetBackgroundSymbol(std::move(background));
  map.SetFrameSymbol(std::make_unique<SimpleLineSymbol>());
  map.Properties().Set(u"Id", qzd::qzd_variant_t().set_int32(7));
  auto group = std::make_unique<GroupLayer>();
  group->SetName(str_t(u"G"));
  auto child = std::make_unique<TestLayer>();
  child->SetName(str_t(u"C"));
  // The property sits on a layer inside a group, so finding it in the copy needs both the stored
  // properties and a search that goes down the tree.
  child->Properties().Set(u"SearchId", qzd::qzd_variant_t().set_int32(12));
  group->GetLayers().Add(std::move(child));
  map.GetLayers().Add(std::move(group));

  std::unique_ptr<MapObject> copy = clone_map_object(map);
  EXPECT_EQ(written(*copy), written(map));
  EXPECT_EQ(copy->GetSpatialReference(), mercator());
  EXPECT_EQ(copy->GetReferenceScale(), 25000);
  ASSERT_NE(copy->GetBackgroundSymbol(), copy->GetFrameSymbol());
  EXPECT_NE(copy->GetBackgroundSymbol(), map.GetBackgroundSymbol());

  MapLayer* found = copy->FindLayerByProperty(str_t(u"SearchId"), qzd::qzd_variant_t().set_int32(12));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->GetName().view(), u"C");
  // The type of the value counts as well as the number: a 64-bit 12 does not match the stored
  // 32-bit 12.
  EXPECT_EQ(copy->FindLayerByProperty(str_t(u"SearchId"), qzd::qzd_variant_t().set_int64(12)), nullptr);
  // Hiding the layer in the copy must leave the source's layer visible, which shows that the two
  // trees share no layer.
  found->SetVisible(false);
  MapLayer* original = map.FindLayerByProperty(str_t(u"SearchId"), qzd::qzd_variant_t().set_int32(12));
  EXPECT_TRUE(original->GetVisible());
}

// The union takes each side from whichever box reaches further: xmin -5 and ymax 20 from b, xmax
// 10 and ymin 0 from a. A map without layers gives the empty box.
TEST_F(MapObjectTest, FullExtentJoinsEveryDatasetLayer) {
  MapObject map;
  EXPECT_EQ(map.GetFullExtent().kind, sunvex::kBoxEmpty);
  auto a = std::make_unique<TestDatasetLayer>();
  a->extent = sunvex::finite_bbox(0, 0, 10, 10);
  auto b = std::make_unique<TestDatasetLayer>();
  b->extent = sunvex::finite_bbox(-5, 2, 3, 20);
  // Hidden and nested in a group, yet it still counts towards the extent.
  b->SetVisible(false);
  auto group = std::make_unique<GroupLayer>();
  group->GetLayers().Add(std::move(b));
  map.GetLayers().Add(std::move(a));
  map.GetLayers().Add(std::move(group));
  const sunvex::bbox_t e = map.GetFullExtent();
  EXPECT_EQ(e.xmin, -5);
  EXPECT_EQ(e.xmax, 10);
  EXPECT_EQ(e.ymin, 0);
  EXPECT_EQ(e.ymax, 20);
}

// A layer in another reference than the map's adds its extent reprojected, cut to the
// world of a latitude/longitude map; when the map's own layers already cover that world it
// is not asked at all (no transformation is built for it), and the union is the same.
TEST_F(MapObjectTest, FullExtentAsksLayersElsewhereOnlyWhenTheyCanWidenIt) {
  SpatialReferenceCache& cache = SpatialReferenceCache::Instance();
  // Differs from the default geographic reference, so a layer in it counts as being elsewhere for
  // the maps below.
  auto* nad27 = cache.Get(str_t(u"+proj=longlat +datum=NAD27 +no_defs"));
  auto* over = cache.Get(str_t(u"+proj=longlat +datum=WGS84 +over +no_defs"));
  ASSERT_NE(nad27, nullptr);
  ASSERT_NE(over, nullptr);
  const sunvex::bbox_t world = sunvex::finite_bbox(-180, -90, 180, 90);
  struct Case {
    const char* what;
    Pexlor::GeoDatabase::SpatialReference* map_reference;
    // The box of the layer in the map's reference, and that of the layer in the other one.
    sunvex::bbox_t own, elsewhere;
    bool asked;
    double xmin, ymin, xmax, ymax;
  };
  // In the third case 170..200 by 80..95 is cut to 170..180 by 80..90, and joined with 0..10 gives
  // 0, 0, 180, 90. The second case shows that the map's own layers are not cut: -181 and 181 stay.
  // With +over there is no world box to cover, so the other layer is asked although the first
  // spans -180..180.
  const Case cases[] = {
      {"the world covered", geographic(), world, sunvex::finite_bbox(-84, 33, -75, 37), false, -180, -90, 180, 90},
      {"the world covered, the other beyond it", geographic(), sunvex::finite_bbox(-181, -91, 181, 90),
       sunvex::finite_bbox(170, 80, 200, 95), false, -181, -91, 181, 90},
      {"part of the world: asked, cut to it", geographic(), sunvex::finite_bbox(0, 0, 10, 10),
       sunvex::finite_bbox(170, 80, 200, 95), true, 0, 0, 180, 90},
      {"wholly beyond the world: nothing", geographic(), sunvex::finite_bbox(0, 0, 10, 10),
       sunvex::finite_bbox(190, 0, 200, 5), true, 0, 0, 10, 10},
      {"longitudes past 180 allowed: not cut", over, sunvex::finite_bbox(-180, -90, 180, 90),
       sunvex::finite_bbox(170, 80, 200, 95), true, -180, -90, 200, 95},
      {"a projected map: not cut", mercator(), sunvex::finite_bbox(-2e7, -2e7, 2e7, 2e7),
       sunvex::finite_bbox(1e7, 0, 3e7, 1), true, -2e7, -2e7, 3e7, 2e7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MapObject map;
    // Set before the layers are added, because the NAD27 layer goes in first and a map still
    // without a reference would take that one.
    map.SetSpatialReference(c.map_reference);
    auto other = std::make_unique<TestDatasetLayer>();
    other->reference = nad27;
    // The expected boxes use these numbers unchanged, even in the projected case, so they stand
    // for the extent as already given in the map's reference.
    other->extent = c.elsewhere;
    // Ownership moves to the map below; this plain pointer stays valid until the map goes at the
    // end of the iteration.
    TestDatasetLayer* asked = other.get();
    auto own = std::make_unique<TestDatasetLayer>();
    own->reference = c.map_reference;
    own->extent = c.own;
    // The other layer first: the order of the tree does not change the union.
    map.GetLayers().Add(std::move(other));
    map.GetLayers().Add(std::move(own));
    const sunvex::bbox_t e = map.GetFullExtent();
    // Only whether the layer was asked matters, not how often.
    EXPECT_EQ(asked->extent_asked > 0, c.asked);
    EXPECT_EQ(e.kind, sunvex::kBoxFinite);
    EXPECT_EQ(e.xmin, c.xmin);
    EXPECT_EQ(e.ymin, c.ymin);
    EXPECT_EQ(e.xmax, c.xmax);
    EXPECT_EQ(e.ymax, c.ymax);
  }
  EXPECT_EQ(geographic()->WorldBox().kind, sunvex::kBoxFinite);
  EXPECT_EQ(nad27->WorldBox().xmax, 180);
  // An empty world box means neither cutting nor skipping. These definitions have no fixed
  // -180..180 range from Greenwich: +over lets longitudes run on, lon_wrap=180 centres them on
  // 180, Paris moves the zero meridian, and Mercator is not in degrees.
  for (auto* unbounded : {over, mercator(), cache.Get(str_t(u"+proj=longlat +datum=WGS84 +lon_wrap=180 +no_defs")),
                          cache.Get(str_t(u"+proj=longlat +datum=WGS84 +pm=paris +no_defs"))}) {
    ASSERT_NE(unbounded, nullptr);
    EXPECT_EQ(unbounded->WorldBox().kind, sunvex::kBoxEmpty) << unbounded->Definition().narrow();
  }
}

class MapDrawTest : public MapObjectTest {
 protected:
  RecordingCanvas canvas{200, 100};
  DisplayTransform transform{RectF{0, 0, 200, 100}, 9, 96, 10000};
  // Holds pointers to the two members above, so a frame set by a test is seen by the next Draw,
  // and what Draw writes to the transform can be checked afterwards.
  DrawContext ctx{&canvas, &transform};
  // The layers keep a pointer to this log. The maps are locals of the tests and are destroyed
  // before the fixture, so the pointer does not outlive it.
  std::vector<std::string> log;

  // The passes say which draw flags the layer answers to. Its log entries are its name and the
  // flags of the call, such as "shapes:1".
  void add_layer(MapObject& map, const char16_t* name, uint32_t passes) {
    auto l = std::make_unique<TestLayer>();
    l->SetName(str_t(name));
    l->passes = passes;
    l->log = &log;
    map.GetLayers().Add(std::move(l));
  }
  std::vector<std::string> calls_starting(const char* prefix) {
    std::vector<std::string> out;
    for (const std::string& c : canvas.calls)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }
};

TEST_F(MapDrawTest, BackgroundIsWhiteOverTheDeviceRectangle) {
  MapObject map;
  map.SetReferenceScale(5000);
  // A frame smaller than the device, so the check for "200" below can tell which of the two
  // rectangles was cleared.
  transform.SetFrameRect(RectF{10, 10, 50, 50});
  map.Draw(kDrawBackground, ctx, nullptr);
  ASSERT_EQ(canvas.calls.size(), 1u);
  EXPECT_EQ(canvas.calls[0].rfind("Clear ffffffff", 0), 0u) << canvas.calls[0];
  EXPECT_NE(canvas.calls[0].find("200"), std::string::npos) << canvas.calls[0];
  // Drawing also hands the map's reference scale to the transform, even when only the background
  // is asked for.
  EXPECT_EQ(transform.reference_scale, 5000);
}

// The sides 10, 20, 50, 60 move outwards to 9.5, 19.5, 50.5, 60.5. The ring has five points, the
// last repeating the first to close it.
TEST_F(MapDrawTest, FrameRingIsWidenedByHalfAPixel) {
  struct Case {
    RectF frame;
    const char* ring;
  } cases[] = {
      {RectF{10, 20, 50, 60}, "(9.5,60.5)(50.5,60.5)(50.5,19.5)(9.5,19.5)(9.5,60.5)"},
      // Left beyond right: the device rectangle instead.
      {RectF{50, 20, 10, 60}, "(-0.5,100.5)(200.5,100.5)(200.5,-0.5)(-0.5,-0.5)(-0.5,100.5)"},
  };
  for (const Case& c : cases) {
    // The canvas is shared by the cases; without this the ring of an earlier case could satisfy a
    // later one.
    canvas.calls.clear();
    transform.SetFrameRect(c.frame);
    MapObject map;
    map.SetFrameSymbol(std::make_unique<SimpleFillSymbol>());
    map.Draw(kDrawFrame, ctx, nullptr);
    bool seen = false;
    // The ring may be in any of the recorded calls, so the test does not depend on how many calls
    // the symbol makes.
    for (const std::string& call : canvas.calls) seen |= call.find(c.ring) != std::string::npos;
    EXPECT_TRUE(seen) << c.ring << "\n" << testing::PrintToString(canvas.calls);
  }
}

TEST_F(MapDrawTest, PassesRunInOrderAndLayersBySharedBits) {
  MapObject map;
  map.SetFrameSymbol(std::make_unique<SimpleFillSymbol>());
  add_layer(map, u"shapes", kDrawPassShapes);
  add_layer(map, u"labels", kDrawPassLabels);
  // Flag 1 is shared with the shapes layer only. It includes neither background nor frame, so the
  // canvas stays untouched; the test layers write to the log instead.
  map.Draw(1, ctx, nullptr);
  EXPECT_EQ(log, std::vector<std::string>{"shapes:1"});
  EXPECT_TRUE(canvas.calls.empty());
  log.clear();
  map.DrawAll(ctx, nullptr);
  // 65535 has the low sixteen bits set, so both layers take part, in the order they were added.
  EXPECT_EQ(log, (std::vector<std::string>{"shapes:65535", "labels:65535"}));
  ASSERT_GE(canvas.calls.size(), 2u);
  EXPECT_EQ(canvas.calls.front().rfind("Clear", 0), 0u);
  // The frame is drawn last, over the layers, as the background is cleared first, beneath them.
  EXPECT_EQ(canvas.calls.back().rfind("DrawPoly", 0), 0u) << canvas.calls.back();
  EXPECT_EQ(map.Labels().Bound(), nullptr);  // the label pass resets the context
  // On its own the reset pass binds the labels to the context and leaves them bound, as no label
  // pass follows to release them.
  map.Draw(kDrawLabelReset, ctx, nullptr);
  EXPECT_EQ(map.Labels().Bound(), &ctx);
}

TEST_F(MapDrawTest, IdentifySearchesVisibleLayersOnly) {
  MapObject map;
  auto visible = std::make_unique<TestLayer>();
  visible->identifiable = true;
  visible->SetName(str_t(u"v"));
  auto hidden_group = std::make_unique<GroupLayer>();
  // The child keeps its own visible flag; it is left out because the group above it is hidden.
  hidden_group->SetVisible(false);
  auto inside = std::make_unique<TestLayer>();
  inside->identifiable = true;
  hidden_group->GetLayers().Add(std::move(inside));
  auto scaled_group = std::make_unique<GroupLayer>();
  auto in_scale = std::make_unique<TestLayer>();
  in_scale->identifiable = true;
  in_scale->SetName(str_t(u"s"));
  scaled_group->GetLayers().Add(std::move(in_scale));
  auto out_of_scale = std::make_unique<TestLayer>();
  out_of_scale->identifiable = true;
  // Visible and identifiable, but left out because the transform's scale is outside its range.
  out_of_scale->SetMinimumScale(100);
  map.GetLayers().Add(std::move(visible));
  map.GetLayers().Add(std::move(hidden_group));
  map.GetLayers().Add(std::move(scaled_group));
  map.GetLayers().Add(std::move(out_of_scale));
  const std::vector<MapLayer*> layers = map.IdentifiableLayers(transform);
  // The two that remain come in tree order, and the one inside the visible group is reached
  // through it.
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[0]->GetName().view(), u"v");
  EXPECT_EQ(layers[1]->GetName().view(), u"s");

  // Starts with three old entries, so an empty vector afterwards shows that Identify clears it
  // even when nothing is hit.
  std::vector<IdentifyHit> results(3);
  map.Identify(results, 0, 0, transform);
  EXPECT_TRUE(results.empty());
  // The vector belongs to the caller, so the map must not go on pointing to it after the call.
  EXPECT_EQ(map.CurrentIdentifyResults(), nullptr);

  // 0.5 mm and 1 mm in pixels (single precision) times the resolution.
  const std::vector<double> t = identify_tolerances(transform);
  ASSERT_EQ(t.size(), 2u);
  // Half a millimetre at 96 dots per inch is about 1.89 pixels. The comparison is exact, so the
  // narrowing to float must come before the multiplication by the resolution, as here; doubles
  // throughout could differ in the last digits.
  EXPECT_EQ(t[0], static_cast<double>(static_cast<float>(0.5 * 96 * 0.03937)) * transform.resolution);
  EXPECT_EQ(t[1], static_cast<double>(static_cast<float>(1.0 * 96 * 0.03937)) * transform.resolution);
}

}  // namespace

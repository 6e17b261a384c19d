// test-label: map
#include "map/feature_layer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/archive.h"
#include "core/draw_progress.h"
#include "core/gis_exception.h"
#include "draw/fill_symbols.h"
#include "draw/line_symbols.h"
#include "draw/marker_symbols.h"
#include "draw/multi_layer_symbol.h"
#include "draw/symbol_archive.h"
#include "map/group_layer.h"
#include "map/map_object.h"
#include "map/unique_value_assigner.h"
#include "platform/tick.h"
#include "tests/map/feature_fixture.h"
#include "tests/support/archive_bytes.h"
#include "tests/support/symbol_scene.h"

namespace {

using archive_bytes::Bytes;
using map_test::FakeFeatureClass;
using map_test::square;
using sunvex::str_t;

// An outline exists only for a width above 0. The identify tests depend on this, as the outline
// alone gives a fill its radius.
SymbolPtr solid_fill(double outline_mm) {
  auto fill = std::make_unique<SimpleFillSymbol>();
  fill->Color = 0xFF00FF00;
  if (outline_mm > 0) {
    auto line = std::make_unique<SimpleLineSymbol>();
    line->Color = 0xFF000000;
    line->Width = outline_mm;
    fill->SetOutline(std::move(line));
  }
  return fill;
}

// The size is the full width, so the identify radius is half of it: 4 mm gives 2 mm.
SymbolPtr marker(double size_mm) {
  auto m = std::make_unique<SimpleMarkerSymbol>();
  m->Size = size_mm;
  return m;
}

// Takes over the symbol. It may be null, as in the display text tests, which draw nothing.
std::unique_ptr<ShapeRenderer> shape_renderer(SymbolPtr symbol) {
  auto r = std::make_unique<ShapeRenderer>();
  r->ShapeField = str_t(u"Shape");
  auto assigner = std::make_unique<SimpleSymbolAssigner>();
  assigner->SetSymbol(std::move(symbol));
  r->SetAssigner(std::move(assigner));
  return r;
}

// The layer gets the address of the caller's feature class, so that object has to live as long as
// the layer uses it.
std::unique_ptr<FeatureLayer> layer_over(FakeFeatureClass& fc, SymbolPtr symbol, const char16_t* name = u"L") {
  auto layer = std::make_unique<FeatureLayer>();
  layer->SetName(str_t(name));
  layer->SetFeatureClass(&fc);
  layer->SetDisplayField(str_t(u"NAME"));
  layer->AddRenderer(shape_renderer(std::move(symbol)));
  return layer;
}

// The canvas lock calls only.
std::vector<std::string> lock_calls(const CapturingCanvas& canvas) {
  // Keeps the order of the calls, so a test can see where the lock was let go and taken again.
  std::vector<std::string> out;
  for (const std::string& c : canvas.calls)
    if (c == "Lock" || c == "Unlock") out.push_back(c);
  return out;
}

// Receives a layer's found event and copies the hit behind the pointer, so the test can look at it
// after the identify call has returned.
struct Collector {
  void On(IdentifyHit* hit) { hits.push_back(*hit); }
  std::vector<IdentifyHit> hits;
};

// ---- drawing

TEST(FeatureLayerTest, QueryAsksForTheExtentWithMarginFieldsAndTolerance) {
  FakeFeatureClass fc;
  fc.Add(1, u"in", 1, square(100, 100, 10));
  // Its box, 390 to 410, lies beyond the 200 unit view even with the 18.9 margin, so the cursor
  // passes it over.
  fc.Add(2, u"out", 1, square(400, 400, 10));
  SymbolScene scene;  // 200 x 200 pixels, one map unit each, 96 DPI
  FeatureLayer layer;
  layer.SetFeatureClass(&fc);
  layer.SetWhereClause(str_t(u"CODE > 0"));
  // No values are added, so features get the default symbol, yet the assigner still needs CODE.
  // That is what puts CODE into the query's fields.
  auto unique = std::make_unique<UniqueValueSymbolAssigner<int32_t>>();
  unique->FieldName = str_t(u"CODE");
  unique->SetDefaultSymbol(solid_fill(0));
  auto renderer = std::make_unique<ShapeRenderer>();
  renderer->ShapeField = str_t(u"Shape");
  renderer->SetAssigner(std::move(unique));
  layer.AddRenderer(std::move(renderer));
  // Present from the start, so that the pass of shapes can show it leaves NAME out.
  auto label = std::make_unique<LabelRenderer>(&layer);
  label->ShapeField = str_t(u"Shape");
  label->LabelField = str_t(u"NAME");
  layer.AddRenderer(std::move(label));

  struct Case {
    double margin_mm;
    double margin_px;
  };
  // 5 mm at 96 DPI is 18.9 pixels; 0.1 mm is less than the 2 pixels every query keeps.
  for (const Case& c : {Case{5.0, static_cast<double>(static_cast<float>(5.0 * 96 * 0.03937))}, Case{0.1, 2.0}}) {
    layer.SetSymbolMargin(c.margin_mm, false);
    // A copy, because the draw works with a changed frame and has to put the old one back.
    const RectF frame_before = scene.transform.frame_rect;
    layer.Draw(kDrawPassShapes, &scene.ctx, nullptr);
    ASSERT_FALSE(fc.filters.empty());
    const map_test::FilterRecord& f = fc.filters.back();
    EXPECT_TRUE(f.spatial);
    // The view runs from 0 to 200 with one map unit per pixel, so the margin in pixels is also the
    // margin in map units: about -18.9 to 218.9 in the first case, -2 to 202 in the second.
    EXPECT_NEAR(f.rectangle.xmin, -c.margin_px, 1e-4);
    EXPECT_NEAR(f.rectangle.ymin, -c.margin_px, 1e-4);
    EXPECT_NEAR(f.rectangle.xmax, 200 + c.margin_px, 1e-4);
    EXPECT_NEAR(f.rectangle.ymax, 200 + c.margin_px, 1e-4);
    EXPECT_EQ(f.geometry_field.view(), u"Shape");
    EXPECT_EQ(f.where.view(), u"CODE > 0");
    EXPECT_EQ(f.clip_precision, 0.5);  // half a pixel in map units
    EXPECT_EQ(f.clip, 1);
    // A pass of shapes reads no label texts.
    EXPECT_EQ(f.fields, (std::vector<std::string>{"CODE", "Shape"}));
    EXPECT_TRUE(f.ids.empty());
    EXPECT_EQ(scene.transform.frame_rect.x0, frame_before.x0);  // restored
  }
  EXPECT_EQ(scene.canvas.polygons.size(), 2u);  // the feature inside, once per draw
  // The label pass reads the label texts, and the symbols' fields for their obstacles.
  layer.Draw(kDrawPassLabels, &scene.ctx, nullptr);
  EXPECT_EQ(fc.filters.back().fields, (std::vector<std::string>{"CODE", "NAME", "Shape"}));

  // Only the layer's feature ids, when it has some.
  layer.SetFeatureIds({3, 7});
  layer.Draw(kDrawPassShapes, &scene.ctx, nullptr);
  EXPECT_EQ(fc.filters.back().ids, (std::set<int64_t>{3, 7}));
}

TEST(FeatureLayerTest, CanvasHandedOverEvery100FeaturesAndProgressPolledEveryTenth) {
  FakeFeatureClass fc;
  // The same small square each time, well inside the view, so none is filtered out and the polygon
  // count equals the number of features drawn.
  for (int32_t i = 0; i < 250; ++i) fc.Add(i, u"f", 1, square(100, 100, 1));
  SymbolScene scene;
  FeatureLayer layer;
  layer.SetFeatureClass(&fc);
  layer.AddRenderer(shape_renderer(solid_fill(0)));

  // Time moves only when the callback advances it, so the polls do not depend on how fast the
  // machine draws.
  platform::ManualTickSource clock(1000);
  struct Poller {
    platform::ManualTickSource* clock;
    CapturingCanvas* canvas;
    std::vector<size_t> drawn_at_call;
    uint32_t stop_after = 0;
    // Filled in below, once the progress object exists; the callback needs it to ask for the stop.
    DrawProgress* progress;
  } poller{&clock, &scene.canvas, {}, 3, nullptr};
  DrawProgress progress;
  poller.progress = &progress;
  progress.interval = 50;
  progress.user_data = &poller;
  progress.callback = [](void* data) {
    auto* p = static_cast<Poller*>(data);
    p->drawn_at_call.push_back(p->canvas->polygons.size());
    // Advances by exactly one interval, so the interval has always run out when the draw next
    // looks at the clock, and the feature count alone decides when it polls.
    p->clock->advance(50);
    // Clearing the flag inside the callback takes effect before the feature about to be drawn: the
    // third poll comes at 20 polygons and there is no 21st.
    if (p->drawn_at_call.size() == p->stop_after) p->progress->keep_going = 0;
  };
  layer.Draw(kDrawPassShapes, &scene.ctx, &progress);
  // Polled before features 0, 10 and 20; the third poll asked to stop.
  EXPECT_EQ(poller.drawn_at_call, (std::vector<size_t>{0, 10, 20}));
  EXPECT_EQ(scene.canvas.polygons.size(), 20u);

  // A whole draw: the lock is let go after features 0, 100 and 200.
  scene.canvas.calls.clear();
  DrawProgress go;
  layer.Draw(kDrawPassShapes, &scene.ctx, &go);
  // Three handovers make four locked stretches: feature 0, features 1 to 100, 101 to 200, and 201
  // to 249.
  EXPECT_EQ(lock_calls(scene.canvas),
            (std::vector<std::string>{"Lock", "Unlock", "Lock", "Unlock", "Lock", "Unlock", "Lock", "Unlock"}));

  // Keep going cleared before the draw: not even the first feature is drawn.
  scene.canvas.polygons.clear();
  DrawProgress stopped;
  stopped.keep_going = 0;
  layer.Draw(kDrawPassShapes, &scene.ctx, &stopped);
  EXPECT_TRUE(scene.canvas.polygons.empty());
}

TEST(FeatureLayerTest, PassesOwnReferenceScaleAndLayerErrors) {
  FakeFeatureClass fc;
  fc.Add(1, u"a", 1, square(100, 100, 10));
  SymbolScene scene;
  MapObject map;
  map.GetLayers().Add(layer_over(fc, solid_fill(0)));
  // The map's list holds the layer from here on; this pointer is good only until the list is
  // cleared below.
  auto* layer = static_cast<FeatureLayer*>(map.GetLayers().At(0));
  // Passes 1 and 2 together. 3 & (4 | 8) is 0, which is why the next draw leaves the feature class
  // alone.
  EXPECT_EQ(layer->DrawPasses(), 3u);
  // Flags 4 and 8 share no pass with the layer: its content is never asked for.
  map.Draw(kDrawLabels | kDrawHighlight, scene.ctx, nullptr);
  EXPECT_TRUE(fc.filters.empty());

  // An own reference scale holds during the draw and the view's comes back.
  struct Seen {
    DisplayTransform* t;
    // No real scale, so a callback that never ran would show up as -1.
    double scale = -1;
  } seen{&scene.transform};
  DrawProgress progress;
  progress.user_data = &seen;
  // Reads the scale in the middle of the draw, as the view's own value is back by the time Draw
  // returns.
  progress.callback = [](void* data) {
    auto* s = static_cast<Seen*>(data);
    s->scale = s->t->reference_scale;
  };
  layer->SetOwnReferenceScale(true, 25000);
  // The map's scale differs from the layer's, so the checks can tell which was in force: 25000
  // while the layer draws, 1000 afterwards.
  map.SetReferenceScale(1000);
  map.Draw(kDrawPassShapes, scene.ctx, &progress);
  EXPECT_EQ(seen.scale, 25000);
  EXPECT_EQ(scene.transform.reference_scale, 1000);
  EXPECT_TRUE(map.TakeErrors().empty());

  // A layer that fails is reported and the next one still draws.
  FakeFeatureClass broken;
  broken.Add(1, u"b", 1, square(50, 50, 10));
  auto failing = layer_over(broken, solid_fill(0), u"broken");
  map.GetLayers().Clear();
  // Throws a string literal, which is no std::exception, so the map has to catch that type too and
  // use its text in the error.
  struct Throwing final : public SimpleSymbolAssigner {
    Symbol* SymbolFor(Pexlor::GeoDatabase::Cursor&) override { throw "damaged row"; }
  };
  auto r = std::make_unique<ShapeRenderer>();
  r->ShapeField = str_t(u"Shape");
  r->SetAssigner(std::make_unique<Throwing>());
  // Comes second, so the layer's first renderer has already drawn its square when this one fails.
  failing->AddRenderer(std::move(r));
  map.GetLayers().Add(std::move(failing));
  map.GetLayers().Add(layer_over(fc, solid_fill(0), u"after"));
  scene.canvas.polygons.clear();
  map.Draw(kDrawAll, scene.ctx, nullptr);
  EXPECT_EQ(scene.canvas.polygons.size(), 2u);  // the broken layer's first renderer, then "after"
  EXPECT_EQ(map.TakeErrors(), (std::vector<std::string>{"broken: damaged row"}));
  // Taking the errors empties the list, so a second call finds nothing.
  EXPECT_TRUE(map.TakeErrors().empty());
}

TEST(FeatureLayerTest, HighlightDrawsSelectedPointsAsCirclesOfThreeLineWidths) {
  FakeFeatureClass fc;
  fc.Add(1, u"p", 1, sunvex::make_point_shape(50, 50));
  fc.Add(2, u"q", 1, sunvex::make_point_shape(150, 150));
  fc.Add(3, u"area", 1, square(100, 100, 20));
  SymbolScene scene(4 * kPixelPerMillimetreDpi);  // 1 mm = 4 pixels
  MapObject map;
  map.GetLayers().Add(layer_over(fc, marker(2)));
  auto* layer = static_cast<FeatureLayer*>(map.GetLayers().At(0));
  LayerSelection selection;
  // The layer refers to the test's selection: ids added later are seen by the next draw without
  // setting it again.
  layer->SetSelection(&selection);
  map.Draw(kDrawHighlight, scene.ctx, nullptr);
  EXPECT_TRUE(fc.filters.empty());  // an empty selection asks for nothing

  // One point and the area are selected. Point 2 stays out, so a single circle shows that
  // unselected features are not highlighted.
  selection.Add(1);
  selection.Add(3);
  map.Draw(kDrawHighlight, scene.ctx, nullptr);
  // Both selected features come from one query, and the draw with the empty selection left no
  // record.
  ASSERT_EQ(fc.filters.size(), 1u);
  EXPECT_EQ(fc.filters[0].ids, (std::set<int64_t>{1, 3}));
  ASSERT_EQ(scene.canvas.ellipses.size(), 1u);  // the point, as a circle 3 x 1 mm wide
  const RectF e = scene.canvas.ellipses[0];
  // Three widths of a 1 mm line at 4 pixels per millimetre: 3 x 1 x 4 = 12.
  EXPECT_NEAR(e.x1 - e.x0, 12.0, 0.01);
  EXPECT_NEAR((e.x0 + e.x1) / 2, 50.0, 0.01);
  EXPECT_FALSE(scene.canvas.polylines.empty());  // the area's outline, in the highlight line

  // Not identifiable: no highlight.
  layer->SetIdentifiable(false);
  scene.canvas.ellipses.clear();
  map.Draw(kDrawHighlight, scene.ctx, nullptr);
  EXPECT_TRUE(scene.canvas.ellipses.empty());
}

// ---- identify

TEST(FeatureLayerTest, IdentifyAcceptsByToleranceAndSymbolRadius) {
  SymbolScene scene(kPixelPerMillimetreDpi);  // 1 mm = 1 pixel = 1 map unit
  struct Case {
    // d is how far the point lies from the identified position, t the tolerance. In these cases a
    // hit needs d within the larger of r and t, not their sum: 2.5 with t = 1 stays out although 2
    // + 1 is 3. The distance is what remains beyond the symbol: 2.5 - 2 = 0.5, or 0 when the
    // position is inside it.
    double d, t;
    bool accepted;
    double distance;
  };
  // A marker 4 mm wide: r = 2.
  for (const Case& c : {Case{2.5, 1, false, 0}, Case{1.5, 1, true, 0}, Case{2.5, 3, true, 0.5}, Case{3.5, 1, false, 0},
                        Case{0, 1, true, 0}}) {
    FakeFeatureClass fc;
    fc.Add(7, u"p", 1, sunvex::make_point_shape(100 + c.d, 100));
    auto layer = layer_over(fc, marker(4));
    Collector collector;
    // Subscribed before the call, because hits are delivered through the event while
    // layer_identify runs.
    event_subscribe(layer->found, make_member_delegate(&collector, &Collector::On));
    // The 5 is the layer order, handed back unchanged in the hit.
    layer->layer_identify(100, 100, scene.transform, c.t, 5, false);
    // Has to stop the test on a mismatch, as hits[0] is read below.
    ASSERT_EQ(collector.hits.size(), c.accepted ? 1u : 0u) << c.d << " " << c.t;
    if (!c.accepted) continue;
    EXPECT_EQ(collector.hits[0].feature_id, 7);
    EXPECT_EQ(collector.hits[0].label.view(), u"p");
    EXPECT_EQ(collector.hits[0].layer_order, 5);
    EXPECT_EQ(collector.hits[0].layer, layer.get());
    EXPECT_NEAR(collector.hits[0].distance, c.distance, 1e-5);
    // A newly made delegate with the same object and method stands for the earlier subscription.
    event_unsubscribe(layer->found, make_member_delegate(&collector, &Collector::On));
  }
}

TEST(FeatureLayerTest, MapIdentifyRunsTwoPassesKeepsFirstHitsAndSorts) {
  SymbolScene scene(kPixelPerMillimetreDpi);
  FakeFeatureClass areas, points;
  areas.Add(1, u"square", 1, square(100, 100, 50));
  // One unit from the identified position and within the marker's radius of 2, so its distance is
  // 0, like that of the square around it.
  points.Add(2, u"dot", 1, sunvex::make_point_shape(101, 100));
  // 20 units away, out of reach of the radius, so it must not appear among the hits.
  points.Add(3, u"far", 1, sunvex::make_point_shape(120, 100));
  MapObject map;
  map.GetLayers().Add(layer_over(areas, solid_fill(1.0), u"areas"));  // outline: r = 0.5
  map.GetLayers().Add(layer_over(points, marker(4), u"points"));
  std::vector<IdentifyHit> hits;
  EXPECT_TRUE(map.Identify(hits, 100, 100, scene.transform));
  // Both at distance 0: the later layer first. The dot is found in both passes, once.
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].feature_id, 2);
  EXPECT_EQ(hits[0].layer_name.view(), u"points");
  EXPECT_EQ(hits[0].layer_order, 1);
  EXPECT_EQ(hits[1].feature_id, 1);
  EXPECT_EQ(hits[1].distance, 0);
  EXPECT_EQ(hits[1].layer_rank, 0);

  // Near the square's edge, inside it: distance 0 in either pass. Just outside, the
  // distance to the edge, though the outline's half width reaches the point.
  struct Near {
    double y, distance;
  };
  // The edge lies at y = 150: 149.5 is inside, and 150.25 is 0.25 outside but within the outline's
  // 0.5. The dot is about 50 units away, so the square is the one hit.
  for (const Near& n : {Near{149.5, 0}, Near{150.25, 0.25}}) {
    EXPECT_TRUE(map.Identify(hits, 100, n.y, scene.transform));
    // The vector is reused, so a count of 1 also shows that Identify starts from an empty list.
    ASSERT_EQ(hits.size(), 1u) << n.y;
    EXPECT_NEAR(hits[0].distance, n.distance, 1e-9) << n.y;
  }

  // A layer that is not identifiable is skipped.
  static_cast<FeatureLayer*>(map.GetLayers().At(1))->SetIdentifiable(false);
  EXPECT_TRUE(map.Identify(hits, 100, 100, scene.transform));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].feature_id, 1);

  // An id that is not an integer is reported as the layer's error, not thrown.
  areas.rows[0].oid.set_string(str_t(u"one"));
  EXPECT_FALSE(map.Identify(hits, 100, 100, scene.transform));
  EXPECT_TRUE(hits.empty());
  // Reported once: the layer is not asked again in the second pass.
  EXPECT_EQ(map.TakeErrors(), (std::vector<std::string>{"areas: qzd_variant_t::Get() Invalid variant type"}));
}

TEST(FeatureLayerTest, IdentifyRadiusOfSymbols) {
  SymbolScene scene(kPixelPerMillimetreDpi);
  // With 1 mm equal to one pixel, a millimetre now covers 10 map units.
  scene.transform.resolution = 10;  // map units per pixel
  double r = 0;
  auto fill = solid_fill(1.0);
  // The radius is passed in and raised, not simply returned, so it is set back to 0 before an
  // independent measurement.
  symbol_identify_radius(scene.transform, fill.get(), r);
  EXPECT_NEAR(r, 5.0, 1e-4);  // half of 1 mm in map units; the fill adds nothing
  r = 0;
  symbol_identify_radius(scene.transform, solid_fill(0).get(), r);
  EXPECT_EQ(r, 0);
  MultiLayerSymbol multi;
  multi.Add(marker(4));
  multi.Add(marker(8));
  // An empty entry is passed over.
  multi.Add(nullptr);
  r = 0;
  symbol_identify_radius(scene.transform, &multi, r);
  // The largest entry counts, not the sum: 4 mm gives 20, 8 mm gives 40, and the result is 40.
  EXPECT_NEAR(r, 40.0, 1e-3);
  r = 100;
  symbol_identify_radius(scene.transform, &multi, r);
  EXPECT_EQ(r, 100);  // only ever raised

  FakeFeatureClass fc;
  auto layer = layer_over(fc, marker(8));
  // Its 2 mm outline gives 10 map units, less than the marker's 40, so the marker decides how far
  // the box grows: 0 - 40 and 10 + 40.
  layer->AddRenderer(shape_renderer(solid_fill(2)));
  sunvex::bbox_t box = sunvex::finite_bbox(0, 0, 10, 10);
  widen_by_identify_radius(*layer, scene.transform, box);
  EXPECT_NEAR(box.xmin, -40, 1e-3);
  EXPECT_NEAR(box.ymax, 50, 1e-3);
}

// ---- display texts

TEST(FeatureLayerTest, FormatFieldValuePrecedence) {
  using Pexlor::GeoDatabase::CodedValue;
  using Pexlor::GeoDatabase::CodedValueDomain;
  // Builds a domain with a single pair, so a text can come from it only if the code matches.
  const auto domain = [](int32_t code, const char16_t* name) {
    auto d = std::make_unique<CodedValueDomain>();
    CodedValue v;
    v.Value.set_int32(code);
    v.ValueName = str_t(name);
    d->CodedValues.push_back(v);
    return d;
  };
  FakeFeatureClass fc;
  fc.Add(1, u"n", 5, square(10, 10, 1));
  FeatureLayer layer;
  layer.SetFeatureClass(&fc);
  layer.AddRenderer(shape_renderer(nullptr));
  // Opens a new cursor for each check, so a change made to the layer or the class in between is
  // taken into account.
  const auto text_of = [&](const char16_t* field) {
    layer.SetDisplayField(str_t(field));
    Pexlor::GeoDatabase::QueryFilter filter;
    // OID is left out on purpose, to test a display field the cursor does not deliver.
    filter.SubFields = {str_t(u"NAME"), str_t(u"CODE")};
    Pexlor::GeoDatabase::CursorRef cursor(&fc, fc.OpenCursor(&filter));
    EXPECT_TRUE(cursor->Reset() && cursor->MoveNext());
    return std::string(layer.FormatFieldValue(*cursor.get()).narrow());
  };
  // From here on, each step adds a stronger source and leaves the weaker ones in place, so each
  // new text proves one rank: plain text, display format, subtype domain, subtype name, field
  // domain.
  EXPECT_EQ(text_of(u"CODE"), "5");        // the plain text
  EXPECT_EQ(text_of(u"OID"), "");          // not in the cursor
  EXPECT_EQ(text_of(u""), "");             // no display field
  auto display_format = domain(5, u"display");
  // The name is matched without regard to case. The release gives the domain up to the format,
  // whereas the two domains below stay owned by the test.
  layer.GetFieldFormat(str_t(u"code"))->SetFormat(display_format.release());
  EXPECT_EQ(text_of(u"CODE"), "display");  // the layer's display format
  auto subtype_domain = domain(5, u"subtype domain");
  fc.SetSubtypeFieldName(str_t(u"CODE"));
  // Keyed by subtype and field. CODE is both the subtype field and the field shown, so the row's 5
  // selects the subtype and is also the value looked up.
  fc.SubtypeDomains[{5, str_t(u"CODE")}] = subtype_domain.get();
  EXPECT_EQ(text_of(u"CODE"), "subtype domain");
  fc.SubtypeNames[5] = str_t(u"subtype name");
  EXPECT_EQ(text_of(u"CODE"), "subtype name");
  auto own = domain(5, u"field domain");
  fc.Field(2)->Domain = own.get();
  EXPECT_EQ(text_of(u"CODE"), "field domain");

  // A name that is no field of the class gives null, so callers with a name from elsewhere have to
  // check.
  EXPECT_EQ(layer.GetFieldFormat(str_t(u"nothing")), nullptr);
  layer.SetDisplayField(str_t(u"NAME"));
  EXPECT_EQ(layer.GetFeatureLabel(1).view(), u"n");
  EXPECT_EQ(layer.GetFeatureLabel(99).view(), u"");
  // `own` is destroyed before fc, so the field must not keep its pointer.
  fc.Field(2)->Domain = nullptr;
}

// Labels read together through one cursor: the format is looked up once, but each row
// still takes its own subtype's name, and the texts come back in the order asked.
TEST(FeatureLayerTest, FeatureLabelsTogetherTakeEachRowsSubtype) {
  FakeFeatureClass fc;
  fc.Add(1, u"one", 5, square(10, 10, 1));
  fc.Add(2, u"two", 6, square(20, 20, 1));
  fc.Add(3, u"three", 7, square(30, 30, 1));
  FeatureLayer layer;
  layer.SetFeatureClass(&fc);
  layer.AddRenderer(shape_renderer(nullptr));
  layer.SetDisplayField(str_t(u"CODE"));
  // The displayed field also selects the subtype, so a row with code 5 reads "five".
  fc.SetSubtypeFieldName(str_t(u"CODE"));
  fc.SubtypeNames[5] = str_t(u"five");
  fc.SubtypeNames[7] = str_t(u"seven");
  // Out of order, with an id twice and one that has no row: the result still has one text per id
  // asked, at the same index, and 99 gets an empty one.
  const std::vector<str_t> labels = layer.GetFeatureLabels({3, 1, 2, 99, 3});
  ASSERT_EQ(labels.size(), 5u);
  EXPECT_EQ(labels[0].view(), u"seven");
  EXPECT_EQ(labels[1].view(), u"five");
  EXPECT_EQ(labels[2].view(), u"6");  // no name for its subtype: the plain text
  EXPECT_EQ(labels[3].view(), u"");
  EXPECT_EQ(labels[4].view(), u"seven");
  for (const int64_t id : {1, 2, 3}) {
    // Reading an id alone has to give the same text as the single label call, so the two ways
    // cannot drift apart.
    const std::vector<str_t> alone = layer.GetFeatureLabels({id});
    EXPECT_EQ(alone[0].view(), layer.GetFeatureLabel(id).view());
  }
}

// ---- stored form

TEST(FeatureLayerTest, StoredFormVersions2And1) {
  FeatureLayer layer;
  layer.SetName(str_t(u"F"));
  layer.SetDisplayField(str_t(u"D"));
  layer.SetWhereClause(str_t(u"W"));
  layer.SetOwnReferenceScale(true, 5000);
  layer.SetSymbolMargin(2.5, true);
  layer.SetFeatureIds({3, 7});
  auto renderer = std::make_unique<ShapeRenderer>();
  renderer->ShapeField = str_t(u"S");
  layer.AddRenderer(std::move(renderer));
  MemoryArchive out;
  layer.Write(out);
  // The expected bytes are put together by hand rather than by the writer, so a change to the
  // stored layout fails here even if reading and writing still agree.
  const Bytes map_layer = Bytes().chunk(3, Bytes().f64(0).f64(0).str(u"F").u8(1).chunk(1, Bytes().count(0)).u8(0));
  // Kind 0: the layer has no feature class.
  const Bytes no_dataset = Bytes().chunk(2, Bytes().u8(0));
  const Bytes shape = Bytes().chunk(1, Bytes().str(u"S").f64(0).f64(0).u8(0));
  // The order of the fields is the format. The flag before 5000 says that a scale follows, and the
  // feature ids come last, as a count and 32-bit numbers.
  const Bytes v2 = Bytes().chunk(2, Bytes()
                                        .bytes(map_layer)
                                        .str(u"D")
                                        .bytes(no_dataset)
                                        .u8(1)
                                        .u8(1)
                                        .f64(5000)
                                        .str(u"W")
                                        .count(1)
                                        .u8(1)
                                        .bytes(shape)
                                        .count(0)
                                        .f64(2.5)
                                        .u8(1)
                                        .u32(2)
                                        .i32(3)
                                        .i32(7));
  EXPECT_EQ(std::vector<uint8_t>(out.bytes().begin(), out.bytes().end()), v2.data);

  MemoryArchive in(v2.blob());
  FeatureLayer back;
  back.Read(in);
  MemoryArchive again;
  back.Write(again);
  // Equal bytes after reading and writing again show that no stored setting was lost on the way.
  EXPECT_EQ(std::vector<uint8_t>(again.bytes().begin(), again.bytes().end()), v2.data);

  // Version 1 ends after the margin; an unknown renderer kind is skipped whole; no own
  // reference scale means no number.
  const Bytes v1 = Bytes().chunk(1, Bytes()
                                        .bytes(map_layer)
                                        .str(u"D")
                                        .bytes(no_dataset)
                                        .u8(0)
                                        .u8(0)
                                        .str(u"")
                                        .count(2)
                                        .u8(9)
                                        .bytes(shape)
                                        .u8(1)
                                        .bytes(shape)
                                        .count(0)
                                        .f64(5)
                                        .u8(0));
  MemoryArchive in1(v1.blob());
  FeatureLayer old;
  old.Read(in1);
  // Ending exactly at the last byte shows that the missing ids were not looked for and that the
  // unknown renderer was stepped over by its full length.
  EXPECT_EQ(in1.Tell(), v1.data.size());
  // Two were stored, of kinds 9 and 1; the second is still read correctly after the skipped one.
  EXPECT_EQ(old.RendererCount(), 1);
  EXPECT_FALSE(old.GetIdentifiable());
  EXPECT_EQ(old.GetFeatureClass(), nullptr);

  // A feature id count beyond the bytes fails cleanly.
  Bytes bad = Bytes().chunk(2, Bytes()
                                   .bytes(map_layer)
                                   .str(u"")
                                   .bytes(no_dataset)
                                   .u8(1)
                                   .u8(0)
                                   .str(u"")
                                   .count(0)
                                   .count(0)
                                   .f64(5)
                                   .u8(0)
                                   .u32(0x40000000));
  MemoryArchive bad_in(bad.blob());
  FeatureLayer damaged;
  // The count announces 1,073,741,824 ids and the data ends right there, so reading must give up
  // with an exception.
  EXPECT_THROW(damaged.Read(bad_in), Pexlor::GisException);
}

}  // namespace

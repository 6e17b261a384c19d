// test-label: ui
// The legend panel over the map tests' XML fixture and over small maps built here, on
// recording canvases (text 6 pixels per unit and 12 high, so rows are 24.5 high and icons
// 24 x 24): the rows a map gives, the check boxes and the map copies, the scale range, the
// pushpin layer, repeated `SetMap` and the expand animation's frames and bands.
#include "ui/toolkit/legend_panel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/picture_helpers.h"
#include "core/variant.h"
#include "draw/fill_symbols.h"
#include "draw/line_symbols.h"
#include "draw/marker_symbols.h"
#include "draw/text_symbol.h"
#include "map/group_layer.h"
#include "map/map_list.h"
#include "map/renderer.h"
#include "map/unique_value_assigner.h"
#include "tests/map/world_fixture.h"
#include "tests/ui/toolkit/widget_fixture.h"

namespace {

using Pexlor::UI::LegendPanel;
using Pexlor::UI::RenderSymbolIcon;
using Pexlor::UI::StyleSheet;
using Pexlor::UI::TreeList;
using sunvex::str_t;

Bitmap grey_picture(int32_t w, int32_t h, uint8_t grey) {
  Bitmap b;
  sunvex::alloc_raster(&b, w, h, kBitmap32);
  for (size_t i = 0; i < b.Stride() * static_cast<size_t>(h); i += 4) {
    b.pixels[i] = b.pixels[i + 1] = b.pixels[i + 2] = grey;
    b.pixels[i + 3] = 255;
  }
  return b;
}

// 13 x 13 check pictures, BaseSize 5, a frame pen of width 1.
void fill_sheet(StyleSheet& sheet) {
  sheet.SizeAt(u"BaseSize") = 5;
  sheet.SizeAt(u"ScrollBarSize") = 5;
  sheet.PenAt(u"PenBase").colour = 0xff000010;
  sheet.BrushAt(u"BrushBase").colour = 0xff000011;
  sheet.PenAt(u"PenCheckedDisabled").colour = 0xff808080;
  sheet.PictureAt(u"toc_checkbox") = grey_picture(13, 13, 0);
  sheet.PictureAt(u"toc_checkbox_empty") = grey_picture(13, 13, 255);
}

// A panel of 200 x `height` on recording canvases.
struct PanelFixture {
  explicit PanelFixture(float height = 300) {
    fill_sheet(sheet);
    panel = std::make_unique<LegendPanel>(PointF{0, 0}, sheet, nullptr, PointF{200, height},
                                          [](float w, float h) { return new RecordingCanvas(w, h); });
    panel->set_auto_size(0, 0);
    panel->LayoutChildren();
    event_subscribe(panel->changed, make_member_delegate(this, &PanelFixture::OnChanged));
  }
  void OnChanged() { ++changes; }
  TreeList* tree() { return panel->tree(); }
  // Every row under the root as "caption:depth[flags]", flags c checked, d disabled, x a
  // check box, i an icon, + collapsed.
  std::string rows() {
    std::string out;
    for (LegendTreeIterator it(tree()->root(), true); it.current() != nullptr; it.Next()) {
      const LegendNode* n = it.current();
      out += std::string(n->caption.narrow()) + ":" + std::to_string(it.depth()) + "[";
      if (n->has_check_box) out += "x";
      if (n->checked) out += "c";
      if (!n->enabled) out += "d";
      if (n->GetIcon() != nullptr) out += "i";
      if (!n->expanded && n->ChildCount() > 0) out += "+";
      out += "] ";
    }
    return out;
  }
  LegendNode* find(const char* caption) {
    for (LegendTreeIterator it(tree()->root(), true); it.current() != nullptr; it.Next())
      if (it.current()->caption.narrow() == std::string(caption)) return it.current();
    return nullptr;
  }
  // A press and release at p (host coordinates).
  void click(PointF p) {
    panel->OnMouseDown(p, 1);
    panel->OnMouseUp(p, 1);
  }
  // The centre of the node's check box (depth 0: after the triangle column).
  PointF check_box_of(LegendNode* n, int32_t depth) {
    const RectF row = tree()->GetNodeRect(n);
    return {row.x0 + static_cast<float>(depth * 13 * 2 / 5) + 13 + 6, (row.y0 + row.y1) / 2};
  }
  PointF triangle_of(LegendNode* n) {
    const RectF row = tree()->GetNodeRect(n);
    return {row.x0 + 6, (row.y0 + row.y1) / 2};
  }

  StyleSheet sheet;
  std::unique_ptr<LegendPanel> panel;
  int changes = 0;
};

DisplayTransform make_display(double scale) { return DisplayTransform(RectF{0, 0, 400, 300}, 11, 96, scale); }

TEST(LegendPanel, AnswersItsTypes) {
  PanelFixture f;
  EXPECT_EQ(f.panel->TypeId(), 6017);
  for (int32_t id : {6017, 6001, 6000}) EXPECT_NE(f.panel->QueryType(id), nullptr) << id;
  EXPECT_EQ(f.panel->QueryType(6016), nullptr);
  EXPECT_EQ(f.panel->ChildCount(), 1);
  EXPECT_EQ(f.panel->ChildAt(0), f.tree());
}

TEST(LegendPanel, FixtureMapShowsTopLayerFirstWithClassRows) {
  world_test::WorldWorkspace ws;
  auto maps = world_test::load_fixture(ws, 1);
  ASSERT_EQ(maps.size(), 1u);
  DisplayTransform display = make_display(1e7);
  PanelFixture f;
  f.panel->SetMap(maps[0].get(), &display);
  // Imagery is hidden, Shaded relief draws from 1:1,000,000, Countries up to 1:50,000,000;
  // the rivers' layer kept no renderer, so it has no icon ("True" is not the flag value
  // "true": it is hidden); raster rows have no icon.
  EXPECT_EQ(f.rows(),
            "Imagery:0[x] Shaded relief:0[xc] Rivers:0[x] Cities:0[xc+] capital:1[ci] town:1[ci] Land:0[xc+] "
            "Countries:1[xc+] Other countries:2[ci] France:2[ci] Peru:2[ci] ");
  const Bitmap* icon = f.find("France")->GetIcon();
  EXPECT_EQ(icon->width, 24);
  EXPECT_EQ(icon->height, 24);
  EXPECT_FALSE(f.find("France")->has_check_box);
  // Collapsed groups: five rows.
  EXPECT_EQ(f.tree()->GetContentHeight(), 123);
}

// A feature layer named `name` with one shape renderer and the assigner.
std::unique_ptr<FeatureLayer> feature_layer(const char16_t* name, std::unique_ptr<SymbolAssigner> assigner) {
  auto layer = std::make_unique<FeatureLayer>();
  layer->SetName(str_t(name));
  layer->AddRenderer(std::make_unique<LabelRenderer>(layer.get()));  // not a shape renderer: passed over
  auto renderer = std::make_unique<ShapeRenderer>();
  renderer->SetAssigner(std::move(assigner));
  layer->AddRenderer(std::move(renderer));
  return layer;
}

SymbolPtr fill(Colour c) {
  auto s = std::make_unique<SimpleFillSymbol>();
  s->Color = c;
  s->SetOutline(nullptr);
  return s;
}

SymbolPtr marker(Colour c) {
  auto s = std::make_unique<SimpleMarkerSymbol>();
  s->Color = c;
  s->Size = 3;
  s->SetOutline(false);
  return s;
}

std::unique_ptr<SymbolAssigner> unique_values(int n, bool markers) {
  auto a = std::make_unique<UniqueValueSymbolAssigner<str_t>>();
  a->FieldName = str_t(u"KIND");
  for (int i = 0; i < n; ++i) {
    const str_t value((u"v" + std::u16string(1, static_cast<char16_t>(u'0' + i))).c_str());
    const Colour c = make_colour(static_cast<uint8_t>(20 * i), 100, 200);
    a->AddEntry(value, value, markers ? marker(c) : fill(c));
  }
  return a;
}

std::unique_ptr<SymbolAssigner> simple(SymbolPtr symbol) {
  auto a = std::make_unique<SimpleSymbolAssigner>();
  a->SetSymbol(std::move(symbol));
  return a;
}

bool same_pixels(const Bitmap& a, const Bitmap& b) {
  if (a.width != b.width || a.height != b.height) return false;
  return std::equal(a.pixels, a.pixels + a.Stride() * static_cast<size_t>(a.height), b.pixels);
}

TEST(LegendPanel, SingleClassIconBesideTheNameAndOneRowPerClass) {
  MapObject map;
  map.GetLayers().Add(feature_layer(u"Parcels", simple(fill(make_colour(10, 200, 10)))));
  map.GetLayers().Add(feature_layer(u"Zones", unique_values(5, false)));
  auto group = std::make_unique<GroupLayer>();
  group->SetName(str_t(u"Empty group"));
  map.GetLayers().Add(std::move(group));
  DisplayTransform display = make_display(1e5);
  PanelFixture f;
  f.panel->SetMap(&map, &display);
  EXPECT_EQ(f.rows(), "Empty group:0[xc] Zones:0[xc+] v0:1[ci] v1:1[ci] v2:1[ci] v3:1[ci] v4:1[ci] Parcels:0[xci] ");
  // The single class's icon is its symbol's sample, the size of the row.
  auto* parcels = static_cast<FeatureLayer*>(map.GetLayers().At(0));
  Symbol* symbol = parcels->RendererAt(1)->GetAssigner()->QueryType(5014) != nullptr
                       ? static_cast<LegendClasses*>(parcels->RendererAt(1)->GetAssigner()->QueryType(5014))->ClassSymbol(0)
                       : nullptr;
  const std::unique_ptr<Bitmap> expected = RenderSymbolIcon(symbol, 24, 24);
  ASSERT_NE(expected, nullptr);
  EXPECT_TRUE(same_pixels(*f.find("Parcels")->GetIcon(), *expected));
}

TEST(LegendPanel, PushpinLayerShowsOnePinAndNoClassRows) {
  struct Case {
    int classes;
    int shown;  // the class whose symbol is the icon
  } cases[] = {{2, 0}, {9, 8}, {12, 8}};
  for (const Case& c : cases) {
    MapObject map;
    auto pins = feature_layer(u"Pushpins", unique_values(c.classes, true));
    pins->Properties().Set(u"EXTTYPE", qzd::qzd_variant_t().set_string(str_t(u"BOOKMARKS")));
    map.GetLayers().Add(std::move(pins));
    DisplayTransform display = make_display(1e5);
    PanelFixture f;
    f.panel->SetMap(&map, &display);
    EXPECT_EQ(f.rows(), "Pushpins:0[xci] ") << c.classes;
    auto* layer = static_cast<FeatureLayer*>(map.GetLayers().At(0));
    auto* classes = static_cast<LegendClasses*>(layer->RendererAt(1)->GetAssigner()->QueryType(5014));
    const std::unique_ptr<Bitmap> expected = RenderSymbolIcon(classes->ClassSymbol(c.shown), 24, 24);
    ASSERT_NE(expected, nullptr);
    EXPECT_TRUE(same_pixels(*f.find("Pushpins")->GetIcon(), *expected)) << c.classes;
  }
}

TEST(LegendPanel, CheckBoxHidesTheLayerInEveryCopy) {
  world_test::WorldWorkspace ws;
  MapList list(world_test::load_fixture(ws, 6));
  ASSERT_EQ(list.Count(), 6);
  DisplayTransform display = make_display(1e7);
  PanelFixture f;
  f.panel->SetMap(list.GetMap(5), &display);
  LegendNode* cities = f.find("Cities");
  ASSERT_NE(cities, nullptr);
  const auto cities_in = [&](int32_t copy) {
    return list.GetMap(copy)->GetLayers().At(1);  // Land, Cities, Rivers, ...
  };
  for (int32_t i = 0; i < 6; ++i) ASSERT_EQ(cities_in(i)->GetName().narrow(), std::string("Cities"));
  f.click(f.check_box_of(cities, 0));
  for (int32_t i = 0; i < 6; ++i) EXPECT_FALSE(cities_in(i)->GetVisible()) << i;
  EXPECT_EQ(cities->checked, 0);
  EXPECT_EQ(f.changes, 1);
  f.click(f.check_box_of(cities, 0));
  for (int32_t i = 0; i < 6; ++i) EXPECT_TRUE(cities_in(i)->GetVisible()) << i;
  EXPECT_EQ(cities->checked, 1);
  EXPECT_EQ(f.changes, 2);
  // A class row has no check box: a click there changes nothing.
  f.click(f.triangle_of(cities));  // expand
  f.click(f.check_box_of(f.find("capital"), 1));
  EXPECT_EQ(f.changes, 2);
}

TEST(LegendPanel, ScaleRangeGreysRowsWithoutTouchingCheckBoxes) {
  world_test::WorldWorkspace ws;
  MapList list(world_test::load_fixture(ws, 6));
  DisplayTransform display = make_display(1e7);
  PanelFixture f;
  f.panel->SetMap(list.GetMap(5), &display);
  display.SetCentreAndScale(0, 0, 1e8);  // beyond the countries' 1:50,000,000
  EXPECT_EQ(f.panel->scale(), 1e8);
  LegendNode* countries = f.find("Countries");
  EXPECT_EQ(countries->enabled, 0);
  EXPECT_EQ(countries->checked, 1);
  EXPECT_TRUE(static_cast<LayerLegendNode*>(countries)->GetLayer()->GetVisible());
  EXPECT_EQ(f.find("Shaded relief")->enabled, 1);
  // A layer added to every copy since `SetMap` (the pushpin layer) has no row and does not
  // put the walk out of step.
  auto pins = feature_layer(u"Pushpins", unique_values(2, true));
  list.AddLayerToAllMaps(std::move(pins));
  display.SetCentreAndScale(0, 0, 1e5);  // below the shaded relief's 1:1,000,000
  EXPECT_EQ(f.find("Shaded relief")->enabled, 0);
  EXPECT_EQ(f.find("Shaded relief")->checked, 1);
  EXPECT_EQ(countries->enabled, 1);
  EXPECT_EQ(f.find("Pushpins"), nullptr);
  // A layer hidden elsewhere meanwhile: its check box follows at the next scale change.
  list.GetMap(0)->GetLayers().At(1)->SetVisible(false);
  display.SetCentreAndScale(0, 0, 2e5);
  EXPECT_EQ(f.find("Cities")->checked, 0);
}

TEST(LegendPanel, SetMapAgainKeepsOneSubscriptionAndTheRightHeight) {
  world_test::WorldWorkspace ws;
  auto maps = world_test::load_fixture(ws, 2);
  MapObject small;
  small.GetLayers().Add(feature_layer(u"Only", simple(fill(0xff00ff00))));
  DisplayTransform first = make_display(1e7), second = make_display(1e7);
  {
    PanelFixture f;
    f.panel->SetMap(maps[0].get(), &first);
    f.click(f.triangle_of(f.find("Land")));
    EXPECT_EQ(f.tree()->GetContentHeight(), 147);
    EXPECT_TRUE(f.panel->HasPendingAnimation());
    f.panel->SetMap(maps[1].get(), &first);
    EXPECT_FALSE(f.panel->HasPendingAnimation());  // the expansion's rows are gone
    EXPECT_EQ(first.extent_changed.count(), 1u);
    EXPECT_EQ(f.tree()->GetContentHeight(), 123);
    f.panel->SetMap(&small, &second);
    EXPECT_EQ(first.extent_changed.count(), 0u);
    EXPECT_EQ(second.extent_changed.count(), 1u);
    EXPECT_EQ(f.tree()->GetContentHeight(), 25);
    // The first map's layers no longer reach the rows.
    EXPECT_EQ(maps[0]->GetLayers().At(1)->name_changed.count(), 0u);
    f.panel->SetMap(nullptr, nullptr);
    EXPECT_EQ(second.extent_changed.count(), 0u);
    EXPECT_EQ(f.tree()->GetContentHeight(), 0);
    f.panel->SetMap(&small, &second);
  }
  // The destructor lets go of the display and the layers.
  EXPECT_EQ(second.extent_changed.count(), 0u);
  EXPECT_EQ(small.GetLayers().At(0)->name_changed.count(), 0u);
}

TEST(LegendPanel, RenamingALayerRenamesItsRow) {
  MapObject map;
  map.GetLayers().Add(feature_layer(u"Roads", simple(fill(0xff0000ff))));
  DisplayTransform display = make_display(1e5);
  PanelFixture f;
  f.panel->SetMap(&map, &display);
  map.GetLayers().At(0)->SetName(str_t(u"Streets"));
  EXPECT_EQ(f.rows(), "Streets:0[xci] ");
  f.panel->SetMap(nullptr, nullptr);
  map.GetLayers().At(0)->SetName(str_t(u"Lanes"));  // no row to reach
  EXPECT_EQ(f.rows(), "");
}

TEST(RenderSymbolIcon, DrawsTheSampleOfEachKind) {
  SymbolPtr line = std::make_unique<SimpleLineSymbol>();
  static_cast<SimpleLineSymbol*>(line.get())->Color = 0xff0000ff;
  static_cast<SimpleLineSymbol*>(line.get())->Width = 1;
  const SymbolPtr area = fill(0xff00ff00);
  const SymbolPtr point = marker(0xffff0000);
  const auto pixel = [](const Bitmap& b, int x, int y) {
    const uint8_t* p = b.pixels + b.Stride() * static_cast<size_t>(y) + 4 * static_cast<size_t>(x);
    return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
  };
  const std::unique_ptr<Bitmap> l = RenderSymbolIcon(line.get(), 20, 20);
  const std::unique_ptr<Bitmap> a = RenderSymbolIcon(area.get(), 20, 20);
  const std::unique_ptr<Bitmap> m = RenderSymbolIcon(point.get(), 20, 20);
  ASSERT_TRUE(l && a && m);
  // Pixels as alpha, red, green, blue: the ground is transparent white.
  EXPECT_EQ(pixel(*l, 10, 10), 0xffff0000u);
  EXPECT_EQ(pixel(*l, 10, 3), 0x00ffffffu);
  EXPECT_EQ(pixel(*l, 2, 10), 0x00ffffffu);
  EXPECT_EQ(pixel(*a, 10, 10), 0xff00ff00u);
  EXPECT_EQ(pixel(*a, 10, 2), 0x00ffffffu);
  EXPECT_EQ(pixel(*a, 2, 10), 0x00ffffffu);
  EXPECT_EQ(pixel(*m, 10, 10), 0xff0000ffu);
  EXPECT_EQ(pixel(*m, 1, 1), 0x00ffffffu);
  // A text symbol, no symbol and no size give no icon.
  TextSymbol text;
  EXPECT_EQ(RenderSymbolIcon(&text, 20, 20), nullptr);
  EXPECT_EQ(RenderSymbolIcon(nullptr, 20, 20), nullptr);
  EXPECT_EQ(RenderSymbolIcon(area.get(), 0, 20), nullptr);
  // The symbol is left to prepare again for the map.
  EXPECT_TRUE(area->IsDirty());
}

// A window canvas that logs which picture each band comes from.
class BandCanvas final : public RecordingCanvas {
 public:
  BandCanvas(Canvas* snapshot, Canvas* buffer) : snapshot_(snapshot), buffer_(buffer) {}
  void DrawCanvas(Canvas* source, const PointF& o, const RectF& t, bool blend) override {
    const char* name = source == snapshot_ ? "snapshot" : source == buffer_ ? "buffer" : "other";
    calls.push_back(std::string(name) + " " + widget_test::rect_text({o.x, o.y, o.x, o.y}) + " " +
                    widget_test::rect_text(t) + (blend ? " blend" : ""));
  }

 private:
  Canvas* snapshot_;
  Canvas* buffer_;
};

std::vector<std::string> bands_of(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  for (const std::string& c : calls)
    if (c.rfind("snapshot", 0) == 0 || c.rfind("buffer", 0) == 0 || c.rfind("other", 0) == 0) out.push_back(c);
  return out;
}

TEST(LegendPanel, ExpandingPlaysTenFramesInThreeBands) {
  world_test::WorldWorkspace ws;
  auto maps = world_test::load_fixture(ws, 1);
  DisplayTransform display = make_display(1e7);
  PanelFixture f;
  f.panel->SetMap(maps[0].get(), &display);
  EXPECT_FALSE(f.panel->HasPendingAnimation());
  LegendNode* cities = f.find("Cities");
  f.click(f.triangle_of(cities));
  EXPECT_EQ(cities->expanded, 1);
  ASSERT_TRUE(f.panel->HasPendingAnimation());
  EXPECT_EQ(f.panel->subtree_height(), 49);  // capital and town
  BandCanvas window(f.panel->snapshot(), f.panel->EnsureBackBuffer());
  f.panel->StartAnimation();
  int frames = 0;
  std::vector<std::vector<std::string>> per_frame;
  while (f.panel->PaintAnimationFrame(&window)) {
    ++frames;
    per_frame.push_back(bands_of(window.calls));
    window.calls.clear();
    ASSERT_LE(frames, 20);
  }
  EXPECT_EQ(frames, 10);
  EXPECT_FALSE(f.panel->HasPendingAnimation());
  // Cities' row ends at w = 99 (1 + 4 x 24.5), its subtree at c = 148; nothing scrolled,
  // so b = w. Frame 1 of an expansion: f = 0.9, E1 = 99, E2 = trunc(148 - 49 x 0.9) = 103.
  // The old picture above and below, the new subtree's last rows between; the band that
  // reaches the bottom (299) loses its last row.
  EXPECT_EQ(per_frame[0], (std::vector<std::string>{"snapshot (1,1,1,1) (1,1,198,99) blend",
                                                    "buffer (1,144,1,144) (1,99,198,103) blend",
                                                    "snapshot (1,99,1,99) (1,103,198,298) blend"}));
  // The last frame: f = 0, the whole subtree shown, the rows below moved down by 49.
  EXPECT_EQ(per_frame[9], (std::vector<std::string>{"snapshot (1,1,1,1) (1,1,198,99) blend",
                                                    "buffer (1,99,1,99) (1,99,198,148) blend",
                                                    "snapshot (1,99,1,99) (1,148,198,298) blend"}));
}

TEST(LegendPanel, CollapseAtTheEndSlidesByTheScrollDifference) {
  world_test::WorldWorkspace ws;
  auto maps = world_test::load_fixture(ws, 1);
  DisplayTransform display = make_display(1e7);
  PanelFixture f(100);
  f.panel->SetMap(maps[0].get(), &display);
  f.click(f.triangle_of(f.find("Cities")));
  f.panel->StartAnimation();
  while (f.panel->PaintAnimationFrame(nullptr)) {
  }
  EXPECT_FALSE(f.panel->HasPendingAnimation());  // a frame without a window ends it
  EXPECT_EQ(f.tree()->GetContentHeight(), 172);
  f.tree()->SetScrollPos(1000);
  ASSERT_EQ(f.tree()->GetScrollPos(), 73);  // 172 - 99
  // Collapse Cities (rows 3 to 5 of 7, at 74.5 - 73 = 1.5 from the top, ending at 26).
  f.panel->RenderDirty(f.panel->GetHostRect());
  f.tree()->ToggleExpansion(f.find("Cities"));
  EXPECT_EQ(f.tree()->GetScrollPos(), 24);  // 123 - 99
  BandCanvas window(f.panel->snapshot(), f.panel->EnsureBackBuffer());
  f.panel->StartAnimation();
  ASSERT_TRUE(f.panel->PaintAnimationFrame(&window));
  // w = 26, c = min(99, 75) = 75, b = 26 + 73 - 24 = 75; collapse frame 1: f = 0.1,
  // E1 = trunc(26 + 4.9) = 30, E2 = 75. The new picture above, moved so that b lands on E1;
  // the bands stop BaseSize short of the right edge, where the scroll bar is.
  EXPECT_EQ(bands_of(window.calls), (std::vector<std::string>{"buffer (1,46,1,46) (1,1,193,30) blend",
                                                               "snapshot (1,30,1,30) (1,30,193,75) blend",
                                                               "buffer (1,75,1,75) (1,75,193,98) blend"}));
}

}  // namespace

// test-label: cards
// The script object model over an in-memory map: the globals, lists, bags, selects and
// cursors, and the values a run prepares.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cards/script_host.h"
#include "cards/template_script.h"
#include "tests/cards/card_fixture.h"

namespace {

using namespace Pexlor::Cards;
using card_test::CardMap;
using sunvex::str_t;

class ObjectModel : public testing::Test {
 protected:
  // Runs the script for feature `id` of the roads layer; the output without the leading
  // blank and the last line feed.
  std::u16string run(const char* script, int32_t id = 12) {
    ScriptContext context;
    context.map = &fixture.map;
    context.layer = fixture.roads_layer;
    context.object_id = id;
    str_t out;
    last_ok = script_eval(sunvex::string_from_utf8(script), context, 0, out);
    std::u16string text(out.view());
    if (!last_ok) return u"failed: " + text;
    if (!text.empty()) text.erase(0, 1);
    if (!text.empty() && text.back() == u'\n') text.pop_back();
    return text;
  }

  CardMap fixture;
  bool last_ok = false;
};

TEST_F(ObjectModel, PreparedValuesFollowTheDisplayRules) {
  ScriptContext context{&fixture.map, fixture.roads_layer, 12, nullptr};
  ScriptEnv env;
  script_prepare_env(context, env, str_t(u"en"), str_t(u"en-US"));
  EXPECT_EQ(env.output, u" ");
  EXPECT_EQ(env.table_name, u"roads");
  EXPECT_EQ(env.display_value, u"A<B road");
  EXPECT_EQ(env.values[str_t(u"OID")], u"12");
  EXPECT_EQ(env.values[str_t(u"OBJECTID")], u"12");
  EXPECT_EQ(env.values[str_t(u"KIND")], u"Highway");   // the subtype's name
  EXPECT_EQ(env.values[str_t(u"CLASS")], u"Primary");  // the subtype's domain
  EXPECT_EQ(env.values[str_t(u"PHOTO")], u"<blob>");
  EXPECT_EQ(env.values[str_t(u"BUILT")], u"5.3.2012");
  EXPECT_EQ(env.values[str_t(u"BIG")], u"1099511627776");
  EXPECT_EQ(env.map_extent.kind, sunvex::kBoxFinite);
  // Blocks of five fields, each with the object-id field, then the display field.
  const auto& filters = fixture.roads.filters;
  ASSERT_EQ(filters.size(), 5u);
  for (size_t b = 0; b < 4; ++b) {
    EXPECT_EQ(filters[b].ids, std::set<int64_t>{12});
    EXPECT_EQ(filters[b].where, u"");
  }
  EXPECT_EQ(filters[0].fields.size(), 6u);       // five fields (OBJECTID among them) and the subtype field
  EXPECT_EQ(filters[3].fields.size(), 4u);       // HIDDEN, BIG, OBJECTID and the subtype field
  EXPECT_EQ(filters[4].fields.size(), 3u);       // NAME, OBJECTID and the subtype field
  // A feature that does not exist leaves the values empty.
  CardMap other;
  ScriptEnv none;
  script_prepare_env(ScriptContext{&other.map, other.roads_layer, 99, nullptr}, none, str_t(u"en"), str_t(u"en-US"));
  EXPECT_TRUE(none.values.empty());
  EXPECT_EQ(other.roads.filters.size(), 2u);
}

// A field whose page is damaged costs only itself: the block of five it is read in fails, and
// is read again field by field, so that the fields that read keep their values, those that do
// not are marked, and the later blocks are read. The object-id field is in every read: when
// it is damaged, every field is marked and none is missing. A row that is not there ends the
// reading, also inside a failed block.
TEST_F(ObjectModel, ADamagedFieldIsMarkedAndTheRestOfTheRowIsRead) {
  const str_t mark(u"(value unreadable)");  // no language is loaded: the English text
  struct Case {
    const char* what;
    std::set<std::u16string> damaged;
    size_t marks;  // values marked
    std::vector<std::pair<const char16_t*, const char16_t*>> values;  // null: marked
  };
  const Case cases[] = {
      {"a field of the second block",
       {u"SPEED"},
       1,
       {{u"SPEED", nullptr},
        {u"BUILT", u"5.3.2012"},
        {u"PHOTO", u"<blob>"},
        {u"OBJECTID", u"12"},
        {u"OID", u"12"},
        {u"NAME", u"A<B road"},
        {u"KIND", u"Highway"},
        {u"CLASS", u"Primary"},
        {u"BIG", u"1099511627776"}}},
      {"fields of the first and the last block",
       {u"NAME", u"BIG"},
       2,
       {{u"NAME", nullptr}, {u"BIG", nullptr}, {u"LENGTH_M", u"1500"}, {u"HIDDEN", u"secret"}, {u"OID", u"12"}}},
      {"the object-id field",
       {u"OBJECTID"},
       18,
       {{u"OBJECTID", nullptr}, {u"OID", nullptr}, {u"NAME", nullptr}, {u"BIG", nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CardMap map;
    map.roads.damaged = c.damaged;
    ScriptEnv env;
    script_prepare_env(ScriptContext{&map.map, map.roads_layer, 12, nullptr}, env, str_t(u"en"), str_t(u"en-US"));
    EXPECT_EQ(env.values.size(), 18u) << "every field of the table, and OID";
    size_t marked = 0;
    for (const auto& [name, text] : env.values) marked += text == mark ? 1 : 0;
    EXPECT_EQ(marked, c.marks);
    for (const auto& [name, text] : c.values) {
      SCOPED_TRACE(sunvex::to_utf8_std_string(str_t(name)));
      EXPECT_EQ(sunvex::to_utf8_std_string(env.values[str_t(name)]),
                sunvex::to_utf8_std_string(text != nullptr ? str_t(text) : mark));
    }
  }
  // A row that is not there, its first block failing: nothing is read, nothing marked.
  CardMap map;
  map.roads.damaged = {u"NAME"};
  ScriptEnv none;
  script_prepare_env(ScriptContext{&map.map, map.roads_layer, 99, nullptr}, none, str_t(u"en"), str_t(u"en-US"));
  EXPECT_TRUE(none.values.empty());
}

TEST_F(ObjectModel, CurrentFeature) {
  EXPECT_EQ(run("echo(CF.Values.name, CF.Values.NAME, CF.Values.Name);"), u"A<B road A<B road A<B road");
  EXPECT_EQ(run("echo(CF.DisplayName, CF.Table.Name, CF.Table.PrimaryFieldName, CF.Table.IsSpatialTable);"),
            u"A<B road roads NAME true");
  EXPECT_EQ(run("echo(CF.Values.OID, CF.Values.BUILT, CF.Values.KIND);"), u"12 5.3.2012 Highway");
  EXPECT_EQ(run("echo(typeof CF.Nothing, typeof Map.nothing, Map.name);"), u"undefined undefined undefined");
  EXPECT_EQ(run("echo(CFL.Name, CFL.LayerType, CFL.DefQuery, typeof CFL.ptr);"),
            u"Roads layer FeatureLayer LANES > 0 pointer");
  EXPECT_EQ(run("echo(CFL.IsFieldVisible('NAME'), CFL.IsFieldVisible('HIDDEN'), CFL.IsFieldVisible({ Name: 'URL' }),"
                " CFL.IsFieldVisible('NOPE'), CFL.IsFieldVisible());"),
            u"true false true false false");
  // A bag is walked once, in name order ignoring case.
  EXPECT_EQ(run("var v = CF.Values; var n = 0; for (var x in v) n++; var m = 0; for (var y in v) m++; echo(n, m);"),
            u"18 0");
  EXPECT_EQ(run("var s = ''; for (var x in Map.Layers) s += x.Name + ';'; echo(s);"), u"Roads layer;Water;");
}

TEST_F(ObjectModel, MapGlobals) {
  EXPECT_EQ(run("echo(Map.Name, Map.Unit, Map.Projection === '');"), u"Demo meter true");
  fixture.map.SetMapUnits(11);
  EXPECT_EQ(run("echo(Map.Unit);"), u"decimal degree");
  fixture.map.SetMapUnits(44);
  EXPECT_EQ(run("echo(Map.Unit === '');"), u"true");
  EXPECT_EQ(run("var e = Map.Extent; echo(e.IsEmpty, e.XMin, e.YMin, e.XMax, e.YMax);"), u"false 0 0 100 50");
  EXPECT_EQ(run("var e = Map.CurrentExtent; echo(e.XMax);"), u"100");
  EXPECT_EQ(run("var w = Map.Layers['Water']; echo(w.LayerType, w.Children['Rivers layer'].Table.Name);"),
            u"GroupLayer Rivers");
  EXPECT_EQ(run("echo(Map.Layers.nothing === null);"), u"true");
  EXPECT_EQ(run("var e = new Extent(1, '2', 'x'); echo(e.XMin, e.YMin, e.XMax, e.YMax);"), u"1 2 0 0");
}

TEST_F(ObjectModel, TablesAndFields) {
  EXPECT_EQ(run("echo(DB.Tables['roads'].Name, DB.Tables['ROADS'] === null, DB.Tables['Rivers'].Name);"),
            u"roads true Rivers");
  // Found after part of the list was walked.
  EXPECT_EQ(run("var t = DB.Tables; t.next(); echo(t['roads'].Name);"), u"roads");
  // A layer without a feature class ends the walk.
  EXPECT_EQ(run("var s = ''; for (var t in DB.Tables) s += t.Name + ';'; echo(s);"), u"roads;");
  EXPECT_EQ(run("var f = DB.Tables['roads'].Fields['NAME']; echo(f.Name, f.AliasName, f.FieldType);"),
            u"NAME Road name String");
  EXPECT_EQ(run("var s = ''; for (var f in DB.Tables['roads'].Fields) s += f.FieldType + ','; echo(s);"),
            u"OID,String,Short,Integer,Float,Double,Date,Geometry,BLOB,GUID,Annotation,Raster,Integer,Integer,String,"
            u"String,Integer,");
  EXPECT_EQ(run("echo(DB.Tables['roads'].Fields['NOPE'] === null);"), u"true");
  EXPECT_EQ(run("var p = DB.Properties; p.Key = 5; echo(p.KEY, p.key);"), u"5 5");
  EXPECT_EQ(run("echo(Feature.Table === null);"), u"true");
}

TEST_F(ObjectModel, SelectComposesTheFilter) {
  EXPECT_EQ(run("var c = Map.Select('ROADS', 'A = 1', 'B = 2'); echo(c !== null);"), u"true");
  const auto& seen = fixture.roads.filters.back();
  EXPECT_EQ(seen.where, u"A = 1 AND ( B = 2 ) ");
  EXPECT_FALSE(seen.spatial);
  EXPECT_EQ(seen.fields.size(), 17u);
  EXPECT_EQ(run("var s = ''; for (var f in Map.Select('roads', ['LENGTH_M', 'NOPE'])) {"
                " var n = 0; for (var k in f.Values) n++; s += f.Values.LENGTH_M + '/' + n + ';'; } echo(s);"),
            u"1500/1;200/1;");
  EXPECT_EQ(run("Map.Select('roads', new Extent(0, 0, 10, 10), 'C = 3'); echo('x');"), u"x");
  const auto& spatial = fixture.roads.filters.back();
  EXPECT_TRUE(spatial.spatial);
  EXPECT_EQ(spatial.geometry_field, u"Shape");
  EXPECT_EQ(spatial.rectangle.xmin, 0);
  EXPECT_EQ(spatial.rectangle.ymin, 0);
  EXPECT_EQ(spatial.rectangle.xmax, 10);
  EXPECT_EQ(spatial.rectangle.ymax, 10);
  EXPECT_EQ(spatial.where, u"C = 3");
  EXPECT_EQ(run("echo(Map.Select('nothing') === null, Map.Select(5) === null);"), u"true true");
  // A layer selects from the table named like the layer itself.
  EXPECT_EQ(run("echo(CFL.Select() === null, CF.Table.SpatialSelect(1, null, true).next().DisplayField);"),
            u"true NAME");
}

TEST_F(ObjectModel, CursorsGiveTypedValues) {
  EXPECT_EQ(run("var f = Map.Select('roads').next(); var v = f.Values;"
                " echo(typeof v.LANES, v.LANES, v.WIDTH, v.SPEED, v.NAME, v.BUILT, v.PHOTO, v.BIG, v.Shape);"),
            u"number 2 7.5 80.25 A<B road null null 1099511627776 null");
  EXPECT_EQ(run("var c = Map.Select('roads'); var n = 0; for each (var f in c) n++; echo(n);"), u"2");
  // Exhausted cursors and cursors made by a script have no results.
  EXPECT_EQ(run("var c = Map.Select('roads'); for (var f in c) {} var s = 'none';"
                " try { c.next(); } catch (e) { s = e === StopIteration; } echo(s);"),
            u"true");
  EXPECT_EQ(run("var s; try { new Cursor().next(); } catch (e) { s = e === StopIteration; } echo(s);"), u"true");
  EXPECT_EQ(run("var c = new Cursor(); echo(c.anything === null, c() === c);"), u"true true");
  EXPECT_EQ(run("var n = 0; for (var f in new Cursor()) n++; echo(n);"), u"0");
}

TEST_F(ObjectModel, ARunWithoutALayerHasNoCurrentLayer) {
  ScriptContext context;
  context.map = &fixture.map;
  str_t out;
  ASSERT_TRUE(script_eval(str_t(u"echo(typeof CFL, CF.Table === null, Map.Name);"), context, 0, out));
  EXPECT_EQ(std::u16string(out.view()), u" undefined true Demo\n");
  ASSERT_TRUE(script_eval(str_t(u"echo(Map.Select('roads') !== null);"), ScriptContext{}, 0, out));
  EXPECT_EQ(std::u16string(out.view()), u" false\n");
}

}  // namespace

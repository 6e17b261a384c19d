// test-label: map
#include "map/xml_project.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <memory>
#include <string>
#include <vector>

#include "core/archive.h"
#include "core/variant.h"
#include "draw/fill_symbols.h"
#include "draw/line_symbols.h"
#include "draw/marker_symbols.h"
#include "geodata/geodatabase.h"
#include "geodata/spatial_reference.h"
#include "map/class_breaks_assigner.h"
#include "map/group_layer.h"
#include "map/unique_value_assigner.h"
#include "tests/map/assigner_fixture.h"
#include "tests/support/memory_dataset.h"

namespace {

using Pexlor::GeoDatabase::FieldType;
using Pexlor::GeoDatabase::SpatialReferenceCache;
using qzd::qzd_variant_t;
using qzd::variant_type;
using sunvex::str_t;
using assigner_test::written;

constexpr char16_t kWgs84[] = u"+proj=longlat +datum=WGS84 +no_defs";

struct Xml {
  explicit Xml(const std::string& text) {
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    EXPECT_FALSE(doc.Error()) << text;
  }
  const TiXmlElement& root() const { return *doc.RootElement(); }
  TiXmlDocument doc;
};

std::vector<std::unique_ptr<MapObject>> load(const std::string& text, int32_t count = 1,
                                             Pexlor::GeoDatabase::Workspace* workspace = nullptr) {
  std::vector<std::unique_ptr<MapObject>> maps;
  const bool read = read_xml_project({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, workspace,
                                     count, maps);
  EXPECT_EQ(read, !maps.empty()) << text;
  return maps;
}

std::unique_ptr<SimpleLineSymbol> line(Colour colour) {
  auto s = std::make_unique<SimpleLineSymbol>();
  s->Join = 0;
  s->Cap = 0;
  s->Type = 0;
  s->Width = 0;
  s->Color = colour;
  return s;
}

std::unique_ptr<SimpleFillSymbol> fill(Colour colour) {
  auto s = std::make_unique<SimpleFillSymbol>();
  s->SetFillType(0);
  s->Color = colour;
  s->ColorBack = 0;
  return s;
}

TEST(XmlProject, TypedValues) {
  const struct {
    const char* text;
    qzd_variant_t value;
  } cases[] = {
      {"i::42", qzd_variant_t().set_int32(42)},
      {"i32::-3", qzd_variant_t().set_int32(-3)},
      {"i16::7", qzd_variant_t().set_int16(7)},
      {"i16::70000", qzd_variant_t().set_int16(4464)},  // the low 16 bits
      {"i64::99999999999", qzd_variant_t().set_int64(99999999999)},
      {"f::0.1", qzd_variant_t().set_float(0.1f)},
      {"d::2.5", qzd_variant_t().set_double(2.5)},
      {"d::2,5", qzd_variant_t().set_double(2)},  // no locale: a comma ends the number
      {"s::a::b", qzd_variant_t().set_string(str_t(u"a::b"))},
      {"o::x", qzd_variant_t().set_string(str_t(u"x"))},
      {"x::5", qzd_variant_t().set_string(str_t(u"x::5"))},
      {"Paris", qzd_variant_t().set_string(str_t(u"Paris"))},
      {"n::", qzd_variant_t()},
      {"n::7", qzd_variant_t()},
      {"i::", qzd_variant_t().set_int32(0)},
      {"", qzd_variant_t().set_string(str_t())},
  };
  for (const auto& c : cases) {
    const qzd_variant_t v = parse_typed_value(c.text);
    EXPECT_EQ(v.type(), c.value.type()) << c.text;
    EXPECT_TRUE(v == c.value) << c.text;
  }
}

TEST(XmlProject, MapElementFillsTheMap) {
  const std::string text =
      "<?xml version='1.0' encoding='UTF-8'?>\n<!-- a map -->\n"
      "<Tavrun><Other/><Map Name='Wörld' MapUnits='9 metres' ReferenceScale='25000.5'>"
      "<Background><SimpleFillSymbol Color='1,2,3,255'/></Background>"
      "<CoordSys Proj4String='+proj=longlat +datum=WGS84 +no_defs'/>"
      "<Layers><GroupLayer Name='G'/></Layers></Map>"
      "<Map Name='Second'/></Tavrun>";
  auto maps = load(text, 3);
  ASSERT_EQ(maps.size(), 3u);

  MapObject want;
  want.SetName(str_t(u"Wörld"));
  want.SetMapUnits(9);
  want.SetReferenceScale(25000.5);
  want.SetSpatialReference(SpatialReferenceCache::Instance().Get(str_t(kWgs84)));
  auto group = std::make_unique<GroupLayer>();
  group->SetName(str_t(u"G"));
  want.GetLayers().Add(std::move(group));
  want.SetBackgroundSymbol(fill(0xFF030201));
  const std::vector<uint8_t> want_bytes = written(want);
  for (auto& map : maps) EXPECT_EQ(written(*map), want_bytes);
  // Every copy has objects of its own.
  EXPECT_NE(maps[0]->GetLayers().At(0), maps[1]->GetLayers().At(0));
  EXPECT_NE(maps[0]->GetBackgroundSymbol(), maps[1]->GetBackgroundSymbol());
  EXPECT_NE(maps[0]->GetSpatialReference(), nullptr);
}

TEST(XmlProject, BackgroundMustBeAFill) {
  auto maps = load("<Tavrun><Map><Background><SimpleLineSymbol/></Background></Map></Tavrun>");
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(maps[0]->GetBackgroundSymbol(), nullptr);
  // A "CoordSys" without "Proj4String" sets the reference of the empty definition: none.
  auto empty = load("<Tavrun><Map><CoordSys/></Map></Tavrun>");
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0]->GetSpatialReference(), nullptr);
}

TEST(XmlProject, TextsThatAreNoProject) {
  const char* cases[] = {
      "",
      "not xml",
      "<Tavrun><Map>",                 // does not parse
      "<tavrun><Map/></tavrun>",       // names are compared exactly
      "<Other><Map/></Other>",
      "<Tavrun><Layers/></Tavrun>",    // no "Map"
      "<Tavrun/>",
  };
  for (const char* text : cases) EXPECT_TRUE(load(text).empty()) << text;

  std::string deep = "<Tavrun><Map><Layers>";
  for (int i = 0; i < 300; ++i) deep += "<GroupLayer>";
  for (int i = 0; i < 300; ++i) deep += "</GroupLayer>";
  deep += "</Layers></Map></Tavrun>";
  EXPECT_TRUE(load(deep).empty());  // refused before TinyXML parses it

  std::string large = "<Tavrun><Map/><!--";
  large.append(kMaxXmlProjectBytes, '-');
  large += "--></Tavrun>";
  EXPECT_TRUE(load(large).empty());
}

TEST(XmlProject, TextEndsAtItsFirstZeroByte) {
  std::string text = "<Tavrun><Map Name='A'/></Tavrun>";
  text += std::string("\0<junk", 6);
  auto maps = load(text);
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(maps[0]->GetName(), str_t(u"A"));
  // Nor does the text need a zero byte at its end: the span's bytes are all there is.
  const std::string cut = "<Tavrun><Map Name='B'/></Tavrun>";
  std::vector<std::unique_ptr<MapObject>> out;
  EXPECT_TRUE(read_xml_project({reinterpret_cast<const uint8_t*>(cut.data()), cut.size()}, nullptr, 1, out));
}

TEST(XmlProject, GroupLayers) {
  auto maps = load(
      "<Tavrun><Map><Layers>"
      "<GroupLayer Name='shown'/>"
      "<GroupLayer Name='capitals' Visible='True'/>"
      "<GroupLayer Name='hidden' Visible='false'/>"
      "<Unknown Name='x'/><RasterLayer Name='r'/>"
      "<GroupLayer Name='outer' Visible='true'><GroupLayer Name='inner'/>"
      "<Layers><GroupLayer Name='wrapped'/></Layers></GroupLayer>"
      "</Layers></Map></Tavrun>");
  ASSERT_EQ(maps.size(), 1u);
  LayerCollection& layers = maps[0]->GetLayers();
  ASSERT_EQ(layers.Count(), 4);
  const struct {
    const char16_t* name;
    bool visible;
  } want[] = {{u"shown", true}, {u"capitals", false}, {u"hidden", false}, {u"outer", true}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(layers.At(i)->GetName(), str_t(want[i].name));
    EXPECT_EQ(layers.At(i)->GetVisible(), want[i].visible) << i;
  }
  // A "Layers" element inside a group holds no layers of the group.
  LayerCollection& inner = static_cast<GroupLayer*>(layers.At(3))->GetLayers();
  ASSERT_EQ(inner.Count(), 1);
  EXPECT_EQ(inner.At(0)->GetName(), str_t(u"inner"));
}

TEST(XmlProject, GroupLayersNestAtMostAsDeepAsStoredOnes) {
  const auto nested = [](int levels) {
    std::string text = "<Tavrun><Map><Layers>";
    for (int i = 0; i < levels; ++i) text += "<GroupLayer>";
    for (int i = 0; i < levels; ++i) text += "</GroupLayer>";
    return text + "</Layers></Map></Tavrun>";
  };
  const auto depth = [](MapObject& map) {
    int d = 0;
    for (LayerCollection* c = &map.GetLayers(); c->Count() > 0; ++d) c = &static_cast<GroupLayer*>(c->At(0))->GetLayers();
    return d;
  };
  auto at_limit = load(nested(kMaxLayerNesting));
  ASSERT_EQ(at_limit.size(), 1u);
  EXPECT_EQ(depth(*at_limit[0]), kMaxLayerNesting);
  // The stored form of the deepest tree reads back.
  std::unique_ptr<MapObject> copy = clone_map_object(*at_limit[0]);
  EXPECT_EQ(depth(*copy), kMaxLayerNesting);

  auto deeper = load(nested(kMaxLayerNesting + 5));
  ASSERT_EQ(deeper.size(), 1u);
  EXPECT_EQ(depth(*deeper[0]), kMaxLayerNesting);
}

// A feature class whose fields have the given types.
class TypedTable {
 public:
  explicit TypedTable(const std::vector<std::pair<const char16_t*, FieldType>>& fields)
      : table_(&workspace_, str_t(u"t"), names(fields)) {
    for (size_t i = 0; i < fields.size(); ++i) table_.Field(static_cast<int32_t>(i))->Type = static_cast<int32_t>(fields[i].second);
  }
  const Pexlor::GeoDatabase::Table* get() const { return &table_; }

 private:
  static std::vector<const char16_t*> names(const std::vector<std::pair<const char16_t*, FieldType>>& fields) {
    std::vector<const char16_t*> out;
    for (const auto& f : fields) out.push_back(f.first);
    return out;
  }
  geo_test::MemoryWorkspace workspace_{false};
  geo_test::MemoryTable table_;
};

const TypedTable& typed_table() {
  static const TypedTable table({{u"S", FieldType::Short},
                                 {u"I", FieldType::Integer},
                                 {u"F", FieldType::Float},
                                 {u"D", FieldType::Double},
                                 {u"T", FieldType::String},
                                 {u"When", FieldType::Date}});
  return table;
}

TEST(XmlProject, SimpleAssigner) {
  Xml xml("<SimpleSymbolAssigner Label='All' Description='every row'><Unknown/><SimpleLineSymbol/></SimpleSymbolAssigner>");
  std::unique_ptr<SymbolAssigner> a = read_simple_assigner_xml(xml.root());
  // Only the first child element is the symbol.
  SimpleSymbolAssigner want;
  want.Label = str_t(u"All");
  want.Description = str_t(u"every row");
  EXPECT_EQ(written(*a), written(want));
}

TEST(XmlProject, UniqueValueKeyTypeFollowsTheField) {
  const struct {
    const char* field;
    int kind;  // 0: no assigner
  } cases[] = {{"S", 1}, {"I", 2}, {"F", 5}, {"D", 5}, {"T", 6}, {"When", 0}, {"Missing", 0}};
  for (const auto& c : cases) {
    Xml xml(std::string("<UniqueValueSymbolAssigner><Fields><Field Name='") + c.field +
            "'/></Fields><ValueEntry Label='a'><Value Value='i::1'/><SimpleLineSymbol/></ValueEntry>"
            "</UniqueValueSymbolAssigner>");
    std::unique_ptr<SymbolAssigner> a = read_unique_value_assigner_xml(xml.root(), typed_table().get());
    if (c.kind == 0) {
      EXPECT_EQ(a, nullptr) << c.field;
      continue;
    }
    ASSERT_NE(a, nullptr) << c.field;
    EXPECT_EQ(static_cast<UniqueValueSymbolAssignerBase*>(a.get())->ValueKind(), c.kind) << c.field;
    EXPECT_EQ(std::string(static_cast<UniqueValueSymbolAssignerBase*>(a.get())->FieldName.narrow()), c.field);
  }
  // Without a feature class, or without any entry, there is no assigner.
  Xml one("<UniqueValueSymbolAssigner><Fields><Field Name='I'/></Fields>"
          "<ValueEntry><Value Value='i::1'/><SimpleLineSymbol/></ValueEntry></UniqueValueSymbolAssigner>");
  EXPECT_EQ(read_unique_value_assigner_xml(one.root(), nullptr), nullptr);
  Xml none("<UniqueValueSymbolAssigner><Fields><Field Name='I'/></Fields></UniqueValueSymbolAssigner>");
  EXPECT_EQ(read_unique_value_assigner_xml(none.root(), typed_table().get()), nullptr);
}

TEST(XmlProject, UniqueValueEntriesAndDefault) {
  Xml xml(
      "<UniqueValueSymbolAssigner UseDefaultSymbol='true'>"
      "<Default Label='other'><SimpleFillSymbol Color='9,9,9,255'/></Default>"
      "<Fields><Field Name='T'/><Field Name='I'/></Fields>"
      "<ValueEntry Label='Paris'><Value Value='Paris'/><SimpleLineSymbol Color='1,0,0,255'/></ValueEntry>"
      "<ValueEntry Label='no value'><SimpleLineSymbol/></ValueEntry>"
      "<ValueEntry Label='no symbol'><Value Value='x'/><Unknown/></ValueEntry>"
      "<NotAnEntry Label='typed'><Value Value='s::Lyon'/><Unknown/><SimpleLineSymbol Color='2,0,0,255'/></NotAnEntry>"
      "<ValueEntry Label='number'><Value Value='i::42'/><SimpleLineSymbol Color='3,0,0,255'/></ValueEntry>"
      "<Anything Label='x::5'><Value Value='x::5'/><SimpleLineSymbol Color='4,0,0,255'/></Anything>"
      "</UniqueValueSymbolAssigner>");
  std::unique_ptr<SymbolAssigner> a = read_unique_value_assigner_xml(xml.root(), typed_table().get());
  ASSERT_NE(a, nullptr);
  // The value of "typed" is followed by an unknown element: no symbol. The i32 value does
  // not go into a string assigner.
  UniqueValueSymbolAssigner<str_t> want;
  want.AddEntry(str_t(u"Paris"), str_t(u"Paris"), line(0xFF000001));
  want.AddEntry(str_t(u"x::5"), str_t(u"x::5"), line(0xFF000004));
  want.FieldName = str_t(u"T");
  want.SetDefaultSymbol(fill(0xFF090909));
  want.DefaultLabel = str_t(u"other");
  EXPECT_EQ(written(*a), written(want));

  // Without "UseDefaultSymbol" the default element is not read.
  Xml plain("<UniqueValueSymbolAssigner><Default Label='other'><SimpleFillSymbol/></Default>"
            "<Fields><Field Name='I'/></Fields>"
            "<ValueEntry Label='seven'><Value Value='i::7'/><SimpleLineSymbol/></ValueEntry>"
            "</UniqueValueSymbolAssigner>");
  std::unique_ptr<SymbolAssigner> p = read_unique_value_assigner_xml(plain.root(), typed_table().get());
  ASSERT_NE(p, nullptr);
  auto* uv = static_cast<UniqueValueSymbolAssignerBase*>(p.get());
  EXPECT_EQ(uv->GetDefaultSymbol(), nullptr);
  EXPECT_EQ(uv->DefaultLabel, str_t());
  ASSERT_EQ(uv->EntryCount(), 1);
  EXPECT_TRUE(uv->EntryValue(0) == qzd_variant_t().set_int32(7));
}

TEST(XmlProject, ClassBreaks) {
  Xml xml(
      "<ClassBreaksSymbolAssigner Field='D' MinimumValue='1.5' UseDefaultSymbol='true'>"
      "<Break Label='low' Description='d' MaximumValue='10'><SimpleFillSymbol Color='1,0,0,255'/></Break>"
      "<Break Label='lost' MaximumValue='20'><Unknown/></Break>"
      "<Other/>"
      "<Break Label='high' MaximumValue='5' MaximumValueIncluded='false'><SimpleFillSymbol Color='2,0,0,255'/></Break>"
      "<Default Label='rest'><Unknown/></Default>"
      "</ClassBreaksSymbolAssigner>");
  std::unique_ptr<SymbolAssigner> a = read_class_breaks_assigner_xml(xml.root());
  ClassBreaksSymbolAssigner want;
  want.FieldName = str_t(u"D");
  want.MinimumValue = 1.5;
  want.MinimumIncluded = true;
  // Breaks stay in document order; the one without a symbol is left out.
  want.AddBreak(10, true, str_t(u"low"), str_t(u"d"), fill(0xFF000001));
  want.AddBreak(5, false, str_t(u"high"), str_t(), fill(0xFF000002));
  want.DefaultLabel = str_t(u"rest");  // the label is read even when the symbol is not
  EXPECT_EQ(written(*a), written(want));

  // Breaks whose symbols all fail: an assigner without breaks.
  Xml lost("<ClassBreaksSymbolAssigner Field='D' MinimumValueIncluded='no'><Break><Unknown/></Break>"
           "<Break/></ClassBreaksSymbolAssigner>");
  std::unique_ptr<SymbolAssigner> b = read_class_breaks_assigner_xml(lost.root());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(static_cast<ClassBreaksSymbolAssigner*>(b.get())->BreakCount(), 0);
  EXPECT_FALSE(static_cast<ClassBreaksSymbolAssigner*>(b.get())->MinimumIncluded);
}

TEST(XmlProject, RendererTakesTheFirstAssignerThatReads) {
  // A unique-value assigner over a Date field yields nothing, so the next element counts.
  Xml xml("<ShapeRenderer><Unknown/>"
          "<UniqueValueSymbolAssigner><Fields><Field Name='When'/></Fields>"
          "<ValueEntry><Value Value='i::1'/><SimpleLineSymbol/></ValueEntry></UniqueValueSymbolAssigner>"
          "<ClassBreaksSymbolAssigner Field='D'/><SimpleSymbolAssigner/></ShapeRenderer>");
  std::unique_ptr<SymbolAssigner> a = read_renderer_assigner(xml.root(), typed_table().get());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->TypeId(), map_type_ids::kClassBreaksSymbolAssigner);
  Xml none("<ShapeRenderer><Unknown/></ShapeRenderer>");
  EXPECT_EQ(read_renderer_assigner(none.root(), typed_table().get()), nullptr);
}

}  // namespace

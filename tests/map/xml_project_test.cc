// test-label: map
#include "map/xml_project.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/archive.h"
#include "core/variant.h"
#include "draw/fill_symbols.h"
#include "draw/line_symbols.h"
#include "draw/marker_symbols.h"
#include "draw/multi_layer_symbol.h"
#include "draw/text_symbol.h"
#include "geodata/geodatabase.h"
#include "geodata/spatial_reference.h"
#include "core/picture_helpers.h"
#include "map/class_breaks_assigner.h"
#include "map/feature_layer.h"
#include "map/group_layer.h"
#include "map/renderer.h"
#include "map/unique_value_assigner.h"
#include "tests/map/assigner_fixture.h"
#include "tests/map/world_fixture.h"
#include "map/raster_layer.h"
#include "tests/support/memory_dataset.h"

namespace {

using Pexlor::GeoDatabase::FieldType;
using Pexlor::GeoDatabase::SpatialReferenceCache;
using qzd::qzd_variant_t;
using qzd::variant_type;
using sunvex::str_t;
using assigner_test::written;

// The CoordSys element in MapElementFillsTheMap spells out this same text, so the expected map
// asks the cache for the definition that the reader is given.
constexpr char16_t kWgs84[] = u"+proj=longlat +datum=WGS84 +no_defs";

// Parses a fragment for the assigner readers, which take an element instead of text. The text must
// have a root element, because root() dereferences it. The element belongs to doc, so an Xml has
// to stay in scope for as long as a test hands its root to a reader.
struct Xml {
  explicit Xml(const std::string& text) {
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    EXPECT_FALSE(doc.Error()) << text;
  }
  const TiXmlElement& root() const { return *doc.RootElement(); }
  TiXmlDocument doc;
};

// Common entry to read_xml_project for the tests that start from a whole project. It returns
// `count` maps built from one text, or an empty vector when the text is refused. Without a
// workspace no dataset can open, which is enough for maps made of groups and symbols.
std::vector<std::unique_ptr<MapObject>> load(const std::string& text, int32_t count = 1,
                                             Pexlor::GeoDatabase::Workspace* workspace = nullptr) {
  std::vector<std::unique_ptr<MapObject>> maps;
  // The span is built from text.size() and not from a C string length, so a zero byte inside the
  // text reaches the reader along with what follows it.
  const bool read = read_xml_project({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, workspace,
                                     count, maps);
  // The returned flag and the output vector must tell the same story: true with maps, false with
  // none. Checking it here covers each test that loads through this helper.
  EXPECT_EQ(read, !maps.empty()) << text;
  return maps;
}

// The line symbol expected from an element that gives at most a colour. The other fields are set
// to 0 by hand, so the expected bytes do not depend on what the constructor leaves in them.
std::unique_ptr<SimpleLineSymbol> line(Colour colour) {
  auto s = std::make_unique<SimpleLineSymbol>();
  s->Join = 0;
  s->Cap = 0;
  s->Type = 0;
  s->Width = 0;
  s->Color = colour;
  return s;
}

// The fill expected from an element that gives only a colour: fill type 0 and back colour 0. A
// Colour holds the first number of the XML text in its lowest byte and the fourth in its highest,
// so '1,2,3,255' becomes 0xFF030201.
std::unique_ptr<SimpleFillSymbol> fill(Colour colour) {
  auto s = std::make_unique<SimpleFillSymbol>();
  s->SetFillType(0);
  s->Color = colour;
  s->ColorBack = 0;
  return s;
}

// The text before the first "::" picks the type and the rest is the value, which is why "s::a::b"
// keeps its second separator. A prefix that is not known, as in "x::5", makes the whole text a
// string, while "n::" gives an empty variant whatever follows it. 70000 does not fit 16 bits and
// wraps to 70000 - 65536 = 4464.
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
    // The type is checked apart from the value, so a number that is right but stored in another
    // width still fails.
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
  // Three copies are asked for, and all come from the first "Map": the "Other" element before it
  // is passed over and the map named 'Second' is not read.
  auto maps = load(text, 3);
  ASSERT_EQ(maps.size(), 3u);

  // The expected map is built with setters and compared in its written form, so a difference in a
  // property that is written shows up without a check of its own. MapUnits is 9 because the number
  // at the start of '9 metres' counts and the words after it do not.
  MapObject want;
  want.SetName(str_t(u"Wörld"));
  want.SetMapUnits(9);
  want.SetReferenceScale(25000.5);
  want.SetSpatialReference(SpatialReferenceCache::Instance().Get(str_t(kWgs84)));
  auto group = std::make_unique<GroupLayer>();
  group->SetName(str_t(u"G"));
  want.GetLayers().Add(std::move(group));
  want.SetBackgroundSymbol(fill(0xFF030201));
  // The expected bytes are taken once and compared with each copy, which also proves that the
  // copies are equal to one another.
  const std::vector<uint8_t> want_bytes = written(want);
  for (auto& map : maps) EXPECT_EQ(written(*map), want_bytes);
  // Every copy has objects of its own.
  EXPECT_NE(maps[0]->GetLayers().At(0), maps[1]->GetLayers().At(0));
  EXPECT_NE(maps[0]->GetBackgroundSymbol(), maps[1]->GetBackgroundSymbol());
  EXPECT_NE(maps[0]->GetSpatialReference(), nullptr);
}

// A symbol of the wrong kind costs the map its background but not the load: the map is still
// returned, with a null background symbol.
TEST(XmlProject, BackgroundMustBeAFill) {
  auto maps = load("<Tavrun><Map><Background><SimpleLineSymbol/></Background></Map></Tavrun>");
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(maps[0]->GetBackgroundSymbol(), nullptr);
  // A "CoordSys" without "Proj4String" sets the reference of the empty definition: none.
  auto empty = load("<Tavrun><Map><CoordSys/></Map></Tavrun>");
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0]->GetSpatialReference(), nullptr);
}

// Texts that must yield no map at all, in contrast to an unknown or unreadable part inside a
// "Map", which is skipped while the rest loads.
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

  // With the three elements around them, the 300 groups make a text 303 elements deep. It is well
  // formed, so its depth is what gets it refused. GroupLayersNestAtMostAsDeepAsStoredOnes covers
  // the milder case, where a text a few levels too deep loads with its innermost groups cut off.
  std::string deep = "<Tavrun><Map><Layers>";
  for (int i = 0; i < 300; ++i) deep += "<GroupLayer>";
  for (int i = 0; i < 300; ++i) deep += "</GroupLayer>";
  deep += "</Layers></Map></Tavrun>";
  EXPECT_TRUE(load(deep).empty());  // refused before TinyXML parses it

  // A readable "Map" stands at the front, so size is what has to stop this text. The filler alone
  // is kMaxXmlProjectBytes long, and the 18 characters before it and 12 after it put the text 30
  // bytes over that number.
  std::string large = "<Tavrun><Map/><!--";
  large.append(kMaxXmlProjectBytes, '-');
  large += "--></Tavrun>";
  EXPECT_TRUE(load(large).empty());
}

TEST(XmlProject, TextEndsAtItsFirstZeroByte) {
  // The length 6 is given because the literal starts with a zero byte: built without it, the
  // string would be empty and the test would prove nothing. The five characters after the zero
  // byte are an unfinished tag that must not disturb the load.
  std::string text = "<Tavrun><Map Name='A'/></Tavrun>";
  text += std::string("\0<junk", 6);
  auto maps = load(text);
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(maps[0]->GetName(), str_t(u"A"));
  // Nor does the text need a zero byte at its end: the span's bytes are all there is.
  const std::string cut = "<Tavrun><Map Name='B'/></Tavrun>";
  // This part calls the reader directly, and checks that a span which stops right after the
  // closing tag is accepted.
  std::vector<std::unique_ptr<MapObject>> out;
  EXPECT_TRUE(read_xml_project({reinterpret_cast<const uint8_t*>(cut.data()), cut.size()}, nullptr, 1, out));
}

// Visibility follows the exact text: a missing attribute means visible and 'true' means visible,
// but 'True' counts as false. Of the six elements in the outer "Layers", four become layers: the
// unknown one is skipped, and the raster layer is dropped because its dataset cannot open without
// a workspace.
TEST(XmlProject, GroupLayers) {
  auto maps = load(
      "<Tavrun><Map><Layers>"
      "<GroupLayer Name='shown'/>"
      "<GroupLayer Name='capitals' Visible='True'/>"
      "<GroupLayer Name='hidden' Visible='false'/>"
      "<Unknown Name='x'/><RasterLayer Name='r'><RasterDataset Name='none'/></RasterLayer>"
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

// A project may not nest groups deeper than the stored form can be read back. The reader keeps
// kMaxLayerNesting levels and drops the rest, so a map it returns can still be cloned, which goes
// through that stored form.
TEST(XmlProject, GroupLayersNestAtMostAsDeepAsStoredOnes) {
  const auto nested = [](int levels) {
    std::string text = "<Tavrun><Map><Layers>";
    for (int i = 0; i < levels; ++i) text += "<GroupLayer>";
    for (int i = 0; i < levels; ++i) text += "</GroupLayer>";
    return text + "</Layers></Map></Tavrun>";
  };
  // Follows the first layer of each collection down to an empty one and counts the steps. For two
  // nested groups the map's collection gives 1, the outer group's gives 2, and the inner group's
  // is empty, so the result is 2. The cast holds because nested() writes nothing but groups.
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

  // Five levels too many are not an error: the map loads and the five innermost groups are
  // missing.
  auto deeper = load(nested(kMaxLayerNesting + 5));
  ASSERT_EQ(deeper.size(), 1u);
  EXPECT_EQ(depth(*deeper[0]), kMaxLayerNesting);
}

// A feature class whose fields have the given types.
class TypedTable {
 public:
  // The table takes only names when it is built, so the types are filled in afterwards, field by
  // field and in the same order as the pairs.
  explicit TypedTable(const std::vector<std::pair<const char16_t*, FieldType>>& fields)
      : table_(&workspace_, str_t(u"t"), names(fields)) {
    for (size_t i = 0; i < fields.size(); ++i) table_.Field(static_cast<int32_t>(i))->Type = static_cast<int32_t>(fields[i].second);
  }
  const Pexlor::GeoDatabase::Table* get() const { return &table_; }

 private:
  // Static because it runs in the constructor's initializer list, before table_ exists. It copies
  // the pointers and not the characters, so the names passed in must outlive the call; the callers
  // here use literals.
  static std::vector<const char16_t*> names(const std::vector<std::pair<const char16_t*, FieldType>>& fields) {
    std::vector<const char16_t*> out;
    for (const auto& f : fields) out.push_back(f.first);
    return out;
  }
  // Declared before table_ because members are built in this order and the table is given this
  // workspace's address. It is also destroyed after the table.
  geo_test::MemoryWorkspace workspace_{false};
  geo_test::MemoryTable table_;
};

// One table shared by the assigner tests, built on the first call and const so that no test can
// change it for the next. The column names are repeated in the tests' XML, so renaming one here
// turns its cases into missing fields.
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
  // No symbol is set on the expected assigner. The line symbol in the XML comes second, after the
  // unknown element, and the written bytes would differ if the reader went on to take it.
  want.Label = str_t(u"All");
  want.Description = str_t(u"every row");
  EXPECT_EQ(written(*a), written(want));
}

// The type of the column decides the type of the keys, not the prefix of the entry's value, which
// is 'i::1' in all cases. Float and Double share kind 5. A Date column and a name that the table
// lacks give no assigner.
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
    // The concrete class is a template over the key type and so differs from case to case; the
    // cast goes to the base that those instances share.
    EXPECT_EQ(static_cast<UniqueValueSymbolAssignerBase*>(a.get())->ValueKind(), c.kind) << c.field;
    EXPECT_EQ(std::string(static_cast<UniqueValueSymbolAssignerBase*>(a.get())->FieldName.narrow()), c.field);
  }
  // Without a feature class, or without any entry, there is no assigner.
  Xml one("<UniqueValueSymbolAssigner><Fields><Field Name='I'/></Fields>"
          "<ValueEntry><Value Value='i::1'/><SimpleLineSymbol/></ValueEntry></UniqueValueSymbolAssigner>");
  // The key type comes from the column, so without a table there is nothing to choose it by, even
  // though the XML itself is complete.
  EXPECT_EQ(read_unique_value_assigner_xml(one.root(), nullptr), nullptr);
  Xml none("<UniqueValueSymbolAssigner><Fields><Field Name='I'/></Fields></UniqueValueSymbolAssigner>");
  EXPECT_EQ(read_unique_value_assigner_xml(none.root(), typed_table().get()), nullptr);
}

// An entry is recognised by its content and not by its element name: "Anything" yields one just as
// "ValueEntry" does. It needs a value, a symbol directly after that value, and a value that fits
// the key type. Of the six candidates here, two pass.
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
  // 'Paris' has no prefix and 'x::5' has one that is not known, so both are plain strings and fit
  // the Text-like column "T". Their order in the document is kept.
  want.AddEntry(str_t(u"Paris"), str_t(u"Paris"), line(0xFF000001));
  want.AddEntry(str_t(u"x::5"), str_t(u"x::5"), line(0xFF000004));
  // The XML lists two fields, and the first one gives both the name and the key type.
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
  // A count of 1 also shows that the unread "Default" element, which holds a symbol, has not
  // slipped in as an entry.
  ASSERT_EQ(uv->EntryCount(), 1);
  EXPECT_TRUE(uv->EntryValue(0) == qzd_variant_t().set_int32(7));
}

// Covers the attributes that have defaults: both "included" flags count as true when missing. The
// reader takes no table, so unlike the unique-value reader it cannot check the field against a
// column.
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
  // The upper bounds are not sorted: 10 stays ahead of 5, and the break at 20 disappears because
  // its symbol is not known.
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
  // An assigner without breaks is still an assigner, whereas the unique-value reader returns null
  // when it finds no entries. RendererTakesTheFirstAssignerThatReads relies on this difference.
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(static_cast<ClassBreaksSymbolAssigner*>(b.get())->BreakCount(), 0);
  EXPECT_FALSE(static_cast<ClassBreaksSymbolAssigner*>(b.get())->MinimumIncluded);
}

// The reader tries the child elements in turn and stops at the first that gives an assigner. The
// class-breaks element has no breaks but still counts, so the simple assigner after it is not
// used.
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

using world_test::fixture_text;
using world_test::WorldWorkspace;

// Overload for fills whose type is not 0; the rest comes from the one-argument version.
std::unique_ptr<SimpleFillSymbol> fill(Colour colour, int32_t type) {
  auto s = fill(colour);
  s->SetFillType(type);
  return s;
}

// Builds a picture from raw bytes. They must cover the whole allocation, row padding included, and
// must not exceed it, since memcpy goes by their length. The 8 by 2 one-bit picture below takes 8
// bytes, four per row, and the 2 by 2 picture with 32 bits per pixel takes 16.
std::unique_ptr<Bitmap> bitmap(int32_t width, int32_t height, int32_t format, std::vector<uint8_t> bytes) {
  auto b = std::make_unique<Bitmap>();
  EXPECT_TRUE(sunvex::alloc_raster(b.get(), width, height, format));
  std::memcpy(b->pixels, bytes.data(), bytes.size());
  return b;
}

// For a marker without an outline, callers pass false with size and colour 0. Those two values are
// still set on the symbol, so they are part of what is compared.
std::unique_ptr<SimpleMarkerSymbol> marker(int32_t type, double size, Colour colour, bool outline, double outline_size,
                                           Colour outline_colour) {
  auto s = std::make_unique<SimpleMarkerSymbol>();
  s->SetOutlineSize(outline_size);
  s->Size = size;
  s->SetOutline(outline);
  s->Color = colour;
  s->SetOutlineColor(outline_colour);
  s->SetType(type);
  return s;
}

// Sets what the fixture's two text symbols have in common. Size goes on the symbol while the
// colours and alignments go on its font. Halo, style, background and scale dependence are left at
// their defaults for the caller to change.
std::unique_ptr<TextSymbol> text_symbol(double size, Colour colour, Colour back, int32_t v_align, int32_t h_align) {
  auto s = std::make_unique<TextSymbol>();
  s->TextFont.face = str_t(u"DejaVu Sans");
  s->TextFont.colour = colour;
  s->TextFont.back_colour = back;
  s->Size = size;
  s->TextFont.v_align = v_align;
  s->TextFont.h_align = h_align;
  return s;
}

// The fixture's map, built through the classes' own setters.
std::unique_ptr<MapObject> world_in_code(WorldWorkspace& ws) {
  // The map is compared byte by byte with the one read from world_project.xml, so a change to that
  // fixture needs the matching change here. The values are written out by hand and do not come
  // from the reader; otherwise the comparison would prove nothing.
  auto map = std::make_unique<MapObject>();
  map->SetName(str_t(u"World"));
  map->SetMapUnits(11);
  map->SetReferenceScale(1000000);
  map->SetSpatialReference(SpatialReferenceCache::Instance().Get(str_t(kWgs84)));

  // Countries: a unique-value fill by name, class breaks by area from two nested group
  // renderers, and names as labels.
  auto countries = std::make_unique<FeatureLayer>();
  countries->SetName(str_t(u"Countries"));
  countries->SetMinimumScale(50000000);
  countries->SetDisplayField(str_t(u"NAME"));
  // The table is a member of ws, so ws has to outlive the use of the returned map. The same holds
  // for the rasters further down.
  countries->SetFeatureClass(ws.countries());
  auto by_name = std::make_unique<UniqueValueSymbolAssigner<str_t>>();
  auto france = fill(0xFF0000FF);
  auto border = line(0xFF000000);
  border->Join = 1;
  border->Cap = 1;
  border->Width = 0.2;
  // Each symbol is finished before it is moved into its owner. After the move the local pointer is
  // null, so a setter called on it later would crash.
  france->SetOutline(std::move(border));
  by_name->AddEntry(str_t(u"France"), str_t(u"France"), std::move(france));
  auto peru = std::make_unique<LineFillSymbol>();
  peru->Color = 0xFF008000;
  auto hatch = line(0xFF008000);
  hatch->Width = 0.1;
  peru->SetLine(std::move(hatch));
  peru->Angle = 45;
  peru->Separation = 2;
  by_name->AddEntry(str_t(u"Peru"), str_t(u"Peru"), std::move(peru));
  by_name->FieldName = str_t(u"NAME");
  by_name->SetDefaultSymbol(fill(0xFFE6E6E6));
  by_name->DefaultLabel = str_t(u"Other countries");
  auto by_name_renderer = std::make_unique<ShapeRenderer>();
  by_name_renderer->ShapeField = str_t(u"Shape");
  by_name_renderer->SetAssigner(std::move(by_name));
  countries->AddRenderer(std::move(by_name_renderer));

  // In the XML this renderer and the label renderer sit inside group renderers. The reader
  // flattens those, so here they are added straight to the layer, in document order after the
  // renderer by name.
  auto by_area = std::make_unique<ClassBreaksSymbolAssigner>();
  by_area->FieldName = str_t(u"AREA");
  auto small = std::make_unique<PictureFillSymbol>();
  small->Color = 0xFFFFFFFF;
  small->Source().SetForegroundColor(0xFFFF0000);
  small->Source().SetTransparentColor(0);
  small->Source().SetPicture(bitmap(8, 2, kBitmap1, {0xAA, 0, 0, 0, 0x55, 0, 0, 0}));
  by_area->AddBreak(1000, true, str_t(u"small"), str_t(u"below 1000"), std::move(small));
  auto large = std::make_unique<MultiLayerSymbol>();
  large->Add(fill(0xFFC8F0FA));
  large->Add(fill(0xFF3C6478, 4));
  large->ScaleDependent = true;
  by_area->AddBreak(1e9, false, str_t(u"large"), str_t(), std::move(large));
  auto by_area_renderer = std::make_unique<ShapeRenderer>();
  by_area_renderer->MinimumScale = 20000000;
  by_area_renderer->ShapeField = str_t(u"Shape");
  by_area_renderer->SetAssigner(std::move(by_area));
  countries->AddRenderer(std::move(by_area_renderer));

  auto names = std::make_unique<SimpleSymbolAssigner>();
  names->Label = str_t(u"Names");
  auto name_text = text_symbol(3, 0xFF000000, 0xFFFFFFFF, 1, 1);
  name_text->HaloSize = 0.3;
  names->SetSymbol(std::move(name_text));
  // The label renderer takes a plain pointer to its layer. Moving the unique_ptr into the group
  // later does not move the layer itself, so the pointer stays good.
  auto labels = std::make_unique<LabelRenderer>(countries.get());
  labels->MaximumScale = 1000;
  labels->ShapeField = str_t(u"Shape");
  labels->SetAssigner(std::move(names));
  labels->LabelField = str_t(u"NAME");
  labels->Options.LineLabelOrientation = 1;
  labels->Options.LabelPriority = 2;
  labels->Options.PolygonAllowLabelOutside = 1;
  labels->Options.DuplicateStrategy = 1;
  // All nine positions are overwritten at once; the array must keep the size of
  // PointLabelLocation, because the copy goes by the size of this one.
  const int32_t where[9] = {1, 2, 3, 0, 0, 0, 3, 2, 1};
  std::memcpy(labels->Options.PointLabelLocation, where, sizeof where);
  countries->AddRenderer(std::move(labels));
  countries->SetWhereClause(str_t(u"POP > 0"));
  auto land = std::make_unique<GroupLayer>();
  land->SetName(str_t(u"Land"));
  land->GetLayers().Add(std::move(countries));
  map->GetLayers().Add(std::move(land));

  // Cities: a unique-value marker by rank and names on a background.
  auto cities = std::make_unique<FeatureLayer>();
  cities->SetName(str_t(u"Cities"));
  cities->SetDisplayField(str_t(u"NAME"));
  cities->SetFeatureClass(ws.cities());
  // The key is int16_t because WorldWorkspace declares RANK as a Short column. A wider key would
  // make a different assigner class from the one the reader picks for that column.
  auto by_rank = std::make_unique<UniqueValueSymbolAssigner<int16_t>>();
  auto capital = std::make_unique<MultiLayerSymbol>();
  capital->Add(marker(0, 3, 0xFFFFFFFF, true, 0.2, 0xFF000000));
  auto glyph = std::make_unique<CharacterMarkerSymbol>();
  glyph->Size = 2;
  glyph->Color = 0xFF0000C8;
  glyph->VAlignment = 1;
  glyph->HAlignment = 1;
  glyph->Transparent = true;
  glyph->HaloColor = 0;
  glyph->BgColor = 0;
  glyph->BaseSize = 10;
  glyph->BaseWidth = 10;
  glyph->BaseHeigh = 10;
  glyph->GlyphPath = {0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x05, 0, 0, 0, 0, 0, 0, 0x81, 0x02, 0, 0, 0, 0x05, 0, 0};
  glyph->BoundingRectMinx = 0;
  glyph->BoundingRectMiny = 0;
  glyph->BoundingRectMaxx = 10;
  glyph->BoundingRectMaxy = 10;
  capital->Add(std::move(glyph));
  by_rank->AddEntry(int16_t{1}, str_t(u"capital"), std::move(capital));
  auto town = std::make_unique<PictureMarkerSymbol>();
  town->Size = 4;
  town->Color = 0xFF000000;
  town->BackgroundColor = 0;
  town->TransparentColor = 0xFFFFFFFF;
  town->SetBitmap(bitmap(2, 2, kBitmap32, {0, 0, 0xFF, 0xFF, 0, 0xFF, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  by_rank->AddEntry(int16_t{2}, str_t(u"town"), std::move(town));
  by_rank->FieldName = str_t(u"RANK");
  auto by_rank_renderer = std::make_unique<ShapeRenderer>();
  by_rank_renderer->ShapeField = str_t(u"Shape");
  by_rank_renderer->SetAssigner(std::move(by_rank));
  cities->AddRenderer(std::move(by_rank_renderer));
  auto city_text = text_symbol(2.5, 0xFF282828, 0xFFC8FFFF, 3, 0);
  city_text->ScaleDependent = true;
  city_text->TextFont.style = 1;
  city_text->TextFont.transparent = 0;
  // The background owns a marker of its own, separate from the markers that the shape renderer
  // draws by rank. It has no outline, hence the zero size and colour.
  auto background = std::make_unique<MarkerTextBackground>();
  background->FitToScale = true;
  background->SetSymbol(marker(1, 5, 0xFFC8FFFF, false, 0, 0));
  city_text->SetBackground(std::move(background));
  auto city_names = std::make_unique<SimpleSymbolAssigner>();
  city_names->SetSymbol(std::move(city_text));
  auto city_labels = std::make_unique<LabelRenderer>(cities.get());
  city_labels->ShapeField = str_t(u"Shape");
  city_labels->SetAssigner(std::move(city_names));
  city_labels->LabelField = str_t(u"NAME");
  cities->AddRenderer(std::move(city_labels));
  map->GetLayers().Add(std::move(cities));

  // Rivers: no feature class, so no renderer; "True" is not "true".
  auto rivers = std::make_unique<FeatureLayer>();
  rivers->SetName(str_t(u"Rivers"));
  rivers->SetVisible(false);
  map->GetLayers().Add(std::move(rivers));

  // Tiers are added directly from ws and do not go through the workspace's opening of datasets by
  // name, so building this map leaves the log of opened names untouched.
  auto relief = std::make_unique<RasterLayer>();
  relief->SetName(str_t(u"Shaded relief"));
  relief->SetMaximumScale(1000000);
  relief->AddTier(ws.raster(u"relief_1"));
  relief->SetRenderer(std::make_unique<RasterRGBRenderer>());
  map->GetLayers().Add(std::move(relief));
  auto imagery = std::make_unique<RasterLayer>();
  imagery->SetName(str_t(u"Imagery"));
  imagery->SetVisible(false);
  imagery->AddTier(ws.raster(u"imagery_1"));
  imagery->AddTier(ws.raster(u"imagery_4"));
  imagery->AddTier(ws.raster(u"imagery_16"));
  imagery->SetRenderer(std::make_unique<RasterRGBRenderer>());
  map->GetLayers().Add(std::move(imagery));

  map->SetBackgroundSymbol(fill(0xFFFFDCC8));
  return map;
}

// Loads the fixture file through the whole reader and checks three things: each copy equals the
// map built in code, the copies share no layers, and the workspace is asked for the datasets in a
// fixed order.
TEST(XmlProject, FixtureLoadsIntoSixCopiesThatWriteLikeTheMapBuiltInCode) {
  WorldWorkspace ws;
  const std::string text = fixture_text();
  ASSERT_FALSE(text.empty());
  std::vector<std::unique_ptr<MapObject>> maps = load(text, 6, &ws.workspace);
  ASSERT_EQ(maps.size(), 6u);
  // The same ws serves both maps, so their layers refer to the same tables and rasters.
  const std::vector<uint8_t> want = written(*world_in_code(ws));
  for (auto& map : maps) EXPECT_EQ(written(*map), want);

  // The copies share the datasets and the reference, nothing else.
  std::vector<MapLayer*> first, second;
  // The list puts a group ahead of the layers inside it: Land is at 0 and Countries at 1, and the
  // top-level layers follow. The indexes used below depend on that order.
  collect_layers(first, maps[0]->GetLayers(), true);
  collect_layers(second, maps[5]->GetLayers(), true);
  ASSERT_EQ(first.size(), 6u);  // Land, Countries, Cities, Rivers, Shaded relief, Imagery
  for (size_t i = 0; i < first.size(); ++i) EXPECT_NE(first[i], second[i]);
  auto* countries = static_cast<FeatureLayer*>(first[1]);
  EXPECT_EQ(countries->GetFeatureClass(), ws.countries());
  EXPECT_EQ(static_cast<FeatureLayer*>(second[1])->GetFeatureClass(), ws.countries());
  EXPECT_EQ(countries->RendererCount(), 3);  // the group renderers flattened
  EXPECT_EQ(maps[0]->GetSpatialReference(), maps[5]->GetSpatialReference());
  // The pyramid's tiers in order, the tier that did not open left out.
  auto* imagery = static_cast<RasterLayer*>(first[5]);
  ASSERT_EQ(imagery->TierCount(), 3);
  EXPECT_EQ(imagery->TierAt(0), ws.raster(u"imagery_1"));
  EXPECT_EQ(imagery->TierAt(1), ws.raster(u"imagery_4"));
  EXPECT_EQ(imagery->TierAt(2), ws.raster(u"imagery_16"));
  EXPECT_FALSE(imagery->GetVisible());
  ASSERT_NE(imagery->GetRenderer(), nullptr);
  EXPECT_EQ(static_cast<RasterRGBRenderer*>(imagery->GetRenderer())->GetOpacity(), 255);
  EXPECT_EQ(static_cast<RasterLayer*>(second[4])->TierAt(0), ws.raster(u"relief_1"));
  // Every dataset name was asked for once per copy (feature classes as kind 2, raster
  // datasets as kind 8); only the first dataset of a pyramid tier is asked for.
  const std::vector<std::pair<std::string, int32_t>> per_copy = {
      {"countries", 2}, {"cities", 2},    {"lakes", 2},           {"relief", 8},
      {"relief_1", 8},  {"imagery_1", 8}, {"imagery_4", 8},       {"imagery_missing", 8},
      {"imagery_16", 8}};
  // Nine names for six copies make 54 requests. "lakes", "relief" and "imagery_missing" are asked
  // for although WorldWorkspace holds no such datasets, which is why nothing in the expected map
  // stands for them.
  ASSERT_EQ(ws.workspace.opened.size(), 6 * per_copy.size());
  for (size_t i = 0; i < ws.workspace.opened.size(); ++i) {
    // The modulo checks that one copy's requests are finished before the next copy's begin:
    // request 10 is compared with entry 10 % 9 = 1, the second copy's "cities".
    EXPECT_EQ(ws.workspace.opened[i].first.narrow(), per_copy[i % per_copy.size()].first) << i;
    EXPECT_EQ(ws.workspace.opened[i].second, per_copy[i % per_copy.size()].second) << i;
  }
}

TEST(XmlProject, RenderersOnlyForLayersWithAFeatureClass) {
  WorldWorkspace ws;
  auto maps = load(
      "<Tavrun><Map><Layers>"
      "<FeatureLayer Name='bare'><Renderers><ShapeRenderer><SimpleSymbolAssigner/></ShapeRenderer>"
      "<LabelRenderer/><GroupRenderer><ShapeRenderer/></GroupRenderer></Renderers><Filter/></FeatureLayer>"
      "<FeatureLayer Name='cities'><FeatureClass Name='cities'/><Renderers>"
      "<ShapeRenderer ShapeField='Other'/><Unknown/><LabelRenderer><LabelingOptions PointLabelLocation='1,2'/>"
      "</LabelRenderer></Renderers><Filter WhereClause=''/></FeatureLayer>"
      "<FeatureLayer Name='no workspace'><FeatureClass Name='nowhere'/></FeatureLayer>"
      "</Layers></Map></Tavrun>",
      1, &ws.workspace);
  ASSERT_EQ(maps.size(), 1u);
  LayerCollection& layers = maps[0]->GetLayers();
  // Naming no feature class differs from naming one that does not open. The first layer stays,
  // without renderers; the third is left out of the map.
  ASSERT_EQ(layers.Count(), 2);
  auto* bare = static_cast<FeatureLayer*>(layers.At(0));
  EXPECT_EQ(bare->GetFeatureClass(), nullptr);
  EXPECT_EQ(bare->RendererCount(), 0);
  auto* cities = static_cast<FeatureLayer*>(layers.At(1));
  // The unknown element between the two renderers is skipped. A shape renderer without an assigner
  // element is kept all the same, with a null assigner.
  ASSERT_EQ(cities->RendererCount(), 2);
  EXPECT_EQ(cities->RendererAt(0)->ShapeField, str_t(u"Other"));
  EXPECT_EQ(cities->RendererAt(0)->GetAssigner(), nullptr);
  auto* label = static_cast<LabelRenderer*>(cities->RendererAt(1));
  EXPECT_EQ(label->ShapeField, str_t(u"Shape"));
  // Two numbers replace the first two positions; the rest keep their defaults.
  const int32_t where[9] = {1, 2, 3, 3, 3, 3, 3, 3, 3};
  EXPECT_EQ(std::memcmp(label->Options.PointLabelLocation, where, sizeof where), 0);
  EXPECT_EQ(label->Options.PolygonAllowLabelOutside, 0);  // missing: false
}

// A layer whose dataset does not open is left out, and every copy of the map keeps which
// layer, which dataset and why, once, among its errors as the tools print them.
TEST(XmlProject, LayersWhoseDatasetDoesNotOpenAreLeftOutAndNoted) {
  WorldWorkspace ws;
  const std::string text =
      "<Tavrun><Map><Layers>"
      "<FeatureLayer Name='cities'><FeatureClass Name='cities'/></FeatureLayer>"
      "<GroupLayer Name='g'><FeatureLayer Name='rivers'><FeatureClass Name='nowhere'/></FeatureLayer></GroupLayer>"
      "<RasterLayer Name='imagery'><RasterDataset Name='none'/></RasterLayer>"
      "</Layers></Map></Tavrun>";
  auto maps = load(text, 2, &ws.workspace);
  ASSERT_EQ(maps.size(), 2u);
  for (const auto& map : maps) {
    ASSERT_EQ(map->GetLayers().Count(), 2);  // the cities and the group, now empty
    // The faults come in document order, with layers inside groups included: "rivers" is found
    // within the group before "imagery" is reached.
    const std::vector<LayerFault> faults = map->Faults();
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_EQ(faults[0].kind, LayerFault::Kind::kNotOpened);
    EXPECT_EQ(faults[0].layer, str_t(u"rivers"));
    EXPECT_EQ(faults[0].table, str_t(u"nowhere"));
    EXPECT_EQ(faults[1].layer, str_t(u"imagery"));
    EXPECT_EQ(faults[1].table, str_t(u"none"));
    // Taking the errors empties their list but leaves the faults in place. That is why, after one
    // fault is noted again, one text comes back while the number of faults stays at 2.
    EXPECT_EQ(map->TakeErrors(),
              (std::vector<std::string>{
                  "layer \"rivers\" (table \"nowhere\") is left out: the map's database holds no such table, or it does not open",
                  "layer \"imagery\" (table \"none\") is left out: the map's database holds no such raster, or it does not open"}));
    // Noted again, a fault is kept once; its text comes back among the errors.
    map->NoteFault(faults[0]);
    EXPECT_EQ(map->Faults().size(), 2u);
    EXPECT_EQ(map->TakeErrors().size(), 1u);
  }
  // Without a database nothing opens, and that is the reason given.
  auto bare = load(text, 1, nullptr);
  ASSERT_EQ(bare.size(), 1u);
  // Three faults and not two: without a workspace the "cities" layer, which opened above, fails as
  // well.
  ASSERT_EQ(bare[0]->Faults().size(), 3u);
  EXPECT_EQ(bare[0]->Faults()[0].reason, "the map has no database");
}

TEST(XmlProject, GroupRenderersNestAtMost32Deep) {
  WorldWorkspace ws;
  // Puts one shape renderer on each level of nested group renderers, so the number of renderers on
  // the layer equals the number of levels that were read.
  const auto nested = [](int levels) {
    std::string text = "<Tavrun><Map><Layers><FeatureLayer><FeatureClass Name='cities'/><Renderers>";
    for (int i = 0; i < levels; ++i) text += "<GroupRenderer><ShapeRenderer/>";
    for (int i = 0; i < levels; ++i) text += "</GroupRenderer>";
    return text + "</Renderers></FeatureLayer></Layers></Map></Tavrun>";
  };
  auto maps = load(nested(kMaxLayerNesting + 3), 1, &ws.workspace);
  ASSERT_EQ(maps.size(), 1u);
  // Three levels too many lose their three renderers, while the layer and the renderers of the
  // outer levels remain. The bound is the one used for group layers.
  EXPECT_EQ(static_cast<FeatureLayer*>(maps[0]->GetLayers().At(0))->RendererCount(), kMaxLayerNesting);
}

}  // namespace

// test-label: ui
#include "ui/toolkit/skin.h"

#include <gtest/gtest.h>

#include <tinyxml.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/xml_text.h"
#include "draw/display_transform.h"
#include "platform/program_path.h"
#include "platform/resources.h"
#include "platform/surface.h"
#include "tests/ui/toolkit/toolkit_fixture.h"
#include "ui/toolkit/app_settings.h"

namespace {

using namespace Pexlor::UI;
using sunvex::kMaxXmlAttributes;
using sunvex::kMaxXmlDepth;
using sunvex::measure_xml;
using sunvex::parse_xml_text;
using sunvex::XmlTextStatus;
using sunvex::str_t;
using toolkit_test::ToolkitTest;

std::string value_of(const char16_t* key) { return skin_value(str_t(key)).narrow(); }

class SkinTest : public ToolkitTest {};

TEST_F(SkinTest, BuiltInSkinHoldsEveryKeyOfItsTables) {
  const SkinLoadReport report = load_skin(no_skin_file());
  EXPECT_EQ(report.source, SkinSource::kBuiltIn);
  EXPECT_TRUE(report.problems.empty());
  EXPECT_EQ(skin().size(), 81u);  // 76 colours and 5 sizes

  struct Case {
    const char16_t* key;
    const char* value;
  };
  const Case cases[] = {
      {u"DialogBorder", "A1C0D9"},     {u"DialogFont", "0747A8"},
      {u"OddFont", "101040"},          // first attribute of two
      {u"OddStringBkg", "FFFFFF"},     // an attribute named "color1"
      {u"ButtonPressedBlack", "d00000"},  // kept in the case the table gives
      {u"PinWidgetSelectionColor", "D00000"}, {u"EditBkg", "FFFFFF"},
      {u"UpperPanelHeight", "28"},     {u"UpperPanelHaloSize", "0.75"},
      {u"ScrollBarWidth", "9"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_of(c.key), c.value) << str_t(c.key).narrow();
  // Keys that components read but the built-in skin does not hold.
  for (const char16_t* absent : {u"LeftWindowBgColor", u"UpperPanelBgColor", u"GenericBorderSize"}) {
    EXPECT_FALSE(skin_has_value(str_t(absent))) << str_t(absent).narrow();
  }
}

TEST_F(SkinTest, ParseSkinColorReadsThreeHexPairs) {
  struct Case {
    const char16_t* text;
    uint8_t alpha;
    uint32_t colour;
  };
  const Case cases[] = {
      {u"A1C0D9", 255, 0xFFD9C0A1u},
      {u"a1c0d9", 255, 0xFFD9C0A1u},
      {u"d00000", 255, 0xFF0000D0u},
      {u"D00000", 255, 0xFF0000D0u},
      {u"FFFFFF", 128, 0x80FFFFFFu},
      {u"  A1 C0\tD9", 255, 0xFFD9C0A1u},  // blanks before each field
      {u"ABC", 255, 0xFF000CABu},          // the fields the text supplies
      {u"A1zz99", 255, 0xFF0000A1u},        // reading stops at the first non-digit
      {u"", 255, 0xFF000000u},
      {u"red", 0, 0x00000000u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_skin_color(str_t(c.text), c.alpha), c.colour) << str_t(c.text).narrow();
  }
}

TEST_F(SkinTest, ParseSkinSizeTruncatesTheLeadingNumber) {
  struct Case {
    const char16_t* text;
    int32_t size;
  };
  const Case cases[] = {{u"28", 28}, {u"0.75", 0}, {u"9.9", 9}, {u"", 0}, {u" 12px", 12},
                        {u"-3", -3}, {u"abc", 0}, {u"1e300", INT32_MAX}, {u"-1e300", INT32_MIN}};
  for (const Case& c : cases) EXPECT_EQ(parse_skin_size(str_t(c.text)), c.size) << str_t(c.text).narrow();
}

TEST_F(SkinTest, SectionsFirstAttributeAndFirstEntryWin) {
  // "sizes" comes first in the text, but "colors" is read first and never overwritten; the
  // "colors" element sits two levels down and is still found; an entry's own children are
  // not entries; an entry without attributes adds nothing.
  ASSERT_TRUE(load_skin_text(R"(<?xml version="1.0"?>
    <anything>
      <sizes> <Shared size="1"/> <Gap size="4"/> </sizes>
      <outer><inner>
        <colors>
          <!-- a comment between entries -->
          <Shared color="AAAAAA"/>
          <Twice color1="111111"/>
          <Twice color="222222"/>
          <Pair color="101040" color1="66594E"/>
          <Bare/>
          <Parent color="333333"><Child color="444444"/></Parent>
          some text
        </colors>
      </inner></outer>
      <colors> <Late color="555555"/> </colors>
    </anything>)"));
  struct Case {
    const char16_t* key;
    const char* value;
  };
  const Case cases[] = {{u"Shared", "AAAAAA"}, {u"Twice", "111111"}, {u"Pair", "101040"},
                        {u"Parent", "333333"}, {u"Gap", "4"}};
  for (const Case& c : cases) EXPECT_EQ(value_of(c.key), c.value) << str_t(c.key).narrow();
  for (const char16_t* absent : {u"Bare", u"Child", u"Late"}) {
    EXPECT_FALSE(skin_has_value(str_t(absent))) << str_t(absent).narrow();
  }
}

TEST_F(SkinTest, AbsentKeyIsInsertedByLookupAndKeysAreCaseSensitive) {
  load_skin(no_skin_file());
  const size_t keys = skin().size();
  EXPECT_FALSE(skin_has_value(str_t(u"scrollbarwidth")));
  EXPECT_EQ(skin().size(), keys);  // asking inserts nothing
  EXPECT_EQ(value_of(u"scrollbarwidth"), "");
  EXPECT_TRUE(skin_has_value(str_t(u"scrollbarwidth")));
  EXPECT_EQ(skin().size(), keys + 1);
  EXPECT_EQ(value_of(u"ScrollBarWidth"), "9");
}

// The built-in skin's text with one entry's value replaced (or the entry removed).
std::string builtin_with(const std::string& key, const std::optional<std::string>& value) {
  const auto resource = platform::find_resource("XML", 129);
  std::string text(reinterpret_cast<const char*>(resource->data()), resource->size());
  const size_t at = text.find("<" + key + " ");
  if (at == std::string::npos) return text;
  const size_t end = text.find("/>", at) + 2;
  if (!value) {
    text.erase(at, end - at);
  } else {
    const size_t quote = text.find('"', at) + 1;
    text.replace(quote, text.find('"', quote) - quote, *value);
  }
  return text;
}

TEST_F(SkinTest, PartialSkinFileTakesTheBuiltInValuesOfTheKeysItLacks) {
  const std::string path = write_file("skin.xml", "\xEF\xBB\xBF<skin><colors><DialogBorder color=\"123456\"/></colors></skin>");
  const SkinLoadReport report = load_skin(path);
  EXPECT_EQ(report.source, SkinSource::kFile);
  EXPECT_EQ(skin().size(), 81u);
  EXPECT_EQ(value_of(u"DialogBorder"), "123456");
  EXPECT_EQ(value_of(u"OddFont"), "101040");  // the built-in value
  EXPECT_EQ(value_of(u"ScrollBarWidth"), "9");
  // Every key it lacks is listed, by name.
  EXPECT_EQ(report.problems.size(), 80u);
  const bool listed = std::any_of(report.problems.begin(), report.problems.end(), [](const SkinProblem& p) {
    return p.key == str_t(u"OddFont") && std::string(p.message.narrow()).find("missing") != std::string::npos;
  });
  EXPECT_TRUE(listed);
}

// Garbled colours and sizes out of their range: listed in the report, each replaced by the
// built-in skin's value, and the one size reader never gives a value outside the range.
TEST_F(SkinTest, BadSizesAndColoursFallBackToTheBuiltInSkin) {
  struct Case {
    const char* key;
    std::optional<std::string> value;  // nothing: the entry is left out
    const char* builtin;
  };
  const Case cases[] = {
      {"ScrollBarWidth", "1e30", "9"},
      {"UpperPanelButtonMargin", "-2147483649", "2"},
      {"UpperPanelHeight", "3e9", "28"},
      {"UpperPanelHeight", "99999999", "28"},
      {"UpperPanelHaloSize", "nan", "0.75"},
      {"UpperPanelFontSize", "-inf", "16"},
      {"UpperPanelFontSize", "twelve", "16"},
      {"UpperPanelFontSize", "", "16"},
      {"ScrollBarWidth", std::nullopt, "9"},
      {"DialogFont", "zz0000", "0747A8"},
      {"DialogFont", "0747A8FF", "0747A8"},
      {"ButtonBlack", "", "0747A8"},
      {"DialogBorder", std::nullopt, "A1C0D9"},
  };
  for (const Case& c : cases) {
    const std::string path = write_file("skin.xml", builtin_with(c.key, c.value));
    const SkinLoadReport report = load_skin(path);
    EXPECT_EQ(report.source, SkinSource::kFile) << c.key;
    ASSERT_EQ(report.problems.size(), 1u) << c.key << " " << c.value.value_or("(missing)");
    EXPECT_EQ(report.problems[0].key, str_t(c.key)) << c.key;
    EXPECT_EQ(std::string(report.problems[0].message.narrow()).rfind(std::string(c.key) + ": ", 0), 0u) << c.key;
    EXPECT_EQ(std::string(report.problems[0].where.narrow()), path) << c.key;
    EXPECT_EQ(value_of(str_t(c.key).c_str()), std::string(c.builtin).substr(0, 6)) << c.key;
  }

  // The reader itself, over a table no check has seen (a skin text loaded directly).
  ASSERT_TRUE(load_skin_text("<skin><sizes><ScrollBarWidth size=\"1e30\"/><UpperPanelHeight size=\"-5\"/>"
                             "<UpperPanelHaloSize size=\"2.5\"/><Unknown size=\"5000\"/></sizes></skin>"));
  EXPECT_EQ(skin_size(u"ScrollBarWidth"), 9.0);     // the built-in value
  EXPECT_EQ(skin_size(u"UpperPanelHeight"), 28.0);  // the built-in value
  EXPECT_EQ(skin_size(u"UpperPanelHaloSize"), 2.5);
  EXPECT_EQ(skin_size(u"GenericBorderSize"), 0.0);  // in no skin: the range's low end
  EXPECT_EQ(skin_size(u"Unknown"), 0.0);            // outside 0..1000
  EXPECT_FALSE(skin_has_value(str_t(u"GenericBorderSize")));
  for (const SkinSizeRange& r : skin_size_keys()) {
    const double v = skin_size(r.key);
    EXPECT_GE(v, r.min) << str_t(r.key).narrow();
    EXPECT_LE(v, r.max) << str_t(r.key).narrow();
  }
  EXPECT_TRUE(valid_skin_color(str_t(u"A1C0D9")));
  EXPECT_TRUE(valid_skin_color(str_t(u" A1 C0 D9 ")));
  EXPECT_FALSE(valid_skin_color(str_t(u"A1C0")));
  EXPECT_FALSE(valid_skin_color(str_t(u"#A1C0D9")));
}

// A FIFO or a huge file at the skin's path ends in a reported problem at once; the built-in
// skin is used.
TEST_F(SkinTest, NoRegularOrOversizedSkinFileIsRefusedBeforeReading) {
  const std::string fifo = dir_ + "/fifo.xml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = write_file("huge.xml", "<skin>");
  std::filesystem::resize_file(huge, 512u << 20);  // sparse
  const std::string folder = dir_ + "/folder.xml";
  std::filesystem::create_directory(folder);
  for (const std::string& path : {fifo, huge, folder}) {
    const auto t0 = std::chrono::steady_clock::now();
    const SkinLoadReport report = load_skin(path);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1)) << path;
    EXPECT_EQ(report.source, SkinSource::kBuiltIn) << path;
    ASSERT_EQ(report.problems.size(), 1u) << path;
    EXPECT_EQ(std::string(report.problems[0].where.narrow()), path);
    EXPECT_EQ(value_of(u"DialogBorder"), "A1C0D9") << path;
  }
}

TEST_F(SkinTest, UnusableSkinFileIsReportedAndTheBuiltInSkinUsed) {
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<a>";
  deep += "<colors><X color=\"000000\"/></colors>";
  for (int i = 0; i < 300; ++i) deep += "</a>";
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"blank", " \r\n\t"},
      {"not xml", "colors: DialogBorder=A1C0D9"},
      {"unclosed", "<skin><colors><DialogBorder color=\"A1C0D9\"/></colors>"},
      {"zero byte first", std::string("\0<skin/>", 8)},
      {"nested 300 deep", deep},
  };
  for (const Case& c : cases) {
    const std::string path = write_file("skin.xml", c.bytes);
    const SkinLoadReport report = load_skin(path);
    EXPECT_EQ(report.source, SkinSource::kBuiltIn) << c.name;
    ASSERT_EQ(report.problems.size(), 1u) << c.name;
    EXPECT_EQ(std::string(report.problems[0].where.narrow()), path) << c.name;
    EXPECT_EQ(std::string(report.problems[0].message.narrow()), "Can't deserialize object. XML is currupted") << c.name;
    EXPECT_EQ(skin().size(), 81u) << c.name;
    EXPECT_EQ(value_of(u"DialogBorder"), "A1C0D9") << c.name;
  }
}

TEST_F(SkinTest, LoadSkinMakesTheScreenTransformAndSettingsDefaults) {
  AppSettings& s = app_settings();
  s.valid = true;
  s.gps_mode = 7;
  s.gps_baud_rate = 4800;
  s.british_units = true;
  s.first_run = false;
  s.goto_degrees = false;
  s.gps_port_name = str_t(u"/dev/ttyUSB0");
  s.last_extent = sunvex::finite_bbox(0, 0, 1, 1);

  load_skin(no_skin_file());
  EXPECT_FALSE(s.valid);
  EXPECT_EQ(s.gps_mode, 2u);
  EXPECT_EQ(s.gps_baud_rate, 0u);
  EXPECT_FALSE(s.british_units);
  EXPECT_TRUE(s.first_run);
  EXPECT_TRUE(s.goto_degrees);
  EXPECT_TRUE(s.gps_port_name.empty());
  EXPECT_EQ(s.last_extent.kind, sunvex::kBoxEmpty);

  EXPECT_EQ(ui_display_transform().dpi, 96.0);  // no window layer: the common desktop resolution

  // The screen transform takes what the window layer reports.
  platform::set_screen_dpi_query([] { return 120; });
  load_skin(no_skin_file());
  platform::set_screen_dpi_query(nullptr);
  const DisplayTransform& screen = ui_display_transform();
  EXPECT_EQ(screen.units, 7);
  EXPECT_EQ(screen.scale, 1.0);
  EXPECT_EQ(screen.dpi, 120.0);
  EXPECT_TRUE(screen.device_rect.IsEmpty());
  EXPECT_EQ(std::u16string(settings_common_key()), u"SOFTWARE\\Brindlex\\Trelmoss\\CommonSettings\\");
}

TEST_F(SkinTest, PathBesideProgramIsInTheProgramsFolder) {
  const std::optional<std::string> program = platform::program_path();
  ASSERT_TRUE(program.has_value());
  const std::string folder = program->substr(0, program->find_last_of('/'));
  EXPECT_EQ(std::string(path_beside_program(str_t(u"skin.xml")).narrow()), folder + "/skin.xml");
}

// The depth of the deepest element TinyXML built.
int dom_depth(const TiXmlNode* node, int level) {
  int deepest = node->ToElement() != nullptr ? level : 0;
  for (const TiXmlNode* c = node->FirstChild(); c != nullptr; c = c->NextSibling()) {
    deepest = std::max(deepest, dom_depth(c, level + (c->ToElement() != nullptr ? 1 : 0)));
  }
  return deepest;
}

TEST(XmlText, MeasuredDepthIsTheDepthTinyXmlReaches) {
  struct Case {
    const char* name;
    const char* text;
    int measured;  // what the walk reports
    int built;     // the depth of the tree TinyXML builds
  };
  const Case cases[] = {
      {"flat", "<a/>", 1, 1},
      {"nested", "<a><b/><c><d/></c></a>", 3, 3},
      {"text between", "<a> x <b> y <c/> z </b> w </a>", 3, 3},
      {"end tag in a comment", "<a><!-- </a> --><b><c/></b></a>", 3, 3},
      {"tags in a value", "<a v='</a></a>'><b><c/></b></a>", 3, 3},
      {"tags in CDATA", "<a><![CDATA[</a><x><y>]]><b/></a>", 2, 2},
      {"declaration value", "<?xml version=\"><z>\"?><a><b/></a>", 2, 2},
      {"doctype", "<!DOCTYPE a><a><b/></a>", 2, 2},
      {"entities", "<a>&lt;&#60;&#x3c;<b/></a>", 2, 2},
      {"two roots", "<a><b/></a><c><d><e/></d></c>", 3, 3},
      {"mark before a name", "<a><\xEF\xBB\xBF b><c/></b></a>", 3, 3},
      // A cut UTF-8 sequence swallows the "<b>" that follows it.
      {"cut lead byte", "<a>\xF0<b><c/></b></a>", 2, 2},
      // TinyXML stops at the wrong end tag; the walk goes on and can only count more.
      {"wrong end tag", "<a><b></a><c><d><e/></d></c>", 4, 2},
      // An element's name starts with an ASCII letter, '_' or a byte from 127 up; markup
      // starting with the characters beside the letters' range, or a digit, is not one.
      {"name characters", "<Az_><z9.b-c:d\x7F><\xC3\xA9/></z9.b-c:d\x7F></Az_>", 3, 3},
      {"after Z", "<a><[b/></a>", 1, 1},
      {"before a", "<a><`b/></a>", 1, 1},
      {"after z", "<a><{b/></a>", 1, 1},
      {"at sign", "<a><@b/></a>", 1, 1},
      {"digit first", "<a><9b/></a>", 1, 1},
      {"DEL first", "<a><\x7F/></a>", 2, 2},
      {"declaration in capitals", "<?XML version='1.0'?><a><b/></a>", 2, 2},
  };
  for (const Case& c : cases) {
    std::string text(c.text);
    text.append(8, '\0');
    EXPECT_EQ(measure_xml(text.c_str()).depth, c.measured) << c.name;
    TiXmlDocument doc;
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    EXPECT_EQ(dom_depth(&doc, 0), c.built) << c.name;
  }
}

TEST(XmlText, TextsPastTheLimitsAreNotParsed) {
  std::string at_limit;
  for (int i = 0; i < kMaxXmlDepth; ++i) at_limit += "<a>";
  for (int i = 0; i < kMaxXmlDepth; ++i) at_limit += "</a>";

  TiXmlDocument ok;
  EXPECT_EQ(parse_xml_text(at_limit, &ok), XmlTextStatus::kParsed);
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  TiXmlDocument too_deep;
  EXPECT_EQ(parse_xml_text(deep, &too_deep), XmlTextStatus::kTooDeep);
  EXPECT_EQ(too_deep.FirstChild(), nullptr);

  std::string many = "<a";
  for (int i = 0; i <= kMaxXmlAttributes; ++i) many += " n" + std::to_string(i) + "=''";
  many += "/>";
  TiXmlDocument wide;
  EXPECT_EQ(parse_xml_text(many, &wide), XmlTextStatus::kTooDeep);

  TiXmlDocument empty;
  EXPECT_EQ(parse_xml_text("", &empty), XmlTextStatus::kBadXml);
}

TEST(XmlText, NodesAreCounted) {
  // Elements, attributes, texts, comments, CDATA sections and other markup each count one
  // node.
  struct Case {
    const char* text;
    int nodes;
  };
  const Case cases[] = {
      {"<a/>", 1},
      {"<a b='1' c='2'/>", 3},
      {"<a> x <b/><!-- c --><![CDATA[d]]></a>", 5},
      {"<?xml version='1.0'?><!DOCTYPE a><a/>", 3},  // the declaration's fields are not nodes
  };
  for (const Case& c : cases) {
    std::string text(c.text);
    text.append(8, '\0');
    EXPECT_EQ(measure_xml(text.c_str()).nodes, c.nodes) << c.text;
    EXPECT_FALSE(measure_xml(text.c_str(), kMaxXmlDepth, kMaxXmlAttributes, c.nodes).over_limit) << c.text;
    EXPECT_TRUE(measure_xml(text.c_str(), kMaxXmlDepth, kMaxXmlAttributes, c.nodes - 1).over_limit) << c.text;
  }
}

}  // namespace

// test-label: cards
// Feature cards: the template choice, the default card, build_feature_card into a panel,
// attachments and db:// URLs.

#include "cards/feature_card.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cards/card_attachments.h"
#include "cards/html_panel.h"
#include "cards/script_host.h"
#include "platform/app_log.h"
#include "tests/cards/card_fixture.h"
#include "tests/support/golden_picture.h"
#include "ui/toolkit/languages.h"

namespace {

using namespace Pexlor::Cards;
using card_test::CardMap;
using sunvex::str_t;

std::string bytes_of(const sunvex::blob_t& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

std::u16string card_of(CardMap& fixture, int32_t id) {
  ScriptContext context{&fixture.map, fixture.roads_layer, id, nullptr};
  str_t out;
  EXPECT_TRUE(script_eval(card_template_of(fixture.roads_layer), context, 1, out)) << testing::PrintToString(std::u16string(out.view()));
  return std::u16string(out.view());
}

// One row of the default card: every echo ends with a line feed, the line with CR LF.
std::u16string row(const char16_t* alias, const char16_t* colour, const char16_t* value) {
  return std::u16string(u"\r\n\n<tr><td class=\"leftcolumn\">\n") + alias +
         u"\n</td><td class=\"rightcolumn\"><span style=\"color:\n" + colour + u"\n;\">\n" + value +
         u"\n</span></td></tr>\r\n\n";
}

TEST(FeatureCard, TheDefaultCardListsTheVisibleFieldsOfItsKinds) {
  CardMap fixture;
  const std::u16string card = card_of(fixture, 12);
  const std::u16string head =
      u" <style>\r\n\n"
      u".leftcolumn { font-weight:bold; color:#a3a3a3; padding-right:10px; padding-left:4px; border-bottom:1px solid "
      u"#cccccc; }\r\n\n"
      u".rightcolumn { color:#555555; padding-left:10px; padding-right:4px; border-bottom:1px solid #cccccc; }\r\n\n"
      u".leftcolumn_last { font-weight:bold; color:#a3a3a3; padding-right:10px; padding-left:4px; }\r\n\n"
      u".rightcolumn_last { color:#555555; padding-left:10px; padding-right:4px; }\r\n\n"
      u"</style>\r\n\n"
      u"<body style=\"background-image:none; background-color:#ffffff;\">\r\n\n"
      u"<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\">\r\n\n";
  // Table order and aliases; Geometry, BLOB, Annotation, Raster and the hidden field are
  // left out; "A<B" is text, the web address a link that opens as an http address, the
  // numbers as they are stored.
  const std::u16string rows = row(u"OBJECTID", u"#050", u"12") + row(u"Road name", u"#00f", u"A&lt;B road") +
                              row(u"LANES", u"#050", u"2") + row(u"LENGTH_M", u"#050", u"1500") +
                              row(u"WIDTH", u"#050", u"7.5") + row(u"SPEED", u"#050", u"80.25") +
                              row(u"BUILT", u"#000", u"5.3.2012") +
                              row(u"ROAD_ID", u"#000", u"{00000000-0000-0000-0000-000000000000}") +
                              row(u"Kind", u"#050", u"Highway") + row(u"Class", u"#050", u"Primary") +
                              row(u"Web", u"#00f",
                                  u"<a href=\"http://www.example.org/road\">www.example.org/road</a>") +
                              row(u"BIG", u"#050", u"1099511627776");
  const std::u16string tail = u"\r\n\n</table>\r\n\n</body>\r\n\n";
  EXPECT_EQ(card, head + rows + tail);
}

TEST(FeatureCard, TheLayersTemplateWhenItIsANonEmptyText) {
  CardMap fixture;
  EXPECT_EQ(card_template_of(fixture.roads_layer), default_card_template());
  EXPECT_EQ(card_template_of(nullptr), default_card_template());
  PropertySet& properties = fixture.roads_layer->Properties();
  properties.Set(u"TEMPLATE", card_test::text(u""));
  EXPECT_EQ(card_template_of(fixture.roads_layer), default_card_template());
  properties.Set(u"TEMPLATE", card_test::i32(5));
  EXPECT_EQ(card_template_of(fixture.roads_layer), default_card_template());
  properties.Set(u"TEMPLATE", card_test::text(u"<i><%= 1 %></i>"));
  EXPECT_EQ(card_template_of(fixture.roads_layer), u"<i><%= 1 %></i>");
  properties.Set(u"TEMPLATE", card_test::text(u"<h1><% echo(CF.DisplayName); %></h1>"));
  EXPECT_EQ(card_of(fixture, 13), u" <h1>\nSide street\n</h1>\r\n\n");
}

// The template of a card whose code spans lines, with the given line end.
std::u16string spanning_template(const char16_t* end) {
  return std::u16string(u"<p class=\"x\">") + end + u"<% var name = 'Road: ' +" + end + u"  CF.Values['NAME'];" + end +
         u"echo(escapeHTML(name)); %>" + end + u"<i>It's</i></p>" + end;
}

TEST(FeatureCard, TemplatesWithAnyLineEndsGiveTheSameCard) {
  CardMap fixture;
  PropertySet& properties = fixture.roads_layer->Properties();
  std::u16string cards[3];
  const char16_t* const ends[3] = {u"\r\n", u"\n", u"\r"};
  for (int i = 0; i < 3; ++i) {
    properties.Set(u"TEMPLATE", card_test::text(spanning_template(ends[i]).c_str()));
    cards[i] = card_of(fixture, 12);
  }
  EXPECT_EQ(cards[0], u" <p class=\"x\">\r\n\nRoad: A&lt;B road\n\r\n\n<i>It's</i></p>\r\n\n");
  EXPECT_EQ(cards[1], cards[0]);
  EXPECT_EQ(cards[2], cards[0]);
}

// A template that fails to compile or to run: one line in the log (the layer, the line and
// the message), and the panel says that this feature has no card instead of keeping what it
// showed, or staying blank.
TEST(FeatureCard, AFailingTemplateIsLoggedAndTheCardSaysSo) {
  CardMap fixture;
  std::vector<std::string> logged;
  platform::set_log_sink([&](std::string_view line) { logged.emplace_back(line); });
  HtmlPanel no_card;
  no_card.Resize(300, 400);
  no_card.LoadText(no_card_page());
  struct Case {
    const char16_t* name;
    const char16_t* text;
    const char* where;  // the line of the template, as the log names it
    const char* message;
  };
  const Case cases[] = {
      {u"syntax, CR LF", u"<p>a</p>\r\n<p>b</p>\r\n<% var a = ; %>", "Error (3, 0)", "SyntaxError"},
      {u"unterminated string, LF", u"<p>a</p>\n<% var s = 'open\nstring'; %>", "Error (2, 0)", "SyntaxError"},
      {u"run-time, CR", u"<p>a</p>\r<p>b</p>\r<p>c</p>\r<% missing(); %>", "Error (4, 0)", "ReferenceError"},
      {u"thrown", u"<% throwError(); %><p>x</p>", "Error (1, 0)", "This is an error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(c.name)));
    HtmlPanel panel;
    panel.Resize(300, 400);
    fixture.roads_layer->Properties().Set(u"TEMPLATE", card_test::text(u""));
    ASSERT_TRUE(build_feature_card(fixture.roads_layer, &panel, &fixture.map, 12));
    EXPECT_GT(panel.view().document_height(), 100);
    logged.clear();
    fixture.roads_layer->Properties().Set(u"TEMPLATE", card_test::text(c.text));
    EXPECT_FALSE(build_feature_card(fixture.roads_layer, &panel, &fixture.map, 13));
    ASSERT_EQ(logged.size(), 1u);
    const std::string& line = logged[0];
    EXPECT_NE(line.find("\"Roads layer\""), std::string::npos) << line;
    EXPECT_NE(line.find(c.where), std::string::npos) << line;
    EXPECT_NE(line.find(c.message), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    // The earlier card is gone: the panel shows exactly the no-card page.
    EXPECT_EQ(panel.view().document_height(), no_card.view().document_height());
    const platform::MemorySurface& a = *panel.view().bitmap();
    const platform::MemorySurface& b = *no_card.view().bitmap();
    for (int32_t row = 0; row < 400; ++row) ASSERT_EQ(std::memcmp(a.display_row(row), b.display_row(row), 300 * 4), 0);
  }
  // A script that its budget stops takes the same path.
  {
    script_set_budget(1000);
    HtmlPanel panel;
    panel.Resize(300, 400);
    logged.clear();
    fixture.roads_layer->Properties().Set(u"TEMPLATE", card_test::text(u"<p>x</p>\n<% for (;;) {} %>"));
    EXPECT_FALSE(build_feature_card(fixture.roads_layer, &panel, &fixture.map, 12));
    script_set_budget(kDefaultScriptBudgetUs);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("\"Roads layer\""), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find("processor time"), std::string::npos) << logged[0];
    EXPECT_EQ(panel.view().document_height(), no_card.view().document_height());
  }
  // Without a panel the failure is still logged.
  logged.clear();
  EXPECT_FALSE(build_feature_card(fixture.roads_layer, nullptr, &fixture.map, 12));
  EXPECT_EQ(logged.size(), 1u);
  fixture.roads_layer->Properties().Set(u"TEMPLATE", card_test::text(u"<p>x</p>"));
  EXPECT_TRUE(build_feature_card(fixture.roads_layer, nullptr, &fixture.map, 12));
  platform::set_log_sink({});
}

// The no-card text in each of the program's languages.
TEST(FeatureCard, TheNoCardTextSpeaksTheUsersLanguage) {
  auto& langs = Pexlor::UI::languages();
  ASSERT_TRUE(langs.texts.empty());
  EXPECT_EQ(no_card_text(), u"no card for this feature");
  for (const char* file : {"en", "ru", "pt"}) {
    std::ifstream in(std::string(TRELMOSS_SOURCE_DIR) + "/resources/lang/" + file + ".xml", std::ios::binary);
    ASSERT_TRUE(in) << file;
    std::stringstream xml;
    xml << in.rdbuf();
    ASSERT_TRUE(langs.LoadXml(xml.str())) << file;
  }
  const char16_t* const expected[] = {u"no card for this feature", u"нет карточки для этого объекта",
                                      u"não há ficha para esta feição"};
  for (uint32_t i = 0; i < 3; ++i) {
    langs.current = i;
    EXPECT_EQ(no_card_text(), expected[i]);
    EXPECT_NE(no_card_page().view().find(expected[i]), std::u16string_view::npos);
  }
  langs.Clear();
}

// A template whose script will not end gives no card: its budget stops it even while it
// holds cursors over the map's tables and catches every error, and the cursors are freed.
TEST(FeatureCard, AScriptThatWillNotEndGivesNoCard) {
  CardMap fixture;
  HtmlPanel panel;
  panel.Resize(300, 400);
  fixture.roads_layer->Properties().Set(
      u"TEMPLATE", card_test::text(u"<p><% var c = Map.Select(\"roads\", \"A = 1\", [\"NAME\"], new Extent(0,0,10,10));"
                                   u" for (;;) { try { for each (var f in c) { } while (true) { } } catch (e) { } } %></p>"));
  script_set_budget(100000);
  EXPECT_FALSE(build_feature_card(fixture.roads_layer, &panel, &fixture.map, 12));
  // Stopped by its budget, not by an error of its own.
  str_t error;
  EXPECT_FALSE(script_eval(card_template_of(fixture.roads_layer),
                           ScriptContext{&fixture.map, fixture.roads_layer, 12, &panel}, 1, error));
  EXPECT_EQ(std::u16string(error.view()), std::u16string(kScriptBudgetError));
  script_set_budget(kDefaultScriptBudgetUs);
}

TEST(FeatureCard, TheCardAsAUserSeesIt) {
  CardMap fixture;
  HtmlPanel panel;
  panel.Resize(320, 330);
  ASSERT_TRUE(build_feature_card(fixture.roads_layer, &panel, &fixture.map, 12));
  ASSERT_NE(panel.view().bitmap(), nullptr);
  const GoldenResult result =
      check_golden(*panel.view().bitmap(), std::string(TRELMOSS_SOURCE_DIR) + "/tests/cards/golden/default_card.png", 8, 200);
  EXPECT_TRUE(result.ok) << result.message;
}

TEST(CardAttachments, NamedAttachments) {
  CardMap fixture;
  EXPECT_EQ(bytes_of(read_attachment(&fixture.workspace, str_t(u"logo.png"))), std::string("\x89PNG\x01\x02"));
  EXPECT_EQ(bytes_of(read_attachment(&fixture.workspace, str_t(u"style.css"))), "b{}");
  EXPECT_EQ(bytes_of(read_attachment(&fixture.workspace, str_t(u"O'Brien"))), "ob");
  EXPECT_EQ(fixture.attachments.filters.back().where, u"\"name\" = 'O''Brien'");
  EXPECT_EQ(std::vector<str_t>(fixture.attachments.filters.back().fields), std::vector<str_t>{str_t(u"data")});
  // A name cannot change the query.
  EXPECT_TRUE(read_attachment(&fixture.workspace, str_t(u"x' OR 'a' = 'a")).empty());
  EXPECT_TRUE(read_attachment(&fixture.workspace, str_t(u"missing")).empty());
  // A stream that delivers fewer bytes than it states gives none.
  EXPECT_TRUE(read_attachment(&fixture.workspace, str_t(u"short")).empty());
  EXPECT_TRUE(read_attachment(nullptr, str_t(u"logo.png")).empty());
  fixture.workspace.datasets.clear();
  EXPECT_TRUE(read_attachment(&fixture.workspace, str_t(u"logo.png")).empty());
}

TEST(CardAttachments, AttachmentTexts) {
  CardMap fixture;
  EXPECT_EQ(attachment_text(read_attachment(&fixture.workspace, str_t(u"bom"))), u"\uFEFF");
  EXPECT_EQ(attachment_text(read_attachment(&fixture.workspace, str_t(u"bom text"))), u"h\u00e9");
  const uint8_t with_nul[] = {'a', 0, 'b'};
  EXPECT_EQ(attachment_text(sunvex::blob_t(with_nul, 3)), u"a");
  EXPECT_EQ(attachment_text(sunvex::blob_t()), u"");
}

TEST(CardAttachments, CardUrls) {
  CardMap fixture;
  struct Case {
    const char* url;
    bool found;
    std::string bytes;
  };
  const Case cases[] = {
      {"db://roads/PHOTO/12", true, "\x89PNG"},
      {"db://roads/PHOTO", false, ""},
      {"db://roads/PHOTO/12abc", true, "\x89PNG"},
      {"db://roads/PHOTO/13", false, ""},       // no bytes in that row
      {"db://roads/NAME/12", false, ""},        // not a byte field
      {"db://roads/PHOTO/99", false, ""},
      {"db://nothing/PHOTO/12", false, ""},
      {"db://roads/PHOTO/ 12/x", true, "\x89PNG"},
      {"db://", false, ""},
      {"logo.png", true, "\x89PNG\x01\x02"},
      {"http://host/logo.png", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    sunvex::blob_t bytes;
    EXPECT_EQ(read_card_url(&fixture.workspace, c.url, bytes), c.found) << c.url;
    EXPECT_EQ(bytes_of(bytes), c.bytes) << c.url;
  }
  sunvex::blob_t bytes;
  ASSERT_TRUE(read_card_url(&fixture.workspace, "db://roads/PHOTO/12abc", bytes));
  const auto& seen = fixture.roads.filters.back();
  EXPECT_EQ(seen.ids, std::set<int64_t>{12});
  EXPECT_EQ(seen.where, u"");
  // Without a current map nothing is served.
  uint8_t* out = nullptr;
  size_t length = 0;
  html_alloc_impl alloc;
  EXPECT_FALSE(load_html_attachment("logo.png", &out, &length, &alloc));
}

}  // namespace

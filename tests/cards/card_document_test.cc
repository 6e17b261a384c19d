// test-label: cards
// Cards end to end on a map database written by the test-side writer: a layer whose
// "TEMPLATE" comes through the binary project, attachments and db:// pictures served from
// the database through the current map's workspace, and a script that includes an
// attachment (its text goes to the output) and selects from the real table.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cards/feature_card.h"
#include "cards/html_attachment.h"
#include "cards/html_panel.h"
#include "cards/script_host.h"
#include "db/codecs/coder_factory.h"
#include "geodata/db_workspace.h"
#include "map/feature_layer.h"
#include "map/map_object.h"
#include "map/renderer.h"
#include "tests/support/catalog_writer.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using namespace Pexlor::GeoDatabase;
using sunvex::str_t;

// Writes a small database to disk, opens it as the current map and checks what cards can read from
// it. card_database supplies the bytes; SetUp stores and opens them, gives a layer its template
// and passes the map through clone_map_object. The tests then run that template on the cloned
// layer, or ask for attachments by name or URL, which are looked up through the current map and
// not through an argument. That shared pointer is why SetUp saves the earlier value and TearDown
// puts it back.
testsupport::Bytes bytes_of(const std::string& s) { return testsupport::Bytes(s.begin(), s.end()); }

testsupport::Bytes card_database() {
  qzd::install_column_coders();
  testsupport::database_spec_t spec;
  testsupport::table_spec_t roads{
      u"roads",
      u"",
      {{u"NAME", 7, u""}, {u"PHOTO", 9, u""}, {u"Shape", 8, u""}},
      {}};
  // Object ids follow the order of the rows from 1, so a URL ending in /1 means this row and one
  // ending in /2 the next, which has no photo.
  roads.rows.push_back({std::u16string(u"Harbour road"), testsupport::blob_value_t{bytes_of("JPEG-1")},
                        testsupport::polyline_shape({0, 0, 10, 10})});
  roads.rows.push_back({std::u16string(u"O'Brien lane"), std::monostate{}, testsupport::polyline_shape({5, 5, 20, 5})});
  testsupport::table_spec_t attachments{u"$$HtmlAttachments$$", u"", {{u"name", 7, u""}, {u"data", 9, u""}}, {}};
  attachments.rows.push_back({std::u16string(u"logo.png"), testsupport::blob_value_t{bytes_of("PNG-logo")}});
  attachments.rows.push_back({std::u16string(u"O'Brien"), testsupport::blob_value_t{bytes_of("irish")}});
  // EF BB BF is the UTF-8 byte order mark and C3 A9 is one é, so the served text must begin at
  // "var" and be decoded. The escape \xBF ends where it does because "v" is not a hex digit.
  attachments.rows.push_back({std::u16string(u"part.js"), testsupport::blob_value_t{bytes_of("\xEF\xBB\xBFvar part = 'p\xC3\xA9';")}});
  // A large value goes to a chain of pages.
  attachments.rows.push_back({std::u16string(u"big.css"), testsupport::blob_value_t{testsupport::Bytes(100000, 'c')}});
  spec.tables = {roads, attachments};
  spec.indexes.push_back({u"roads$$Shape", 261, 3, u"xmin=0;ymin=0;xmax=100;ymax=100;ncells=400;", {8},
                          {{u"roads", u"", {u"Shape"}}}});
  return testsupport::build_database(spec);
}

class CardDocument : public testing::Test {
 protected:
  void SetUp() override {
    const std::string path = dir_.file("cards.db");
    storage_test::write_bytes(path, card_database());
    ws_ = DbWorkspace::Open(str_t(dir_.wfile("cards.db")), nullptr, 0);
    ASSERT_NE(ws_, nullptr);
    previous_ = DbWorkspace::CurrentMap();
    DbWorkspace::SetCurrentMap(ws_);
    auto* fc = query_type<FeatureClass>(ws_->OpenDataset(str_t(u"roads"), 2), geo_type_ids::kFeatureClass);
    ASSERT_NE(fc, nullptr);
    // The layer and its template go through the binary project.
    MapObject map;
    map.SetName(str_t(u"Cards"));
    auto layer = std::make_unique<FeatureLayer>();
    layer->SetName(str_t(u"Roads"));
    layer->SetFeatureClass(fc);
    layer->SetDisplayField(str_t(u"NAME"));
    auto renderer = std::make_unique<ShapeRenderer>();
    renderer->ShapeField = str_t(u"Shape");
    layer->AddRenderer(std::move(renderer));
    // The doubled apostrophe inside the quoted literal stands for one, so the loop finds just the
    // second row, whichever feature the card is for.
    layer->Properties().Set(u"TEMPLATE", qzd::qzd_variant_t().set_string(str_t(
        u"<h1><% echo(escapeHTML(CF.DisplayName)); %></h1>\r\n"
        u"<% include('part.js'); %>\r\n"
        u"<p><% for (var f in Map.Select('ROADS', \"NAME = 'O''Brien lane'\")) echo(f.Values.NAME); %></p>\r\n"
        u"<img src=\"db://roads/PHOTO/<% echo(CF.Values.OID); %>\">")));
    map.GetLayers().Add(std::move(layer));
    // The local map dies when SetUp returns, so the tests work on the clone, and layer_ has to be
    // taken from the clone as well.
    map_ = clone_map_object(map);
    layer_ = static_cast<FeatureLayer*>(map_->GetLayers().At(0)->QueryType(map_type_ids::kFeatureLayer));
    ASSERT_NE(layer_, nullptr);
  }
  void TearDown() override {
    // The layers refer to a feature class of the workspace, so the map goes before the workspace
    // closes.
    map_.reset();
    DbWorkspace::SetCurrentMap(previous_);
    if (ws_ != nullptr) ws_->Close();
  }

  // What the panel's loader serves for `url`.
  static std::string served(const char* url) {
    uint8_t* bytes = nullptr;
    size_t length = 0;
    html_alloc_impl alloc;
    // The bytes come from alloc, so they are copied into a string first and then released through
    // the same alloc.
    if (!load_html_attachment(url, &bytes, &length, &alloc)) return "(none)";
    std::string out(reinterpret_cast<char*>(bytes), length);
    alloc.free(bytes);
    return out;
  }

  storage_test::temp_dir_t dir_;
  DbWorkspace* ws_ = nullptr;
  DbWorkspace* previous_ = nullptr;
  std::unique_ptr<MapObject> map_;
  FeatureLayer* layer_ = nullptr;
};

TEST_F(CardDocument, TheLayersTemplateRunsOverTheDatabase) {
  ASSERT_EQ(Pexlor::Cards::card_template_of(layer_).view().substr(0, 4), u"<h1>");
  HtmlPanel panel;
  Pexlor::Cards::ScriptContext context{map_.get(), layer_, 1, &panel};
  str_t out;
  ASSERT_TRUE(Pexlor::Cards::script_eval(Pexlor::Cards::card_template_of(layer_), context, 1, out))
      << testing::PrintToString(std::u16string(out.view()));
  // Each stretch of text and each echo is followed by a line feed, so "<h1>", the name and "</h1>"
  // with its CR LF come out as separate pieces.
  EXPECT_EQ(std::u16string(out.view()),
            u" <h1>\nHarbour road\n</h1>\r\n\n"
            u"var part = 'p\u00e9';\n\r\n\n"
            u"<p>\nO'Brien lane\n</p>\r\n\n"
            u"<img src=\"db://roads/PHOTO/\n1\n\">\r\n\n");
  panel.Resize(200, 200);
  EXPECT_TRUE(Pexlor::Cards::build_feature_card(layer_, &panel, map_.get(), 2));
  EXPECT_GT(panel.view().document_height(), 0);
}

TEST_F(CardDocument, AttachmentsAndFieldsAreServedFromTheCurrentMap) {
  EXPECT_EQ(served("logo.png"), "PNG-logo");
  EXPECT_EQ(served("O'Brien"), "irish");
  EXPECT_EQ(served("big.css"), std::string(100000, 'c'));
  EXPECT_EQ(served("db://roads/PHOTO/1"), "JPEG-1");
  // The id is read from the leading digits, so "1abc" still means row 1.
  EXPECT_EQ(served("db://roads/PHOTO/1abc"), "JPEG-1");
  EXPECT_EQ(served("db://roads/PHOTO/2"), "(none)");
  EXPECT_EQ(served("db://roads/PHOTO"), "(none)");
  EXPECT_EQ(served("db://roads/NAME/1"), "(none)");
  EXPECT_EQ(served("missing.png"), "(none)");
  // Pasted unchanged between apostrophes this would read 'x' OR name <> '' and match rows; as a
  // plain name it matches none.
  EXPECT_EQ(served("x' OR name <> '"), "(none)");
  HtmlPanel panel;
  EXPECT_EQ(std::u16string(panel.LoadAttachmentText(str_t(u"part.js")).view()), u"var part = 'p\u00e9';");
  EXPECT_EQ(std::u16string(panel.LoadAttachmentText(str_t(u"nothing")).view()), u"");
  // The workspace stays open here, which shows that the lookup depends on the current map alone.
  DbWorkspace::SetCurrentMap(nullptr);
  EXPECT_EQ(served("logo.png"), "(none)");
  EXPECT_TRUE(read_html_attachment(str_t(u"logo.png")).empty());
}

}  // namespace

// test-label: app mapwindow threads
// A map file whose counties' name page is damaged, the counties drawn and labelled by name
// only closer in than the map's whole view, driven through the window system's event entry:
// one damaged page is one box, whether a search at the whole view reads the names before
// the labels are drawn, or zooming in draws the labels before the search. A program of its
// own, as a process opens one viewer document.
#include <gtest/gtest.h>

#include <string>

#include "tests/app/damaged_documents.h"

namespace {

using namespace damaged_documents;

constexpr double kCountiesFrom = 2000000;  // the counties are drawn at 1:2,000,000 and closer

// The counties with their names as labels, drawn from 1:2,000,000 in.
std::string labelled_counties_xml() {
  std::string xml = testsupport::nc_project_xml(false);
  const std::string layer = R"(<FeatureLayer Name="Counties")";
  const std::string renderers_end = "</Renderers>";
  if (xml.find(layer) == std::string::npos || xml.find(renderers_end) == std::string::npos) {
    ADD_FAILURE() << "the project has changed";
    return xml;
  }
  xml.insert(xml.find(renderers_end),
             R"(<LabelRenderer LabelField="NAME"><LabelingOptions LabelPriority="3"/>)"
             R"(<SimpleSymbolAssigner Label="n"><SimpleTextSymbol><Font FontFace="DejaVu Sans" Size="3.2")"
             R"( ForegroundColor="0,0,0,255"/></SimpleTextSymbol></SimpleSymbolAssigner></LabelRenderer>)");
  xml.insert(xml.find(layer) + layer.size(), R"( MinimumScale="2000000")");
  return xml;
}

// Wheel notches in at the map's middle until the counties draw.
void zoom_in_until_the_counties_draw(AppDriver& d) {
  const platform::DcRect map = d.MapRect();
  const platform::DcPoint middle{(map.left + map.right) / 2, (map.top + map.bottom) / 2};
  for (int notch = 0; notch < 12 && d.map().view().view_transform()->scale > kCountiesFrom; ++notch) {
    d.Wheel(middle, 1);
    ASSERT_TRUE(d.Settle());
  }
}

// Each order of search and zoom, each from a fresh start: the first reader of the damaged
// page tells it (a name that cannot be read for the search, the layer for the labels' drawing)
// and the other tells nothing more, in a box or otherwise; the hit is opened at Wake, where
// the labels draw, in both.
TEST(UserDriveDamaged, ADamagedNamePageIsOneBoxInEitherOrderOfSearchAndZoom) {
  storage_test::temp_dir_t dir;
  const std::string doc = make_document_from(dir, labelled_counties_xml(), {u"TAB$$nc$$NAME"});
  ASSERT_FALSE(doc.empty());
  const storage_test::bytes_t before = storage_test::read_bytes(doc);
  struct Case {
    const char* order;
    bool zoom_first;
    const char16_t* told_key;
  };
  for (const Case& c : {Case{"search, then open the hit", false, u"map_name_unreadable"},
                        Case{"zoom, then search and open the hit", true, u"map_layer_damaged"}}) {
    SCOPED_TRACE(c.order);
    AppDriver d(doc, 900, 600);
    Told told;
    for (int i = 0; i < 3; ++i) answer_box(d, told);  // more boxes than are due, if they came
    ASSERT_TRUE(d.Start());
    ASSERT_GT(d.map().view().view_transform()->scale, kCountiesFrom) << "the counties must not draw at the start";
    EXPECT_TRUE(told.texts.empty()) << told.texts.front();
    if (c.zoom_first) {
      zoom_in_until_the_counties_draw(d);
      ASSERT_LE(d.map().view().view_transform()->scale, kCountiesFrom);
      ASSERT_EQ(told.texts.size(), 1u);
    }
    ASSERT_TRUE(d.SearchAndOpen("Wake"));
    ASSERT_LE(d.map().view().view_transform()->scale, kCountiesFrom) << "the hit is opened where the labels draw";
    EXPECT_EQ(d.left().results().At(0).label.view(), Pexlor::UI::translate(u"search_result_name_unreadable").view());
    ASSERT_EQ(told.texts.size(), 1u) << told.texts.back();
    EXPECT_EQ(flat(told.texts[0]), flat(with_subject(c.told_key, "Counties")));
    // Drawn again and searched again: nothing more.
    d.Wheel(d.MapToScreen(-78.6, 35.8), -1);
    ASSERT_TRUE(d.Settle());
    ASSERT_TRUE(d.SearchAndOpen("Wake"));
    EXPECT_EQ(told.texts.size(), 1u) << told.texts.back();
    d.sys().clear_script();
    d.Stop();
  }
  EXPECT_EQ(storage_test::read_bytes(doc), before);
}

}  // namespace

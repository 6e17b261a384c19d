// test-label: app mapwindow threads
// A map file whose full-text index and whose counties' spatial index both have a damaged
// page, driven through the window system's event entry: the search's fault is told as the
// search's, and does not use up the counties' telling when they draw. A program of its own,
// as a process opens one viewer document.
#include <gtest/gtest.h>

#include <string>

#include "tests/app/damaged_documents.h"
#include "tests/support/golden_picture.h"

namespace {

using namespace damaged_documents;

// The search's fault does not use up a layer's telling: the counties (drawn only when zoomed
// in) have a damaged spatial-index page too; a search tells the damaged search index (the
// box against a reference picture), and when the view is zoomed in so that the counties
// draw, their own damage is told after it.
TEST(UserDriveDamaged, ASearchsFaultLeavesALayersDrawingFaultToBeTold) {
  storage_test::temp_dir_t dir;
  constexpr double kCountiesFrom = 2000000;  // the counties are drawn at 1:2,000,000 and closer
  std::string xml = testsupport::nc_project_xml(false);
  const std::string layer = R"(<FeatureLayer Name="Counties")";
  ASSERT_NE(xml.find(layer), std::string::npos);
  xml.insert(xml.find(layer) + layer.size(), R"( MinimumScale="2000000")");
  const std::string doc = make_document_from(dir, xml, {u"FullText_TRIPLES", u"nc$$Shape"});
  ASSERT_FALSE(doc.empty());
  const storage_test::bytes_t before = storage_test::read_bytes(doc);
  AppDriver d(doc, 900, 600);
  Told told;
  for (int i = 0; i < 3; ++i) answer_box(d, told);  // a third box, if one came
  ASSERT_TRUE(d.Start());
  ASSERT_TRUE(d.Settle());
  ASSERT_GT(d.map().view().view_transform()->scale, kCountiesFrom) << "the counties must not draw at the start";
  EXPECT_TRUE(told.texts.empty()) << "nothing is told before the search";
  d.Click(d.LeftElementCentre(u"tab button 1"));
  d.Click(d.SearchFieldCentre());
  d.Type("Wake");
  d.Key(platform::kVkReturn);
  ASSERT_TRUE(d.Settle());
  ASSERT_EQ(told.texts.size(), 1u);
  EXPECT_EQ(flat(told.texts[0]), flat(with_subject(u"map_search_index_damaged", "")));
  ASSERT_NE(told.picture, nullptr);
  const GoldenResult g = check_window_golden(*told.picture, std::string(TRELMOSS_SOURCE_DIR) +
                                                                 "/tests/app/golden/drive_damaged_search_en.png");
  EXPECT_TRUE(g.ok) << g.message;

  // Closer in, notch by notch, until the counties draw.
  const platform::DcRect map = d.MapRect();
  const platform::DcPoint middle{(map.left + map.right) / 2, (map.top + map.bottom) / 2};
  for (int notch = 0; notch < 12 && d.map().view().view_transform()->scale > kCountiesFrom; ++notch) {
    d.Wheel(middle, 1);
    ASSERT_TRUE(d.Settle());
  }
  ASSERT_LE(d.map().view().view_transform()->scale, kCountiesFrom);
  ASSERT_TRUE(d.Settle());
  ASSERT_EQ(told.texts.size(), 2u);
  EXPECT_EQ(flat(told.texts[1]), flat(with_subject(u"map_layer_damaged", "Counties")));
  d.sys().clear_script();
  d.Stop();
  EXPECT_EQ(storage_test::read_bytes(doc), before);
}

}  // namespace

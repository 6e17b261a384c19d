// test-label: app mapwindow threads
// A map file whose counties' name column has a damaged page, driven through the window
// system's event entry: the drawing's fault, a search hit whose name cannot be read and a
// zoom to a hit whose shape cannot be read are each told once, as what they are; the hit is
// listed as a name that cannot be read, never with a blank passed off as a name. A program
// of its own, as a process opens one viewer document.
#include <gtest/gtest.h>

#include <string>

#include "tests/app/damaged_documents.h"

namespace {

using namespace damaged_documents;

TEST(UserDriveDamaged, AHitWhoseNameAndShapeCannotBeReadIsToldOncePerCause) {
  storage_test::temp_dir_t dir;
  const std::string doc = make_document(dir, false, true, u"TAB$$nc$$NAME");
  ASSERT_FALSE(doc.empty());
  const storage_test::bytes_t before = storage_test::read_bytes(doc);
  AppDriver d(doc, 900, 600);
  Told told;
  for (int i = 0; i < 5; ++i) answer_box(d, told);  // more boxes than are due, if they came
  ASSERT_TRUE(d.Start());
  ASSERT_TRUE(d.Settle());
  ASSERT_EQ(told.texts.size(), 1u);
  EXPECT_EQ(flat(told.texts[0]), flat(with_subject(u"map_layer_damaged", "Counties")));

  // The search finds Wake in the full-text index; its name cannot be read from the table,
  // and the zoom to it cannot read its shape.
  ASSERT_TRUE(d.SearchAndOpen("Wake"));
  ASSERT_GE(d.left().results().Count(), 1u);
  EXPECT_EQ(d.left().results().At(0).label.view(), Pexlor::UI::translate(u"search_result_name_unreadable").view());
  ASSERT_EQ(told.texts.size(), 3u);
  EXPECT_EQ(flat(told.texts[1]), flat(with_subject(u"map_feature_label_damaged", "Counties")));
  EXPECT_EQ(flat(told.texts[2]), flat(with_subject(u"map_feature_shape_damaged", "Counties")));

  // Once per cause: the same search and zoom again tell nothing more.
  ASSERT_TRUE(d.SearchAndOpen("Wake"));
  EXPECT_EQ(told.texts.size(), 3u);
  d.sys().clear_script();
  d.Stop();
  EXPECT_EQ(storage_test::read_bytes(doc), before);
}

}  // namespace

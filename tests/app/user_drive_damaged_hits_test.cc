// test-label: app mapwindow threads
// A map file whose counties' name column, or another of their columns, has a damaged page,
// driven through the window system's event entry: the drawing's fault and a search hit
// whose row cannot be read are each told once, as what they are (the row is told as a
// feature that cannot be read, whichever column failed, and a zoom to it tells nothing
// more); the hit is listed as a feature that cannot be read, never with a blank passed off
// as a name. A program of its own, as a process opens one viewer document.
#include <gtest/gtest.h>

#include <string>

#include "tests/app/damaged_documents.h"

namespace {

using namespace damaged_documents;

TEST(UserDriveDamaged, AHitWhoseRowCannotBeReadIsToldOnceAsAnUnreadableFeature) {
  // The damaged leaf: the names', or an attribute's while the names' page is sound (the
  // table's column trees are checked against each other, so neither row reads whole).
  for (const char16_t* section : {u"TAB$$nc$$NAME", u"TAB$$nc$$AREA"}) {
    SCOPED_TRACE(u8(str_t(section)));
    storage_test::temp_dir_t dir;
    const std::string doc = make_document(dir, false, true, section);
    ASSERT_FALSE(doc.empty());
    const storage_test::bytes_t before = storage_test::read_bytes(doc);
    AppDriver d(doc, 900, 600);
    Told told;
    for (int i = 0; i < 5; ++i) answer_box(d, told);  // more boxes than are due, if they came
    ASSERT_TRUE(d.Start());
    ASSERT_TRUE(d.Settle());
    ASSERT_EQ(told.texts.size(), 1u);
    EXPECT_EQ(flat(told.texts[0]), flat(with_subject(u"map_layer_damaged", "Counties")));

    // The search finds Wake in the full-text index; its row cannot be read from the table,
    // for its name nor for the zoom to it: one box.
    ASSERT_TRUE(d.SearchAndOpen("Wake"));
    ASSERT_GE(d.left().results().Count(), 1u);
    EXPECT_EQ(d.left().results().At(0).label.view(),
              Pexlor::UI::translate(u"search_result_feature_unreadable").view());
    ASSERT_EQ(told.texts.size(), 2u);
    EXPECT_EQ(flat(told.texts[1]), flat(with_subject(u"map_feature_unreadable", "Counties")));

    // Once per cause: the same search and zoom again tell nothing more.
    ASSERT_TRUE(d.SearchAndOpen("Wake"));
    EXPECT_EQ(told.texts.size(), 2u);
    d.sys().clear_script();
    d.Stop();
    EXPECT_EQ(storage_test::read_bytes(doc), before);
  }
}

}  // namespace

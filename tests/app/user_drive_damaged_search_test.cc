// test-label: app mapwindow threads
// A map file whose full-text index has a damaged page, driven through the window system's
// event entry: a search tells the user once. A program of its own, as a process opens one
// viewer document.
#include <gtest/gtest.h>

#include <string>

#include "tests/app/damaged_documents.h"

namespace {

using namespace damaged_documents;

// A damaged page of the full-text index (its trigrams, its occurrences): a search tells once
// that the map's search index is damaged (the search's own fault, not the layers': they are
// drawn whole), instead of answering with fewer hits and no word (the engine's error used to
// leave the search for the event loop).
TEST(UserDriveDamaged, ASearchThatMeetsADamagedFullTextIndexIsTold) {
  storage_test::temp_dir_t dir;
  const std::string doc = make_document(dir, false, true, u"FullText_TRIPLES");
  ASSERT_FALSE(doc.empty());
  const storage_test::bytes_t before = storage_test::read_bytes(doc);
  AppDriver d(doc, 900, 600);
  Told told;
  answer_box(d, told);
  answer_box(d, told);  // a second box, if one came
  ASSERT_TRUE(d.Start());
  ASSERT_TRUE(d.Settle());
  EXPECT_TRUE(told.texts.empty()) << "nothing is told before the search";
  d.Click(d.LeftElementCentre(u"tab button 1"));
  d.Click(d.SearchFieldCentre());
  d.Type("Wake");
  d.Key(platform::kVkReturn);
  ASSERT_TRUE(d.Settle());
  ASSERT_EQ(told.texts.size(), 1u);
  EXPECT_EQ(flat(told.texts[0]), flat(with_subject(u"map_search_index_damaged", "")));
  // A second search tells nothing more.
  d.Key(platform::kVkReturn);
  ASSERT_TRUE(d.Settle());
  EXPECT_EQ(told.texts.size(), 1u);
  d.sys().clear_script();
  d.Stop();
  EXPECT_EQ(storage_test::read_bytes(doc), before);
}

}  // namespace

// test-label: app mapwindow threads
// A map file whose spatial index has a damaged page, driven through the window system's
// event entry: the user is told once which layer could not be read (the English box
// against a reference picture) and the rest of the map is shown; zooming and identifying
// on the damaged layer tell nothing more. The file never changes.
#include <gtest/gtest.h>

#include <string>

#include "tests/app/damaged_documents.h"
#include "tests/support/golden_picture.h"

namespace {

using namespace damaged_documents;

// The damaged file: at start one box says which layer could not be read; the counties the
// index does not reach stay unread, the rest of the map is there. Zooming and identifying on
// the layer draw and read it again and tell nothing more.
TEST(UserDriveDamaged, ADamagedMapFileIsToldOnceAndTheRestIsShown) {
  storage_test::temp_dir_t dir;
  const std::string doc = make_document(dir, false, true);
  ASSERT_FALSE(doc.empty());
  const storage_test::bytes_t before = storage_test::read_bytes(doc);
  AppDriver d(doc, 900, 600);
  Told told;
  answer_box(d, told);
  answer_box(d, told);  // a second box, if one came
  ASSERT_TRUE(d.Start());
  ASSERT_TRUE(d.Settle());
  EXPECT_EQ(d.modal_steps_left(), 1u);
  ASSERT_EQ(told.texts.size(), 1u);
  EXPECT_EQ(flat(told.texts[0]), flat(with_subject(u"map_layer_damaged", "Counties")));
  ASSERT_NE(told.picture, nullptr);
  const GoldenResult g = check_window_golden(*told.picture, std::string(TRELMOSS_SOURCE_DIR) +
                                                                 "/tests/app/golden/drive_damaged_map_en.png");
  EXPECT_TRUE(g.ok) << g.message;

  // Drawn again closer in, and a click on the map identifies on the damaged layer.
  const platform::DcRect map = d.MapRect();
  const platform::DcPoint middle{(map.left + map.right) / 2, (map.top + map.bottom) / 2};
  d.Wheel(middle, 2);
  ASSERT_TRUE(d.Settle());
  d.Click(middle);
  ASSERT_TRUE(d.Settle());
  EXPECT_EQ(d.modal_steps_left(), 1u);
  EXPECT_EQ(told.texts.size(), 1u);
  d.sys().clear_script();
  d.Stop();
  EXPECT_EQ(storage_test::read_bytes(doc), before);
}

}  // namespace

// test-label: app mapwindow threads
// A project whose layer names a table the database does not hold, driven through the window
// system's event entry: the layer is left out, the user is told once in their language
// (English, Russian, Portuguese), and the other layers are drawn.
#include <gtest/gtest.h>

#include <string>

#include "tests/app/damaged_documents.h"

namespace {

using namespace damaged_documents;

// A layer whose table the database does not hold: left out and told once at every start,
// in the user's language; the counties are drawn.
TEST(UserDriveLayerMissing, ALayerThatDoesNotOpenIsToldOnce) {
  storage_test::temp_dir_t dir;
  const std::string doc = make_document(dir, true, false);
  ASSERT_FALSE(doc.empty());
  for (const char16_t* language : {u"en", u"ru", u"pt"}) {
    SCOPED_TRACE(platform::utf16_to_utf8(language));
    AppDriver d(doc, 900, 600);
    LanguageScope scope(language);
    Told told;
    answer_box(d, told);
    answer_box(d, told);
    ASSERT_TRUE(d.Start());
    const platform::DcRect map = d.MapRect();
    d.Wheel({(map.left + map.right) / 2, (map.top + map.bottom) / 2}, 1);
    ASSERT_TRUE(d.Settle());
    EXPECT_EQ(d.modal_steps_left(), 1u);
    ASSERT_EQ(told.texts.size(), 1u);
    EXPECT_EQ(flat(told.texts[0]), flat(with_subject(u"map_layer_not_opened", "Rivers")));
    // The counties' fill is on the screen.
    bool filled = false;
    for (int32_t y = map.top; y < map.bottom && !filled; y += 4)
      for (int32_t x = map.left; x < map.right && !filled; x += 4) filled = d.ScreenPixel({x, y}) == 0xC87828u;
    EXPECT_TRUE(filled);
    d.sys().clear_script();
    d.Stop();
  }
}

}  // namespace

// test-label: app mapwindow threads
// A map file whose imagery has a damaged page, driven through the window system's event
// entry: the user is told once, in the language chosen, that the imagery layer could not be
// read whole (the engine's reason on standard error), and the rest of the map is shown;
// panning draws the imagery again and tells nothing more. The file never changes.
#include <gtest/gtest.h>

#include <string>

#include "tests/app/damaged_documents.h"
#include "tests/support/every_kind_map.h"

namespace {

using namespace damaged_documents;

TEST(UserDriveDamagedImagery, DamagedImageryIsToldOnceInTheUsersLanguage) {
  storage_test::temp_dir_t dir;
  const testsupport::every_kind_map_t map = testsupport::every_kind_map_t::make();
  storage_test::write_bytes(dir.file("every.db"), map.database);
  const uint32_t tiles = testsupport::section_root(dir.file("every.db"), u"TAB$$img$$Raster");
  ASSERT_NE(tiles, 0u);
  storage_test::bytes_t bytes = map.document;
  const size_t at = static_cast<size_t>(map.base) + tiles * testsupport::kEveryKindPageSize;
  for (size_t i = 16; i < testsupport::kEveryKindPageSize; ++i) bytes[at + i] ^= 0xFF;
  const std::string doc = dir.file("imagery.map");
  storage_test::write_bytes(doc, bytes);
  for (const char16_t* language : {u"en", u"ru"}) {
    SCOPED_TRACE(platform::utf16_to_utf8(language));
    LanguageScope scope(language);
    AppDriver d(doc, 600, 400);
    Told told;
    answer_box(d, told);
    answer_box(d, told);  // a second box, if one came
    testing::internal::CaptureStderr();
    ASSERT_TRUE(d.Start());
    ASSERT_TRUE(d.Settle());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(d.modal_steps_left(), 1u);
    ASSERT_EQ(told.texts.size(), 1u);
    EXPECT_EQ(flat(told.texts[0]), flat(with_subject(u"map_layer_damaged", "Imagery")));
    // The box is the user's language throughout; the engine's reason goes to standard error.
    EXPECT_EQ(told.texts[0].find("bad tree page"), std::string::npos) << told.texts[0];
    EXPECT_NE(err.find("trelmoss: layer \"Imagery\" (table \"img\"): the map file is damaged: bad tree page"),
              std::string::npos)
        << err;
    const platform::DcRect view = d.MapRect();
    const platform::DcPoint middle{(view.left + view.right) / 2, (view.top + view.bottom) / 2};
    const platform::DcPoint moved{middle.x + 40, middle.y + 10};
    d.Press(middle);
    d.Move(moved, platform::kKeyLeftButton);
    d.Release(moved);
    ASSERT_TRUE(d.Settle());
    EXPECT_EQ(d.modal_steps_left(), 1u);
    EXPECT_EQ(told.texts.size(), 1u);
    d.sys().clear_script();
    d.Stop();
  }
  EXPECT_EQ(storage_test::read_bytes(doc), bytes);
}

}  // namespace

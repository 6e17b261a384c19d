// test-label: runtime
#include "platform/file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/code_page.h"
#include "platform/text_convert.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using platform::File;

// Gives each test a new folder of its own and removes it with its content afterwards, so tests can
// use fixed file names without meeting each other's files.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = storage_test::temp_root() + "/trelmoss-file-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs the string's writable buffer,
    // and tmpl holds the real name only after the call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(FileTest, WriteAppendReadSeekTell) {
  const std::string path = dir_ + "/caf\xC3\xA9.bin";
  {
    File f(path, "wb");
    ASSERT_TRUE(f.is_open());
    EXPECT_EQ(f.write("hello", 5), 5u);
    EXPECT_EQ(f.tell(), 5);
    EXPECT_TRUE(f.close());
  }
  {
    File f;
    // The name was given in UTF-8 before, where C3 A9 is U+00E9. Opening it in UTF-16 must reach
    // the same file, or the 11 bytes counted below would not add up from 5 and 6.
    ASSERT_TRUE(f.open(platform::utf8_to_utf16(dir_) + u"/caf\u00e9.bin", "ab"));  // the same name
    EXPECT_EQ(f.write(" world", 6), 6u);
  }
  File f(path, "rb");
  ASSERT_TRUE(f.is_open());
  ASSERT_TRUE(f.seek(0, File::Origin::kEnd));
  EXPECT_EQ(f.tell(), 11);
  ASSERT_TRUE(f.seek(6, File::Origin::kBegin));
  char buf[16] = {};
  // Only 5 bytes follow offset 6, so the read is short, and the zeroed buffer ends the text. Going
  // back 5 from 11 gives 6 again; meeting the end is not an error.
  EXPECT_EQ(f.read(buf, sizeof buf), 5u);
  EXPECT_EQ(std::string(buf), "world");
  ASSERT_TRUE(f.seek(-5, File::Origin::kCurrent));
  EXPECT_EQ(f.tell(), 6);
  EXPECT_FALSE(f.has_error());

  File moved = std::move(f);
  EXPECT_FALSE(f.is_open());
  EXPECT_TRUE(moved.is_open());
}

TEST_F(FileTest, WhatDoesNotOpen) {
  File f;
  EXPECT_FALSE(f.open(dir_ + "/missing", "rb"));
  EXPECT_FALSE(f.open(dir_, "rb")) << "a folder is not a file";
  EXPECT_FALSE(f.open(std::string(), "rb"));
  // The explicit length keeps the zero byte inside the name. Such a name is refused, not cut down
  // to "a".
  EXPECT_FALSE(f.open(std::string("a\0b", 3), "wb"));
  EXPECT_FALSE(f.is_open());
  char c;
  EXPECT_EQ(f.read(&c, 1), 0u);
  EXPECT_EQ(f.write(&c, 1), 0u);
  EXPECT_FALSE(f.seek(0, File::Origin::kBegin));
  EXPECT_EQ(f.tell(), -1);
}

TEST(CodePage, Cp437) {
  struct Row {
    uint8_t byte;
    char16_t unit;
  };
  const Row rows[] = {{0x00, 0x0000}, {0x41, u'A'}, {0x7F, 0x007F}, {0x80, 0x00C7}, {0x81, 0x00FC},
                      {0x9E, 0x20A7}, {0xB0, 0x2591}, {0xE1, 0x00DF}, {0xFE, 0x25A0}, {0xFF, 0x00A0}};
  for (const Row& r : rows) EXPECT_EQ(platform::cp437_to_utf16(r.byte), r.unit) << int{r.byte};

  std::set<char16_t> seen;  // the table is one to one
  for (int b = 0; b < 256; ++b) seen.insert(platform::cp437_to_utf16(static_cast<uint8_t>(b)));
  EXPECT_EQ(seen.size(), 256u);
  EXPECT_EQ(platform::cp437_to_utf16("\x84rger\x81"), u"\u00e4rger\u00fc");
}

// A test's temporary folder that cannot be made stops the test with the reason: its files
// would otherwise be named from the root ("/db") and written there.
TEST(TempDirDeathTest, AFolderThatCannotBeMadeStopsTheTestWithTheReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in a child process, so the changed TMPDIR does not reach the other tests.
  // The expected message is a regular expression, hence the escaped brackets.
  EXPECT_DEATH(
      {
        setenv("TMPDIR", "/nonexistent-trelmoss-folder", 1);
        storage_test::temp_dir_t dir;
        storage_test::write_bytes(dir.file("db"), {1});
      },
      "cannot make a temporary folder in /nonexistent-trelmoss-folder \\(No such file or directory\\)");
}

}  // namespace

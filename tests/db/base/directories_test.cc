// test-label: engine
#include "db/base/directories.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(CreateDirectories, MakesEveryMissingFolderWithoutChangingTheCurrentOne) {
  // The process id keeps test runs that share a folder apart.
  const std::string base = "dirs_test_" + std::to_string(::getpid());
  const fs::path before = fs::current_path();
  struct Row {
    std::u16string path;
    int result;
    // Given relative to base and in UTF-8, so U+00E9 appears as the two bytes C3 A9.
    const char* folder;  // what exists afterwards
  };
  const std::u16string b(base.begin(), base.end());
  const Row rows[] = {
      {b + u"/a/b/c", 0, "/a/b/c"},
      {b + u"/a/b/c", 0, "/a/b/c"},       // already there
      {b + u"\\w\\x", 0, "/w/x"},          // backslashes separate too
      {b + u"/a/./d/../e/", 0, "/a/e"},
      {b + u"/f\u00E9", 0, "/f\xC3\xA9"},  // UTF-8 on the file system
      {b + u"/file/sub", -1, "/file"},     // a folder of the path is a file
  };
  // The base has to exist first, because the next line puts a plain file in it for the row that
  // must fail.
  fs::create_directories(base);
  std::ofstream(base + "/file").put('x');
  for (const Row& row : rows) {
    EXPECT_EQ(qzd::create_directories(row.path.c_str()), row.result);
    // The failing row checks /file as well: the plain file must survive the refused call.
    EXPECT_TRUE(fs::exists(base + row.folder)) << row.folder;
  }
  EXPECT_EQ(fs::current_path(), before);
  // An empty or null path names no folder, so there is nothing to make and the call succeeds.
  EXPECT_EQ(qzd::create_directories(u""), 0);
  EXPECT_EQ(qzd::create_directories(static_cast<const char16_t*>(nullptr)), 0);
  fs::remove_all(base);
}

TEST(CreateDirectories, AbsolutePaths) {
  const fs::path root = fs::temp_directory_path() / ("dirs_abs_" + std::to_string(::getpid()));
  EXPECT_EQ(qzd::create_directories((root / "p/q").string()), 0);
  EXPECT_TRUE(fs::is_directory(root / "p/q"));
  fs::remove_all(root);
}

}  // namespace

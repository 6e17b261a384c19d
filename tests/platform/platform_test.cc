// test-label: core
#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_system.h"
#include "platform/heap_room.h"
#include "platform/text_convert.h"
#include "platform/tick.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

struct Utf8Case {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

TEST(TextConvert, Utf8ToUtf16) {
  const Utf8Case cases[] = {
      {"ascii", "abc", u"abc"},
      {"two byte", "\xC3\xA9", u"\u00E9"},
      {"three byte", "\xE2\x82\xAC", u"\u20AC"},
      {"four byte pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"lone continuation", "a\x80z", u"a\uFFFDz"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"truncated at end", "x\xE2\x82", u"x\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"empty", "", u""},
      // Runs of eight ASCII bytes and more, cut by multi-byte sequences at every offset.
      {"long ascii", "Station Road 123 and on", u"Station Road 123 and on"},
      {"ascii after eight", "abcdefgh\xC3\xA9", u"abcdefgh\u00E9"},
      {"two byte inside a run", "abcdefg\xC3\xA9hijklmnop", u"abcdefg\u00E9hijklmnop"},
      {"continuation in a run", "abcdefghijk\x80lmnopqrs", u"abcdefghijk\uFFFDlmnopqrs"},
      {"sequence cut after a run", "abcdefgh\xE2\x82", u"abcdefgh\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::utf8_to_utf16(c.utf8), c.utf16) << c.name;
}

TEST(TextConvert, Utf16ToUtf8) {
  EXPECT_EQ(platform::utf16_to_utf8(u"\U0001F600\u00E9"), "\xF0\x9F\x98\x80\xC3\xA9");
  const char16_t lone_high[] = {0xD800, u'a', 0};
  EXPECT_EQ(platform::utf16_to_utf8(lone_high), "\xEF\xBF\xBD" "a");
  const char16_t lone_low[] = {0xDC00, 0};
  EXPECT_EQ(platform::utf16_to_utf8(lone_low), "\xEF\xBF\xBD");
  // A file name converts exactly or not at all.
  EXPECT_EQ(platform::utf16_to_utf8_exact(u"\U0001F600\u00E9"), "\xF0\x9F\x98\x80\xC3\xA9");
  EXPECT_FALSE(platform::utf16_to_utf8_exact(lone_high));
  EXPECT_FALSE(platform::utf16_to_utf8_exact(lone_low));
}

TEST(Tick, ManualSourceWrapsAndRestores) {
  {
    platform::ManualTickSource clock(0xFFFFFFF0u);
    EXPECT_EQ(platform::tick_count(), 0xFFFFFFF0u);
    clock.advance(0x20);
    EXPECT_EQ(platform::tick_count(), 0x10u);
  }
  const uint32_t a = platform::tick_count();
  usleep(2000);
  EXPECT_GE(static_cast<uint32_t>(platform::tick_count() - a), 1u);
}

// Reading the clock calls the source in place: no copy of it per call (and no lock).
TEST(Tick, ReadingTheClockCopiesNothing) {
  struct counting_source_t {
    std::shared_ptr<int> copies = std::make_shared<int>(0);
    counting_source_t() = default;
    counting_source_t(const counting_source_t& other) : copies(other.copies) { ++*copies; }
    counting_source_t(counting_source_t&&) = default;
    uint32_t operator()() const { return 77; }
  };
  counting_source_t source;
  const std::shared_ptr<int> copies = source.copies;
  platform::set_tick_source(std::move(source));
  const int before = *copies;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(platform::tick_count(), 77u);
  EXPECT_EQ(*copies, before);
  platform::set_tick_source({});
  EXPECT_NE(platform::tick_count(), 77u + 1000000u);
}

// Room for more than one block may take (larger blocks are mapped on their own) is made in
// the heap and kept there: a block of most of its size then comes from it, the heap not
// growing. Heap advice is off under a sanitizer's allocator.
TEST(HeapRoom, RoomLargerThanABlockStaysInTheHeap) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "no heap advice under a sanitizer";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "no heap advice under a sanitizer";
#endif
#endif
  constexpr size_t kRoom = size_t{48} << 20;
  platform::prefer_heap_blocks(size_t{256} << 20);
  const size_t before = mallinfo2().arena;
  platform::reserve_heap_span(kRoom);
  const size_t after = mallinfo2().arena;
  EXPECT_GE(after, before + kRoom - (size_t{4} << 20));
  void* block = std::malloc(size_t{30} << 20);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(mallinfo2().arena, after);
  std::free(block);
}

TEST(FileSystem, AttributesOfFileFolderAndMissing) {
  const storage_test::temp_dir_t folder;  // removed however the test ends
  ASSERT_FALSE(folder.path().empty());
  const std::string dir = folder.path();
  const std::string file = dir + "/caf\xC3\xA9.bin";
  { std::ofstream(file, std::ios::binary) << "12345"; }

  auto fa = platform::file_attributes(file);
  ASSERT_TRUE(fa);
  EXPECT_FALSE(fa->is_directory);
  EXPECT_EQ(fa->size, 5u);
  EXPECT_TRUE(platform::is_directory(dir));
  EXPECT_FALSE(platform::is_directory(file));
  EXPECT_FALSE(platform::file_exists(dir + "/missing"));
  EXPECT_FALSE(platform::file_exists(""));

  std::remove(file.c_str());
  rmdir(dir.c_str());
}

// Opening below a folder: the kernel's beneath-only open and the walk that stands in for
// it where the kernel lacks it answer alike. Inside the folder: root/a/b/f (bytes "in"),
// root/file, root/la (a link to a), root/lf (a link to file), root/out (a link to the
// folder beside root), root/up (a link to ..); beside root: outside/a/b/f (bytes "OUT").
TEST(FileSystem, OpensBeneathAFolderOnly) {
  const storage_test::temp_dir_t made;  // removed however the test ends
  ASSERT_FALSE(made.path().empty());
  const std::string top = made.path();
  const std::string root = top + "/root";
  for (const std::string& d : {root, root + "/a", root + "/a/b", top + "/outside", top + "/outside/a", top + "/outside/a/b"})
    ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
  std::ofstream(root + "/a/b/f") << "in";
  std::ofstream(root + "/file") << "in";
  std::ofstream(top + "/outside/a/b/f") << "OUT";
  ASSERT_EQ(symlink("a", (root + "/la").c_str()), 0);
  ASSERT_EQ(symlink("file", (root + "/lf").c_str()), 0);
  ASSERT_EQ(symlink("../outside", (root + "/out").c_str()), 0);
  ASSERT_EQ(symlink("..", (root + "/up").c_str()), 0);
  const int folder = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);

  struct case_t {
    const char* path;
    int error;  // 0: opens, and reads "in"
  };
  const case_t cases[] = {
      {"a/b/f", 0},          {"./a//b/./f", 0},   {"file", 0},        {"", EISDIR},
      {"la/b/f", ELOOP},     {"lf", ELOOP},       {"out/a/b/f", ELOOP}, {"up/outside/a/b/f", ELOOP},
      {"../outside/a/b/f", EXDEV}, {"a/../file", EXDEV}, {"/etc/hostname", EXDEV},
      {"missing", ENOENT},   {"file/x", ENOTDIR},
  };
  for (auto open : {platform::open_beneath, platform::open_beneath_walk}) {
    for (const case_t& c : cases) {
      SCOPED_TRACE(c.path);
      errno = 0;
      const platform::OwnedFd fd(open(folder, c.path, O_RDONLY));
      if (c.error == 0) {
        ASSERT_GE(fd.get(), 0) << errno;
        char bytes[8] = {};
        EXPECT_EQ(::read(fd.get(), bytes, sizeof bytes), 2);
        EXPECT_STREQ(bytes, "in");
      } else if (c.error == EISDIR) {
        // The folder itself opens (and is no file).
        EXPECT_GE(fd.get(), 0);
      } else {
        EXPECT_LT(fd.get(), 0);
        // A link met on the way is refused as a link, or as no folder by the walk.
        EXPECT_TRUE(errno == c.error || (c.error == ELOOP && errno == ENOTDIR)) << errno;
      }
    }
  }
  ::close(folder);
  std::filesystem::remove_all(top);
}

TEST(FileSystem, ResolvedPathsAndWhatLiesWithinAFolder) {
  const storage_test::temp_dir_t folder;  // removed however the test ends
  ASSERT_FALSE(folder.path().empty());
  const std::string dir = folder.path();
  ASSERT_EQ(mkdir((dir + "/a").c_str(), 0700), 0);
  ASSERT_EQ(symlink("a", (dir + "/link").c_str()), 0);
  EXPECT_EQ(platform::resolved_path(dir + "/link/../a/."), dir + "/a");
  EXPECT_FALSE(platform::resolved_path(dir + "/missing/.."));
  EXPECT_FALSE(platform::resolved_path(""));

  struct case_t {
    const char* path;
    const char* folder;
    bool within;
  };
  const case_t cases[] = {
      {"/r/a", "/r/a", true},   {"/r/a/b", "/r/a", true}, {"/r/ab", "/r/a", false},
      {"/r", "/r/a", false},    {"/x", "/", true},        {"/r/a", "", false},
  };
  for (const case_t& c : cases) EXPECT_EQ(platform::path_within(c.path, c.folder), c.within) << c.path << " in " << c.folder;

  unlink((dir + "/link").c_str());
  rmdir((dir + "/a").c_str());
  rmdir(dir.c_str());
}

}  // namespace

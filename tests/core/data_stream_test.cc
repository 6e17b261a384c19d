// test-label: runtime
#include "core/data_stream.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "platform/text_convert.h"

namespace {

using sunvex::FileInputStream;
using sunvex::FileOutputStream;
using sunvex::MemoryInputStream;
using sunvex::str_t;
using sunvex::SubRangeStream;

// Drives the file, memory and sub-range streams through reads, writes and seeks, checking after
// each step the count returned and the position left behind. Paths and names are converted from
// UTF-8 to UTF-16 on the way in. The file tests work in a temporary folder made for each test and
// removed after it, and written files are read back with the standard library instead of the
// streams under test.
str_t wide(const std::string& utf8) { return str_t(platform::utf8_to_utf16(utf8)); }

// A file that cannot be opened also gives an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class StreamFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/trelmoss-stream-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string dir_;
};

TEST_F(StreamFiles, FileInputStreamReadsSeeksAndReportsItsPath) {
  const std::string path = write("caf\xC3\xA9.txt", "0123456789");
  FileInputStream s(wide(path));
  ASSERT_TRUE(s.IsOpen());
  EXPECT_EQ(s.Size(), 10);
  EXPECT_EQ(s.Tell(), 0);
  EXPECT_TRUE(s.Name() == wide(path));
  char buf[8];
  EXPECT_EQ(s.Read(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_TRUE(s.Seek(2, true));
  EXPECT_EQ(s.Tell(), 6);
  // Position 6 of 10 leaves 4 bytes, so a request for 8 is cut short; the next read returns 0.
  EXPECT_EQ(s.Read(buf, 8), 4);
  EXPECT_EQ(s.Read(buf, 8), 0);
  EXPECT_TRUE(s.Seek(1, false));
  EXPECT_EQ(s.Read(buf, 1), 1);
  EXPECT_EQ(buf[0], '1');
  EXPECT_FALSE(s.Seek(-5, true)) << "before the start";
  // A refused seek leaves the position alone: 1 from the seek plus 1 byte read.
  EXPECT_EQ(s.Tell(), 2);
  EXPECT_EQ(s.Read(buf, -1), 0);

  FileInputStream named(wide(path), str_t(u"asked/for.txt"));
  EXPECT_TRUE(named.Name() == u"asked/for.txt");
}

TEST_F(StreamFiles, FileInputStreamThatDidNotOpen) {
  // A missing file, a folder and an empty path. Linux lets a folder be opened for reading, so the
  // stream has to refuse it itself.
  for (const std::string& path : {dir_ + "/missing", dir_, std::string()}) {
    FileInputStream s(wide(path));
    EXPECT_FALSE(s.IsOpen()) << path;
    char c;
    EXPECT_EQ(s.Read(&c, 1), 0);
    EXPECT_FALSE(s.Seek(0, false));
    EXPECT_EQ(s.Size(), 0);
  }
}

TEST(MemoryInputStream, ReadsWhatIsLeftAndRefusesSeeksOutside) {
  const uint8_t data[5] = {1, 2, 3, 4, 5};
  MemoryInputStream s(data, 5, str_t(u"mem"));
  ASSERT_TRUE(s.Seek(3, false));
  uint8_t buf[8] = {};
  EXPECT_EQ(s.Read(buf, 8), 2);  // 8 asked at position 3 of 5
  EXPECT_EQ(buf[0], 4);
  EXPECT_EQ(buf[1], 5);
  EXPECT_EQ(s.Read(buf, 8), 0);

  struct SeekCase {
    int32_t from;
    int32_t position;
    bool from_current;
    bool ok;
    int32_t tell;
  };
  const SeekCase cases[] = {
      {0, 5, false, true, 5},   // to the end
      {0, 6, false, false, 0},  // beyond
      {0, -1, false, false, 0},
      {2, 3, true, true, 5},
      {2, 4, true, false, 2},
      {2, -2, true, true, 0},
      {2, -3, true, false, 2},
  };
  for (const SeekCase& c : cases) {
    // Each row starts from its own position, so a refused seek must still report that position.
    ASSERT_TRUE(s.Seek(c.from, false));
    EXPECT_EQ(s.Seek(c.position, c.from_current), c.ok) << c.from << " " << c.position;
    EXPECT_EQ(s.Tell(), c.tell);
  }
  EXPECT_EQ(s.Size(), 5);
  EXPECT_TRUE(s.Name() == u"mem");
  EXPECT_FALSE(s.OwnsData());

  MemoryInputStream owning(std::vector<uint8_t>{9, 8, 7}, str_t(u"own"));
  EXPECT_TRUE(owning.OwnsData());
  EXPECT_EQ(owning.Size(), 3);
  EXPECT_EQ(owning.Read(buf, 8), 3);
  EXPECT_EQ(buf[2], 7);

  // A null pointer makes the size 0 whatever length is given, so nothing is read through it.
  MemoryInputStream none(nullptr, 10, str_t());
  EXPECT_EQ(none.Size(), 0);
  EXPECT_EQ(none.Read(buf, 1), 0);
}

TEST(SubRangeStream, WindowOfTheParentFromItsPosition) {
  std::vector<uint8_t> bytes(200);
  std::iota(bytes.begin(), bytes.end(), 0);
  MemoryInputStream parent(bytes.data(), 200, str_t(u"parent"));
  ASSERT_TRUE(parent.Seek(100, false));
  // The window begins where the parent stands at this moment, so the parent's seek has to come
  // first: window byte 0 is parent byte 100.
  SubRangeStream w(&parent, 10, str_t(u"window"));
  EXPECT_EQ(w.Tell(), 0);
  EXPECT_EQ(w.Size(), 10);
  uint8_t buf[32];
  EXPECT_EQ(w.Read(buf, 32), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(buf[i], 100 + i);
  EXPECT_EQ(w.Read(buf, 1), 0) << "at the window's end";
  EXPECT_EQ(w.Tell(), 10);

  EXPECT_FALSE(w.Seek(11, false));
  EXPECT_EQ(w.Tell(), 10);
  EXPECT_TRUE(w.Seek(4, false));
  EXPECT_EQ(parent.Tell(), 104);
  // Relative and absolute seeks differ past the end: 4 + 50 is cut to 10, while the absolute 11
  // above is refused. Before the start both are refused.
  EXPECT_TRUE(w.Seek(50, true)) << "cut to the end";
  EXPECT_EQ(w.Tell(), 10);
  EXPECT_FALSE(w.Seek(-11, true));
  EXPECT_TRUE(w.Seek(-3, true));
  // Back 3 from 10 is window position 7, so the bytes are 107 to 109.
  EXPECT_EQ(w.Read(buf, 32), 3);
  EXPECT_EQ(buf[0], 107);
  EXPECT_FALSE(w.Seek(-1, false));
  EXPECT_TRUE(w.Name() == u"window");
}

TEST(SubRangeStream, TwoWindowsOfOneParentReadInTurns) {
  std::vector<uint8_t> bytes(100);
  std::iota(bytes.begin(), bytes.end(), 0);
  MemoryInputStream parent(bytes.data(), 100, str_t());
  parent.Seek(10, false);
  SubRangeStream a(&parent, 20, str_t(u"a"));
  parent.Seek(50, false);
  SubRangeStream b(&parent, 20, str_t(u"b"));
  uint8_t x[5], y[5];
  for (int round = 0; round < 4; ++round) {
    // Both windows move the same parent, so each must put it back at its own place before reading.
    // After the first read of a the parent stands at 15, yet b must start at 50, and a must then
    // go on from 15. Four rounds of 5 use up each window of 20 exactly.
    ASSERT_EQ(a.Read(x, 5), 5);
    ASSERT_EQ(b.Read(y, 5), 5);
    EXPECT_EQ(x[0], 10 + 5 * round);
    EXPECT_EQ(y[0], 50 + 5 * round);
  }
}

TEST_F(StreamFiles, FileOutputStreamCreatesAndAppends) {
  const std::string path = dir_ + "/out.bin";
  {
    FileOutputStream out(wide(path), false);
    ASSERT_TRUE(out.IsOpen());
    EXPECT_EQ(out.SizeAtOpen(), 0);
    EXPECT_EQ(out.Write("abcdef", 6), 6);
    EXPECT_EQ(out.Tell(), 6);
    // Writing after this seek replaces bytes in place: abcdef becomes abXYef, with its length
    // unchanged.
    EXPECT_TRUE(out.Seek(2, false));
    EXPECT_EQ(out.Write("XY", 2), 2);
    EXPECT_TRUE(out.Name() == wide(path));
  }
  EXPECT_EQ(slurp(path), "abXYef");
  {
    FileOutputStream out(wide(path), true);
    ASSERT_TRUE(out.IsOpen());
    EXPECT_EQ(out.SizeAtOpen(), 6);
    // Opening for append reports position 0 even though the file already holds 6 bytes.
    EXPECT_EQ(out.Tell(), 0);
    EXPECT_EQ(out.Write("gh", 2), 2);  // appending mode writes at the end wherever it stands
    EXPECT_TRUE(out.Close());
  }
  EXPECT_EQ(slurp(path), "abXYefgh");
  {
    FileOutputStream out(wide(path), false);
    // The file held 8 bytes before, so the size is that of the file after it was emptied.
    EXPECT_EQ(out.SizeAtOpen(), 0) << "emptied";
  }
  EXPECT_EQ(slurp(path), "");

  // Missing folders are not created; the stream stays closed, writes count 0 and the position is
  // -1.
  FileOutputStream nowhere(wide(dir_ + "/no/such/folder/x"), false);
  EXPECT_FALSE(nowhere.IsOpen());
  EXPECT_EQ(nowhere.Write("a", 1), 0);
  EXPECT_EQ(nowhere.Tell(), -1);
}

}  // namespace

// test-label: runtime
#include "platform/positioned_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using platform::PositionedFile;

class PositionedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/trelmoss-pfile-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

// A file larger than the buffer: reads inside the buffer, across its end and large direct
// reads give the file's bytes; a write over buffered bytes is seen by the next read.
TEST_F(PositionedFileTest, ReadsThroughTheBufferAndSeesItsOwnWrites) {
  const std::string path = dir_ + "/f";
  std::vector<uint8_t> bytes(3 * PositionedFile::kBufferBytes + 123);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  {
    std::unique_ptr<PositionedFile> w(PositionedFile::Open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC));
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->Write(bytes.data(), bytes.size()), bytes.size());
  }
  std::unique_ptr<PositionedFile> f(PositionedFile::Open(path.c_str(), O_RDWR));
  ASSERT_NE(f, nullptr);
  struct Step {
    int64_t at;
    size_t n;
  };
  const Step steps[] = {{0, 10}, {5, 20}, {static_cast<int64_t>(PositionedFile::kBufferBytes) - 4, 8},
                        {100, 2 * PositionedFile::kBufferBytes}, {static_cast<int64_t>(bytes.size()) - 3, 10}};
  for (const Step& s : steps) {
    ASSERT_TRUE(f->Seek(s.at, SEEK_SET));
    std::vector<uint8_t> got(s.n);
    const size_t want = std::min(s.n, bytes.size() - static_cast<size_t>(s.at));
    ASSERT_EQ(f->Read(got.data(), s.n), want) << s.at;
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<ptrdiff_t>(want), bytes.begin() + s.at)) << s.at;
    EXPECT_EQ(f->Tell(), static_cast<uint64_t>(s.at) + want);
  }
  ASSERT_TRUE(f->Seek(4, SEEK_SET));
  uint8_t one = 0;
  ASSERT_EQ(f->Read(&one, 1), 1u);  // the buffer now holds the file's start
  const uint8_t patch[3] = {0xAA, 0xBB, 0xCC};
  ASSERT_TRUE(f->Seek(-3, SEEK_CUR));
  ASSERT_EQ(f->Write(patch, 3), 3u);
  ASSERT_TRUE(f->Seek(0, SEEK_SET));
  uint8_t head[8] = {};
  ASSERT_EQ(f->Read(head, 8), 8u);
  EXPECT_EQ(head[2], 0xAA);
  EXPECT_EQ(head[4], 0xCC);
  EXPECT_EQ(head[5], bytes[5]);
}

TEST_F(PositionedFileTest, SeeksAsFseek) {
  const std::string path = dir_ + "/g";
  std::unique_ptr<PositionedFile> f(PositionedFile::Open(path.c_str(), O_RDWR | O_CREAT));
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->Write("abcdef", 6), 6u);
  EXPECT_TRUE(f->Seek(-2, SEEK_END));
  EXPECT_EQ(f->Tell(), 4u);
  EXPECT_FALSE(f->Seek(-5, SEEK_CUR));  // before the start: refused, the position kept
  EXPECT_EQ(f->Tell(), 4u);
  EXPECT_FALSE(f->Seek(0, 42));
  EXPECT_TRUE(f->Seek(100, SEEK_SET));  // beyond the end: reads give nothing
  char c = 0;
  EXPECT_EQ(f->Read(&c, 1), 0u);
  EXPECT_EQ(PositionedFile::Open((dir_ + "/missing").c_str(), O_RDONLY), nullptr);
}

}  // namespace

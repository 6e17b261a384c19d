// test-label: runtime
#include "platform/positioned_file.h"
#include "tests/support/storage_file_fixtures.h"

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
    std::string tmpl = storage_test::temp_root() + "/trelmoss-pfile-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

// A file larger than the buffer: reads inside the buffer, across its end, away from it and
// large direct reads give the file's bytes; a write over buffered bytes is seen by the next
// read.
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
                        {100, 2 * PositionedFile::kBufferBytes}, {static_cast<int64_t>(bytes.size()) - 3, 10},
                        // away from the buffer, longer than what such a read brings in
                        {static_cast<int64_t>(2 * PositionedFile::kBufferBytes) + 7, 2 * PositionedFile::kRandomBytes + 5},
                        {static_cast<int64_t>(2 * PositionedFile::kBufferBytes) - 5000, 3}};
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

std::string file_bytes(const std::string& path) {
  std::string out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  std::fclose(f);
  return out;
}

// Records appended one after another, each followed by an end mark the next one
// overwrites (as a dBASE table is written), interleaved with a second file: the files end
// with exactly the bytes written, and reads, seeks from the end and writes elsewhere in
// between see every byte written before them.
TEST_F(PositionedFileTest, GatheredWritesReachTheFileAsWritten) {
  const std::string a_path = dir_ + "/a", b_path = dir_ + "/b";
  std::unique_ptr<PositionedFile> a(PositionedFile::Open(a_path.c_str(), O_RDWR | O_CREAT | O_TRUNC));
  std::unique_ptr<PositionedFile> b(PositionedFile::Open(b_path.c_str(), O_RDWR | O_CREAT | O_TRUNC));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  std::string want_a = "HEAD", want_b;
  ASSERT_EQ(a->Write("HEAD", 4), 4u);
  // Enough records to pass several gatherings.
  for (int i = 0; i < 3000; ++i) {
    const std::string record = "record " + std::to_string(i) + std::string(30, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(a->Seek(static_cast<int64_t>(want_a.size()), SEEK_SET));
    ASSERT_EQ(a->Write(record.data(), record.size()), record.size());
    ASSERT_EQ(a->Write("\x1a", 1), 1u);
    want_a += record;
    const std::string point = std::to_string(i) + ";";
    ASSERT_EQ(b->Write(point.data(), point.size()), point.size());
    want_b += point;
    if (i == 1000) {
      // A read of bytes written a moment ago.
      ASSERT_TRUE(a->Seek(4, SEEK_SET));
      char first[8] = {};
      ASSERT_EQ(a->Read(first, 8), 8u);
      EXPECT_EQ(std::string(first, 8), want_a.substr(4, 8));
    }
    if (i == 2000) {
      // The end seen from the file holds the gathered bytes.
      ASSERT_TRUE(b->Seek(0, SEEK_END));
      EXPECT_EQ(b->Tell(), want_b.size());
    }
  }
  want_a += "\x1a";
  // A header rewritten at the start, away from the gathered bytes.
  ASSERT_TRUE(a->Seek(0, SEEK_SET));
  ASSERT_EQ(a->Write("head", 4), 4u);
  want_a.replace(0, 4, "head");
  // A write larger than a gathering goes through at once.
  const std::string large(PositionedFile::kWriteBytes + 5, 'L');
  ASSERT_TRUE(b->Seek(0, SEEK_END));
  ASSERT_EQ(b->Write(large.data(), large.size()), large.size());
  want_b += large;
  EXPECT_TRUE(a->Close());
  EXPECT_TRUE(b->Close());
  EXPECT_EQ(file_bytes(a_path), want_a);
  EXPECT_EQ(file_bytes(b_path), want_b);
}

// Gathered bytes the file refuses (a full device) fail the next write and the closing: a
// write is never lost without a failure being told.
TEST_F(PositionedFileTest, RefusedGatheredBytesFailLaterWritesAndTheClose) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  for (const bool write_again : {false, true}) {
    SCOPED_TRACE(write_again);
    std::unique_ptr<PositionedFile> f(PositionedFile::Open("/dev/full", O_WRONLY));
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->Write("abc", 3), 3u);  // gathered: the device is not asked yet
    if (write_again) {
      ASSERT_TRUE(f->Seek(1000, SEEK_SET));
      EXPECT_EQ(f->Write("def", 3), 0u);  // the gathered bytes go first, and are refused
      EXPECT_EQ(f->Write("ghi", 3), 0u);
    }
    EXPECT_FALSE(f->Close());
  }
}

}  // namespace

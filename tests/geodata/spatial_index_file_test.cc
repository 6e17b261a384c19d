// test-label: geodata
#include "geodata/spatial_index_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/gis_exception.h"
#include "tests/support/hex_bytes.h"

namespace {

using Pexlor::GeoDatabaseShape::SpatialIndexFile;
using sunvex::str_t;

// Exercises a point index kept in a file of fixed-size blocks, where each test gets a temporary
// folder of its own that is deleted afterwards. Tests build an index through Create and Insert,
// then check it through Search, the block descriptors or the raw bytes. Several close it and open
// it again, so that the answers come from what was stored. Others write a file by hand, or patch a
// valid one, to reach states that would be slow or impossible to reach by inserting. Byte checks
// rely on a 56-byte header, 40-byte descriptors and 20-byte entries, 128 to a block.
class SpatialIndexFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/spatial_index_XXXXXX";
    // mkdtemp replaces the X's inside the string itself, so it needs the writable buffer, and dir_
    // may only be taken from pattern afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const char* name = "pins.shp.index") const { return dir_ + "/" + name; }
  str_t wide(const std::string& p) const { return str_t(p.c_str()); }
  uintmax_t size_of(const std::string& p) const { return std::filesystem::file_size(p); }
  std::vector<uint8_t> bytes_of(const std::string& p) const {
    std::ifstream in(p, std::ios::binary);
    // Stream buffer iterators read raw bytes and skip no whitespace, which formatted extraction
    // would do. A file that cannot be opened gives an empty vector.
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void write_bytes(const std::string& p, const std::vector<uint8_t>& b) const {
    // Truncation matters because the damaged-header test writes the same name again with shorter
    // contents; old bytes must not remain behind them.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }

  std::string dir_;
};

// The message `f` throws, or "<nothing thrown>".
std::string failure_of(const std::function<void()>& f) {
  // Only the user-message exception becomes text. Another exception type passes through and fails
  // the test.
  try {
    f();
  } catch (const Pexlor::UserMessageException& e) {
    return e.message.narrow();
  }
  return "<nothing thrown>";
}

std::vector<int32_t> sorted(std::vector<int32_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST_F(SpatialIndexFileTest, NewFileIsAHeaderThenTheFirstInsertAddsBlockZero) {
  SpatialIndexFile index;
  index.Create(wide(path()), -180, -90, 180, 90);
  // A new file holds the header alone. Space for the descriptors appears with the first insert.
  EXPECT_EQ(size_of(path()), 56u);
  EXPECT_EQ(test_hex::text(bytes_of(path())),
            "49 50 53 54 01 00 00 00 01 00 00 00 80 00 00 00 00 00 00 00 00 04 00 00 "
            "00 00 00 00 00 80 66 C0 00 00 00 00 00 80 56 C0 00 00 00 00 00 80 66 40 00 00 00 00 00 80 56 40");

  index.Insert(7, 10.5, 20.25);
  index.Flush();
  // 41016 is the 56-byte header plus 1024 descriptors of 40 bytes; 2560 is one whole block, 128
  // entries of 20 bytes, reserved even for a single entry.
  EXPECT_EQ(size_of(path()), 41016u + 2560u);
  const std::vector<uint8_t> b = bytes_of(path());
  // Block count 1; descriptor 0: one entry, data at 41016, the extent.
  EXPECT_EQ(test_hex::text(std::span(b).subspan(16, 4)), "01 00 00 00");
  // 38 A0 00 00 is little-endian 0xA038, which is 41016, the place where block 0 begins.
  EXPECT_EQ(test_hex::text(std::span(b).subspan(56, 8)), "01 00 00 00 38 A0 00 00");
  // An entry is the 4-byte id followed by x and y as doubles, unpadded: 7, 10.5, 20.25.
  EXPECT_EQ(test_hex::text(std::span(b).subspan(41016, 20)),
            "07 00 00 00 00 00 00 00 00 00 25 40 00 00 00 00 00 40 34 40");
}

TEST_F(SpatialIndexFileTest, BlockSplitsAndSearchesMatchAScan) {
  SpatialIndexFile index;
  index.Create(wide(path()), 0, 0, 100, 100);
  std::vector<std::pair<double, double>> points;
  // 129 points are one more than a block holds, so the last insert forces exactly one split.
  for (int32_t i = 0; i < 129; ++i) {
    points.emplace_back(std::fmod(i * 37.3, 100.0), std::fmod(i * 11.7, 100.0));
    index.Insert(i, points.back().first, points.back().second);
  }
  auto blocks = index.descriptors();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].count + blocks[1].count, 129);
  EXPECT_EQ(blocks[1].offset, 41016 + 2560);

  for (int32_t i = 129; i < 2000; ++i) {
    points.emplace_back(std::fmod(i * 37.3, 100.0), std::fmod(i * 11.7 + i * 0.013, 100.0));
    index.Insert(i, points.back().first, points.back().second);
  }
  index.Close();
  SpatialIndexFile reopened;
  reopened.Open(wide(path()));
  int32_t total = 0;
  for (const auto& d : reopened.descriptors()) total += d.count;
  EXPECT_EQ(total, 2000);
  struct Query {
    double xmin, ymin, xmax, ymax;
  };
  // The whole extent, an inner window, a strip half a unit wide, and a window outside the extent
  // that must find nothing.
  for (const Query& q : {Query{0, 0, 100, 100}, Query{10, 20, 30, 60}, Query{50, 50, 50.5, 99}, Query{-5, -5, -1, -1}}) {
    std::vector<int32_t> want;
    for (size_t i = 0; i < points.size(); ++i) {
      const auto [x, y] = points[i];
      // All four edges count as inside, the same rule the index has to follow.
      if (x >= q.xmin && x <= q.xmax && y >= q.ymin && y <= q.ymax) want.push_back(static_cast<int32_t>(i));
    }
    std::vector<int32_t> got;
    reopened.Search(got, q.xmin, q.ymin, q.xmax, q.ymax);
    // Search returns ids in block order, so they are sorted first; want is already ascending.
    EXPECT_EQ(sorted(got), want);
  }
}

TEST_F(SpatialIndexFileTest, PointsAtOneSpotGetABlockWithTheSameRectangle) {
  SpatialIndexFile index;
  index.Create(wide(path()), 0, 0, 10, 10);
  // No cut can separate equal points, so once 128 fill the first block, the last two go to a
  // second one over the same area.
  for (int32_t i = 0; i < 130; ++i) index.Insert(i, 5, 5);
  const auto blocks = index.descriptors();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].count, 128);
  EXPECT_EQ(blocks[1].count, 2);
  EXPECT_EQ(blocks[1].xmin, blocks[0].xmin);
  EXPECT_EQ(blocks[1].xmax, blocks[0].xmax);
  EXPECT_EQ(blocks[1].ymax, blocks[0].ymax);
  std::vector<int32_t> found;
  // A window without width or height still finds points lying exactly on it, in both blocks.
  index.Search(found, 5, 5, 5, 5);
  EXPECT_EQ(found.size(), 130u);

  // A point beside the full spot: the block's rectangle is cut at the midpoint.
  SpatialIndexFile beside;
  beside.Create(wide(path("b.index")), 0, 0, 10, 10);
  for (int32_t i = 0; i < 128; ++i) beside.Insert(i, 2, 2);
  beside.Insert(500, 8, 3);
  const auto split = beside.descriptors();
  ASSERT_EQ(split.size(), 2u);
  // The cut at x = 5 leaves the full spot at 2 on the left, and the new point at 8 has the
  // right-hand block to itself.
  EXPECT_EQ(split[0].xmax, 5);
  EXPECT_EQ(split[1].xmin, 5);
  EXPECT_EQ(split[1].count, 1);
}

TEST_F(SpatialIndexFileTest, SplitAtARoundedMeanStillLeavesRoom) {
  // 127 entries at x = 1 and one a step above: the mean rounds to 1, which would send every
  // entry to the new block; the next point must still fit.
  const double next = std::nextafter(1.0, 2.0);
  SpatialIndexFile index;
  index.Create(wide(path()), 0, 0, 10, 10);
  for (int32_t i = 0; i < 127; ++i) index.Insert(i, 1, 0);
  // This is the 128th entry and just fills the block; the next insert has to split it.
  index.Insert(127, next, 0);
  index.Insert(128, next, 0);
  int32_t total = 0;
  for (const auto& d : index.descriptors()) {
    EXPECT_LE(d.count, 128);
    total += d.count;
  }
  EXPECT_EQ(total, 129);
  std::vector<int32_t> found;
  index.Search(found, 0, 0, 10, 10);
  EXPECT_EQ(found.size(), 129u);
}

TEST_F(SpatialIndexFileTest, RemoveTakesTheFirstEntryOnce) {
  SpatialIndexFile index;
  index.Create(wide(path()), 0, 0, 10, 10);
  for (int32_t i = 1; i <= 4; ++i) index.Insert(i, i, i);
  index.Remove(2);
  std::vector<int32_t> found;
  index.Search(found, 0, 0, 10, 10);
  EXPECT_EQ(found, (std::vector<int32_t>{1, 4, 3}));  // the last entry took its place
  index.Remove(2);
  index.Remove(99);
  // found still holds three ids from the search above, so a size of 3 also shows that Search
  // replaces the contents and does not append.
  index.Search(found, 0, 0, 10, 10);
  EXPECT_EQ(found.size(), 3u);
}

TEST_F(SpatialIndexFileTest, RefusedInsertsAndClosedFiles) {
  SpatialIndexFile index;
  EXPECT_EQ(failure_of([&] { index.Insert(1, 0, 0); }), "Index file is not opened");
  index.Create(wide(path()), 0, 0, 10, 10);
  // x = 11 lies outside the 0 to 10 extent given to Create.
  EXPECT_EQ(failure_of([&] { index.Insert(1, 11, 5); }), "Index sub-system panic");
  EXPECT_EQ(failure_of([&] { index.Create(wide(dir_ + "/no/such/folder/x.index"), 0, 0, 1, 1); }),
            "Cannot create file of spatial index");
  EXPECT_EQ(failure_of([&] { index.Open(wide(path("missing.index"))); }), "Cannot open file of spatial index");
  // The object had a good file open before these two failures, and it must not end up still
  // attached to it.
  EXPECT_FALSE(index.IsOpen());
}

TEST_F(SpatialIndexFileTest, AFullIndexGrowsUpToItsLastSize) {
  // A stored index whose blocks are all full of one location, at the first size (1024
  // blocks, grows) and at the last (16384, refuses); its block data is left sparse.
  struct Case {
    uint32_t max_blocks;
    const char* failure;
  };
  for (const Case& c : {Case{1024, "<nothing thrown>"}, Case{16384, "Too many blocks in index"}}) {
    SCOPED_TRACE(c.max_blocks);
    // Room for the header and descriptors only, 41016 bytes in the smaller case.
    std::vector<uint8_t> b(static_cast<size_t>(56 + 40 * c.max_blocks), 0);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    auto put64 = [&](size_t at, double v) { std::memcpy(&b[at], &v, 8); };
    put32(0, 0x54535049), put32(4, 1), put32(8, 1), put32(12, 128), put32(16, c.max_blocks), put32(20, c.max_blocks);
    put64(40, 10), put64(48, 10);
    for (size_t k = 0; k < c.max_blocks; ++k) {
      const size_t d = 56 + 40 * k;
      put32(d, 128),
          put32(d + 4, static_cast<uint32_t>(SpatialIndexFile::block_offset(static_cast<int64_t>(k), c.max_blocks)));
      // The minimums stay zero, so every descriptor covers the whole 0 to 10 extent.
      put64(d + 24, 10), put64(d + 32, 10);
    }
    write_bytes(path(), b);
    // The offset one past the last block is the full file length. Open refuses a file whose block
    // data is cut short; the added bytes read as zeros, so every stored entry is id 0 at (0, 0).
    std::filesystem::resize_file(path(), static_cast<uintmax_t>(SpatialIndexFile::block_offset(c.max_blocks, c.max_blocks)));
    SpatialIndexFile index;
    index.Open(wide(path()));
    EXPECT_EQ(failure_of([&] { index.Insert(7, 3, 3); }), c.failure);
    if (c.max_blocks != 1024) continue;
    index.Close();
    // Grown: twice the descriptors, every block's data behind them, all entries found.
    SpatialIndexFile reopened;
    reopened.Open(wide(path()));
    EXPECT_EQ(reopened.header().max_blocks, 2048u);
    const auto blocks = reopened.descriptors();
    ASSERT_EQ(blocks.size(), 1025u);
    // Doubling the descriptors moves block 0 from 41016 to 56 + 40 * 2048 = 81976, so the existing
    // data has to move too.
    EXPECT_EQ(blocks[0].offset, SpatialIndexFile::block_offset(0, 2048));
    EXPECT_EQ(blocks[1024].offset, SpatialIndexFile::block_offset(1024, 2048));
    std::vector<int32_t> got;
    reopened.Search(got, 0, 0, 10, 10);
    EXPECT_EQ(got.size(), 1024u * 128u + 1u);
    // The stored entries all have id 0, so the single 7 is the new point.
    EXPECT_EQ(std::count(got.begin(), got.end(), 7), 1);
  }
}

TEST_F(SpatialIndexFileTest, ManyPointsGrowTheIndexAndAreAllFound) {
  // More points than 1024 blocks hold once split (about 90,000).
  SpatialIndexFile index;
  index.Create(wide(path()), -180, -180, 180, 180);
  constexpr int32_t kPoints = 140000;
  const auto point = [](int32_t i) {
    // The products need 64 bits: 139999 * 104729 is about 14.7 billion.
    const int64_t n = i;
    return std::pair<double, double>{static_cast<double>(n * 7919 % 360000) / 1000.0 - 180,
                                     static_cast<double>(n * 104729 % 180001) / 1000.0 - 90};
  };
  for (int32_t i = 0; i < kPoints; ++i) index.Insert(i, point(i).first, point(i).second);
  // Growth is certain, since 1024 blocks of 128 hold at most 131072 entries.
  EXPECT_GT(index.header().max_blocks, 1024u);
  index.Close();
  SpatialIndexFile reopened;
  reopened.Open(wide(path()));
  std::vector<int32_t> got;
  reopened.Search(got, -180, -180, 180, 180);
  ASSERT_EQ(got.size(), static_cast<size_t>(kPoints));
  got = sorted(got);
  // With the size already checked, sorted ids equal to their positions prove that none is lost or
  // doubled.
  for (int32_t i = 0; i < kPoints; ++i) ASSERT_EQ(got[static_cast<size_t>(i)], i);
  std::vector<int32_t> window;
  reopened.Search(window, 0, 0, 10, 10);
  size_t want = 0;
  for (int32_t i = 0; i < kPoints; ++i) {
    const auto [x, y] = point(i);
    if (x >= 0 && x <= 10 && y >= 0 && y <= 10) ++want;
  }
  EXPECT_EQ(window.size(), want);
}

TEST_F(SpatialIndexFileTest, DamagedHeadersAreRefused) {
  SpatialIndexFile good;
  good.Create(wide(path()), 0, 0, 10, 10);
  for (int32_t i = 0; i < 3; ++i) good.Insert(i, i, i);
  good.Close();
  const std::vector<uint8_t> valid = bytes_of(path());

  struct Case {
    const char* what;
    size_t at;
    std::vector<uint8_t> patch;
    size_t truncate;  // 0: keep the length
    const char* message;
  };
  // Patches overwrite the low bytes of little-endian fields. 00 0C makes 3072 blocks, a multiple
  // of 1024 but not a doubling of it; 01 08 makes 2049 blocks, above the maximum of 1024; 0x81
  // makes 129 entries, one too many. A length of 70 ends 14 bytes into the first descriptor.
  const Case cases[] = {
      {"magic", 0, {'X'}, 0, "Incorrect index file"},
      {"version", 4, {2}, 0, "Invalid version of index file"},
      {"object type", 8, {3}, 0, "Invalid object type in index file"},
      {"entries per block", 12, {0xFF}, 0, "Incorrect index file"},
      {"max blocks", 20, {0xFF, 0xFF}, 0, "Incorrect index file"},
      {"max blocks not a doubling", 20, {0x00, 0x0C}, 0, "Incorrect index file"},
      {"block count", 16, {0x01, 0x08}, 0, "Incorrect index file"},
      {"descriptor count", 56, {0x81}, 0, "Incorrect index file"},
      {"negative count", 56, {0xFF, 0xFF, 0xFF, 0xFF}, 0, "Incorrect index file"},
      {"descriptor offset", 60, {0x00, 0x00}, 0, "Incorrect index file"},
      {"short header", 0, {}, 40, "Cannot create index file"},
      {"short descriptors", 0, {}, 70, "Cannot read header from index file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = valid;
    std::copy(c.patch.begin(), c.patch.end(), b.begin() + static_cast<ptrdiff_t>(c.at));
    if (c.truncate != 0) b.resize(c.truncate);
    write_bytes(path("bad.index"), b);
    SpatialIndexFile index;
    EXPECT_EQ(failure_of([&] { index.Open(wide(path("bad.index"))); }), c.message);
    EXPECT_FALSE(index.IsOpen());
  }

  // Block data cut short: the file is refused when opened.
  std::vector<uint8_t> cut = valid;
  // The 100 bytes left would still cover the three stored entries, 60 bytes, yet the file is
  // refused: a block must be present in full.
  cut.resize(41016 + 100);
  write_bytes(path("cut.index"), cut);
  SpatialIndexFile index;
  EXPECT_EQ(failure_of([&] { index.Open(wide(path("cut.index"))); }), "Incorrect index file");
}

}  // namespace

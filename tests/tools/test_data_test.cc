// test-label: data
// The real map data fetched from Debian packages (scripts/fetch-test-data) is in place and is
// what it claims to be: each file's header is read and checked.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Reads the first bytes of each fetched data file and compares them with the fixed values of its
// format. A file that cannot be opened is recorded as a failure and yields no bytes, so the tests
// assert the size of a head before they index into it.
std::vector<uint8_t> read_head(const std::string& name, size_t count) {
  const std::string path = std::string(TRELMOSS_DATA_DIR) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "missing test data file " << path << " (run scripts/fetch-test-data)";
    return {};
  }
  std::vector<uint8_t> bytes(count);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  // A file shorter than asked for gives a shorter vector, not zero padding: 60 bytes on disk give
  // 60 of 100.
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// Neither decoder checks bounds; the caller must hold at + 4 bytes. Here 00 00 27 0A gives 9994.
uint32_t big32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}
uint32_t little32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at + 3]} << 24 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 1]} << 8 | b[at];
}

struct ShapeFileCase {
  const char* stem;
  uint32_t shape_type;  // 1 point, 5 polygon, 23 line with measures
  bool has_prj;
};

TEST(TestData, ShapefilesHaveTheirHeaders) {
  const ShapeFileCase cases[] = {
      {"naturalearth_lowres", 5, true}, {"naturalearth_cities", 1, true}, {"nc", 5, true},
      {"olinda1", 5, true},             {"storms_xyzm", 23, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stem);
    // Both files start with the same 100-byte header layout, so one set of checks serves them.
    for (const char* ext : {".shp", ".shx"}) {
      const auto head = read_head(std::string(c.stem) + ext, 100);
      ASSERT_EQ(head.size(), 100u) << ext;
      EXPECT_EQ(big32(head, 0), 9994u) << ext;      // file code
      EXPECT_EQ(little32(head, 28), 1000u) << ext;  // version
      EXPECT_EQ(little32(head, 32), c.shape_type) << ext;
    }
    const auto dbf = read_head(std::string(c.stem) + ".dbf", 32);
    ASSERT_EQ(dbf.size(), 32u);
    // Higher bits carry flags such as a memo file, so 0x83 passes as well as 0x03.
    EXPECT_EQ(dbf[0] & 0x07, 3);  // dBASE level 3 or later
    if (c.has_prj) {
      // Here 256 is only an upper limit; a shorter text is fine because just its start is
      // compared.
      const auto prj = read_head(std::string(c.stem) + ".prj", 256);
      const std::string text(prj.begin(), prj.end());
      EXPECT_TRUE(text.rfind("GEOGCS[", 0) == 0 || text.rfind("PROJCS[", 0) == 0) << text;
    }
  }
}

TEST(TestData, EarthImageIsAJpeg) {
  const auto head = read_head("earth.jpg", 4);
  ASSERT_EQ(head.size(), 4u);
  EXPECT_EQ(head[0], 0xFF);
  EXPECT_EQ(head[1], 0xD8);  // start of image
  EXPECT_EQ(head[2], 0xFF);
}

}  // namespace

// test-label: geodata
// The shapefile database builder writes the same bytes as it always has: databases of the
// fetched shapefiles at several page sizes (plain and keyed, and one of shifted copies of
// the countries that fills many pages) hash to the values recorded when the builder was
// known good, and inputs too large for a page fail with the same message. A change to how
// pages are filled, composed or coded that moves a single byte fails here; a deliberate
// change to the stored form records new values.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/shapefile_database.h"
#include "tests/support/shifted_copies.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

std::string data_file(const std::string& name) { return std::string(TRELMOSS_DATA_DIR) + "/" + name; }

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (const uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

// `copies` copies of the countries, copy k moved by (k·0.37°, k·0.21°), as "<dir>/copiesN.shp".
std::string shifted_countries(const storage_test::temp_dir_t& dir, int copies) {
  const std::string stem = dir.file("copies" + std::to_string(copies));
  return testsupport::write_shifted_copies(data_file("naturalearth_lowres"), stem, copies, nullptr) < 0 ? ""
                                                                                                       : stem + ".shp";
}

struct build_case_t {
  const char* name;
  std::vector<std::string> stems;  // fetched shapefiles; "copies3" and "copies16" the shifted countries
  uint32_t page_size;
  bool keyed;
  const char* hash;   // FNV-1a 64 of the database's bytes, or
  const char* error;  // the builder's message
};

TEST(MkdbBytes, BuildsHashAsRecorded) {
  storage_test::temp_dir_t dir;
  const std::string copies3 = shifted_countries(dir, 3), copies16 = shifted_countries(dir, 16);
  ASSERT_FALSE(copies3.empty() || copies16.empty())
      << "cannot write the shifted countries from " << data_file("naturalearth_lowres.shp");
  const std::vector<build_case_t> cases = {
      {"nc 8K", {"nc"}, 8192, false, "2d1ab94c84989d2e", nullptr},
      {"nc 2K", {"nc"}, 2048, false, "45102aa61f5b5da9", nullptr},
      {"nc 1K", {"nc"}, 1024, false, "6e2acdd3c621b8a4", nullptr},
      {"countries 8K", {"naturalearth_lowres"}, 8192, false, "e3eb78aabbaa8960", nullptr},
      {"countries 16K", {"naturalearth_lowres"}, 16384, false, "a12d2bce29d703e8", nullptr},
      {"countries 64K", {"naturalearth_lowres"}, 65536, false, "5ee6a41d831bc66a", nullptr},
      // Once "a row does not fit a tree page (column type 8)", naming neither file nor record.
      {"countries 4K", {"naturalearth_lowres"}, 4096, false, nullptr,
       "naturalearth_lowres.shp: record 4 does not fit a page of 4096 bytes (column Shape, type 8); give a larger "
       "--page-size"},
      {"cities 4K", {"naturalearth_cities"}, 4096, false, "174143a20718b8c3", nullptr},
      {"cities 1K", {"naturalearth_cities"}, 1024, false, "fd953bab28d7efa5", nullptr},
      {"olinda 8K", {"olinda1"}, 8192, false, "b159735df7b0518c", nullptr},
      {"olinda 2K", {"olinda1"}, 2048, false, "45303a0e7f71ceff", nullptr},
      {"storms 4K", {"storms_xyzm"}, 4096, false, "a8ec72f8dcdffd3b", nullptr},
      {"nc and cities keyed", {"nc", "naturalearth_cities"}, 8192, true, "ffdcf3d9929fbbd0", nullptr},
      {"three copies 8K", {"copies3"}, 8192, false, "fe22cd9452c7bda9", nullptr},
      {"three copies 32K", {"copies3"}, 32768, false, "013f28fcd3e03994", nullptr},
      {"sixteen copies 8K", {"copies16"}, 8192, false, "cd4f9d3392756e8f", nullptr},
  };
  for (const build_case_t& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> files;
    for (const std::string& stem : c.stems)
      files.push_back(stem == "copies3" ? copies3 : stem == "copies16" ? copies16 : data_file(stem + ".shp"));
    testsupport::shapefile_database_options_t options;
    options.page_size = c.page_size;
    if (c.keyed) options.key = {0x0B, 0xAD, 0xC0, 0xDE, 0x12, 0x34};
    std::string got_hash, got_error;
    try {
      char text[20];
      std::snprintf(text, sizeof text, "%016" PRIx64, fnv1a(testsupport::build_shapefile_database(files, options).bytes));
      got_hash = text;
    } catch (const std::exception& e) {
      got_error = e.what();
    }
    if (c.hash != nullptr) {
      EXPECT_EQ(got_hash, c.hash) << got_error;
    } else {
      EXPECT_EQ(got_error, data_file(c.error));
    }
  }
}

}  // namespace

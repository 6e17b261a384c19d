// test-label: pushpins app
// The user's pushpins across the programs that open a map, run for real: pins imported
// with the pins tool are found again after a mapshot picture, after the settings file is
// lost and under a data folder too long for the settings; mapshot writes nothing of the
// user's. The exported KML read by GDAL (same pins, names, descriptions and places), and
// GDAL's own KML of the Natural Earth cities imported with every point and name.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/storage_file_fixtures.h"
#include "tests/support/tool_run.h"
#include "tests/ui/mapwindow/map_window_fixture.h"

namespace {

namespace fs = std::filesystem;
using testsupport::shell_quoted;


// Every file under `folder` with its bytes.
std::map<std::string, std::string> tree(const std::string& folder) {
  std::map<std::string, std::string> out;
  std::error_code error;
  if (!fs::exists(folder, error)) return out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    out[e.path().string()] = e.is_regular_file() ? testsupport::file_bytes(e.path().string()) : std::string("<folder>");
  return out;
}

// A feature as ogrinfo prints it: name, description and point.
struct Feature {
  std::string name, description;
  double x = 0, y = 0;
};

// Parses `ogrinfo -al` output: the "Name (String) = ", "Description (String) = " and
// "POINT (x y" lines of each feature.
std::vector<Feature> parse_ogrinfo(const std::string& text) {
  std::vector<Feature> out;
  std::istringstream in(text);
  std::string line;
  bool in_description = false;
  while (std::getline(in, line)) {
    const size_t start = line.find_first_not_of(' ');
    const std::string body = start == std::string::npos ? std::string() : line.substr(start);
    if (line.rfind("OGRFeature(", 0) == 0) {
      out.emplace_back();
      in_description = false;
      continue;
    }
    if (out.empty()) continue;
    if (body.rfind("Name (String) = ", 0) == 0) {
      out.back().name = body.substr(16);
      in_description = false;
    } else if (body.rfind("Description (String) = ", 0) == 0 || body.rfind("description (String) = ", 0) == 0) {
      out.back().description = body.substr(23);
      in_description = true;
    } else if (body.rfind("POINT", 0) == 0) {
      const size_t open = body.find('(');
      std::istringstream xy(body.substr(open + 1));
      xy >> out.back().x >> out.back().y;
      in_description = false;
    } else if (in_description && (line.empty() || line[0] != ' ')) {
      out.back().description += "\n" + line;  // a description of several lines
    } else {
      in_description = false;
    }
  }
  return out;
}

class PinsKeptTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", dir_.file("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir_.file("config").c_str(), 1);
    fs::create_directories(dir_.file("tmp"));
  }
  testsupport::tool_run_t run(const std::string& command) { return testsupport::run_tool(command, dir_.file("err.txt")); }
  testsupport::tool_run_t pins(const std::string& args) {
    return run(shell_quoted(PINS_PATH) + " " + args);
  }
  std::string q(const std::string& name) { return shell_quoted(dir_.file(name)); }
  const std::string& doc() { return mapwindow_test::nc_document(); }

  storage_test::temp_dir_t dir_;
};

const char kFourPins[] =
    "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>"
    "<Placemark><name>Raleigh</name><description>capital</description>"
    "<Point><coordinates>-78.6382,35.7796</coordinates></Point></Placemark>"
    "<Placemark><name>\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0</name>"
    "<description>\xD0\x9A\xD1\x80\xD0\xB0\xD1\x81\xD0\xBD\xD0\xB0\xD1\x8F  \xD0\xBF\xD0\xBB\xD0\xBE\xD1\x89\xD0\xB0\xD0\xB4\xD1\x8C</description>"
    "<Point><coordinates>37.6173,55.7558</coordinates></Point></Placemark>"
    "<Placemark><name>Washington,  D.C.</name><description>a &amp; b &lt;c&gt;</description>"
    "<Point><coordinates>-77.036529,38.907192</coordinates></Point></Placemark>"
    "<Placemark><name>\xE6\x9D\xB1\xE4\xBA\xAC</name><description></description>"
    "<Point><coordinates>139.6917,35.6895</coordinates></Point></Placemark>"
    "</Document></kml>";

TEST_F(PinsKeptTest, PinsSurviveAMapshotRunAndALostSettingsFile) {
  std::ofstream(dir_.file("in.kml")) << kFourPins;
  auto r = pins("import " + shell_quoted(doc()) + " " + q("in.kml"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "imported 4\n");
  const auto data_before = tree(dir_.file("data"));
  const auto config_before = tree(dir_.file("config"));
  ASSERT_FALSE(data_before.empty());
  // mapshot (its temporary folder under our own TMPDIR, to be seen removed).
  r = run("TMPDIR=" + q("tmp") + " " + shell_quoted(MAPSHOT_PATH) + " " + shell_quoted(doc()) + " --size 300x200 --out " +
          q("shot.png"));
  ASSERT_EQ(r.status, 0) << r.err;
  // Its own copy of the table is no table found again: nothing is said of it.
  EXPECT_EQ(r.err.find("found again"), std::string::npos) << r.err;
  EXPECT_EQ(tree(dir_.file("data")), data_before);
  EXPECT_EQ(tree(dir_.file("config")), config_before);
  EXPECT_TRUE(tree(dir_.file("tmp")).empty());
  r = pins("export " + shell_quoted(doc()) + " " + q("after-shot.kml"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "exported 4\n");
  // The settings file is lost: the table is found again, nothing moved aside.
  fs::remove_all(dir_.file("config"));
  r = pins("export " + shell_quoted(doc()) + " " + q("after-loss.kml"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.ends_with("exported 4\n")) << r.err;  // after the note of the table found again
  for (const auto& [path, bytes] : tree(dir_.file("data")))
    EXPECT_EQ(path.find("bookmark-"), std::string::npos) << path;
  EXPECT_EQ(testsupport::file_bytes(dir_.file("after-loss.kml")), testsupport::file_bytes(dir_.file("after-shot.kml")));
}

TEST_F(PinsKeptTest, ADataFolderTooLongForTheSettingsKeepsItsPins) {
  // The pushpin folder text of this data folder is 1,018 characters.
  const std::string tail = "/Brindlex/Trelmoss/Bookmarks/{nc-window}/";
  std::string data = dir_.file("data");
  while (data.size() + tail.size() < 1018) data += "/" + std::string(std::min<size_t>(100, 1018 - tail.size() - data.size() - 1), 'd');
  ASSERT_EQ((data + tail).size(), 1018u);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  std::ofstream(dir_.file("in.kml")) << kFourPins;
  auto r = pins("import " + shell_quoted(doc()) + " " + q("in.kml"));
  ASSERT_EQ(r.status, 0) << r.err;
  for (int run = 0; run < 2; ++run) {
    r = pins("export " + shell_quoted(doc()) + " " + q("out.kml"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.ends_with("exported 4\n")) << r.err;  // after the note of the table found again
  }
  for (const auto& [path, bytes] : tree(data + tail)) EXPECT_EQ(path.find("bookmark-"), std::string::npos) << path;
  EXPECT_FALSE(fs::exists("bookmark.shp"));
}

TEST_F(PinsKeptTest, GdalReadsTheExportedPins) {
  std::ofstream(dir_.file("in.kml")) << kFourPins;
  ASSERT_EQ(pins("import " + shell_quoted(doc()) + " " + q("in.kml")).status, 0);
  auto r = pins("export " + shell_quoted(doc()) + " " + q("pins.kml"));
  ASSERT_EQ(r.status, 0) << r.err;
  r = run("ogrinfo -ro -al " + q("pins.kml"));
  ASSERT_EQ(r.status, 0) << r.err << "\n(ogrinfo comes with gdal-bin: scripts/install-deps)";
  const std::vector<Feature> got = parse_ogrinfo(r.out);
  const std::vector<std::tuple<std::string, std::string, double, double>> want = {
      {"Raleigh", "capital", -78.6382, 35.7796},
      {"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
       "\xD0\x9A\xD1\x80\xD0\xB0\xD1\x81\xD0\xBD\xD0\xB0\xD1\x8F  \xD0\xBF\xD0\xBB\xD0\xBE\xD1\x89\xD0\xB0\xD0\xB4\xD1\x8C",
       37.6173, 55.7558},
      {"Washington,  D.C.", "a & b <c>", -77.036529, 38.907192},
      {"\xE6\x9D\xB1\xE4\xBA\xAC", "", 139.6917, 35.6895},
  };
  ASSERT_EQ(got.size(), want.size()) << r.out;
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].name, std::get<0>(want[i]));
    // The written form puts a line break before the CDATA section; GDAL keeps it.
    EXPECT_EQ(got[i].description, "\n" + std::get<1>(want[i])) << r.out;
    EXPECT_NEAR(got[i].x, std::get<2>(want[i]), 1e-6);
    EXPECT_NEAR(got[i].y, std::get<3>(want[i]), 1e-6);
  }
}

TEST_F(PinsKeptTest, GdalsKmlOfTheNaturalEarthCitiesImportsWhole) {
  const std::string shp = std::string(TRELMOSS_DATA_DIR) + "/naturalearth_cities.shp";
  ASSERT_TRUE(fs::exists(shp)) << shp << " is missing (scripts/fetch-test-data)";
  auto r = run("ogr2ogr -f KML " + q("cities.kml") + " " + shell_quoted(shp));
  ASSERT_EQ(r.status, 0) << r.err << "\n(ogr2ogr comes with gdal-bin: scripts/install-deps)";
  r = run("ogrinfo -ro -al " + q("cities.kml"));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Feature> cities = parse_ogrinfo(r.out);
  ASSERT_GT(cities.size(), 200u);
  r = pins("import " + shell_quoted(doc()) + " " + q("cities.kml"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "imported " + std::to_string(cities.size()) + "\n");
  // Read back through our own export, as GDAL reads it.
  ASSERT_EQ(pins("export " + shell_quoted(doc()) + " " + q("back.kml")).status, 0);
  r = run("ogrinfo -ro -al " + q("back.kml"));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Feature> back = parse_ogrinfo(r.out);
  ASSERT_EQ(back.size(), cities.size());
  bool spaced = false;
  for (size_t i = 0; i < cities.size(); ++i) {
    SCOPED_TRACE(cities[i].name);
    EXPECT_EQ(back[i].name, cities[i].name);
    EXPECT_NEAR(back[i].x, cities[i].x, 1e-6);
    EXPECT_NEAR(back[i].y, cities[i].y, 1e-6);
    spaced = spaced || cities[i].name.find("  ") != std::string::npos;
  }
  EXPECT_TRUE(spaced);  // "Washington,  D.C." keeps its two spaces
}

}  // namespace

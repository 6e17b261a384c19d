// test-label: pushpins
// The pins tool run for real: pushpins imported into one map from a KML file, exported
// as a KMZ, merged into another map twice (the second time adding nothing) and exported
// there to the same text; a missing file and bad arguments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/catalog_writer.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/support/tool_run.h"

namespace {

using testsupport::shell_quoted;


// Runs the built mkmap and pins programs through shell commands and judges them by exit status, by
// the exact text on standard error and by the files they write. SetUp makes a small database and,
// from it, two maps, a and b, that differ in their MapGUID, so pins imported into one are not in
// the other. Each test then chains pins runs whose order matters, since every run sees the
// pushpins that earlier runs stored under the test's own data folder.
class PinsToolTest : public testing::Test {
 protected:
  void SetUp() override {
    // The tools inherit these variables from the test process, so they must be set before the
    // first run. The final 1 replaces a value already set, which keeps the user's own pushpins and
    // settings out of the tests.
    setenv("XDG_DATA_HOME", dir_.file("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir_.file("config").c_str(), 1);
    storage_test::write_bytes(dir_.file("program"), storage_test::random_bytes(100, 1));
    // A database that opens whole (mkmap refuses one that does not).
    testsupport::database_spec_t spec;
    spec.tables.push_back({u"T", u"", {{u"NAME", 7, u""}}, {{std::u16string(u"kept")}}});
    storage_test::write_bytes(dir_.file("db"), testsupport::build_database(spec));
    for (const char* map : {"a", "b"}) {
      // The braces go unquoted because a shell expands them only around a comma or a range, so
      // {map-a} arrives as written.
      const auto made = testsupport::run_tool(shell_quoted(MKMAP_PATH) + " " + q(map) + " " + q("program") + " " + q("db") +
                                                  " --text MapGUID={map-" + map + "}",
                                              dir_.file("err.txt"));
      // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its maps.
      ASSERT_EQ(made.status, 0) << made.err;
    }
  }
  // The arguments enter the command line as they are: callers quote each path with q, and an empty
  // string runs the tool with no arguments.
  testsupport::tool_run_t pins(const std::string& args) {
    return testsupport::run_tool(shell_quoted(PINS_PATH) + " " + args, dir_.file("err.txt"));
  }
  std::string q(const std::string& name) { return shell_quoted(dir_.file(name)); }

  // Each test gets a new fixture object and so a fresh folder; the expected import counts rely on
  // starting without pins.
  storage_test::temp_dir_t dir_;
};

TEST_F(PinsToolTest, ExportThenMergeIntoAnotherMapKeepsThePins) {
  // The temporary stream is destroyed at the end of this statement, which closes the file before
  // pins reads it.
  std::ofstream(dir_.file("in.kml"))
      << "<kml><Document>"
         "<Style id=\"a\"><IconStyle/></Style><Style id=\"b\"><IconStyle/></Style>"
         "<Placemark><name>One &amp; two</name><description>first</description><styleUrl>#b</styleUrl>"
         "<creation_date>2020-01-02T03:04:05</creation_date><update_date>2021-01-02T03:04:05</update_date>"
         "<Point><coordinates>10.5,20.25</coordinates></Point></Placemark>"
         "<Placemark><name>Two</name><creation_date>2020-01-02T03:04:05</creation_date>"
         "<update_date>2021-01-02T03:04:05</update_date><Point><coordinates>-3,4</coordinates></Point></Placemark>"
         "</Document></kml>";
  auto r = pins("import " + q("a") + " " + q("in.kml"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "imported 2\n");
  r = pins("export " + q("a") + " " + q("a.kmz"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "exported 2\n");
  // Map b has no pins yet, so the merge adds both; the same merge repeated below finds both
  // already there and adds none.
  r = pins("import " + q("b") + " " + q("a.kmz") + " --merge");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "imported 2\n");
  r = pins("import " + q("b") + " " + q("a.kmz") + " --merge");
  EXPECT_EQ(r.err, "imported 0\n");
  ASSERT_EQ(pins("export " + q("a") + " " + q("a.kml")).status, 0);
  ASSERT_EQ(pins("export " + q("b") + " " + q("b.kml")).status, 0);
  const std::string a = testsupport::file_bytes(dir_.file("a.kml"));
  // The pin's style #b, second in the input, comes out as #style1, and 10.5 is written with six
  // decimals.
  EXPECT_NE(a.find("<name>One &amp; two</name>\n<description>\n<![CDATA[first]]></description>\n<Point>\n"
                   "<coordinates>10.500000,20.250000,0.000000</coordinates>\n</Point>\n"
                   "<creation_date>2020-01-02T03:04:05</creation_date>\n"
                   "<update_date>2021-01-02T03:04:05</update_date>\n<styleUrl>#style1</styleUrl>\n"),
            std::string::npos)
      << a;
  EXPECT_EQ(testsupport::file_bytes(dir_.file("b.kml")), a);
}

// Names holding characters beyond U+FFFF come back from an export exactly as imported, and
// a merge of that export finds each pin the same one.
TEST_F(PinsToolTest, NamesBeyondU0xFFFFComeBackExact) {
  // Each name holds one four-byte UTF-8 sequence, which takes two units in UTF-16: at the start of
  // the first name, at the end of the second.
  const std::string names[] = {"\xF0\xA0\x80\x80\xE5\xB1\xB1", "Smile \xF0\x9F\x98\x80"};
  std::ofstream(dir_.file("in.kml")) << "<kml><Document><Placemark><name>" << names[0]
                                      << "</name><Point><coordinates>1,2</coordinates></Point></Placemark>"
                                         "<Placemark><name>" << names[1]
                                      << "</name><Point><coordinates>3,4</coordinates></Point></Placemark>"
                                         "</Document></kml>";
  auto r = pins("import " + q("a") + " " + q("in.kml"));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(pins("export " + q("a") + " " + q("a.kml")).status, 0);
  const std::string a = testsupport::file_bytes(dir_.file("a.kml"));
  for (const std::string& name : names) EXPECT_NE(a.find("<name>" + name + "</name>"), std::string::npos) << a;
  EXPECT_EQ(a.find("\xEF\xBF\xBD"), std::string::npos) << "a replacement character in " << a;
  // The export goes back into the map it came from, so a name altered on the way would count as a
  // new pin instead of 0.
  r = pins("import " + q("a") + " " + q("a.kml") + " --merge");
  EXPECT_EQ(r.err, "imported 0\n");
}

TEST_F(PinsToolTest, MissingFilesAndBadArguments) {
  auto r = pins("import " + q("a") + " " + q("missing.kml"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pins: " + dir_.file("missing.kml") + ": cannot read (No such file or directory)\n");
  // The end tag does not match its start tag, so the XML is not well formed.
  std::ofstream(dir_.file("bad.kml")) << "<Document><name>A</nam></Document>";
  r = pins("import " + q("a") + " " + q("bad.kml"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pins: " + dir_.file("bad.kml") + ": Cannot read xml\n");
  r = pins("export " + q("a") + " " + q("no/folder/x.kml"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pins: " + dir_.file("no/folder/x.kml") + ": Cannot write file (No such file or directory)\n");
  // A file that is not a map document is a failure, not a wrong argument.
  r = pins("export " + q("program") + " " + q("x.kml"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pins: " + dir_.file("program") + ": not a map document with a usable MapGUID\n");
  // Wrong usage gives 2, unlike the failures above. No x.kml exists here, so the --mingle case
  // also shows that arguments are judged before files are opened.
  for (const std::string& bad : std::vector<std::string>{"", "import", "copy " + q("a") + " " + q("x.kml"),
                                "export " + q("a") + " " + q("x.kml") + " --merge",
                                "import " + q("a") + " " + q("x.kml") + " --mingle"})
    EXPECT_EQ(pins(bad).status, 2) << bad;
}

}  // namespace

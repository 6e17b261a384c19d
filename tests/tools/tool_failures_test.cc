// test-label: map
// Every tool on inputs it cannot use, run for real: a missing file, a folder, a text file, a
// JPEG's bytes, random bytes, a device, an empty file, an output in a folder that does not
// exist or cannot be written, an output that is one of the inputs. Each ends with status 1
// and one line on standard error that names the tool, the file and the reason, and leaves
// nothing it made; --help prints the usage on standard output with status 0. A database
// further into its file than the scan reaches is told so, and --offset reaches it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/support/catalog_writer.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/support/tool_run.h"

namespace {

using testsupport::shell_quoted;

class ToolFailuresTest : public testing::Test {
 protected:
  void SetUp() override {
    // pins keeps its pushpin tables and settings in folders of the test's own.
    setenv("XDG_DATA_HOME", dir_.file("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir_.file("config").c_str(), 1);
    // windemo opens its window without a display.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    // The tools start with SIGXFSZ at its default, as a shell leaves it.
    ::signal(SIGXFSZ, SIG_DFL);
    ASSERT_EQ(::mkdir(dir_.file("folder").c_str(), 0755), 0);
    std::ofstream(dir_.file("text.txt")) << "Not a map, a log or a database:\njust two lines of words.\n";
    std::ofstream(dir_.file("empty.kml")).flush();
    // The start of a JFIF file, then bytes of no meaning.
    std::vector<uint8_t> jpeg{0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00};
    const std::vector<uint8_t> tail = storage_test::random_bytes(40000, 7);
    jpeg.insert(jpeg.end(), tail.begin(), tail.end());
    jpeg.insert(jpeg.end(), {0xff, 0xd9});
    storage_test::write_bytes(dir_.file("photo.jpg"), jpeg);
    storage_test::write_bytes(dir_.file("random.bin"), storage_test::random_bytes(100000, 11));
    storage_test::write_bytes(dir_.file("program"), storage_test::random_bytes(100, 1));
    testsupport::database_spec_t spec;
    spec.tables.push_back({u"T", u"", {{u"NAME", 7, u""}}, {{std::u16string(u"kept")}}});
    storage_test::write_bytes(dir_.file("t.db"), testsupport::build_database(spec));
    const testsupport::tool_run_t made =
        run(MKMAP_PATH, q("map") + " " + q("program") + " " + q("t.db") + " --text MapGUID={tool-failures}");
    ASSERT_EQ(made.status, 0) << made.err;
    // The database cut short, and with its registry's first page damaged (in itself and
    // inside the map document).
    const std::vector<uint8_t> db = storage_test::read_bytes(dir_.file("t.db"));
    const auto be32 = [&db](size_t at) {
      return (uint32_t{db[at]} << 24) | (uint32_t{db[at + 1]} << 16) | (uint32_t{db[at + 2]} << 8) | db[at + 3];
    };
    const uint32_t registry = be32(24), page_size = be32(40);
    ASSERT_NE(registry, 0u);
    ASSERT_GT(page_size, 0u);
    std::vector<uint8_t> cut(db.begin(), db.begin() + static_cast<std::ptrdiff_t>(db.size() / 2 + 100));
    storage_test::write_bytes(dir_.file("cut.db"), cut);
    const auto damage = [&](std::vector<uint8_t> bytes, size_t base) {
      for (size_t i = base + size_t{registry} * page_size + 16; i < base + size_t{registry + 1} * page_size; ++i)
        bytes[i] ^= 0xFF;
      return bytes;
    };
    storage_test::write_bytes(dir_.file("registry.db"), damage(db, 0));
    // Its registry's entry count zeroed, the entries after it intact.
    std::vector<uint8_t> count0 = db;
    count0[size_t{registry} * page_size + 16] = 0;
    storage_test::write_bytes(dir_.file("count0.db"), count0);
    const std::vector<uint8_t> map = storage_test::read_bytes(dir_.file("map"));
    storage_test::write_bytes(dir_.file("damaged.map"), damage(map, map.size() - db.size()));
  }

  testsupport::tool_run_t run(const std::string& tool, const std::string& args) {
    return testsupport::run_tool(shell_quoted(tool) + " " + args, dir_.file("err.txt"));
  }
  std::string q(const std::string& name) const { return shell_quoted(dir_.file(name)); }

  // nc.map: the counties of nc.shp drawn by a project, for the tools that draw; made once
  // for all the tests, in a folder of the suite's own that any user may read.
  static void SetUpTestSuite() { suite_dir_ = new storage_test::temp_dir_t; }
  static void TearDownTestSuite() {
    delete suite_dir_;
    suite_dir_ = nullptr;
  }
  void make_nc_map() {
    const storage_test::temp_dir_t& suite = *suite_dir_;
    if (std::filesystem::exists(suite.file("nc.map"))) return;
    ASSERT_EQ(::chmod(suite.path().c_str(), 0755), 0);
    std::ofstream(suite.file("nc.xml"))
        << R"(<Tavrun><Map Name="NC" MapUnits="11"><Layers><FeatureLayer Name="Counties"><FeatureClass Name="nc"/>)"
           R"(<Renderers><ShapeRenderer><SimpleSymbolAssigner Label="c"><SimpleLineSymbol Width="0.3" Color="0,0,255,255"/>)"
           R"(</SimpleSymbolAssigner></ShapeRenderer></Renderers></FeatureLayer></Layers></Map></Tavrun>)";
    const auto in_suite = [&suite](const char* name) { return shell_quoted(suite.file(name)); };
    testsupport::tool_run_t made = run(MKDB_PATH, in_suite("nc.db") + " " + nc() + " --project NC=" + in_suite("nc.xml"));
    ASSERT_EQ(made.status, 0) << made.err;
    made = run(MKMAP_PATH, in_suite("nc.map") + " " + q("program") + " " + in_suite("nc.db") + " --text MapGUID={devices}");
    ASSERT_EQ(made.status, 0) << made.err;
  }
  static std::string nc_map() { return shell_quoted(suite_dir_->file("nc.map")); }
  static std::string nc() { return shell_quoted(std::string(TRELMOSS_DATA_DIR) + "/nc.shp"); }

  // Every tool that writes a file the user names, with the arguments around that name.
  struct writer_t {
    const char* path;
    const char* tool;
    std::string before, after;
    std::string ending;  // of the output's name
    mode_t mode;         // a new output's permission bits before the umask
    const char* cannot;  // the words before a failure's reason
  };
  std::vector<writer_t> writers() const {
    return {
        {PINS_PATH, "pins", "export " + q("map") + " ", "", ".kml", 0644, "Cannot write file"},
        {PINS_PATH, "pins", "export " + q("map") + " ", "", ".kmz", 0644, "Cannot write file"},
        {MKDB_PATH, "mkdb", "", " " + nc() + " --overwrite", ".db", 0644, "cannot write"},
        {MKMAP_PATH, "mkmap", "", " " + q("program") + " " + q("t.db") + " --overwrite", ".map", 0755, "cannot write"},
        {MAPRENDER_PATH, "maprender", nc_map() + " --size 100x100 --out ", "", ".png", 0666, "cannot write"},
        {MAPSHOT_PATH, "mapshot", nc_map() + " --size 100x100 --out ", "", ".png", 0666, "cannot write"},
        {WINDEMO_PATH, "windemo", "--quit-after 1 --png ", "", ".png", 0666, "cannot write"},
    };
  }
  static bool is_mapshot(const writer_t& w) { return w.path == std::string(MAPSHOT_PATH); }
  testsupport::tool_run_t run_writer(const writer_t& w, const std::string& out, const std::string& shell_before = "") {
    return testsupport::run_tool(shell_before + "exec " + shell_quoted(w.path) + " " + w.before + shell_quoted(out) + w.after,
                                 dir_.file("err.txt"));
  }

  storage_test::temp_dir_t dir_;
  static storage_test::temp_dir_t* suite_dir_;
};

storage_test::temp_dir_t* ToolFailuresTest::suite_dir_ = nullptr;

TEST_F(ToolFailuresTest, EveryToolNamesTheFileAndTheReasonAndEndsWithStatusOne) {
  const std::string missing = "No such file or directory";
  const std::string no_database = "Can't open storage (no database found in the file)";
  struct case_t {
    const char* path;  // the tool
    const char* tool;
    std::string args;
    std::string file;    // as the tool was given it, named in the message
    std::string reason;  // in the message after the file
  };
  const std::string out_kml = dir_.file("no/such/folder/out.kml");
  const case_t cases[] = {
      // mkmap --info once printed "no database in the file" with status 0.
      {MKMAP_PATH, "mkmap", "--info " + q("missing.map"), "missing.map", "cannot read (" + missing + ")"},
      {MKMAP_PATH, "mkmap", "--info " + q("folder"), "folder", "cannot read (a folder)"},
      // mkmap once said "cannot read (cannot open)" of a device.
      {MKMAP_PATH, "mkmap", "--info /dev/null", "/dev/null", "cannot read (a character device, not a regular file)"},
      {MKMAP_PATH, "mkmap", "--info " + q("text.txt"), "text.txt", "not a map document (no database in the file)"},
      {MKMAP_PATH, "mkmap", "--info " + q("photo.jpg"), "photo.jpg", "not a map document (no database in the file)"},
      {MKMAP_PATH, "mkmap", q("out.map") + " " + q("program") + " " + q("missing.db"), "missing.db",
       "cannot read (" + missing + ")"},
      {MKMAP_PATH, "mkmap", q("out.map") + " " + q("program") + " " + q("folder"), "folder", "cannot read (a folder)"},
      {MKMAP_PATH, "mkmap", q("out.map") + " " + q("program") + " " + q("text.txt"), "text.txt",
       "the database is neither a paged nor a hashed file"},
      {MKMAP_PATH, "mkmap", q("no/such/out.map") + " " + q("program") + " " + q("t.db"), "no/such/out.map",
       "cannot write (" + missing + ")"},
      // mkmap once made maps of these with status 0, which no program opened; --info once
      // said "the database refuses the key" of a map without a password.
      {MKMAP_PATH, "mkmap", q("out.map") + " " + q("program") + " " + q("cut.db"), "cut.db",
       "the database is cut short (the file ends before the end of its pages)"},
      {MKMAP_PATH, "mkmap", q("out.map") + " " + q("program") + " " + q("registry.db"), "registry.db",
       "the database does not open: its registry of tables and indexes cannot be read (storage::Can't load registry)"},
      // A registry whose count reads 0 once listed no table (status 0), and mkmap made a
      // map of it that no program opened; dbquery said "select from inexistent object".
      {MKMAP_PATH, "mkmap", q("out.map") + " " + q("program") + " " + q("count0.db"), "count0.db",
       "the database does not open: its registry of tables and indexes cannot be read (storage::Can't load registry)"},
      {DBDUMP_PATH, "dbdump", q("count0.db"), "count0.db", "the database is cut short or damaged: its registry cannot be read"},
      {DBDUMP_PATH, "dbdump", q("count0.db") + " --tables", "count0.db",
       "the database is cut short or damaged: its registry cannot be read"},
      {DBQUERY_PATH, "dbquery", q("count0.db") + " 'select T;'", "count0.db",
       "the database is cut short or damaged: its registry cannot be read"},
      {MKMAP_PATH, "mkmap", "--info " + q("damaged.map"), "damaged.map",
       "the map does not open (the database is damaged: its registry of tables and indexes cannot be read "
       "(storage::Can't load registry))"},
      // nmeadump once printed nothing with status 0 on bytes that hold no sentence.
      {NMEADUMP_PATH, "nmeadump", q("missing.log"), "missing.log", "cannot open (" + missing + ")"},
      {NMEADUMP_PATH, "nmeadump", q("folder"), "folder", "cannot open (a folder)"},
      {NMEADUMP_PATH, "nmeadump", q("random.bin"), "random.bin", "holds no NMEA sentence"},
      {NMEADUMP_PATH, "nmeadump", q("photo.jpg"), "photo.jpg", "holds no NMEA sentence"},
      {NMEADUMP_PATH, "nmeadump", q("text.txt"), "text.txt", "holds no NMEA sentence"},
      // windemo once said "cannot write" with status 0.
      {WINDEMO_PATH, "windemo", "--quit-after 1 --png " + q("no/such/out.png"), "no/such/out.png",
       "cannot write (" + missing + ")"},
      {WINDEMO_PATH, "windemo", "--quit-after 1 --png " + q("folder"), "folder", "cannot write (a folder)"},
      {PINS_PATH, "pins", "export " + q("missing.map") + " " + q("out.kml"), "missing.map",
       "cannot open (" + missing + ")"},
      {PINS_PATH, "pins", "export " + q("text.txt") + " " + q("out.kml"), "text.txt",
       "not a map document with a usable MapGUID"},
      {PINS_PATH, "pins", "import " + q("map") + " " + q("missing.kml"), "missing.kml", "cannot read (" + missing + ")"},
      {PINS_PATH, "pins", "import " + q("map") + " " + q("folder"), "folder", "cannot read (a folder)"},
      // pins once said "Cannot open file" of a device, as of a missing file.
      {PINS_PATH, "pins", "import " + q("map") + " /dev/null", "/dev/null",
       "cannot read (a character device, not a regular file)"},
      {PINS_PATH, "pins", "import " + q("map") + " " + q("empty.kml"), "empty.kml", "cannot read (the file is empty)"},
      {PINS_PATH, "pins", "import " + q("map") + " " + q("photo.jpg"), "photo.jpg", "Cannot read xml"},
      {PINS_PATH, "pins", "export " + q("map") + " " + shell_quoted(out_kml), out_kml,
       "Cannot write file (" + missing + ")"},
      {DBDUMP_PATH, "dbdump", q("missing.db"), "missing.db", "Can't open storage (" + missing + ")"},
      {DBDUMP_PATH, "dbdump", q("folder") + " --tables", "folder", "Can't open storage (a folder)"},
      {DBDUMP_PATH, "dbdump", q("text.txt"), "text.txt", no_database},
      {DBDUMP_PATH, "dbdump", q("photo.jpg") + " --table T", "photo.jpg", no_database},
      {DBDUMP_PATH, "dbdump", q("t.db") + " --table nope", "t.db", "no table named nope"},
      {DBQUERY_PATH, "dbquery", q("missing.db") + " 'select T;'", "missing.db", "Can't open storage (" + missing + ")"},
      {DBQUERY_PATH, "dbquery", q("folder") + " 'select T;'", "folder", "Can't open storage (a folder)"},
      {DBQUERY_PATH, "dbquery", q("random.bin") + " 'select T;'", "random.bin", no_database},
      {DBQUERY_PATH, "dbquery", q("t.db") + " 'select nope;'", "t.db", "select from inexistent object"},
      {MKDB_PATH, "mkdb", q("out.db") + " " + q("missing.shp"), "missing.shp", missing},
      {MKDB_PATH, "mkdb", q("out.db") + " " + q("folder"), "folder", "is a folder"},
      {MKDB_PATH, "mkdb", q("out.db") + " " + q("text.txt"), "text.txt", "cut short (57 bytes)"},
      // A database given as a shapefile was once told by its missing "t.shx".
      {MKDB_PATH, "mkdb", q("out.db") + " " + q("random.bin"), "random.bin", "not a shapefile (no shapefile header)"},
      {MKDB_PATH, "mkdb", q("out.db") + " --raster earth=" + q("photo.jpg") + " --extent -180,-90,180,90", "photo.jpg",
       "cannot decode the JPEG image"},
      {MKDB_PATH, "mkdb", q("out.db") + " --raster earth=" + q("missing.jpg") + " --extent -180,-90,180,90",
       "missing.jpg", "cannot open (" + missing + ")"},
      {MKDB_PATH, "mkdb", q("out.db") + " " + q("t.db") + " --project P=" + q("missing.xml"), "missing.xml",
       "cannot read (" + missing + ")"},
      {MKDB_PATH, "mkdb", q("no/such/out.db") + " " + shell_quoted(std::string(TRELMOSS_DATA_DIR) + "/nc.shp"),
       "no/such/out.db", "cannot write (" + missing + ")"},
      // mkdb once said "a row does not fit a tree page (column type 8)", naming no file.
      {MKDB_PATH, "mkdb", q("out.db") + " " + shell_quoted(std::string(TRELMOSS_DATA_DIR) + "/naturalearth_lowres.shp") +
                              " --page-size 4096",
       std::string(TRELMOSS_DATA_DIR) + "/naturalearth_lowres.shp",
       "record 4 does not fit a page of 4096 bytes (column Shape, type 8); give a larger --page-size"},
      // mapshot once ended on an uncaught exception (status 134) for a folder, and gave a
      // missing or malformed script the status of wrong arguments without a reason.
      {MAPSHOT_PATH, "mapshot", q("map") + " --size 100x100 --out " + q("x.png") + " --events " + q("folder"),
       "folder", "cannot read (a folder)"},
      {MAPSHOT_PATH, "mapshot", q("map") + " --size 100x100 --out " + q("x.png") + " --events " + q("missing.txt"),
       "missing.txt", "cannot read (" + missing + ")"},
      {MAPSHOT_PATH, "mapshot", q("map") + " --size 100x100 --out " + q("x.png") + " --events " + q("text.txt"),
       "text.txt", "line 1: "},
      // Both once said "cannot write FILE" without a reason.
      {MAPRENDER_PATH, "maprender", q("map") + " --size 10x10 --out " + q("no/such/x.png"), "no/such/x.png",
       "cannot write (" + missing + ")"},
      {MAPRENDER_PATH, "maprender", q("map") + " --size 10x10 --out " + q("folder"), "folder", "cannot write (a folder)"},
      {MAPSHOT_PATH, "mapshot", q("map") + " --size 100x100 --out " + q("no/such/x.png"), "no/such/x.png",
       "cannot write (" + missing + ")"},
      {MAPSHOT_PATH, "mapshot", q("map") + " --size 100x100 --out " + q("folder"), "folder", "cannot write (a folder)"},
      // The hits once went into the picture.
      {MAPRENDER_PATH, "maprender", q("map") + " --size 10x10 --identify 0,0 --out /dev/stdout", "/dev/stdout",
       "is the standard output --identify prints to; nothing written"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.args);
    const testsupport::tool_run_t r = run(c.path, c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string file = c.file.front() == '/' ? c.file : dir_.file(c.file);
    EXPECT_EQ(r.err.rfind(std::string(c.tool) + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(file + ": " + c.reason), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.empty() ? '\0' : r.err.back(), '\n') << r.err;  // (an empty text has no last character)
  }
  EXPECT_FALSE(std::ifstream(dir_.file("missing.db")).good()) << "a missing database must not be created";
  EXPECT_FALSE(std::ifstream(dir_.file("out.map")).good()) << "a failed mkmap must not leave its output";
  EXPECT_FALSE(std::filesystem::exists(dir_.file("x.png"))) << "a failed mapshot must not leave a picture";
}

// No tool writes over one of its inputs, named as given or through a link: the run is
// refused before anything is written, with status 1, and the input stays as it was.
// maprender, mapshot and pins export once replaced the map document with their picture or
// KML (and made "images" beside it) with status 0.
TEST_F(ToolFailuresTest, NoToolWritesOverItsInput) {
  ASSERT_EQ(::symlink(dir_.file("map").c_str(), dir_.file("link.png").c_str()), 0);
  ASSERT_EQ(::link(dir_.file("t.db").c_str(), dir_.file("hard.xml").c_str()), 0);
  const std::vector<uint8_t> map_before = storage_test::read_bytes(dir_.file("map"));
  const std::vector<uint8_t> db_before = storage_test::read_bytes(dir_.file("t.db"));
  std::ofstream(dir_.file("script.txt")).flush();
  struct case_t {
    const char* path;
    const char* tool;
    std::string args;
    std::string out, input;  // as given; the input named in the refusal
  };
  const case_t cases[] = {
      {MAPRENDER_PATH, "maprender", q("map") + " --size 10x10 --out " + q("map"), "map", "map"},
      {MAPRENDER_PATH, "maprender", q("map") + " --size 10x10 --out " + q("link.png"), "link.png", "map"},
      {MAPSHOT_PATH, "mapshot", q("map") + " --size 100x100 --out " + q("map"), "map", "map"},
      {MAPSHOT_PATH, "mapshot", q("map") + " --size 100x100 --out " + q("link.png"), "link.png", "map"},
      {MAPSHOT_PATH, "mapshot", q("map") + " --size 100x100 --events " + q("script.txt") + " --out " + q("script.txt"),
       "script.txt", "script.txt"},
      {PINS_PATH, "pins", "export " + q("map") + " " + q("map"), "map", "map"},
      {PINS_PATH, "pins", "export " + q("map") + " " + q("link.png"), "link.png", "map"},
      {MKMAP_PATH, "mkmap", q("map") + " " + q("program") + " " + q("map") + " --overwrite", "map", "map"},
      {MKDB_PATH, "mkdb", q("hard.xml") + " " + shell_quoted(std::string(TRELMOSS_DATA_DIR) + "/nc.shp") +
                              " --project P=" + q("t.db") + " --overwrite",
       "hard.xml", "t.db"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.args);
    const testsupport::tool_run_t r = run(c.path, c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, std::string(c.tool) + ": " + dir_.file(c.out) + ": is one of the inputs (" + dir_.file(c.input) +
                         "); nothing written\n");
    EXPECT_EQ(storage_test::read_bytes(dir_.file("map")), map_before);
    EXPECT_EQ(storage_test::read_bytes(dir_.file("t.db")), db_before);
    EXPECT_EQ(storage_test::read_bytes(dir_.file("script.txt")).size(), 0u);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.file("images")));
  // Nothing beside the inputs: no temporary file, no pushpin table, no settings.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("data")));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("config")));
  for (const auto& entry : std::filesystem::directory_iterator(dir_.file(".")))
    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

// A folder that cannot be written: its reason, status 1, and no file left. /sys refuses
// new files even to root; a folder of mode 0555 refuses them to anyone else (root writes
// there, so that case is left out under root).
TEST_F(ToolFailuresTest, AFolderThatCannotBeWrittenIsToldWithItsReason) {
  ASSERT_EQ(::mkdir(dir_.file("locked").c_str(), 0555), 0);
  std::vector<std::string> targets{"/sys/trelmoss-test.png"};
  if (::access(dir_.file("locked").c_str(), W_OK) != 0) targets.push_back(dir_.file("locked/x.png"));
  else std::printf("running as root: a folder of mode 0555 is writable, so only /sys is tried\n");
  for (const std::string& target : targets) {
    for (const auto& [path, tool, args] :
         {std::tuple{MAPRENDER_PATH, "maprender", q("map") + " --size 10x10 --out " + shell_quoted(target)},
          std::tuple{MAPSHOT_PATH, "mapshot", q("map") + " --size 100x100 --out " + shell_quoted(target)},
          std::tuple{PINS_PATH, "pins", "export " + q("map") + " " + shell_quoted(target)}}) {
      SCOPED_TRACE(std::string(tool) + " " + target);
      const testsupport::tool_run_t r = run(path, args);
      EXPECT_EQ(r.status, 1) << r.err;
      const std::string head =
          std::string(tool) + ": " + target + ": " + (tool == std::string("pins") ? "Cannot write file" : "cannot write");
      EXPECT_TRUE(r.err == head + " (Permission denied)\n" || r.err == head + " (Read-only file system)\n") << r.err;
      EXPECT_FALSE(std::filesystem::exists(target));
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_.file("locked")));
}

// A pins run that fails leaves nothing it made: neither the map's pushpin table nor the
// settings file (both were made before the inputs were checked).
TEST_F(ToolFailuresTest, AFailedPinsRunMakesNoTableAndNoSettings) {
  std::ofstream(dir_.file("none.kml")) << "<?xml version=\"1.0\"?><kml><Document><name>no pins</name></Document></kml>\n";
  std::ofstream(dir_.file("far.kml")) << "<?xml version=\"1.0\"?><kml><Document><Placemark><name>far</name>"
                                         "<Point><coordinates>300,100,0</coordinates></Point></Placemark></Document></kml>\n";
  const std::string runs[] = {
      "import " + q("map") + " " + q("missing.kml"),   "import " + q("map") + " " + q("text.txt"),
      "import " + q("map") + " " + q("none.kml"),      "import " + q("map") + " " + q("far.kml"),
      "export " + q("map") + " " + q("no/such/x.kml"), "export " + q("map") + " " + q("folder"),
  };
  for (const std::string& args : runs) {
    SCOPED_TRACE(args);
    const testsupport::tool_run_t r = run(PINS_PATH, args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir_.file("data"))) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir_.file("config"))) << r.err;
  }
  // A run that does its job makes them.
  const testsupport::tool_run_t made = run(PINS_PATH, "export " + q("map") + " " + q("out.kml"));
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(std::filesystem::exists(dir_.file("data")));
}

// The engine's words for a database that does not open are put in words that say what to
// do: once "storage::illegal vendor key", "storage::Can't load registry" and
// "storage::illegal file version".
TEST_F(ToolFailuresTest, ADatabaseThatDoesNotOpenIsToldWhatToDo) {
  const std::string nc = shell_quoted(std::string(TRELMOSS_DATA_DIR) + "/nc.shp");
  ASSERT_EQ(run(MKDB_PATH, q("nc.db") + " " + nc).status, 0);
  ASSERT_EQ(run(MKDB_PATH, q("keyed.db") + " " + nc + " --key 0badc0de").status, 0);
  const std::vector<uint8_t> whole = storage_test::read_bytes(dir_.file("nc.db"));
  ASSERT_GT(whole.size(), 20000u);
  storage_test::write_bytes(dir_.file("cut.db"), std::vector<uint8_t>(whole.begin(), whole.begin() + 20000));
  storage_test::write_bytes(dir_.file("stub.db"), std::vector<uint8_t>(whole.begin(), whole.begin() + 100));
  const std::string registry = "the database is cut short or damaged: its registry cannot be read";
  const struct {
    std::string file, args, told;
  } cases[] = {
      {"keyed.db", "", "the database is enciphered: give its key with --key"},
      {"keyed.db", "--key 0102 ", "the database is enciphered and the key given with --key is not its key"},
      {"cut.db", "", registry},
      {"stub.db", "", "the database is cut short, damaged or of another version: its first page cannot be read"},
  };
  for (const auto& c : cases) {
    for (const auto& [path, tool, args] :
         {std::tuple{DBDUMP_PATH, "dbdump", c.args + q(c.file) + " --tables"},
          std::tuple{DBQUERY_PATH, "dbquery", c.args + q(c.file) + " 'select nc;'"}}) {
      SCOPED_TRACE(std::string(tool) + " " + args);
      const testsupport::tool_run_t r = run(path, args);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(r.err, std::string(tool) + ": " + dir_.file(c.file) + ": " + c.told + "\n");
    }
  }
}

// A map whose only layer's table is missing: the layer left out is told first, then why
// nothing can be drawn without --extent (once only "no extent" was said); with --extent the
// picture is drawn (empty) with the layer told, status 3, as by mapshot.
TEST_F(ToolFailuresTest, ALayerLeftOutIsToldBeforeTheMissingExtent) {
  std::ofstream(dir_.file("rivers.xml"))
      << R"(<Tavrun><Map Name="Rivers" MapUnits="11"><Layers><FeatureLayer Name="Rivers"><FeatureClass Name="rivers"/>)"
         R"(<Renderers><ShapeRenderer><SimpleSymbolAssigner Label="r"><SimpleLineSymbol Width="0.3" Color="0,0,255,255"/>)"
         R"(</SimpleSymbolAssigner></ShapeRenderer></Renderers></FeatureLayer></Layers></Map></Tavrun>)";
  testsupport::tool_run_t made = run(MKDB_PATH, q("rivers.db") + " " + shell_quoted(std::string(TRELMOSS_DATA_DIR) + "/nc.shp") +
                                                    " --project Demo=" + q("rivers.xml"));
  ASSERT_EQ(made.status, 0) << made.err;
  made = run(MKMAP_PATH, q("rivers.map") + " " + q("program") + " " + q("rivers.db"));
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string doc = dir_.file("rivers.map");
  const std::string left_out = "maprender: " + doc + ": layer \"Rivers\" (table \"rivers\") is left out: ";
  const testsupport::tool_run_t r = run(MAPRENDER_PATH, q("rivers.map") + " --size 40x20 --out " + q("r.png"));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err.find(left_out), 0u) << r.err;
  const std::string no_extent = "maprender: " + doc + ": the map has no extent of its own; give --extent\n";
  ASSERT_GE(r.err.size(), no_extent.size());
  EXPECT_EQ(r.err.substr(r.err.size() - no_extent.size()), no_extent) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir_.file("r.png")));
  // Through a link the picture replaces the file the link names; the link stays a link.
  std::ofstream(dir_.file("old.png")) << "an older picture";
  ASSERT_EQ(::symlink(dir_.file("old.png").c_str(), dir_.file("shown.png").c_str()), 0);
  const testsupport::tool_run_t drawn =
      run(MAPRENDER_PATH, q("rivers.map") + " --size 40x20 --extent -84,33,-75,37 --out " + q("shown.png"));
  EXPECT_EQ(drawn.status, 3) << drawn.err;
  EXPECT_EQ(drawn.err.find(left_out), 0u) << drawn.err;
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.file("shown.png")));
  const std::vector<uint8_t> png = storage_test::read_bytes(dir_.file("old.png"));
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png[1], 'P');
  EXPECT_EQ(png[2], 'N');
  // mapshot's notes are its own (the map has no MapGUID): once signed "trelmoss:".
  const testsupport::tool_run_t shot = run(MAPSHOT_PATH, q("rivers.map") + " --size 100x100 --out " + q("s.png"));
  EXPECT_EQ(shot.status, 3) << shot.err;
  EXPECT_NE(shot.err.find("mapshot: the map document has no usable \"MapGUID\""), std::string::npos) << shot.err;
  EXPECT_EQ(shot.err.find("trelmoss:"), std::string::npos) << shot.err;
}

TEST_F(ToolFailuresTest, HelpPrintsTheUsageWithStatusZeroAndWrongArgumentsTwo) {
  const struct {
    const char* path;
    const char* tool;
    const char* wrong;  // arguments the tool refuses
  } tools[] = {
      {MKMAP_PATH, "mkmap", "--nope"}, {NMEADUMP_PATH, "nmeadump", "a b"}, {WINDEMO_PATH, "windemo", "--quit-after x"},
      {PINS_PATH, "pins", "copy a b"}, {DBDUMP_PATH, "dbdump", "--nope"},  {DBQUERY_PATH, "dbquery", "onlyafile"},
      {MKDB_PATH, "mkdb", "out.db"},      {MAPRENDER_PATH, "maprender", "map --size x"},
      {MAPSHOT_PATH, "mapshot", "map --size x"},
  };
  for (const auto& t : tools) {
    SCOPED_TRACE(t.tool);
    const testsupport::tool_run_t help = run(t.path, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind(std::string("usage: ") + t.tool + " ", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    const testsupport::tool_run_t wrong = run(t.path, t.wrong);
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.err.rfind(std::string("usage: ") + t.tool + " ", 0), 0u) << wrong.err;
  }
}

// The scan for the database reaches 61,440,000 bytes from where it begins: a database past
// that is told apart from a file that holds none, and --offset (where mkmap would say the
// database is) opens it in both tools.
TEST_F(ToolFailuresTest, ADatabaseBeyondTheScanIsToldAndReachedWithOffset) {
  constexpr long long kAt = 61440000 + 4096;
  const std::vector<uint8_t> db = storage_test::read_bytes(dir_.file("t.db"));
  {
    std::ofstream far(dir_.file("far.bin"), std::ios::binary);
    far.seekp(kAt);  // a hole of zeros, not written out
    far.write(reinterpret_cast<const char*>(db.data()), static_cast<std::streamsize>(db.size()));
  }
  const std::string told = dir_.file("far.bin") +
                           ": Can't open storage (no database found in the first 61440000 bytes, as far as the scan "
                           "reaches)\n";
  EXPECT_EQ(run(DBDUMP_PATH, q("far.bin") + " --tables").err, "dbdump: " + told);
  EXPECT_EQ(run(DBQUERY_PATH, q("far.bin") + " 'select T;'").err, "dbquery: " + told);
  const std::string offset = "--offset " + std::to_string(kAt) + " ";
  const testsupport::tool_run_t tables = run(DBDUMP_PATH, offset + q("far.bin") + " --tables");
  EXPECT_EQ(tables.status, 0) << tables.err;
  EXPECT_EQ(tables.out, "table: T\tNAME:string\t1\n");
  const testsupport::tool_run_t rows = run(DBQUERY_PATH, offset + q("far.bin") + " 'select T;'");
  EXPECT_EQ(rows.status, 0) << rows.err;
  EXPECT_EQ(rows.out, "1\tkept\n");
  // From an offset, the reach counts from there.
  EXPECT_EQ(run(DBQUERY_PATH, "--offset 16 " + q("far.bin") + " 'select T;'").err,
            "dbquery: " + dir_.file("far.bin") +
                ": Can't open storage (no database found in the 61440000 bytes from byte 16, as far as the scan "
                "reaches)\n");
}

// --- Outputs that are devices or pipes, and a write that fails over a file ---

// A character device of the test's own at `path`; false (errno set) where mknod is refused.
bool make_char_device(const std::string& path, unsigned major_number, unsigned minor_number) {
  return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(major_number, minor_number)) == 0;
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The text at `address` in the memory of the process `pid` (up to PATH_MAX bytes).
std::string text_of_process(pid_t pid, uint64_t address) {
  const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return {};
  std::string text;
  char chunk[256];
  while (text.size() < PATH_MAX) {
    const ssize_t n = ::pread(mem, chunk, sizeof chunk, static_cast<off_t>(address + text.size()));
    if (n <= 0) break;
    const char* end = static_cast<const char*>(std::memchr(chunk, 0, static_cast<size_t>(n)));
    text.append(chunk, end != nullptr ? static_cast<size_t>(end - chunk) : static_cast<size_t>(n));
    if (end != nullptr) break;
  }
  ::close(mem);
  return text;
}

// Runs the program `argv` (its output to /dev/null, `env` added to its environment) traced
// until its mkdir of `folder` has returned, sends it `signal_number` while it stands there,
// and lets it go on: the latch is the program's own step, not a time. Its status, or -1 with
// `*problem` when it cannot be traced here.
int signal_once_made(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const std::string& folder, int signal_number, std::string* problem) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::signal(signal_number, SIG_DFL);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(126);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  if (!WIFSTOPPED(status)) {
    *problem = "the program could not be traced (status " + std::to_string(status) + ")";
    return -1;
  }
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  bool at_mkdir = false;
  int deliver = 0;
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, child, nullptr, deliver) != 0) break;
    deliver = 0;
    if (::waitpid(child, &status, 0) != child) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) return status;  // never made the folder
    if (!WIFSTOPPED(status)) continue;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      deliver = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0) {
      *problem = "the kernel tells no system call of a traced program";
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return -1;
    }
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      const uint64_t path = info.entry.nr == SYS_mkdir     ? info.entry.args[0]
                            : info.entry.nr == SYS_mkdirat ? info.entry.args[1]
                                                           : 0;
      at_mkdir = path != 0 && text_of_process(child, path) == folder;
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && at_mkdir) {
      at_mkdir = false;
      if (info.exit.rval == 0) {
        ::kill(child, signal_number);  // pending while it stands, taken as it goes on
        ::ptrace(PTRACE_DETACH, child, nullptr, nullptr);
        ::waitpid(child, &status, 0);
        return status;
      }
    }
  }
  *problem = "the traced program was lost";
  return -1;
}

// Every writer's output a null and a full device the test makes, and a link to the full one:
// the node stays the character device it was, with its numbers, and the link a link;
// the null device takes the output with status 0, the full one refuses it with the file
// system's reason and status 1; nothing is made beside the node. Once pins export, mkdb and
// mkmap renamed a file over the node (pins export made "images" beside it too), and the PNG
// writer of maprender, mapshot and windemo removed a full device when its write failed.
// First a plain user's run: the folder of a device is never asked to take a file, so
// /dev/null and /dev/stdout take a plain user's picture (once "Permission denied" of /dev).
TEST_F(ToolFailuresTest, AnOutputThatIsADeviceIsWrittenAsItIs) {
  ASSERT_NO_FATAL_FAILURE(make_nc_map());
  const std::string nc = ToolFailuresTest::nc();

  // Root runs the plain user's rows as "nobody", where nobody can read the map and run the
  // tool (a build in a private folder cannot be run by another user); another user as itself.
  std::string as_plain_user;
  bool plain_rows = ::geteuid() != 0;
  if (!plain_rows && std::filesystem::exists("/usr/bin/setpriv")) {
    as_plain_user = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
    ASSERT_EQ(::chmod(dir_.file("").c_str(), 0755), 0);
    const std::string probe = as_plain_user + "/bin/sh -c " +
                              shell_quoted("test -r " + nc_map() + " && exec " + shell_quoted(MAPRENDER_PATH) +
                                           " --help >/dev/null");
    plain_rows = testsupport::run_tool(probe, "/dev/null").status == 0;
  }
  if (!plain_rows) std::printf("no plain user can run maprender on the map here: the plain user's rows are left out\n");
  if (plain_rows) {
    for (const char* device : {"/dev/null", "/dev/stdout"}) {
      SCOPED_TRACE(std::string("a plain user's maprender --out ") + device);
      const testsupport::tool_run_t r = testsupport::run_tool(
          as_plain_user + shell_quoted(MAPRENDER_PATH) + " " + nc_map() + " --size 10x10 --out " + device,
          dir_.file("err.txt"));
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      if (device == std::string("/dev/stdout")) {
        EXPECT_EQ(r.out.substr(0, 4), "\x89PNG");
      }
    }
  }

  const std::string dev = dir_.file("dev");
  ASSERT_EQ(::mkdir(dev.c_str(), 0755), 0);
  if (!make_char_device(dev + "/null", 1, 3) || !make_char_device(dev + "/full", 1, 7))
    GTEST_SKIP() << "making a device node is refused here (" << std::strerror(errno) << "): the device rows are left out";
  ASSERT_EQ(::symlink("full", (dev + "/to-full").c_str()), 0);
  const std::vector<std::string> nodes = names_in(dev);
  struct device_writer_t {
    const char* path;
    const char* tool;
    std::string before, after;  // the arguments around the output
    const char* cannot;         // the words before the reason
    std::string told;           // what it tells on standard error when it wrote (the start)
  };
  const device_writer_t writers[] = {
      {PINS_PATH, "pins", "export " + q("map") + " ", "", "Cannot write file", "exported 0\n"},
      {MKDB_PATH, "mkdb", "", " " + nc + " --overwrite", "cannot write", "nc\t100 rows\t15 columns\n"},
      {MKMAP_PATH, "mkmap", "", " " + q("program") + " " + q("t.db") + " --overwrite", "cannot write", dev + "/null\t"},
      {MAPRENDER_PATH, "maprender", nc_map() + " --size 10x10 --out ", "", "cannot write", ""},
      {MAPSHOT_PATH, "mapshot", nc_map() + " --size 100x100 --out ", "", "cannot write", ""},
      {WINDEMO_PATH, "windemo", "--quit-after 1 --png ", "", "cannot write", "windemo: closed (dpi 96)\n"},
  };
  const struct {
    const char* name;
    bool full;
  } outputs[] = {{"null", false}, {"full", true}, {"to-full", true}};
  for (const device_writer_t& w : writers) {
    for (const auto& o : outputs) {
      const std::string out = dev + "/" + o.name;
      SCOPED_TRACE(std::string(w.tool) + " to " + o.name);
      const testsupport::tool_run_t r = run(w.path, w.before + shell_quoted(out) + w.after);
      if (o.full) {
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, std::string(w.tool) + ": " + out + ": " + w.cannot + " (No space left on device)\n");
      } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.substr(0, w.told.size()), w.told);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), w.told.empty() ? 0 : 1) << r.err;
      }
      for (const auto& [node, minor_number] : {std::pair{"null", 3u}, std::pair{"full", 7u}}) {
        struct stat st {};
        ASSERT_EQ(::lstat((dev + "/" + node).c_str(), &st), 0) << node << " is gone";
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << node << " is no longer a character device";
        EXPECT_EQ(major(st.st_rdev), 1u);
        EXPECT_EQ(minor(st.st_rdev), minor_number);
      }
      EXPECT_TRUE(std::filesystem::is_symlink(dev + "/to-full"));
      EXPECT_EQ(names_in(dev), nodes) << "nothing is made beside a device";
    }
  }
}

// What a tool writes to a pipe is byte for byte what it writes to a file: its own words
// (windemo's "closed", pins' "exported N", mkdb's and mkmap's summaries) once went into the
// picture, the KML, the database and the map. A KML in a pipe goes without its icons and
// names none (it once named ten that were nowhere): else it is the file's bytes. A new file gets the tool's mode less the
// umask: under umask 077 mkdb's database (0644), mkmap's map (0755) and the KML with its
// icons (0644) once ignored it.
TEST_F(ToolFailuresTest, AnOutputIsTheSameThroughAPipeAndANewFileTakesTheUmask) {
  ASSERT_NO_FATAL_FAILURE(make_nc_map());
  const auto mode_of = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  };
  for (const writer_t& w : writers()) {
    SCOPED_TRACE(std::string(w.tool) + " " + w.ending);
    if (is_mapshot(w)) {
      // mapshot takes seconds and writes its picture as maprender does: only its piped
      // output is looked at, a PNG from its signature to its end chunk and nothing else.
      const testsupport::tool_run_t piped = run_writer(w, "/dev/stdout");
      ASSERT_EQ(piped.status, 0) << piped.err;
      const std::string end = std::string("IEND\xae\x42\x60\x82", 8);
      EXPECT_EQ(piped.out.substr(0, 8), "\x89PNG\r\n\x1a\n");
      ASSERT_GT(piped.out.size(), end.size());
      EXPECT_EQ(piped.out.substr(piped.out.size() - end.size()), end);
      continue;
    }
    const std::string file = dir_.file("new" + w.ending);
    const testsupport::tool_run_t made = run_writer(w, file, "umask 077; ");
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, "");
    EXPECT_EQ(mode_of(file), static_cast<int>(w.mode & 0700)) << std::oct << mode_of(file);
    if (w.ending == ".kml") {
      EXPECT_EQ(mode_of(dir_.file("images")), 0700);
      EXPECT_EQ(mode_of(dir_.file("images/style0.png")), 0600);
      EXPECT_EQ(mode_of(dir_.file("images/style9.png")), 0600);
    }
    if (w.ending == ".kmz") continue;  // a name that does not end in "z" is a KML
    // A pipe is no file to replace: mkdb and mkmap once asked for --overwrite to write to it.
    writer_t to_pipe = w;
    if (const size_t at = to_pipe.after.find(" --overwrite"); at != std::string::npos) to_pipe.after.erase(at);
    const testsupport::tool_run_t piped = run_writer(to_pipe, "/dev/stdout");
    ASSERT_EQ(piped.status, 0) << piped.err;
    std::string bytes = testsupport::file_bytes(file);
    ASSERT_GT(bytes.size(), 100u);
    if (w.ending == ".kml") {
      EXPECT_NE(bytes.find("<href>images/style0.png</href>"), std::string::npos);
      bytes = std::regex_replace(bytes, std::regex("<Icon>\n<href>images/style[0-9]+[.]png</href>\n</Icon>\n"), "");
      EXPECT_EQ(piped.out.find("images/"), std::string::npos) << "the piped KML names icons it does not write";
    }
    EXPECT_EQ(piped.out.size(), bytes.size());
    EXPECT_TRUE(piped.out == bytes) << "the piped output differs from the file's";
  }
}

// A file replaced keeps its mode and owner, as an editor's save does: once root's run made a
// private file of another user world-readable and root's.
TEST_F(ToolFailuresTest, AReplacedFileKeepsItsModeAndOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: no file of another user can be made here to be replaced";
  ASSERT_NO_FATAL_FAILURE(make_nc_map());
  const std::string old_bytes = "a private file of another user";
  for (const writer_t& w : writers()) {
    // mapshot writes its picture as maprender does, and takes seconds: left out here.
    if (is_mapshot(w)) continue;
    SCOPED_TRACE(std::string(w.tool) + " " + w.ending);
    const std::string file = dir_.file("private" + w.ending);
    std::ofstream(file) << old_bytes;
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    const testsupport::tool_run_t r = run_writer(w, file, "umask 022; ");
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_NE(testsupport::file_bytes(file), old_bytes);
  }
}

// Under a limit on the size of the files it writes (ulimit -f, SIGXFSZ at its default) a
// write fails with its reason and status 1, the file that was there is kept and nothing is
// left beside it. Once the tools were ended by SIGXFSZ (status 153, no word) and left their
// ".NAME.XXXXXX"; pins left "images" with its icons, written before the document.
TEST_F(ToolFailuresTest, AFileSizeLimitIsAFailedWriteThatLeavesNothing) {
  ASSERT_NO_FATAL_FAILURE(make_nc_map());
  // The map's pushpin table and settings are made first, by an export elsewhere: they are
  // pins' own, not its output's.
  ASSERT_EQ(::mkdir(dir_.file("first").c_str(), 0755), 0);
  const testsupport::tool_run_t first = run(PINS_PATH, "export " + q("map") + " " + q("first/pins.kml"));
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string old_bytes = "an older file, kept whole";
  for (const writer_t& w : writers()) {
    SCOPED_TRACE(std::string(w.tool) + " " + w.ending);
    const std::string keep = dir_.file("keep" + w.ending);
    std::ofstream(keep) << old_bytes;
    const std::vector<std::string> before = names_in(dir_.file(""));
    const testsupport::tool_run_t r = run_writer(w, keep, "ulimit -f 1; ");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, std::string(w.tool) + ": " + keep + ": " + w.cannot + " (File too large)\n");
    EXPECT_EQ(testsupport::file_bytes(keep), old_bytes);
    EXPECT_EQ(names_in(dir_.file("")), before);
  }
}

// mkdb stopped by a signal while it builds removes its unfinished file before it ends with
// that signal: once SIGTERM and Ctrl-C left ".out.db.XXXXXX". The moment is mkdb's own: its
// shapefile's .prj is a pipe that it opens for reading while its new file is open.
TEST_F(ToolFailuresTest, MkdbStoppedBySignalLeavesNothing) {
  for (const char* ending : {".shp", ".shx", ".dbf"})
    std::filesystem::copy_file(std::string(TRELMOSS_DATA_DIR) + "/nc" + ending, dir_.file(std::string("nc") + ending));
  ASSERT_EQ(::mkfifo(dir_.file("nc.prj").c_str(), 0600), 0);
  const std::string out = dir_.file("out.db");
  for (const int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    const std::vector<std::string> before = names_in(dir_.file(""));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(signal_number, SIG_DFL);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execl(MKDB_PATH, "mkdb", out.c_str(), dir_.file("nc.shp").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The pipe opens for writing once mkdb opens it for reading (not before: no reader).
    int writer = -1;
    for (int tries = 0; writer < 0 && tries < 60000; ++tries) {
      writer = ::open(dir_.file("nc.prj").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0 || errno != ENXIO) break;
      int status = 0;
      if (::waitpid(child, &status, WNOHANG) == child) FAIL() << "mkdb ended before it read its .prj: " << status;
      ::usleep(1000);
    }
    ASSERT_GE(writer, 0) << std::strerror(errno);
    std::vector<std::string> during = names_in(dir_.file(""));
    EXPECT_EQ(during.size(), before.size() + 1);
    EXPECT_EQ(std::count_if(during.begin(), during.end(), [](const std::string& n) { return n.rfind(".out.db.", 0) == 0; }), 1);
    ASSERT_EQ(::kill(child, signal_number), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(writer);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
    EXPECT_EQ(names_in(dir_.file("")), before);
  }
}

// pins export stopped by SIGTERM, Ctrl-C or SIGHUP once it has made its icons folder leaves
// nothing it made: not the folder with its icons (once left beside the kept KML), not the
// new KML, not the map's pushpin table it made in a fresh data folder. The moment is the
// export's own: it is stopped as its mkdir of "images" returns.
TEST_F(ToolFailuresTest, APinsExportStoppedOnceItsIconsFolderIsMadeLeavesNothing) {
  ASSERT_EQ(::mkdir(dir_.file("out").c_str(), 0755), 0);
  std::ofstream(dir_.file("out/keep.kml")) << "an older file, kept whole";
  const std::string fresh = dir_.file("fresh-data");
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    std::string problem;
    const int status = signal_once_made({PINS_PATH, "export", dir_.file("map"), dir_.file("out/keep.kml")},
                                        {"XDG_DATA_HOME=" + fresh}, dir_.file("out/images"), signal_number, &problem);
    if (status == -1 && !problem.empty()) GTEST_SKIP() << problem;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
        << (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status)) : std::to_string(status));
    EXPECT_EQ(names_in(dir_.file("out")), std::vector<std::string>{"keep.kml"});
    EXPECT_EQ(testsupport::file_bytes(dir_.file("out/keep.kml")), "an older file, kept whole");
    EXPECT_FALSE(std::filesystem::exists(fresh)) << "the pushpin table the run made is left";
  }
}

// An export whose file cannot be written (a file-size limit, a full device) leaves no pushpin
// table in a fresh data folder: the next run once said the table was "found again".
TEST_F(ToolFailuresTest, AFailedExportMakesNoPushpinTable) {
  std::ofstream(dir_.file("keep.kml")) << "an older file, kept whole";
  const struct {
    const char* what;
    std::string shell_before, out, reason;
  } cases[] = {
      {"a file-size limit", "ulimit -f 1; ", dir_.file("keep.kml"), "File too large"},
      {"a file-size limit, a KMZ", "ulimit -f 1; ", dir_.file("keep.kmz"), "File too large"},
      {"a full device", "", "/dev/full", "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const testsupport::tool_run_t r =
        testsupport::run_tool(c.shell_before + "exec " + shell_quoted(PINS_PATH) + " export " + q("map") + " " + shell_quoted(c.out),
                              dir_.file("err.txt"));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "pins: " + c.out + ": Cannot write file (" + c.reason + ")\n");
    EXPECT_FALSE(std::filesystem::exists(dir_.file("data"))) << "the pushpin table the failed run made is left";
    EXPECT_FALSE(std::filesystem::exists(dir_.file("config")));
  }
  EXPECT_EQ(testsupport::file_bytes(dir_.file("keep.kml")), "an older file, kept whole");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("keep.kmz")));
  // The next run makes the table anew and says nothing of one found again.
  const testsupport::tool_run_t next = run(PINS_PATH, "export " + q("map") + " " + q("next.kml"));
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(next.err, "exported 0\n");
  // A table that was there before the failed run is kept, with all beside it.
  const std::string folder = dir_.file("data/Brindlex/Trelmoss/Bookmarks/{tool-failures}");
  const std::vector<std::string> table = names_in(folder);
  ASSERT_FALSE(table.empty());
  const testsupport::tool_run_t failed = run(PINS_PATH, "export " + q("map") + " /dev/full");
  EXPECT_EQ(failed.status, 1) << failed.err;
  EXPECT_EQ(names_in(folder), table);
}

// mkmap to a folder says it is a folder, with or without --overwrite (it once asked for
// --overwrite first).
TEST_F(ToolFailuresTest, MkmapToAFolderSaysAFolder) {
  for (const char* overwrite : {"", " --overwrite"}) {
    SCOPED_TRACE(overwrite);
    const testsupport::tool_run_t r = run(MKMAP_PATH, q("folder") + " " + q("program") + " " + q("t.db") + overwrite);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "mkmap: " + dir_.file("folder") + ": cannot write (a folder)\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir_.file("folder")));
  }
}

}  // namespace

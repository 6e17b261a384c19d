// test-label: map
// The mkmap tool run for real: a document made from a program, a logo, key blocks and a
// keyed database opens with the password through the viewer's loader, and --info shows
// its blocks, entries and maps but never a key.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/archive.h"
#include "map/group_layer.h"
#include "map/map_object.h"
#include "tests/support/catalog_writer.h"
#include "tests/support/map_document_writer.h"
#include "tests/support/shapefile_database.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/support/tool_run.h"

namespace {

using testsupport::shell_quoted;

// Both keys go into the document wrapped under the same password, but only this one encrypts the
// database. Each is 32 hex digits, giving 16 bytes.
const char kKeyHex[] = "00112233445566778899aabbccddeeff";
const char kOtherHex[] = "ffeeddccbbaa99887766554433221100";

std::vector<uint8_t> key_bytes() {
  std::vector<uint8_t> key;
  // The length of 2 limits each parse to one byte: i = 1 reads "11" and yields 0x11, or 17.
  // Without it stoul would read on to the end of the string and throw for a value out of range.
  for (int i = 0; i < 16; ++i) key.push_back(static_cast<uint8_t>(std::stoul(std::string(kKeyHex + 2 * i, 2), nullptr, 16)));
  return key;
}

// Serializes a map holding one group inside another. Those two groups account for the "layers: 2"
// that the --info check expects.
std::vector<uint8_t> binary_project() {
  MapObject map;
  map.SetName(sunvex::str_t(u"NC"));
  auto group = std::make_unique<GroupLayer>();
  // The inner group has to be added before the move below, which leaves the outer pointer null.
  group->GetLayers().Add(std::make_unique<GroupLayer>());
  map.GetLayers().Add(std::move(group));
  MemoryArchive a;
  map.Write(a);
  return {a.bytes().begin(), a.bytes().end()};
}

class MkmapTest : public testing::Test {
 protected:
  // The shell splits args into separate arguments, so a path in it must be quoted through q()
  // first.
  testsupport::tool_run_t run(const std::string& args) {
    return testsupport::run_tool(shell_quoted(MKMAP_PATH) + " " + args, dir_.file("err.txt"));
  }
  std::string q(const std::string& name) { return shell_quoted(dir_.file(name)); }

  // gtest builds a new fixture for each test, so both tests can use names such as "doc" and
  // "program" without meeting each other's files.
  storage_test::temp_dir_t dir_;
};

TEST_F(MkmapTest, KeyedDocumentOpensWithThePassword) {
  testsupport::shapefile_database_options_t options;
  options.key = key_bytes();
  options.ncells = 64;
  const std::vector<uint8_t> project = binary_project();
  // The lambda holds a reference to project, which must therefore stay alive until the database is
  // built.
  options.extend = [&project](testsupport::database_spec_t& spec) {
    testsupport::add_project_entry(spec, u"BinaryProject", project);
  };
  testsupport::build_shapefile_database(dir_.file("nc.db"), {std::string(TRELMOSS_DATA_DIR) + "/nc.shp"}, options);
  storage_test::write_bytes(dir_.file("program"), storage_test::random_bytes(3000, 1));
  storage_test::write_bytes(dir_.file("logo.png"), storage_test::random_bytes(700, 2));

  // The block with the wrong key comes first, so opening with the password must not depend on the
  // first block holding the right key.
  const auto made = run(q("doc") + " " + q("program") + " " + q("nc.db") + " --property LOGO=" + q("logo.png") +
                        " --text MapGUID={A1} --key-block " + std::string(kOtherHex) + ":secret --key-block " + kKeyHex + ":secret");
  ASSERT_EQ(made.status, 0) << made.err;
  const auto program = storage_test::read_bytes(dir_.file("program"));
  const auto doc = storage_test::read_bytes(dir_.file("doc"));
  // This has to be fatal: std::equal reads program.size() bytes from doc and would run past the
  // end of a shorter one.
  ASSERT_GT(doc.size(), program.size());
  EXPECT_TRUE(std::equal(program.begin(), program.end(), doc.begin()));

  const auto info = run("--info " + q("doc") + " --password secret");
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("property\tLOGO\tbytes\t700\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("property\tMapGUID\tstring\t4\n"), std::string::npos) << info.out;
  // One search string covers both lines, so the blocks must be listed next to each other and in
  // this order.
  EXPECT_NE(info.out.find("key block\t4096\nkey block\t4608\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("open\topened\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("project entry\tBinaryProject\t" + std::to_string(project.size()) + " bytes"), std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("maps: 6; layers: 2\n"), std::string::npos) << info.out;
  for (const char* secret : {kKeyHex, kOtherHex, "secret", "09433e18"})
    EXPECT_EQ(info.out.find(secret), std::string::npos) << secret;

  // Without the password the report still reaches standard output, while the exit status and the
  // error text signal the failure.
  const auto refused = run("--info " + q("doc"));
  EXPECT_NE(refused.out.find("open\tthe database refuses the key\n"), std::string::npos) << refused.out;
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "mkmap: " + dir_.file("doc") + ": the map does not open (the database refuses the key)\n");
  EXPECT_TRUE(storage_test::read_bytes(dir_.file("doc")) == doc);  // inspecting never writes
}

TEST_F(MkmapTest, RefusesToOverwriteAndBadArguments) {
  storage_test::write_bytes(dir_.file("program"), storage_test::random_bytes(100, 1));
  // A database that opens whole (mkmap refuses one that does not).
  testsupport::database_spec_t spec;
  spec.tables.push_back({u"T", u"", {{u"NAME", 7, u""}}, {{std::u16string(u"kept")}}});
  storage_test::write_bytes(dir_.file("db"), testsupport::build_database(spec));
  // The same command runs twice: it succeeds while "doc" is absent, then fails with status 1
  // because the file exists, until --overwrite allows it.
  ASSERT_EQ(run(q("doc") + " " + q("program") + " " + q("db")).status, 0);
  EXPECT_EQ(run(q("doc") + " " + q("program") + " " + q("db")).status, 1);
  EXPECT_EQ(run(q("doc") + " " + q("program") + " " + q("db") + " --overwrite").status, 0);
  // Naming the program as its own output is refused even with --overwrite. The next check
  // regenerates the bytes from the same size and seed to show that the input survived.
  EXPECT_EQ(run(q("program") + " " + q("program") + " " + q("db") + " --overwrite").status, 1);
  EXPECT_TRUE(storage_test::read_bytes(dir_.file("program")) == storage_test::random_bytes(100, 1));
  // Malformed arguments give status 2, unlike the 1 for a refused or failed run. The cases are a
  // key of 2 bytes, an empty password, empty names, a missing "=", and --password without --info.
  for (const std::string& bad : {std::string("--key-block 0011:secret"), std::string("--key-block ") + kKeyHex + ":",
                                 std::string("--property =x"), std::string("--text =x"), std::string("--text x"),
                                 std::string("--password p")})
    EXPECT_EQ(run(q("doc2") + " " + q("program") + " " + q("db") + " " + bad).status, 2) << bad;
  // The arguments are well formed here and only the database file is absent, hence 1 and not 2.
  EXPECT_EQ(run(q("doc2") + " " + q("program") + " " + q("missing")).status, 1);
}

}  // namespace
